// Settings that neither source limits: refused with one line and status 1 before anything is
// allocated, whichever source they come from, or normalised where the meaning is plain.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/config_state.h"

using namespace tolv;

namespace {

const std::string maximum =
    "Maximum of 2048 points allowed!\nHit any key to continue with the maximum...\n";

// Runs the built program with `ini` as TOLV.INI (none when empty) and the switches.
tolvtest::RunResult run_with(const std::string &ini, const std::vector<std::string> &args) {
    std::string dir = tolvtest::temp_dir("config");
    if (!ini.empty()) tolvtest::write_file(dir + "/TOLV.INI", ini);
    return tolvtest::run_tolv(args, {{"TOLV_VIDEO", "headless"}, {"TOLV_AUDIO", "none"}}, dir);
}

// Settings file, then the command line, in-process; returns what was printed.
std::string configure(const std::string &ini, std::vector<std::string> switches) {
    configtest::reset();
    configtest::keys("a b c");
    std::string dir = tolvtest::temp_dir("config-in");
    tolvtest::write_file(dir + "/TOLV.INI", ini);
    char old[4096];
    if (!getcwd(old, sizeof old) || chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir";
    configtest::Args args(std::move(switches));
    std::string out = configtest::capture_stdout([&] {
        parse_ini_file();
        parse_command(args.argc(), args.argv.data());
    });
    if (chdir(old) != 0) ADD_FAILURE() << "chdir back";
    return out;
}

} // namespace

TEST(Configuration, RefusesWhatCannotBeHonouredFromEitherSource) {
    const struct {
        const char *ini;
        std::vector<std::string> args;
        const char *out;
    } cases[] = {
        {"", {"-F100"}, "FFT length must be a power of two from 4 to 2048"},
        {"", {"-F2"}, "FFT length must be a power of two from 4 to 2048"},
        {"", {"-F-1024"}, "FFT length must be a power of two from 4 to 2048"},
        {"FFT length:0\n", {}, "FFT length must be a power of two from 4 to 2048"},
        {"FFT length:65536\n", {}, "FFT length must be a power of two from 4 to 2048"},
        {"", {"-W7"}, "Window function must be from 0 to 6"},
        {"", {"-W"}, "Window function must be from 0 to 6"},
        {"", {"-W\xe9"}, "Window function must be from 0 to 6"},
        {"Window function:-1\n", {}, "Window function must be from 0 to 6"},
        {"", {"-W3,1e999"}, "Gaussian window alpha must be a finite number"},
        {"", {"-M0"}, "Max amp must be from 1 to 20"},
        {"Max amp:21\n", {}, "Max amp must be from 1 to 20"},
        {"", {"-B11"}, "Base db must be at most 10"},
        {"Base db:10\nTop db:-271\n", {}, "Base db must be from 1 to 280 above Top db"},
        // logs = logb - 3 wraps for the lowest base; it must not pass as a range.
        {"", {"-B-32767"}, "Base db must be from 1 to 280 above Top db"},
        {"Graph color:64,0,0\n", {}, "Graph color levels must be from 0 to 63"},
        {"Tick mark color:0,0,-1\n", {}, "Tick mark color levels must be from 0 to 63"},
        // 44100 Hz: the 12 dB gain at base 10 needs 48 Hz; the 9 dB gain at base 3 (Right
        // from the defaults) holds up to 20394 Hz.
        {"", {"-R0"}, "Reference frequency must be from 48 to 20394 Hz with these settings"},
        {"", {"-R47"}, "Reference frequency must be from 48 to 20394 Hz with these settings"},
        {"", {"-R20395"}, "Reference frequency must be from 48 to 20394 Hz with these settings"},
        {"Reference frequency:100000\n",
         {},
         "Reference frequency must be from 48 to 20394 Hz with these settings"},
        // A base line at 0 dB leaves little room for the 3 dB gain's rise at low bins: the
        // default reference frequency is refused for the base level, which the user set.
        {"",
         {"-B0"},
         "Base db 0 is too low for the reference frequency of 1000 Hz; it must be at least 1 "
         "with these settings"},
        {"",
         {"-B0", "-R1000"},
         "Reference frequency must be from 48 to 172 Hz with these settings"},
        {"", {"-B-5"}, "Base db and Top db are too low for this sample rate and FFT length"},
        {"Sample rate:4999\n", {}, "Sample rate must be between 5000 and 88200"},
        {"Sample rate:100000\n", {"-F100"}, "Sample rate must be between 5000 and 88200"},
    };
    for (const auto &c : cases) {
        std::string name = std::string(c.ini);
        for (auto &a : c.args)
            name += " " + a;
        SCOPED_TRACE(name);
        tolvtest::RunResult r = run_with(c.ini, c.args);
        EXPECT_EQ(r.out, std::string(c.out) + "\n");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Configuration, RangeEndsAreAcceptedAndTheNextValuesRefused) {
    // 48 and 20394 are the ends at 44100 Hz with the default levels (the refusal above).
    for (int32_t f : {48, 20394}) {
        configure("", {"-R" + std::to_string(f)});
        EXPECT_EQ(ref_freq, f);
    }
    for (const char *s : {"-S5000", "-S88200"})
        for (const char *r : {"-R1", "-R44100"}) {
            tolvtest::RunResult run = run_with("", {s, r});
            SCOPED_TRACE(std::string(s) + " " + r + ": " + run.out);
            long lo = 0, hi = 0;
            ASSERT_EQ(
                sscanf(run.out.c_str(), "Reference frequency must be from %ld to %ld Hz", &lo, &hi),
                2);
            for (long end : {lo, hi}) {
                configure("", {s, "-R" + std::to_string(end)});
                EXPECT_EQ(ref_freq, end);
            }
            for (long outside : {lo - 1, hi + 1}) {
                if (outside >= 1) {
                    EXPECT_EQ(run_with("", {s, "-R" + std::to_string(outside)}).out, run.out);
                }
            }
        }
}

// Whether a table builder had to hold a value at its 16-bit limit in some state the keys can
// reach from the configured one: every gain, both axes, the base level from its lowest to 10,
// ys 1 and 20.
bool builders_hold_a_value() {
    int16_t low = (int16_t)((logs < 0 ? logs : 0) + (logb - logs < 3 ? logb - logs : 3));
    const int16_t gains[][3] = {{0, 0, 0}, {3, 1, 0}, {6, 0, 1}, {9, 1, 1}, {12, 0, 2}};
    bool held = false;
    for (const auto &g : gains)
        for (int16_t axis : {0, 1}) {
            gain = g[0], gain3db = g[1], deriv = g[2], logfreq = axis;
            setup_xscale();
            for (int16_t base : {low, (int16_t)10}) {
                logb = base, logs = (int16_t)(base - 3);
                setup_logscales();
                for (int i = 0; i < 512; i++)
                    if (x[i] != -1 && (ybase[i] == 32767 || ybase[i] == -32768)) held = true;
            }
            for (int16_t top : {1, 20}) {
                ys = top;
                setup_linscales();
                for (int i = 0; i < 512; i++)
                    if (shift == 0 && yscale[i] == 65535) held = true; // no doubling possible
            }
        }
    return held;
}

// The refused range is the table builders' own: 1 % inside either end nothing is held in any
// state the keys reach, 1 % outside something is.
TEST(Configuration, ReferenceLimitsAgreeWithTheTableBuilders) {
    const std::vector<std::string> settings[] = {
        {},
        {"-S5000", "-F2048"},
        {"-S88200", "-F4"},
        {"-S8000", "-F2048", "-B5", "-T4"},
        {"-B0"},
        {"-S48000", "-F256", "-B10", "-T9"},
    };
    for (const auto &args : settings) {
        std::vector<std::string> refused = args;
        refused.push_back("-R0");
        std::string out = run_with("", refused).out;
        SCOPED_TRACE(out);
        long lo = 0, hi = 0;
        ASSERT_EQ(sscanf(out.c_str(), "Reference frequency must be from %ld to %ld Hz", &lo, &hi),
                  2);
        std::vector<std::string> accepted = args;
        accepted.push_back("-R" + std::to_string(lo));
        configure("", accepted);
        int32_t nyquist = SampleRate / 2;
        const struct {
            double f;
            bool held;
        } probes[] = {{lo * 1.01, false}, {hi * 0.99, false}, {lo * 0.99, true}, {hi * 1.01, true}};
        for (const auto &p : probes) {
            int32_t f = (int32_t)p.f;
            if (f < 1 || f > nyquist) continue; // that end is the rate's own
            configure("", accepted);
            ref_freq = f;
            EXPECT_EQ(builders_hold_a_value(), p.held) << "at " << f << " Hz";
        }
    }
}

TEST(Configuration, DefaultLevelsAreNeverRefused) {
    // At 1000 Hz the tables hold for every rate, length and gain; the keys keep base 3 to 10.
    for (int32_t rate : {5000, 8000, 11025, 22050, 44100, 48000, 88200})
        for (int16_t len = 4; len <= 2048; len *= 2)
            for (const char *g : {"-G0", "-G12"}) {
                std::string out =
                    configure("", {"-S" + std::to_string(rate), "-F" + std::to_string(len), g});
                EXPECT_EQ(out, "");
                EXPECT_EQ(fftlen, len);
            }
}

TEST(Configuration, FileValuesGetTheClosingStepsAndPlainNormalisation) {
    const struct {
        const char *name;
        const char *ini;
        std::vector<std::string> args;
        std::string out;
        int waits;
        int16_t fftlen, logfreq, logamp, gain, gain3db, deriv, logb, logs;
    } cases[] = {
        {"nothing", "", {}, "", 0, 1024, 0, 0, 0, 0, 0, 6, 0},
        {"gain 7 rounds to 6", "DB/octave gain:7\n", {}, "", 0, 1024, 0, 0, 6, 0, 1, 6, 0},
        {"gain 10 rounds to 9", "DB/octave gain:10\n", {}, "", 0, 1024, 0, 0, 9, 1, 1, 6, 0},
        {"levels ordered", "Base db:6\nTop db:7\n", {}, "", 0, 1024, 0, 0, 0, 0, 0, 6, 3},
        {"any non-zero axis value is logarithmic",
         "Log freq scale:5\nLog amp scale:-1\n",
         {},
         "",
         0,
         1024,
         1,
         1,
         0,
         0,
         0,
         6,
         0},
        {"a file length above 2048 gets the switch's treatment",
         "FFT length:4096\n",
         {},
         maximum,
         1,
         2048,
         0,
         0,
         0,
         0,
         0,
         6,
         0},
        {"so does one whose low 16 bits are above 2048",
         "FFT length:70000\n",
         {},
         maximum,
         1,
         2048,
         0,
         0,
         0,
         0,
         0,
         6,
         0},
        {"a switch overrides a bad file value",
         "FFT length:100\nWindow function:9\n",
         {"-F512", "-W2"},
         "",
         0,
         512,
         0,
         0,
         0,
         0,
         0,
         6,
         0},
        {"the file can turn the log axes off again",
         "Log freq scale:0\n",
         {"-LF"},
         "",
         0,
         1024,
         1,
         0,
         0,
         0,
         0,
         6,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = configure(c.ini, c.args);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(getch(), 'a' + c.waits);
        EXPECT_EQ(fftlen, c.fftlen);
        EXPECT_EQ(logfreq, c.logfreq);
        EXPECT_EQ(logamp, c.logamp);
        EXPECT_EQ(gain, c.gain);
        EXPECT_EQ(gain3db, c.gain3db);
        EXPECT_EQ(deriv, c.deriv);
        EXPECT_EQ(logb, c.logb);
        EXPECT_EQ(logs, c.logs);
    }
}

TEST(Configuration, RefusalsSayWhereTheRefusedValueCameFrom) {
    const std::string long_comment = "; " + std::string(250, '-') + "\n"; // read in two pieces
    const struct {
        std::string ini;
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {"",
         {"-B0", "-LA"},
         "Base db 0 is too low for the reference frequency of 1000 Hz; it must be at least 1 "
         "with these settings\n",
         "tolv: Base db came from -B0\n"},
        {"",
         {"-S100000"},
         "Sample rate must be between 5000 and 88200\n",
         "tolv: Sample rate came from -S100000\n"},
        {"FFT length:512\r\n; a comment\nSample rate:100000\n",
         {},
         "Sample rate must be between 5000 and 88200\n",
         "tolv: Sample rate came from TOLV.INI:3: Sample rate:100000\n"},
        {"Sample rate:22050\n",
         {"-S4000"},
         "Sample rate must be between 5000 and 88200\n",
         "tolv: Sample rate came from -S4000\n"},
        {"",
         {"-R1"},
         "Reference frequency must be from 48 to 20394 Hz with these settings\n",
         "tolv: Reference frequency came from -R1\n"},
        {"Base db:10\nTop db:-271\n",
         {},
         "Base db must be from 1 to 280 above Top db\n",
         "tolv: Base db came from TOLV.INI:1: Base db:10\n"
         "tolv: Top db came from TOLV.INI:2: Top db:-271\n"},
        {long_comment + "Max amp:0\n",
         {},
         "Max amp must be from 1 to 20\n",
         "tolv: Max amp came from TOLV.INI:2: Max amp:0\n"},
        {"Graph color:64,0,0\n",
         {},
         "Graph color levels must be from 0 to 63\n",
         "tolv: Graph color came from TOLV.INI:1: Graph color:64,0,0\n"},
        {"",
         {"-W7"},
         "Window function must be from 0 to 6\n",
         "tolv: Window function came from -W7\n"},
        {"",
         {"-F100"},
         "FFT length must be a power of two from 4 to 2048\n",
         "tolv: FFT length came from -F100\n"},
    };
    for (const auto &c : cases) {
        std::string name = c.ini;
        for (auto &a : c.args)
            name += " " + a;
        SCOPED_TRACE(name);
        tolvtest::RunResult r = run_with(c.ini, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Configuration, ASettingsFileNamedInAnotherCaseIsNotReadButSaid) {
    const struct {
        const char *name;
        bool upper_too; // TOLV.INI is there as well: it is read, and nothing is said
        std::string err;
    } cases[] = {
        {"tolv.ini", false,
         "tolv: tolv.ini: not read; the settings file must be named TOLV.INI, in upper case\n"},
        {"Tolv.ini", false,
         "tolv: Tolv.ini: not read; the settings file must be named TOLV.INI, in upper case\n"},
        {"tolv.ini", true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = tolvtest::temp_dir("config-case");
        // Read, it would end the run: no such rate.
        tolvtest::write_file(dir + "/" + c.name, "Sample rate:1\n");
        if (c.upper_too) tolvtest::write_file(dir + "/TOLV.INI", "Max amp:3\n");
        tolvtest::RunResult r =
            tolvtest::run_tolv({}, {{"TOLV_VIDEO", "headless"}, {"TOLV_AUDIO", "none"}}, dir);
        EXPECT_EQ(r.err, c.err + "tolv: cannot open source 'none': no sound card present\n");
        EXPECT_EQ(r.out, "Error trying to open PCM buffering.\n");
    }
}
