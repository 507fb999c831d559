#include "driver/image.h"

#include <cstdlib>

int alloc_image(PlanarImage &img, int width, int height, int type)
{
    if (img.allocated && img.width == width && img.height == height && img.type == type)
        return YES;
    if (img.allocated)
        free_image(img);

    img.height = height;
    img.width = width;
    img.type = type;
    img.valid = 0;
    img.allocated = 0;
    img.plane0 = img.plane1 = img.plane2 = nullptr;
    img.palette = nullptr;

    if (width <= 0 || height <= 0)
        return 0;
    int64_t pixels = int64_t(width) * int64_t(height);
    if (pixels > IMAGE_MAX_PIXELS)
        return 0;
    size_t bytes = size_t(pixels);

    // Planes start zeroed so that no uninitialised byte can reach a file.
    img.plane0 = static_cast<uint8_t *>(calloc(bytes, 1));
    if (!img.plane0)
        return 0;

    if (type == IMG_GRAY) {
        img.allocated = YES;
        return YES;
    }
    if (type == IMG_PAL) {
        img.palette = static_cast<uint8_t *>(calloc(768, 1));
        if (!img.palette) {
            free(img.plane0);
            img.plane0 = nullptr;
            return 0;
        }
        img.allocated = YES;
        return YES;
    }
    img.plane1 = static_cast<uint8_t *>(calloc(bytes, 1));
    if (!img.plane1) {
        free(img.plane0);
        img.plane0 = nullptr;
        return 0;
    }
    img.plane2 = static_cast<uint8_t *>(calloc(bytes, 1));
    if (!img.plane2) {
        free(img.plane0);
        free(img.plane1);
        img.plane0 = img.plane1 = nullptr;
        return 0;
    }
    img.allocated = YES;
    return YES;
}

void free_image(PlanarImage &img)
{
    if (!img.allocated)
        return;
    // Every buffer that exists goes, whatever the type says: alloc_image gives
    // a record of an unknown type three planes, and the pointers of the
    // buffers a type does not use are null.
    free(img.plane0);
    free(img.plane1);
    free(img.plane2);
    free(img.palette);
    img.width = 0;
    img.height = 0;
    img.plane0 = img.plane1 = img.plane2 = nullptr;
    img.palette = nullptr;
    img.valid = 0;
    img.allocated = 0;
}
