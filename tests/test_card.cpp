// The card library's call contract, its generators, faults, drops and pacing, in-process.
#include <sndfile.h>

#include "card/stream.h"
#include "sources/sources.h"
#include "support/card.h"

using namespace cardtest;
using namespace std::chrono_literals;

namespace {
const std::string &trace_file = trace_path(); // before any call writes a line

// Keeps the card's stream calls and events in trace order, so that tests can compare them exactly.
// "PCM" and "Block" match anywhere in a line, while "complete" and "dropped" must start it; mixer
// calls match none of these and fall out.
std::vector<std::string> card_lines(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (auto &l : lines)
        if (l.find("PCM") != std::string::npos || l.find("Block") != std::string::npos ||
            l.rfind("complete", 0) == 0 || l.rfind("dropped", 0) == 0)
            out.push_back(l);
    return out;
}
} // namespace

TEST(CardContract, FastRunTracesEachCallAndFillsBlocksInTurn) {
    std::vector<std::string> traces[2];
    std::vector<int16_t> samples[2];
    for (int run = 0; run < 2; ++run) {
        CardEnv env("tone:1000");
        TraceMark mark;
        ASSERT_TRUE(open_card());
        Ring ring;
        ASSERT_TRUE(ring.run(3));
        EXPECT_EQ(tolv::card::blocks_completed(), 3u);
        ClosePCMBuffering();
        traces[run] = mark.lines();
        samples[run] = got().samples;
        EXPECT_EQ(got().blocks,
                  (std::vector<const char *>{ring.data(0), ring.data(1), ring.data(0)}));
        // Fast pacing completes each block inside its hand-over, on the caller's thread.
        ASSERT_EQ(got().threads.size(), 3u);
        for (auto id : got().threads)
            EXPECT_EQ(id, std::this_thread::get_id());
    }
    const std::vector<std::string> expected = {"OpenPCMBuffering -1 -1 2 2 -> 0",
                                               "PCMState 44100 0 0 16 -> 0",
                                               "RecordThisBlock #0 2048 -> 1",
                                               "complete #0",
                                               "QueueThisBlock #1 2048 -> 0",
                                               "complete #1",
                                               "QueueThisBlock #0 2048 -> 0",
                                               "complete #0",
                                               "ClosePCMBuffering"};
    EXPECT_EQ(traces[0], expected);
    EXPECT_EQ(traces[1], expected);
    // Consecutive samples of the stream, the same on every run.
    ASSERT_EQ(samples[0].size(), 3072u);
    for (int64_t n = 0; n < 3072; ++n)
        ASSERT_EQ(samples[0][n], tone_sample(1000, 16384, 44100, n)) << "sample " << n;
    EXPECT_EQ(samples[0], samples[1]);
}

// Hands over three blocks before waiting for any, so the card has to hold a queue and go on from
// one block to the next within a DMA part. With 512-sample parts, the first block ends 188 samples
// into the second part and the second block 376 samples into the third.
TEST(CardContract, BlocksHandedOverTogetherCompleteInOrderWithoutGaps) {
    // 700 samples is no whole number of DMA parts (512): the cutting must carry on.
    for (const char *pace : {"fast", "realtime"}) {
        SCOPED_TRACE(pace);
        CardEnv env("tone:997:20000", pace);
        ASSERT_TRUE(open_card());
        std::vector<int16_t> b[3] = {std::vector<int16_t>(700), std::vector<int16_t>(700),
                                     std::vector<int16_t>(700)};
        auto data = [&](int k) { return reinterpret_cast<char *>(b[k].data()); };
        // The two calls report success in opposite ways: RecordThisBlock returns nonzero when it
        // accepts a block, QueueThisBlock returns 0.
        ASSERT_NE(RecordThisBlock(data(0), 1400, on_block), 0);
        ASSERT_EQ(QueueThisBlock(data(1), 1400, on_block), 0);
        ASSERT_EQ(QueueThisBlock(data(2), 1400, on_block), 0);
        ASSERT_TRUE(wait_completions(3, 5s));
        EXPECT_EQ(got().blocks, (std::vector<const char *>{data(0), data(1), data(2)}));
        // The index runs on over all three blocks, so one sample lost or repeated at a boundary
        // would shift everything after it and fail here.
        for (int64_t n = 0; n < 2100; ++n)
            ASSERT_EQ(got().samples[n], tone_sample(997, 20000, 44100, n)) << "sample " << n;
    }
}

TEST(CardGenerators, ToneIsRoundedAndClipped) {
    struct Case {
        const char *audio;
        double f, a;
        int32_t rate;
    } cases[] = {{"tone:1000", 1000, 16384, 44100},
                 {"tone:2500.5:40000", 2500.5, 40000, 44100},
                 {"tone:440:0.4", 440, 0.4, 8000},
                 {"tone:0:1000", 0, 1000, 44100}, // the ends of the range are taken
                 {"tone:1000000:1000", 1e6, 1000, 44100}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.audio);
        CardEnv env(c.audio);
        ASSERT_TRUE(open_card(c.rate));
        Ring ring;
        ASSERT_TRUE(ring.run(2));
        for (int64_t n = 0; n < 2048; ++n)
            ASSERT_EQ(got().samples[n], tone_sample(c.f, c.a, c.rate, n)) << "sample " << n;
    }
}

// The tone runs from a rotation re-anchored at each pull; every sample must still be the one
// the phase from the sample number gives, rounded the same way: pulls of any size, ties of the
// rounding (a sine of 1 at a twelfth of the rate reaches exactly 0.5), the clipping edge, a
// frequency above the rate, and a long run.
TEST(CardGenerators, ToneIsTheExactFormSampleForSample) {
    struct Case {
        const char *arg;
        double f, a;
        int32_t rate;
        int64_t samples;
    } cases[] = {{"1000", 1000, 16384, 44100, 3000000},
                 {"3675:1", 3675, 1, 44100, 200000},
                 {"2000:3", 2000, 3, 8000, 200000},
                 {"441:32767.5", 441, 32767.5, 44100, 200000},
                 {"2500.5:40000", 2500.5, 40000, 44100, 200000},
                 {"19999.123:20000", 19999.123, 20000, 44100, 200000},
                 {"100000:9000.25", 100000, 9000.25, 22050, 200000},
                 {"0.3:0.75", 0.3, 0.75, 5000, 200000}};
    const tolv::card::Source *tone = tolv::card::find_source("tone");
    ASSERT_NE(tone, nullptr);
    std::vector<int16_t> got(4096);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        std::string why;
        ASSERT_TRUE(tone->open(c.arg, true, why)) << why;
        ASSERT_TRUE(tone->format(c.rate, why)) << why;
        int64_t n = 0, ties = 0;
        for (size_t size = 1; n < c.samples; size = size % 1500 + 97) {
            ASSERT_EQ(tone->pull(got.data(), size), size);
            for (size_t i = 0; i < size; ++i, ++n) {
                double turns = std::fmod(c.f * static_cast<double>(n), c.rate) / c.rate;
                double v = c.a * std::sin(2 * std::numbers::pi * turns) + 0.5;
                ties += v == std::floor(v);
                double r = std::floor(v);
                int16_t want = !(r >= -32768.0) ? -32768 : r > 32767.0 ? 32767 : int16_t(r);
                ASSERT_EQ(got[i], want) << "sample " << n;
            }
        }
        if (c.f == 3675) {
            EXPECT_GT(ties, 0) << "the case meant to meet ties met none";
        }
        tone->close();
    }
}

// Checks the statistics of 8192 samples with limits several standard errors wide, then checks that
// a second run repeats them exactly. The mean of uniform noise of amplitude 1000 has a standard
// error of about 6.4 here, against the limit of 30.
TEST(CardGenerators, NoiseIsWhiteBoundedAndTheSameEveryRun) {
    std::vector<int16_t> first;
    for (int run = 0; run < 2; ++run) {
        CardEnv env("noise:1000");
        ASSERT_TRUE(open_card());
        Ring ring;
        ASSERT_TRUE(ring.run(8));
        auto &s = got().samples;
        double sum = 0, lag = 0, power = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            ASSERT_LE(std::abs(s[i]), 1000);
            sum += s[i];
            power += double(s[i]) * s[i];
            // Sums products of neighbouring samples; the first sample has no predecessor. Divided
            // by the power this is the correlation at lag one, near 0 for white noise.
            if (i) lag += double(s[i]) * s[i - 1];
        }
        EXPECT_NEAR(sum / s.size(), 0, 30);
        // The mean square of a uniform spread over -A..A is A * A / 3, here about 333333.
        EXPECT_NEAR(power / s.size(), 1000.0 * 1000 / 3, 30000); // uniform over -A..A
        EXPECT_LT(std::abs(lag / power), 0.05);                  // no colour
        if (run == 0)
            first = s;
        else
            EXPECT_EQ(first, s);
    }
}

namespace {
// Frequency from the zero crossings of samples [from, from + n).
double crossing_rate(const std::vector<int16_t> &s, size_t from, size_t n, int32_t rate) {
    int crossings = 0;
    // Zero counts as positive, so a sample that lands exactly on zero does not add a second
    // crossing.
    for (size_t i = from + 1; i < from + n; ++i)
        if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    // A cycle crosses zero twice: 90 crossings in 2000 samples at 44100 Hz are 45 cycles in
    // 0.04535 s, or 992 Hz. One crossing more or less moves that result by about 11 Hz, so a
    // shorter window or a lower tone needs a wider tolerance.
    return crossings / 2.0 / (double(n) / rate);
}
} // namespace

// Measures the frequency in short windows centred on known points of a one-second glide, then
// looks at the same points one second later to see it start again.
TEST(CardGenerators, SweepGlidesOnALogScaleAndRepeats) {
    CardEnv env("sweep:100:10000:1");
    ASSERT_TRUE(open_card());
    Ring ring;
    // 87 blocks are 89088 samples, enough for the furthest window, which ends at 67150.
    ASSERT_TRUE(ring.run(87)); // just over two seconds
    auto &s = got().samples;
    // Halfway up a log glide from 100 Hz to 10 kHz is 1 kHz; a quarter up is 316 Hz.
    EXPECT_NEAR(crossing_rate(s, 22050 - 1000, 2000, 44100), 1000, 50);
    // The window is twice as long as the one at 1 kHz because a lower tone has fewer crossings;
    // one crossing is now worth about 5.5 Hz.
    EXPECT_NEAR(crossing_rate(s, 11025 - 2000, 4000, 44100), 316, 20);
    EXPECT_NEAR(crossing_rate(s, 44100 + 22050 - 1000, 2000, 44100), 1000, 50);
    // Just after the restart the tone is near 106 Hz, and 1000 samples hold only some five
    // crossings of about 22 Hz each, hence the wide tolerance. A glide that had not restarted
    // would be far above it.
    EXPECT_NEAR(crossing_rate(s, 44100 + 100, 1000, 44100), 130, 60); // low again
}

TEST(CardGenerators, DemoClipsNowAndThenOnly) {
    CardEnv env("demo");
    ASSERT_TRUE(open_card());
    Ring ring;
    ASSERT_TRUE(ring.run(431)); // ten seconds
    auto &s = got().samples;
    int clipping_blocks = 0;
    double power = 0;
    // Counts blocks with at least one sample at either end of the 16-bit range, so a block with
    // many clipped samples still counts once.
    for (size_t b = 0; b < 431; ++b) {
        bool clip = false;
        for (size_t i = b * 1024; i < (b + 1) * 1024; ++i) {
            clip |= s[i] == 32767 || s[i] == -32768;
            power += double(s[i]) * s[i];
        }
        clipping_blocks += clip;
    }
    EXPECT_GT(clipping_blocks, 5);    // the warning shows now and then...
    EXPECT_LT(clipping_blocks, 60);   // ...and is not always on
    // A mean square of 1e6 is an effective level of 1000.
    EXPECT_GT(power / s.size(), 1e6); // and there is a signal
}

TEST(CardRefusals, EachRefusalFailsItsCallWithOneLine) {
    struct Case {
        const char *name, *audio, *pace, *fault;
        int16_t dmasize, divisions;
        int32_t rate;
        int16_t stereo;
        const char *fails; // open, format, record
        const char *says;  // the one line on standard error holds this
    } cases[] = {
        {"unknown source", "foo:1", "fast", "", 2, 2, 44100, 0, "open",
         "tolv: unknown source 'foo'; sources are: device, file, loop, play, tone, sweep, noise, "
         "demo, none"},
        {"no card", "none", "", "", 2, 2, 44100, 0, "open",
         "tolv: cannot open source 'none': no sound card present"},
        {"open fault", "tone:1000", "fast", "open", 2, 2, 44100, 0, "open",
         "tolv: cannot open source 'tone:1000': TOLV_FAULT=open"},
        {"tone without frequency", "tone:abc", "fast", "", 2, 2, 44100, 0, "open",
         "tolv: cannot open source 'tone:abc': expected tone:F[:A]"},
        {"sweep of no length", "sweep:100:200:0", "fast", "", 2, 2, 44100, 0, "open",
         "expected sweep:F1:F2:SECONDS[:A]"},
        {"unknown pace", "tone:1000", "slow", "", 2, 2, 44100, 0, "open",
         "tolv: TOLV_PACE 'slow' is not a pace; paces are: realtime, fast"},
        {"unknown fault", "tone:1000", "fast", "record,queue:0", 2, 2, 44100, 0, "open",
         "tolv: TOLV_FAULT 'queue:0' is not a fault; faults are: open, format, record"},
        {"fault list ending in a comma", "tone:1000", "fast", "open,", 2, 2, 44100, 0, "open",
         "tolv: TOLV_FAULT 'open,' has an empty item"},
        {"fault list starting with a comma", "tone:1000", "fast", ",open", 2, 2, 44100, 0, "open",
         "tolv: TOLV_FAULT ',open' has an empty item"},
        {"fault list with two commas", "tone:1000", "fast", "record,,format", 2, 2, 44100, 0,
         "open", "tolv: TOLV_FAULT 'record,,format' has an empty item"},
        {"a lone comma", "tone:1000", "fast", ",", 2, 2, 44100, 0, "open",
         "tolv: TOLV_FAULT ',' has an empty item"},
        {"tone above a megahertz", "tone:1000001", "fast", "", 2, 2, 44100, 0, "open",
         "expected tone:F[:A] with F from 0 to 1000000 Hz"},
        {"tone below zero", "tone:-1", "fast", "", 2, 2, 44100, 0, "open", "expected tone:F[:A]"},
        {"tone that is no number", "tone:nan", "fast", "", 2, 2, 44100, 0, "open",
         "expected tone:F[:A]"},
        {"tone of endless frequency", "tone:inf", "fast", "", 2, 2, 44100, 0, "open",
         "expected tone:F[:A]"},
        {"tone of endless peak", "tone:1000:1e400", "fast", "", 2, 2, 44100, 0, "open",
         "expected tone:F[:A]"},
        {"sweep ends beyond any sound", "sweep:1e-200:1e200:1", "fast", "", 2, 2, 44100, 0, "open",
         "expected sweep:F1:F2:SECONDS[:A] with F1, F2 from 0.01 to 1000000 Hz"},
        {"sweep from zero", "sweep:0:1000:1", "fast", "", 2, 2, 44100, 0, "open",
         "expected sweep:F1:F2:SECONDS[:A]"},
        {"sweep of no-number peak", "sweep:100:1000:1:nan", "fast", "", 2, 2, 44100, 0, "open",
         "expected sweep:F1:F2:SECONDS[:A]"},
        {"noise of endless peak", "noise:inf", "fast", "", 2, 2, 44100, 0, "open",
         "expected noise[:A]"},
        {"device cannot go fast", "device", "fast", "", 2, 2, 44100, 0, "open",
         "tolv: cannot open source 'device': TOLV_PACE=fast takes file and generator sources"},
        {"no DMA buffer", "tone:1000", "fast", "", 0, 2, 44100, 0, "open",
         "tolv: OpenPCMBuffering: a DMA buffer of 0 kB in 2 parts"},
        {"unequal DMA parts", "tone:1000", "fast", "", 2, 3, 44100, 0, "open",
         "tolv: OpenPCMBuffering: a DMA buffer of 2 kB in 3 parts"},
        {"format fault", "tone:1000", "fast", "format", 2, 2, 44100, 0, "format",
         "tolv: PCMState: refused: TOLV_FAULT=format"},
        {"rate too low", "tone:1000", "fast", "", 2, 2, 4999, 0, "format",
         "tolv: PCMState: 4999 Hz, stereo 0"},
        {"stereo", "tone:1000", "fast", "", 2, 2, 44100, 1, "format", "stereo 1"},
        {"record fault", "tone:1000", "fast", "record", 2, 2, 44100, 0, "record",
         "tolv: RecordThisBlock: refused: TOLV_FAULT=record"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            CardEnv env(c.audio, c.pace, c.fault);
            TraceMark mark;
            std::vector<int16_t> block(1024);
            testing::internal::CaptureStderr();
            int16_t open = OpenPCMBuffering(-1, -1, c.dmasize, c.divisions);
            int16_t format = open == 0 ? PCMState(c.rate, c.stereo, 0, 16) : -1;
            int16_t record = format == 0 ? RecordThisBlock(reinterpret_cast<char *>(block.data()),
                                                           2048, on_block)
                                         : -1;
            std::string err = testing::internal::GetCapturedStderr();
            std::string failed = open != 0 ? "open" : format != 0 ? "format" : "record";
            EXPECT_EQ(failed, c.fails);
            if (failed == "record") {
                EXPECT_EQ(record, 0);
            }
            auto lines = split_lines(err);
            ASSERT_EQ(lines.size(), 1u) << err;
            EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
            auto trace = mark.lines();
            ASSERT_FALSE(trace.empty());
            EXPECT_TRUE(trace.back().ends_with(failed == "record" ? "-> 0" : "-> 1"))
                << trace.back();
            if (failed == "open") {
                EXPECT_TRUE(tolv::card::stopped_for_good());
            }
            ClosePCMBuffering(); // harmless after any of these
            ClosePCMBuffering();
            EXPECT_TRUE(tolv::card::stopped_for_good());
        }
        // and the card opens again afterwards
        CardEnv env("tone:1000");
        ASSERT_TRUE(open_card());
        Ring ring;
        EXPECT_TRUE(ring.run(1));
    }
}

// Walks one card through its states, trying the wrong calls at each. The accepted calls in between
// are asserted, since they show that a refusal does not disturb the state: the format is still
// taken after a second open was refused.
TEST(CardRefusals, MisusedCallsAreRefused) {
    CardEnv env("tone:1000");
    std::vector<int16_t> block(1024);
    char *b = reinterpret_cast<char *>(block.data());
    testing::internal::CaptureStderr();
    EXPECT_NE(PCMState(44100, 0, 0, 16), 0) << "before the open";
    EXPECT_EQ(RecordThisBlock(b, 2048, on_block), 0) << "before the open";
    ASSERT_EQ(OpenPCMBuffering(-1, -1, 2, 2), 0);
    EXPECT_NE(OpenPCMBuffering(-1, -1, 2, 2), 0) << "opened twice";
    EXPECT_EQ(RecordThisBlock(b, 2048, on_block), 0) << "before the format";
    ASSERT_EQ(PCMState(44100, 0, 0, 16), 0);
    EXPECT_NE(QueueThisBlock(b, 2048, on_block), 0) << "queued before recording";
    EXPECT_EQ(RecordThisBlock(b, 2047, on_block), 0) << "odd byte count";
    EXPECT_EQ(RecordThisBlock(b, 0, on_block), 0) << "no bytes";
    EXPECT_EQ(RecordThisBlock(nullptr, 2048, on_block), 0) << "no block";
    EXPECT_EQ(RecordThisBlock(b, 2048, nullptr), 0) << "no callback";
    ASSERT_NE(RecordThisBlock(b, 2048, on_block), 0);
    // Recording is started once; later blocks have to go through QueueThisBlock.
    EXPECT_EQ(RecordThisBlock(b, 2048, on_block), 0) << "recording twice";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(split_lines(err).size(), 10u) << err; // one line for each refusal
    // Just the one accepted block completes, although the same buffer was offered in the refused
    // calls as well.
    EXPECT_EQ(tolv::card::blocks_completed(), 1u);
}

// The fault counts calls of QueueThisBlock from 1 and leaves RecordThisBlock out: the first queue
// call passes, the second is refused and the third passes again with the same buffer.
TEST(CardFaults, QueueFaultFailsOnlyTheNthHandOver) {
    CardEnv env("tone:1000", "fast", "queue:2");
    TraceMark mark;
    ASSERT_TRUE(open_card());
    Ring ring;
    testing::internal::CaptureStderr();
    ASSERT_NE(RecordThisBlock(ring.data(0), 2048, on_block), 0);
    EXPECT_EQ(QueueThisBlock(ring.data(1), 2048, on_block), 0);
    EXPECT_NE(QueueThisBlock(ring.data(0), 2048, on_block), 0);
    EXPECT_EQ(QueueThisBlock(ring.data(0), 2048, on_block), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "tolv: QueueThisBlock: refused call 2: TOLV_FAULT=queue:2\n");
    // The refused call is traced with -> 1 and no completion follows it, so the card did not keep
    // that block.
    EXPECT_EQ(card_lines(mark.lines()),
              (std::vector<std::string>{
                  "OpenPCMBuffering -1 -1 2 2 -> 0", "PCMState 44100 0 0 16 -> 0",
                  "RecordThisBlock #0 2048 -> 1", "complete #0", "QueueThisBlock #1 2048 -> 0",
                  "complete #1", "QueueThisBlock #0 2048 -> 1", "QueueThisBlock #0 2048 -> 0",
                  "complete #0"}));
}

TEST(CardFaults, StallStopsCompletingForGood) {
    struct Case {
        const char *fault, *pace;
        uint64_t completes;
    } cases[] = {{"stall:0", "fast", 0}, {"stall:2", "fast", 2}, {"stall:1", "realtime", 1}};
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.pace);
        CardEnv env("tone:1000", c.pace, c.fault);
        ASSERT_TRUE(open_card());
        EXPECT_EQ(tolv::card::stopped_for_good(), c.completes == 0);
        Ring ring;
        ASSERT_NE(RecordThisBlock(ring.data(0), 2048, on_block), 0);
        for (uint64_t k = 1; k <= 4; ++k) {
            if (std::string(c.pace) == "realtime") keep_time(60ms);
            // Handing over still works; the block just never comes back.
            EXPECT_EQ(QueueThisBlock(ring.data(k % 2), 2048, on_block), 0);
        }
        keep_time(100ms);
        EXPECT_EQ(tolv::card::blocks_completed(), c.completes);
        EXPECT_EQ(completions(), c.completes);
        EXPECT_TRUE(tolv::card::stopped_for_good());
    }
}

TEST(CardStream, SamplesWithNoBlockAreDroppedCountedAndTraced) {
    CardEnv env("tone:1000", "realtime");
    TraceMark mark;
    ASSERT_TRUE(open_card());
    Ring ring;
    ASSERT_NE(RecordThisBlock(ring.data(0), 2048, on_block), 0);
    ASSERT_TRUE(wait_completions(1, 2s));
    // About eight DMA parts find no block, though the card catches up only after the next
    // hand-over: each part counts as taken at its own deadline.
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(QueueThisBlock(ring.data(1), 2048, on_block), 0);
    ASSERT_TRUE(wait_completions(2, 2s));
    ClosePCMBuffering();
    uint64_t dropped = tolv::card::stream::dropped();
    EXPECT_GE(dropped, 4u * 512);
    EXPECT_EQ(dropped % 512, 0u); // whole DMA parts
    EXPECT_EQ(card_lines(mark.lines()),
              (std::vector<std::string>{
                  "OpenPCMBuffering -1 -1 2 2 -> 0", "PCMState 44100 0 0 16 -> 0",
                  "RecordThisBlock #0 2048 -> 1", "complete #0", "QueueThisBlock #1 2048 -> 0",
                  "dropped " + std::to_string(dropped), "complete #1", "ClosePCMBuffering"}));
    // The stream went on meanwhile: the second block starts where the dropped samples end.
    for (int64_t n = 0; n < 1024; ++n)
        ASSERT_EQ(got().samples[1024 + n],
                  tone_sample(1000, 16384, 44100, 1024 + static_cast<int64_t>(dropped) + n))
            << "sample " << n;
}

// A pushed source (a capture device) delivers in whatever amounts its driver has; the card
// passes them on one whole DMA part at a time, as a card's interrupt does. So samples that came
// before a block was handed over still reach it when their part completes after, a block
// completes only when a part does, and a part that finds no block is lost whole.
TEST(CardStream, PushedSamplesReachTheBlocksOneWholeDmaPartAtATime) {
    namespace stream = tolv::card::stream;
    trace_path();
    {
        std::lock_guard<std::mutex> lock(got().m);
        got().samples.clear();
        got().blocks.clear();
        got().threads.clear();
    }
    std::vector<int16_t> s(4096);
    for (size_t n = 0; n < s.size(); ++n)
        s[n] = static_cast<int16_t>(n);
    std::vector<int16_t> block(1024);
    char *data = reinterpret_cast<char *>(block.data());

    stream::reset(2048, 1024, -1); // two parts of 1024 samples
    stream::deliver(s.data(), 500);
    stream::hand_over(data, 1024, on_block, 0);
    stream::deliver(s.data() + 500, 523);
    EXPECT_EQ(completions(), 0u) << "the first part is not whole yet";
    stream::deliver(s.data() + 1023, 1);
    ASSERT_EQ(completions(), 1u);
    EXPECT_EQ(got().samples, std::vector<int16_t>(s.begin(), s.begin() + 1024))
        << "the samples from before the hand-over are in the block";
    EXPECT_EQ(stream::dropped(), 0u);

    stream::deliver(s.data() + 1024, 1000); // the second part, all but its end, with no block
    EXPECT_EQ(stream::dropped(), 0u);
    stream::deliver(s.data() + 2024, 100); // ends it, and 76 samples into the first part again
    EXPECT_EQ(stream::dropped(), 1024u) << "the whole part";
    stream::hand_over(data, 1024, on_block, 1);
    stream::deliver(s.data() + 2124, 948);
    ASSERT_EQ(completions(), 2u);
    EXPECT_EQ(std::vector<int16_t>(got().samples.begin() + 1024, got().samples.end()),
              std::vector<int16_t>(s.begin() + 2048, s.begin() + 3072));
    stream::shut();
}

// Realtime pacing hands a part over only once its last sample could have been recorded: at
// no moment has the card delivered more than the clock allows (a loaded machine only makes it
// later, so this holds however busy the machine is). A generator is paced on the thread that
// waits, with no wake-up of a thread of its own; a file, which may block, has its own thread.
TEST(CardPace, RealtimeIsNeverAheadOfTheSamplingRate) {
    const std::string wav = tolvtest::temp_dir("card-pace") + "/tone.wav";
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE *f = sf_open(wav.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        std::vector<int16_t> s(4410);
        for (size_t n = 0; n < s.size(); ++n)
            s[n] = tone_sample(1000, 16384, 44100, static_cast<int64_t>(n));
        sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
        sf_close(f);
    }
    struct Case {
        std::string audio;
        bool on_caller;
    } cases[] = {{"tone:1000", true}, {"loop:" + wav, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.audio);
        CardEnv env(c.audio, "realtime");
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(open_card());
        Ring ring;
        ASSERT_TRUE(ring.run(22)); // 22 * 1024 samples: half a second at 44100 Hz
        auto end = std::chrono::steady_clock::now();
        // Samples count whether or not they found a block; parts are 1024 samples.
        const int64_t samples = 22 * 1024 + static_cast<int64_t>(tolv::card::stream::dropped());
        const auto allowed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() * 44100 /
                1000000000 +
            1024;
        EXPECT_LE(samples, allowed);
        ASSERT_EQ(got().threads.size(), 22u);
        for (auto id : got().threads)
            EXPECT_EQ(id == std::this_thread::get_id(), c.on_caller);
    }
}

// Needs no open card. The arguments differ in order: reading takes mixer then channel, while
// setting takes level, mixer, channel.
TEST(CardMixer, LevelsReadBackWhatWasSet) {
    TraceMark mark;
    EXPECT_EQ(MVInitMixerCode(0), 0);
    int16_t left = cMVGetMixerFunction(0, 6), right = cMVGetMixerFunction(0, 13);
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
    EXPECT_EQ(cMVSetMixerFunction(0, 0, 6), 0);
    EXPECT_EQ(cMVGetMixerFunction(0, 6), 0);
    EXPECT_EQ(cMVGetMixerFunction(0, 13), right) << "channels are separate";
    // Puts the left level back, so the mixer is left as it was found.
    EXPECT_EQ(cMVSetMixerFunction(left, 0, 6), 0);
    EXPECT_EQ(cMVGetMixerFunction(0, 6), left);
    EXPECT_EQ(cMVGetMixerFunction(7, 6), -1) << "no such mixer";
    EXPECT_NE(cMVSetMixerFunction(1, 0, 400), 0) << "no such channel";
    auto lines = mark.lines();
    // Each mixer call is traced in order, reads included, so index 2 is the read of the right
    // channel and index 3 the first set.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "MVInitMixerCode 0 -> 0");
    EXPECT_EQ(lines[1], "cMVGetMixerFunction 0 6 -> " + std::to_string(left));
    EXPECT_EQ(lines[3], "cMVSetMixerFunction 0 0 6 -> 0");
}

// Closes a card that was never opened, then one with a block still being filled. The second
// matters because the caller may free its buffer once the close returns.
TEST(CardClose, CloseNeverHangsAndStopsTheCard) {
    ClosePCMBuffering(); // never opened
    EXPECT_TRUE(tolv::card::stopped_for_good());
    {
        CardEnv env("tone:1000", "realtime");
        ASSERT_TRUE(open_card());
        EXPECT_FALSE(tolv::card::stopped_for_good());
        // A million samples last almost 24 seconds at 44100 Hz. The byte count passed below is 2
        // << 20, two for each sample.
        std::vector<int16_t> big(1 << 20); // far more than arrives before the close
        ASSERT_NE(RecordThisBlock(reinterpret_cast<char *>(big.data()), 2 << 20, on_block), 0);
        ClosePCMBuffering();
        EXPECT_TRUE(tolv::card::stopped_for_good());
        // Gives a late callback time to show up before the count is read.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(completions(), 0u); // nothing after the close
    }
}

// Runs the whole program twice as a separate process, each writing to its own trace file, and
// compares the complete traces, not just the card's lines.
TEST(CardPace, FastRunsOfTheAnalyserGiveTheSameTrace) {
    std::string dir = tolvtest::temp_dir("card-fast");
    std::vector<std::string> traces[2];
    for (int run = 0; run < 2; ++run) {
        std::string path = dir + "/trace" + std::to_string(run) + ".txt";
        auto r = tolvtest::run_tolv({}, {{"TOLV_AUDIO", "demo"},
                                         {"TOLV_PACE", "fast"},
                                         {"TOLV_VIDEO", "headless"},
                                         {"TOLV_KEYS", "wait:40 Esc"},
                                         {"TOLV_TRACE", path}});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        traces[run] = tolvtest::read_lines(path);
    }
    EXPECT_EQ(traces[0], traces[1]);
    auto card = card_lines(traces[0]);
    // The key script waits for 40 before Esc, and exactly 40 completions are expected; they are
    // summed over both buffers of the ring.
    EXPECT_EQ(std::count(card.begin(), card.end(), "complete #0") +
                  std::count(card.begin(), card.end(), "complete #1"),
              40);
    for (auto &l : card)
        EXPECT_FALSE(l.starts_with("dropped")) << "fast pacing drops nothing";
}
