// The word-count table: every distinct word with its count, found through a
// hashed index while counting, and written at the end in the order of a
// chained table of `size` chains: chain index first, then ascending byte
// order within a chain.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "hash.h"
#include "memory.h"
#include "output.h"

// Longest word piece the reader passes on.
constexpr uint32_t max_word = 500;

// One distinct word. Nodes lie one after another in the table's blocks,
// each followed directly by its word's bytes and padded to 4 bytes.
struct node {
    uint32_t count_low;  // the count is 64-bit, kept in two halves so
    uint32_t count_high; // that nodes need only 4-byte alignment
    uint16_t length;     // bytes of the word, 1 to max_word
};

// The word starts right after length, in what would be the struct's padding.
constexpr int64_t node_header = 10;

inline unsigned char *node_word(node *n)
{
    return reinterpret_cast<unsigned char *>(n) + node_header;
}

inline int64_t node_bytes(uint32_t length)
{
    return (node_header + length + 3) & ~int64_t{3};
}

inline uint64_t node_count(const node *n)
{
    return (uint64_t{n->count_high} << 32) | n->count_low;
}

// A node is named by a 32-bit reference: block number in the high 8 bits,
// offset in the block divided by 4 in the low 24. Reference 0 is never a node.
constexpr int block_bits = 26;                    // a block holds at most 64 MiB
constexpr int max_blocks = 256;                   // 16 GiB of nodes in all
constexpr int64_t first_block_bytes = 1 << 18;    // blocks grow from 256 KiB

// An index part's slots: a key's low 32 bits choose a slot by their share
// of the whole range, so that a part may hold any number of slots and grow
// by half rather than double, which keeps its memory per word close to
// what its load allows.
inline uint32_t home_slot(uint32_t bits, uint32_t capacity)
{
    return static_cast<uint32_t>((uint64_t{bits} * capacity) >> 32);
}

inline uint32_t next_slot(uint32_t s, uint32_t capacity)
{
    return s + 1 == capacity ? 0 : s + 1;
}

// One part of the index of words longer than 16 bytes: open addressing
// with linear probing, at most four fifths full (half while it is small).
// A slot holds the low 32 bits of the word's key above its node reference,
// so that probing and growing rarely touch a node; 0 is an empty slot.
struct index_part {
    uint64_t *slots;
    uint32_t capacity; // slots
    uint32_t used;
};

constexpr int index_part_bits = 4;
constexpr int index_parts = 1 << index_part_bits; // chosen by the key's high bits

// Words of at most 8 bytes, most words of any text, have no node: each is
// kept whole with its count in a slot of an index of its own. A word holds
// no NUL, so its bytes loaded little endian and padded with zeros name it
// exactly, and 0 is an empty slot.
constexpr uint32_t short_word = 8;

// A slot holds the low 32 bits of its word's count: a count's higher bits
// are almost never set, and slots of 12 bytes rather than 16 keep more of
// a text's words in each line and in the caches (nlp 6% less time). A word
// counted 2^32 times or more has the rest of its count among the table's
// carries.
struct __attribute__((packed, aligned(4))) short_slot {
    uint64_t word;
    uint32_t count;
};
static_assert(sizeof(short_slot) == 12);

// The count above its low 32 bits of a word kept whole (short or medium)
// counted 2^32 times or more, found by the word's bytes: a short word's
// high is 0, which no medium word's is.
struct word_carry {
    uint64_t low;  // the word's first 8 bytes
    uint64_t high; // its other 1 to 8, or 0
    uint64_t count_high;
};

// One part of the short words' index, open addressing with linear probing,
// at most seven eighths full (three quarters while it is small): a slot
// holds the word itself, so the index is all the memory a short word
// takes, and a fuller one keeps that within the node and slot of a longer
// word.
struct short_part {
    short_slot *slots;
    uint32_t capacity; // slots
    uint32_t used;
};

// Words of 9 to 16 bytes, most of the rest, have no node while they are
// counted either: each is kept whole with its count in a slot of a third
// index, which finds it by one fetch where a node would take two. Its
// first 8 bytes are never 0, which marks an empty slot; the rest are padded
// with zeros.
constexpr uint32_t medium_word = 16;

// As a short slot, a medium slot holds its count's low 32 bits, the rest
// among the table's carries: 20 bytes rather than 24 keep a part just
// grown, a third empty, within the memory its words allow.
struct __attribute__((packed, aligned(4))) medium_slot {
    uint64_t low;  // the word's first 8 bytes, loaded little endian
    uint64_t high; // its other 1 to 8
    uint32_t count;
};
static_assert(sizeof(medium_slot) == 20);

// One part of the medium words' index, filled and grown like a long
// words' part: a new word's probe runs to the end of its cluster, which at
// seven eighths full would cross many lines of these wider slots.
struct medium_part {
    medium_slot *slots;
    uint32_t capacity; // slots
    uint32_t used;
};

struct hashtable {
    int32_t size;        // number of chains of the list's order
    chain_divisor chains;
    unsigned char *block[max_blocks];
    int64_t block_used[max_blocks];
    int64_t block_bytes[max_blocks];
    int blocks;
    uint64_t words;      // distinct words, in nodes and in short slots
    uint64_t word_bytes; // their bytes, which with words say the memory they allow
    index_part part[index_parts];
    short_part short_parts[index_parts];
    uint64_t short_grows; // times a short part has grown, moving its slots
    medium_part medium_parts[index_parts];
    uint64_t medium_grows;    // times a medium part has grown
    // Short and medium words the whole text is expected to hold, once a
    // forecast has read the rest of its file; 0 until then.
    uint64_t short_expected;
    uint64_t medium_expected;
    word_carry *carries;      // short and medium words counted 2^32 times or more
    uint32_t carried;         // in carries
    uint32_t carry_room;
};

// A word's first 8 bytes are never 0: 0 marks an empty slot of either index
// that holds words whole.
inline bool is_empty(const short_slot &slot)
{
    return slot.word == 0;
}

inline bool is_empty(const medium_slot &slot)
{
    return slot.low == 0;
}

// The bytes of a word of 1 to 8 bytes as its short slot holds them; reads
// 8 bytes from word.
inline uint64_t short_bytes(const unsigned char *word, uint32_t length)
{
    return load64(word) & (~uint64_t{0} >> (64 - 8 * length));
}

// Bytes of a word held in a short slot: up to its highest non-zero byte.
inline uint32_t short_length(uint64_t word)
{
    return static_cast<uint32_t>(71 - __builtin_clzll(word)) / 8;
}

// Index key of a short word's bytes: its high 4 bits choose a part, its
// low 32 a slot, and every byte of the word and of the seed reaches both.
inline uint64_t short_key(uint64_t word)
{
    return index_mix(word ^ index_seed, index_multiplier_a);
}

inline short_part *short_part_of(hashtable *t, uint64_t key)
{
    return &t->short_parts[key >> (64 - index_part_bits)];
}

// The most words of 1 to 16 bytes one part of their index may hold: the
// list names each by its part and its place there in 31 bits. A part
// past it stops the run as it grows, long before its 32-bit count of
// slots could wrap, or as the list is gathered, through refuse_full_part.
constexpr uint32_t most_part_words = (uint32_t{1} << (31 - index_part_bits)) - 1;

// Stops the run for a part with more than most_part_words words of which
// bytes ("1 to 8" or "9 to 16").
[[noreturn]] void refuse_full_part(const char *which);

// Puts a new short word in the empty slot found for it, count 1; the part
// grows when it is seven eighths full, or three quarters while small.
void insert_short(hashtable *t, short_part *p, uint32_t slot, uint64_t word);

// Adds 2^32 to the count of the word kept whole whose slot's count wrapped
// to 0: a short word's bytes with high 0, or a medium word's two halves.
void carry_word(hashtable *t, uint64_t low, uint64_t high);

// Counts a short word once more in its slot.
inline void count_short(hashtable *t, short_slot *slot)
{
    if (++slot->count == 0)
        carry_word(t, slot->word, 0);
}

// The high 32 bits of the count of a word kept whole, from the table's
// carries; high is 0 for a short word.
uint64_t carried_high(const hashtable *t, uint64_t low, uint64_t high);

// A short word's whole count.
inline uint64_t short_count(const hashtable *t, const short_slot &slot)
{
    if (t->carried == 0)
        return slot.count;
    return (carried_high(t, slot.word, 0) << 32) | slot.count;
}

// Counts a word of 1 to 8 bytes given by its short_bytes and short_key.
inline void update_short(hashtable *t, uint64_t word, uint64_t key)
{
    short_part *p = short_part_of(t, key);
    uint32_t s = home_slot(static_cast<uint32_t>(key), p->capacity);
    for (;;) {
        short_slot *slot = &p->slots[s];
        if (slot->word == word) {
            count_short(t, slot);
            return;
        }
        if (is_empty(*slot))
            break;
        s = next_slot(s, p->capacity);
    }
    insert_short(t, p, s, word);
}

// A word's slots are fetched from memory a line at a time, only as far
// as its probe goes: most words lie in their first two slots, and each
// line fetched at random takes the memory's time whether it is read or
// not (a new word's probe to its cluster's end took three lines for every
// word).
constexpr uintptr_t line_bytes = 64;

inline uintptr_t line_of(const void *p)
{
    return reinterpret_cast<uintptr_t>(p) & ~(line_bytes - 1);
}

// Where the line or two that hold the two slots from slot end.
template <typename Slot> inline uintptr_t first_lines_end(const Slot *slot)
{
    return line_of(reinterpret_cast<const unsigned char *>(slot + 2) - 1) + line_bytes;
}

// Fetches the line or two that hold a word's first two slots.
template <typename Slot> inline void prefetch_first_slots(const Slot *slot)
{
    __builtin_prefetch(slot);
    __builtin_prefetch(reinterpret_cast<const unsigned char *>(slot + 2) - 1);
}

// Lines fetched for a probe that goes on past the lines at hand.
constexpr uintptr_t lines_ahead = 3;

// Where the lines_ahead lines from the one that holds slot end.
template <typename Slot> inline uintptr_t next_lines_end(const Slot *slot)
{
    return line_of(slot) + lines_ahead * line_bytes;
}

// Fetches the lines_ahead lines from the one that holds slot.
template <typename Slot> inline void prefetch_next_slots(const Slot *slot)
{
    for (uintptr_t line = line_of(slot); line < next_lines_end(slot); line += line_bytes)
        __builtin_prefetch(reinterpret_cast<const void *>(line));
}

// The slots from s that lie wholly before lines_end, up to the part's end.
template <typename Slot>
inline uint32_t slots_at_hand(const Slot *slots, uint32_t s, uint32_t capacity, uintptr_t lines_end)
{
    auto at = reinterpret_cast<uintptr_t>(&slots[s]);
    auto fit = static_cast<uint32_t>(lines_end > at ? (lines_end - at) / sizeof(Slot) : 0);
    return std::min(fit, capacity - s);
}

// What a probe through the slots at hand gives when it counted or
// inserted its word; otherwise it gives the slot to go on from.
constexpr uint32_t settled = UINT32_MAX;

// The first slot a short word with this key may lie in, fetched with the
// slot after it. The slot stays valid until the table's short_grows changes.
inline short_slot *prefetch_short(hashtable *t, uint64_t key)
{
    const short_part *p = short_part_of(t, key);
    short_slot *slot = &p->slots[home_slot(static_cast<uint32_t>(key), p->capacity)];
    prefetch_first_slots(slot);
    return slot;
}

// Probes for a short word from slot s through the slots before lines_end:
// counts it, or inserts it at an empty slot, and gives settled; otherwise
// the slot to go on from, wrapping at the part's end.
inline uint32_t probe_short(hashtable *t, short_part *p, uint64_t word, uint32_t s,
                            uintptr_t lines_end)
{
    uint32_t stop = s + slots_at_hand(p->slots, s, p->capacity, lines_end);
    for (; s < stop; s++) {
        short_slot *slot = &p->slots[s];
        if (slot->word == word) {
            count_short(t, slot);
            return settled;
        }
        if (is_empty(*slot)) {
            insert_short(t, p, s, word);
            return settled;
        }
    }
    return s == p->capacity ? 0 : s;
}

// The bytes of a word of 9 to 16 bytes past its first 8, as its medium
// slot holds them; reads 16 bytes from word.
inline uint64_t medium_high(const unsigned char *word, uint32_t length)
{
    return load64(word + 8) & (~uint64_t{0} >> (128 - 8 * length));
}

// Index key of a medium word's bytes: each half mixed with the seed before
// its multiply, so that words whose halves combine alike under one seed
// are apart under another.
inline uint64_t medium_key(uint64_t low, uint64_t high)
{
    return index_pair(low, high, index_seed);
}

inline medium_part *medium_part_of(hashtable *t, uint64_t key)
{
    return &t->medium_parts[key >> (64 - index_part_bits)];
}

inline bool holds_medium(const medium_slot *slot, uint64_t low, uint64_t high)
{
    return ((slot->low ^ low) | (slot->high ^ high)) == 0;
}

// Puts a new medium word in the empty slot found for it, count 1; the part
// grows when it is four fifths full, or half while small.
void insert_medium(hashtable *t, medium_part *p, uint32_t slot, uint64_t low, uint64_t high);

// Counts a medium word once more in its slot.
inline void count_medium(hashtable *t, medium_slot *slot)
{
    if (++slot->count == 0)
        carry_word(t, slot->low, slot->high);
}

// A medium word's whole count.
inline uint64_t medium_count(const hashtable *t, const medium_slot &slot)
{
    if (t->carried == 0)
        return slot.count;
    return (carried_high(t, slot.low, slot.high) << 32) | slot.count;
}

// Counts a word of 9 to 16 bytes given by its two halves and medium_key.
inline void update_medium(hashtable *t, uint64_t low, uint64_t high, uint64_t key)
{
    medium_part *p = medium_part_of(t, key);
    uint32_t s = home_slot(static_cast<uint32_t>(key), p->capacity);
    for (;;) {
        medium_slot *slot = &p->slots[s];
        if (holds_medium(slot, low, high)) {
            count_medium(t, slot);
            return;
        }
        if (is_empty(*slot))
            break;
        s = next_slot(s, p->capacity);
    }
    insert_medium(t, p, s, low, high);
}

// The first slot a medium word with this key may lie in, fetched with the
// slot after it. The slot stays valid until the table's medium_grows changes.
inline medium_slot *prefetch_medium(hashtable *t, uint64_t key)
{
    const medium_part *p = medium_part_of(t, key);
    medium_slot *slot = &p->slots[home_slot(static_cast<uint32_t>(key), p->capacity)];
    prefetch_first_slots(slot);
    return slot;
}

// Probes for a medium word as probe_short probes for a short one.
inline uint32_t probe_medium(hashtable *t, medium_part *p, uint64_t low, uint64_t high, uint32_t s,
                             uintptr_t lines_end)
{
    uint32_t stop = s + slots_at_hand(p->slots, s, p->capacity, lines_end);
    for (; s < stop; s++) {
        medium_slot *slot = &p->slots[s];
        if (holds_medium(slot, low, high)) {
            count_medium(t, slot);
            return settled;
        }
        if (is_empty(*slot)) {
            insert_medium(t, p, s, low, high);
            return settled;
        }
    }
    return s == p->capacity ? 0 : s;
}

// Makes the empty table of size chains; a size whose chain array the
// allocator could not serve ends the process with the allocator's message.
void new_hashtable(hashtable *t, int32_t size);

// Appends a node for the word with count 1 and returns its reference.
uint32_t new_node(hashtable *t, const unsigned char *word, uint32_t length);

// Where the node of a reference lies, as a number: a reference that
// names no node may give any.
inline uintptr_t node_place(const hashtable *t, uint32_t ref)
{
    return reinterpret_cast<uintptr_t>(t->block[ref >> 24]) + (uintptr_t{ref & 0xFFFFFF} << 2);
}

inline node *node_at(const hashtable *t, uint32_t ref)
{
    return reinterpret_cast<node *>(node_place(t, ref));
}

// What a node's test reads: its header and 16 bytes of its word. A node
// lies anywhere on a 4-byte boundary, so these 26 bytes reach into the
// next line for more than a third of all nodes.
constexpr int64_t node_test_bytes = node_header + 16;

// Fetches from memory what a node's test reads.
inline void prefetch_node_lines(const node *n)
{
    __builtin_prefetch(n);
    __builtin_prefetch(reinterpret_cast<const unsigned char *>(n) + node_test_bytes - 1);
}

// Equal words of length bytes each, with readable space past both ends.
// Words of up to 16 bytes, most of them, compare without a branch on the
// length.
inline bool same_word(const unsigned char *a, const unsigned char *b, uint32_t length)
{
    if (length <= 16) {
        uint64_t d0 = (load64(a) ^ load64(b)) & low_bytes(length);
        uint64_t d1 = (load64(a + 8) ^ load64(b + 8)) & low_bytes(length < 8 ? 0 : length - 8);
        return (d0 | d1) == 0;
    }
    return memcmp(a, b, length) == 0;
}

// Whether node n holds the word of length bytes. For a word of up to 16
// bytes, most words in nodes, its length and bytes are told by arithmetic
// and one result; reads 16 bytes at the node's word whatever its length.
inline bool node_holds(node *n, const unsigned char *word, uint32_t length)
{
    if (length <= 16)
        return (n->length == length) & same_word(node_word(n), word, length);
    return n->length == length && memcmp(node_word(n), word, length) == 0;
}

// Makes the node of a new word and puts it in the empty slot found for it;
// the part grows when it is four fifths full, or half while small.
void insert_word(hashtable *t, index_part *p, uint32_t slot,
                 const unsigned char *word, uint32_t length, uint64_t key);

// Insert or increment in the index part the key chose: 1 if the word was
// present (its count was raised), 0 if a node was inserted. Reads up to 15
// bytes past the word's end.
inline int update_chain(hashtable *t, index_part *p, const unsigned char *word,
                        uint32_t length, uint64_t key)
{
    auto tag = static_cast<uint32_t>(key);
    uint32_t s = home_slot(tag, p->capacity);
    for (;;) {
        uint64_t slot = p->slots[s];
        if (slot == 0)
            break;
        if (slot >> 32 == tag) {
            node *n = node_at(t, static_cast<uint32_t>(slot));
            if (n->length == length && same_word(node_word(n), word, length)) {
                if (++n->count_low == 0)
                    n->count_high++;
                return 1;
            }
        }
        s = next_slot(s, p->capacity);
    }
    insert_word(t, p, s, word, length, tag);
    return 0;
}

// Counts one word: raises its count or inserts it. key is word_key(word),
// used for words longer than medium_word.
inline void update(hashtable *t, const unsigned char *word, uint32_t length, uint64_t key)
{
    if (length <= short_word) {
        uint64_t bytes = short_bytes(word, length);
        update_short(t, bytes, short_key(bytes));
        return;
    }
    if (length <= medium_word) {
        uint64_t low = load64(word);
        uint64_t high = medium_high(word, length);
        update_medium(t, low, high, medium_key(low, high));
        return;
    }
    update_chain(t, &t->part[key >> (64 - index_part_bits)], word, length, key);
}

// Hint that a word with this key is about to be counted: fetch its slot
// and the line after it, where a new word's probe for an empty slot goes
// on in a part four fifths full.
inline void prefetch_key(const hashtable *t, uint64_t key)
{
    const index_part *p = &t->part[key >> (64 - index_part_bits)];
    const uint64_t *slot = &p->slots[home_slot(static_cast<uint32_t>(key), p->capacity)];
    __builtin_prefetch(slot);
    __builtin_prefetch(slot + 8);
}

// Once the slot is at hand: the reference of the node that the first or
// second slot names with the word's key bits, or 0, and that node fetched
// from memory. It is the word's node when its bytes match. The slot is
// chosen by masks, not branches, which would be guessed wrong; past a
// part's last slot lies one that is always empty.
inline uint32_t prefetch_node(const hashtable *t, uint64_t key)
{
    const index_part *p = &t->part[key >> (64 - index_part_bits)];
    auto tag = static_cast<uint32_t>(key);
    const uint64_t *slot = &p->slots[home_slot(tag, p->capacity)];
    uint64_t first = slot[0];
    uint64_t second = slot[1];
    uint64_t in_first = 0 - static_cast<uint64_t>(first >> 32 == tag);
    uint64_t pick = (first & in_first) | (second & ~in_first);
    uint64_t tagged = 0 - static_cast<uint64_t>(pick >> 32 == tag);
    // An empty slot has reference 0, which names no node.
    auto ref = static_cast<uint32_t>(pick & tagged);
    prefetch_node_lines(node_at(t, ref));
    return ref;
}

// Writes the whole list to out, in chain order, and flushes it. The table
// counts no more words: its short and medium words are gathered at the
// front of their parts' slots, which are an index no more.
void print(hashtable *t, output *out);
