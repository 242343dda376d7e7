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

} // namespace tolv
