// Helpers for end-to-end tests: run the built tolv as a user would and read what it leaves.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace tolvtest {

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out; // standard output
    std::string err; // standard error
};

// Runs TOLV_BINARY with args and extra environment (added to the current one) in cwd
// (a fresh temporary directory when empty); standard input is /dev/null unless stdin_data.
RunResult run_tolv(const std::vector<std::string> &args,
                   const std::map<std::string, std::string> &env = {}, const std::string &cwd = "",
                   const std::string *stdin_data = nullptr, int timeout_seconds = 60);

// Runs a shell command with standard input from /dev/null and waits for it.
RunResult run_shell(const std::string &command);

// A new empty directory under the build tree's test-tmp.
std::string temp_dir(const std::string &tag);

// For in-process tests of traced calls: names the trace file and a headless display (and no
// snapshot) in the environment. Call it before the first traced call, which opens the file.
std::string headless_trace(const std::string &tag);

std::string read_file(const std::string &path);
std::vector<std::string> read_lines(const std::string &path);
void write_file(const std::string &path, const std::string &data);

} // namespace tolvtest
