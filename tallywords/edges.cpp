#include "edges.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "edge_mask.h"

bool is_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

uint64_t space_mask_scalar(const unsigned char *p)
{
    uint64_t mask = 0;
    for (int i = 0; i < 64; i++)
        mask |= static_cast<uint64_t>(is_space(p[i])) << i;
    return mask;
}

uint64_t space_mask(const unsigned char *p)
{
#if defined(__SSE2__)
    uint64_t mask = 0;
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
    return mask;
#else
    return space_mask_scalar(p);
#endif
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
static inline uint16_t *add_edges_scalar(uint16_t *to, uint64_t mask, uint32_t group_at)
{
    for (int k = 0; k < 8; k++) {
        auto byte = static_cast<uint8_t>(mask >> (8 * k));
        for (int i = 0; i < 8; i++)
            to[i] = static_cast<uint16_t>(edges_of.places[byte].place[i] + group_at + 8 * k);
        to += edges_of.count[byte];
    }
    return to;
}

// add_edges_scalar by one 16-byte load, add and store for each byte of
// the mask.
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
    return to;
#else
    return add_edges_scalar(to, mask, group_at);
#endif
}

uint16_t *chunk_edges_portable(const unsigned char *chunk, uint32_t length, uint64_t &before,
                               uint16_t *to)
{
    for (uint32_t at = 0; at < length; at += 64)
        to = add_edges(to, edge_mask(space_mask(chunk + at), before, length - at), at);
    last_kind(chunk, length, before);
    return to;
}

uint16_t *chunk_edges_scalar(const unsigned char *chunk, uint32_t length, uint64_t &before,
                             uint16_t *to)
{
    for (uint32_t at = 0; at < length; at += 64)
        to = add_edges_scalar(to, edge_mask(space_mask_scalar(chunk + at), before, length - at),
                              at);
    last_kind(chunk, length, before);
    return to;
}

#if defined(TALLYWORDS_AVX512)
bool has_avx512_edges()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
}
#else
bool has_avx512_edges()
{
    return false;
}

// Never taken: this build has no 512-bit way.
uint16_t *chunk_edges_avx512(const unsigned char *chunk, uint32_t length, uint64_t &before,
                             uint16_t *to)
{
    return chunk_edges_portable(chunk, length, before, to);
}
#endif

// The one point where the way is chosen, once, before main runs.
using edge_finder = uint16_t *(*)(const unsigned char *, uint32_t, uint64_t &, uint16_t *);
static const edge_finder chosen_edges =
    has_avx512_edges() ? chunk_edges_avx512 : chunk_edges_portable;

uint16_t *chunk_edges(const unsigned char *chunk, uint32_t length, uint64_t &before,
                      uint16_t *to)
{
    return chosen_edges(chunk, length, before, to);
}
