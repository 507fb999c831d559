#include "driver/options.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

int read_number(const char *text, int &value)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    if (!isdigit(static_cast<unsigned char>(*p)))
        return 0;
    // Accumulate with a ceiling just past the 32-bit range, so long digit
    // strings saturate instead of overflowing.
    int64_t magnitude = 0;
    const int64_t ceiling = int64_t(INT_MAX) + 1;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > ceiling)
            magnitude = ceiling;
    }
    int64_t signed_value = negative ? -magnitude : magnitude;
    if (signed_value > INT_MAX)
        signed_value = INT_MAX;
    if (signed_value < INT_MIN)
        signed_value = INT_MIN;
    value = static_cast<int>(signed_value);
    return YES;
}

namespace {

// A whole decimal number from low to high, nothing else.
int read_whole(const char *text, int low, int high, int &value)
{
    if (!isdigit(static_cast<unsigned char>(*text)))
        return 0;
    char *end = nullptr;
    const long n = strtol(text, &end, 10);
    if (*end || n < low || n > high)
        return 0;
    value = int(n);
    return YES;
}

// "A<sep>B" of two whole numbers of 1 to 65535.
int read_pair(const char *text, char sep, int &a, int &b)
{
    const char *mark = strchr(text, sep);
    if (!mark)
        return 0;
    const std::string first(text, mark);
    int x = 0, y = 0;
    if (!read_whole(first.c_str(), 1, 65535, x) || !read_whole(mark + 1, 1, 65535, y))
        return 0;
    a = x;
    b = y;
    return YES;
}

enum ValueKind { NO_VALUE, NEEDS_VALUE };

// One row per --name: whether it takes a value, and what it sets. apply
// returns 0 for a value it cannot use.
struct LongOption {
    const char *name;
    ValueKind kind;
    int (*apply)(RunSettings &s, const char *value);
};

const LongOption LONG_OPTIONS[] = {
    {"help", NO_VALUE, [](RunSettings &s, const char *) { return s.extra.help = YES; }},
    {"version", NO_VALUE, [](RunSettings &s, const char *) { return s.extra.version = YES; }},
    {"quiet", NO_VALUE, [](RunSettings &s, const char *) { return s.extra.quiet = YES; }},
    {"verbose", NO_VALUE, [](RunSettings &s, const char *) { return s.extra.verbose = YES; }},
    {"unix-exit", NO_VALUE, [](RunSettings &s, const char *) { return s.extra.unix_exit = YES; }},
    {"quality", NEEDS_VALUE,
     [](RunSettings &s, const char *v) { return read_whole(v, 1, 100, s.fit.write.quality); }},
    {"lossless", NO_VALUE, [](RunSettings &s, const char *) { return s.fit.write.lossless = YES; }},
    {"smooth", NO_VALUE, [](RunSettings &s, const char *) { return s.fit.smooth = YES; }},
    {"pixel-aspect", NEEDS_VALUE,
     [](RunSettings &s, const char *v) {
         return read_pair(v, ':', s.fit.pixel_aspect_n, s.fit.pixel_aspect_m);
     }},
    {"keep-numbers", NO_VALUE, [](RunSettings &s, const char *) { return s.extra.keep_numbers = YES; }},
    {"out-dir", NEEDS_VALUE,
     [](RunSettings &s, const char *v) { return *v ? (s.extra.out_dir = v, YES) : 0; }},
    {"format", NEEDS_VALUE,
     [](RunSettings &s, const char *v) { return *v ? (s.extra.format = v, YES) : 0; }},
    {"jobs", NEEDS_VALUE, [](RunSettings &s, const char *v) { return read_whole(v, 1, 1024, s.extra.jobs); }},
    {"keep-folders", NO_VALUE, [](RunSettings &s, const char *) { return s.extra.keep_folders = YES; }},
    {"skip-existing", NO_VALUE, [](RunSettings &s, const char *) { return s.extra.skip_existing = YES; }},
    {"files-from", NEEDS_VALUE,
     [](RunSettings &s, const char *v) { return *v ? (s.extra.files_from = v, YES) : 0; }},
    {"null", NO_VALUE, [](RunSettings &s, const char *) { return s.extra.null_names = YES; }},
    {"shard", NEEDS_VALUE,
     [](RunSettings &s, const char *v) {
         int k = 0, n = 0;
         if (!read_pair(v, '/', k, n) || k > n)
             return 0;
         s.extra.shard = k;
         s.extra.shards = n;
         return YES;
     }},
};

// An argument "--name" or "--name=value" (arg points past the two dashes).
ArgsResult read_long_option(const char *arg, RunSettings &settings)
{
    const char *equals = strchr(arg, '=');
    const std::string name = equals ? std::string(arg, equals) : std::string(arg);
    for (const LongOption &option : LONG_OPTIONS) {
        if (name != option.name)
            continue;
        if ((option.kind == NEEDS_VALUE) != (equals != nullptr))
            return ARGS_BAD_VALUE;
        return option.apply(settings, equals ? equals + 1 : "") ? ARGS_OK : ARGS_BAD_VALUE;
    }
    return ARGS_UNKNOWN;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The whole argument names an existing file, or a file in an existing
// folder (an output not written yet).
bool names_a_place(const std::string &path)
{
    if (exists(path))
        return true;
    const size_t slash = path.rfind('/');
    return slash != std::string::npos && is_folder(slash == 0 ? "/" : path.substr(0, slash));
}

// The first bare argument is the input; each later one is the output,
// replacing an earlier one (the run refuses more than one: settings.names
// keeps them all).
void add_name(RunSettings &settings, const char *arg)
{
    settings.names.push_back(arg);
    if (settings.input_name.empty())
        settings.input_name = arg;
    else
        settings.fit.output_name = arg;
}

} // namespace

bool is_absolute_name(const char *arg)
{
    if (arg[0] != '/' || arg[1] == 0 || !strchr(arg + 2, '/'))
        return false;
    if (toupper(static_cast<unsigned char>(arg[1])) != 'P')
        return true;
    // /P with a background picture whose name holds a slash stays /P, unless
    // that picture is not there and the whole argument is a place.
    return !exists(arg + 2) && names_a_place(arg);
}

ArgsResult read_arguments(int argc, char **argv, RunSettings &settings, std::string &bad_option)
{
    FitOptions &fit = settings.fit;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (options_ended) {
            add_name(settings, arg);
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            options_ended = true;
            continue;
        }
        if (arg[0] == '-' && arg[1] == '-') {
            const ArgsResult read = read_long_option(arg + 2, settings);
            if (read != ARGS_OK) {
                bad_option = arg;
                return read;
            }
            // Like /?, --help and --version end the reading at once.
            if (settings.extra.help || settings.extra.version)
                return ARGS_OK;
            continue;
        }
        if ((arg[0] != '/' && arg[0] != '-') || is_absolute_name(arg)) {
            add_name(settings, arg);
            continue;
        }
        const char *value = arg[1] ? arg + 2 : arg + 1;
        switch (toupper(static_cast<unsigned char>(arg[1]))) {
        case '?':
            return ARGS_HELP;
        case 'X': read_number(value, settings.source_width); break;
        case 'Y': read_number(value, settings.source_height); break;
        case 'H': read_number(value, fit.frame_width); break;
        case 'V': read_number(value, fit.frame_height); break;
        case 'Z': fit.zoom_inside = YES; break;
        case 'F': fit.zoom_fill = YES; break;
        case 'R': read_number(value, fit.background_red); break;
        case 'G': read_number(value, fit.background_green); break;
        case 'B': read_number(value, fit.background_blue); break;
        case 'P': fit.background_name = value; break;
        case 'S': read_number(value, fit.shadow); break;
        default:
            bad_option = arg;
            return ARGS_UNKNOWN;
        }
    }
    return ARGS_OK;
}
