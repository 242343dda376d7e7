// One wake-up point for the main thread: blocks, keys, signals and refreshes post; kbhit and
// getch wait for a post, for a key source's file descriptor, or for a deadline, whichever is
// first, so a program with nothing to do sleeps.
#pragma once
#include <chrono>

namespace tolv::events {
// Any thread, and signal handlers: it only touches an atomic and, when the main thread
// sleeps, writes one byte.
void post();
// Main thread. Returns at a post since the last wait, when fd (if not -1) is readable, or at
// `until`.
void wait_until(std::chrono::steady_clock::time_point until, int fd = -1);
} // namespace tolv::events
