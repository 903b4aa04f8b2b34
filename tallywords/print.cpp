// Writing the list in the order of the chained table: every word's chain
// is computed once here, the words are ordered by chain with a radix sort,
// and each chain's words by their bytes. Short words and words in nodes
// are ordered apart and merged chain by chain.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "table.h"
#include "ul.h"

// A word of one chain while that chain is ordered: its first 8 bytes, big
// endian and padded with zeros, decide most comparisons without the node.
struct chain_word {
    uint64_t prefix;
    uint32_t ref;    // node reference, or place in the table's short_list
    uint16_t length;
    bool in_short;
};

static uint64_t prefix_of(const unsigned char *word, uint32_t length)
{
    return __builtin_bswap64(load64(word) & low_bytes(length));
}

static chain_word node_word_of(const hashtable *t, uint32_t ref)
{
    node *n = node_at(t, ref);
    return chain_word{prefix_of(node_word(n), n->length), ref, n->length, false};
}

static chain_word short_word_of(const hashtable *t, uint32_t place)
{
    uint64_t word = t->short_list[place].word;
    return chain_word{__builtin_bswap64(word), place,
                      static_cast<uint16_t>(short_length(word)), true};
}

// Byte order, bytes taken as unsigned, a proper prefix first. Words hold no
// NUL, so equal zero-padded prefixes mean equal first bytes; only words in
// nodes are longer than 8 bytes.
static bool word_before(const hashtable *t, const chain_word &a, const chain_word &b)
{
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix;
    uint32_t common = std::min(a.length, b.length);
    if (common > 8) {
        int c = memcmp(node_word(node_at(t, a.ref)) + 8, node_word(node_at(t, b.ref)) + 8,
                       common - 8);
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

// Writes the words of one chain, given in any order, in byte order.
static void print_chain(hashtable *t, output *out, chain_word *words, uint64_t count)
{
    if (count > 1)
        std::sort(words, words + count, [t](const chain_word &a, const chain_word &b) {
            return word_before(t, a, b);
        });
    for (uint64_t i = 0; i < count; i++) {
        if (words[i].in_short) {
            const short_slot &s = t->short_list[words[i].ref];
            write_line(out, reinterpret_cast<const unsigned char *>(&s.word), words[i].length,
                       s.count);
        } else {
            node *n = node_at(t, words[i].ref);
            write_line(out, node_word(n), n->length, node_count(n));
        }
    }
}

// Calls visit(ref, node) for every node, in the order they were made.
template <typename Visit> static void each_node(hashtable *t, Visit visit)
{
    for (int b = 0; b < t->blocks; b++) {
        int64_t offset = b == 0 ? 4 : 0;
        while (offset < t->block_used[b]) {
            auto *n = reinterpret_cast<node *>(t->block[b] + offset);
            visit((static_cast<uint32_t>(b) << 24) | static_cast<uint32_t>(offset >> 2), n);
            offset += node_bytes(n->length);
        }
    }
}

// Moves every short word into one array of the table's, in part order,
// and gives back each part's slots once it is copied.
static uint64_t gather_short_words(hashtable *t)
{
    uint64_t count = 0;
    for (const short_part &p : t->short_parts)
        count += p.used;
    t->short_list = static_cast<short_slot *>(new_array(count, sizeof(short_slot)));
    uint64_t at = 0;
    for (short_part &p : t->short_parts) {
        for (uint32_t i = 0; i < p.capacity; i++)
            if (p.slots[i].word != 0)
                t->short_list[at++] = p.slots[i];
        free_large(p.slots);
        p.slots = nullptr;
        p.used = 0;
    }
    return count;
}

// Words whose chains are computed side by side: the remainder after each
// byte waits on the one before, so one word at a time leaves the
// multipliers idle.
constexpr int chain_lane_count = 4;

struct chain_lanes {
    uint32_t ref[chain_lane_count];
    const unsigned char *word[chain_lane_count];
    uint32_t length[chain_lane_count];
    int used;
};

static inline void add_lane(chain_lanes *lanes, uint32_t ref, const unsigned char *word,
                            uint32_t length)
{
    lanes->ref[lanes->used] = ref;
    lanes->word[lanes->used] = word;
    lanes->length[lanes->used++] = length;
}

// Writes (chain << 32 | ref) for the used lanes to records, and empties them.
// A lane past its word's end keeps its value; its byte is read from inside
// the word, never past it.
static void add_chains(chain_lanes *lanes, chain_divisor div, uint64_t *records)
{
    uint32_t h[chain_lane_count] = {};
    uint32_t length[chain_lane_count] = {};
    const unsigned char *word[chain_lane_count];
    uint32_t longest = 0;
    for (int k = 0; k < chain_lane_count; k++) {
        // An unused lane runs on its neighbour's word with length 0.
        int from = k < lanes->used ? k : 0;
        word[k] = lanes->word[from];
        length[k] = k < lanes->used ? lanes->length[k] : 0;
        longest = std::max(longest, length[k]);
    }
    for (uint32_t i = 0; i < longest; i++) {
        for (int k = 0; k < chain_lane_count; k++) {
            uint32_t at = std::min(i, length[k] - (length[k] > 0));
            uint32_t next = chain_step(h[k], word[k][at], div);
            h[k] = i < length[k] ? next : h[k];
        }
    }
    for (int k = 0; k < lanes->used; k++)
        records[k] = (uint64_t{h[k]} << 32) | lanes->ref[k];
    lanes->used = 0;
}

// Words fetched this many records ahead while a chain's words are gathered.
constexpr uint64_t node_ahead = 32;

// Records are sorted by chain in runs of at most this many, each with
// scratch of its own size, so that ordering the list takes little memory
// beyond the records; the runs are merged as the list is written.
constexpr uint64_t min_run = uint64_t{1} << 20;
constexpr uint64_t max_runs = 32;

// Stable radix sort of (chain << 32 | ref) records on their chain, the
// low bits first, 11 bits at a time, through scratch of count records.
static void sort_by_chain(uint64_t *records, uint64_t count, int chain_bits, uint64_t *scratch)
{
    constexpr int digit = 11;
    uint64_t *from = records, *to = scratch;
    for (int shift = 32; shift < 32 + chain_bits; shift += digit) {
        static uint64_t start[1 << digit];
        memset(start, 0, sizeof start);
        for (uint64_t i = 0; i < count; i++)
            start[(from[i] >> shift) & ((1 << digit) - 1)]++;
        uint64_t sum = 0;
        for (uint64_t &s : start) {
            uint64_t c = s;
            s = sum;
            sum += c;
        }
        for (uint64_t i = 0; i < count; i++)
            to[start[(from[i] >> shift) & ((1 << digit) - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != records)
        memcpy(records, from, count * sizeof(uint64_t));
}

// A sorted run of records: all nodes' or all short words'.
struct chain_run {
    const uint64_t *at;
    const uint64_t *end;
    bool in_short;
};

// Sorts records[0, count) in runs and appends them to runs.
static void sort_runs(uint64_t *records, uint64_t count, uint64_t run, int chain_bits,
                      uint64_t *scratch, bool in_short, chain_run *runs, int *used)
{
    for (uint64_t first = 0; first < count; first += run) {
        uint64_t length = std::min(run, count - first);
        sort_by_chain(records + first, length, chain_bits, scratch);
        runs[(*used)++] = chain_run{records + first, records + first + length, in_short};
    }
}

// Writes the short words and the nodes of the single chain of a one-chain
// table: each kind sorted apart, then merged. A node's word is longer than
// any short word, so on equal first 8 bytes the short word comes first.
static void print_one_chain(hashtable *t, output *out, uint64_t shorts, uint64_t nodes)
{
    auto *words = static_cast<chain_word *>(new_array(nodes, sizeof(chain_word)));
    uint64_t i = 0;
    each_node(t, [&](uint32_t ref, node *) { words[i++] = node_word_of(t, ref); });
    std::sort(words, words + nodes, [t](const chain_word &a, const chain_word &b) {
        return word_before(t, a, b);
    });
    short_slot *list = t->short_list;
    std::sort(list, list + shorts, [](const short_slot &a, const short_slot &b) {
        return __builtin_bswap64(a.word) < __builtin_bswap64(b.word);
    });
    uint64_t a = 0, b = 0;
    while (a < nodes || b < shorts) {
        if (b < shorts && (a == nodes || __builtin_bswap64(list[b].word) <= words[a].prefix)) {
            write_line(out, reinterpret_cast<const unsigned char *>(&list[b].word),
                       short_length(list[b].word), list[b].count);
            b++;
        } else {
            node *n = node_at(t, words[a].ref);
            write_line(out, node_word(n), n->length, node_count(n));
            a++;
        }
    }
}

void print(hashtable *t, output *out)
{
    uint64_t count = t->words;
    // Counting is over: the index's slots are not needed to write the list.
    for (index_part &p : t->part) {
        free_large(p.slots);
        p.slots = nullptr;
    }
    uint64_t shorts = gather_short_words(t);
    uint64_t nodes = count - shorts;
    if (t->size == 1) {
        print_one_chain(t, out, shorts, nodes);
        flush_output(out);
        return;
    }

    // Records of nodes first, then of short words.
    auto *records = static_cast<uint64_t *>(new_array(count, sizeof(uint64_t)));
    uint64_t i = 0;
    chain_lanes lanes{};
    // A word without a byte of 0x80 or above takes its chain a few bytes at
    // a time where the table allows; any other goes through the lanes.
    bool whole = static_cast<uint32_t>(t->size) <= max_whole_chains;
    auto add = [&](uint32_t ref, const unsigned char *word, uint32_t length) {
        uint32_t chain;
        if (whole && whole_chain_of(word, length, static_cast<uint32_t>(t->size), &chain)) {
            records[i++] = (uint64_t{chain} << 32) | ref;
            return;
        }
        add_lane(&lanes, ref, word, length);
        if (lanes.used == chain_lane_count) {
            add_chains(&lanes, t->chains, records + i);
            i += chain_lane_count;
        }
    };
    auto flush_lanes = [&] {
        int used = lanes.used;
        if (used > 0)
            add_chains(&lanes, t->chains, records + i);
        i += static_cast<uint64_t>(used);
    };
    each_node(t, [&](uint32_t ref, node *n) { add(ref, node_word(n), n->length); });
    flush_lanes();
    for (uint64_t k = 0; k < shorts; k++) {
        uint64_t word = t->short_list[k].word;
        add(static_cast<uint32_t>(k), reinterpret_cast<const unsigned char *>(&t->short_list[k].word),
            short_length(word));
    }
    flush_lanes();

    int chain_bits = 32 - __builtin_clz(static_cast<uint32_t>(t->size - 1));
    uint64_t run = std::max(min_run, (count + max_runs / 2 - 1) / (max_runs / 2));
    auto *scratch = static_cast<uint64_t *>(new_array(std::min(run, count), sizeof(uint64_t)));
    chain_run runs[max_runs + 2];
    int used = 0;
    sort_runs(records, nodes, run, chain_bits, scratch, false, runs, &used);
    sort_runs(records + nodes, shorts, run, chain_bits, scratch, true, runs, &used);
    free_large(scratch);

    chain_word *words = nullptr;
    uint64_t room = 0;
    constexpr uint64_t none = ~uint64_t{0};
    for (;;) {
        uint64_t chain = none;
        for (int r = 0; r < used; r++)
            if (runs[r].at < runs[r].end)
                chain = std::min(chain, *runs[r].at >> 32);
        if (chain == none)
            break;
        uint64_t length = 0;
        for (int r = 0; r < used; r++) {
            const uint64_t *e = runs[r].at;
            while (e < runs[r].end && *e >> 32 == chain)
                e++;
            length += static_cast<uint64_t>(e - runs[r].at);
        }
        if (length > room) {
            free_large(words);
            room = std::max<uint64_t>(length, 64);
            words = static_cast<chain_word *>(new_array(room, sizeof(chain_word)));
        }
        uint64_t j = 0;
        for (int r = 0; r < used; r++) {
            chain_run &c = runs[r];
            // Words lie in the order they were made, not in chain order.
            for (; c.at < c.end && *c.at >> 32 == chain; c.at++) {
                if (c.at + node_ahead < c.end) {
                    auto ahead = static_cast<uint32_t>(c.at[node_ahead]);
                    if (c.in_short)
                        __builtin_prefetch(&t->short_list[ahead]);
                    else
                        prefetch_node_lines(node_at(t, ahead));
                }
                auto ref = static_cast<uint32_t>(*c.at);
                words[j++] = c.in_short ? short_word_of(t, ref) : node_word_of(t, ref);
            }
        }
        print_chain(t, out, words, length);
    }
    flush_output(out);
}
