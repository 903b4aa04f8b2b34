// The chains of many words at once, for the list: each word's chain takes
// a remainder after every byte, each waiting on the one before, so words
// are stepped side by side.
#pragma once

#include <cstdint>

#include "hash.h"

// chain[i] = chain_of(word[i], length[i], div) for each of count words,
// each of 1 byte or more. A word may be read up to 7 bytes past its end.
void chains_of(const unsigned char *const *word, const uint32_t *length, int count,
               chain_divisor div, uint32_t *chain);

// The same by the general instructions alone, which chains_of takes where
// the wide vector instructions are missing or the table is too large.
void chains_of_plain(const unsigned char *const *word, const uint32_t *length, int count,
                     chain_divisor div, uint32_t *chain);
