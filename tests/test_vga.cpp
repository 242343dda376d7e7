// The VGA model through its ports and byte access, and the analyser's switch between the
// library state and the bar state.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "graphics/graphics.h"
#include "tolv.h"
#include "vga/adapter.h"

namespace {

// The index port picks the register that the data port then reaches, so the order of the two
// writes matters. The index stays selected afterwards.
void gc(uint8_t index, uint8_t value) {
    outportb(0x3ce, index), outportb(0x3cf, value);
}
void seq(uint8_t index, uint8_t value) {
    outportb(0x3c4, index), outportb(0x3c5, value);
}
// Moves the selected index as a side effect, so a later bare access to 0x3cf reaches this
// register.
uint8_t gc_read(uint8_t index) {
    return outportb(0x3ce, index), inportb(0x3cf);
}

uint8_t plane(int p, uint16_t off) {
    return static_cast<uint8_t>(tolv::vga::adapter.mem[off] >> (8 * p));
}
void set_planes(uint16_t off, std::array<uint8_t, 4> b) {
    tolv::vga::adapter.mem[off] = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

struct Registers {
    uint8_t seq[8], gc[16];
    bool operator==(const Registers &o) const {
        return !std::memcmp(seq, o.seq, sizeof seq) && !std::memcmp(gc, o.gc, sizeof gc);
    }
};
Registers registers() {
    Registers r;
    std::memcpy(r.seq, tolv::vga::adapter.seq, sizeof r.seq);
    std::memcpy(r.gc, tolv::vga::adapter.gc, sizeof r.gc);
    return r;
}

// Register states the card may be in before setup_vga: whatever a library or a program left.
struct Prior {
    const char *name;
    std::array<uint8_t, 9> gc; // indexes 0..8
};
const Prior priors[] = {
    {"mode start", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF}},
    {"set/reset on all planes", {0x0F, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF}},
    {"rotate and XOR", {0x00, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x05, 0x0F, 0xFF}},
    {"narrow bit mask", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0x81}},
    {"read map plane 3", {0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x05, 0x0F, 0xFF}},
    {"write mode 2", {0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x05, 0x0F, 0xFF}},
    {"write mode 3, read mode 1", {0x0A, 0x00, 0x07, 0x10, 0x00, 0x0B, 0x05, 0x00, 0xFF}},
    {"every mode bit", {0x05, 0x0A, 0x05, 0x08, 0x02, 0xFF, 0x05, 0x0F, 0x00}},
};

TEST(BarState, ReadModifyWriteChangesPlaneZeroOfThatByteOnly) {
    const uint16_t offsets[] = {0, 100 * 80 + 8, 380 * 80 + 71, 38399};
    for (const Prior &p : priors) {
        SCOPED_TRACE(p.name);
        tolv::vga::reset();
        // The library draws over the whole screen in all planes first.
        setfillstyle(1, 14);
        bar(0, 0, 639, 479);
        setcolor(9);
        moveto(0, 0);
        lineto(639, 479);
        outtextxy(0, 0, "planes 1-3 are the library's");
        for (uint8_t i = 0; i < 9; i++)
            gc(i, p.gc[i]);
        tolv::setup_vga();

        static uint32_t before[65536];
        std::memcpy(before, tolv::vga::adapter.mem, sizeof before);
        for (uint16_t off : offsets) {
            uint8_t original = static_cast<uint8_t>(before[off]);
            for (uint8_t bit = 0x80; bit; bit >>= 1) {
                vga_write(off, vga_read(off) | bit);
                ASSERT_EQ(plane(0, off), original | bit);
                vga_write(off, vga_read(off) & ~bit);
                ASSERT_EQ(plane(0, off), original & ~bit);
                vga_write(off, original);
            }
            vga_write(off, vga_read(off) | 0x24);
            before[off] |= 0x24;
        }
        for (int off = 0; off < 65536; off++)
            ASSERT_EQ(tolv::vga::adapter.mem[off], before[off]) << "offset " << off;
    }
}

TEST(SetupVga, GraphicsModeKeepsBitsFourToSixAndClearsTheRest) {
    // The mask 0x70 turns 0x5A into 0x50, 0x23 into 0x20 and 0x8F into 0x00, so both kept and
    // cleared bits are seen.
    for (uint8_t mode : {0x00, 0xFF, 0x70, 0x8F, 0x5A, 0x23}) {
        SCOPED_TRACE(static_cast<int>(mode));
        tolv::vga::reset();
        gc(5, mode);
        tolv::setup_vga();
        EXPECT_EQ(gc_read(5), mode & 0x70);
    }
}

TEST(SetupVga, GivesTheBarStateFromAnyPriorState) {
    for (const Prior &p : priors) {
        SCOPED_TRACE(p.name);
        tolv::vga::reset();
        for (uint8_t i = 0; i < 9; i++)
            gc(i, p.gc[i]);
        seq(2, 0x0B);
        tolv::setup_vga();
        const auto &card = tolv::vga::adapter;
        EXPECT_EQ(card.gc[1], 0x00);
        EXPECT_EQ(card.gc[3], 0x00);
        EXPECT_EQ(card.gc[4], 0x00);
        EXPECT_EQ(card.gc[5], p.gc[5] & 0x70);
        EXPECT_EQ(card.gc[8], 0xFF);
        EXPECT_EQ(card.seq[2], 0x01);
        // Registers it has no business with are as they were.
        EXPECT_EQ(card.gc[0], p.gc[0]);
        EXPECT_EQ(card.gc[2], p.gc[2]);
        EXPECT_EQ(card.gc[6], p.gc[6]);
        EXPECT_EQ(card.gc[7], p.gc[7]);
    }
}

TEST(CleanupVga, ChangesOnlyTheMapMaskAndSetupAgainGivesTheSameState) {
    tolv::vga::reset();
    // Setup turns 0x5F into 0x50, and masking 0x50 again changes nothing, which is why the second
    // setup can be compared with the first.
    gc(5, 0x5F);
    gc(0, 0x0C);
    tolv::setup_vga();
    Registers bar_state = registers();

    tolv::cleanup_vga();
    Registers library_state = registers();
    EXPECT_EQ(library_state.seq[2], 0x0F);
    // Evens out the one permitted difference, so that comparing the whole sets reveals any other.
    library_state.seq[2] = bar_state.seq[2];
    EXPECT_TRUE(library_state == bar_state) << "cleanup_vga touched more than the Map Mask";

    tolv::setup_vga();
    EXPECT_TRUE(registers() == bar_state);
}

// Write mode 0 with the latches loaded from {0F, F0, AA, 55} and the target byte holding
// {11, 22, 33, 44}; what each plane holds afterwards.
struct WriteCase {
    const char *name;
    uint8_t set_reset, enable, rotate, bit_mask, map_mask, value;
    std::array<uint8_t, 4> planes;
};
// The stages apply in order: rotate, set/reset, function with the latches, bit mask, map mask. In
// the last case set/reset gives plane 1 0xFF, XOR with latch 0xF0 gives 0x0F, and mask 0x0F takes
// the low half from that and the high half from the latch, so 0xFF. Plane 0 is outside map mask
// 0x0E and keeps 0x11.
const WriteCase write_cases[] = {
    {"replace", 0x00, 0x0, 0x00, 0xFF, 0x0F, 0x3C, {0x3C, 0x3C, 0x3C, 0x3C}},
    {"set/reset all planes", 0x05, 0xF, 0x00, 0xFF, 0x0F, 0x3C, {0xFF, 0x00, 0xFF, 0x00}},
    {"set/reset planes 0-1 only", 0x01, 0x3, 0x00, 0xFF, 0x0F, 0x3C, {0xFF, 0x00, 0x3C, 0x3C}},
    {"rotate right by 1", 0x00, 0x0, 0x01, 0xFF, 0x0F, 0x81, {0xC0, 0xC0, 0xC0, 0xC0}},
    {"rotate right by 7", 0x00, 0x0, 0x07, 0xFF, 0x0F, 0x81, {0x03, 0x03, 0x03, 0x03}},
    {"AND with latches", 0x00, 0x0, 0x08, 0xFF, 0x0F, 0x3C, {0x0C, 0x30, 0x28, 0x14}},
    {"OR with latches", 0x00, 0x0, 0x10, 0xFF, 0x0F, 0x3C, {0x3F, 0xFC, 0xBE, 0x7D}},
    {"XOR with latches", 0x00, 0x0, 0x18, 0xFF, 0x0F, 0x3C, {0x33, 0xCC, 0x96, 0x69}},
    {"bit mask keeps latch bits", 0x00, 0x0, 0x00, 0xF0, 0x0F, 0x00, {0x0F, 0x00, 0x0A, 0x05}},
    {"bit mask 0 copies the latches", 0x00, 0x0, 0x00, 0x00, 0x0F, 0xFF, {0x0F, 0xF0, 0xAA, 0x55}},
    {"map mask planes 0 and 2", 0x00, 0x0, 0x00, 0xFF, 0x05, 0x3C, {0x3C, 0x22, 0x3C, 0x44}},
    {"map mask none", 0x00, 0x0, 0x00, 0xFF, 0x00, 0x3C, {0x11, 0x22, 0x33, 0x44}},
    {"set/reset, XOR, bit mask, map mask",
     0x03,
     0xF,
     0x18,
     0x0F,
     0x0E,
     0x00,
     {0x11, 0xFF, 0xAA, 0x55}},
};

TEST(WriteMode0, SetResetRotateFunctionBitMaskAndMapMask) {
    for (const WriteCase &c : write_cases) {
        SCOPED_TRACE(c.name);
        tolv::vga::reset();
        // The latch source and the target hold different bytes, so a result shows whether kept
        // bits came from the latches or from the old target. A read of offset 200 before the write
        // would reload the latches and spoil that.
        set_planes(100, {0x0F, 0xF0, 0xAA, 0x55});
        set_planes(200, {0x11, 0x22, 0x33, 0x44});
        vga_read(100); // loads the latches
        gc(0, c.set_reset), gc(1, c.enable), gc(3, c.rotate), gc(8, c.bit_mask);
        seq(2, c.map_mask);
        vga_write(200, c.value);
        for (int p = 0; p < 4; p++)
            EXPECT_EQ(plane(p, 200), c.planes[p]) << "plane " << p;
    }
}

TEST(Reads, ReadMapSelectChoosesThePlane) {
    tolv::vga::reset();
    set_planes(100, {0x0F, 0xF0, 0xAA, 0x55});
    const uint8_t want[4] = {0x0F, 0xF0, 0xAA, 0x55};
    for (uint8_t p = 0; p < 4; p++) {
        gc(4, p);
        EXPECT_EQ(vga_read(100), want[p]) << "plane " << int(p);
    }
}

TEST(Memory, OffsetsPastTheScreenAreMemoryThatIsNotShown) {
    tolv::vga::reset();
    static uint8_t shown[640 * 480];
    // 38400 is 80 * 480, the first offset past the last visible byte.
    vga_write(38400, 0xFF);
    vga_write(65535, 0x5A);
    EXPECT_EQ(vga_read(65535), 0x5A);
    tolv::vga::slots(shown);
    for (uint8_t s : shown)
        ASSERT_EQ(s, 0);
}

TEST(Ports, IndexAndDataReadBackAndUnusedPortsFloat) {
    tolv::vga::reset();
    outportb(0x3ce, 8);
    EXPECT_EQ(inportb(0x3ce), 8);
    outportb(0x3cf, 0x42);
    EXPECT_EQ(inportb(0x3cf), 0x42);
    // Leaves index 2 selected, which the next two reads rely on.
    seq(2, 0x03);
    EXPECT_EQ(inportb(0x3c4), 2);
    EXPECT_EQ(inportb(0x3c5), 0x03);
    // DAC through its ports, three levels an entry, six bits each.
    outportb(0x3c8, 9);
    // The three levels follow one another without setting the entry again. Only the low six bits
    // are kept, so 0x7F reads back as 0x3F.
    for (uint8_t v : {0x7F, 0x01, 0x20})
        outportb(0x3c9, v);
    // Reading has its own index port; setting it starts again at the first level of entry 9.
    outportb(0x3c7, 9);
    EXPECT_EQ(inportb(0x3c9), 0x3F);
    EXPECT_EQ(inportb(0x3c9), 0x01);
    EXPECT_EQ(inportb(0x3c9), 0x20);
    EXPECT_EQ(inportb(0x3da + 1), 0xFF);
}

// The rows a display must convert again: exactly those written, every row after a colour
// changes, and none once the record is taken.
TEST(ChangedRows, EachWriteMarksItsRowAndAColourMarksThemAll) {
    static bool rows[tolv::vga::height];
    auto marked = [] {
        std::vector<int> list;
        if (!tolv::vga::take_changed(rows)) return list;
        for (int y = 0; y < tolv::vga::height; y++)
            if (rows[y]) list.push_back(y);
        EXPECT_FALSE(list.empty()) << "told of a change that no row shows";
        return list;
    };
    tolv::vga::reset();
    EXPECT_EQ(marked().size(), 480u) << "a mode start changes every row";
    EXPECT_TRUE(marked().empty()) << "taking the record empties it";

    tolv::setup_vga();
    vga_write(5 * 80 + 79, vga_read(5 * 80 + 79) | 1); // the bar state's fast path
    vga_write(479 * 80, 0x80);
    vga_write(38400, 0xFF); // memory past the screen
    vga_write(65535, 0xFF);
    EXPECT_EQ(marked(), (std::vector<int>{5, 479}));

    gc(3, 0x18); // XOR: the general path
    vga_write(200 * 80 + 3, 0x10);
    tolv::cleanup_vga();
    setcolor(4);
    moveto(10, 7);
    lineto(12, 8); // the library's pixels
    setfillstyle(1, 2);
    bar(0, 300, 639, 301);
    EXPECT_EQ(marked(), (std::vector<int>{7, 8, 200, 300, 301}));

    outportb(0x3c8, 3);
    outportb(0x3c9, 10);
    EXPECT_EQ(marked().size(), 480u) << "a DAC level through the ports";
    setrgbpalette(1, 1, 2, 3);
    EXPECT_EQ(marked().size(), 480u) << "a DAC entry from the library";
    EXPECT_TRUE(marked().empty());
}

// What leaves every pixel and colour as it was is no change: a display that trusted such a
// mark would convert and present a still picture again and again.
TEST(ChangedRows, WritesThatChangeNothingMarkNothing) {
    static bool rows[tolv::vga::height];
    tolv::vga::reset();
    tolv::setup_vga();
    vga_write(40 * 80 + 9, 0x81);
    setrgbpalette(6, 10, 20, 30);
    tolv::vga::take_changed(rows);

    vga_write(40 * 80 + 9, vga_read(40 * 80 + 9)); // the bar state's path
    vga_write(41 * 80 + 9, vga_read(41 * 80 + 9) & 0x7F);
    gc(3, 0x08); // AND with the latches: the general path
    vga_read(40 * 80 + 9);
    vga_write(40 * 80 + 9, 0xFF);
    gc(3, 0x00);
    setrgbpalette(6, 10, 20, 30);
    outportb(0x3c8, 6); // the same levels through the ports
    for (uint8_t v : {10, 20, 30})
        outportb(0x3c9, v);
    tolv::cleanup_vga();
    setfillstyle(1, 0);
    bar(0, 300, 639, 301); // background on background
    EXPECT_FALSE(tolv::vga::take_changed(rows));

    setrgbpalette(6, 10, 20, 31);
    EXPECT_TRUE(tolv::vga::take_changed(rows)) << "one level changed";
}

} // namespace
