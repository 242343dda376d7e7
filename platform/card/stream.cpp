#include "card/stream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "console/console.h"
#include "record/record.h"
#include "trace/trace.h"

namespace tolv::card::stream {
namespace {
struct Block {
    char *data;
    int32_t samples;
    PCMCallback callback;
    int number;
    int64_t handed_ns; // steady clock at the hand-over
};

constexpr int capacity = 16;

// Shared with the main thread: the blocks handed over, in their order.
std::mutex m;
std::condition_variable changed;
Block fifo[capacity];
int head = 0, count = 0;
uint64_t handed = 0;
bool closing = false;
int64_t stall_after = -1;
std::atomic<uint64_t> done{0}, lost{0};
std::atomic<bool> halted{false};

// Held by whoever delivers samples; shut() takes it to know that nobody does.
std::mutex delivering;
std::vector<int16_t> dma; // the DMA buffer, parts filled in turn
size_t dma_fill = 0, part_size = 1;
int32_t filled = 0;  // samples already in the front block
uint64_t unseen = 0; // dropped since the last trace line about it

void stop_for_good() {
    {
        std::lock_guard<std::mutex> lock(m);
        halted = true;
    }
    changed.notify_all();
    tolv::events::post();
}

void complete(const Block &b) {
    {
        std::lock_guard<std::mutex> lock(m);
        head = (head + 1) % capacity;
        --count;
    }
    filled = 0;
    if (unseen) {
        tolv::trace::line("dropped %llu", static_cast<unsigned long long>(unseen));
        unseen = 0;
    }
    tolv::trace::line("complete #%d", b.number);
    b.callback(b.data, 2 * b.samples);
    bool stall;
    {
        std::lock_guard<std::mutex> lock(m);
        uint64_t n = ++done;
        stall = stall_after >= 0 && n >= static_cast<uint64_t>(stall_after);
        if (stall) halted = true;
    }
    changed.notify_all();
    tolv::events::post();
}

// One interrupt: the part's samples go into the front block and on into the next;
// what finds no block is lost.
void take_part(const int16_t *s, size_t n, int64_t due_ns) {
    size_t i = 0;
    while (i < n) {
        Block b;
        {
            std::lock_guard<std::mutex> lock(m);
            if (closing || halted) return;
            if (count == 0 || fifo[head].handed_ns > due_ns) {
                lost += n - i;
                unseen += n - i;
                return;
            }
            b = fifo[head];
        }
        size_t take = std::min(n - i, static_cast<size_t>(b.samples - filled));
        std::memcpy(b.data + 2 * static_cast<size_t>(filled), s + i, 2 * take);
        tolv::record::audio(s + i, take); // the video's sound: exactly what the blocks get
        filled += static_cast<int32_t>(take);
        i += take;
        if (filled == b.samples) complete(b);
    }
}
} // namespace

void reset(int32_t dma_samples, int32_t part, int64_t stall) {
    std::lock_guard<std::mutex> d(delivering);
    std::lock_guard<std::mutex> lock(m);
    head = count = 0;
    handed = 0;
    closing = false;
    stall_after = stall;
    done = 0;
    lost = 0;
    halted = stall == 0;
    dma.assign(static_cast<size_t>(dma_samples), 0);
    dma_fill = 0;
    part_size = static_cast<size_t>(part);
    filled = 0;
    unseen = 0;
}

bool has_room() {
    std::lock_guard<std::mutex> lock(m);
    return count < capacity;
}

uint64_t hand_over(char *block, int32_t samples, PCMCallback callback, int number) {
    uint64_t seq;
    {
        std::lock_guard<std::mutex> lock(m);
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        fifo[(head + count) % capacity] = Block{block, samples, callback, number, now};
        ++count;
        seq = ++handed;
    }
    return seq; // nobody waits for a hand-over: the realtime pacer keeps to its own clock
}

void wait_done(uint64_t seq) {
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [&] { return done >= seq || halted || closing; });
}

void deliver(const int16_t *s, size_t n) {
    std::lock_guard<std::mutex> d(delivering);
    while (n > 0 && !dma.empty()) {
        size_t part_end = (dma_fill / part_size + 1) * part_size;
        size_t take = std::min(n, part_end - dma_fill);
        std::memcpy(dma.data() + dma_fill, s, 2 * take);
        dma_fill += take;
        s += take;
        n -= take;
        if (dma_fill == part_end) {
            take_part(dma.data() + part_end - part_size, part_size, INT64_MAX);
            if (dma_fill == dma.size()) dma_fill = 0;
        }
    }
}

void interrupt(const int16_t *s, size_t n) {
    interrupt_at(s, n, INT64_MAX);
}

void interrupt_at(const int16_t *s, size_t n, int64_t due_ns) {
    std::lock_guard<std::mutex> d(delivering);
    take_part(s, n, due_ns);
}

size_t wanted() {
    std::lock_guard<std::mutex> d(delivering);
    std::lock_guard<std::mutex> lock(m);
    if (count == 0 || halted || closing) return 0;
    return static_cast<size_t>(fifo[head].samples - filled);
}

bool wait_until_ns(int64_t steady_ns) {
    std::chrono::steady_clock::time_point t{std::chrono::nanoseconds(steady_ns)};
    std::unique_lock<std::mutex> lock(m);
    return !changed.wait_until(lock, t, [] { return closing; });
}

void end_of_stream() {
    stop_for_good();
}

void shut() {
    {
        std::lock_guard<std::mutex> lock(m);
        closing = true;
    }
    changed.notify_all();
    std::lock_guard<std::mutex> d(delivering);
}

uint64_t completed() {
    return done.load();
}
uint64_t dropped() {
    return lost.load();
}
bool stopped() {
    return halted.load();
}

} // namespace tolv::card::stream
