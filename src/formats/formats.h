// Choosing a reader or writer by the file name's extension.
#pragma once

#include <string>

#include "driver/image.h"

// The extension, upper-cased, of at most four characters: what follows the
// rightmost dot among the last five characters. Empty when there is none.
std::string get_extension(const std::string &name);

// Loads a picture; width and height reach only the RAW reader (0: not given).
int load_image(const std::string &name, PlanarImage &img, int width, int height);

// Saves a picture. The writer writes a temporary file beside the output,
// which replaces the output only once it is complete, so a failed save leaves
// an existing file as it was. The output keeps its owner and permissions (a
// new one gets what fopen would give it); a symlink stays a link and the file
// it leads to is replaced; a FIFO or device is written directly. A file its
// user may not write is not replaced.
int save_image(const std::string &name, const PlanarImage &img);
