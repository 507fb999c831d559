// Placeholder until the bmp reader and writer are built.
#include "formats/bmp.h"

int load_bmp(const char *, PlanarImage &) { return 0; }
int save_bmp24(const char *, const PlanarImage &) { return 0; }
int save_bmp8(const char *, const PlanarImage &) { return 0; }
