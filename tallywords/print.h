// The list: every word and its count, written in the order of the chained
// table of t->size chains, chain index first, then ascending byte order
// within a chain.
#pragma once

#include "output.h"
#include "table.h"

// Writes the whole list to out, in chain order, and flushes it. The table
// counts no more words: its short and medium words are gathered at the
// front of their parts' slots, which are an index no more.
void print(hashtable *t, output *out);
