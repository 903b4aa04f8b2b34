// The steps that every way of finding edges shares. Each function has
// internal linkage: the files that include this are built with different
// instruction sets, and one shared copy of an inline function could carry
// instructions that the processor lacks into the portable way.
#pragma once

#include <cstdint>

#include "edges.h"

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
// past the text: it is set from the chunk's last byte.
static inline void last_kind(const unsigned char *chunk, uint32_t length, uint64_t &before)
{
    if (length % 64 != 0)
        before = is_space(chunk[length - 1]) ? 0 : 1;
}
