#include "console/events.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tolv::events {
namespace {
// A post reaches a sleeping waiter through the pipe; otherwise the count alone tells it.
int wake[2] = {-1, -1};
std::atomic<unsigned long long> posted{0};
std::atomic<bool> sleeping{false};
unsigned long long seen = 0; // main thread
static_assert(std::atomic<unsigned long long>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "posted from signal handlers");
} // namespace

void post() {
    posted.fetch_add(1);
    if (sleeping.load()) {
        const char b = 1;
        ssize_t r = write(wake[1], &b, 1); // full or failed: a wake-up is on its way already
        (void)r;
    }
}

void wait_until(std::chrono::steady_clock::time_point until, int fd) {
    if (wake[0] < 0 && pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
    // Dekker's order: either the poster sees `sleeping` and writes, or this sees its count.
    if (wake[0] >= 0) sleeping.store(true);
    if (posted.load() == seen) {
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        int ms = left.count() < 0       ? 0
                 : left.count() > 60000 ? 60000
                                        : static_cast<int>(left.count());
        pollfd p[2] = {{wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
        if (wake[0] >= 0 || fd >= 0)
            poll(wake[0] >= 0 ? p : p + 1, (wake[0] >= 0) + (fd >= 0), ms);
        else
            usleep(static_cast<useconds_t>(ms) * 1000);
    }
    sleeping.store(false);
    char drain[64];
    while (wake[0] >= 0 && read(wake[0], drain, sizeof drain) > 0) {
    }
    seen = posted.load();
}
} // namespace tolv::events
