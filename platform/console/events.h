// One wake-up point for the main thread: blocks, keys and refreshes post (console.h), kbhit and
// getch wait here.
#pragma once
#include <chrono>

#include "console/console.h"

namespace tolv::events {
void wait_for(std::chrono::milliseconds most);
} // namespace tolv::events
