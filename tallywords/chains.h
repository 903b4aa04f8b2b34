// The chains of many words at once, for the list: each word's chain takes
// a remainder after every byte, each waiting on the one before, so words
// are stepped side by side. The way that steps 32 words at once in the
// processor's 512-bit instructions lives in chains_avx512.cpp, built with
// those instructions alone; chains_of chooses between the ways once.
#pragma once

#include <cstdint>

#include "hash.h"

// chain[i] = chain_of(word[i], length[i], div) for each of count words,
// each of 1 byte or more. A word may be read up to 7 bytes past its end
// (see the slack rule in word.h).
void chains_of(const unsigned char *const *word, const uint32_t *length, int count,
               chain_divisor div, uint32_t *chain);

// The ways chains_of may take: four words stepped side by side in the
// general instructions, for every processor and table; and 32 words in
// 512-bit vectors, which only a processor for which has_avx512_chains
// holds may run, and only for tables of up to max_base64_chains chains.
void chains_of_portable(const unsigned char *const *word, const uint32_t *length, int count,
                        chain_divisor div, uint32_t *chain);
void chains_of_avx512(const unsigned char *const *word, const uint32_t *length, int count,
                      uint32_t size, uint32_t *chain);

// Whether this build and this processor can run chains_of_avx512.
bool has_avx512_chains();
