// What the platform says about its source: the title's name and state, and the lines on
// standard error at a file's end and for a file at another rate.
#include <sndfile.h>

#include "sources/sources.h"
#include "support/card.h"

using namespace cardtest;
using namespace std::chrono_literals;

namespace {
const std::string &trace_file = trace_path();

void write_tone(const std::string &path, int rate, int channels, int frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<int16_t> s;
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            s.push_back(tone_sample(1000, 8000, rate, n));
    sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
}
// Two blocks in turn until n have completed or the card has stopped for good.
void play(size_t n) {
    Ring ring;
    ASSERT_NE(RecordThisBlock(ring.data(0), ring.bytes(), on_block), 0);
    for (size_t k = 1; k <= n; ++k) {
        for (int i = 0; i < 10000 && completions() < k && !tolv::card::stopped_for_good(); ++i)
            std::this_thread::sleep_for(1ms);
        if (completions() < k) return;
        if (k < n) {
            ASSERT_EQ(QueueThisBlock(ring.data(k % 2), ring.bytes(), on_block), 0);
        }
    }
}
} // namespace

TEST(SourceStatus, TitleAndLinesOnStandardError) {
    std::string dir = tolvtest::temp_dir("status");
    const std::string mono = dir + "/mono.wav", wide = dir + "/48k.wav", high = dir + "/96k.wav";
    write_tone(mono, 44100, 1, 3000); // 68 ms: ends in the third block
    write_tone(wide, 48000, 2, 24000);
    write_tone(high, 96000, 1, 9600);
    struct Case {
        const char *name;
        std::string audio;
        int32_t rate;
        size_t blocks; // asked for; a file played once ends before
        std::string title, err;
    } cases[] = {
        {"a file played to its end", "file:" + mono, 44100, 3, "tolv — mono.wav (ended)",
         "tolv: " + mono + ": end of file after 0.1 s; Esc quits\n"},
        {"a looped file never ends", "loop:" + mono, 44100, 5, "tolv — mono.wav", ""},
        {"a file at another rate, within the card's", "file:" + wide, 44100, 40,
         "tolv — 48k.wav (ended)",
         "tolv: " + wide +
             ": recorded at 48000 Hz, resampled to the 44100 Hz in force; "
             "-S48000 analyses it at its own rate\n"
             "tolv: " +
             wide + ": end of file after 0.5 s; Esc quits\n"},
        {"a file at a rate the card cannot take", "loop:" + high, 22050, 3, "tolv — 96k.wav",
         "tolv: " + high +
             ": recorded at 96000 Hz, resampled to the 22050 Hz in force; its "
             "own rate is outside the 5000 to 88200 Hz the card takes\n"},
        {"a generator, named as typed", "tone:1000", 44100, 3, "tolv — tone:1000", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CardEnv env(c.audio);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(open_card(c.rate));
        play(c.blocks);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(tolv::status::title(), c.title);
        EXPECT_EQ(err, c.err);
    }
    tolv::status::clear();
    EXPECT_EQ(tolv::status::title(), "tolv");
}

TEST(SourceStatus, EveryChangeOfTheTitleIsSeenOnce) {
    tolv::status::clear();
    uint64_t g = tolv::status::generation();
    tolv::status::set_name("USB mic");
    EXPECT_EQ(tolv::status::generation(), g + 1);
    tolv::status::set_name("USB mic"); // the same: nothing to redraw
    EXPECT_EQ(tolv::status::generation(), g + 1);
    tolv::status::set_state("lost; retrying");
    EXPECT_EQ(tolv::status::title(), "tolv — USB mic (lost; retrying)");
    tolv::status::set_state("");
    EXPECT_EQ(tolv::status::title(), "tolv — USB mic");
    EXPECT_EQ(tolv::status::generation(), g + 3);
    tolv::status::clear();
}
