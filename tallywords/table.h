// The word-count table: every distinct word with its count, found through
// the indexes while counting, and written at the end in the order of a
// chained table of `size` chains: chain index first, then ascending byte
// order within a chain (see print.h).
#pragma once

#include <cstdint>

#include "arena.h"
#include "hash.h"
#include "index.h"
#include "word.h"

struct hashtable {
    int32_t size;          // chains of the list's order
    chain_divisor chains;  // size, as a divisor for the fast remainder
    node_arena nodes;      // the nodes of long words
    word_index<short_slot> shorts;
    word_index<medium_slot> mediums;
    word_index<long_slot> longs;
    uint64_t words;        // distinct words, in nodes and in slots
    uint64_t word_bytes;   // their bytes, which with words say the memory they allow
};

// Makes the empty table of size chains; a size whose chain array the
// allocator could not serve ends the process with the allocator's message.
void new_hashtable(hashtable *t, int32_t size);

// Makes the node of a new long word and puts it in the empty slot s found
// for it; grows the part once full.
void insert_node(hashtable *t, index_part<long_slot> *p, uint32_t s, const unsigned char *word,
                 uint32_t length, uint64_t key);

// Insert or increment of a word longer than longest_medium in the long
// words' part its key chose: 1 if the word was present (its count was
// raised), 0 if a node was inserted. The list's chains are computed only
// when it is written, so the index part stands in for the chain here.
inline int update_chain(hashtable *t, index_part<long_slot> *p, const unsigned char *word,
                        uint32_t length, uint64_t key)
{
    auto tag = static_cast<uint32_t>(key);
    uint32_t s = home_slot(tag, p->capacity);
    for (;;) {
        uint64_t slot = p->slots[s].bits;
        if (slot == 0)
            break;
        if (slot >> 32 == tag) {
            node *n = node_at(&t->nodes, static_cast<uint32_t>(slot));
            if (n->length == length && same_word(node_word(n), word, length)) {
                count_node(n);
                return 1;
            }
        }
        s = next_slot(s, p->capacity);
    }
    insert_node(t, p, s, word, length, tag);
    return 0;
}

// Counts one word of 1 to max_word bytes: raises its count or inserts
// it. key is word_key(word), used for words longer than longest_medium.
inline void update(hashtable *t, const unsigned char *word, uint32_t length, uint64_t key)
{
    if (length <= longest_short) {
        uint64_t bytes = short_bytes(word, length);
        update_whole(t, &t->shorts, bytes, short_key(bytes));
        return;
    }
    if (length <= longest_medium) {
        medium_bytes bytes = medium_of(word, length);
        update_whole(t, &t->mediums, bytes, medium_key(bytes.low, bytes.high));
        return;
    }
    update_chain(t, part_of(&t->longs, key), word, length, key);
}
