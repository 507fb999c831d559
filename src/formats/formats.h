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
// an existing file as it was.
int save_image(const std::string &name, const PlanarImage &img);
