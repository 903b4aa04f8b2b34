#include "index.h"

#include <cstring>
#include <type_traits>

#include "memory.h"
#include "ul.h"

// Slots of a new part: four times over, a small part reaches quadruple_below.
constexpr uint32_t first_part_slots = 32;

// A part's slots, all empty, and the one past its last.
template <typename Slot> static Slot *new_slots(uint32_t count)
{
    size_t bytes = (static_cast<size_t>(count) + 1) * sizeof(Slot);
    auto *slots = static_cast<Slot *>(new_large(static_cast<int64_t>(bytes)));
    memset(slots, 0, bytes);
    return slots;
}

template <typename Slot> void new_word_index(word_index<Slot> *x)
{
    for (index_part<Slot> &p : x->parts) {
        p.slots = new_slots<Slot>(first_part_slots);
        p.capacity = first_part_slots;
        p.used = 0;
    }
    x->grows = 0;
    x->expected = 0;
    x->carries = carry_list{nullptr, 0, 0};
}

// A slot's home in a part of some capacity, from its key.
static uint32_t home_of(const long_slot &slot, uint32_t capacity)
{
    return home_slot(static_cast<uint32_t>(slot.bits >> 32), capacity);
}

static uint32_t home_of(const short_slot &slot, uint32_t capacity)
{
    return home_slot(static_cast<uint32_t>(short_key(slot.word)), capacity);
}

static uint32_t home_of(const medium_slot &slot, uint32_t capacity)
{
    return home_slot(static_cast<uint32_t>(medium_key(slot.low, slot.high)), capacity);
}

// Whether a slot's word is one of those placed first as its part grows:
// a short word counted more often than its part's mean. A long word's
// slot holds no count, and a medium part is placed in one pass, so all of
// theirs count as frequent.
static bool is_frequent(const long_slot &, uint64_t)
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
// in pass 1, the others in pass 0, which a part whose words all count as
// frequent does without.
template <typename Slot> constexpr int last_pass = std::is_same_v<Slot, short_slot> ? 0 : 1;

uint64_t placement_mean(const index_part<short_slot> &p)
{
    // The slots' counts, without their carries: a word counted 2^32 times
    // may be placed as a rare one, which only costs it a longer probe.
    uint64_t total = 0;
    for (uint32_t i = 0; i < p.capacity; i++)
        total += p.slots[i].count;
    return total / p.used;
}

uint64_t placement_mean(const index_part<medium_slot> &)
{
    return 0;
}

uint64_t placement_mean(const index_part<long_slot> &)
{
    return 0;
}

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

// Grows a part's slots into new ones: its frequent words first, then the
// others.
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

// Grows a part's slots where they lie, so that only the new slots take
// fresh memory. Slots are moved a cluster at a time from the top down,
// each cluster's frequent words first. A word's home never falls as the
// part grows, and a cluster's words have their homes inside it, so each is
// placed at or above its cluster's start, where only moved words lie: its
// probe meets no word yet to move. Set aside and placed at the end, once
// every word has moved: the cluster at slot 0, which may have wrapped round
// from the top, and any word whose probe would wrap.
template <typename Slot>
static Slot *grow_slots_in_place(Slot *slots, uint32_t old_capacity, uint32_t capacity,
                                 uint64_t mean)
{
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
        // all count as frequent takes them out as they lie.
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

// A small part's slots are moved into new ones, which takes fewer steps
// than growing in place.
template <typename Slot> void grow_part(index_part<Slot> *p, uint32_t capacity, uint64_t mean)
{
    if (grows_by_pages(p->slots, (int64_t{capacity} + 1) * int64_t{sizeof(Slot)}))
        p->slots = grow_slots_in_place(p->slots, p->capacity, capacity, mean);
    else
        p->slots = move_slots(p->slots, p->capacity, capacity, mean);
    p->capacity = capacity;
}

// Carries are looked for one by one: each needs 2^32 words of text.
static word_carry *carry_of(const carry_list *c, medium_bytes word)
{
    for (uint32_t i = 0; i < c->used; i++)
        if (c->at[i].word.low == word.low && c->at[i].word.high == word.high)
            return &c->at[i];
    return nullptr;
}

void carry_word(carry_list *c, medium_bytes word)
{
    word_carry *w = carry_of(c, word);
    if (w == nullptr) {
        if (c->used == c->room) {
            uint32_t room = std::max(2 * c->room, uint32_t{16});
            c->at = static_cast<word_carry *>(
                grow_large(c->at, int64_t{c->room} * int64_t{sizeof(word_carry)},
                           int64_t{room} * int64_t{sizeof(word_carry)}));
            c->room = room;
        }
        w = &c->at[c->used++];
        *w = word_carry{word, 0};
    }
    w->count_high++;
}

uint64_t carried_high(const carry_list *c, medium_bytes word)
{
    const word_carry *w = carry_of(c, word);
    return w == nullptr ? 0 : w->count_high;
}

void refuse_full_part(const char *which)
{
    quit(-1,
         "tallywords : Error : more than %llu distinct words of %s bytes in one part of the "
         "index\n",
         static_cast<unsigned long long>(most_part_words), which);
}

template <typename Slot> uint64_t gather_index(word_index<Slot> *x)
{
    uint64_t count = 0;
    for (index_part<Slot> &p : x->parts) {
        if (p.used > most_part_words)
            refuse_full_part(words_named<Slot>);
        // Every slot is moved and only a word kept, which a branch on the
        // slot would guess wrong; no word moves past its own slot.
        uint32_t at = 0;
        for (uint32_t i = 0; i < p.capacity; i++) {
            Slot slot = p.slots[i];
            p.slots[at] = slot;
            at += !is_empty(slot);
        }
        // The slot after the last word stays, empty, for the list's reads.
        p.slots[at] = {};
        p.slots =
            static_cast<Slot *>(shrink_large(p.slots, (int64_t{at} + 1) * int64_t{sizeof(Slot)}));
        p.used = at;
        count += at;
    }
    return count;
}

template <typename Slot> void free_index(word_index<Slot> *x)
{
    for (index_part<Slot> &p : x->parts) {
        free_large(p.slots);
        p.slots = nullptr;
    }
}

template void new_word_index(word_index<short_slot> *);
template void new_word_index(word_index<medium_slot> *);
template void new_word_index(word_index<long_slot> *);
template void grow_part(index_part<short_slot> *, uint32_t, uint64_t);
template void grow_part(index_part<medium_slot> *, uint32_t, uint64_t);
template void grow_part(index_part<long_slot> *, uint32_t, uint64_t);
template uint64_t gather_index(word_index<short_slot> *);
template uint64_t gather_index(word_index<medium_slot> *);
template void free_index(word_index<long_slot> *);
