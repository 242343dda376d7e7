// The built tolv, headless: the header, ticks and labels stand in the trace in start-up order
// and on the snapshot where the screen layout puts them, in their palette slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "support/png.h"
#include "support/run.h"
#include "support/axes_trace.h"

using namespace axestest;
using namespace tolvtest;

namespace {

struct RunCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::pair<int, const char *>> frequency_labels; // tick number, label
    std::vector<int> amplitude_rows;
    std::vector<const char *> amplitude_labels;
};

const std::vector<int> linear_rows = {380, 352, 324, 296, 268, 240, 212, 184, 156, 128, 100};
const std::vector<const char *> linear_labels = {"0.00", "0.10", "0.20", "0.30", "0.40", "0.50",
                                                 "0.60", "0.70", "0.80", "0.90", "1.00"};
const std::vector<int> log_rows = {100, 146, 193, 240, 286, 333, 380};
const std::vector<const char *> log_labels = {"0", "-10", "-20", "-30", "-40", "-50", "-60"};
const std::vector<std::pair<int, const char *>> linear_freq = {
    {0, "    0.0"}, {1, "  689.1"}, {31, "21360.9"}, {32, "22050.0"}};
const std::vector<std::pair<int, const char *>> log_freq = {
    {0, "   43.1"}, {1, "   52.3"}, {31, "18144.5"}, {32, "22050.0"}};

const RunCase runs[] = {
    {"defaults", {}, linear_freq, linear_rows, linear_labels},
    {"-LA", {"-LA"}, linear_freq, log_rows, log_labels},
    {"-LF", {"-LF"}, log_freq, linear_rows, linear_labels},
    {"-LA -LF", {"-LA", "-LF"}, log_freq, log_rows, log_labels},
};

const char *header[6] = {"Sampling rate: 44100 Hz",          "FFT Length: 1024 points",
                         "Frequency resolution: 43.0664 Hz", "Hamming window function",
                         "Gain of 0 dB per octave",          "(0 dB gain at 1000 Hz)"};

size_t first_call(const std::vector<std::string> &calls, const std::string &prefix,
                  size_t from = 0) {
    for (size_t n = from; n < calls.size(); n++)
        if (calls[n].rfind(prefix, 0) == 0) return n;
    return SIZE_MAX;
}

// The drawing's own calls, by the shape of the text: header lines at 320, vertical
// frequency labels, right-justified amplitude labels.
struct Sorted {
    std::vector<Text> header, frequency, amplitude;
};

Sorted sort_texts(const Drawing &d) {
    Sorted s;
    for (const Text &t : d.texts) {
        if (t.direction == 1)
            s.frequency.push_back(t);
        else if (t.horiz == 2)
            s.amplitude.push_back(t);
        else if (t.x == 320 && t.y <= 70)
            s.header.push_back(t);
    }
    return s;
}

void expect_trace(const RunCase &c, const std::vector<std::string> &calls) {
    Drawing d = interpret(calls);
    Sorted s = sort_texts(d);
    ASSERT_EQ(s.header.size(), 6u);
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(s.header[k].s, header[k]);
        EXPECT_EQ(s.header[k].y, 10 + 12 * k);
        EXPECT_EQ(s.header[k].colour, 4);
    }
    ASSERT_EQ(s.frequency.size(), 33u);
    for (int k = 0; k <= 32; k++) {
        EXPECT_EQ(s.frequency[k].x, 64 + 16 * k);
        EXPECT_EQ(s.frequency[k].y, 389);
        EXPECT_EQ(s.frequency[k].colour, 2);
    }
    for (const auto &[k, label] : c.frequency_labels)
        EXPECT_EQ(s.frequency[k].s, label);
    ASSERT_EQ(s.amplitude.size(), c.amplitude_rows.size());
    for (size_t k = 0; k < c.amplitude_rows.size(); k++) {
        EXPECT_EQ(s.amplitude[k].s, c.amplitude_labels[k]);
        EXPECT_EQ(s.amplitude[k].x, 55);
        EXPECT_EQ(s.amplitude[k].y, c.amplitude_rows[k]);
        EXPECT_EQ(s.amplitude[k].colour, 2);
    }

    // Start-up order: palette and frame, header, frequency axis, amplitude axis, then the
    // mixer and the card.
    size_t frame = first_call(calls, "rectangle 62 98 577 382");
    size_t last_palette = 0;
    for (size_t n = 0; n < calls.size() && n < frame; n++)
        if (calls[n].rfind("setrgbpalette", 0) == 0) last_palette = n;
    size_t head = first_call(calls, "bar 170 10 470 80");
    size_t freq = first_call(calls, "bar 54 383 585 479");
    size_t amp = first_call(calls, "bar 0 90 61 390");
    size_t mixer = first_call(calls, "cMVGetMixerFunction");
    ASSERT_NE(frame, SIZE_MAX);
    ASSERT_NE(mixer, SIZE_MAX);
    EXPECT_LT(last_palette, frame);
    EXPECT_LT(frame, head);
    EXPECT_LT(head, freq);
    EXPECT_LT(freq, amp);
    EXPECT_LT(amp, mixer);
    // Frames were drawn before the snapshot, so it also shows that the bars keep off the axes.
    EXPECT_NE(first_call(calls, "QueueThisBlock", mixer), SIZE_MAX);
    EXPECT_LT(first_call(calls, "outtextxy 320 70 ", head), freq)
        << "the header's text comes before the frequency axis";
    EXPECT_LT(first_call(calls, "outtext ", freq), amp)
        << "the frequency labels come before the amplitude axis";
}

// Which slots a rectangle of the snapshot holds, and where.
struct Pixels {
    std::set<std::pair<int, int>> at[16];
};

Pixels pixels_in(const IndexedPng &png, int left, int top, int right, int bottom) {
    Pixels p;
    for (int y = top; y <= bottom; y++)
        for (int x = left; x <= right; x++)
            p.at[png.at(x, y) & 15].insert({x, y});
    return p;
}

std::array<uint8_t, 3> widened(int r, int g, int b) {
    auto w = [](int v) { return (uint8_t)((v << 2) | (v >> 4)); };
    return {w(r), w(g), w(b)};
}

void expect_snapshot(const RunCase &c, const IndexedPng &png) {
    ASSERT_EQ(png.width, 640);
    ASSERT_EQ(png.height, 480);
    ASSERT_GE(png.palette.size(), 5u);
    EXPECT_EQ(png.palette[2], widened(50, 20, 45)) << "label";
    EXPECT_EQ(png.palette[3], widened(40, 40, 40)) << "border";
    EXPECT_EQ(png.palette[4], widened(55, 55, 25)) << "text";

    // Header: slot 4 only, inside the six line bands, each line centred on 320.
    Pixels h = pixels_in(png, 170, 10, 470, 80);
    for (int slot : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})
        EXPECT_TRUE(h.at[slot].empty()) << "header slot " << slot;
    for (int k = 0; k < 6; k++) {
        int top = 10 + 12 * k, half = 4 * (int)std::string(header[k]).size();
        int lo = 640, hi = -1;
        for (auto [x, y] : h.at[4])
            if (y >= top && y < top + 8) lo = std::min(lo, x), hi = std::max(hi, x);
        EXPECT_GE(lo, 320 - half) << "line " << k;
        EXPECT_LE(hi, 320 + half - 1) << "line " << k;
        EXPECT_LT(lo, 320 - half + 8) << "line " << k;
        EXPECT_GT(hi, 320 + half - 9) << "line " << k;
    }
    for (auto [x, y] : h.at[4])
        EXPECT_LT((y - 10) % 12, 8) << x << "," << y;

    // Frequency axis: slot 3 exactly on the 33 ticks, slot 2 in the vertical labels below.
    Pixels f = pixels_in(png, 54, 383, 585, 479);
    std::set<std::pair<int, int>> ticks;
    for (int k = 0; k <= 32; k++)
        for (int y = 383; y <= 386; y++)
            ticks.insert({64 + 16 * k, y});
    EXPECT_EQ(f.at[3], ticks);
    std::vector<int> per_label(33, 0);
    for (auto [x, y] : f.at[2]) {
        int k = (x - 64 + 8) / 16;
        ASSERT_TRUE(k >= 0 && k <= 32 && x >= 64 + 16 * k - 4 && x <= 64 + 16 * k + 3)
            << "label pixel off its column at " << x << "," << y;
        EXPECT_GE(y, 389);
        EXPECT_LE(y, 389 + 7 * 8 - 1);
        per_label[k]++;
    }
    for (int k = 0; k <= 32; k++)
        EXPECT_GT(per_label[k], 0) << "frequency label " << k;
    for (int slot = 4; slot < 16; slot++)
        EXPECT_TRUE(f.at[slot].empty()) << "slot " << slot;
    EXPECT_TRUE(f.at[1].empty());

    // Amplitude axis: slot 3 exactly on the ticks, labels right of nothing past column 55.
    Pixels a = pixels_in(png, 0, 90, 61, 390);
    ticks.clear();
    for (int row : c.amplitude_rows)
        for (int x = 58; x <= 61; x++)
            ticks.insert({x, row});
    EXPECT_EQ(a.at[3], ticks);
    std::vector<int> per_row(c.amplitude_rows.size(), 0);
    for (auto [x, y] : a.at[2]) {
        EXPECT_LE(x, 55);
        bool placed = false;
        for (size_t k = 0; k < c.amplitude_rows.size(); k++) {
            if (y >= c.amplitude_rows[k] - 4 && y <= c.amplitude_rows[k] + 3) {
                per_row[k]++;
                placed = true;
            }
        }
        EXPECT_TRUE(placed) << "label pixel off its tick at " << x << "," << y;
    }
    for (size_t k = 0; k < per_row.size(); k++)
        EXPECT_GT(per_row[k], 0) << "row " << k;
    for (int slot = 4; slot < 16; slot++)
        EXPECT_TRUE(a.at[slot].empty()) << "slot " << slot;
    EXPECT_TRUE(a.at[1].empty());
}

TEST(AxesRun, HeaderTicksAndLabelsOnTheScreen) {
    for (const RunCase &c : runs) {
        SCOPED_TRACE(c.name);
        std::string dir = temp_dir("axes-e2e");
        RunResult r = run_tolv(c.args,
                               {{"TOLV_AUDIO", "tone:1000"},
                                {"TOLV_PACE", "fast"},
                                {"TOLV_VIDEO", "headless"},
                                {"TOLV_KEYS", "wait:3 Esc"},
                                {"TOLV_SNAPSHOT", dir + "/shot.png"},
                                {"TOLV_TRACE", dir + "/trace.txt"}},
                               dir);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        expect_trace(c, read_lines(dir + "/trace.txt"));
        expect_snapshot(c, read_indexed_png(dir + "/shot.png"));
    }
}

} // namespace
