// libspng, opened only when a PNG file is first read or written, instead of
// linked into the program: a run that touches no PNG file then loads neither
// libspng nor the zlib it brings, which wins back a part of what the shared
// C++ runtime costs every run at start-up (README, "How it is linked"). It is
// the system's own libspng.so.0, bound to the system's own zlib.
//
// The PNG code is written against libspng's ordinary API: each function it
// calls is defined here (formats/lazy_library.h) and forwards to the real
// one. When libspng is missing, a context cannot be made and every other
// call fails with SPNG_EINTERNAL; the reason names the Debian package. A
// function the PNG code calls needs its line here, or the program does not
// link.

#include <cstdio>

#include <spng.h>

#include "formats/lazy_library.h"

namespace {

SharedLibrary libspng{"libspng.so.0", "libspng0"};

} // namespace

#define FORWARD(result, name, params, args, failed) \
    LAZY_FORWARD(libspng, result, name, params, args, failed)
#define FORWARD_INT(name, params, args) FORWARD(int, name, params, args, SPNG_EINTERNAL)

// Contexts and their sources.
FORWARD(spng_ctx *, spng_ctx_new, (int flags), (flags), nullptr)
FORWARD(void, spng_ctx_free, (spng_ctx * ctx), (ctx), void())
FORWARD_INT(spng_set_png_file, (spng_ctx * ctx, FILE *file), (ctx, file))
FORWARD_INT(spng_set_png_stream, (spng_ctx * ctx, spng_rw_fn *rw, void *user), (ctx, rw, user))
FORWARD_INT(spng_set_png_buffer, (spng_ctx * ctx, const void *buf, size_t size), (ctx, buf, size))
FORWARD_INT(spng_set_image_limits, (spng_ctx * ctx, uint32_t w, uint32_t h), (ctx, w, h))
FORWARD_INT(spng_set_chunk_limits, (spng_ctx * ctx, size_t chunk, size_t cache),
            (ctx, chunk, cache))
FORWARD_INT(spng_set_crc_action, (spng_ctx * ctx, int critical, int ancillary),
            (ctx, critical, ancillary))
FORWARD_INT(spng_set_option, (spng_ctx * ctx, enum spng_option option, int value),
            (ctx, option, value))
FORWARD(const char *, spng_strerror, (int err), (err), "libspng is not installed")

// Decoding.
FORWARD_INT(spng_decoded_image_size, (spng_ctx * ctx, int fmt, size_t *len), (ctx, fmt, len))
FORWARD_INT(spng_decode_image, (spng_ctx * ctx, void *out, size_t len, int fmt, int flags),
            (ctx, out, len, fmt, flags))
FORWARD_INT(spng_decode_scanline, (spng_ctx * ctx, void *out, size_t len), (ctx, out, len))
FORWARD_INT(spng_decode_row, (spng_ctx * ctx, void *out, size_t len), (ctx, out, len))
FORWARD_INT(spng_decode_chunks, (spng_ctx * ctx), (ctx))
FORWARD_INT(spng_get_row_info, (spng_ctx * ctx, struct spng_row_info *info), (ctx, info))

// Encoding.
FORWARD_INT(spng_encode_image, (spng_ctx * ctx, const void *img, size_t len, int fmt, int flags),
            (ctx, img, len, fmt, flags))
FORWARD_INT(spng_encode_scanline, (spng_ctx * ctx, const void *row, size_t len), (ctx, row, len))
FORWARD_INT(spng_encode_row, (spng_ctx * ctx, const void *row, size_t len), (ctx, row, len))
FORWARD_INT(spng_encode_chunks, (spng_ctx * ctx), (ctx))

// Chunks read and written (the colour profile and gamma chunks among them).
FORWARD_INT(spng_get_ihdr, (spng_ctx * ctx, struct spng_ihdr *ihdr), (ctx, ihdr))
FORWARD_INT(spng_get_plte, (spng_ctx * ctx, struct spng_plte *plte), (ctx, plte))
FORWARD_INT(spng_get_trns, (spng_ctx * ctx, struct spng_trns *trns), (ctx, trns))
FORWARD_INT(spng_get_iccp, (spng_ctx * ctx, struct spng_iccp *iccp), (ctx, iccp))
FORWARD_INT(spng_get_gama, (spng_ctx * ctx, double *gamma), (ctx, gamma))
FORWARD_INT(spng_get_chrm, (spng_ctx * ctx, struct spng_chrm *chrm), (ctx, chrm))
FORWARD_INT(spng_get_srgb, (spng_ctx * ctx, uint8_t *intent), (ctx, intent))
FORWARD_INT(spng_set_ihdr, (spng_ctx * ctx, struct spng_ihdr *ihdr), (ctx, ihdr))
FORWARD_INT(spng_set_plte, (spng_ctx * ctx, struct spng_plte *plte), (ctx, plte))
FORWARD_INT(spng_set_trns, (spng_ctx * ctx, struct spng_trns *trns), (ctx, trns))
FORWARD_INT(spng_set_iccp, (spng_ctx * ctx, struct spng_iccp *iccp), (ctx, iccp))
FORWARD_INT(spng_set_gama, (spng_ctx * ctx, double gamma), (ctx, gamma))
FORWARD_INT(spng_set_srgb, (spng_ctx * ctx, uint8_t intent), (ctx, intent))
