#include "record/export.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "process/process.h"

namespace tolv::record::exporter {
namespace {

FILE *out = nullptr;
bool csv = false, on = false, failed = false;
std::string name;

// One line is built here, then written in one piece: 512 columns of three numbers at most
// 12 characters each, and the settings.
char line[3 * 512 * 14 + 1024];

struct Writer {
    char *p = line;

    void text(const char *s) {
        while (*s)
            *p++ = *s++;
    }
    void ch(char c) { *p++ = c; }
    void integer(int64_t v) {
        char digits[24];
        int n = 0;
        uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (v < 0) ch('-');
        while (n)
            ch(digits[--n]);
    }
    // Four decimals, as many as the cursor's five significant digits need near 0 dB.
    void decimal(double v) {
        if (!std::isfinite(v) || std::fabs(v) > 1e12) {
            text(csv ? "" : "null");
            return;
        }
        int64_t q = std::llround(v * 10000);
        if (q < 0) {
            ch('-');
            q = -q;
        }
        integer(q / 10000);
        ch('.');
        const int64_t f = q % 10000;
        ch(static_cast<char>('0' + f / 1000));
        ch(static_cast<char>('0' + f / 100 % 10));
        ch(static_cast<char>('0' + f / 10 % 10));
        ch(static_cast<char>('0' + f % 10));
    }
    void seconds(int64_t block, const RecordedFrame &f) {
        char t[48];
        std::snprintf(t, sizeof t, "%.6f", static_cast<double>(block) * f.fftlen / f.rate);
        text(t);
    }
};

// The first failure is said once; nothing more is written after it. Standard output is
// the process's to judge when it ends.
void broke() {
    if (failed) return;
    failed = true;
    if (out != stdout) process::write_failed("export", name.c_str(), std::strerror(errno));
}

void put(const char *data, size_t n) {
    if (!failed && (std::fwrite(data, 1, n, out) != n || std::ferror(out))) broke();
}

// The first line: what each field or column holds.
void header() {
    if (csv) {
        std::string h = "block,time,rate,fftlen,logfreq,logamp,windfunc,window,gain,ref_freq,ys,"
                        "logb,logs";
        for (const char *group : {"height", "bin", "db"})
            for (int i = 0; i < 512; i++)
                h += "," + std::string(group) + std::to_string(i);
        h += "\n";
        put(h.data(), h.size());
        return;
    }
    static const char h[] =
        "{\"columns\":{"
        "\"block\":\"block number, from 0\","
        "\"time\":\"start of the block in seconds: block * fftlen / rate\","
        "\"rate\":\"sampling rate in Hz\","
        "\"fftlen\":\"FFT length in samples\","
        "\"logfreq\":\"frequency axis: 0 linear, 1 logarithmic\","
        "\"logamp\":\"amplitude axis: 0 linear, 1 logarithmic\","
        "\"windfunc\":\"window function number, 0 to 6\","
        "\"window\":\"window function name\","
        "\"gain\":\"tilt in dB per octave\","
        "\"ref_freq\":\"frequency of 0 dB tilt in Hz\","
        "\"ys\":\"top of the linear amplitude axis in tenths of full scale\","
        "\"logb\":\"base of the logarithmic amplitude axis in tens of dB below full scale\","
        "\"logs\":\"top of the logarithmic amplitude axis in tens of dB below full scale\","
        "\"heights\":\"512 bar heights in pixels, screen columns 64 to 575, as drawn\","
        "\"bins\":\"the FFT bin each column shows, -1 where it shows none\","
        "\"db\":\"level of each column's bin in dB relative to full scale, as the cursor reads "
        "it; null where the column shows no bin\"}}\n";
    put(h, sizeof h - 1);
}

} // namespace

bool start(const std::string &path, std::string *why) {
    name = path;
    csv = false;
    failed = false;
    if (path == "-") {
        out = stdout;
    } else {
        const std::string suffix = ".csv";
        csv = path.size() > suffix.size() &&
              strcasecmp(path.c_str() + path.size() - suffix.size(), suffix.c_str()) == 0;
        out = process::open_output(path.c_str(), why);
        if (!out) return false;
        static char buffer[1 << 16];
        std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    }
    on = true;
    header();
    return true;
}

bool running() {
    return on;
}

void frame(int64_t block, const RecordedFrame &f) {
    if (failed) return;
    Writer w;
    const char *sep = csv ? "," : ",\"";
    if (csv) {
        w.integer(block), w.ch(','), w.seconds(block, f), w.ch(',');
        for (int64_t v : {int64_t{f.rate}, int64_t{f.fftlen}, int64_t{f.logfreq}, int64_t{f.logamp},
                          int64_t{f.windfunc}}) {
            w.integer(v);
            w.ch(',');
        }
        w.text(f.window);
        for (int64_t v : {int64_t{f.gain}, int64_t{f.ref_freq}, int64_t{f.ys}, int64_t{f.logb},
                          int64_t{f.logs}}) {
            w.ch(',');
            w.integer(v);
        }
    } else {
        w.text("{\"block\":"), w.integer(block);
        w.text(",\"time\":"), w.seconds(block, f);
        const struct {
            const char *key;
            int64_t value;
        } fields[] = {{"rate", f.rate},
                      {"fftlen", f.fftlen},
                      {"logfreq", f.logfreq},
                      {"logamp", f.logamp},
                      {"windfunc", f.windfunc}};
        for (const auto &field : fields) {
            w.text(sep), w.text(field.key), w.text("\":"), w.integer(field.value);
        }
        w.text(",\"window\":\""), w.text(f.window), w.ch('"');
        const struct {
            const char *key;
            int64_t value;
        } more[] = {{"gain", f.gain},
                    {"ref_freq", f.ref_freq},
                    {"ys", f.ys},
                    {"logb", f.logb},
                    {"logs", f.logs}};
        for (const auto &field : more) {
            w.text(sep), w.text(field.key), w.text("\":"), w.integer(field.value);
        }
    }
    const char *open = csv ? "," : ",\"heights\":[";
    w.text(open);
    for (int i = 0; i < 512; i++) {
        if (i) w.ch(',');
        w.integer(380 - f.lasty[i]);
    }
    w.text(csv ? "," : "],\"bins\":[");
    for (int i = 0; i < 512; i++) {
        if (i) w.ch(',');
        w.integer(f.x[i]);
    }
    w.text(csv ? "," : "],\"db\":[");
    for (int i = 0; i < 512; i++) {
        if (i) w.ch(',');
        if (f.x[i] == -1)
            w.text(csv ? "" : "null");
        else
            w.decimal(f.level(f.x[i]));
    }
    w.text(csv ? "\n" : "]}\n");
    put(line, static_cast<size_t>(w.p - line));
}

bool finish() {
    if (!on) return true;
    on = false;
    if (std::fflush(out) != 0) broke();
    if (out != stdout && std::fclose(out) != 0) broke();
    out = nullptr;
    return !failed;
}

} // namespace tolv::record::exporter
