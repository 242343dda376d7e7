// The capture ring's indices and flags as the analyser's own callback and frame step move
// them, through the real card, in this process.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "card/card.h"
#include "graphics/graphics.h"
#include "realfft.h"
#include "tolv.h"

using namespace tolv;

namespace {

struct Ring {
    int16_t queue, record, process, flag0, flag1;
    bool operator==(const Ring &) const = default;
};

std::ostream &operator<<(std::ostream &o, const Ring &r) {
    return o << "queue " << r.queue << " record " << r.record << " process " << r.process
             << " flags " << r.flag0 << r.flag1;
}

Ring ring() {
    return {queue_buffer, record_buffer, process_buffer, flag[0], flag[1]};
}

// Start-up as main does it, up to the first block handed over, on a tone paced fast (each
// block completes before the call that handed it over returns).
void start(const char *fault) {
    queue_buffer = process_buffer = 0; // a run before this one in the same process
    record_buffer = 0;
    setenv("TOLV_AUDIO", "tone:1000", 1);
    setenv("TOLV_PACE", "fast", 1);
    setenv("TOLV_VIDEO", "headless", 1);
    setenv("TOLV_FAULT", fault, 1);
    setup_buffers(fftlen);
    compute_window_function();
    setup_xscale();
    setup_linscales();
    InitializeFFT(fftlen);
    int16_t driver = 9, mode = 2;
    initgraph(&driver, &mode, "");
    setup_vga();
    ASSERT_EQ(OpenPCMBuffering(DMA, IRQ, DMASize, DMADivisions), 0);
    ASSERT_EQ(PCMState(SampleRate, Stereo, Compression, SampleSize), 0);
    ASSERT_NE(RecordThisBlock((char *)buffer[queue_buffer], 2L * fftlen, callback1), 0);
    queue_buffer = 1;
}

TEST(Ring, AfterTheFirstFrameStepBlockOneIsWithTheCardUntilItCompletes) {
    start("stall:1"); // block 1 never completes
    EXPECT_EQ(ring(), (Ring{1, 1, 0, 1, 0})) << "block 0 complete, nothing with the card";
    frame_step();
    EXPECT_EQ(ring(), (Ring{0, 1, 1, 0, 0}));
    EXPECT_EQ(card::blocks_completed(), 1u);
    ClosePCMBuffering();
    EXPECT_EQ(ring(), (Ring{0, 1, 1, 0, 0})) << "closing completes nothing here";
}

TEST(Ring, TheTwoBlocksTakeTurnsForTheWholeRun) {
    start("");
    for (int step = 0; step < 9; step++) {
        SCOPED_TRACE(step);
        int16_t k = step % 2; // the block just completed, which the frame step takes
        ASSERT_EQ(ring(), (Ring{(int16_t)(1 - k), (int16_t)(1 - k), k, (int16_t)(k == 0),
                                (int16_t)(k == 1)}));
        frame_step();
        EXPECT_EQ(card::blocks_completed(), (uint64_t)step + 2);
    }
    ClosePCMBuffering();
}

} // namespace
