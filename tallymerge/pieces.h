// The merge of large list files on several cores. The table's chains are
// cut into pieces; in every file the lines of a piece's chains lie
// together, found by a binary search over the file's lines, since its
// lines stand in chain order. Each piece is merged on its own, from every
// file's part of it, into a buffer; the buffers are written in the
// pieces' order, so the list is the one a merge in one pass writes. A
// piece's output is no longer than its input, and only a window of pieces
// is under way at a time, so memory does not grow with the lists.
//
// A piece that finds a fault (a bad line, a line outside its chains, a sum
// too large, a failed read) is not written: the lists are then merged
// again in one pass, without output, which ends the process with the
// message, line number and all, that a merge in one pass gives.
#pragma once

#include "list.h"
#include "output.h"

// Merges the files at paths to out in pieces and returns true, or returns
// false, having written nothing, where pieces do not pay: fewer than two
// cores to run on, standard input among the lists, a file that is not
// regular, too few bytes, too many lists, or too few chains to cut.
bool merge_in_pieces(char **paths, int count, const list_order *o, output *out);
