// Fixed-point real FFT of fftlen samples, in place, results in bit-reversed order.
#pragma once
#include <cstdint>

namespace tolv {

extern int16_t Points;       // fftlen / 2; 0 while no tables exist
extern int16_t *BitReversed; // bin k's (re, im) pair starts at BitReversed[k]
extern int16_t *SinTable;    // negated sine/cosine pairs, Q15, bit-reversed order

void InitializeFFT(int16_t fftlen);
void realfft(int16_t *buffer);
void EndFFT();

// realfft runs one of two paths with identical results: the scalar reference, or the AVX2
// path where the processor has it (chosen by InitializeFFT). Tests and benchmarks pick one.
enum class FftPath { Auto, Scalar, Avx2 };
bool realfft_use(FftPath path); // false if that path cannot run here, at this length
void realfft_scalar(int16_t *buffer);

// The AVX2 path: only where realfft_avx2_available(), after InitializeFFT.
bool realfft_avx2_available();
bool realfft_avx2_prepare(); // its tables, from SinTable; false: this length runs scalar
void realfft_avx2_release();
void realfft_avx2(int16_t *buffer);

} // namespace tolv
