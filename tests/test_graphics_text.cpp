// Text: the font's glyphs land in the box that direction and justification give, in the
// regions where the analyser puts its header, labels and readout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graphics/font.h"
#include "graphics/graphics.h"
#include "vga/vga.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

Pixels drawn(int colour) {
    std::vector<uint8_t> s(640 * 480);
    tolv::vga::slots(s.data());
    Pixels p;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            if (s[y * 640 + x] == colour) p.insert({x, y});
    return p;
}

// The ink of `text` in the character box whose top left corner is (left, top): horizontal
// left to right, or vertical reading upward (first character at the bottom, glyph tops to
// the left).
Pixels ink(const std::string &text, int left, int top, bool vertical) {
    Pixels p;
    int bottom = top + 8 * static_cast<int>(text.size()) - 1;
    for (size_t i = 0; i < text.size(); i++) {
        const uint8_t *g = tolv::font::glyph(static_cast<unsigned char>(text[i]));
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++)
                if (g[r] & (0x80 >> c)) {
                    int n = static_cast<int>(i);
                    p.insert(vertical ? std::make_pair(left + r, bottom - 8 * n - c)
                                      : std::make_pair(left + 8 * n + c, top + r));
                }
    }
    return p;
}

class Text : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TOLV_VIDEO", "headless", 1);
        initgraph(nullptr, nullptr, "");
        setcolor(4);
    }
    void TearDown() override { closegraph(); }
};

struct Placement {
    const char *name;
    int16_t direction, horiz, vert, x, y;
    bool through_outtext;
    const char *text;
    int left, top; // of the character box
};

const Placement placements[] = {
    // Header lines: centred on x = 320, tops on their rows.
    {"header, odd length", 0, 1, 2, 320, 10, false, "Sampling rate: 44100 Hz", 320 - 92, 10},
    {"header, even length", 0, 1, 2, 320, 70, false, "(0 dB gain at 1000 Hz)", 320 - 88, 70},
    {"cursor prompt", 0, 1, 2, 320, 86, false, "Use arrows to move, Space to continue.", 320 - 152,
     86},
    // Amplitude labels: right edge on x = 55, centred on the tick's row.
    {"amplitude label", 0, 2, 1, 55, 100, true, "-10", 55 - 23, 96},
    {"amplitude label 1.00", 0, 2, 1, 55, 380, true, "1.00", 55 - 31, 376},
    // Frequency labels: vertical, centred on the tick's column, from y = 389 down.
    {"frequency label", 1, 1, 2, 64, 389, true, "  689.1", 60, 389},
    {"frequency label at 576", 1, 1, 2, 576, 389, true, "22050.0", 572, 389},
    // Readout: left edge on x = 0, top on its row.
    {"readout", 0, 0, 2, 0, 22, false, " Freq:   1000 Hz ", 0, 22},
    // The remaining justifications.
    {"left, bottom", 0, 0, 0, 100, 200, false, "Ab", 100, 193},
    {"right, top", 0, 2, 2, 639, 0, false, "end", 616, 0},
    {"centre, centre", 0, 1, 1, 200, 300, false, "mid", 188, 296},
    {"vertical right, bottom", 1, 2, 0, 300, 300, false, "xyz", 293, 277},
    {"vertical left, centre", 1, 0, 1, 200, 100, false, "ab", 200, 92},
};

TEST_F(Text, JustificationPutsTheBoxWhereTheScreenLayoutSays) {
    for (const Placement &p : placements) {
        SCOPED_TRACE(p.name);
        initgraph(nullptr, nullptr, "");
        setcolor(4);
        settextstyle(0, p.direction, 0);
        settextjustify(p.horiz, p.vert);
        if (p.through_outtext) {
            moveto(p.x, p.y);
            outtext(p.text);
        } else {
            outtextxy(p.x, p.y, p.text);
        }
        EXPECT_EQ(drawn(4), ink(p.text, p.left, p.top, p.direction == 1));
    }
}

TEST_F(Text, TextIsDrawnInTheCurrentColourOverWhatIsThere) {
    setfillstyle(1, 1);
    bar(0, 0, 200, 20);
    setcolor(4);
    settextjustify(0, 2);
    outtextxy(3, 5, "over");
    Pixels text = ink("over", 3, 5, false);
    EXPECT_EQ(drawn(4), text);
    EXPECT_EQ(drawn(1).size(), 201u * 21u - text.size()) << "the gaps keep the bar";
}

TEST_F(Text, OuttextMovesThePositionOnlyForHorizontalLeftJustifiedText) {
    settextjustify(0, 2);
    moveto(10, 40);
    outtext("ab");
    outtext("c");
    EXPECT_EQ(drawn(4), ink("abc", 10, 40, false));

    struct {
        int16_t direction, horiz;
    } fixed[] = {{0, 1}, {0, 2}, {1, 0}, {1, 1}};
    for (auto f : fixed) {
        initgraph(nullptr, nullptr, "");
        setcolor(4);
        settextstyle(0, f.direction, 0);
        settextjustify(f.horiz, 2);
        moveto(300, 200);
        outtext("xy");
        Pixels once = drawn(4);
        outtext("xy"); // drawn again in the same place
        EXPECT_EQ(drawn(4), once) << "direction " << f.direction << " horiz " << f.horiz;
    }
}

TEST_F(Text, CharacterSizeScalesEveryPixel) {
    settextstyle(0, 0, 2);
    settextjustify(0, 2);
    outtextxy(0, 0, "H");
    Pixels want;
    for (auto [x, y] : ink("H", 0, 0, false))
        for (int d = 0; d < 4; d++)
            want.insert({2 * x + d % 2, 2 * y + d / 2});
    EXPECT_EQ(drawn(4), want);
}

TEST(Font, EveryPrintableCharacterHasItsOwnGlyphInsideTheCell) {
    std::set<std::string> seen;
    for (int c = 32; c <= 126; c++) {
        const uint8_t *g = tolv::font::glyph(static_cast<unsigned char>(c));
        std::string rows(reinterpret_cast<const char *>(g), 8);
        int bits = 0;
        for (int r = 0; r < 8; r++) {
            bits += __builtin_popcount(g[r]);
            // Columns 0, 6 and 7 stay blank so neighbouring characters never touch.
            EXPECT_EQ(g[r] & 0x83, 0) << "'" << char(c) << "' row " << r;
        }
        if (c == ' ')
            EXPECT_EQ(bits, 0);
        else
            EXPECT_GT(bits, 0) << "'" << char(c) << "' has no ink";
        EXPECT_TRUE(seen.insert(rows).second) << "'" << char(c) << "' looks like another glyph";
    }
}

TEST(Font, BytesOutsidePrintableAsciiShowOneBox) {
    const uint8_t *box = tolv::font::glyph(0x01);
    for (int c : {0x09, 0x7F, 0x80, 0xC3, 0xFF})
        EXPECT_EQ(std::memcmp(tolv::font::glyph(c), box, 8), 0);
    EXPECT_NE(std::memcmp(tolv::font::glyph(' '), box, 8), 0);
    EXPECT_NE(std::memcmp(tolv::font::glyph('O'), box, 8), 0);
}

} // namespace
