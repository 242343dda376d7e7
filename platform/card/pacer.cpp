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

int64_t now_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// A part is due once its last sample has been "recorded": the deadlines are counted from
// the start, so the pace never drifts. The clock waits for the part that completes the front
// block (with none handed over yet, a block of the last one's length) and then hands the
// parts on in order: the parts in between complete nothing, so nobody could have seen them
// sooner, and it wakes once a block.
struct Schedule {
    const Source *source;
    int32_t rate;
    size_t part;
    int64_t start = now_ns();
    int64_t k = 1;            // the next part
    size_t last_block = part; // samples

    int64_t due(int64_t n) const {
        return start + static_cast<int64_t>(static_cast<__int128>(n) * part * 1000000000 / rate);
    }
    // One past the part that completes the front block.
    int64_t end() {
        size_t want = stream::wanted();
        if (want > 0) last_block = std::max(want, last_block);
        const int64_t parts = static_cast<int64_t>(((want ? want : last_block) + part - 1) / part);
        return k + std::max<int64_t>(parts, 1);
    }
    // Parts up to end, each taken as it would have been at its deadline shifted by `late`.
    void hand_on(int64_t end, int64_t late, std::vector<int16_t> &buffer) {
        for (; k < end; ++k) {
            if (stream::stopped()) continue;
            size_t got = source->pull(buffer.data(), part);
            stream::interrupt_at(buffer.data(), got, due(k) + late);
            if (got < part) stream::end_of_stream();
        }
    }
};

// A source that may block in a pull has a thread of its own. A wake-up that comes late
// shifts its parts' deadlines by as much: a thread woken for every part would have been as
// late.
void run_realtime(Schedule s, std::vector<int16_t> &part_buffer) {
    for (;;) {
        const int64_t end = s.end();
        if (!stream::wait_until_ns(s.due(end - 1))) return;
        s.hand_on(end, std::max<int64_t>(0, now_ns() - s.due(end - 1)), part_buffer);
    }
}

// A computed source is paced on the caller's thread, as it waits for keys: each part goes
// on as at its very deadline, since nothing the caller does can come between the deadline
// and the catch-up but a hand-over, which a card would not have seen in time.
bool local = false;
Schedule local_schedule{};
int64_t local_end = 0;
} // namespace

void start(const Source *source, int32_t rate, int32_t part, bool fast) {
    part_buffer.assign(static_cast<size_t>(part), 0);
    if (fast) return;
    const Schedule s{source, rate, static_cast<size_t>(part)};
    if (source->computed) {
        local = true;
        local_schedule = s;
        local_end = local_schedule.end();
        return;
    }
    auto r = std::make_shared<Run>();
    r->part_buffer.assign(static_cast<size_t>(part), 0);
    run = r;
    thread = std::thread([r, s] {
        run_realtime(s, r->part_buffer);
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

int64_t catch_up() {
    if (!local) return INT64_MAX;
    for (;;) {
        if (stream::stopped()) return INT64_MAX; // nothing completes again
        const int64_t due = local_schedule.due(local_end - 1);
        if (now_ns() < due) return due;
        local_schedule.hand_on(local_end, 0, part_buffer);
        local_end = local_schedule.end();
    }
}

bool stop() {
    local = false;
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
