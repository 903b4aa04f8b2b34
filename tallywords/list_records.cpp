#include <algorithm>

#include "chains.h"
#include "records.h"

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

list_records make_records(hashtable *t, uint64_t count)
{
    // Records of nodes first, then of short words, then of medium words.
    auto *records = static_cast<uint64_t *>(new_array(count, sizeof(uint64_t)));
    uint64_t i = 0;
    chain_queue queue;
    queue.used = 0;
    // A word without a byte of 0x80 or above takes its chain a few bytes at
    // a time where the table allows; any other goes through the queue.
    auto size = static_cast<uint32_t>(t->size);
    bool by_base64 = size <= max_base64_chains;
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
        if (by_base64 && base64_chain_of(word, length, size, &chain))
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
    each_node(&t->nodes, [&](uint32_t ref, node *n) { add(ref, node_word(n), n->length); });
    flush_queue();
    // Short and medium words, most of a list, take theirs from their slots,
    // without the loop over a word's pieces (half the time of this pass).
    for (int part = 0; part < index_parts; part++) {
        const index_part<short_slot> &p = t->shorts.parts[part];
        for (uint32_t k = 0; k < p.used; k++) {
            uint64_t word = p.slots[k].word;
            uint32_t length = short_length(word);
            uint64_t ref = in_slot_bit | list_ref(part, k);
            uint32_t chain;
            if (by_base64 && short_chain_of(word, length, size, &chain))
                records[i++] = record_of(chain, __builtin_bswap64(word), prefix_bits, ref);
            else
                to_queue(ref, reinterpret_cast<const unsigned char *>(&p.slots[k]), length);
        }
    }
    chain_powers powers = make_chain_powers(size);
    for (int part = 0; part < index_parts; part++) {
        const index_part<medium_slot> &p = t->mediums.parts[part];
        for (uint32_t k = 0; k < p.used; k++) {
            const medium_slot &slot = p.slots[k];
            uint32_t length = medium_length(word_in(slot));
            uint64_t ref = in_slot_bit | medium_bit | list_ref(part, k);
            uint32_t chain;
            if (by_base64 && medium_chain_of(slot.low, slot.high, length, size, powers, &chain))
                records[i++] = record_of(chain, __builtin_bswap64(slot.low), prefix_bits, ref);
            else
                to_queue(ref, reinterpret_cast<const unsigned char *>(&slot.low), length);
        }
    }
    flush_queue();
    return list_records{records, count, chain_bits, prefix_bits};
}
