#include "record/recorder.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "card/card.h"
#include "process/process.h"
#include "record/picture.h"
#include "vga/vga.h"

namespace tolv::record::recorder {
namespace {

using Clock = std::chrono::steady_clock;

// A screen waiting for the encoder and the output frames it covers.
struct Slot {
    Screen screen;
    int64_t begin, end;
};

constexpr int slot_count = 6;
// Sound the encoder may lag behind by: about 47 s at 44100 Hz.
constexpr size_t ring_size = size_t{1} << 21;

struct Shared {
    std::mutex m;
    std::condition_variable work, room;
    // Screens, filled by the frame step in turn.
    std::unique_ptr<Slot[]> slots;
    int head = 0, queued = 0;
    // Sound, written by the card.
    std::unique_ptr<int16_t[]> ring;
    size_t ring_head = 0, ring_count = 0;
    uint64_t sound_lost = 0;
    // Set once the file is open (or could not be made): from then on the sound is taken.
    bool ready = false, closing = false;
    int32_t rate = 0;
    double total = 0; // seconds the source plays, 0 when not known
};

Shared shared;
std::thread worker;
std::atomic<bool> on{false};
std::string path;
Container container;
int scale = 2, fps = 60;
// Frame step only.
int64_t frames_skipped = 0;
int64_t after_last = 0; // the first output frame after the last block drawn
std::unique_ptr<Screen> final_screen;

// The worker's own; made once the module is known to load.
std::unique_ptr<Video> video;
std::unique_ptr<Screen> shown; // the picture the last frames show
std::string failure;
uint64_t samples_in = 0;
bool progress = false;
Clock::time_point began, last_progress;

// The VGA as it is now.
void capture(Screen &screen) {
    vga::slots(screen.slots);
    vga::palette(screen.rgb);
}

void say_progress(bool last) {
    if (!progress) return;
    const auto now = Clock::now();
    if (!last && now - last_progress < std::chrono::milliseconds(250)) return;
    last_progress = now;
    const double done = static_cast<double>(video->frames_written()) / fps;
    const double spent = std::chrono::duration<double>(now - began).count();
    double total;
    {
        std::lock_guard<std::mutex> lock(shared.m);
        total = shared.total;
    }
    auto clock = [](double s, char *out, size_t n) {
        const int minutes = static_cast<int>(s / 60);
        std::snprintf(out, n, "%d:%04.1f", minutes, s - 60 * minutes);
    };
    char done_text[32], total_text[40] = "";
    clock(done, done_text, sizeof done_text);
    if (total > 0) {
        std::strcpy(total_text, " / ");
        clock(total, total_text + 3, sizeof total_text - 3);
    }
    // Back at the start of the line after it, so the next line (this one again, or another
    // message) is written over it.
    std::fprintf(stderr, "tolv: %s: %s%s recorded, %.1fx real time\033[K%s", path.c_str(),
                 done_text, total_text, spent > 0 ? done / spent : 0.0, last ? "\n" : "\r");
}

// From the first failure on, what comes is thrown away; the failure is said at the end.
void broke(const std::string &why) {
    if (failure.empty()) failure = why;
}

bool healthy() {
    return failure.empty();
}

void encode_sound(const int16_t *s, size_t n) {
    samples_in += n;
    std::string why;
    if (healthy() && !video->sound(s, n, &why)) broke(why);
}

void encode_slot(Slot &slot, int32_t rate) {
    std::string why;
    if (!healthy()) return;
    if (!shown) {
        const bool opened = video->open(path, container, scale, fps, rate, &why);
        {
            // From now on the sound is taken (or, after a failure, thrown away).
            std::lock_guard<std::mutex> lock(shared.m);
            shared.ready = true;
        }
        if (!opened) return broke(why);
        shown = std::make_unique<Screen>();
    } else if (slot.begin > video->frames_written() &&
               !video->repeat(slot.begin - video->frames_written(), &why)) {
        // Frames the frame step could not hand over in time show the picture before them.
        return broke(why);
    }
    const int64_t count = slot.end - slot.begin;
    if (video->frames_written() > 0 && std::memcmp(&slot.screen, shown.get(), sizeof(Screen)) == 0) {
        if (!video->repeat(count, &why)) return broke(why);
    } else {
        std::memcpy(shown.get(), &slot.screen, sizeof(Screen));
        if (!video->frames(slot.screen, count, &why)) return broke(why);
    }
    say_progress(false);
}

void run() {
    std::vector<int16_t> sound(8192);
    std::unique_lock<std::mutex> lock(shared.m);
    for (;;) {
        shared.work.wait(lock, [] {
            return shared.queued > 0 || (shared.ring_count > 0 && shared.ready) || shared.closing;
        });
        // Sound first: the card may be waiting for room.
        if (shared.ring_count > 0 && shared.ready) {
            const size_t tail = (shared.ring_head + ring_size - shared.ring_count) % ring_size;
            const size_t n = std::min({shared.ring_count, ring_size - tail, sound.size()});
            std::memcpy(sound.data(), shared.ring.get() + tail, 2 * n);
            shared.ring_count -= n;
            lock.unlock();
            shared.room.notify_all();
            encode_sound(sound.data(), n);
            lock.lock();
            continue;
        }
        if (shared.queued > 0) {
            Slot &slot = shared.slots[shared.head];
            const int32_t rate = shared.rate;
            lock.unlock();
            encode_slot(slot, rate);
            lock.lock();
            shared.head = (shared.head + 1) % slot_count;
            --shared.queued;
            shared.room.notify_all();
            continue;
        }
        if (shared.closing) break;
    }
}
} // namespace

int64_t first_frame(int64_t block, int16_t fftlen, int32_t rate, int fps) {
    return (block * fftlen * fps + rate - 1) / rate;
}

void start(const std::string &p, Container c, int s, int f) {
    path = p;
    container = c;
    scale = s;
    fps = f;
    shared.slots = std::make_unique<Slot[]>(slot_count);
    shared.ring = std::make_unique<int16_t[]>(ring_size);
    shared.head = shared.queued = 0;
    shared.ring_head = shared.ring_count = 0;
    shared.sound_lost = 0;
    shared.ready = shared.closing = false;
    shared.rate = 0;
    shared.total = 0;
    frames_skipped = after_last = 0;
    final_screen = std::make_unique<Screen>();
    failure.clear();
    samples_in = 0;
    shown.reset();
    progress = isatty(2);
    began = last_progress = Clock::now();
    video = make_video();
    worker = std::thread(run);
    on = true;
}

bool running() {
    return on.load(std::memory_order_relaxed);
}

void frame(int64_t block, int32_t rate, int16_t fftlen) {
    const int64_t begin = first_frame(block, fftlen, rate, fps);
    const int64_t end = first_frame(block + 1, fftlen, rate, fps);
    after_last = end;
    if (end == begin) return; // shorter than a frame: a later block shows instead
    const bool fast = card::fast_paced();
    std::unique_lock<std::mutex> lock(shared.m);
    if (shared.rate == 0) shared.total = card::source_seconds();
    shared.rate = rate;
    // Fast pacing loses no frame; in real time a frame the encoder has no room for is
    // shown by the picture before it.
    if (fast)
        shared.room.wait(lock, [] { return shared.queued < slot_count; });
    else if (shared.queued == slot_count) {
        ++frames_skipped;
        return;
    }
    Slot &slot = shared.slots[(shared.head + shared.queued) % slot_count];
    lock.unlock();
    // The slot is the frame step's until it is counted in.
    capture(slot.screen);
    slot.begin = begin;
    slot.end = end;
    lock.lock();
    ++shared.queued;
    lock.unlock();
    shared.work.notify_one();
}

void sound(const int16_t *s, size_t n) {
    if (!running()) return;
    const bool fast = card::fast_paced();
    std::unique_lock<std::mutex> lock(shared.m);
    while (n > 0) {
        if (shared.ring_count == ring_size) {
            if (!fast || shared.closing) {
                shared.sound_lost += n;
                break;
            }
            shared.work.notify_one();
            shared.room.wait(lock, [] { return shared.ring_count < ring_size || shared.closing; });
            continue;
        }
        const size_t take =
            std::min(n, std::min(ring_size - shared.ring_count, ring_size - shared.ring_head));
        std::memcpy(shared.ring.get() + shared.ring_head, s, 2 * take);
        shared.ring_head = (shared.ring_head + take) % ring_size;
        shared.ring_count += take;
        s += take;
        n -= take;
    }
    lock.unlock();
    shared.work.notify_one();
}

bool finish() {
    if (!running()) return true;
    on = false;
    // The screen as the run leaves it shows from the end of the last block on.
    capture(*final_screen);
    {
        std::lock_guard<std::mutex> lock(shared.m);
        shared.closing = true;
    }
    shared.work.notify_all();
    shared.room.notify_all();
    worker.join();

    bool ok = true;
    std::string why;
    if (shown && healthy()) {
        // The picture lasts until the sound ends; from the end of the last block on it is the
        // screen as the run left it (also when that block was shorter than a frame).
        const int32_t rate = shared.rate;
        const int64_t needed =
            static_cast<int64_t>((samples_in * fps + rate - 1) / static_cast<uint64_t>(rate));
        const int64_t written = video->frames_written();
        if (needed > written) {
            const int64_t from = std::max(written, after_last);
            if (from > written && !video->repeat(from - written, &why)) {
                broke(why);
            } else if (needed > from) {
                if (!video->frames(*final_screen, needed - from, &why)) broke(why);
            }
        }
    }
    if (shown && !video->finish(&why)) broke(why);
    say_progress(true);
    if (!healthy()) {
        process::write_failed("video", path.c_str(), failure.c_str());
        ok = false;
    } else if (!shown) {
        std::fprintf(stderr, "tolv: %s: no frame was drawn, so no video was written\n",
                     path.c_str());
    }
    if (shared.sound_lost > 0) {
        const std::string why = "the encoder fell behind; " + std::to_string(shared.sound_lost) +
                                " samples of sound are missing";
        process::write_failed("video", path.c_str(), why.c_str());
        ok = false;
    }
    if (frames_skipped > 0)
        std::fprintf(stderr,
                     "tolv: %s: the encoder fell behind; %lld blocks are shown by the "
                     "picture before them\n",
                     path.c_str(), static_cast<long long>(frames_skipped));
    shared.slots.reset();
    shared.ring.reset();
    shown.reset();
    final_screen.reset();
    video.reset();
    return ok;
}

} // namespace tolv::record::recorder
