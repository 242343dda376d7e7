// The frame step's per-block work (window pass, palette slot 0, transform, 512 bars redrawn in
// plane 0) for a steady tone and for white noise, on the four axis combinations, at three
// lengths, each beside the transform alone at its length, and its window pass and bars on their
// own; and the whole program's rate in fast pacing, headless, in blocks a second. The card
// hand-over is left out of the frame step: the whole-process rate has it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "realfft.h"
#include "sources/sources.h"
#include "tolv.h"
#include "vga/vga.h"

extern char **environ;

using namespace tolv;

namespace {

const int kLengths[] = {512, 1024, 2048};
const char *const kInputs[] = {"tone", "noise"};
const char *const kAxes[] = {"lin/lin", "log/lin", "lin/log", "log/log"}; // frequency/amplitude

// Blocks the program's own generators give, one after another, taken in turn.
constexpr int kBlocks = 32;
std::vector<int16_t> blocks[kBlocks];

void make_blocks(const char *input, int n) {
    const card::Source *source = card::find_source(input);
    std::string why;
    if (!source || !source->open(std::strcmp(input, "tone") == 0 ? "1000" : nullptr, true, why) ||
        !source->format(44100, why)) {
        std::fprintf(stderr, "bench: cannot open %s: %s\n", input, why.c_str());
        std::exit(1);
    }
    for (auto &b : blocks) {
        b.resize(n);
        source->pull(b.data(), n);
    }
    source->close();
}

void set_length(int n) {
    static bool graphics = false;
    if (!graphics) {
        graphics = true;
        setenv("TOLV_VIDEO", "headless", 1);
        int16_t d = 9, m = 2;
        initgraph(&d, &m, "");
    }
    for (auto &b : buffer) {
        free(b);
        b = nullptr;
    }
    free(fftdata);
    free(wind);
    EndFFT();
    fftlen = static_cast<int16_t>(n);
    setup_buffers(fftlen);
    InitializeFFT(fftlen);
}

// args: input, axes (bit 0 log frequency, bit 1 log amplitude), length; the length back.
int prepare(const benchmark::State &state) {
    const int n = static_cast<int>(state.range(2));
    set_length(n);
    make_blocks(kInputs[state.range(0)], n);
    logfreq = state.range(1) & 1;
    logamp = (state.range(1) >> 1) & 1;
    compute_window_function();
    setup_xscale();
    setup_scales();
    setup_vga();
    return n;
}

void BM_frame_step(benchmark::State &state) {
    prepare(state);
    int b = 0;
    for (auto _ : state) {
        const int16_t clip = window_block(blocks[b].data());
        if (clip)
            setrgbpalette(0, warn.red, warn.green, warn.blue);
        else
            setrgbpalette(0, background.red, background.green, background.blue);
        realfft(fftdata);
        draw_bars();
        b = (b + 1) % kBlocks;
    }
    benchmark::ClobberMemory();
}

// The frame step's parts on their own, to tell where its time goes: the window pass, and the
// bars from transforms made beforehand (the same blocks, taken in turn; the copy is counted).
void BM_window_pass(benchmark::State &state) {
    const int n = static_cast<int>(state.range(1));
    set_length(n);
    make_blocks(kInputs[state.range(0)], n);
    compute_window_function();
    int b = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(window_block(blocks[b].data()));
        benchmark::ClobberMemory();
        b = (b + 1) % kBlocks;
    }
}

void BM_draw_bars(benchmark::State &state) {
    const int n = prepare(state);
    static std::vector<int16_t> transformed[kBlocks];
    for (int k = 0; k < kBlocks; k++) {
        window_block(blocks[k].data());
        realfft(fftdata);
        transformed[k].assign(fftdata, fftdata + n);
    }
    // Copied in, so the bars read a buffer as hot as the transform leaves it.
    int b = 0;
    for (auto _ : state) {
        std::memcpy(fftdata, transformed[b].data(), 2 * static_cast<size_t>(n));
        draw_bars();
        b = (b + 1) % kBlocks;
    }
    benchmark::ClobberMemory();
}

// The transform alone, in place on its own output as in the FFT table.
void BM_fft(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    set_length(n);
    make_blocks("noise", n);
    std::memcpy(fftdata, blocks[0].data(), 2 * static_cast<size_t>(n));
    for (auto _ : state) {
        realfft(fftdata);
        benchmark::ClobberMemory();
    }
}

// Runs the program headless in fast pacing until `blocks` blocks have completed; seconds taken.
double run_program(const char *input, long blocks) {
    std::string keys = "TOLV_KEYS=wait:" + std::to_string(blocks) + " Esc";
    std::string audio = std::string("TOLV_AUDIO=") + input;
    std::vector<std::string> env = {audio, keys, "TOLV_PACE=fast", "TOLV_VIDEO=headless"};
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "TOLV_", 5) != 0) env.emplace_back(*e);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char path[] = TOLV_BINARY;
    char *argv[] = {path, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, path, &actions, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(end - start).count();
}

// Blocks a second of the whole program: the difference of a short and a long run, so that
// start-up and shutdown cancel.
void BM_process(benchmark::State &state) {
    const char *input = state.range(0) == 0 ? "tone:1000" : "noise";
    const long shorter = 2000, longer = 2000 + state.range(1);
    for (auto _ : state) {
        const double a = run_program(input, shorter), b = run_program(input, longer);
        if (a < 0 || b < 0) {
            state.SkipWithError("the program failed");
            return;
        }
        state.SetIterationTime(b - a > 1e-6 ? b - a : 1e-6);
    }
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(longer - shorter),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// Of repeated runs the fastest, as the FFT table keeps them.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ns, rate;
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            std::string name = r.run_name.function_name + "/" + r.run_name.args;
            double t =
                r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (!ns.count(name) || t < ns[name]) ns[name] = t;
            auto c = r.counters.find("blocks/s");
            if (c != r.counters.end() && (!rate.count(name) || c->second.value > rate[name]))
                rate[name] = c->second.value;
        }
    }
    void table() {
        printf("\n%-22s", "us per frame");
        for (int len : kLengths)
            printf("%19d", len);
        printf("\n%-22s", "fft alone");
        for (int len : kLengths) {
            std::string k = "BM_fft/" + std::to_string(len);
            if (ns.count(k))
                printf("%11.2f        ", ns[k] / 1000);
            else
                printf("%19s", "-");
        }
        printf("\n");
        for (int in = 0; in < 2; in++)
            for (int ax = 0; ax < 4; ax++) {
                printf("%-6s %-15s", kInputs[in], kAxes[ax]);
                for (int len : kLengths) {
                    std::string k = "BM_frame_step/" + std::to_string(in) + "/" +
                                    std::to_string(ax) + "/" + std::to_string(len);
                    std::string f = "BM_fft/" + std::to_string(len);
                    if (!ns.count(k) || !ns.count(f)) {
                        printf("%19s", "-");
                        continue;
                    }
                    printf("%11.2f (%5.1fx)", ns[k] / 1000, ns[k] / ns[f]);
                }
                printf("\n");
            }
        printf("(axes: frequency/amplitude; x: time relative to the fft alone at that length)\n");
        // The parts, where they were run: microseconds only.
        auto part = [this](const char *label, const std::string &prefix) {
            bool any = false;
            for (int len : kLengths)
                any |= ns.count(prefix + std::to_string(len)) > 0;
            if (!any) return;
            printf("%-22s", label);
            for (int len : kLengths) {
                std::string k = prefix + std::to_string(len);
                if (ns.count(k))
                    printf("%11.2f        ", ns[k] / 1000);
                else
                    printf("%19s", "-");
            }
            printf("\n");
        };
        for (int in = 0; in < 2; in++) {
            std::string label = std::string(kInputs[in]) + " window pass";
            part(label.c_str(), "BM_window_pass/" + std::to_string(in) + "/");
        }
        for (int in = 0; in < 2; in++)
            for (int ax = 0; ax < 4; ax++) {
                std::string label = std::string(kInputs[in]) + " bars " + kAxes[ax];
                part(label.c_str(),
                     "BM_draw_bars/" + std::to_string(in) + "/" + std::to_string(ax) + "/");
            }
        printf("\nwhole program, fast pacing, headless, fftlen 1024:");
        for (int in = 0; in < 2; in++) {
            auto r = rate.end();
            for (auto it = rate.begin(); it != rate.end(); ++it)
                if (it->first.rfind("BM_process/" + std::to_string(in) + "/", 0) == 0) r = it;
            if (r == rate.end()) continue;
            printf(" %s %.0f blocks/s", kInputs[in], r->second);
        }
        printf("\n");
    }
};

} // namespace

int main(int argc, char **argv) {
    for (int len : kLengths) {
        benchmark::RegisterBenchmark("BM_fft", BM_fft)->Arg(len);
        for (int in = 0; in < 2; in++) {
            benchmark::RegisterBenchmark("BM_window_pass", BM_window_pass)->Args({in, len});
            for (int ax = 0; ax < 4; ax++)
                benchmark::RegisterBenchmark("BM_draw_bars", BM_draw_bars)->Args({in, ax, len});
        }
        for (int in = 0; in < 2; in++)
            for (int ax = 0; ax < 4; ax++)
                benchmark::RegisterBenchmark("BM_frame_step", BM_frame_step)->Args({in, ax, len});
    }
    for (int in = 0; in < 2; in++)
        benchmark::RegisterBenchmark("BM_process", BM_process)
            ->Args({in, 50000})
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.table();
    benchmark::Shutdown();
    return 0;
}
