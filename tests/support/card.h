// Driving the card library in-process as the analyser does, and reading back its trace.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "card/card.h"
#include "support/run.h"

namespace cardtest {

// Every program of these tests writes its trace to a file of its own, from the start.
inline const std::string &trace_path() {
    static const std::string path = [] {
        std::string p = tolvtest::temp_dir("card-trace") + "/trace.txt";
        setenv("TOLV_TRACE", p.c_str(), 1);
        return p;
    }();
    return path;
}

// The trace lines written since the mark was made.
class TraceMark {
  public:
    TraceMark() : skip_(tolvtest::read_lines(trace_path()).size()) {}
    std::vector<std::string> lines() const {
        auto all = tolvtest::read_lines(trace_path());
        return std::vector<std::string>(all.begin() + static_cast<long>(skip_), all.end());
    }

  private:
    size_t skip_;
};

// What the callback saw, in completion order.
struct Completions {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int16_t> samples;
    std::vector<const char *> blocks;
    std::vector<std::thread::id> threads;
};
inline Completions &got() {
    static Completions c;
    return c;
}

inline void on_block(char *block, int32_t bytes) {
    auto &g = got();
    std::lock_guard<std::mutex> lock(g.m);
    const int16_t *s = reinterpret_cast<const int16_t *>(block);
    g.samples.insert(g.samples.end(), s, s + bytes / 2);
    g.blocks.push_back(block);
    g.threads.push_back(std::this_thread::get_id());
    g.cv.notify_all();
}

inline size_t completions() {
    std::lock_guard<std::mutex> lock(got().m);
    return got().blocks.size();
}

// A generator in real time keeps its pace on the waiting thread, as kbhit does: these waits
// pump the card while they wait.
inline bool wait_completions(size_t n, std::chrono::milliseconds most) {
    auto &g = got();
    const auto until = std::chrono::steady_clock::now() + most;
    std::unique_lock<std::mutex> lock(g.m);
    for (;;) {
        lock.unlock();
        const auto due = tolv::card::pump(); // callbacks take the lock
        lock.lock();
        if (g.blocks.size() >= n) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        g.cv.wait_until(lock, std::min(due, until));
    }
}

// Time passing for a caller that waits for nothing in particular, with the card kept going.
inline void keep_time(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_until(std::min(tolv::card::pump(), until));
}

// The card's environment for one test; put back (unset) at the end.
class CardEnv {
  public:
    CardEnv(const std::string &audio, const std::string &pace = "fast",
            const std::string &fault = "") {
        trace_path();
        set("TOLV_AUDIO", audio);
        set("TOLV_PACE", pace);
        set("TOLV_FAULT", fault);
        auto &g = got();
        std::lock_guard<std::mutex> lock(g.m);
        g.samples.clear();
        g.blocks.clear();
        g.threads.clear();
    }
    ~CardEnv() {
        ClosePCMBuffering();
        unsetenv("TOLV_AUDIO");
        unsetenv("TOLV_PACE");
        unsetenv("TOLV_FAULT");
    }

  private:
    static void set(const char *k, const std::string &v) {
        if (v.empty())
            unsetenv(k);
        else
            setenv(k, v.c_str(), 1);
    }
};

inline bool open_card(int32_t rate = 44100) {
    return OpenPCMBuffering(-1, -1, 2, 2) == 0 && PCMState(rate, 0, 0, 16) == 0;
}

// Two blocks taking turns, as the analyser's ring hands them over: the first recorded, then
// the other queued each time one completes, until n blocks have completed. False when the
// card stopped completing them (waits at most `most` for each).
struct Ring {
    explicit Ring(int32_t samples = 1024)
        : block{std::vector<int16_t>(samples), std::vector<int16_t>(samples)} {}
    std::vector<int16_t> block[2];
    char *data(int k) { return reinterpret_cast<char *>(block[k].data()); }
    int32_t bytes() const { return static_cast<int32_t>(2 * block[0].size()); }

    bool run(size_t n, std::chrono::milliseconds most = std::chrono::seconds(5)) {
        if (RecordThisBlock(data(0), bytes(), on_block) == 0) return false;
        for (size_t k = 1; k <= n; ++k) {
            if (!wait_completions(k, most)) return false;
            if (k < n && QueueThisBlock(data(k % 2), bytes(), on_block) != 0) return false;
        }
        return true;
    }
};

// tone:F:A as the card must make it.
inline int16_t tone_sample(double f, double a, int32_t rate, int64_t n) {
    double v = std::floor(a * std::sin(2 * std::numbers::pi * f * n / rate) + 0.5);
    return static_cast<int16_t>(std::min(32767.0, std::max(-32768.0, v)));
}

// The bin of the largest magnitude (DC left out) of a plain DFT, and that magnitude as a
// sine's peak.
struct Peak {
    size_t bin;
    double amplitude;
};
inline Peak dft_peak(const int16_t *s, size_t n) {
    Peak best{0, 0};
    for (size_t k = 1; k < n / 2; ++k) {
        std::complex<double> sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += static_cast<double>(s[i]) *
                   std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * i % n) / n);
        double a = 2 * std::abs(sum) / n;
        if (a > best.amplitude) best = {k, a};
    }
    return best;
}

inline std::vector<std::string> split_lines(const std::string &s) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < s.size()) {
        size_t nl = s.find('\n', at);
        if (nl == std::string::npos) nl = s.size();
        lines.push_back(s.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

} // namespace cardtest
