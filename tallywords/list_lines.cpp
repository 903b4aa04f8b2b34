#include <algorithm>
#include <cstring>

#include "records.h"

// Writes the line of a short word from its slot.
static void write_short(hashtable *t, output *out, const short_slot &s)
{
    write_line(out, reinterpret_cast<const unsigned char *>(&s), short_length(s.word),
               slot_count(&t->shorts, s));
}

// Writes the line of a word: a short or medium word by its place in the
// list, any other by its node reference. The gathered words of a part keep
// an empty slot after them, for the slack rule (see word.h).
static void write_word(hashtable *t, output *out, word_kind kind, uint32_t ref)
{
    if (kind == in_short) {
        write_short(t, out, listed_short(t, ref));
    } else if (kind == in_medium) {
        const medium_slot &s = listed_medium(t, ref);
        write_line(out, reinterpret_cast<const unsigned char *>(&s.low), medium_length(word_in(s)),
                   slot_count(&t->mediums, s));
    } else {
        node *n = node_at(&t->nodes, ref);
        write_line(out, node_word(n), n->length, node_count(n));
    }
}

// Chains of up to this many words, given in the order of their first
// bits, are put in order by insertion, which finds most of them in place.
constexpr uint64_t inserted_chain = 32;

// Writes the words of one chain in byte order; nearly_ordered when they
// come in the order of their first bits.
static void print_chain(hashtable *t, output *out, chain_word *words, uint64_t count,
                        bool nearly_ordered)
{
    auto before = [t](const chain_word &a, const chain_word &b) { return word_before(t, a, b); };
    if (nearly_ordered && count <= inserted_chain) {
        for (uint64_t i = 1; i < count; i++) {
            chain_word w = words[i];
            uint64_t k = i;
            for (; k > 0 && before(w, words[k - 1]); k--)
                words[k] = words[k - 1];
            words[k] = w;
        }
    } else if (count > 1) {
        std::sort(words, words + count, before);
    }
    for (uint64_t i = 0; i < count; i++)
        write_word(t, out, words[i].kind, words[i].ref);
}

// Words fetched this many records ahead while a chain's words are gathered.
constexpr uint64_t node_ahead = 32;

// Where the slot or node of a word lies, chosen by arithmetic rather than
// a branch on the word's kind; the places of the other kinds may be
// anything.
static const unsigned char *place_of(const hashtable *t, word_kind kind, uint32_t ref)
{
    uint32_t part = (ref >> list_part_shift) & (index_parts - 1);
    uint32_t at = ref & list_place_mask;
    uintptr_t place[3] = {node_place(&t->nodes, ref),
                          reinterpret_cast<uintptr_t>(t->shorts.parts[part].slots) +
                              uintptr_t{at} * sizeof(short_slot),
                          reinterpret_cast<uintptr_t>(t->mediums.parts[part].slots) +
                              uintptr_t{at} * sizeof(medium_slot)};
    return reinterpret_cast<const unsigned char *>(place[kind]);
}

// Inlined where it is called: the compiler takes a function that only
// fetches for one without effects, and drops its calls. No branch on the
// record's kind, which follows the chains' order and would be guessed
// wrong: both lines a word may need are fetched.
[[gnu::always_inline]] static inline void prefetch_record(const hashtable *t, uint64_t record)
{
    word_kind kind = kind_of(record);
    const unsigned char *place = place_of(t, kind, ref_of(record));
    // The bytes a node's test reads; a medium slot lies across two lines
    // for a quarter of the places.
    static constexpr uintptr_t last_byte[3] = {node_test_bytes - 1, sizeof(short_slot) - 1,
                                               sizeof(medium_slot) - 1};
    __builtin_prefetch(place);
    __builtin_prefetch(place + last_byte[kind]);
}

// Room for the words of the longest chain so far.
struct chain_room {
    chain_word *words;
    uint64_t room;
};

static chain_word *room_for(chain_room *r, uint64_t length)
{
    if (length > r->room) {
        free_large(r->words);
        r->room = std::max<uint64_t>(length, 64);
        r->words = static_cast<chain_word *>(new_array(r->room, sizeof(chain_word)));
    }
    return r->words;
}

// Writes the list chain by chain as the records lie, each word fetched
// node_ahead records before it is written. Most chains hold one word,
// written as it is found.
void print_records(hashtable *t, output *out, const list_records &r)
{
    const uint64_t *records = r.records;
    uint64_t count = r.count;
    int prefix_bits = r.prefix_bits;
    chain_room words{nullptr, 0};
    uint64_t fetched = 0;
    for (uint64_t i = 0; i < count;) {
        uint32_t chain = record_chain(records[i], prefix_bits);
        uint64_t end = i + 1;
        while (end < count && record_chain(records[end], prefix_bits) == chain)
            end++;
        for (uint64_t stop = std::min(count, end + node_ahead); fetched < stop; fetched++)
            prefetch_record(t, records[fetched]);
        if (end - i == 1) {
            write_word(t, out, kind_of(records[i]), ref_of(records[i]));
        } else {
            chain_word *chain_words = room_for(&words, end - i);
            for (uint64_t k = i; k < end; k++)
                chain_words[k - i] = word_of_record(t, records[k]);
            print_chain(t, out, chain_words, end - i, prefix_bits > 0);
        }
        i = end;
    }
    free_large(words.words);
}

// Writes the words of the single chain of a one-chain table: the short
// words and the longer ones sorted apart, then merged. A longer word comes
// after a short one with its first 8 bytes.
void print_one_chain(hashtable *t, output *out, const list_words &w)
{
    uint64_t shorts = w.shorts;
    uint64_t longer = w.mediums + w.nodes;
    auto *words = static_cast<chain_word *>(new_array(longer, sizeof(chain_word)));
    uint64_t i = 0;
    each_node(&t->nodes, [&](uint32_t ref, node *) { words[i++] = node_word_of(t, ref); });
    for (int part = 0; part < index_parts; part++)
        for (uint32_t k = 0; k < t->mediums.parts[part].used; k++)
            words[i++] = medium_word_of(t, list_ref(part, k));
    std::sort(words, words + longer, [t](const chain_word &a, const chain_word &b) {
        return word_before(t, a, b);
    });
    // The short words are sorted in one array, with a slot after them for
    // write_line's reads; each part goes once it is copied.
    auto *list = static_cast<short_slot *>(new_array(shorts + 1, sizeof(short_slot)));
    uint64_t at = 0;
    for (index_part<short_slot> &p : t->shorts.parts) {
        memcpy(list + at, p.slots, uint64_t{p.used} * sizeof(short_slot));
        at += p.used;
        free_large(p.slots);
        p.slots = nullptr;
        p.used = 0;
    }
    std::sort(list, list + shorts, [](const short_slot &a, const short_slot &b) {
        return __builtin_bswap64(a.word) < __builtin_bswap64(b.word);
    });
    uint64_t a = 0, b = 0;
    while (a < longer || b < shorts) {
        if (b < shorts && (a == longer || __builtin_bswap64(list[b].word) <= words[a].prefix)) {
            write_short(t, out, list[b++]);
        } else {
            write_word(t, out, words[a].kind, words[a].ref);
            a++;
        }
    }
    free_large(list);
    free_large(words);
}
