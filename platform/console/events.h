// One wake-up point for the main thread: blocks, keys and refreshes post, kbhit waits.
#pragma once
#include <chrono>

namespace tolv::events {
void post();
void wait_for(std::chrono::milliseconds most);
} // namespace tolv::events
