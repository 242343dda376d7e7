// The program state as the analyser starts: the defaults as a run shows them, the fixed
// tables, the buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/run.h"
#include "tolv.h"

using namespace tolv;

namespace {

// With no settings file and no switches, what the user sees is the defaults': the card asked
// for 44100 Hz blocks of 1024 samples, the header, both axes at their linear defaults and the
// palette in the default colours.
TEST(State, ARunWithNoSettingsShowsTheDefaults) {
    std::string dir = tolvtest::temp_dir("defaults");
    auto r = tolvtest::run_tolv({},
                                {{"TOLV_AUDIO", "tone:1000"},
                                 {"TOLV_PACE", "fast"},
                                 {"TOLV_VIDEO", "headless"},
                                 {"TOLV_KEYS", "wait:1 Esc"},
                                 {"TOLV_TRACE", dir + "/trace.txt"}},
                                dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> seen;
    for (const std::string &l : tolvtest::read_lines(dir + "/trace.txt"))
        if (l.rfind("setrgbpalette", 0) == 0 || l.rfind("outtextxy", 0) == 0 ||
            l.rfind("OpenPCM", 0) == 0 || l.rfind("PCMState", 0) == 0 ||
            l.rfind("RecordThisBlock", 0) == 0 || l == "outtext \"    0.0\"" ||
            l == "outtext \"22050.0\"" || l == "outtext \"1.00\"")
            seen.push_back(l);
    const std::vector<std::string> want = {
        "setrgbpalette 0 0 0 20",   // background
        "setrgbpalette 2 50 20 45", // axis labels
        "setrgbpalette 3 40 40 40", // border
        "setrgbpalette 4 55 55 25", // text
        "setrgbpalette 1 30 35 60", // graph
        "setrgbpalette 7 63 63 63", // cursor, upper
        "setrgbpalette 5 55 55 55", // cursor, lower
        "outtextxy 320 10 \"Sampling rate: 44100 Hz\"",
        "outtextxy 320 22 \"FFT Length: 1024 points\"",
        "outtextxy 320 34 \"Frequency resolution: 43.0664 Hz\"",
        "outtextxy 320 46 \"Hamming window function\"",
        "outtextxy 320 58 \"Gain of 0 dB per octave\"",
        "outtextxy 320 70 \"(0 dB gain at 1000 Hz)\"",
        "outtext \"    0.0\"", // linear frequency axis, from 0 Hz
        "outtext \"22050.0\"", // to Nyquist
        "outtext \"1.00\"",    // linear amplitude axis, full scale at the top
        "OpenPCMBuffering -1 -1 2 2 -> 0",
        "PCMState 44100 0 0 16 -> 0",
        "RecordThisBlock #0 2048 -> 1",
    };
    EXPECT_EQ(seen, want);
    // The clipping warning's colour shows once a block clips.
    auto clip = tolvtest::run_tolv({},
                                   {{"TOLV_AUDIO", "tone:1000:40000"},
                                    {"TOLV_PACE", "fast"},
                                    {"TOLV_VIDEO", "headless"},
                                    {"TOLV_KEYS", "wait:3 Esc"},
                                    {"TOLV_TRACE", dir + "/clip.txt"}},
                                   dir);
    ASSERT_EQ(clip.status, 0) << clip.err;
    auto lines = tolvtest::read_lines(dir + "/clip.txt");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "setrgbpalette 0 20 0 0"), lines.end());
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
