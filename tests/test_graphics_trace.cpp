// Every graphics call leaves its line in the trace, arguments as called.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "support/run.h"
#include "vga/vga.h"

namespace {

// The trace file is opened at the first traced call, so it is named before main runs.
const std::string trace_file = tolvtest::headless_trace("graphics");
std::string trace_path() {
    return trace_file;
}

TEST(GraphicsTrace, EveryCallIsOneLineWithItsArguments) {
    int16_t driver = 9, mode = 2;
    initgraph(&driver, &mode, "/opt/tolv/drivers");
    setrgbpalette(0, 0, 0, 20);
    setlinestyle(0, 0, 1);
    setcolor(3);
    setfillstyle(1, 0);
    rectangle(62, 98, 577, 382);
    bar(170, 10, 470, 80);
    moveto(61, 100);
    lineto(58, 100);
    moverel(-3, 0);
    linerel(0, -3);
    settextstyle(0, 1, 0);
    settextjustify(1, 2);
    outtext("  689.1");
    outtextxy(320, 10, "Sampling rate: 44100 Hz");
    outtextxy(0, 0, "say \"hi\" \\ \x01\xe9");
    outportb(0x3ce, 5);
    inportb(0x3cf);
    vga_write(0, vga_read(0) | 1); // not traced
    closegraph();
    const std::vector<std::string> want = {
        "initgraph 9 2 \"/opt/tolv/drivers\"",
        "setrgbpalette 0 0 0 20",
        "setlinestyle 0 0 1",
        "setcolor 3",
        "setfillstyle 1 0",
        "rectangle 62 98 577 382",
        "bar 170 10 470 80",
        "moveto 61 100",
        "lineto 58 100",
        "moverel -3 0",
        "linerel 0 -3",
        "settextstyle 0 1 0",
        "settextjustify 1 2",
        "outtext \"  689.1\"",
        "outtextxy 320 10 \"Sampling rate: 44100 Hz\"",
        "outtextxy 0 0 \"say \\\"hi\\\" \\\\ \\x01\\xE9\"",
        "outportb 0x3ce 0x05",
        "inportb 0x3cf -> 0x00",
        "closegraph",
    };
    EXPECT_EQ(tolvtest::read_lines(trace_path()), want);
}

} // namespace
