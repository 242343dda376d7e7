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

void realfft_scalar(int16_t *buffer) {
    int32_t N = Points;
    if (N < 1) return;       // no slot to transform
    int32_t endptr1 = 2 * N; // positions are int indices into buffer

    // Complex passes: groups of 2h slots, group g twiddled by pair g, h = N/2 ... 1.
    for (int32_t h = N >> 1; h > 0; h >>= 1) {
        int32_t A = 0, B = 2 * h, sptr = 0;
        while (A < endptr1) {
            int32_t s = SinTable[sptr], c = SinTable[sptr + 1];
            int32_t endptr2 = B;
            while (A < endptr2) {
                fft::butterfly(buffer + A, buffer + B, s, c);
                A += 2;
                B += 2;
            }
            A = B;
            B = A + 2 * h;
            sptr += 2;
        }
    }

    // Split: bin k with bin N-k, k = 1 ... N/2; the middle bin pairs with itself.
    for (int32_t br1 = 1, br2 = N - 1; br1 <= br2; br1++, br2--) {
        int32_t s = SinTable[BitReversed[br1]], c = SinTable[BitReversed[br1] + 1];
        fft::split(buffer + BitReversed[br1], buffer + BitReversed[br2], s, c);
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
