// A sound source of the card: produces int16 mono samples at the card's rate, nothing else.
// Each source fills one table; the registry lists them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolv::card {

// The sampling rates the card records at.
constexpr int32_t lowest_rate = 5000, highest_rate = 88200;

// Where a pushing source hands its samples, on its own thread; null samples: the source has
// ended for good.
using Deliver = void (*)(const int16_t *samples, size_t n);

struct Source {
    const char *name; // as TOLV_AUDIO names it, before the first ':'
    // Pulled sources are paced by the card's clock; the others push at their own rate.
    bool pulled;
    // Pulled and computed: a pull never waits, so the caller's thread can pace it in real time
    // too, with no thread of the card's own.
    bool computed = false;
    // An operation a source leaves out does nothing (pull gives silence), so the card never
    // tests for one.
    // At OpenPCMBuffering: find the source (arg is what follows "name:", null when absent).
    bool (*open)(const char *arg, bool fast, std::string &why) = [](const char *, bool,
                                                                    std::string &) { return true; };
    // At PCMState: everything that depends on the sampling rate.
    bool (*format)(int32_t rate, std::string &why) = [](int32_t, std::string &) { return true; };
    // Pulled: up to n next samples; fewer only when the source has ended for good.
    size_t (*pull)(int16_t *out, size_t n) = [](int16_t *out, size_t n) {
        for (size_t i = 0; i < n; ++i)
            out[i] = 0;
        return n;
    };
    // Pushing: start delivering (at the first RecordThisBlock).
    void (*start)(Deliver deliver) = [](Deliver) {};
    void (*close)() = [] {};
    // After format: how long it plays, in seconds; 0 when no end is known.
    double (*seconds)() = [] { return 0.0; };
};

// The source that TOLV_AUDIO names by name; null if none.
const Source *find_source(const std::string &name);
// "device, file, ..." in the registry's order.
std::string source_names();
// TOLV_AUDIO=list: the capture devices, one a line after the driver's; ends the program.
[[noreturn]] void list_devices();

// Generator helpers shared by the sources, inline: they run once a sample.
// floor(u) clipped to -32768..32767 (NaN to -32768), without a library call.
inline int16_t clip_floor(double u) {
    if (!(u >= -32768.0)) return -32768;
    if (u >= 32768.0) return 32767;
    int32_t t = static_cast<int32_t>(u); // toward zero
    return static_cast<int16_t>(t > u ? t - 1 : t);
}
// floor(v + 0.5), clipped to -32768..32767
inline int16_t clip_round(double v) {
    return clip_floor(v + 0.5);
}
// Splits "a:b:c" into numbers; false unless every field is a finite number, count in
// min..max.
bool parse_numbers(const char *arg, double *out, int min, int max, int &count);
// The white noise's generator: the next of a sequence of 32-bit values from state, a small
// one of our own so that every build gives the same sequence.
inline uint32_t noise_next(uint32_t &state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

} // namespace tolv::card

// What the card listens to and how that is going, for the window title and the terminal's
// status line: "tolv — music.flac (ended)". Set from any thread; read on the main thread.
namespace tolv::status {

// What the source is called where the user sees it: a device's name, a file's base name.
void set_name(const std::string &name);
// "" while all is well; otherwise a few words, e.g. "ended", "lost; retrying".
void set_state(const std::string &state);
// Back to nothing to say (the card is closed).
void clear();

std::string name();
std::string state();
// "tolv", "tolv — NAME" or "tolv — NAME (STATE)".
std::string title();
// Changes whenever title() would: a display compares it to the one it last showed.
uint64_t generation();

} // namespace tolv::status
