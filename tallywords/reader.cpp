#include "reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ul.h"

bool is_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

uint64_t space_mask(const unsigned char *p)
{
    uint64_t mask = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i four = _mm_set1_epi8(4);
    for (int k = 0; k < 4; k++) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        // Tab to carriage return are the five bytes with v - 9 <= 4, unsigned.
        __m128i d = _mm_sub_epi8(v, tab);
        __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(d, four), d);
        __m128i hit = _mm_or_si128(ctl, _mm_cmpeq_epi8(v, space));
        mask |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(hit))) << (16 * k);
    }
#else
    for (int i = 0; i < 64; i++)
        mask |= static_cast<uint64_t>(is_space(p[i])) << i;
#endif
    return mask;
}

void new_reader(reader *r, hashtable *t, int verbosity)
{
    r->table = t;
    r->verbosity = verbosity;
    r->buffer = static_cast<unsigned char *>(ck_malloc(read_block + max_word + read_padding));
    r->carry = 0;
    r->queued = 0;
}

// Counts every queued word, oldest first.
static void count_pending(reader *r)
{
    uint32_t first = r->queued > pending_words ? r->queued - pending_words : 0;
    for (uint32_t i = first; i < r->queued; i++) {
        const pending_word &w = r->pending[i % pending_words];
        update(r->table, w.word, w.length, w.key);
    }
    r->queued = 0;
}

// Queues a word of 1 to max_word bytes to be counted. A word is counted
// pending_words words later, when its slot has been fetched.
static inline void count_word(reader *r, const unsigned char *word, uint32_t length)
{
    uint32_t i = r->queued++;
    pending_word &w = r->pending[i % pending_words];
    if (i >= pending_words)
        update(r->table, w.word, w.length, w.key);
    uint64_t key = word_key(word, length);
    w = pending_word{word, length, key};
    prefetch_key(r->table, key);
    if (i >= pending_words / 2)
        prefetch_node(r->table, r->pending[(i - pending_words / 2) % pending_words].key);
}

// One piece of at most max_word bytes, as a formatted read of that width
// takes it: a NUL ends the word and the rest of the piece is lost.
static void count_piece(reader *r, const unsigned char *piece, uint32_t length, bool has_nul)
{
    if (has_nul) {
        const void *nul = memchr(piece, 0, length);
        if (nul != nullptr)
            length = static_cast<uint32_t>(static_cast<const unsigned char *>(nul) - piece);
    }
    if (length == max_word)
        ul_message(r->verbosity, 1,
                   "tallywords : WARNING: word too long, will be split: %.*s...\n",
                   static_cast<int>(max_word), reinterpret_cast<const char *>(piece));
    if (length > 0)
        count_word(r, piece, length);
}

// A run of one or more non-white-space bytes, counted in pieces of
// max_word bytes.
static inline void count_run(reader *r, const unsigned char *run, size_t length, bool has_nul)
{
    if (length < max_word && !has_nul) {
        count_word(r, run, static_cast<uint32_t>(length));
        return;
    }
    while (length > 0) {
        uint32_t piece = length < max_word ? static_cast<uint32_t>(length) : max_word;
        count_piece(r, run, piece, has_nul);
        run += piece;
        length -= piece;
    }
}

void scan(reader *r, size_t length, bool at_end)
{
    unsigned char *buf = r->buffer;
    // The last group reads past the text; its bytes there are masked off
    // but are kept defined.
    memset(buf + length, 0, read_padding);
    bool has_nul = memchr(buf, 0, length) != nullptr;
    // A run's start and end are the places where the byte class changes;
    // in_word says which class the byte before the current group has.
    bool in_word = false;
    size_t start = 0;
    for (size_t base = 0; base < length; base += 64) {
        uint64_t word_bytes = ~space_mask(buf + base);
        uint64_t change = word_bytes ^ ((word_bytes << 1) | (in_word ? 1 : 0));
        if (length - base < 64)
            change &= (uint64_t{1} << (length - base)) - 1;
        while (change != 0) {
            size_t at = base + static_cast<size_t>(__builtin_ctzll(change));
            change &= change - 1;
            if (!in_word)
                start = at;
            else
                count_run(r, buf + start, at - start, has_nul);
            in_word = !in_word;
        }
    }
    r->carry = 0;
    if (in_word) {
        size_t run = length - start;
        if (at_end) {
            count_run(r, buf + start, run, has_nul);
        } else {
            // Whole pieces are counted now; the unfinished one is carried.
            size_t whole = run - run % max_word;
            if (whole > 0)
                count_run(r, buf + start, whole, has_nul);
            r->carry = run - whole;
        }
    }
    count_pending(r);
    if (r->carry > 0)
        memmove(buf, buf + length - r->carry, r->carry);
}

void read_text(hashtable *t, int fd, int verbosity)
{
    reader r;
    new_reader(&r, t, verbosity);
    for (;;) {
        ssize_t got = read(fd, r.buffer + r.carry, read_block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            quit(-1, "tallywords : Error : cannot read standard input: %s\n", strerror(errno));
        if (got == 0) {
            scan(&r, r.carry, true);
            return;
        }
        scan(&r, r.carry + static_cast<size_t>(got), false);
    }
}
