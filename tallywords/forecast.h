// The forecast: the vocabulary a text will come to, from the distinct
// words of the rest of a regular file sketched with those already counted,
// so that the indexes of words kept whole can grow once to the size the
// text needs rather than step by step, moving their words each time. The
// trigger decides when it is worth reading the rest once more; the result
// is handed to the indexes as the words to expect.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "table.h"

// A sketch of distinct words (HyperLogLog) for each of the indexes that
// keep words whole: 2^14 registers each, an estimate within 1% of the
// true number in two runs of three.
constexpr int sketch_bits = 14;
constexpr uint32_t sketch_registers = uint32_t{1} << sketch_bits;

// Registers for words of 1 to 8 bytes, 9 to 16, and longer, the last not
// estimated: a word's row is picked by arithmetic, not by a branch.
struct vocabulary_sketch {
    uint8_t registers[3][sketch_registers];
};

void new_sketch(vocabulary_sketch *s);

// Adds a word of 1 to 16 bytes, given as its short or medium slot would
// hold it (high 0 for a word of up to 8 bytes), to the sketch of row.
void sketch_word(vocabulary_sketch *s, uint32_t row, uint64_t low, uint64_t high);

// Adds the words of text[0, length), which keeps read_padding bytes past
// its end for the edge finder's groups and each word's slack (see
// word.h). A word cut by the start or the end is taken as its piece.
void sketch_text(vocabulary_sketch *s, const unsigned char *text, uint32_t length);

// Adds every short and medium word the table holds.
void sketch_table(vocabulary_sketch *s, const hashtable *t);

// The distinct words the sketch has seen in row 0 or 1.
uint64_t sketch_estimate(const vocabulary_sketch *s, uint32_t row);

// Whether a text read this far, in a regular file with this many bytes
// left, on a machine of memory_bytes, is worth a forecast: a large
// vocabulary, still growing fast, at least as much text to come as has
// been read, and no more than the system can keep in its page cache, so
// that the forecast's reads leave the rest cached for the count rather
// than read from the disk twice.
bool worth_forecast(const hashtable *t, uint64_t bytes_read, uint64_t bytes_left,
                    uint64_t memory_bytes);

// Reads the file fd from offset from to offset to, without moving its
// offset, and sets the expected words of the table's short and medium
// indexes to the estimate for the whole text. A read that fails leaves them as they were:
// the forecast only saves work, and the reads that count will report the
// fault.
void forecast_vocabulary(hashtable *t, int fd, off_t from, off_t to);

// Where a regular file's text starts and ends, for a forecast of its
// vocabulary; nothing is known of a pipe's or a terminal's.
struct forecast_trigger {
    off_t start;
    off_t size;
    uint64_t memory_bytes; // the machine's
    bool done;             // made, or ruled out: from the start for a pipe or a terminal
};

forecast_trigger new_forecast_trigger(int fd);

// Once a block is counted, with bytes_read read in all: whether the rest
// of the file is worth a forecast, and if so the forecast, made once.
void forecast_if_worth(hashtable *t, int fd, forecast_trigger *f, uint64_t bytes_read);
