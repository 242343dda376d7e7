// Recording a three-minute file to video: seconds against the file's length, for each
// container, beside FFmpeg's own frequency visualiser (showfreqs) writing the same size, frame
// rate and codecs from the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr double length_s = 180;
constexpr int rate = 44100;

const char *const containers[] = {"mkv", "mp4", "webm"};

std::string dir() {
    static std::string d = [] {
        std::string p = TOLV_BENCH_TMP;
        mkdir(p.c_str(), 0755);
        return p;
    }();
    return d;
}

// Three minutes that change in every block, as music does: a melody of two voices over a
// slowly moving bass, with a little noise.
const std::string &song() {
    static std::string path = [] {
        std::string p = dir() + "/three-minutes.wav";
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE *f = sf_open(p.c_str(), SFM_WRITE, &info);
        if (!f) return std::string();
        const int n = static_cast<int>(length_s * rate);
        std::vector<int16_t> s(static_cast<size_t>(n));
        double a = 0, b = 0, c = 0;
        uint32_t noise = 12345;
        for (int i = 0; i < n; i++) {
            const double t = static_cast<double>(i) / rate;
            const int note = static_cast<int>(t * 4) % 12;
            const double fa = 220 * std::pow(2.0, note / 12.0), fb = 1.5 * fa,
                         fc = 55 + 20 * std::sin(t / 7);
            a += 2 * M_PI * fa / rate, b += 2 * M_PI * fb / rate, c += 2 * M_PI * fc / rate;
            noise = noise * 1664525u + 1013904223u;
            const double v = 6000 * std::sin(a) + 3000 * std::sin(b) + 8000 * std::sin(c) +
                             500.0 * (static_cast<int32_t>(noise) / 2147483648.0);
            s[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(v));
        }
        sf_write_short(f, s.data(), n);
        sf_close(f);
        return p;
    }();
    return path;
}

// Runs path with argv and extra environment (TOLV_* of the caller left out), output to
// /dev/null; wall seconds, or -1 when it fails.
double run(const std::vector<std::string> &args, const std::vector<std::string> &extra) {
    std::vector<std::string> env = extra;
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "TOLV_", 5) != 0) env.emplace_back(*e);
    std::vector<char *> envp, argv;
    for (auto &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(end - start).count();
}

void report(benchmark::State &state, double seconds) {
    if (seconds < 0) {
        state.SkipWithError("the program failed");
        return;
    }
    state.SetIterationTime(seconds);
    state.counters["x_length"] = seconds / length_s;
}

// tolv, as a user records a song: fast pacing, headless, the video's defaults (scale 2, 60 fps).
void BM_tolv(benchmark::State &state) {
    const std::string ext = containers[state.range(0)];
    if (song().empty()) return state.SkipWithError("cannot write the song");
    const std::string out = dir() + "/tolv." + ext;
    for (auto _ : state)
        report(state, run({TOLV_BINARY},
                          {"TOLV_AUDIO=file:" + song(), "TOLV_PACE=fast", "TOLV_VIDEO=headless",
                           "TOLV_KEYS=wait:100000000 Esc", "TOLV_RECORD=" + out}));
    std::remove(out.c_str()); // the lossless one is half a gigabyte
}

// The same file through ffmpeg's showfreqs at the same size and rate, into the same codecs
// with the same settings.
void BM_ffmpeg_showfreqs(benchmark::State &state) {
    const std::string ext = containers[state.range(0)];
    if (song().empty()) return state.SkipWithError("cannot write the song");
    std::vector<std::string> codecs;
    if (ext == "mkv")
        codecs = {"-c:v", "ffv1",     "-level", "3",        "-g",   "1",    "-slices",
                  "16",   "-threads", "8",      "-pix_fmt", "bgr0", "-c:a", "flac"};
    else if (ext == "mp4")
        codecs = {"-c:v",    "libx264", "-preset", "veryfast", "-crf", "18",        "-pix_fmt",
                  "yuv420p", "-c:a",    "aac",     "-b:a",     "160k", "-movflags", "+faststart"};
    else
        codecs = {"-c:v",     "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                  "-row-mt",  "1",          "-crf",      "30",       "-b:v",      "0",
                  "-pix_fmt", "yuv420p",    "-c:a",      "libopus"};
    std::vector<std::string> args = {"ffmpeg",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-i",
                                     song(),
                                     "-filter_complex",
                                     "[0:a]showfreqs=s=1280x960:rate=60[v]",
                                     "-map",
                                     "[v]",
                                     "-map",
                                     "0:a"};
    args.insert(args.end(), codecs.begin(), codecs.end());
    const std::string out = dir() + "/showfreqs." + ext;
    args.push_back(out);
    for (auto _ : state)
        report(state, run(args, {}));
    std::remove(out.c_str());
}

// Seconds per container, against the file's length and against the peer.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                seconds[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nseconds to record %g s          ", length_s);
        for (const char *c : containers)
            std::printf("%22s", c);
        std::printf("\n");
        for (const char *who : {"BM_tolv", "BM_ffmpeg_showfreqs"}) {
            std::printf("%-32s", who + 3);
            for (int i = 0; i < 3; i++) {
                const std::string key = std::string(who) + "/" + std::to_string(i);
                const std::string peer = "BM_ffmpeg_showfreqs/" + std::to_string(i);
                if (!seconds.count(key)) {
                    std::printf("%22s", "-");
                    continue;
                }
                char cell[64];
                std::snprintf(cell, sizeof cell, "%.1f (%.2fx, %.2fp)", seconds[key],
                              seconds[key] / length_s,
                              seconds.count(peer) ? seconds[key] / seconds[peer] : 0.0);
                std::printf("%22s", cell);
            }
            std::printf("\n");
        }
        std::printf("(x: of the file's length; p: of showfreqs' time for the same container)\n");
    }
};

} // namespace

BENCHMARK(BM_tolv)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ffmpeg_showfreqs)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
