// The batched lookups against update, one word at a time, on the same words.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "index_batch.h"
#include "test_util.h"

// The words of one index as a text with slack after each, and as runs.
struct batch_words_of {
    std::vector<unsigned char> text;
    std::vector<uint64_t> runs; // length << 32 | place in text
};

static batch_words_of laid_out(const std::vector<std::string> &words)
{
    batch_words_of b;
    for (const std::string &w : words) {
        b.runs.push_back((uint64_t{w.size()} << 32) | b.text.size());
        b.text.insert(b.text.end(), w.begin(), w.end());
        b.text.push_back(' ');
    }
    b.text.resize(b.text.size() + test_slack, 0);
    return b;
}

// Counts the words through the batch of their index, batch_room at a time.
static void count_in_batches(hashtable *t, index_kind kind, const batch_words_of &b)
{
    for (size_t from = 0; from < b.runs.size(); from += batch_room) {
        auto n = static_cast<uint32_t>(std::min<size_t>(batch_room, b.runs.size() - from));
        const uint64_t *runs = b.runs.data() + from;
        if (kind == long_index) {
            count_long_batch(t, b.text.data(), runs, n);
            continue;
        }
        std::vector<uint64_t> shorts(n);
        std::vector<medium_bytes> mediums(n);
        for (uint32_t i = 0; i < n; i++) {
            const unsigned char *word = b.text.data() + static_cast<uint32_t>(runs[i]);
            auto length = static_cast<uint32_t>(runs[i] >> 32);
            if (kind == short_index)
                shorts[i] = short_bytes(word, length);
            else
                mediums[i] = medium_of(word, length);
        }
        if (kind == short_index)
            count_short_batch(t, shorts.data(), n);
        else
            count_medium_batch(t, mediums.data(), n);
    }
}

TEST(IndexBatch, EachKindAgreesWithUpdate)
{
    // Words spread over part 0 and words crowding its top, each coming
    // again a few words later: part 0 grows past the size where words
    // wait for their next lines, clusters wrap round, and parts grow while
    // a batch is counted.
    std::mt19937 random(41);
    for (index_kind kind : {short_index, medium_index, long_index}) {
        std::vector<std::string> spread = part_0_words(200000, kind, 0, random);
        std::vector<std::string> crowded = part_0_words(1600, kind, 0xFC000000u, random);
        std::vector<std::string> words;
        for (size_t i = 0; i < spread.size(); i++) {
            words.push_back(spread[i]);
            words.push_back(spread[i - i % 5]);
            if (i % 128 == 0)
                words.push_back(crowded[i / 128]);
        }
        auto batched = std::make_unique<hashtable>();
        auto single = std::make_unique<hashtable>();
        new_hashtable(batched.get(), 1000003);
        new_hashtable(single.get(), 1000003);
        count_in_batches(batched.get(), kind, laid_out(words));
        for (const std::string &w : words)
            count_word(single.get(), w);
        std::string expected = printed(single.get());
        std::string got = printed(batched.get());
        ASSERT_TRUE(expected == got) << kind << ": " << where_lists_part(expected, got);
        free_table(batched.get());
        free_table(single.get());
    }
}
