// Placeholder until the quantizer is built.
#include "resample/quantize.h"

int quantize_popularity(PlanarImage &, const PlanarImage &, int, int) { return 0; }
