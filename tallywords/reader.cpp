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
    r->batched = 0;
    r->short_batched = 0;
}

// A short word whose first slot holds it is counted there; any other takes
// the whole lookup. Once a part grows, slots have moved, and the rest of the
// batch takes the whole lookup.
static void count_short_batch(reader *r)
{
    hashtable *t = r->table;
    short_batch_word *b = r->short_batch;
    uint32_t n = r->short_batched;
    uint64_t grows = t->short_grows;
    uint32_t i = 0;
    for (; i < n; i++) {
        if (b[i].first->word == b[i].bytes) {
            b[i].first->count++;
            continue;
        }
        update_short(t, b[i].bytes, short_key(b[i].bytes));
        if (t->short_grows != grows) {
            i++;
            break;
        }
    }
    for (; i < n; i++)
        update_short(t, b[i].bytes, short_key(b[i].bytes));
    r->short_batched = 0;
}

// Adds a word of 1 to short_word bytes to its batch, fetching its slot.
static inline void count_short(reader *r, const unsigned char *word, uint32_t length)
{
    uint64_t bytes = short_bytes(word, length);
    r->short_batch[r->short_batched++] = short_batch_word{bytes, prefetch_short(r->table, short_key(bytes))};
    if (r->short_batched == batch_words)
        count_short_batch(r);
}

// Counts the batch in three passes: fetch every word's slot, then every
// node those slots name, then count each word with its lines at hand. The
// fetches of one pass overlap, where one word at a time would wait for
// each in turn.
static void count_batch(reader *r)
{
    hashtable *t = r->table;
    batch_word *b = r->batch;
    uint32_t n = r->batched;
    for (uint32_t i = 0; i < n; i++) {
        b[i].key = word_key(b[i].word, b[i].length);
        prefetch_key(t, b[i].key);
    }
    for (uint32_t i = 0; i < n; i++)
        b[i].guess = prefetch_node(t, b[i].key);
    // A node never moves, so a guess that holds the word is its node even
    // after words of this batch were inserted; any other word takes the
    // whole lookup.
    for (uint32_t i = 0; i < n; i++) {
        node *g = b[i].guess;
        if (g != nullptr && g->length == b[i].length &&
            same_word(node_word(g), b[i].word, b[i].length)) {
            if (++g->count_low == 0)
                g->count_high++;
        } else {
            update(t, b[i].word, b[i].length, b[i].key);
        }
    }
    r->batched = 0;
}

// Adds a word of 1 to max_word bytes to the batch, counting a full batch.
static inline void count_word(reader *r, const unsigned char *word, uint32_t length)
{
    if (length <= short_word) {
        count_short(r, word, length);
        return;
    }
    r->batch[r->batched++] = batch_word{word, length, 0, nullptr};
    if (r->batched == batch_words)
        count_batch(r);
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
static void count_run(reader *r, const unsigned char *run, size_t length, bool has_nul)
{
    while (length > 0) {
        uint32_t piece = length < max_word ? static_cast<uint32_t>(length) : max_word;
        count_piece(r, run, piece, has_nul);
        run += piece;
        length -= piece;
    }
}

// A whole run found by the scan; most are short words without a NUL.
static inline void count_found(reader *r, const unsigned char *run, size_t length, bool has_nul)
{
    if (length <= short_word && !has_nul)
        count_short(r, run, static_cast<uint32_t>(length));
    else if (length < max_word && !has_nul)
        count_word(r, run, static_cast<uint32_t>(length));
    else
        count_run(r, run, length, has_nul);
}

void scan(reader *r, size_t length, bool at_end)
{
    unsigned char *buf = r->buffer;
    // The last group reads past the text; its bytes there are kept defined,
    // and as NULs they are word bytes, so no run ends past the text.
    memset(buf + length, 0, read_padding);
    bool has_nul = memchr(buf, 0, length) != nullptr;
    // A run starts at a word byte after white space and ends at white space
    // after a word byte; within a group every start but the last is
    // followed by its end. in_word: a run started before this group.
    bool in_word = false;
    size_t start = 0;
    for (size_t base = 0; base < length; base += 64) {
        uint64_t word_bytes = ~space_mask(buf + base);
        uint64_t before = (word_bytes << 1) | (in_word ? 1 : 0);
        uint64_t starts = word_bytes & ~before;
        uint64_t ends = ~word_bytes & before;
        if (length - base < 64)
            starts &= (uint64_t{1} << (length - base)) - 1;
        if (in_word) {
            if (ends == 0)
                continue;
            size_t at = base + static_cast<size_t>(__builtin_ctzll(ends));
            ends &= ends - 1;
            count_found(r, buf + start, at - start, has_nul);
            in_word = false;
        }
        while (starts != 0) {
            size_t from = base + static_cast<size_t>(__builtin_ctzll(starts));
            starts &= starts - 1;
            if (ends == 0) {
                start = from;
                in_word = true;
                break;
            }
            size_t at = base + static_cast<size_t>(__builtin_ctzll(ends));
            ends &= ends - 1;
            count_found(r, buf + from, at - from, has_nul);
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
    // The batch points into the buffer, which is about to be reused; the
    // short words are counted too, so that every word is counted on return.
    count_batch(r);
    count_short_batch(r);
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
