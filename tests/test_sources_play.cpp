// play:PATH against a real sound server: what tolv analyses is heard on the default output
// (the null sink's monitor records it), at the output's pace, and the bars are those of the
// same file analysed silently; with no output, one line and exit status 1.
#include <sndfile.h>

#include <cstring>

#include "support/card.h"
#include "support/pulse.h"

using namespace cardtest;
using namespace tolvtest;
using namespace std::chrono_literals;

namespace {
constexpr size_t bin = 93; // of 4096 points at 44100 Hz: 1001.3 Hz

void write_tone(const std::string &path, int frames) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> s(static_cast<size_t>(frames));
    for (size_t n = 0; n < s.size(); ++n)
        s[n] = tone_sample(bin * 44100.0 / 4096, 16000, 44100, static_cast<int64_t>(n));
    sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
}

size_t count_lines(const std::string &path, const std::string &prefix) {
    size_t n = 0;
    for (const std::string &l : read_lines(path))
        n += l.rfind(prefix, 0) == 0;
    return n;
}
} // namespace

TEST(PlaySource, IsHeardOnTheOutputAtItsPaceAndShowsTheSameBarsAsTheFile) {
    ASSERT_EQ(std::system("command -v pulseaudio pactl parec >/dev/null"), 0)
        << "PulseAudio (pulseaudio, pulseaudio-utils) must be installed for this test";
    PulseServer server;
    ASSERT_TRUE(server.up()) << read_file(server.log);
    std::string wav = server.dir + "/tone.wav";
    write_tone(wav, 44100); // one second: 43 whole blocks of 1024
    std::string heard = server.dir + "/heard.raw";
    Background recorder({"parec", "--device=tolvsink.monitor", "--raw", "--format=s16le",
                         "--rate=44100", "--channels=1"},
                        server.log, heard);
    ASSERT_TRUE(wait_for_command("pactl list short source-outputs | grep -q .", 10s));

    std::map<std::string, std::string> env = {{"SDL_AUDIODRIVER", "pulseaudio"},
                                              {"TOLV_VIDEO", "headless"},
                                              {"TOLV_KEYS", "wait:100000 Esc"}};
    std::string dir = temp_dir("play");
    env["TOLV_AUDIO"] = "play:" + wav;
    env["TOLV_TRACE"] = dir + "/play.txt";
    env["TOLV_SNAPSHOT"] = dir + "/play.png";
    RunResult played = run_tolv({}, env, dir);
    std::this_thread::sleep_for(200ms); // the monitor's last lot
    recorder.stop();
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.err, "tolv: " + wav + ": end of file after 1.0 s; Esc quits\n");
    // Every sample of the file's whole DMA parts went into a block as the output took it,
    // or (on a machine too busy to hand the next block over in time) was counted as dropped.
    size_t completed = count_lines(dir + "/play.txt", "complete "), dropped = 0;
    for (const std::string &l : read_lines(dir + "/play.txt"))
        if (l.rfind("dropped ", 0) == 0) dropped += std::stoul(l.substr(8));
    size_t accounted = completed * 1024 + dropped;
    EXPECT_LE(accounted, 44032u); // 86 parts of 512
    EXPECT_GT(accounted, 44032u - 1024u) << completed << " blocks, " << dropped << " dropped";
    if (dropped == 0) {
        EXPECT_EQ(completed, 43u);
    }

    // Heard: the tone, at about the file's level.
    std::string raw = read_file(heard);
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), 2 * s.size());
    size_t loudest = 0;
    double best = 0, sum = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        sum += std::abs(static_cast<double>(s[i]));
        if (i >= 4096) sum -= std::abs(static_cast<double>(s[i - 4096]));
        if (i >= 4095 && sum > best) best = sum, loudest = i + 1 - 4096;
    }
    ASSERT_GE(s.size(), 4096u) << "nothing heard";
    Peak p = dft_peak(s.data() + loudest, 4096);
    EXPECT_NEAR(static_cast<double>(p.bin), static_cast<double>(bin), 1.0);
    EXPECT_GT(p.amplitude, 12000);

    // The same file, silent and as fast as it goes, ends on the same screen.
    env["TOLV_AUDIO"] = "file:" + wav;
    env["TOLV_PACE"] = "fast";
    env["TOLV_TRACE"] = dir + "/file.txt";
    env["TOLV_SNAPSHOT"] = dir + "/file.png";
    RunResult silent = run_tolv({}, env, dir);
    ASSERT_EQ(silent.status, 0) << silent.err;
    EXPECT_EQ(count_lines(dir + "/file.txt", "complete "), 43u);
    if (dropped == 0) {
        EXPECT_EQ(read_file(dir + "/play.png"), read_file(dir + "/file.png"));
    }
}

TEST(PlaySource, WithoutAnOutputSaysSoInOneLineAndExitsOne) {
    std::string dir = temp_dir("play-none");
    std::string wav = dir + "/tone.wav";
    write_tone(wav, 4410);
    mkdir((dir + "/run").c_str(), 0700);
    struct Case {
        const char *name;
        std::map<std::string, std::string> env;
        std::string says;
    } cases[] = {
        {"no sound server",
         {{"SDL_AUDIODRIVER", "pulseaudio"},
          {"XDG_RUNTIME_DIR", dir + "/run"},
          {"PULSE_SERVER", "unix:" + dir + "/run/none"}},
         "tolv: cannot open source 'play:" + wav + "': no output device ("},
        {"fast pacing",
         {{"TOLV_PACE", "fast"}},
         "tolv: cannot open source 'play:" + wav +
             "': play: is paced by the output device; TOLV_PACE=fast takes file: and loop:\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> env = c.env;
        env["TOLV_AUDIO"] = "play:" + wav;
        env["TOLV_VIDEO"] = "headless";
        env["TOLV_KEYS"] = "Esc";
        RunResult r = run_tolv({}, env, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.out.find("Error trying to open PCM buffering."), std::string::npos) << r.out;
    }
}
