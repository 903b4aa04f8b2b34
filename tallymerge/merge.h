// The merge of lists that share one order: the next word in the table's
// order is found by a scan of the heads' keys for a few lists, by a tree
// of losers over the heads for more, and the counts of equal words are
// summed.
#pragma once

#include "list.h"
#include "output.h"

// A node of the tree: the list that lost the match there, with its head's
// key, so that a match is mostly decided without the list.
struct merge_node {
    uint64_t key;
    int list;
};

// Up to this many lists are merged by scanning their heads' keys.
constexpr int scan_lists = 16;

// The lists being merged and the tree over their heads.
struct merge {
    list_input *lists;  // leaves entries: count lists, then exhausted ones
    int count;          // lists given
    int leaves;         // count rounded up to a power of 2
    merge_node *tree;   // tree[0] the winner, tree[1..leaves) the losers
    uint64_t keys[scan_lists]; // for a scan, the heads' keys, UINT64_MAX past count
    chain_memo memo;    // the lists' shared memo of a chain
};

// Takes every list's first line and builds the tree: lists holds count
// lists, opened.
void new_merge(merge *m, list_input *lists, int count, const list_order *o);

// Writes the merged list to out, flushed whenever it fills; a bad line, a
// read failure, a sum past max_count or a write failure ends the process,
// unless the lists keep their faults. The caller flushes the rest.
void write_merged(merge *m, const list_order *o, output *out);
