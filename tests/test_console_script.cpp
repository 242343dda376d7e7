// The key script: what its items mean, when each key is released, and how getch and kbhit
// deliver it in the running program.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "console/console.h"
#include "console/keys.h"
#include "console/session.h"
#include "support/png.h"
#include "support/run.h"

using namespace tolv::keys;
using std::chrono::milliseconds;

namespace {

// The reads getch gives for the keys of a script, in order.
std::vector<int> reads(const std::vector<Item> &items) {
    std::vector<int> r;
    for (const Item &it : items) {
        EXPECT_EQ(it.kind, Item::Press);
        if (it.key.extended) r.push_back(0);
        r.push_back(it.key.code);
    }
    return r;
}

TEST(KeyScript, KeysParseToTheReadsGetchGives) {
    struct Case {
        const char *name, *text;
        std::vector<int> reads;
    } cases[] = {
        {"printable as typed", "w W q 1 ~ F", {119, 87, 113, 49, 126, 70}},
        {"names in any case", "Esc esc ESC space Enter TAB backspace", {27, 27, 27, 32, 13, 9, 8}},
        {"arrows", "Up Down Left Right", {0, 72, 0, 80, 0, 75, 0, 77}},
        {"ctrl arrows", "Ctrl+Left ctrl+right", {0, 115, 0, 116}},
        {"editing keys", "Home End PgUp PgDn Ins Del", {0, 71, 0, 79, 0, 73, 0, 81, 0, 82, 0, 83}},
        {"function keys", "F1 f2 F9 F10", {0, 59, 0, 60, 0, 67, 0, 68}},
        {"any white space", "\n\ta \r\n  b\t", {97, 98}},
        {"empty", "   ", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Item> items;
        std::string error;
        ASSERT_TRUE(parse(c.text, &items, &error)) << error;
        EXPECT_EQ(reads(items), c.reads);
    }
}

TEST(KeyScript, WaitSleepAndSnapCarryTheirValues) {
    std::vector<Item> items;
    std::string error;
    ASSERT_TRUE(
        parse("wait:0 WAIT:50 sleep:20 Sleep:999999999 snap:out/a.png b snap:x:y", &items, &error))
        << error;
    std::vector<Item> want = {
        {Item::Wait, {}, 0, ""},          {Item::Wait, {}, 50, ""},
        {Item::Sleep, {}, 20, ""},        {Item::Sleep, {}, 999999999, ""},
        {Item::Snap, {}, 0, "out/a.png"}, {Item::Press, plain('b'), 0, ""},
        {Item::Snap, {}, 0, "x:y"},
    };
    EXPECT_EQ(items, want);
}

TEST(KeyScript, BadItemsAreRefusedWithWhatIsAccepted) {
    struct Case {
        const char *text, *item, *says;
    } cases[] = {
        {"a foo b", "'foo'", "items are: a printable character, Esc"},
        {"F11", "'F11'", "F1...F10"},
        {"F0", "'F0'", "F1...F10"},
        {"F01", "'F01'", "F1...F10"},
        {"Ctrl+Up", "'Ctrl+Up'", "Ctrl+Left, Ctrl+Right"},
        {"\xc3\xa9", "'\xc3\xa9'", "printable character"},
        {"wait:", "'wait:'", "whole number of blocks"},
        {"wait:x", "'wait:x'", "whole number of blocks"},
        {"wait:-1", "'wait:-1'", "whole number of blocks"},
        {"wait:1000000000", "'wait:1000000000'", "below 1000000000"},
        {"sleep:1.5", "'sleep:1.5'", "whole number of milliseconds"},
        {"snap:", "'snap:'", "snap:PATH"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Item> items;
        std::string error;
        EXPECT_FALSE(parse(c.text, &items, &error));
        EXPECT_NE(error.find(c.item), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    }
}

TEST(KeyScript, AtPathReadsTheScriptFromAFile) {
    std::string dir = tolvtest::temp_dir("keyscript");
    tolvtest::write_file(dir + "/keys.txt", "wait:2\nUp\n\nEsc\n");
    std::vector<Item> items;
    std::string error;
    ASSERT_TRUE(load(("@" + dir + "/keys.txt").c_str(), &items, &error)) << error;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].kind, Item::Wait);
    EXPECT_EQ(items[1].key, extended(Up));
    EXPECT_EQ(items[2].key, plain(27));

    EXPECT_FALSE(load(("@" + dir + "/none.txt").c_str(), &items, &error));
    EXPECT_NE(error.find(dir + "/none.txt"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// One look at the script: the card's count, whether it stopped, the time since the start;
// then what the script must say, and whether the key is read at that moment.
struct Step {
    uint64_t blocks;
    bool stopped;
    int ms;
    Script::State want;
    int key = -1;      // the first read of the Ready key
    bool take = false; // read the key now
    std::vector<std::string> snaps = {};
};

TEST(KeyScript, KeysAreReleasedByBlocksTimeAndTheCardStopping) {
    struct Case {
        const char *name, *text;
        std::vector<Step> steps;
    } cases[] = {
        {"wait counts blocks from the start",
         "wait:3 a",
         {{0, false, 0, Script::Held},
          {2, false, 9, Script::Held},
          {3, false, 9, Script::Ready, 'a', true},
          {3, false, 9, Script::Ended}}},
        {"waits in a row add up",
         "wait:2 wait:2 a",
         {{3, false, 0, Script::Held}, {4, false, 0, Script::Ready, 'a'}}},
        {"a wait counts from the read of the key before it",
         "a wait:2 b",
         {{5, false, 0, Script::Ready, 'a', true},
          {6, false, 0, Script::Held},
          {7, false, 0, Script::Ready, 'b'}}},
        {"a card that stopped for good releases a wait",
         "wait:100 a wait:5 b",
         {{3, false, 0, Script::Held},
          {3, true, 0, Script::Ready, 'a', true},
          {3, true, 0, Script::Ready, 'b'}}},
        {"sleep counts time from the read of the key before it",
         "a sleep:10 b",
         {{0, false, 100, Script::Ready, 'a', true},
          {0, false, 109, Script::Held},
          {0, false, 110, Script::Ready, 'b'}}},
        {"a wait after a sleep counts from the sleep's end",
         "sleep:10 wait:2 a",
         {{4, false, 5, Script::Held},
          {5, false, 10, Script::Held},
          {6, false, 20, Script::Held},
          {7, false, 20, Script::Ready, 'a'}}},
        {"a snapshot is due once the items before it are done, and only once",
         "wait:2 snap:one.png a snap:two.png",
         {{1, false, 0, Script::Held},
          {2, false, 0, Script::Ready, 'a', false, {"one.png"}},
          {2, false, 0, Script::Ready, 'a', true},
          {2, false, 0, Script::Ended, -1, false, {"two.png"}}}},
        {"an extended key is one item",
         "Up",
         {{0, false, 0, Script::Ready, 0, true}, {0, false, 0, Script::Ended}}},
        {"an empty script is used up", "", {{0, false, 0, Script::Ended}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Item> items;
        std::string error;
        ASSERT_TRUE(parse(c.text, &items, &error)) << error;
        Script::Clock::time_point t0{};
        Script script(items, t0);
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step &s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            Script::Now now{s.blocks, s.stopped, t0 + milliseconds(s.ms)};
            std::vector<std::string> snaps;
            ASSERT_EQ(script.advance(now, &snaps), s.want);
            EXPECT_EQ(snaps, s.snaps);
            if (s.want == Script::Ready) {
                Key k = script.key();
                EXPECT_EQ(k.extended ? 0 : k.code, s.key) << "the first read of the key";
            }
            if (s.take) script.take(now);
        }
    }
}

// The console itself, in this process, on a card that was never opened (it counts as
// stopped for good, so waits do not hold).
struct ConsoleScript : ::testing::Test {
    void use(const char *keys) {
        setenv("TOLV_KEYS", keys, 1);
        tolv::console::restart();
    }
    void TearDown() override {
        unsetenv("TOLV_KEYS");
        tolv::console::restart();
    }
};

TEST_F(ConsoleScript, GetchGivesTheKeysThenEscForever) {
    use("w Ctrl+Right wait:1000 Enter");
    EXPECT_EQ(getch(), 'w');
    EXPECT_EQ(getch(), 0);
    EXPECT_EQ(getch(), 116);
    EXPECT_EQ(getch(), 13);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(getch(), 27);
}

TEST_F(ConsoleScript, KbhitTellsWithoutConsuming) {
    use("a Left");
    EXPECT_EQ(kbhit(), 1);
    EXPECT_EQ(kbhit(), 1);
    EXPECT_EQ(getch(), 'a');
    EXPECT_EQ(getch(), 0);
    EXPECT_EQ(kbhit(), 1) << "the scan code is still to be read";
    EXPECT_EQ(getch(), 75);
    EXPECT_EQ(kbhit(), 1) << "used up: Esc is waiting";
    EXPECT_EQ(getch(), 27);
}

TEST_F(ConsoleScript, InterruptAndTerminateAreEscWhateverTheScriptHolds) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        use("sleep:100000 a");
        EXPECT_EQ(kbhit(), 0);
        raise(sig);
        EXPECT_EQ(kbhit(), 1);
        EXPECT_EQ(getch(), 27);
        EXPECT_EQ(getch(), 27);
    }
}

TEST(KeyScriptRun, ABadScriptStopsTheProgramBeforeAnythingStarts) {
    std::string dir = tolvtest::temp_dir("keyscript-bad");
    mkdir((dir + "/a-dir").c_str(), 0700);
    tolvtest::write_file(dir + "/long", std::string(max_script_bytes, ' ') + "q");
    struct Case {
        std::string keys, said;
    } cases[] = {
        {"wait:3 Esq", "unknown key script item 'Esq'"},
        {"@" + dir + "/missing", "No such file or directory"},
        {"@" + dir + "/a-dir", "cannot read key script '" + dir + "/a-dir': Is a directory"},
        {"@/dev/zero", "cannot read key script '/dev/zero': longer than 1 MiB"},
        {"@" + dir + "/long", "longer than 1 MiB"},
    };
    for (const Case &c : cases) {
        const std::string &keys = c.keys;
        SCOPED_TRACE(keys);
        auto r = tolvtest::run_tolv({},
                                    {{"TOLV_KEYS", keys},
                                     {"TOLV_AUDIO", "tone:1000"},
                                     {"TOLV_PACE", "fast"},
                                     {"TOLV_VIDEO", "headless"},
                                     {"TOLV_TRACE", dir + "/trace.txt"}},
                                    dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("tolv: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(tolvtest::read_file(dir + "/trace.txt"), "") << "nothing was called";
    }
}

// @PATH is read once, from whatever can be read: a file at the longest length, standard
// input, a FIFO.
TEST(KeyScriptRun, AtPathReadsAnythingReadableOnce) {
    std::string dir = tolvtest::temp_dir("keyscript-kinds");
    std::string script = "wait:2 q";
    tolvtest::write_file(dir + "/file", script);
    tolvtest::write_file(dir + "/longest",
                         std::string(max_script_bytes - script.size(), ' ') + script);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    struct Case {
        const char *name;
        std::string keys;
        bool on_stdin, through_fifo;
    } cases[] = {
        {"a file", "@" + dir + "/file", false, false},
        {"a file of the longest length", "@" + dir + "/longest", false, false},
        {"standard input, a pipe", "@/dev/stdin", true, false},
        {"a FIFO", "@" + dir + "/fifo", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::thread writer;
        if (c.through_fifo)
            writer = std::thread([&] { tolvtest::write_file(dir + "/fifo", script); });
        auto r = tolvtest::run_tolv({},
                                    {{"TOLV_KEYS", c.keys},
                                     {"TOLV_AUDIO", "tone:1000"},
                                     {"TOLV_PACE", "fast"},
                                     {"TOLV_VIDEO", "headless"},
                                     {"TOLV_TRACE", dir + "/trace.txt"}},
                                    dir, c.on_stdin ? &script : nullptr);
        if (writer.joinable()) writer.join();
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> reads;
        for (const std::string &l : tolvtest::read_lines(dir + "/trace.txt"))
            if (l.rfind("getch", 0) == 0) reads.push_back(l);
        EXPECT_EQ(reads, std::vector<std::string>{"getch -> 113"});
    }
}

// Bar pixels (palette slot 1) inside the graph.
int bar_pixels(const std::string &path) {
    tolvtest::IndexedPng png = tolvtest::read_indexed_png(path);
    int n = 0;
    for (int y = 100; y < 380; y++)
        for (int x = 64; x < 576; x++)
            n += png.at(x, y) == 1;
    return n;
}

TEST(KeyScriptRun, SnapshotsAreTakenWhenTheItemsBeforeThemAreDone) {
    std::string dir = tolvtest::temp_dir("keyscript-snap");
    auto r = tolvtest::run_tolv({},
                                {{"TOLV_KEYS", "snap:first.png wait:3 snap:later.png Esc"},
                                 {"TOLV_AUDIO", "tone:1000"},
                                 {"TOLV_PACE", "fast"},
                                 {"TOLV_VIDEO", "headless"},
                                 {"TOLV_SNAPSHOT", "end.png"}},
                                dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bar_pixels(dir + "/first.png"), 0) << "taken before the first block was drawn";
    EXPECT_GT(bar_pixels(dir + "/later.png"), 0) << "taken after blocks were drawn";
    // Nothing is drawn between the last key test and the end of graphics mode.
    EXPECT_EQ(tolvtest::read_file(dir + "/later.png"), tolvtest::read_file(dir + "/end.png"));
}

TEST(KeyScriptRun, AWaitInABlockingReadEndsWhenNoBlockIsWithTheCard) {
    // Space opens cursor mode, which reads keys with getch: no frame step runs, so no block
    // is handed over and the wait cannot be met by blocks.
    std::string dir = tolvtest::temp_dir("keyscript-idle");
    auto r = tolvtest::run_tolv({},
                                {{"TOLV_KEYS", "wait:2 Space wait:3 Esc"},
                                 {"TOLV_AUDIO", "tone:1000"},
                                 {"TOLV_PACE", "fast"},
                                 {"TOLV_VIDEO", "headless"},
                                 {"TOLV_TRACE", dir + "/trace.txt"}},
                                dir, nullptr, 20);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> tail;
    for (const std::string &l : tolvtest::read_lines(dir + "/trace.txt"))
        if (l.rfind("getch", 0) == 0 || l.rfind("complete", 0) == 0) tail.push_back(l);
    EXPECT_EQ(tail, (std::vector<std::string>{"complete #0", "complete #1", "getch -> 32",
                                              "getch -> 27"}));
}

} // namespace
