// device, device:NAME — a capture device through SDL2. The sound server's monitor sources
// are listed too, so "Monitor of ..." can be named.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "sources/sources.h"

namespace tolv::card {
namespace {
bool sdl_up = false;
bool named = false;
std::string name;
SDL_AudioDeviceID device = 0;
std::atomic<Deliver> target{nullptr};

void captured(void *, Uint8 *stream, int len) {
    Deliver d = target.load(std::memory_order_acquire);
    if (d && len > 0) d(reinterpret_cast<const int16_t *>(stream), static_cast<size_t>(len) / 2);
}

std::string device_list() {
    int count = SDL_GetNumAudioDevices(1);
    if (count <= 0) return "there is no capture device";
    std::string list = "devices are:";
    for (int i = 0; i < count; ++i) {
        const char *n = SDL_GetAudioDeviceName(i, 1);
        list += i ? ", \"" : " \"";
        list += n ? n : "";
        list += '"';
    }
    return list;
}

void quit_sdl() {
    if (sdl_up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdl_up = false;
}

bool open(const char *arg, bool fast, std::string &why) {
    if (fast) {
        why = "TOLV_PACE=fast takes file and generator sources only";
        return false;
    }
    SDL_SetHint(SDL_HINT_AUDIO_INCLUDE_MONITORS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        why = SDL_GetError();
        return false;
    }
    sdl_up = true;
    named = arg != nullptr;
    name = named ? arg : "";
    int count = SDL_GetNumAudioDevices(1);
    bool found = !named && count != 0;
    for (int i = 0; named && i < count; ++i) {
        const char *n = SDL_GetAudioDeviceName(i, 1);
        if (n && name == n) found = true;
    }
    if (!found) {
        why = (named ? "no capture device of that name; " : "") + device_list();
        quit_sdl();
        return false;
    }
    return true;
}

bool format(int32_t rate, std::string &why) {
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    want.callback = captured;
    device = SDL_OpenAudioDevice(named ? name.c_str() : nullptr, 1, &want, &have, 0);
    if (!device) {
        why = SDL_GetError();
        return false;
    }
    return true;
}

void start(Deliver deliver) {
    target.store(deliver, std::memory_order_release);
    SDL_PauseAudioDevice(device, 0);
}

// Closing waits for SDL's capture thread, which never returns if the server stopped
// delivering: give up after a while rather than hang the program's shutdown.
void close() {
    target.store(nullptr, std::memory_order_release);
    if (!device) {
        quit_sdl();
        return;
    }
    struct Closing {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto c = std::make_shared<Closing>();
    SDL_AudioDeviceID d = device;
    device = 0;
    std::thread([c, d] {
        SDL_CloseAudioDevice(d);
        std::lock_guard<std::mutex> lock(c->m);
        c->done = true;
        c->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(c->m);
    if (c->cv.wait_for(lock, std::chrono::seconds(3), [&] { return c->done; })) {
        quit_sdl();
    } else {
        std::fprintf(stderr, "tolv: the capture device did not close within 3 s; left open\n");
        sdl_up = false;
    }
}
} // namespace

extern const Source device_source = {.name = "device",
                                     .pulled = false,
                                     .open = open,
                                     .format = format,
                                     .start = start,
                                     .close = close};
} // namespace tolv::card
