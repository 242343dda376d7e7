// For the configuration tests: the settings put back to their defaults, the analyser's
// standard output caught, and a command line built from strings.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/session.h"
#include "support/run.h"
#include "tolv.h"

namespace configtest {

struct Settings {
    int16_t fftlen, logfreq, logamp, windfunc, ys, logb, logs, gain, gain3db, deriv;
    int32_t SampleRate, ref_freq;
    char *windfile;
    double alpha;
    tolv::rgb background, warn, graph, tick, label, border, text, darkhl, lighthl;
};

inline Settings current() {
    using namespace tolv;
    return {fftlen,  logfreq, logamp,     windfunc, ys,       logb,   logs,       gain,
            gain3db, deriv,   SampleRate, ref_freq, windfile, alpha,  background, warn,
            graph,   tick,    label,      border,   text,     darkhl, lighthl};
}

// Taken before any test runs: the state variables are constants until the parsers write them.
inline const Settings defaults = current();

inline void reset() {
    using namespace tolv;
    const Settings &d = defaults;
    fftlen = d.fftlen, logfreq = d.logfreq, logamp = d.logamp, windfunc = d.windfunc;
    ys = d.ys, logb = d.logb, logs = d.logs, gain = d.gain, gain3db = d.gain3db;
    deriv = d.deriv, SampleRate = d.SampleRate, ref_freq = d.ref_freq;
    windfile = d.windfile, alpha = d.alpha;
    background = d.background, warn = d.warn, graph = d.graph, tick = d.tick;
    label = d.label, border = d.border, text = d.text, darkhl = d.darkhl, lighthl = d.lighthl;
}

// Runs fn with standard output going to a file; returns what was written.
template <class F> std::string capture_stdout(F fn) {
    fflush(stdout);
    FILE *tmp = tmpfile();
    int saved = dup(1);
    dup2(fileno(tmp), 1);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    rewind(tmp);
    for (int c; (c = fgetc(tmp)) != EOF;)
        out += (char)c;
    fclose(tmp);
    return out;
}

// Keys for the waits: the script is read afresh, so the first getch gets its first key.
inline void keys(const char *script) {
    setenv("TOLV_KEYS", script, 1);
    tolv::console::restart();
}

// argv that lives as long as the object: windfile may point into it.
struct Args {
    std::vector<std::string> text;
    std::vector<char *> argv;
    explicit Args(std::vector<std::string> a) : text(std::move(a)) {
        text.insert(text.begin(), "tolv");
        for (auto &s : text)
            argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    int argc() const { return (int)text.size(); }
};

} // namespace configtest
