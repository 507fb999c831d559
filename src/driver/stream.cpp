#include "driver/stream.h"

#include <algorithm>
#include <cstring>
#include <sched.h>
#include <thread>

#include "core/rows.h"

namespace {

// Ring rows on two threads: about this many bytes of rows, so that the
// reader runs ahead of the worker, within these bounds.
// Every byte of the ring is fresh memory, a page fault per 4 KiB the first
// time round: 256 KiB costs 64 of them.
constexpr size_t RING_BYTES = size_t(256) << 10;
constexpr int RING_MIN_ROWS = 16;
constexpr int RING_MAX_ROWS = 512;
// One thread makes each destination row as soon as its last row arrives: the
// resampler's window (four rows for the bicubic one, more for the smooth
// resize shrinking) is all it keeps.

} // namespace

int default_pipeline()
{
    if (std::thread::hardware_concurrency() <= 1)
        return PIPELINE_ONE_THREAD;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) <= 1)
        return PIPELINE_ONE_THREAD;
    return PIPELINE_TWO_THREADS;
}

StreamedFit::StreamedFit(const FitOptions &options, PlanarImage &source, int pipeline)
    : options_(options), source_(source), gather_(source), pipeline_(pipeline)
{
}

StreamedFit::~StreamedFit()
{
    stop_worker();
    free_image(scaled_);
    free_image(clipped_);
}

void StreamedFit::stop_worker()
{
    if (!threaded_)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    worker_wake_.notify_one();
    pthread_join(worker_, nullptr);
    threaded_ = false;
}

int StreamedFit::reduction(int width, int height, int orientation)
{
    if (orientation >= 5 && orientation <= 8)
        std::swap(width, height);
    // Only the fit's own frame size is known to be allowed here; a frame
    // above the limit fails once the picture has loaded, as it would whole.
    if (!image_size_allowed(options_.frame_width, options_.frame_height))
        return 1;
    const int divisor = decode_reduction(options_, width, height);
    if (divisor > 1) {
        reduced_ = true;
        full_width_ = width;
        full_height_ = height;
    }
    return divisor;
}

int StreamedFit::begin(const PictureFormat &format)
{
    if (begin_doomed(format))
        return YES;
    if (begin_streaming(format))
        return YES;
    if (begin_clipping(format))
        return YES;
    return gather_.begin(format);
}

// A picture whose resampled size cannot be had (a side of 0, or above the
// size limit): the fit fails whatever its rows hold, so none is wanted.
int StreamedFit::begin_doomed(const PictureFormat &format)
{
    const int fw = options_.frame_width, fh = options_.frame_height;
    if (pipeline_ == PIPELINE_PLANAR || reduced_ || !image_size_allowed(format.width, format.height) ||
        !image_size_allowed(fw, fh) || (format.width == fw && format.height == fh))
        return 0;
    plan_ = plan_fit(options_, format.width, format.height, format.type, format.has_alpha);
    if (!plan_.resamples || image_size_allowed(plan_.pw, plan_.ph))
        return 0;
    if (format.type == IMG_PAL && format.palette)
        memcpy(palette_, format.palette, sizeof palette_);
    doomed_ = true;
    height_ = format.height;
    return YES;
}

// A picture kept at its size in a frame it overhangs: only the part the
// frame shows is kept, min(pw, fw) x min(ph, fh) from (sx, sy). Not for a
// picture whose alpha is judged over the whole of it, nor for a transparent
// one with a shadow, which is cast by the whole shape.
int StreamedFit::begin_clipping(const PictureFormat &format)
{
    if (pipeline_ == PIPELINE_PLANAR || reduced_ || !image_size_allowed(format.width, format.height))
        return 0;
    if (format.has_alpha && (options_.shadow != 0 || (format.alpha != AlphaRule::KEPT &&
                                                       format.alpha != AlphaRule::OPAQUE_DROPPED)))
        return 0;
    const int fw = options_.frame_width, fh = options_.frame_height;
    if (!image_size_allowed(fw, fh) || (format.width <= fw && format.height <= fh))
        return 0;
    plan_ = plan_fit(options_, format.width, format.height, format.type, format.has_alpha);
    if (plan_.resamples)
        return 0;
    clip_rows_.keep(plan_.sx, plan_.sy, std::min(plan_.pw, fw), std::min(plan_.ph, fh));
    if (!clip_rows_.begin(format))
        return 0;
    clipping_ = true;
    width_ = format.width;
    height_ = format.height;
    return YES;
}

// Sets up the streaming of the rows, or says 0 when the picture is gathered.
int StreamedFit::begin_streaming(const PictureFormat &format)
{
    const int width = format.width, height = format.height, type = format.type;
    const uint8_t *palette = format.palette;
    // Alpha that is what it says streams as a fourth plane; alpha that is
    // judged over the whole picture (zero or opaque everywhere) cannot.
    if (pipeline_ == PIPELINE_PLANAR ||
        (format.has_alpha && ((format.alpha != AlphaRule::KEPT && format.alpha != AlphaRule::OPAQUE_DROPPED) ||
                              type != IMG_RGB)))
        return 0;
    if (type != IMG_RGB && type != IMG_GRAY && (type != IMG_PAL || !palette))
        return 0;
    if (!image_size_allowed(width, height))
        return 0;
    // The fit is worked out from the picture's full size, also when it is
    // decoded reduced.
    const int full_width = reduced_ ? full_width_ : width;
    const int full_height = reduced_ ? full_height_ : height;
    // A picture of the frame's size is saved as it is, or not at all; a
    // frame above the size limit fails once the picture has loaded, and
    // resampling the picture first would be work for nothing.
    if (full_width == options_.frame_width && full_height == options_.frame_height)
        return 0;
    if (!image_size_allowed(options_.frame_width, options_.frame_height))
        return 0;
    plan_ = plan_fit(options_, full_width, full_height, type, format.has_alpha);
    const int pw = plan_.pw, ph = plan_.ph;
    if (pw == full_width && ph == full_height)
        return 0;
    // The smooth resize of a palette picture blends its colours, from whole
    // planes of them.
    if (options_.smooth && type == IMG_PAL)
        return 0;
    // A resampled picture that cannot be had fails the same way on the
    // planar path, with its statuses.
    if (!alloc_image(scaled_, pw, ph, type))
        return 0;
    if (format.has_alpha && !alloc_alpha(scaled_)) {
        free_image(scaled_);
        return 0;
    }
    alpha_ = format.has_alpha;
    multiply_ = !format.premultiplied;
    judge_opacity_ = alpha_ && format.alpha == AlphaRule::OPAQUE_DROPPED;
    opaque_ = true;
    // Palette indices cannot be blended: scale_image takes the nearest.
    const int method = plan_.method;
    if (!scaler_.setup(width, height, pw, ph, method)) {
        free_image(scaled_);
        return 0;
    }
    planes_ = alpha_ ? 4 : type == IMG_RGB ? 3 : 1;
    width_ = width;
    height_ = height;
    window_rows_ = std::min(scaler_.max_window(), height);
    const size_t row_bytes = size_t(planes_) * size_t(width);
    bool two = pipeline_ == PIPELINE_TWO_THREADS;
    // On two threads the worker waits for half a ring more than its window,
    // so the ring holds at least two windows.
    ring_rows_ = two ? std::max(int(std::clamp<size_t>(RING_BYTES / row_bytes, RING_MIN_ROWS, RING_MAX_ROWS)),
                                2 * window_rows_)
                     : window_rows_;
    ring_rows_ = std::min(ring_rows_, height);
    ring_ = alloc_bytes(row_bytes * size_t(ring_rows_));
    if (planes_ == 3)
        window_ = alloc_bytes(row_bytes * size_t(window_rows_));
    // A window names each of its rows, some twice near the picture's edges.
    row_pointers_ = alloc_bytes(size_t(scaler_.max_window()) * sizeof(const uint8_t *));
    zero_row_ = alloc_bytes(3 * size_t(width));
    converted_ = alloc_bytes(3 * size_t(width));
    if (!ring_ || (planes_ == 3 && !window_) || !row_pointers_ || !zero_row_ || !converted_) {
        ring_.reset();
        window_.reset();
        free_image(scaled_);
        return 0;
    }
    memset(zero_row_.get(), 0, 3 * size_t(width));
    // The windows of every destination row, walked once with a scaler of the
    // same sizes: a window's rows only move down.
    {
        RowScaler walk;
        if (!walk.setup(width, height, pw, ph, method)) {
            ring_.reset();
            window_.reset();
            free_image(scaled_);
            return 0;
        }
        window_first_.resize(size_t(ph));
        window_last_.resize(size_t(ph));
        for (int i = 0; i < ph; ++i, walk.next_row()) {
            window_first_[size_t(i)] = walk.first_row();
            window_last_[size_t(i)] = walk.last_row();
        }
    }
    if (type == IMG_PAL)
        memcpy(scaled_.palette, palette, 768);
    streaming_ = true;
    want_worker_ = two;
    return YES;
}

// On two threads: waits until the ring slot of row y is free, which it is
// once the worker has moved past the row it held.
//
// The worker starts with the first row, for a reader that decodes into the
// sink's ring: there the decoder is the bottleneck and the resampling can
// run beside it. A reader handing over rows of its own buffer (pixel_row)
// only copies them from the file, and a worker would add a copy of each row
// and the waits; without a thread the rows are made on the reader's.
void StreamedFit::wait_for_slot(int y)
{
    if (want_worker_) {
        want_worker_ = false;
        threaded_ = pthread_create(&worker_, nullptr, work, this) == 0;
    }
    if (!threaded_)
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    while (y >= low_ + ring_rows_) {
        reader_waits_ = true;
        // A reader that skips unwanted rows may stop short of the rows the
        // worker waits for before it wakes it: the worker looks again.
        worker_wake_.notify_one();
        reader_wake_.wait(lock);
    }
    reader_waits_ = false;
}

uint8_t *StreamedFit::row_space(int y, int layout)
{
    if (clipping_ || doomed_)
        return nullptr;
    if (!streaming_)
        return gather_.row_space(y, layout);
    if (planes_ == 4)
        return nullptr;
    // The rows a reader left out come first: their slots are before this one's.
    if (y > next_row_)
        fill_gap(y, layout);
    if (planes_ == 3 && layout != ROW_RGB)
        return nullptr;
    if (planes_ == 1 && layout != ROW_GREY)
        return nullptr;
    // Set with the first row, before the worker reads it (it waits for that
    // row), and left alone after.
    if (planes_ == 3 && pixel_mode_)
        return nullptr;
    if (planes_ == 3 && !ring_mode_) {
        interleaved_ = true;
        ring_mode_ = true;
    }
    wait_for_slot(y);
    return planes_ == 3 ? ring_.get() + size_t(y % ring_rows_) * 3 * size_t(width_)
                        : ring_.get() + size_t(y % ring_rows_) * size_t(width_);
}

void StreamedFit::split_into_window(int k, const uint8_t *pixels)
{
    const size_t w = size_t(width_);
    const size_t slots = size_t(window_rows_);
    const size_t slot = size_t(k) % slots;
    uint8_t *red = window_.get() + slot * w;
    uint8_t *green = window_.get() + (slots + slot) * w;
    uint8_t *blue = window_.get() + (2 * slots + slot) * w;
    if (blue_first_)
        split_row(pixels, width_, blue, green, red);
    else
        split_row(pixels, width_, red, green, blue);
}

void StreamedFit::pixel_row(int y, const uint8_t *pixels, bool blue_first)
{
    // Each row says its own order (a short file's zero rows come as they
    // come), and once rows come from the reader's buffer they all do.
    interleaved_ = true;
    pixel_mode_ = true;
    blue_first_ = blue_first;
    // The row goes straight into the window, if a window still to come reads
    // it: the windows' first rows only move down.
    if (scaler_.row() < scaled_.height && y >= scaler_.first_row())
        split_into_window(y, pixels);
    split_next_ = y + 1;
    ready_ = y + 1;
    make_rows(ready_);
}

// Wanted rows a reader left out before row y are zero rows.
void StreamedFit::fill_gap(int y, int layout)
{
    for (int k = wanted_from(next_row_); k < y; k = wanted_from(k + 1))
        row(k, nullptr, layout);
}

void StreamedFit::row(int y, const uint8_t *pixels, int layout)
{
    if (doomed_)
        return;
    if (clipping_) {
        clip_rows_.row(y, pixels, layout);
        return;
    }
    if (!streaming_) {
        gather_.row(y, pixels, layout);
        return;
    }
    if (y < next_row_ || y >= height_)
        return;
    fill_gap(y, layout);
    next_row_ = y + 1;
    const size_t w = size_t(width_);
    if (planes_ == 4) {
        // Colours and alpha into the ring's four planes, the colours
        // multiplied by the alpha as a loaded record holds them.
        wait_for_slot(y);
        const size_t slot = size_t(y % ring_rows_), rows = size_t(ring_rows_);
        uint8_t *r = ring_.get() + slot * w, *g = ring_.get() + (rows + slot) * w;
        uint8_t *b = ring_.get() + (2 * rows + slot) * w, *a = ring_.get() + (3 * rows + slot) * w;
        if (judge_opacity_ && (!pixels || !row_layout_has_alpha(layout)))
            opaque_ = false;
        if (judge_opacity_ && opaque_)
            for (size_t x = 0; opaque_ && x < w; ++x)
                opaque_ = pixels[4 * x + 3] == 255;
        if (!pixels || !row_layout_has_alpha(layout)) {
            // A row of zero samples (or, as a record takes it, of colours
            // without alpha: transparent).
            memset(a, 0, w);
            if (!pixels) {
                memset(r, 0, w);
                memset(g, 0, w);
                memset(b, 0, w);
            } else if (layout == ROW_GREY) {
                memcpy(r, pixels, w);
                memcpy(g, pixels, w);
                memcpy(b, pixels, w);
            } else if (layout == ROW_BGR) {
                split_row(pixels, width_, b, g, r);
            } else {
                split_row(pixels, width_, r, g, b);
            }
        } else {
            const bool bgr = layout == ROW_BGRA;
            const uint8_t *p = pixels;
            for (size_t x = 0; x < w; ++x, p += 4) {
                const uint8_t red = bgr ? p[2] : p[0], blue = bgr ? p[0] : p[2];
                a[x] = p[3];
                r[x] = multiply_ ? premultiply(red, p[3]) : red;
                g[x] = multiply_ ? premultiply(p[1], p[3]) : p[1];
                b[x] = multiply_ ? premultiply(blue, p[3]) : blue;
            }
        }
        slot_filled(y);
        return;
    }
    if (planes_ == 1) {
        // Into the ring slot, unless the reader decoded it there.
        uint8_t *slot = ring_.get() + size_t(y % ring_rows_) * w;
        if (pixels != slot) {
            wait_for_slot(y);
            memcpy(slot, pixels ? pixels : zero_row_.get(), w);
        } else {
            ring_mode_ = true;
        }
        slot_filled(y);
        return;
    }
    uint8_t *slot = ring_.get() + size_t(y % ring_rows_) * 3 * w;
    if (pixels == slot) {
        slot_filled(y);
        return;
    }
    if (ring_mode_) {
        // A reader that decodes into the ring hands over the odd row of its
        // own (a row the file lacks): copied into the slot.
        wait_for_slot(y);
        if (!pixels)
            memset(slot, 0, 3 * w);
        else if (layout == ROW_CMYK)
            cmyk_row_to_rgb(pixels, w, slot);
        else if (layout == ROW_BGR)
            for (size_t x = 0; x < w; ++x) {
                slot[3 * x] = pixels[3 * x + 2];
                slot[3 * x + 1] = pixels[3 * x + 1];
                slot[3 * x + 2] = pixels[3 * x];
            }
        else if (layout == ROW_GREY)
            for (size_t x = 0; x < w; ++x)
                slot[3 * x] = slot[3 * x + 1] = slot[3 * x + 2] = pixels[x];
        else
            memcpy(slot, pixels, 3 * w);
        slot_filled(y);
        return;
    }
    // A row of the reader's own: split straight into the window, on the
    // reader's thread (a worker would add a copy of each row and the waits).
    if (!pixels) {
        pixel_row(y, zero_row_.get(), blue_first_);
    } else if (layout == ROW_CMYK) {
        cmyk_row_to_rgb(pixels, w, converted_.get());
        pixel_row(y, converted_.get(), false);
    } else if (layout == ROW_GREY) {
        uint8_t *o = converted_.get();
        for (size_t x = 0; x < w; ++x, o += 3)
            o[0] = o[1] = o[2] = pixels[x];
        pixel_row(y, converted_.get(), false);
    } else {
        pixel_row(y, pixels, layout == ROW_BGR);
    }
}

void StreamedFit::slot_filled(int y)
{
    if (!threaded_) {
        ready_ = y + 1;
        make_rows(ready_);
        return;
    }
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = y + 1;
        wake = worker_needs_ && ready_ >= worker_needs_;
    }
    if (wake)
        worker_wake_.notify_one();
}

// Makes every destination row whose window lies within the first `available`
// source rows.
void StreamedFit::make_rows(int available)
{
    const int dw = scaled_.width, dh = scaled_.height;
    uint8_t *const outputs[4] = {scaled_.plane0, scaled_.plane1, scaled_.plane2, scaled_.alpha};
    const size_t w = size_t(width_);
    while (scaler_.row() < dh && scaler_.last_row() < available) {
        const size_t at = size_t(scaler_.row()) * size_t(dw);
        // Rows of red, green, blue are split into the window as the window
        // reaches them; the rows it skips over are never split.
        const bool split = interleaved_;
        if (split) {
            for (int k = std::max(split_next_, scaler_.first_row()); k <= scaler_.last_row(); ++k)
                split_into_window(k, ring_.get() + size_t(k % ring_rows_) * 3 * w);
            split_next_ = std::max(split_next_, scaler_.last_row() + 1);
        }
        const uint8_t **rows = reinterpret_cast<const uint8_t **>(row_pointers_.get());
        for (int p = 0; p < planes_; ++p) {
            const uint8_t *plane = split ? window_.get() + size_t(p) * size_t(window_rows_) * w
                                         : ring_.get() + size_t(p) * size_t(ring_rows_) * w;
            const int slots = split ? window_rows_ : ring_rows_;
            for (int k = 0; k < scaler_.window(); ++k)
                rows[k] = plane + size_t(scaler_.rows()[k] % slots) * w;
            scaler_.make_row(rows, outputs[p] + at);
        }
        scaler_.next_row();
    }
}

void *StreamedFit::work(void *self)
{
    StreamedFit &s = *static_cast<StreamedFit *>(self);
    const int dh = s.scaled_.height;
    // Waiting for half a ring more than the window needs wakes the worker
    // once per several rows; the reader can always deliver that many, as the
    // ring holds at least two windows.
    const int batch = s.ring_rows_ / 2;
    while (s.scaler_.row() < dh) {
        int available;
        {
            std::unique_lock<std::mutex> lock(s.mutex_);
            const int need = s.scaler_.last_row() + 1;
            if (s.ready_ < need) {
                s.worker_needs_ = std::min(s.height_, need + batch);
                while (s.ready_ < need && !s.stop_)
                    s.worker_wake_.wait(lock);
                s.worker_needs_ = 0;
            }
            if (s.stop_)
                return nullptr;
            available = s.ready_;
        }
        s.make_rows(available);
        bool wake;
        {
            std::lock_guard<std::mutex> lock(s.mutex_);
            s.low_ = s.scaler_.row() < dh ? s.scaler_.first_row() : s.height_;
            wake = s.reader_waits_;
        }
        if (wake)
            s.reader_wake_.notify_one();
    }
    return nullptr;
}

int StreamedFit::wanted_from(int y)
{
    if (doomed_)
        return height_;
    if (clipping_)
        return clip_rows_.wanted_from(y);
    if (!streaming_ || judge_opacity_)
        return y;
    // The first destination row whose window reaches row y or below it.
    const auto next = std::lower_bound(window_last_.begin(), window_last_.end(), y);
    if (next == window_last_.end())
        return height_;
    return std::max(y, window_first_[size_t(next - window_last_.begin())]);
}

int StreamedFit::end()
{
    ended_ = 0;
    if (doomed_) {
        ended_ = YES;
        return ended_;
    }
    if (clipping_) {
        ended_ = clip_rows_.end();
        return ended_;
    }
    if (!streaming_) {
        if (!gather_.end())
            return 0;
    }
    if (reduced_ && !streaming_) {
        // Decoded reduced and loaded whole: resampled here, as the fit would,
        // to the size worked out from the full one.
        if (!source_.valid)
            return 0;
        plan_ = plan_fit(options_, full_width_, full_height_, source_.type, false);
        const FitPlan &plan = plan_;
        const int resampled = scale_image_smooth_unshown(scaled_, source_, plan.pw, plan.ph);
        free_image(source_);
        ended_ = resampled;
        return resampled;
    }
    if (!streaming_) {
        ended_ = YES;
        return YES;
    }
    // The rows never handed over are zero rows.
    for (int y = wanted_from(next_row_); y < height_; y = wanted_from(y + 1))
        row(y, nullptr, planes_ == 3 ? ROW_RGB : ROW_GREY);
    // Every row is in now, handed over or skipped as unwanted.
    if (threaded_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_ = height_;
        }
        worker_wake_.notify_one();
        pthread_join(worker_, nullptr);
        threaded_ = false;
    } else {
        ready_ = height_;
        make_rows(ready_);
    }
    if (scaler_.row() < scaled_.height)
        return 0;
    if (judge_opacity_ && opaque_) {
        // Opaque everywhere: the picture has no alpha, and the colours are
        // what they were (multiplied by 255); the fit is that of an opaque
        // picture.
        drop_alpha(scaled_);
        plan_ = plan_fit(options_, reduced_ ? full_width_ : width_, reduced_ ? full_height_ : height_, scaled_.type,
                         false);
    } else if (alpha_) {
        // The resampled colours are kept at most the resampled alpha, as
        // scale_image keeps them.
        const size_t n = size_t(scaled_.width) * size_t(scaled_.height);
        for (uint8_t *plane : {scaled_.plane0, scaled_.plane1, scaled_.plane2})
            for (size_t i = 0; i < n; ++i)
                plane[i] = std::min(plane[i], scaled_.alpha[i]);
    }
    scaled_.valid = YES;
    ended_ = YES;
    return YES;
}
