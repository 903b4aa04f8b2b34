// Where words begin and end: the white-space classes, and the edges of a
// chunk found by each way against a byte-at-a-time model.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "edges.h"

TEST(IsSpace, IsExactlyTheSixBytes)
{
    for (int c = 0; c < 256; c++) {
        bool expected = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        EXPECT_EQ(expected, is_space(static_cast<unsigned char>(c))) << "byte " << c;
    }
}

static uint64_t literal_mask(const unsigned char *p)
{
    uint64_t mask = 0;
    for (int i = 0; i < 64; i++)
        if (is_space(p[i]))
            mask |= uint64_t{1} << i;
    return mask;
}

TEST(SpaceMask, AgreesWithIsSpace)
{
    // Every byte value at every place of a group, from every alignment.
    std::vector<unsigned char> all(256 + 128);
    for (size_t i = 0; i < all.size(); i++)
        all[i] = static_cast<unsigned char>(i * 7 + 3);
    for (size_t at = 0; at + 64 <= all.size(); at++)
        ASSERT_EQ(literal_mask(&all[at]), space_mask(&all[at])) << "offset " << at;

    // Random groups, rich in white space and its neighbours.
    const unsigned char near[] = {0, 8, 9, 10, 11, 12, 13, 14, 31, 32, 33, 0x80, 0x89, 0xA0, 0xFF};
    std::mt19937 random(5);
    std::vector<unsigned char> buffer(64 + 64);
    for (int round = 0; round < 20000; round++) {
        for (unsigned char &c : buffer)
            c = round % 2 ? near[random() % std::size(near)] : static_cast<unsigned char>(random());
        size_t at = random() % 64;
        ASSERT_EQ(literal_mask(&buffer[at]), space_mask(&buffer[at])) << "round " << round;
    }
}

// The edges of text[0, length) one byte at a time, and the kind of its
// last byte.
static std::vector<uint16_t> literal_edges(const unsigned char *text, uint32_t length,
                                           uint64_t &before)
{
    std::vector<uint16_t> edges;
    for (uint32_t i = 0; i < length; i++) {
        uint64_t word_byte = is_space(text[i]) ? 0 : 1;
        if (word_byte != before)
            edges.push_back(static_cast<uint16_t>(i));
        before = word_byte;
    }
    return edges;
}

// The ways of finding edges, each tested against the literal one.
using edge_finder = uint16_t *(*)(const unsigned char *, uint32_t, uint64_t &, uint16_t *);
struct edge_way {
    const char *name;
    edge_finder find;
};

// Runs one way on the text as the reader does, with the array and the
// readable bytes past the text that it needs.
static std::vector<uint16_t> found_edges(edge_finder find, const std::vector<unsigned char> &text,
                                         uint32_t length, uint64_t &before)
{
    std::vector<uint16_t> edges(chunk_bytes + edge_slack, 0xDEAD);
    uint16_t *end = find(text.data(), length, before, edges.data());
    edges.resize(static_cast<size_t>(end - edges.data()));
    return edges;
}

TEST(ChunkEdges, EveryWayAgreesWithTheModel)
{
    std::vector<edge_way> ways = {{"chosen", chunk_edges},
                                  {"portable", chunk_edges_portable},
                                  {"scalar", chunk_edges_scalar}};
    if (has_avx512_edges())
        ways.push_back({"avx512", chunk_edges_avx512});
    else
        std::cout << "(no 512-bit edge finder here: that way is not tested)\n";
    // Texts of every kind of run: all spaces, all word bytes, alternating
    // bytes (an edge at every place, the most a chunk can hold), white
    // space and its neighbours at random; lengths across every group
    // boundary and the whole chunk.
    const unsigned char near[] = {0, 8, 9, 10, 11, 12, 13, 14, 31, 32, 33, 'a', 0x80, 0x89, 0xA0, 0xFF};
    std::mt19937 random(11);
    std::vector<unsigned char> text(chunk_bytes + 64);
    for (int round = 0; round < 3000; round++) {
        int kind = round % 5;
        for (size_t i = 0; i < text.size(); i++) {
            if (kind == 0)
                text[i] = ' ';
            else if (kind == 1)
                text[i] = 'w';
            else if (kind == 2)
                text[i] = i % 2 ? '\t' : 'x';
            else if (kind == 3)
                text[i] = near[random() % std::size(near)];
            else
                text[i] = random() % 6 == 0 ? ' ' : 'a';
        }
        uint32_t length = round < 200 ? static_cast<uint32_t>(round) : 1 + random() % chunk_bytes;
        if (round % 7 == 0)
            length = chunk_bytes - round % 3;
        uint64_t start_before = random() % 2;
        for (const edge_way &way : ways) {
            uint64_t expected_before = start_before, before = start_before;
            std::vector<uint16_t> expected = literal_edges(text.data(), length, expected_before);
            ASSERT_EQ(expected, found_edges(way.find, text, length, before))
                << "round " << round << " length " << length << " " << way.name;
            ASSERT_EQ(expected_before, before) << "round " << round;
        }
    }
}
