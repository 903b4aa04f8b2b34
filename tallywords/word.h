// What a word is to the counting engine: a run of 1 to max_word bytes,
// none of them white space, kept in one of three classes by its length,
// and read 8 or 16 bytes at a time.
//
// The slack rule. Every word lies in memory followed by at least
// word_slack readable bytes, whatever buffer, slot or node holds it: the
// reader's buffer keeps read_padding past the text, a block of nodes
// block_tail past its last node, an index part one empty slot past its
// last, and a slot's word is followed by the rest of its slot and the
// next one. So a word may be loaded 16 bytes at a time from its first
// byte, and 8 at a time from any of its bytes, without a test of its
// length; the bytes loaded past its end are masked off or never compared.
#pragma once

#include <cstdint>
#include <cstring>

// Longest word piece the reader passes on: a longer run is split.
constexpr uint32_t max_word = 500;

// Readable bytes past every word's last byte (see the slack rule above).
constexpr uint32_t word_slack = 16;

// Words of up to longest_short bytes, most words of any text, are kept
// whole in short slots; up to longest_medium bytes, in medium slots; any
// longer one in a node.
constexpr uint32_t longest_short = 8;
constexpr uint32_t longest_medium = 16;

// Loads 8 bytes that may be unaligned.
inline uint64_t load64(const unsigned char *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The low n bytes of a loaded 8-byte group, n from 0 to 8 and beyond.
inline uint64_t low_bytes(uint32_t n)
{
    return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
}

// The low n bytes of a loaded 8-byte group by a table, for n from 0 to 8,
// and all 8 for n from 9 to 15: where words' lengths follow the text,
// low_bytes's comparison may become a branch that they would defeat.
inline constexpr uint64_t byte_masks[16] = {0,
                                            0xFF,
                                            0xFFFF,
                                            0xFFFFFF,
                                            0xFFFFFFFF,
                                            0xFFFFFFFFFF,
                                            0xFFFFFFFFFFFF,
                                            0xFFFFFFFFFFFFFF,
                                            ~uint64_t{0},
                                            ~uint64_t{0},
                                            ~uint64_t{0},
                                            ~uint64_t{0},
                                            ~uint64_t{0},
                                            ~uint64_t{0},
                                            ~uint64_t{0},
                                            ~uint64_t{0}};

// A short word's bytes, loaded little endian and padded with zeros: a word
// holds no NUL, so they name it exactly and are never 0.
inline uint64_t short_bytes(const unsigned char *word, uint32_t length)
{
    return load64(word) & (~uint64_t{0} >> (64 - 8 * length));
}

// Bytes of a word given as short_bytes: up to its highest non-zero byte.
inline uint32_t short_length(uint64_t bytes)
{
    return static_cast<uint32_t>(71 - __builtin_clzll(bytes)) / 8;
}

// A medium word as its two halves: its first 8 bytes, and the other 1 to
// 8 padded with zeros.
struct medium_bytes {
    uint64_t low;
    uint64_t high;
};

// The bytes of a medium word past its first 8.
inline uint64_t medium_high(const unsigned char *word, uint32_t length)
{
    return load64(word + 8) & (~uint64_t{0} >> (128 - 8 * length));
}

inline medium_bytes medium_of(const unsigned char *word, uint32_t length)
{
    return medium_bytes{load64(word), medium_high(word, length)};
}

inline uint32_t medium_length(medium_bytes w)
{
    return longest_short + short_length(w.high);
}

// Equal words of length bytes each. Words of up to 16 bytes, most of
// them, compare without a branch on the length.
inline bool same_word(const unsigned char *a, const unsigned char *b, uint32_t length)
{
    if (length <= 16) {
        uint64_t d0 = (load64(a) ^ load64(b)) & low_bytes(length);
        uint64_t d1 = (load64(a + 8) ^ load64(b + 8)) & low_bytes(length < 8 ? 0 : length - 8);
        return (d0 | d1) == 0;
    }
    return memcmp(a, b, length) == 0;
}
