#include <cstdarg>
#include <cstdio>

#include "process/process.h"

namespace tolv::process {

void say(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "tolv: %s\n", text);
}

} // namespace tolv::process
