// The terminal as a keyboard: raw mode that is always undone, and escape sequences as keys.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keys.h"

namespace tolv::terminal {

// Turns what a terminal sends into keys as getch gives them: arrows, Ctrl+arrows, the editing
// keys and F1..F10 in the xterm, VT220, rxvt and Linux console forms; DEL as Backspace.
// Sequences it does not know are dropped whole, so a stray report never reads as Esc.
class Decoder {
  public:
    void feed(uint8_t byte, std::vector<keys::Key> *out);
    // Nothing more came: an Esc on its own is the Esc key.
    void flush(std::vector<keys::Key> *out);
    // An escape sequence is open; the caller waits briefly for its rest, then flushes.
    bool pending() const { return !seq_.empty(); }

  private:
    void finish(std::vector<keys::Key> *out);
    std::string seq_;
};

// Puts fd into raw input (no echo, no line editing; Ctrl+C still interrupts, output still
// translates newlines). The old settings come back at exit, on a fatal signal and in restore().
bool enter_raw(int fd);
void restore(); // async-signal-safe
bool is_raw();
// The terminal reads for this process now (a background job would be stopped by a read).
bool foreground(int fd);

} // namespace tolv::terminal
