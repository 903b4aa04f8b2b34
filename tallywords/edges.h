// Where words begin and end: the white-space bytes of a text, and the
// edges between white space and word bytes in a chunk of it, found 64
// bytes at a time. The portable way lives in edges.cpp; a way by the
// processor's 512-bit instructions lives in edges_avx512.cpp, built with
// its own flags, and chunk_edges takes whichever the processor allows,
// chosen once at start-up.
#pragma once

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
