// device, device:NAME, list — capture devices through SDL2, opened with their own channels and
// averaged to mono here (sound servers' own downmixes differ), watched while they run: a
// device that goes away or falls silent is said and reopened every second, the default device
// is followed when the server changes it, and a move of the stream by the server is said.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "about/about.h"
#include "process/process.h"
#include "sources/server_default.h"
#include "sources/sources.h"

namespace tolv::card {
namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- The driver: chosen once, on the main thread; every reopen uses it again.

bool sdl_up = false;

bool init_sdl(std::string &why) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        why = SDL_GetError();
        return false;
    }
    sdl_up = true;
    return true;
}

void quit_sdl() {
    if (sdl_up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdl_up = false;
}

// ALSA without a sound card only fills stderr with its complaints.
bool alsa_can_capture() {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/dev/snd", ec)) {
        std::string n = e.path().filename().string();
        if (n.rfind("pcmC", 0) == 0 && n.back() == 'c') return true;
    }
    return false;
}

const char no_server[] = "no sound server (PulseAudio/PipeWire) reachable: ";

// SDL's pulse driver comes first: PipeWire serves it too, and only it lists monitors.
bool start_driver(std::string &why) {
    SDL_SetHint(SDL_HINT_AUDIO_INCLUDE_MONITORS, "1");
    const char *user = std::getenv("SDL_AUDIODRIVER");
    if (user && *user) {
        if (init_sdl(why)) return true;
        std::string u = user;
        bool server = u == "pulseaudio" || u == "pulse" || u == "pipewire";
        why = (server ? no_server : "") + why + " (SDL_AUDIODRIVER=" + u + ")";
        return false;
    }
    std::string reasons;
    for (const char *d : {"pulseaudio", "pipewire"}) {
        SDL_SetHint(SDL_HINT_AUDIODRIVER, d);
        std::string w;
        if (init_sdl(w)) return true;
        reasons += (reasons.empty() ? "" : "; ") + w;
    }
    if (alsa_can_capture()) {
        SDL_SetHint(SDL_HINT_AUDIODRIVER, "alsa");
        std::string w;
        if (init_sdl(w)) return true;
    }
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    why = no_server + reasons;
    return false;
}

// ---- Names.

std::vector<std::string> capture_names() {
    std::vector<std::string> names;
    int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        const char *n = SDL_GetAudioDeviceName(i, 1);
        names.push_back(n ? n : "");
    }
    return names;
}

bool listed(const std::string &name) {
    auto names = capture_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The server's default capture device, when the driver knows it.
bool default_device(std::string &name) {
    char *n = nullptr;
    SDL_AudioSpec spec;
    if (SDL_GetDefaultAudioInfo(&n, &spec, 1) != 0) return false;
    name = n ? n : "";
    SDL_free(n);
    return true;
}

std::string quoted_list(const std::vector<std::string> &names) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
        list += (i ? ", \"" : "\"") + names[i] + '"';
    return list;
}

std::string device_list() {
    auto names = capture_names();
    if (names.empty()) return "there is no capture device";
    return "devices are: " + quoted_list(names);
}

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The exact name, else the one name that holds the part in any case.
bool resolve(const std::string &asked, std::string &found, std::string &why) {
    auto names = capture_names();
    if (std::find(names.begin(), names.end(), asked) != names.end()) {
        found = asked;
        return true;
    }
    std::vector<std::string> matches;
    for (const auto &n : names)
        if (lower(n).find(lower(asked)) != std::string::npos) matches.push_back(n);
    if (matches.size() == 1) {
        found = matches[0];
        return true;
    }
    if (matches.empty())
        why = "no capture device of that name; " + device_list();
    else
        why = "'" + asked + "' is part of " + std::to_string(matches.size()) +
              " capture device names: " + quoted_list(matches) + "; name one of them";
    return false;
}

// ---- One open device. Its callback runs on SDL's audio thread.

std::atomic<Deliver> target{nullptr};
std::atomic<int64_t> last_sample_ns{0};

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

struct Capture {
    std::atomic<SDL_AudioDeviceID> id{0};
    int channels = 1;
};
Capture capture;

// floor(sum / n + 1/2), as the files' channels are averaged.
inline int16_t average(int32_t sum, int32_t n) {
    int32_t num = 2 * sum + n, den = 2 * n;
    int32_t q = num / den;
    if (num % den != 0 && num < 0) --q;
    return static_cast<int16_t>(q);
}

void captured(void *user, Uint8 *stream, int len) {
    auto *c = static_cast<const Capture *>(user);
    // A lost device is fed silence by SDL: that is no sound of the device's.
    if (SDL_GetAudioDeviceStatus(c->id.load(std::memory_order_acquire)) == SDL_AUDIO_STOPPED)
        return;
    last_sample_ns.store(now_ns(), std::memory_order_relaxed);
    Deliver d = target.load(std::memory_order_acquire);
    if (!d || len <= 0) return;
    const int16_t *in = reinterpret_cast<const int16_t *>(stream);
    const int ch = c->channels;
    size_t frames = static_cast<size_t>(len) / 2 / static_cast<size_t>(ch);
    if (ch == 1) {
        d(in, frames);
        return;
    }
    int16_t mono[512];
    while (frames > 0) {
        size_t n = std::min(frames, sizeof mono / sizeof mono[0]);
        for (size_t i = 0; i < n; ++i, in += ch) {
            int32_t sum = 0;
            for (int k = 0; k < ch; ++k)
                sum += in[k];
            mono[i] = average(sum, ch);
        }
        d(mono, n);
        frames -= n;
    }
}

// The device's own channel count, so that no server mixes them down for us.
int channels_of(const char *name) {
    SDL_AudioSpec spec{};
    if (name) {
        int count = SDL_GetNumAudioDevices(1);
        for (int i = 0; i < count; ++i) {
            const char *n = SDL_GetAudioDeviceName(i, 1);
            if (n && std::string(n) == name && SDL_GetAudioDeviceSpec(i, 1, &spec) == 0)
                return std::clamp<int>(spec.channels, 1, 8);
        }
        return 2;
    }
    char *n = nullptr;
    if (SDL_GetDefaultAudioInfo(&n, &spec, 1) != 0) return 2;
    SDL_free(n);
    return std::clamp<int>(spec.channels, 1, 8);
}

bool open_device(const char *name, int32_t rate, std::string &why) {
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels_of(name));
    want.samples = 512;
    want.callback = captured;
    want.userdata = &capture;
    SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(name, 1, &want, &have, SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (!id) {
        why = SDL_GetError();
        return false;
    }
    capture.channels = std::max<int>(1, have.channels);
    capture.id.store(id, std::memory_order_release);
    return true;
}

void close_device() {
    SDL_AudioDeviceID id = capture.id.exchange(0);
    if (id) SDL_CloseAudioDevice(id);
}

// ---- What was asked for, and the watch over the open device.

bool named = false;
std::string wanted_name; // the device's exact name; empty for the default
int32_t rate = 0;
bool knows_default = false; // the driver tells which device is the default

// What the user is told the device is: in the lines said and in the title.
std::mutex shown_m;
std::string shown_name;

void show(const std::string &name) {
    {
        std::lock_guard<std::mutex> lock(shown_m);
        shown_name = name;
    }
    status::set_name(name);
}
std::string shown() {
    std::lock_guard<std::mutex> lock(shown_m);
    return shown_name;
}

std::string default_label() {
    std::string n;
    return default_device(n) && !n.empty() ? n : "the default capture device";
}

bool reopen(std::string &why) {
    close_device();
    quit_sdl();
    if (!init_sdl(why)) return false;
    std::string d;
    if (named ? !listed(wanted_name) : knows_default && !default_device(d)) {
        why = "not there";
        return false;
    }
    if (!open_device(named ? wanted_name.c_str() : nullptr, rate, why)) return false;
    SDL_PauseAudioDevice(capture.id, 0);
    return true;
}

// Shared by the watch's thread and close(): a watch that could not finish is left behind.
struct Watch {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false, finished = false;
};
std::shared_ptr<Watch> watch;
std::atomic<bool> left_open{false};

enum class State { capturing, lost, silent };

void lose(State &state, const char *lines_state) {
    close_device();
    state = State::lost;
    status::set_state(lines_state);
}

// A stream that delivered and then stops for a second is silent; a new one may take longer to
// start (an idle null sink renders two seconds at a time), and longer after each that didn't.
constexpr auto silent_after = 1s, first_wait = 3s, longest_wait = 6s;

void run_watch(std::shared_ptr<Watch> w, bool delivering) {
    State state = State::capturing;
    auto wait_first = first_wait;
    auto next_try = Clock::now();
    int64_t opened_ns = now_ns();
    // SDL's pulse driver can miss the server's change of default (PipeWire's pulse server)
    // and never learns of a move of its stream: the server itself is asked.
    std::unique_ptr<ServerDefault> server;
    if (const char *d = SDL_GetCurrentAudioDriver(); d && std::string(d) == "pulseaudio")
        server = std::make_unique<ServerDefault>();
    // The default as last seen: at an open, the device opened.
    std::string seen_default = named ? "" : shown();
    std::string moved_to; // where the stream was seen moved to, once
    // A first block that keeps the user waiting is said once, so a blank picture is explained;
    // set once it was said or the run's first samples came.
    bool first_said = false;
    auto opened = [&] {
        last_sample_ns.store(now_ns());
        opened_ns = now_ns();
        seen_default = named ? "" : shown();
        moved_to.clear();
        if (server) server->forget();
    };
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(w->m);
            if (w->cv.wait_for(lock, 100ms, [&] { return w->stop; })) break;
        }
        if (!delivering) continue;
        auto now = Clock::now();
        int64_t last = last_sample_ns.load(std::memory_order_relaxed);
        bool flowing = last > opened_ns;
        if (flowing) wait_first = first_wait;
        if (flowing) first_said = true;
        auto patience = flowing ? silent_after : wait_first;
        std::string name = shown(), now_default, stream_at;
        if (ServerDefault::View v; server && server->poll(v)) {
            now_default = v.default_source;
            stream_at = v.stream_source;
        } else if (!server) {
            default_device(now_default);
        }
        // Only a change of the default is followed: a stream moved at the user's word stays.
        bool default_moved =
            !named && !now_default.empty() && !seen_default.empty() && now_default != seen_default;
        if (!now_default.empty()) seen_default = now_default;
        if (state == State::capturing) {
            if (SDL_GetAudioDeviceStatus(capture.id) == SDL_AUDIO_STOPPED ||
                (named && !listed(wanted_name))) {
                process::say("%s: capture device lost; retrying every second", name.c_str());
                lose(state, "lost; retrying");
                next_try = now;
            } else if (default_moved && now_default != name) {
                // The server moved on to another default: go with it, and say so.
                process::say("%s is the default capture device now (was %s); capturing from it",
                             now_default.c_str(), name.c_str());
                show(now_default);
                close_device();
                std::string why;
                if (open_device(nullptr, rate, why)) {
                    SDL_PauseAudioDevice(capture.id, 0);
                    opened();
                } else {
                    process::say("%s: cannot open the capture device: %s; retrying every second",
                                 now_default.c_str(), why.c_str());
                    lose(state, "lost; retrying");
                    next_try = now + 1s;
                }
            } else if (!stream_at.empty() && stream_at != name) {
                // Seen twice, so that a move that comes with a new default is said as that.
                if (stream_at == moved_to) {
                    process::say("%s: the sound server moved the capture to %s", name.c_str(),
                                 stream_at.c_str());
                    show(stream_at);
                    // A moved stream may take as long to start again as a new one.
                    last_sample_ns.store(now_ns());
                    opened_ns = now_ns();
                }
                moved_to = stream_at;
            } else if (!first_said &&
                       now_ns() - opened_ns >= std::chrono::nanoseconds(1s).count() &&
                       now_ns() - last < std::chrono::nanoseconds(patience).count()) {
                process::say("%s: no samples yet after 1 s; waiting", name.c_str());
                first_said = true;
            } else if (now_ns() - last >= std::chrono::nanoseconds(patience).count()) {
                process::say("%s: no samples for %lld s; reopening the capture device",
                             name.c_str(), static_cast<long long>(patience.count()));
                lose(state, "no samples; retrying");
                state = State::silent;
                next_try = now;
                if (!flowing) wait_first = std::min(wait_first + 1s, longest_wait);
            }
        }
        if (state != State::capturing && now >= next_try) {
            std::string why;
            if (reopen(why)) {
                std::string found = named ? wanted_name : default_label();
                if (found == name)
                    process::say("%s: capturing again", found.c_str());
                else
                    process::say("%s: capturing again, the default capture device now (was %s)",
                                 found.c_str(), name.c_str());
                show(found);
                status::set_state("");
                opened();
                state = State::capturing;
            } else {
                next_try = now + 1s;
            }
        }
    }
    close_device();
    quit_sdl();
    SDL_TLSCleanup(); // SDL keeps its error text per thread, for its own threads only
    std::lock_guard<std::mutex> lock(w->m);
    w->finished = true;
    w->cv.notify_all();
}

bool open(const char *arg, bool fast, std::string &why) {
    if (fast) {
        why = "TOLV_PACE=fast takes file and generator sources only";
        return false;
    }
    if (left_open) {
        why = "the capture device of the last run has not closed yet";
        return false;
    }
    if (!start_driver(why)) return false;
    named = arg != nullptr && *arg != '\0';
    wanted_name.clear();
    if (named) {
        if (!resolve(arg, wanted_name, why)) {
            quit_sdl();
            return false;
        }
        show(wanted_name);
        return true;
    }
    std::string d;
    knows_default = default_device(d);
    if (capture_names().empty() && !knows_default) {
        why = device_list();
        quit_sdl();
        return false;
    }
    show(default_label());
    return true;
}

bool format(int32_t r, std::string &why) {
    rate = r;
    return open_device(named ? wanted_name.c_str() : nullptr, rate, why);
}

void begin_watch(bool delivering) {
    watch = std::make_shared<Watch>();
    std::thread(run_watch, watch, delivering).detach();
}

void start(Deliver deliver) {
    target.store(deliver, std::memory_order_release);
    last_sample_ns.store(now_ns());
    SDL_PauseAudioDevice(capture.id, 0);
    begin_watch(true);
}

// Closing waits for SDL's capture thread, which never returns if the server stopped
// delivering: give up after a while rather than hang the program's shutdown.
void close() {
    target.store(nullptr, std::memory_order_release);
    if (!watch && !sdl_up) return; // no watch: nothing else touches SDL
    if (!watch) begin_watch(false);
    auto w = watch;
    watch.reset();
    std::unique_lock<std::mutex> lock(w->m);
    w->stop = true;
    w->cv.notify_all();
    if (!w->cv.wait_for(lock, 1s, [&] { return w->finished; })) {
        left_open = true;
        process::say("%s: the capture device did not close within 1 s; left open", shown().c_str());
    }
}
} // namespace

extern const Source device_source = {.name = "device",
                                     .pulled = false,
                                     .open = open,
                                     .format = format,
                                     .start = start,
                                     .close = close};

void list_devices() {
    std::string why;
    if (!start_driver(why)) {
        process::say("cannot list the capture devices: %s", why.c_str());
        std::exit(1);
    }
    std::printf("Capture devices (SDL audio driver %s):\n", SDL_GetCurrentAudioDriver());
    for (const auto &n : capture_names())
        std::printf("%s\n", n.c_str());
    quit_sdl();
    about::exit_after_output();
}
} // namespace tolv::card
