// The window tables and their dump file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "process/process.h"
#include "support/run.h"
#include "tolv.h"

using namespace tolv;
using namespace tolvtest;

namespace {

// Builds window w for n samples with the given alpha, as the program would, and returns it.
std::vector<int16_t> build(int16_t w, int16_t n, double a = 1.0) {
    std::vector<int16_t> table(n, -1);
    wind = table.data();
    fftlen = n;
    windfunc = w;
    alpha = a;
    windfile = nullptr;
    compute_window_function();
    wind = nullptr;
    return table;
}

std::string count_lines(const std::string &text, const std::string &line) {
    int count = 0;
    for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; at += line.size())
        count++;
    return std::to_string(count);
}

} // namespace

TEST(WindowTable, TellingValuesAtLength1024) {
    const struct {
        int16_t windfunc;
        const char *name;
        int16_t at[6]; // wind[0], [1], [256], [511], [512], [1023]
    } rows[] = {
        {0, "Hamming", {2621, 2622, 17694, 32767, 32767, 2622}},
        {1, "Hanning", {0, 0, 16383, 32767, 32767, 0}},
        {2, "Blackman", {0, 0, 11141, 32766, 32767, 0}},
        {3, "Gaussian", {12054, 12101, 25519, 32767, 32767, 12101}},
        {4, "Welch", {64, 192, 24591, 32767, 32767, 192}},
        {5, "Parzen", {32, 96, 16399, 32703, 32767, 96}},
        {6, "Rectangular", {32767, 32767, 32767, 32767, 32767, 32767}},
    };
    const int index[6] = {0, 1, 256, 511, 512, 1023};
    for (const auto &row : rows) {
        std::vector<int16_t> w = build(row.windfunc, 1024);
        EXPECT_STREQ(window_name[row.windfunc], row.name);
        for (int j = 0; j < 6; j++)
            EXPECT_EQ(w[index[j]], row.at[j]) << row.name << " at " << index[j];
    }
    // The windows are periodic: symmetric about n/2, sample n (= sample 0) left out.
    for (int16_t f = 0; f < 7; f++) {
        std::vector<int16_t> w = build(f, 1024);
        for (int i = 1; i < 512; i++)
            ASSERT_NEAR(w[i], w[1024 - i], 1) << window_name[f] << i;
    }
}

TEST(WindowTable, SmallTablesInFull) {
    const struct {
        const char *name;
        int16_t windfunc, n;
        std::vector<int16_t> table;
    } cases[] = {
        {"Welch 8", 4, 8, {6877, 18204, 26295, 31149, 32767, 31149, 26295, 18204}},
        {"Parzen 8", 5, 8, {3641, 10922, 18204, 25485, 32767, 25485, 18204, 10922}},
        // Entries 2 and 6 differ: cos(pi/2) and cos(3pi/2) are tiny numbers of opposite sign.
        {"Hanning 8", 1, 8, {0, 4799, 16383, 27968, 32767, 27968, 16384, 4799}},
        {"Hamming 2", 0, 2, {2621, 32767}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(build(c.windfunc, c.n), c.table) << c.name;
}

TEST(WindowTable, NumbersOutsideTheRangeGiveHamming) {
    std::vector<int16_t> hamming = build(0, 1024);
    for (int16_t w : {7, 12, -1, 32767})
        EXPECT_EQ(build(w, 1024), hamming) << "windfunc " << w;
}

TEST(WindowTable, GaussianAlpha) {
    std::vector<int16_t> two = build(3, 1024, 2.0);
    EXPECT_EQ(two[0], 4435);
    EXPECT_EQ(two[256], 19874);
    EXPECT_EQ(two[512], 32767);
    // Reached without -W3 alpha is still 0 (or a negative number came from elsewhere): the
    // table is the command line's alpha 1, not a flat one.
    std::vector<int16_t> one = build(3, 1024, 1.0);
    EXPECT_EQ(build(3, 1024, 0.0), one);
    EXPECT_EQ(alpha, 0.0); // the setting itself is left alone
    EXPECT_EQ(build(3, 1024, -3.0), one);
    EXPECT_NE(build(3, 1024, 0.5), one);
}

TEST(WindowDump, HoldsOneLinePerFactorAndIsWrittenOnce) {
    std::string dir = temp_dir("window-dump");
    std::string path = dir + "/w.txt";
    write_file(path, "old content that must go\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    for (int16_t n : {8, 1024}) {
        std::vector<int16_t> table(n);
        wind = table.data();
        fftlen = n;
        windfunc = 1;
        std::string name = path;
        windfile = name.data();
        compute_window_function();
        EXPECT_EQ(windfile, nullptr);
        std::vector<std::string> lines = read_lines(path);
        ASSERT_EQ(lines.size(), (size_t)n);
        EXPECT_EQ(read_file(path).back(), '\n');
        for (int i = 0; i < n; i++)
            ASSERT_EQ(lines[i], std::to_string(table[i])) << i;
        // A later build (the window key) leaves the file alone.
        std::remove(path.c_str());
        windfunc = 2;
        compute_window_function();
        EXPECT_NE(access(path.c_str(), F_OK), 0);
        wind = nullptr;
    }
}

// A file that cannot be opened: the message, one key wait, and on with the table built;
// later builds neither retry nor print. The exit status will say that it was not written.
TEST(WindowDump, UnopenableFileGivesTheMessageAndOneKeyWait) {
    std::string dir = temp_dir("window-dump-fail");
    std::string trace = dir + "/trace";
    setenv("TOLV_KEYS", "k", 1); // read at the first console call, which is the one below
    setenv("TOLV_TRACE", trace.c_str(), 1);
    std::vector<int16_t> table(1024, -1);
    wind = table.data();
    fftlen = 1024;
    windfunc = 6;
    std::string name = dir + "/no-such-dir/w.txt";
    windfile = name.data();
    testing::internal::CaptureStdout();
    compute_window_function();
    windfunc = 0;
    compute_window_function();
    std::string out = testing::internal::GetCapturedStdout();
    wind = nullptr;
    EXPECT_EQ(out, "Error opening window output file: " + name + "\n");
    EXPECT_EQ(windfile, nullptr);
    EXPECT_EQ(read_file(trace), "getch -> 107\n");
    EXPECT_EQ(table[0], 2621); // the second build ran
    EXPECT_TRUE(tolv::process::any_write_failed());
    tolv::process::restart(); // this test program itself still ends with 0
}

TEST(WindowDump, UnopenableFileFromTheCommandLine) {
    std::string dir = temp_dir("window-dump-e2e");
    RunResult r = run_tolv({"-Wmissing/w.txt"},
                           {{"TOLV_AUDIO", "tone:1000"},
                            {"TOLV_PACE", "fast"},
                            {"TOLV_VIDEO", "headless"},
                            {"TOLV_KEYS", "x W W Esc"},
                            {"TOLV_TRACE", dir + "/trace"}},
                           dir);
    EXPECT_EQ(r.status, 1) << r.err; // the run goes on, but the table was not written
    EXPECT_NE(r.err.find("tolv: cannot write window table 'missing/w.txt': No such file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(count_lines(r.out, "Error opening window output file: missing/w.txt\n"), "1")
        << r.out;
    // One key wait before graphics mode: the x; both W keys reach the running program.
    std::string t = read_file(dir + "/trace");
    std::string before = t.substr(0, t.find("initgraph"));
    EXPECT_EQ(before, "getch -> 120\n");
    EXPECT_EQ(count_lines(t, "getch -> 87\n"), "2");
}
