// The reader: standard input in large blocks, split into words at the six
// white-space bytes, each word counted in the table as a formatted read of
// at most max_word bytes would take it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index_batch.h"
#include "table.h"

// Bytes taken from standard input per read: a quarter of the second-level
// cache, where the scan finds what the read has just written.
constexpr size_t read_block = 1 << 18;
// Readable space past the text in the buffer: the scan reads whole 64-byte
// groups, and every word keeps its word_slack (see word.h).
constexpr size_t read_padding = 64;
static_assert(read_padding >= word_slack);

struct reader {
    hashtable *table;
    int verbosity;
    unsigned char *buffer; // read_block + max_word + read_padding bytes
    size_t unfinished;     // bytes of an unfinished word at the buffer's start
    bool has_nul;          // the buffer being scanned holds a NUL
    // Words found and not yet counted: every word is written to both
    // batches and kept by one, so that which one costs no branch.
    uint64_t short_words[batch_room]; // short_bytes of words of 1 to 8 bytes
    uint64_t runs[batch_room];        // length << 32 | place of the others
    // The runs sorted by class as they are counted: medium words, and
    // runs of max_word bytes or more, which are split.
    uint64_t medium_runs[batch_room];
    medium_bytes medium_words[batch_room];
    uint64_t overlong[batch_room];
};

void new_reader(reader *r, hashtable *t, int verbosity);

// Scans buffer[0, length) for words. Unless at_end, a word that reaches
// the end is kept back as r->unfinished bytes at the buffer's start. Every
// word is counted before this returns.
void scan(reader *r, size_t length, bool at_end);

// Reads fd to its end and counts every word; a read that fails ends the
// process with a message. A pipe is first asked to hold pipe_bytes.
void read_text(hashtable *t, int fd, int verbosity);
