#include "arena.h"

#include <algorithm>

#include "memory.h"
#include "ul.h"

void new_node_arena(node_arena *a)
{
    a->blocks = 0;
    // Reference 0 names no node, but the place it would name is fetched
    // and read all the same, to be told apart from a node without a
    // branch: until the first block is made, it lies in an empty one.
    static const unsigned char no_block[64] = {};
    for (unsigned char *&b : a->block)
        b = nullptr;
    a->block[0] = const_cast<unsigned char *>(no_block);
}

static void new_block(node_arena *a)
{
    if (a->blocks == max_blocks)
        quit(-1, "tallywords : Error : more than %lld bytes of distinct words\n",
             static_cast<long long>(max_blocks) << block_bits);
    int64_t bytes = std::min<int64_t>(first_block_bytes << a->blocks, int64_t{1} << block_bits);
    int b = a->blocks++;
    a->block[b] = static_cast<unsigned char *>(new_large(bytes + block_tail));
    a->block_bytes[b] = bytes;
    // Reference 0 stands for an empty slot, so the first block starts at 4.
    a->block_used[b] = b == 0 ? 4 : 0;
}

uint32_t new_node(node_arena *a, const unsigned char *word, uint32_t length)
{
    int64_t bytes = node_bytes(length);
    if (a->blocks == 0 || a->block_used[a->blocks - 1] + bytes > a->block_bytes[a->blocks - 1])
        new_block(a);
    int b = a->blocks - 1;
    int64_t offset = a->block_used[b];
    a->block_used[b] += bytes;
    auto *n = reinterpret_cast<node *>(a->block[b] + offset);
    n->count_low = 1;
    n->count_high = 0;
    n->length = static_cast<uint16_t>(length);
    memcpy(node_word(n), word, length);
    return (static_cast<uint32_t>(b) << 24) | static_cast<uint32_t>(offset >> 2);
}

uint64_t arena_bytes(const node_arena *a)
{
    uint64_t bytes = 0;
    for (int b = 0; b < a->blocks; b++)
        bytes += static_cast<uint64_t>(a->block_used[b]);
    return bytes;
}
