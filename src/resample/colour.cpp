#include "resample/colour.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

#include "core/reason.h"
#include "resample/lcms.h"

// A matrix profile's way into sRGB, which is what the profiles of cameras,
// phones and editors (Display P3, Adobe RGB, ProPhoto, ...) are: each
// channel through its curve into linear light, one matrix from the
// profile's primaries to sRGB's, clipped, and sRGB's curve. Little CMS's
// 8-bit matrix-shaper took 7 ms for a 704 x 528 frame on one processor of
// the (loaded) development machine, and 5 ms to set up; these tables took
// 3.5 ms and 0.6 ms, and agree with it within one step (see the tests). The way out is a table of 16384 linear values,
// each step below a fifth of an 8-bit step even near black.
struct MatrixShaper {
    static constexpr int STEPS = 16383;
    float linear[3][256];
    float matrix[9]; // rows: sRGB's linear red, green, blue
    uint8_t encoded[STEPS + 1];

    uint8_t encode(float v) const
    {
        v = std::min(1.0f, std::max(0.0f, v));
        return encoded[int(v * float(STEPS) + 0.5f)];
    }

    void pixel(uint8_t &r, uint8_t &g, uint8_t &b) const
    {
        const float lr = linear[0][r], lg = linear[1][g], lb = linear[2][b];
        r = encode(matrix[0] * lr + matrix[1] * lg + matrix[2] * lb);
        g = encode(matrix[3] * lr + matrix[4] * lg + matrix[5] * lb);
        b = encode(matrix[6] * lr + matrix[7] * lg + matrix[8] * lb);
    }

    void turn(const uint8_t *in, uint8_t *out, size_t n) const
    {
        for (size_t i = 0; i < n; ++i, in += 3, out += 3) {
            uint8_t r = in[0], g = in[1], b = in[2];
            pixel(r, g, b);
            out[0] = r;
            out[1] = g;
            out[2] = b;
        }
    }

    void turn_planes(uint8_t *r, uint8_t *g, uint8_t *b, size_t n) const
    {
        for (size_t i = 0; i < n; ++i)
            pixel(r[i], g[i], b[i]);
    }
};

namespace {

// Relative colorimetric keeps the colours sRGB can show as they are and
// clips the others; black-point compensation maps a profile's black (a
// press's ink black, a camera space's) onto sRGB's, so shadows keep their
// detail instead of going grey or being crushed. Matrix profiles (every
// camera and phone space) have a black of zero, where it changes nothing.
constexpr cmsUInt32Number INTENT = INTENT_RELATIVE_COLORIMETRIC;
// Without the library's one-pixel cache, which a transform shares between
// calls, one transform may turn rows on several threads at once.
constexpr cmsUInt32Number FLAGS = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;

// The straight colour a premultiplied one stands for: the value nearest to
// premultiplied * 255 / alpha (alpha above 0).
inline uint8_t straight(unsigned premultiplied, unsigned alpha)
{
    if (premultiplied >= alpha)
        return 255;
    return uint8_t((premultiplied * 255 + alpha / 2) / alpha);
}

// Turns one row of planes through the transform, with `scratch` of at least
// 6 * width bytes.
void turn_planes(const SrgbTransform &t, uint8_t *r, uint8_t *g, uint8_t *b, const uint8_t *alpha, int width,
                 uint8_t *scratch)
{
    if (!alpha && t.turn_in_place(r, g, b, size_t(width)))
        return;
    uint8_t *in = scratch, *out = scratch + 3 * size_t(width);
    for (int x = 0; x < width; ++x) {
        if (alpha && alpha[x] != 255 && alpha[x] != 0) {
            in[3 * x] = straight(r[x], alpha[x]);
            in[3 * x + 1] = straight(g[x], alpha[x]);
            in[3 * x + 2] = straight(b[x], alpha[x]);
        } else {
            in[3 * x] = r[x];
            in[3 * x + 1] = g[x];
            in[3 * x + 2] = b[x];
        }
    }
    t.rgb(in, out, size_t(width));
    for (int x = 0; x < width; ++x) {
        if (!alpha || alpha[x] == 255) {
            r[x] = out[3 * x];
            g[x] = out[3 * x + 1];
            b[x] = out[3 * x + 2];
        } else {
            // A fully transparent pixel stays black: nothing of it shows.
            r[x] = premultiply(out[3 * x], alpha[x]);
            g[x] = premultiply(out[3 * x + 1], alpha[x]);
            b[x] = premultiply(out[3 * x + 2], alpha[x]);
        }
    }
}

void turn_grey(cmsHTRANSFORM t, uint8_t *levels, int width, uint8_t *scratch)
{
    lcms()->DoTransform(t, levels, scratch, cmsUInt32Number(width));
    memcpy(levels, scratch, size_t(width));
}

// The sRGB transfer curve as the parametric curve of type 4 of ICC.
cmsToneCurve *srgb_curve(const LcmsCalls &cms)
{
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cms.BuildParametricToneCurve(nullptr, 4, params);
}

// Profiles closed at the end of a scope.
struct Profile {
    const LcmsCalls &cms;
    cmsHPROFILE handle;
    ~Profile()
    {
        if (handle)
            cms.CloseProfile(handle);
    }
};

// The largest step any colour of the grid (every channel from 0 to 255 in
// steps of 15), or any grey level, moves through the transform.
template <typename Turn>
int largest_move(ColourSamples samples, Turn turn)
{
    std::vector<uint8_t> in, out;
    if (samples == ColourSamples::GRAY) {
        for (int v = 0; v < 256; ++v)
            in.push_back(uint8_t(v));
    } else {
        for (int r = 0; r < 256; r += 15)
            for (int g = 0; g < 256; g += 15)
                for (int b = 0; b < 256; b += 15) {
                    in.push_back(uint8_t(r));
                    in.push_back(uint8_t(g));
                    in.push_back(uint8_t(b));
                }
    }
    out.resize(in.size());
    const size_t channels = samples == ColourSamples::GRAY ? 1 : 3;
    turn(in.data(), out.data(), in.size() / channels);
    int most = 0;
    for (size_t i = 0; i < in.size(); ++i)
        most = std::max(most, std::abs(int(in[i]) - int(out[i])));
    return most;
}

// The primaries of a matrix profile as the columns of a matrix, or false.
bool primaries(const LcmsCalls &cms, cmsHPROFILE p, double m[9])
{
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const cmsCIEXYZ *xyz = static_cast<const cmsCIEXYZ *>(cms.ReadTag(p, tags[c]));
        if (!xyz)
            return false;
        m[c] = xyz->X;
        m[3 + c] = xyz->Y;
        m[6 + c] = xyz->Z;
    }
    return true;
}

bool invert(const double m[9], double inv[9])
{
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (std::fabs(det) < 1e-9)
        return false;
    inv[0] = (m[4] * m[8] - m[5] * m[7]) / det;
    inv[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    inv[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    inv[3] = (m[5] * m[6] - m[3] * m[8]) / det;
    inv[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    inv[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    inv[6] = (m[3] * m[7] - m[4] * m[6]) / det;
    inv[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    inv[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    return true;
}

// The tables of a matrix profile the library would read as one (no lookup
// table for the intent), whose curves start at black, so that black-point
// compensation has nothing to do; null for every other profile.
std::unique_ptr<MatrixShaper> matrix_shaper(const LcmsCalls &cms, cmsHPROFILE source, cmsHPROFILE srgb)
{
    if (!cms.IsMatrixShaper(source) || cms.IsCLUT(source, INTENT, LCMS_USED_AS_INPUT))
        return nullptr;
    double from[9], to[9], back[9];
    if (!primaries(cms, source, from) || !primaries(cms, srgb, to) || !invert(to, back))
        return nullptr;
    const cmsTagSignature tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    auto shaper = std::make_unique<MatrixShaper>();
    for (int c = 0; c < 3; ++c) {
        const cmsToneCurve *curve = static_cast<const cmsToneCurve *>(cms.ReadTag(source, tags[c]));
        if (!curve || std::fabs(cms.EvalToneCurveFloat(curve, 0.0f)) > 1e-6f)
            return nullptr;
        for (int v = 0; v < 256; ++v)
            shaper->linear[c][v] = cms.EvalToneCurveFloat(curve, float(v) / 255.0f);
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            shaper->matrix[3 * r + c] =
                float(back[3 * r] * from[c] + back[3 * r + 1] * from[3 + c] + back[3 * r + 2] * from[6 + c]);
    // sRGB's curve at the linear values where each 8-bit step begins (its
    // inverse), then every entry the step it falls in: no power per entry.
    double starts[256];
    for (int v = 1; v < 256; ++v) {
        const double e = (v - 0.5) / 255.0;
        starts[v] = e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
    }
    int step = 0;
    for (int i = 0; i <= MatrixShaper::STEPS; ++i) {
        const double lin = double(i) / MatrixShaper::STEPS;
        while (step < 255 && lin >= starts[step + 1])
            ++step;
        shaper->encoded[i] = uint8_t(step);
    }
    return shaper;
}

ProfileVerdict judge(const uint8_t *icc, size_t size, ColourSamples samples)
{
    ProfileVerdict v;
    const LcmsCalls *found = lcms();
    if (!found) {
        v.problem = failure_reason().empty() ? "Little CMS is not installed (Debian package liblcms2-2)"
                                             : failure_reason();
        return v;
    }
    const LcmsCalls &cms = *found;
    Profile source{cms, cms.OpenProfileFromMem(icc, cmsUInt32Number(size))};
    if (!source.handle) {
        v.problem = "the profile is damaged";
        return v;
    }
    const cmsColorSpaceSignature space = cms.GetColorSpace(source.handle);
    const cmsColorSpaceSignature wanted = samples == ColourSamples::RGB    ? cmsSigRgbData
                                          : samples == ColourSamples::GRAY ? cmsSigGrayData
                                                                           : cmsSigCmykData;
    if (space != wanted) {
        v.problem = "the profile is not one for the picture's colours";
        return v;
    }
    cmsHPROFILE target_handle = nullptr;
    if (samples == ColourSamples::GRAY) {
        cmsToneCurve *curve = srgb_curve(cms);
        if (curve) {
            target_handle = cms.CreateGrayProfile(cms.D50_xyY(), curve);
            cms.FreeToneCurve(curve);
        }
    } else {
        target_handle = cms.Create_sRGBProfile();
    }
    Profile target{cms, target_handle};
    if (!target.handle) {
        v.problem = "no sRGB profile could be made";
        return v;
    }
    if (samples == ColourSamples::RGB) {
        if (std::unique_ptr<MatrixShaper> shaper = matrix_shaper(cms, source.handle, target.handle)) {
            const MatrixShaper &tables = *shaper;
            if (largest_move(samples, [&](const uint8_t *in, uint8_t *out, size_t n) { tables.turn(in, out, n); }) <=
                1)
                v.is_srgb = true;
            else
                v.transform = std::make_shared<SrgbTransform>(std::move(shaper));
            return v;
        }
    }
    const cmsUInt32Number in_format = samples == ColourSamples::RGB    ? TYPE_RGB_8
                                      : samples == ColourSamples::GRAY ? TYPE_GRAY_8
                                                                       : TYPE_CMYK_8_REV;
    const cmsUInt32Number out_format = samples == ColourSamples::GRAY ? TYPE_GRAY_8 : TYPE_RGB_8;
    cmsHTRANSFORM t = cms.CreateTransform(source.handle, in_format, target.handle, out_format, INTENT, FLAGS);
    if (!t) {
        v.problem = "the profile cannot turn the picture's colours into sRGB";
        return v;
    }
    if (samples != ColourSamples::CMYK &&
        largest_move(samples, [&](const uint8_t *in, uint8_t *out, size_t n) {
            cms.DoTransform(t, in, out, cmsUInt32Number(n));
        }) <= 1) {
        cms.DeleteTransform(t);
        v.is_srgb = true;
        return v;
    }
    v.transform = std::make_shared<SrgbTransform>(t, samples);
    return v;
}

// The verdicts met so far, the latest first. A handful covers any real run
// (a batch of one camera's photos has one or two profiles); each transform
// holds tables of some tens of kilobytes.
constexpr size_t KEPT_VERDICTS = 8;
constexpr size_t KEPT_PROFILE_BYTES = size_t(4) << 20;

struct KeptVerdict {
    std::string icc;
    ColourSamples samples;
    ProfileVerdict verdict;
};

std::mutex kept_lock;
std::list<KeptVerdict> kept;

} // namespace

SrgbTransform::SrgbTransform(void *transform, ColourSamples samples) : transform_(transform), samples_(samples) {}

SrgbTransform::SrgbTransform(std::unique_ptr<MatrixShaper> shaper)
    : transform_(nullptr), samples_(ColourSamples::RGB), shaper_(std::move(shaper))
{
}

SrgbTransform::~SrgbTransform()
{
    if (transform_)
        lcms()->DeleteTransform(transform_);
}

bool SrgbTransform::turn_in_place(uint8_t *red, uint8_t *green, uint8_t *blue, size_t n) const
{
    if (!shaper_)
        return false;
    shaper_->turn_planes(red, green, blue, n);
    return true;
}

void SrgbTransform::rgb(const uint8_t *in, uint8_t *out, size_t n) const
{
    if (shaper_)
        shaper_->turn(in, out, n);
    else
        lcms()->DoTransform(transform_, in, out, cmsUInt32Number(n));
}

void SrgbTransform::planes(uint8_t *red, uint8_t *green, uint8_t *blue, const uint8_t *alpha, int width) const
{
    if (width <= 0 || samples_ != ColourSamples::RGB)
        return;
    std::vector<uint8_t> scratch(6 * size_t(width));
    turn_planes(*this, red, green, blue, alpha, width, scratch.data());
}

void SrgbTransform::grey(uint8_t *levels, int width) const
{
    if (width <= 0 || samples_ != ColourSamples::GRAY)
        return;
    std::vector<uint8_t> scratch(static_cast<size_t>(width));
    turn_grey(transform_, levels, width, scratch.data());
}

void SrgbTransform::palette(uint8_t *entries) const
{
    if (samples_ != ColourSamples::RGB)
        return;
    uint8_t out[768];
    rgb(entries, out, 256);
    memcpy(entries, out, sizeof out);
}

void SrgbTransform::cmyk_to_planes(const uint8_t *cmyk, int width, uint8_t *red, uint8_t *green,
                                   uint8_t *blue) const
{
    if (width <= 0 || samples_ != ColourSamples::CMYK)
        return;
    std::vector<uint8_t> out(3 * size_t(width));
    lcms()->DoTransform(transform_, cmyk, out.data(), cmsUInt32Number(width));
    for (int x = 0; x < width; ++x) {
        red[x] = out[3 * size_t(x)];
        green[x] = out[3 * size_t(x) + 1];
        blue[x] = out[3 * size_t(x) + 2];
    }
}

ProfileVerdict srgb_verdict(const uint8_t *icc, size_t size, ColourSamples samples)
{
    // The library takes at most 4 GiB, and an ICC header is 128 bytes.
    if (!icc || size < 128 || size > 0xFFFFFFFFu) {
        ProfileVerdict v;
        v.problem = "the profile is damaged";
        return v;
    }
    std::string key(reinterpret_cast<const char *>(icc), size);
    {
        std::lock_guard<std::mutex> hold(kept_lock);
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->samples == samples && it->icc == key) {
                kept.splice(kept.begin(), kept, it);
                return kept.front().verdict;
            }
        }
    }
    // Judged outside the lock: two threads meeting a new profile at once
    // both judge it, and the later keeps its verdict too, which is harmless.
    ProfileVerdict v = judge(icc, size, samples);
    // A profile is kept by its bytes; a huge one (a crafted file's, or a
    // printer's of many tables) is judged again rather than held.
    if (size > KEPT_PROFILE_BYTES)
        return v;
    std::lock_guard<std::mutex> hold(kept_lock);
    kept.push_front(KeptVerdict{std::move(key), samples, v});
    if (kept.size() > KEPT_VERDICTS)
        kept.pop_back();
    return v;
}

namespace {

// The rows from `first` to `last` (exclusive) of the rectangle.
void transform_rows(const SrgbTransform &transform, const PlanarImage &img, int x0, int width, int first, int last)
{
    const bool rgb = img.type == IMG_RGB;
    std::vector<uint8_t> scratch((rgb ? 6 : 1) * size_t(width));
    for (int row = first; row < last; ++row) {
        const size_t at = size_t(row) * size_t(img.width) + size_t(x0);
        if (rgb)
            turn_planes(transform, img.plane0 + at, img.plane1 + at, img.plane2 + at,
                        img.alpha ? img.alpha + at : nullptr, width, scratch.data());
        else
            turn_grey(transform.handle(), img.plane0 + at, width, scratch.data());
    }
}

// The processors this process may run on.
int processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// A frame of 704 x 528 takes milliseconds to turn (3.5 ms through a matrix
// profile's tables, 7 through Little CMS, on one processor), a few
// hundredths of a 12-megapixel photo's run. Up to this many threads share the rows of a large rectangle,
// each taking at least PIXELS_PER_THREAD pixels, so that a thread's start
// (some tens of microseconds) stays small beside its work.
constexpr int MOST_THREADS = 4;
constexpr int64_t PIXELS_PER_THREAD = 32768;

} // namespace

int transform_picture(const SrgbTransform &transform, const PlanarImage &img, int x, int y, int w, int h)
{
    if (!img.allocated || !img.plane0)
        return 0;
    if (img.type == IMG_PAL) {
        if (!img.palette || transform.samples() != ColourSamples::RGB)
            return 0;
        transform.palette(img.palette);
        return YES;
    }
    const bool rgb = img.type == IMG_RGB;
    if ((rgb && transform.samples() != ColourSamples::RGB) ||
        (img.type == IMG_GRAY && transform.samples() != ColourSamples::GRAY) || (!rgb && img.type != IMG_GRAY))
        return 0;
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = int(std::min<int64_t>(img.width, int64_t(x) + std::max(0, w)));
    const int y1 = int(std::min<int64_t>(img.height, int64_t(y) + std::max(0, h)));
    if (x1 <= x0 || y1 <= y0)
        return YES;
    const int width = x1 - x0, rows = y1 - y0;
    const int64_t pixels = int64_t(width) * rows;
    const int threads = int(std::min<int64_t>({MOST_THREADS, processors(), rows, pixels / PIXELS_PER_THREAD + 1}));
    struct Share {
        const SrgbTransform *transform;
        const PlanarImage *img;
        int x0, width, first, last;
        pthread_t thread;
        bool started;
    };
    Share shares[MOST_THREADS] = {};
    const int share = (rows + threads - 1) / threads;
    for (int k = 0; k < threads; ++k)
        shares[k] = Share{&transform, &img, x0, width, y0 + k * share, std::min(y1, y0 + (k + 1) * share), {}, false};
    auto work = [](void *p) -> void * {
        const Share &s = *static_cast<Share *>(p);
        transform_rows(*s.transform, *s.img, s.x0, s.width, s.first, s.last);
        return nullptr;
    };
    // Shares whose thread cannot start are done on this one, with the first.
    for (int k = 1; k < threads; ++k)
        shares[k].started = shares[k].first < shares[k].last && pthread_create(&shares[k].thread, nullptr, work, &shares[k]) == 0;
    for (int k = 0; k < threads; ++k)
        if (k == 0 || !shares[k].started)
            work(&shares[k]);
    for (int k = 1; k < threads; ++k)
        if (shares[k].started)
            pthread_join(shares[k].thread, nullptr);
    return YES;
}
