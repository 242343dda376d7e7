// The settings file: what each kind of line leaves in the program state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "support/config_state.h"

using namespace tolv;
using configtest::Settings;

namespace {

void expect_same(const Settings &got, const Settings &want, const std::string &name) {
    SCOPED_TRACE(name);
#define SAME(f) EXPECT_EQ(got.f, want.f) << #f
#define SAME_RGB(c)                                                                                \
    EXPECT_EQ(got.c.red, want.c.red) << #c ".red";                                                 \
    EXPECT_EQ(got.c.green, want.c.green) << #c ".green";                                           \
    EXPECT_EQ(got.c.blue, want.c.blue) << #c ".blue"
    SAME(fftlen);
    SAME(logfreq);
    SAME(logamp);
    SAME(windfunc);
    SAME(ys);
    SAME(logb);
    SAME(logs);
    SAME(gain);
    SAME(gain3db);
    SAME(deriv);
    SAME(SampleRate);
    SAME(ref_freq);
    SAME(windfile);
    SAME(alpha);
    SAME_RGB(background);
    SAME_RGB(warn);
    SAME_RGB(graph);
    SAME_RGB(tick);
    SAME_RGB(label);
    SAME_RGB(border);
    SAME_RGB(text);
    SAME_RGB(darkhl);
    SAME_RGB(lighthl);
#undef SAME
#undef SAME_RGB
}

// Reads `content` as TOLV.INI from a fresh current directory; returns what was printed.
std::string read_ini(const std::string &content) {
    std::string dir = tolvtest::temp_dir("ini");
    tolvtest::write_file(dir + "/TOLV.INI", content);
    char old[4096];
    if (!getcwd(old, sizeof old) || chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir";
    configtest::reset();
    std::string out = configtest::capture_stdout([] { parse_ini_file(); });
    if (chdir(old) != 0) ADD_FAILURE() << "chdir back";
    return out;
}

struct Case {
    const char *name;
    std::string file;
    std::function<void(Settings &)> change; // what the file changes in the defaults
};

std::string long_line(size_t before, const std::string &tail) {
    return std::string(before, 'x') + tail;
}

} // namespace

TEST(SettingsFile, EachKindOfLineLeavesItsValues) {
    const Case cases[] = {
        {"lower-case key changes nothing", "sample rate:8000\n", [](Settings &) {}},
        {"blank before the key changes nothing", " Sample rate:8000\n", [](Settings &) {}},
        {"blank before the colon changes nothing", "Sample rate :8000\n", [](Settings &) {}},
        {"blanks and a tab after the colon", "Sample rate: \t8000\n",
         [](Settings &s) { s.SampleRate = 8000; }},
        {"the key's blank may be left out", "Samplerate:8000\n",
         [](Settings &s) { s.SampleRate = 8000; }},
        {"the key's blank may be a run of blanks and tabs", "DB/octave \t  gain:7\n",
         [](Settings &s) { s.gain = 7; }},
        {"a blank where the key has none", "Sample ra te:8000\n", [](Settings &) {}},
        {"the last of repeated keys wins", "FFT length:512\nFFT length:256\n",
         [](Settings &s) { s.fftlen = 256; }},
        {"32-bit reference frequency", "Reference frequency:100000\n",
         [](Settings &s) { s.ref_freq = 100000; }},
        {"a partial colour keeps the rest", "Background color:10,20\n",
         [](Settings &s) {
             s.background = {10, 20, 20};
         }},
        {"a blank before a comma stops the colour", "Graph color:10 ,20,30\n",
         [](Settings &s) { s.graph.red = 10; }},
        {"blanks after the commas", "Text color:1, 2,\t3\n",
         [](Settings &s) {
             s.text = {1, 2, 3};
         }},
        {"a key with no value sets nothing", "Graph color:\nFFT length:\n", [](Settings &) {}},
        {"a sign with no digit sets nothing", "FFT length:-\nMax amp:+ 3\n", [](Settings &) {}},
        {"conversion stops at the first other character",
         "Sample rate:+22050Hz\nBase db:-0012;comment\nWindow function:5.9\n",
         [](Settings &s) { s.SampleRate = 22050, s.logb = -12, s.windfunc = 5; }},
        {"gain 7 is stored as written", "DB/octave gain:7\n", [](Settings &s) { s.gain = 7; }},
        {"line ends of another system", "Max amp:15\r\nTop db:2\r\n",
         [](Settings &s) { s.ys = 15, s.logs = 2; }},
        {"a 16-bit setting keeps the low 16 bits", "FFT length:70000\nTop db:-65535\n",
         [](Settings &s) { s.fftlen = 4464, s.logs = 1; }},
        {"a 32-bit setting beyond its range stops at the limit",
         "Sample rate:99999999999\nReference frequency:-99999999999\n",
         [](Settings &s) { s.SampleRate = INT32_MAX, s.ref_freq = INT32_MIN; }},
        {"a 300-character line is read as pieces of 199",
         long_line(199, "FFT length:128") + long_line(86, "") + "\n",
         [](Settings &s) { s.fftlen = 128; }},
        {"a value pushed past the first piece is lost",
         "FFT length:" + std::string(188, ' ') + "512\n", [](Settings &) {}},
        {"every key",
         "Sample rate:22050\nFFT length:512\nWindow function:3\nLog freq scale:2\n"
         "Log amp scale:1\nBase db:8\nTop db:1\nMax amp:12\nDB/octave gain:9\n"
         "Reference frequency:2000\nBackground color:1,2,3\nClipping warning color:4,5,6\n"
         "Graph color:7,8,9\nTick mark color:10,11,12\nAxis label color:13,14,15\n"
         "Border color:16,17,18\nText color:19,20,21\nCursor upper color:22,23,24\n"
         "Cursor lower color:25,26,27\n",
         [](Settings &s) {
             s.SampleRate = 22050, s.fftlen = 512, s.windfunc = 3, s.logfreq = 2;
             s.logamp = 1, s.logb = 8, s.logs = 1, s.ys = 12, s.gain = 9, s.ref_freq = 2000;
             s.background = {1, 2, 3}, s.warn = {4, 5, 6}, s.graph = {7, 8, 9};
             s.tick = {10, 11, 12}, s.label = {13, 14, 15}, s.border = {16, 17, 18};
             s.text = {19, 20, 21}, s.darkhl = {22, 23, 24}, s.lighthl = {25, 26, 27};
         }},
        {"comments, blank lines and an unterminated last line",
         "; my settings\n\n# FFT length:64\nMax amp:3", [](Settings &s) { s.ys = 3; }},
    };
    for (const Case &c : cases) {
        std::string out = read_ini(c.file);
        Settings want = configtest::defaults;
        c.change(want);
        expect_same(configtest::current(), want, c.name);
        EXPECT_EQ(out, "") << c.name;
    }
}

TEST(SettingsFile, NoFileLeavesTheDefaultsSilently) {
    std::string dir = tolvtest::temp_dir("ini-none");
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    configtest::reset();
    fftlen = 256; // a value the reader must not touch
    std::string out = configtest::capture_stdout([] { parse_ini_file(); });
    ASSERT_EQ(chdir(old), 0);
    Settings want = configtest::defaults;
    want.fftlen = 256;
    expect_same(configtest::current(), want, "no file");
    EXPECT_EQ(out, "");
}
