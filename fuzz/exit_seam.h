// Forced first into the configuration code of the fuzz build: its exit() becomes a return to
// the harness. <cstdlib> comes first, since it undefines a macro named exit.
#pragma once
#include <cstdlib>
extern "C" [[noreturn]] void fuzz_exit(int status);
#define exit fuzz_exit
