// What the card listens to and how that is going, for the window title and the terminal's
// status line: "tolv — music.flac (ended)". Set from any thread; read on the main thread.
#pragma once
#include <cstdint>
#include <string>

namespace tolv::status {

// What the source is called where the user sees it: a device's name, a file's base name.
void set_name(const std::string &name);
// "" while all is well; otherwise a few words, e.g. "ended", "lost; retrying".
void set_state(const std::string &state);
// Back to nothing to say (the card is closed).
void clear();

std::string name();
std::string state();
// "tolv", "tolv — NAME" or "tolv — NAME (STATE)".
std::string title();
// Changes whenever title() would: a display compares it to the one it last showed.
uint64_t generation();

} // namespace tolv::status
