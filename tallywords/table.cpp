#include "table.h"

#include <algorithm>
#include <cstdlib>

#include "memory.h"
#include "ul.h"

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
    new_node_arena(&t->nodes);
    new_word_index(&t->shorts);
    new_word_index(&t->mediums);
    new_word_index(&t->longs);
    t->words = 0;
    t->word_bytes = 0;
}

// The memory rule. A table may take 1.5 times its words' bytes and 16
// bytes a word, besides a fixed 16 MB: the share of the memory bound that
// grows with the vocabulary. A large short or medium part grows twice over
// rather than by half where what the table may come to take stays within
// that share; each part is counted at the most of the memory its slots
// take and of what its words take in a part just grown by half, which they
// always allow and which a part grown by half never passes, so that what
// is counted grows no faster than what the words allow, and growth by
// half stays within it. A word then moves about twice on its way rather
// than three times, while a vocabulary whose words take all they allow,
// as words of 9 bytes do in medium slots, grows by half throughout.
template <typename Slot> static uint64_t counted_bytes(const index_part<Slot> &p)
{
    // A part just grown by half from its load limit num/den is 2 num / 3 den
    // full.
    constexpr load_limit l = load_limit_of<Slot>;
    uint64_t slot = sizeof(Slot);
    uint64_t held = (uint64_t{p.capacity} + 1) * slot;
    uint64_t allowed = (uint64_t{p.used} + 1) * slot * (3 * l.den) / (2 * l.num);
    return std::max(held, allowed);
}

template <typename Slot> static uint64_t counted_bytes(const word_index<Slot> &x)
{
    uint64_t bytes = 0;
    for (const index_part<Slot> &p : x.parts)
        bytes += counted_bytes(p);
    return bytes + uint64_t{x.carries.room} * sizeof(word_carry);
}

// Whether part p may grow from capacity slots to twice that many. A part
// that moves into new slots holds its old ones until it has moved.
template <typename Slot> static bool may_double(const hashtable *t, const index_part<Slot> *p)
{
    uint64_t slot = sizeof(Slot);
    uint64_t twice = (2 * uint64_t{p->capacity} + 1) * slot;
    uint64_t counted = twice - counted_bytes(*p);
    if (!grows_by_pages(p->slots, static_cast<int64_t>(twice)))
        counted += (uint64_t{p->capacity} + 1) * slot;
    counted += counted_bytes(t->shorts) + counted_bytes(t->mediums) + counted_bytes(t->longs);
    counted += arena_bytes(&t->nodes);
    return counted <= 3 * (t->word_bytes + 16 * t->words) / 2;
}

// Once the text's vocabulary is forecast, a part grows at once to what
// its share of the words still to come needs, so that it ends the text
// forecast_load full and moves its words no more. Its share is even, as
// the key's high bits that choose a part are. A forecast within its error
// of the true number leaves a part fuller than one just grown by half,
// within the memory its words allow. A forecast asks for at most
// most_forecast_bytes of slots a part, well within what the allocator
// maps; a vocabulary larger than that grows step by step past it.
constexpr uint64_t forecast_load_num = 13;
constexpr uint64_t forecast_load_den = 20;
constexpr uint64_t most_forecast_bytes = uint64_t{1} << 30;

// Slots part p grows to on the forecast, or 0 without one.
template <typename Slot>
static uint64_t forecast_slots(const word_index<Slot> *x, const index_part<Slot> *p)
{
    uint64_t held = 0;
    for (const index_part<Slot> &q : x->parts)
        held += q.used;
    if (x->expected <= held)
        return 0;
    uint64_t words = p->used + (x->expected - held) / index_parts;
    uint64_t slots = words * forecast_load_den / forecast_load_num;
    // A small part grows once half full: its share, which varies from
    // part to part, leaves it two fifths full.
    if (slots < double_below)
        slots = words * 5 / 2;
    return std::min(slots, most_forecast_bytes / sizeof(Slot));
}

// The growth steps by size alone: four times, twice, by half.
static uint32_t step_capacity(uint32_t capacity)
{
    if (capacity < quadruple_below)
        return 4 * capacity;
    return capacity < double_below ? 2 * capacity : capacity + capacity / 2;
}

// What a full short or medium part grows to: its step, twice over where
// the memory rule allows, or its share of the forecast if more.
template <typename Slot>
static uint32_t grown_capacity(const hashtable *t, const word_index<Slot> *x,
                               const index_part<Slot> *p)
{
    uint32_t step = p->capacity >= double_below && may_double(t, p) ? 2 * p->capacity
                                                                    : step_capacity(p->capacity);
    return static_cast<uint32_t>(std::max<uint64_t>(step, forecast_slots(x, p)));
}

template <typename Slot>
void insert_whole(hashtable *t, word_index<Slot> *x, index_part<Slot> *p, uint32_t s,
                  const typename Slot::word_type &word)
{
    fill_slot(&p->slots[s], word);
    t->words++;
    t->word_bytes += word_length(word);
    p->used++;
    if (is_full(*p)) {
        if (p->used > most_part_words)
            refuse_full_part(words_named<Slot>);
        x->grows++;
        grow_part(p, grown_capacity(t, x, p), placement_mean(*p));
    }
}

template void insert_whole(hashtable *, word_index<short_slot> *, index_part<short_slot> *,
                           uint32_t, const uint64_t &);
template void insert_whole(hashtable *, word_index<medium_slot> *, index_part<medium_slot> *,
                           uint32_t, const medium_bytes &);

// A long part grows by its steps alone: its words' nodes, not its slots,
// take most of their memory.
void insert_node(hashtable *t, index_part<long_slot> *p, uint32_t s, const unsigned char *word,
                 uint32_t length, uint64_t key)
{
    p->slots[s] = long_slot{(key << 32) | new_node(&t->nodes, word, length)};
    t->words++;
    t->word_bytes += length;
    p->used++;
    if (is_full(*p)) {
        t->longs.grows++;
        grow_part(p, step_capacity(p->capacity), 0);
    }
}
