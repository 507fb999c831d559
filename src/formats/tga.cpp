// Placeholder until the tga reader and writer are built.
#include "formats/tga.h"

int load_tga(const char *, PlanarImage &) { return 0; }
int save_tga(const char *, const PlanarImage &) { return 0; }
