// The node arena: every word longer than longest_medium has a node, and
// nodes lie one after another in blocks that never move, each followed
// directly by its word's bytes and padded to 4 bytes. A node is named by
// a 32-bit reference: block number in the high 8 bits, offset in the
// block divided by 4 in the low 24. Reference 0 is never a node.
#pragma once

#include <cstdint>

#include "word.h"

struct node {
    uint32_t count_low;  // the count is 64-bit, kept in two halves so
    uint32_t count_high; // that nodes need only 4-byte alignment
    uint16_t length;     // bytes of the word, 1 to max_word
};

// The word starts right after length, in what would be the struct's padding.
constexpr int64_t node_header = 10;

inline unsigned char *node_word(node *n)
{
    return reinterpret_cast<unsigned char *>(n) + node_header;
}

inline int64_t node_bytes(uint32_t length)
{
    return (node_header + length + 3) & ~int64_t{3};
}

inline uint64_t node_count(const node *n)
{
    return (uint64_t{n->count_high} << 32) | n->count_low;
}

inline void count_node(node *n)
{
    if (++n->count_low == 0)
        n->count_high++;
}

constexpr int block_bits = 26;                 // a block holds at most 64 MiB
constexpr int max_blocks = 256;                // 16 GiB of nodes in all
constexpr int64_t first_block_bytes = 1 << 18; // blocks double from 256 KiB
// Readable bytes past a block's last node: the slack rule's word_slack.
constexpr int64_t block_tail = word_slack;

struct node_arena {
    unsigned char *block[max_blocks];
    int64_t block_used[max_blocks];
    int64_t block_bytes[max_blocks];
    int blocks;
};

void new_node_arena(node_arena *a);

// Appends a node for the word with count 1 and returns its reference.
uint32_t new_node(node_arena *a, const unsigned char *word, uint32_t length);

// Bytes the arena's nodes take.
uint64_t arena_bytes(const node_arena *a);

// Where the node of a reference lies, as a number: a reference that
// names no node may give any.
inline uintptr_t node_place(const node_arena *a, uint32_t ref)
{
    return reinterpret_cast<uintptr_t>(a->block[ref >> 24]) + (uintptr_t{ref & 0xFFFFFF} << 2);
}

inline node *node_at(const node_arena *a, uint32_t ref)
{
    return reinterpret_cast<node *>(node_place(a, ref));
}

// What a node's test reads: its header and 16 bytes of its word. A node
// lies anywhere on a 4-byte boundary, so these 26 bytes reach into the
// next line for more than a third of all nodes.
constexpr int64_t node_test_bytes = node_header + 16;

// Fetches from memory what a node's test reads.
inline void prefetch_node_lines(const node *n)
{
    __builtin_prefetch(n);
    __builtin_prefetch(reinterpret_cast<const unsigned char *>(n) + node_test_bytes - 1);
}

// Whether node n holds the word of length bytes. For a word of up to 16
// bytes, its length and bytes are told by arithmetic and one result.
inline bool node_holds(node *n, const unsigned char *word, uint32_t length)
{
    if (length <= 16)
        return (n->length == length) & same_word(node_word(n), word, length);
    return n->length == length && memcmp(node_word(n), word, length) == 0;
}

// Bytes of nodes fetched ahead of the one being visited by each_node.
constexpr int64_t walk_ahead = 1024;

// Calls visit(ref, node) for every node, in the order they were made.
template <typename Visit> void each_node(const node_arena *a, Visit visit)
{
    for (int b = 0; b < a->blocks; b++) {
        int64_t offset = b == 0 ? 4 : 0;
        while (offset < a->block_used[b]) {
            // Each node's place waits on the length of the one before:
            // the lines ahead are fetched, which the walk would wait for.
            __builtin_prefetch(a->block[b] + offset + walk_ahead);
            auto *n = reinterpret_cast<node *>(a->block[b] + offset);
            visit((static_cast<uint32_t>(b) << 24) | static_cast<uint32_t>(offset >> 2), n);
            offset += node_bytes(n->length);
        }
    }
}
