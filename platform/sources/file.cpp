// file:PATH (played once) and loop:PATH (repeated): any file libsndfile reads. Mono files at
// the card's rate go through untouched; the rest are mixed to mono and resampled.
#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <vector>

#include "sources/sources.h"

namespace tolv::card {
namespace {
constexpr size_t chunk = 1024; // frames read from the file at a time

SNDFILE *file = nullptr;
SF_INFO info;
bool looping = false;
SRC_STATE *resampler = nullptr;
double ratio = 1;
std::vector<float> frames, mono, resampled;

// Back to the start; false when the file cannot go there or holds nothing to repeat.
bool rewind() {
    return info.frames > 0 && sf_seek(file, 0, SEEK_SET) == 0;
}

void close() {
    if (resampler) resampler = src_delete(resampler);
    if (file) sf_close(file);
    file = nullptr;
}

bool open_path(const char *arg, bool loop, std::string &why) {
    close();
    looping = loop;
    if (!arg || !*arg) {
        why = loop ? "expected loop:PATH" : "expected file:PATH";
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
    return true;
}

bool open_once(const char *arg, bool fast, std::string &why) {
    (void)fast;
    return open_path(arg, false, why);
}
bool open_loop(const char *arg, bool fast, std::string &why) {
    (void)fast;
    return open_path(arg, true, why);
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

bool format(int32_t rate, std::string &why) {
    if (resampler) resampler = src_delete(resampler);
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

size_t pull(int16_t *out, size_t n) {
    return resampler ? pull_resampled(out, n) : pull_direct(out, n);
}
} // namespace

extern const Source file_source = {"file", true, open_once, format, pull, nullptr, close};
extern const Source loop_source = {"loop", true, open_loop, format, pull, nullptr, close};
} // namespace tolv::card
