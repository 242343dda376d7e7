// The real FFT with AVX2: the same passes and split step as realfft_scalar, value for value.
// Only this file is built with -mavx2; nothing here runs unless the processor has AVX2.
//
// A 256-bit register holds 8 slots, (re, im) in each 32-bit lane. vpmaddwd against a lane of
// (c, s) gives re*c + im*s exactly in 32 bits, which is the butterfly's p; q needs (s, -c).
// Results go back to 16 bits by taking low halves, which is the scalar path's lo16.
#include <immintrin.h>

#include <cstdlib>

#include "realfft.h"
#include "realfft_arith.h"

namespace tolv {

namespace {

// Twiddles of the passes that span several registers (h >= 16): per pair g, (c, s) and (s, -c).
uint32_t *pass_cs = nullptr, *pass_snc = nullptr;
// The last four passes (h = 8 ... 1) run inside one 16-slot block; per block, for h = 4, 2, 1
// the eight lanes' (c, s) and (s, -c) in the lane order the shuffles leave, then the one pair
// of h = 8, padded to a whole number of cache lines.
const int32_t kBlockTw = 64;
uint32_t *block_tw = nullptr;
// The split's factors: per call of split_core, in the order the calls run, 32 lanes (see
// split8 and split_pair).
uint32_t *split_tw = nullptr;
bool split_exact = false; // the top octave's first two blocks need split_pair<true>
// The split of slots 1 ... 15 (see split_low): s, then c, of the A slots 2, 4, ..., 14 and 1.
alignas(32) uint32_t low_split_tw[16];
int32_t prepared_for = 0; // the Points the tables belong to, 0 for none

uint32_t pair_lane(int32_t lo, int32_t hi) {
    return (uint16_t)lo | (uint32_t)(uint16_t)hi << 16;
}

// n factors, on whole cache lines so that no vector of them straddles two.
uint32_t *table(int32_t n) {
    return (uint32_t *)aligned_alloc(64, (sizeof(uint32_t) * n + 63) / 64 * 64);
}

inline __m256i load(const int16_t *p) {
    return _mm256_loadu_si256((const __m256i *)p);
}
// Loaded once into a register: otherwise the compiler folds the value into each instruction
// that reads it, and loads it again for every one.
inline __m256i load_once(const int16_t *p) {
    __m256i v = _mm256_loadu_si256((const __m256i *)p);
    asm("" : "+x"(v));
    return v;
}
inline void store(int16_t *p, __m256i v) {
    _mm256_storeu_si256((__m256i *)p, v);
}

// Pair 0 is angle 0, W = 1: p = -B.re and q = B.im exactly, so per 16-bit value
// B <- floor((A - B) / 2) and A <- B_new + B. The halving is vpavgw's unsigned mean, rounded
// up, of A + 32768 (A ^ 0x8000) and 32767 - B (B ^ 0x7fff): (A - B + 65536) / 2 with nothing
// lost, less 32768 again.
inline void butterfly8_w1(__m256i &A, __m256i &B) {
    const __m256i bias = _mm256_set1_epi16(-32768), mirror = _mm256_set1_epi16(0x7fff);
    __m256i half = _mm256_xor_si256(
        _mm256_avg_epu16(_mm256_xor_si256(A, bias), _mm256_xor_si256(B, mirror)), bias);
    A = _mm256_add_epi16(half, B);
    B = half;
}

// Pair 1 is angle pi/2, W = -i: p = -B.im and q = -B.re exactly, so with S = (B.im, B.re)
// B <- (floor((A.re - S.re) / 2), floor((A.im + S.im) / 2)) and A <- B_new + (S.re, -S.im).
// The difference is halved as for pair 0; the sum, floor((x + y) / 2) = ~ceil((~x + ~y) / 2),
// is the rounded-up mean of x ^ 0x7fff and y ^ 0x7fff (~x and ~y, each plus 32768), ^ 0x7fff.
// vpsignw's negation of -32768 wraps to -32768, which is what lo16 keeps.
inline void butterfly8_wi(__m256i &A, __m256i &B) {
    const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2,
                                          3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    const __m256i re_diff_im_sum = _mm256_set1_epi32(0x7fff8000);
    const __m256i plus_minus = _mm256_set1_epi32((int32_t)0xffff0001);
    __m256i S = _mm256_shuffle_epi8(B, swap);
    __m256i half =
        _mm256_xor_si256(_mm256_avg_epu16(_mm256_xor_si256(A, re_diff_im_sum),
                                          _mm256_xor_si256(S, _mm256_set1_epi16(0x7fff))),
                         re_diff_im_sum);
    A = _mm256_add_epi16(half, _mm256_sign_epi16(S, plus_minus));
    B = half;
}

// Eight butterflies. cs holds (c, s) and snc (s, -c) per lane. -c cannot be held for pair 0
// (c = -32768); lanes of pair 0 are marked in fix, which adds the missing B.im * 65536.
// The re parts are worked in 32-bit lanes (A.re sign-extended by a madd against (1, 0)). The
// im parts stay in the high halves: A >> 1 is A.im * 2^15 plus less than 2^15, and q * 2^15
// is qraw with its low 15 bits cleared, so the high half of their difference is the new B.im;
// the new A.im = B.im + q is floor((A.im + q) / 2), the high half of their sum.
template <bool Fix>
inline void butterfly8(__m256i &A, __m256i &B, __m256i cs, __m256i snc, __m256i fix) {
    const __m256i re_only = _mm256_set1_epi32(1);
    const __m256i q15 = _mm256_set1_epi32(~0x7fff);
    __m256i praw = _mm256_madd_epi16(B, cs);
    __m256i qraw = _mm256_madd_epi16(B, snc);
    if (Fix) qraw = _mm256_add_epi32(qraw, _mm256_and_si256(B, fix));
    __m256i p = _mm256_srai_epi32(praw, 15);
    __m256i bre = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(A, re_only), p), 1);
    __m256i are = _mm256_sub_epi32(bre, p);
    __m256i q = _mm256_and_si256(qraw, q15);
    __m256i ahalf = _mm256_srai_epi32(A, 1);
    __m256i bim = _mm256_sub_epi32(ahalf, q);
    __m256i aim = _mm256_add_epi32(ahalf, q);
    B = _mm256_blend_epi16(bre, bim, 0xaa);
    A = _mm256_blend_epi16(are, aim, 0xaa);
}

// Passes h and h/2 at once over group G = 0 or 1 of pass h (slots 2hG ... 2hG + 2h - 1), which
// holds groups 2G and 2G + 1 of pass h/2: four registers a quarter group apart are loaded and
// stored once for both. Group G of pass h has pair G; so has group G of pass h/2 in group 0,
// and group 1 of pass h/2 has pair 1. Groups 2 on: two_passes_rest.
template <int G> inline void two_passes(int16_t *buffer, int32_t h) {
    const int32_t q = h / 2;
    const __m256i z = _mm256_setzero_si256();
    const __m256i cs2 = _mm256_set1_epi32((int32_t)pass_cs[2]);
    const __m256i snc2 = _mm256_set1_epi32((int32_t)pass_snc[2]);
    const __m256i cs3 = _mm256_set1_epi32((int32_t)pass_cs[3]);
    const __m256i snc3 = _mm256_set1_epi32((int32_t)pass_snc[3]);
    for (int32_t j = 2 * h * G; j < 2 * h * G + q; j += 8) {
        int16_t *p0 = buffer + 2 * j, *p1 = p0 + 2 * q, *p2 = p0 + 2 * h, *p3 = p2 + 2 * q;
        __m256i R0 = load(p0), R1 = load(p1), R2 = load(p2), R3 = load(p3);
        if (G == 0) {
            butterfly8_w1(R0, R2);
            butterfly8_w1(R1, R3);
            butterfly8_w1(R0, R1);
            butterfly8_wi(R2, R3);
        } else {
            butterfly8_wi(R0, R2);
            butterfly8_wi(R1, R3);
            butterfly8<false>(R0, R1, cs2, snc2, z);
            butterfly8<false>(R2, R3, cs3, snc3, z);
        }
        store(p0, R0);
        store(p1, R1);
        store(p2, R2);
        store(p3, R3);
    }
}

// Groups 2 on of passes h and h/2, as two_passes, but each step loads the next four registers and
// does pass h on them while it finishes pass h/2 on the previous four: a step alone is a chain of
// dependent operations twice as long as the time its issue takes.
struct Quad {
    __m256i r0, r1, r2, r3;
};
inline void first_of_two(Quad &R, const int16_t *at, int32_t q, int32_t h, int32_t g) {
    const __m256i cs = _mm256_set1_epi32((int32_t)pass_cs[g]);
    const __m256i snc = _mm256_set1_epi32((int32_t)pass_snc[g]);
    R.r0 = load(at), R.r1 = load(at + 2 * q), R.r2 = load(at + 2 * h),
    R.r3 = load(at + 2 * (h + q));
    butterfly8<false>(R.r0, R.r2, cs, snc, __m256i{});
    butterfly8<false>(R.r1, R.r3, cs, snc, __m256i{});
}
inline void second_of_two(Quad R, int16_t *at, int32_t q, int32_t h, int32_t g) {
    butterfly8<false>(R.r0, R.r1, _mm256_set1_epi32((int32_t)pass_cs[2 * g]),
                      _mm256_set1_epi32((int32_t)pass_snc[2 * g]), __m256i{});
    butterfly8<false>(R.r2, R.r3, _mm256_set1_epi32((int32_t)pass_cs[2 * g + 1]),
                      _mm256_set1_epi32((int32_t)pass_snc[2 * g + 1]), __m256i{});
    store(at, R.r0);
    store(at + 2 * q, R.r1);
    store(at + 2 * h, R.r2);
    store(at + 2 * (h + q), R.r3);
}
inline void two_passes_rest(int16_t *buffer, int32_t N, int32_t h) {
    const int32_t q = h / 2;
    int32_t g = 2, j = 4 * h; // the group and first slot of the step in hand
    if (j >= N) return;
    Quad R;
    first_of_two(R, buffer + 2 * j, q, h, g);
    for (;;) {
        int32_t nj = j + 8, ng = g;
        if ((nj & (2 * h - 1)) == q) nj += 2 * h - q, ng++; // past the group's first quarter
        if (nj >= N) break;
        Quad S;
        first_of_two(S, buffer + 2 * nj, q, h, ng);
        second_of_two(R, buffer + 2 * j, q, h, g);
        R = S, g = ng, j = nj;
    }
    second_of_two(R, buffer + 2 * j, q, h, g);
}

// The last four passes, h = 8, 4, 2, 1, on Blocks blocks of 16 slots, each held in two
// registers. h = 8 pairs them as they are loaded; for the others they are regrouped so that
// each pass pairs lane i of one register with lane i of the other:
//   h = 4: {0-3, 8-11} with {4-7, 12-15}
//   h = 2: {0,4,1,5, 8,12,9,13} with {2,6,3,7, 10,14,11,15}
//   h = 1: {0,2,4,6, 8,10,12,14} with {1,3,5,7, 9,11,13,15}
// Each regrouping after the first interleaves the two registers' 32-bit lanes (regroup), and
// one more leaves the h = 4 order again, whose 128-bit halves are stored back in order. Block
// b's h = 8 group is b; block 0 holds every pair-0 lane of these passes (First). The blocks go
// through each step side by side: one block alone is a chain of dependent steps too long for
// the processor to overlap with the next. Without8, pass h = 8 has been done already (by
// two_passes).
inline void regroup(__m256i &A, __m256i &B) {
    __m256i X = A;
    A = _mm256_unpacklo_epi32(X, B);
    B = _mm256_unpackhi_epi32(X, B);
}
inline void store_block(int16_t *slots, __m256i A, __m256i B) {
    store(slots, _mm256_permute2x128_si256(A, B, 0x20));
    store(slots + 16, _mm256_permute2x128_si256(A, B, 0x31));
}

template <bool First, int Blocks, bool Without8 = false>
inline void last_passes(int16_t *slots, const uint32_t *tw) {
    const __m256i z = _mm256_setzero_si256();
    __m256i A[Blocks], B[Blocks];
    for (int k = 0; k < Blocks; k++) {
        A[k] = load(slots + 32 * k);
        B[k] = load(slots + 32 * k + 16);
    }
    for (int k = 0; k < Blocks && !Without8; k++) {
        const uint32_t *t = tw + kBlockTw * k;
        if (First && k == 0)
            butterfly8_w1(A[k], B[k]);
        else
            butterfly8<false>(A[k], B[k], _mm256_set1_epi32((int32_t)t[48]),
                              _mm256_set1_epi32((int32_t)t[49]), z);
    }
    for (int k = 0; k < Blocks; k++) {
        __m256i X = A[k];
        A[k] = _mm256_permute2x128_si256(X, B[k], 0x20);
        B[k] = _mm256_permute2x128_si256(X, B[k], 0x31);
    }
    // The lanes of pair 0 in block 0, marked for butterfly8's fix: slots 0-3 for h = 4,
    // slots 0 and 1 for h = 2, slot 0 for h = 1.
    const int32_t m = (int32_t)0xffff0000;
    alignas(32) static const int32_t fix[3][8] = {
        {m, m, m, m, 0, 0, 0, 0}, {m, 0, m, 0, 0, 0, 0, 0}, {m, 0, 0, 0, 0, 0, 0, 0}};
    for (int pass = 0; pass < 3; pass++) {
        for (int k = 0; k < Blocks; k++) {
            const __m256i *t = (const __m256i *)(tw + kBlockTw * k) + 2 * pass;
            if (First && k == 0)
                butterfly8<true>(A[k], B[k], _mm256_loadu_si256(t), _mm256_loadu_si256(t + 1),
                                 _mm256_load_si256((const __m256i *)fix[pass]));
            else
                butterfly8<false>(A[k], B[k], _mm256_loadu_si256(t), _mm256_loadu_si256(t + 1), z);
        }
        for (int k = 0; k < Blocks; k++)
            regroup(A[k], B[k]);
    }
    for (int k = 0; k < Blocks; k++)
        store_block(slots + 32 * k, A[k], B[k]);
}

// The last three passes on one block from block 2 on (h = 8 done already), in four steps:
// load, h = 4, h = 2, and h = 1 with the store, which leaves the block in the lane order of
// h = 1 for split_pair. One block's steps form a chain of dependent operations several times
// longer than the time their issue takes, so tail_blocks runs four blocks at once, each a step
// behind the next (see last_passes for the lane orders).
inline void tail_load(__m256i &A, __m256i &B, const int16_t *slots) {
    __m256i X = load(slots), Y = load(slots + 16);
    A = _mm256_permute2x128_si256(X, Y, 0x20);
    B = _mm256_permute2x128_si256(X, Y, 0x31);
}
template <int Pass> inline void tail_pass(__m256i &A, __m256i &B, const uint32_t *tw) {
    const __m256i *t = (const __m256i *)tw + 2 * Pass;
    butterfly8<false>(A, B, _mm256_loadu_si256(t), _mm256_loadu_si256(t + 1), __m256i{});
    regroup(A, B);
}
inline void tail_h4(__m256i &A, __m256i &B, const uint32_t *tw) {
    tail_pass<0>(A, B, tw);
}
inline void tail_h2(__m256i &A, __m256i &B, const uint32_t *tw) {
    tail_pass<1>(A, B, tw);
}
inline void tail_h1(__m256i A, __m256i B, int16_t *slots, const uint32_t *tw) {
    const __m256i *t = (const __m256i *)tw + 4;
    butterfly8<false>(A, B, _mm256_loadu_si256(t), _mm256_loadu_si256(t + 1), __m256i{});
    store(slots, A);
    store(slots + 16, B);
}

// Blocks b0 ... nb - 1, left in the order of pass h = 1 (even slots, then odd) for the split.
void tail_blocks(int16_t *buffer, int32_t b0, int32_t nb) {
    const uint32_t *tw = block_tw + kBlockTw * b0;
    int16_t *x = buffer + 32 * b0;
    if (nb - b0 < 3) {
        for (; b0 < nb; b0++, x += 32, tw += kBlockTw) {
            __m256i A, B;
            tail_load(A, B, x);
            tail_h4(A, B, tw);
            tail_h2(A, B, tw);
            tail_h1(A, B, x, tw);
        }
        return;
    }
    __m256i A0, B0, A1, B1, A2, B2;
    tail_load(A0, B0, x);
    tail_h4(A0, B0, tw);
    tail_load(A1, B1, x + 32);
    tail_h2(A0, B0, tw);
    tail_h4(A1, B1, tw + kBlockTw);
    tail_load(A2, B2, x + 64);
    for (int32_t b = b0 + 3; b < nb; b++, x += 32, tw += kBlockTw) {
        tail_h1(A0, B0, x, tw);
        tail_h2(A1, B1, tw + kBlockTw);
        tail_h4(A2, B2, tw + 2 * kBlockTw);
        A0 = A1, B0 = B1, A1 = A2, B1 = B2;
        tail_load(A2, B2, x + 96);
    }
    tail_h1(A0, B0, x, tw);
    tail_h2(A1, B1, tw + kBlockTw);
    tail_h4(A2, B2, tw + 2 * kBlockTw);
    tail_h1(A1, B1, x + 32, tw + kBlockTw);
    tail_h2(A2, B2, tw + 2 * kBlockTw);
    tail_h1(A2, B2, x + 64, tw + 2 * kBlockTw);
}

// Eight split steps, lane by lane: A holds the bins below N/2 (the even slot of each pair, as in
// the scalar path), B the mirrored bins N - k. With the sums expanded, temp1 and temp2 come from
// four madds,
//   s HRminus - c HIplus = (s A.re - c A.im) - (s B.re + c B.im)
//   c HRminus + s HIplus = (c A.re + s A.im) - (c B.re - s B.im),
// against the A bins' (s, -c), (s, c), (c, s), (c, -s), which tw holds in that lane order.
// Each madd is exact; their difference can need 33 bits and wraps, which changes temp1 and
// temp2 only by multiples of 2^17 and so leaves every stored result as the scalar path has it.
// Exact is for the first chunk of the top octave, which holds bins 1 and N/2 - 1: at fftlen
// 2048 their c and s are -32768, whose negation a 16-bit lane cannot hold, so there the
// products are formed in 32-bit lanes instead (tw then holds s and c).
template <bool Exact> inline void split_core(__m256i &A, __m256i &B, const uint32_t *tw) {
    const __m256i re_only = _mm256_set1_epi32(1);
    const __m256i *t = (const __m256i *)tw;
    __m256i are = _mm256_madd_epi16(A, re_only), bre = _mm256_madd_epi16(B, re_only);
    __m256i aim = _mm256_srai_epi32(A, 16), bim = _mm256_srai_epi32(B, 16);
    __m256i HRplus = _mm256_add_epi32(are, bre), HIminus = _mm256_sub_epi32(aim, bim);
    __m256i t1, t2;
    if (Exact) {
        __m256i s = _mm256_loadu_si256(t), c = _mm256_loadu_si256(t + 1);
        __m256i HRminus = _mm256_sub_epi32(are, bre), HIplus = _mm256_add_epi32(aim, bim);
        t1 = _mm256_sub_epi32(_mm256_mullo_epi32(s, HRminus), _mm256_mullo_epi32(c, HIplus));
        t2 = _mm256_add_epi32(_mm256_mullo_epi32(c, HRminus), _mm256_mullo_epi32(s, HIplus));
    } else {
        t1 = _mm256_sub_epi32(_mm256_madd_epi16(A, _mm256_loadu_si256(t)),
                              _mm256_madd_epi16(B, _mm256_loadu_si256(t + 1)));
        t2 = _mm256_sub_epi32(_mm256_madd_epi16(A, _mm256_loadu_si256(t + 2)),
                              _mm256_madd_epi16(B, _mm256_loadu_si256(t + 3)));
    }
    __m256i temp1 = _mm256_srai_epi32(t1, 15);
    __m256i nare = _mm256_srai_epi32(_mm256_add_epi32(HRplus, temp1), 1);
    __m256i nbre = _mm256_sub_epi32(nare, temp1);
    // The im results in the high halves, as in the butterfly: the low 15 bits of t2 cleared
    // leave temp2 * 2^15, so (HIminus +- temp2) * 2^15 has the halved results in its high half.
    __m256i temp2 = _mm256_and_si256(t2, _mm256_set1_epi32(~0x7fff));
    __m256i HIminus15 = _mm256_slli_epi32(HIminus, 15);
    __m256i naim = _mm256_add_epi32(temp2, HIminus15);
    __m256i nbim = _mm256_sub_epi32(temp2, HIminus15);
    A = _mm256_blend_epi16(nare, naim, 0xaa);
    B = _mm256_blend_epi16(nbre, nbim, 0xaa);
}

// The split on the bins of slots m..m+7 and those of the mirrored slots M - i, which hold bins
// N - k (see realfft_avx2), in storage order: the mirrored ones are read reversed, and since
// the even slot of each pair is the A bin, lanes swap roles in turn.
template <bool Exact> inline void split8(int16_t *front, int16_t *back_last, const uint32_t *tw) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    __m256i F = load(front);
    __m256i R = _mm256_permutevar8x32_epi32(load(back_last), reverse);
    __m256i A = _mm256_blend_epi32(F, R, 0xaa), B = _mm256_blend_epi32(R, F, 0xaa);
    split_core<Exact>(A, B, tw);
    store(front, _mm256_blend_epi32(A, B, 0xaa));
    store(back_last, _mm256_permutevar8x32_epi32(_mm256_blend_epi32(B, A, 0xaa), reverse));
}

// The split on two mirrored blocks of an octave from 32 slots on, b in its first half and
// b2 in its second, as tail_blocks leaves them: lane l of b's first register holds slot 2l,
// of its second slot 2l + 1, and their mirrors 15 - 2l and 14 - 2l are lane 7 - l of b2's
// second and first. The A bins are the even slots: b's, then b2's. Both come back in order.
template <bool Exact>
inline void split_pair(int16_t *buffer, int32_t b, int32_t b2, const uint32_t *tw) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int16_t *x = buffer + 32 * b, *y = buffer + 32 * b2;
    __m256i E = load(x), O = load(x + 16);
    __m256i ME = _mm256_permutevar8x32_epi32(load(y), reverse);
    __m256i MO = _mm256_permutevar8x32_epi32(load(y + 16), reverse);
    split_core<Exact>(E, MO, tw);
    split_core<Exact>(ME, O, tw + 32);
    regroup(E, O);
    store_block(x, E, O);
    ME = _mm256_permutevar8x32_epi32(ME, reverse);
    MO = _mm256_permutevar8x32_epi32(MO, reverse);
    regroup(ME, MO);
    store_block(y, ME, MO);
}

// The split of the octaves below 16 (slots 1 ... 15, in the first two registers), all in one
// call: the A slots 2, 4, ..., 14 with their mirrors 3, 7, 5, 15, 13, 11, 9 in lanes 0 to 6, and
// the middle bin, slot 1, against itself in lane 7, where the B result is the one kept (the
// scalar path stores it last). One by one in scalar code these cost as much as a pass. Slot 1's
// factors are pair 1, whose -s a 16-bit lane cannot hold, so the products are 32-bit.
inline void split_low(int16_t *buffer) {
    const __m256i a_slots = _mm256_setr_epi32(2, 4, 6, 0, 2, 4, 6, 1);
    const __m256i b_slots = _mm256_setr_epi32(3, 7, 5, 7, 5, 3, 1, 1);
    const __m256i to_r0 = _mm256_setr_epi32(0, 7, 0, 0, 1, 2, 2, 1);
    const __m256i to_r1 = _mm256_setr_epi32(3, 6, 4, 5, 5, 4, 6, 3);
    __m256i R0 = load(buffer), R1 = load(buffer + 16);
    __m256i A = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(R0, a_slots),
                                   _mm256_permutevar8x32_epi32(R1, a_slots), 0x78);
    __m256i B = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(R0, b_slots),
                                   _mm256_permutevar8x32_epi32(R1, b_slots), 0x78);
    split_core<true>(A, B, low_split_tw);
    __m256i N0 = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(A, to_r0),
                                    _mm256_permutevar8x32_epi32(B, to_r0), 0xaa);
    store(buffer, _mm256_blend_epi32(N0, R0, 0x01));
    store(buffer + 16, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(A, to_r1),
                                          _mm256_permutevar8x32_epi32(B, to_r1), 0xaa));
}

// Group of the pair that lane l of a block's register uses in pass h (see last_passes).
int32_t lane_group(int32_t block, int32_t h, int32_t l) {
    static const int8_t h2[8] = {0, 1, 0, 1, 2, 3, 2, 3};
    if (h == 4) return 2 * block + l / 4;
    if (h == 2) return 4 * block + h2[l];
    return 8 * block + l;
}

void release_tables() {
    free(pass_cs);
    free(pass_snc);
    free(block_tw);
    free(split_tw);
    pass_cs = pass_snc = block_tw = split_tw = nullptr;
    prepared_for = 0;
}

} // namespace

void realfft_avx2_release() {
    release_tables();
}

// Builds the tables for the current Points. Lengths the vector code does not cover (below 16
// slots, above 1024, not a power of two) or a failed allocation leave it on the scalar path.
bool realfft_avx2_prepare() {
    int32_t N = Points;
    if (N == prepared_for && N != 0) return true;
    release_tables();
    if (N < 16 || N > 1024 || (N & (N - 1)) != 0 || !SinTable) return false;
    pass_cs = table(N / 2);
    pass_snc = table(N / 2);
    block_tw = table(kBlockTw * (N / 16));
    split_tw = table(2 * N);
    if (!pass_cs || !pass_snc || !block_tw || !split_tw) {
        release_tables();
        return false;
    }
    for (int32_t g = 0; g < N / 2; g++) {
        int32_t s = SinTable[2 * g], c = SinTable[2 * g + 1];
        pass_cs[g] = pair_lane(c, s);
        pass_snc[g] = pair_lane(s, -c);
    }
    for (int32_t b = 0; b < N / 16; b++) {
        for (int32_t pass = 0; pass < 3; pass++) {
            for (int32_t l = 0; l < 8; l++) {
                int32_t g = lane_group(b, 4 >> pass, l);
                block_tw[kBlockTw * b + 16 * pass + l] = pass_cs[g];
                block_tw[kBlockTw * b + 16 * pass + 8 + l] = pass_snc[g];
            }
        }
        block_tw[kBlockTw * b + 48] = pass_cs[b];
        block_tw[kBlockTw * b + 49] = pass_snc[b];
    }
    // The passes hold -c for every pair but pair 0 (fixed up in last_passes).
    for (int32_t g = 1; g < N / 2; g++) {
        if (SinTable[2 * g + 1] == -32768) {
            release_tables();
            return false;
        }
    }
    // Only where a factor is -32768 do the products go to 32-bit lanes; that can only be in the
    // first chunk of the top octave, which holds bins 1 and N/2 - 1.
    // The split's factors, call by call: per lane the factors of its A slot, in 32-bit lanes
    // where exact (s, then c) or as the pairs split_core's madds take. Only the top octave's
    // first two blocks hold a factor of -32768 (bins 1 and N/2 - 1, at fftlen 2048).
    auto needs_exact = [](const int32_t *a_slot) {
        bool exact = false;
        for (int32_t l = 0; l < 8; l++)
            exact |= SinTable[2 * a_slot[l]] == -32768 || SinTable[2 * a_slot[l] + 1] == -32768;
        return exact;
    };
    auto fill = [](uint32_t *tw, const int32_t *a_slot, bool exact) {
        for (int32_t l = 0; l < 8; l++) {
            int32_t s = SinTable[2 * a_slot[l]], c = SinTable[2 * a_slot[l] + 1];
            if (exact) {
                tw[l] = (uint32_t)s;
                tw[8 + l] = (uint32_t)c;
            } else {
                tw[l] = pair_lane(s, -c);
                tw[8 + l] = pair_lane(s, c);
                tw[16 + l] = pair_lane(c, s);
                tw[24 + l] = pair_lane(c, -s);
            }
        }
    };
    split_exact = false;
    bool refused = false;
    uint32_t *tw = split_tw;
    if (N >= 32) {
        int32_t a[8];
        for (int32_t l = 0; l < 8; l++)
            a[l] = l % 2 == 0 ? 16 + l : 31 - l; // slot 16 + l, or the mirror of 16 + l
        refused |= needs_exact(a);
        fill(tw, a, false);
        tw += 32;
    }
    for (int32_t oct = 32; oct < N; oct <<= 1) {
        for (int32_t b = oct / 16; b < oct / 16 + oct / 32; b++, tw += 64) {
            int32_t a[8], a2[8];
            for (int32_t l = 0; l < 8; l++) {
                a[l] = 16 * b + 2 * l;
                a2[l] = 16 * (3 * oct / 16 - 1 - b) + 14 - 2 * l;
            }
            bool exact = needs_exact(a) || needs_exact(a2);
            if (oct == N / 2 && b == oct / 16)
                split_exact = exact;
            else
                refused |= exact;
            fill(tw, a, exact);
            fill(tw + 32, a2, exact);
        }
    }
    if (refused) {
        release_tables();
        return false;
    }
    static const int8_t low_a[8] = {2, 4, 6, 8, 10, 12, 14, 1};
    for (int32_t l = 0; l < 8; l++) {
        low_split_tw[l] = (uint32_t)SinTable[2 * low_a[l]];
        low_split_tw[8 + l] = (uint32_t)SinTable[2 * low_a[l] + 1];
    }
    prepared_for = N;
    return true;
}

void realfft_avx2(int16_t *buffer) {
    int32_t N = Points;
    if (N != prepared_for || N == 0) {
        realfft_scalar(buffer);
        return;
    }

    // Passes two at a time down to h = 8, then the last three inside 16-slot blocks. Where the
    // passes above the tail are odd in number, the first goes alone (its one group is pair 0,
    // which costs little), so that the tail never takes h = 8 too: a four-pass tail measured
    // slower than that pass alone plus the three-pass tail. Group 0 is always pair 0.
    int32_t h = N >> 1;
    int32_t passes = 0;
    while ((1 << passes) < N)
        passes++;
    if (N >= 32 && ((passes - 3) & 1)) {
        for (int32_t j = 0; j < h; j += 8) {
            __m256i A = load_once(buffer + 2 * j), B = load_once(buffer + 2 * (j + h));
            butterfly8_w1(A, B);
            store(buffer + 2 * j, A);
            store(buffer + 2 * (j + h), B);
        }
        h >>= 1;
    }
    for (; h >= 16; h >>= 2) {
        two_passes<0>(buffer, h);
        if (2 * h < N) two_passes<1>(buffer, h);
        two_passes_rest(buffer, N, h);
    }
    // Blocks 0 and 1, slots 0 ... 31, are left in order for split_low and split8.
    if (N == 16) {
        last_passes<true, 1>(buffer, block_tw);
    } else {
        last_passes<true, 2, true>(buffer, block_tw);
        tail_blocks(buffer, 2, N / 16);
    }

    // Split. Storage slot m holds bin rev(m); the bins of slots 2^j ... 2^(j+1) - 1 are the odd
    // multiples of N / 2^(j+1), and bin N - k lies in the same octave at 3 * 2^j - 1 - m. The
    // even slot of each pair holds the bin below N/2; slot 1, the middle bin, pairs with itself.
    split_low(buffer);
    const uint32_t *tw = split_tw;
    // The octave of 16 slots is one chunk of eight pairs; from 32 slots on, each block of an
    // octave's first half pairs with its mirror in the second. The top octave's first two
    // blocks need the exact products where a factor is -32768.
    if (N >= 32) split8<false>(buffer + 32, buffer + 48, tw);
    tw += 32;
    for (int32_t oct = 32; oct < N; oct <<= 1) {
        for (int32_t b = oct / 16; b < oct / 16 + oct / 32; b++, tw += 64) {
            if (split_exact && oct == N / 2 && b == oct / 16)
                split_pair<true>(buffer, b, 3 * oct / 16 - 1 - b, tw);
            else
                split_pair<false>(buffer, b, 3 * oct / 16 - 1 - b, tw);
        }
    }

    buffer[0] = fft::lo16(buffer[0] + buffer[1]);
    buffer[1] = 0;
}

} // namespace tolv
