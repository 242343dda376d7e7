// The graphics library drawing into the VGA model: mode start, palette, lines, rectangles, bars,
// the current position and the Map Mask.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "display/display.h"
#include "graphics/graphics.h"
#include "vga/adapter.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

class Graphics : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TOLV_VIDEO", "headless", 1);
        int16_t driver = 9, mode = 2;
        initgraph(&driver, &mode, "");
    }
    void TearDown() override { closegraph(); }

    static std::vector<uint8_t> screen() {
        std::vector<uint8_t> s(640 * 480);
        tolv::vga::slots(s.data());
        return s;
    }
    // Every pixel that is not slot 0.
    static Pixels drawn() {
        Pixels p;
        auto s = screen();
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++)
                if (s[y * 640 + x]) p.insert({x, y});
        return p;
    }
    static int slot(int x, int y) { return screen()[y * 640 + x]; }
};

TEST_F(Graphics, ModeStartClearsPlanesAndLoadsTheDefaultPalette) {
    setfillstyle(1, 15);
    bar(0, 0, 639, 479);
    setrgbpalette(1, 1, 2, 3);
    int16_t driver = 9, mode = 2;
    initgraph(&driver, &mode, "");
    EXPECT_TRUE(drawn().empty());
    struct {
        int slot;
        uint8_t r, g, b;
    } want[] = {
        {0, 0, 0, 0},       {1, 0, 0, 170},      {2, 0, 170, 0},    {3, 0, 170, 170},
        {4, 170, 0, 0},     {5, 170, 0, 170},    {6, 170, 85, 0},   {7, 170, 170, 170},
        {8, 85, 85, 85},    {9, 85, 85, 255},    {10, 85, 255, 85}, {12, 255, 85, 85},
        {14, 255, 255, 85}, {15, 255, 255, 255},
    };
    for (auto w : want) {
        uint8_t rgb[16][3];
        tolv::vga::palette(rgb);
        EXPECT_EQ(rgb[w.slot][0], w.r) << "slot " << w.slot;
        EXPECT_EQ(rgb[w.slot][1], w.g) << "slot " << w.slot;
        EXPECT_EQ(rgb[w.slot][2], w.b) << "slot " << w.slot;
    }
    EXPECT_EQ(tolv::vga::adapter.seq[2], 0x0F) << "the library state writes all planes";
}

TEST_F(Graphics, SetRgbPaletteLoadsTheDacEntryOfTheSlotWidenedToEightBits) {
    struct {
        int16_t colour, r, g, b;
        int slot;
        uint8_t want[3];
    } cases[] = {
        {3, 40, 40, 40, 3, {162, 162, 162}}, // (40 << 2) | (40 >> 4)
        {0, 0, 0, 20, 0, {0, 0, 81}},
        {7, 63, 63, 63, 7, {255, 255, 255}},
        {5, 1, 16, 32, 5, {4, 65, 130}},
        // Slot 6 shows DAC 20, so loading DAC 6 leaves it brown.
        {6, 63, 0, 0, 6, {170, 85, 0}},
        // The DAC keeps six bits of a level.
        {2, 64 + 10, 0, 0, 2, {40, 0, 0}},
    };
    for (auto c : cases) {
        setrgbpalette(c.colour, c.r, c.g, c.b);
        uint8_t rgb[16][3];
        tolv::vga::palette(rgb);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(rgb[c.slot][k], c.want[k]) << "slot " << c.slot;
    }
}

TEST_F(Graphics, LinesIncludeBothEndsAndAreOnePixelWide) {
    struct {
        const char *name;
        int16_t x1, y1, x2, y2;
    } cases[] = {
        {"horizontal", 10, 20, 30, 20},
        {"vertical upward", 5, 40, 5, 11},
        {"diagonal", 0, 0, 9, 9},
        {"shallow", 100, 100, 160, 120},
        {"steep reversed", 50, 90, 40, 10},
        {"single point", 7, 7, 7, 7},
        {"clipped at the edge", 630, 470, 650, 490},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        int16_t driver = 9, mode = 2;
        initgraph(&driver, &mode, "");
        setcolor(3);
        moveto(c.x1, c.y1);
        lineto(c.x2, c.y2);
        Pixels p = drawn();
        int dx = std::abs(c.x2 - c.x1), dy = std::abs(c.y2 - c.y1);
        bool clipped = c.x2 > 639;
        if (!clipped) {
            EXPECT_EQ(p.size(), static_cast<size_t>(std::max(dx, dy) + 1));
            EXPECT_TRUE(p.count({c.x2, c.y2}));
        } else {
            EXPECT_EQ(p.size(), 10u); // 630..639 on the screen
        }
        EXPECT_TRUE(p.count({c.x1, c.y1}));
        // One pixel for every step along the longer axis: never two in a row or column.
        std::set<int> major;
        for (auto [x, y] : p)
            major.insert(dx >= dy ? x : y);
        EXPECT_EQ(major.size(), p.size());
        for (auto [x, y] : p)
            EXPECT_EQ(slot(x, y), 3);
    }
}

TEST_F(Graphics, RectangleIsExactlyItsInclusiveOutline) {
    setcolor(3);
    rectangle(62, 98, 577, 382);
    Pixels want;
    for (int x = 62; x <= 577; x++)
        want.insert({x, 98}), want.insert({x, 382});
    for (int y = 98; y <= 382; y++)
        want.insert({62, y}), want.insert({577, y});
    EXPECT_EQ(drawn(), want);
    EXPECT_EQ(slot(62, 98), 3);
}

TEST_F(Graphics, SolidBarFillsItsInclusiveAreaAndEmptyFillClears) {
    setfillstyle(1, 5);
    bar(13, 7, 29, 9); // crosses byte boundaries at both ends
    Pixels want;
    for (int y = 7; y <= 9; y++)
        for (int x = 13; x <= 29; x++)
            want.insert({x, y});
    EXPECT_EQ(drawn(), want);
    EXPECT_EQ(slot(13, 7), 5);

    setfillstyle(1, 0); // how the analyser clears a region
    bar(20, 0, 40, 8);
    for (int y = 7; y <= 9; y++)
        for (int x = 13; x <= 29; x++)
            EXPECT_EQ(slot(x, y), (x >= 20 && y <= 8) ? 0 : 5);

    setfillstyle(0, 9); // empty: background whatever the colour
    bar(0, 0, 639, 479);
    EXPECT_TRUE(drawn().empty());
}

TEST_F(Graphics, CurrentPositionMovesWithLinetoLinerelMoverel) {
    setcolor(2);
    moveto(10, 10);
    lineto(20, 10);  // now at (20, 10)
    linerel(0, 5);   // to (20, 15)
    moverel(-10, 0); // to (10, 15), nothing drawn
    linerel(0, -5);  // back up to (10, 10)
    Pixels want;
    for (int x = 10; x <= 20; x++)
        want.insert({x, 10});
    for (int y = 10; y <= 15; y++)
        want.insert({20, y}), want.insert({10, y});
    EXPECT_EQ(drawn(), want);
    // The tick mark of the axes: a 3-pixel linerel covers 4 pixels.
    initgraph(nullptr, nullptr, "");
    setcolor(3);
    moveto(61, 380);
    linerel(-3, 0);
    EXPECT_EQ(drawn(), (Pixels{{58, 380}, {59, 380}, {60, 380}, {61, 380}}));
}

TEST_F(Graphics, DrawsOnlyIntoThePlanesTheMapMaskEnables) {
    setfillstyle(1, 0x0A); // planes 1 and 3
    bar(0, 0, 15, 0);
    outportb(0x3c4, 2);
    outportb(0x3c5, 0x05); // planes 0 and 2 only
    setcolor(15);
    moveto(0, 0);
    lineto(7, 0);
    setfillstyle(1, 0);
    bar(8, 0, 15, 0);
    // Pixels 0-7: planes 0 and 2 set by the line, 1 and 3 kept from the bar; 8-15: the clear
    // reached planes 0 and 2 only.
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(slot(x, 0), 0x0F);
    for (int x = 8; x < 16; x++)
        EXPECT_EQ(slot(x, 0), 0x0A);
}

TEST_F(Graphics, LinePatternsThicknessAndFillPatterns) {
    setcolor(2);
    setlinestyle(1, 0, 1); // dotted: 1100 repeated along the line
    moveto(0, 0);
    lineto(15, 0);
    setlinestyle(4, 0x8001, 3); // the caller's pattern, three pixels wide
    moveto(0, 10);
    lineto(15, 10);
    for (int x = 0; x < 16; x++) {
        EXPECT_EQ(slot(x, 0), (x & 2) ? 0 : 2) << "dotted at " << x;
        bool on = x == 0 || x == 15;
        for (int y = 9; y <= 11; y++)
            EXPECT_EQ(slot(x, y), on ? 2 : 0) << x << "," << y;
    }
    setfillstyle(2, 5); // horizontal lines: two rows on, two off, background between
    bar(100, 100, 103, 107);
    for (int y = 100; y <= 107; y++)
        EXPECT_EQ(slot(101, y), (y & 2) ? 0 : 5) << "row " << y;
}

TEST_F(Graphics, DisplayIsHeadlessWithNoWindowKeys) {
    tolv::keys::Key k;
    EXPECT_FALSE(tolv::display::has_window());
    EXPECT_FALSE(tolv::display::pop_key(&k));
    EXPECT_FALSE(tolv::display::quit_requested());
}

} // namespace
