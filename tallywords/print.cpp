// Writing the list in the order of the chained table: every node's chain
// is computed once here, the nodes are ordered by chain with a radix sort,
// and each chain's words by their bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "table.h"
#include "ul.h"

// A word of one chain while that chain is ordered: its first 8 bytes, big
// endian and padded with zeros, decide most comparisons without the node.
struct chain_word {
    uint64_t prefix;
    uint32_t ref;
};

static uint64_t prefix_of(const unsigned char *word, uint32_t length)
{
    uint64_t v = load64(word);
    if (length < 8)
        v &= (uint64_t{1} << (8 * length)) - 1;
    return __builtin_bswap64(v);
}

// Byte order, bytes taken as unsigned, a proper prefix first. Words hold no
// NUL, so equal zero-padded prefixes mean equal first bytes.
static bool word_before(const hashtable *t, const chain_word &a, const chain_word &b)
{
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix;
    const node *x = node_at(t, a.ref);
    const node *y = node_at(t, b.ref);
    uint32_t common = std::min(x->length, y->length);
    if (common > 8) {
        int c = memcmp(node_word(const_cast<node *>(x)) + 8,
                       node_word(const_cast<node *>(y)) + 8, common - 8);
        if (c != 0)
            return c < 0;
    }
    return x->length < y->length;
}

static void *new_array(uint64_t count, size_t width)
{
    return ck_malloc(static_cast<int64_t>(count * width));
}

// Writes the words of one chain, given in any order, in byte order.
static void print_chain(hashtable *t, output *out, chain_word *words, uint64_t count)
{
    if (count > 1)
        std::sort(words, words + count, [t](const chain_word &a, const chain_word &b) {
            return word_before(t, a, b);
        });
    for (uint64_t i = 0; i < count; i++) {
        node *n = node_at(t, words[i].ref);
        write_line(out, node_word(n), n->length, node_count(n));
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

// Nodes whose chains are computed side by side: the remainder after each
// byte waits on the one before, so one word at a time leaves the
// multipliers idle.
constexpr int chain_lane_count = 4;

struct chain_lanes {
    uint32_t ref[chain_lane_count];
    node *nodes[chain_lane_count];
    int used;
};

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
        node *n = lanes->nodes[k < lanes->used ? k : 0];
        word[k] = node_word(n);
        length[k] = k < lanes->used ? n->length : 0;
        longest = std::max(longest, length[k]);
    }
    for (uint32_t i = 0; i < longest; i++) {
        for (int k = 0; k < chain_lane_count; k++) {
            uint32_t at = std::min(i, length[k] - (length[k] > 0));
            // The chain hash reads bytes as signed: 0xC3 counts as -61.
            int32_t s = static_cast<signed char>(word[k][at]);
            uint32_t next = chain_mod(h[k] * 64 + static_cast<uint32_t>(s), div);
            h[k] = i < length[k] ? next : h[k];
        }
    }
    for (int k = 0; k < lanes->used; k++)
        records[k] = (uint64_t{h[k]} << 32) | lanes->ref[k];
    lanes->used = 0;
}

// Nodes fetched this many records ahead while a chain's words are gathered.
constexpr uint64_t node_ahead = 32;

// Stable radix sort of (chain << 32 | ref) records on their chain, the
// low bits first, 11 bits at a time.
static void sort_by_chain(uint64_t *records, uint64_t count, int chain_bits)
{
    constexpr int digit = 11;
    auto *scratch = static_cast<uint64_t *>(new_array(count, sizeof(uint64_t)));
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
    free(scratch);
}

void print(hashtable *t, output *out)
{
    uint64_t count = t->words;
    // Counting is over: the index's slots are not needed to write the list.
    for (index_part &p : t->part) {
        free(p.slots);
        p.slots = nullptr;
    }
    if (t->size == 1) {
        // One chain: the whole list in byte order.
        auto *words = static_cast<chain_word *>(new_array(count, sizeof(chain_word)));
        uint64_t i = 0;
        each_node(t, [&](uint32_t ref, node *n) {
            words[i++] = chain_word{prefix_of(node_word(n), n->length), ref};
        });
        print_chain(t, out, words, count);
        flush_output(out);
        return;
    }

    auto *records = static_cast<uint64_t *>(new_array(count, sizeof(uint64_t)));
    uint64_t i = 0;
    chain_lanes lanes{};
    each_node(t, [&](uint32_t ref, node *n) {
        lanes.ref[lanes.used++] = ref;
        lanes.nodes[lanes.used - 1] = n;
        if (lanes.used == chain_lane_count) {
            add_chains(&lanes, t->chains, records + i);
            i += chain_lane_count;
        }
    });
    if (lanes.used > 0)
        add_chains(&lanes, t->chains, records + i);
    int chain_bits = 32 - __builtin_clz(static_cast<uint32_t>(t->size - 1));
    sort_by_chain(records, count, chain_bits);

    chain_word *words = nullptr;
    uint64_t room = 0;
    for (uint64_t first = 0; first < count;) {
        uint64_t chain = records[first] >> 32;
        uint64_t end = first + 1;
        while (end < count && records[end] >> 32 == chain)
            end++;
        uint64_t length = end - first;
        if (length > room) {
            free(words);
            room = std::max<uint64_t>(length, 64);
            words = static_cast<chain_word *>(new_array(room, sizeof(chain_word)));
        }
        for (uint64_t j = 0; j < length; j++) {
            // Nodes lie in the order they were made, not in chain order.
            if (first + j + node_ahead < count)
                __builtin_prefetch(node_at(t, static_cast<uint32_t>(records[first + j + node_ahead])));
            auto ref = static_cast<uint32_t>(records[first + j]);
            node *n = node_at(t, ref);
            words[j] = chain_word{prefix_of(node_word(n), n->length), ref};
        }
        print_chain(t, out, words, length);
        first = end;
    }
    flush_output(out);
}
