// The index that finds a word while it is counted, one for each class of
// word length, all written once over the type of their slots.
//
// Table layout. An index is index_parts parts, chosen by its key's high
// bits. A part is an array of capacity slots with open addressing and
// linear probing, plus one slot past its last that stays empty, so that a
// word's first two slots are read without a check for the end. A key's
// low 32 bits choose a word's home slot by their share of the whole range
// (home_slot), so that a part may hold any number of slots and grow by
// half rather than double. The slots:
//
//   short_slot   12 bytes  a word of 1 to 8 bytes, whole, and its count's
//                          low 32 bits
//   medium_slot  20 bytes  a word of 9 to 16 bytes, whole, as two halves,
//                          and its count's low 32 bits
//   long_slot     8 bytes  the low 32 bits of a longer word's key above
//                          the reference of its node, which holds the
//                          word and its 64-bit count
//
// A slot is empty when its first 8 bytes are 0, which no word's are. A
// count kept in 32 bits that wraps to 0 adds one to the word's entry in
// its index's carries, which keep the high bits of the few counts that
// pass 2^32 (a word needs 8 GiB of text or more for each).
#pragma once

#include <algorithm>
#include <cstdint>

#include "arena.h"
#include "hash.h"
#include "word.h"

struct __attribute__((packed, aligned(4))) short_slot {
    using word_type = uint64_t; // short_bytes
    uint64_t word;
    uint32_t count;
};
static_assert(sizeof(short_slot) == 12);

struct __attribute__((packed, aligned(4))) medium_slot {
    using word_type = medium_bytes;
    uint64_t low;  // the word's first 8 bytes, loaded little endian
    uint64_t high; // its other 1 to 8
    uint32_t count;
};
static_assert(sizeof(medium_slot) == 20);

struct long_slot {
    uint64_t bits; // key bits << 32 | node reference
};
static_assert(sizeof(long_slot) == 8);

// Parts of an index, chosen by a key's top index_part_bits bits: each
// grows on its own, so that growing moves a sixteenth of the words at a time.
constexpr int index_part_bits = 4;
constexpr int index_parts = 1 << index_part_bits;

template <typename Slot> struct index_part {
    Slot *slots;
    uint32_t capacity; // slots, besides the one past the last
    uint32_t used;
};

// The high 32 bits of the count of a word kept whole, found by its halves
// (high 0 for a short word).
struct word_carry {
    medium_bytes word;
    uint64_t count_high;
};

struct carry_list {
    word_carry *at;
    uint32_t used;
    uint32_t room;
};

template <typename Slot> struct word_index {
    index_part<Slot> parts[index_parts];
    // Times a part has grown, moving its slots: a slot found for a word
    // stays valid while this is unchanged.
    uint64_t grows;
    // Words the whole text is forecast to hold, to which a part grows at
    // once (see grown_capacity); 0 without a forecast.
    uint64_t expected;
    carry_list carries; // of short and medium words only
};

template <typename Slot> void new_word_index(word_index<Slot> *x);

// Hands the index the words a forecast expects the whole text to hold:
// each part grows to its share of them the next time it grows.
template <typename Slot> inline void expect_words(word_index<Slot> *x, uint64_t words)
{
    x->expected = words;
}

template <typename Slot> inline index_part<Slot> *part_of(word_index<Slot> *x, uint64_t key)
{
    return &x->parts[key >> (64 - index_part_bits)];
}

inline uint32_t home_slot(uint32_t bits, uint32_t capacity)
{
    return static_cast<uint32_t>((uint64_t{bits} * capacity) >> 32);
}

inline uint32_t next_slot(uint32_t s, uint32_t capacity)
{
    return s + 1 == capacity ? 0 : s + 1;
}

inline bool is_empty(const short_slot &slot)
{
    return slot.word == 0;
}

inline bool is_empty(const medium_slot &slot)
{
    return slot.low == 0;
}

inline bool is_empty(const long_slot &slot)
{
    return slot.bits == 0;
}

inline bool holds(const short_slot &slot, uint64_t word)
{
    return slot.word == word;
}

inline bool holds(const medium_slot &slot, medium_bytes word)
{
    return ((slot.low ^ word.low) | (slot.high ^ word.high)) == 0;
}

inline uint64_t key_of(uint64_t word)
{
    return short_key(word);
}

inline uint64_t key_of(medium_bytes word)
{
    return medium_key(word.low, word.high);
}

// Puts a new word with count 1 in a slot.
inline void fill_slot(short_slot *slot, uint64_t word)
{
    slot->word = word;
    slot->count = 1;
}

inline void fill_slot(medium_slot *slot, medium_bytes word)
{
    slot->low = word.low;
    slot->high = word.high;
    slot->count = 1;
}

inline uint64_t word_in(const short_slot &slot)
{
    return slot.word;
}

inline medium_bytes word_in(const medium_slot &slot)
{
    return medium_bytes{slot.low, slot.high};
}

inline uint32_t word_length(uint64_t word)
{
    return short_length(word);
}

inline uint32_t word_length(medium_bytes word)
{
    return medium_length(word);
}

inline medium_bytes halves(uint64_t word)
{
    return medium_bytes{word, 0};
}

inline medium_bytes halves(medium_bytes word)
{
    return word;
}

// Adds 2^32 to the count of the word whose slot's count wrapped to 0.
void carry_word(carry_list *c, medium_bytes word);

// The high 32 bits of a word's count, from the carries.
uint64_t carried_high(const carry_list *c, medium_bytes word);

// Counts a word once more in its slot.
template <typename Slot> inline void count_in(word_index<Slot> *x, Slot *slot)
{
    if (++slot->count == 0) [[unlikely]]
        carry_word(&x->carries, halves(word_in(*slot)));
}

// A word's whole count.
template <typename Slot> inline uint64_t slot_count(const word_index<Slot> *x, const Slot &slot)
{
    if (x->carries.used == 0)
        return slot.count;
    return (carried_high(&x->carries, halves(word_in(slot))) << 32) | slot.count;
}

// Places a part's slots from capacity slots to a new capacity, all moved
// to their new homes: in place where the part's pages can move, else into
// new slots. A short part places its words counted more often than mean
// first, so that the few words that make most of a text lie in their
// first slots.
template <typename Slot> void grow_part(index_part<Slot> *p, uint32_t capacity, uint64_t mean);

// The mean count of a short part's words, which grow_part places first;
// 0 for the other kinds, which it places in one pass.
uint64_t placement_mean(const index_part<short_slot> &p);
uint64_t placement_mean(const index_part<medium_slot> &p);
uint64_t placement_mean(const index_part<long_slot> &p);

// A part grows once it is more than num/den full: small_num/small_den
// below double_below slots, where growing sooner keeps most words in their
// first two slots, where the batches find them without a probe. A short
// part fills further, to keep its memory within the node and slot of a
// longer word; a medium or long one less, since a new word's probe runs to
// the end of its cluster, which would cross many lines of wider slots.
struct load_limit {
    uint64_t small_num, small_den;
    uint64_t num, den;
};
template <typename Slot> constexpr load_limit load_limit_of = {1, 2, 4, 5};
template <> inline constexpr load_limit load_limit_of<short_slot> = {3, 4, 7, 8};

// Parts below this many slots grow four times over, then twice over
// below double_below, then by half (or twice over where the memory rule
// allows, see grown_capacity).
constexpr uint32_t quadruple_below = 1 << 13;
constexpr uint32_t double_below = 1 << 15;

template <typename Slot> inline bool is_full(const index_part<Slot> &p)
{
    constexpr load_limit l = load_limit_of<Slot>;
    if (p.capacity < double_below)
        return p.used * l.small_den > uint64_t{p.capacity} * l.small_num;
    return p.used * l.den > uint64_t{p.capacity} * l.num;
}

// The most words one part of a short or medium index may hold: the list
// names each by its part and its place there in 31 bits (see records.h).
// A part past it stops the run as it grows, long before its 32-bit count
// of slots could wrap, or as the list is gathered.
constexpr uint32_t most_part_words = (uint32_t{1} << (31 - index_part_bits)) - 1;

// The words of each index, as its part's full message names them.
template <typename Slot> constexpr const char *words_named = "";
template <> inline constexpr const char *words_named<short_slot> = "1 to 8";
template <> inline constexpr const char *words_named<medium_slot> = "9 to 16";

// Stops the run for a part with more than most_part_words words of which
// bytes ("1 to 8" or "9 to 16").
[[noreturn]] void refuse_full_part(const char *which);

// Ends a short or medium index: every word moves to the front of its
// part's slots, where it stays while the list is written, with one empty
// slot after the last, and the part's pages past them go back. Returns
// the words; the index finds none from here on.
template <typename Slot> uint64_t gather_index(word_index<Slot> *x);

// Gives back an index's slots; the index finds no word from here on.
template <typename Slot> void free_index(word_index<Slot> *x);

struct hashtable;

// Puts a new word kept whole in the empty slot s found for it, count 1,
// and grows its part once full. The word comes by reference: a medium
// word passed by value is copied into its slot through the stack, where
// the copy's 16-byte read waits on the two writes before it.
template <typename Slot>
void insert_whole(hashtable *t, word_index<Slot> *x, index_part<Slot> *p, uint32_t s,
                  const typename Slot::word_type &word);

// Counts a short or medium word given with its key: raises its count or
// inserts it.
template <typename Slot>
inline void update_whole(hashtable *t, word_index<Slot> *x, const typename Slot::word_type &word,
                         uint64_t key)
{
    index_part<Slot> *p = part_of(x, key);
    uint32_t s = home_slot(static_cast<uint32_t>(key), p->capacity);
    for (;;) {
        Slot *slot = &p->slots[s];
        if (holds(*slot, word)) {
            count_in(x, slot);
            return;
        }
        if (is_empty(*slot))
            break;
        s = next_slot(s, p->capacity);
    }
    insert_whole(t, x, p, s, word);
}
