// The program's spine, run as a user would: start-up on the defaults, blocks recorded into
// the two buffers in turn, keys against blocks, every card failure with its message and its
// way out, and the shutdown that gives back PCM buffering and the mixer levels. Read from
// the call trace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "support/run.h"

namespace {

using Lines = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

// The calls that make the spine: graphics mode, card, mixer, keys and what the card did.
Lines spine(const std::string &trace) {
    static const char *names[] = {"initgraph ",
                                  "closegraph",
                                  "MVInitMixerCode ",
                                  "cMVGetMixerFunction ",
                                  "cMVSetMixerFunction ",
                                  "OpenPCMBuffering ",
                                  "PCMState ",
                                  "RecordThisBlock ",
                                  "QueueThisBlock ",
                                  "ClosePCMBuffering",
                                  "complete #",
                                  "dropped ",
                                  "getch "};
    Lines out;
    for (const std::string &l : tolvtest::read_lines(trace))
        for (const char *n : names)
            if (l.rfind(n, 0) == 0) {
                out.push_back(l);
                break;
            }
    return out;
}

std::string to_text(const Lines &lines) {
    std::string s;
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

struct Outcome {
    tolvtest::RunResult result;
    Lines spine;
    std::string trace;
};

// A headless, deterministic run on a 1 kHz tone unless env says otherwise.
Outcome run(Env env, const std::string &tag) {
    std::string dir = tolvtest::temp_dir(tag);
    Env all = {{"TOLV_AUDIO", "tone:1000"},
               {"TOLV_PACE", "fast"},
               {"TOLV_VIDEO", "headless"},
               {"TOLV_TRACE", dir + "/trace.txt"}};
    for (auto &[k, v] : env)
        all[k] = v;
    Outcome r;
    r.result = tolvtest::run_tolv({}, all, dir);
    r.trace = tolvtest::read_file(dir + "/trace.txt");
    r.spine = spine(dir + "/trace.txt");
    return r;
}

// Start-up up to the card: graphics mode, then the mixer levels read and set to 0.
const Lines start = {
    "initgraph 9 2 \"/usr/share/tolv/drivers\"",
    "MVInitMixerCode 0 -> 0",
    "cMVGetMixerFunction 0 6 -> 32",
    "cMVGetMixerFunction 0 13 -> 32",
    "cMVSetMixerFunction 0 0 6 -> 0",
    "cMVSetMixerFunction 0 0 13 -> 0",
};
const Lines opened = {"OpenPCMBuffering -1 -1 2 2 -> 0", "PCMState 44100 0 0 16 -> 0",
                      "RecordThisBlock #0 2048 -> 1"};
// Shutdown: PCM buffering closed, both levels back at the values read, text mode.
const Lines shutdown = {"ClosePCMBuffering", "cMVSetMixerFunction 32 0 6 -> 0",
                        "cMVSetMixerFunction 32 0 13 -> 0", "closegraph"};

Lines cat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Blocks k = from..to-1 after the first: each handed over, then completed.
Lines blocks(int from, int to) {
    Lines l;
    for (int k = from; k < to; k++) {
        l.push_back("QueueThisBlock #" + std::to_string(k % 2) + " 2048 -> 0");
        l.push_back("complete #" + std::to_string(k % 2));
    }
    return l;
}

TEST(Spine, RecordsIntoBothBuffersInTurnAndShutsDownInOrder) {
    Outcome r = run({{"TOLV_KEYS", "wait:6 Esc"}}, "spine-order");
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.result.out, "");
    EXPECT_EQ(
        to_text(r.spine),
        to_text(cat({start, opened, {"complete #0"}, blocks(1, 6), {"getch -> 27"}, shutdown})));
}

TEST(Spine, AKeyWaitingIsHandledBeforeTheBlockThatCompleted) {
    // Block #1 completes with the key x released by it: x is read first, and only then is
    // block #1 taken (its frame step hands block #0 over).
    Outcome r = run({{"TOLV_KEYS", "wait:2 x wait:1 Esc"}}, "spine-key-first");
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(
        to_text(r.spine),
        to_text(cat({start,
                     opened,
                     {"complete #0", "QueueThisBlock #1 2048 -> 0", "complete #1", "getch -> 120",
                      "QueueThisBlock #0 2048 -> 0", "complete #0", "getch -> 27"},
                     shutdown})));
}

TEST(Spine, EveryCardFaultGivesItsMessageAndItsWayOut) {
    struct Case {
        const char *fault;
        int status;
        const char *out;
        Lines card; // from the open on, before the shutdown
    } cases[] = {
        {"open", 1, "Error trying to open PCM buffering.\n", {"OpenPCMBuffering -1 -1 2 2 -> 1"}},
        {"format",
         1,
         "Error setting sample rate.\n",
         {"OpenPCMBuffering -1 -1 2 2 -> 0", "PCMState 44100 0 0 16 -> 1"}},
        {"record",
         1,
         "Error recording block.\n",
         {"OpenPCMBuffering -1 -1 2 2 -> 0", "PCMState 44100 0 0 16 -> 0",
          "RecordThisBlock #0 2048 -> 0"}},
        {"queue:3", 1, "Error recording block.\n",
         cat({opened, {"complete #0"}, blocks(1, 3), {"QueueThisBlock #1 2048 -> 1"}})},
        // No block after the second: the main loop waits until the key ends it.
        {"stall:2", 0, "", cat({opened, {"complete #0"}, blocks(1, 2), {"getch -> 27"}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        Outcome r = run({{"TOLV_FAULT", c.fault}, {"TOLV_KEYS", "wait:1000 Esc"}}, "spine-fault");
        EXPECT_EQ(r.result.status, c.status) << r.result.err;
        EXPECT_EQ(r.result.out, c.out);
        EXPECT_EQ(to_text(r.spine), to_text(cat({start, c.card, shutdown})));
    }
}

TEST(Spine, AFastRunIsTheSameEveryTime) {
    Env env = {{"TOLV_KEYS", "wait:3 x wait:2 Up wait:1 Right Esc"}};
    Outcome a = run(env, "spine-same"), b = run(env, "spine-same");
    EXPECT_EQ(a.result.status, 0);
    ASSERT_GT(a.trace.size(), 1000u);
    EXPECT_TRUE(a.trace == b.trace) << "traces differ";
    EXPECT_EQ(a.result.out, b.result.out);
}

TEST(Spine, StandardInputGivesKeysByteByByteThenEsc) {
    struct Case {
        const char *name;
        bool devnull;
        std::string input;
        Lines reads;
    } cases[] = {
        {"nothing to read", true, "", {"getch -> 27"}},
        {"bytes, a newline as Enter", false, "x\n", {"getch -> 120", "getch -> 13", "getch -> 27"}},
        {"0 and a scan code are one extended key",
         false,
         std::string("\0H", 2),
         {"getch -> 0", "getch -> 72", "getch -> 27"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = tolvtest::temp_dir("spine-stdin");
        auto res = tolvtest::run_tolv({},
                                      {{"TOLV_AUDIO", "tone:1000"},
                                       {"TOLV_PACE", "fast"},
                                       {"TOLV_VIDEO", "headless"},
                                       {"TOLV_TRACE", dir + "/trace.txt"}},
                                      dir, c.devnull ? nullptr : &c.input);
        EXPECT_EQ(res.status, 0) << res.err;
        Lines reads;
        for (const std::string &l : spine(dir + "/trace.txt"))
            if (l.rfind("getch", 0) == 0) reads.push_back(l);
        EXPECT_EQ(reads, c.reads);
    }
}

// A run in the background, for the tests that act on it while it runs.
struct Background {
    pid_t pid = -1;
    std::string dir, trace;
    explicit Background(const Env &env) {
        dir = tolvtest::temp_dir("spine-bg");
        trace = dir + "/trace.txt";
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("TOLV_TRACE", trace.c_str(), 1);
            setenv("TOLV_VIDEO", "headless", 1);
            for (auto &[k, v] : env)
                setenv(k.c_str(), v.c_str(), 1);
            execl(TOLV_BINARY, TOLV_BINARY, (char *)nullptr);
            _exit(127);
        }
    }
    // Bounded wait (not a measurement) until the trace holds line.
    bool reaches(const std::string &line) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            for (const std::string &l : tolvtest::read_lines(trace))
                if (l == line) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int wait() {
        int st = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (waitpid(pid, &st, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                ADD_FAILURE() << "did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid = -1;
        return st;
    }
    ~Background() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(Spine, InterruptOrTerminateEndsARealTimeRunThroughTheShutdown) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        // The script holds its key far longer than the run lasts: only the signal ends it.
        Background bg({{"TOLV_AUDIO", "tone:1000"},
                       {"TOLV_PACE", "realtime"},
                       {"TOLV_KEYS", "wait:100000 q"}});
        ASSERT_TRUE(bg.reaches("complete #1"));
        kill(bg.pid, sig);
        int st = bg.wait();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        Lines s = spine(bg.trace);
        ASSERT_GE(s.size(), 5u);
        Lines tail(s.end() - 5, s.end());
        EXPECT_EQ(tail, cat({{"getch -> 27"}, shutdown}));
    }
}

TEST(Spine, WaitingForBlocksInRealTimeDoesNotBurnACore) {
    struct Case {
        const char *name, *fault;
    } cases[] = {
        {"blocks arriving at the sampling rate", ""},
        {"a card that stalled", "stall:2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = tolvtest::temp_dir("spine-cpu");
        rusage before{}, after{};
        getrusage(RUSAGE_CHILDREN, &before);
        auto res = tolvtest::run_tolv({},
                                      {{"TOLV_AUDIO", "tone:1000"},
                                       {"TOLV_PACE", "realtime"},
                                       {"TOLV_VIDEO", "headless"},
                                       {"TOLV_FAULT", c.fault},
                                       {"TOLV_KEYS", "sleep:1500 Esc"}},
                                      dir);
        getrusage(RUSAGE_CHILDREN, &after);
        ASSERT_EQ(res.status, 0) << res.err;
        auto seconds = [](const rusage &u) {
            return u.ru_utime.tv_sec + u.ru_stime.tv_sec +
                   (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        // A loop that spins would use all of the 1.5 s it runs.
        EXPECT_LT(seconds(after) - seconds(before), 0.5);
        // Nor does it wake with nothing to do: about 65 blocks, each one wake of the card's
        // thread and one of the main loop. Waking every 4 ms alone would be 375.
        EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 250) << "voluntary context switches";
    }
}

} // namespace
