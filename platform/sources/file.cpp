// file:PATH (played once) and loop:PATH (repeated): any file libsndfile reads. Mono files at
// the card's rate go through untouched; the rest are mixed to mono and resampled.
#include "sources/file.h"

#include <samplerate.h>
#include <sndfile.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "process/process.h"

#include "sources/sources.h"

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

// Frames of the file read since it was opened or last rewound; what went wrong when a read
// gave nothing before the file's end.
sf_count_t read_since_start = 0;
uint64_t read_ever = 0;
std::string trouble;

// The next frames, over a loop's end; 0 only at the end for good. A file that gives nothing
// even just after a rewind that worked (damaged, or cut short while it plays) ends too, with
// the trouble said, rather than being rewound for ever.
template <class Read> sf_count_t next_frames(Read read) {
    sf_count_t got = read();
    if (got > 0) {
        read_since_start += got;
        read_ever += static_cast<uint64_t>(got);
        return got;
    }
    const char *why = sf_error(file) ? sf_strerror(file) : nullptr;
    bool known = info.frames > 0 && info.frames != SF_COUNT_MAX;
    if (read_ever == 0) {
        trouble = "no sound could be read from it";
    } else if (known && read_since_start < info.frames) {
        char text[96];
        std::snprintf(text, sizeof text, "it stops after %.1f s of its %.1f s",
                      static_cast<double>(read_since_start) / info.samplerate,
                      static_cast<double>(info.frames) / info.samplerate);
        trouble = text;
    } else if (looping && rewind()) {
        read_since_start = 0;
        got = read();
        if (got > 0) {
            read_since_start += got;
            read_ever += static_cast<uint64_t>(got);
            return got;
        }
        why = sf_error(file) ? sf_strerror(file) : nullptr;
        trouble = "nothing could be read after rewinding it";
    }
    if (!trouble.empty() && why) trouble += std::string(" (") + why + ")";
    return 0;
}

// A float or double file's value as the card's sample: NaN is silence, an endless value is
// full scale, so that neither reaches the resampler.
inline float tame(float v) {
    if (std::isnan(v)) return 0.0f;
    if (std::isinf(v)) return v > 0 ? 1.0f : -1.0f;
    return v;
}

// The resampler's input: the next frames of the file, channels averaged.
long feed(void *, float **data) {
    sf_count_t got = next_frames([] { return sf_readf_float(file, frames.data(), chunk); });
    const int ch = info.channels;
    for (sf_count_t i = 0; i < got; ++i) {
        float sum = 0;
        for (int c = 0; c < ch; ++c)
            sum += tame(frames[i * ch + c]);
        mono[i] = sum / ch;
    }
    *data = mono.data();
    return static_cast<long>(got);
}

// Mono at the card's rate, 16 bits or fewer: sample for sample, unchanged.
size_t pull_direct(int16_t *out, size_t n) {
    size_t done = 0;
    while (done < n) {
        sf_count_t got = next_frames(
            [&] { return sf_read_short(file, out + done, static_cast<sf_count_t>(n - done)); });
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// Mono float or double at the card's rate: +-1.0 is full scale, rounded and clipped.
size_t pull_float(int16_t *out, size_t n) {
    size_t done = 0;
    while (done < n) {
        sf_count_t want = static_cast<sf_count_t>(std::min(n - done, chunk));
        sf_count_t got = next_frames([&] { return sf_read_float(file, frames.data(), want); });
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i)
            out[done + i] = clip_round(tame(frames[i]) * 32768.0);
        done += static_cast<size_t>(got);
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

bool floating = false; // mono float or double at the card's rate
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
    // Opened here so that a FIFO with no writer holds the program only until a quit.
    int fd = process::open_input(arg, &why);
    if (fd < 0) return false;
    file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!file) {
        why = sf_strerror(nullptr);
        ::close(fd);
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
    read_since_start = 0;
    read_ever = 0;
    trouble.clear();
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
    int sub = info.format & SF_FORMAT_SUBMASK;
    floating = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    if (info.channels == 1 && info.samplerate == rate) {
        frames.assign(chunk, 0.0f);
        return true;
    }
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
    size_t got = resampler  ? pull_resampled(out, n)
                 : floating ? pull_float(out, n)
                            : pull_direct(out, n);
    played += got;
    if (got < n && !ended) {
        ended = true;
        double seconds = card_rate > 0 ? static_cast<double>(played) / card_rate : 0.0;
        if (trouble.empty())
            std::fprintf(stderr, "tolv: %s: end of file after %.1f s; Esc quits\n", path.c_str(),
                         seconds);
        else
            std::fprintf(stderr, "tolv: %s: %s; %.1f s played; Esc quits\n", path.c_str(),
                         trouble.c_str(), seconds);
        status::set_state(trouble.empty() ? "ended" : "damaged; ended");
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

double audio_file::seconds() {
    if (looping || !file || info.frames <= 0 || info.frames == SF_COUNT_MAX) return 0.0;
    return static_cast<double>(info.frames) / info.samplerate;
}

extern const Source file_source = {.name = "file",
                                   .pulled = true,
                                   .open = open_once,
                                   .format = audio_file::format,
                                   .pull = audio_file::pull,
                                   .close = audio_file::close,
                                   .seconds = audio_file::seconds};
extern const Source loop_source = {.name = "loop",
                                   .pulled = true,
                                   .open = open_loop,
                                   .format = audio_file::format,
                                   .pull = audio_file::pull,
                                   .close = audio_file::close};
} // namespace tolv::card
