// The exit status: 1 when something the user asked to be written was not written fully,
// standard output included, whatever the program's own status was.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process/process.h"

namespace tolv::process {
namespace detail {
void restart_signals();
}

namespace {
std::atomic<bool> failed{false};

// Last of all exit handlers: it was registered before any other.
void settle() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const char *why = errno ? std::strerror(errno) : "a write failed";
        std::fprintf(stderr, "tolv: standard output: %s\n", why);
        failed = true;
    }
    if (failed) {
        std::fflush(stderr);
        _exit(1);
    }
}

__attribute__((constructor(111))) void register_settle() {
    std::atexit(settle);
}
} // namespace

void write_failed(const char *what, const char *path, const char *reason) {
    std::fprintf(stderr, "tolv: cannot write %s '%s': %s\n", what, path, reason);
    failed = true;
}

void run_failed() {
    failed = true;
}

bool any_write_failed() {
    return failed;
}

void restart() {
    detail::restart_signals();
    failed = false;
}

} // namespace tolv::process
