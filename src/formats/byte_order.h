// Multi-byte fields on a file stream, in either byte order.
#pragma once

#include <cstdint>
#include <cstdio>

// little is YES for least significant byte first, 0 for big-endian.
// A byte read past the end of the file counts as 255; callers find damage
// through the values they check.
int read_u16(FILE *f, int little);
int32_t read_u32(FILE *f, int little);
// Writes the low 16 bits. Errors stay in the stream's error flag.
void write_u16(uint32_t value, FILE *f, int little);
void write_u32(uint32_t value, FILE *f, int little);
