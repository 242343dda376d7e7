// sweep:F1:F2:SECONDS[:A] — a sine gliding from F1 to F2 on a log scale, then again.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "sources/sources.h"

namespace tolv::card {
namespace {
double f1, f2, seconds, peak;
int32_t rate;
int64_t n, period; // samples into the current glide, samples in one glide
double phase;      // in turns, 0..1

bool open(const char *arg, bool, std::string &why) {
    double v[4];
    int count;
    // Ends this far apart keep every step of the glide a finite, representable number.
    auto end_ok = [](double f) { return f >= 0.01 && f <= 1e6; };
    if (!parse_numbers(arg, v, 3, 4, count) || !end_ok(v[0]) || !end_ok(v[1]) || v[2] <= 0 ||
        v[2] > 86400 || (count == 4 && v[3] < 0)) {
        why = "expected sweep:F1:F2:SECONDS[:A] with F1, F2 from 0.01 to 1000000 Hz, "
              "0 < SECONDS <= 86400 and peak A >= 0";
        return false;
    }
    f1 = v[0], f2 = v[1], seconds = v[2];
    peak = count == 4 ? v[3] : 16384;
    return true;
}

bool format(int32_t r, std::string &) {
    rate = r;
    n = 0;
    phase = 0;
    period = std::max<int64_t>(1, std::llround(seconds * r));
    return true;
}

size_t pull(int16_t *out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        out[i] = clip_round(peak * std::sin(2 * std::numbers::pi * phase));
        double f = f1 * std::pow(f2 / f1, static_cast<double>(n) / period);
        phase += f / rate;
        phase -= std::floor(phase);
        if (++n == period) n = 0;
    }
    return count;
}
} // namespace

extern const Source sweep_source = {.name = "sweep",
                                    .pulled = true,
                                    .computed = true,
                                    .open = open,
                                    .format = format,
                                    .pull = pull};
} // namespace tolv::card
