// What tolv says of itself for --help and --version, beyond the analyser's own help.
#pragma once

namespace tolv::about {
// The project's version, e.g. "0.1.0".
const char *version();
// The environment variables and the keys, after the switches that -? lists.
void print_help_tail();
// Ends the program: 0 when standard output took everything, else 1 with one stderr line.
[[noreturn]] void exit_after_output();
} // namespace tolv::about
