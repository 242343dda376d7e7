// The terminal as a keyboard: escape sequences as extended keys, raw mode while the program
// reads and the old settings back on every way out, Ctrl+C and SIGTERM as Esc. The terminal
// is a real one: a pseudo-terminal whose master side the test types into.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "console/console.h"
#include "console/session.h"
#include "console/terminal.h"
#include "support/run.h"

namespace {

using tolv::keys::Key;

std::vector<int> decode(const std::string &bytes) {
    tolv::terminal::Decoder d;
    std::vector<Key> keys;
    for (unsigned char b : bytes)
        d.feed(b, &keys);
    d.flush(&keys);
    std::vector<int> reads;
    for (const Key &k : keys) {
        if (k.extended) reads.push_back(0);
        reads.push_back(k.code);
    }
    return reads;
}

TEST(TerminalKeys, SequencesOfTheCommonTerminalsBecomeTheirKeys) {
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<int> reads;
    } cases[] = {
        {"plain bytes pass", "aZ\r\t", {'a', 'Z', 13, 9}},
        {"DEL is Backspace", "\x7f", {8}},
        {"NUL is never a bare extended prefix", std::string(1, '\0'), {0, 3}},
        {"arrows, normal mode", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
        {"arrows, application mode", "\x1bOA\x1bOB\x1bOC\x1bOD", {0, 72, 0, 80, 0, 77, 0, 75}},
        {"ctrl arrows, xterm", "\x1b[1;5D\x1b[1;5C", {0, 115, 0, 116}},
        {"ctrl+shift arrows hold ctrl", "\x1b[1;6D\x1b[1;8C", {0, 115, 0, 116}},
        {"ctrl arrows, old xterm and rxvt", "\x1b[5D\x1bOc\x1bOd", {0, 115, 0, 116, 0, 115}},
        {"shift or alt arrows are the arrows", "\x1b[1;2A\x1b[1;3D", {0, 72, 0, 75}},
        {"home and end, every form",
         "\x1b[H\x1bOH\x1b[1~\x1b[7~\x1b[F\x1bOF\x1b[4~\x1b[8~",
         {0, 71, 0, 71, 0, 71, 0, 71, 0, 79, 0, 79, 0, 79, 0, 79}},
        {"editing keys",
         "\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[3;5~",
         {0, 82, 0, 83, 0, 73, 0, 81, 0, 83}},
        {"F1-F4, three forms",
         "\x1bOP\x1bOS\x1b[11~\x1b[14~\x1b[1;2Q",
         {0, 59, 0, 62, 0, 59, 0, 62, 0, 60}},
        {"F5-F10",
         "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
         {0, 63, 0, 64, 0, 65, 0, 66, 0, 67, 0, 68}},
        {"Linux console F1-F5", "\x1b[[A\x1b[[E", {0, 59, 0, 63}},
        {"unknown and private sequences vanish whole",
         "\x1b[99~\x1b[<0;12;5M\x1b[I\x1b[?1;2c\x1bOx",
         {}},
        {"keys around a sequence", "a\x1b[Ab", {'a', 0, 72, 'b'}},
        {"Esc alone", "\x1b", {27}},
        {"Esc twice", "\x1b\x1b", {27, 27}},
        {"Esc then a letter", "\x1bq", {27, 'q'}},
        {"Esc then [ typed by hand", "\x1b[", {27, '['}},
        {"a sequence broken off by Esc starts afresh", "\x1b[1;\x1b[B", {0, 80}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.bytes), c.reads);
    }
}

struct Pty {
    int master = -1, slave = -1;
    termios original{};
    Pty() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        tcgetattr(slave, &original);
    }
    ~Pty() {
        close(master);
        close(slave);
    }
    termios now() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
    void type(const std::string &s) const {
        ASSERT_EQ(write(master, s.data(), s.size()), (ssize_t)s.size());
    }
};

bool same(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool raw(const termios &t) {
    return !(t.c_lflag & (ICANON | ECHO)) && (t.c_lflag & ISIG) && (t.c_oflag & OPOST);
}

// Waits (bounded, not measured) until f holds.
bool eventually(const std::function<bool()> &f) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A child process with the pty as its controlling terminal and standard input; it runs
// body, which reports through the pipe write end it is given.
struct Child {
    pid_t pid = -1;
    int report = -1;
    Child(const Pty &p, const std::function<void(int)> &body) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            setsid();
            ioctl(p.slave, TIOCSCTTY, 0);
            dup2(p.slave, 0);
            unsetenv("TOLV_KEYS");
            tolv::console::restart();
            body(fds[1]);
            std::exit(0);
        }
        close(fds[1]);
        report = fds[0];
    }
    // The next n bytes the child reports, or fewer if it stops first.
    std::string read(size_t n) const {
        std::string got;
        while (got.size() < n) {
            pollfd p = {report, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) break;
            char c;
            if (::read(report, &c, 1) != 1) break;
            got += c;
        }
        return got;
    }
    // Its status; a child that does not end (stopped, hung) is killed and fails the test.
    int wait() {
        int st = 0;
        if (!eventually([&] { return waitpid(pid, &st, WNOHANG) == pid; })) {
            ADD_FAILURE() << "the child did not end";
            kill(-pid, SIGKILL); // its session's jobs too
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
        }
        pid = -1;
        return st;
    }
    ~Child() {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(report);
    }
};

void say(int fd, int c) {
    char b = (char)c;
    (void)!write(fd, &b, 1);
}

TEST(Terminal, RawWhileReadingKeysAndRestoredAtExit) {
    Pty pty;
    ASSERT_FALSE(raw(pty.original));
    Child child(pty, [](int out) {
        kbhit(); // the first read puts the terminal into raw mode
        say(out, 'R');
        for (int i = 0; i < 6; i++)
            say(out, getch());
    });
    ASSERT_EQ(child.read(1), "R");
    EXPECT_TRUE(raw(pty.now()));
    pty.type("\x1b[1;5Dx\x1bOP");
    EXPECT_EQ(child.read(5), (std::string{0, 115, 'x', 0, 59}));
    pty.type("\x1b"); // alone: the Esc key once no more comes
    EXPECT_EQ(child.read(1), "\x1b");
    int st = child.wait();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_TRUE(same(pty.now(), pty.original)) << "terminal left changed";
}

// Every signal that ends the process gives the terminal back first, and still ends it as
// that signal; SIGPIPE ends nothing.
TEST(Terminal, RestoredWhenTheProgramDiesOfASignal) {
    struct Case {
        const char *name;
        int sig;
        bool self; // raised by the program itself (a fault, abort) rather than sent
        bool ends;
    } cases[] = {
        {"abort", SIGABRT, true, true},     {"a real fault", SIGSEGV, true, true},
        {"SIGQUIT", SIGQUIT, false, true},  {"SIGUSR1", SIGUSR1, false, true},
        {"SIGUSR2", SIGUSR2, false, true},  {"SIGALRM", SIGALRM, false, true},
        {"SIGXCPU", SIGXCPU, false, true},  {"SIGVTALRM", SIGVTALRM, false, true},
        {"SIGPROF", SIGPROF, false, true},  {"a real-time signal", SIGRTMIN + 2, false, true},
        {"SIGPIPE", SIGPIPE, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        Child child(pty, [&c](int out) {
            // The fault ends the process as it would unsanitized: no sanitizer's report.
            if (c.sig == SIGSEGV) signal(SIGSEGV, SIG_DFL);
            kbhit();
            say(out, 'R');
            if (c.sig == SIGSEGV) {
                // A real fault: a store into a page that may only be read.
                void *page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                *static_cast<volatile int *>(page) = 1;
            }
            if (c.sig == SIGABRT) abort();
            // Sent ones: the test's signal comes while this waits for a key.
            say(out, getch());
        });
        ASSERT_EQ(child.read(1), "R");
        if (!c.self) {
            EXPECT_TRUE(raw(pty.now()));
            kill(child.pid, c.sig);
        }
        if (!c.ends) {
            pty.type("q"); // still there, still reading keys
            EXPECT_EQ(child.read(1), "q");
        }
        int st = child.wait();
        if (c.ends && c.self) // a sanitizer reports a fault and exits instead
            EXPECT_TRUE((WIFSIGNALED(st) && WTERMSIG(st) == c.sig) ||
                        (WIFEXITED(st) && WEXITSTATUS(st) != 0))
                << st;
        else if (c.ends)
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig) << st;
        else
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        EXPECT_TRUE(same(pty.now(), pty.original)) << "terminal left raw";
    }
}

TEST(Terminal, ABackgroundJobLeavesTheTerminalAloneUntilItIsInTheForeground) {
    Pty pty;
    Child child(pty, [](int out) {
        int go[2];
        if (pipe(go) != 0) std::exit(3);
        pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0); // a job of its own, in the background
            tolv::console::restart();
            say(out, kbhit());
            say(out, tolv::terminal::is_raw());
            say(go[1], 1);
            while (!tolv::terminal::foreground(0))
                usleep(1000);
            say(out, kbhit());
            say(out, tolv::terminal::is_raw());
            say(out, getch());
            std::exit(0);
        }
        setpgid(job, job);
        char c;
        if (read(go[0], &c, 1) != 1) std::exit(4);
        tcsetpgrp(0, job);
        int st = 0;
        waitpid(job, &st, 0);
        std::exit(WIFEXITED(st) ? WEXITSTATUS(st) : 5);
    });
    // A read or a change of the terminal would have stopped the job here.
    EXPECT_EQ(child.read(2), std::string(2, '\0')) << "background: no key, not raw";
    pty.type("k");
    EXPECT_EQ(child.read(3), (std::string{1, 1, 'k'}));
    int st = child.wait();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_TRUE(same(pty.now(), pty.original));
}

TEST(Terminal, CtrlCAndTerminateReachAWaitingGetchAsEsc) {
    struct Case {
        const char *name;
        std::function<void(const Pty &, pid_t)> send;
    } cases[] = {
        {"Ctrl+C typed", [](const Pty &p, pid_t) { p.type("\x03"); }},
        {"SIGTERM", [](const Pty &, pid_t pid) { kill(pid, SIGTERM); }},
        {"SIGINT", [](const Pty &, pid_t pid) { kill(pid, SIGINT); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        Child child(pty, [](int out) {
            kbhit();
            say(out, 'R');
            say(out, getch()); // nothing typed: blocks until the interrupt
            say(out, getch()); // and Esc from then on
        });
        ASSERT_EQ(child.read(1), "R");
        c.send(pty, child.pid);
        EXPECT_EQ(child.read(2), "\x1b\x1b");
        int st = child.wait();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        EXPECT_TRUE(same(pty.now(), pty.original));
    }
}

// The analyser itself on the terminal: keys typed reach it, and the terminal is as it was.
TEST(Terminal, TheProgramReadsTypedKeysAndGivesTheTerminalBack) {
    struct Case {
        const char *name, *typed;
        std::vector<std::string> reads;
    } cases[] = {
        {"arrow then quit", "\x1b[Aq", {"getch -> 0", "getch -> 72", "getch -> 113"}},
        {"Ctrl+C", "\x03", {"getch -> 27"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        std::string dir = tolvtest::temp_dir("console-tty");
        std::string trace = dir + "/trace.txt";
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(pty.slave, TIOCSCTTY, 0);
            dup2(pty.slave, 0);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            if (chdir(dir.c_str()) != 0) _exit(126);
            unsetenv("TOLV_KEYS");
            setenv("TOLV_AUDIO", "tone:1000", 1);
            setenv("TOLV_PACE", "realtime", 1);
            setenv("TOLV_VIDEO", "headless", 1);
            setenv("TOLV_TRACE", trace.c_str(), 1);
            execl(TOLV_BINARY, TOLV_BINARY, (char *)nullptr);
            _exit(127);
        }
        bool went_raw = eventually([&] { return raw(pty.now()); });
        EXPECT_TRUE(went_raw);
        if (went_raw) pty.type(c.typed);
        int st = 0;
        if (!eventually([&] { return waitpid(pid, &st, WNOHANG) == pid; })) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            ADD_FAILURE() << "did not end";
        }
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        EXPECT_TRUE(same(pty.now(), pty.original)) << "terminal left changed";
        std::vector<std::string> reads;
        for (const std::string &l : tolvtest::read_lines(trace))
            if (l.rfind("getch", 0) == 0) reads.push_back(l);
        EXPECT_EQ(reads, c.reads);
    }
}

} // namespace
