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
    if (!parse_numbers(arg, v, 1, 2, count) || v[0] < 0 || v[0] > 1e6 || (count == 2 && v[1] < 0)) {
        why = "expected tone:F[:A] with F from 0 to 1000000 Hz and peak A >= 0";
        return false;
    }
    freq = v[0];
    peak = count == 2 ? v[1] : 16384;
    return true;
}

double step_cos, step_sin; // the rotation by one sample's phase

bool format(int32_t r, std::string &) {
    rate = r;
    n = 0;
    const double step = 2 * std::numbers::pi * (std::fmod(freq, static_cast<double>(r)) / r);
    step_cos = std::cos(step);
    step_sin = std::sin(step);
    return true;
}

// The phase in turns from the sample number, so it never drifts: what every sample must be.
double turns(int64_t k) {
    return std::fmod(freq * static_cast<double>(k), static_cast<double>(rate)) / rate;
}
int16_t exact(int64_t k) {
    return clip_round(peak * std::sin(2 * std::numbers::pi * turns(k)));
}

// Along one pull the sine comes from a rotation started at its first sample's exact phase.
// `slack` bounds how far the rotation's value and the exact one can be apart (both forms'
// rounding, with a factor of eight to spare); a sample whose rounding that distance could
// change is worked out the exact way, so every sample is the same as the exact form's.
size_t pull(int16_t *out, size_t count) {
    constexpr double u = 0x1p-50;
    const double slack =
        (peak + 1) * u *
        (4 * std::numbers::pi * freq / rate * static_cast<double>(n + count) + 60 + 40.0 * count);
    const double phase = 2 * std::numbers::pi * turns(n);
    double c = std::cos(phase), s = std::sin(phase);
    for (size_t i = 0; i < count; ++i, ++n) {
        const double v = peak * s + 0.5;
        const int16_t low = clip_floor(v - slack), high = clip_floor(v + slack);
        out[i] = low == high ? low : exact(n);
        const double next = s * step_cos + c * step_sin;
        c = c * step_cos - s * step_sin;
        s = next;
    }
    return count;
}
} // namespace

extern const Source tone_source = {
    .name = "tone", .pulled = true, .computed = true, .open = open, .format = format, .pull = pull};
} // namespace tolv::card
