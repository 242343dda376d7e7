// End to end: a headless run's snapshot and trace show the screen the analyser set up.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/png.h"
#include "support/run.h"

using namespace tolvtest;

namespace {

uint8_t widen(int v) {
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

struct Outcome {
    RunResult result;
    std::string dir;
    std::vector<std::string> trace;
};

Outcome run(const std::string &keys, std::map<std::string, std::string> extra = {}) {
    Outcome r;
    r.dir = temp_dir("snapshot");
    std::map<std::string, std::string> env = {
        {"TOLV_AUDIO", "tone:1000"},
        {"TOLV_PACE", "fast"},
        {"TOLV_VIDEO", "headless"},
        {"TOLV_KEYS", keys},
        {"TOLV_SNAPSHOT", r.dir + "/end.png"},
        {"TOLV_TRACE", r.dir + "/trace.txt"},
    };
    for (auto &[k, v] : extra)
        env[k] = v;
    r.result = run_tolv({}, env, r.dir);
    r.trace = read_lines(r.dir + "/trace.txt");
    return r;
}

size_t find_line(const std::vector<std::string> &trace, const std::string &line, size_t from = 0) {
    auto it = std::find(trace.begin() + static_cast<long>(std::min(from, trace.size())),
                        trace.end(), line);
    return static_cast<size_t>(it - trace.begin());
}

TEST(Snapshot, DefaultRunShowsFramePaletteAndBarsInTheirSlots) {
    Outcome r = run("wait:5 Esc");
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    IndexedPng png = read_indexed_png(r.dir + "/end.png");
    ASSERT_EQ(png.width, 640);
    ASSERT_EQ(png.height, 480);
    ASSERT_TRUE(png.palette_type);
    ASSERT_EQ(png.bit_depth, 8);
    ASSERT_EQ(png.palette.size(), 16u);

    // Palette entries: the colours as loaded, the mode's own colours in the other slots.
    struct {
        int slot, r, g, b;
    } colours[] = {{0, 0, 0, 20},   {1, 30, 35, 60}, {2, 50, 20, 45}, {3, 40, 40, 40},
                   {4, 55, 55, 25}, {5, 55, 55, 55}, {6, 42, 21, 0},  {7, 63, 63, 63},
                   {8, 21, 21, 21}, {15, 63, 63, 63}};
    for (auto c : colours) {
        EXPECT_EQ(png.palette[c.slot][0], widen(c.r)) << "slot " << c.slot;
        EXPECT_EQ(png.palette[c.slot][1], widen(c.g)) << "slot " << c.slot;
        EXPECT_EQ(png.palette[c.slot][2], widen(c.b)) << "slot " << c.slot;
    }

    // Slot 3: the frame 62,98-577,382 and the tick marks, nothing else.
    std::set<std::pair<int, int>> frame_and_ticks, slot3;
    for (int x = 62; x <= 577; x++)
        frame_and_ticks.insert({x, 98}), frame_and_ticks.insert({x, 382});
    for (int y = 98; y <= 382; y++)
        frame_and_ticks.insert({62, y}), frame_and_ticks.insert({577, y});
    for (int k = 0; k <= 10; k++)
        for (int x = 58; x <= 61; x++)
            frame_and_ticks.insert({x, 380 - 28 * k});
    for (int k = 0; k <= 32; k++)
        for (int y = 383; y <= 386; y++)
            frame_and_ticks.insert({64 + 16 * k, y});
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            if (png.at(x, y) == 3) slot3.insert({x, y});
    EXPECT_EQ(slot3, frame_and_ticks);

    // The bar area holds slots 0 and 1 only, and the tone drew bars there.
    int bar_pixels = 0;
    for (int y = 100; y <= 380; y++)
        for (int x = 64; x <= 575; x++) {
            ASSERT_LE(png.at(x, y), 1) << "at " << x << "," << y;
            bar_pixels += png.at(x, y);
        }
    EXPECT_GT(bar_pixels, 512) << "no bars drawn";
}

TEST(Snapshot, TraceLoadsThePaletteInOrderBeforeAnyDrawing) {
    Outcome r = run("Esc");
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    size_t init = find_line(r.trace, "initgraph 9 2 \"/usr/share/tolv/drivers\"");
    ASSERT_LT(init, r.trace.size());
    const char *palette[] = {"setrgbpalette 0 0 0 20",   "setrgbpalette 2 50 20 45",
                             "setrgbpalette 3 40 40 40", "setrgbpalette 4 55 55 25",
                             "setrgbpalette 1 30 35 60", "setrgbpalette 7 63 63 63",
                             "setrgbpalette 5 55 55 55"};
    ASSERT_GT(r.trace.size(), init + 10);
    for (size_t i = 0; i < 7; i++)
        EXPECT_EQ(r.trace[init + 1 + i], palette[i]);
    EXPECT_EQ(r.trace[init + 8], "setlinestyle 0 0 1");
    EXPECT_EQ(r.trace[init + 9], "setcolor 3");
    EXPECT_EQ(r.trace[init + 10], "rectangle 62 98 577 382");
}

TEST(Snapshot, SetupVgaReachesTheCardThroughItsPortsBeforeRecording) {
    Outcome r = run("Esc");
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    const std::vector<std::string> setup = {
        "outportb 0x3ce 0x01", "outportb 0x3cf 0x00",   "outportb 0x3ce 0x03",
        "outportb 0x3cf 0x00", "outportb 0x3ce 0x04",   "outportb 0x3cf 0x00",
        "outportb 0x3ce 0x05", "inportb 0x3cf -> 0x00", "outportb 0x3cf 0x00",
        "outportb 0x3ce 0x08", "outportb 0x3cf 0xff",   "outportb 0x3c4 0x02",
        "outportb 0x3c5 0x01"};
    auto at = std::search(r.trace.begin(), r.trace.end(), setup.begin(), setup.end());
    ASSERT_NE(at, r.trace.end()) << "no setup_vga sequence";
    size_t start = static_cast<size_t>(at - r.trace.begin());
    size_t open = 0;
    while (open < r.trace.size() && r.trace[open].rfind("OpenPCMBuffering", 0) != 0)
        open++;
    EXPECT_LT(start, open);
    // The quit key's process_input: cleanup_vga, then setup_vga again, then closegraph last.
    size_t cleanup = find_line(r.trace, "outportb 0x3c5 0x0f", start);
    EXPECT_LT(cleanup, r.trace.size());
    EXPECT_EQ(r.trace.back(), "closegraph");
}

TEST(Snapshot, SnapInTheKeyScriptWritesTheScreenAtThatPoint) {
    Outcome r = run("snap:before.png y snap:after.png Esc");
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    IndexedPng before = read_indexed_png(r.dir + "/before.png");
    IndexedPng after = read_indexed_png(r.dir + "/after.png");
    IndexedPng end = read_indexed_png(r.dir + "/end.png");
    ASSERT_EQ(before.index.size(), 640u * 480u);
    // Y switched the amplitude axis between the two: only its region differs.
    auto region_differs = [](const IndexedPng &a, const IndexedPng &b, int l, int t, int rr,
                             int bb) {
        for (int y = t; y <= bb; y++)
            for (int x = l; x <= rr; x++)
                if (a.at(x, y) != b.at(x, y)) return true;
        return false;
    };
    EXPECT_TRUE(region_differs(before, after, 0, 90, 61, 390));
    EXPECT_FALSE(region_differs(before, after, 0, 0, 639, 89));
    EXPECT_FALSE(region_differs(after, end, 0, 0, 61, 479));
}

TEST(Snapshot, UnwritableSnapshotSaysSoAndTheRunEndsWithStatusOne) {
    Outcome r = run("Esc", {{"TOLV_SNAPSHOT", "/nonexistent-dir/shot.png"}});
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.trace.back(), "closegraph"); // the normal shutdown all the same
    EXPECT_NE(r.result.err.find("cannot write snapshot '/nonexistent-dir/shot.png': No such file"),
              std::string::npos)
        << r.result.err;
}

} // namespace

namespace {

TEST(Demo, WithoutADisplayWritesAPictureAndSaysWhere) {
    std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u TOLV_KEYS '" +
                      std::string(TOLV_SOURCE_DIR) + "/scripts/demo' '" + TOLV_BINARY + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    ASSERT_EQ(pclose(p), 0) << out;
    const std::string says = "the screen went to a picture: ";
    size_t at = out.find(says);
    ASSERT_NE(at, std::string::npos) << out;
    std::string path = out.substr(at + says.size());
    path = path.substr(0, path.find('\n'));
    ASSERT_EQ(path.front(), '/') << "not an absolute path: " << path;
    IndexedPng png = read_indexed_png(path);
    ASSERT_EQ(png.index.size(), 640u * 480u);
    int bars = 0, header = 0;
    for (int y = 100; y <= 380; y++)
        for (int x = 64; x <= 575; x++)
            bars += png.at(x, y) == 1;
    for (int y = 10; y <= 80; y++)
        for (int x = 170; x <= 470; x++)
            header += png.at(x, y) == 4;
    EXPECT_GT(bars, 1000) << "the demo signal shows no bars";
    EXPECT_GT(header, 0);
}

} // namespace
