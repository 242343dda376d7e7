#include "harness.h"

#include <cmath>
#include <cstring>

namespace tolv::fuzz {
std::jmp_buf exit_jump;
bool catching_exit = false;
int exit_status;

namespace {
struct State {
    int16_t fftlen, logfreq, logamp, windfunc, ys, logb, logs, gain, gain3db, deriv;
    int32_t SampleRate, ref_freq;
    char *windfile;
    double alpha;
    rgb colours[9];
};

rgb *const colours[9] = {&background, &warn, &graph,  &tick,   &label,
                         &border,     &text, &darkhl, &lighthl};

State take() {
    State s{fftlen,  logfreq, logamp,     windfunc, ys,       logb,  logs, gain,
            gain3db, deriv,   SampleRate, ref_freq, windfile, alpha, {}};
    for (int i = 0; i < 9; i++)
        s.colours[i] = *colours[i];
    return s;
}

// Taken during static initialisation, before an input can have changed anything.
const State defaults = take();

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "accepted a setting it cannot run with: %s\n", what);
    abort();
}
} // namespace

void restore_defaults() {
    const State &s = defaults;
    fftlen = s.fftlen, logfreq = s.logfreq, logamp = s.logamp, windfunc = s.windfunc;
    ys = s.ys, logb = s.logb, logs = s.logs, gain = s.gain, gain3db = s.gain3db;
    deriv = s.deriv, SampleRate = s.SampleRate, ref_freq = s.ref_freq;
    windfile = s.windfile, alpha = s.alpha;
    for (int i = 0; i < 9; i++)
        *colours[i] = s.colours[i];
}

void check_accepted(const char *const *argv, int argc) {
    // n & (n - 1) is 0 for powers of two: 1024 passes, while 1000 leaves 992.
    if (fftlen < 4 || fftlen > 2048 || (fftlen & (fftlen - 1))) fail("fftlen");
    if (SampleRate < 5000 || SampleRate > 88200) fail("SampleRate");
    if (windfunc < 0 || windfunc > 6) fail("windfunc");
    if ((logfreq != 0 && logfreq != 1) || (logamp != 0 && logamp != 1)) fail("log axes");
    if (ys < 1 || ys > 20) fail("ys");
    if (logb > 10 || logb - logs < 1 || logb - logs > 280) fail("logb/logs");
    // deriv counts steps of 6 and gain3db adds 3, so gain is 0, 3, 6, 9 or 12; the product rules
    // out 15.
    if (gain != 6 * deriv + 3 * gain3db || deriv < 0 || deriv > 2 || gain3db < 0 || gain3db > 1 ||
        gain3db * deriv > 1)
        fail("gain");
    if (ref_freq < 1 || ref_freq > SampleRate / 2) fail("ref_freq");
    if (!std::isfinite(alpha) || alpha < 0) fail("alpha");
    for (rgb *c : colours)
        if (c->red < 0 || c->red > 63 || c->green < 0 || c->green > 63 || c->blue < 0 ||
            c->blue > 63)
            fail("colour");
    // Compared by address, not by text: windfile has to point just past the first two characters
    // of one of this run's arguments. With argc 1 it must be null.
    if (windfile) {
        bool inside = false;
        for (int i = 1; i < argc; i++)
            if (windfile == argv[i] + 2) inside = true;
        if (!inside) fail("windfile");
    }
}
} // namespace tolv::fuzz

// Every exit() of the program's code comes here (the targets link with --wrap=exit); while a
// target runs the configuration code, it returns to that target.
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (!tolv::fuzz::catching_exit) __real_exit(status);
    fflush(stdout);
    tolv::fuzz::catching_exit = false;
    tolv::fuzz::exit_status = status;
    std::longjmp(tolv::fuzz::exit_jump, 1);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The analyser's messages are not what is looked at here.
    if (!freopen("/dev/null", "w", stdout)) abort();
    return 0;
}
