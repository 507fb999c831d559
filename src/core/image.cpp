#include "core/image.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/mman.h>

namespace {

// Large planes come straight from the kernel in 2 MiB-aligned mappings marked
// for transparent huge pages: a 4000 x 3000 picture then costs a few dozen
// page faults instead of nine thousand, a third of the time of loading it.
// Fresh mappings are zero, as calloc's memory is. Small planes, and every
// plane in sanitizer builds (whose checks need heap redzones), use calloc.
//
// The cutoff is one huge page. Measured in fresh processes, allocating and
// touching three planes took, with calloc and with huge pages: 2 MiB each
// 4.2 ms and 0.5 ms, 3 MiB 6.1 ms and 0.9 ms, 4 MiB 8.1 ms and 1.3 ms.
// Smaller planes would be quicker in huge pages too (1 MiB: 2.7 ms and
// 0.4 ms), but a plane would then hold more than twice its size: the
// frame's planes of 0.4 MiB would take 6 MiB instead of 1.2.
//
// A huge page is committed whole at the first byte written into it, so a
// plane that a reader fills sparsely costs 2 MiB per byte it writes there
// rather than 4 KiB: a 1.8 KB RLE BMP of 16384 x 16384 pixels, one pixel
// every 128 rows, took 260 MiB instead of 4 MiB, an interlaced PNG holding
// only its first pass 1 GiB instead of 130 MiB. Blank planes (those of
// alloc_blank_image, which a reader of a short, run-length coded, tiled or
// interlaced file may leave mostly untouched) therefore take huge pages only
// up to BLANK_HUGE_PLANE_MAX, and larger ones are marked for small pages,
// even where the system gives every mapping huge pages by default; a sparse
// file then commits at most 32 MiB a plane. Where a reader fills them whole,
// huge pages help at every size: loading a picture whole and resizing it
// (QUORVEL_PIPELINE=planar, /Z, medians of 15 interleaved runs) took, with
// huge pages and without, 23 and 50 ms for a 12 MP BMP, 23 and 53 ms for a
// 12 MP TIFF, 34 and 87 ms for a 24 MP BMP. The cutoff keeps them for the
// pictures of cameras up to 32 MP; the planes of alloc_image, which a reader
// fills whole, keep them at every size. Alpha planes follow the blank rule
// whichever reader asks for them: alloc_alpha cannot tell how it will fill
// them.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_HEAP_PLANES_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define QUORVEL_HEAP_PLANES_ONLY 1
#endif
#endif

constexpr size_t HUGE_PAGE = size_t(2) << 20;
constexpr size_t MAPPED_PLANE_MIN = HUGE_PAGE;
constexpr size_t BLANK_HUGE_PLANE_MAX = size_t(32) << 20;

// How a plane's memory comes from the kernel.
enum class Pages {
    HUGE,           // the plane is written whole: huge pages where it is mapped
    AS_WRITTEN,     // it may be written sparsely: huge pages only up to BLANK_HUGE_PLANE_MAX
};

bool mapped(size_t bytes)
{
#ifdef QUORVEL_HEAP_PLANES_ONLY
    (void)bytes;
    (void)MAPPED_PLANE_MIN;
    return false;
#else
    return bytes >= MAPPED_PLANE_MIN;
#endif
}

size_t mapping_size(size_t bytes)
{
    return (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
}

uint8_t *alloc_plane(size_t bytes, Pages pages)
{
    if (!mapped(bytes))
        return static_cast<uint8_t *>(calloc(bytes, 1));
    const size_t size = mapping_size(bytes);
    void *raw = mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    // Keep the aligned middle of the mapping and give back its ends.
    uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    size_t tail = (start + size + HUGE_PAGE) - (aligned + size);
    if (tail)
        munmap(reinterpret_cast<void *>(aligned + size), tail);
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    const bool huge = pages == Pages::HUGE || bytes <= BLANK_HUGE_PLANE_MAX;
    madvise(reinterpret_cast<void *>(aligned), size, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#else
    (void)pages;
#endif
    return reinterpret_cast<uint8_t *>(aligned);
}

void free_plane(uint8_t *plane, size_t bytes)
{
    if (!plane)
        return;
    if (mapped(bytes))
        munmap(plane, mapping_size(bytes));
    else
        free(plane);
}

} // namespace

bool image_size_allowed(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= IMAGE_MAX_PIXELS && height <= IMAGE_MAX_PIXELS &&
           width * height <= IMAGE_MAX_PIXELS;
}

namespace {

int alloc_planes(PlanarImage &img, int width, int height, int type, Pages pages)
{
    if (img.allocated && img.width == width && img.height == height && img.type == type) {
        drop_alpha(img);
        return YES;
    }
    if (img.allocated)
        free_image(img);

    img.height = height;
    img.width = width;
    img.type = type;
    img.valid = 0;
    img.allocated = 0;
    img.plane0 = img.plane1 = img.plane2 = nullptr;
    img.palette = nullptr;
    img.alpha = nullptr;

    if (!image_size_allowed(width, height))
        return 0;
    size_t bytes = size_t(width) * size_t(height);

    // Planes start zeroed so that no uninitialised byte can reach a file.
    img.plane0 = alloc_plane(bytes, pages);
    if (!img.plane0)
        return 0;

    if (type == IMG_GRAY) {
        img.allocated = YES;
        return YES;
    }
    if (type == IMG_PAL) {
        img.palette = static_cast<uint8_t *>(calloc(768, 1));
        if (!img.palette) {
            free_plane(img.plane0, bytes);
            img.plane0 = nullptr;
            return 0;
        }
        img.allocated = YES;
        return YES;
    }
    img.plane1 = alloc_plane(bytes, pages);
    if (!img.plane1) {
        free_plane(img.plane0, bytes);
        img.plane0 = nullptr;
        return 0;
    }
    img.plane2 = alloc_plane(bytes, pages);
    if (!img.plane2) {
        free_plane(img.plane0, bytes);
        free_plane(img.plane1, bytes);
        img.plane0 = img.plane1 = nullptr;
        return 0;
    }
    img.allocated = YES;
    return YES;
}

} // namespace

int alloc_image(PlanarImage &img, int width, int height, int type)
{
    return alloc_planes(img, width, height, type, Pages::HUGE);
}

int alloc_blank_image(PlanarImage &img, int width, int height, int type)
{
    const bool reused = img.allocated && img.width == width && img.height == height && img.type == type;
    if (!alloc_planes(img, width, height, type, Pages::AS_WRITTEN))
        return 0;
    if (reused) {
        const size_t bytes = size_t(width) * size_t(height);
        for (uint8_t *plane : {img.plane0, img.plane1, img.plane2})
            if (plane)
                memset(plane, 0, bytes);
        if (img.palette)
            memset(img.palette, 0, 768);
        img.valid = 0;
    }
    return YES;
}

int alloc_alpha(PlanarImage &img)
{
    if (!img.allocated || img.type != IMG_RGB)
        return 0;
    if (!img.alpha)
        img.alpha = alloc_plane(size_t(img.width) * size_t(img.height), Pages::AS_WRITTEN);
    return img.alpha ? YES : 0;
}

void drop_alpha(PlanarImage &img)
{
    if (!img.alpha)
        return;
    free_plane(img.alpha, size_t(img.width) * size_t(img.height));
    img.alpha = nullptr;
}

bool alpha_everywhere(const PlanarImage &img, int first_row, int rows, uint8_t value)
{
    const size_t start = size_t(first_row) * size_t(img.width);
    const size_t end = start + size_t(rows) * size_t(img.width);
    for (size_t i = start; i < end; ++i)
        if (img.alpha[i] != value)
            return false;
    return true;
}

void settle_alpha(PlanarImage &img, int first_row, int rows, UnreadRows unread)
{
    const bool every_row = rows == img.height || unread == UnreadRows::LEFT_OUT;
    if (alpha_everywhere(img, first_row, rows, 0) ||
        (every_row && alpha_everywhere(img, first_row, rows, 255))) {
        drop_alpha(img);
        return;
    }
    const size_t start = size_t(first_row) * size_t(img.width);
    const size_t end = start + size_t(rows) * size_t(img.width);
    for (size_t i = start; i < end; ++i) {
        const unsigned a = img.alpha[i];
        img.plane0[i] = premultiply(img.plane0[i], a);
        img.plane1[i] = premultiply(img.plane1[i], a);
        img.plane2[i] = premultiply(img.plane2[i], a);
    }
}

void free_image(PlanarImage &img)
{
    if (!img.allocated)
        return;
    // Every buffer that exists goes, whatever the type says: alloc_image gives
    // a record of an unknown type three planes, and the pointers of the
    // buffers a type does not use are null.
    const size_t bytes = size_t(img.width) * size_t(img.height);
    free_plane(img.plane0, bytes);
    free_plane(img.plane1, bytes);
    free_plane(img.plane2, bytes);
    free_plane(img.alpha, bytes);
    free(img.palette);
    img.width = 0;
    img.height = 0;
    img.plane0 = img.plane1 = img.plane2 = img.alpha = nullptr;
    img.palette = nullptr;
    img.valid = 0;
    img.allocated = 0;
}
