// The console keyboard over one key source: the key script of TOLV_KEYS, else the window's
// keys while there is a window, else the terminal, else standard input byte by byte.
// A source that is used up gives Esc forever; so do SIGINT, SIGTERM, SIGHUP and a closed window.
#include "console/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "card/card.h"
#include "console/events.h"
#include "console/keys.h"
#include "console/session.h"
#include "console/terminal.h"
#include "display/display.h"
#include "process/process.h"
#include "trace/trace.h"

namespace tolv::console {
namespace {

using keys::Key;
using Clock = std::chrono::steady_clock;

// Waits end at a post (a block, a window key, a signal, a title), at input on the key
// source's descriptor, or at a deadline: a generator's next part, a script's sleep, a refresh
// the display holds back, `patience` for a display whose events no descriptor shows, and
// `longest` at the most.
constexpr std::chrono::milliseconds patience{4}, longest{100};
// How long the rest of an escape sequence may take to arrive after its Esc.
constexpr int escape_ms = 25;

bool quit() {
    return process::quit_signalled() || display::quit_requested();
}

// ---- the key script ----
std::unique_ptr<keys::Script> script; // null without TOLV_KEYS

// Set while getch blocks: then a card with no block handed over completes none before it
// returns, and a wait would hold for ever.
bool blocking = false;

keys::Script::Now now() {
    bool stopped = card::stopped_for_good() || (blocking && card::idle());
    return {card::blocks_completed(), stopped, Clock::now()};
}

bool script_serves() {
    return script != nullptr;
}

int script_peek(Key *k) {
    std::vector<std::string> snaps;
    keys::Script::State st = script->advance(now(), &snaps);
    for (const std::string &path : snaps)
        snapshot::write(path.c_str());
    if (st == keys::Script::Ready) {
        *k = script->key();
        return 1;
    }
    return st == keys::Script::Held ? 0 : -1;
}

void script_take() {
    script->take(now());
}

// ---- the window ----
Key window_key;
bool window_holds = false;

bool window_serves() {
    return display::has_window();
}

int window_peek(Key *k) {
    if (!window_holds && !display::pop_key(&window_key)) return 0;
    window_holds = true;
    *k = window_key;
    return 1;
}

void window_take() {
    window_holds = false;
}

// ---- standard input: a terminal in raw mode, or plain bytes ----
// Read without blocking on every call, so a run with a file or /dev/null as input is as
// deterministic as one with a key script.
struct Input {
    bool tty = false;
    bool opened = false;
    bool ended = false;
    terminal::Decoder decoder;
    std::vector<Key> keys;
    size_t next = 0;
} input;

void pull() {
    if (input.ended) return;
    // A background job gets its keys once it is brought to the foreground.
    if (input.tty && !terminal::foreground(0)) return;
    if (!input.opened) {
        input.opened = true;
        if (input.tty && !terminal::enter_raw(0))
            std::fprintf(stderr, "tolv: cannot put the terminal into raw mode; keys need Enter\n");
    }
    if (input.next == input.keys.size()) {
        input.keys.clear();
        input.next = 0;
    }
    for (;;) {
        pollfd p = {0, POLLIN, 0};
        int r = poll(&p, 1, input.decoder.pending() ? escape_ms : 0);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            if (!input.decoder.pending()) return;
            input.decoder.flush(&input.keys);
            continue;
        }
        uint8_t buf[64];
        ssize_t n = r < 0 ? -1 : read(0, buf, input.tty ? sizeof buf : 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            input.decoder.flush(&input.keys);
            input.ended = true;
            return;
        }
        if (!input.tty) {
            input.keys.push_back(keys::plain(buf[0] == '\n' ? 13 : buf[0]));
            return;
        }
        for (ssize_t i = 0; i < n; i++)
            input.decoder.feed(buf[i], &input.keys);
    }
}

bool terminal_serves() {
    return input.tty;
}
bool bytes_serve() {
    return true;
}

int input_peek(Key *k) {
    if (input.next == input.keys.size()) pull();
    if (input.next < input.keys.size()) {
        *k = input.keys[input.next];
        return 1;
    }
    return input.ended ? -1 : 0;
}

void input_take() {
    input.next++;
}

// ---- the registry, in order of preference ----
struct KeySource {
    const char *name;
    bool (*serves)();      // this source gives the next key
    int (*peek)(Key *key); // 1: a key is there (not consumed), 0: not yet, -1: used up
    void (*take)();        // consumes the key that peek showed
};

const KeySource sources[] = {
    {"script", script_serves, script_peek, script_take},
    {"window", window_serves, window_peek, window_take},
    {"terminal", terminal_serves, input_peek, input_take},
    {"stdin", bytes_serve, input_peek, input_take},
};

const KeySource &source() {
    for (const KeySource &s : sources)
        if (s.serves()) return s;
    return sources[3];
}

// ---- state of the reads ----
// The script as read from TOLV_KEYS, until the console starts; the program's entry reads it.
bool prepared = false;
std::vector<keys::Item> script_items;
bool script_given = false;

bool started = false;
bool half_read = false; // the scan code of an extended key is still to come
uint8_t scan_code = 0;
// Blocks completed when the previous kbhit began: a kbhit after a block completed does not
// wait, since its caller has that block to handle.
uint64_t blocks_at_last_kbhit = 0;

void start() {
    if (started) return;
    if (!prepare()) std::exit(1);
    started = true;
    if (script_given)
        script = std::make_unique<keys::Script>(std::move(script_items), Clock::now());
    input.tty = isatty(0);
}

bool waiting() {
    if (half_read || quit()) return true;
    Key k;
    return source().peek(&k) != 0;
}

void wait_for_something() {
    const Clock::time_point now = Clock::now();
    Clock::time_point until = std::min({now + longest, display::due(), card::pump()});
    const int display_fd = display::event_fd();
    if (display_fd == -2) until = std::min(until, now + patience);
    int fd = display_fd >= 0 ? display_fd : -1;
    const KeySource &s = source();
    if (&s == &sources[0]) {
        until = std::min(until, script->due());
    } else if (s.peek == input_peek) {
        if (input.decoder.pending())
            until = std::min(until, now + std::chrono::milliseconds(escape_ms));
        // In the background the terminal's input stays unread, and readable.
        if (!input.ended && (!input.tty || terminal::foreground(0))) fd = 0;
    }
    tolv::events::wait_until(until, fd);
}

} // namespace

bool prepare() {
    if (prepared) return true;
    if (fcntl(0, F_GETFD) < 0 && errno == EBADF) {
        int fd = open("/dev/null", O_RDONLY);
        if (fd > 0) close(fd);
    }
    const char *v = std::getenv("TOLV_KEYS");
    script_given = v && *v;
    std::string error;
    if (script_given && !keys::load(v, &script_items, &error)) {
        std::fprintf(stderr, "tolv: %s\n", error.c_str());
        return false;
    }
    prepared = true;
    return true;
}

void restart() {
    prepared = started = false;
    script.reset();
    script_items.clear();
    half_read = false;
    window_holds = false;
    process::restart();
    blocks_at_last_kbhit = 0;
}

} // namespace tolv::console

using namespace tolv::console;

int16_t kbhit() {
    start();
    tolv::card::pump();
    uint64_t n = tolv::card::blocks_completed();
    bool quiet = n == blocks_at_last_kbhit;
    blocks_at_last_kbhit = n;
    tolv::display::pump();
    if (waiting()) return 1;
    if (!quiet) return 0;
    wait_for_something();
    tolv::card::pump();
    return waiting();
}

int16_t getch() {
    start();
    int16_t c;
    blocking = true;
    for (;;) {
        tolv::card::pump();
        tolv::display::pump();
        if (half_read) {
            half_read = false;
            c = scan_code;
            break;
        }
        if (quit()) {
            c = 27;
            break;
        }
        Key k;
        const KeySource &s = source();
        int r = s.peek(&k);
        if (r < 0) {
            c = 27;
            break;
        }
        if (r > 0) {
            s.take();
            c = k.extended ? 0 : k.code;
            half_read = k.extended;
            scan_code = k.code;
            break;
        }
        wait_for_something();
    }
    blocking = false;
    tolv::trace::line("getch -> %d", c);
    return c;
}
