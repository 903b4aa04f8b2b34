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
    for (int i = 0; i < count; i++)
        next_line(&lists[i], o);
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

void write_merged(merge *m, const list_order *o, output *out)
{
    for (;;) {
        int w = m->tree[0].list;
        list_input *in = &m->lists[w];
        if (in->exhausted)
            break;
        // The word goes straight to the output, where it stays while the
        // heads of other lists are compared with it; its lists' buffers may
        // move as they are read.
        if (out->capacity - out->used < max_line)
            flush_output(out);
        unsigned char *word = reinterpret_cast<unsigned char *>(out->buffer + out->used);
        uint32_t length = in->length;
        memcpy(word, in->head, 16);
        if (length > 16)
            memcpy(word + 16, in->head + 16, length - 16);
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
        char *p = out->buffer + out->used + length;
        *p++ = ' ';
        p = write_count(p, sum);
        *p++ = '\n';
        out->used = static_cast<size_t>(p - out->buffer);
    }
}
