// The cursor's column, its colours, the readout values and the readout text, in process on
// a crafted transform, observed through the call trace and the VGA planes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "realfft.h"
#include "support/run.h"
#include "tolv.h"
#include "vga/vga.h"

using namespace tolv;

namespace {

std::string trace_path;
std::vector<int16_t> data(1024);
std::vector<int16_t> reversed(512);

// Only the lines written since the last call.
std::vector<std::string> fresh_trace() {
    static size_t seen = 0;
    auto lines = tolvtest::read_lines(trace_path);
    std::vector<std::string> out;
    for (size_t k = seen; k < lines.size(); k++)
        out.push_back(lines[k]);
    seen = lines.size();
    return out;
}

struct Screen : ::testing::Environment {
    void SetUp() override {
        std::string dir = tolvtest::temp_dir("cursor");
        trace_path = dir + "/trace";
        setenv("TOLV_TRACE", trace_path.c_str(), 1);
        setenv("TOLV_VIDEO", "headless", 1);
        setenv("TOLV_AUDIO", "none", 1);
        int16_t driver = 9, mode = 2;
        initgraph(&driver, &mode, "");
        setlinestyle(0, 0, 1);
        // A bin's pair is deliberately not at 2 * bin, so a reader that skips the table
        // finds the wrong values.
        for (int k = 0; k < 512; k++)
            reversed[k] = 2 * (511 - k);
        fftlen = 1024;
        SampleRate = 44100;
        ref_freq = 1000;
        Points = 512;
        BitReversed = reversed.data();
        fftdata = data.data();
    }
};
const auto *screen = ::testing::AddGlobalTestEnvironment(new Screen);

// Palette slot of a pixel, from the four planes (library state: all planes enabled).
int slot_at(int px, int py) {
    int slot = 0;
    for (int p = 0; p < 4; p++) {
        outportb(0x3ce, 4);
        outportb(0x3cf, p);
        if (vga_read(py * 80 + px / 8) & (0x80 >> (px % 8))) slot |= 1 << p;
    }
    outportb(0x3ce, 4);
    outportb(0x3cf, 0);
    return slot;
}

void linear_axis() {
    for (int i = 0; i < 512; i++)
        x[i] = i;
}

// A first bin over ten columns, a four-column run, a single column, a bin no column shows,
// then one bin a column up to column 500 and a trailing run of repeats.
void log_like_axis() {
    for (int i = 0; i < 512; i++)
        x[i] = -1;
    x[0] = 1;
    x[10] = 2;
    x[14] = 3;
    x[15] = 5;
    for (int i = 16; i <= 500; i++)
        x[i] = i - 10;
}

void numbered_bars() {
    for (int i = 0; i < 512; i++)
        lasty[i] = 100 + (i * 37) % 281;
}

std::vector<std::string> cursor_lines(int upper, int lower, int sx) {
    std::string c = std::to_string(sx);
    return {"setcolor " + std::to_string(upper), "moveto " + c + " 100",
            "lineto " + c + " " + std::to_string(lasty[sx - 64]),
            "setcolor " + std::to_string(lower), "lineto " + c + " 380"};
}

TEST(Cursor, StandsInTheMiddleOfItsBinsRunOfColumns) {
    struct Case {
        const char *name;
        std::function<void()> axis;
        int16_t bin;
        int want_x;
    };
    const Case cases[] = {
        {"linear bin 0 at the left edge", linear_axis, 0, 64},
        {"linear bin 5", linear_axis, 5, 69},
        {"linear last bin", linear_axis, 511, 575},
        {"first bin of a log axis stays at x=64", log_like_axis, 1, 64},
        {"bin below the first shown", log_like_axis, 0, 64},
        {"even run: right-hand middle column", log_like_axis, 2, 76},
        {"single column", log_like_axis, 3, 78},
        {"bin no column shows takes the next shown", log_like_axis, 4, 79},
        {"run that reaches column 511", log_like_axis, 490, 569},
        {"bin above the last shown", log_like_axis, 491, 575},
    };
    numbered_bars();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.axis();
        fresh_trace();
        highlight(c.bin);
        EXPECT_EQ(fresh_trace(), cursor_lines(7, 5, c.want_x));
        dehighlight(c.bin);
        EXPECT_EQ(fresh_trace(), cursor_lines(0, 1, c.want_x));
    }
}

TEST(Cursor, UpperColourAboveTheBarTopLowerFromItAndEraseRestoresTheBar) {
    struct Case {
        const char *name;
        int16_t top;
    };
    const Case cases[] = {{"full bar", 100}, {"bar in the middle", 250}, {"empty column", 380}};
    linear_axis();
    const int16_t bin = 40;
    const int sx = 64 + bin;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        lasty[bin] = c.top;
        highlight(bin);
        for (int y = 100; y <= 380; y++)
            ASSERT_EQ(slot_at(sx, y), y < c.top ? 7 : 5) << "row " << y;
        dehighlight(bin);
        for (int y = 100; y <= 380; y++)
            ASSERT_EQ(slot_at(sx, y), y < c.top ? 0 : 1) << "row " << y;
    }
}

TEST(Cursor, ReadoutValuesCarryTheDisplaysTilt) {
    struct Case {
        const char *name;
        int16_t re, im, bin, gain3db, deriv;
        double amp, db, phase;
    };
    // 44100 Hz, 1024 points, 0 dB at 1000 Hz.
    const Case cases[] = {
        {"cosine", 16384, 0, 10, 0, 0, 0.5, -6.020599913279624, 0},
        {"sine", 0, -16384, 10, 0, 0, 0.5, -6.020599913279624, -90},
        {"negative real part", -16384, 0, 10, 0, 0, 0.5, -6.020599913279624, 180},
        {"3-4-5", 3000, 4000, 7, 0, 0, 0.152587890625, -16.329598612473983, 53.13010235415598},
        {"both parts at -full scale", -32768, -32768, 3, 0, 0, 1.4142135623730951,
         3.010299956639812, -135},
        {"3 dB tilt at 4306.6 Hz", 16384, 0, 100, 1, 0, 1.0376223572427494, 0.32078641500064153, 0},
        {"first difference", 16384, 0, 100, 0, 1, 3.5093664951762924, 10.904574508914846, 0},
        {"second difference", 16384, 0, 100, 0, 2, 24.63130639493187, 27.829748931109318, 0},
        {"9 dB: both", 16384, 0, 100, 1, 1, 7.282794270307101, 17.245960837195113, 0},
        {"silence", 0, 0, 10, 0, 0, 0, -100, 0},
        {"3 dB tilt at 0 Hz reads silence", 1000, 1000, 0, 1, 0, 0, -100, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (auto &v : data)
            v = 7777;
        data[reversed[c.bin]] = c.re;
        data[reversed[c.bin] + 1] = c.im;
        gain3db = c.gain3db;
        deriv = c.deriv;
        highlight(c.bin);
        EXPECT_NEAR(amp, c.amp, 1e-9 * std::max(1.0, c.amp));
        EXPECT_NEAR(db, c.db, 1e-9);
        EXPECT_NEAR(phase, c.phase, 1e-9);
    }
    gain3db = deriv = 0;
}

TEST(Cursor, ReadoutPrintsFourLinesIntoItsClearedArea) {
    struct Case {
        const char *name;
        int16_t bin;
        double amp, db, phase;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"bin 24",
         24,
         0.5,
         -6.020599913279624,
         -90,
         {"outtextxy 0 22 \" Freq:  1033.6 Hz \"", "outtextxy 0 34 \"  Amp:     0.5   \"",
          "outtextxy 0 46 \"       -6.0206 db \"", "outtextxy 0 58 \"Phase:     -90 deg. \""}},
        {"bin 0, silence, small amplitude in exponent form",
         0,
         1.234e-05,
         -100,
         53.13010235415598,
         {"outtextxy 0 22 \" Freq:       0 Hz \"", "outtextxy 0 34 \"  Amp: 1.234e-05   \"",
          "outtextxy 0 46 \"          -100 db \"", "outtextxy 0 58 \"Phase:   53.13 deg. \""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        amp = c.amp, db = c.db, phase = c.phase;
        fresh_trace();
        update_display(c.bin);
        auto lines = fresh_trace();
        std::vector<std::string> texts;
        size_t cleared = lines.size(), justified = lines.size(), first_text = lines.size();
        size_t filled = lines.size();
        for (size_t k = 0; k < lines.size(); k++) {
            if (lines[k] == "setfillstyle 1 0") filled = k;
            if (lines[k] == "bar 0 22 160 70" && cleared == lines.size()) cleared = k;
            if (lines[k] == "settextjustify 0 2" && justified == lines.size()) justified = k;
            if (lines[k].rfind("outtextxy", 0) == 0) {
                if (first_text == lines.size()) first_text = k;
                texts.push_back(lines[k]);
            }
        }
        EXPECT_EQ(texts, c.lines);
        EXPECT_LT(cleared, first_text) << "the area is cleared before the text";
        EXPECT_LT(filled, cleared) << "cleared with a solid fill in slot 0";
        EXPECT_LT(justified, first_text) << "left and top justified";
        for (auto &t : texts)
            EXPECT_LE(t.size() - std::string("outtextxy 0 22 \"\"").size(), 20u);
    }
}

} // namespace
