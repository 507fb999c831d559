// The orientation tag of an Exif block, as a JPEG file's APP1 segment holds it.
#pragma once

#include <cstddef>
#include <cstdint>

// The orientation (1 to 8) that the Exif APP1 payload of size bytes gives in
// tag 0x0112 of its first directory: the payload starts with "Exif\0\0" and a
// TIFF header in either byte order. Every offset and count is checked against
// size and only the first directory is read, so a damaged block costs no more
// than its length; a block that is damaged, lacks the tag or gives any other
// value means 1, the picture as stored.
int exif_orientation(const uint8_t *data, size_t size);
