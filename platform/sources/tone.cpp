// tone:F[:A] — a sine of F Hz and peak A, phase 0 at the first sample.
#include <cmath>
#include <numbers>

#include "sources/sources.h"

namespace tolv::card {
namespace {
double freq, peak;
int32_t rate;
int64_t n;

bool open(const char *arg, bool, std::string &why) {
    double v[2];
    int count;
    if (!parse_numbers(arg, v, 1, 2, count) || v[0] <= 0 || (count == 2 && v[1] < 0)) {
        why = "expected tone:F[:A] with F > 0 Hz and peak A >= 0";
        return false;
    }
    freq = v[0];
    peak = count == 2 ? v[1] : 16384;
    return true;
}

bool format(int32_t r, std::string &) {
    rate = r;
    n = 0;
    return true;
}

size_t pull(int16_t *out, size_t count) {
    for (size_t i = 0; i < count; ++i, ++n) {
        // The phase is taken from the sample number, so it never drifts.
        double turns = std::fmod(freq * static_cast<double>(n), static_cast<double>(rate)) / rate;
        out[i] = clip_round(peak * std::sin(2 * std::numbers::pi * turns));
    }
    return count;
}
} // namespace

extern const Source tone_source = {
    .name = "tone", .pulled = true, .open = open, .format = format, .pull = pull};
} // namespace tolv::card
