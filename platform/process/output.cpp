// Files the program writes and reads by name, opened and written so that a FIFO nobody reads
// or writes holds the program only until a quit signal.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "process/process.h"

namespace tolv::process {
namespace {

constexpr int patience_ms = 50; // how often a wait looks for a quit

bool is_fifo(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

void nap() {
    timespec t = {0, patience_ms * 1000000L};
    nanosleep(&t, nullptr);
}

// The stream's writes on a non-blocking descriptor: a full pipe is waited for, a quit ends
// the wait as a failed write.
ssize_t write_out(void *cookie, const char *buf, size_t n) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, buf + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && errno == EAGAIN) {
            if (quit_signalled()) {
                errno = EINTR;
                break;
            }
            pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, patience_ms);
        } else {
            if (w == 0) errno = EIO;
            break;
        }
    }
    return done > 0 ? static_cast<ssize_t>(done) : -1;
}

int close_out(void *cookie) {
    return ::close(static_cast<int>(reinterpret_cast<intptr_t>(cookie)));
}

} // namespace

FILE *open_output(const char *path, std::string *why) {
    bool said = false;
    for (;;) {
        int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd >= 0) {
            cookie_io_functions_t io = {nullptr, write_out, nullptr, close_out};
            FILE *f = fopencookie(reinterpret_cast<void *>(static_cast<intptr_t>(fd)), "w", io);
            if (!f) {
                *why = std::strerror(errno);
                ::close(fd);
            }
            return f;
        }
        if (errno == EINTR) continue;
        if (errno != ENXIO || !is_fifo(path)) {
            *why = std::strerror(errno);
            return nullptr;
        }
        // A FIFO that nobody reads yet.
        if (quit_signalled()) {
            *why = "a FIFO that nobody read before the quit";
            return nullptr;
        }
        if (!said) {
            std::fprintf(stderr, "tolv: %s: a FIFO; waiting for a reader\n", path);
            said = true;
        }
        nap();
    }
}

int open_input(const char *path, std::string *why) {
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        // Until a writer has come, a FIFO opened this way reads as neither data nor its end.
        bool said = false;
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, patience_ms) > 0) break;
            if (quit_signalled()) {
                *why = "a FIFO that nobody wrote before the quit";
                ::close(fd);
                return -1;
            }
            if (!said) {
                std::fprintf(stderr, "tolv: %s: a FIFO; waiting for a writer\n", path);
                said = true;
            }
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace tolv::process
