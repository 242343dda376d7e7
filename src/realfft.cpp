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

// The butterfly on values held in registers, for the three kinds of pair a pass meets. Each
// result is cut to 16 bits as if it had been stored, so fused passes keep every pass's rounding.
// Pair 0 is (0, -32768), angle 0: since (x * -32768) >> 15 = -x exactly for a 16-bit x,
// p = -B.re and q = B.im. Pair 1 is (-32768, 0), angle pi/2: p = -B.im and q = -B.re.
// Only the others need the products.
enum Pair { Pair0, Pair1, AnyPair };

struct Tw {
    int32_t s, c;
};

template <Pair P> inline void bfly(int32_t &are, int32_t &aim, int32_t &bre, int32_t &bim, Tw w) {
    int32_t p, q;
    if constexpr (P == Pair0) {
        p = -bre;
        q = bim;
    } else if constexpr (P == Pair1) {
        p = -bim;
        q = -bre;
    } else {
        p = (bre * w.c + bim * w.s) >> 15;
        q = (bre * w.s - bim * w.c) >> 15;
    }
    // A's new value from the stored new B: lo16(lo16(x) - p) = lo16(x - p).
    int32_t nbre = (are + p) >> 1, nbim = (aim - q) >> 1;
    bre = fft::lo16(nbre);
    bim = fft::lo16(nbim);
    are = fft::lo16(nbre - p);
    aim = fft::lo16(nbim + q);
}

// One pass h alone over its first group, which has pair 0: the first pass when there is an
// odd number of them.
void pass_first(int16_t *__restrict a, int16_t *__restrict b, int32_t h) {
    for (int32_t j = 0; j < 2 * h; j += 2) {
        int32_t are = a[j], aim = a[j + 1], bre = b[j], bim = b[j + 1];
        bfly<Pair0>(are, aim, bre, bim, {});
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
        bfly<P>(r0, i0, r2, i2, w);
        bfly<P>(r1, i1, r3, i3, w);
        bfly<P0>(r0, i0, r1, i1, w0);
        bfly<P1>(r2, i2, r3, i3, w1);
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
        bfly<AnyPair>(r0, i0, r2, i2, w);
        bfly<AnyPair>(r1, i1, r3, i3, w);
        bfly<AnyPair>(r0, i0, r1, i1, w0);
        bfly<AnyPair>(r2, i2, r3, i3, w1);
        x[0] = (int16_t)r0, x[1] = (int16_t)i0, x[2] = (int16_t)r1, x[3] = (int16_t)i1;
        x[4] = (int16_t)r2, x[5] = (int16_t)i2, x[6] = (int16_t)r3, x[7] = (int16_t)i3;
    }
}

// The split step on bins k (at a) and N-k (at b). s * HRminus alone can reach 2^31, but only
// bits 15 ... 31 of the sums of products reach the stored results (as the low 17 bits of temp1
// and temp2), so they are formed modulo 2^32.
inline void split(int16_t *__restrict a, int16_t *__restrict b, int32_t s, int32_t c) {
    int32_t HRminus = a[0] - b[0], HRplus = a[0] + b[0];
    int32_t HIminus = a[1] - b[1], HIplus = a[1] + b[1];
    uint32_t us = (uint32_t)s, uc = (uint32_t)c;
    int32_t temp1 = (int32_t)(us * (uint32_t)HRminus - uc * (uint32_t)HIplus) >> 15;
    int32_t temp2 = (int32_t)(uc * (uint32_t)HRminus + us * (uint32_t)HIplus) >> 15;
    int32_t are = (HRplus + temp1) >> 1, aim = (HIminus + temp2) >> 1;
    a[0] = fft::lo16(are);
    b[0] = fft::lo16(are - temp1);
    a[1] = fft::lo16(aim);
    b[1] = fft::lo16(aim - HIminus);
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
    // whose factors are pair m. Slot 1, the middle bin, pairs with itself under pair 1
    // (-32768, 0): temp1 = 0 and temp2 = -2 im, so its real part stays and its imaginary part
    // is negated.
    if (N >= 2) buffer[3] = fft::lo16(-buffer[3]);
    for (int32_t oct = 2; oct < N; oct <<= 1) {
        int16_t *a = buffer + 2 * oct, *b = buffer + 2 * (2 * oct - 1);
        const int16_t *tw = SinTable + 2 * oct;
        for (int32_t i = 0; i < 2 * oct; i += 4)
            split(a + i, b - i, tw[i], tw[i + 1]);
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
