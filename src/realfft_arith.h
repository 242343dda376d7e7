// Arithmetic of the fixed-point real FFT, shared by the scalar reference and the vectorised path.
//
// Legend
//   lo16(v)              the low 16 bits of v as a signed value: how every result is stored
//   (s, c)               a twiddle pair, s = round(-32768 sin t), c = round(-32768 cos t);
//                        negated because Q15 holds -1.0 but not +1.0
//   W                    cos t - i sin t, the root of unity the pair stands for
//   butterfly(A, B, s, c)   A, B <- (A + W B) / 2, (A - W B) / 2, halvings rounded down
//   split(A, B, s, c)       bins k and N-k of the packed complex transform become bins k and
//                           N-k of the real transform
//
// Every halving is an arithmetic shift, so each pass scales by 1/2 and the whole transform by
// 1/N; values therefore stay inside 16 bits except near full scale, where they wrap.
#pragma once
#include <cstdint>

namespace tolv::fft {

// static: the AVX2 file includes this too, and a shared inline copy built there must never be
// what the scalar path links to on a processor without AVX2.
static inline int16_t lo16(int32_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

// One radix-2 step on slots a and b (re, im). With the negated pair,
//   W B = (-(c B.re + s B.im) + i (s B.re - c B.im)) / 32768 = -p + i q,
// so B <- (A - W B) / 2 = (A.re + p, A.im - q) / 2, and A <- (A + W B) / 2 is found as the new
// B plus W B, from the stored (16-bit) new B.
static inline void butterfly(int16_t *__restrict a, int16_t *__restrict b, int32_t s, int32_t c) {
    int32_t are = a[0], aim = a[1], bre = b[0], bim = b[1];
    int32_t p = (bre * c + bim * s) >> 15; // |p| < 2^16: both products are below 2^30
    int32_t q = (bre * s - bim * c) >> 15;
    int16_t nbre = lo16((are + p) >> 1), nbim = lo16((aim - q) >> 1);
    b[0] = nbre;
    a[0] = lo16(nbre - p);
    b[1] = nbim;
    a[1] = lo16(nbim + q);
}

// The packed transform Z holds even samples as real and odd samples as imaginary parts, so
//   E[k] = (Z[k] + conj Z[N-k]) / 2,  O[k] = (Z[k] - conj Z[N-k]) / 2i,
//   X[k] = E[k] + e^(-i pi k/N) O[k],  X[N-k] = conj(E[k] - e^(-i pi k/N) O[k]).
// The sums below are those of Z[k] and Z[N-k]; temp1 and temp2 are the twiddled O term.
// s * HRminus can reach 2^31 and the sum of two such products beyond it, so they are formed
// in 64 bits; only the low 17 bits of temp1 and temp2 reach the stored results.
static inline void split(int16_t *a, int16_t *b, int32_t s, int32_t c) {
    int32_t HRminus = a[0] - b[0], HRplus = a[0] + b[0];
    int32_t HIminus = a[1] - b[1], HIplus = a[1] + b[1];
    int32_t temp1 = static_cast<int32_t>((int64_t{s} * HRminus - int64_t{c} * HIplus) >> 15);
    int32_t temp2 = static_cast<int32_t>((int64_t{c} * HRminus + int64_t{s} * HIplus) >> 15);
    a[0] = lo16((HRplus + temp1) >> 1);
    b[0] = lo16(a[0] - temp1);
    a[1] = lo16((HIminus + temp2) >> 1);
    b[1] = lo16(a[1] - HIminus);
}

} // namespace tolv::fft
