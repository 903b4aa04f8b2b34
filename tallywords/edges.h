// Where words begin and end: the white-space bytes of a text, and the
// edges between white space and word bytes in a chunk of it, found 64
// bytes at a time. The portable way lives in edges.cpp; a way by the
// processor's 512-bit instructions lives in edges_avx512.cpp, built with
// its own flags, and chunk_edges takes whichever the processor allows,
// chosen once at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

// White space, exactly the six bytes; never the locale's.
bool is_space(unsigned char c);

// Bit i set when p[i] is white space, for the 64 bytes at p: by 16-byte
// vectors where the processor has them (every x86-64 one does), and the
// same byte by byte in space_mask_scalar, which stands in elsewhere.
uint64_t space_mask(const unsigned char *p);
uint64_t space_mask_scalar(const unsigned char *p);

// Bytes of text whose edges are found at once: places in a chunk fit 16
// bits, and its edges stay in the first-level cache.
constexpr uint32_t chunk_bytes = 4096;
static_assert(chunk_bytes % 64 == 0 && chunk_bytes <= 65536);

// Places written past the last edge, which an edge array must have room for.
constexpr uint32_t edge_slack = 32;

// An edge is a place where a word byte follows white space (a run's
// start) or white space follows a word byte (its end), the place before
// the text counting as white space. For the bytes [0, length) at chunk, up
// to chunk_bytes, writes the places of the edges in ascending order to to
// and returns the place after the last. before is 1 when the byte before
// the chunk is a word byte, and becomes that of the chunk's last byte.
// Reads whole 64-byte groups, past length.
uint16_t *chunk_edges(const unsigned char *chunk, uint32_t length, uint64_t &before,
                      uint16_t *to);

// The ways chunk_edges may take, each with its contract: the portable one
// (16-byte vectors where the processor has them), the same byte by byte,
// and the 512-bit one, which only a processor that has_avx512_edges may run.
uint16_t *chunk_edges_portable(const unsigned char *chunk, uint32_t length, uint64_t &before,
                               uint16_t *to);
uint16_t *chunk_edges_scalar(const unsigned char *chunk, uint32_t length, uint64_t &before,
                             uint16_t *to);
uint16_t *chunk_edges_avx512(const unsigned char *chunk, uint32_t length, uint64_t &before,
                             uint16_t *to);

// Whether this build and this processor can run chunk_edges_avx512, and
// so whether chunk_edges takes it.
bool has_avx512_edges();

// The runs a chunk ends: the one begun in an earlier chunk, if any, from
// earlier_start to earlier_end in the text, then pairs of edges [pairs,
// pairs_end), a start and an end each, as places in the chunk.
struct chunk_runs {
    uint32_t chunk; // where the chunk starts in the text
    bool ends_earlier_run;
    uint32_t earlier_start;
    uint32_t earlier_end;
    const uint16_t *pairs;
    const uint16_t *pairs_end;
};

// Where a walk over a text left off: a run that started at start reaches
// the text's end, if in_word.
struct walk_end {
    bool in_word;
    uint32_t start;
};

// Walks text[0, length), which keeps readable bytes past its end for the
// last 64-byte group (as the reader's read_padding), chunk by chunk, and calls
// visit(chunk_runs) for each: the one walk over a text's runs that both
// the count and the forecast take.
template <typename Visit>
[[gnu::always_inline]] inline walk_end walk_runs(const unsigned char *text, uint32_t length,
                                                Visit visit)
{
    walk_end w{false, 0};
    uint64_t before = 0; // 1 when the byte before the chunk is a word byte
    uint16_t edges[chunk_bytes + edge_slack];
    for (uint32_t chunk = 0; chunk < length; chunk += chunk_bytes) {
        uint32_t bytes = length - chunk < chunk_bytes ? length - chunk : chunk_bytes;
        const uint16_t *end = chunk_edges(text + chunk, bytes, before, edges);
        const uint16_t *e = edges;
        chunk_runs c{chunk, false, w.start, 0, e, e};
        // Edges alternate: a start, then its end.
        if (w.in_word && e < end) {
            c.ends_earlier_run = true;
            c.earlier_end = chunk + *e++;
            w.in_word = false;
        }
        c.pairs = e;
        c.pairs_end = e + ((end - e) & ~ptrdiff_t{1});
        visit(c);
        if (c.pairs_end < end) {
            w.in_word = true;
            w.start = chunk + *c.pairs_end;
        }
    }
    return w;
}
