// Placeholder until the pcx reader and writer are built.
#include "formats/pcx.h"

int load_pcx(const char *, PlanarImage &) { return 0; }
int save_pcx(const char *, const PlanarImage &) { return 0; }
