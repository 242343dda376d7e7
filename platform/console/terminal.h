// The terminal as a keyboard: raw mode that is always undone, and escape sequences as keys.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
bool is_raw();
// The terminal reads for this process now (a background job would be stopped by a read).
bool foreground(int fd);

} // namespace tolv::terminal
