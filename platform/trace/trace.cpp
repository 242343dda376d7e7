#include "trace/trace.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "process/process.h"

namespace tolv::trace {
namespace {
std::mutex m; // one line at a time, from any thread
std::once_flag opened;
std::atomic<FILE *> out{nullptr};
std::string path;

// Opened at the first call; when no trace is asked for, later calls cost one atomic load.
FILE *file() {
    std::call_once(opened, [] {
        const char *p = std::getenv("TOLV_TRACE");
        if (p && *p) {
            path = p;
            std::string why;
            out = process::open_output(p, &why);
            if (!out) process::write_failed("trace", p, why.c_str());
        }
    });
    return out.load(std::memory_order_relaxed);
}
} // namespace

void line(const char *fmt, ...) {
    if (!file()) return;
    std::lock_guard<std::mutex> lock(m);
    FILE *f = out.load(std::memory_order_relaxed);
    if (!f) return; // given up after a failed write
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
    std::fputc('\n', f);
    // Readers may look while the program still runs. A trace with a gap would mislead: after
    // a failed write nothing more is written.
    if (std::fflush(f) != 0 || std::ferror(f)) {
        process::write_failed("trace", path.c_str(), std::strerror(errno));
        out = nullptr;
        std::fclose(f);
    }
}

std::string quote(const char *s) {
    std::string q = "\"";
    for (; s && *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 32 || c > 126) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            q += hex;
        } else {
            q += static_cast<char>(c);
        }
    }
    q += '"';
    return q;
}
} // namespace tolv::trace
