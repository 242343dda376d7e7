// Shared by the fuzz targets: the analyser's configuration code runs in-process, its exit()
// comes back here through a long jump, and every run starts from the defaults.
#pragma once
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tolv.h"

namespace tolv {
void parse_ini_stream(FILE *f);
}

namespace tolv::fuzz {

// Set before the configuration code runs: its exit() then long-jumps to exit_jump with the
// status in exit_status, and the flag is cleared.
extern std::jmp_buf exit_jump;
extern bool catching_exit;
extern int exit_status;

// Puts every setting back to the value it had when the program started.
void restore_defaults();

// The settings after parse_command returned: anything the program could not run with.
void check_accepted(const char *const *argv, int argc);

} // namespace tolv::fuzz
