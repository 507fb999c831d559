// Placeholder until the tiff reader and writer are built.
#include "formats/tiff.h"

int load_tiff(const char *, PlanarImage &) { return 0; }
int save_tiff(const char *, const PlanarImage &) { return 0; }
