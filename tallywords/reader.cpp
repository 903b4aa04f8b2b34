#include "reader.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <unistd.h>

#include "edges.h"
#include "forecast.h"
#include "memory.h"
#include "pipes.h"
#include "ul.h"

void new_reader(reader *r, hashtable *t, int verbosity)
{
    r->table = t;
    r->verbosity = verbosity;
    r->buffer = static_cast<unsigned char *>(new_large(read_block + max_word + read_padding));
    r->unfinished = 0;
    r->has_nul = false;
}

// A run as a formatted read of 500 bytes takes it: pieces of max_word
// bytes, a NUL ending its piece's word, a full piece warned of. Counted at
// once, without the batches; runs like these are rare.
static void count_run(reader *r, const unsigned char *run, size_t length)
{
    while (length > 0) {
        uint32_t piece = length < max_word ? static_cast<uint32_t>(length) : max_word;
        uint32_t word = piece;
        if (r->has_nul) {
            const void *nul = memchr(run, 0, piece);
            if (nul != nullptr)
                word = static_cast<uint32_t>(static_cast<const unsigned char *>(nul) - run);
        }
        if (word == max_word)
            ul_message(r->verbosity, 1,
                       "tallywords : WARNING: word too long, will be split: %.*s...\n",
                       static_cast<int>(max_word), reinterpret_cast<const char *>(run));
        if (word > 0)
            update(r->table, run, word, word_key(run, word));
        run += piece;
        length -= piece;
    }
}

// Counts the runs gathered: medium words and long words in their
// batches, and a run of max_word bytes or more, or every run of a buffer
// that holds a NUL, by count_run.
static void count_runs(reader *r, uint32_t n)
{
    uint64_t *runs = r->runs;
    if (r->has_nul) {
        // Every run of this buffer is here, each counted as a read takes it.
        for (uint32_t i = 0; i < n; i++)
            count_run(r, r->buffer + static_cast<uint32_t>(runs[i]), static_cast<uint32_t>(runs[i] >> 32));
        return;
    }
    // Each run is written to both lists and kept by one; which one follows
    // the text, so costs no branch. The others stay in runs, in order.
    uint32_t mediums = 0;
    uint32_t longs = 0;
    bool any_overlong = false;
    for (uint32_t i = 0; i < n; i++) {
        uint64_t run = runs[i];
        auto length = static_cast<uint32_t>(run >> 32);
        auto is_medium = static_cast<uint32_t>(length <= longest_medium);
        r->medium_runs[mediums] = run;
        runs[longs] = run;
        mediums += is_medium;
        longs += is_medium ^ 1;
        any_overlong |= length >= max_word;
    }
    for (uint32_t i = 0; i < mediums; i++) {
        uint64_t run = r->medium_runs[i];
        r->medium_words[i] = medium_of(r->buffer + static_cast<uint32_t>(run), static_cast<uint32_t>(run >> 32));
    }
    // Runs of max_word bytes or more, rare, are split as a read takes them.
    uint32_t overlongs = 0;
    if (any_overlong) {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < longs; i++) {
            if ((runs[i] >> 32) >= max_word)
                r->overlong[overlongs++] = runs[i];
            else
                runs[kept++] = runs[i];
        }
        longs = kept;
    }
    count_medium_batch(r->table, r->medium_words, mediums);
    count_long_batch(r->table, r->buffer, runs, longs);
    for (uint32_t i = 0; i < overlongs; i++)
        count_run(r, r->buffer + static_cast<uint32_t>(r->overlong[i]),
                  static_cast<uint32_t>(r->overlong[i] >> 32));
}

// The words in each batch while the scan runs, kept in registers.
struct batch_counts {
    uint32_t shorts;
    uint32_t runs;
};

// Counts whichever batch holds batch_words or more; the other goes on
// filling, so that a batch is counted whole and its fetches ahead run
// their full course.
static void count_full_batch(reader *r, batch_counts &c)
{
    if (c.shorts >= batch_words) {
        count_short_batch(r->table, r->short_words, c.shorts);
        c.shorts = 0;
    }
    if (c.runs >= batch_words) {
        count_runs(r, c.runs);
        c.runs = 0;
    }
}

// Adds a run of 1 to read_block + max_word bytes to the batch that counts
// it: the short words for a word of up to short_limit bytes
// (longest_short, or 0 in a buffer with a NUL), the runs for the rest. Both
// entries are written and only one is kept, since which one follows the
// text's words and would be guessed wrong. The caller keeps both batches
// below batch_room.
static inline void add_run(reader *r, const unsigned char *buf, batch_counts &c,
                           uint32_t short_limit, uint32_t from, uint32_t length)
{
    // Arithmetic, not ?:, which the compiler may make a branch.
    auto is_short = static_cast<uint32_t>(length <= short_limit);
    // The mask by the length's low 4 bits: a longer word's entry is never kept.
    r->short_words[c.shorts] = load64(buf + from) & byte_masks[length & 15];
    r->runs[c.runs] = (uint64_t{length} << 32) | from;
    c.shorts += is_short;
    c.runs += is_short ^ 1;
}

void scan(reader *r, size_t length, bool at_end)
{
    unsigned char *buf = r->buffer;
    // The last group reads past the text; its bytes there are kept defined,
    // and as NULs they are word bytes, so no run ends past the text.
    memset(buf + length, 0, read_padding);
    r->has_nul = memchr(buf, 0, length) != nullptr;
    // Every batch is counted before a scan returns, so each starts empty.
    batch_counts counts{0, 0};
    uint32_t short_limit = r->has_nul ? 0 : longest_short;
    // Places in the buffer fit 32 bits.
    static_assert(read_block + max_word + read_padding <= UINT32_MAX);
    auto text = static_cast<uint32_t>(length);
    walk_end left = walk_runs(buf, text, [&](const chunk_runs &c) {
        if (c.ends_earlier_run) {
            count_full_batch(r, counts);
            add_run(r, buf, counts, short_limit, c.earlier_start, c.earlier_end - c.earlier_start);
        }
        // Runs are added batch_words at a time, each batch counted between
        // when full, so that no run waits on a check of the batches.
        for (const uint16_t *e = c.pairs; e < c.pairs_end;) {
            count_full_batch(r, counts);
            const uint16_t *stop = e + 2 * std::min<ptrdiff_t>((c.pairs_end - e) / 2, batch_words);
            for (; e < stop; e += 2)
                add_run(r, buf, counts, short_limit, c.chunk + e[0], static_cast<uint32_t>(e[1] - e[0]));
        }
    });
    // The batches point into the buffer, which is about to be reused, so
    // every word is counted before the unfinished one moves.
    count_runs(r, counts.runs);
    count_short_batch(r->table, r->short_words, counts.shorts);
    r->unfinished = 0;
    if (left.in_word) {
        size_t start = left.start;
        size_t run = length - start;
        if (at_end) {
            count_run(r, buf + start, run);
        } else {
            // Whole pieces are counted now; the unfinished one moves to
            // the buffer's start.
            size_t whole = run - run % max_word;
            if (whole > 0)
                count_run(r, buf + start, whole);
            r->unfinished = run - whole;
        }
    }
    if (r->unfinished > 0)
        memmove(buf, buf + length - r->unfinished, r->unfinished);
}

void read_text(hashtable *t, int fd, int verbosity)
{
    reader r;
    new_reader(&r, t, verbosity);
    widen_pipe(fd);
    forecast_trigger forecast = new_forecast_trigger(fd);
    uint64_t bytes_read = 0;
    for (;;) {
        ssize_t got = read(fd, r.buffer + r.unfinished, read_block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            quit(-1, "tallywords : Error : cannot read standard input: %s\n", strerror(errno));
        if (got == 0) {
            scan(&r, r.unfinished, true);
            return;
        }
        scan(&r, r.unfinished + static_cast<size_t>(got), false);
        bytes_read += static_cast<uint64_t>(got);
        forecast_if_worth(t, fd, &forecast, bytes_read);
    }
}
