// The recorder and the exporter, run as a user would and read back through the same FFmpeg
// libraries: a file to a lossless video whose frames are the snapshots and whose sound is the
// file's samples; shareable videos with both streams; every frame's numbers against the screen
// and the cursor; a run ended by a signal; outputs that cannot be made or written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <new>
#include <sstream>
#include <thread>

#include "record/record.h"
#include "support/png.h"
#include "support/run.h"
#include "support/video.h"

namespace {

using Env = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// A fresh directory for a case; its videos go with it once the test has passed, and stay to be
// looked at when it failed.
struct Workdir {
    std::string path;
    explicit Workdir(const std::string &tag) : path(tolvtest::temp_dir(tag)) {}
    ~Workdir() {
        if (!::testing::Test::HasFailure()) std::filesystem::remove_all(path);
    }
};

// A deterministic headless run in dir; env adds to and overrides the defaults.
tolvtest::RunResult run(const std::string &dir, Env env,
                        const std::vector<std::string> &args = {}) {
    Env all = {{"TOLV_PACE", "fast"}, {"TOLV_VIDEO", "headless"}};
    for (auto &[k, v] : env)
        all[k] = v;
    return tolvtest::run_tolv(args, all, dir, nullptr, 120);
}

// A mono 16-bit WAV at rate: a tone, or a logarithmic sweep from 100 Hz to 8 kHz.
std::vector<int16_t> write_wav(const std::string &path, int rate, bool sweep, double seconds) {
    const int64_t n = static_cast<int64_t>(rate * seconds);
    std::vector<int16_t> s(static_cast<size_t>(n));
    double phase = 0;
    for (int64_t i = 0; i < n; i++) {
        const double f = sweep ? 100 * std::pow(80.0, static_cast<double>(i) / n) : 1000;
        s[i] = static_cast<int16_t>(std::lround(12000 * std::sin(phase)));
        phase += 2 * M_PI * f / rate;
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error("cannot write " + path);
    sf_write_short(f, s.data(), n);
    sf_close(f);
    return s;
}

// A snapshot's pixels as RGB24, each pixel scale × scale.
std::vector<uint8_t> snapshot_rgb(const std::string &path, int scale) {
    tolvtest::IndexedPng png = tolvtest::read_indexed_png(path);
    const int w = png.width * scale, h = png.height * scale;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const auto &c = png.palette[png.at(x / scale, y / scale)];
            std::copy(c.begin(), c.end(), rgb.begin() + (static_cast<size_t>(y) * w + x) * 3);
        }
    return rgb;
}

// Pixels that differ, and the mean absolute difference of the components.
struct Difference {
    int64_t pixels = 0;
    double mean = 0;
};
Difference compare(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    Difference d;
    if (a.size() != b.size()) return {-1, 255};
    double sum = 0;
    for (size_t i = 0; i < a.size(); i += 3) {
        bool differs = false;
        for (size_t k = 0; k < 3; k++) {
            sum += std::abs(a[i + k] - b[i + k]);
            differs |= a[i + k] != b[i + k];
        }
        d.pixels += differs;
    }
    d.mean = sum / static_cast<double>(a.size());
    return d;
}

// The first output frame that shows block k: frame n shows the latest block begun by n / fps.
int64_t first_frame(int64_t k, int fftlen, int rate, int fps) {
    return (k * fftlen * fps + rate - 1) / rate;
}

// The numbers of one exported frame, from a JSON line or a CSV row.
struct Numbers {
    int64_t block = -1;
    double time = -1;
    std::map<std::string, std::string> settings;
    std::vector<int> heights, bins;
    std::vector<double> db; // NAN where the column shows no bin
};

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, sep);)
        out.push_back(item);
    if (!s.empty() && s.back() == sep) out.push_back("");
    return out;
}

// A JSON field's text: an array's inside, a string's letters or a number.
std::string json_field(const std::string &line, const std::string &key) {
    const std::string at = "\"" + key + "\":";
    size_t p = line.find(at);
    if (p == std::string::npos) return "<missing>";
    p += at.size();
    if (line[p] == '[') return line.substr(p + 1, line.find(']', p) - p - 1);
    if (line[p] == '"') return line.substr(p + 1, line.find('"', p + 1) - p - 1);
    return line.substr(p, line.find_first_of(",}", p) - p);
}

double level(const std::string &s) {
    return s.empty() || s == "null" ? NAN : std::stod(s);
}

const char *setting_names[] = {"rate", "fftlen",   "logfreq", "logamp", "windfunc", "window",
                               "gain", "ref_freq", "ys",      "logb",   "logs"};

Numbers parse_json(const std::string &line) {
    Numbers n;
    n.block = std::stoll(json_field(line, "block"));
    n.time = std::stod(json_field(line, "time"));
    for (const char *k : setting_names)
        n.settings[k] = json_field(line, k);
    for (const std::string &v : split(json_field(line, "heights"), ','))
        n.heights.push_back(std::stoi(v));
    for (const std::string &v : split(json_field(line, "bins"), ','))
        n.bins.push_back(std::stoi(v));
    for (const std::string &v : split(json_field(line, "db"), ','))
        n.db.push_back(level(v));
    return n;
}

Numbers parse_csv(const std::vector<std::string> &header, const std::string &row) {
    const std::vector<std::string> cells = split(row, ',');
    std::map<std::string, std::string> by;
    for (size_t i = 0; i < header.size() && i < cells.size(); i++)
        by[header[i]] = cells[i];
    Numbers n;
    n.block = std::stoll(by["block"]);
    n.time = std::stod(by["time"]);
    for (const char *k : setting_names)
        n.settings[k] = by[k];
    for (int i = 0; i < 512; i++) {
        n.heights.push_back(std::stoi(by["height" + std::to_string(i)]));
        n.bins.push_back(std::stoi(by["bin" + std::to_string(i)]));
        n.db.push_back(level(by["db" + std::to_string(i)]));
    }
    return n;
}

// Every frame of an export (its header line first, which describes the columns).
std::vector<Numbers> parse_export(const Lines &lines, bool csv) {
    std::vector<Numbers> frames;
    if (lines.empty()) return frames;
    const std::vector<std::string> header = split(lines[0], ',');
    for (size_t i = 1; i < lines.size(); i++)
        frames.push_back(csv ? parse_csv(header, lines[i]) : parse_json(lines[i]));
    return frames;
}

// Allocations made on this thread while `counting` is set. The sanitizers bring their own
// allocators, which a replaced operator new would not match.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool counted = false;
#else
constexpr bool counted = true;
#endif
thread_local bool counting = false;
thread_local long allocations = 0;

} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Paired with the library's operator delete, which frees what malloc gave.
void *operator new(size_t n) {
    if (counting) ++allocations;
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
#endif

namespace {

double some_level(int16_t bin) {
    return -0.5 * bin;
}

// The frame step's hand-over and the card's samples: no allocation once both files are open
// (the encoder's own thread allocates as it likes).
TEST(RecordFrameStep, HandsOverWithoutAllocating) {
    if (!counted) GTEST_SKIP() << "the sanitizer's allocator is not counted";
    const Workdir work("record-alloc");
    const std::string &dir = work.path;
    setenv("TOLV_RECORD", (dir + "/out.mkv").c_str(), 1);
    setenv("TOLV_EXPORT", (dir + "/out.csv").c_str(), 1);
    setenv("TOLV_SCALE", "1", 1);
    tolv::record::open();
    int16_t x[512], lasty[512];
    for (int i = 0; i < 512; i++)
        x[i] = i % 3 == 2 ? -1 : static_cast<int16_t>(i),
        lasty[i] = static_cast<int16_t>(100 + i % 281);
    const RecordedFrame frame = {44100, 1024, 0, 1, 0, "Hamming", 0,
                                 1000,  10,   6, 0, x, lasty,     some_level};
    std::vector<int16_t> block(1024, 1000);
    auto step = [&] {
        tolv::record::audio(block.data(), block.size());
        RecordFrame(&frame);
    };
    step(); // the first frame makes the file
    counting = true;
    for (int k = 0; k < 200; k++)
        step();
    counting = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(tolv::record::close());
    unsetenv("TOLV_RECORD");
    unsetenv("TOLV_EXPORT");
    unsetenv("TOLV_SCALE");
    EXPECT_EQ(tolvtest::read_lines(dir + "/out.csv").size(), 1u + 201u);
    const tolvtest::DecodedVideo v = tolvtest::decode_video(dir + "/out.mkv", {});
    EXPECT_GT(v.frame_count, 0);
}

TEST(RecordMkv, FramesAreTheSnapshotsAndTheSoundIsTheFile) {
    struct Case {
        const char *name;
        int rate, fftlen, fps;
        bool sweep;
        double seconds;
    } cases[] = {
        {"a tone in 1024-point blocks, fewer blocks than frames", 44100, 1024, 60, false, 2.5},
        {"a sweep in 256-point blocks, more blocks than frames", 22050, 256, 30, true, 2.05},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Workdir work("record-mkv");
        const std::string &dir = work.path;
        const std::vector<int16_t> source = write_wav(dir + "/in.wav", c.rate, c.sweep, c.seconds);
        const std::vector<std::string> args = {"-S" + std::to_string(c.rate),
                                               "-F" + std::to_string(c.fftlen)};
        const Env file = {{"TOLV_AUDIO", "file:in.wav"}};

        // The whole file, to its end.
        Env whole = file;
        whole["TOLV_KEYS"] = "wait:1000000 Esc";
        whole["TOLV_RECORD"] = "out.mkv";
        whole["TOLV_RECORD_FPS"] = std::to_string(c.fps);
        whole["TOLV_EXPORT"] = "all.json";
        whole["TOLV_SNAPSHOT"] = "last.png";
        auto res = run(dir, whole, args);
        ASSERT_EQ(res.status, 0) << res.err;
        const int64_t drawn =
            static_cast<int64_t>(tolvtest::read_lines(dir + "/all.json").size()) - 1;
        ASSERT_GT(drawn, 4);
        ASSERT_LE(drawn, static_cast<int64_t>(source.size()) / c.fftlen);

        // The same run ended after a few blocks, and halfway: what the screen showed then.
        // A block shorter than a frame may show in none; the next one then serves.
        const int64_t frames = (static_cast<int64_t>(source.size()) * c.fps + c.rate - 1) / c.rate;
        struct Moment {
            int64_t block;
            std::string png;
            int64_t from, to; // its frames
        };
        std::vector<Moment> moments;
        for (int64_t wait : {int64_t{2}, drawn / 2}) {
            for (int64_t tries = 0; tries < 4; tries++, wait++) {
                Env part = file;
                part["TOLV_KEYS"] = "wait:" + std::to_string(wait) + " Esc";
                const std::string tag = std::to_string(wait);
                part["TOLV_EXPORT"] = "part" + tag + ".json";
                part["TOLV_SNAPSHOT"] = "part" + tag + ".png";
                auto r = run(dir, part, args);
                ASSERT_EQ(r.status, 0) << r.err;
                const int64_t k = static_cast<int64_t>(
                                      tolvtest::read_lines(dir + "/part" + tag + ".json").size()) -
                                  2;
                const int64_t from = first_frame(k, c.fftlen, c.rate, c.fps);
                const int64_t to = first_frame(k + 1, c.fftlen, c.rate, c.fps);
                if (k >= 0 && to > from) {
                    moments.push_back({k, dir + "/part" + tag + ".png", from, to});
                    break;
                }
            }
        }
        ASSERT_EQ(moments.size(), 2u);
        // From the last block on, the screen as the run left it.
        moments.push_back({drawn - 1, dir + "/last.png",
                           first_frame(drawn - 1, c.fftlen, c.rate, c.fps), frames});
        ASSERT_LT(moments.back().from, frames) << "a case whose last block shows in a frame";

        std::set<int64_t> keep;
        for (const Moment &m : moments)
            keep.insert({m.from, m.to - 1});
        const tolvtest::DecodedVideo v = tolvtest::decode_video(dir + "/out.mkv", keep);
        EXPECT_EQ(v.codecs, (std::vector<std::string>{"ffv1", "flac"}));
        EXPECT_EQ(v.bad_packets, 0);
        EXPECT_EQ(v.width, 1280);
        EXPECT_EQ(v.height, 960);
        // The picture lasts as long as the sound, to the frame.
        EXPECT_EQ(v.frame_count, frames);
        EXPECT_NEAR(v.picture_end, static_cast<double>(source.size()) / c.rate, 1.0 / c.fps);
        EXPECT_NEAR(v.duration, static_cast<double>(source.size()) / c.rate, 1.0 / c.fps);

        // Every sample of the file, the part after the last whole block included.
        EXPECT_EQ(v.sample_rate, c.rate);
        EXPECT_TRUE(v.samples == source)
            << v.samples.size() << " samples decoded of " << source.size();

        // Each block's first and last frames are the screen after it, pixel for pixel.
        std::map<int64_t, const std::vector<uint8_t> *> kept;
        for (size_t i = 0; i < v.kept.size(); i++)
            kept[v.kept_index[i]] = &v.kept[i];
        for (const Moment &m : moments) {
            const std::vector<uint8_t> want = snapshot_rgb(m.png, 2);
            for (int64_t n : {m.from, m.to - 1}) {
                ASSERT_TRUE(kept.count(n)) << "frame " << n;
                EXPECT_EQ(compare(*kept[n], want).pixels, 0)
                    << "frame " << n << " against the screen after block " << m.block;
            }
        }
    }
}

TEST(RecordShared, Mp4AndWebmHoldBothStreamsForTheWholeRun) {
    struct Case {
        const char *name, *file;
        std::vector<std::string> codecs;
    } cases[] = {
        {"mp4", "out.mp4", {"h264", "aac"}},
        {"webm", "out.webm", {"vp9", "opus"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Workdir work("record-shared");
        const std::string &dir = work.path;
        auto res = run(dir, {{"TOLV_AUDIO", "tone:1000"},
                             {"TOLV_KEYS", "wait:200 Esc"},
                             {"TOLV_RECORD", c.file},
                             {"TOLV_SCALE", "1"},
                             {"TOLV_EXPORT", "all.json"},
                             {"TOLV_SNAPSHOT", "last.png"}});
        ASSERT_EQ(res.status, 0) << res.err;
        const int64_t drawn =
            static_cast<int64_t>(tolvtest::read_lines(dir + "/all.json").size()) - 1;
        const tolvtest::DecodedVideo v = tolvtest::decode_video(dir + "/" + c.file, {});
        EXPECT_EQ(v.codecs, c.codecs);
        EXPECT_EQ(v.bad_packets, 0);
        EXPECT_EQ(v.width, 640);
        EXPECT_EQ(v.height, 480);
        // The run's blocks, and no more than the one being filled when it ended.
        const double shown = drawn * 1024.0 / 44100;
        EXPECT_GE(v.picture_end, shown - 1.0 / 60);
        EXPECT_LE(v.picture_end, shown + 2 * 1024.0 / 44100);
        EXPECT_NEAR(v.sound_end, v.picture_end, 1.0 / 60);
        EXPECT_NEAR(v.duration, v.picture_end, 1.0 / 60);
        EXPECT_NEAR(static_cast<double>(v.frame_count), v.picture_end * 60, 1.0);
        if (c.codecs[0] == "h264") {
            // Whole before it has all arrived: the index precedes the pictures.
            auto at = [&](const char *box) {
                return std::find(v.top_boxes.begin(), v.top_boxes.end(), box) - v.top_boxes.begin();
            };
            EXPECT_LT(at("moov"), at("mdat"));
            EXPECT_LT(at("mdat"), static_cast<long>(v.top_boxes.size()));
        }
        // Lossy, but the screen: the last frame is close to the last snapshot.
        const tolvtest::DecodedVideo last =
            tolvtest::decode_video(dir + "/" + c.file, {v.frame_count - 1});
        ASSERT_EQ(last.kept.size(), 1u);
        EXPECT_LT(compare(last.kept[0], snapshot_rgb(dir + "/last.png", 1)).mean, 4.0);
    }
}

// The level of bin 100 as the cursor readout shows it: the last "... db" line of the trace.
double cursor_level(const std::string &trace) {
    double found = NAN;
    for (const std::string &l : tolvtest::read_lines(trace)) {
        const std::string head = "outtextxy 0 46 \"";
        if (l.rfind(head, 0) == 0) found = std::stod(l.substr(head.size()));
    }
    return found;
}

TEST(RecordExport, HeightsAreTheScreensBarsAndLevelsWhatTheCursorReads) {
    struct Case {
        const char *name, *path;
        bool csv;
    } cases[] = {
        {"json lines", "numbers.json", false},
        {"csv", "numbers.csv", true},
        {"standard output", "-", false},
    };
    // A tone on bin 100 exactly; the cursor moves from bin 0 to it by ten Ctrl+Right.
    const std::string tone = "tone:" + std::to_string(100 * 44100.0 / 1024);
    std::string keys = "wait:6 snap:held.png Space";
    for (int i = 0; i < 10; i++)
        keys += " Ctrl+Right";
    keys += " Esc";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Workdir work("record-export");
        const std::string &dir = work.path;
        auto res = run(dir,
                       {{"TOLV_AUDIO", tone},
                        {"TOLV_KEYS", keys},
                        {"TOLV_EXPORT", c.path},
                        {"TOLV_TRACE", "trace.txt"}},
                       {"-W2"});
        ASSERT_EQ(res.status, 0) << res.err;
        Lines lines;
        if (std::string(c.path) == "-") {
            for (const std::string &l : split(res.out, '\n'))
                if (!l.empty()) lines.push_back(l);
        } else {
            lines = tolvtest::read_lines(dir + "/" + c.path);
        }
        const std::vector<Numbers> frames = parse_export(lines, c.csv);
        ASSERT_GE(frames.size(), 2u);
        EXPECT_NE(lines[0].find(c.csv ? "height511" : "\"heights\""), std::string::npos)
            << "the header line names the columns";
        for (size_t k = 0; k < frames.size(); k++) {
            EXPECT_EQ(frames[k].block, static_cast<int64_t>(k));
            EXPECT_DOUBLE_EQ(frames[k].time, std::round(k * 1024.0 / 44100 * 1e6) / 1e6);
        }
        const Numbers &last = frames.back();
        EXPECT_EQ(last.settings.at("rate"), "44100");
        EXPECT_EQ(last.settings.at("fftlen"), "1024");
        EXPECT_EQ(last.settings.at("window"), "Blackman");
        EXPECT_EQ(last.settings.at("windfunc"), "2");
        EXPECT_EQ(last.settings.at("logb"), "6");
        ASSERT_EQ(last.heights.size(), 512u);
        ASSERT_EQ(last.db.size(), 512u);

        // The bars the screen showed when the cursor came: each column lit from its top to the
        // base line at row 380.
        tolvtest::IndexedPng png = tolvtest::read_indexed_png(dir + "/held.png");
        for (int i = 0; i < 512; i++) {
            int top = 380;
            while (top > 100 && (png.at(64 + i, top - 1) & 1))
                --top;
            EXPECT_EQ(last.heights[i], 380 - top) << "column " << i;
        }

        // The peak is bin 100, at the level the cursor reads there.
        int peak = -1;
        for (int i = 0; i < 512; i++)
            if (last.bins[i] >= 0 && (peak < 0 || last.db[i] > last.db[peak])) peak = i;
        ASSERT_GE(peak, 0);
        EXPECT_EQ(last.bins[peak], 100);
        EXPECT_GT(last.heights[peak], 20);
        EXPECT_NEAR(last.db[peak], cursor_level(dir + "/trace.txt"), 0.0006);
        for (int i = 0; i < 512; i++)
            EXPECT_EQ(std::isnan(last.db[i]), last.bins[i] == -1) << "column " << i;
    }
}

// A run in the background, ended by a signal once it has recorded a while.
TEST(RecordSignal, InterruptedRecordingIsPlayable) {
    struct Case {
        const char *name, *file;
        int sig;
    } cases[] = {
        {"SIGTERM, mkv", "out.mkv", SIGTERM},
        {"SIGINT, mp4", "out.mp4", SIGINT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Workdir work("record-signal");
        const std::string &dir = work.path;
        const std::string trace = dir + "/trace.txt";
        // SIGINT reaches a background child only when it is not ignored there.
        signal(SIGINT, SIG_DFL);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("TOLV_AUDIO", "tone:1000", 1);
            setenv("TOLV_PACE", "realtime", 1);
            setenv("TOLV_VIDEO", "headless", 1);
            setenv("TOLV_KEYS", "wait:100000 q", 1);
            setenv("TOLV_RECORD", c.file, 1);
            setenv("TOLV_SCALE", "1", 1);
            setenv("TOLV_TRACE", trace.c_str(), 1);
            execl(TOLV_BINARY, TOLV_BINARY, (char *)nullptr);
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // Bounded wait (not a measurement) for a dozen blocks.
        bool reached = false;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !reached && std::chrono::steady_clock::now() < end;) {
            size_t completes = 0;
            for (const std::string &l : tolvtest::read_lines(trace))
                completes += l.rfind("complete #", 0) == 0;
            reached = completes >= 12;
            if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, c.sig);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(reached) << "the run did not get going";
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        const tolvtest::DecodedVideo v = tolvtest::decode_video(dir + "/" + c.file, {});
        ASSERT_EQ(v.codecs.size(), 2u);
        EXPECT_EQ(v.bad_packets, 0);
        EXPECT_GE(v.frame_count, 12 * 1024 * 60 / 44100);
        EXPECT_NEAR(v.sound_end, v.picture_end, 1.0 / 60);
    }
}

// Standard error on a terminal shows how far the recording has got: done / the file's length,
// and the speed; elsewhere nothing is said while all goes well.
TEST(RecordProgress, ALineOnATerminalOnly) {
    const Workdir work("record-progress");
    const std::string &dir = work.path;
    write_wav(dir + "/in.wav", 44100, true, 1.5);
    const Env env = {{"TOLV_AUDIO", "file:in.wav"},
                     {"TOLV_KEYS", "wait:1000000 Esc"},
                     {"TOLV_RECORD", "out.mp4"},
                     {"TOLV_SCALE", "1"}};
    auto plain = run(dir, env);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find("recorded"), std::string::npos) << plain.err;

    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(slave, 2);
        close(master);
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("TOLV_PACE", "fast", 1);
        setenv("TOLV_VIDEO", "headless", 1);
        for (auto &[k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        execl(TOLV_BINARY, TOLV_BINARY, (char *)nullptr);
        _exit(127);
    }
    close(slave);
    std::string seen;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        seen.append(buf, static_cast<size_t>(n));
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_NE(seen.find("tolv: out.mp4: 0:01.5 / 0:01.5 recorded, "), std::string::npos) << seen;
    EXPECT_NE(seen.find("x real time"), std::string::npos) << seen;
}

// A disk that fills while the video is written: here a file size limit, so the writes past it
// fail as they would on a full disk.
TEST(RecordFailure, ADiskThatFillsMidRunLeavesWhatWasWrittenPlayable) {
    for (const char *file : {"out.mkv", "out.mp4", "out.webm"}) {
        SCOPED_TRACE(file);
        const Workdir work("record-filled");
        const std::string &dir = work.path;
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            int err = open((dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 0);
            dup2(null, 1);
            dup2(err, 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{600 * 1024, 600 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            setenv("TOLV_AUDIO", "noise", 1);
            setenv("TOLV_PACE", "fast", 1);
            setenv("TOLV_VIDEO", "headless", 1);
            setenv("TOLV_KEYS", "wait:1200 Esc", 1);
            setenv("TOLV_SCALE", "1", 1);
            setenv("TOLV_RECORD", file, 1);
            execl(TOLV_BINARY, TOLV_BINARY, (char *)nullptr);
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        int st = 0;
        waitpid(pid, &st, 0);
        const std::string err = tolvtest::read_file(dir + "/err.txt");
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st << "\n" << err;
        EXPECT_NE(err.find(std::string("cannot write video '") + file + "': File too large"),
                  std::string::npos)
            << err;
        const tolvtest::DecodedVideo v = tolvtest::decode_video(dir + "/" + file, {});
        EXPECT_EQ(v.codecs.size(), 2u);
        EXPECT_LE(v.bad_packets, 1) << "only the packet cut off";
        EXPECT_GT(v.frame_count, 10);
        EXPECT_GT(v.sample_count, 10 * 44100 / 60);
    }
}

TEST(RecordFailure, WhatCannotBeMadeOrWrittenEndsWithOneLineAndStatus1) {
    struct Case {
        const char *name;
        Env env;
        std::vector<std::string> said; // all in the one line
    } cases[] = {
        {"mp4 on a full disk",
         {{"TOLV_RECORD", "full.mp4"}},
         {"full.mp4", "No space left on device"}},
        {"mkv on a full disk",
         {{"TOLV_RECORD", "full.mkv"}},
         {"full.mkv", "No space left on device"}},
        {"export on a full disk", {{"TOLV_EXPORT", "full.json"}}, {"full.json", "No space left"}},
        {"csv on a full disk", {{"TOLV_EXPORT", "full.csv"}}, {"full.csv", "No space left"}},
        {"a folder that is not there",
         {{"TOLV_RECORD", "none/out.mkv"}},
         {"none/out.mkv", "No such file"}},
        {"a container it does not know", {{"TOLV_RECORD", "out.avi"}}, {"out.avi", ".mkv", ".mp4"}},
        {"a frame rate of 0",
         {{"TOLV_RECORD", "out.mkv"}, {"TOLV_RECORD_FPS", "0"}},
         {"TOLV_RECORD_FPS", "1 to 240"}},
        {"a scale of 17",
         {{"TOLV_RECORD", "out.mkv"}, {"TOLV_SCALE", "17"}},
         {"TOLV_SCALE", "1 to 16"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Workdir work("record-failure");
        const std::string &dir = work.path;
        for (const char *full : {"full.mp4", "full.mkv", "full.json", "full.csv"})
            ASSERT_EQ(symlink("/dev/full", (dir + "/" + full).c_str()), 0);
        Env env = c.env;
        env["TOLV_AUDIO"] = "tone:1000";
        env["TOLV_KEYS"] = "wait:100 Esc";
        auto res = run(dir, env);
        EXPECT_EQ(res.status, 1) << res.err;
        const Lines lines = split(res.err, '\n');
        int matching = 0;
        for (const std::string &l : lines) {
            bool all = l.rfind("tolv: ", 0) == 0;
            for (const std::string &s : c.said)
                all = all && l.find(s) != std::string::npos;
            matching += all;
        }
        EXPECT_EQ(matching, 1) << res.err;
    }
}

// The encoder is a module of its own: a run maps FFmpeg only when it records, and a tolv whose
// module is missing still runs, refusing a recording in one line that names where it looked.
TEST(RecordModule, OpenedOnlyForARecording) {
    const Workdir work("record-module");
    const std::string &dir = work.path;
    Env env = {{"TOLV_AUDIO", "tone:1000"}, {"TOLV_KEYS", "wait:100 Esc"}, {"LD_DEBUG", "files"}};
    auto plain = run(dir, env);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.err.find("file=libsndfile"), std::string::npos) << "no loader output";
    EXPECT_EQ(plain.err.find("libavcodec"), std::string::npos);
    EXPECT_EQ(plain.err.find("/video.so"), std::string::npos);
    env["TOLV_RECORD"] = "out.mkv";
    auto recorded = run(dir, env);
    EXPECT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_NE(recorded.err.find("/video.so [0];  dynamically loaded by"), std::string::npos);
    EXPECT_NE(recorded.err.find("libavcodec"), std::string::npos);
    EXPECT_GT(tolvtest::decode_video(dir + "/out.mkv", {}).frame_count, 0);
}

TEST(RecordModule, MissingModuleRefusesOnlyTheRecording) {
    const Workdir work("record-no-module");
    const std::string &dir = work.path;
    ASSERT_EQ(tolvtest::run_shell("mkdir '" + dir + "/bin' && cp '" TOLV_BINARY "' '" + dir +
                                  "/bin/tolv'")
                  .status,
              0);
    const std::string go = "cd '" + dir + "' && TOLV_AUDIO=tone:1000 TOLV_VIDEO=headless "
                           "TOLV_PACE=fast TOLV_KEYS='wait:100 Esc' ";
    auto plain = tolvtest::run_shell(go + "bin/tolv");
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    auto recorded = tolvtest::run_shell(go + "TOLV_RECORD=out.mkv bin/tolv");
    EXPECT_EQ(recorded.status, 1);
    ASSERT_EQ(std::count(recorded.err.begin(), recorded.err.end(), '\n'), 1) << recorded.err;
    const Lines lines = split(recorded.err, '\n');
    EXPECT_EQ(lines[0].rfind("tolv: TOLV_RECORD 'out.mkv': cannot load the video encoder: " + dir +
                                 "/" TOLV_MODULE_DIR "/video.so: cannot open shared object file",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(access((dir + "/out.mkv").c_str(), F_OK), 0) << "no file is made";
}

} // namespace
