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
