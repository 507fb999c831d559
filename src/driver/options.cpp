#include "driver/options.h"

#include <cctype>
#include <climits>
#include <cstdint>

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

ArgsResult read_arguments(int argc, char **argv, RunSettings &settings, std::string &bad_option)
{
    FitOptions &fit = settings.fit;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '/' && arg[0] != '-') {
            if (settings.input_name.empty())
                settings.input_name = arg;
            else
                fit.output_name = arg;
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
