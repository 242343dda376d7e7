// The fixed-point real FFT: its tables, its results on signals whose spectrum is known, and the
// agreement of the AVX2 path with the scalar reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "realfft.h"

using namespace tolv;

namespace tolv {
void PrintTo(FftPath p, std::ostream *os) {
    *os << (p == FftPath::Scalar ? "scalar" : "AVX2");
}
} // namespace tolv

namespace {

const int16_t kLengths[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048};

std::string path_name(FftPath p) {
    return p == FftPath::Scalar ? "Scalar" : "Avx2";
}

// The FFT's tables for one length, released again at the end of the scope.
struct Tables {
    explicit Tables(int16_t fftlen) { InitializeFFT(fftlen); }
    ~Tables() { EndFFT(); }
};

int16_t re(const std::vector<int16_t> &b, int k) {
    return b[BitReversed[k]];
}
int16_t im(const std::vector<int16_t> &b, int k) {
    return b[BitReversed[k] + 1];
}
double magnitude(const std::vector<int16_t> &b, int k) {
    return std::hypot(re(b, k), im(b, k));
}

int16_t clip16(double v) {
    return (int16_t)std::lround(std::fmin(32767.0, std::fmax(-32768.0, v)));
}

} // namespace

// ---- tables ----

TEST(FftTables, BitReversedIsTwiceTheReversedIndex) {
    {
        Tables t(8);
        EXPECT_EQ(Points, 4);
        EXPECT_EQ(std::vector<int16_t>(BitReversed, BitReversed + 4),
                  (std::vector<int16_t>{0, 4, 2, 6}));
    }
    for (int16_t fftlen : kLengths) {
        Tables t(fftlen);
        int N = fftlen / 2, bits = 0;
        while ((1 << bits) < N)
            bits++;
        ASSERT_EQ(Points, N);
        for (int i = 0; i < N; i++) {
            int rev = 0;
            for (int b = 0; b < bits; b++)
                rev |= ((i >> b) & 1) << (bits - 1 - b);
            ASSERT_EQ(BitReversed[i], 2 * rev) << "fftlen " << fftlen << " i " << i;
        }
        if (N >= 2) {
            EXPECT_EQ(BitReversed[N / 2], 2) << "fftlen " << fftlen;
        }
    }
}

TEST(FftTables, SinTableHoldsTheNegatedPairsInBitReversedOrder) {
    const int16_t telling[8][2] = {{0, -32768},      {-32768, 0},      {-23170, -23170},
                                   {-23170, 23170},  {-12540, -30274}, {-30274, 12540},
                                   {-30274, -12540}, {-12540, 30274}};
    for (int16_t fftlen = 16; fftlen <= 2048; fftlen *= 2) {
        Tables t(fftlen);
        for (int g = 0; g < 8; g++) {
            EXPECT_EQ(SinTable[2 * g], telling[g][0]) << "fftlen " << fftlen << " pair " << g;
            EXPECT_EQ(SinTable[2 * g + 1], telling[g][1]) << "fftlen " << fftlen << " pair " << g;
        }
    }
    {
        Tables t(1024);
        EXPECT_EQ(BitReversed[1], 512);
        EXPECT_EQ(SinTable[512], -201);
        EXPECT_EQ(SinTable[513], -32767);
    }
    {
        // The cosine of the last angle rounds to +32768, which does not fit: its low 16 bits.
        Tables t(2048);
        EXPECT_EQ(SinTable[BitReversed[1023] + 1], -32768);
        EXPECT_EQ(SinTable[BitReversed[1022] + 1], 32767);
    }
}

TEST(FftTables, EndFftReleasesAndANewLengthStartsClean) {
    InitializeFFT(2048);
    EndFFT();
    EXPECT_EQ(Points, 0);
    EXPECT_EQ(BitReversed, nullptr);
    EXPECT_EQ(SinTable, nullptr);
    // A shorter length after a longer one: the vectorised path must not keep the old tables.
    Tables t(64);
    std::vector<int16_t> a(64), b;
    for (int i = 0; i < 64; i++)
        a[i] = (int16_t)(i * 977 % 65536 - 32768);
    b = a;
    ASSERT_TRUE(realfft_use(FftPath::Scalar));
    realfft(a.data());
    realfft_use(FftPath::Auto);
    realfft(b.data());
    EXPECT_EQ(a, b);
}

// fftlen 1 leaves no slot at all; the one-sample buffer is neither read past nor changed.
TEST(FftTables, LengthBelowTwoTransformsNothing) {
    for (FftPath p : {FftPath::Scalar, FftPath::Auto}) {
        Tables t(1);
        realfft_use(p);
        EXPECT_EQ(Points, 0);
        int16_t *one = new int16_t[1]{1234};
        realfft(one);
        EXPECT_EQ(one[0], 1234);
        delete[] one;
    }
}

// ---- results, on each path ----

class FftResult : public testing::TestWithParam<FftPath> {
  protected:
    void SetUp() override {
        if (GetParam() == FftPath::Avx2 && !realfft_avx2_available())
            GTEST_SKIP() << "no AVX2 on this processor";
    }
    // Selects the path under test for the length just set up: false where it has no code of
    // its own there (the vector path below 16 slots, above 1024, off the powers of two).
    bool path_runs() { return realfft_use(GetParam()) || GetParam() != FftPath::Avx2; }
    // The transform of samples by the selected path.
    std::vector<int16_t> transform(std::vector<int16_t> samples) {
        realfft(samples.data());
        return samples;
    }
};

INSTANTIATE_TEST_SUITE_P(Paths, FftResult, testing::Values(FftPath::Scalar, FftPath::Avx2),
                         [](const auto &info) { return path_name(info.param); });

TEST_P(FftResult, ZeroConstantAndNyquistBlocks) {
    struct Case {
        const char *name;
        int16_t even, odd; // the block repeats these two samples
        int16_t dc;        // what buffer[0] must hold; every other value is 0
    } cases[] = {
        {"zero", 0, 0, 0},
        {"constant 1", 1, 1, 2},
        {"constant -7", -7, -7, -14},
        {"constant 12345", 12345, 12345, 24690},
        {"constant 20000 wraps", 20000, 20000, (int16_t)(40000 - 65536)},
        {"constant -32768 wraps", -32768, -32768, 0},
        {"alternating 1", 1, -1, 0},
        {"alternating 1000", 1000, -1000, 0},
        {"alternating 32767", 32767, -32767, 0},
    };
    for (int16_t fftlen : kLengths) {
        Tables t(fftlen);
        if (!path_runs()) continue;
        for (const Case &c : cases) {
            std::vector<int16_t> x(fftlen);
            for (int n = 0; n < fftlen; n++)
                x[n] = n % 2 ? c.odd : c.even;
            std::vector<int16_t> want(fftlen, 0);
            want[0] = c.dc;
            EXPECT_EQ(transform(x), want) << c.name << ", fftlen " << fftlen;
        }
    }
}

TEST_P(FftResult, TwoSamplesGiveTheirSum) {
    Tables t(2);
    if (!path_runs()) GTEST_SKIP() << "one slot: the vector path has no code for it";
    const int16_t cases[][3] = {{3, 4, 7}, {-100, 40, -60}, {30000, 30000, -5536}, {0, 0, 0}};
    for (auto &c : cases)
        EXPECT_EQ(transform({c[0], c[1]}), (std::vector<int16_t>{c[2], 0}))
            << c[0] << " + " << c[1];
}

// A sine of amplitude 10000 reads as (0, -10000) in its bin, within 5, at every bin.
TEST_P(FftResult, SineReadsAsMinusItsAmplitudeInTheImaginaryPart) {
    for (int16_t fftlen : {16, 256, 1024, 2048}) {
        Tables t(fftlen);
        if (!path_runs()) continue;
        int N = fftlen / 2;
        for (int k = 1; k < N; k++) {
            std::vector<int16_t> x(fftlen);
            for (int n = 0; n < fftlen; n++)
                x[n] = (int16_t)std::floor(10000 * std::sin(2 * M_PI * k * n / fftlen) + 0.5);
            std::vector<int16_t> y = transform(x);
            EXPECT_NEAR(re(y, k), 0, 5) << "fftlen " << fftlen << " bin " << k;
            EXPECT_NEAR(im(y, k), -10000, 5) << "fftlen " << fftlen << " bin " << k;
            if (fftlen == 1024 && k == 256) {
                EXPECT_EQ(re(y, k), 0);
                EXPECT_EQ(im(y, k), -10000);
            }
        }
    }
}

// A cosine of amplitude a reads as magnitude a in its bin, within 8, and below 8 elsewhere.
TEST_P(FftResult, CosineReadsAsItsAmplitudeAndNothingElse) {
    for (int16_t fftlen = 8; fftlen <= 2048; fftlen *= 2) {
        Tables t(fftlen);
        if (!path_runs()) continue;
        int N = fftlen / 2;
        for (double a : {32000.0, 5000.0, 100.0}) {
            for (double phase : {0.0, 1.0, -2.5}) {
                for (int k = 1; k < N; k++) {
                    std::vector<int16_t> x(fftlen);
                    for (int n = 0; n < fftlen; n++)
                        x[n] = clip16(a * std::cos(2 * M_PI * k * n / fftlen + phase));
                    std::vector<int16_t> y = transform(x);
                    double worst_other = 0;
                    for (int j = 0; j < N; j++)
                        if (j != k) worst_other = std::fmax(worst_other, magnitude(y, j));
                    ASSERT_NEAR(magnitude(y, k), a, 8)
                        << "fftlen " << fftlen << " a " << a << " phase " << phase << " bin " << k;
                    ASSERT_LT(worst_other, 8)
                        << "fftlen " << fftlen << " a " << a << " phase " << phase << " bin " << k;
                }
            }
        }
    }
}

// Any block: every bin is X[k]/N of the exact transform, to within the rounding of the passes.
TEST_P(FftResult, RandomBlocksFollowTheExactTransform) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(-12000, 12000);
    for (int16_t fftlen : kLengths) {
        Tables t(fftlen);
        int N = fftlen / 2;
        for (int round = 0; round < 4; round++) {
            std::vector<int16_t> x(fftlen);
            for (auto &v : x)
                v = (int16_t)sample(rng);
            if (!path_runs()) continue; // the same random blocks on both paths
            std::vector<int16_t> y = transform(x);
            for (int k = 0; k < N; k++) {
                double sr = 0, si = 0;
                for (int n = 0; n < fftlen; n++) {
                    sr += x[n] * std::cos(2 * M_PI * k * n / fftlen);
                    si -= x[n] * std::sin(2 * M_PI * k * n / fftlen);
                }
                ASSERT_NEAR(re(y, k), sr / N, 12) << "fftlen " << fftlen << " bin " << k;
                ASSERT_NEAR(im(y, k), si / N, 12) << "fftlen " << fftlen << " bin " << k;
            }
        }
    }
}

// ---- both paths against the transform step by step ----

namespace {

// The transform as its definition reads: one butterfly at a time, pass after pass, then the
// split through BitReversed, in bin order. Products and sums in 64 bits; every store keeps the
// low 16 bits.
void realfft_reference(int16_t *buf) {
    int32_t N = Points;
    for (int32_t h = N / 2; h > 0; h /= 2) {
        for (int32_t g = 0; 2 * h * g < N; g++) {
            int64_t s = SinTable[2 * g], c = SinTable[2 * g + 1];
            for (int32_t j = 0; j < h; j++) {
                int16_t *A = buf + 2 * (2 * h * g + j), *B = A + 2 * h;
                int64_t p = (B[0] * c + B[1] * s) >> 15;
                int64_t q = (B[0] * s - B[1] * c) >> 15;
                B[0] = (int16_t)((A[0] + p) >> 1);
                A[0] = (int16_t)(B[0] - p);
                B[1] = (int16_t)((A[1] - q) >> 1);
                A[1] = (int16_t)(B[1] + q);
            }
        }
    }
    for (int32_t k = 1; k <= N - k; k++) {
        int64_t s = SinTable[BitReversed[k]], c = SinTable[BitReversed[k] + 1];
        int16_t *A = buf + BitReversed[k], *B = buf + BitReversed[N - k];
        int64_t HRminus = A[0] - B[0], HRplus = A[0] + B[0];
        int64_t HIminus = A[1] - B[1], HIplus = A[1] + B[1];
        int64_t temp1 = (s * HRminus - c * HIplus) >> 15;
        int64_t temp2 = (c * HRminus + s * HIplus) >> 15;
        A[0] = (int16_t)((HRplus + temp1) >> 1);
        B[0] = (int16_t)(A[0] - temp1);
        A[1] = (int16_t)((HIminus + temp2) >> 1);
        B[1] = (int16_t)(A[1] - HIminus);
    }
    if (N >= 1) {
        buf[0] = (int16_t)(buf[0] + buf[1]);
        buf[1] = 0;
    }
}

// Blocks that reach every corner of the arithmetic: random values over the whole range, only
// extreme values, full-scale signs (values leave 16 bits in the passes and wrap), constants,
// alternations and impulses at the limits, and full-scale cosines.
std::vector<std::pair<std::string, std::vector<int16_t>>> hard_blocks(int16_t fftlen,
                                                                      std::mt19937 &rng) {
    std::uniform_int_distribution<int> any(-32768, 32767);
    const int16_t extremes[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
    std::uniform_int_distribution<int> pick(0, 6);
    std::vector<std::pair<std::string, std::vector<int16_t>>> blocks;
    for (int r = 0; r < 64; r++) {
        std::vector<int16_t> x(fftlen);
        for (auto &v : x)
            v = (int16_t)any(rng);
        blocks.push_back({"random " + std::to_string(r), x});
        for (auto &v : x)
            v = extremes[pick(rng)];
        blocks.push_back({"extremes " + std::to_string(r), x});
        for (auto &v : x)
            v = any(rng) & 1 ? 32767 : -32768;
        blocks.push_back({"full-scale signs " + std::to_string(r), x});
    }
    for (int16_t c : {int16_t(32767), int16_t(-32768)}) {
        blocks.push_back({"constant " + std::to_string(c), std::vector<int16_t>(fftlen, c)});
        std::vector<int16_t> x(fftlen);
        for (int n = 0; n < fftlen; n++)
            x[n] = n % 2 ? (int16_t)~c : c;
        blocks.push_back({"alternating " + std::to_string(c), x});
        for (int n = 0; n < fftlen; n++)
            x[n] = (n == fftlen / 3) ? c : 0;
        blocks.push_back({"impulse " + std::to_string(c), x});
    }
    for (int k = 1; k < fftlen / 2; k += 1 + fftlen / 64) {
        std::vector<int16_t> x(fftlen);
        for (int n = 0; n < fftlen; n++)
            x[n] = clip16(32767 * std::cos(2 * M_PI * k * n / fftlen));
        blocks.push_back({"cosine 32767 bin " + std::to_string(k), x});
    }
    return blocks;
}

} // namespace

class FftExact : public FftResult {};

INSTANTIATE_TEST_SUITE_P(Paths, FftExact, testing::Values(FftPath::Scalar, FftPath::Avx2),
                         [](const auto &info) { return path_name(info.param); });

// Bit for bit the step-by-step transform, at every length; the digest of all outputs lets two
// builds be compared.
TEST_P(FftExact, EqualsTheStepByStepTransformBitForBit) {
    std::mt19937 rng(2026);
    uint64_t digest = 1469598103934665603ull;
    // Past the analyser's lengths too: the scalar path works longer blocks in pieces.
    std::vector<int16_t> lengths(std::begin(kLengths), std::end(kLengths));
    lengths.insert(lengths.end(), {4096, 8192});
    for (int16_t fftlen : lengths) {
        Tables t(fftlen);
        const bool runs = path_runs();
        if (GetParam() == FftPath::Avx2) {
            // From 16 slots up the vector code itself runs, not its scalar fallback.
            EXPECT_EQ(runs, fftlen >= 32 && fftlen <= 2048) << "fftlen " << fftlen;
        }
        for (auto &[name, x] : hard_blocks(fftlen, rng)) {
            std::vector<int16_t> want = x;
            realfft_reference(want.data());
            if (runs) {
                ASSERT_EQ(transform(x), want) << name << ", fftlen " << fftlen;
            }
            for (int16_t o : want)
                digest = (digest ^ (uint16_t)o) * 1099511628211ull;
        }
    }
    char hex[20];
    snprintf(hex, sizeof hex, "%016llx", (unsigned long long)digest);
    RecordProperty("digest", hex);
    printf("digest of all outputs: %s\n", hex);
}

// The passes assume a power of two; for another length (which configuration refuses) a
// transform must neither reach past the buffer nor leave a partial result: it changes nothing.
TEST_P(FftExact, LengthNotAPowerOfTwoIsLeftAlone) {
    if (GetParam() == FftPath::Avx2) GTEST_SKIP() << "the vector path takes powers of two only";
    for (int16_t fftlen : {6, 12, 13, 100, 1000, 2046}) {
        Tables t(fftlen);
        ASSERT_TRUE(path_runs());
        std::vector<int16_t> x(2 * Points);
        for (size_t n = 0; n < x.size(); n++)
            x[n] = (int16_t)(n * 7919 % 20000 - 10000);
        EXPECT_EQ(transform(x), x) << "fftlen " << fftlen;
    }
}
