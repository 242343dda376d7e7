#include "console/events.h"

#include <condition_variable>
#include <mutex>

namespace tolv::events {
namespace {
std::mutex m;
std::condition_variable cv;
unsigned long long posted = 0, seen = 0;
} // namespace

void post() {
    {
        std::lock_guard<std::mutex> lock(m);
        ++posted;
    }
    cv.notify_one();
}

void wait_for(std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, most, [] { return posted != seen; });
    seen = posted;
}
} // namespace tolv::events
