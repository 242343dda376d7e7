// The program state as the analyser starts: defaults, the fixed tables, the buffers.
#include <gtest/gtest.h>

#include <cmath>

#include "tolv.h"

using namespace tolv;

namespace {

// Fresh process, nothing read yet: the defaults themselves.
TEST(State, StartsOnTheDefaults) {
    EXPECT_EQ(fftlen, 1024);
    EXPECT_EQ(SampleRate, 44100);
    EXPECT_EQ(tolv::logb, 6);
    EXPECT_EQ(logs, 0);
    EXPECT_EQ(ys, 10);
    EXPECT_EQ(ref_freq, 1000);
    EXPECT_EQ(logfreq, 0);
    EXPECT_EQ(logamp, 0);
    EXPECT_EQ(windfunc, 0);
    EXPECT_EQ(gain, 0);
    EXPECT_EQ(deriv, 0);
    EXPECT_EQ(gain3db, 0);
    EXPECT_EQ(windfile, nullptr);
    EXPECT_EQ(alpha, 0.0);
    EXPECT_EQ(DMASize, 2);
    EXPECT_EQ(DMADivisions, 2);
    EXPECT_EQ(DMA, -1);
    EXPECT_EQ(IRQ, -1);
    EXPECT_EQ(SampleSize, 16);
    struct Colour {
        const char *name;
        const rgb &c;
        int r, g, b;
    } colours[] = {
        {"background", background, 0, 0, 20}, {"warn", warn, 20, 0, 0},
        {"graph", graph, 30, 35, 60},         {"tick", tick, 40, 40, 40},
        {"label", label, 50, 20, 45},         {"border", border, 40, 40, 40},
        {"text", text, 55, 55, 25},           {"darkhl", darkhl, 63, 63, 63},
        {"lighthl", lighthl, 55, 55, 55},
    };
    for (auto &c : colours) {
        EXPECT_EQ(c.c.red, c.r) << c.name;
        EXPECT_EQ(c.c.green, c.g) << c.name;
        EXPECT_EQ(c.c.blue, c.b) << c.name;
    }
    EXPECT_EQ(queue_buffer, 0);
    EXPECT_EQ(record_buffer.load(), 0);
    EXPECT_EQ(process_buffer, 0);
}

// Every entry is the rounded level of k/16 in log units; 0 stands for the log of nothing.
TEST(State, LogTableIsTheRoundedLevelOfEachPower) {
    EXPECT_EQ(ln[0], -10000);
    for (int k = 1; k < 32; k++)
        EXPECT_EQ(ln[k], std::floor(1024.0 * std::log2(k / 16.0) + 0.5)) << k;
    EXPECT_EQ(ln[8], -1024);
    EXPECT_EQ(ln[16], 0);
    EXPECT_EQ(ln[31], 977);
}

TEST(State, BuffersStartEmpty) {
    setup_buffers(fftlen);
    for (int i = 0; i < 512; i++)
        EXPECT_EQ(lasty[i], 380) << i;
    EXPECT_EQ(flag[0].load(), 0);
    EXPECT_EQ(flag[1].load(), 0);
    ASSERT_NE(buffer[0], nullptr);
    ASSERT_NE(buffer[1], nullptr);
    EXPECT_NE(buffer[0], buffer[1]);
}

} // namespace
