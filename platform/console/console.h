// The console's contract: the keyboard as the analyser reads it, the one form a key has from
// wherever it comes (window, terminal, script) to getch, and the wake-up that ends a wait.
#pragma once
#include <cstdint>

// kbhit does not consume, getch blocks; an extended key reads as 0, then its scan code.
int16_t kbhit();
int16_t getch();

namespace tolv::keys {

// Scan codes of the extended keys.
enum Scan : uint8_t {
    CtrlAt = 3, // Ctrl+@, which a terminal sends as a bare 0
    ShiftTab = 15,
    F1 = 59, // F1..F10 are 59..68
    Home = 71,
    Up = 72,
    PgUp = 73,
    Left = 75,
    Right = 77,
    End = 79,
    Down = 80,
    PgDn = 81,
    Ins = 82,
    Del = 83,
    CtrlLeft = 115,
    CtrlRight = 116,
};

// One key: a character, or an extended key's scan code.
struct Key {
    uint8_t code = 0;
    bool extended = false;
    bool operator==(const Key &) const = default;
};
constexpr Key plain(uint8_t c) {
    return Key{c, false};
}
constexpr Key extended(uint8_t scan) {
    return Key{scan, true};
}

} // namespace tolv::keys

namespace tolv::events {
// Something a waiting kbhit or getch should look at happened: a block, a key, a closed window.
void post();
} // namespace tolv::events

// The terminal is the console's; a display drawn in it shares it through these.
namespace tolv::terminal {
// A display that draws on the terminal writes `leave` (its way back to the normal screen)
// to fd in every restore, so no exit leaves the terminal on its alternate screen, and
// `enter` when the program resumes after Ctrl+Z. Null: no display holds the screen any
// more. Both must outlive the hold.
void hold_screen(int fd, const char *enter, const char *leave);
// Counts the resumes after a suspension (Ctrl+Z, then fg): the screen must be drawn afresh.
int resumes();
// While a display holds the screen, standard error may be diverted away from it; restore()
// puts `original` (a copy of the real standard error) back on fd 2 first, so that nothing
// said on the way out lands on the alternate screen. -1: nothing diverted.
void divert_stderr(int original);
// Keys typed on fd are not echoed over the picture, whoever reads them (raw mode, as the
// console's terminal keys use it); nothing happens from the background.
void quiet_keys(int fd);
} // namespace tolv::terminal
