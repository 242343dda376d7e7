// The fixed-point real FFT beside general-purpose real FFTs, at the analyser's block lengths.
// Every transform takes the same block (a windowed mix of tones and noise at about half scale)
// and is timed alone; a table at the end gives each time as a ratio to FFTW's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fftw3.h>
#include <kiss_fftr.h>
extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include "realfft.h"

namespace {

const int kLengths[] = {256, 512, 1024, 2048};

std::vector<int16_t> block(int n) {
    std::mt19937 rng(12345);
    std::normal_distribution<double> noise(0, 600);
    std::vector<int16_t> x(n);
    for (int i = 0; i < n; i++) {
        double v = 9000 * std::sin(0.0731 * i) + 4000 * std::cos(0.517 * i + 1) + noise(rng);
        v *= 0.54 - 0.46 * std::cos(2 * M_PI * i / n);
        x[i] = (int16_t)std::lround(v);
    }
    return x;
}

// In place, as the frame step calls it. Each run transforms the previous run's output: the
// integer transform has no branch or step that depends on the values, so its time does not.
void run_realfft(benchmark::State &state, tolv::FftPath path) {
    int n = (int)state.range(0);
    tolv::InitializeFFT((int16_t)n);
    if (!tolv::realfft_use(path)) {
        state.SkipWithError("this path cannot run on this processor");
        tolv::EndFFT();
        return;
    }
    std::vector<int16_t> buf = block(n);
    for (auto _ : state) {
        tolv::realfft(buf.data());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    tolv::EndFFT();
}

void BM_realfft(benchmark::State &state) {
    run_realfft(state, tolv::FftPath::Auto);
}
void BM_realfft_scalar(benchmark::State &state) {
    run_realfft(state, tolv::FftPath::Scalar);
}

void BM_fftw3f_r2c_measure(benchmark::State &state) {
    int n = (int)state.range(0);
    float *in = fftwf_alloc_real(n);
    fftwf_complex *out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE); // overwrites in
    std::vector<int16_t> x = block(n);
    for (int i = 0; i < n; i++)
        in[i] = x[i];
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}

void BM_kiss_fftr(benchmark::State &state) {
    int n = (int)state.range(0);
    kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    std::vector<int16_t> x = block(n);
    std::vector<kiss_fft_scalar> in(x.begin(), x.end());
    std::vector<kiss_fft_cpx> out(n / 2 + 1);
    for (auto _ : state) {
        kiss_fftr(cfg, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kiss_fftr_free(cfg);
}

template <typename Sample> void run_av_tx(benchmark::State &state, AVTXType type) {
    int n = (int)state.range(0);
    AVTXContext *ctx = nullptr;
    av_tx_fn fn = nullptr;
    float scale = 1.0f;
    if (av_tx_init(&ctx, &fn, type, 0, n, &scale, 0) < 0) {
        state.SkipWithError("av_tx_init failed");
        return;
    }
    auto *in = (Sample *)av_malloc(sizeof(Sample) * (n + 2));
    auto *out = (Sample *)av_malloc(sizeof(Sample) * (n + 2));
    std::vector<int16_t> x = block(n);
    // The int32 transform works in Q31: the 16-bit block moved to the top bits.
    for (int i = 0; i < n; i++)
        in[i] = std::is_same_v<Sample, float> ? x[i] : (Sample)(x[i] * 32768);
    for (auto _ : state) {
        fn(ctx, out, in, sizeof(Sample));
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    av_free(out);
    av_free(in);
    av_tx_uninit(&ctx);
}

void BM_av_tx_int32_rdft(benchmark::State &state) {
    run_av_tx<int32_t>(state, AV_TX_INT32_RDFT);
}
void BM_av_tx_float_rdft(benchmark::State &state) {
    run_av_tx<float>(state, AV_TX_FLOAT_RDFT);
}

// Collects each run's time per transform for the table at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, std::map<int, double>> ns; // name -> length -> ns

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            std::string name = r.run_name.function_name + "/" + r.run_name.args;
            size_t slash = name.find('/');
            if (slash == std::string::npos) continue;
            int len = std::stoi(name.substr(slash + 1));
            double t =
                r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            // Of repeated runs (--benchmark_repetitions) the fastest: the least disturbed.
            auto &best = ns[name.substr(3, slash - 3)];
            if (!best.count(len) || t < best[len]) best[len] = t;
        }
    }

    void table() const {
        const char *order[] = {"realfft",   "realfft_scalar",   "fftw3f_r2c_measure",
                               "kiss_fftr", "av_tx_int32_rdft", "av_tx_float_rdft"};
        auto fftw = ns.find("fftw3f_r2c_measure");
        printf("\n%-20s", "ns per transform");
        for (int len : kLengths)
            printf("%17d", len);
        printf("\n");
        for (const char *name : order) {
            auto row = ns.find(name);
            if (row == ns.end()) continue;
            printf("%-20s", name);
            for (int len : kLengths) {
                auto t = row->second.find(len);
                if (t == row->second.end()) {
                    printf("%17s", "-");
                    continue;
                }
                double ratio = 0;
                if (fftw != ns.end() && fftw->second.count(len))
                    ratio = t->second / fftw->second.at(len);
                printf("%9.0f (%.2fx)", t->second, ratio);
            }
            printf("\n");
        }
        printf("(x: time relative to fftw3f_r2c_measure at the same length)\n");
    }
};

} // namespace

// One length at a time, FFTW first, so that the rows of one length ran close together.
int main(int argc, char **argv) {
    for (int len : kLengths) {
        benchmark::RegisterBenchmark("BM_fftw3f_r2c_measure", BM_fftw3f_r2c_measure)->Arg(len);
        benchmark::RegisterBenchmark("BM_realfft", BM_realfft)->Arg(len);
        benchmark::RegisterBenchmark("BM_realfft_scalar", BM_realfft_scalar)->Arg(len);
        benchmark::RegisterBenchmark("BM_kiss_fftr", BM_kiss_fftr)->Arg(len);
        benchmark::RegisterBenchmark("BM_av_tx_int32_rdft", BM_av_tx_int32_rdft)->Arg(len);
        benchmark::RegisterBenchmark("BM_av_tx_float_rdft", BM_av_tx_float_rdft)->Arg(len);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    printf("realfft path: %s\n", tolv::realfft_avx2_available() ? "AVX2" : "scalar");
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.table();
    benchmark::Shutdown();
    return 0;
}
