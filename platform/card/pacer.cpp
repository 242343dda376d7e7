#include "card/pacer.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "card/stream.h"

namespace tolv::card::pacer {
namespace {
std::thread thread;
std::vector<int16_t> part_buffer;

// A part is due once its last sample has been "recorded": the deadlines are counted from
// the start, so the pace never drifts.
void run_realtime(const Source *source, int32_t rate, size_t part) {
    using namespace std::chrono;
    int64_t start = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    for (int64_t k = 1;; ++k) {
        int64_t due =
            start + static_cast<int64_t>(static_cast<__int128>(k) * part * 1000000000 / rate);
        if (!stream::wait_until_ns(due)) return;
        if (stream::stopped()) continue;
        size_t got = source->pull(part_buffer.data(), part);
        stream::interrupt(part_buffer.data(), got);
        if (got < part) stream::end_of_stream();
    }
}
} // namespace

void start(const Source *source, int32_t rate, int32_t part, bool fast) {
    part_buffer.assign(static_cast<size_t>(part), 0);
    if (!fast) thread = std::thread(run_realtime, source, rate, static_cast<size_t>(part));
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

void stop() {
    if (thread.joinable()) thread.join();
}
} // namespace tolv::card::pacer
