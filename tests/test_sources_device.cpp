// Real capture: a sound server of the test's own (PulseAudio, or PipeWire with its pulse
// server and WirePlumber) with a null sink, a tone played into it, and the card recording the
// sink's monitor through SDL2. Servers are killed, restarted and given new devices under it.
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gmock/gmock.h>

#include "sources/sources.h"
#include "support/card.h"
#include "support/pulse.h"

using namespace cardtest;
using namespace std::chrono_literals;

namespace {
const std::string &trace_file = trace_path();

using Process = tolvtest::Background;
using Running = std::unique_ptr<Process>;

constexpr size_t tone_bin = 93, other_bin = 279; // of 4096 points at 44100 Hz
constexpr double tone_peak = 16000;

// Both channels the same sine, as music's centre is: servers mixing them to mono differ.
void write_tone(const std::string &path, size_t bin, double seconds) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> s(2 * static_cast<size_t>(seconds * 44100));
    for (size_t n = 0; n < s.size() / 2; ++n)
        s[2 * n] = s[2 * n + 1] = tone_sample(bin * 44100.0 / 4096, tone_peak, 44100, n);
    sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
}

// The private home of one test's sound server; the card (SDL in this process), the server
// and the players all meet there. SDL_AUDIODRIVER as the test says.
struct Home {
    std::string dir, log;
    explicit Home(const char *driver) : dir(tolvtest::temp_dir("sound")), log(dir + "/log") {
        mkdir((dir + "/run").c_str(), 0700);
        mkdir((dir + "/home").c_str(), 0755);
        mkdir((dir + "/home/.config").c_str(), 0755);
        mkdir((dir + "/home/.config/pulse").c_str(), 0755);
        // A client finding no server starts none of its own.
        tolvtest::write_file(dir + "/home/.config/pulse/client.conf", "autospawn = no\n");
        setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
        setenv("HOME", (dir + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/home/.config").c_str(), 1);
        setenv("XDG_STATE_HOME", (dir + "/home/.state").c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir + "/run/bus").c_str(), 1);
        unsetenv("PULSE_SERVER");
        unsetenv("PULSE_SOURCE");
        if (driver)
            setenv("SDL_AUDIODRIVER", driver, 1);
        else
            unsetenv("SDL_AUDIODRIVER");
        write_tone(dir + "/tone.wav", tone_bin, 30);
        write_tone(dir + "/other.wav", other_bin, 30);
    }
    ~Home() {
        std::remove(tone().c_str());
        std::remove(other().c_str());
    }
    bool sh(const std::string &command) const {
        return std::system((command + " >>" + log + " 2>&1").c_str()) == 0;
    }
    std::string tone() const { return dir + "/tone.wav"; }
    std::string other() const { return dir + "/other.wav"; }
};

// PulseAudio with the null sink TolvSink; its monitor is the only source.
struct Pulse {
    Home &home;
    Running daemon, keeper, player;
    std::vector<Running> extra;

    std::string description = "TolvSink"; // of the sink the server starts with

    explicit Pulse(Home &h) : home(h) {}
    bool start() {
        daemon = std::make_unique<Process>(tolvtest::pulse_daemon(description), home.log);
        if (!tolvtest::wait_for_command("pactl info >/dev/null 2>&1")) return false;
        keeper = keep_streaming("tolvsink");
        player = play("tolvsink", home.tone());
        return true;
    }
    void stop() {
        extra.clear();
        player.reset();
        keeper.reset();
        daemon.reset();
    }
    // A null sink with nothing playing renders in two-second lumps; a quiet stream keeps it
    // going at its real pace.
    Running keep_streaming(const std::string &sink) {
        return std::make_unique<Process>(
            std::vector<std::string>{"pacat", "--playback", "--latency-msec=10", "--device=" + sink,
                                     "--raw", "/dev/zero"},
            home.log);
    }
    Running play(const std::string &sink, const std::string &wav) {
        return std::make_unique<Process>(
            std::vector<std::string>{"paplay", "--device=" + sink, wav}, home.log);
    }
    // Another null sink, with its own keeper and sound; its module's index.
    std::string add_sink(const std::string &name, const std::string &description,
                         const std::string &wav) {
        std::string out = home.dir + "/module";
        std::system(("pactl load-module module-null-sink sink_name=" + name +
                     " sink_properties=device.description=" + description + " >" + out)
                        .c_str());
        extra.push_back(keep_streaming(name));
        if (!wav.empty()) extra.push_back(play(name, wav));
        std::string index = tolvtest::read_file(out);
        return index.substr(0, index.find('\n'));
    }
    // The keeper needs its time before the first capture is prompt.
    static void settle() { std::this_thread::sleep_for(2100ms); }
    ~Pulse() { stop(); }
};

// PipeWire with WirePlumber, and its pulse server when asked; the null sink TolvSink
// outlives a restart of the pulse server.
struct PipeWire {
    Home &home;
    bool with_pulse;
    Running bus, pipewire, session, pulse, player;

    PipeWire(Home &h, bool pulse_too) : home(h), with_pulse(pulse_too) {
        bus = std::make_unique<Process>(
            std::vector<std::string>{"dbus-daemon", "--session",
                                     "--address=unix:path=" + home.dir + "/run/bus", "--nofork",
                                     "--nopidfile"},
            home.log);
    }
    bool start() {
        // WirePlumber and PipeWire's modules need the bus from their start.
        if (!tolvtest::wait_for_command("test -S " + home.dir + "/run/bus")) return false;
        std::string socket = home.dir + "/run/pipewire-0";
        pipewire = std::make_unique<Process>(std::vector<std::string>{"pipewire"}, home.log);
        if (!tolvtest::wait_for_command("test -S " + socket)) return false;
        session = std::make_unique<Process>(std::vector<std::string>{"wireplumber"}, home.log);
        if (with_pulse && !start_pulse()) return false;
        if (!home.sh("pw-cli create-node adapter '{ factory.name=support.null-audio-sink "
                     "node.name=tolvsink node.description=TolvSink media.class=Audio/Sink "
                     "object.linger=true audio.position=[FL FR] monitor.channel-volumes=true }'"))
            return false;
        if (!tolvtest::wait_for_command("pw-cli ls Node | grep -q 'node.name = \"tolvsink\"'"))
            return false;
        player = std::make_unique<Process>(
            std::vector<std::string>{"pw-play", "--target", "tolvsink", home.tone()}, home.log);
        // A source is there for the card once WirePlumber has linked the player to the sink.
        return tolvtest::wait_for_command("pw-link -l | grep -q tolvsink");
    }
    // A client reconnecting at the wrong moment can make the pulse server give up at its start
    // (both make its runtime directory): then it is started again.
    bool start_pulse() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            pulse = std::make_unique<Process>(std::vector<std::string>{"pipewire-pulse"}, home.log);
            if (tolvtest::wait_for_command("pactl info >/dev/null 2>&1", 4s)) return true;
        }
        return false;
    }
    void stop() {
        player.reset();
        pulse.reset();
        session.reset();
        pipewire.reset();
    }
    ~PipeWire() {
        stop();
        bus.reset();
    }
};

bool have(const std::string &programs) {
    return std::system(("command -v " + programs + " >/dev/null").c_str()) == 0;
}
const char pulse_programs[] = "pulseaudio pactl pacat paplay";
const char pipewire_programs[] = "pipewire pipewire-pulse wireplumber pw-cli pw-play pw-link "
                                 "dbus-daemon pactl";

// The card's blocks taken in turn as the analyser's ring does, for as long as a test likes:
// two handed over at all times, each handed over again once its samples are copied.
struct Pump {
    Ring ring{4096};
    size_t queued = 0;

    bool start() {
        if (RecordThisBlock(ring.data(0), ring.bytes(), on_block) == 0) return false;
        if (QueueThisBlock(ring.data(1), ring.bytes(), on_block) != 0) return false;
        queued = 2;
        return true;
    }
    void step() {
        wait_completions(queued - 1, 20ms);
        while (completions() + 2 > queued) {
            if (QueueThisBlock(ring.data(queued % 2), ring.bytes(), on_block) != 0) return;
            ++queued;
        }
    }
    bool until(const std::function<bool()> &done, std::chrono::milliseconds most = 15s) {
        auto end = std::chrono::steady_clock::now() + most;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            step();
        }
        return true;
    }
    // The latest block carries a sine of that bin at about the tone's level.
    // A sine's peak at that bin in the k-th block completed.
    static double level(size_t k, size_t bin) {
        std::lock_guard<std::mutex> lock(got().m);
        auto &s = got().samples;
        if (s.size() < 4096 * (k + 1)) return 0;
        std::complex<double> sum = 0;
        const int16_t *b = s.data() + 4096 * k;
        for (size_t i = 0; i < 4096; ++i)
            sum +=
                static_cast<double>(b[i]) *
                std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(bin * i % 4096) / 4096);
        return 2 * std::abs(sum) / 4096;
    }
    bool hears(size_t bin) {
        size_t n = completions();
        return n > 0 && level(n - 1, bin) > tone_peak / 2;
    }
    // Each block came back in the order it was handed over: the two take turns.
    bool in_order() {
        std::lock_guard<std::mutex> lock(got().m);
        for (size_t k = 0; k < got().blocks.size(); ++k)
            if (got().blocks[k] != ring.data(static_cast<int>(k % 2))) return false;
        return true;
    }
};

// The stderr lines since the mark, with "tolv: " taken off.
struct Said {
    Said() { testing::internal::CaptureStderr(); }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (auto &l : split_lines(testing::internal::GetCapturedStderr()))
            if (l.rfind("tolv: ", 0) == 0) out.push_back(l.substr(6));
        return out;
    }
};
} // namespace

// The same half-scale stereo sine through each server and driver: the bars must be those of
// the file, not of a server's downmix (PipeWire's is 3 dB louder), whatever the name.
TEST(DeviceCapture, RecordsTheToneAtItsOwnLevelThroughEachServer) {
    struct Case {
        const char *server, *driver, *audio, *shown;
    } cases[] = {
        {"pulseaudio", nullptr, "device:Monitor of TolvSink", "Monitor of TolvSink"},
        {"pulseaudio", nullptr, "device", "Monitor of TolvSink"},
        {"pipewire", nullptr, "device:tolvsink", "Monitor of TolvSink"},
        {"pipewire", "pipewire", "device", "TolvSink"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.server) + " " + (c.driver ? c.driver : "-") + " " + c.audio);
        bool pa = std::string(c.server) == "pulseaudio";
        ASSERT_TRUE(have(pa ? pulse_programs : pipewire_programs))
            << "install the test set: scripts/install-deps test";
        Home home(c.driver);
        std::unique_ptr<Pulse> pulse;
        std::unique_ptr<PipeWire> pipewire;
        if (pa) {
            pulse = std::make_unique<Pulse>(home);
            ASSERT_TRUE(pulse->start()) << tolvtest::read_file(home.log);
            Pulse::settle();
        } else {
            pipewire = std::make_unique<PipeWire>(home, true);
            ASSERT_TRUE(pipewire->start()) << tolvtest::read_file(home.log);
        }
        Pump pump; // outlives the card, which writes into its blocks
        CardEnv env(c.audio, "realtime");
        ASSERT_TRUE(open_card());
        EXPECT_EQ(tolv::status::name(), c.shown);
        ASSERT_TRUE(pump.start());
        // The first blocks may hold the silence before the player's sound, and a loaded machine
        // may make the server skip: three whole blocks of the tone in a row are measured.
        size_t n = 0;
        ASSERT_TRUE(pump.until([&] {
            n = completions();
            if (n < 6) return false; // a server may fade a new stream in
            for (size_t k = n - 3; k < n; ++k)
                if (Pump::level(k, tone_bin) < tone_peak * 0.9) return false;
            return true;
        })) << tolvtest::read_file(home.log);
        ClosePCMBuffering();
        for (size_t k = n - 3; k < n; ++k) {
            Peak p = dft_peak(got().samples.data() + k * 4096, 4096);
            EXPECT_EQ(p.bin, tone_bin) << k;
            EXPECT_NEAR(p.amplitude, tone_peak, tone_peak * 0.04) << k;
        }
        for (auto id : got().threads)
            EXPECT_NE(id, std::this_thread::get_id());
        std::this_thread::sleep_for(50ms); // captures close together may get only silence
    }
}

// A name is the exact one, else a part of one name only, in any case; the card says which
// ones there are when it is neither.
TEST(DeviceCapture, FindsADeviceByAPartOfItsName) {
    ASSERT_TRUE(have(pulse_programs)) << "install the test set: scripts/install-deps test";
    Home home(nullptr);
    Pulse pulse(home);
    ASSERT_TRUE(pulse.start()) << tolvtest::read_file(home.log);
    pulse.add_sink("tolvtwo", "TolvSinkTwo", "");
    ASSERT_TRUE(tolvtest::wait_for_command("pactl list short sources | grep -q tolvtwo.monitor"));
    const std::string both = "\"Monitor of TolvSink\", \"Monitor of TolvSinkTwo\"";
    struct Case {
        const char *audio, *opens;
        std::string said;
    } cases[] = {
        {"device:Monitor of TolvSink", "Monitor of TolvSink", ""}, // exact, though part of both
        {"device:sinktwo", "Monitor of TolvSinkTwo", ""},
        {"device:MONITOR OF TOLVSINKTWO", "Monitor of TolvSinkTwo", ""},
        {"device:tolvsink", nullptr,
         "cannot open source 'device:tolvsink': 'tolvsink' is part of 2 capture device names: " +
             both + "; name one of them"},
        {"device:Monitor of TolvSink Three", nullptr,
         "cannot open source 'device:Monitor of TolvSink Three': no capture device of that "
         "name; devices are: " +
             both},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.audio);
        CardEnv env(c.audio, "realtime");
        Said said;
        int16_t r = OpenPCMBuffering(-1, -1, 2, 2);
        auto lines = said.lines();
        if (c.opens) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(tolv::status::name(), c.opens);
            EXPECT_TRUE(lines.empty()) << lines[0];
        } else {
            EXPECT_NE(r, 0);
            EXPECT_EQ(lines, std::vector<std::string>{c.said});
        }
    }
    // The program ends as for any device that cannot be opened.
    auto r = tolvtest::run_tolv(
        {}, {{"TOLV_AUDIO", "device:tolvsink"}, {"TOLV_VIDEO", "headless"}, {"TOLV_KEYS", "Esc"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Error trying to open PCM buffering."), std::string::npos) << r.out;
    EXPECT_EQ(split_lines(r.err).size(), 1u) << r.err;
}

// TOLV_AUDIO=list names the driver and the devices; the driver is pulse when a server serves
// it, pipewire when only PipeWire runs, the user's when SDL_AUDIODRIVER names one; with no
// server the program says so rather than that there is no device.
TEST(DeviceCapture, ListsDevicesThroughThePreferredDriver) {
    ASSERT_TRUE(have(pulse_programs) && have(pipewire_programs))
        << "install the test set: scripts/install-deps test";
    const std::string no_server =
        "tolv: cannot list the capture devices: no sound server (PulseAudio/PipeWire) "
        "reachable: Could not setup connection to PulseAudio";
    struct Case {
        const char *server, *driver;
        int status;
        std::string first, device, err;
    } cases[] = {
        {"pulseaudio", nullptr, 0,
         "Capture devices (SDL audio driver pulseaudio):", "Monitor of TolvSink", ""},
        {"pulseaudio", "disk", 0, "Capture devices (SDL audio driver disk):", "", ""},
        {"pipewire-pulse", nullptr, 0,
         "Capture devices (SDL audio driver pulseaudio):", "Monitor of TolvSink", ""},
        {"pipewire", nullptr, 0, "Capture devices (SDL audio driver pipewire):", "", ""},
        {"none", nullptr, 1, "", "", no_server + "; "},
        {"none", "pulseaudio", 1, "", "", no_server + " (SDL_AUDIODRIVER=pulseaudio)"},
    };
    for (const Case &c : cases) {
        std::string server = c.server;
        SCOPED_TRACE(server + " " + (c.driver ? c.driver : "-"));
        Home home(c.driver);
        std::unique_ptr<Pulse> pulse;
        std::unique_ptr<PipeWire> pipewire;
        if (server == "pulseaudio") {
            pulse = std::make_unique<Pulse>(home);
            ASSERT_TRUE(pulse->start()) << tolvtest::read_file(home.log);
        } else if (server != "none") {
            pipewire = std::make_unique<PipeWire>(home, server == "pipewire-pulse");
            ASSERT_TRUE(pipewire->start()) << tolvtest::read_file(home.log);
        }
        auto r = tolvtest::run_tolv({}, {{"TOLV_AUDIO", "list"}});
        EXPECT_EQ(r.status, c.status) << r.err;
        auto out = split_lines(r.out);
        if (c.first.empty()) {
            EXPECT_TRUE(out.empty()) << r.out;
        } else {
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out[0], c.first);
        }
        if (!c.device.empty()) {
            EXPECT_NE(std::find(out.begin(), out.end(), c.device), out.end()) << r.out;
        }
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            ASSERT_EQ(split_lines(r.err).size(), 1u) << r.err;
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        }
    }
    // And a run that wants a device says the same, then ends as when none opens.
    Home home(nullptr);
    auto r = tolvtest::run_tolv(
        {}, {{"TOLV_AUDIO", "device"}, {"TOLV_VIDEO", "headless"}, {"TOLV_KEYS", "Esc"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("tolv: cannot open source 'device': no sound server "
                          "(PulseAudio/PipeWire) reachable: ",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(split_lines(r.err).size(), 1u) << r.err;
}

// The server goes away under a run and comes back: the card says so at once, shows it in the
// title, reopens the same device and hears the tone again, with every block in its turn.
TEST(DeviceCapture, ReopensADeviceWhoseServerRestarts) {
    ASSERT_TRUE(have(pulse_programs) && have(pipewire_programs))
        << "install the test set: scripts/install-deps test";
    struct Case {
        const char *server, *driver, *state;
        std::vector<std::string> said;
        const char *back_as = nullptr; // the default device's name when it is back
    } cases[] = {
        {"pulseaudio",
         nullptr,
         "lost; retrying",
         {"Monitor of TolvSink: capture device lost; retrying every second",
          "Monitor of TolvSink: capturing again"}},
        // The default device comes back under another name.
        {"pulseaudio-renamed",
         nullptr,
         "lost; retrying",
         {"Monitor of TolvSink: capture device lost; retrying every second",
          "Monitor of NewSink: capturing again, the default capture device now (was Monitor of "
          "TolvSink)"},
         "Monitor of NewSink"},
        {"pipewire-pulse",
         nullptr,
         "lost; retrying",
         {"Monitor of TolvSink: capture device lost; retrying every second",
          "Monitor of TolvSink: capturing again"}},
        // SDL's own PipeWire driver is not told: its stream just stops.
        {"pipewire",
         "pipewire",
         "no samples; retrying",
         {"TolvSink: no samples for 1 s; reopening the capture device",
          "TolvSink: capturing again"}},
    };
    for (const Case &c : cases) {
        std::string server = c.server;
        SCOPED_TRACE(server);
        Home home(c.driver);
        std::unique_ptr<Pulse> pulse;
        std::unique_ptr<PipeWire> pipewire;
        if (server.rfind("pulseaudio", 0) == 0) {
            pulse = std::make_unique<Pulse>(home);
            ASSERT_TRUE(pulse->start()) << tolvtest::read_file(home.log);
            Pulse::settle();
        } else {
            pipewire = std::make_unique<PipeWire>(home, true);
            ASSERT_TRUE(pipewire->start()) << tolvtest::read_file(home.log);
        }
        Pump pump; // outlives the card, which writes into its blocks
        bool by_name = server == "pulseaudio" || server == "pipewire-pulse";
        CardEnv env(by_name ? "device:tolvsink" : "device", "realtime");
        ASSERT_TRUE(open_card());
        std::string name = tolv::status::name();
        ASSERT_TRUE(pump.start());
        ASSERT_TRUE(pump.until([&] { return pump.hears(tone_bin); }))
            << tolvtest::read_file(home.log);

        Said said;
        if (pulse) {
            pulse->stop();
        } else if (server == "pipewire-pulse") {
            pipewire->pulse.reset();
        } else {
            pipewire->stop();
        }
        std::string lost_title;
        EXPECT_TRUE(pump.until([&] { return tolv::status::state() == c.state; }));
        lost_title = tolv::status::title();
        size_t lost_at = completions();
        if (pulse) {
            if (c.back_as) pulse->description = "NewSink";
            ASSERT_TRUE(pulse->start());
        } else if (server == "pipewire-pulse") {
            ASSERT_TRUE(pipewire->start_pulse());
        } else {
            ASSERT_TRUE(pipewire->start());
        }
        bool back = pump.until([&] {
            return tolv::status::state().empty() && completions() > lost_at + 2 &&
                   pump.hears(tone_bin);
        });
        auto lines = said.lines();
        EXPECT_TRUE(back) << tolvtest::read_file(home.log);
        EXPECT_EQ(lost_title, "tolv \u2014 " + name + " (" + c.state + ")");
        EXPECT_EQ(tolv::status::title(), "tolv \u2014 " + (c.back_as ? c.back_as : name));
        EXPECT_EQ(lines, c.said);
        EXPECT_TRUE(pump.in_order());
        ClosePCMBuffering();
        std::this_thread::sleep_for(50ms);
    }
}

// Following the default device: a new one plugged in becomes the default, then goes away; the
// bars follow the sound of each in turn, and each change is said and shown.
TEST(DeviceCapture, FollowsTheDefaultDeviceWhenTheServerMovesOn) {
    ASSERT_TRUE(have(pulse_programs) && have(pipewire_programs))
        << "install the test set: scripts/install-deps test";
    // PipeWire moves the stream itself, and SDL's pulse driver does not notice.
    for (std::string server : {"pulseaudio", "pipewire-pulse"}) {
        SCOPED_TRACE(server);
        Home home(nullptr);
        Pulse pulse(home); // the players; the daemon too for PulseAudio
        std::unique_ptr<PipeWire> pipewire;
        if (server == "pulseaudio") {
            ASSERT_TRUE(pulse.start()) << tolvtest::read_file(home.log);
            Pulse::settle();
        } else {
            pipewire = std::make_unique<PipeWire>(home, true);
            ASSERT_TRUE(pipewire->start()) << tolvtest::read_file(home.log);
        }
        Pump pump; // outlives the card, which writes into its blocks
        CardEnv env("device", "realtime");
        ASSERT_TRUE(open_card());
        ASSERT_TRUE(pump.start());
        ASSERT_TRUE(pump.until([&] { return pump.hears(tone_bin); }));

        Said said;
        std::string module = pulse.add_sink("plug", "Plug", home.other());
        ASSERT_TRUE(tolvtest::wait_for_command("pactl list short sources | grep -q plug.monitor"));
        ASSERT_TRUE(home.sh("pactl set-default-source plug.monitor"));
        bool moved = pump.until([&] {
            return tolv::status::title() == "tolv \u2014 Monitor of Plug" && pump.hears(other_bin);
        });
        std::string server_default = home.dir + "/default";
        home.sh("pactl get-default-source >" + server_default);
        server_default = tolvtest::read_file(server_default);
        ASSERT_TRUE(home.sh("pactl unload-module " + module));
        bool back = pump.until([&] {
            return tolv::status::title() == "tolv \u2014 Monitor of TolvSink" &&
                   pump.hears(tone_bin);
        });
        auto lines = said.lines();
        EXPECT_TRUE(moved) << server_default;
        EXPECT_TRUE(back);
        // PipeWire may move the stream before it says the default changed: then the move is
        // what is said.
        ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
        const char *names[][2] = {{"Monitor of TolvSink", "Monitor of Plug"},
                                  {"Monitor of Plug", "Monitor of TolvSink"}};
        for (size_t k = 0; k < 2; ++k) {
            std::string was = names[k][0], now = names[k][1];
            EXPECT_THAT(lines[k],
                        testing::AnyOf(now + " is the default capture device now (was " + was +
                                           "); capturing from it",
                                       was + ": the sound server moved the capture to " + now));
        }
        EXPECT_TRUE(pump.in_order());
        ClosePCMBuffering();
        std::this_thread::sleep_for(50ms);
    }
}

// The server moves the stream to another source (as a mixer application does at the user's
// word; PulseAudio moves no stream opened by name): the bars show the new source, and each
// move is said and shown. Under PulseAudio: WirePlumber may take a moved stream back to where
// it last put it.
TEST(DeviceCapture, SaysEachMoveOfItsStream) {
    ASSERT_TRUE(have(pulse_programs)) << "install the test set: scripts/install-deps test";
    {
        Home home(nullptr);
        Pulse pulse(home);
        ASSERT_TRUE(pulse.start()) << tolvtest::read_file(home.log);
        pulse.add_sink("plug", "Plug", home.other());
        ASSERT_TRUE(tolvtest::wait_for_command("pactl list short sources | grep -q plug.monitor"));
        Pulse::settle();
        Pump pump; // outlives the card, which writes into its blocks
        CardEnv env("device", "realtime");
        ASSERT_TRUE(open_card());
        ASSERT_TRUE(pump.start());
        ASSERT_TRUE(pump.until([&] { return pump.hears(tone_bin); }));

        Said said;
        // This process's capture stream, whatever else the server records.
        const std::string move =
            "pactl move-source-output $(pactl list source-outputs | awk '/^Source Output #/ "
            "{ i = substr($3, 2) } /application.process.id = \"" +
            std::to_string(getpid()) + "\"/ { print i }' | tail -1) ";
        ASSERT_TRUE(home.sh(move + "plug.monitor"));
        bool moved = pump.until([&] {
            return tolv::status::title() == "tolv \u2014 Monitor of Plug" && pump.hears(other_bin);
        });
        ASSERT_TRUE(home.sh(move + "tolvsink.monitor"));
        bool back = pump.until([&] {
            return tolv::status::title() == "tolv \u2014 Monitor of TolvSink" &&
                   pump.hears(tone_bin);
        });
        auto lines = said.lines();
        EXPECT_TRUE(moved);
        EXPECT_TRUE(back);
        EXPECT_EQ(lines,
                  (std::vector<std::string>{
                      "Monitor of TolvSink: the sound server moved the capture to Monitor of Plug",
                      "Monitor of Plug: the sound server moved the capture to Monitor of "
                      "TolvSink"}));
        EXPECT_TRUE(pump.in_order());
        ClosePCMBuffering();
        std::this_thread::sleep_for(50ms);
    }
}

TEST(DeviceCapture, CloseReturnsWhenTheDeviceNeverDelivers) {
    ASSERT_TRUE(have(pulse_programs)) << "install the test set: scripts/install-deps test";
    Home home("pulseaudio");
    Pulse pulse(home);
    ASSERT_TRUE(pulse.start()) << tolvtest::read_file(home.log);
    // A pipe source that nobody writes to never hands SDL a sample.
    std::string fifo = home.dir + "/silent.fifo";
    ASSERT_TRUE(home.sh("pactl load-module module-pipe-source source_name=silent file=" + fifo +
                        " source_properties=device.description=Silent"));
    Ring ring;
    CardEnv env("device:Silent", "realtime");
    ASSERT_TRUE(open_card());
    ASSERT_NE(RecordThisBlock(ring.data(0), ring.bytes(), on_block), 0);
    std::this_thread::sleep_for(200ms);
    Said said;
    auto start = std::chrono::steady_clock::now();
    ClosePCMBuffering();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto lines = said.lines();
    EXPECT_LT(seconds, 10) << "the close must not hang";
    EXPECT_EQ(completions(), 0u);
    EXPECT_TRUE(tolv::card::stopped_for_good());
    // Either SDL let go in time, or the card says that it gave up.
    if (!lines.empty()) {
        EXPECT_EQ(lines, std::vector<std::string>{
                             "Silent: the capture device did not close within 1 s; left open"});
    }
}

// A device whose first samples keep the user waiting for more than a second is said once,
// naming it; one that delivers at once is not, nor is the wait said again once samples came.
TEST(DeviceCapture, SaysAFirstBlockThatKeepsItWaiting) {
    ASSERT_TRUE(have(pulse_programs)) << "install the test set: scripts/install-deps test";
    Home home("pulseaudio");
    Pulse pulse(home);
    ASSERT_TRUE(pulse.start()) << tolvtest::read_file(home.log);
    Pulse::settle();
    // A pipe source delivers nothing until someone writes into it.
    const std::string fifo = home.dir + "/late.fifo";
    ASSERT_TRUE(home.sh("pactl load-module module-pipe-source source_name=late file=" + fifo +
                        " format=s16le rate=44100 channels=1"
                        " source_properties=device.description=Late"));
    struct Case {
        const char *audio;
        bool late;
        std::vector<std::string> said;
    } cases[] = {{"device:tolvsink", false, {}},
                 {"device:Late", true, {"Late: no samples yet after 1 s; waiting"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.audio);
        Pump pump; // outlives the card, which writes into its blocks
        Running writer;
        {
            CardEnv env(c.audio, "realtime");
            Said said;
            ASSERT_TRUE(open_card());
            ASSERT_TRUE(pump.start());
            if (c.late) {
                std::this_thread::sleep_for(1800ms); // the watch looks every tenth of a second
                writer = std::make_unique<Process>(
                    std::vector<std::string>{"sh", "-c",
                                             "exec sox -n -r 44100 -c 1 -b 16 -e signed -t raw "
                                             "- synth 10 sine 1000 vol 0.5 >" +
                                                 fifo},
                    home.log);
            }
            EXPECT_TRUE(pump.until([&] { return completions() >= 8; }))
                << tolvtest::read_file(home.log);
            ClosePCMBuffering();
            EXPECT_EQ(said.lines(), c.said);
        }
    }
}
