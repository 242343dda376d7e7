// The mixer levels that the program finds are the ones it leaves: run whole (in a child of
// this process) on a card whose two levels differ, so a swap or a constant shows.
// Its own program: the trace file is chosen at the first traced call of the process.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "card/card.h"
#include "support/run.h"

// The program's main, as tolv_core holds it.
extern "C" int tolv_main(int argc, char **argv);

namespace {

TEST(SpineMixer, BothLevelsGoBackToTheValuesRead) {
    std::string dir = tolvtest::temp_dir("spine-mixer");
    std::string trace = dir + "/trace.txt";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TOLV_TRACE", trace.c_str(), 1);
        setenv("TOLV_AUDIO", "tone:1000", 1);
        setenv("TOLV_PACE", "fast", 1);
        setenv("TOLV_VIDEO", "headless", 1);
        setenv("TOLV_KEYS", "wait:2 Esc", 1);
        if (chdir(dir.c_str()) != 0) _exit(126);
        // Levels as another program might have left them.
        cMVSetMixerFunction(17, 0, 6);
        cMVSetMixerFunction(41, 0, 13);
        char name[] = "tolv";
        char *argv[] = {name, nullptr};
        std::exit(tolv_main(1, argv));
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;

    std::vector<std::string> mixer;
    bool started = false;
    for (const std::string &l : tolvtest::read_lines(trace)) {
        started = started || l.rfind("initgraph", 0) == 0;
        if (started && l.rfind("cMV", 0) == 0) mixer.push_back(l);
    }
    EXPECT_EQ(mixer, (std::vector<std::string>{
                         "cMVGetMixerFunction 0 6 -> 17",
                         "cMVGetMixerFunction 0 13 -> 41",
                         "cMVSetMixerFunction 0 0 6 -> 0",
                         "cMVSetMixerFunction 0 0 13 -> 0",
                         "cMVSetMixerFunction 17 0 6 -> 0",
                         "cMVSetMixerFunction 41 0 13 -> 0",
                     }));
}

} // namespace
