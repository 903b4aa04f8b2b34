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
#include <cstring>
#include <emmintrin.h>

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
    bool whole;             // size <= max_base64_chains: several bytes a remainder
    // For a word of n bytes, 1 to 16, below 0x80, zero padded to 16 and
    // cut in four groups of 4 bytes, each group's base 64 number k from
    // the first: weights[n] holds its weight mod size, 2^(24 (3 - k))
    // divided by 64^(16 - n), laid out for two multiplications of pairs
    // (groups 0 and 2 at 0 and 2, groups 1 and 3 at 4 and 6).
    alignas(16) uint32_t weights[17][8];
};

void new_list_order(list_order *o, int32_t request);

// The chain of the word taken last from any of the lists of one merge: in
// lists of shards of one text a word mostly stands in several of them,
// side by side in the merge, and its bytes are compared more quickly than
// its chain is computed again. Words of up to 16 bytes, zero padded: a
// word holds no NUL, so its padded bytes tell its length, and all zero
// bytes, which no word has, keep nothing.
struct chain_memo {
    unsigned char bytes[16];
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
    // The head, taken apart; the line taken ahead below lies alike, so
    // that it becomes the head in one copy.
    uint64_t key;              // chain << 32 | the word's first 4 bytes, big endian
    uint64_t prefix;           // the word's first 8 bytes, big endian, zero padded
    uint64_t count;
    uint32_t chain;
    uint32_t length; // of the word
    // The line after the head, taken ahead by the quick path, so that the
    // merge finds a list's next key at once while that line's successor is
    // taken: it begins at next and is valid while ahead_next is not null.
    unsigned char *ahead_next; // the first byte after it
    uint64_t ahead_key;
    uint64_t ahead_prefix;
    uint64_t ahead_count;
    uint32_t ahead_chain;
    uint32_t ahead_length;
    // Which of the 64 bytes from window on are at or below a space, a bit
    // each, so that a line's space and newline are found without a scan
    // of its bytes; 0 once the buffer's bytes move.
    unsigned char *window;
    uint64_t low_bits;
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

// next_line for every line the quick path below leaves: the first, one
// that needs more bytes read, one the quick scan cannot take, one out of
// order or outside its piece; it names any fault.
void next_line_slowly(list_input *in, const list_order *o);

// Updates the figures on the lines' order with the next line's count and
// prefix, while any of them may still tell something.
void track_order(list_input *in, const list_order *o, uint64_t count, uint64_t prefix);

// The chain of a word chain_of_word does not take itself.
uint32_t chain_of_other_word(const list_order *o, const unsigned char *word, uint32_t length);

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

// The first n bytes of 16, n from 0 to 16.
inline const unsigned char first_bytes_of_16[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The chain of a word: a word of up to 16 bytes below 0x80 in a table of
// up to max_base64_chains chains takes one remainder, whatever its length:
// its bytes, zero padded, are made four numbers in base 64, 4 bytes each,
// side by side in one register, and their weighted sum (each number below
// 2^26, each weight below 2^26) is the word's number in base 64 times a
// constant, mod size. It is looked up in the memo first, and kept there.
// Other words take chain_of_other_word. Gives the word's prefix too, from
// the same bytes.
inline uint32_t chain_of_word(const list_order *o, chain_memo *memo, const unsigned char *word,
                              uint32_t length, uint64_t *prefix)
{
    if (length > 16) {
        *prefix = __builtin_bswap64(load64(word));
        return chain_of_other_word(o, word, length);
    }
    __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i *>(first_bytes_of_16 + 16 - length));
    __m128i bytes = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(word)), keep);
    *prefix = __builtin_bswap64(static_cast<uint64_t>(_mm_cvtsi128_si64(bytes)));
    if (memo != nullptr &&
        _mm_movemask_epi8(_mm_cmpeq_epi8(
            bytes, _mm_loadu_si128(reinterpret_cast<const __m128i *>(memo->bytes)))) == 0xFFFF)
        return memo->chain;
    uint32_t chain;
    if (o->whole && _mm_movemask_epi8(bytes) == 0) {
        __m128i zero = _mm_setzero_si128();
        // Pairs of bytes, 64 a + b; pairs of pairs, 4096 a + b.
        __m128i pair = _mm_set1_epi32((1 << 16) | 64);
        __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), pair),
                                        _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), pair));
        __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32((1 << 16) | 4096));
        const auto *weights = reinterpret_cast<const __m128i *>(o->weights[length]);
        __m128i sums = _mm_add_epi64(_mm_mul_epu32(groups, _mm_load_si128(weights)),
                                     _mm_mul_epu32(_mm_srli_epi64(groups, 32),
                                                   _mm_load_si128(weights + 1)));
        uint64_t sum = static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
                       static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
        chain = wide_mod(sum, o->wide);
    } else {
        chain = chain_of_other_word(o, word, length);
    }
    if (memo != nullptr) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(memo->bytes), bytes);
        memo->chain = chain;
    }
    return chain;
}

// The bytes at or below a space among the 64 from p, a bit each.
inline uint64_t low_bytes_of_64(const unsigned char *p)
{
    __m128i space_or_below = _mm_set1_epi8(0x20);
    uint64_t bits = 0;
    for (int i = 0; i < 4; i++) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, space_or_below), x);
        bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(low))) << (16 * i);
    }
    return bits;
}

// The quick scan of a line of up to 64 bytes with a count of up to 8
// digits: the first byte at or below a space must be the space, the next
// the newline, both found in the list's window, which moves to the line
// when the line does not lie in it. Bytes above 0x20 are word bytes or,
// after the space, must be digits. Returns null to leave the line to the
// slow path.
inline unsigned char *take_line_quickly(list_input *in, unsigned char *p, uint32_t *length,
                                        uint64_t *count)
{
    auto at = static_cast<uint64_t>(p - in->window);
    uint64_t mask = at < 64 ? in->low_bits >> at : 0;
    uint64_t after = mask & (mask - 1);
    if (after == 0) {
        in->window = p;
        in->low_bits = low_bytes_of_64(p);
        mask = in->low_bits;
        after = mask & (mask - 1);
        if (after == 0)
            return nullptr;
    }
    auto space = static_cast<uint32_t>(__builtin_ctzll(mask));
    auto newline = static_cast<uint32_t>(__builtin_ctzll(after));
    if (space == 0 || p[space] != ' ' || p[newline] != '\n')
        return nullptr;
    uint32_t digits = newline - space - 1;
    // Most counts have one or two digits, the first not 0; none at all
    // make the first the newline.
    if (digits <= 2) {
        uint32_t first = p[space + 1] - uint32_t{'0'};
        uint32_t second = p[space + 2] - uint32_t{'0'};
        if (first - 1 > 8 || (digits == 2 && second > 9))
            return nullptr;
        *length = space;
        *count = digits == 2 ? first * 10 + second : first;
        return p + newline + 1;
    }
    // Up to 8 digits, the first not 0.
    if (digits > 8 || p[space + 1] == '0')
        return nullptr;
    // The digits as 8, '0's before them, the first in the lowest byte:
    // what follows them shifted out, '0's shifted in.
    uint32_t pad = 8 * (8 - digits);
    uint64_t x = (load64(p + space + 1) << pad) | (0x3030303030303030ULL & ((uint64_t{1} << pad) - 1));
    constexpr uint64_t zeros = 0x3030303030303030ULL;
    constexpr uint64_t high_nibbles = 0xF0F0F0F0F0F0F0F0ULL;
    // Every byte from '0' to '9': 3 in its high half, and still 3 with 6 added.
    if ((x & high_nibbles) != zeros || ((x + 0x0606060606060606ULL) & high_nibbles) != zeros)
        return nullptr;
    // Pairs of digits, then the pairs in two halves, then the halves.
    uint64_t d = x - zeros;
    d = d * 10 + (d >> 8);
    d = ((d & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32)) +
         ((d >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32))) >>
        32;
    *length = space;
    *count = d;
    return p + newline + 1;
}

// Takes the line after the head ahead, when the quick scan takes it and it
// is in order and in the list's chains; returns whether it did. Anything
// else is left to next_line_slowly, which takes the line again when it
// becomes the head.
[[gnu::always_inline]] inline bool take_ahead(list_input *in, const list_order *o)
{
    unsigned char *p = in->next;
    uint32_t length;
    uint64_t count;
    unsigned char *after;
    if (p >= in->complete || (after = take_line_quickly(in, p, &length, &count)) == nullptr)
        return false;
    uint64_t prefix;
    uint32_t chain = chain_of_word(o, in->memo, p, length, &prefix);
    uint64_t key = (uint64_t{chain} << 32) | (prefix >> 32);
    if (__builtin_expect(in->tracking, 0))
        track_order(in, o, count, prefix);
    bool in_order = key > in->key ||
                    (key == in->key && compare_words(prefix, p, length, in->prefix, in->head, in->length) > 0);
    if (!__builtin_expect(in_order && chain >= in->first_chain && chain < in->end_chain, 1))
        return false;
    in->ahead_next = after;
    in->ahead_key = key;
    in->ahead_prefix = prefix;
    in->ahead_count = count;
    in->ahead_chain = chain;
    in->ahead_length = length;
    return true;
}

// The head's parts, key to length, and the ahead line's, alike.
constexpr size_t ahead_bytes =
    offsetof(list_input, length) + sizeof(uint32_t) - offsetof(list_input, key);
static_assert(offsetof(list_input, ahead_length) - offsetof(list_input, ahead_key) ==
                  offsetof(list_input, length) - offsetof(list_input, key) &&
              offsetof(list_input, ahead_prefix) - offsetof(list_input, ahead_key) ==
                  offsetof(list_input, prefix) - offsetof(list_input, key) &&
              offsetof(list_input, ahead_count) - offsetof(list_input, ahead_key) ==
                  offsetof(list_input, count) - offsetof(list_input, key) &&
              offsetof(list_input, ahead_chain) - offsetof(list_input, ahead_key) ==
                  offsetof(list_input, chain) - offsetof(list_input, key));

// Takes the next line as the head, checked, or marks the list exhausted:
// the line taken ahead, if there is one, and then the one after it ahead,
// inline in the merge's loops.
[[gnu::always_inline]] inline void next_line(list_input *in, const list_order *o)
{
    if (in->ahead_next == nullptr && (in->line == 0 || !take_ahead(in, o))) {
        next_line_slowly(in, o);
        if (in->fault == nullptr && !in->exhausted)
            take_ahead(in, o);
        return;
    }
    in->line++;
    in->head = in->next;
    in->next = in->ahead_next;
    memcpy(&in->key, &in->ahead_key, ahead_bytes);
    in->ahead_next = nullptr;
    take_ahead(in, o);
}
