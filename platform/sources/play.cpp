// play:PATH — a file heard on the default output while it is analysed. The output's own
// clock asks for the samples; each lot goes to the card once it has been handed to the
// output, so the bars keep step with what is heard.
#include <SDL.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "sources/file.h"
#include "sources/sources.h"

namespace tolv::card {
namespace {
bool sdl_up = false;
SDL_AudioDeviceID device = 0;
std::atomic<Deliver> target{nullptr};
bool ended = false; // on the output's thread only

// The output's thread.
void played(void *, Uint8 *stream, int len) {
    auto *out = reinterpret_cast<int16_t *>(stream);
    size_t n = static_cast<size_t>(len) / 2;
    size_t got = ended ? 0 : audio_file::pull(out, n);
    std::memset(out + got, 0, 2 * (n - got)); // silence after the end
    Deliver d = target.load(std::memory_order_acquire);
    if (!d) return;
    if (got) d(out, got);
    if (got < n && !ended) {
        ended = true;
        d(nullptr, 0);
    }
}

void quit_sdl() {
    if (sdl_up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdl_up = false;
}

void close() {
    target.store(nullptr, std::memory_order_release);
    if (device) SDL_CloseAudioDevice(device);
    device = 0;
    quit_sdl();
    audio_file::close();
}

// An output that takes the card's format, or why there is none.
SDL_AudioDeviceID open_output(int32_t rate, std::string &why) {
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    want.callback = played;
    SDL_AudioDeviceID d = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!d) why = std::string("no output device (") + SDL_GetError() + ")";
    return d;
}

bool open(const char *arg, bool fast, std::string &why) {
    if (fast) {
        why = "play: is paced by the output device; TOLV_PACE=fast takes file: and loop:";
        return false;
    }
    if (!audio_file::open(arg, "play", false, why)) return false;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        why = std::string("no output device (") + SDL_GetError() + ")";
        audio_file::close();
        return false;
    }
    sdl_up = true;
    // Said now, before the analyser sets anything up: is there an output at all?
    SDL_AudioDeviceID probe = open_output(44100, why);
    if (!probe) {
        close();
        return false;
    }
    SDL_CloseAudioDevice(probe);
    return true;
}

bool format(int32_t rate, std::string &why) {
    if (!audio_file::format(rate, why)) return false;
    ended = false;
    device = open_output(rate, why);
    return device != 0;
}

void start(Deliver deliver) {
    target.store(deliver, std::memory_order_release);
    SDL_PauseAudioDevice(device, 0);
}
} // namespace

extern const Source play_source = {.name = "play",
                                   .pulled = false,
                                   .open = open,
                                   .format = format,
                                   .start = start,
                                   .close = close};
} // namespace tolv::card
