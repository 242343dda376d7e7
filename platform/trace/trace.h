// The call trace of TOLV_TRACE: one line per platform call, "NAME ARG... [-> RESULT]".
#pragma once
#include <string>

namespace tolv::trace {
// One whole line (no newline in fmt); safe from any thread.
void line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// A string argument: double quotes, \" \\ and \xHH for bytes outside 32..126.
std::string quote(const char *s);
} // namespace tolv::trace
