// The reader: standard input in large blocks, split into words at the six
// white-space bytes, each word counted in the table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "table.h"

// Bytes taken from standard input per read.
constexpr size_t read_block = 1 << 20;
// Readable space past the text in the buffer: the scan reads whole 64-byte
// groups and word_key reads up to 7 bytes past a word.
constexpr size_t read_padding = 64;
// Words gathered before they are counted, so that a word's index slot and
// node are fetched from memory while the words before it are counted, the
// fetches overlapping; a few KiB of entries, well inside the first-level
// cache.
constexpr uint32_t batch_words = 128;

struct batch_word {
    uint32_t at;     // where the word starts in the buffer
    uint32_t length; // up to the buffer's; count_run cuts the longest
    uint64_t key;
    uint32_t guess; // the node its first slots name, or 0
};

struct reader {
    hashtable *table;
    int verbosity;
    unsigned char *buffer; // read_block + max_word + read_padding bytes
    size_t carry;          // bytes of an unfinished word at the buffer's start
    bool has_nul;          // the buffer being scanned holds a NUL
    // Words found and not yet counted: every word is written to both
    // batches and kept by one, so that which one costs no branch.
    batch_word batch[batch_words]; // longer than short_word, or not plain
    uint64_t short_batch[batch_words]; // short_bytes of words of 1 to 8 bytes
};

void new_reader(reader *r, hashtable *t, int verbosity);

// Scans buffer[0, length) for words. Unless at_end, a word that reaches
// the end is kept back as r->carry bytes at the buffer's start. Every word
// is counted before this returns.
void scan(reader *r, size_t length, bool at_end);

// White space, exactly the six bytes; never the locale's.
bool is_space(unsigned char c);

// Bit i set when p[i] is white space, for the 64 bytes at p.
uint64_t space_mask(const unsigned char *p);

// Reads fd to its end and counts every word; a read that fails ends the
// process with a message.
void read_text(hashtable *t, int fd, int verbosity);
