// Placeholder until the JPEG reader and writer are built.
#include "formats/jpeg.h"

int load_jpeg(const char *, PlanarImage &) { return 0; }
int save_jpeg(const char *, const PlanarImage &, int) { return 0; }
