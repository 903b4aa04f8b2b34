// Texts crafted against the index, and random twins of the same lengths.
//
//   crafted KIND COUNT   COUNT distinct words of KIND, then all of them again
//   twin KIND COUNT      as many random words, each of the length of one of
//                        crafted's and of its kind of bytes, the same way
//
// Kinds: short, medium, long: words of 5 to 8, 9 to 16 and 17 to 40
// letters whose keys, with the seed 0 (the tests' seed), choose part 0 of
// their index and the top sixteenth of its slots. halves: words of 16
// bytes whose halves make one value of low ^ high * C, one slot whatever
// the seed for a key that takes the halves so. flips: words of 288 bytes,
// alike but for a choice in each of 18 pairs of 8-byte pieces (the top bit
// of the first, the top bit and bit 34 of the second), one slot whatever
// the seed for a key that chains 64-bit products and shifts by 29.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "table.h"

uint64_t index_seed = 0;

static uint64_t state = 20270102;

static uint64_t draw()
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

static std::string letters(uint32_t length)
{
    std::string w(length, 'a');
    for (char &c : w)
        c = static_cast<char>('a' + draw() % 26);
    return w;
}

static bool word_byte(unsigned char c)
{
    return c != 0 && c != ' ' && (c < '\t' || c > '\r');
}

// Whether a key chooses part 0 and the top sixteenth of its slots.
static bool crowded(uint64_t key)
{
    return key >> (64 - index_part_bits) == 0 && static_cast<uint32_t>(key) >= 0xF0000000u;
}

static bool crowds(const std::string &kind, const std::string &w)
{
    unsigned char bytes[64] = {};
    memcpy(bytes, w.data(), w.size());
    auto length = static_cast<uint32_t>(w.size());
    if (kind == "short")
        return crowded(short_key(short_bytes(bytes, length)));
    if (kind == "medium")
        return crowded(medium_key(load64(bytes), medium_high(bytes, length)));
    return crowded(word_key(bytes, length));
}

static std::vector<std::string> crafted(const std::string &kind, size_t count)
{
    std::unordered_set<std::string> seen;
    std::vector<std::string> words;
    std::string base = letters(288);
    for (uint64_t i = 0; words.size() < count; i++) {
        std::string w;
        if (kind == "short" || kind == "medium" || kind == "long") {
            uint32_t low = kind == "short" ? 5 : kind == "medium" ? 9 : 17;
            uint32_t high = kind == "short" ? 8 : kind == "medium" ? 16 : 40;
            w = letters(low + static_cast<uint32_t>(draw() % (high - low + 1)));
            if (!crowds(kind, w))
                continue;
        } else if (kind == "halves") {
            w.resize(16);
            for (char &c : w)
                do
                    c = static_cast<char>(draw());
                while (!word_byte(static_cast<unsigned char>(c)));
            uint64_t high;
            memcpy(&high, w.data() + 8, 8);
            uint64_t low = 0x6E6F6D6E6F6D6E6FULL ^ (high * 0xBF58476D1CE4E5B9ULL);
            memcpy(w.data(), &low, 8);
            bool valid = true;
            for (char c : w)
                valid = valid && word_byte(static_cast<unsigned char>(c));
            if (!valid)
                continue;
        } else if (kind == "flips") {
            if (i >= (uint64_t{1} << 18))
                break;
            w = base;
            for (int pair = 0; pair < 18; pair++)
                if ((i >> pair & 1) != 0) {
                    w[16 * pair + 7] ^= '\x80';
                    w[16 * pair + 15] ^= '\x80';
                    w[16 * pair + 12] ^= '\x04';
                }
        } else {
            fprintf(stderr, "crafted: no kind %s\n", kind.c_str());
            exit(2);
        }
        if (seen.insert(w).second)
            words.push_back(w);
    }
    return words;
}

// A random word of each crafted word's length and kind of bytes: a letter
// for a byte below 0x80, a byte from 0x80 up for one from there, none
// twice.
static std::vector<std::string> twins(const std::vector<std::string> &words)
{
    std::unordered_set<std::string> seen;
    std::vector<std::string> twin;
    for (const std::string &w : words) {
        std::string t;
        do {
            t = w;
            for (char &c : t)
                c = static_cast<unsigned char>(c) >= 0x80 ? static_cast<char>(0x80 + draw() % 128)
                                                          : static_cast<char>('!' + draw() % 94);
        } while (!seen.insert(t).second);
        twin.push_back(t);
    }
    return twin;
}

int main(int argc, char **argv)
{
    if (argc != 4 || (strcmp(argv[1], "crafted") != 0 && strcmp(argv[1], "twin") != 0)) {
        fprintf(stderr, "usage: crafted crafted|twin KIND COUNT\n");
        return 2;
    }
    std::vector<std::string> words = crafted(argv[2], strtoull(argv[3], nullptr, 10));
    if (strcmp(argv[1], "twin") == 0)
        words = twins(words);
    for (int pass = 0; pass < 2; pass++)
        for (const std::string &w : words) {
            fwrite(w.data(), 1, w.size(), stdout);
            putchar('\n');
        }
    return 0;
}
