// The chains of many words at once, for the list: each word's chain takes
// a remainder after every byte, each waiting on the one before, so words
// are stepped side by side.
#pragma once

#include <cstdint>

#include "hash.h"

// chain[i] = chain_of(word[i], length[i], div) for each of count words,
// each of 1 byte or more.
void chains_of(const unsigned char *const *word, const uint32_t *length, int count,
               chain_divisor div, uint32_t *chain);

