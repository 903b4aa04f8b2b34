#include "chain_sort.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "memory.h"

// Records are ordered by chain through scratch of at most this many
// records, so that ordering the list takes little memory beyond them: a
// larger list is first split in place by its chains' high bits, until each
// part fits the scratch.
constexpr uint64_t max_scratch = uint64_t{1} << 20;
constexpr int chain_digit = 11; // bits of the chain ordered at a time

static uint32_t digit_of(uint64_t record, int shift, uint32_t mask)
{
    return static_cast<uint32_t>(record >> (32 + shift)) & mask;
}

// Counts records by their digit, and gives each digit the place where
// its records start in order.
static void count_digits(const uint64_t *records, uint64_t count, int shift, uint32_t buckets,
                         uint64_t *start)
{
    memset(start, 0, buckets * sizeof start[0]);
    for (uint64_t i = 0; i < count; i++)
        start[digit_of(records[i], shift, buckets - 1)]++;
    uint64_t sum = 0;
    for (uint32_t d = 0; d < buckets; d++) {
        uint64_t c = start[d];
        start[d] = sum;
        sum += c;
    }
}

// Stable radix sort of records on the chain's bits below high, the low
// bits first, through scratch of count records.
static void sort_low_bits(uint64_t *records, uint64_t count, int high, uint64_t *scratch)
{
    static uint64_t start[1 << chain_digit];
    uint64_t *from = records, *to = scratch;
    for (int shift = 0; shift < high; shift += chain_digit) {
        uint32_t buckets = 1u << std::min(chain_digit, high - shift);
        uint32_t mask = buckets - 1;
        count_digits(from, count, shift, buckets, start);
        for (uint64_t i = 0; i < count; i++)
            to[start[digit_of(from[i], shift, mask)]++] = from[i];
        std::swap(from, to);
    }
    if (from != records)
        memcpy(records, from, count * sizeof(uint64_t));
}

// Orders records on the chain's bits below high. A list longer than the
// scratch is split in place by the top bits of those, each record swapped
// straight into its part (words of one chain may change places: each
// chain is ordered by its words' bytes when written), and each part is
// then ordered on the bits below. Ordered in one list, the records are
// written in one pass.
static void sort_in_parts(uint64_t *records, uint64_t count, int high, uint64_t *scratch,
                          uint64_t room)
{
    if (high <= 0 || count < 2)
        return;
    if (count <= room) {
        sort_low_bits(records, count, high, scratch);
        return;
    }
    // The top digit is what is left over above whole digits, so that the
    // split, whose swaps go to as many places as it has parts, uses as few
    // as it can, and a part that fits the scratch is ordered in whole
    // digits.
    int top = high - chain_digit * ((high - 1) / chain_digit);
    int shift = high - top;
    uint32_t buckets = 1u << (high - shift);
    uint32_t mask = buckets - 1;
    uint64_t next[1 << chain_digit]; // where a part's next record goes
    uint64_t end[1 << chain_digit];
    count_digits(records, count, shift, buckets, next);
    for (uint32_t d = 0; d < buckets; d++)
        end[d] = d + 1 < buckets ? next[d + 1] : count;
    // A part's next place is fetched a line or two ahead: the swaps wait on
    // each other, and the parts' places move through memory one by one.
    constexpr uint64_t place_ahead = 16;
    for (uint32_t d = 0; d < buckets; d++) {
        while (next[d] < end[d]) {
            uint64_t record = records[next[d]];
            uint32_t to = digit_of(record, shift, mask);
            while (to != d) {
                __builtin_prefetch(&records[std::min(next[to] + place_ahead, count - 1)], 1);
                std::swap(record, records[next[to]++]);
                to = digit_of(record, shift, mask);
            }
            records[next[d]++] = record;
        }
    }
    uint64_t first = 0;
    for (uint32_t d = 0; d < buckets; d++) {
        sort_in_parts(records + first, end[d] - first, shift, scratch, room);
        first = end[d];
    }
}

void sort_by_chain(uint64_t *records, uint64_t count, int high)
{
    uint64_t room = std::min(count, max_scratch);
    auto *scratch = static_cast<uint64_t *>(new_large(static_cast<int64_t>(room * sizeof(uint64_t))));
    // The first pass scatters to every line of the scratch: cleared first,
    // in whole lines, they are at hand rather than each read in for its
    // first record.
    memset(scratch, 0, room * sizeof(uint64_t));
    sort_in_parts(records, count, high, scratch, room);
    free_large(scratch);
}
