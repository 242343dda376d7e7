// Arithmetic of the fixed-point real FFT, shared by the scalar reference and the vectorised path.
//
// Legend
//   lo16(v)              the low 16 bits of v as a signed value: how every result is stored
//   (s, c)               a twiddle pair, s = round(-32768 sin t), c = round(-32768 cos t);
//                        negated because Q15 holds -1.0 but not +1.0
//   W                    cos t - i sin t, the root of unity the pair stands for
//   butterfly<P>(A, B, w)   A, B <- (A + W B) / 2, (A - W B) / 2, halvings rounded down; P
//                           says whether w is pair 0, pair 1 or any other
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

// A twiddle pair, and the three kinds of pair a pass meets. Pair 0 is (0, -32768), angle 0:
// since (x * -32768) >> 15 = -x exactly for a 16-bit x, p = -B.re and q = B.im. Pair 1 is
// (-32768, 0), angle pi/2: p = -B.im and q = -B.re. Only the others need the products.
struct Tw {
    int32_t s, c;
};
enum Pair { Pair0, Pair1, AnyPair };

// One radix-2 step on slots A and B (re, im), held in registers. With the negated pair,
//   W B = (-(c B.re + s B.im) + i (s B.re - c B.im)) / 32768 = -p + i q,
// so B <- (A - W B) / 2 = (A.re + p, A.im - q) / 2, and A <- (A + W B) / 2 is found as the new
// B plus W B, from the stored (16-bit) new B; lo16(lo16(x) - p) = lo16(x - p). Every result is
// cut to 16 bits as if it had been stored, so passes done together keep each pass's rounding.
template <Pair P>
static inline void butterfly(int32_t &are, int32_t &aim, int32_t &bre, int32_t &bim, Tw w) {
    int32_t p, q;
    if constexpr (P == Pair0) {
        p = -bre;
        q = bim;
    } else if constexpr (P == Pair1) {
        p = -bim;
        q = -bre;
    } else {
        p = (bre * w.c + bim * w.s) >> 15; // |p| < 2^16: both products are below 2^30
        q = (bre * w.s - bim * w.c) >> 15;
    }
    int32_t nbre = (are + p) >> 1, nbim = (aim - q) >> 1;
    bre = lo16(nbre);
    bim = lo16(nbim);
    are = lo16(nbre - p);
    aim = lo16(nbim + q);
}

// The packed transform Z holds even samples as real and odd samples as imaginary parts, so
//   E[k] = (Z[k] + conj Z[N-k]) / 2,  O[k] = (Z[k] - conj Z[N-k]) / 2i,
//   X[k] = E[k] + e^(-i pi k/N) O[k],  X[N-k] = conj(E[k] - e^(-i pi k/N) O[k]).
// The sums below are those of Z[k] and Z[N-k]; temp1 and temp2 are the twiddled O term.
// s * HRminus alone can reach 2^31, but only bits 15 ... 31 of the sums of products reach the
// stored results (as the low 17 bits of temp1 and temp2), so they are formed modulo 2^32. For
// the middle bin a and b are the same slot: everything is read before the first store.
static inline void split(int16_t *a, int16_t *b, int32_t s, int32_t c) {
    int32_t HRminus = a[0] - b[0], HRplus = a[0] + b[0];
    int32_t HIminus = a[1] - b[1], HIplus = a[1] + b[1];
    uint32_t us = (uint32_t)s, uc = (uint32_t)c;
    int32_t temp1 = (int32_t)(us * (uint32_t)HRminus - uc * (uint32_t)HIplus) >> 15;
    int32_t temp2 = (int32_t)(uc * (uint32_t)HRminus + us * (uint32_t)HIplus) >> 15;
    int32_t are = (HRplus + temp1) >> 1, aim = (HIminus + temp2) >> 1;
    a[0] = lo16(are);
    b[0] = lo16(are - temp1);
    a[1] = lo16(aim);
    b[1] = lo16(aim - HIminus);
}

} // namespace tolv::fft
