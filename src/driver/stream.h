// Resampling the source picture for the fit while it loads: the reader hands
// rows to a StreamedFit, which keeps only the few rows the resampler's window
// needs and makes each destination row as soon as its window is complete, so
// that no full-size planes of the source are ever made.
#pragma once

#include <condition_variable>
#include <mutex>
#include <pthread.h>

#include "core/buffer.h"
#include "core/image.h"
#include <vector>

#include "core/clipped_rows.h"
#include "core/picture_record.h"
#include "core/picture_sink.h"
#include "driver/fit.h"
#include "resample/scale.h"

constexpr int PIPELINE_PLANAR = 0;      // the whole source record, resampled after it loads
constexpr int PIPELINE_ONE_THREAD = 1;  // rows resampled on the reader's thread
constexpr int PIPELINE_TWO_THREADS = 2; // rows a decoder makes resampled on one extra thread

// Two threads when the process may run on more than one processor, else one.
int default_pipeline();

class StreamedFit : public PictureSink {
public:
    // `source` receives a picture the fit does not stream, whole.
    StreamedFit(const FitOptions &options, PlanarImage &source, int pipeline);
    // Stops and joins the worker, if one runs, before anything is freed.
    ~StreamedFit() override;
    StreamedFit(const StreamedFit &) = delete;
    StreamedFit &operator=(const StreamedFit &) = delete;

    // With --smooth, a picture shrunk at least 4 times each way is decoded at
    // 1/2, 1/4 or 1/8 of its size where the reader can: the largest divisor
    // that leaves at least twice the resampled size each way.
    int reduction(int width, int height, int orientation) override;
    // Streams the rows when the fit resamples the picture and nothing needs
    // the whole source: an opaque picture of another size than the frame,
    // zoomed by a factor other than 1, whose resampled picture and row
    // buffers can be had. Any other picture is gathered whole into the source.
    int begin(const PictureFormat &format) override;
    // A true-colour row can be decoded straight into the ring, where the
    // resampling side splits only the rows its windows read; a grey or index
    // row into its ring slot.
    uint8_t *row_space(int y, int layout) override;
    void row(int y, const uint8_t *pixels, int layout) override;
    // Streaming, the rows no window of the resampler reads are not wanted.
    int wanted_from(int y) override;
    // Waits until every destination row is made (rows never handed over are
    // zero rows).
    int end() override;

    // Whether the sink makes the resampled picture: it streamed the rows, or
    // the picture was decoded reduced (then gathered whole, and resampled by
    // end() as the fit would resample it).
    bool streamed() const { return streaming_ || reduced_; }
    // YES once end() has succeeded.
    int finish() const { return ended_; }
    // Whether the sink kept only the part of the picture that the frame
    // shows (a picture at its size, larger than the frame): clipped() holds
    // it, min(pw, fw) x min(ph, fh) from the plan's (sx, sy), valid after a
    // successful end().
    bool clipping() const { return clipping_; }
    // Whether the picture's resampled size cannot be had (a side of 0, or
    // above the size limit), so that no row was kept: the fit fails.
    bool doomed() const { return doomed_; }
    // Such a picture's palette (an IMG_PAL one's; zero for the others).
    const uint8_t *palette() const { return palette_; }
    PlanarImage &clipped() { return clipped_; }
    // The fit of a streamed or clipped picture, from its full size.
    const FitPlan &plan() const { return plan_; }
    // The resampled picture, valid after a successful end().
    const PlanarImage &scaled() const { return scaled_; }

private:
    static void *work(void *self);
    void wait_for_slot(int y);
    void split_into_window(int k, const uint8_t *pixels);
    void pixel_row(int y, const uint8_t *pixels, bool blue_first);
    void slot_filled(int y);
    void fill_gap(int y, int layout);
    int begin_streaming(const PictureFormat &format);
    int begin_clipping(const PictureFormat &format);
    int begin_doomed(const PictureFormat &format);
    void make_rows(int available);
    void stop_worker();

    FitOptions options_;
    PlanarImage &source_;
    PictureRecord gather_;
    FitPlan plan_;
    bool clipping_ = false;
    bool doomed_ = false;
    uint8_t palette_[768] = {};
    PlanarImage clipped_{};
    PictureRecord clip_{clipped_};
    ClippedRows clip_rows_{clip_, &clipped_};
    int pipeline_;
    int ended_ = 0;
    // Streaming: the first and last source row of each destination row's
    // window, for wanted_from; a row of zero samples and one for a CMYK row
    // turned into RGB.
    std::vector<int> window_first_, window_last_;
    ByteBuffer zero_row_;
    ByteBuffer converted_;
    bool streaming_ = false;
    // A picture decoded reduced: its full size, from which the fit is worked out.
    bool reduced_ = false;
    int full_width_ = 0;
    int full_height_ = 0;
    int window_rows_ = 4;
    ByteBuffer row_pointers_;
    PlanarImage scaled_{};
    RowScaler scaler_;
    int planes_ = 0;
    int width_ = 0;
    int height_ = 0;
    int ring_rows_ = 0;
    ByteBuffer ring_;
    // With rows of red, green, blue in the ring: the planes of the last
    // WINDOW_ROWS source rows split from it, and the next row to split.
    bool interleaved_ = false;
    // Rows are decoded into the ring (row_space), not handed from the reader's buffer.
    bool ring_mode_ = false;
    // Rows are split from the reader's buffer into the window (pixel_row).
    bool pixel_mode_ = false;
    // Streaming a transparent picture: the alpha is the ring's fourth plane;
    // multiply_ when its rows come with straight colours.
    bool alpha_ = false;
    // Alpha that makes the picture opaque only when it is 255 everywhere:
    // every row is asked for and watched, and the resampled picture loses its
    // alpha at the end when all of it was.
    bool judge_opacity_ = false;
    bool opaque_ = true;
    // Streaming: the row after the last one handed over.
    int next_row_ = 0;
    bool multiply_ = true;
    bool blue_first_ = false;
    ByteBuffer window_;
    int split_next_ = 0;

    // Shared with the worker, under the mutex.
    bool want_worker_ = false;
    bool threaded_ = false;
    pthread_t worker_{};
    std::mutex mutex_;
    std::condition_variable worker_wake_;
    std::condition_variable reader_wake_;
    int ready_ = 0;        // source rows delivered
    int low_ = 0;          // the first source row the worker still reads
    int worker_needs_ = 0; // rows the waiting worker waits for; 0 when not waiting
    bool reader_waits_ = false;
    bool stop_ = false;
};
