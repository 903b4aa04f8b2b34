#include "chains.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

// Words stepped side by side: a remainder by multiplication waits on the
// one before, and four words keep the multiplier busy.
constexpr int plain_lanes = 4;

// The lanes step together as far as the first of their words to end; a
// lane whose word ended takes the next, so that words of unequal lengths
// keep every lane busy, where lanes that all ran to their longest word's
// end stood idle past the others'. Once no word is left to take, the words
// still in the lanes finish one at a time.
void chains_of_plain(const unsigned char *const *word, const uint32_t *length, int count,
                     chain_divisor div, uint32_t *chain)
{
    int next = 0;
    if (count >= plain_lanes) {
        uint32_t h[plain_lanes] = {};
        const unsigned char *at[plain_lanes];
        uint32_t left[plain_lanes];
        int which[plain_lanes];
        for (int k = 0; k < plain_lanes; k++) {
            which[k] = k;
            at[k] = word[k];
            left[k] = length[k];
        }
        next = plain_lanes;
        bool refilled = true;
        while (refilled) {
            uint32_t steps = *std::min_element(left, left + plain_lanes);
            for (uint32_t i = 0; i < steps; i++)
                for (int k = 0; k < plain_lanes; k++)
                    h[k] = chain_step(h[k], at[k][i], div);
            for (int k = 0; k < plain_lanes; k++) {
                at[k] += steps;
                left[k] -= steps;
                if (left[k] > 0 || !refilled)
                    continue;
                chain[which[k]] = h[k];
                if (next == count) {
                    which[k] = -1;
                    refilled = false;
                    continue;
                }
                which[k] = next;
                at[k] = word[next];
                left[k] = length[next++];
                h[k] = 0;
            }
        }
        for (int k = 0; k < plain_lanes; k++)
            if (which[k] >= 0)
                chain[which[k]] = chain_from(h[k], at[k], left[k], div);
    }
    for (; next < count; next++)
        chain[next] = chain_of(word[next], length[next], div);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define WIDE_CHAINS __attribute__((target("avx512f,avx512dq")))

// Lanes of 8 words in each of four vectors: a step's remainder takes about
// 25 cycles to come, and four vectors' steps fill that time.
constexpr int wide_vectors = 4;
constexpr int wide_lanes = 8 * wide_vectors;
static_assert(wide_lanes <= 64, "a lane a bit of the ended mask");

// Each lane's remainder is kept as a double, exact below 2^53: with
// h < size <= max_whole_chains, h * 64 + byte lies within [-128, 2^32),
// negative only where it wraps round to the 2^32 above. The quotient by
// the size comes from a reciprocal a little too large, so that it is the
// true one or one more, and the remainder, exact through the fused
// multiply-add, is set right by one addition of the size. A lane steps
// through its word 16 bytes a round; once a word ends, its lane takes the
// next.
WIDE_CHAINS static void chains_of_wide(const unsigned char *const *word, const uint32_t *length,
                                       int count, uint32_t size, uint32_t *chain)
{
    alignas(64) double h[wide_lanes];
    alignas(64) int64_t at[wide_lanes];
    alignas(64) int64_t left[wide_lanes];
    int which[wide_lanes];
    int next = 0;
    for (int k = 0; k < wide_lanes; k++) {
        h[k] = 0;
        which[k] = next < count ? next : -1;
        at[k] = next < count ? reinterpret_cast<int64_t>(word[next]) : 0;
        left[k] = next < count ? length[next] : 0;
        next += next < count;
    }
    int busy = std::min(count, wide_lanes);
    const __m512d divisor = _mm512_set1_pd(size);
    const __m512d reciprocal = _mm512_set1_pd(1.0 / size * (1.0 + 0x1p-40));
    const __m512d sixty_four = _mm512_set1_pd(64.0);
    const __m512d wrap = _mm512_set1_pd(0x1p32);
    const __m512d zero = _mm512_setzero_pd();
    const __m512i sixteen = _mm512_set1_epi64(16);
    const __mmask8 all = 0xFF;
    while (busy > 0) {
        // A round takes 16 bytes of each lane's word, loaded one lane at a
        // time: gathers took longer than the steps between them.
        static const unsigned char nothing[8] = {};
        alignas(64) uint64_t loaded[2][wide_lanes];
        for (int k = 0; k < wide_lanes; k++) {
            const auto *from = reinterpret_cast<const unsigned char *>(at[k]);
            loaded[0][k] = load64(left[k] > 0 ? from : nothing);
            loaded[1][k] = load64(left[k] > 8 ? from + 8 : nothing);
        }
        __m512d hv[wide_vectors];
        __m512i leftv[wide_vectors];
        __m512i bytes[2][wide_vectors];
        __mmask8 busy_lanes[wide_vectors];
        for (int v = 0; v < wide_vectors; v++) {
            hv[v] = _mm512_load_pd(h + 8 * v);
            leftv[v] = _mm512_load_si512(left + 8 * v);
            busy_lanes[v] = _mm512_cmpgt_epi64_mask(leftv[v], _mm512_setzero_si512());
            bytes[0][v] = _mm512_load_si512(loaded[0] + 8 * v);
            bytes[1][v] = _mm512_load_si512(loaded[1] + 8 * v);
        }
        // Unrolled, so that each byte's shifts take immediate counts.
#pragma GCC unroll 16
        for (int j = 0; j < 16; j++) {
            for (int v = 0; v < wide_vectors; v++) {
                // The zero-masked forms, with every lane kept: the plain ones
                // start from an undefined vector, which gcc warns of.
                __m512i s = _mm512_maskz_srai_epi64(
                    all, _mm512_maskz_slli_epi64(all, bytes[j / 8][v], 56 - 8 * (j % 8)), 56);
                __m512d x = _mm512_fmadd_pd(hv[v], sixty_four, _mm512_cvtepi64_pd(s));
                x = _mm512_mask_add_pd(x, _mm512_cmp_pd_mask(x, zero, _CMP_LT_OQ), x, wrap);
                __m512d q = _mm512_maskz_roundscale_pd(all, _mm512_mul_pd(x, reciprocal),
                                                       _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
                __m512d r = _mm512_fnmadd_pd(q, divisor, x);
                r = _mm512_mask_add_pd(r, _mm512_cmp_pd_mask(r, zero, _CMP_LT_OQ), r, divisor);
                __mmask8 stepping = _mm512_cmpgt_epi64_mask(leftv[v], _mm512_set1_epi64(j));
                hv[v] = _mm512_mask_mov_pd(hv[v], stepping, r);
            }
        }
        uint64_t ended = 0;
        for (int v = 0; v < wide_vectors; v++) {
            _mm512_store_pd(h + 8 * v, hv[v]);
            _mm512_store_si512(at + 8 * v,
                               _mm512_add_epi64(_mm512_load_si512(at + 8 * v), sixteen));
            __m512i rest = _mm512_sub_epi64(leftv[v], sixteen);
            _mm512_store_si512(left + 8 * v, rest);
            __mmask8 done =
                _mm512_mask_cmple_epi64_mask(busy_lanes[v], rest, _mm512_setzero_si512());
            ended |= uint64_t{done} << (8 * v);
        }
        for (; ended != 0; ended &= ended - 1) {
            int k = __builtin_ctzll(ended);
            chain[which[k]] = static_cast<uint32_t>(h[k]);
            h[k] = 0;
            if (next < count) {
                which[k] = next;
                at[k] = reinterpret_cast<int64_t>(word[next]);
                left[k] = length[next++];
            } else {
                which[k] = -1;
                left[k] = 0;
                busy--;
            }
        }
    }
}

static bool has_wide()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}

static const bool wide = has_wide();
#endif

void chains_of(const unsigned char *const *word, const uint32_t *length, int count,
               chain_divisor div, uint32_t *chain)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide && div.d <= max_whole_chains) {
        chains_of_wide(word, length, count, div.d, chain);
        return;
    }
#endif
    chains_of_plain(word, length, count, div, chain);
}
