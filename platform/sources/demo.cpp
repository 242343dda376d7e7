// demo — a signal that shows what the display can do: a voice of harmonics wandering in pitch,
// a glide across the upper octaves, a faint steady whistle, a little noise, and every five
// seconds a quarter-second overload that clips.
#include <cmath>
#include <numbers>

#include "sources/sources.h"

namespace tolv::card {
namespace {
constexpr double two_pi = 2 * std::numbers::pi;
int32_t rate;
int64_t n;
double voice, glide, whistle; // phases in turns
uint32_t state;

bool open(const char *arg, bool, std::string &why) {
    if (arg) {
        why = "demo takes no arguments";
        return false;
    }
    return true;
}

bool format(int32_t r, std::string &) {
    rate = r;
    n = 0;
    voice = glide = whistle = 0;
    state = 0x9E3779B9u;
    return true;
}

double wrap(double turns) {
    return turns - std::floor(turns);
}

double sample() {
    double t = static_cast<double>(n) / rate;
    // Pitch between 220 Hz and about 620 Hz, to and fro every 12 s.
    double f0 = 220 * std::exp2(1.5 * (0.5 - 0.5 * std::cos(two_pi * t / 12)));
    double v = 0;
    for (int k = 1; k <= 6; ++k)
        v += 6000.0 / k * std::sin(two_pi * wrap(k * voice));
    // 1.5 kHz to 9 kHz in 7 s, again and again.
    double g = std::fmod(t, 7.0) / 7.0;
    v += 3000 * std::sin(two_pi * glide);
    v += 800 * (0.75 + 0.25 * std::sin(two_pi * t / 3)) * std::sin(two_pi * whistle);
    v += 1000 * (2 * (noise_next(state) / 4294967295.0) - 1);
    if (std::fmod(t, 5.0) >= 4.75) v *= 4;
    voice = wrap(voice + f0 / rate);
    glide = wrap(glide + 1500 * std::pow(6.0, g) / rate);
    whistle = wrap(whistle + 12000.0 / rate);
    return v;
}

size_t pull(int16_t *out, size_t count) {
    for (size_t i = 0; i < count; ++i, ++n)
        out[i] = clip_round(sample());
    return count;
}
} // namespace

extern const Source demo_source = {
    .name = "demo", .pulled = true, .computed = true, .open = open, .format = format, .pull = pull};
} // namespace tolv::card
