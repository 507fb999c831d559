// PNG chunks made byte by byte for the tests: a reader test's own files,
// and chunks put into files the program wrote.
#pragma once

#include "test_support.h"

// A chunk: the length of `data` (big-endian), the four-letter type, the
// data, and the CRC-32 of type and data.
Bytes png_chunk(const char *type, const Bytes &data);
