#include "merge.h"

#include <cstdlib>
#include <cstring>

#include "ul.h"

// Whether list a's head comes before list b's; lists past those given are
// exhausted.
static bool before(const merge *m, int a, int b)
{
    return head_before(&m->lists[a], &m->lists[b]);
}

void new_merge(merge *m, list_input *lists, int count, const list_order *o)
{
    int leaves = 1;
    while (leaves < count)
        leaves *= 2;
    m->lists = lists;
    m->count = count;
    m->leaves = leaves;
    m->memo = chain_memo{};
    for (int i = 0; i < count; i++) {
        lists[i].memo = &m->memo;
        next_line(&lists[i], o);
    }
    for (int i = 0; i < scan_lists; i++)
        m->keys[i] = i < count ? lists[i].key : UINT64_MAX;
    for (int i = count; i < leaves; i++) {
        lists[i] = list_input{};
        lists[i].exhausted = true;
        lists[i].key = UINT64_MAX;
    }
    // The winner of each match goes up; its loser stays.
    m->tree = static_cast<merge_node *>(
        ck_malloc(int64_t{leaves} * static_cast<int64_t>(sizeof(merge_node))));
    auto *winner = static_cast<int *>(ck_malloc(2 * int64_t{leaves} * static_cast<int64_t>(sizeof(int))));
    for (int i = 0; i < leaves; i++)
        winner[leaves + i] = i;
    for (int n = leaves - 1; n >= 1; n--) {
        int a = winner[2 * n], b = winner[2 * n + 1];
        bool b_wins = before(m, b, a);
        winner[n] = b_wins ? b : a;
        int loser = b_wins ? a : b;
        m->tree[n] = merge_node{lists[loser].key, loser};
    }
    m->tree[0] = merge_node{lists[winner[1]].key, winner[1]};
    free(winner);
}

// List w has a new head: it plays the losers on its way up. Each match is
// decided by the keys, without a branch, which the heads' order would
// defeat; only equal keys look at the words.
static inline void replay(merge *m, int w)
{
    merge_node *tree = m->tree;
    uint64_t key = m->lists[w].key;
    for (int n = (m->leaves + w) >> 1; n >= 1; n >>= 1) {
        merge_node node = tree[n];
        bool lower = node.key < key;
        if (__builtin_expect(node.key == key, 0))
            lower = before(m, node.list, w);
        uint64_t take = 0 - static_cast<uint64_t>(lower);
        tree[n].key = (key & take) | (node.key & ~take);
        tree[n].list = static_cast<int>((static_cast<uint64_t>(w) & take) |
                                        (static_cast<uint64_t>(node.list) & ~take));
        key = (node.key & take) | (key & ~take);
        w = static_cast<int>((static_cast<uint64_t>(node.list) & take) |
                             (static_cast<uint64_t>(w) & ~take));
    }
    tree[0] = merge_node{key, w};
}

// Whether two words of length bytes, 9 or more, with the same first 8
// bytes, are the same; both may be read 8 bytes past their end.
static inline bool same_tail(const unsigned char *a, const unsigned char *b, uint32_t length)
{
    if (length <= 16)
        return ((load64(a + 8) ^ load64(b + 8)) & byte_masks[length - 8]) == 0;
    return memcmp(a + 8, b + 8, length - 8) == 0;
}

// Begins a line of the output with the word of in's head, where it stays
// while the lists move on: their buffers may move as they are read. The
// output has room for a line; 16 bytes are copied at least, which it and
// the head's slack hold.
static inline unsigned char *begin_line(output *out, const list_input *in)
{
    auto *word = reinterpret_cast<unsigned char *>(out->buffer + out->used);
    memcpy(word, in->head, 16);
    if (in->length > 16)
        memcpy(word + 16, in->head + 16, in->length - 16);
    return word;
}

// Ends the line begun with a word of length bytes: a space, the sum and a
// newline.
static inline void end_line(output *out, uint32_t length, uint64_t sum)
{
    char *p = out->buffer + out->used + length;
    *p++ = ' ';
    p = write_count(p, sum);
    *p++ = '\n';
    out->used = static_cast<size_t>(p - out->buffer);
}

static void write_through_tree(merge *m, const list_order *o, output *out)
{
    for (;;) {
        int w = m->tree[0].list;
        list_input *in = &m->lists[w];
        if (in->exhausted)
            break;
        // The word goes straight to the output, where the heads of other
        // lists are compared with it.
        if (out->capacity - out->used < max_line)
            flush_output(out);
        const unsigned char *word = begin_line(out, in);
        uint32_t length = in->length;
        uint64_t key = in->key;
        uint64_t prefix = in->prefix;
        uint64_t sum = in->count;
        next_line(in, o);
        replay(m, w);
        for (;;) {
            w = m->tree[0].list;
            in = &m->lists[w];
            if (in->key != key || in->prefix != prefix || in->length != length ||
                (length > 8 && !same_tail(in->head, word, length)))
                break;
            sum += in->count;
            if (sum > max_count) {
                list_fault(in, "the counts of the word sum past 9223372036854775807");
                replay(m, w);
                continue;
            }
            next_line(in, o);
            replay(m, w);
        }
        end_line(out, length, sum);
    }
}

// The least of width keys, width a power of 2, by halves: a few steps
// deep, each a comparison and a move without a branch.
template <int width>
static inline uint64_t least_key(const uint64_t *keys)
{
    uint64_t k[width];
    for (int i = 0; i < width; i++)
        k[i] = keys[i];
    for (int half = width / 2; half >= 1; half /= 2)
        for (int i = 0; i < half; i++)
            k[i] = k[i + half] < k[i] ? k[i + half] : k[i];
    return k[0];
}

// Whether two heads with equal keys hold the same word.
static inline bool same_word(const list_input *a, const list_input *b)
{
    return a->prefix == b->prefix && a->length == b->length &&
           (a->length <= 8 || same_tail(a->head, b->head, a->length));
}

// Several lists' heads have the least key: the least word among them is
// written once, with the sum of the counts of the lists that hold it,
// taken in the lists' order, and those lists move on.
static void write_tied(merge *m, const list_order *o, output *out, uint32_t holders)
{
    list_input *lists = m->lists;
    int best = __builtin_ctz(holders);
    uint32_t same = 1u << best;
    for (uint32_t rest = holders & (holders - 1); rest != 0; rest &= rest - 1) {
        int j = __builtin_ctz(rest);
        const list_input *a = &lists[j];
        const list_input *b = &lists[best];
        if (same_word(a, b)) {
            same |= 1u << j;
        } else if (compare_words(a->prefix, a->head, a->length, b->prefix, b->head, b->length) < 0) {
            best = j;
            same = 1u << j;
        }
    }
    // The word goes to the output first.
    uint32_t length = lists[best].length;
    begin_line(out, &lists[best]);
    uint64_t sum = 0;
    for (; same != 0; same &= same - 1) {
        int j = __builtin_ctz(same);
        list_input *holder = &lists[j];
        if (holder->count > max_count - sum)
            list_fault(holder, "the counts of the word sum past 9223372036854775807");
        else {
            sum += holder->count;
            next_line(holder, o);
        }
        m->keys[j] = holder->key;
    }
    end_line(out, length, sum);
}

// The merge of up to width lists by a scan of their heads' keys each
// time. A word whose key no other head has is written as its line stands,
// which is how the counter writes it: a line is checked as it is taken.
template <int width>
static void write_by_scan(merge *m, const list_order *o, output *out)
{
    uint64_t *keys = m->keys;
    for (;;) {
        uint64_t least = least_key<width>(keys);
        if (least == UINT64_MAX)
            break;
        uint32_t holders = 0;
        for (int i = 0; i < width; i++)
            holders |= static_cast<uint32_t>(keys[i] == least) << i;
        if (out->capacity - out->used < max_line)
            flush_output(out);
        if ((holders & (holders - 1)) != 0) {
            write_tied(m, o, out, holders);
            continue;
        }
        int w = __builtin_ctz(holders);
        list_input *in = &m->lists[w];
        auto bytes = static_cast<size_t>(in->next - in->head);
        char *p = out->buffer + out->used;
        memcpy(p, in->head, 32);
        if (bytes > 32)
            memcpy(p + 32, in->head + 32, bytes - 32);
        out->used += bytes;
        next_line(in, o);
        keys[w] = in->key;
    }
}

void write_merged(merge *m, const list_order *o, output *out)
{
    if (m->count <= 2)
        write_by_scan<2>(m, o, out);
    else if (m->count <= 4)
        write_by_scan<4>(m, o, out);
    else if (m->count <= 8)
        write_by_scan<8>(m, o, out);
    else if (m->count <= scan_lists)
        write_by_scan<scan_lists>(m, o, out);
    else
        write_through_tree(m, o, out);
}
