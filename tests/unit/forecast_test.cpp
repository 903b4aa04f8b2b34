// The vocabulary sketch and the forecast made from it: estimates against
// the true number of distinct words, and the words of a text, of a table
// and of a file taken as the counter takes them.
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edges.h"
#include "table.h"
#include "test_util.h"
#include "forecast.h"

// A word of 1 to 16 bytes as its slot holds it.
static void sketch_string(vocabulary_sketch *s, const std::string &w)
{
    unsigned char bytes[32] = {};
    memcpy(bytes, w.data(), w.size());
    auto length = static_cast<uint32_t>(w.size());
    if (length <= longest_short)
        sketch_word(s, 0, short_bytes(bytes, length), 0);
    else
        sketch_word(s, 1, load64(bytes), medium_high(bytes, length));
}

TEST(VocabularySketch, EstimatesDistinctWordsWithinTwoPercent)
{
    std::mt19937 random(7);
    for (uint32_t distinct : {1u, 40u, 3000u, 60000u, 1000000u}) {
        for (uint32_t length : {5u, 12u}) {
            auto s = std::make_unique<vocabulary_sketch>();
            new_sketch(s.get());
            std::set<std::string> words;
            while (words.size() < distinct)
                words.insert(random_word(random, length));
            // Each word once, then about half of them again: repeats add nothing.
            for (const std::string &w : words)
                sketch_string(s.get(), w);
            for (const std::string &w : words)
                if (random() % 2)
                    sketch_string(s.get(), w);
            uint32_t row = length <= longest_short ? 0 : 1;
            double got = static_cast<double>(sketch_estimate(s.get(), row));
            EXPECT_NEAR(got, distinct, std::max(2.0, 0.02 * distinct))
                << distinct << " words of " << length << " bytes";
            EXPECT_EQ(0u, sketch_estimate(s.get(), 1 - row));
        }
    }
}

// The estimate computes its powers of two and its logarithm without the
// mathematics library; against that library's, over registers set by hand:
// some empty (the count from the empty ones), or all of one rank.
TEST(VocabularySketch, EstimateMatchesTheFormulaOverRegistersSetByHand)
{
    const double m = sketch_registers;
    const double alpha = 0.7213 / (1 + 1.079 / m);
    for (uint32_t zeros : {1u, 2u, 3u, 100u, 5000u, 16383u, 16384u}) {
        auto s = std::make_unique<vocabulary_sketch>();
        new_sketch(s.get());
        for (uint32_t i = zeros; i < sketch_registers; i++)
            s->registers[0][i] = 1;
        double expected = m * std::log(m / zeros);
        EXPECT_NEAR(static_cast<double>(sketch_estimate(s.get(), 0)), expected, 1.0)
            << zeros << " empty registers";
    }
    for (uint8_t rank : {1, 2, 7, 20, 40}) {
        auto s = std::make_unique<vocabulary_sketch>();
        new_sketch(s.get());
        memset(s->registers[0], rank, sizeof s->registers[0]);
        double expected = alpha * m * std::ldexp(1.0, rank);
        EXPECT_NEAR(static_cast<double>(sketch_estimate(s.get(), 0)), expected,
                    std::max(1.0, expected * 1e-12))
            << "every register at rank " << int{rank};
    }
}

// The registers of the sketch's two estimated rows, for comparing sketches.
static std::vector<uint8_t> estimated_rows(const vocabulary_sketch &s)
{
    return std::vector<uint8_t>(&s.registers[0][0], &s.registers[2][0]);
}

TEST(VocabularySketch, ATextsWordsAreSketchedAsTheirSlotsHoldThem)
{
    // Words of 1 to 24 bytes between runs of all six white-space bytes,
    // over several chunks, so that words cross the chunks' edges.
    std::mt19937 random(11);
    const std::string spaces = " \t\n\v\f\r";
    std::string text = "\n\n";
    auto from_words = std::make_unique<vocabulary_sketch>();
    new_sketch(from_words.get());
    while (text.size() < 5 * chunk_bytes) {
        std::string w = random_word(random, 1 + random() % 24);
        text += w;
        for (uint32_t n = 1 + random() % 3; n > 0; n--)
            text += spaces[random() % spaces.size()];
        if (w.size() <= longest_medium)
            sketch_string(from_words.get(), w);
    }
    std::string last = random_word(random, 11); // ends the text with no white space
    text += last;
    sketch_string(from_words.get(), last);
    std::vector<unsigned char> bytes(text.begin(), text.end());
    bytes.resize(text.size() + word_slack, 0);
    auto from_text = std::make_unique<vocabulary_sketch>();
    new_sketch(from_text.get());
    sketch_text(from_text.get(), bytes.data(), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(estimated_rows(*from_words), estimated_rows(*from_text));
}

TEST(VocabularySketch, ATablesWordsAreSketchedFromTheirSlots)
{
    std::mt19937 random(13);
    auto t = std::make_unique<hashtable>();
    new_hashtable(t.get(), 1009);
    auto expected = std::make_unique<vocabulary_sketch>();
    new_sketch(expected.get());
    for (int i = 0; i < 200000; i++) {
        std::string w = random_word(random, 1 + random() % 16);
        count_word(t.get(), w);
        sketch_string(expected.get(), w);
    }
    auto got = std::make_unique<vocabulary_sketch>();
    new_sketch(got.get());
    sketch_table(got.get(), t.get());
    EXPECT_EQ(estimated_rows(*expected), estimated_rows(*got));
    free_table(t.get());
}

// A text of distinct words of 1 to 16 bytes, one to a line, with the
// number of each kind.
struct word_text {
    std::string text;
    uint64_t shorts;
    uint64_t mediums;
};

static word_text distinct_words(std::mt19937 &random, uint32_t count)
{
    std::set<std::string> words;
    while (words.size() < count)
        words.insert(random_word(random, 1 + random() % 16));
    word_text w{"", 0, 0};
    for (const std::string &word : words) {
        w.text += word + "\n";
        (word.size() <= longest_short ? w.shorts : w.mediums)++;
    }
    return w;
}

TEST(ForecastVocabulary, CountsTheRestOfTheFileWithTheTablesWords)
{
    // The table holds the first half of the words; the file's other half
    // comes with half of the first again, which add nothing.
    std::mt19937 random(17);
    word_text all = distinct_words(random, 400000);
    size_t half = all.text.find('\n', all.text.size() / 2) + 1;
    auto t = std::make_unique<hashtable>();
    new_hashtable(t.get(), 1009);
    for (size_t line = 0; line < half;) {
        size_t end = all.text.find('\n', line);
        count_word(t.get(), all.text.substr(line, end - line));
        line = end + 1;
    }
    std::string file = all.text + all.text.substr(0, half / 2);
    int fd = memfd_with(file);
    forecast_vocabulary(t.get(), fd, static_cast<off_t>(half), static_cast<off_t>(file.size()));
    EXPECT_NEAR(static_cast<double>(t->shorts.expected), all.shorts, 0.02 * all.shorts);
    EXPECT_NEAR(static_cast<double>(t->mediums.expected), all.mediums, 0.02 * all.mediums);
    // The forecast reads the file where it lies and leaves its offset.
    EXPECT_EQ(0, lseek(fd, 0, SEEK_CUR));
    close(fd);
    free_table(t.get());
}

TEST(ForecastVocabulary, LeavesOutABlockThatHoldsANul)
{
    // Words cut short by a NUL are fewer than the sketch would see: a block
    // that holds one is not sketched at all, so the forecast stays below
    // the text's true vocabulary.
    std::mt19937 random(19);
    word_text all = distinct_words(random, 100000);
    std::string file = all.text;
    file[file.size() / 2] = '\0';
    auto t = std::make_unique<hashtable>();
    new_hashtable(t.get(), 1009);
    int fd = memfd_with(file);
    forecast_vocabulary(t.get(), fd, 0, static_cast<off_t>(file.size()));
    uint64_t total = all.shorts + all.mediums;
    uint64_t got = t->shorts.expected + t->mediums.expected;
    EXPECT_LT(got, total * 85 / 100);
    EXPECT_GT(got, total * 60 / 100);
    close(fd);
    free_table(t.get());
}

TEST(ForecastVocabulary, StopsWhereTheVocabularyStopsGrowing)
{
    // After the table's words, the file's rest holds new words, then 20 MB
    // of those words again, then more new words: the forecast stops within
    // the repeats, short of the last words, which the indexes then grow to
    // step by step.
    std::mt19937 random(31);
    word_text first = distinct_words(random, 200000);
    word_text later = distinct_words(random, 200000);
    std::string file = first.text;
    while (file.size() < first.text.size() + (20 << 20))
        file += first.text;
    file += later.text;
    auto t = std::make_unique<hashtable>();
    new_hashtable(t.get(), 1009);
    int fd = memfd_with(file);
    forecast_vocabulary(t.get(), fd, 0, static_cast<off_t>(file.size()));
    uint64_t words = t->shorts.expected + t->mediums.expected;
    uint64_t distinct = first.shorts + first.mediums;
    EXPECT_NEAR(static_cast<double>(words), distinct, 0.02 * distinct);
    close(fd);
    free_table(t.get());
}

TEST(ForecastVocabulary, LeavesTheTableAsItWasWhenAReadFails)
{
    auto t = std::make_unique<hashtable>();
    new_hashtable(t.get(), 1009);
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    forecast_vocabulary(t.get(), ends[0], 0, 1 << 20); // a pipe cannot be read at an offset
    EXPECT_EQ(0u, t->shorts.expected);
    EXPECT_EQ(0u, t->mediums.expected);
    close(ends[0]);
    close(ends[1]);
    free_table(t.get());
}

TEST(ForecastVocabulary, IsWorthItOnlyForALargeFastGrowingVocabularyWithTextToCome)
{
    const uint64_t memory = uint64_t{16} << 30;
    struct {
        uint64_t words;
        uint64_t read;
        uint64_t left;
        bool worth;
    } cases[] = {
        {1 << 18, 1 << 20, 1 << 20, true},           // a new word in every 4 bytes
        {1 << 18, 64 << 18, 64 << 18, true},         // in every 64
        {1 << 18, (64 << 18) + 1, 100 << 20, false}, // in fewer: natural text
        {(1 << 18) - 1, 1 << 20, 1 << 30, false},    // too few words yet
        {1 << 20, 16 << 20, (16 << 20) - 1, false},  // less to come than was read
        {1 << 20, 16 << 20, memory / 4, true},       // as much as the page cache keeps
        {1 << 20, 16 << 20, memory / 4 + 1, false},  // more: it would be read twice
    };
    for (const auto &c : cases) {
        hashtable t{};
        t.words = c.words;
        EXPECT_EQ(c.worth, worth_forecast(&t, c.read, c.left, memory))
            << c.words << " words in " << c.read << " bytes, " << c.left << " to come";
    }
}

TEST(ForecastGrowth, EachPartGrowsOnceToItsShareOfTheForecast)
{
    // With the vocabulary forecast, a part's first growth takes it to the
    // slots its share needs, and it grows no more; the list is unchanged.
    std::mt19937 random(23);
    for (uint32_t length : {7u, 13u}) {
        std::set<std::string> words;
        while (words.size() < 100000)
            words.insert(random_word(random, length - random() % 3));
        auto t = std::make_unique<hashtable>();
        new_hashtable(t.get(), 1009);
        (length <= longest_short ? t->shorts.expected : t->mediums.expected) = words.size();
        std::vector<std::string> counted;
        for (const std::string &w : words) {
            for (int n = 0; n < 1 + static_cast<int>(w[0] % 3); n++) {
                count_word(t.get(), w);
                counted.push_back(w);
            }
        }
        EXPECT_EQ(uint64_t{index_parts}, length <= longest_short ? t->shorts.grows : t->mediums.grows);
        EXPECT_EQ(model_list(counted, 1009), printed(t.get())) << "words of about " << length;
        free_table(t.get());
    }
}
