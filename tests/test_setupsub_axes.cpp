// The axes and the header, drawn in-process on the headless screen: what each procedure draws
// (read back from the call trace) and what it leaves on the screen (read from the planes).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "support/axes_trace.h"
#include "support/run.h"
#include "tolv.h"
#include "vga/vga.h"

using namespace axestest;

namespace {

// The trace file is opened at the first traced call, so it is named before main runs.
const std::string trace_file = tolvtest::headless_trace("axes");
std::string trace_path() {
    return trace_file;
}

// The calls traced while fn runs.
std::vector<std::string> calls_of(const std::function<void()> &fn) {
    auto size = [] {
        std::ifstream f(trace_path(), std::ios::binary | std::ios::ate);
        return f ? (std::streamoff)f.tellg() : 0;
    };
    std::streamoff before = size();
    fn();
    std::ifstream f(trace_path(), std::ios::binary);
    f.seekg(before);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);)
        lines.push_back(l);
    return lines;
}

// The palette slot of every pixel, read plane by plane through Read Map Select.
std::vector<uint8_t> screen() {
    std::vector<uint8_t> px(640 * 480, 0);
    for (int p = 0; p < 4; p++) {
        outportb(0x3ce, 4);
        outportb(0x3cf, (uint8_t)p);
        for (int off = 0; off < 80 * 480; off++) {
            uint8_t b = vga_read((uint16_t)off);
            for (int bit = 0; bit < 8; bit++)
                if (b & (0x80 >> bit)) px[off * 8 + bit] |= (uint8_t)(1 << p);
        }
    }
    outportb(0x3ce, 4);
    outportb(0x3cf, 0);
    return px;
}

struct Defaults {
    Defaults() {
        tolv::fftlen = 1024;
        tolv::SampleRate = 44100;
        tolv::logfreq = tolv::logamp = tolv::windfunc = 0;
        tolv::ys = 10;
        tolv::logb = 6;
        tolv::logs = 0;
        tolv::gain = tolv::gain3db = tolv::deriv = 0;
        tolv::ref_freq = 1000;
    }
};

class Axes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        int16_t driver = 9, mode = 2;
        initgraph(&driver, &mode, "");
        setlinestyle(0, 0, 1);
    }
    void SetUp() override {
        Defaults();
        setfillstyle(1, 0);
        bar(0, 0, 639, 479);
    }
};

// ---- header ----

TEST_F(Axes, HeaderWithTheDefaults) {
    Drawing d = interpret(calls_of(tolv::update_header));
    ASSERT_EQ(d.fills.size(), 1u);
    const Fill &f = d.fills[0];
    EXPECT_EQ(std::vector<int>({f.left, f.top, f.right, f.bottom, f.pattern, f.colour}),
              std::vector<int>({170, 10, 470, 80, 1, 0}));
    EXPECT_LT(d.first_fill_call, d.first_text_call);
    const char *expect[6] = {"Sampling rate: 44100 Hz",          "FFT Length: 1024 points",
                             "Frequency resolution: 43.0664 Hz", "Hamming window function",
                             "Gain of 0 dB per octave",          "(0 dB gain at 1000 Hz)"};
    ASSERT_EQ(d.texts.size(), 6u);
    for (int k = 0; k < 6; k++) {
        const Text &t = d.texts[k];
        EXPECT_EQ(t.s, expect[k]);
        EXPECT_EQ(t.x, 320);
        EXPECT_EQ(t.y, 10 + 12 * k);
        EXPECT_EQ(t.colour, 4);
        EXPECT_EQ(t.direction, 0);
        EXPECT_EQ(t.horiz, 1) << "centred";
        EXPECT_EQ(t.vert, 2) << "top-justified";
    }
}

// Extreme values are formatted in full or cut at the buffer, never past it.
TEST_F(Axes, HeaderWithExtremeSettings) {
    tolv::SampleRate = INT32_MIN;
    tolv::fftlen = 0;
    tolv::windfunc = -9;
    tolv::gain = INT16_MIN;
    tolv::ref_freq = INT32_MAX;
    Drawing d = interpret(calls_of(tolv::update_header));
    ASSERT_EQ(d.texts.size(), 6u);
    EXPECT_EQ(d.texts[0].s, "Sampling rate: -2147483648 Hz");
    EXPECT_EQ(d.texts[1].s, "FFT Length: 0 points");
    EXPECT_EQ(d.texts[2].s, "Frequency resolution: 0 Hz");
    EXPECT_EQ(d.texts[3].s, "Unknown window function");
    EXPECT_EQ(d.texts[4].s, "Gain of -32768 dB per octave");
    EXPECT_EQ(d.texts[5].s, "(0 dB gain at 2147483647 Hz)");

    tolv::windfunc = 6;
    d = interpret(calls_of(tolv::update_header));
    EXPECT_EQ(d.texts[3].s, "Rectangular window function");
}

// ---- frequency axis ----

struct FrequencyCase {
    const char *name;
    int16_t logfreq, fftlen;
    int32_t rate;
    std::vector<std::pair<int, const char *>> labels; // tick number, label
};

TEST_F(Axes, FrequencyTicksAndLabels) {
    const FrequencyCase cases[] = {
        {"linear 44100",
         0,
         1024,
         44100,
         {{0, "    0.0"}, {1, "  689.1"}, {2, " 1378.1"}, {31, "21360.9"}, {32, "22050.0"}}},
        // Odd rates: the last tick stands at SampleRate/2 although it exceeds the integer half.
        {"linear 11025", 0, 1024, 11025, {{1, "  172.3"}, {32, " 5512.5"}}},
        {"linear 44101", 0, 512, 44101, {{32, "22050.5"}}},
        {"log 44100 1024",
         1,
         1024,
         44100,
         {{0, "   43.1"}, {1, "   52.3"}, {31, "18144.5"}, {32, "22050.0"}}},
        // Tick 1 stands at column 80 here too, where the position formula truncates to 79.
        {"log 44100 512", 1, 512, 44100, {{0, "   86.1"}, {4, "  172.3"}, {32, "22050.0"}}},
        {"log 8000 256", 1, 256, 8000, {{0, "   31.2"}, {32, " 4000.0"}}},
        {"log 88200 2048", 1, 2048, 88200, {{0, "   43.1"}, {32, "44100.0"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tolv::logfreq = c.logfreq;
        tolv::fftlen = c.fftlen;
        tolv::SampleRate = c.rate;
        Drawing d = interpret(calls_of(tolv::frequency_scale));
        ASSERT_FALSE(d.fills.empty());
        const Fill &f = d.fills[0];
        EXPECT_EQ(std::vector<int>({f.left, f.top, f.right, f.bottom, f.pattern, f.colour}),
                  std::vector<int>({54, 383, 585, 479, 1, 0}));
        ASSERT_EQ(d.lines.size(), 33u);
        ASSERT_EQ(d.texts.size(), 33u);
        for (int k = 0; k <= 32; k++) {
            const Line &l = d.lines[k];
            const Text &t = d.texts[k];
            int col = 64 + 16 * k;
            EXPECT_EQ(std::vector<int>({l.x1, l.y1, l.x2, l.y2, l.colour}),
                      std::vector<int>({col, 383, col, 386, 3}))
                << "tick " << k;
            EXPECT_EQ(std::vector<int>({t.x, t.y, t.colour, t.direction, t.horiz, t.vert}),
                      std::vector<int>({col, 389, 2, 1, 1, 2}))
                << "label " << k;
            EXPECT_EQ(t.s.size(), 7u) << "label " << k << " '" << t.s << "'";
        }
        for (const auto &[k, s] : c.labels)
            EXPECT_EQ(d.texts[k].s, s) << "label " << k;
    }
}

// ---- amplitude axis ----

struct AmplitudeCase {
    const char *name;
    int16_t logamp, logb, logs, ys;
    std::vector<int> rows;
    std::vector<const char *> labels;
};

TEST_F(Axes, AmplitudeTicksAndLabels) {
    const std::vector<int> sixty = {100, 146, 193, 240, 286, 333, 380};
    const std::vector<int> seventy = {100, 140, 180, 220, 260, 300, 340, 380};
    const std::vector<int> linear = {380, 352, 324, 296, 268, 240, 212, 184, 156, 128, 100};
    const AmplitudeCase cases[] = {
        {"log 60 dB", 1, 6, 0, 10, sixty, {"0", "-10", "-20", "-30", "-40", "-50", "-60"}},
        {"log 60 dB, logs -1", 1, 5, -1, 10, sixty, {"10", "0", "-10", "-20", "-30", "-40", "-50"}},
        {"log 70 dB", 1, 7, 0, 10, seventy, {"0", "-10", "-20", "-30", "-40", "-50", "-60", "-70"}},
        {"log 70 dB, logs -1",
         1,
         6,
         -1,
         10,
         seventy,
         {"10", "0", "-10", "-20", "-30", "-40", "-50", "-60"}},
        {"linear ys 10",
         0,
         6,
         0,
         10,
         linear,
         {"0.00", "0.10", "0.20", "0.30", "0.40", "0.50", "0.60", "0.70", "0.80", "0.90", "1.00"}},
        {"linear ys 20",
         0,
         6,
         0,
         20,
         linear,
         {"0.00", "0.20", "0.40", "0.60", "0.80", "1.00", "1.20", "1.40", "1.60", "1.80", "2.00"}},
        {"linear ys 1",
         0,
         6,
         0,
         1,
         linear,
         {"0.00", "0.01", "0.02", "0.03", "0.04", "0.05", "0.06", "0.07", "0.08", "0.09", "0.10"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tolv::logamp = c.logamp;
        tolv::logb = c.logb;
        tolv::logs = c.logs;
        tolv::ys = c.ys;
        Drawing d = interpret(calls_of(tolv::amplitude_scale));
        ASSERT_FALSE(d.fills.empty());
        const Fill &f = d.fills[0];
        EXPECT_EQ(std::vector<int>({f.left, f.top, f.right, f.bottom, f.pattern, f.colour}),
                  std::vector<int>({0, 90, 61, 390, 1, 0}));
        ASSERT_EQ(d.lines.size(), c.rows.size());
        ASSERT_EQ(d.texts.size(), c.rows.size());
        for (size_t k = 0; k < c.rows.size(); k++) {
            const Line &l = d.lines[k];
            const Text &t = d.texts[k];
            int row = c.rows[k];
            EXPECT_EQ(std::vector<int>({l.x1, l.y1, l.x2, l.y2, l.colour}),
                      std::vector<int>({61, row, 58, row, 3}))
                << "tick " << k;
            EXPECT_EQ(std::vector<int>({t.x, t.y, t.colour, t.direction, t.horiz, t.vert}),
                      std::vector<int>({55, row, 2, 0, 2, 1}))
                << "label " << k;
            EXPECT_EQ(t.s, c.labels[k]) << "label " << k;
        }
    }
}

// ---- the screen each one leaves ----

struct Region {
    const char *name;
    std::function<void()> draw;
    int left, top, right, bottom;
    std::function<void()> first, other; // settings drawn first, and others that differ there
};

void nothing() {}

TEST_F(Axes, EachDrawsOnlyInItsRegionAndRedrawsItWhole) {
    const Region regions[] = {
        {"header", tolv::update_header, 170, 10, 470, 80, nothing,
         [] {
             tolv::SampleRate = 88200;
             tolv::fftlen = 2048;
             tolv::windfunc = 6;
             tolv::gain = 12;
             tolv::ref_freq = 20000;
         }},
        {"linear frequency axis", tolv::frequency_scale, 54, 383, 585, 479, nothing,
         [] {
             tolv::logfreq = 1;
             tolv::fftlen = 256;
             tolv::SampleRate = 8000;
         }},
        {"linear amplitude axis", tolv::amplitude_scale, 0, 90, 61, 390, nothing,
         [] {
             tolv::logamp = 1;
             tolv::logb = 10;
             tolv::logs = -2;
         }},
        {"logarithmic amplitude axis", tolv::amplitude_scale, 0, 90, 61, 390,
         [] { tolv::logamp = 1; },
         [] {
             tolv::logamp = 0;
             tolv::ys = 20;
         }},
    };
    for (const auto &r : regions) {
        SCOPED_TRACE(r.name);
        Defaults();
        r.first();
        setfillstyle(1, 0);
        bar(0, 0, 639, 479);
        const std::vector<uint8_t> blank = screen();
        r.draw();
        const std::vector<uint8_t> once = screen();
        ASSERT_NE(once, blank) << "nothing was drawn";
        for (int y = 0; y < 480; y++) {
            for (int x = 0; x < 640; x++) {
                bool inside = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
                if (!inside) {
                    ASSERT_EQ(once[y * 640 + x], blank[y * 640 + x]) << x << "," << y;
                }
            }
        }
        r.draw();
        EXPECT_EQ(screen(), once) << "a second call changed the screen";

        r.other();
        r.draw();
        EXPECT_NE(screen(), once);
        Defaults();
        r.first();
        r.draw();
        EXPECT_EQ(screen(), once) << "something of the other drawing was left";
    }
}

} // namespace
