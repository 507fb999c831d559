// Choosing a reader or writer by the file name's extension.
#pragma once

#include <string>

#include "core/image.h"
#include "core/picture_sink.h"
#include "formats/write_options.h"

// The extension, upper-cased, of at most four characters: what follows the
// rightmost dot among the last five characters. Empty when there is none.
std::string get_extension(const std::string &name);

// Loads a picture whole into the record, standing as its orientation says;
// width and height reach only the RAW reader (0: not given). On failure the
// record holds no picture.
int load_image(const std::string &name, PlanarImage &img, int width, int height);

// Reads a picture into a sink: the format, then its rows, as stored (the
// orientation is the sink's to apply). width and height reach only the RAW
// reader. A failed load says why (failure_reason).
int load_picture(const std::string &name, PictureSink &sink, int width, int height);

// Saves a picture with the writer its extension and the picture's type
// choose, through save_safely (formats/safe_save.h): a failed save leaves an
// existing file as it was.
int save_image(const std::string &name, const PlanarImage &img,
               const WriteOptions &options = WriteOptions{});
