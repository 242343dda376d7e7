// Key names and the key script of TOLV_KEYS.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace tolv::keys {

// A key name in any case ("Esc", "ctrl+left", "F10") or one printable character as typed.
bool key_named(std::string_view name, Key *key);

struct Item {
    enum Kind { Press, Wait, Sleep, Snap } kind = Press;
    Key key;            // Press
    uint32_t count = 0; // Wait: blocks; Sleep: milliseconds
    std::string path;   // Snap
    bool operator==(const Item &) const = default;
};

// Items separated by white space. On a bad item: false, and one line saying what was wrong
// and what is accepted in *error.
bool parse(std::string_view text, std::vector<Item> *items, std::string *error);

// TOLV_KEYS as the user gives it: the script itself, or @PATH of a file holding it, read
// once (a pipe or FIFO too); a directory, or a file longer than this, is refused.
constexpr size_t max_script_bytes = 1 << 20;
bool load(const char *value, std::vector<Item> *items, std::string *error);

// Where a script stands. Waits count blocks from the moment the previous key was read (or
// the start); consecutive waits add up, so a fast run releases every key at the same block.
class Script {
  public:
    using Clock = std::chrono::steady_clock;
    struct Now {
        uint64_t blocks = 0;  // blocks completed so far
        bool stopped = false; // no block will ever complete again
        Clock::time_point time;
    };
    enum State { Ready, Held, Ended };

    Script(std::vector<Item> items, Clock::time_point start);
    // Finishes what is due before the next key; snapshots due now are appended to *snaps.
    State advance(const Now &now, std::vector<std::string> *snaps);
    // The key that advance() found Ready.
    Key key() const { return items_[pos_].key; }
    // Reads that key: the next wait or sleep counts from now.
    void take(const Now &now);
    // When a held script moves on by time alone: the end of the sleep it is in; max() when
    // only blocks (or nothing) can move it.
    Clock::time_point due() const;

  private:
    std::vector<Item> items_;
    size_t pos_ = 0;
    uint64_t mark_blocks_ = 0;    // block count the next wait counts from
    Clock::time_point mark_time_; // moment the next sleep counts from
};

} // namespace tolv::keys
