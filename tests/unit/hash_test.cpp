// The number of chains, the chain hash, its fast remainder and the index key.
#include <climits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chains.h"
#include "hash.h"

// The choice of chains written out literally: odd candidates, every
// divisor from 3 while d <= c / 3, in 32-bit arithmetic truncating to zero.
static int32_t literal_nearest_prime(int32_t request)
{
    int32_t c = request;
    if (c % 2 == 0)
        c++;
    for (;;) {
        bool found = false;
        for (int32_t d = 3; d <= c / 3; d++)
            if (c / d * d == c) {
                found = true;
                break;
            }
        if (!found)
            return c;
        c += 2;
    }
}

TEST(NearestPrime, GivesTheKnownValues)
{
    struct row {
        int32_t request;
        int32_t chains;
    };
    const row rows[] = {
        {0, 1},
        {1, 1},
        {2, 3},
        {3, 3},
        {4, 5},
        {8, 11},
        {9, 11},
        {24, 29},
        {25, 29},
        {100, 101},
        {1000, 1009},
        {65536, 65537},
        {1000000, 1000003},
        {-1, -1},
        {-2, -1},
        {-10, -9},
        {INT32_MIN, INT32_MIN + 1},
        {2147483646, 2147483647},
    };
    for (const row &r : rows)
        EXPECT_EQ(r.chains, nearest_prime(r.request)) << "request " << r.request;
}

TEST(NearestPrime, AgreesWithTheLiteralTrialDivision)
{
    std::vector<std::pair<int32_t, int32_t>> ranges = {
        {-300, 12000}, {65500, 65600}, {999950, 1000010}, {INT32_MIN, INT32_MIN + 100}};
    for (auto [first, last] : ranges)
        for (int32_t request = first; request <= last; request++)
            ASSERT_EQ(literal_nearest_prime(request), nearest_prime(request))
                << "request " << request;
}

TEST(NearestPrime, LargeRequestsComplete)
{
    // Primes near the top of the range, where the literal search would
    // divide for a long time.
    struct row {
        int32_t request;
        int32_t chains;
    };
    const row rows[] = {
        {2147483647, 2147483647},
        {2147483630, 2147483647},
        {2147483629, 2147483629},
        {2147483628, 2147483629},
        {1073741824, 1073741827},
        {536870900, 536870909},
        {268435399, 268435399},
        {268435400, 268435459},
    };
    for (const row &r : rows)
        EXPECT_EQ(r.chains, nearest_prime(r.request)) << "request " << r.request;
}

TEST(Hash, GivesTheWorkedValues)
{
    struct row {
        const char *word;
        uint32_t size;
        uint32_t chain;
    };
    const row rows[] = {
        {"a", 1000003, 97},
        {"the", 1000003, 481893},
        {"The", 1000003, 350821},
        {"\xC3\xA9", 1000003, 78322},
        {"", 1000003, 0},
        {"a", 7, 6},
        {"b", 7, 0},
        {"c", 7, 1},
        {"h", 7, 6},
        {"anything", 1, 0},
        // A lone high byte wraps to 2^32 - 128 before the remainder.
        {"\x80", 1000003, 4294967168u % 1000003},
    };
    for (const row &r : rows)
        EXPECT_EQ(r.chain, hash(r.word, r.size)) << '"' << r.word << "\" in " << r.size;
}

TEST(ChainMod, AgreesWithTheRemainderOperator)
{
    std::mt19937 random(20240601);
    std::vector<uint32_t> divisors;
    for (uint32_t d = 1; d <= 3000; d++)
        divisors.push_back(d);
    for (int bit = 12; bit < 32; bit++)
        for (int delta = -3; delta <= 3; delta++)
            divisors.push_back(static_cast<uint32_t>((int64_t{1} << bit) + delta));
    for (uint32_t d : {67108859u, 67108879u, 134217689u, 268435399u, 268435459u, 536870909u,
                       1073741827u, 2147483629u, 2147483647u, 2147483648u, 4294967291u,
                       4294967295u})
        divisors.push_back(d);
    for (int i = 0; i < 1000; i++)
        divisors.push_back(random() | 1u);

    for (uint32_t d : divisors) {
        chain_divisor div = make_chain_divisor(d);
        std::vector<uint32_t> numerators = {0, 1, d - 1, d, d + 1, 2 * d - 1, 2 * d,
                                            UINT32_MAX, UINT32_MAX - 1, UINT32_MAX - d,
                                            UINT32_MAX / d * d, UINT32_MAX / d * d - 1,
                                            0x80000000u, 0x7FFFFFFFu};
        for (uint32_t n = 0; n < 64; n++)
            numerators.push_back(UINT32_MAX - n);
        for (int i = 0; i < 200; i++)
            numerators.push_back(static_cast<uint32_t>(random()));
        for (uint32_t n : numerators)
            ASSERT_EQ(n % d, chain_mod(n, div)) << n << " mod " << d;
    }
}

TEST(ChainOf, AgreesWithHash)
{
    std::mt19937 random(7);
    const uint32_t sizes[] = {1, 3, 7, 11, 101, 65537, 1000003, 67108879, 268435399, 2147483647};
    for (int i = 0; i < 3000; i++) {
        std::string word(1 + random() % 500, ' ');
        for (char &c : word)
            c = static_cast<char>(1 + random() % 255);
        uint32_t size = i % 3 == 0 ? (random() | 1u) : sizes[i % std::size(sizes)];
        const auto *bytes = reinterpret_cast<const unsigned char *>(word.data());
        ASSERT_EQ(hash(word.c_str(), size),
                  chain_of(bytes, static_cast<uint32_t>(word.size()), make_chain_divisor(size)))
            << "word of " << word.size() << " bytes in " << size;
    }
}

TEST(Base64ChainOf, AgreesWithHashOrDeclines)
{
    // Words of every length over the bytes a text of a few kinds holds;
    // every eighth has a byte of 0x80 or above somewhere, which must be
    // declined. Sizes up to the largest the whole way allows, where the
    // last step comes closest to 2^32. A word of up to 16 bytes gives the
    // same through the forms that take it as its short or medium slot holds
    // it.
    std::mt19937 random(9);
    const uint32_t sizes[] = {2, 3, 7, 101, 65537, 1000003, 16777259, max_base64_chains - 1,
                              max_base64_chains};
    for (int i = 0; i < 20000; i++) {
        std::string word(i < 500 ? 1 + i : 1 + random() % (i % 4 == 0 ? 500 : 24), ' ');
        for (char &c : word)
            c = static_cast<char>(i % 2 ? 1 + random() % 127 : 'a' + random() % 26);
        bool high = i % 8 == 7;
        if (high)
            word[random() % word.size()] = static_cast<char>(0x80 + random() % 128);
        uint32_t size = i % 5 == 0 ? 2 + random() % (max_base64_chains - 1) : sizes[i % std::size(sizes)];
        std::vector<unsigned char> bytes(word.begin(), word.end());
        bytes.resize(word.size() + 8, 0xFF); // readable, and not to be taken
        uint32_t chain = 0;
        bool done = base64_chain_of(bytes.data(), static_cast<uint32_t>(word.size()), size, &chain);
        ASSERT_EQ(!high, done) << "word of " << word.size() << " bytes";
        if (done) {
            ASSERT_EQ(hash(word.c_str(), size), chain) << "word of " << word.size() << " bytes in " << size;
        }
        if (word.size() > 16)
            continue;
        unsigned char halves[16] = {};
        memcpy(halves, word.data(), word.size());
        auto length = static_cast<uint32_t>(word.size());
        uint32_t slot_chain = 0;
        bool slot_done = length <= 8 ? short_chain_of(load64(halves), length, size, &slot_chain)
                                     : medium_chain_of(load64(halves), load64(halves + 8), length,
                                                       size, make_chain_powers(size), &slot_chain);
        ASSERT_EQ(done, slot_done) << "word of " << length << " bytes";
        ASSERT_EQ(chain, slot_chain) << "word of " << length << " bytes in " << size;
    }
}

// A word of bytes from 1 to 127 whose chain reaches size - 1 and then
// takes bytes of 127: the step closest to 2^32 that a table can take.
static std::string word_reaching_the_top(uint32_t size)
{
    std::vector<int> digits; // base 64, lowest first, then every 0 borrowed
    for (uint32_t n = size - 1; n != 0; n /= 64)
        digits.push_back(static_cast<int>(n % 64));
    for (size_t i = 0; i + 1 < digits.size(); i++)
        if (digits[i] <= 0) {
            digits[i] += 64;
            digits[i + 1]--;
        }
    while (digits.back() == 0)
        digits.pop_back();
    std::string word;
    for (size_t i = digits.size(); i-- > 0;)
        word += static_cast<char>(digits[i]);
    return word + "\x7F\x7F\x7F";
}

TEST(Base64ChainOf, HoldsAtTheLargestTableItTakes)
{
    for (uint32_t size : {max_base64_chains, max_base64_chains - 1, 1000003u, 67u}) {
        std::string word = word_reaching_the_top(size);
        std::vector<unsigned char> bytes(word.begin(), word.end());
        bytes.resize(word.size() + 8, 0);
        uint32_t chain = 0;
        ASSERT_TRUE(base64_chain_of(bytes.data(), static_cast<uint32_t>(word.size()), size, &chain));
        EXPECT_EQ(hash(word.c_str(), size), chain) << "in " << size;
        // The same word padded with bytes of 127 to 16, as a medium slot holds it.
        std::string medium = word + std::string(16 - word.size(), '\x7F');
        ASSERT_TRUE(medium_chain_of(load64(reinterpret_cast<const unsigned char *>(medium.data())),
                                    load64(reinterpret_cast<const unsigned char *>(medium.data()) + 8),
                                    16, size, make_chain_powers(size), &chain));
        EXPECT_EQ(hash(medium.c_str(), size), chain) << "16 bytes in " << size;
    }
}

// Words for chains_of, each in bytes of its own with 8 readable bytes past
// its end that are not to be taken.
struct padded_words {
    std::vector<std::string> text;
    std::vector<std::vector<unsigned char>> bytes;
    std::vector<const unsigned char *> word;
    std::vector<uint32_t> length;
};

static void add_word(padded_words &w, const std::string &word)
{
    w.text.push_back(word);
    std::vector<unsigned char> bytes(word.begin(), word.end());
    bytes.resize(word.size() + 8, 0x80);
    w.bytes.push_back(std::move(bytes));
    w.length.push_back(static_cast<uint32_t>(word.size()));
}

TEST(ChainsOf, AgreesWithHash)
{
    // Lengths mixed, so that lanes take new words at different steps, and
    // numbers of words below, at and past the lanes' count. Bytes of 0x80
    // and above wrap a step round 2^32 wherever the remainder before is 0
    // or 1, as it often is in the small tables; the words reaching a
    // table's top take the step closest to 2^32.
    std::mt19937 random(13);
    const uint32_t sizes[] = {
        1,        3,         7,         101, 65537, 1000003, max_base64_chains - 1, max_base64_chains,
        67108879, 268435399, 2147483647};
    const int counts[] = {0, 1, 3, 4, 5, 31, 32, 33, 65, 1000};
    for (uint32_t size : sizes) {
        chain_divisor div = make_chain_divisor(size);
        for (int count : counts) {
            padded_words w;
            for (int i = 0; i < count; i++) {
                size_t length = i % 7 == 0 ? 1 + random() % 500 : 1 + random() % 40;
                std::string word(length, ' ');
                for (char &c : word)
                    c = static_cast<char>(i % 3 == 0 ? 1 + random() % 255 : 0x80 + random() % 128);
                add_word(w, i % 50 == 49 && size > 1 ? word_reaching_the_top(size) : word);
            }
            for (const auto &bytes : w.bytes)
                w.word.push_back(bytes.data());
            std::vector<uint32_t> chain(w.word.size() + 1, 0);
            std::vector<uint32_t> portable(w.word.size() + 1, 0);
            chains_of(w.word.data(), w.length.data(), count, div, chain.data());
            chains_of_portable(w.word.data(), w.length.data(), count, div, portable.data());
            for (int i = 0; i < count; i++) {
                uint32_t expected = hash(w.text[i].c_str(), size);
                ASSERT_EQ(expected, chain[i]) << "word " << i << " of " << count << " in " << size;
                ASSERT_EQ(expected, portable[i])
                    << "portable, word " << i << " of " << count << " in " << size;
            }
        }
    }
}

TEST(WordKey, DependsOnlyOnTheWordsBytes)
{
    std::mt19937 random(11);
    for (uint32_t length = 1; length <= 500; length++) {
        std::vector<unsigned char> a(length + 8), b(length + 8);
        for (uint32_t i = 0; i < length; i++)
            a[i] = b[i] = static_cast<unsigned char>(random());
        for (uint32_t i = length; i < length + 8; i++) {
            a[i] = static_cast<unsigned char>(random());
            b[i] = static_cast<unsigned char>(~a[i]);
        }
        ASSERT_EQ(word_key(a.data(), length), word_key(b.data(), length)) << length;
    }
}
