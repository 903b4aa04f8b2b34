#include "print.h"

#include "chain_sort.h"
#include "records.h"
#include "ul.h"

// Words of a list from which the heap is trimmed before its records are
// made.
constexpr uint64_t trimmed_list = uint64_t{1} << 18;

// Moves every word of an index's parts to the front of its part's slots,
// where it stays while the list is written, and gives back the part's
// pages past them; returns the words. The words take no fresh memory.
template <typename Slot> static uint64_t gather_words(index_part<Slot> (&parts)[index_parts])
{
    uint64_t count = 0;
    for (index_part<Slot> &p : parts) {
        if (p.used > list_place_mask)
            refuse_full_part(words_named<Slot>);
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

list_words gather_list(hashtable *t)
{
    uint64_t count = t->words;
    // Counting is over: the long words' slots are not needed to write the list.
    for (index_part<long_slot> &p : t->longs.parts) {
        free_large(p.slots);
        p.slots = nullptr;
    }
    uint64_t shorts = gather_words(t->shorts.parts);
    uint64_t mediums = gather_words(t->mediums.parts);
    // The arrays the parts grew through, and the long words' index, may lie
    // freed in the heap: given back before the records take their memory,
    // which would otherwise add to them. A smaller list's records take less
    // than the bound's fixed part leaves, and trimming splits the huge pages
    // that its words lie in.
    if (count >= trimmed_list)
        trim_heap();
    return list_words{shorts, mediums, count - shorts - mediums};
}

void print(hashtable *t, output *out)
{
    list_words words = gather_list(t);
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
