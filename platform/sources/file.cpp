// file:PATH (played once) and loop:PATH (repeated): any file libsndfile reads. Mono files at
// the card's rate go through untouched; the rest are mixed to mono and resampled.
#include "sources/file.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "sources/sources.h"
#include "sources/status.h"

namespace tolv::card {
namespace audio_file {
namespace {
constexpr size_t chunk = 1024; // frames read from the file at a time

SNDFILE *file = nullptr;
SF_INFO info;
std::string path;
bool looping = false;
SRC_STATE *resampler = nullptr;
double ratio = 1;
int32_t card_rate = 0;
uint64_t played = 0; // samples handed on at the card's rate
bool ended = false;
std::vector<float> frames, mono, resampled;

// Back to the start; false when the file cannot go there or holds nothing to repeat.
bool rewind() {
    return info.frames > 0 && sf_seek(file, 0, SEEK_SET) == 0;
}

std::string base_name(const std::string &p) {
    size_t slash = p.find_last_of('/');
    std::string b = slash == std::string::npos ? p : p.substr(slash + 1);
    return b.empty() ? p : b;
}

// The resampler's input: the next frames of the file, channels averaged.
long feed(void *, float **data) {
    sf_count_t got = sf_readf_float(file, frames.data(), chunk);
    if (got <= 0 && looping && rewind()) got = sf_readf_float(file, frames.data(), chunk);
    if (got < 0) got = 0;
    const int ch = info.channels;
    for (sf_count_t i = 0; i < got; ++i) {
        float sum = 0;
        for (int c = 0; c < ch; ++c)
            sum += frames[i * ch + c];
        mono[i] = sum / ch;
    }
    *data = mono.data();
    return static_cast<long>(got);
}

size_t pull_direct(int16_t *out, size_t n) {
    size_t done = 0;
    while (done < n) {
        sf_count_t got = sf_read_short(file, out + done, static_cast<sf_count_t>(n - done));
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (!looping || !rewind()) {
            break;
        }
    }
    return done;
}

size_t pull_resampled(int16_t *out, size_t n) {
    size_t done = 0;
    while (done < n) {
        long want = static_cast<long>(std::min(n - done, resampled.size()));
        long got = src_callback_read(resampler, ratio, want, resampled.data());
        if (got <= 0) break;
        for (long i = 0; i < got; ++i)
            out[done + i] = clip_round(resampled[i] * 32768.0);
        done += static_cast<size_t>(got);
    }
    return done;
}
} // namespace

void close() {
    if (resampler) resampler = src_delete(resampler);
    if (file) sf_close(file);
    file = nullptr;
}

bool open(const char *arg, const char *form, bool loop, std::string &why) {
    close();
    looping = loop;
    if (!arg || !*arg) {
        why = std::string("expected ") + form + ":PATH";
        return false;
    }
    info = SF_INFO{};
    file = sf_open(arg, SFM_READ, &info);
    if (!file) {
        why = sf_strerror(nullptr);
        return false;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        why = "the file has no channels or no sampling rate";
        close();
        return false;
    }
    if (loop && info.frames <= 0) {
        why = "the file holds no samples to repeat";
        close();
        return false;
    }
    path = arg;
    played = 0;
    ended = false;
    status::set_name(base_name(path));
    return true;
}

bool format(int32_t rate, std::string &why) {
    if (resampler) resampler = src_delete(resampler);
    card_rate = rate;
    if (info.samplerate != rate) {
        std::string own =
            info.samplerate >= lowest_rate && info.samplerate <= highest_rate
                ? "; -S" + std::to_string(info.samplerate) + " analyses it at its own rate"
                : "; its own rate is outside the " + std::to_string(lowest_rate) + " to " +
                      std::to_string(highest_rate) + " Hz the card takes";
        std::fprintf(stderr, "tolv: %s: recorded at %d Hz, resampled to the %ld Hz in force%s\n",
                     path.c_str(), info.samplerate, static_cast<long>(rate), own.c_str());
    }
    if (info.channels == 1 && info.samplerate == rate) return true;
    ratio = static_cast<double>(rate) / info.samplerate;
    if (!src_is_valid_ratio(ratio)) {
        why = "cannot resample " + std::to_string(info.samplerate) + " Hz to " +
              std::to_string(rate) + " Hz";
        return false;
    }
    int err = 0;
    resampler = src_callback_new(feed, SRC_SINC_MEDIUM_QUALITY, 1, &err, nullptr);
    if (!resampler) {
        why = src_strerror(err);
        return false;
    }
    frames.assign(chunk * info.channels, 0.0f);
    mono.assign(chunk, 0.0f);
    resampled.assign(chunk, 0.0f);
    return true;
}

size_t pull(int16_t *out, size_t n) {
    size_t got = resampler ? pull_resampled(out, n) : pull_direct(out, n);
    played += got;
    if (got < n && !ended) {
        ended = true;
        double seconds = card_rate > 0 ? static_cast<double>(played) / card_rate : 0.0;
        std::fprintf(stderr, "tolv: %s: end of file after %.1f s; Esc quits\n", path.c_str(),
                     seconds);
        status::set_state("ended");
    }
    return got;
}
} // namespace audio_file

namespace {
bool open_once(const char *arg, bool, std::string &why) {
    return audio_file::open(arg, "file", false, why);
}
bool open_loop(const char *arg, bool, std::string &why) {
    return audio_file::open(arg, "loop", true, why);
}
} // namespace

extern const Source file_source = {.name = "file",
                                   .pulled = true,
                                   .open = open_once,
                                   .format = audio_file::format,
                                   .pull = audio_file::pull,
                                   .close = audio_file::close};
extern const Source loop_source = {.name = "loop",
                                   .pulled = true,
                                   .open = open_loop,
                                   .format = audio_file::format,
                                   .pull = audio_file::pull,
                                   .close = audio_file::close};
} // namespace tolv::card
