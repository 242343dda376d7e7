// The command line: what each switch leaves, prints and waits for, and how the help and a bad
// sampling rate end the program.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <functional>

#include "support/config_state.h"

using namespace tolv;
using configtest::Settings;

namespace {

struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string out;                        // exact standard output
    int waits;                              // keys read
    std::function<void(Settings &)> change; // what the switches change in the defaults
};

const std::string unrecognized(const std::string &arg) {
    return "Ignoring unrecognized switch: " + arg + "\nHit any key to continue...\n";
}

const std::string maximum =
    "Maximum of 2048 points allowed!\nHit any key to continue with the maximum...\n";

} // namespace

TEST(CommandLine, EachSwitchLeavesItsSettingsOutputAndKeyWaits) {
    const Case cases[] = {
        {"no switches", {}, "", 0, [](Settings &) {}},
        {"-s8000 is -S8000", {"-s8000"}, "", 0, [](Settings &s) { s.SampleRate = 8000; }},
        {"lowest rate", {"-S5000"}, "", 0, [](Settings &s) { s.SampleRate = 5000; }},
        {"highest rate", {"-S88200"}, "", 0, [](Settings &s) { s.SampleRate = 88200; }},
        {"later switches override earlier ones",
         {"-S8000", "-S+22050"},
         "",
         0,
         [](Settings &s) { s.SampleRate = 22050; }},
        {"-F4096: maximum message, one key, 2048",
         {"-F4096"},
         maximum,
         1,
         [](Settings &s) { s.fftlen = 2048; }},
        {"-F2048 silently", {"-f2048"}, "", 0, [](Settings &s) { s.fftlen = 2048; }},
        {"a length keeps the low 16 bits",
         {"-F66560"},
         "",
         0,
         [](Settings &s) { s.fftlen = 1024; }},
        {"-G7", {"-G7"}, "", 0, [](Settings &s) { s.gain = 6, s.deriv = 1; }},
        {"-G-5", {"-G-5"}, "", 0, [](Settings &) {}},
        {"-G100", {"-G100"}, "", 0, [](Settings &s) { s.gain = 12, s.deriv = 2; }},
        {"-G11", {"-g11"}, "", 0, [](Settings &s) { s.gain = 9, s.gain3db = 1, s.deriv = 1; }},
        {"-G5", {"-G5"}, "", 0, [](Settings &s) { s.gain = 3, s.gain3db = 1; }},
        {"-G2", {"-G2"}, "", 0, [](Settings &) {}},
        {"a gain keeps the low 16 bits",
         {"-G65545"},
         "",
         0,
         [](Settings &s) { s.gain = 9, s.gain3db = 1, s.deriv = 1; }},
        {"-B6 -T7: the top goes 30 dB above the base",
         {"-B6", "-T7"},
         "",
         0,
         [](Settings &s) { s.logs = 3; }},
        {"-B3 -T3", {"-b3", "-t3"}, "", 0, [](Settings &s) { s.logb = 3, s.logs = 0; }},
        {"-B8 -T2 stay", {"-B8", "-T2"}, "", 0, [](Settings &s) { s.logb = 8, s.logs = 2; }},
        {"-M and -R", {"-M15", "-r2000"}, "", 0, [](Settings &s) { s.ys = 15, s.ref_freq = 2000; }},
        {"-W3: Gaussian with alpha 1",
         {"-W3"},
         "",
         0,
         [](Settings &s) { s.windfunc = 3, s.alpha = 1.0; }},
        {"-W3,2.5", {"-W3,2.5"}, "", 0, [](Settings &s) { s.windfunc = 3, s.alpha = 2.5; }},
        {"-W3,-1: alpha 1", {"-W3,-1"}, "", 0, [](Settings &s) { s.windfunc = 3, s.alpha = 1; }},
        {"-W3,x: alpha 1", {"-w3,x"}, "", 0, [](Settings &s) { s.windfunc = 3, s.alpha = 1; }},
        {"-W3 without a comma ignores the rest",
         {"-W3.5"},
         "",
         0,
         [](Settings &s) { s.windfunc = 3, s.alpha = 1; }},
        {"-W3 takes only the decimal notation",
         {"-W3,0x10"},
         "",
         0,
         [](Settings &s) { s.windfunc = 3, s.alpha = 1; }},
        {"-W3,1e2 and a later -W3 starts alpha afresh",
         {"-W3,1e2", "-W4", "-W3,.5"},
         "",
         0,
         [](Settings &s) { s.windfunc = 3, s.alpha = 0.5; }},
        {"-W4,2 ignores the rest", {"-W4,2"}, "", 0, [](Settings &s) { s.windfunc = 4; }},
        {"-W12 is window 1", {"-W12"}, "", 0, [](Settings &s) { s.windfunc = 1; }},
        {"-LA and -LF", {"-LA", "-lf"}, "", 0, [](Settings &s) { s.logamp = 1, s.logfreq = 1; }},
        {"-L: only the third character counts", {"-LAX"}, "", 0, [](Settings &s) { s.logamp = 1; }},
        {"-LX: message and one key", {"-LX"}, unrecognized("-LX"), 1, [](Settings &) {}},
        {"-Q: message and one key", {"-Q"}, unrecognized("-Q"), 1, [](Settings &) {}},
        {"a lone -", {"-"}, unrecognized("-"), 1, [](Settings &) {}},
        {"abc: message, no key",
         {"abc"},
         "Ignoring unrecognized parameter: abc  (use -? for help)\n",
         0,
         [](Settings &) {}},
        {"messages in argument order, one key each",
         {"-Q", "x y", "-F9999", "-Z1"},
         unrecognized("-Q") + "Ignoring unrecognized parameter: x y  (use -? for help)\n" +
             maximum + unrecognized("-Z1"),
         3,
         [](Settings &s) { s.fftlen = 2048; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configtest::reset();
        configtest::keys("a b c d e");
        configtest::Args args(c.args);
        std::string out =
            configtest::capture_stdout([&] { parse_command(args.argc(), args.argv.data()); });
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(getch(), 'a' + c.waits) << "the next key tells how many were read";
        Settings want = configtest::defaults;
        c.change(want);
        Settings got = configtest::current();
        EXPECT_EQ(got.SampleRate, want.SampleRate);
        EXPECT_EQ(got.fftlen, want.fftlen);
        EXPECT_EQ(got.gain, want.gain);
        EXPECT_EQ(got.gain3db, want.gain3db);
        EXPECT_EQ(got.deriv, want.deriv);
        EXPECT_EQ(got.logb, want.logb);
        EXPECT_EQ(got.logs, want.logs);
        EXPECT_EQ(got.ys, want.ys);
        EXPECT_EQ(got.ref_freq, want.ref_freq);
        EXPECT_EQ(got.windfunc, want.windfunc);
        EXPECT_EQ(got.alpha, want.alpha);
        EXPECT_EQ(got.logamp, want.logamp);
        EXPECT_EQ(got.logfreq, want.logfreq);
        EXPECT_EQ(got.windfile, nullptr);
    }
}

TEST(CommandLine, WindowFileNamePointsIntoTheArgument) {
    configtest::reset();
    configtest::Args args({"-W4", "-Wwin.txt"});
    parse_command(args.argc(), args.argv.data());
    EXPECT_EQ(windfile, args.argv[2] + 2) << "no copy";
    EXPECT_STREQ(windfile, "win.txt");
    EXPECT_EQ(windfunc, 4) << "the window number stays";
    // Codes from "A" to 127 name a file, also "\" and "_"; others are the window number.
    for (const char *name : {"-WA", "-W_x", "-W\\", "-W~"}) {
        configtest::reset();
        configtest::Args one({name});
        parse_command(one.argc(), one.argv.data());
        EXPECT_STREQ(windfile, name + 2) << name;
    }
}

// ---- the built program ----

namespace {
const char *const help = "-Snumber sets the sampling rate.\n"
                         "-Fnumber sets the length of the FFT.\n"
                         "-Mnumber sets the scale maximum.\n"
                         "-Bnumber sets the logarithmic base level (in tens of dB).\n"
                         "-Tnumber sets the logarithmic top level (in tens of dB).\n"
                         "-Gnumber sets the dB/octave gain factor.\n"
                         "-Rnumber sets the reference frequency for dB/octave gains.\n"
                         "-LA sets a logarithmic scale for the amplitude axis.\n"
                         "-LF sets a logarithmic scale for the frequency axis.\n"
                         "-W0 selects a Hamming window.  (offset sine) <--default\n"
                         "-W1 selects a Hanning window.  (sine)\n"
                         "-W2 selects a Blackman window. (two sines)\n"
                         "-W3[,alpha] selects a Gaussian window.\n"
                         "-W4 selects a Welch window.    (quadratic)\n"
                         "-W5 selects a Parzen window.   (triangular)\n"
                         "-W6 selects a Rectangular window.\n"
                         "-Wfilename saves the windowing function to the specified file.\n"
                         "-? or -H displays this message.\n";
const char *const bad_rate = "Sample rate must be between 5000 and 88200\n";
} // namespace

TEST(CommandLine, HelpAndBadRatesEndTheProgram) {
    const struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"-?"}, help, 0},
        {{"-H"}, help, 0},
        {{"-h", "-Q"}, help, 0}, // nothing after the help switch is read
        {{"-?", "-S1"}, help, 0},
        {{"-S1", "-?"}, help, 0}, // the rate is tested after the last argument
        {{"-Q", "-h"}, unrecognized("-Q") + help, 0},
        {{"-S4999"}, bad_rate, 1},
        {{"-S88201"}, bad_rate, 1},
        {{"-S"}, bad_rate, 1},
        {{"-S-44100"}, bad_rate, 1},
        {{"-S4294967296"}, bad_rate, 1}, // beyond 32 bits: no wrap into range
        {{"abc", "-S1"},
         "Ignoring unrecognized parameter: abc  (use -? for help)\n" + std::string(bad_rate),
         1},
    };
    for (const auto &c : cases) {
        std::string name;
        for (auto &a : c.args)
            name += a + " ";
        SCOPED_TRACE(name);
        tolvtest::RunResult r = tolvtest::run_tolv(c.args, {{"TOLV_VIDEO", "headless"}});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(CommandLine, KeyWaitsAreReadThroughTheConsole) {
    std::string dir = tolvtest::temp_dir("command-trace");
    tolvtest::RunResult r = tolvtest::run_tolv(
        {"-F4096", "-Q", "-S1"},
        {{"TOLV_KEYS", "x y"}, {"TOLV_TRACE", dir + "/trace"}, {"TOLV_VIDEO", "headless"}}, dir);
    EXPECT_EQ(r.out, maximum + unrecognized("-Q") + bad_rate);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> trace = tolvtest::read_lines(dir + "/trace");
    std::vector<std::string> reads;
    for (auto &l : trace)
        if (l.rfind("getch", 0) == 0) reads.push_back(l);
    EXPECT_EQ(reads, (std::vector<std::string>{"getch -> 120", "getch -> 121"}));
}

// --help and --version: words that no switch letter starts; anything longer is still a switch.
TEST(CommandLine, LongHelpAndVersionEndTheProgram) {
    const std::string version = std::string("tolv ") + TOLV_PROJECT_VERSION + "\n";
    const struct {
        std::vector<std::string> args;
        std::string out_begins; // the whole output when tail is false
        bool tail;              // the environment and keys follow
        int status;
    } cases[] = {
        {{"--help"}, help, true, 0},
        {{"-S1", "--help"}, help, true, 0}, // the rate is tested after the last argument
        {{"--help", "-Q", "-S1"}, help, true, 0},
        {{"abc", "--help"},
         "Ignoring unrecognized parameter: abc  (use -? for help)\n" + std::string(help),
         true,
         0},
        {{"--version"}, version, false, 0},
        {{"--version", "--help"}, version, false, 0},
        {{"--helpx", "-S1"}, unrecognized("--helpx") + bad_rate, false, 1},
        {{"--Version", "-S1"}, unrecognized("--Version") + bad_rate, false, 1},
        {{"--", "-S1"}, unrecognized("--") + bad_rate, false, 1},
    };
    for (const auto &c : cases) {
        std::string name;
        for (auto &a : c.args)
            name += a + " ";
        SCOPED_TRACE(name);
        tolvtest::RunResult r = tolvtest::run_tolv(c.args, {{"TOLV_VIDEO", "headless"}});
        EXPECT_EQ(r.status, c.status);
        if (!c.tail) {
            EXPECT_EQ(r.out, c.out_begins);
            continue;
        }
        ASSERT_EQ(r.out.substr(0, c.out_begins.size()), c.out_begins);
        std::string tail = r.out.substr(c.out_begins.size());
        size_t env = tail.find("\nEnvironment:\n"), keys = tail.find("\nKeys:\n");
        EXPECT_EQ(env, 0u) << tail;
        EXPECT_NE(keys, std::string::npos) << tail;
        EXPECT_GT(keys, env);
        EXPECT_NE(tail.find("  TOLV_AUDIO "), std::string::npos);
        EXPECT_NE(tail.find("Ctrl+Left"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
}

TEST(CommandLine, LongHelpAndVersionFailWhenStandardOutputIsFull) {
    for (const char *arg : {"--help", "--version"}) {
        SCOPED_TRACE(arg);
        std::string dir = tolvtest::temp_dir("command-full");
        std::string cmd = std::string("TOLV_VIDEO=headless '") + TOLV_BINARY + "' " + arg +
                          " </dev/null >/dev/full 2>'" + dir + "/err'";
        int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc));
        EXPECT_EQ(WEXITSTATUS(rc), 1);
        EXPECT_EQ(tolvtest::read_file(dir + "/err"),
                  "tolv: standard output: No space left on device\n");
    }
}
