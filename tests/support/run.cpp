#include "support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tolvtest {

// The counter separates calls within one process: run-4711-0, then run-4711-1. Clearing first
// removes what an earlier process with the same id may have left.
std::string temp_dir(const std::string &tag) {
    static std::atomic<int> counter{0};
    std::string root = TOLV_TEST_TMP;
    mkdir(root.c_str(), 0755);
    std::string dir =
        root + "/" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot clear " + dir);
    if (mkdir(dir.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + dir);
    return dir;
}

RunResult run_shell(const std::string &command) {
    std::string dir = temp_dir("shell");
    std::string full = "(" + command + ") </dev/null >'" + dir + "/out' 2>'" + dir + "/err'";
    int rc = std::system(full.c_str());
    RunResult r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
    r.out = read_file(dir + "/out");
    r.err = read_file(dir + "/err");
    return r;
}

// The settings last for the whole process, and children started by run_tolv inherit them unless
// env overrides them.
std::string headless_trace(const std::string &tag) {
    std::string root = TOLV_TEST_TMP;
    mkdir(root.c_str(), 0755);
    std::string path = root + "/" + tag + "-trace-" + std::to_string(getpid()) + ".txt";
    setenv("TOLV_TRACE", path.c_str(), 1);
    setenv("TOLV_VIDEO", "headless", 1);
    unsetenv("TOLV_SNAPSHOT");
    return path;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream f(path);
    for (std::string l; std::getline(f, l);)
        lines.push_back(l);
    return lines;
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

RunResult run_tolv(const std::vector<std::string> &args,
                   const std::map<std::string, std::string> &env, const std::string &cwd,
                   const std::string *stdin_data, int timeout_seconds) {
    std::string dir = cwd.empty() ? temp_dir("run") : cwd;
    int outp[2], errp[2], inp[2];
    if (pipe(outp) || pipe(errp) || pipe(inp)) throw std::runtime_error("pipe");
    pid_t pid = fork();
    // The child leaves through _exit, so it neither runs the test program's exit handlers nor
    // flushes its copied stdio buffers.
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        dup2(outp[1], 1);
        dup2(errp[1], 2);
        if (stdin_data) {
            dup2(inp[0], 0);
        } else {
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
        }
        // Were inp[1] left open here, the child would hold a writer to its own input and never see
        // its end.
        close(outp[0]), close(errp[0]), close(inp[1]);
        for (auto &[k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(TOLV_BINARY));
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(TOLV_BINARY, argv.data());
        _exit(127);
    }
    // The parent must drop its write ends too, or the reads below would never reach end of file.
    close(outp[1]), close(errp[1]), close(inp[0]);
    if (stdin_data && !stdin_data->empty()) {
        ssize_t n = write(inp[1], stdin_data->data(), stdin_data->size());
        (void)n;
    }
    close(inp[1]);

    RunResult r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
    int open_fds = 2;
    bool killed = false;
    while (open_fds > 0) {
        // Recomputed on each pass, so the limit covers the whole collection and not each wait.
        int ms = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                     deadline - std::chrono::steady_clock::now())
                     .count();
        if (ms <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, ms) <= 0) continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished stream no longer wakes the loop.
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, (size_t)n);
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0) close(f.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    // A run killed at the deadline normally reports 128 + 9 = 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (killed) r.err += "\n[killed after timeout]";
    return r;
}

} // namespace tolvtest
