// libheif, opened on the first HEIF or AVIF file (core/shared_library.h):
// the functions the reader calls, bound from the system's libheif.so.1.
// The program is compiled against libheif-dev's header but not linked with
// the library, so a run that reads no such file never loads it, nor the
// codec libraries it pulls in (libde265, libdav1d, libaom, libx265).
#pragma once

#include <libheif/heif.h>

#define QUORVEL_HEIF_FUNCTIONS(F)                                                          \
    F(heif_init)                                                                           \
    F(heif_context_alloc)                                                                  \
    F(heif_context_free)                                                                   \
    F(heif_context_read_from_file)                                                         \
    F(heif_context_set_maximum_image_size_limit)                                           \
    F(heif_context_set_max_decoding_threads)                                               \
    F(heif_context_get_primary_image_handle)                                               \
    F(heif_image_handle_release)                                                           \
    F(heif_image_handle_get_width)                                                         \
    F(heif_image_handle_get_height)                                                        \
    F(heif_image_handle_has_alpha_channel)                                                 \
    F(heif_image_handle_get_luma_bits_per_pixel)                                           \
    F(heif_image_handle_get_color_profile_type)                                            \
    F(heif_image_handle_get_raw_color_profile_size)                                        \
    F(heif_image_handle_get_raw_color_profile)                                             \
    F(heif_decoding_options_alloc)                                                         \
    F(heif_decoding_options_free)                                                          \
    F(heif_decode_image)                                                                   \
    F(heif_image_release)                                                                  \
    F(heif_image_get_width)                                                                \
    F(heif_image_get_height)                                                               \
    F(heif_image_get_bits_per_pixel_range)                                                 \
    F(heif_image_get_plane_readonly)                                                       \
    F(heif_image_is_premultiplied_alpha)

// Every function above, by its own name.
struct HeifLibrary {
#define QUORVEL_MEMBER(name) decltype(&::name) name;
    QUORVEL_HEIF_FUNCTIONS(QUORVEL_MEMBER)
#undef QUORVEL_MEMBER
};

// The library with every function bound, opened and initialised on the
// first call; null, with a reason naming the missing package or function,
// when it cannot be had.
const HeifLibrary *heif_library();
