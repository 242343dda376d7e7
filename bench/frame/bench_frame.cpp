// The frame step's per-block work (window pass, transform, 512 bars redrawn in plane 0) at the
// default length, beside the same display computed the obvious way in floating point with
// FFTW. The card hand-over is left out: it is a flag and a queue entry.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fftw3.h>

#include "graphics/graphics.h"
#include "realfft.h"
#include "tolv.h"
#include "vga/vga.h"

using namespace tolv;

namespace {

// Two blocks of a moving mix, taken in turn so that every frame really moves the bars.
std::vector<int16_t> blocks[2];

void make_blocks() {
    for (int b = 0; b < 2; b++) {
        blocks[b].resize(fftlen);
        for (int n = 0; n < fftlen; n++) {
            double v = 9000 * std::sin((0.05 + 0.02 * b) * n) + 5000 * std::sin(0.71 * n + b) +
                       700.0 * ((n * 7919 + b * 104729) % 1000 - 500) / 500.0;
            blocks[b][n] = static_cast<int16_t>(std::lround(v));
        }
    }
}

void setup(bool log_axes) {
    setenv("TOLV_VIDEO", "headless", 1);
    static bool once = false;
    if (!once) {
        once = true;
        int16_t d = 9, m = 2;
        initgraph(&d, &m, "");
        setup_buffers(fftlen);
        InitializeFFT(fftlen);
        make_blocks();
    }
    logamp = logfreq = log_axes ? 1 : 0;
    compute_window_function();
    setup_xscale();
    if (logamp)
        setup_logscales();
    else
        setup_linscales();
    setup_vga();
}

void BM_frame_step(benchmark::State &state) {
    setup(state.range(0) != 0);
    int b = 0;
    for (auto _ : state) {
        int16_t clip = window_block(blocks[b].data());
        benchmark::DoNotOptimize(clip);
        realfft(fftdata);
        draw_bars();
        b ^= 1;
    }
    benchmark::ClobberMemory();
}

// The same picture in floating point: window, FFTW r2c, magnitude or dB per column, and
// the same incremental redraw into a plane of bytes.
void BM_float_frame(benchmark::State &state) {
    setup(state.range(0) != 0);
    const bool log_axes = state.range(0) != 0;
    const int n = fftlen;
    float *in = fftwf_alloc_real(n);
    fftwf_complex *out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    std::vector<float> w(n);
    for (int i = 0; i < n; i++)
        w[i] = wind[i] / 32768.0f;
    std::vector<uint8_t> plane(80 * 480, 0);
    std::vector<int> top(512, 380);
    const float per_db = 280.0f / (10.0f * (tolv::logb - logs));
    int b = 0;
    for (auto _ : state) {
        bool clip = false;
        for (int i = 0; i < n; i++) {
            int16_t s = blocks[b][i];
            clip |= s == 32767 || s == -32768;
            in[i] = s * w[i];
        }
        benchmark::DoNotOptimize(clip);
        fftwf_execute(plan);
        int y = 380;
        for (int i = 0; i < 512; i++) {
            if (x[i] != -1) {
                float re = out[x[i]][0] / (n / 2), im = out[x[i]][1] / (n / 2);
                float mag = std::sqrt(re * re + im * im);
                float h =
                    log_axes
                        ? (20.0f * std::log10(mag / 32768.0f + 1e-12f) + 10 * tolv::logb) * per_db
                        : mag * 280.0f / (ys * 3276.8f);
                y = 380 - (h < 0 ? 0 : h > 280 ? 280 : static_cast<int>(h));
            }
            const int c = 64 + i, old = top[i];
            const uint8_t bit = 0x80 >> (c % 8);
            if (old < y)
                for (int r = old; r < y; r++)
                    plane[r * 80 + c / 8] &= ~bit;
            else
                for (int r = y; r <= old; r++)
                    plane[r * 80 + c / 8] |= bit;
            top[i] = y;
        }
        b ^= 1;
    }
    benchmark::DoNotOptimize(plane.data());
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            double t =
                r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            std::string name = r.run_name.function_name + "/" + r.run_name.args;
            if (!ns.count(name) || t < ns[name]) ns[name] = t;
        }
    }
    void table() const {
        printf("\n%-24s %14s %14s\n", "us per frame, fftlen 1024", "linear axes", "log axes");
        for (const char *name : {"BM_frame_step", "BM_float_frame"}) {
            printf("%-24s", name + 3);
            for (const char *arg : {"0", "1"}) {
                auto own = ns.find(std::string(name) + "/" + arg);
                auto peer = ns.find(std::string("BM_float_frame/") + arg);
                if (own == ns.end() || peer == ns.end()) {
                    printf(" %14s", "-");
                    continue;
                }
                printf("   %6.2f (%.2fx)", own->second / 1000, own->second / peer->second);
            }
            printf("\n");
        }
        printf("(x: time relative to float_frame on the same axes)\n");
    }
};

} // namespace

int main(int argc, char **argv) {
    for (int log_axes : {0, 1}) {
        benchmark::RegisterBenchmark("BM_float_frame", BM_float_frame)->Arg(log_axes);
        benchmark::RegisterBenchmark("BM_frame_step", BM_frame_step)->Arg(log_axes);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.table();
    benchmark::Shutdown();
    return 0;
}
