// A sink for the reader tests: keeps what a reader hands over (the format,
// the profile, every row as it came, in the order it came) and builds the
// record of it as a plain load would, so a test can check both what reached
// the sink and the picture it makes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/picture_record.h"
#include "core/picture_sink.h"

struct KeptRow {
    int y;
    int layout;
    bool blank; // handed over as null: zero samples
    std::vector<uint8_t> pixels;
};

class KeptPicture : public PictureSink {
public:
    KeptPicture() : record_(img) {}
    ~KeptPicture() override { free_image(img); }
    KeptPicture(const KeptPicture &) = delete;
    KeptPicture &operator=(const KeptPicture &) = delete;

    int reduction(int width, int height, int orientation) override
    {
        asked_reduction = true;
        (void)width;
        (void)height;
        (void)orientation;
        return divisor;
    }
    int begin(const PictureFormat &f) override
    {
        ++begins;
        format = f;
        profile.assign(f.profile, f.profile + (f.profile ? f.profile_size : 0));
        format.profile = nullptr;
        if (f.type == IMG_PAL && f.palette)
            palette.assign(f.palette, f.palette + 768);
        return record_.begin(f);
    }
    void row(int y, const uint8_t *pixels, int layout) override
    {
        const size_t bytes = size_t(format.width) * size_t(row_layout_bytes(layout));
        rows.push_back({y, layout, pixels == nullptr,
                        pixels ? std::vector<uint8_t>(pixels, pixels + bytes) : std::vector<uint8_t>()});
        record_.row(y, pixels, layout);
    }
    int wanted_from(int y) override { return y < skip_below ? skip_below : y; }
    int end() override
    {
        ++ends;
        return record_.end();
    }

    // What the reader handed over.
    PictureFormat format;
    std::vector<uint8_t> profile;
    std::vector<uint8_t> palette;
    std::vector<KeptRow> rows;
    int begins = 0;
    int ends = 0;
    bool asked_reduction = false;
    // The test's choices: the divisor answered, rows not wanted below this.
    int divisor = 1;
    int skip_below = 0;
    // The record the rows make (orientation not applied).
    PlanarImage img{};

private:
    PictureRecord record_;
};
