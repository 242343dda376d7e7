#include "console/terminal.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "process/process.h"

namespace tolv::terminal {
namespace {

using keys::extended;
using keys::Key;
using keys::plain;

// Numbers between the sequence's introducer and its final byte; false for private forms
// (mouse and query reports) and anything else that is not digits and semicolons.
bool numbers(const std::string &s, int *p, int most, int *count) {
    *count = 0;
    int v = -1;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            v = (v < 0 ? 0 : v) * 10 + (c - '0');
            if (v > 9999) return false;
        } else if (c == ';') {
            if (*count < most) p[(*count)++] = v;
            v = -1;
        } else {
            return false;
        }
    }
    if (!s.empty() && *count < most) p[(*count)++] = v;
    return true;
}

bool tilde_key(int n, Key *k) {
    switch (n) {
    case 1:
    case 7:
        *k = extended(keys::Home);
        return true;
    case 2:
        *k = extended(keys::Ins);
        return true;
    case 3:
        *k = extended(keys::Del);
        return true;
    case 4:
    case 8:
        *k = extended(keys::End);
        return true;
    case 5:
        *k = extended(keys::PgUp);
        return true;
    case 6:
        *k = extended(keys::PgDn);
        return true;
    }
    if (n >= 11 && n <= 15) {
        *k = extended((uint8_t)(keys::F1 + n - 11));
        return true;
    }
    if (n >= 17 && n <= 21) {
        *k = extended((uint8_t)(keys::F1 + 5 + n - 17));
        return true;
    }
    return false;
}

// A final letter of CSI or SS3; ctrl tells whether the modifier holds Ctrl.
bool letter_key(char c, bool ctrl, Key *k) {
    switch (c) {
    case 'A':
        *k = extended(keys::Up);
        return true;
    case 'B':
        *k = extended(keys::Down);
        return true;
    case 'C':
        *k = extended(ctrl ? keys::CtrlRight : keys::Right);
        return true;
    case 'D':
        *k = extended(ctrl ? keys::CtrlLeft : keys::Left);
        return true;
    case 'H':
        *k = extended(keys::Home);
        return true;
    case 'F':
        *k = extended(keys::End);
        return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        *k = extended((uint8_t)(keys::F1 + (c - 'P')));
        return true;
    case 'Z':
        *k = extended(keys::ShiftTab);
        return true; // Shift+Tab
    }
    return false;
}

struct termios saved;
volatile sig_atomic_t raw_fd = -1;
struct termios raw_mode;
volatile sig_atomic_t screen_fd = -1;
const char *volatile screen_enter = nullptr;
const char *volatile screen_leave = nullptr;
volatile sig_atomic_t resumed = 0;
volatile sig_atomic_t stderr_original = -1;

void write_all(int fd, const char *text) {
    if (!text || fd < 0) return;
    size_t n = 0;
    while (text[n])
        n++;
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w <= 0) break;
        text += w, n -= static_cast<size_t>(w);
    }
}

void install_stop_handler();

// Ctrl+Z: the terminal as the shell gave it, stopped; at fg, raw again and the screen back.
void on_stop(int) {
    int e = errno;
    int fd = raw_fd;
    restore();
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, nullptr);
    sigset_t stop, old;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    raise(SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, &old); // stopped here until continued
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    install_stop_handler();
    if (fd >= 0) {
        struct termios now;
        if (tcgetattr(fd, &now) == 0) saved = now; // the shell may have changed it meanwhile
        if (tcsetattr(fd, TCSANOW, &raw_mode) == 0) raw_fd = fd;
    }
    write_all(screen_fd, screen_enter);
    resumed = resumed + 1;
    errno = e;
}

void install_stop_handler() {
    struct sigaction old;
    // Ignored (no job control here): it stays ignored.
    if (sigaction(SIGTSTP, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction sa = {};
    sa.sa_handler = on_stop;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
}

void guard_fatal_signals() {
    static bool done = false;
    if (done) return;
    done = true;
    std::atexit(restore);
    install_stop_handler();
    process::on_fatal_signal(restore);
}

} // namespace

void Decoder::feed(uint8_t b, std::vector<Key> *out) {
    if (seq_.empty()) {
        if (b == 27)
            seq_.push_back(27);
        else if (b == 127)
            out->push_back(plain(8));
        else if (b == 0)
            out->push_back(extended(keys::CtrlAt));
        else
            out->push_back(plain(b));
        return;
    }
    if (seq_.size() == 1) {
        if (b == '[' || b == 'O') {
            seq_ += (char)b;
            return;
        }
        // Esc followed by something that starts no sequence: both are keys.
        out->push_back(plain(27));
        seq_.clear();
        feed(b, out);
        return;
    }
    if (b < 0x20 || b > 0x7e || seq_.size() > 32) {
        // Broken off: drop what came, and read this byte afresh.
        seq_.clear();
        feed(b, out);
        return;
    }
    seq_ += (char)b;
    bool csi = seq_[1] == '[';
    if (csi && seq_.size() == 3 && b == '[') return; // Linux console F1..F5: ESC [ [ A..E
    if (csi && seq_.size() == 4 && seq_[2] == '[') return finish(out);
    if (b >= 0x40) return finish(out);
    // Parameters go on; SS3 takes only digits and semicolons before its final letter.
    if (!csi && !((b >= '0' && b <= '9') || b == ';')) {
        seq_.clear();
    }
}

void Decoder::finish(std::vector<Key> *out) {
    std::string s = seq_;
    seq_.clear();
    char final = s.back();
    if (s[1] == '[' && s.size() == 4 && s[2] == '[') {
        if (final >= 'A' && final <= 'E')
            out->push_back(extended((uint8_t)(keys::F1 + (final - 'A'))));
        return;
    }
    int p[2] = {-1, -1}, n = 0;
    if (!numbers(s.substr(2, s.size() - 3), p, 2, &n)) return;
    // The modifier is the second number (1 + shift 1, alt 2, ctrl 4), or the only one in
    // the old "ESC [ 5 D" form.
    int mod = n >= 2 ? p[1] : (n == 1 && final != '~' ? p[0] : 1);
    bool ctrl = mod > 1 && ((mod - 1) & 4);
    Key k;
    if (final == '~') {
        if (s[1] == '[' && n >= 1 && tilde_key(p[0], &k)) out->push_back(k);
        return;
    }
    if (s[1] == 'O' && (final == 'c' || final == 'd')) { // rxvt Ctrl+Right, Ctrl+Left
        out->push_back(extended(final == 'c' ? keys::CtrlRight : keys::CtrlLeft));
        return;
    }
    if (letter_key(final, ctrl, &k)) out->push_back(k);
}

void Decoder::flush(std::vector<Key> *out) {
    if (seq_.size() == 1) {
        out->push_back(plain(27));
    } else if (seq_.size() == 2) {
        // Esc then [ or O typed by hand.
        out->push_back(plain(27));
        out->push_back(plain((uint8_t)seq_[1]));
    }
    seq_.clear();
}

bool enter_raw(int fd) {
    if (raw_fd >= 0) return true;
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    saved = t;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // Ctrl+C stays an interrupt (it reaches the program as Esc), Ctrl+Z suspends with the
    // terminal given back; a quit key would leave it raw behind a dumped program.
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    guard_fatal_signals();
    raw_mode = t;
    raw_fd = fd;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        raw_fd = -1;
        return false;
    }
    return true;
}

void hold_screen(int fd, const char *enter, const char *leave) {
    guard_fatal_signals();
    screen_enter = enter;
    screen_leave = leave;
    screen_fd = leave ? fd : -1;
}

int resumes() {
    return resumed;
}

void quiet_keys(int fd) {
    if (isatty(fd) && foreground(fd)) enter_raw(fd);
}

void divert_stderr(int original) {
    guard_fatal_signals();
    stderr_original = original;
}

void restore() {
    if (stderr_original >= 0) dup2(stderr_original, 2);
    write_all(screen_fd, screen_leave);
    int fd = raw_fd;
    if (fd < 0) return;
    // Also from a background process group, which would otherwise be stopped by SIGTTOU.
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    tcsetattr(fd, TCSANOW, &saved);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    raw_fd = -1;
}

bool foreground(int fd) {
    pid_t group = tcgetpgrp(fd);
    return group < 0 || group == getpgrp(); // not our controlling terminal: reads never stop us
}

bool is_raw() {
    return raw_fd >= 0;
}

} // namespace tolv::terminal
