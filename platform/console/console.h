// The console keyboard: kbhit does not consume, getch blocks; extended keys are 0, scan code.
#pragma once
#include <cstdint>

int16_t kbhit();
int16_t getch();

namespace tolv::console {
// Forgets the key source and the keys read so far; the next call chooses again from the
// environment (TOLV_KEYS). For programs that change the environment between runs.
void restart();
} // namespace tolv::console
