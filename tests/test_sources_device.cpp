// Real capture: a PulseAudio server of the test's own with a null sink, a tone played into
// it, and the card recording the sink's monitor through SDL2.
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/card.h"

using namespace cardtest;
using namespace std::chrono_literals;

namespace {
const std::string &trace_file = trace_path();

// A program run in the background, its output in log; stopped and reaped at the end.
class Process {
  public:
    Process(const std::vector<std::string> &args, const std::string &log) {
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Process() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

  private:
    pid_t pid_ = -1;
};

bool wait_for(const std::string &command, std::chrono::milliseconds most) {
    auto end = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < end) {
        if (std::system(command.c_str()) == 0) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The sound server and everything playing into it, for one test.
struct Server {
    std::string dir, log;
    std::unique_ptr<Process> daemon, keeper, player;

    Server() : dir(tolvtest::temp_dir("card-pulse")), log(dir + "/pulse.log") {
        mkdir((dir + "/run").c_str(), 0700);
        mkdir((dir + "/home").c_str(), 0755);
        // The server, the players and the card (SDL in this process) all meet here.
        setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
        setenv("HOME", (dir + "/home").c_str(), 1);
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
        daemon = std::make_unique<Process>(
            std::vector<std::string>{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1",
                                     "--disallow-exit", "-n", "--load=module-native-protocol-unix",
                                     "--load=module-null-sink sink_name=tolvsink "
                                     "sink_properties=device.description=TolvSink"},
            log);
    }
    bool up() { return wait_for("pactl info >/dev/null 2>&1", 10s); }
    void keep_streaming() {
        // A null sink with nothing playing renders in two-second lumps; a quiet stream keeps
        // it going at its real pace.
        keeper = std::make_unique<Process>(
            std::vector<std::string>{"pacat", "--playback", "--latency-msec=10",
                                     "--device=tolvsink", "--raw", "/dev/zero"},
            log);
    }
    void play(const std::string &wav) {
        player = std::make_unique<Process>(
            std::vector<std::string>{"paplay", "--device=tolvsink", wav}, log);
    }
    ~Server() {
        player.reset();
        keeper.reset();
        daemon.reset();
    }
};

void write_tone(const std::string &path, double freq, double seconds) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> s(static_cast<size_t>(seconds * 44100));
    for (size_t n = 0; n < s.size(); ++n)
        s[n] = tone_sample(freq, 16000, 44100, n);
    sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
}
} // namespace

TEST(CardCapture, RecordsAToneFromTheSoundServersMonitor) {
    ASSERT_EQ(std::system("command -v pulseaudio pactl pacat paplay >/dev/null"), 0)
        << "PulseAudio (pulseaudio, pulseaudio-utils) must be installed for this test";
    Server server;
    ASSERT_TRUE(server.up()) << tolvtest::read_file(server.log);
    server.keep_streaming();
    std::this_thread::sleep_for(2100ms);
    const size_t bin = 93; // of 4096 points at 44100 Hz: 1001.3 Hz
    std::string wav = server.dir + "/tone.wav";
    write_tone(wav, bin * 44100.0 / 4096, 20);
    server.play(wav);

    {
        // A name that is not there: the error lists what is, monitors included.
        CardEnv env("device:No Such Thing", "realtime");
        testing::internal::CaptureStderr();
        EXPECT_NE(OpenPCMBuffering(-1, -1, 2, 2), 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(split_lines(err).size(), 1u) << err;
        EXPECT_NE(err.find("no capture device of that name; devices are: "), std::string::npos)
            << err;
        EXPECT_NE(err.find("\"Monitor of TolvSink\""), std::string::npos) << err;
    }
    for (const char *audio : {"device:Monitor of TolvSink", "device"}) {
        SCOPED_TRACE(audio);
        CardEnv env(audio, "realtime");
        ASSERT_TRUE(open_card());
        Ring ring(4096);
        ASSERT_TRUE(ring.run(12, 5s)); // about 1.1 s of sound
        ClosePCMBuffering();
        auto &s = got().samples;
        for (size_t b = 8; b < 12; ++b) {
            Peak p = dft_peak(s.data() + b * 4096, 4096);
            EXPECT_NEAR(static_cast<double>(p.bin), static_cast<double>(bin), 1.0) << b;
            EXPECT_GT(p.amplitude, 4000) << b; // the tone, not the server's silence
        }
        for (auto id : got().threads)
            EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(CardCapture, CloseReturnsWhenTheDeviceNeverDelivers) {
    ASSERT_EQ(std::system("command -v pulseaudio pactl >/dev/null"), 0)
        << "PulseAudio (pulseaudio, pulseaudio-utils) must be installed for this test";
    Server server;
    ASSERT_TRUE(server.up()) << tolvtest::read_file(server.log);
    // A pipe source that nobody writes to never hands SDL a sample.
    std::string fifo = server.dir + "/silent.fifo";
    ASSERT_EQ(std::system(("pactl load-module module-pipe-source source_name=silent file=" + fifo +
                           " source_properties=device.description=Silent >/dev/null")
                              .c_str()),
              0);
    CardEnv env("device:Silent", "realtime");
    ASSERT_TRUE(open_card());
    Ring ring;
    ASSERT_NE(RecordThisBlock(ring.data(0), ring.bytes(), on_block), 0);
    std::this_thread::sleep_for(200ms);
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    ClosePCMBuffering();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(seconds, 10) << "the close must not hang";
    EXPECT_EQ(completions(), 0u);
    EXPECT_TRUE(tolv::card::stopped_for_good());
    // Either SDL let go in time, or the card says that it gave up.
    if (seconds >= 3) {
        EXPECT_NE(err.find("did not close"), std::string::npos) << err;
    }
}
