// chunk_edges by the processor's 512-bit instructions. This file alone is
// built with them (see CMakeLists.txt), and only a processor for which
// has_avx512_edges holds runs it; it calls no inline function of another
// file, whose one shared copy could otherwise carry these instructions.
#include <immintrin.h>

#include "edge_mask.h"
#include "edges.h"

// A whole group's white space by two compares into a mask, and its
// edges' places by two compressions of 32 places each.
uint16_t *chunk_edges_avx512(const unsigned char *chunk, uint32_t length, uint64_t &before,
                             uint16_t *to)
{
    const __m512i space = _mm512_set1_epi8(' ');
    const __m512i tab = _mm512_set1_epi8('\t');
    const __m512i four = _mm512_set1_epi8(4);
    const __m512i sixty_four = _mm512_set1_epi16(64);
    __m512i low = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                   15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    __m512i high = _mm512_add_epi16(low, _mm512_set1_epi16(32));
    for (uint32_t at = 0; at < length; at += 64) {
        __m512i v = _mm512_loadu_si512(chunk + at);
        __mmask64 spaces = _mm512_cmpeq_epi8_mask(v, space) |
                           _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, tab), four);
        uint64_t mask = edge_mask(spaces, before, length - at);
        auto low_mask = static_cast<uint32_t>(mask);
        auto high_mask = static_cast<uint32_t>(mask >> 32);
        _mm512_storeu_si512(to, _mm512_maskz_compress_epi16(low_mask, low));
        to += _mm_popcnt_u32(low_mask);
        _mm512_storeu_si512(to, _mm512_maskz_compress_epi16(high_mask, high));
        to += _mm_popcnt_u32(high_mask);
        low = _mm512_add_epi16(low, sixty_four);
        high = _mm512_add_epi16(high, sixty_four);
    }
    last_kind(chunk, length, before);
    return to;
}
