// The list reader: one word-frequency list, as tallywords writes it, read
// in large blocks and taken a line at a time. Every line is checked: a
// word of 1 to 500 bytes without white space or NUL, one space, a decimal
// count from 1 up without sign or leading zero, a newline; and each line's
// word after the one before in the order of the table (chain, then bytes).
// A line that breaks any of these ends the process with a message that
// names the list and the line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hash.h"

// Longest word of a list, the counter's longest piece.
constexpr uint32_t list_max_word = 500;
// Largest count or sum of counts: the counter's counts are signed 64-bit.
constexpr uint64_t max_count = INT64_MAX;
// Longest line: a word, a space, 19 digits and a newline.
constexpr size_t list_max_line = list_max_word + 1 + 19 + 1;
// Readable bytes past the data in a list's buffer: lines are scanned 16
// bytes at a time and a word's chain is taken 8 bytes at a time.
constexpr size_t list_padding = 64;

// Remainder of a 64-bit number by a fixed 32-bit divisor through
// multiplications, exact for every numerator: n mod d = ((m * n mod 2^128)
// * d) >> 128 with m = floor((2^128 - 1) / d) + 1, in place of a
// division, which waits far longer.
struct wide_divisor {
    unsigned __int128 m;
    uint32_t d;
};

inline wide_divisor make_wide_divisor(uint32_t d)
{
    return wide_divisor{~static_cast<unsigned __int128>(0) / d + 1, d};
}

inline uint32_t wide_mod(uint64_t n, wide_divisor div)
{
    unsigned __int128 low = div.m * n;
    auto low_high = static_cast<uint64_t>(low >> 64);
    auto low_low = static_cast<uint64_t>(low);
    // (low * d) >> 128, low split in halves of 64 bits.
    unsigned __int128 bottom = static_cast<unsigned __int128>(low_low) * div.d;
    unsigned __int128 top = static_cast<unsigned __int128>(low_high) * div.d + (bottom >> 64);
    return static_cast<uint32_t>(top >> 64);
}

// The table whose order the lists follow: its number of chains and what
// the chain hash needs to be quick.
struct list_order {
    int32_t request;        // the -hash value, for messages
    uint32_t size;          // chains, nearest_prime(request)
    chain_divisor divisor;  // remainders by size
    wide_divisor wide;      // remainders of 64-bit numbers by size
    chain_powers powers;    // 64^k mod size
    bool whole;             // size <= max_whole_chains: several bytes a remainder
};

void new_list_order(list_order *o, int32_t request);

// The chain of the word taken last from any of the lists of one merge: in
// lists of shards of one text a word mostly stands in several of them,
// side by side in the merge, and its bytes are compared more quickly than
// its chain is computed again. Words of up to 16 bytes, zero padded.
struct chain_memo {
    uint64_t low;      // bytes 0 to 7
    uint64_t high;     // bytes 8 to 15
    uint32_t length;   // 0: nothing kept
    uint32_t chain;
};

// One list being read. The current line (the head) stays in the buffer,
// at its place, until the next line is taken; the bytes from the head on
// move to the buffer's start when more are read.
struct list_input {
    const char *name;          // for messages: the path, or "standard input"
    int fd;
    unsigned char *buffer;     // room + list_padding bytes
    size_t room;               // bytes a read may fill, at most
    unsigned char *head;       // the current line's first byte
    unsigned char *next;       // the first byte after the current line
    unsigned char *complete;   // the end of the last whole line read
    unsigned char *end;        // the end of the bytes read
    bool at_eof;               // nothing more to read
    bool exhausted;            // every line taken: no head
    uint64_t line;             // the head's line number, from 1
    // The head, taken apart.
    uint64_t key;              // chain << 32 | the word's first 4 bytes, big endian
    uint64_t prefix;           // the word's first 8 bytes, big endian, zero padded
    uint32_t chain;
    uint32_t length;           // of the word
    uint64_t count;
    // What the lines so far look like, for the message on a line out of order.
    bool counts_down;          // no count above the one before
    bool counts_up;            // no count below the one before
    bool counts_vary;          // some count unlike the one before
    bool bytes_up;             // every word after the one before in byte order
    bool tracking;             // any of counts_down, counts_up, bytes_up still true
    chain_memo *memo;          // shared with the other lists of a merge, or null
    // A piece of a file, read by offset: offset is the next byte to read,
    // stop the piece's end; offset is -1 for a list read to its end.
    int64_t offset;
    int64_t stop;
    // The chains a piece's lines must lie in, [first_chain, end_chain).
    uint32_t first_chain;
    uint32_t end_chain;
    // Whether a fault marks the list, which then reads as exhausted,
    // rather than ending the process: a piece's faults are told by the
    // whole merge run again.
    bool keep_faults;
    const char *fault;         // the list's fault, or null
    char fault_text[160];      // room for a fault's message made up here
};

// Bytes of a list read at a time: large enough that reads are few, and
// smaller with many lists, so that their buffers stay within a bound.
size_t list_block(size_t lists);

// Opens path ("-" for standard input) for reading; a file that cannot be
// opened ends the process with a message.
void open_list(list_input *in, const char *path, size_t block);

// A list on an open descriptor, named name in messages.
void new_list(list_input *in, int fd, const char *name, size_t block);

// Takes the next line as the head, checked, or marks the list exhausted.
void next_line(list_input *in, const list_order *o);

// Three-way comparison of two words given with their prefixes: bytes as
// unsigned values, a proper prefix first. Words hold no NUL, so equal
// zero-padded prefixes mean equal first bytes.
int compare_words(uint64_t prefix_a, const unsigned char *a, uint32_t length_a,
                  uint64_t prefix_b, const unsigned char *b, uint32_t length_b);

// Whether head a comes before head b in the table's order; an exhausted
// list comes after every other.
inline bool head_before(const list_input *a, const list_input *b)
{
    if (a->key != b->key)
        return a->key < b->key;
    if (a->prefix != b->prefix)
        return a->prefix < b->prefix;
    if (a->exhausted)
        return false;
    return compare_words(a->prefix, a->head, a->length, b->prefix, b->head, b->length) < 0;
}

// Ends the process with a message on the head line of in.
[[noreturn]] void bad_line(const list_input *in, const char *what);

// A fault on the head line of in: bad_line, or for a list that keeps its
// faults, the fault kept and the list exhausted. Returns null.
unsigned char *list_fault(list_input *in, const char *what);
