// The chain hash that fixes the list's order, the choice of the number of
// chains, and the index hash that finds a word while counting.
#pragma once

#include <cstdint>

#include "word.h"

// Smallest prime not below request for requests of 3 or more; 0 and 1 give
// 1, 2 gives 3, a negative request gives itself made odd.
int32_t nearest_prime(int32_t request);

// Chain index of a NUL-terminated word in a table of size chains: each
// byte read as a signed 8-bit value, h = (h * 64 + byte) mod 2^32, then
// h = h mod size, after every byte.
uint32_t hash(const char *word, uint32_t size);

// Remainder by a fixed divisor through two multiplications, exact for every
// 32-bit numerator and divisor: n mod d = ((m * n mod 2^64) * d) >> 64 with
// m = floor((2^64 - 1) / d) + 1.
struct chain_divisor {
    uint64_t m;
    uint32_t d;
};

chain_divisor make_chain_divisor(uint32_t d);

inline uint32_t chain_mod(uint32_t n, chain_divisor div)
{
    uint64_t low = div.m * n;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * div.d) >> 64);
}

// One byte of the chain hash: h = (h * 64 + byte) mod 2^32 mod the divisor.
inline uint32_t chain_step(uint32_t h, unsigned char byte, chain_divisor div)
{
    // The chain hash reads bytes as signed: 0xC3 counts as -61.
    int32_t s = static_cast<signed char>(byte);
    return chain_mod(h * 64 + static_cast<uint32_t>(s), div);
}

// The chain hash's remainder after a word's bytes, from remainder h.
inline uint32_t chain_from(uint32_t h, const unsigned char *word, uint32_t length,
                           chain_divisor div)
{
    for (uint32_t i = 0; i < length; i++)
        h = chain_step(h, word[i], div);
    return h;
}

// hash() for a word given by its bytes and length, with the fast remainder.
inline uint32_t chain_of(const unsigned char *word, uint32_t length, chain_divisor div)
{
    return chain_from(0, word, length, div);
}

// The top bit of each byte of a loaded 8-byte group: a word whose bytes
// all lie below 0x80 has none of them set.
constexpr uint64_t byte_top_bits = 0x8080808080808080ULL;

// Tables of up to this many chains keep h * 64 + byte below 2^32 for
// every remainder h and every byte below 0x80.
constexpr uint32_t max_base64_chains = (1u << 26) - 2;

// The number that count bytes of x, loaded little endian, each below
// 0x80, make in base 64, the first byte highest; count is 1 to 8.
inline uint64_t base64_value(uint64_t x, uint32_t count)
{
    uint64_t y = __builtin_bswap64(x) >> (64 - 8 * count);
    y = (y & 0x00FF00FF00FF00FFULL) + ((y >> 8) & 0x00FF00FF00FF00FFULL) * 64;
    y = (y & 0x0000FFFF0000FFFFULL) + ((y >> 16) & 0x0000FFFF0000FFFFULL) * 4096;
    return (y & 0xFFFFFFFFULL) + (y >> 32) * 16777216;
}

// hash() for a word without a byte of 0x80 or above, in a table of up to
// max_base64_chains chains, a few bytes at a time: while no byte is
// negative and no step passes 2^32, the remainder after every byte is the
// remainder of the number the bytes make in base 64, so that one remainder
// serves 8 bytes, then 6 at a time. False, with no chain, for a word with
// a byte of 0x80 or above. Loads 8 bytes at a time (see the slack rule).
inline bool base64_chain_of(const unsigned char *word, uint32_t length, uint32_t size,
                           uint32_t *chain)
{
    constexpr uint64_t powers[9] = {1, 64, 4096, 262144, 16777216, 1073741824,
                                    68719476736ULL, 4398046511104ULL, 281474976710656ULL};
    uint64_t h = 0;
    uint32_t piece = 8; // h * 64^6 stays below 2^62 once h is a remainder
    for (uint32_t at = 0; at < length; at += piece, piece = 6) {
        uint32_t count = length - at < piece ? length - at : piece;
        uint64_t x = load64(word + at) & low_bytes(count);
        if ((x & byte_top_bits) != 0)
            return false;
        h = (h * powers[count] + base64_value(x, count)) % size;
    }
    *chain = static_cast<uint32_t>(h);
    return true;
}

// base64_chain_of for a word of 1 to 8 bytes, loaded little endian and
// padded with zeros, in one remainder.
inline bool short_chain_of(uint64_t word, uint32_t length, uint32_t size, uint32_t *chain)
{
    if ((word & byte_top_bits) != 0)
        return false;
    *chain = static_cast<uint32_t>(base64_value(word, length) % size);
    return true;
}

// The powers of 64 from 64^0 to 64^8, each reduced by a table's size.
struct chain_powers {
    uint64_t of[9];
};

inline chain_powers make_chain_powers(uint32_t size)
{
    chain_powers p{};
    p.of[0] = 1 % size;
    for (int i = 1; i < 9; i++)
        p.of[i] = p.of[i - 1] * 64 % size;
    return p;
}

// base64_chain_of for a word of 9 to 16 bytes, its first 8 and the rest
// loaded little endian and padded with zeros, in two remainders: the
// number the bytes make in base 64 is the first 8 bytes' times 64 to the
// power of the rest's count, plus the rest's, and the first 8 bytes'
// remainder times the power's stays below 2^52.
inline bool medium_chain_of(uint64_t low, uint64_t high, uint32_t length, uint32_t size,
                            const chain_powers &powers, uint32_t *chain)
{
    if (((low | high) & byte_top_bits) != 0)
        return false;
    uint32_t rest = length - 8;
    uint64_t h = base64_value(low, 8) % size;
    *chain = static_cast<uint32_t>((h * powers.of[rest] + base64_value(high, rest)) % size);
    return true;
}

// A number drawn for each run that every index key mixes in. With none, a
// text of words chosen to share a slot makes each new word's probe cross
// all the words before it, in time that grows with their square. The
// list's order is the chain hash's, which the seed does not touch. It is
// 0 until draw_index_seed, so that a test's layout repeats.
extern uint64_t index_seed;

// Draws the index seed from the system's random source; a table's indexes
// use one seed throughout, so this comes before any table is made.
void draw_index_seed();

// The index keys' multipliers: odd, their bits spread evenly. The first is
// 2^64 divided by the golden ratio.
constexpr uint64_t index_multiplier_a = 0x9E3779B97F4A7C15ULL;
constexpr uint64_t index_multiplier_b = 0xBF58476D1CE4E5B9ULL;
constexpr uint64_t index_multiplier_c = 0x94D049BB133111EBULL;

// The one mixing step of every index key: an 8-byte piece of a word, the
// seed (or a long word's state, which holds it) already mixed in, is
// multiplied out to 128 bits and the product's halves folded together, so
// that every bit of the piece and of the seed reaches every bit of the
// key. The seed goes in before the multiply: mixed in after it, or only by
// a final XOR, it leaves the differences between words' keys as they are,
// and words chosen to collide under one seed collide under all. A 64-bit
// product alone carries a difference in a piece's top bit to its own top
// bit only, whatever the seed.
inline uint64_t index_mix(uint64_t piece, uint64_t multiplier)
{
    unsigned __int128 product = static_cast<unsigned __int128>(piece) * multiplier;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// Key of 16 bytes of a word as two 8-byte halves, each with state mixed
// in before its multiply: the two multiplies run side by side.
inline uint64_t index_pair(uint64_t low, uint64_t high, uint64_t state)
{
    return index_mix(low ^ state, index_multiplier_a) ^ index_mix(high ^ state, index_multiplier_b);
}

// Index key of a word of 1 to 500 bytes; reads up to 7 bytes past the
// word's end, which the caller's buffer must hold. Its high bits choose a
// part of the index, its low bits a slot. The word's length, mixed with
// the seed, starts the state, so that no text can choose words of two
// lengths whose states agree; each 16 bytes but the last 1 to 16 are mixed
// into it in turn, and the last as index_pair does.
inline uint64_t word_key(const unsigned char *word, uint32_t length)
{
    uint64_t state = index_mix(index_seed ^ length, index_multiplier_c);
    for (; length > 16; word += 16, length -= 16)
        state = index_pair(load64(word), load64(word + 8), state);
    // The last 1 to 16 bytes as two pieces, the second 0 for a last 8 bytes
    // or fewer, loaded then from the first's place so as to read no more
    // than 7 bytes past the word.
    uint32_t rest = length > 8 ? length - 8 : 0;
    uint64_t low = load64(word) & low_bytes(length);
    uint64_t high = load64(word + (rest > 0 ? 8 : 0)) & byte_masks[rest];
    return index_pair(low, high, state);
}

// Index key of a short word's bytes: its high 4 bits choose a part, its
// low 32 a slot, and every byte of the word and of the seed reaches both.
inline uint64_t short_key(uint64_t word)
{
    return index_mix(word ^ index_seed, index_multiplier_a);
}

// Index key of a medium word's bytes: each half mixed with the seed before
// its multiply, so that words whose halves combine alike under one seed
// are apart under another.
inline uint64_t medium_key(uint64_t low, uint64_t high)
{
    return index_pair(low, high, index_seed);
}
