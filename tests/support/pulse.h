// A PulseAudio server of a test's own, with one null sink ("tolvsink", "TolvSink"), and the
// programs a test runs against it; everything is stopped and reaped at the end.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/run.h"

namespace tolvtest {

// SIGTERM, then SIGKILL if it has not gone within two seconds: a writer blocked on a pipe
// nobody reads (sox into a FIFO) leaves its SIGTERM handler's flag unread.
inline void end_child(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A program run in the background, its output in log; SIGTERM and reaped at the end.
class Background {
  public:
    Background(const std::vector<std::string> &args, const std::string &log,
               const std::string &out = "") {
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            int o = out.empty() ? fd : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(fd, 2);
            signal(SIGPIPE, SIG_DFL); // ignored by the test program, not by what it runs
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Background() { stop(); }
    void stop() {
        if (pid_ > 0) end_child(pid_);
        pid_ = -1;
    }
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

  private:
    pid_t pid_ = -1;
};

// True once command succeeds; false if it has not within most.
inline bool wait_for_command(const std::string &command,
                             std::chrono::milliseconds most = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < end) {
        if (std::system(command.c_str()) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A PulseAudio daemon in the foreground whose one sink is the null sink "tolvsink".
inline std::vector<std::string> pulse_daemon(const std::string &description = "TolvSink") {
    return {"pulseaudio",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--disallow-exit",
            "-n",
            "--load=module-native-protocol-unix",
            "--load=module-null-sink sink_name=tolvsink sink_properties=device.description=" +
                description};
}

// The server's address is set in this process's environment (XDG_RUNTIME_DIR, HOME), so
// the programs it starts and SDL in it all meet there.
struct PulseServer {
    std::string dir, log;
    std::unique_ptr<Background> daemon;

    PulseServer() : dir(temp_dir("pulse")), log(dir + "/pulse.log") {
        mkdir((dir + "/run").c_str(), 0700);
        mkdir((dir + "/home").c_str(), 0755);
        setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
        setenv("HOME", (dir + "/home").c_str(), 1);
        daemon = std::make_unique<Background>(pulse_daemon(), log);
    }
    bool up() const {
        return wait_for_command("pactl info >/dev/null 2>&1", std::chrono::seconds(10));
    }
};

} // namespace tolvtest
