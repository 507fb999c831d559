// Fuzz target: the Exif orientation parser on raw bytes, as an APP1 segment's
// payload. Whatever the block holds, the parser stays inside it (the bytes are
// copied to a buffer of exactly their length) and gives 1 to 8.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An input that does not start as a block does is given the mark when its
    // first byte is odd, so that the fuzzer spends its time on the TIFF
    // structure rather than on finding six bytes.
    std::vector<uint8_t> block;
    if (size > 0 && data[0] != 'E' && (data[0] & 1)) {
        static const uint8_t mark[6] = {'E', 'x', 'i', 'f', 0, 0};
        block.assign(mark, mark + 6);
        block.insert(block.end(), data + 1, data + size);
    } else {
        block.assign(data, data + size);
    }
    uint8_t *exact = block.empty() ? nullptr : static_cast<uint8_t *>(malloc(block.size()));
    if (exact)
        memcpy(exact, block.data(), block.size());
    const int orientation = exif_orientation(exact, exact ? block.size() : 0);
    free(exact);
    if (orientation < 1 || orientation > 8)
        abort();
    return 0;
}
