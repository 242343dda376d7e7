// A display backend is this table and nothing else; display.cpp lists them in one registry.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "console/console.h"

namespace tolv::display {

struct Options {
    int scale; // whole window scale factor, 0 to fit the desktop
};

// An operation a backend leaves out does nothing, so callers never test for one.
struct Backend {
    const char *name;
    const char *description;
    bool is_window = false;
    // False when this backend cannot run here; *why says what was missing.
    bool (*open)(const Options &options, std::string *why) = [](const Options &, std::string *) {
        return true;
    };
    void (*close)() = [] {};
    void (*pump)() = [] {};
    bool (*pop_key)(keys::Key *out) = [](keys::Key *) { return false; };
    bool (*quit_requested)() = [] { return false; };
    // For the console's waits: a descriptor that turns readable when the display has events
    // (-1: it has none; -2: not known, so it is pumped every few milliseconds), and when a
    // refresh it holds back falls due (max(): none).
    int (*event_fd)() = [] { return -1; };
    std::chrono::steady_clock::time_point (*due)() = [] {
        return std::chrono::steady_clock::time_point::max();
    };
};

extern const Backend window_backend;
extern const Backend terminal_backend;
extern const Backend headless_backend;

} // namespace tolv::display
