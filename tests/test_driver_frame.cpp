// The frame step against the real card (fast generator) and the VGA model: pre-filter and
// window, the clipping warning, the hand-back, and the incremental bars in plane 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "card/card.h"
#include "graphics/graphics.h"
#include "realfft.h"
#include "support/newton.h"
#include "tolv.h"
#include "vga/adapter.h"

using namespace tolv;

namespace {

// Plane p of the byte that holds pixel (c, r).
bool pixel(int plane, int c, int r) {
    uint32_t word = tolv::vga::adapter.mem[r * 80 + c / 8];
    return (word >> (8 * plane)) & (0x80u >> (c % 8));
}

class FrameStep : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("TOLV_AUDIO", "tone:1000", 1);
        setenv("TOLV_PACE", "fast", 1);
        setenv("TOLV_VIDEO", "headless", 1);
        int16_t d = 9, m = 2;
        initgraph(&d, &m, "");
        setrgbpalette(0, background.red, background.green, background.blue);
        setup_buffers(fftlen);
        compute_window_function();
        setup_xscale();
        setup_linscales();
        InitializeFFT(fftlen);
        setup_vga();
        ASSERT_EQ(OpenPCMBuffering(DMA, IRQ, DMASize, DMADivisions), 0);
        ASSERT_EQ(PCMState(SampleRate, Stereo, Compression, SampleSize), 0);
        ASSERT_NE(RecordThisBlock((char *)buffer[0], 2L * fftlen, callback1), 0);
        queue_buffer = 1;
    }
    static void TearDownTestSuite() {
        ClosePCMBuffering();
        closegraph();
    }

    void SetUp() override {
        deriv = 0;
        logamp = 0;
        logfreq = 0;
        setup_xscale();
        setup_linscales();
        for (int16_t n = 0; n < fftlen; n++)
            wind[n] = 32767;
    }

    // Runs one frame on the given samples as the main loop would.
    void frame(const std::vector<int16_t> &s) {
        ASSERT_EQ(flag[process_buffer].load(), 1) << "the card has not completed the block";
        std::memcpy(buffer[process_buffer], s.data(), 2 * s.size());
        frame_step();
    }

    // What fftdata must hold: the given pre-transform values through realfft.
    std::vector<int16_t> transformed(std::vector<int16_t> pre) {
        realfft(pre.data());
        return pre;
    }

    std::vector<int16_t> fft() { return std::vector<int16_t>(fftdata, fftdata + fftlen); }

    static const uint8_t *slot0() {
        return tolv::vga::adapter.dac[tolv::vga::adapter.attribute[0]];
    }
};

TEST_F(FrameStep, ClippingWarningFollowsEachBlock) {
    struct Case {
        const char *name;
        int16_t deriv;
        int16_t sample; // placed at index 100 of an otherwise quiet block
        bool warns;
    } cases[] = {
        {"top of the range", 0, 32767, true},
        {"bottom of the range", 0, -32768, true},
        {"just inside, top", 0, 32766, false},
        {"just inside, bottom", 0, -32767, false},
        {"raw sample tested under first difference", 1, 32767, true},
        {"raw sample tested under second difference", 2, -32768, true},
        {"inside under second difference", 2, 32766, false},
    };
    for (auto &c : cases) {
        deriv = c.deriv;
        std::vector<int16_t> s(fftlen, 5);
        s[100] = c.sample;
        frame(s);
        const rgb &want = c.warns ? warn : background;
        EXPECT_EQ(slot0()[0], want.red) << c.name;
        EXPECT_EQ(slot0()[1], want.green) << c.name;
        EXPECT_EQ(slot0()[2], want.blue) << c.name;
        frame(std::vector<int16_t>(fftlen, 5)); // a clean block takes the warning away
        EXPECT_EQ(slot0()[0], background.red) << c.name;
        EXPECT_EQ(slot0()[2], background.blue) << c.name;
    }
}

TEST_F(FrameStep, PreFilterAndWindow) {
    // deriv 0, w = 1.0: the shift rounds towards minus infinity.
    {
        std::vector<int16_t> s(fftlen, 0), pre(fftlen, 0);
        s[0] = 1, s[1] = -1, s[2] = 1000;
        pre[0] = 0, pre[1] = -1, pre[2] = 999;
        frame(s);
        EXPECT_EQ(fft(), transformed(pre)) << "plain window";
    }
    // deriv 1: a constant block differences to nothing.
    {
        deriv = 1;
        frame(std::vector<int16_t>(fftlen, 1234));
        EXPECT_EQ(fft(), std::vector<int16_t>(fftlen, 0)) << "first difference of a constant";
    }
    // deriv 2: a ramp gives 0, step * w[1] / 32768 rounded down, then 0.
    {
        deriv = 2;
        for (int16_t n = 0; n < fftlen; n++)
            wind[n] = 20000;
        std::vector<int16_t> s(fftlen), pre(fftlen, 0);
        for (int n = 0; n < fftlen; n++)
            s[n] = static_cast<int16_t>(-7 * n + 3000);
        pre[1] = static_cast<int16_t>((-7 * 20000) >> 15); // -5 (floor of -4.27)
        frame(s);
        EXPECT_EQ(pre[1], -5);
        EXPECT_EQ(fft(), transformed(pre)) << "second difference of a ramp";
    }
    // deriv 2 at full swing: the filtered value leaves 16 bits and wraps in the store.
    {
        deriv = 2;
        std::vector<int16_t> s(fftlen, 0), pre(fftlen, 0);
        s[1] = 32767, s[2] = -32768, s[3] = 32767;
        // d = s[n] - 2 s[n-1] + s[n-2]: up to four times full scale; w = 20000
        const int64_t d[] = {0, 32767, -98302, 131070, -98302, 32767};
        for (int n = 1; n < 6; n++)
            pre[n] = static_cast<int16_t>(static_cast<uint16_t>((d[n] * 20000) >> 15));
        frame(s);
        EXPECT_EQ(fft(), transformed(pre)) << "wrapped second difference";
    }
}

TEST_F(FrameStep, BarsAreRedrawnInPlaneZeroOnly) {
    // Something the library drew in planes 1-3 inside the bar area must survive the bars.
    for (int r = 150; r < 160; r++)
        for (int b = 8; b < 72; b++)
            tolv::vga::adapter.mem[r * 80 + b] |= 0xA5A5A500u;

    // Silence: every magnitude is 1, every height 0, so only the base line is set.
    frame(std::vector<int16_t>(fftlen, 0));
    for (int c = 64; c < 576; c++) {
        ASSERT_TRUE(pixel(0, c, 380)) << c;
        for (int r = 100; r < 380; r++)
            ASSERT_FALSE(pixel(0, c, r)) << c << "," << r;
        EXPECT_EQ(lasty[c - 64], 380);
    }

    // 16385 windowed by 32767 is 16384, which reads 32768 in bin 0 (stored as -32768, the
    // same power): exactly a full-height bar in column 0 only.
    frame(std::vector<int16_t>(fftlen, 16385));
    EXPECT_EQ(lasty[0], 100);
    for (int r = 100; r <= 380; r++)
        ASSERT_TRUE(pixel(0, 64, r)) << r;
    EXPECT_EQ(lasty[1], 380);
    EXPECT_FALSE(pixel(0, 65, 379));

    // Back to silence: the bar shrinks to the base line, which is never cleared.
    frame(std::vector<int16_t>(fftlen, 0));
    EXPECT_EQ(lasty[0], 380);
    for (int r = 100; r < 380; r++)
        ASSERT_FALSE(pixel(0, 64, r)) << r;
    EXPECT_TRUE(pixel(0, 64, 380));

    for (int r = 150; r < 160; r++)
        for (int b = 8; b < 72; b++)
            ASSERT_EQ(tolv::vga::adapter.mem[r * 80 + b] & 0xFFFFFF00u, 0xA5A5A500u)
                << r << "," << b;
}

TEST_F(FrameStep, HeightsClampRepeatAndVanish) {
    // Huge multipliers clamp at row 100; a shift of 32 or more gives no bar at all; a -1
    // column repeats the column to its left.
    for (int i = 0; i < 512; i++)
        yscale[i] = 65535;
    shift = 0;
    x[1] = -1;
    x[2] = -1;
    std::vector<int16_t> s(fftlen);
    for (int n = 0; n < fftlen; n++)
        s[n] = static_cast<int16_t>((n * 7919) % 2001 - 1000);
    frame(s);
    for (int i = 0; i < 512; i++)
        EXPECT_EQ(lasty[i], 100) << i;

    for (int i = 0; i < 512; i++)
        yscale[i] = 65535;
    shift = 32;
    frame(s);
    for (int i = 0; i < 512; i++)
        EXPECT_EQ(lasty[i], 380) << i;

    setup_linscales();
    yscale[0] = 65535;
    frame(std::vector<int16_t>(fftlen, 16385)); // bin 0 at full scale, every other bin silent
    EXPECT_EQ(lasty[0], 100);
    EXPECT_EQ(lasty[1], 100) << "a -1 column repeats its left neighbour";
    EXPECT_EQ(lasty[2], 100);
    EXPECT_EQ(lasty[3], 380);
}

// The bars column by column as the redraw was first written: each column's own bin, level or
// root (Newton's iteration), height, and a walk from the old top to the new one in a plane of
// its own. The drawn plane, the tops and the changed rows must match it frame after frame on
// every axis, with bins that jump, creep or stand still, and with pixels of the bar area
// flipped between frames by someone else (as the cursor's line does).
TEST_F(FrameStep, BarsMatchTheColumnByColumnRedraw) {
    static uint8_t plane[480 * 80];
    static bool rows[480];
    std::mt19937 gen(11);
    for (int axes = 0; axes < 4; axes++) {
        SCOPED_TRACE(axes);
        logfreq = axes & 1;
        logamp = axes >> 1;
        setup_xscale();
        setup_scales();
        frame(std::vector<int16_t>(fftlen, 0));
        for (int i = 0; i < 480 * 80; i++)
            plane[i] = static_cast<uint8_t>(tolv::vga::adapter.mem[i]);
        int16_t top[512];
        std::memcpy(top, lasty, sizeof top);
        for (int f = 0; f < 300; f++) {
            // Full range, quiet, or the last frame with a few bins moved.
            const int kind = f % 3;
            std::uniform_int_distribution<int> full(-32768, 32767), quiet(-40, 40);
            for (int n = 0; n < fftlen; n++) {
                if (kind == 0)
                    fftdata[n] = static_cast<int16_t>(full(gen));
                else if (kind == 1)
                    fftdata[n] = static_cast<int16_t>(quiet(gen));
                else if (gen() % 64 == 0)
                    fftdata[n] = static_cast<int16_t>(full(gen) >> (gen() % 16));
            }
            for (int k = 0; k < 20; k++) {
                const int off = (100 + gen() % 281) * 80 + 8 + gen() % 64;
                const uint8_t flip = static_cast<uint8_t>(1u << (gen() % 8));
                tolv::vga::adapter.mem[off] ^= flip;
                plane[off] ^= flip;
            }
            std::vector<uint8_t> before(plane, plane + sizeof plane);
            tolv::vga::take_changed(rows);

            int16_t y = 380;
            for (int i = 0; i < 512; i++) {
                const int c = 64 + i;
                if (x[i] != -1) {
                    const int bri = BitReversed[x[i]];
                    const int32_t re = fftdata[bri], im = fftdata[bri + 1];
                    const uint32_t a2 = static_cast<uint32_t>(re * re + im * im);
                    int64_t root;
                    if (logamp) {
                        uint32_t p = a2;
                        root = 4096;
                        while (p >= 32)
                            root += 1024, p /= 2;
                        root = root + ln[p] - ybase[i];
                        if (root < 0) root = 0;
                    } else {
                        root = tolvtest::newton_root(a2);
                    }
                    const uint32_t h =
                        shift >= 32 ? 0 : (static_cast<uint32_t>(root) * yscale[i]) >> shift;
                    const int64_t t = 380 - static_cast<int64_t>(h);
                    y = t < 100 ? 100 : static_cast<int16_t>(t);
                }
                const uint8_t bit = 0x80 >> (c % 8);
                if (top[i] < y)
                    for (int r = top[i]; r < y; r++)
                        plane[r * 80 + c / 8] &= ~bit;
                else
                    for (int r = y; r <= top[i]; r++)
                        plane[r * 80 + c / 8] |= bit;
                top[i] = y;
            }
            draw_bars();

            ASSERT_EQ(std::memcmp(lasty, top, sizeof top), 0) << "frame " << f;
            tolv::vga::take_changed(rows);
            for (int r = 0; r < 480; r++) {
                bool changed = false;
                for (int b = 0; b < 80; b++) {
                    ASSERT_EQ(static_cast<uint8_t>(tolv::vga::adapter.mem[r * 80 + b]),
                              plane[r * 80 + b])
                        << "frame " << f << ", row " << r << ", byte " << b;
                    changed |= before[r * 80 + b] != plane[r * 80 + b];
                }
                ASSERT_EQ(rows[r], changed) << "frame " << f << ", row " << r;
            }
        }
    }
}

// The tops column by column from the tables as they stand: each column's own bin, its level or
// root (Newton's iteration), its height.
std::vector<int16_t> tops_from_the_tables() {
    std::vector<int16_t> tops(512);
    int16_t y = 380;
    for (int i = 0; i < 512; i++) {
        if (x[i] != -1) {
            const int bri = BitReversed[x[i]];
            const int32_t re = fftdata[bri], im = fftdata[bri + 1];
            uint32_t a2 = static_cast<uint32_t>(re * re + im * im);
            int64_t root;
            if (logamp) {
                root = 4096;
                while (a2 >= 32)
                    root += 1024, a2 /= 2;
                root = root + ln[a2] - ybase[i];
                if (root < 0) root = 0;
            } else {
                int32_t r = 32, m;
                do {
                    m = static_cast<int32_t>(a2 / static_cast<uint32_t>(r));
                    r = (r + m) / 2;
                } while (r - m > 1 || m - r > 1);
                root = r;
            }
            const uint32_t h = shift >= 32 ? 0 : (static_cast<uint32_t>(root) * yscale[i]) >> shift;
            y = h >= 280 ? 100 : static_cast<int16_t>(380 - static_cast<int16_t>(h));
        }
        tops[i] = y;
    }
    return tops;
}

// Whatever the bars are worked out from may change between two frames of one transform, by the
// keys or by anyone writing the tables: the second frame's bars follow the tables as they are,
// also where a bar the change lifts stood on the base line before.
TEST_F(FrameStep, BarsFollowTablesChangedBetweenFrames) {
    // A bin's pair in fftdata.
    auto bin = [](int k, int16_t re, int16_t im) {
        fftdata[BitReversed[k]] = re;
        fftdata[BitReversed[k] + 1] = im;
    };
    // A height that is just below one row at a scale of 50000 and at least one at 65535.
    auto just_below_a_row = [] { return static_cast<int16_t>((1 << shift) / 57000); };
    struct Case {
        const char *name;
        int16_t logamp;
        std::function<void()> prepare, change;
    } cases[] = {
        {"one column's scale", 0,
         [&] {
             const int16_t r = just_below_a_row();
             bin(40, r, 0);
             yscale[40] = 50000;
         },
         [] { yscale[40] = 65535; }},
        // a root of 100 is below one row at the default shift, above it at one less
        {"the shift", 0, [&] { bin(46, 100, 0); }, [] { shift--; }},
        {"one column's bin", 0, [] {}, [] { x[41] = 90; }},
        {"a column that now repeats its left neighbour", 0, [] {}, [] { x[91] = -1; }},
        {"one column's base level", 1, [&] { bin(43, 0, 0); }, [] { ybase[43] = -20000; }},
        {"one column's scale, logarithmic", 1,
         [&] {
             bin(44, 100, 0);
             ybase[44] = static_cast<int16_t>(power_level(100 * 100) - just_below_a_row());
             yscale[44] = 50000;
         },
         [] { yscale[44] = 65535; }},
        // a root of 10 shows no bar; its level does, above a base line of 0
        {"the amplitude axis alone", 0,
         [&] {
             bin(45, 10, 0);
             ybase[45] = 0;
         },
         [] { logamp = 1; }},
    };
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> moderate(-3000, 3000);
    for (auto &c : cases) {
        logamp = c.logamp;
        setup_xscale();
        setup_scales();
        for (int n = 0; n < fftlen; n++)
            fftdata[n] = static_cast<int16_t>(moderate(gen));
        bin(90, 20000, 0); // a bin that stands out, for the columns that come to show it
        c.prepare();
        draw_bars();
        const std::vector<int16_t> before(lasty, lasty + 512);
        ASSERT_EQ(before, tops_from_the_tables()) << c.name;

        c.change();
        const std::vector<int16_t> want = tops_from_the_tables();
        ASSERT_NE(want, before) << c.name << ": the change must move a bar";
        draw_bars();
        EXPECT_EQ(std::vector<int16_t>(lasty, lasty + 512), want) << c.name;
    }
}

TEST_F(FrameStep, HandsTheOtherBlockBackBeforeTheTransform) {
    const int16_t before_process = process_buffer, before_queue = queue_buffer;
    frame(std::vector<int16_t>(fftlen, 0));
    EXPECT_EQ(process_buffer, before_process == 0 ? 1 : 0);
    EXPECT_EQ(queue_buffer, before_queue == 0 ? 1 : 0);
    // Fast pacing completes the handed-over block at once: it is the one the loop takes next.
    EXPECT_EQ(flag[process_buffer].load(), 1);
    EXPECT_EQ(flag[before_process].load(), 0);
}

} // namespace
