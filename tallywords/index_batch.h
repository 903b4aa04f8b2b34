// Batched lookups: words gathered before they are counted, so that each
// word's slot and node are fetched from memory while the words before it
// are counted, the fetches overlapping where one word at a time would wait
// for each in turn. The reader gathers the words; these count them.
#pragma once

#include <cstdint>

#include "table.h"

// A batch is counted once it holds batch_words, which the reader checks
// only every batch_words words, so it holds fewer than batch_room: a few
// KiB, well inside the first-level cache.
constexpr uint32_t batch_words = 128;
constexpr uint32_t batch_room = 2 * batch_words;

// Counts n words of 1 to longest_short bytes, each given as short_bytes.
void count_short_batch(hashtable *t, const uint64_t *words, uint32_t n);

// Counts n words of longest_short + 1 to longest_medium bytes.
void count_medium_batch(hashtable *t, const medium_bytes *words, uint32_t n);

// Counts n words of longest_medium + 1 to max_word - 1 bytes, each given
// as length << 32 | place in text (see the slack rule in word.h).
void count_long_batch(hashtable *t, const unsigned char *text, const uint64_t *runs, uint32_t n);
