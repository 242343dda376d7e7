// Fixed-point real FFT: the tables, the scalar reference and the choice of path.
#include "realfft.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "realfft_arith.h"

namespace tolv {

int16_t Points = 0;
int16_t *BitReversed = nullptr;
int16_t *SinTable = nullptr;

namespace {
void (*transform)(int16_t *) = realfft_scalar;
}

void InitializeFFT(int16_t fftlen) {
    int16_t N = fftlen / 2;
    Points = N;
    // At least one entry each, so that a length below 2 is not taken for a failed allocation.
    SinTable = (int16_t *)malloc(2 * sizeof(int16_t) * (N > 0 ? N : 1));
    if (!SinTable) {
        puts("Error allocating memory for Sine table.");
        exit(1);
    }
    BitReversed = (int16_t *)malloc(sizeof(int16_t) * (N > 0 ? N : 1));
    if (!BitReversed) {
        puts("Error allocating memory for BitReversed.");
        exit(1);
    }
    // temp collects i's bits from the top down, each worth N at its entry: 2 * rev(i).
    for (int16_t i = 0; i < N; i++) {
        int16_t temp = 0;
        for (int16_t mask = N / 2; mask > 0; mask >>= 1)
            temp = (temp >> 1) + (i & mask ? N : 0);
        BitReversed[i] = temp;
    }
    for (int16_t i = 0; i < N; i++) {
        double angle = (i * 6.283185307179586) / (2 * N);
        // Near pi at fftlen 2048 the cosine entry rounds to +32768, which keeps its low 16 bits.
        SinTable[BitReversed[i]] = fft::lo16((int32_t)floor(sin(angle) * (-32768.0) + 0.5));
        SinTable[BitReversed[i] + 1] = fft::lo16((int32_t)floor(cos(angle) * (-32768.0) + 0.5));
    }
    transform = realfft_scalar;
    if (realfft_avx2_available()) {
        realfft_avx2_prepare();
        transform = realfft_avx2;
    }
}

void realfft(int16_t *buffer) {
    transform(buffer);
}

bool realfft_avx2_available() {
    return __builtin_cpu_supports("avx2");
}

bool realfft_use(FftPath path) {
    switch (path) {
    case FftPath::Scalar:
        transform = realfft_scalar;
        return true;
    case FftPath::Avx2:
    case FftPath::Auto:
        if (!realfft_avx2_available()) {
            transform = realfft_scalar;
            return path == FftPath::Auto;
        }
        realfft_avx2_prepare();
        transform = realfft_avx2;
        return true;
    }
    return false;
}

namespace {

using fft::AnyPair, fft::butterfly, fft::Pair, fft::Pair0, fft::Pair1, fft::Tw;

// One pass h alone over its first group, which has pair 0: the first pass when there is an
// odd number of them.
void pass_first(int16_t *__restrict a, int16_t *__restrict b, int32_t h) {
    for (int32_t j = 0; j < 2 * h; j += 2) {
        int32_t are = a[j], aim = a[j + 1], bre = b[j], bim = b[j + 1];
        butterfly<Pair0>(are, aim, bre, bim, {});
        a[j] = (int16_t)are, a[j + 1] = (int16_t)aim, b[j] = (int16_t)bre, b[j + 1] = (int16_t)bim;
    }
}

// Passes h and h/2 together on one group of pass h (2h slots, quarters of u = h/2 slots): slot
// j of each quarter is combined with slot j of the quarter two on in pass h (pair w), then with
// the neighbouring quarter in pass h/2 (pair w0 in the first half, w1 in the second).
template <Pair P, Pair P0, Pair P1>
void pass_pair(int16_t *__restrict q0, int16_t *__restrict q1, int16_t *__restrict q2,
               int16_t *__restrict q3, int32_t u, Tw w, Tw w0, Tw w1) {
    for (int32_t j = 0; j < 2 * u; j += 2) {
        int32_t r0 = q0[j], i0 = q0[j + 1], r1 = q1[j], i1 = q1[j + 1];
        int32_t r2 = q2[j], i2 = q2[j + 1], r3 = q3[j], i3 = q3[j + 1];
        butterfly<P>(r0, i0, r2, i2, w);
        butterfly<P>(r1, i1, r3, i3, w);
        butterfly<P0>(r0, i0, r1, i1, w0);
        butterfly<P1>(r2, i2, r3, i3, w1);
        q0[j] = (int16_t)r0, q0[j + 1] = (int16_t)i0, q1[j] = (int16_t)r1, q1[j + 1] = (int16_t)i1;
        q2[j] = (int16_t)r2, q2[j + 1] = (int16_t)i2, q3[j] = (int16_t)r3, q3[j + 1] = (int16_t)i3;
    }
}

// The last two passes (h = 2 and 1) on every group of four slots, g = 0 ... N/4 - 1: pass 2
// uses pair g, pass 1 pairs 2g and 2g + 1. The groups run side by side.
void pass_last_pair(int16_t *__restrict buf, const int16_t *__restrict tw, int32_t groups) {
    for (int32_t g = 0; g < groups; g++) {
        int16_t *x = buf + 8 * g;
        Tw w{tw[2 * g], tw[2 * g + 1]}, w0{tw[4 * g], tw[4 * g + 1]},
            w1{tw[4 * g + 2], tw[4 * g + 3]};
        int32_t r0 = x[0], i0 = x[1], r1 = x[2], i1 = x[3], r2 = x[4], i2 = x[5], r3 = x[6],
                i3 = x[7];
        butterfly<AnyPair>(r0, i0, r2, i2, w);
        butterfly<AnyPair>(r1, i1, r3, i3, w);
        butterfly<AnyPair>(r0, i0, r1, i1, w0);
        butterfly<AnyPair>(r2, i2, r3, i3, w1);
        x[0] = (int16_t)r0, x[1] = (int16_t)i0, x[2] = (int16_t)r1, x[3] = (int16_t)i1;
        x[4] = (int16_t)r2, x[5] = (int16_t)i2, x[6] = (int16_t)r3, x[7] = (int16_t)i3;
    }
}

Tw pair(int32_t g) {
    return {SinTable[2 * g], SinTable[2 * g + 1]};
}

} // namespace

void realfft_scalar(int16_t *buffer) {
    int32_t N = Points;
    // The groups of a pass tile the buffer only for a power of two; configuration refuses
    // other lengths, and nothing here may reach past the buffer for them.
    if (N < 1 || (N & (N - 1))) return;
    int32_t passes = 0;
    while ((1 << passes) < N)
        passes++;

    // Complex passes, h = N/2 ... 1: groups of 2h slots, group g twiddled by pair g. They run
    // two at a time; an odd one out goes first, where its one group needs no products.
    int32_t h = N >> 1;
    if (passes & 1) {
        pass_first(buffer, buffer + 2 * h, h);
        h >>= 1;
    }
    for (; h >= 4; h >>= 2) {
        int32_t u = h >> 1, groups = N / (2 * h);
        for (int32_t g = 0; g < groups; g++) {
            int16_t *q0 = buffer + 4 * h * g, *q1 = q0 + 2 * u, *q2 = q1 + 2 * u, *q3 = q2 + 2 * u;
            Tw w = pair(g), w0 = pair(2 * g), w1 = pair(2 * g + 1);
            if (g == 0)
                pass_pair<Pair0, Pair0, Pair1>(q0, q1, q2, q3, u, w, w0, w1);
            else if (g == 1)
                pass_pair<Pair1, AnyPair, AnyPair>(q0, q1, q2, q3, u, w, w0, w1);
            else
                pass_pair<AnyPair, AnyPair, AnyPair>(q0, q1, q2, q3, u, w, w0, w1);
        }
    }
    if (h == 2) pass_last_pair(buffer, SinTable, N / 4);

    // Split: bin k with bin N-k, k = 1 ... N/2, in storage order. Slot m holds bin rev(m); the
    // bins of slots 2^j ... 2^(j+1) - 1 are the odd multiples of N / 2^(j+1), and bin N - k lies
    // in the same octave at 3 * 2^j - 1 - m. The even slot of each pair holds the bin below N/2,
    // whose factors are pair m; slot 1, the middle bin, pairs with itself.
    if (N >= 2) fft::split(buffer + 2, buffer + 2, SinTable[2], SinTable[3]);
    for (int32_t oct = 2; oct < N; oct <<= 1) {
        int16_t *a = buffer + 2 * oct, *b = buffer + 2 * (2 * oct - 1);
        const int16_t *tw = SinTable + 2 * oct;
        for (int32_t i = 0; i < 2 * oct; i += 4)
            fft::split(a + i, b - i, tw[i], tw[i + 1]);
    }

    // Slot 0 holds the even and the odd sums: together they are DC; their difference, the
    // Nyquist term, is not kept.
    buffer[0] = fft::lo16(buffer[0] + buffer[1]);
    buffer[1] = 0;
}

void EndFFT() {
    if (realfft_avx2_available()) realfft_avx2_release();
    free(BitReversed);
    BitReversed = nullptr;
    free(SinTable);
    SinTable = nullptr;
    Points = 0;
    transform = realfft_scalar;
}

} // namespace tolv
