/*
 * Gathers the table's words, then sorts their records by chain and prints them; a one-chain table
 * bypasses make_records.
 */
#include "print.h"

#include "chain_sort.h"
#include "memory.h"
#include "records.h"

list_words gather_list(hashtable *t)
{
    uint64_t count = t->words;
    // Counting is over: the long words' slots are not needed to write the list.
    free_index(&t->longs);
    uint64_t shorts = gather_index(&t->shorts);
    uint64_t mediums = gather_index(&t->mediums);
    trim_heap_for_list(count);
    // Nodes are the remainder: 10 words, 6 short and 3 medium, leave 1.
    return list_words{shorts, mediums, count - shorts - mediums};
}

void print(hashtable *t, output *out)
{
    list_words words = gather_list(t);
    // make_records takes __builtin_clz(size - 1), which is undefined for size 1.
    if (t->size == 1) {
        print_one_chain(t, out, words);
    } else {
        list_records r = make_records(t, words.shorts + words.mediums + words.nodes);
        sort_by_chain(r.records, r.count, r.chain_bits + r.prefix_bits);
        print_records(t, out, r);
        free_large(r.records);
    }
    flush_output(out);
}
