// The terminal display in a real terminal (tmux, with an interactive shell in it): the
// picture read back cell by cell against the snapshot shrunk the same way, refitted when the
// terminal is resized, keys from that terminal, Ctrl+Z and fg, and the terminal given back on
// every way out.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/png.h"
#include "support/run.h"

using namespace tolvtest;
using namespace std::chrono_literals;

namespace {

using Rgb = std::array<int, 3>;

std::string shell(const std::string &cmd) {
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    return out;
}

bool wait_for(const std::function<bool()> &done, std::chrono::seconds most = 30s) {
    auto end = std::chrono::steady_clock::now() + most;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A tmux server of our own, with one interactive shell of the given size. Each gets a socket
// of its own: a server told to go may still be there when the next one is started, and a new
// session would go to it.
class Tmux {
  public:
    Tmux(int cols, int rows)
        : socket_("tolv-test-" + std::to_string(getpid()) + "-" + std::to_string(count_++)) {
        // A clean shell, but a sanitized build's options (suppressions) reach tolv in it.
        std::string keep;
        for (const char *v : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char *value = std::getenv(v)) keep += std::string(v) + "=" + value + " ";
        tmux("-f /dev/null new-session -d -s T -x " + std::to_string(cols) + " -y " +
             std::to_string(rows) + " 'env -i PATH=/usr/bin:/bin TERM=xterm-256color HOME=/tmp " +
             keep + "PS1=$ bash --norc --noprofile -i'");
    }
    ~Tmux() { tmux("kill-server"); }
    std::string tmux(const std::string &args) const {
        return shell("tmux -L " + socket_ + " " + args + " 2>/dev/null");
    }
    void type(const std::string &line) const {
        std::string quoted;
        for (char c : line)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        tmux("send-keys -t T -l '" + quoted + "'"), key("Enter");
    }
    void key(const std::string &name) const { tmux("send-keys -t T " + name); }
    std::string screen() const { return tmux("capture-pane -t T -e -p"); }
    std::string flag(const char *name) const {
        std::string v = tmux(std::string("display -p -t T '#{") + name + "}'");
        return v.substr(0, v.find('\n'));
    }
    void resize(int cols, int rows) const {
        tmux("resize-window -t T -x " + std::to_string(cols) + " -y " + std::to_string(rows));
    }
    // The screen once it has stopped changing and shows what is asked for.
    std::string settled(const std::string &needle) const {
        std::string last;
        wait_for([&] {
            std::string now = screen();
            bool same = now == last && now.find(needle) != std::string::npos;
            last = now;
            return same;
        });
        return last;
    }

  private:
    static inline int count_ = 0;
    std::string socket_;
};

// The cells of a captured screen: the colours of a half block's upper and lower pixels, or
// the character itself.
struct Cell {
    std::string ch;
    Rgb fg{-1, -1, -1}, bg{-1, -1, -1};
    bool indexed = false; // the colours came as 256-colour palette numbers
};

Rgb xterm_256(int n) {
    if (n >= 232) return {8 + 10 * (n - 232), 8 + 10 * (n - 232), 8 + 10 * (n - 232)};
    n -= 16;
    auto v = [](int i) { return i ? 55 + 40 * i : 0; };
    return {v(n / 36), v(n / 6 % 6), v(n % 6)};
}

std::vector<std::vector<Cell>> parse(const std::string &screen) {
    std::vector<std::vector<Cell>> rows(1);
    Rgb fg{-1, -1, -1}, bg{-1, -1, -1};
    bool indexed = false;
    for (size_t i = 0; i < screen.size();) {
        if (screen[i] == '\n') {
            rows.emplace_back(), i++;
            continue;
        }
        if (screen.compare(i, 2, "\x1b[") == 0) {
            size_t end = screen.find('m', i);
            std::vector<int> p;
            std::string params = screen.substr(i + 2, end - i - 2);
            for (size_t a = 0; a <= params.size();) {
                size_t b = params.find(';', a);
                if (b == std::string::npos) b = params.size();
                p.push_back(b > a ? std::stoi(params.substr(a, b - a)) : 0);
                a = b + 1;
            }
            for (size_t k = 0; k < p.size(); k++) {
                if ((p[k] == 38 || p[k] == 48) && k + 1 < p.size()) {
                    Rgb c;
                    if (p[k + 1] == 2 && k + 4 < p.size()) {
                        c = {p[k + 2], p[k + 3], p[k + 4]}, indexed = false;
                        (p[k] == 38 ? fg : bg) = c, k += 4;
                    } else if (p[k + 1] == 5 && k + 2 < p.size()) {
                        c = xterm_256(p[k + 2]), indexed = true;
                        (p[k] == 38 ? fg : bg) = c, k += 2;
                    }
                } else if (p[k] == 0) {
                    fg = bg = {-1, -1, -1};
                }
            }
            i = end + 1;
            continue;
        }
        size_t len = 1;
        unsigned char c = static_cast<unsigned char>(screen[i]);
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        rows.back().push_back(Cell{screen.substr(i, len), fg, bg, indexed});
        i += len;
    }
    return rows;
}

// The snapshot shrunk into cols x rows - 1 cells as the display must: the largest 4:3 picture
// of half-block pixels, centred, each pixel the rounded mean of the screen pixels under it.
struct Expected {
    int left, top, w, h; // h in pixel rows
    std::vector<Rgb> px;
};

Expected shrink(const IndexedPng &snap, int cols, int rows) {
    Expected e;
    int room = 2 * (rows - 1);
    e.w = std::min({cols, 640, room * 4 / 3});
    e.h = std::min(e.w * 3 / 4, 480) & ~1;
    e.left = (cols - e.w) / 2;
    e.top = (rows - 1 - e.h / 2) / 2;
    for (int p = 0; p < e.h; p++)
        for (int c = 0; c < e.w; c++) {
            int y0 = p * 480 / e.h, y1 = std::max((p + 1) * 480 / e.h, y0 + 1);
            int x0 = c * 640 / e.w, x1 = std::max((c + 1) * 640 / e.w, x0 + 1);
            Rgb sum{0, 0, 0};
            int n = 0;
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++, n++)
                    for (int k = 0; k < 3; k++)
                        sum[k] += snap.palette[snap.at(x, y)][k];
            for (int k = 0; k < 3; k++)
                sum[k] = (sum[k] + n / 2) / n;
            e.px.push_back(sum);
        }
    return e;
}

// Cells whose colours are not the expected ones (within `slack` a component).
int wrong_cells(const std::vector<std::vector<Cell>> &screen, const Expected &e, int slack,
                bool want_indexed) {
    int wrong = 0;
    for (int r = 0; r < e.h / 2; r++)
        for (int c = 0; c < e.w; c++) {
            int row = e.top + r, col = e.left + c;
            if (row >= static_cast<int>(screen.size()) ||
                col >= static_cast<int>(screen[row].size())) {
                wrong++;
                continue;
            }
            const Cell &cell = screen[row][col];
            const Rgb &up = e.px[static_cast<size_t>(2 * r) * e.w + c];
            const Rgb &down = e.px[static_cast<size_t>(2 * r + 1) * e.w + c];
            bool ok = cell.ch == "\u2580" && cell.indexed == want_indexed;
            for (int k = 0; k < 3; k++)
                ok = ok && std::abs(cell.fg[k] - up[k]) <= slack &&
                     std::abs(cell.bg[k] - down[k]) <= slack;
            wrong += !ok;
        }
    return wrong;
}

// Distinct colours of the expected picture: a blank screen would match a blank snapshot.
size_t colours(const Expected &e) {
    std::vector<Rgb> seen;
    for (const Rgb &p : e.px)
        if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
    return seen.size();
}

std::string last_line_of(const std::string &screen_text, int row) {
    auto rows = parse(screen_text);
    std::string s;
    if (row < static_cast<int>(rows.size()))
        for (auto &c : rows[row])
            s += c.ch;
    return s;
}

} // namespace

struct TerminalCase {
    const char *name;
    const char *colorterm; // "" leaves it unset: 256 colours
    int slack;             // how far a colour may be from the mean: the palette's steps
};

TEST(TerminalDisplay, ShowsTheScreenRefitsOnResizeAndGivesTheTerminalBack) {
    const TerminalCase cases[] = {{"24-bit colour", "truecolor", 0}, {"256 colours", "", 48}};
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        std::string dir = temp_dir("terminal");
        Tmux t(200, 70);
        ASSERT_TRUE(wait_for([&] { return t.screen().find('$') != std::string::npos; }))
            << "no shell in tmux (package tmux)";
        t.type("cd " + dir + " && stty -g > before");
        std::string env = std::string(*tc.colorterm ? "COLORTERM=" : "") + tc.colorterm +
                          " TOLV_AUDIO=tone:1000 TOLV_PACE=fast TOLV_FAULT=stall:1 "
                          "TOLV_SNAPSHOT=end.png TOLV_TRACE=trace.txt";
        t.type("env " + env + " " + TOLV_BINARY + " 2>err; echo $? > rc; stty -g > after");
        std::string first = t.settled("tolv — tone:1000");
        EXPECT_EQ(t.flag("alternate_on"), "1");
        EXPECT_EQ(last_line_of(first, 69).rfind("tolv — tone:1000  Esc quits", 0), 0u)
            << last_line_of(first, 69);

        t.resize(120, 40);
        std::string second;
        ASSERT_TRUE(wait_for([&] {
            second = t.settled("tolv — tone:1000");
            return last_line_of(second, 39).rfind("tolv", 0) == 0;
        }));

        t.key("Escape"); // a key from this terminal ends the run
        ASSERT_TRUE(wait_for([&] { return !read_file(dir + "/rc").empty(); }))
            << read_file(dir + "/err");
        EXPECT_EQ(read_file(dir + "/rc"), "0\n") << read_file(dir + "/err");
        EXPECT_EQ(read_file(dir + "/err"), "");
        ASSERT_TRUE(wait_for([&] { return !read_file(dir + "/after").empty(); }));
        EXPECT_EQ(read_file(dir + "/after"), read_file(dir + "/before")) << "terminal modes";
        EXPECT_EQ(t.flag("alternate_on"), "0");
        EXPECT_EQ(t.flag("cursor_flag"), "1");

        // The run stalled after one frame: the snapshot at its end is what both fits showed.
        IndexedPng snap = read_indexed_png(dir + "/end.png");
        Expected big = shrink(snap, 200, 70), small = shrink(snap, 120, 40);
        ASSERT_EQ(big.w, 184); // 69 rows of 2 pixels: 184 x 138
        ASSERT_EQ(small.w, 104);
        EXPECT_GT(colours(big), 8u);
        bool indexed = !*tc.colorterm;
        EXPECT_EQ(wrong_cells(parse(first), big, tc.slack, indexed), 0);
        EXPECT_EQ(wrong_cells(parse(second), small, tc.slack, indexed), 0);
    }
}

struct WayOut {
    const char *name;
    const char *key;    // typed in the terminal, or
    const char *signal; // sent to tolv
    const char *status; // what the shell saw
};

TEST(TerminalDisplay, EveryWayOutAndCtrlZGiveTheTerminalBack) {
    const WayOut cases[] = {
        {"Ctrl+C", "C-c", nullptr, "0\n"},
        {"SIGTERM", nullptr, "TERM", "0\n"},
        {"SIGHUP", nullptr, "HUP", "0\n"},
        {"a fatal signal", nullptr, "QUIT", "131\n"},
        {"Ctrl+Z, fg, then Esc", "C-z", nullptr, "0\n"},
    };
    for (const auto &w : cases) {
        SCOPED_TRACE(w.name);
        std::string dir = temp_dir("terminal-exit");
        Tmux t(100, 40);
        ASSERT_TRUE(wait_for([&] { return t.screen().find('$') != std::string::npos; }));
        t.type("cd " + dir + " && stty -g > before");
        t.type(std::string("sh -c 'echo $$ > pid; exec env COLORTERM=truecolor ") +
               "TOLV_AUDIO=tone:1000 TOLV_PACE=fast TOLV_FAULT=stall:1 " + TOLV_BINARY + " 2>err'");
        t.settled("tolv — tone:1000");
        ASSERT_EQ(t.flag("alternate_on"), "1");
        std::string pid = read_file(dir + "/pid");
        ASSERT_FALSE(pid.empty());
        if (w.signal) shell("kill -" + std::string(w.signal) + " " + pid);
        if (w.key) t.key(w.key);
        // Ended or stopped: the shell has its normal screen back.
        EXPECT_TRUE(wait_for([&] { return t.flag("alternate_on") == "0"; }));
        if (std::string(w.name).rfind("Ctrl+Z", 0) == 0) {
            t.type("stty -g > during; fg; echo $? > rc; stty -g > after");
            ASSERT_TRUE(wait_for([&] { return !read_file(dir + "/during").empty(); }));
            EXPECT_EQ(read_file(dir + "/during"), read_file(dir + "/before")) << "while stopped";
            // Continued: raw again (Esc arrives as a key) and the picture drawn afresh.
            ASSERT_TRUE(wait_for([&] { return t.flag("alternate_on") == "1"; }));
            std::string back = t.settled("tolv — tone:1000");
            EXPECT_NE(back.find("\u2580"), std::string::npos);
            t.key("Escape");
        } else {
            t.type("echo $? > rc; stty -g > after");
        }
        ASSERT_TRUE(wait_for([&] { return !read_file(dir + "/after").empty(); }))
            << read_file(dir + "/err");
        EXPECT_EQ(read_file(dir + "/rc"), w.status) << read_file(dir + "/err");
        EXPECT_EQ(read_file(dir + "/after"), read_file(dir + "/before")) << "terminal modes";
        EXPECT_EQ(t.flag("alternate_on"), "0");
        EXPECT_EQ(t.flag("cursor_flag"), "1");
    }
}

TEST(TerminalDisplay, SendsOnlyTheCellsThatChanged) {
    std::string dir = temp_dir("terminal-changes");
    Tmux t(160, 50);
    ASSERT_TRUE(wait_for([&] { return t.screen().find('$') != std::string::npos; }));
    t.type("cd " + dir);
    // Everything the program writes to the terminal, byte for byte.
    t.tmux("pipe-pane -t T -o 'cat >> " + dir + "/sent'");
    t.type(std::string("env COLORTERM=truecolor TOLV_AUDIO=tone:1000 TOLV_PACE=fast ") +
           "TOLV_FAULT=stall:1 TOLV_TRACE=trace.txt " + TOLV_BINARY + " 2>err");
    t.settled("tolv — tone:1000");
    auto sent = [&] { return read_file(dir + "/sent").size(); };
    auto getches = [&] {
        size_t n = 0;
        for (const std::string &l : read_lines(dir + "/trace.txt"))
            n += l.rfind("getch ", 0) == 0;
        return n;
    };
    size_t whole = sent();
    ASSERT_GT(whole, 130u * 49 * 3) << "the first picture: a half block in every cell";

    // A key that changes nothing on the screen sends nothing.
    t.key("z");
    ASSERT_TRUE(wait_for([&] { return getches() == 1; }));
    t.settled("tolv — tone:1000");
    EXPECT_EQ(sent(), whole);

    // The cursor and its readout: a few rows of cells, not the screen again.
    t.key("Space");
    ASSERT_TRUE(wait_for([&] { return getches() == 2; }));
    t.settled("tolv — tone:1000");
    size_t cursor = sent() - whole;
    EXPECT_GT(cursor, 0u);
    EXPECT_LT(cursor, whole / 4);
    t.key("Escape");
    t.key("Escape");
    ASSERT_TRUE(wait_for([&] { return t.flag("alternate_on") == "0"; }));
}

TEST(TerminalDisplay, WhatTolvSaysMeanwhileGoesToTheStatusLineThenToTheTerminal) {
    std::string dir = temp_dir("terminal-stderr");
    std::string wav = dir + "/short.wav";
    // A tenth of a second of silence: the file ends at once and says so.
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 -b 16 " + wav + " trim 0 0.1").c_str()), 0)
        << "sox is missing";
    Tmux t(100, 30);
    ASSERT_TRUE(wait_for([&] { return t.screen().find('$') != std::string::npos; }));
    t.type("cd " + dir);
    // Standard error on the same terminal as the picture.
    t.type(std::string("env COLORTERM=truecolor TOLV_AUDIO=file:short.wav ") + TOLV_BINARY +
           "; echo rc=$?");
    const std::string said = "short.wav: end of file after 0.1 s; Esc quits";
    std::string shown = t.settled(said);
    auto rows = parse(shown);
    ASSERT_GE(rows.size(), 30u);
    std::string status;
    for (auto &c : rows[29])
        status += c.ch;
    EXPECT_EQ(status.rfind("tolv — short.wav (ended)  " + said, 0), 0u) << status;
    // Nothing written over the picture: its rows hold only half blocks and blanks.
    for (int r = 0; r < 29; r++)
        for (auto &c : rows[r])
            ASSERT_TRUE(c.ch == "\u2580" || c.ch == " ") << "row " << r << ": " << c.ch;
    t.key("Escape");
    ASSERT_TRUE(wait_for([&] { return t.screen().find("rc=0") != std::string::npos; }));
    EXPECT_NE(t.screen().find("tolv: " + said + "\nrc=0"), std::string::npos) << t.screen();
}

TEST(TerminalDisplay, ATerminalWithoutColoursIsNotDrawnOn) {
    const struct {
        const char *video;
        const char *status, *err;
    } cases[] = {
        {"terminal", "1",
         "tolv: TOLV_VIDEO=terminal: no display can be opened (TERM=dumb draws no colours)\n"},
        {"auto", "0",
         "tolv: no display: running headless; set TOLV_SNAPSHOT=… to keep a picture\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.video);
        std::string dir = temp_dir("terminal-dumb");
        Tmux t(100, 30);
        ASSERT_TRUE(wait_for([&] { return t.screen().find('$') != std::string::npos; }));
        t.type("cd " + dir);
        t.type(std::string("env TERM=dumb TOLV_VIDEO=") + c.video +
               " TOLV_AUDIO=tone:1000 TOLV_PACE=fast TOLV_KEYS=Esc " + TOLV_BINARY +
               " 2>err; echo $? > rc");
        ASSERT_TRUE(wait_for([&] { return !read_file(dir + "/rc").empty(); }));
        EXPECT_EQ(read_file(dir + "/rc"), std::string(c.status) + "\n");
        EXPECT_EQ(read_file(dir + "/err"), c.err);
        EXPECT_EQ(t.flag("alternate_on"), "0");
    }
}

TEST(TerminalDisplay, KeysTypedWhileAScriptPlaysDoNotEchoOverThePicture) {
    std::string dir = temp_dir("terminal-echo");
    Tmux t(100, 30);
    ASSERT_TRUE(wait_for([&] { return t.screen().find('$') != std::string::npos; }));
    t.type("cd " + dir);
    t.type(std::string("sh -c 'echo $$ > pid; exec env COLORTERM=truecolor TOLV_AUDIO=tone:1000 ") +
           "TOLV_PACE=fast TOLV_FAULT=stall:1 TOLV_KEYS=\"sleep:600000 Esc\" " + TOLV_BINARY +
           " 2>err'; echo rc=$?");
    std::string before = t.settled("tolv — tone:1000");
    t.tmux("send-keys -t T -l zzzz");
    std::string after = t.settled("tolv — tone:1000");
    EXPECT_EQ(after.find("zzzz"), std::string::npos) << "the keys echoed";
    EXPECT_TRUE(after == before);
    shell("kill -TERM " + read_file(dir + "/pid"));
    EXPECT_TRUE(wait_for([&] { return t.screen().find("rc=0") != std::string::npos; }))
        << read_file(dir + "/err");
}
