// The console's start, for the program's entry and for tests that run it in-process.
#pragma once

namespace tolv::console {
// Reads the key script of TOLV_KEYS, once; false (and one line on stderr) when it is bad.
// A closed standard input is given /dev/null, so that no file opened later takes its place.
bool prepare();
// Forgets the key source, the script and the keys read so far; the next kbhit or getch
// prepares again from the environment.
void restart();
} // namespace tolv::console
