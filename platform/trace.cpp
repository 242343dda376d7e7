#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tolv::trace {
namespace {
std::mutex m;
FILE *out = nullptr;
bool opened = false;

FILE *file() {
    if (!opened) {
        opened = true;
        const char *path = std::getenv("TOLV_TRACE");
        if (path && *path) {
            out = std::fopen(path, "w");
            if (!out) std::fprintf(stderr, "tolv: cannot write trace '%s'\n", path);
        }
    }
    return out;
}
} // namespace

bool enabled() {
    std::lock_guard<std::mutex> lock(m);
    return file() != nullptr;
}

void line(const char *fmt, ...) {
    std::lock_guard<std::mutex> lock(m);
    FILE *f = file();
    if (!f) return;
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
