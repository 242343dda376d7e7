// noise[:A] — white noise, evenly spread over -A..A, the same on every run.
#include "sources/sources.h"

namespace tolv::card {

namespace {
constexpr uint32_t seed = 0x2545F491u;
double peak;
uint32_t state;

bool open(const char *arg, bool, std::string &why) {
    double v[1];
    int count;
    if (!parse_numbers(arg, v, 0, 1, count) || (count == 1 && v[0] < 0)) {
        why = "expected noise[:A] with peak A >= 0";
        return false;
    }
    peak = count == 1 ? v[0] : 16384;
    return true;
}

bool format(int32_t, std::string &) {
    state = seed;
    return true;
}

size_t pull(int16_t *out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        double u = noise_next(state) / 4294967295.0; // 0..1
        out[i] = clip_round(peak * (2 * u - 1));
    }
    return count;
}
} // namespace

extern const Source noise_source = {.name = "noise",
                                    .pulled = true,
                                    .computed = true,
                                    .open = open,
                                    .format = format,
                                    .pull = pull};
} // namespace tolv::card
