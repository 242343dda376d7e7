// The keyboard commands and cursor mode, end to end: the built analyser runs headless on a
// generated tone with a key script, and what each key did is read back from the call trace
// (axis labels, header lines, readout lines) and from snapshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/png.h"
#include "support/run.h"

using tolvtest::read_lines;
using tolvtest::run_tolv;
using tolvtest::temp_dir;

namespace {

struct KeyRun {
    tolvtest::RunResult result;
    std::vector<std::string> trace;
    std::string dir;
};

KeyRun run_keys(const std::string &keys, const std::string &audio = "tone:1000") {
    KeyRun r;
    r.dir = temp_dir("keys");
    std::map<std::string, std::string> env = {{"TOLV_AUDIO", audio},
                                              {"TOLV_PACE", "fast"},
                                              {"TOLV_VIDEO", "headless"},
                                              {"TOLV_KEYS", keys},
                                              {"TOLV_TRACE", r.dir + "/trace"},
                                              {"TOLV_SNAPSHOT", r.dir + "/end.png"}};
    r.result = run_tolv({}, env, r.dir);
    r.trace = read_lines(r.dir + "/trace");
    // Every key is read with all planes enabled, every block handed over in the bar state.
    std::string mask;
    for (auto &l : r.trace) {
        if (l.rfind("outportb 0x3c5 ", 0) == 0) mask = l.substr(15);
        if (l.rfind("getch", 0) == 0) {
            EXPECT_EQ(mask, "0x0f") << "key read in the bar state";
        }
        if (l.rfind("QueueThisBlock", 0) == 0) {
            EXPECT_EQ(mask, "0x01") << "block handed over outside the bar state";
        }
    }
    return r;
}

std::string repeat(const std::string &key, int n) {
    std::string s;
    for (int k = 0; k < n; k++)
        s += key + " ";
    return s;
}

int count(const std::vector<std::string> &trace, const std::string &line) {
    int n = 0;
    for (auto &l : trace)
        n += l == line;
    return n;
}

bool starts(const std::string &s, const std::string &prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The string argument of a traced text call: outtext "abc" -> abc.
std::string text_of(const std::string &line) {
    auto a = line.find('"'), b = line.rfind('"');
    return a == std::string::npos || b <= a ? "" : line.substr(a + 1, b - a - 1);
}

// The labels drawn by the last redraw of the region that clear_line clears.
std::vector<std::string> last_labels(const std::vector<std::string> &trace,
                                     const std::string &clear_line) {
    size_t from = trace.size();
    for (size_t k = 0; k < trace.size(); k++)
        if (trace[k] == clear_line) from = k;
    std::vector<std::string> labels;
    for (size_t k = from + 1; k < trace.size(); k++) {
        if (starts(trace[k], "bar ") || starts(trace[k], "getch")) break;
        if (starts(trace[k], "outtext ")) labels.push_back(text_of(trace[k]));
    }
    return labels;
}

const std::string AMPLITUDE_AXIS = "bar 0 90 61 390";
const std::string FREQUENCY_AXIS = "bar 54 383 585 479";
const std::string HEADER = "bar 170 10 470 80";

// The last header line drawn at a row.
std::string header_line(const std::vector<std::string> &trace, int row) {
    std::string prefix = "outtextxy 320 " + std::to_string(row) + " ";
    std::string last;
    for (auto &l : trace)
        if (starts(l, prefix)) last = text_of(l);
    return last;
}

int words(const std::string &s) {
    int n = 0;
    bool in = false;
    for (char c : s) {
        if (!isspace((unsigned char)c) && !in) n++;
        in = !isspace((unsigned char)c);
    }
    return n;
}

TEST(Keys, AmplitudeStepsKeepTheirLimits) {
    struct Case {
        const char *name;
        std::string keys;        // every key here redraws the amplitude axis (Y included)
        std::string first, last; // labels of the first and the last tick drawn
    };
    const Case cases[] = {
        // linear: ticks from the base line up, the top one reads ys / 10
        {"linear Down raises ys", "Down", "0.00", "1.10"},
        {"linear Left raises ys", "Left", "0.00", "1.10"},
        {"linear Up lowers ys", "Up", "0.00", "0.90"},
        {"linear Right lowers ys", "Right", "0.00", "0.90"},
        {"linear ys stops at 20", repeat("Down", 11), "0.00", "2.00"},
        {"linear ys stops at 1", repeat("Up", 10), "0.00", "0.10"},
        {"linear ys stops at 1 via Right", repeat("Right", 12), "0.00", "0.10"},
        // logarithmic: ticks from the top down, -10 logs to -10 logb
        {"log defaults", "Y", "0", "-60"},
        {"log Up slides down", "Y Up", "-10", "-70"},
        {"log Up stops at a base of -100 dB", "Y " + repeat("Up", 5), "-40", "-100"},
        {"log Down stops at a top of 0 dB", "Y Down", "0", "-60"},
        {"log Up then Down", "Y Up Down", "0", "-60"},
        {"log Left widens at the bottom", "Y Left", "0", "-70"},
        {"log Left at base 10 widens at the top", "Y " + repeat("Up", 4) + "Left", "-30", "-100"},
        {"log Left with nothing left to widen", "Y " + repeat("Left", 5), "0", "-100"},
        {"log Right narrows three times", "Y " + repeat("Right", 3), "0", "-30"},
        {"log Right stops at 30 dB", "Y " + repeat("Right", 4), "0", "-30"},
        {"log Right after sliding", "Y " + repeat("Up", 4) + repeat("Right", 5), "-40", "-70"},
        {"back to linear keeps ys", "Down Y Y", "0.00", "1.10"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KeyRun r = run_keys(c.keys);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        auto labels = last_labels(r.trace, AMPLITUDE_AXIS);
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels.front(), c.first);
        EXPECT_EQ(labels.back(), c.last);
        // redrawn for every key, also when a limit kept the values
        EXPECT_EQ(count(r.trace, AMPLITUDE_AXIS), 1 + words(c.keys));
        EXPECT_EQ(count(r.trace, FREQUENCY_AXIS), 1);
        EXPECT_EQ(count(r.trace, HEADER), 1);
    }
}

TEST(Keys, AxisWindowAndGainCommands) {
    struct Case {
        const char *name;
        std::string keys;
        int frequency_redraws, header_redraws;
        std::string window, gain, first_frequency_label;
    };
    const std::string hamming = "Hamming window function", none = "Gain of 0 dB per octave";
    const std::string lin0 = "    0.0", log1 = "   43.1";
    const Case cases[] = {
        {"W steps the window", "W", 1, 2, "Hanning window function", none, lin0},
        {"lower-case w", "w", 1, 2, "Hanning window function", none, lin0},
        {"W six times", repeat("W", 6), 1, 7, "Rectangular window function", none, lin0},
        {"W seven times wraps", repeat("W", 7), 1, 8, hamming, none, lin0},
        {"0 dB", "1 0", 1, 3, hamming, none, lin0},
        {"3 dB", "3", 1, 2, hamming, "Gain of 3 dB per octave", lin0},
        {"6 dB", "6", 1, 2, hamming, "Gain of 6 dB per octave", lin0},
        {"9 dB", "9", 1, 2, hamming, "Gain of 9 dB per octave", lin0},
        {"1 is 12 dB", "1", 1, 2, hamming, "Gain of 12 dB per octave", lin0},
        {"X to log", "X", 2, 1, hamming, none, log1},
        {"x and back", "x X", 3, 1, hamming, none, lin0},
        {"X in cursor mode only ends it", "Space X W", 1, 2, "Hanning window function", none, lin0},
        {"Ctrl+arrows do nothing outside cursor mode", "Ctrl+Left Ctrl+Right W", 1, 2,
         "Hanning window function", none, lin0},
        {"unknown keys are ignored", "2 wait:2 a F1 wait:2 Home Tab W", 1, 2,
         "Hanning window function", none, lin0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KeyRun r = run_keys(c.keys);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        EXPECT_EQ(count(r.trace, FREQUENCY_AXIS), c.frequency_redraws);
        EXPECT_EQ(count(r.trace, HEADER), c.header_redraws);
        EXPECT_EQ(count(r.trace, AMPLITUDE_AXIS), 1);
        EXPECT_EQ(header_line(r.trace, 46), c.window);
        EXPECT_EQ(header_line(r.trace, 58), c.gain);
        auto labels = last_labels(r.trace, FREQUENCY_AXIS);
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels.front(), c.first_frequency_label);
    }
}

TEST(Keys, QuitKeysEndTheProgramInAndOutOfCursorMode) {
    const char *scripts[] = {"q W",       "Q W",         "e W",
                             "E W",       "Esc W",       "Space q W",
                             "Space E W", "Space Esc W", "Space Right Q W"};
    for (const char *keys : scripts) {
        SCOPED_TRACE(keys);
        KeyRun r = run_keys(keys);
        EXPECT_EQ(r.result.status, 0) << r.result.err;
        // W after the quit key is never read
        EXPECT_EQ(count(r.trace, HEADER), 1);
        ASSERT_FALSE(r.trace.empty());
        EXPECT_EQ(r.trace.back(), "closegraph");
        // the last Map Mask written before the end is the bar state's
        std::string last_mask;
        for (auto &l : r.trace)
            if (starts(l, "outportb 0x3c5 ")) last_mask = l;
        EXPECT_EQ(last_mask, "outportb 0x3c5 0x01");
    }
}

// One readout print in cursor mode: the bin it shows and how many cursor strokes (a
// highlight or a dehighlight each start with a moveto) came since the one before.
struct Print {
    int bin, strokes;
    bool operator==(const Print &o) const { return bin == o.bin && strokes == o.strokes; }
};
std::ostream &operator<<(std::ostream &o, const Print &p) {
    return o << "{" << p.bin << "," << p.strokes << "}";
}

std::vector<Print> prints(const std::vector<std::string> &trace) {
    std::vector<Print> out;
    int strokes = 0;
    for (auto &l : trace) {
        int mx, my;
        if (sscanf(l.c_str(), "moveto %d %d", &mx, &my) == 2 && my == 100 && mx >= 64 && mx <= 575)
            strokes++;
        if (starts(l, "outtextxy 0 22 ")) {
            double f = 0;
            sscanf(text_of(l).c_str(), " Freq: %lf", &f);
            out.push_back({(int)std::lround(f * 1024 / 44100), strokes});
            strokes = 0;
        }
    }
    return out;
}

TEST(Keys, CursorMovesWithinItsBins) {
    struct Case {
        const char *name;
        std::string keys;
        std::vector<Print> want; // the last prints of the run
    };
    const Case cases[] = {
        {"linear axis starts at bin 0 and Left stays",
         "Space Left Right Right Ctrl+Right Ctrl+Left Ctrl+Left Esc",
         {{0, 1}, {0, 0}, {1, 2}, {2, 2}, {12, 2}, {2, 2}, {0, 2}}},
        {"log axis starts at bin 1 and Left cannot reach 0",
         "X Space Left Right Left Left Esc",
         {{1, 1}, {1, 0}, {2, 2}, {1, 2}, {1, 0}}},
        {"Ctrl+Left from logfreq + 3 stops at logfreq",
         "X Space Right Right Right Ctrl+Left Esc",
         {{1, 1}, {2, 2}, {3, 2}, {4, 2}, {1, 2}}},
        {"Ctrl+Right from the top - 4 stops at the top; the clamp still redraws",
         "Space " + repeat("Ctrl+Right", 50) + repeat("Right", 7) +
             "Ctrl+Right Right Ctrl+Right Esc",
         {{506, 2}, {507, 2}, {511, 2}, {511, 0}, {511, 2}}},
        {"Ctrl+Right onto the Nyquist bin stops below it",
         "Space " + repeat("Ctrl+Right", 50) + "Right Right Ctrl+Right Esc",
         {{501, 2}, {502, 2}, {511, 2}}},
        {"Ctrl+Left at the bottom redraws in place", "Space Ctrl+Left Esc", {{0, 1}, {0, 2}}},
        {"other keys only reprint",
         "Space W Up 3 Right Esc",
         {{0, 1}, {0, 0}, {0, 0}, {0, 0}, {1, 2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KeyRun r = run_keys(c.keys);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        auto got = prints(r.trace);
        ASSERT_GE(got.size(), c.want.size());
        std::vector<Print> tail(got.end() - c.want.size(), got.end());
        EXPECT_EQ(tail, c.want);
        // nothing but the readout and the cursor is redrawn while the mode lasts
        EXPECT_EQ(count(r.trace, HEADER), 1);
        EXPECT_EQ(count(r.trace, AMPLITUDE_AXIS), 1);
    }
}

TEST(Keys, CursorFollowsTheFrequencyAxisThatXBuilt) {
    // Log axis at 1024 points: bin 1 fills columns 0..33, bin 2 columns 34..75.
    KeyRun r = run_keys("X Space Right Space X Space Right Esc");
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    std::vector<int> cursor_x; // where each highlight starts
    for (size_t k = 1; k < r.trace.size(); k++) {
        int mx, my;
        if (r.trace[k - 1] == "setcolor 7" &&
            sscanf(r.trace[k].c_str(), "moveto %d %d", &mx, &my) == 2 && my == 100)
            cursor_x.push_back(mx);
    }
    EXPECT_EQ(cursor_x, (std::vector<int>{64, 64 + 55, 64, 65}));
}

// A snapshot's palette slots, row by row; empty unless it is a 640 x 480 indexed PNG.
std::vector<uint8_t> read_slots(const std::string &path) {
    auto png = tolvtest::read_indexed_png(path);
    if (png.width != 640 || png.height != 480 || !png.palette_type) return {};
    return png.index;
}

// Rows 100..380 of a screen column as a run of one slot over a run of another.
struct Split {
    int upper, lower, top; // top: the first row of the lower slot
};
bool split_column(const std::vector<uint8_t> &px, int sx, Split *s) {
    int y = 100;
    s->upper = px[y * 640 + sx];
    while (y <= 380 && px[y * 640 + sx] == s->upper)
        y++;
    if (y > 380) return false;
    s->top = y;
    s->lower = px[y * 640 + sx];
    for (; y <= 380; y++)
        if (px[y * 640 + sx] != s->lower) return false;
    return true;
}

int slots_in(const std::vector<uint8_t> &px, int l, int t, int r, int b, int slot) {
    int n = 0;
    for (int y = t; y <= b; y++)
        for (int xx = l; xx <= r; xx++)
            n += px[y * 640 + xx] == slot;
    return n;
}

// The last amplitude that the readout printed.
double readout_amp(const std::vector<std::string> &trace) {
    double a = NAN;
    for (auto &l : trace)
        if (starts(l, "outtextxy 0 34 ")) sscanf(text_of(l).c_str(), "  Amp: %lf", &a);
    return a;
}

TEST(Keys, GainPresetsSetTheFilterAndTheTiltTogether) {
    // A tone on bin 100 (4306.6 Hz), rectangular window: the pre-filter that deriv selects
    // scales it by 2 sin(w/2) a pass, and the readout undoes that with its own factor.
    struct Case {
        const char *keys;
        double amp;
    };
    const Case cases[] = {
        {"0", 0.5},
        {"3", 1.0376223572427494},
        {"6", 2.119699119769617},
        {"9", 4.398894394601462},
        {"1", 8.986248716704178},
        {"1 0", 0.5},
        {"9 3", 1.0376223572427494},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        KeyRun r = run_keys(std::string(c.keys) + " " + repeat("W", 6) + "wait:4 Space " +
                                repeat("Ctrl+Right", 10) + "Esc",
                            "tone:4306.640625:16384");
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        EXPECT_NEAR(readout_amp(r.trace), c.amp, 0.01 * c.amp);
    }
}

TEST(Keys, CursorBeforeTheFirstFrameReadsSilence) {
    // The first key is read before any block has been transformed.
    KeyRun r = run_keys("Space Ctrl+Right Right Esc", "tone:1033.59375:16384");
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    for (auto &l : r.trace)
        ASSERT_FALSE(starts(l, "QueueThisBlock")) << "a frame ran";
    std::vector<std::string> readout;
    for (auto &l : r.trace)
        if (starts(l, "outtextxy 0 ")) readout.push_back(text_of(l));
    ASSERT_EQ(readout.size(), 12u);
    for (size_t k = 0; k < readout.size(); k += 4) {
        EXPECT_EQ(readout[k + 1], "  Amp:       0   ");
        EXPECT_EQ(readout[k + 2], "          -100 db ");
        EXPECT_EQ(readout[k + 3], "Phase:       0 deg. ");
    }
}

TEST(Keys, OrderOfCommandsDoesNotChangeTheScreen) {
    // Each key rebuilds every table its change touches, so both orders draw the same bars.
    const std::pair<std::string, std::string> orders[] = {
        {"3 X", "X 3"}, // the 3 dB tilt is held per column: X must rebuild it
        {"9 Y", "Y 9"}, // Y builds the other axis's tables with the gain in force
        {"Y Up 6", "6 Y Up"},
    };
    for (const auto &[a, b] : orders) {
        SCOPED_TRACE(a + " / " + b);
        KeyRun ra = run_keys(a + " wait:4 Esc", "tone:1033.59375:16384");
        KeyRun rb = run_keys(b + " wait:4 Esc", "tone:1033.59375:16384");
        auto pa = read_slots(ra.dir + "/end.png"), pb = read_slots(rb.dir + "/end.png");
        ASSERT_EQ(pa.size(), 640u * 480u);
        ASSERT_EQ(pb.size(), 640u * 480u);
        EXPECT_GT(std::count(pa.begin(), pa.end(), 1), 600) << "some bars stand";
        EXPECT_TRUE(pa == pb);
    }
}

TEST(Keys, CursorReadsTheLastTransformAndLeavesTheBarsAsTheyWere) {
    // 24 whole periods a block: bin 24 exactly, read through the rectangular window.
    const std::string dir_keys =
        repeat("W", 6) + "wait:4 Space " + repeat("Ctrl+Right", 2) + repeat("Right", 4);
    KeyRun r0 = run_keys(dir_keys + "Esc", "tone:1033.59375:16384");
    ASSERT_EQ(r0.result.status, 0) << r0.result.err;
    std::vector<std::string> readout;
    for (auto &l : r0.trace)
        if (starts(l, "outtextxy 0 ")) readout.push_back(text_of(l));
    ASSERT_GE(readout.size(), 4u);
    std::vector<std::string> last(readout.end() - 4, readout.end());
    EXPECT_EQ(last[0], " Freq:  1033.6 Hz ");
    double a = 0, d = 0;
    ASSERT_EQ(sscanf(last[1].c_str(), "  Amp: %lf", &a), 1) << last[1];
    ASSERT_EQ(sscanf(last[2].c_str(), " %lf db", &d), 1) << last[2];
    EXPECT_NEAR(a, 0.5, 8.0 / 32768);
    EXPECT_NEAR(d, -6.02, 0.02);
    EXPECT_TRUE(starts(last[3], "Phase: ")) << last[3];

    // The screen while the cursor stands at bin 24 and after the mode ended.
    const std::string snap = temp_dir("keys-snap") + "/cursor.png";
    KeyRun r = run_keys(dir_keys + "snap:" + snap + " Esc", "tone:1033.59375:16384");
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    auto during = read_slots(snap), after = read_slots(r.dir + "/end.png");
    ASSERT_EQ(during.size(), 640u * 480u);
    ASSERT_EQ(after.size(), 640u * 480u);
    const int sx = 64 + 24;
    Split cur, bar;
    ASSERT_TRUE(split_column(during, sx, &cur));
    EXPECT_EQ(cur.upper, 7);
    EXPECT_EQ(cur.lower, 5);
    ASSERT_TRUE(split_column(after, sx, &bar));
    EXPECT_EQ(bar.upper, 0);
    EXPECT_EQ(bar.lower, 1);
    EXPECT_EQ(bar.top, cur.top) << "the cursor splits where the bar top is";
    EXPECT_LT(bar.top, 300) << "bin 24 holds the tone";
    // readout and prompt are drawn in slot 4 during the mode and cleared after it
    EXPECT_GT(slots_in(during, 0, 22, 160, 70, 4), 0);
    EXPECT_GT(slots_in(during, 160, 86, 480, 96, 4), 0);
    EXPECT_EQ(slots_in(after, 0, 22, 160, 70, 0), 161 * 49);
    EXPECT_EQ(slots_in(after, 160, 86, 480, 96, 0), 321 * 11);
}

} // namespace
