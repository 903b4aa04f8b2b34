#include "edges.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

bool is_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

uint64_t space_mask(const unsigned char *p)
{
    uint64_t mask = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i four = _mm_set1_epi8(4);
    for (int k = 0; k < 4; k++) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        // Tab to carriage return are the five bytes with v - 9 <= 4, unsigned.
        __m128i d = _mm_sub_epi8(v, tab);
        __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(d, four), d);
        __m128i hit = _mm_or_si128(ctl, _mm_cmpeq_epi8(v, space));
        mask |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(hit))) << (16 * k);
    }
#else
    for (int i = 0; i < 64; i++)
        mask |= static_cast<uint64_t>(is_space(p[i])) << i;
#endif
    return mask;
}

// The edges of a 64-byte group: bit i set when byte i differs in kind
// from the byte before it; group_bytes below 64 keeps the first ones.
static inline uint64_t edge_mask(uint64_t spaces, uint64_t &before, uint32_t group_bytes)
{
    uint64_t word_bytes = ~spaces;
    uint64_t mask = word_bytes ^ ((word_bytes << 1) | before);
    before = word_bytes >> 63;
    if (group_bytes < 64)
        mask &= (uint64_t{1} << group_bytes) - 1;
    return mask;
}

// A last group shorter than 64 bytes left before at the kind of a byte
// past the text.
static inline void last_kind(const unsigned char *chunk, uint32_t length, uint64_t &before)
{
    if (length % 64 != 0)
        before = is_space(chunk[length - 1]) ? 0 : 1;
}

// For each byte value, the places of its set bits, lowest first, and how
// many there are: eight bits of an edge mask become their places by one
// load, one add and one store.
struct bit_places {
    uint16_t place[8];
};

struct edge_table {
    bit_places places[256];
    uint8_t count[256];
};

static constexpr edge_table make_edge_table()
{
    edge_table table{};
    for (int byte = 0; byte < 256; byte++) {
        int n = 0;
        for (int bit = 0; bit < 8; bit++)
            if (byte & (1 << bit))
                table.places[byte].place[n++] = static_cast<uint16_t>(bit);
        table.count[byte] = static_cast<uint8_t>(n);
    }
    return table;
}

static constexpr edge_table edges_of = make_edge_table();

// Writes the places of the edges in mask, a group group_at bytes into its
// chunk; up to 8 places past the last are written too.
static inline uint16_t *add_edges(uint16_t *to, uint64_t mask, uint32_t group_at)
{
#if defined(__SSE2__)
    __m128i at = _mm_set1_epi16(static_cast<short>(group_at));
    const __m128i eight = _mm_set1_epi16(8);
    for (int k = 0; k < 8; k++) {
        auto byte = static_cast<uint8_t>(mask >> (8 * k));
        __m128i places = _mm_loadu_si128(reinterpret_cast<const __m128i *>(edges_of.places[byte].place));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_add_epi16(places, at));
        to += edges_of.count[byte];
        at = _mm_add_epi16(at, eight);
    }
#else
    for (int k = 0; k < 8; k++) {
        auto byte = static_cast<uint8_t>(mask >> (8 * k));
        for (int i = 0; i < 8; i++)
            to[i] = static_cast<uint16_t>(edges_of.places[byte].place[i] + group_at + 8 * k);
        to += edges_of.count[byte];
    }
#endif
    return to;
}

uint16_t *chunk_edges_plain(const unsigned char *chunk, uint32_t length, uint64_t &before,
                            uint16_t *to)
{
    for (uint32_t at = 0; at < length; at += 64)
        to = add_edges(to, edge_mask(space_mask(chunk + at), before, length - at), at);
    last_kind(chunk, length, before);
    return to;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define WIDE_EDGES __attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt")))

// A whole group's white space by two compares into a mask, and its
// edges' places by two compressions of 32 places each.
WIDE_EDGES static uint16_t *chunk_edges_wide(const unsigned char *chunk, uint32_t length,
                                             uint64_t &before, uint16_t *to)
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

static bool has_wide()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
}

static const bool wide = has_wide();
#else
static const bool wide = false;
#endif

bool wide_edges()
{
    return wide;
}

uint16_t *chunk_edges(const unsigned char *chunk, uint32_t length, uint64_t &before,
                      uint16_t *to)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide)
        return chunk_edges_wide(chunk, length, before, to);
#endif
    return chunk_edges_plain(chunk, length, before, to);
}
