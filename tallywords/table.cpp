#include "table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "ul.h"

constexpr uint32_t first_part_slots = 32; // four times over, to quadruple_below
// A block keeps this much readable space past its last node, for the
// 8-byte loads of word_key and word comparison and the 16 bytes that
// write_line copies of a word.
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
    t->word_bytes = 0;
    t->carries = nullptr;
    t->carried = 0;
    t->carry_room = 0;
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
    t->medium_grows = 0;
    t->short_expected = 0;
    t->medium_expected = 0;
    for (medium_part &p : t->medium_parts) {
        p.slots = new_slots<medium_slot>(first_part_slots);
        p.capacity = first_part_slots;
        p.used = 0;
    }
}

static void new_block(hashtable *t)
{
    if (t->blocks == max_blocks)
        quit(-1, "tallywords : Error : more than %lld bytes of distinct words\n",
             static_cast<long long>(max_blocks) << block_bits);
    int64_t bytes = std::min<int64_t>(first_block_bytes << t->blocks, int64_t{1} << block_bits);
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
    t->word_bytes += length;
    return (static_cast<uint32_t>(b) << 24) | static_cast<uint32_t>(offset >> 2);
}

// A small part grows four times over, then doubles: the fewer times a
// part grows, the fewer words are moved on the way, at a cost in memory
// that the bound's fixed 16 MB covers. From double_below slots it grows by
// half, keeping its memory per word close to what its load allows, or
// twice over where its words allow the memory (may_double).
constexpr uint32_t quadruple_below = 1 << 13;
constexpr uint32_t double_below = 1 << 15;

static uint32_t grown(uint32_t capacity)
{
    if (capacity < quadruple_below)
        return 4 * capacity;
    return capacity < double_below ? 2 * capacity : capacity + capacity / 2;
}

// A large short or medium part grows twice over rather than by half where
// the memory the table may come to take stays within what its words
// allow, 1.5 times their bytes and 16 bytes a word, the bound's share
// that grows with them. Each part is counted at the most of the memory its
// slots take and of what its words take in a part just grown by half,
// which they always allow and which a part grown by half never passes, so
// that what is counted grows no faster than what the words allow, and
// growth by half stays within it. A word then moves about twice on its
// way rather than three times (high cardinality 15% less time), while a
// vocabulary whose words take all they allow, as words of 9 bytes do in
// medium slots, grows by half throughout.
template <typename Part> static uint64_t part_bytes(const Part &p, uint64_t num, uint64_t den)
{
    uint64_t slot = sizeof(p.slots[0]);
    uint64_t held = (uint64_t{p.capacity} + 1) * slot;
    uint64_t allowed = (uint64_t{p.used} + 1) * slot * num / den;
    return std::max(held, allowed);
}

// A short part grows by half once seven eighths full: its words then take
// 12/7 of their slots; a medium or long part, four fifths full, 15/8.
static uint64_t counted_bytes(const short_part &p)
{
    return part_bytes(p, 12, 7);
}

static uint64_t counted_bytes(const medium_part &p)
{
    return part_bytes(p, 15, 8);
}

static uint64_t counted_bytes(const index_part &p)
{
    return part_bytes(p, 15, 8);
}

// Whether part p may grow from capacity slots to twice that many. A part
// that moves into new slots holds its old ones until it has moved.
template <typename Part> static bool may_double(const hashtable *t, const Part *p)
{
    uint64_t slot = sizeof(p->slots[0]);
    uint64_t twice = (2 * uint64_t{p->capacity} + 1) * slot;
    uint64_t counted = twice - counted_bytes(*p);
    if (!grows_by_pages(p->slots, static_cast<int64_t>(twice)))
        counted += (uint64_t{p->capacity} + 1) * slot;
    for (const short_part &q : t->short_parts)
        counted += counted_bytes(q);
    for (const medium_part &q : t->medium_parts)
        counted += counted_bytes(q);
    for (const index_part &q : t->part)
        counted += counted_bytes(q);
    for (int b = 0; b < t->blocks; b++)
        counted += static_cast<uint64_t>(t->block_used[b]);
    counted += uint64_t{t->carry_room} * sizeof(word_carry);
    return counted <= 3 * (t->word_bytes + 16 * t->words) / 2;
}

// Once the text's vocabulary is forecast, a part grows at once to what
// its share of the words still to come needs, so that it ends the text
// thirteen twentieths full and moves its words no more: a short or medium
// part that grows step by step moves each word about twice and probes at
// up to seven eighths or four fifths full. Its share is even, as the key's
// high bits that choose a part are. A forecast within its error of the
// true number leaves a part fuller than one just grown by half, within
// the memory its words allow. A forecast asks for at most a GiB of slots a
// part, well within what the allocator maps; a vocabulary larger than
// that grows step by step past it.
constexpr uint64_t forecast_load_num = 13;
constexpr uint64_t forecast_load_den = 20;
constexpr uint64_t most_forecast_bytes = uint64_t{1} << 30;

static uint64_t expected_words(const hashtable *t, const short_part *)
{
    return t->short_expected;
}

static uint64_t expected_words(const hashtable *t, const medium_part *)
{
    return t->medium_expected;
}

static const short_part *parts_of(const hashtable *t, const short_part *)
{
    return t->short_parts;
}

static const medium_part *parts_of(const hashtable *t, const medium_part *)
{
    return t->medium_parts;
}

// Slots part p grows to on the forecast, or 0 without one.
template <typename Part> static uint64_t forecast_slots(const hashtable *t, const Part *p)
{
    uint64_t expected = expected_words(t, p);
    const Part *parts = parts_of(t, p);
    uint64_t held = 0;
    for (int i = 0; i < index_parts; i++)
        held += parts[i].used;
    if (expected <= held)
        return 0;
    uint64_t words = p->used + (expected - held) / index_parts;
    uint64_t slots = words * forecast_load_den / forecast_load_num;
    // A small part grows once half full (see full): its share, which varies
    // from part to part, leaves it two fifths full.
    if (slots < double_below)
        slots = words * 5 / 2;
    return std::min(slots, most_forecast_bytes / sizeof(p->slots[0]));
}

template <typename Part> static uint32_t grown(const hashtable *t, const Part *p)
{
    uint32_t step =
        p->capacity >= double_below && may_double(t, p) ? 2 * p->capacity : grown(p->capacity);
    return static_cast<uint32_t>(std::max<uint64_t>(step, forecast_slots(t, p)));
}

// What growing needs of a slot of any index: whether it is empty, its
// home in a part of some capacity, and whether its word is one of those
// placed first.
static bool is_empty(uint64_t slot)
{
    return slot == 0;
}

static uint32_t home_of(uint64_t slot, uint32_t capacity)
{
    return home_slot(static_cast<uint32_t>(slot >> 32), capacity);
}

static uint32_t home_of(const short_slot &slot, uint32_t capacity)
{
    return home_slot(static_cast<uint32_t>(short_key(slot.word)), capacity);
}

static uint32_t home_of(const medium_slot &slot, uint32_t capacity)
{
    return home_slot(static_cast<uint32_t>(medium_key(slot.low, slot.high)), capacity);
}

// A long word's slot holds no count: all are placed alike. A medium
// word's has one, but its part is placed in one pass all the same: a
// second pass for its frequent words cost more than it saved (a tenth of
// a run over a text of tagged words).
static bool is_frequent(uint64_t, uint64_t)
{
    return true;
}

static bool is_frequent(const medium_slot &, uint64_t)
{
    return true;
}

static bool is_frequent(const short_slot &slot, uint64_t mean)
{
    return slot.count > mean;
}

// The last pass that places a part's words as it grows: frequent words
// in pass 1, the others in pass 0, which a long or medium words' part, all
// of whose words count as frequent, does without.
template <typename Slot> constexpr int last_pass = std::is_same_v<Slot, short_slot> ? 0 : 1;

// Slots taken out of a part while it grows.
template <typename Slot> struct slot_list {
    Slot *at;
    uint32_t used;
    uint32_t room;
};

// Makes room for at least room slots in a list, keeping its used ones.
template <typename Slot> static void reserve_slots(slot_list<Slot> *l, uint32_t room)
{
    if (room <= l->room)
        return;
    room = std::max({room, 2 * l->room, uint32_t{64}});
    l->at = static_cast<Slot *>(grow_large(l->at, int64_t{l->used} * int64_t{sizeof(Slot)},
                                           int64_t{room} * int64_t{sizeof(Slot)}));
    l->room = room;
}

template <typename Slot> static void add_slot(slot_list<Slot> *l, const Slot &slot)
{
    reserve_slots(l, l->used + 1);
    l->at[l->used++] = slot;
}

// Places a slot's word at the first empty slot from its home, wrapping.
template <typename Slot> static void place_slot(Slot *slots, uint32_t capacity, const Slot &slot)
{
    uint32_t s = home_of(slot, capacity);
    while (!is_empty(slots[s]))
        s = next_slot(s, capacity);
    slots[s] = slot;
}

// While a part grows into new slots, the new place of the word this many
// slots ahead is fetched, so that the places, scattered over memory, are
// fetched side by side rather than one after another.
constexpr uint32_t place_ahead = 16;

// Grows a part's slots from old_capacity to capacity into new ones: its
// frequent words first, then the others.
template <typename Slot>
static Slot *move_slots(Slot *old, uint32_t old_capacity, uint32_t capacity, uint64_t mean)
{
    Slot *slots = new_slots<Slot>(capacity);
    for (int frequent = 1; frequent >= last_pass<Slot>; frequent--)
        for (uint32_t i = 0; i < old_capacity; i++) {
            if (i + place_ahead < old_capacity)
                __builtin_prefetch(&slots[home_of(old[i + place_ahead], capacity)], 1);
            if (!is_empty(old[i]) && is_frequent(old[i], mean) == (frequent == 1))
                place_slot(slots, capacity, old[i]);
        }
    free_large(old);
    return slots;
}

// Grows a part's slots from old_capacity to capacity where they lie, so
// that only the new slots take fresh memory. Slots are moved a cluster at a
// time from the top down, each cluster's frequent words first. A word's
// home never falls as the part grows, and a cluster's words have their
// homes inside it, so each is placed at or above its cluster's start, where
// only moved words lie: its probe meets no word yet to move. Set aside and
// placed at the end, once every word has moved: the cluster at slot 0, which
// may have wrapped round from the top, and any word whose probe would wrap.
template <typename Slot>
static Slot *grow_slots_in_place(Slot *slots, uint32_t old_capacity, uint32_t capacity,
                                 uint64_t mean)
{
    // One slot past the last stays empty, for the batches' reads.
    slots =
        static_cast<Slot *>(grow_large(slots, (int64_t{old_capacity} + 1) * int64_t{sizeof(Slot)},
                                       (int64_t{capacity} + 1) * int64_t{sizeof(Slot)}));
    slot_list<Slot> aside{nullptr, 0, 0};
    slot_list<Slot> cluster{nullptr, 0, 0};
    uint32_t bottom = 0;
    for (; !is_empty(slots[bottom]); bottom++) {
        add_slot(&aside, slots[bottom]);
        slots[bottom] = Slot{};
    }
    uint32_t end = old_capacity;
    while (end > bottom) {
        if (is_empty(slots[end - 1])) {
            end--;
            continue;
        }
        uint32_t first = end;
        while (!is_empty(slots[first - 1]))
            first--;
        // The cluster's frequent words first, then its others, each in
        // their order: each word is written to both lists and kept by one,
        // since which is which would be guessed wrong. A part whose words
        // all count as frequent takes them out as they lie (its growth a
        // fifth faster than through both lists).
        uint32_t length = end - first;
        reserve_slots(&cluster, last_pass<Slot> == 0 ? 2 * length : length);
        if constexpr (last_pass<Slot> == 0) {
            Slot *others = cluster.at + length;
            uint32_t frequent = 0;
            uint32_t rest = 0;
            for (uint32_t i = first; i < end; i++) {
                auto is = static_cast<uint32_t>(is_frequent(slots[i], mean));
                cluster.at[frequent] = slots[i];
                others[rest] = slots[i];
                frequent += is;
                rest += is ^ 1;
                slots[i] = Slot{};
            }
            memmove(cluster.at + frequent, others, rest * sizeof(Slot));
        } else {
            for (uint32_t i = first; i < end; i++) {
                cluster.at[i - first] = slots[i];
                slots[i] = Slot{};
            }
        }
        for (uint32_t i = 0; i < length; i++) {
            const Slot &slot = cluster.at[i];
            uint32_t s = home_of(slot, capacity);
            while (s < capacity && !is_empty(slots[s]))
                s++;
            if (s < capacity)
                slots[s] = slot;
            else
                add_slot(&aside, slot);
        }
        end = first;
    }
    for (uint32_t i = 0; i < aside.used; i++)
        place_slot(slots, capacity, aside.at[i]);
    free_large(aside.at);
    free_large(cluster.at);
    return slots;
}

// Grows a part's slots where they lie when their pages can move; a small
// part's are moved into new ones, which takes fewer steps.
template <typename Slot>
static Slot *grow_slots(Slot *slots, uint32_t old_capacity, uint32_t capacity, uint64_t mean)
{
    if (grows_by_pages(slots, (int64_t{capacity} + 1) * int64_t{sizeof(Slot)}))
        return grow_slots_in_place(slots, old_capacity, capacity, mean);
    return move_slots(slots, old_capacity, capacity, mean);
}

// Grows a long or medium part; a slot's key bits give its new place.
template <typename Part> static void grow_part(Part *p, uint32_t capacity)
{
    p->slots = grow_slots(p->slots, p->capacity, capacity, 0);
    p->capacity = capacity;
}

// Whether a part of this many slots holding used words grows. Below
// double_below slots it grows sooner than later, which keeps most words
// in their first two slots, where the batches find them without a probe:
// a long or medium words' part once half full, a short words' part once
// three quarters full. From double_below slots, once four fifths and seven
// eighths full.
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

void insert_word(hashtable *t, index_part *p, uint32_t slot, const unsigned char *word,
                 uint32_t length, uint64_t key)
{
    p->slots[slot] = (key << 32) | new_node(t, word, length);
    if (full(++p->used, p->capacity))
        grow_part(p, grown(p->capacity));
}

// Grows a short part; each word's key gives its new place. Words counted
// more often than the part's mean are placed first, so that the few words
// that make most of a text lie in their first slots, where the batch
// counts them without probing.
static void grow_short_part(hashtable *t, short_part *p)
{
    if (p->used > most_part_words)
        refuse_full_part("1 to 8");
    t->short_grows++;
    // The slots' counts, without their carries: a word counted 2^32 times
    // may be placed as a rare one, which only costs it a longer probe.
    uint64_t total = 0;
    for (uint32_t i = 0; i < p->capacity; i++)
        total += p->slots[i].count;
    auto mean = static_cast<uint64_t>(total / p->used);
    uint32_t capacity = grown(t, p);
    p->slots = grow_slots(p->slots, p->capacity, capacity, mean);
    p->capacity = capacity;
}

void refuse_full_part(const char *which)
{
    quit(-1,
         "tallywords : Error : more than %llu distinct words of %s bytes in one part of the "
         "index\n",
         static_cast<unsigned long long>(most_part_words), which);
}

// Carries are looked for one by one: a word needs 2^32 words of text, 8
// GiB or more, for each one.
static word_carry *carry_of(const hashtable *t, uint64_t low, uint64_t high)
{
    for (uint32_t i = 0; i < t->carried; i++)
        if (t->carries[i].low == low && t->carries[i].high == high)
            return &t->carries[i];
    return nullptr;
}

void carry_word(hashtable *t, uint64_t low, uint64_t high)
{
    word_carry *c = carry_of(t, low, high);
    if (c == nullptr) {
        if (t->carried == t->carry_room) {
            uint32_t room = std::max(2 * t->carry_room, uint32_t{16});
            t->carries = static_cast<word_carry *>(
                grow_large(t->carries, int64_t{t->carry_room} * int64_t{sizeof(word_carry)},
                           int64_t{room} * int64_t{sizeof(word_carry)}));
            t->carry_room = room;
        }
        c = &t->carries[t->carried++];
        *c = word_carry{low, high, 0};
    }
    c->count_high++;
}

uint64_t carried_high(const hashtable *t, uint64_t low, uint64_t high)
{
    const word_carry *c = carry_of(t, low, high);
    return c == nullptr ? 0 : c->count_high;
}

void insert_short(hashtable *t, short_part *p, uint32_t slot, uint64_t word)
{
    p->slots[slot] = short_slot{word, 1};
    t->words++;
    t->word_bytes += short_length(word);
    if (short_part_full(++p->used, p->capacity))
        grow_short_part(t, p);
}

void insert_medium(hashtable *t, medium_part *p, uint32_t slot, uint64_t low, uint64_t high)
{
    p->slots[slot] = medium_slot{low, high, 1};
    t->words++;
    t->word_bytes += short_word + short_length(high);
    if (full(++p->used, p->capacity)) {
        if (p->used > most_part_words)
            refuse_full_part("9 to 16");
        t->medium_grows++;
        grow_part(p, grown(t, p));
    }
}
