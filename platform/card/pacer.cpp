#include "card/pacer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "card/stream.h"

namespace tolv::card::pacer {
namespace {
std::vector<int16_t> part_buffer; // fast pacing's, on the calling thread

// What the realtime thread works with. The thread holds it too: a thread that has to be left
// behind (stuck in its source) never finds it gone.
struct Run {
    std::vector<int16_t> part_buffer;
    std::mutex m;
    std::condition_variable finished;
    bool done = false;
};
std::shared_ptr<Run> run;
std::thread thread;

// A part is due once its last sample has been "recorded": the deadlines are counted from
// the start, so the pace never drifts. The thread sleeps until the part that completes the
// front block (with none handed over yet, a block of the last one's length) and then hands
// the parts on in order, each taken as it would have been at its deadline, shifted by how late
// this wake-up came (a thread woken for every part would have been as late): the parts in
// between complete nothing, so nobody could have seen them sooner, and it wakes once a block.
void run_realtime(const Source *source, int32_t rate, size_t part,
                  std::vector<int16_t> &part_buffer) {
    using namespace std::chrono;
    int64_t start = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    auto due = [&](int64_t k) {
        return start + static_cast<int64_t>(static_cast<__int128>(k) * part * 1000000000 / rate);
    };
    size_t last_block = part;
    for (int64_t k = 1;;) {
        size_t want = stream::wanted();
        if (want > 0) last_block = std::max(want, last_block);
        const int64_t parts = static_cast<int64_t>(((want ? want : last_block) + part - 1) / part);
        const int64_t end = k + std::max<int64_t>(parts, 1);
        if (!stream::wait_until_ns(due(end - 1))) return;
        const int64_t late = std::max<int64_t>(
            0, duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() -
                   due(end - 1));
        for (; k < end; ++k) {
            if (stream::stopped()) continue;
            size_t got = source->pull(part_buffer.data(), part);
            stream::interrupt_at(part_buffer.data(), got, due(k) + late);
            if (got < part) stream::end_of_stream();
        }
    }
}
} // namespace

void start(const Source *source, int32_t rate, int32_t part, bool fast) {
    part_buffer.assign(static_cast<size_t>(part), 0);
    if (fast) return;
    auto r = std::make_shared<Run>();
    r->part_buffer.assign(static_cast<size_t>(part), 0);
    run = r;
    thread = std::thread([r, source, rate, part] {
        run_realtime(source, rate, static_cast<size_t>(part), r->part_buffer);
        std::lock_guard<std::mutex> lock(r->m);
        r->done = true;
        r->finished.notify_all();
    });
}

void fill(const Source *source) {
    const size_t part = part_buffer.size();
    for (;;) {
        size_t want = std::min(part, stream::wanted());
        if (want == 0) return;
        size_t got = source->pull(part_buffer.data(), want);
        stream::interrupt(part_buffer.data(), got);
        if (got < want) {
            stream::end_of_stream();
            return;
        }
    }
}

bool stop() {
    if (!thread.joinable()) return true;
    bool left;
    {
        std::unique_lock<std::mutex> lock(run->m);
        left = run->finished.wait_for(lock, std::chrono::seconds(1), [] { return run->done; });
    }
    run.reset();
    if (left) {
        thread.join();
        return true;
    }
    // Stuck inside its source (a read that never returns): the program goes on without it.
    thread.detach();
    return false;
}
} // namespace tolv::card::pacer
