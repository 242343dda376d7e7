// Fixed-point real FFT.
#include "realfft.h"

namespace tolv {

int16_t Points = 0;
int16_t *BitReversed = nullptr;
int16_t *SinTable = nullptr;

void InitializeFFT(int16_t) {}
void realfft(int16_t *) {}
void EndFFT() {}

} // namespace tolv
