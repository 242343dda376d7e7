// The card library's calls: checks, faults, the trace, and which source and pace to use.
#include "card/card.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "card/pacer.h"
#include "card/stream.h"
#include "console/console.h"
#include "process/process.h"
#include "sources/sources.h"
#include "trace/trace.h"

using namespace tolv;
using namespace tolv::card;

namespace {
// Read from the environment at OpenPCMBuffering.
struct Settings {
    std::string audio;
    bool fast = false;
    bool fail_open = false, fail_format = false, fail_record = false;
    int64_t fail_queue = 0;   // the call that fails, counting from 1; 0 for none
    int64_t stall_after = -1; // completions before the card stalls; negative for never
};

Settings settings;
const Source *source = nullptr;
std::atomic<bool> is_open{false};
bool formatted = false, recording = false;
int32_t rate = 0, part_samples = 0, dma_samples = 0;
int64_t queue_calls = 0;

// Trace numbers of blocks, in the order they were first seen.
constexpr int known_max = 256;
const char *known[known_max];
int known_count = 0;

int number_of(const char *block) {
    for (int i = 0; i < known_count; ++i)
        if (known[i] == block) return i;
    if (known_count == known_max) return known_max; // never expected: the analyser has two
    known[known_count] = block;
    return known_count++;
}

bool parse_count(const char *s, int64_t min, int64_t &out) {
    if (!*s) return false;
    char *end;
    long long v = std::strtoll(s, &end, 10);
    if (*end || v < min || v > 1000000000000LL) return false;
    out = v;
    return true;
}

bool read_settings(Settings &s) {
    const char *audio = std::getenv("TOLV_AUDIO");
    s.audio = audio && *audio ? audio : "device";

    const char *pace = std::getenv("TOLV_PACE");
    std::string p = pace ? pace : "";
    if (p.empty() || p == "realtime") {
        s.fast = false;
    } else if (p == "fast") {
        s.fast = true;
    } else {
        process::say("TOLV_PACE '%s' is not a pace; paces are: realtime, fast", p.c_str());
        return false;
    }

    const char *faults = std::getenv("TOLV_FAULT");
    std::string list = faults ? faults : "";
    // Every item between commas counts, the first and the last too: "open," and ",open"
    // are refused alike.
    for (size_t at = 0; !list.empty() && at <= list.size();) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        std::string f = list.substr(at, comma - at);
        at = comma + 1;
        bool ok = true;
        if (f.empty()) {
            process::say("TOLV_FAULT '%s' has an empty item; faults are: open, format, record, "
                         "queue:N (N from 1), stall:N (N from 0), separated by single commas",
                         list.c_str());
            return false;
        } else if (f == "open") {
            s.fail_open = true;
        } else if (f == "format") {
            s.fail_format = true;
        } else if (f == "record") {
            s.fail_record = true;
        } else if (f.rfind("queue:", 0) == 0) {
            ok = parse_count(f.c_str() + 6, 1, s.fail_queue);
        } else if (f.rfind("stall:", 0) == 0) {
            ok = parse_count(f.c_str() + 6, 0, s.stall_after);
        } else {
            ok = false;
        }
        if (!ok) {
            process::say("TOLV_FAULT '%s' is not a fault; faults are: open, format, record, "
                         "queue:N (N from 1), stall:N (N from 0)",
                         f.c_str());
            return false;
        }
    }
    return true;
}

int16_t open_card(int16_t dmasize, int16_t divisions) {
    if (is_open) {
        process::say("OpenPCMBuffering: the card is open already");
        return 1;
    }
    // The DMA buffer is cut into equal parts of whole samples.
    if (dmasize < 1 || dmasize > 64 || divisions < 1 || (dmasize * 1024) % divisions != 0 ||
        (dmasize * 1024 / divisions) % 2 != 0) {
        process::say("OpenPCMBuffering: a DMA buffer of %d kB in %d parts; the buffer takes 1 to "
                     "64 kB, cut into equal parts of whole 16-bit samples",
                     dmasize, divisions);
        return 1;
    }
    Settings s;
    if (!read_settings(s)) return 1;
    if (s.fail_open) {
        process::say("cannot open source '%s': TOLV_FAULT=open", s.audio.c_str());
        return 1;
    }
    size_t colon = s.audio.find(':');
    std::string name = s.audio.substr(0, colon);
    const Source *src = find_source(name);
    if (!src) {
        process::say("unknown source '%s'; sources are: %s", name.c_str(), source_names().c_str());
        return 1;
    }
    std::string why;
    const char *arg = colon == std::string::npos ? nullptr : s.audio.c_str() + colon + 1;
    // As typed, until the source finds a better name for itself.
    status::clear();
    status::set_name(s.audio);
    if (!src->open(arg, s.fast, why)) {
        process::say("cannot open source '%s': %s", s.audio.c_str(), why.c_str());
        src->close();
        return 1;
    }
    settings = s;
    source = src;
    dma_samples = dmasize * 512;
    part_samples = dma_samples / divisions;
    formatted = recording = false;
    queue_calls = 0;
    known_count = 0;
    stream::reset(dma_samples, part_samples, s.stall_after);
    is_open = true;
    return 0;
}

int16_t set_format(int32_t r, int16_t stereo, int16_t compression, int16_t samplesize) {
    if (!is_open) {
        process::say("PCMState: the card is not open");
        return 1;
    }
    if (formatted) {
        process::say("PCMState: the format is set already");
        return 1;
    }
    if (settings.fail_format) {
        process::say("PCMState: refused: TOLV_FAULT=format");
        return 1;
    }
    if (r < lowest_rate || r > highest_rate || stereo != 0 || compression != 0 ||
        samplesize != 16) {
        process::say("PCMState: %ld Hz, stereo %d, compression %d, %d bits; the card records 5000 "
                     "to 88200 Hz, mono (0), uncompressed (0), 16 bits",
                     static_cast<long>(r), stereo, compression, samplesize);
        return 1;
    }
    std::string why;
    if (!source->format(r, why)) {
        process::say("cannot record source '%s' at %ld Hz: %s", settings.audio.c_str(),
                     static_cast<long>(r), why.c_str());
        return 1;
    }
    rate = r;
    formatted = true;
    return 0;
}

// The checks common to both hand-overs; false with the complaint made.
bool block_ok(const char *call, const char *block, int32_t bytes, PCMCallback callback) {
    if (!is_open || !formatted) {
        process::say("%s: the card is not open with a format set", call);
        return false;
    }
    if (!block || !callback || bytes <= 0 || bytes % 2 != 0) {
        process::say("%s: a block of %ld bytes; it takes a block, a callback and a positive even "
                     "byte count",
                     call, static_cast<long>(bytes));
        return false;
    }
    if (!stream::has_room()) {
        process::say("%s: too many blocks handed over", call);
        return false;
    }
    return true;
}

// Fast pacing completes each block before the call returns, so every run is the same. A pulled
// source is pulled right here, on the caller's thread: no hand-over to the pacer and back.
void complete_if_fast(uint64_t seq) {
    if (!settings.fast) return;
    if (source->pulled)
        pacer::fill(source);
    else
        stream::wait_done(seq);
}

void delivered(const int16_t *samples, size_t n) {
    if (!samples) return stream::end_of_stream();
    stream::deliver(samples, n);
}
} // namespace

int16_t OpenPCMBuffering(int16_t dma, int16_t irq, int16_t dmasize, int16_t divisions) {
    int16_t r = open_card(dmasize, divisions);
    trace::line("OpenPCMBuffering %d %d %d %d -> %d", dma, irq, dmasize, divisions, r);
    return r;
}

int16_t PCMState(int32_t r, int16_t stereo, int16_t compression, int16_t samplesize) {
    int16_t result = set_format(r, stereo, compression, samplesize);
    trace::line("PCMState %ld %d %d %d -> %d", static_cast<long>(r), stereo, compression,
                samplesize, result);
    return result;
}

int16_t RecordThisBlock(char *block, int32_t bytes, PCMCallback callback) {
    int number = number_of(block);
    bool ok = block_ok("RecordThisBlock", block, bytes, callback);
    if (ok && recording) {
        process::say("RecordThisBlock: recording has started already; QueueThisBlock hands over "
                     "the next blocks");
        ok = false;
    }
    if (ok && settings.fail_record) {
        process::say("RecordThisBlock: refused: TOLV_FAULT=record");
        ok = false;
    }
    trace::line("RecordThisBlock #%d %ld -> %d", number, static_cast<long>(bytes), ok ? 1 : 0);
    if (!ok) return 0;
    recording = true;
    uint64_t seq = stream::hand_over(block, bytes / 2, callback, number);
    if (source->pulled)
        pacer::start(source, rate, part_samples, settings.fast);
    else
        source->start(delivered);
    complete_if_fast(seq);
    return 1;
}

int16_t QueueThisBlock(char *block, int32_t bytes, PCMCallback callback) {
    int number = number_of(block);
    ++queue_calls;
    bool ok = block_ok("QueueThisBlock", block, bytes, callback);
    if (ok && !recording) {
        process::say("QueueThisBlock: recording has not started; RecordThisBlock hands over the "
                     "first block");
        ok = false;
    }
    if (ok && queue_calls == settings.fail_queue) {
        process::say("QueueThisBlock: refused call %lld: TOLV_FAULT=queue:%lld",
                     static_cast<long long>(queue_calls), static_cast<long long>(queue_calls));
        ok = false;
    }
    trace::line("QueueThisBlock #%d %ld -> %d", number, static_cast<long>(bytes), ok ? 0 : 1);
    if (!ok) return 1;
    complete_if_fast(stream::hand_over(block, bytes / 2, callback, number));
    return 0;
}

void ClosePCMBuffering() {
    trace::line("ClosePCMBuffering");
    if (!is_open) return;
    stream::shut();
    if (pacer::stop())
        source->close();
    else
        process::say("source '%s' did not stop within a second; left as it is",
                     settings.audio.c_str());
    is_open = false;
    formatted = recording = false;
    events::post();
}

namespace {
// Mixer levels by (mixer, channel), as the card's driver would keep them.
constexpr int mixers = 2, channels = 16;
int16_t levels[mixers][channels] = {
    {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32},
    {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32}};

bool valid(int16_t mixer, int16_t channel) {
    return mixer >= 0 && mixer < mixers && channel >= 0 && channel < channels;
}
} // namespace

int16_t MVInitMixerCode(int32_t address) {
    trace::line("MVInitMixerCode %ld -> 0", static_cast<long>(address));
    return 0;
}

int16_t cMVGetMixerFunction(int16_t mixer, int16_t channel) {
    int16_t level = valid(mixer, channel) ? levels[mixer][channel] : -1;
    trace::line("cMVGetMixerFunction %d %d -> %d", mixer, channel, level);
    return level;
}

int16_t cMVSetMixerFunction(int16_t level, int16_t mixer, int16_t channel) {
    int16_t r = -1;
    if (valid(mixer, channel)) {
        levels[mixer][channel] = level;
        r = 0;
    }
    trace::line("cMVSetMixerFunction %d %d %d -> %d", level, mixer, channel, r);
    return r;
}

namespace tolv::card {
uint64_t blocks_completed() {
    return stream::completed();
}
bool stopped_for_good() {
    return !is_open || stream::stopped();
}
bool idle() {
    return !is_open || stream::wanted() == 0;
}
bool fast_paced() {
    return is_open && settings.fast;
}
double source_seconds() {
    return is_open && source ? source->seconds() : 0.0;
}
std::chrono::steady_clock::time_point pump() {
    using Clock = std::chrono::steady_clock;
    const int64_t due = pacer::catch_up();
    if (due == INT64_MAX) return Clock::time_point::max();
    return Clock::time_point(std::chrono::nanoseconds(due));
}
} // namespace tolv::card
