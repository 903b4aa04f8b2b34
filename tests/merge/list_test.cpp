// The list reader's quick arithmetic against the obvious: the remainder of
// 64-bit numbers against %, and the chain of every line against hash().
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>

#include "hash.h"
#include "list.h"

TEST(WideMod, AgreesWithTheRemainderOperator)
{
    std::mt19937_64 rng(38);
    const uint32_t divisors[] = {1, 2, 3, 7, 64, 65537, 1000003, (1u << 26) - 5, 268435399,
                                 2147483647, 4294967291u, 4294967295u};
    for (uint32_t d : divisors) {
        wide_divisor div = make_wide_divisor(d);
        const uint64_t edges[] = {0, 1, d - 1ull, d, d + 1ull, UINT32_MAX, 1ull << 32,
                                  (1ull << 56) - 1, UINT64_MAX - 1, UINT64_MAX};
        for (uint64_t n : edges)
            EXPECT_EQ(n % d, wide_mod(n, div)) << n << " mod " << d;
        for (int i = 0; i < 100000; i++) {
            uint64_t n = rng() >> (rng() % 64);
            ASSERT_EQ(n % d, wide_mod(n, div)) << n << " mod " << d;
        }
    }
}

// Reads text as a list in a table of request chains; returns the lines' chains.
static std::vector<uint32_t> chains_of_lines(const std::string &text, int32_t request)
{
    int fd = memfd_create("list_test", 0);
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    lseek(fd, 0, SEEK_SET);
    list_order o;
    new_list_order(&o, request);
    list_input in;
    new_list(&in, fd, "test", 1 << 13);
    std::vector<uint32_t> chains;
    for (next_line(&in, &o); !in.exhausted; next_line(&in, &o))
        chains.push_back(in.chain);
    free(in.buffer);
    close(fd);
    return chains;
}

TEST(ListReader, TakesEveryLinesChainAsHashDoes)
{
    // Words of 1 to 40 bytes, some with bytes of 0x80 and above, in the
    // order of each table, for tables on both sides of max_base64_chains.
    std::mt19937 rng(5);
    const int32_t requests[] = {0, 7, 65536, 1000000, max_base64_chains, max_base64_chains + 2,
                                268435399};
    for (int32_t request : requests) {
        uint32_t size = static_cast<uint32_t>(nearest_prime(request));
        std::vector<std::pair<uint32_t, std::string>> words;
        for (int i = 0; i < 3000; i++) {
            std::string w;
            int length = 1 + static_cast<int>(rng() % 40);
            bool high = rng() % 4 == 0;
            for (int k = 0; k < length; k++)
                w += static_cast<char>(high && rng() % 3 == 0 ? 0x80 + rng() % 128
                                       : rng() % 4 == 0  ? 0x21 + rng() % 95
                                                         : 'a' + rng() % 26);
            words.emplace_back(hash(w.c_str(), size), w);
        }
        // The largest bytes below 0x80 at every length the quick chain takes.
        for (int length = 1; length <= 17; length++)
            for (char c : {'\x7f', '~', '!'})
                words.emplace_back(hash(std::string(length, c).c_str(), size), std::string(length, c));
        std::sort(words.begin(), words.end(), [](const auto &a, const auto &b) {
            return a.first != b.first ? a.first < b.first
                                      : std::lexicographical_compare(
                                            a.second.begin(), a.second.end(), b.second.begin(),
                                            b.second.end(), [](char x, char y) {
                                                return static_cast<unsigned char>(x) <
                                                       static_cast<unsigned char>(y);
                                            });
        });
        words.erase(std::unique(words.begin(), words.end()), words.end());
        std::string text;
        std::vector<uint32_t> expected;
        for (const auto &[chain, w] : words) {
            text += w + " 1\n";
            expected.push_back(chain);
        }
        EXPECT_EQ(expected, chains_of_lines(text, request)) << "request " << request;
    }
}
