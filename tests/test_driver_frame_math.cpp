// The integer arithmetic that turns a bin's power into a bar: level and magnitude.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "support/newton.h"
#include "tolv.h"

namespace {

uint32_t isqrt(uint64_t v) {
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v)
        --r;
    while ((r + 1) * (r + 1) <= v)
        ++r;
    return static_cast<uint32_t>(r);
}

TEST(PowerMagnitude, SmallPowersAndTheTop) {
    const int32_t expect[12] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
    for (uint32_t p = 0; p < 12; p++)
        EXPECT_EQ(tolv::power_magnitude(p), expect[p]) << p;
    EXPECT_EQ(tolv::power_magnitude(1u << 31), 46340);
}

// The iteration must end on the root or one above it everywhere: every power up to 2^20,
// the squares and their neighbours across the range, and random powers.
TEST(PowerMagnitude, RootOrOneMoreOverTheWholeRange) {
    auto check = [](uint32_t p) {
        int32_t m = tolv::power_magnitude(p);
        uint32_t r = isqrt(p);
        ASSERT_TRUE(m == (int32_t)r || m == (int32_t)r + 1 || (p == 0 && m == 1))
            << "power " << p << " gave " << m << ", root " << r;
    };
    for (uint32_t p = 0; p <= (1u << 20); p++)
        check(p);
    for (uint64_t r = 1024; r <= 46341; r++) {
        uint64_t sq = r * r;
        for (int64_t d = -1; d <= 1; d++) {
            uint64_t p = sq + d;
            if (p <= (1ull << 31)) check(static_cast<uint32_t>(p));
        }
    }
    std::mt19937 gen(7);
    std::uniform_int_distribution<uint32_t> any(0, 1u << 31);
    for (int k = 0; k < 200000; k++)
        check(any(gen));
}

// Every power from 0 to 2^31, on every core: the faster root must give exactly the iteration's
// result, the one-more cases below squares included.
TEST(PowerMagnitude, SameAsNewtonsIterationForEveryPower) {
    const uint64_t top = 1ull << 31;
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<uint64_t> first_bad(workers, UINT64_MAX), bad(workers, 0);
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; w++)
        pool.emplace_back([&, w] {
            for (uint64_t p = top * w / workers; p < top * (w + 1) / workers + (w + 1 == workers);
                 p++) {
                const uint32_t v = static_cast<uint32_t>(p);
                if (tolv::power_magnitude(v) != tolvtest::newton_root(v) && bad[w]++ == 0) first_bad[w] = p;
            }
        });
    for (auto &t : pool)
        t.join();
    for (unsigned w = 0; w < workers; w++)
        EXPECT_EQ(bad[w], 0u) << "first at power " << first_bad[w] << " gave "
                              << tolv::power_magnitude(static_cast<uint32_t>(first_bad[w]))
                              << ", the iteration " << tolvtest::newton_root(first_bad[w]);
}

// Silence, one step of the table, a doubling and the top of the 32-bit range.
TEST(PowerLevel, SilenceDoublingsAndTheTopOfTheRange) {
    struct Case {
        uint32_t power;
        int32_t level;
    } cases[] = {
        {0, 4096 - 10000}, {16, 4096}, {32, 5120}, {1u << 30, 30720}, {1u << 31, 31744},
    };
    for (auto c : cases)
        EXPECT_EQ(tolv::power_level(c.power), c.level) << c.power;
}

// The power is cut to its five leading bits, so the level is below 1024 * log2(power) by
// at most 1024 * log2(17 / 16) (about 90) and above it only by the table's rounding.
TEST(PowerLevel, TracksTheLogarithm) {
    for (uint32_t p = 1; p < (1u << 31); p = p * 3 + 1) {
        double exact = 1024.0 * std::log2(static_cast<double>(p));
        EXPECT_LE(tolv::power_level(p), exact + 0.5) << p;
        EXPECT_GE(tolv::power_level(p), exact - 90.0) << p;
    }
}

} // namespace
