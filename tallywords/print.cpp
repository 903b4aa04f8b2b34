// Writing the list in the order of the chained table: every word's chain
// is computed once here, the words are ordered by chain with a radix sort,
// and each chain's words by their bytes. Short and medium words are
// written from their slots, gathered at the front of their index parts,
// longer words from their nodes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "chains.h"
#include "table.h"
#include "ul.h"

// Where a word lies while the list is written; kind_of computes these
// values from a record's bits.
enum word_kind : uint8_t {
    in_node = 0,
    in_short = 1,  // a listed short word
    in_medium = 2, // a listed medium word
};

// Words of a list from which the heap is trimmed before its records are
// made.
constexpr uint64_t trimmed_list = uint64_t{1} << 18;

// Where a short or medium word lies once the list is gathered: its index
// part in the top bits of a 31-bit place, its place among the part's
// words below them.
constexpr int list_part_shift = 31 - index_part_bits;
constexpr uint32_t list_place_mask = (uint32_t{1} << list_part_shift) - 1;
static_assert(list_place_mask == most_part_words);

static uint32_t list_ref(int part, uint32_t place)
{
    return (static_cast<uint32_t>(part) << list_part_shift) | place;
}

static const short_slot &listed_short(const hashtable *t, uint32_t ref)
{
    return t->short_parts[ref >> list_part_shift].slots[ref & list_place_mask];
}

static const medium_slot &listed_medium(const hashtable *t, uint32_t ref)
{
    return t->medium_parts[ref >> list_part_shift].slots[ref & list_place_mask];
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

static uint64_t prefix_of(const unsigned char *word, uint32_t length)
{
    return __builtin_bswap64(load64(word) & low_bytes(length));
}

static chain_word node_word_of(const hashtable *t, uint32_t ref)
{
    node *n = node_at(t, ref);
    return chain_word{prefix_of(node_word(n), n->length), ref, n->length, in_node};
}

static chain_word short_word_of(const hashtable *t, uint32_t ref)
{
    uint64_t word = listed_short(t, ref).word;
    return chain_word{__builtin_bswap64(word), ref, static_cast<uint16_t>(short_length(word)),
                      in_short};
}

// A medium slot's two halves lie one after the other: its word's 16 bytes.
static uint32_t medium_length(const medium_slot &slot)
{
    return short_word + short_length(slot.high);
}

static chain_word medium_word_of(const hashtable *t, uint32_t ref)
{
    const medium_slot &slot = listed_medium(t, ref);
    return chain_word{__builtin_bswap64(slot.low), ref, static_cast<uint16_t>(medium_length(slot)),
                      in_medium};
}

// The bytes of a word longer than short_word.
static const unsigned char *long_bytes(const hashtable *t, const chain_word &w)
{
    if (w.kind == in_medium)
        return reinterpret_cast<const unsigned char *>(&listed_medium(t, w.ref).low);
    return node_word(node_at(t, w.ref));
}

// Byte order, bytes taken as unsigned, a proper prefix first. Words hold no
// NUL, so equal zero-padded prefixes mean equal first bytes; only medium
// words and words in nodes are longer than 8 bytes.
static bool word_before(const hashtable *t, const chain_word &a, const chain_word &b)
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

// The list's arrays are gathered and sorted at random too.
static void *new_array(uint64_t count, size_t width)
{
    return new_large(static_cast<int64_t>(count * width));
}

// Writes the line of a short word from its slot, which is followed by
// another: the 16 bytes that write_line reads are the slot's and the
// next's.
static void write_short(hashtable *t, output *out, const short_slot &s)
{
    write_line(out, reinterpret_cast<const unsigned char *>(&s), short_length(s.word),
               short_count(t, s));
}

// Writes the line of a word: a short or medium word by its place in the
// list, any other by its node reference. Each has the 16 readable bytes
// from the word's start that write_line reads: a part's words keep a slot
// after them, a medium slot holds its 16 bytes, and a block its tail after
// the last node.
static void write_word(hashtable *t, output *out, word_kind kind, uint32_t ref)
{
    if (kind == in_short) {
        write_short(t, out, listed_short(t, ref));
    } else if (kind == in_medium) {
        const medium_slot &s = listed_medium(t, ref);
        write_line(out, reinterpret_cast<const unsigned char *>(&s.low), medium_length(s),
                   medium_count(t, s));
    } else {
        node *n = node_at(t, ref);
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

// Bytes of nodes fetched ahead of the one being visited.
constexpr int64_t walk_ahead = 1024;

// Calls visit(ref, node) for every node, in the order they were made.
template <typename Visit> static void each_node(hashtable *t, Visit visit)
{
    for (int b = 0; b < t->blocks; b++) {
        int64_t offset = b == 0 ? 4 : 0;
        while (offset < t->block_used[b]) {
            // Each node's place waits on the length of the one before:
            // the lines ahead are fetched, which the walk would wait for.
            __builtin_prefetch(t->block[b] + offset + walk_ahead);
            auto *n = reinterpret_cast<node *>(t->block[b] + offset);
            visit((static_cast<uint32_t>(b) << 24) | static_cast<uint32_t>(offset >> 2), n);
            offset += node_bytes(n->length);
        }
    }
}

// Moves every word of an index's parts to the front of its part's slots,
// where it stays while the list is written, and gives back the part's
// pages past them; returns the words. The words take no fresh memory,
// where copied into a list of their own they took a page for every page
// of theirs (160 MB for 10 million words). The words' lengths, in which,
// go into the message for a part too full to list.
template <typename Part> static uint64_t gather_words(Part (&parts)[index_parts], const char *which)
{
    uint64_t count = 0;
    for (Part &p : parts) {
        if (p.used > list_place_mask)
            refuse_full_part(which);
        // Every slot is moved and only a word kept, which a branch on the
        // slot would guess wrong; no word moves past its own slot.
        uint32_t at = 0;
        for (uint32_t i = 0; i < p.capacity; i++) {
            auto slot = p.slots[i];
            p.slots[at] = slot;
            at += !is_empty(slot);
        }
        // The slot after the last word stays, empty, for write_line's reads.
        p.slots[at] = {};
        p.slots = static_cast<decltype(p.slots)>(
            shrink_large(p.slots, (int64_t{at} + 1) * int64_t{sizeof(p.slots[0])}));
        p.used = at;
        count += at;
    }
    return count;
}

// Words whose chains are taken byte by byte, gathered to be computed side
// by side.
constexpr int chain_queue_room = 1024;

struct chain_queue {
    uint64_t ref[chain_queue_room]; // the record's low half: flag and reference
    const unsigned char *word[chain_queue_room];
    uint32_t length[chain_queue_room];
    int used;
};

static inline void add_to_queue(chain_queue *q, uint64_t ref, const unsigned char *word,
                                uint32_t length)
{
    q->ref[q->used] = ref;
    q->word[q->used] = word;
    q->length[q->used++] = length;
}

// A word's record while the list is ordered: its order key in bits 32 to
// 62, and in the low 32 bits its node reference, or, with listed set, a
// short word's list_ref (its part and its place there), or with
// medium_place set too, a medium word's below that bit. The key is the
// word's chain, followed by as many of the word's first bits as the chain
// leaves room for (its prefix_bits), so that ordering the records by key
// orders most words of a chain too, and a chain's words are then put in
// order by an insertion that mostly finds them in place (a sort of each
// chain took nearly half the time of writing 10 million words).
constexpr uint64_t listed = uint64_t{1} << 63;
constexpr uint64_t medium_place = uint64_t{1} << 31;
constexpr int key_bits = 31;
// Bits of a word taken into its key at most: one digit of the records'
// radix order, which they cost one pass.
constexpr int most_prefix_bits = 11;

static uint64_t record_of(uint32_t chain, uint64_t prefix, int prefix_bits, uint64_t ref)
{
    uint64_t first_bits = prefix_bits == 0 ? 0 : prefix >> (64 - prefix_bits);
    return (((uint64_t{chain} << prefix_bits) | first_bits) << 32) | ref;
}

static uint32_t record_chain(uint64_t record, int prefix_bits)
{
    return (static_cast<uint32_t>(record >> 32) & 0x7FFFFFFF) >> prefix_bits;
}

// Writes the records of the queue's words, in its order, and empties it.
static void add_chains(chain_queue *q, chain_divisor div, int prefix_bits, uint64_t *records)
{
    uint32_t chain[chain_queue_room];
    chains_of(q->word, q->length, q->used, div, chain);
    for (int k = 0; k < q->used; k++)
        records[k] =
            record_of(chain[k], prefix_of(q->word[k], q->length[k]), prefix_bits, q->ref[k]);
    q->used = 0;
}

// Words fetched this many records ahead while a chain's words are gathered.
constexpr uint64_t node_ahead = 32;

// By arithmetic, which the kinds' order in word_kind allows.
static word_kind kind_of(uint64_t record)
{
    auto is_listed = static_cast<uint32_t>(record >> 63);
    auto is_medium = static_cast<uint32_t>(record >> 31) & 1;
    return static_cast<word_kind>(is_listed + (is_listed & is_medium));
}

// The node reference or place that a record names.
static uint32_t ref_of(uint64_t record)
{
    auto ref = static_cast<uint32_t>(record);
    return (record & listed) != 0 ? ref & ~static_cast<uint32_t>(medium_place) : ref;
}

static chain_word word_of_record(const hashtable *t, uint64_t record)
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

// Where the slot or node of a word lies, chosen by arithmetic rather than
// a branch on the word's kind; the places of the other kinds may be
// anything.
static const unsigned char *place_of(const hashtable *t, word_kind kind, uint32_t ref)
{
    uint32_t part = (ref >> list_part_shift) & (index_parts - 1);
    uint32_t at = ref & list_place_mask;
    uintptr_t place[3] = {node_place(t, ref),
                          reinterpret_cast<uintptr_t>(t->short_parts[part].slots) +
                              uintptr_t{at} * sizeof(short_slot),
                          reinterpret_cast<uintptr_t>(t->medium_parts[part].slots) +
                              uintptr_t{at} * sizeof(medium_slot)};
    return reinterpret_cast<const unsigned char *>(place[kind]);
}

// Inlined where it is called: the compiler takes a function that only
// fetches for one without effects, and drops its calls. No branch on the
// record's kind, which follows the chains' order and would be guessed
// wrong (a tenth of the time of writing 10 million words); choosing the
// line or two of a word to read without one cost more than the branch.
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

// Records are ordered by chain through scratch of at most this many
// records, so that ordering the list takes little memory beyond them: a
// larger list is first split in place by its chains' high bits, until each
// part fits the scratch.
constexpr uint64_t max_scratch = uint64_t{1} << 20;
constexpr int chain_digit = 11; // bits of the chain ordered at a time

static uint32_t digit_of(uint64_t record, int shift, uint32_t mask)
{
    return static_cast<uint32_t>(record >> (32 + shift)) & mask;
}

// Counts records by their digit, and gives each digit the place where
// its records start in order.
static void count_digits(const uint64_t *records, uint64_t count, int shift, uint32_t buckets,
                         uint64_t *start)
{
    memset(start, 0, buckets * sizeof start[0]);
    for (uint64_t i = 0; i < count; i++)
        start[digit_of(records[i], shift, buckets - 1)]++;
    uint64_t sum = 0;
    for (uint32_t d = 0; d < buckets; d++) {
        uint64_t c = start[d];
        start[d] = sum;
        sum += c;
    }
}

// Stable radix sort of records on the chain's bits below high, the low
// bits first, through scratch of count records.
static void sort_low_bits(uint64_t *records, uint64_t count, int high, uint64_t *scratch)
{
    static uint64_t start[1 << chain_digit];
    uint64_t *from = records, *to = scratch;
    for (int shift = 0; shift < high; shift += chain_digit) {
        uint32_t buckets = 1u << std::min(chain_digit, high - shift);
        uint32_t mask = buckets - 1;
        count_digits(from, count, shift, buckets, start);
        for (uint64_t i = 0; i < count; i++)
            to[start[digit_of(from[i], shift, mask)]++] = from[i];
        std::swap(from, to);
    }
    if (from != records)
        memcpy(records, from, count * sizeof(uint64_t));
}

// Orders records on the chain's bits below high. A list longer than the
// scratch is split in place by the top bits of those, each record swapped
// straight into its part (words of one chain may change places: each
// chain is ordered by its words' bytes when written), and each part is
// then ordered on the bits below. Ordered in one list, the records are
// written in one pass (a list ordered in runs of the scratch's length and
// merged chain by chain as it was written took a fifth more time).
static void sort_by_chain(uint64_t *records, uint64_t count, int high, uint64_t *scratch,
                          uint64_t room)
{
    if (high <= 0 || count < 2)
        return;
    if (count <= room) {
        sort_low_bits(records, count, high, scratch);
        return;
    }
    // The top digit is what is left over above whole digits, so that the
    // split, whose swaps go to as many places as it has parts, uses as few
    // as it can, and a part that fits the scratch is ordered in whole
    // digits.
    int top = high - chain_digit * ((high - 1) / chain_digit);
    int shift = high - top;
    uint32_t buckets = 1u << (high - shift);
    uint32_t mask = buckets - 1;
    uint64_t next[1 << chain_digit]; // where a part's next record goes
    uint64_t end[1 << chain_digit];
    count_digits(records, count, shift, buckets, next);
    for (uint32_t d = 0; d < buckets; d++)
        end[d] = d + 1 < buckets ? next[d + 1] : count;
    // A part's next place is fetched a line or two ahead: the swaps wait on
    // each other, and the parts' places move through memory one by one.
    constexpr uint64_t place_ahead = 16;
    for (uint32_t d = 0; d < buckets; d++) {
        while (next[d] < end[d]) {
            uint64_t record = records[next[d]];
            uint32_t to = digit_of(record, shift, mask);
            while (to != d) {
                __builtin_prefetch(&records[std::min(next[to] + place_ahead, count - 1)], 1);
                std::swap(record, records[next[to]++]);
                to = digit_of(record, shift, mask);
            }
            records[next[d]++] = record;
        }
    }
    uint64_t first = 0;
    for (uint32_t d = 0; d < buckets; d++) {
        sort_by_chain(records + first, end[d] - first, shift, scratch, room);
        first = end[d];
    }
}

// Writes the list chain by chain as the records lie, each word fetched
// node_ahead records before it is written. Most chains hold one word,
// written as it is found.
static void print_records(hashtable *t, output *out, const uint64_t *records, uint64_t count,
                          int prefix_bits, chain_room *room)
{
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
            chain_word *words = room_for(room, end - i);
            for (uint64_t k = i; k < end; k++)
                words[k - i] = word_of_record(t, records[k]);
            print_chain(t, out, words, end - i, prefix_bits > 0);
        }
        i = end;
    }
}

// Writes the words of the single chain of a one-chain table: the short
// words and the longer ones sorted apart, then merged. A longer word comes
// after a short one with its first 8 bytes.
static void print_one_chain(hashtable *t, output *out, uint64_t shorts, uint64_t mediums,
                            uint64_t nodes)
{
    uint64_t longer = mediums + nodes;
    auto *words = static_cast<chain_word *>(new_array(longer, sizeof(chain_word)));
    uint64_t i = 0;
    each_node(t, [&](uint32_t ref, node *) { words[i++] = node_word_of(t, ref); });
    for (int part = 0; part < index_parts; part++)
        for (uint32_t k = 0; k < t->medium_parts[part].used; k++)
            words[i++] = medium_word_of(t, list_ref(part, k));
    std::sort(words, words + longer, [t](const chain_word &a, const chain_word &b) {
        return word_before(t, a, b);
    });
    // The short words are sorted in one array, with a slot after them for
    // write_line's reads; each part goes once it is copied.
    auto *list = static_cast<short_slot *>(new_array(shorts + 1, sizeof(short_slot)));
    uint64_t at = 0;
    for (short_part &p : t->short_parts) {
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

void print(hashtable *t, output *out)
{
    uint64_t count = t->words;
    // Counting is over: the index's slots are not needed to write the list.
    for (index_part &p : t->part) {
        free_large(p.slots);
        p.slots = nullptr;
    }
    uint64_t shorts = gather_words(t->short_parts, "1 to 8");
    uint64_t mediums = gather_words(t->medium_parts, "9 to 16");
    // The arrays the parts grew through, and the long words' index, may lie
    // freed in the heap: given back before the records take their memory,
    // which would otherwise add to them (a list of 350 thousand words over
    // its bound by 0.4 MB). A smaller list's records take less than the
    // bound's fixed part leaves, and trimming splits the huge pages that
    // its words lie in (nlp 4% slower).
    if (count >= trimmed_list)
        trim_heap();
    uint64_t nodes = count - shorts - mediums;
    if (t->size == 1) {
        print_one_chain(t, out, shorts, mediums, nodes);
        flush_output(out);
        return;
    }

    // Records of nodes first, then of short words, then of medium words.
    auto *records = static_cast<uint64_t *>(new_array(count, sizeof(uint64_t)));
    uint64_t i = 0;
    chain_queue queue;
    queue.used = 0;
    // A word without a byte of 0x80 or above takes its chain a few bytes at
    // a time where the table allows; any other goes through the queue.
    auto size = static_cast<uint32_t>(t->size);
    bool whole = size <= max_whole_chains;
    int chain_bits = 32 - __builtin_clz(size - 1);
    // Words' first bits go into the keys where chains hold two words or
    // more on average: they cost a radix pass, which pays only there.
    int prefix_bits =
        count >= 2 * uint64_t{size} ? std::min(most_prefix_bits, key_bits - chain_bits) : 0;
    auto to_queue = [&](uint64_t ref, const unsigned char *word, uint32_t length) {
        add_to_queue(&queue, ref, word, length);
        if (queue.used == chain_queue_room) {
            add_chains(&queue, t->chains, prefix_bits, records + i);
            i += chain_queue_room;
        }
    };
    auto add = [&](uint64_t ref, const unsigned char *word, uint32_t length) {
        uint32_t chain;
        if (whole && whole_chain_of(word, length, size, &chain))
            records[i++] = record_of(chain, prefix_of(word, length), prefix_bits, ref);
        else
            to_queue(ref, word, length);
    };
    auto flush_queue = [&] {
        int used = queue.used;
        if (used > 0)
            add_chains(&queue, t->chains, prefix_bits, records + i);
        i += static_cast<uint64_t>(used);
    };
    each_node(t, [&](uint32_t ref, node *n) { add(ref, node_word(n), n->length); });
    flush_queue();
    // Short and medium words, most of a list, take theirs from their slots,
    // without the loop over a word's pieces (half the time of this pass).
    for (int part = 0; part < index_parts; part++) {
        const short_part &p = t->short_parts[part];
        for (uint32_t k = 0; k < p.used; k++) {
            uint64_t word = p.slots[k].word;
            uint32_t length = short_length(word);
            uint64_t ref = listed | list_ref(part, k);
            uint32_t chain;
            if (whole && short_chain_of(word, length, size, &chain))
                records[i++] = record_of(chain, __builtin_bswap64(word), prefix_bits, ref);
            else
                to_queue(ref, reinterpret_cast<const unsigned char *>(&p.slots[k]), length);
        }
    }
    chain_powers powers = make_chain_powers(size);
    for (int part = 0; part < index_parts; part++) {
        const medium_part &p = t->medium_parts[part];
        for (uint32_t k = 0; k < p.used; k++) {
            const medium_slot &slot = p.slots[k];
            uint32_t length = medium_length(slot);
            uint64_t ref = listed | medium_place | list_ref(part, k);
            uint32_t chain;
            if (whole && medium_chain_of(slot.low, slot.high, length, size, powers, &chain))
                records[i++] = record_of(chain, __builtin_bswap64(slot.low), prefix_bits, ref);
            else
                to_queue(ref, reinterpret_cast<const unsigned char *>(&slot.low), length);
        }
    }
    flush_queue();

    uint64_t room = std::min(count, max_scratch);
    auto *scratch = static_cast<uint64_t *>(new_array(room, sizeof(uint64_t)));
    // The first pass scatters to every line of the scratch: cleared first,
    // in whole lines, they are at hand rather than each read in for its
    // first record (nlp's order, the clearing with it, 1.1 against 1.6 ms).
    memset(scratch, 0, room * sizeof(uint64_t));
    sort_by_chain(records, count, chain_bits + prefix_bits, scratch, room);
    free_large(scratch);

    chain_room words{nullptr, 0};
    print_records(t, out, records, count, prefix_bits, &words);
    free_large(words.words);
    free_large(records);
    flush_output(out);
}
