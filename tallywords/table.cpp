#include "table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ul.h"

constexpr uint32_t first_part_slots = 16;
// A block keeps this much readable space past its last node, for the
// 8-byte loads of word_key and word comparison.
constexpr int64_t block_tail = 16;

// A part's slots, all empty, and one more past its last that stays empty,
// so that a word's first two slots can be read without a check for the end.
template <typename Slot> static Slot *new_slots(uint32_t count)
{
    size_t bytes = (static_cast<size_t>(count) + 1) * sizeof(Slot);
    auto *slots = static_cast<Slot *>(new_large(static_cast<int64_t>(bytes)));
    memset(slots, 0, bytes);
    return slots;
}

void new_hashtable(hashtable *t, int32_t size)
{
    // The chains are realised only when the list is written, but a table
    // whose chain array the allocator could not serve is refused all the
    // same, with the allocator's own message.
    int64_t chain_bytes = static_cast<int64_t>(size) * sizeof(node *);
    if (chain_bytes < 0 || chain_bytes > INT32_MAX)
        ck_malloc(chain_bytes);
    t->size = size;
    t->chains = make_chain_divisor(static_cast<uint32_t>(size));
    t->blocks = 0;
    // Reference 0 names no node, but the place it would name is fetched
    // and read all the same, to be told apart from a node without a
    // branch: until the first block is made, it lies in an empty one.
    static const unsigned char no_block[64] = {};
    for (unsigned char *&b : t->block)
        b = nullptr;
    t->block[0] = const_cast<unsigned char *>(no_block);
    t->words = 0;
    t->short_list = nullptr;
    t->short_grows = 0;
    for (index_part &p : t->part) {
        p.slots = new_slots<uint64_t>(first_part_slots);
        p.capacity = first_part_slots;
        p.used = 0;
    }
    for (short_part &p : t->short_parts) {
        p.slots = new_slots<short_slot>(first_part_slots);
        p.capacity = first_part_slots;
        p.used = 0;
    }
}

static void new_block(hashtable *t)
{
    if (t->blocks == max_blocks)
        quit(-1, "tallywords : Error : more than %lld bytes of distinct words\n",
             static_cast<long long>(max_blocks) << block_bits);
    int64_t bytes = std::min<int64_t>(first_block_bytes << t->blocks,
                                      int64_t{1} << block_bits);
    int b = t->blocks++;
    t->block[b] = static_cast<unsigned char *>(new_large(bytes + block_tail));
    t->block_bytes[b] = bytes;
    // Reference 0 stands for an empty slot, so the first block starts at 4.
    t->block_used[b] = b == 0 ? 4 : 0;
}

uint32_t new_node(hashtable *t, const unsigned char *word, uint32_t length)
{
    int64_t bytes = node_bytes(length);
    if (t->blocks == 0 || t->block_used[t->blocks - 1] + bytes > t->block_bytes[t->blocks - 1])
        new_block(t);
    int b = t->blocks - 1;
    int64_t offset = t->block_used[b];
    t->block_used[b] += bytes;
    auto *n = reinterpret_cast<node *>(t->block[b] + offset);
    n->count_low = 1;
    n->count_high = 0;
    n->length = static_cast<uint16_t>(length);
    memcpy(node_word(n), word, length);
    t->words++;
    return (static_cast<uint32_t>(b) << 24) | static_cast<uint32_t>(offset >> 2);
}

// While a part grows, the new place of the word this many slots ahead is
// fetched, so that the places, scattered over memory, are fetched side by
// side rather than one after another.
constexpr uint32_t place_ahead = 16;

// A part doubles while it is small, which halves the words moved on the
// way, at a cost in memory that the bound's fixed 16 MB covers; from
// double_below slots it grows by half, keeping its memory per word close to
// what its load allows.
constexpr uint32_t double_below = 1 << 15;

static uint32_t grown(uint32_t capacity)
{
    return capacity < double_below ? 2 * capacity : capacity + capacity / 2;
}

// Grows a part; a slot's key bits give its new place.
static void grow_part(index_part *p)
{
    uint32_t old_capacity = p->capacity;
    uint64_t *old = p->slots;
    uint32_t capacity = grown(old_capacity);
    uint64_t *slots = new_slots<uint64_t>(capacity);
    for (uint32_t i = 0; i < old_capacity; i++) {
        if (i + place_ahead < old_capacity)
            __builtin_prefetch(&slots[home_slot(static_cast<uint32_t>(old[i + place_ahead] >> 32), capacity)], 1);
        if (old[i] == 0)
            continue;
        uint32_t s = home_slot(static_cast<uint32_t>(old[i] >> 32), capacity);
        while (slots[s] != 0)
            s = next_slot(s, capacity);
        slots[s] = old[i];
    }
    // The old slots are the index's own scratch, not part of the table.
    free_large(old);
    p->slots = slots;
    p->capacity = capacity;
}

// Whether a part of this many slots holding used words grows. While it
// doubles, it grows sooner than later, which keeps most words in their
// first two slots, where the batches find them without a probe: a long
// words' part once half full, a short words' part once three quarters
// full. From double_below slots, once four fifths and seven eighths full.
static bool full(uint32_t used, uint32_t capacity)
{
    if (capacity < double_below)
        return used * uint64_t{2} > capacity;
    return used * uint64_t{5} > uint64_t{capacity} * 4;
}

static bool short_part_full(uint32_t used, uint32_t capacity)
{
    if (capacity < double_below)
        return used * uint64_t{4} > uint64_t{capacity} * 3;
    return used * uint64_t{8} > uint64_t{capacity} * 7;
}

void insert_word(hashtable *t, index_part *p, uint32_t slot,
                 const unsigned char *word, uint32_t length, uint64_t key)
{
    p->slots[slot] = (key << 32) | new_node(t, word, length);
    if (full(++p->used, p->capacity))
        grow_part(p);
}

// Places a short word in slots at the first empty place from its own.
static void place_short(short_slot *slots, uint32_t capacity, const short_slot &word)
{
    uint32_t s = home_slot(static_cast<uint32_t>(short_key(word.word)), capacity);
    while (slots[s].word != 0)
        s = next_slot(s, capacity);
    slots[s] = word;
}

// Grows a short part by half; each word's key gives its new place. Words counted
// more often than the part's mean are placed first, so that the few words
// that make most of a text lie in their first slots, where the batch
// counts them without probing.
static void grow_short_part(hashtable *t, short_part *p)
{
    t->short_grows++;
    uint32_t old_capacity = p->capacity;
    short_slot *old = p->slots;
    uint32_t capacity = grown(old_capacity);
    short_slot *slots = new_slots<short_slot>(capacity);
    unsigned __int128 total = 0; // a sum of 64-bit counts
    for (uint32_t i = 0; i < old_capacity; i++)
        total += old[i].count;
    auto mean = static_cast<uint64_t>(total / p->used);
    for (int frequent = 1; frequent >= 0; frequent--)
        for (uint32_t i = 0; i < old_capacity; i++) {
            if (i + place_ahead < old_capacity)
                __builtin_prefetch(&slots[home_slot(static_cast<uint32_t>(short_key(old[i + place_ahead].word)), capacity)], 1);
            if (old[i].word != 0 && (old[i].count > mean) == (frequent == 1))
                place_short(slots, capacity, old[i]);
        }
    free_large(old);
    p->slots = slots;
    p->capacity = capacity;
}

void insert_short(hashtable *t, short_part *p, uint32_t slot, uint64_t word)
{
    p->slots[slot] = short_slot{word, 1};
    t->words++;
    if (short_part_full(++p->used, p->capacity))
        grow_short_part(t, p);
}
