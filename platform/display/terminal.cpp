// Terminal display: the screen in half blocks, one character cell = 1 x 2 pixels, shrunk to
// fit by averaging the pixels each cell covers, with a status line under it. Only cells that
// changed are sent, at most 30 times a second, on the terminal's alternate screen.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "display/backend.h"
#include "display/fit.h"
#include "sources/sources.h"
#include "vga/vga.h"

namespace tolv::display {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto frame_interval = std::chrono::milliseconds(1000 / 30);
constexpr int out_fd = 1;

// Alternate screen, cursor hidden, screen cleared; and back: colours reset, cursor shown,
// normal screen.
const char enter_screen[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
const char leave_screen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

std::atomic<bool> resized{false};

// Standard error on the same terminal would write over the picture: while the display holds
// the screen its lines go through a pipe, the latest into the status line, and all of them
// to the real standard error when the screen is given back.
struct Diverted {
    int original = -1, read_end = -1, write_end = -1;
    std::string partial, latest;
    std::vector<std::string> lines;
} err;
struct sigaction old_winch;

void on_winch(int) {
    resized.store(true, std::memory_order_relaxed);
    events::post(); // a still program redraws at once, not at its next wake-up
}

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Cell {
    Rgb top, bottom;
    bool operator==(const Cell &o) const { return top == o.top && bottom == o.bottom; }
};

struct Screen {
    int cols = 0, rows = 0;        // the terminal's size
    Fit fit;                       // the picture's pixels: fit.w columns, fit.h pixel rows
    int left = 0, top = 0;         // its first cell, 0-based
    std::vector<Cell> shown;       // what the terminal shows, fit.w * fit.h / 2 cells
    std::vector<bool> known;       // shown[i] is really on the terminal
    std::vector<int> col_start;    // source columns of picture column c: col_start[c] ..
    std::vector<int> row_start;    // source rows of picture pixel row p: row_start[p] ..
    std::vector<Rgb> upper, lower; // a cell row's averages, kept from frame to frame
    bool truecolor = true;
    uint64_t titled = ~0ull;
    int resumes = 0;
    Clock::time_point last{};
    std::string out;
} s;

bool terminal_size(int *cols, int *rows) {
    winsize w{};
    if (ioctl(out_fd, TIOCGWINSZ, &w) != 0 || w.ws_col == 0 || w.ws_row == 0) return false;
    *cols = w.ws_col, *rows = w.ws_row;
    return true;
}

// Everything drawn afresh: the size read again, the picture placed, the screen cleared.
void refit() {
    int cols = 80, rows = 24;
    terminal_size(&cols, &rows);
    s.cols = cols, s.rows = rows;
    // A pixel is half a cell: about square in the usual fonts. The last row is the status.
    s.fit = fit_within(cols, 2 * std::max(0, rows - 1));
    s.fit.h &= ~1;
    s.left = (cols - s.fit.w) / 2;
    s.top = (rows - 1 - s.fit.h / 2) / 2;
    size_t cells = static_cast<size_t>(s.fit.w) * static_cast<size_t>(s.fit.h / 2);
    s.shown.assign(cells, Cell{});
    s.known.assign(cells, false);
    s.col_start.resize(static_cast<size_t>(s.fit.w) + 1);
    for (int c = 0; c <= s.fit.w; c++)
        s.col_start[c] = s.fit.w ? c * vga::width / s.fit.w : 0;
    s.upper.resize(static_cast<size_t>(s.fit.w));
    s.lower.resize(static_cast<size_t>(s.fit.w));
    s.row_start.resize(static_cast<size_t>(s.fit.h) + 1);
    for (int p = 0; p <= s.fit.h; p++)
        s.row_start[p] = s.fit.h ? p * vga::height / s.fit.h : 0;
    s.titled = ~0ull;
    s.out += "\x1b[0m\x1b[2J";
}

// The xterm 256-colour palette's nearest entry: its 6 x 6 x 6 cube or its grey ramp.
int nearest_256(Rgb c) {
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    auto value = [](int i) { return i ? 55 + 40 * i : 0; };
    int r = level(c.r), g = level(c.g), b = level(c.b);
    auto dist = [&](int x, int y, int z) {
        return (x - c.r) * (x - c.r) + (y - c.g) * (y - c.g) + (z - c.b) * (z - c.b);
    };
    int cube = dist(value(r), value(g), value(b));
    int mean = (c.r + c.g + c.b) / 3;
    int k = mean > 238 ? 23 : (mean - 3) / 10;
    k = std::clamp(k, 0, 23);
    int grey = 8 + 10 * k;
    if (dist(grey, grey, grey) < cube) return 232 + k;
    return 16 + 36 * r + 6 * g + b;
}

void colour(bool fg, Rgb c) {
    char buf[48];
    if (s.truecolor)
        std::snprintf(buf, sizeof buf, "\x1b[%d;2;%d;%d;%dm", fg ? 38 : 48, c.r, c.g, c.b);
    else
        std::snprintf(buf, sizeof buf, "\x1b[%d;5;%dm", fg ? 38 : 48, nearest_256(c));
    s.out += buf;
}

// Averages of the source pixels under one picture pixel row, column by column.
void average_row(int p, const uint8_t (*slots)[vga::width], const Rgb *palette, Rgb *out) {
    int y0 = s.row_start[p], y1 = std::max(s.row_start[p + 1], y0 + 1);
    for (int c = 0; c < s.fit.w; c++) {
        int x0 = s.col_start[c], x1 = std::max(s.col_start[c + 1], x0 + 1);
        unsigned r = 0, g = 0, b = 0, n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                const Rgb &k = palette[slots[y][x]];
                r += k.r, g += k.g, b += k.b, n++;
            }
        out[c] = Rgb{static_cast<uint8_t>((r + n / 2) / n), static_cast<uint8_t>((g + n / 2) / n),
                     static_cast<uint8_t>((b + n / 2) / n)};
    }
}

void draw_cells(const bool *changed) {
    static uint8_t slots[vga::height][vga::width];
    static bool have[vga::height];
    Rgb palette[16];
    uint8_t rgb[16][3];
    vga::palette(rgb);
    for (int k = 0; k < 16; k++)
        palette[k] = Rgb{rgb[k][0], rgb[k][1], rgb[k][2]};
    std::fill(std::begin(have), std::end(have), false);
    std::vector<Rgb> &upper = s.upper, &lower = s.lower;
    bool fg_set = false, bg_set = false;
    Rgb fg{}, bg{};
    int at_row = -1, at_col = -1;
    for (int row = 0; row < s.fit.h / 2; row++) {
        int y0 = s.row_start[2 * row], y1 = std::max(s.row_start[2 * row + 2], y0 + 1);
        bool any = false;
        for (int y = y0; y < y1 && !any; y++)
            any = changed[y];
        if (!any) continue;
        for (int y = y0; y < y1; y++)
            if (!have[y]) vga::row_slots(y, slots[y]), have[y] = true;
        average_row(2 * row, slots, palette, upper.data());
        average_row(2 * row + 1, slots, palette, lower.data());
        for (int c = 0; c < s.fit.w; c++) {
            size_t i = static_cast<size_t>(row) * s.fit.w + c;
            Cell cell{upper[c], lower[c]};
            if (s.known[i] && s.shown[i] == cell) continue;
            s.shown[i] = cell, s.known[i] = true;
            if (at_row != row || at_col != c) {
                char buf[48];
                std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", s.top + row + 1, s.left + c + 1);
                s.out += buf;
            }
            if (!fg_set || !(fg == cell.top)) colour(true, cell.top), fg = cell.top, fg_set = true;
            if (!bg_set || !(bg == cell.bottom))
                colour(false, cell.bottom), bg = cell.bottom, bg_set = true;
            s.out += "\u2580";
            at_row = row, at_col = c + 1;
        }
    }
    if (fg_set || bg_set) s.out += "\x1b[0m";
}

// The title on the last row, in reverse video, cut to the terminal's width, with the latest
// line tolv said.
void draw_status() {
    std::string note = err.latest.rfind("tolv: ", 0) == 0 ? err.latest.substr(6) : err.latest;
    std::string t = status::title() + "  " + (note.empty() ? "Esc quits" : note);
    std::string line;
    int width = 0;
    for (char ch : t) {
        bool starts = (static_cast<unsigned char>(ch) & 0xC0) != 0x80; // one column a character
        if (starts && width == s.cols) break;
        width += starts;
        line += ch;
    }
    line.append(static_cast<size_t>(s.cols - width), ' ');
    char buf[48];
    std::snprintf(buf, sizeof buf, "\x1b[%d;1H\x1b[0;7m", s.rows);
    s.out += buf;
    s.out += line;
    s.out += "\x1b[0m";
}

void flush() {
    const char *p = s.out.data();
    size_t n = s.out.size();
    while (n > 0) {
        ssize_t w = write(out_fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break; // the terminal went away: nothing more to show
        p += w, n -= static_cast<size_t>(w);
    }
    s.out.clear();
}

bool same_terminal(int a, int b) {
    struct stat x, y;
    return isatty(a) && isatty(b) && fstat(a, &x) == 0 && fstat(b, &y) == 0 &&
           x.st_rdev == y.st_rdev;
}

void divert() {
    if (err.original < 0) return;
    dup2(err.write_end, 2);
    terminal::divert_stderr(err.original);
}

void start_diverting() {
    int p[2];
    if (!same_terminal(out_fd, 2) || pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return;
    std::fflush(stderr);
    err.original = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (err.original < 0) {
        close(p[0]), close(p[1]);
        return;
    }
    err.read_end = p[0], err.write_end = p[1];
    divert();
}

// True when a new line came.
bool drain() {
    if (err.read_end < 0) return false;
    bool any = false;
    char buf[512];
    for (ssize_t n; (n = read(err.read_end, buf, sizeof buf)) > 0;) {
        err.partial.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = err.partial.find('\n')) != std::string::npos;) {
            err.lines.push_back(err.partial.substr(0, nl));
            err.latest = err.lines.back();
            err.partial.erase(0, nl + 1);
            any = true;
        }
    }
    return any;
}

// Everything said while the screen was held, now where the user can read it.
void stop_diverting() {
    if (err.original < 0) return;
    std::fflush(stderr);
    drain();
    terminal::divert_stderr(-1);
    dup2(err.original, 2);
    for (const std::string &l : err.lines)
        std::fprintf(stderr, "%s\n", l.c_str());
    if (!err.partial.empty()) std::fprintf(stderr, "%s\n", err.partial.c_str());
    close(err.original), close(err.read_end), close(err.write_end);
    err = Diverted{};
}

bool open_terminal(const Options &, std::string *why) {
    if (!isatty(out_fd)) {
        *why = "standard output is not a terminal";
        return false;
    }
    const char *term = std::getenv("TERM");
    if (!term || !*term || !std::strcmp(term, "dumb")) {
        *why = "TERM=" + std::string(term ? term : "") + " draws no colours";
        return false;
    }
    const char *ct = std::getenv("COLORTERM");
    s.truecolor = ct && (!std::strcmp(ct, "truecolor") || !std::strcmp(ct, "24bit"));
    std::fflush(stdout);
    struct sigaction sa = {};
    sa.sa_handler = on_winch;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, &old_winch);
    resized = false;
    terminal::hold_screen(out_fd, enter_screen, leave_screen);
    start_diverting();
    // Keys typed on this terminal must not echo over the picture, whoever reads them.
    if (same_terminal(0, out_fd)) terminal::quiet_keys(0);
    s.resumes = terminal::resumes();
    s.out = enter_screen;
    refit();
    s.last = Clock::now() - frame_interval;
    flush();
    return true;
}

void close_terminal() {
    s.out = leave_screen;
    flush();
    terminal::hold_screen(out_fd, nullptr, nullptr);
    stop_diverting();
    sigaction(SIGWINCH, &old_winch, nullptr);
}

void pump_terminal() {
    Clock::time_point now = Clock::now();
    if (now - s.last < frame_interval) return;
    static bool changed[vga::height];
    bool all = false;
    if (resized.exchange(false) || terminal::resumes() != s.resumes) {
        s.resumes = terminal::resumes();
        divert(); // the suspension gave standard error back
        refit();
        all = true;
    }
    bool any = vga::take_changed(changed);
    if (all) std::fill(std::begin(changed), std::end(changed), true);
    if (any || all) draw_cells(changed);
    if (drain()) s.titled = ~0ull;
    if (status::generation() != s.titled) {
        s.titled = status::generation();
        draw_status();
    }
    if (!s.out.empty()) {
        flush();
        s.last = now;
    }
}

// A change or a resize held back by the frame interval is due when the interval is over.
std::chrono::steady_clock::time_point terminal_due() {
    if (!vga::has_changed() && !resized.load(std::memory_order_relaxed))
        return Clock::time_point::max();
    return s.last + frame_interval;
}

} // namespace

const Backend terminal_backend = {.name = "terminal",
                                  .description = "the terminal, in half blocks",
                                  .open = open_terminal,
                                  .close = close_terminal,
                                  .pump = pump_terminal,
                                  .due = terminal_due};
} // namespace tolv::display
