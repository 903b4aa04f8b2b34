#include "forecast.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "edges.h"
#include "memory.h"
#include "ul.h"

void new_sketch(vocabulary_sketch *s)
{
    memset(s->registers, 0, sizeof s->registers);
}

// Mixed as the medium words' index key, with the index seed, so that no
// text can choose words that crowd the sketch's high ranks.
static uint64_t sketch_hash(uint64_t low, uint64_t high)
{
    return index_pair(low, high, index_seed);
}

// A hash's register is its high bits, its rank one more than the zeros
// that lead the rest. A register is stored only when it rises, which soon
// is seldom.
static void sketch_hashed(vocabulary_sketch *s, uint32_t row, uint64_t h)
{
    auto r = static_cast<uint32_t>(h >> (64 - sketch_bits));
    // The bit set past the rest keeps the count of zeros defined.
    uint64_t rest = (h << sketch_bits) | (uint64_t{1} << (sketch_bits - 1));
    auto rank = static_cast<uint8_t>(__builtin_clzll(rest) + 1);
    uint8_t &reg = s->registers[row][r];
    if (rank > reg)
        reg = rank;
}

void sketch_word(vocabulary_sketch *s, uint32_t row, uint64_t low, uint64_t high)
{
    sketch_hashed(s, row, sketch_hash(low, high));
}

// Words hashed before their registers are updated, so that the hashes of
// a chunk's words are computed side by side. A chunk holds at most half as
// many words as bytes.
struct hashed_words {
    uint64_t hash[chunk_bytes / 2 + 2]; // the hash, its row in the low 2 bits
    uint32_t used;
};

static void add_word(hashed_words *w, const unsigned char *word, uint32_t bytes)
{
    uint32_t rest = bytes > longest_short ? bytes - longest_short : 0;
    uint64_t low = load64(word) & byte_masks[std::min(bytes, longest_short)];
    uint64_t high = load64(word + longest_short) & byte_masks[std::min(rest, longest_short)];
    // Arithmetic, not a branch: the kinds of words follow the text.
    uint64_t row =
        static_cast<uint64_t>(bytes > longest_short) + static_cast<uint64_t>(bytes > longest_medium);
    w->hash[w->used++] = (sketch_hash(low, high) & ~uint64_t{3}) | row;
}

static void sketch_hashes(vocabulary_sketch *s, hashed_words *w)
{
    for (uint32_t i = 0; i < w->used; i++)
        sketch_hashed(s, static_cast<uint32_t>(w->hash[i] & 3), w->hash[i] & ~uint64_t{3});
    w->used = 0;
}

void sketch_text(vocabulary_sketch *s, const unsigned char *text, uint32_t length)
{
    hashed_words words;
    words.used = 0;
    walk_end left = walk_runs(text, length, [&](const chunk_runs &c) {
        if (c.ends_earlier_run)
            add_word(&words, text + c.earlier_start, c.earlier_end - c.earlier_start);
        for (const uint16_t *e = c.pairs; e < c.pairs_end; e += 2)
            add_word(&words, text + c.chunk + e[0], static_cast<uint32_t>(e[1] - e[0]));
        sketch_hashes(s, &words);
    });
    if (left.in_word)
        add_word(&words, text + left.start, length - left.start);
    sketch_hashes(s, &words);
}

void sketch_table(vocabulary_sketch *s, const hashtable *t)
{
    for (const index_part<short_slot> &p : t->shorts.parts)
        for (uint32_t i = 0; i < p.capacity; i++)
            if (!is_empty(p.slots[i]))
                sketch_word(s, 0, p.slots[i].word, 0);
    for (const index_part<medium_slot> &p : t->mediums.parts)
        for (uint32_t i = 0; i < p.capacity; i++)
            if (!is_empty(p.slots[i]))
                sketch_word(s, 1, p.slots[i].low, p.slots[i].high);
}

// The estimate's two functions of doubles are built from their bits, so
// that the tool loads no mathematics library for them.

// 2 to the power -rank, exactly.
static double inverse_power_of_two(uint8_t rank)
{
    return std::bit_cast<double>(static_cast<uint64_t>(1023 - rank) << 52);
}

// The natural logarithm of a positive normal x, to double precision: with
// x = f * 2^e and f from 1/2 to 1, ln f = 2 atanh z for z = (f - 1) / (f +
// 1), at most 1/3 in size, whose series of odd powers has converged after
// 20 terms.
static double natural_log(double x)
{
    auto bits = std::bit_cast<uint64_t>(x);
    auto e = static_cast<int>((bits >> 52) & 0x7FF) - 1022;
    double f = std::bit_cast<double>((bits & ~(uint64_t{0x7FF} << 52)) | (uint64_t{1022} << 52));
    double z = (f - 1) / (f + 1);
    double z2 = z * z;
    double power = z;
    double sum = 0;
    for (int k = 1; k < 40; k += 2) {
        sum += power / k;
        power *= z2;
    }
    return 2 * sum + e * 0.693147180559945309417;
}

uint64_t sketch_estimate(const vocabulary_sketch *s, uint32_t row)
{
    double sum = 0;
    uint32_t zeros = 0;
    for (uint8_t reg : s->registers[row]) {
        sum += inverse_power_of_two(reg);
        zeros += reg == 0;
    }
    double m = sketch_registers;
    double estimate = 0.7213 / (1 + 1.079 / m) * m * m / sum;
    // Few words leave registers empty, which count them more closely.
    if (estimate <= 2.5 * m && zeros > 0)
        estimate = m * natural_log(m / zeros);
    return static_cast<uint64_t>(estimate);
}

// A forecast reads the rest of the file once more, which pays where the
// indexes would otherwise grow many times over: past this many words, with
// a new word in every so many bytes read or fewer.
constexpr uint64_t forecast_words = uint64_t{1} << 18;
constexpr uint64_t forecast_bytes_per_word = 64;

bool worth_forecast(const hashtable *t, uint64_t bytes_read, uint64_t bytes_left,
                    uint64_t memory_bytes)
{
    return t->words >= forecast_words && t->words * forecast_bytes_per_word >= bytes_read &&
           bytes_left >= bytes_read && bytes_left <= memory_bytes / 4;
}

// Bytes read at a time, and readable bytes past them for the scan's
// 64-byte groups and the sketch's 16-byte loads.
constexpr size_t forecast_block = size_t{1} << 18;
constexpr size_t forecast_padding = 64;
// Bytes sketched between checks that the vocabulary still grows as fast as
// made the forecast worth it. Where it no longer does, as in a text read
// twice over, the rest is left: an estimate short of the truth only leaves
// the indexes to grow step by step past it.
constexpr off_t forecast_step = off_t{8} << 20;

static uint64_t sketched_words(const vocabulary_sketch *s)
{
    return sketch_estimate(s, 0) + sketch_estimate(s, 1);
}

void forecast_vocabulary(hashtable *t, int fd, off_t from, off_t to)
{
    auto *s = static_cast<vocabulary_sketch *>(ck_malloc(sizeof(vocabulary_sketch)));
    new_sketch(s);
    sketch_table(s, t);
    auto *buffer = static_cast<unsigned char *>(new_large(forecast_block + forecast_padding));
    bool read_fails = false;
    uint64_t checked_words = sketched_words(s);
    off_t checked_at = from;
    for (off_t at = from; at < to;) {
        size_t want = static_cast<size_t>(std::min<off_t>(to - at, forecast_block));
        ssize_t got = pread(fd, buffer, want, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            read_fails = got < 0; // a file cut short is sketched as far as it goes
            break;
        }
        // A NUL ends a word where the count meets it, which the sketch
        // would not: a block that holds one is left out rather than have
        // its cut words sketched whole, as words the count never holds.
        if (memchr(buffer, 0, static_cast<size_t>(got)) == nullptr) {
            memset(buffer + got, 0, forecast_padding);
            sketch_text(s, buffer, static_cast<uint32_t>(got));
        }
        at += got;
        if (at - checked_at >= forecast_step) {
            uint64_t words = sketched_words(s);
            if ((words - checked_words) * forecast_bytes_per_word <
                static_cast<uint64_t>(at - checked_at))
                break;
            checked_words = words;
            checked_at = at;
        }
    }
    if (!read_fails) {
        expect_words(&t->shorts, sketch_estimate(s, 0));
        expect_words(&t->mediums, sketch_estimate(s, 1));
    }
    free_large(buffer);
    free(s);
}

forecast_trigger new_forecast_trigger(int fd)
{
    forecast_trigger f{0, 0, 0, true};
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return f;
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || at > st.st_size)
        return f;
    long pages = sysconf(_SC_PHYS_PAGES);
    long page = sysconf(_SC_PAGESIZE);
    f.done = false;
    f.start = at;
    f.size = st.st_size;
    f.memory_bytes =
        pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
    return f;
}

void forecast_if_worth(hashtable *t, int fd, forecast_trigger *f, uint64_t bytes_read)
{
    if (f->done)
        return;
    off_t at = f->start + static_cast<off_t>(bytes_read);
    if (at >= f->size) {
        f->done = true;
        return;
    }
    if (!worth_forecast(t, bytes_read, static_cast<uint64_t>(f->size - at), f->memory_bytes))
        return;
    f->done = true;
    forecast_vocabulary(t, fd, at, f->size);
}
