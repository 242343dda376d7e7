// What the console asks of the display: refresh when due, and the window's keys.
#pragma once
#include <chrono>
#include <cstdint>

#include "console/console.h"

namespace tolv::display {
// Opens the display that TOLV_VIDEO asks for (auto: a window when one can be opened, else
// headless). A setting that cannot be honoured ends the run: one line on stderr, exit 1.
void open();
void close();

void pump();                  // refresh the picture if due; collect window events
bool has_window();            // a window is open and its keys are a key source
bool pop_key(keys::Key *out); // the next key pressed in the window
bool quit_requested();        // the window was closed
// What a wait for keys watches besides the posts: the display's event descriptor (-1 none,
// -2 unknown: poll often), and when a refresh it holds back is due.
int event_fd();
std::chrono::steady_clock::time_point due();
} // namespace tolv::display

namespace tolv::snapshot {
bool write(const char *path); // the screen as it is now, indexed PNG
} // namespace tolv::snapshot
