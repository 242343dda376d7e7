// The process as a whole, run as a user would: what could not be written makes the exit
// status 1 after the normal shutdown, quit signals end every run through that shutdown (also
// at its first moment and while it waits on a FIFO), the settings file is only ever a regular
// file, and no library's own signal handlers take the quit signals.
#include <gtest/gtest.h>

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "process/process.h"
#include "support/run.h"

namespace {

using Env = std::map<std::string, std::string>;

// The built program with its standard error read as it comes, so a test can wait for a line
// before it acts; standard input is /dev/null, standard output goes where asked.
struct Proc {
    pid_t pid = -1;
    int err = -1;
    std::string text; // standard error so far

    Proc(const std::vector<std::string> &args, const Env &env, const std::string &dir,
         const std::string &out = "/dev/null", const std::function<void()> &before = {}) {
        int p[2];
        if (pipe(p) != 0) throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            if (out != "-") {
                int o = open(out.c_str(), O_WRONLY);
                dup2(o, 1);
            }
            dup2(p[1], 2);
            close(p[0]);
            for (auto &[k, v] : env)
                setenv(k.c_str(), v.c_str(), 1);
            if (before) before();
            std::vector<char *> argv{const_cast<char *>(TOLV_BINARY)};
            for (auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(TOLV_BINARY, argv.data());
            _exit(127);
        }
        close(p[1]);
        err = p[0];
    }
    ~Proc() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(err);
    }
    // Reads standard error until it holds s (true) or ends (false). A program that says
    // nothing for half a minute hangs: it is killed and the test fails.
    bool wait_for(const std::string &s) {
        while (text.find(s) == std::string::npos) {
            pollfd f = {err, POLLIN, 0};
            if (poll(&f, 1, 30000) <= 0) {
                ADD_FAILURE() << "the program hangs";
                kill(pid, SIGKILL);
                return false;
            }
            char buf[512];
            ssize_t n = read(err, buf, sizeof buf);
            if (n <= 0) return false;
            text.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // Its exit status (128 + signal when killed); standard error to its end.
    int finish() {
        wait_for(std::string(1, '\0')); // never written: reads to the end
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// A mono 16-bit WAV at 44100 Hz whose header promises a minute and that holds n samples.
std::string stalled_wav(uint32_t n) {
    auto le = [](std::string &s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    uint32_t data = 60 * 44100 * 2;
    std::string s = "RIFF";
    le(s, 36 + data, 4);
    s += "WAVEfmt ";
    le(s, 16, 4), le(s, 1, 2), le(s, 1, 2), le(s, 44100, 4), le(s, 88200, 4), le(s, 2, 2);
    le(s, 16, 2);
    s += "data";
    le(s, data, 4);
    for (uint32_t i = 0; i < n; ++i)
        le(s, (i * 37) & 0x3fff, 2);
    return s;
}

// Waits (bounded: a hang fails) until the file holds s.
bool file_holds(const std::string &path, const std::string &s) {
    for (int i = 0; i < 6000; ++i) {
        if (tolvtest::read_file(path).find(s) != std::string::npos) return true;
        usleep(5000);
    }
    return false;
}

// Waits (bounded) until one of the process's threads sits in read(2).
bool reading(pid_t pid) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (int i = 0; i < 6000; ++i) {
        if (DIR *d = opendir(tasks.c_str())) {
            bool found = false;
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.' &&
                    tolvtest::read_file(tasks + "/" + e->d_name + "/syscall").starts_with("0 "))
                    found = true;
            closedir(d);
            if (found) return true;
        }
        usleep(5000);
    }
    return false;
}

// A headless run on a tone that ends after a few blocks; the snapshot at its end shows that
// the normal shutdown was made.
Env quick(const std::string &dir) {
    return {{"TOLV_AUDIO", "tone:1000"},
            {"TOLV_PACE", "fast"},
            {"TOLV_VIDEO", "headless"},
            {"TOLV_KEYS", "wait:3 Esc"},
            {"TOLV_SNAPSHOT", dir + "/end.png"}};
}

TEST(WriteFailures, WhatCouldNotBeWrittenSaysWhyAndMakesTheStatusOne) {
    struct Case {
        const char *name;
        Env env;
        std::vector<std::string> args;
        std::string out; // standard output: a path, or "pipe" for a pipe nobody reads
        std::string said;
    } cases[] = {
        {"trace to a full device",
         {{"TOLV_TRACE", "/dev/full"}},
         {},
         "/dev/null",
         "tolv: cannot write trace '/dev/full': No space left on device\n"},
        {"trace that cannot be opened",
         {{"TOLV_TRACE", "no-dir/trace.txt"}},
         {},
         "/dev/null",
         "tolv: cannot write trace 'no-dir/trace.txt': No such file or directory\n"},
        {"snapshot in the key script to a full device",
         {{"TOLV_KEYS", "wait:2 snap:/dev/full wait:2 Esc"}},
         {},
         "/dev/null",
         "tolv: cannot write snapshot '/dev/full': No space left on device\n"},
        {"window table to a full device",
         {},
         {"-Wfull"}, // a name the switch takes for a file: it starts with a letter
         "/dev/null",
         "tolv: cannot write window table 'full': No space left on device\n"},
        {"help to a full standard output",
         {},
         {"-?"},
         "/dev/full",
         "tolv: standard output: No space left on device\n"},
        {"help to a pipe that nobody reads",
         {},
         {"-?"},
         "pipe",
         "tolv: standard output: Broken pipe\n"},
        {"a message to a full standard output",
         {{"TOLV_FAULT", "record"}},
         {},
         "/dev/full",
         "tolv: standard output: No space left on device\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = tolvtest::temp_dir("write-fails");
        ASSERT_EQ(symlink("/dev/full", (dir + "/full").c_str()), 0);
        Env env = quick(dir);
        for (auto &[k, v] : c.env)
            env[k] = v;
        std::string out = c.out;
        int pipe_fds[2] = {-1, -1};
        if (out == "pipe") {
            ASSERT_EQ(pipe(pipe_fds), 0);
            close(pipe_fds[0]); // nobody will read it
            out = "/proc/self/fd/" + std::to_string(pipe_fds[1]);
        }
        Proc p(c.args, env, dir, out);
        if (pipe_fds[1] >= 0) close(pipe_fds[1]);
        int status = p.finish();
        EXPECT_EQ(status, 1) << p.text; // not 0, and not killed by SIGPIPE
        EXPECT_NE(p.text.find(c.said), std::string::npos) << p.text;
        if (c.args.empty() || c.args[0] != "-?") {
            EXPECT_TRUE(exists(dir + "/end.png")) << "no normal shutdown";
        }
    }
}

// A quit signal at any point ends the run through the normal shutdown; the key script alone
// would hold it for hours.
TEST(QuitSignals, EndEveryRunThroughTheNormalShutdown) {
    struct Case {
        const char *name;
        int sig;
        Env env;
        std::vector<std::string> args;
        std::string waits_for; // on stderr before the signal; empty: pending at the start
        int status;
        std::string said;
    } cases[] = {
        {"SIGINT at the first moment", SIGINT, {}, {}, "", 0, ""},
        {"SIGTERM at the first moment", SIGTERM, {}, {}, "", 0, ""},
        {"SIGHUP at the first moment", SIGHUP, {}, {}, "", 0, ""},
        {"SIGTERM while the trace waits for a FIFO's reader",
         SIGTERM,
         {{"TOLV_TRACE", "fifo"}},
         {},
         "tolv: fifo: a FIFO; waiting for a reader\n",
         1,
         "tolv: cannot write trace 'fifo': a FIFO that nobody read before the quit\n"},
        {"SIGINT while a snapshot waits for a FIFO's reader",
         SIGINT,
         {{"TOLV_KEYS", "wait:2 snap:fifo wait:999999999 Esc"}},
         {},
         "tolv: fifo: a FIFO; waiting for a reader\n",
         1,
         "tolv: cannot write snapshot 'fifo': a FIFO that nobody read before the quit\n"},
        {"SIGTERM while the window table waits for a FIFO's reader",
         SIGTERM,
         {},
         {"-Wfifo"},
         "tolv: fifo: a FIFO; waiting for a reader\n",
         1,
         "tolv: cannot write window table 'fifo': a FIFO that nobody read before the quit\n"},
        {"SIGTERM while the source waits for a FIFO's writer",
         SIGTERM,
         {{"TOLV_AUDIO", "file:fifo"}},
         {},
         "tolv: fifo: a FIFO; waiting for a writer\n",
         1,
         "tolv: cannot open source 'file:fifo': a FIFO that nobody wrote before the quit\n"},
        // The card's thread is stuck reading a writer that stopped: the shutdown leaves it.
        {"SIGINT while the source's writer has stopped",
         SIGINT,
         {{"TOLV_AUDIO", "file:fifo"}, {"TOLV_TRACE", "trace.txt"}},
         {},
         "stalled",
         0,
         "tolv: source 'file:fifo' did not stop within a second; left as it is\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = tolvtest::temp_dir("quit-signals");
        ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
        Env env = quick(dir);
        env["TOLV_PACE"] = "realtime";
        env["TOLV_KEYS"] = "wait:999999999 Esc";
        for (auto &[k, v] : c.env)
            env[k] = v;
        int sig = c.sig;
        std::function<void()> before;
        if (c.waits_for.empty()) {
            // Blocked and pending when the program starts: it arrives the moment the
            // program lets it.
            before = [sig] {
                sigset_t s;
                sigemptyset(&s);
                sigaddset(&s, sig);
                sigprocmask(SIG_BLOCK, &s, nullptr);
                raise(sig);
            };
        }
        Proc p(c.args, env, dir, "/dev/null", before);
        int writer = -1;
        if (c.waits_for == "stalled") {
            // A WAV header that promises a minute, two blocks of sound, then nothing more.
            writer = open((dir + "/fifo").c_str(), O_RDWR);
            ASSERT_GE(writer, 0);
            std::string wav = stalled_wav(2048);
            ASSERT_EQ(write(writer, wav.data(), wav.size()), static_cast<ssize_t>(wav.size()));
            ASSERT_TRUE(file_holds(dir + "/trace.txt", "complete #1\n")) << p.text;
            ASSERT_TRUE(reading(p.pid)) << "the card's thread never waited for the writer";
            kill(p.pid, c.sig);
        } else if (!c.waits_for.empty()) {
            ASSERT_TRUE(p.wait_for(c.waits_for)) << p.text;
            kill(p.pid, c.sig);
        }
        EXPECT_EQ(p.finish(), c.status) << p.text;
        EXPECT_NE(p.text.find(c.said), std::string::npos) << p.text;
        EXPECT_TRUE(exists(dir + "/end.png")) << "no normal shutdown";
        if (writer >= 0) close(writer);
    }
}

TEST(SettingsFile, OnlyARegularFileIsRead) {
    struct Case {
        const char *name;
        std::function<void(const std::string &)> make;
        bool read;
    } cases[] = {
        {"a regular file",
         [](const std::string &p) { tolvtest::write_file(p, "Sample rate:22050\n"); }, true},
        {"a FIFO nobody writes", [](const std::string &p) { mkfifo(p.c_str(), 0600); }, false},
        {"/dev/zero", [](const std::string &p) { (void)!symlink("/dev/zero", p.c_str()); }, false},
        {"/dev/urandom", [](const std::string &p) { (void)!symlink("/dev/urandom", p.c_str()); },
         false},
        {"a directory", [](const std::string &p) { mkdir(p.c_str(), 0700); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = tolvtest::temp_dir("ini-kinds");
        c.make(dir + "/TOLV.INI");
        Env env = quick(dir);
        env["TOLV_TRACE"] = dir + "/trace.txt";
        Proc p({}, env, dir);
        EXPECT_EQ(p.finish(), 0) << p.text;
        std::string trace = tolvtest::read_file(dir + "/trace.txt");
        EXPECT_NE(trace.find(c.read ? "PCMState 22050 " : "PCMState 44100 "), std::string::npos);
        EXPECT_EQ(p.text.find("tolv: TOLV.INI is not a regular file; ignored\n") !=
                      std::string::npos,
                  !c.read)
            << p.text;
    }
}

// SDL puts its own handlers on the quit signals where it finds none; they would swallow
// them. Checked where they would be found: back at the default action.
TEST(QuitSignals, SdlNeverTakesThemOnAudioOrVideo) {
    struct Case {
        const char *name;
        Uint32 subsystem;
        const char *driver_variable, *driver;
    } cases[] = {
        {"audio", SDL_INIT_AUDIO, "SDL_AUDIODRIVER", "dummy"},
        {"video", SDL_INIT_VIDEO, "SDL_VIDEODRIVER", "dummy"},
    };
    ASSERT_FALSE(tolv::process::quit_signalled()); // and with it the process's start-up
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pid_t pid = fork();
        if (pid == 0) {
            setenv(c.driver_variable, c.driver, 1);
            for (int sig : {SIGINT, SIGTERM})
                signal(sig, SIG_DFL);
            if (SDL_InitSubSystem(c.subsystem) != 0) _exit(2);
            for (int sig : {SIGINT, SIGTERM}) {
                struct sigaction now;
                sigaction(sig, nullptr, &now);
                if (now.sa_handler != SIG_DFL) _exit(3);
            }
            _exit(0);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    }
}

} // namespace

namespace {
// The user's own TOLV_* settings do not reach the tests: each program below failed with them
// before its variables were cleared at its start.
TEST(TestSuite, PassesWithTheUsersVariablesSet) {
    struct Case {
        const char *variable, *value, *program, *filter;
    } cases[] = {
        {"TOLV_KEYS", "Esc", "test_driver", "Spine.StandardInputGivesKeysByteByByteThenEsc"},
        {"TOLV_FAULT", "open", "test_driver", "Spine.AFastRunIsTheSameEveryTime"},
        {"TOLV_FAULT", "open", "test_display_snapshot", "Snapshot.DefaultRunShowsFrame*"},
        {"TOLV_SCALE", "1", "test_display_window", "Display.WindowShowsTheScreen*"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value + " " + c.program);
        std::string program = std::string(TOLV_BUILD_DIR) + "/tests/" + c.program;
        // A ThreadSanitizer tree builds only the programs with threads.
        if (access(program.c_str(), X_OK) != 0 && std::string(TOLV_BUILD_DIR).ends_with("-tsan"))
            continue;
        std::string cmd = std::string("env ") + c.variable + "=" + c.value + " '" + program +
                          "' --gtest_filter='" + c.filter + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
}
} // namespace
