// chains_of_avx512: the chains of 32 words at once in 512-bit vectors. This
// file alone is built with those instructions (see CMakeLists.txt), and
// only a processor for which has_avx512_chains holds runs it; it calls no
// inline function of another file, whose one shared copy could otherwise
// carry these instructions.
#include <immintrin.h>

#include <cstring>

#include "chains.h"

// Lanes of 8 words in each of four vectors: a step's remainder takes about
// 25 cycles to come, and four vectors' steps fill that time.
constexpr int vectors = 4;
constexpr int lanes = 8 * vectors;
static_assert(lanes <= 64, "a lane a bit of the ended mask");

static uint64_t load_piece(const unsigned char *from)
{
    uint64_t x;
    memcpy(&x, from, sizeof x);
    return x;
}

// Each lane's remainder is kept as a double, exact below 2^53: with h <
// size <= max_base64_chains, h * 64 + byte lies within [-128, 2^32),
// negative only where it wraps round to the 2^32 above. The quotient by
// the size comes from a reciprocal a little too large, so that it is the
// true one or one more, and the remainder, exact through the fused
// multiply-add, is set right by one addition of the size. A lane steps
// through its word 16 bytes a round; once a word ends, its lane takes the
// next.
void chains_of_avx512(const unsigned char *const *word, const uint32_t *length, int count,
                      uint32_t size, uint32_t *chain)
{
    alignas(64) double h[lanes];
    alignas(64) int64_t at[lanes];
    alignas(64) int64_t left[lanes];
    int which[lanes];
    int next = 0;
    for (int k = 0; k < lanes; k++) {
        h[k] = 0;
        which[k] = next < count ? next : -1;
        at[k] = next < count ? reinterpret_cast<int64_t>(word[next]) : 0;
        left[k] = next < count ? length[next] : 0;
        next += next < count;
    }
    int busy = count < lanes ? count : lanes;
    const __m512d divisor = _mm512_set1_pd(size);
    const __m512d reciprocal = _mm512_set1_pd(1.0 / size * (1.0 + 0x1p-40));
    const __m512d sixty_four = _mm512_set1_pd(64.0);
    const __m512d wrap = _mm512_set1_pd(0x1p32);
    const __m512d zero = _mm512_setzero_pd();
    const __m512i sixteen = _mm512_set1_epi64(16);
    const __mmask8 all = 0xFF;
    while (busy > 0) {
        // A round takes 16 bytes of each lane's word, loaded one lane at a
        // time: gathers take longer than the steps between them.
        static const unsigned char nothing[8] = {};
        alignas(64) uint64_t loaded[2][lanes];
        for (int k = 0; k < lanes; k++) {
            const auto *from = reinterpret_cast<const unsigned char *>(at[k]);
            loaded[0][k] = load_piece(left[k] > 0 ? from : nothing);
            loaded[1][k] = load_piece(left[k] > 8 ? from + 8 : nothing);
        }
        __m512d hv[vectors];
        __m512i leftv[vectors];
        __m512i bytes[2][vectors];
        __mmask8 busy_lanes[vectors];
        for (int v = 0; v < vectors; v++) {
            hv[v] = _mm512_load_pd(h + 8 * v);
            leftv[v] = _mm512_load_si512(left + 8 * v);
            busy_lanes[v] = _mm512_cmpgt_epi64_mask(leftv[v], _mm512_setzero_si512());
            bytes[0][v] = _mm512_load_si512(loaded[0] + 8 * v);
            bytes[1][v] = _mm512_load_si512(loaded[1] + 8 * v);
        }
        // Unrolled, so that each byte's shifts take immediate counts.
#pragma GCC unroll 16
        for (int j = 0; j < 16; j++) {
            for (int v = 0; v < vectors; v++) {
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
        for (int v = 0; v < vectors; v++) {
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
