// The word-count table and the list it writes, against a plain map of the
// same words.
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "output.h"
#include "pipes.h"
#include "table.h"
#include "test_util.h"

// The long words' index part that update chooses for a key.
static index_part<long_slot> *chosen_part(hashtable *t, uint64_t key)
{
    return part_of(&t->longs, key);
}

// The list that a table of size chains writes for these words.
static std::string list_of(const std::vector<std::string> &words, int32_t size)
{
    auto t = std::make_unique<hashtable>();
    new_hashtable(t.get(), size);
    for (const std::string &w : words)
        count_word(t.get(), w);
    std::string list = printed(t.get());
    free_table(t.get());
    return list;
}

TEST(Print, WritesChainOrderThenByteOrder)
{
    using strings = std::vector<std::string>;
    struct row {
        strings words;
        int32_t size;
        std::string list;
    };
    const row rows[] = {
        {{}, 1000003, ""},
        {{"a", "b", "c", "a"}, 7, "b 1\nc 1\na 2\n"},
        {{"h", "a", "h"}, 7, "a 1\nh 2\n"},
        {{"HEAD_NODE", "HEAD_NODE"}, 7, "HEAD_NODE 2\n"},
        {{"the", "The", "the,", "the"}, 1, "The 1\nthe 2\nthe, 1\n"},
        {{"b", "ab", "a", "\xC3\xA9", "~", "a\x80", "aa", "a"},
         1,
         "a 2\naa 1\nab 1\na\x80 1\nb 1\n~ 1\n\xC3\xA9 1\n"},
        {{"the", "a", "\xC3\xA9", "The"}, 1000003, "a 1\n\xC3\xA9 1\nThe 1\nthe 1\n"},
        // Prefixes of 8 bytes and more: the shorter word first.
        {{"abcdefghij", "abcdefgh", "abcdefghi", "abcdefghia", "abcdefg"},
         1,
         "abcdefg 1\nabcdefgh 1\nabcdefghi 1\nabcdefghia 1\nabcdefghij 1\n"},
        // Around 16 bytes, where words kept in slots give way to nodes.
        {{"abcdefghijklmnopq", "abcdefghijklmnop", "abcdefghijklmnoa", "abcdefghijklmno",
          "abcdefghijklmnop", "abcdefghijklmnp"},
         1,
         "abcdefghijklmno 1\nabcdefghijklmnoa 1\nabcdefghijklmnop 2\nabcdefghijklmnopq 1\n"
         "abcdefghijklmnp 1\n"},
    };
    for (const row &r : rows)
        EXPECT_EQ(r.list, list_of(r.words, r.size)) << r.words.size() << " words, " << r.size;
}

TEST(Print, AgreesWithAMapOfTheSameWords)
{
    std::mt19937 random(42);
    // With 1009 chains, a chain holds a few dozen words, ordered by
    // insertion once its records are ordered by their first bits.
    const int32_t sizes[] = {1, 3, 7, 101, 1009, 65537, 1000003, 268435399};
    for (int32_t size : sizes) {
        // Short words from a small alphabet repeat; long ones share prefixes.
        std::vector<std::string> words;
        for (int i = 0; i < 30000; i++) {
            size_t length = i % 10 == 0 ? 1 + random() % 500 : 1 + random() % 12;
            std::string w(length, 'x');
            for (char &c : w)
                c = i % 4 == 0 ? static_cast<char>(1 + random() % 255)
                               : "ab\x80\xff"[random() % 4];
            words.push_back(w);
        }
        ASSERT_EQ(model_list(words, size), list_of(words, size)) << size << " chains";
    }
}

TEST(Print, KeepsEveryWordOfPartsGrownWithWrappingClusters)
{
    // Part 0 of each index takes 300 thousand words, so that it grows by
    // doubling, by half, and in huge pages; one in a hundred has its home
    // in the top 64th of the part, where they crowd into clusters that
    // wrap round to its first slot. Each word is counted once or more.
    // The list is gathered from such parts for many chains and for one.
    std::mt19937 random(11);
    std::vector<std::string> words;
    for (index_kind kind : {short_index, medium_index, long_index}) {
        std::vector<std::string> spread = part_0_words(300000, kind, 0, random);
        std::vector<std::string> crowded = part_0_words(3000, kind, 0xFC000000u, random);
        for (size_t i = 0; i < spread.size(); i++) {
            for (size_t n = 0; n <= i % 3; n++)
                words.push_back(spread[i]);
            if (i % 100 == 0)
                words.push_back(crowded[i / 100]);
        }
    }
    for (int32_t size : {1, 1000003})
        ASSERT_EQ(model_list(words, size), list_of(words, size)) << size << " chains";
}

// The longest run of occupied slots in any part of one index, wrapping
// at a part's end.
static uint32_t longest_cluster(const hashtable *t, index_kind kind)
{
    uint32_t longest = 0;
    for (int i = 0; i < index_parts; i++) {
        uint32_t capacity = kind == short_index    ? t->shorts.parts[i].capacity
                            : kind == medium_index ? t->mediums.parts[i].capacity
                                                   : t->longs.parts[i].capacity;
        auto taken = [&](uint32_t s) {
            return kind == short_index    ? !is_empty(t->shorts.parts[i].slots[s])
                   : kind == medium_index ? !is_empty(t->mediums.parts[i].slots[s])
                                          : !is_empty(t->longs.parts[i].slots[s]);
        };
        uint32_t run = 0;
        for (uint32_t s = 0; s < 2 * capacity && run < capacity; s++) {
            run = taken(s % capacity) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

// Whether a part's capacity was reached by doubling from double_below
// slots (32768), where growth by half would reach 49152, 73728, ...
static bool doubled(uint32_t capacity)
{
    return capacity >= 65536 && (capacity & (capacity - 1)) == 0;
}

// The bytes of a table's index parts and nodes.
static uint64_t slots_bytes(const hashtable *t)
{
    uint64_t bytes = 0;
    for (int i = 0; i < index_parts; i++)
        bytes += (uint64_t{t->shorts.parts[i].capacity} + 1) * sizeof(short_slot) +
                 (uint64_t{t->mediums.parts[i].capacity} + 1) * sizeof(medium_slot) +
                 (uint64_t{t->longs.parts[i].capacity} + 1) * sizeof(long_slot);
    return bytes + arena_bytes(&t->nodes);
}

TEST(Growth, APartGrowsTwiceOverOnlyWhereItsWordsAllowTheMemory)
{
    // 8-byte words take 12-byte slots, far less than they allow, so their
    // parts double; 9-byte words take 20-byte slots, all they allow once a
    // part has grown by half, so theirs never do. Among 4-byte words, which
    // allow more than their slots take, 9-byte words' parts may double and
    // short ones may double for a while. Either way the parts and nodes
    // take no more than their words allow, and the list is the model's.
    enum growth { by_half, twice, either };
    struct row {
        std::vector<uint32_t> lengths; // of the words, in turn
        growth shorts;
        growth mediums;
    };
    const row rows[] = {
        {{8}, twice, either}, {{9}, either, by_half}, {{4, 4, 4, 9}, either, either}};
    std::mt19937 random(9);
    for (const row &r : rows) {
        std::vector<std::string> words;
        for (size_t i = 0; i < 1500000; i++) {
            std::string w(r.lengths[i % r.lengths.size()], 'x');
            for (char &c : w)
                c = static_cast<char>('!' + random() % 94);
            words.push_back(w);
        }
        auto t = std::make_unique<hashtable>();
        new_hashtable(t.get(), 1000003);
        for (const std::string &w : words)
            count_word(t.get(), w);
        auto grew_as = [](growth expected, uint32_t capacity) {
            return expected == either || capacity < 65536 ||
                   doubled(capacity) == (expected == twice);
        };
        for (int i = 0; i < index_parts; i++) {
            EXPECT_TRUE(grew_as(r.shorts, t->shorts.parts[i].capacity))
                << r.lengths[0] << ": " << t->shorts.parts[i].capacity;
            EXPECT_TRUE(grew_as(r.mediums, t->mediums.parts[i].capacity))
                << r.lengths.back() << ": " << t->mediums.parts[i].capacity;
        }
        EXPECT_LE(slots_bytes(t.get()), 3 * (t->word_bytes + 16 * t->words) / 2) << r.lengths[0];
        std::string list = printed(t.get());
        free_table(t.get());
        std::string model = model_list(words, 1000003);
        ASSERT_TRUE(model == list) << r.lengths[0] << ": " << where_lists_part(model, list);
    }
}

TEST(IndexSeed, SpreadsWordsChosenToShareASlot)
{
    // Words whose keys with no seed share part 0 and the top 256th of its
    // slots: counted that way they make one cluster, so that each new
    // word's probe crosses all the words before it. With a drawn seed
    // they spread over the index like any others, and the list is the
    // same.
    std::mt19937 random(5);
    for (index_kind kind : {short_index, medium_index, long_index}) {
        index_seed = 0;
        std::vector<std::string> words = part_0_words(2000, kind, 0xFF000000u, random);
        auto distinct =
            static_cast<uint32_t>(std::set<std::string>(words.begin(), words.end()).size());
        std::vector<std::string> twice = words;
        twice.insert(twice.end(), words.begin(), words.end());
        std::string expected = model_list(twice, 1000003);
        for (bool drawn : {false, true}) {
            if (drawn) {
                draw_index_seed();
                uint64_t first = index_seed;
                draw_index_seed();
                EXPECT_NE(first, index_seed);
            }
            auto t = std::make_unique<hashtable>();
            new_hashtable(t.get(), 1000003);
            for (const std::string &w : twice)
                count_word(t.get(), w);
            uint32_t longest = longest_cluster(t.get(), kind);
            if (drawn)
                EXPECT_LT(longest, 100u) << kind;
            else
                EXPECT_EQ(distinct, longest) << kind;
            EXPECT_EQ(expected, printed(t.get())) << kind << (drawn ? " drawn" : "");
            free_table(t.get());
        }
    }
    index_seed = 0;
}

// A byte a word may hold: neither NUL nor white space.
static bool word_byte(unsigned char c)
{
    return c != 0 && c != ' ' && (c < '\t' || c > '\r');
}

// Medium words of 16 bytes whose halves make one value of low ^ high * C:
// a key that takes the halves in that way, with the seed mixed in only
// after, gives them one slot whatever the seed.
static std::vector<std::string> medium_words_combining_alike(size_t count, std::mt19937 &random)
{
    constexpr uint64_t c = 0xBF58476D1CE4E5B9ULL;
    const uint64_t value = 0x6E6F6D6E6F6D6E6FULL;
    std::set<std::string> words;
    while (words.size() < count) {
        std::string w = random_word(random, 16);
        uint64_t high = load64(reinterpret_cast<const unsigned char *>(w.data()) + 8);
        uint64_t low = value ^ (high * c);
        memcpy(w.data(), &low, 8);
        if (std::all_of(w.begin(), w.end(), [](char b) { return word_byte(b); }))
            words.insert(w);
    }
    return {words.begin(), words.end()};
}

// Long words of 176 bytes, alike but for a choice in each of 11 pairs of
// 8-byte pieces: the top bit of the first piece flipped, and in the
// second its top bit and bit 34. A 64-bit product carries a flip of a
// piece's top bit to its own top bit alone, and a shift by 29 adds bit 34:
// a key that chains its pieces through those alone has the second piece
// cancel the first's flip, and gives all 2048 words one slot whatever the
// seed.
static std::vector<std::string> long_words_cancelling_flips(std::mt19937 &random)
{
    std::string base = random_word(random, 176);
    std::vector<std::string> words;
    for (uint32_t choice = 0; choice < 2048; choice++) {
        std::string w = base;
        for (int pair = 0; pair < 11; pair++)
            if ((choice >> pair & 1) != 0) {
                w[16 * pair + 7] ^= '\x80';
                w[16 * pair + 8 + 7] ^= '\x80';
                w[16 * pair + 8 + 4] ^= '\x04';
            }
        words.push_back(w);
    }
    return words;
}

TEST(IndexSeed, SpreadsWordsThatCollideUnderEverySeedOfAWeakerKey)
{
    // Each word counted twice; under any seed, fixed or drawn, the words
    // spread over their index like any others, so that no probe crosses
    // more than a few of them, and the list is the same.
    std::mt19937 random(17);
    struct row {
        index_kind kind;
        std::vector<std::string> words;
    };
    const row rows[] = {{medium_index, medium_words_combining_alike(2000, random)},
                        {long_index, long_words_cancelling_flips(random)}};
    for (const row &r : rows) {
        std::vector<std::string> twice = r.words;
        twice.insert(twice.end(), r.words.begin(), r.words.end());
        std::string expected = model_list(twice, 1000003);
        for (uint64_t seed : {uint64_t{0}, uint64_t{1}, uint64_t{0x8000000000000000},
                              uint64_t{0x0123456789ABCDEF}, uint64_t{0xFFFFFFFFFFFFFFFF}}) {
            index_seed = seed;
            auto t = std::make_unique<hashtable>();
            new_hashtable(t.get(), 1000003);
            for (const std::string &w : twice)
                count_word(t.get(), w);
            EXPECT_LT(longest_cluster(t.get(), r.kind), 20u) << r.kind << " seed " << seed;
            EXPECT_EQ(expected, printed(t.get())) << r.kind << " seed " << seed;
            free_table(t.get());
        }
    }
    index_seed = 0;
}

TEST(Print, OrdersMoreWordsThanItsScratchHolds)
{
    // Past 2^20 distinct words the list is split in place by the chains'
    // high bits before each part is ordered through the scratch: with 7
    // chains the split alone orders it, with 1000003 one pass follows in
    // each part, with 268435399 two; with 65537 the words' first bits
    // follow their chains in the keys, and a chain's words are put in
    // order by insertion.
    std::mt19937 random(5);
    std::vector<std::string> words;
    for (int i = 0; i < 1100000; i++) {
        size_t length = i % 50 == 0 ? 17 + random() % 40 : 4 + random() % 13;
        std::string w(length, 'x');
        for (char &c : w)
            c = i % 7 == 0 ? static_cast<char>(0x80 + random() % 128)
                           : static_cast<char>('a' + random() % 26);
        words.push_back(w);
        if (i % 3 == 0)
            words.push_back(w);
    }
    for (int32_t size : {7, 65537, 1000003, 268435399}) {
        std::string model = model_list(words, size);
        ASSERT_GT(std::count(model.begin(), model.end(), '\n'), 1 << 20);
        // Lists of 20 MB: only where they part is shown.
        std::string list = list_of(words, size);
        ASSERT_TRUE(model == list) << size << " chains: " << where_lists_part(model, list);
    }
}

// Stands the count of every word that these parts hold whole just below
// 2^32; returns how many there are.
template <typename Slot> static int stand_counts_below_2_32(index_part<Slot> (&parts)[index_parts])
{
    int found = 0;
    for (index_part<Slot> &p : parts)
        for (uint32_t i = 0; i < p.capacity; i++)
            if (!is_empty(p.slots[i])) {
                p.slots[i].count = UINT32_MAX;
                found++;
            }
    return found;
}

TEST(Print, CountsAreNotLimitedTo32Bits)
{
    // A word of 8 bytes or fewer is counted in its short slot, one of 9 to
    // 16 in its medium slot, a longer one in its node, named in the low 32
    // bits of an index slot.
    const std::string words[] = {"w", "wordiest", "wordiness", "wordinesses-sixth",
                                 "sixteen-wordiest"};
    for (const std::string &w : words) {
        auto t = std::make_unique<hashtable>();
        new_hashtable(t.get(), 7);
        count_word(t.get(), w);
        // Stand the count just below 2^32, then count once more.
        int found =
            stand_counts_below_2_32(t->shorts.parts) + stand_counts_below_2_32(t->mediums.parts);
        for (const index_part<long_slot> &p : t->longs.parts)
            for (uint32_t i = 0; i < p.capacity; i++)
                if (!is_empty(p.slots[i])) {
                    node_at(&t->nodes, static_cast<uint32_t>(p.slots[i].bits))->count_low = UINT32_MAX;
                    found++;
                }
        ASSERT_EQ(1, found) << w;
        count_word(t.get(), w);
        EXPECT_EQ(w + " 4294967296\n", printed(t.get()));
        free_table(t.get());
    }
}

TEST(UpdateChain, TellsACountFromAnInsert)
{
    auto t = std::make_unique<hashtable>();
    new_hashtable(t.get(), 1000003);
    const unsigned char word[word_slack] = "sample";
    uint64_t key = word_key(word, 6);
    uint64_t prefix_key = word_key(word, 5);
    EXPECT_EQ(0, update_chain(t.get(), chosen_part(t.get(), key), word, 6, key));
    EXPECT_EQ(1, update_chain(t.get(), chosen_part(t.get(), key), word, 6, key));
    EXPECT_EQ(0, update_chain(t.get(), chosen_part(t.get(), prefix_key), word, 5, prefix_key));
    EXPECT_EQ(1, update_chain(t.get(), chosen_part(t.get(), prefix_key), word, 5, prefix_key));
    EXPECT_EQ(2u, t->words);
    EXPECT_EQ(model_list({"sample", "sample", "sampl", "sampl"}, 1000003), printed(t.get()));
    free_table(t.get());
}

TEST(NewNode, HoldsACopyCountedOnce)
{
    auto t = std::make_unique<hashtable>();
    new_hashtable(t.get(), 7);
    unsigned char word[word_slack] = "copy";
    uint32_t ref = new_node(&t->nodes, word, 4);
    word[0] = 'X';
    node *n = node_at(&t->nodes, ref);
    EXPECT_EQ(1u, node_count(n));
    EXPECT_EQ(4, n->length);
    EXPECT_EQ(0, memcmp("copy", node_word(n), 4));
    // The first block starts past reference 0.
    EXPECT_EQ(4 + node_bytes(4), static_cast<int64_t>(arena_bytes(&t->nodes)));
    free_table(t.get());
}

TEST(NewHashtableDeathTest, RefusesAChainArrayOutside32Bits)
{
    struct row {
        int32_t size;
        const char *shown;
    };
    const row rows[] = {
        {-1, "-8"},
        {-9, "-72"},
        {INT32_MIN + 1, "-17179869176"},
        {268435459, "2147483672"},
        {536870909, "4294967272"},
        {2147483647, "17179869176"},
    };
    for (const row &r : rows) {
        hashtable t;
        EXPECT_EXIT(new_hashtable(&t, r.size), testing::ExitedWithCode(255),
                    exactly(std::string("ck_malloc: could not allocate ") + r.shown + " bytes\n"));
    }
}

TEST(TableDeathTest, APartWithMoreWordsThanTheListNamesStops)
{
    // A part made to count most_part_words words already: the next word
    // that makes it grow stops the run, and so does one past the limit
    // that is only found as the list is gathered.
    std::mt19937 random(23);
    struct row {
        index_kind kind;
        bool at_print;
        const char *which;
    };
    const row rows[] = {{short_index, false, "1 to 8"},
                        {medium_index, false, "9 to 16"},
                        {short_index, true, "1 to 8"},
                        {medium_index, true, "9 to 16"}};
    for (const row &r : rows) {
        std::string word = part_0_words(1, r.kind, 0, random)[0];
        auto t = std::make_unique<hashtable>();
        new_hashtable(t.get(), 1000003);
        uint32_t &used = r.kind == short_index ? t->shorts.parts[0].used : t->mediums.parts[0].used;
        std::string message = "tallywords : Error : more than 134217727 distinct words of " +
                              std::string(r.which) + " bytes in one part of the index\n";
        if (r.at_print) {
            count_word(t.get(), word);
            used = most_part_words + 1;
            EXPECT_EXIT(printed(t.get()), testing::ExitedWithCode(255), exactly(message));
        } else {
            used = most_part_words;
            EXPECT_EXIT(count_word(t.get(), word), testing::ExitedWithCode(255), exactly(message));
        }
        used = 0;
        free_table(t.get());
    }
}

TEST(NewHashtable, TakesTheLargestChainArrayThatFits)
{
    EXPECT_EQ("word 2\n", list_of({"word", "word"}, 268435399));
}

TEST(PrintDeathTest, AFailedWriteStops)
{
    auto t = std::make_unique<hashtable>();
    new_hashtable(t.get(), 7);
    count_word(t.get(), "word");
    EXPECT_EXIT(
        {
            int fd = open("/dev/full", O_WRONLY);
            output out;
            new_output(&out, fd);
            print(t.get(), &out);
        },
        testing::ExitedWithCode(255),
        exactly("tallywords : Error : cannot write standard output: No space left on device\n"));
    EXPECT_EXIT(
        {
            signal(SIGPIPE, SIG_IGN);
            int ends[2];
            if (pipe(ends) != 0)
                abort();
            close(ends[0]);
            output out;
            new_output(&out, ends[1]);
            print(t.get(), &out);
        },
        testing::ExitedWithCode(255),
        exactly("tallywords : Error : cannot write standard output: Broken pipe\n"));
    free_table(t.get());
}

TEST(Print, AsksAPipeToHoldMore)
{
    auto t = std::make_unique<hashtable>();
    new_hashtable(t.get(), 7);
    count_word(t.get(), "word");
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    output out;
    new_output(&out, ends[1]);
    print(t.get(), &out);
    close(ends[1]);
    char got[16] = {};
    EXPECT_EQ(7, read(ends[0], got, sizeof got));
    EXPECT_STREQ("word 1\n", got);
    int holds = fcntl(ends[0], F_GETPIPE_SZ);
    close(ends[0]);
    free_table(t.get());
    // A user other than root may not ask past the system's maximum.
    if (getuid() != 0 && holds < pipe_bytes)
        GTEST_SKIP() << "pipes here may not hold " << pipe_bytes << " bytes";
    EXPECT_EQ(pipe_bytes, holds);
}
