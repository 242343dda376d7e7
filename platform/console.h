// The console keyboard: kbhit does not consume, getch blocks; extended keys are 0, scan code.
#pragma once
#include <cstdint>

int16_t kbhit();
int16_t getch();
