// The reader: standard input in large blocks, split into words at the six
// white-space bytes, each word counted in the table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "edges.h"
#include "table.h"

// Bytes taken from standard input per read: a quarter of the second-level
// cache, where the scan finds what the read has just written.
constexpr size_t read_block = 1 << 18;
// Readable space past the text in the buffer: the scan reads whole 64-byte
// groups and word_key reads up to 7 bytes past a word.
constexpr size_t read_padding = 64;
// Words gathered before they are counted, so that a word's index slot and
// node are fetched from memory while the words before it are counted, the
// fetches overlapping. A batch is counted once it holds batch_words, which
// the scan checks only every batch_words runs, so it holds fewer than
// twice that: a few KiB, well inside the first-level cache.
constexpr uint32_t batch_words = 128;
constexpr uint32_t batch_room = 2 * batch_words;

struct reader {
    hashtable *table;
    int verbosity;
    unsigned char *buffer; // read_block + max_word + read_padding bytes
    size_t carry;          // bytes of an unfinished word at the buffer's start
    bool has_nul;          // the buffer being scanned holds a NUL
    // Words found and not yet counted: every word is written to both
    // batches and kept by one, so that which one costs no branch.
    uint64_t long_batch[batch_room];   // length << 32 | place: longer than
                                       // short_word, or of a buffer with a NUL
    uint64_t short_batch[batch_room];  // short_bytes of words of 1 to 8 bytes
    // The long batch's words of 9 to 16 bytes, taken out as it is counted.
    uint64_t medium_batch[batch_room];
};

void new_reader(reader *r, hashtable *t, int verbosity);

// Scans buffer[0, length) for words. Unless at_end, a word that reaches
// the end is kept back as r->carry bytes at the buffer's start. Every word
// is counted before this returns.
void scan(reader *r, size_t length, bool at_end);

// Reads fd to its end and counts every word; a read that fails ends the
// process with a message. A pipe is first asked to hold pipe_bytes (through
// cat, a gigabyte counted in 11 to 20% less time).
void read_text(hashtable *t, int fd, int verbosity);
