// The column tables: which bin each column shows, and the integer amplitude tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tolv.h"

using namespace tolv;

namespace {

// Every setting the builders read, at its default.
struct Settings {
    int16_t fftlen = 1024;
    int32_t SampleRate = 44100;
    int16_t logfreq = 0, logamp = 0, ys = 10, logb = 6, logs = 0, gain = 0;
    int32_t ref_freq = 1000;
};

void apply(const Settings &s) {
    fftlen = s.fftlen;
    SampleRate = s.SampleRate;
    logfreq = s.logfreq;
    logamp = s.logamp;
    ys = s.ys;
    tolv::logb = s.logb;
    logs = s.logs;
    ref_freq = s.ref_freq;
    gain = s.gain;
    deriv = s.gain == 12 ? 2 : s.gain >= 6 ? 1 : 0;
    gain3db = s.gain == 3 || s.gain == 9;
}

// Builds x and the amplitude tables as start-up does. Stale values are planted first so
// that an entry the builders forget to write shows.
void build(const Settings &s) {
    apply(s);
    for (int i = 0; i < 512; i++) {
        x[i] = 777;
        yscale[i] = 4321;
        ybase[i] = 4321;
    }
    shift = 99;
    setup_xscale();
    setup_scales();
}

struct Runs {
    std::vector<int16_t> bins; // shown bins, left to right
    std::vector<int> columns;  // columns each covers: its own and the -1 run after it
    int empty = 0;             // number of -1 entries
};

Runs runs_of_x() {
    Runs r;
    for (int i = 0; i < 512; i++) {
        if (x[i] == -1) {
            r.empty++;
            if (!r.columns.empty()) r.columns.back()++;
        } else {
            r.bins.push_back(x[i]);
            r.columns.push_back(1);
        }
    }
    return r;
}

// ---- frequency mapping ----

struct MappingCase {
    const char *name;
    int16_t fftlen, logfreq;
    int first_columns; // columns covered by the lowest bin shown
    int shown;         // bins shown
    int16_t lowest, highest;
};

TEST(FrequencyMapping, RunsCountsAndEnds) {
    const MappingCase cases[] = {
        {"linear 256", 256, 0, 2, 128, 0, 127},   {"linear 512", 512, 0, 1, 256, 0, 255},
        {"linear 1024", 1024, 0, 1, 512, 0, 511}, {"linear 2048", 2048, 0, 1, 512, 0, 1022},
        {"log 256", 256, 1, 43, 125, 1, 127},     {"log 512", 512, 1, 38, 185, 1, 253},
        {"log 1024", 1024, 1, 34, 231, 1, 506},   {"log 2048", 2048, 1, 30, 267, 1, 1010},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.fftlen = c.fftlen;
        s.logfreq = c.logfreq;
        build(s);
        ASSERT_NE(x[0], -1);
        Runs r = runs_of_x();
        EXPECT_EQ(r.columns.front(), c.first_columns);
        EXPECT_EQ((int)r.bins.size(), c.shown);
        EXPECT_EQ(r.empty, 512 - c.shown);
        EXPECT_EQ(r.bins.front(), c.lowest);
        EXPECT_EQ(r.bins.back(), c.highest);
        // Each bin once, in rising order, never the Nyquist bin.
        for (size_t k = 1; k < r.bins.size(); k++)
            EXPECT_GT(r.bins[k], r.bins[k - 1]);
        EXPECT_LT(r.bins.back(), c.fftlen / 2);
    }
}

TEST(FrequencyMapping, LinearAxisBinsAndTheirWidths) {
    Settings s;
    build(s);
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(x[i], i) << "column " << i;

    s.fftlen = 2048;
    build(s);
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(x[i], 2 * i) << "column " << i;

    // Each step between bins falls on a half-way column; the Nyquist column repeats bin 255.
    s.fftlen = 512;
    build(s);
    const int16_t head[] = {0, 1, -1, 2, -1, 3};
    const int16_t tail[] = {254, -1, 255, -1, -1};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(x[i], head[i]) << "column " << i;
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(x[507 + i], tail[i]) << "column " << 507 + i;
    Runs r = runs_of_x();
    for (size_t b = 1; b + 1 < r.columns.size(); b++)
        EXPECT_EQ(r.columns[b], 2) << "bin " << b;
    EXPECT_EQ(r.columns.back(), 3);

    s.fftlen = 256;
    build(s);
    r = runs_of_x();
    for (size_t b = 1; b + 1 < r.columns.size(); b++)
        EXPECT_EQ(r.columns[b], 4) << "bin " << b;
    EXPECT_EQ(r.columns.back(), 6);
}

TEST(FrequencyMapping, LogarithmicAxisAt1024) {
    Settings s;
    s.logfreq = 1;
    build(s);
    EXPECT_EQ(x[0], 1);
    for (int i = 1; i <= 33; i++)
        EXPECT_EQ(x[i], -1) << "column " << i;
    EXPECT_EQ(x[34], 2);
    EXPECT_EQ(x[508], 488);
    EXPECT_EQ(x[509], 494);
    EXPECT_EQ(x[510], 500);
    EXPECT_EQ(x[511], 506);
}

// The key toggles the axis; the table must not depend on the one it replaces.
TEST(FrequencyMapping, SwitchingBackAndForthGivesTheSameTables) {
    Settings s;
    s.fftlen = 512;
    s.logfreq = 1;
    build(s);
    std::vector<int16_t> log1(x, x + 512);
    logfreq = 0;
    setup_xscale();
    std::vector<int16_t> lin1(x, x + 512);
    logfreq = 1;
    setup_xscale();
    EXPECT_EQ(std::vector<int16_t>(x, x + 512), log1);
    logfreq = 0;
    setup_xscale();
    EXPECT_EQ(std::vector<int16_t>(x, x + 512), lin1);
}

// Lengths the configuration refuses still leave a table the frame step can read.
TEST(FrequencyMapping, LengthsBelowFourShowOnlyBinZero) {
    for (int16_t len : {0, 1, 2, 3, -8}) {
        for (int16_t lf : {0, 1}) {
            Settings s;
            s.fftlen = len;
            s.logfreq = lf;
            build(s);
            SCOPED_TRACE("fftlen " + std::to_string(len) + " logfreq " + std::to_string(lf));
            EXPECT_EQ(x[0], 0);
            for (int i = 1; i < 512; i++)
                ASSERT_EQ(x[i], -1) << "column " << i;
        }
    }
}

// ---- amplitude tables ----

// Every shown column holds the same entries; the -1 columns hold 0.
struct UniformCase {
    const char *name;
    Settings s;
    int16_t shift;
    uint16_t yscale;
    bool check_base;
    int16_t ybase;
};

Settings log_amp(int16_t logb, int16_t logs, int16_t gain = 0, int16_t logfreq = 1) {
    Settings s;
    s.logamp = 1;
    s.logfreq = logfreq;
    s.logb = logb;
    s.logs = logs;
    s.gain = gain;
    return s;
}

Settings lin_amp(int16_t ys, int16_t gain = 0) {
    Settings s;
    s.ys = ys;
    s.gain = gain;
    return s;
}

TEST(AmplitudeTables, UniformColumns) {
    const UniformCase cases[] = {
        {"log defaults", log_amp(6, 0), 22, 56719, true, 10310},
        {"log 100 dB", log_amp(10, 0), 22, 34525, true, -3297},
        {"log 30 dB", log_amp(3, 0), 21, 57335, true, 20515},
        {"log gain 6", log_amp(6, 0, 6), 22, 56719, true, 4553},
        {"log gain 12", log_amp(6, 0, 12), 22, 56719, true, -1205},
        {"linear ys 10", lin_amp(10), 22, 35840, false, 0},
        {"linear ys 1 gain 12", lin_amp(1, 12), 13, 34484, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        build(c.s);
        EXPECT_EQ(shift, c.shift);
        int shown = 0;
        for (int i = 0; i < 512; i++) {
            if (x[i] == -1) {
                ASSERT_EQ(yscale[i], 0) << "column " << i;
                if (c.s.logamp) {
                    ASSERT_EQ(ybase[i], 0) << "column " << i;
                }
                continue;
            }
            shown++;
            ASSERT_EQ(yscale[i], c.yscale) << "column " << i;
            if (c.check_base) {
                ASSERT_EQ(ybase[i], c.ybase) << "column " << i;
            }
        }
        EXPECT_GT(shown, 0);
    }
}

// 0 dB (power 2^30, level 30720) stands 4 rows below the top at the defaults; -60 dB is
// the base line.
TEST(AmplitudeTables, DefaultLogTablesPlaceFullScaleAndTheBaseLine) {
    build(log_amp(6, 0));
    auto height = [](int32_t level, int i) -> uint32_t {
        int32_t v = level - ybase[i];
        if (v < 0) v = 0;
        return ((uint32_t)v * yscale[i]) >> shift;
    };
    EXPECT_EQ(height(30720, 0), 276u);
    EXPECT_EQ(height(10310, 0), 0u);
    EXPECT_EQ(height(9000, 0), 0u);
    // Linear: a bin of magnitude 32768 reaches row 100 exactly.
    build(lin_amp(10));
    EXPECT_EQ((32768u * yscale[0]) >> shift, 280u);
}

TEST(AmplitudeTables, ThreeDecibelTiltOnTheLogarithmicAxis) {
    build(log_amp(6, 0, 3, 0));
    EXPECT_EQ(yscale[0], 0); // 0 Hz stays empty
    EXPECT_EQ(ybase[0], 10310);
    EXPECT_EQ(ybase[1], 14956); // 43.07 Hz: raised
    EXPECT_EQ(ybase[511], 5743);
    EXPECT_EQ(yscale[1], 56719);
    for (int i = 2; i < 512; i++)
        ASSERT_LT(ybase[i], ybase[i - 1]) << "column " << i;

    // Gain 9 is gain 3's tilt on gain 6's level: the same offset as 6 against 0, within
    // the rounding of two table entries.
    std::vector<int16_t> three(ybase, ybase + 512);
    build(log_amp(6, 0, 9, 0));
    const int offset = 4553 - 10310;
    for (int i = 1; i < 512; i++)
        ASSERT_NEAR(ybase[i] - three[i], offset, 1) << "column " << i;
    EXPECT_EQ(yscale[0], 0);
}

TEST(AmplitudeTables, ThreeDecibelTiltOnTheLinearAxis) {
    build(lin_amp(10, 3));
    EXPECT_EQ(shift, 20);
    EXPECT_EQ(yscale[0], 0);
    EXPECT_EQ(yscale[1], 1858);
    EXPECT_EQ(yscale[511], 42032);
    for (int i = 2; i < 512; i++)
        ASSERT_GE(yscale[i], yscale[i - 1]) << "column " << i;

    // Without the tilt every column has the same multiplier; with it, 1000 Hz (whole Hz)
    // reads the same as without.
    build(lin_amp(10, 0));
    double flat = yscale[100] / double(1u << shift);
    build(lin_amp(10, 3));
    // Column 23 is bin 23, 990 Hz; the tilt there is sqrt(990/1000).
    EXPECT_NEAR(yscale[23] / double(1u << shift), flat * std::sqrt(990.0 / 1000.0), 1e-6);
}

// A -1 column is empty in every mode, whatever the builders held there before.
TEST(AmplitudeTables, RepeatColumnsAreZeroInEveryMode) {
    for (int16_t logamp : {0, 1}) {
        for (int16_t logfreq : {0, 1}) {
            for (int16_t gain : {0, 3, 6, 9, 12}) {
                Settings s;
                s.fftlen = 512; // -1 columns on both axes
                s.logamp = logamp;
                s.logfreq = logfreq;
                s.gain = gain;
                build(s);
                SCOPED_TRACE("logamp " + std::to_string(logamp) + " logfreq " +
                             std::to_string(logfreq) + " gain " + std::to_string(gain));
                int repeats = 0;
                for (int i = 0; i < 512; i++) {
                    if (x[i] != -1) continue;
                    repeats++;
                    ASSERT_EQ(yscale[i], 0) << "column " << i;
                    if (logamp) {
                        ASSERT_EQ(ybase[i], 0) << "column " << i;
                    }
                }
                EXPECT_GT(repeats, 0);
            }
        }
    }
}

// Normalisation fills 16 bits of the multiplier wherever the settings allow it.
TEST(AmplitudeTables, MultiplierFillsSixteenBits) {
    for (int32_t rate : {5000, 8000, 11025, 22050, 44100, 48000, 88200}) {
        for (int16_t len : {256, 1024, 2048}) {
            for (int16_t gain : {0, 3, 6, 9, 12}) {
                for (int16_t logamp : {0, 1}) {
                    Settings s;
                    s.SampleRate = rate;
                    s.fftlen = len;
                    s.gain = gain;
                    s.logamp = logamp;
                    s.logb = 10;
                    s.ys = 20;
                    build(s);
                    SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(len) + ", gain " +
                                 std::to_string(gain) + ", logamp " + std::to_string(logamp));
                    uint16_t top = 0;
                    for (int i = 0; i < 512; i++)
                        top = std::max(top, yscale[i]);
                    // The tilted linear axis normalises at SampleRate/2, a little above
                    // the highest bin shown.
                    EXPECT_GE(top, logamp == 0 && (gain == 3 || gain == 9) ? 32000 : 32768);
                    EXPECT_LT(top, 65535);
                }
            }
        }
    }
}

// Beyond the limits the tables hold their 16-bit limits instead of wrapping.
TEST(AmplitudeTables, SettingsBeyondTheLimitsAreHeld) {
    // logb 0 under the 3 dB tilt: the lowest columns' base lies above 32767.
    build(log_amp(0, -3, 3, 0));
    EXPECT_EQ(ybase[1], INT16_MAX);
    for (int i = 2; i < 512; i++)
        ASSERT_LE(ybase[i], ybase[i - 1]) << "column " << i;
    EXPECT_GT(ybase[511], 0);

    // 12 dB per octave at 4 Hz: the multiplier starts above 16 bits and is held at 65535.
    Settings s = lin_amp(1, 12);
    s.ref_freq = 4;
    build(s);
    EXPECT_EQ(shift, 0);
    EXPECT_EQ(yscale[1], UINT16_MAX);

    // A very high reference frequency on the tilted linear axis would need more doublings
    // than a 32-bit product can be shifted by.
    s = lin_amp(20, 3);
    s.ref_freq = 2000000000;
    build(s);
    EXPECT_EQ(shift, 31);
    EXPECT_GT(yscale[511], 0);
}

} // namespace
