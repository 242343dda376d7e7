// Fixed-point real FFT: the tables, the scalar reference and the choice of path.
#include "realfft.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    realfft_use(FftPath::Auto);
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
        // Where the vector code has no tables for this length, the scalar path is the one.
        if (!realfft_avx2_available() || !realfft_avx2_prepare()) {
            transform = realfft_scalar;
            return path == FftPath::Auto;
        }
        transform = realfft_avx2;
        return true;
    }
    return false;
}

namespace {

using fft::AnyPair, fft::butterfly, fft::Pair, fft::Pair0, fft::Pair1, fft::Tw;

// One pass h alone over its first group, which has pair 0: the first pass when the passes
// before the last three are odd in number.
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

// The last three passes (h = 4, 2, 1) work inside blocks of 8 slots: block b has pair b in
// pass 4, pairs 2b and 2b + 1 in pass 2 and pairs 4b ... 4b + 3 in pass 1. The blocks are laid
// out side by side first, slot k of each block in row k, so that every butterfly runs along
// rows, as the earlier passes run along a group; up to kTailBlocks blocks at a time.
// The rows are a working area at file scope, like the transform's other working state: two
// transforms never run at the same time.
constexpr int32_t kTailBlocks = 128;
int16_t tail_rows[8][2 * kTailBlocks];

// Blocks b0 ... b0 + nb - 1, held in the rows from column 0 on.
void tail_blocks(int16_t (*__restrict row)[2 * kTailBlocks], const int16_t *__restrict tw,
                 int32_t b0, int32_t nb) {
    for (int32_t b = 0; b < nb; b++) {
        int32_t g = b0 + b;
        Tw w{tw[2 * g], tw[2 * g + 1]};
        Tw w0{tw[4 * g], tw[4 * g + 1]}, w1{tw[4 * g + 2], tw[4 * g + 3]};
        Tw v0{tw[8 * g], tw[8 * g + 1]}, v1{tw[8 * g + 2], tw[8 * g + 3]};
        Tw v2{tw[8 * g + 4], tw[8 * g + 5]}, v3{tw[8 * g + 6], tw[8 * g + 7]};
        int32_t re[8], im[8];
        for (int k = 0; k < 8; k++)
            re[k] = row[k][2 * b], im[k] = row[k][2 * b + 1];
        for (int k = 0; k < 4; k++)
            butterfly<AnyPair>(re[k], im[k], re[k + 4], im[k + 4], w);
        butterfly<AnyPair>(re[0], im[0], re[2], im[2], w0);
        butterfly<AnyPair>(re[1], im[1], re[3], im[3], w0);
        butterfly<AnyPair>(re[4], im[4], re[6], im[6], w1);
        butterfly<AnyPair>(re[5], im[5], re[7], im[7], w1);
        butterfly<AnyPair>(re[0], im[0], re[1], im[1], v0);
        butterfly<AnyPair>(re[2], im[2], re[3], im[3], v1);
        butterfly<AnyPair>(re[4], im[4], re[5], im[5], v2);
        butterfly<AnyPair>(re[6], im[6], re[7], im[7], v3);
        for (int k = 0; k < 8; k++)
            row[k][2 * b] = (int16_t)re[k], row[k][2 * b + 1] = (int16_t)im[k];
    }
}

void pass_tail(int16_t *buf, int32_t blocks) {
    for (int32_t b0 = 0; b0 < blocks; b0 += kTailBlocks) {
        int32_t nb = blocks - b0 < kTailBlocks ? blocks - b0 : kTailBlocks;
        int16_t *x = buf + 16 * b0;
        for (int32_t b = 0; b < nb; b++)
            for (int k = 0; k < 8; k++)
                memcpy(&tail_rows[k][2 * b], x + 16 * b + 2 * k, 2 * sizeof(int16_t));
        tail_blocks(tail_rows, SinTable, b0, nb);
        for (int32_t b = 0; b < nb; b++)
            for (int k = 0; k < 8; k++)
                memcpy(x + 16 * b + 2 * k, &tail_rows[k][2 * b], 2 * sizeof(int16_t));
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

    // Complex passes, h = N/2 ... 1: groups of 2h slots, group g twiddled by pair g. The last
    // three run together on blocks of 8 slots, the others two at a time; an odd one out goes
    // first, where its one group needs no products.
    int32_t h = N >> 1;
    // Below 8 slots there is no tail: one pass, or two, on pairs 0 and 1 alone.
    if (N == 2) pass_first(buffer, buffer + 2, 1);
    if (N == 4)
        pass_pair<Pair0, Pair0, Pair1>(buffer, buffer + 2, buffer + 4, buffer + 6, 1, pair(0),
                                       pair(0), pair(1));
    if (N >= 8) {
        if ((passes - 3) & 1) {
            pass_first(buffer, buffer + 2 * h, h);
            h >>= 1;
        }
        for (; h > 4; h >>= 2) {
            int32_t u = h >> 1, groups = N / (2 * h);
            for (int32_t g = 0; g < groups; g++) {
                int16_t *q0 = buffer + 4 * h * g, *q1 = q0 + 2 * u, *q2 = q1 + 2 * u,
                        *q3 = q2 + 2 * u;
                Tw w = pair(g), w0 = pair(2 * g), w1 = pair(2 * g + 1);
                if (g == 0)
                    pass_pair<Pair0, Pair0, Pair1>(q0, q1, q2, q3, u, w, w0, w1);
                else if (g == 1)
                    pass_pair<Pair1, AnyPair, AnyPair>(q0, q1, q2, q3, u, w, w0, w1);
                else
                    pass_pair<AnyPair, AnyPair, AnyPair>(q0, q1, q2, q3, u, w, w0, w1);
            }
        }
        pass_tail(buffer, N / 8);
    }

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
