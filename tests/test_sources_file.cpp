// Files as card sources: exact delivery, mixing and resampling, once or repeated, and the
// error for what is no audio file.
#include <sndfile.h>

#include "support/card.h"

using namespace cardtest;
using namespace std::chrono_literals;

namespace {
const std::string &trace_file = trace_path();

void write_wav(const std::string &path, int rate, int channels,
               const std::vector<int16_t> &interleaved, int format = SF_FORMAT_PCM_16) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_write_short(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size()));
    sf_close(f);
}

std::vector<int16_t> odd_samples(size_t n) {
    std::vector<int16_t> s(n);
    uint32_t x = 12345;
    for (auto &v : s) {
        x = x * 1103515245u + 12345u;
        v = static_cast<int16_t>(x >> 16);
    }
    s[0] = -32768, s[1] = 32767, s[2] = 0, s[3] = -1; // the extremes survive too
    return s;
}
} // namespace

TEST(CardFile, MonoFileAtTheCardRateArrivesSampleForSample) {
    std::string dir = tolvtest::temp_dir("card-file");
    std::string path = dir + "/mono.wav";
    auto file = odd_samples(3000);
    write_wav(path, 44100, 1, file);
    struct Case {
        const char *kind;
        bool repeats;
    } cases[] = {{"file:", false}, {"loop:", true}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.kind);
        CardEnv env(c.kind + path);
        ASSERT_TRUE(open_card());
        Ring ring;
        // Three blocks take 3072 samples: the file ends 72 samples into the third.
        bool all = ring.run(3, 500ms);
        ASSERT_EQ(all, c.repeats);
        auto &s = got().samples;
        ASSERT_GE(s.size(), 2048u);
        for (size_t i = 0; i < 2048; ++i)
            ASSERT_EQ(s[i], file[i]) << "sample " << i;
        if (c.repeats) {
            for (size_t i = 2048; i < 3072; ++i)
                ASSERT_EQ(s[i], file[i % 3000]) << i;
            EXPECT_FALSE(tolv::card::stopped_for_good());
        } else {
            // Once: the last part of the file is in the third block, which never completes.
            EXPECT_EQ(s.size(), 2048u);
            EXPECT_TRUE(tolv::card::stopped_for_good());
            EXPECT_EQ(tolv::card::blocks_completed(), 2u);
            for (size_t i = 0; i < 952; ++i)
                ASSERT_EQ(ring.block[0][i], file[2048 + i]) << i;
        }
    }
}

TEST(CardFile, OtherFilesAreMixedToMonoAndResampled) {
    struct Case {
        const char *name;
        int file_rate, channels;
        int32_t card_rate;
        size_t bin; // of a 4096-point transform at the card's rate
        int frames;
        const char *kind;
    } cases[] = {{"stereo 48 kHz, 1 kHz", 48000, 2, 44100, 93, 48000, "file:"},
                 {"mono 44.1 kHz at 22.05 kHz, 3 kHz", 44100, 1, 22050, 557, 44100, "file:"},
                 {"stereo 8 kHz at 44.1 kHz, 700 Hz", 8000, 2, 44100, 65, 8000, "file:"},
                 // Two passes of a file of whole cycles: the seam does not show.
                 {"stereo 48 kHz looped at 24 kHz", 48000, 2, 24000, 171, 8192, "loop:"}};
    std::string dir = tolvtest::temp_dir("card-resample");
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        double freq = static_cast<double>(c.bin) * c.card_rate / 4096;
        // A tone of 16000 in the first channel, silence in the second: mixed, it is 8000.
        std::vector<int16_t> frames;
        for (int n = 0; n < c.frames; ++n) {
            frames.push_back(tone_sample(freq, 16000, c.file_rate, n));
            if (c.channels == 2) frames.push_back(0);
        }
        std::string path = dir + "/" + std::to_string(c.file_rate) + "-" +
                           std::to_string(c.channels) + "-" + std::to_string(c.frames) + ".wav";
        write_wav(path, c.file_rate, c.channels, frames);
        CardEnv env(c.kind + path);
        ASSERT_TRUE(open_card(c.card_rate));
        Ring ring(4096);
        ASSERT_TRUE(ring.run(2));
        const int16_t *s = got().samples.data() + 2048; // past the filter's first response
        Peak p = dft_peak(s, 4096);
        EXPECT_NEAR(static_cast<double>(p.bin), static_cast<double>(c.bin), 1.0);
        double expected_amplitude = c.channels == 2 ? 8000 : 16000;
        EXPECT_NEAR(p.amplitude, expected_amplitude, expected_amplitude * 0.05);
    }
}

TEST(CardFile, WhatIsNoAudioFileFailsTheOpenWithLibsndfilesWords) {
    std::string dir = tolvtest::temp_dir("card-broken");
    std::string good = dir + "/good.wav";
    write_wav(good, 44100, 1, odd_samples(4000));
    std::string whole = tolvtest::read_file(good);
    tolvtest::write_file(dir + "/truncated.wav", whole.substr(0, 30));
    tolvtest::write_file(dir + "/text.wav", "Frequency: 1000 Hz\nAmplitude: loud\n");
    tolvtest::write_file(dir + "/empty.wav", "");
    write_wav(dir + "/silent.wav", 44100, 1, {});
    struct Case {
        const char *audio;
        bool from_libsndfile; // the reason is libsndfile's own
    } cases[] = {{"file:truncated.wav", true},
                 {"file:text.wav", true},
                 {"loop:empty.wav", true},
                 {"loop:silent.wav", false},
                 {"file:", false}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.audio);
        std::string audio = c.audio;
        std::string path = audio.substr(audio.find(':') + 1);
        std::string full = path.empty() ? "" : dir + "/" + path;
        std::string source = audio.substr(0, audio.find(':') + 1) + full;
        std::string reason;
        if (c.from_libsndfile) {
            SF_INFO info{};
            SNDFILE *f = sf_open(full.c_str(), SFM_READ, &info);
            ASSERT_EQ(f, nullptr);
            reason = sf_strerror(nullptr);
        }
        CardEnv env(source);
        testing::internal::CaptureStderr();
        EXPECT_NE(OpenPCMBuffering(-1, -1, 2, 2), 0);
        std::string err = testing::internal::GetCapturedStderr();
        std::string line = "tolv: cannot open source '" + source + "': ";
        if (c.from_libsndfile)
            EXPECT_EQ(err, line + reason + "\n");
        else
            EXPECT_TRUE(err.starts_with(line) && split_lines(err).size() == 1) << err;
    }
    // A file that is not there: the system's own words.
    std::string source = "file:" + dir + "/missing.wav";
    CardEnv env(source);
    testing::internal::CaptureStderr();
    EXPECT_NE(OpenPCMBuffering(-1, -1, 2, 2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tolv: cannot open source '" + source + "': No such file or directory\n");
}

TEST(CardFile, TheAnalyserReportsASourceItCannotOpenAndExitsWithStatusOne) {
    std::string dir = tolvtest::temp_dir("card-e2e");
    tolvtest::write_file(dir + "/text.wav", "not audio\n");
    std::string ok_wav = dir + "/ok.wav";
    write_wav(ok_wav, 44100, 1, odd_samples(44100));
    struct Case {
        const char *name;
        std::map<std::string, std::string> env;
        const char *says, *err;
    } cases[] = {
        {"broken file",
         {{"TOLV_AUDIO", "file:text.wav"}},
         "Error trying to open PCM buffering.",
         "tolv: cannot open source 'file:text.wav': "},
        {"no card",
         {{"TOLV_AUDIO", "none"}},
         "Error trying to open PCM buffering.",
         "tolv: cannot open source 'none': no sound card present"},
        {"format fault",
         {{"TOLV_AUDIO", "file:" + ok_wav}, {"TOLV_FAULT", "format"}},
         "Error setting sample rate.",
         "tolv: PCMState: refused: TOLV_FAULT=format"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto env = c.env;
        env["TOLV_VIDEO"] = "headless";
        env["TOLV_KEYS"] = "Esc";
        env["TOLV_PACE"] = "fast";
        env["TOLV_TRACE"] = dir + "/trace.txt";
        auto r = tolvtest::run_tolv({}, env, dir);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // The normal shutdown follows: the card is closed and the mixer put back.
        auto trace = tolvtest::read_lines(dir + "/trace.txt");
        EXPECT_NE(std::find(trace.begin(), trace.end(), "ClosePCMBuffering"), trace.end());
        EXPECT_NE(std::find(trace.begin(), trace.end(), "cMVSetMixerFunction 32 0 13 -> 0"),
                  trace.end());
    }
}

namespace {
void write_floats(const std::string &path, int format, int rate, const std::vector<double> &v) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // Written as they are: no clipping, no scaling on the way in.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    sf_write_double(f, v.data(), static_cast<sf_count_t>(v.size()));
    sf_close(f);
}

// The card's samples of a file source, until it stops completing blocks; its stderr too.
std::vector<int16_t> play(const std::string &audio, size_t most_blocks, std::string *err,
                          int32_t rate = 44100) {
    CardEnv env(audio);
    testing::internal::CaptureStderr();
    std::vector<int16_t> s;
    if (open_card(rate)) {
        // Like Ring::run, but a card that stops for good ends the run at once.
        Ring ring;
        if (RecordThisBlock(ring.data(0), ring.bytes(), on_block) != 0) {
            for (size_t k = 1; k <= most_blocks; ++k) {
                auto give_up = std::chrono::steady_clock::now() + 10s; // a hang: fail
                while (completions() < k && !tolv::card::stopped_for_good() &&
                       std::chrono::steady_clock::now() < give_up)
                    std::this_thread::sleep_for(1ms);
                if (completions() < k) break;
                if (k < most_blocks) QueueThisBlock(ring.data(k % 2), ring.bytes(), on_block);
            }
        }
        s = got().samples;
    }
    ClosePCMBuffering();
    *err = testing::internal::GetCapturedStderr();
    return s;
}
} // namespace

// +-1.0 is full scale, rounded and clipped: every float or double file gives the samples of
// its 16-bit twin; NaN is silence and an endless value full scale.
TEST(CardFile, FloatAndDoubleFilesReadAsTheSixteenBitFileOfTheSameSignal) {
    std::string dir = tolvtest::temp_dir("card-float");
    auto twin = odd_samples(2048);
    std::vector<double> v(twin.size());
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = twin[i] / 32768.0;
    // Beyond the sixteen bits: rounded, then clipped; then NaN and the infinities.
    std::vector<double> extra = {0.5 / 32768, -0.5 / 32768, 1.0,      1.5,      -1.5,
                                 -1.0,        std::nan(""), INFINITY, -INFINITY};
    std::vector<int16_t> extra_want = {1, 0, 32767, 32767, -32768, -32768, 0, 32767, -32768};
    for (size_t i = 0; i < extra.size(); ++i) {
        v[100 + i] = extra[i];
        twin[100 + i] = extra_want[i];
    }
    struct Case {
        const char *name;
        int format;
    } cases[] = {
        {"WAV float", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"WAV double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
        {"W64 float", SF_FORMAT_W64 | SF_FORMAT_FLOAT},
        {"W64 double", SF_FORMAT_W64 | SF_FORMAT_DOUBLE},
        {"CAF float", SF_FORMAT_CAF | SF_FORMAT_FLOAT},
        {"CAF double", SF_FORMAT_CAF | SF_FORMAT_DOUBLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/f" + std::to_string(&c - cases);
        write_floats(path, c.format, 44100, v);
        std::string err;
        auto s = play("file:" + path, 2, &err);
        ASSERT_EQ(s.size(), 2048u) << err;
        for (size_t i = 0; i < s.size(); ++i)
            ASSERT_EQ(s[i], twin[i]) << "sample " << i;
    }
}

// A NaN in a file that is resampled is silence there, not a smear of full-scale samples.
TEST(CardFile, NanIsSilenceBeforeResampling) {
    std::string dir = tolvtest::temp_dir("card-float-nan");
    std::vector<double> v(4000);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 0.25 * std::sin(2 * std::numbers::pi * 500 * static_cast<double>(i) / 22050);
    v[1000] = std::nan("");
    v[1001] = INFINITY;
    write_floats(dir + "/nan.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, v);
    std::string err;
    auto s = play("file:" + dir + "/nan.wav", 4, &err);
    ASSERT_EQ(s.size(), 4096u) << err;
    int full = 0;
    for (int16_t x : s)
        full += x == -32768 || x == 32767;
    EXPECT_EQ(full, 0);
}

// A file that gives nothing while it claims more, or while rewinding it works: the source
// ends for good with one line naming the file and what went wrong, never reading for ever.
TEST(CardFile, DamagedFilesEndWithTheTroubleSaid) {
    std::string dir = tolvtest::temp_dir("card-damaged");
    // A mono Ogg cut short: its header is whole, its sound is not.
    {
        std::vector<double> v(4 * 44100);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = 0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 44100);
        write_floats(dir + "/m.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, v);
        std::string whole = tolvtest::read_file(dir + "/m.ogg");
        ASSERT_GT(whole.size(), 7000u);
        tolvtest::write_file(dir + "/cut.ogg", whole.substr(0, 7000));
    }
    // A FLAC cut in half: its header knows how long it was.
    {
        std::vector<double> v(44100);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = 0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 44100);
        write_floats(dir + "/m.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, v);
        std::string whole = tolvtest::read_file(dir + "/m.flac");
        tolvtest::write_file(dir + "/cut.flac", whole.substr(0, whole.size() / 2));
    }
    struct Case {
        const char *audio;
        bool some; // some blocks completed before the end
        const char *said;
    } cases[] = {
        {"file:cut.ogg", false, ": no sound could be read from it; 0.0 s played; Esc quits\n"},
        {"loop:cut.ogg", false, ": no sound could be read from it; 0.0 s played; Esc quits\n"},
        {"file:cut.flac", true, ": it stops after 0."},
        {"loop:cut.flac", true, ": it stops after 0."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.audio);
        std::string audio = c.audio;
        std::string path = dir + "/" + audio.substr(5);
        std::string err;
        auto s = play(audio.substr(0, 5) + path, 60, &err);
        EXPECT_EQ(s.empty(), !c.some);
        EXPECT_LT(s.size(), 44100u); // never the whole second, nor a loop of it
        EXPECT_TRUE(tolv::card::stopped_for_good());
        EXPECT_TRUE(err.starts_with("tolv: " + path + c.said)) << err;
        EXPECT_TRUE(err.ends_with(" s played; Esc quits\n") && split_lines(err).size() == 1) << err;
    }
}

// A looping WAV cut to its header while it plays: rewinding works, reading gives nothing.
TEST(CardFile, ALoopCutShortWhileItPlaysStops) {
    std::string dir = tolvtest::temp_dir("card-cut-loop");
    std::string path = dir + "/loop.wav";
    write_wav(path, 44100, 1, odd_samples(3000));
    CardEnv env("loop:" + path);
    ASSERT_TRUE(open_card());
    Ring ring;
    ASSERT_TRUE(ring.run(2));
    ASSERT_EQ(truncate(path.c_str(), 44), 0);
    testing::internal::CaptureStderr();
    // Its rest is gone: the next block may complete from what was read already, then no more.
    QueueThisBlock(ring.data(0), ring.bytes(), on_block);
    bool stopped = false;
    for (int i = 0; i < 1000 && !stopped; ++i) {
        stopped = tolv::card::stopped_for_good();
        if (!stopped) std::this_thread::sleep_for(2ms);
    }
    ClosePCMBuffering();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(stopped);
    EXPECT_NE(err.find("tolv: " + path + ": "), std::string::npos) << err;
    EXPECT_NE(err.find("; Esc quits\n"), std::string::npos) << err;
}
