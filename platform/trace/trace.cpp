#include "trace/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tolv::trace {
namespace {
std::mutex m; // one line at a time, from any thread
std::once_flag opened;
FILE *out = nullptr;

// Opened at the first call; when no trace is asked for, later calls cost one atomic load.
FILE *file() {
    std::call_once(opened, [] {
        const char *path = std::getenv("TOLV_TRACE");
        if (path && *path) {
            out = std::fopen(path, "w");
            if (!out) std::fprintf(stderr, "tolv: cannot write trace '%s'\n", path);
        }
    });
    return out;
}
} // namespace

void line(const char *fmt, ...) {
    FILE *f = file();
    if (!f) return;
    std::lock_guard<std::mutex> lock(m);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
    std::fputc('\n', f);
    std::fflush(f); // readers may look while the program still runs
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
