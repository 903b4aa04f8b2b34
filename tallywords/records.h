// The list's words while it is ordered and written. Once counting ends,
// the short and medium words are gathered at the front of their index
// parts (gather_list), each word gets a 64-bit record that names it and
// holds its order key (make_records), the records are ordered by chain
// (sort_by_chain), and the lines are written chain by chain, each chain's
// words in byte order (print_records, print_chain).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "memory.h"
#include "output.h"
#include "table.h"

// Where a word lies while the list is written; kind_of computes these
// values from a record's bits.
enum word_kind : uint8_t {
    in_node = 0,
    in_short = 1,  // a short word in its slot
    in_medium = 2, // a medium word in its slot
};

// Where a short or medium word lies once the list is gathered: its index
// part in the top bits of a 31-bit place, its place among the part's
// words below them.
constexpr int list_part_shift = 31 - index_part_bits; // a place lies below medium_bit
constexpr uint32_t list_place_mask = (uint32_t{1} << list_part_shift) - 1;
static_assert(list_place_mask == most_part_words);

inline uint32_t list_ref(int part, uint32_t place)
{
    return (static_cast<uint32_t>(part) << list_part_shift) | place;
}

inline const short_slot &listed_short(const hashtable *t, uint32_t ref)
{
    return t->shorts.parts[ref >> list_part_shift].slots[ref & list_place_mask];
}

inline const medium_slot &listed_medium(const hashtable *t, uint32_t ref)
{
    return t->mediums.parts[ref >> list_part_shift].slots[ref & list_place_mask];
}

// A word of one chain while that chain is ordered: its first 8 bytes, big
// endian and padded with zeros, decide most comparisons without its slot
// or node.
struct chain_word {
    uint64_t prefix;
    uint32_t ref; // node reference, or place in its list
    uint16_t length;
    word_kind kind;
};

inline uint64_t prefix_of(const unsigned char *word, uint32_t length)
{
    return __builtin_bswap64(load64(word) & low_bytes(length));
}

inline chain_word node_word_of(const hashtable *t, uint32_t ref)
{
    node *n = node_at(&t->nodes, ref);
    return chain_word{prefix_of(node_word(n), n->length), ref, n->length, in_node};
}

inline chain_word short_word_of(const hashtable *t, uint32_t ref)
{
    uint64_t word = listed_short(t, ref).word;
    return chain_word{__builtin_bswap64(word), ref, static_cast<uint16_t>(short_length(word)),
                      in_short};
}

inline chain_word medium_word_of(const hashtable *t, uint32_t ref)
{
    const medium_slot &slot = listed_medium(t, ref);
    return chain_word{__builtin_bswap64(slot.low), ref, static_cast<uint16_t>(medium_length(word_in(slot))),
                      in_medium};
}

// The bytes of a word longer than longest_short: a medium slot's two
// halves lie one after the other.
inline const unsigned char *long_bytes(const hashtable *t, const chain_word &w)
{
    if (w.kind == in_medium)
        return reinterpret_cast<const unsigned char *>(&listed_medium(t, w.ref).low);
    return node_word(node_at(&t->nodes, w.ref));
}

// Byte order, bytes taken as unsigned, a proper prefix first. Words hold no
// NUL, so equal zero-padded prefixes mean equal first bytes; only medium
// words and words in nodes are longer than 8 bytes.
inline bool word_before(const hashtable *t, const chain_word &a, const chain_word &b)
{
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix;
    uint32_t common = std::min(a.length, b.length);
    if (common > 8) {
        int c = memcmp(long_bytes(t, a) + 8, long_bytes(t, b) + 8, common - 8);
        if (c != 0)
            return c < 0;
    }
    return a.length < b.length;
}

// The list's arrays, touched at random as the index's are.
inline void *new_array(uint64_t count, size_t width)
{
    return new_large(static_cast<int64_t>(count * width));
}

// A word's record while the list is ordered: its order key in bits 32 to
// 62, and in the low 32 bits its node reference, or, with in_slot_bit set,
// a short word's list_ref (its part and its place there), or with
// medium_bit set too, a medium word's below that bit. The key is the
// word's chain, followed by as many of the word's first bits as the chain
// leaves room for (its prefix_bits), so that ordering the records by key
// orders most words of a chain too, and a chain's words are then put in
// order by an insertion that mostly finds them in place.
constexpr uint64_t in_slot_bit = uint64_t{1} << 63; // the word lies in a slot
constexpr uint64_t medium_bit = uint64_t{1} << 31;  // with in_slot_bit: a medium slot
constexpr int key_bits = 31;                        // bits 32 to 62
// Bits of a word taken into its key at most: one digit of the records'
// radix order, which they cost one pass.
constexpr int most_prefix_bits = 11;

inline uint64_t record_of(uint32_t chain, uint64_t prefix, int prefix_bits, uint64_t ref)
{
    uint64_t first_bits = prefix_bits == 0 ? 0 : prefix >> (64 - prefix_bits);
    return (((uint64_t{chain} << prefix_bits) | first_bits) << 32) | ref;
}

inline uint32_t record_chain(uint64_t record, int prefix_bits)
{
    return (static_cast<uint32_t>(record >> 32) & ((uint32_t{1} << key_bits) - 1)) >> prefix_bits;
}

// By arithmetic, which the kinds' order in word_kind allows.
inline word_kind kind_of(uint64_t record)
{
    auto is_listed = static_cast<uint32_t>(record >> 63);
    auto is_medium = static_cast<uint32_t>(record >> 31) & 1;
    return static_cast<word_kind>(is_listed + (is_listed & is_medium));
}

// The node reference or place that a record names.
inline uint32_t ref_of(uint64_t record)
{
    auto ref = static_cast<uint32_t>(record);
    return (record & in_slot_bit) != 0 ? ref & ~static_cast<uint32_t>(medium_bit) : ref;
}

inline chain_word word_of_record(const hashtable *t, uint64_t record)
{
    uint32_t ref = ref_of(record);
    switch (kind_of(record)) {
    case in_short:
        return short_word_of(t, ref);
    case in_medium:
        return medium_word_of(t, ref);
    default:
        return node_word_of(t, ref);
    }
}

// The words gathered for the list, by where they lie.
struct list_words {
    uint64_t shorts;
    uint64_t mediums;
    uint64_t nodes;
};

// Ends counting: the long words' index is given back, and every short and
// medium word is moved to the front of its part's slots, where it stays
// while the list is written.
list_words gather_list(hashtable *t);

// The records of the list's words, in no order, with their key's layout.
struct list_records {
    uint64_t *records;
    uint64_t count;
    int chain_bits;  // bits of a chain index
    int prefix_bits; // bits of a word's first bytes below the chain in its key
};

list_records make_records(hashtable *t, uint64_t count);

// Writes the list chain by chain from records ordered by chain.
void print_records(hashtable *t, output *out, const list_records &r);

// Writes the list of a table of one chain, in byte order.
void print_one_chain(hashtable *t, output *out, const list_words &w);
