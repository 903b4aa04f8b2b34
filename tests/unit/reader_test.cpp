// The reader: whole texts counted through read_text against a plain model
// of the formatted 500-byte read.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "output.h"
#include "pipes.h"
#include "reader.h"
#include "table.h"
#include "test_util.h"

// Counts everything readable from fd in a table of size chains and
// returns the list.
static std::string counted_from(int fd, int32_t size, int verbosity)
{
    auto t = std::make_unique<hashtable>();
    new_hashtable(t.get(), size);
    read_text(t.get(), fd, verbosity);
    std::string list = printed(t.get());
    free_table(t.get());
    return list;
}

// The text read from a regular file, whose reads fill whole blocks.
static std::string counted(const std::string &text, int32_t size, int verbosity = 0)
{
    int fd = memfd_with(text);
    std::string list = counted_from(fd, size, verbosity);
    close(fd);
    return list;
}

// The text read from a pipe, written in pieces of random sizes, so that
// reads end at arbitrary places.
static std::string counted_through_pipe(const std::string &text, int32_t size, unsigned seed)
{
    int ends[2];
    if (pipe(ends) != 0)
        return "pipe failed";
    std::thread writer([&text, seed, fd = ends[1]] {
        std::mt19937 random(seed);
        size_t done = 0;
        while (done < text.size()) {
            size_t piece = std::min<size_t>(text.size() - done, 1 + random() % 70000);
            ssize_t n = write(fd, text.data() + done, piece);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    });
    std::string list = counted_from(ends[0], size, 0);
    writer.join();
    close(ends[0]);
    return list;
}

TEST(ReadText, SplitsAtWhiteSpaceIntoPiecesOf500)
{
    using namespace std::string_literals;
    const std::string a500(500, 'a'), b500(500, 'b'), c200(200, 'c');
    struct row {
        std::string text;
        int32_t size;
        std::string list;
    };
    const row rows[] = {
        {"", 1000003, ""},
        {" \t\n\v\f\r  \n", 1000003, ""},
        {"a b c a", 7, "b 1\nc 1\na 2\n"},
        {"h a h\n", 7, "a 1\nh 2\n"},
        {"one\r\ntwo\r\none\r\n", 1, "one 2\ntwo 1\n"},
        {"a\tb\nc\vd\fe\rf g", 1, "a 1\nb 1\nc 1\nd 1\ne 1\nf 1\ng 1\n"},
        {"x\x1cy\x85z\xa0w", 1, "x\x1cy\x85z\xa0w 1\n"},
        {a500 + b500 + c200, 1, a500 + " 1\n" + b500 + " 1\n" + c200 + " 1\n"},
        {a500 + a500 + " " + a500, 1, a500 + " 3\n"},
        {std::string(499, 'q') + " " + std::string(501, 'q'), 1,
         "q 1\n" + std::string(499, 'q') + " 1\n" + std::string(500, 'q') + " 1\n"},
        {"ab\0cd ef"s, 1, "ab 1\nef 1\n"},
        {"\0abc x"s, 1, "x 1\n"},
        {"\0\0\0 \0"s, 1, ""},
        // The NUL ends the word; the rest of its 500-byte piece is lost.
        {std::string(100, 'a') + '\0' + std::string(600, 'b'), 1,
         std::string(100, 'a') + " 1\n" + std::string(201, 'b') + " 1\n"},
        {std::string(500, 'a') + '\0' + "tail", 1, a500 + " 1\n"},
    };
    for (const row &r : rows)
        EXPECT_EQ(r.list, counted(r.text, r.size)) << r.text.size() << " bytes";
}

TEST(ReadText, WarnsOfEveryFullPiece)
{
    const std::string warning = "tallywords : WARNING: word too long, will be split: ";
    const std::string a500(500, 'a'), b500(500, 'b');
    struct row {
        std::string text;
        int verbosity;
        std::string messages;
    };
    const row rows[] = {
        {a500 + b500 + "ccc", 1, warning + a500 + "...\n" + warning + b500 + "...\n"},
        {a500, 1, warning + a500 + "...\n"},
        {a500, 2, warning + a500 + "...\n"},
        {a500, -1, warning + a500 + "...\n"},
        {a500, 0, ""},
        {a500, 65536, ""},
        {std::string(499, 'a'), 1, ""},
        {std::string(499, 'a') + '\0' + b500, 1, warning + b500 + "...\n"},
        {std::string(499, 'a') + '\0', 1, ""},
    };
    for (const row &r : rows) {
        capture c = begin_capture();
        counted(r.text, 1, r.verbosity);
        EXPECT_EQ(r.messages, end_capture(c)) << r.text.size() << " bytes, verbosity " << r.verbosity;
    }
}

// Texts of several megabytes: words of every length, runs of 499 to 1200
// bytes, NULs and high bytes, and a long run with a NUL across the end of
// the first read block.
static std::string random_text(std::mt19937 &random, size_t length)
{
    const char spaces[] = " \t\n\v\f\r";
    std::string text;
    while (text.size() < length) {
        unsigned kind = random() % 100;
        if (kind < 40) {
            text += spaces[random() % 6];
        } else if (kind < 80) {
            size_t n = 1 + random() % 6;
            for (size_t i = 0; i < n; i++)
                text += "abcXY\x80\xff"[random() % 7];
        } else if (kind < 85) {
            const size_t runs[] = {499, 500, 501, 999, 1000, 1001, 1200};
            size_t n = runs[random() % std::size(runs)];
            text += std::string(n, static_cast<char>('d' + random() % 3));
        } else if (kind < 88) {
            text += '\0';
        } else {
            size_t n = 1 + random() % 40;
            for (size_t i = 0; i < n; i++)
                text += static_cast<char>(1 + random() % 255);
        }
    }
    return text;
}

TEST(ReadText, AgreesWithTheModelAcrossReadBlocks)
{
    std::mt19937 random(99);
    for (int round = 0; round < 4; round++) {
        std::string text = random_text(random, 3 * read_block + random() % 5000);
        // A long run over the first block's end, with a NUL just past it.
        size_t at = read_block - 300 - round * 97;
        text.replace(at, 1300, std::string(1300, 'L'));
        text[read_block + 5 + round] = '\0';
        const int32_t size = round % 2 ? 1000003 : 101;
        std::string expected = model_list(model_words(text), size);
        ASSERT_EQ(expected, counted(text, size)) << "round " << round;
        ASSERT_EQ(expected, counted_through_pipe(text, size, round)) << "round " << round;
    }
}

TEST(ReadText, AgreesWithTheModelWhereProbesWaitForTheirLines)
{
    // Part 0 of the short and the medium index grows past a huge page,
    // where a word that its first lines do not settle waits while the
    // next are fetched. Words whose homes crowd the top of the part make
    // clusters that wrap round to its first slot and probes that wait
    // again and again; a new word comes again a few words later, while
    // the first may still wait; and the part grows while words wait.
    std::mt19937 random(23);
    std::string text;
    for (index_kind kind : {short_index, medium_index}) {
        std::vector<std::string> spread = part_0_words(240000, kind, 0, random);
        std::vector<std::string> crowded = part_0_words(1900, kind, 0xFC000000u, random);
        for (size_t i = 0; i < spread.size(); i++) {
            text += spread[i] + ' ' + spread[i - i % 7] + '\n';
            if (i % 128 == 0)
                text += crowded[i / 128] + ' ' + crowded[i / 128 - i / 128 % 3] + ' ';
        }
        // Every word once more, so that one put where its probe would not
        // find it is counted twice over.
        for (size_t i = spread.size(); i-- > 0;)
            text += spread[i] + ' ';
    }
    ASSERT_EQ(model_list(model_words(text), 1000003), counted(text, 1000003));
}

// Counts text into t, read from a regular file.
static void count_text(hashtable *t, const std::string &text)
{
    int fd = memfd_with(text);
    read_text(t, fd, 0);
    close(fd);
}

// Stands at 2^32 - 1 the count of the slot among parts that holds the word
// of these halves, setting added to what that adds; false if none does.
template <typename Slot>
static bool stand_in(index_part<Slot> (&parts)[index_parts], uint64_t low, uint64_t high,
                     uint64_t *added)
{
    for (index_part<Slot> &p : parts)
        for (uint32_t i = 0; i < p.capacity; i++) {
            medium_bytes kept = halves(word_in(p.slots[i]));
            if (kept.low == low && kept.high == high) {
                *added = UINT32_MAX - p.slots[i].count;
                p.slots[i].count = UINT32_MAX;
                return true;
            }
        }
    return false;
}

// The two halves a word of up to 16 bytes is kept by; high is 0 for a
// short word.
static std::pair<uint64_t, uint64_t> halves_of(const std::string &w)
{
    unsigned char bytes[24] = {};
    memcpy(bytes, w.data(), w.size());
    auto length = static_cast<uint32_t>(w.size());
    if (length <= longest_short)
        return {short_bytes(bytes, length), 0};
    return {load64(bytes), medium_high(bytes, length)};
}

// Stands at 2^32 - 1 the slot count of w, a word kept whole in a short or
// a medium slot; returns what that added to its count.
static uint64_t stand_below_2_32(hashtable *t, const std::string &w)
{
    auto [low, high] = halves_of(w);
    uint64_t added = 0;
    bool found = w.size() <= longest_short ? stand_in(t->shorts.parts, low, high, &added)
                                        : stand_in(t->mediums.parts, low, high, &added);
    if (!found)
        ADD_FAILURE() << w << " has no slot";
    return added;
}

TEST(ReadText, CountsWordsKeptWholePast32Bits)
{
    // A short or medium slot holds a count's low 32 bits; its word's count
    // past them is carried apart. Words counted where the batch finds them
    // in their first slots, deep in crowded clusters of a part far in
    // memory, where their probes wait, and outside it; carried twice over;
    // then moved as their part grows.
    std::mt19937 random(29);
    for (index_kind kind : {short_index, medium_index}) {
        std::vector<std::string> spread = part_0_words(240000, kind, 0, random);
        std::vector<std::string> crowded = part_0_words(1200, kind, 0xFC000000u, random);
        std::vector<std::string> more = part_0_words(200000, kind, 0, random);
        // Two words outside part 0, of each length the index's slots end at.
        std::vector<std::string> outside =
            kind == short_index ? std::vector<std::string>{"a", "wordiest"}
                                : std::vector<std::string>{"wordiness", "sixteen-wordiest"};
        // The last words of each list are counted last of their part, and
        // lie the deeper in their clusters.
        std::vector<std::string> carried = {spread.back(),  spread[spread.size() - 2],
                                            crowded.back(), crowded[crowded.size() - 2],
                                            outside[0],     outside[1]};
        auto repeated = [&](const std::vector<std::string> &words, size_t times) {
            std::string text;
            for (size_t i = 0; i < words.size(); i++) {
                text += words[i] + ' ';
                for (size_t k = 0; k < times && i % 97 == 0; k++)
                    for (const std::string &w : carried)
                        text += w + ' ';
            }
            return text;
        };
        std::string first =
            repeated(spread, 0) + repeated(crowded, 0) + outside[0] + ' ' + outside[1] + ' ';
        std::string again = repeated(spread, 3);
        std::string last = repeated(more, 1);
        for (int32_t size : {1000003, 1}) {
            auto t = std::make_unique<hashtable>();
            new_hashtable(t.get(), size);
            std::map<std::string, uint64_t> added;
            count_text(t.get(), first);
            for (int round = 0; round < 2; round++) {
                for (const std::string &w : carried)
                    added[w] += stand_below_2_32(t.get(), w);
                count_text(t.get(), again);
            }
            count_text(t.get(), last);
            // Each carried twice over.
            EXPECT_EQ(carried.size(), t->shorts.carries.used + t->mediums.carries.used);
            auto [low, high] = halves_of(outside[1]);
            const carry_list *carries =
                outside[1].size() <= longest_short ? &t->shorts.carries : &t->mediums.carries;
            EXPECT_EQ(2u, carried_high(carries, medium_bytes{low, high}));
            std::string list = printed(t.get());
            free_table(t.get());
            // The model's list with the counts stood added.
            std::string expected;
            std::istringstream model(model_list(model_words(first + again + again + last), size));
            std::string word;
            uint64_t count;
            while (model >> word >> count)
                expected += word + ' ' + std::to_string(count + added[word]) + '\n';
            // Lists of a few MB: only where they part is shown.
            ASSERT_TRUE(expected == list)
                << kind << ", " << size << " chains: " << where_lists_part(expected, list);
        }
    }
}

TEST(ReadText, RunsEndingAtEveryPlaceOfABlock)
{
    // A run that ends exactly at a block's end, or one byte either side,
    // and goes on or not in the next block.
    for (size_t before : {read_block - 1000, read_block - 500, read_block - 501, read_block - 499,
                          read_block - 1, read_block}) {
        for (size_t run : {size_t{1}, size_t{499}, size_t{500}, size_t{501}, size_t{1000}}) {
            std::string text(before, ' ');
            text += std::string(run, 'r') + " end";
            text.replace(before / 2, 3, "mid");
            std::string expected = model_list(model_words(text), 1);
            ASSERT_EQ(expected, counted(text, 1)) << before << " then " << run;
        }
    }
}

TEST(ReadText, AsksAPipeToHoldMore)
{
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    ASSERT_EQ(4, write(ends[1], "a b\n", 4));
    close(ends[1]);
    EXPECT_EQ("a 1\nb 1\n", counted_from(ends[0], 1, 0));
    int holds = fcntl(ends[0], F_GETPIPE_SZ);
    close(ends[0]);
    // A user other than root may not ask past the system's maximum.
    if (getuid() != 0 && holds < pipe_bytes)
        GTEST_SKIP() << "pipes here may not hold " << pipe_bytes << " bytes";
    EXPECT_EQ(pipe_bytes, holds);
}

TEST(ReadTextDeathTest, AFailedReadStops)
{
    EXPECT_EXIT(
        {
            int fd = open(".", O_RDONLY | O_DIRECTORY);
            counted_from(fd, 7, 0);
        },
        testing::ExitedWithCode(255),
        exactly("tallywords : Error : cannot read standard input: Is a directory\n"));
}

// Words of 1 to 20 letters, about half of them new and half repeats of
// earlier ones, or of the earlier text's words again after its first
// distinct_bytes: a vocabulary that grows fast, then stops.
static std::string fast_growing_text(std::mt19937 &random, size_t bytes, size_t distinct_bytes)
{
    std::vector<std::string> vocabulary;
    std::string text;
    while (text.size() < bytes) {
        std::string w;
        if (vocabulary.empty() || (text.size() < distinct_bytes && random() % 2)) {
            w = random_word(random, 1 + random() % 20);
            vocabulary.push_back(w);
        } else {
            w = vocabulary[random() % vocabulary.size()];
        }
        text += w;
        text += random() % 8 ? ' ' : '\n';
    }
    return text;
}

TEST(ReadText, ForecastsTheVocabularyOfARegularFile)
{
    std::mt19937 random(29);
    struct {
        size_t bytes;
        size_t distinct_bytes;
    } cases[] = {{14 << 20, 14 << 20}, {14 << 20, 7 << 20}};
    for (const auto &c : cases) {
        std::string text = fast_growing_text(random, c.bytes, c.distinct_bytes);
        std::vector<std::string> words = model_words(text);
        std::set<std::string> distinct(words.begin(), words.end());
        uint64_t shorts = 0;
        uint64_t mediums = 0;
        for (const std::string &w : distinct) {
            shorts += w.size() <= longest_short;
            mediums += w.size() > longest_short && w.size() <= longest_medium;
        }
        std::string expected = model_list(words, 1000003);
        // From a file: the forecast is made, within its error of the truth.
        auto t = std::make_unique<hashtable>();
        new_hashtable(t.get(), 1000003);
        int fd = memfd_with(text);
        read_text(t.get(), fd, 0);
        close(fd);
        EXPECT_NEAR(static_cast<double>(t->shorts.expected), shorts, 0.03 * shorts);
        EXPECT_NEAR(static_cast<double>(t->mediums.expected), mediums, 0.03 * mediums);
        std::string list = printed(t.get());
        free_table(t.get());
        ASSERT_TRUE(list == expected) << where_lists_part(expected, list);
        // Through a pipe, the same list without a forecast.
        ASSERT_EQ(expected, counted_through_pipe(text, 1000003, 5));
    }
}
