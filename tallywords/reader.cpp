#include "reader.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "pipes.h"
#include "ul.h"
#include "vocabulary.h"

void new_reader(reader *r, hashtable *t, int verbosity)
{
    r->table = t;
    r->verbosity = verbosity;
    r->buffer = static_cast<unsigned char *>(new_large(read_block + max_word + read_padding));
    r->carry = 0;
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

// Words whose slots are fetched ahead of the one being counted: enough to
// keep the memory busy, few enough that the fetches are not dropped.
constexpr uint32_t fetch_ahead = 16;

// A word its first lines did not settle: its probe goes on from slot
// next once the lines from there are fetched, when the batch reaches word
// due. half is a medium word's bytes past its first 8.
struct waiting_word {
    uint64_t word;
    uint64_t half;
    uint32_t next;
    uint32_t due;
};

// Whether a part's words that their first lines do not settle wait for
// the next ones: a part of a huge page or more lies, with the others of
// its index, past the last-level cache, where each line fetched takes the
// memory's time. A smaller part's lines are likely at hand, and its words
// take the whole lookup at once: waiting cost more than it saved there
// (nlp 5% slower).
constexpr uint64_t far_part_bytes = uint64_t{1} << 21;

template <typename Part> static bool is_far(const Part *p)
{
    return uint64_t{p->capacity} * sizeof(p->slots[0]) >= far_part_bytes;
}

// Words waiting, in the order they began to wait: each word of a batch
// waits at most once at a time, so a batch's room never fills.
constexpr uint32_t wait_room = batch_room;
// Words counted while the next lines of a waiting word are fetched.
constexpr uint32_t wait_words = 8;

struct waiting_ring {
    waiting_word at[wait_room];
    uint32_t first;
    uint32_t used;
};

static void start_waiting(waiting_ring *w, uint64_t word, uint64_t half, uint32_t next,
                          uint32_t due)
{
    w->at[(w->first + w->used++) % wait_room] = waiting_word{word, half, next, due};
}

// Whether the first waiting word is due once the batch reaches word at.
static bool first_due(const waiting_ring *w, uint32_t at)
{
    return w->used > 0 && w->at[w->first].due <= at;
}

static waiting_word stop_waiting(waiting_ring *w)
{
    waiting_word word = w->at[w->first];
    w->first = (w->first + 1) % wait_room;
    w->used--;
    return word;
}

// Counts the short batch, each word's first slots fetched fetch_ahead
// words before it is counted. A word its first or second slot holds is
// counted there; any other is probed through the lines at hand and, in a
// part far in memory, waits for the next lines if those do not settle it,
// so that a long probe's lines are fetched while other words are counted.
// A word that waits again goes behind the others; of two of one word,
// whichever settles first inserts it and the other finds it, since only
// an empty slot changes before a part grows. Once a part grows, slots have
// moved, and the waiting words and the rest of the batch take the whole
// lookup.
static void count_short_batch(reader *r, uint32_t n)
{
    hashtable *t = r->table;
    const uint64_t *b = r->short_batch;
    short_slot *first[batch_room];
    uint32_t fetched = std::min(n, fetch_ahead);
    for (uint32_t i = 0; i < fetched; i++)
        first[i] = prefetch_short(t, short_key(b[i]));
    uint64_t grows = t->short_grows;
    waiting_ring waiting;
    waiting.first = 0;
    waiting.used = 0;
    // Probes from slot s of a far part through the lines before
    // lines_end; a word left unsettled waits for the next lines, fetched
    // now, until the batch reaches word due.
    auto probe = [&](short_part *p, uint64_t word, uint32_t s, uintptr_t lines_end, uint32_t due) {
        uint32_t next = probe_short(t, p, word, s, lines_end);
        if (next != settled) {
            prefetch_next_slots(&p->slots[next]);
            start_waiting(&waiting, word, 0, next, due);
        }
    };
    // Takes up the first waiting word, whose lines were fetched for it.
    auto take_up = [&](uint32_t at) {
        waiting_word w = stop_waiting(&waiting);
        short_part *p = short_part_of(t, short_key(w.word));
        probe(p, w.word, w.next, next_lines_end(&p->slots[w.next]), at + wait_words);
    };
    // Counts word i; false once its part has grown.
    auto count = [&](uint32_t at) {
        // Past a part's last slot lies one that is always empty. The
        // second slot is chosen by arithmetic, which gcc makes a test of
        // the first slot all the same; one branch and a conditional move,
        // forced, took as long.
        short_slot *hit = first[at] + (first[at]->word != b[at]);
        if (hit->word == b[at]) {
            count_short(t, hit);
            return true;
        }
        uint64_t key = short_key(b[at]);
        short_part *p = short_part_of(t, key);
        if (!is_far(p)) {
            update_short(t, b[at], key);
            return t->short_grows == grows;
        }
        probe(p, b[at], static_cast<uint32_t>(first[at] - p->slots), first_lines_end(first[at]),
              at + wait_words);
        if (first_due(&waiting, at) && t->short_grows == grows)
            take_up(at);
        return t->short_grows == grows;
    };
    bool same_slots = true;
    uint32_t i = 0;
    for (; same_slots && i + fetch_ahead < n; i++) {
        first[i + fetch_ahead] = prefetch_short(t, short_key(b[i + fetch_ahead]));
        same_slots = count(i);
    }
    for (; same_slots && i < n; i++)
        same_slots = count(i);
    // The words still waiting are taken up in turn, their due past.
    for (uint32_t clock = i; same_slots && waiting.used > 0; clock++) {
        take_up(clock);
        same_slots = t->short_grows == grows;
    }
    while (waiting.used > 0) {
        uint64_t word = stop_waiting(&waiting).word;
        update_short(t, word, short_key(word));
    }
    for (; i < n; i++)
        update_short(t, b[i], short_key(b[i]));
}

// Counts the medium batch as count_short_batch counts the short one.
static void count_medium_batch(reader *r, uint32_t n)
{
    hashtable *t = r->table;
    const uint64_t *b = r->medium_batch;
    uint64_t low[batch_room];
    uint64_t high[batch_room];
    medium_slot *first[batch_room];
    auto read_halves = [&](uint32_t i) {
        const unsigned char *word = r->buffer + static_cast<uint32_t>(b[i]);
        low[i] = load64(word);
        high[i] = medium_high(word, static_cast<uint32_t>(b[i] >> 32));
    };
    auto fetch = [&](uint32_t i) {
        read_halves(i);
        first[i] = prefetch_medium(t, medium_key(low[i], high[i]));
    };
    uint32_t fetched = std::min(n, fetch_ahead);
    for (uint32_t i = 0; i < fetched; i++)
        fetch(i);
    uint64_t grows = t->medium_grows;
    waiting_ring waiting;
    waiting.first = 0;
    waiting.used = 0;
    auto probe = [&](medium_part *p, uint64_t lo, uint64_t hi, uint32_t s, uintptr_t lines_end,
                     uint32_t due) {
        uint32_t next = probe_medium(t, p, lo, hi, s, lines_end);
        if (next != settled) {
            prefetch_next_slots(&p->slots[next]);
            start_waiting(&waiting, lo, hi, next, due);
        }
    };
    auto take_up = [&](uint32_t at) {
        waiting_word w = stop_waiting(&waiting);
        medium_part *p = medium_part_of(t, medium_key(w.word, w.half));
        probe(p, w.word, w.half, w.next, next_lines_end(&p->slots[w.next]), at + wait_words);
    };
    // Counts word i; false once its part has grown.
    auto count = [&](uint32_t at) {
        medium_slot *hit = first[at] + !holds_medium(first[at], low[at], high[at]);
        if (holds_medium(hit, low[at], high[at])) {
            count_medium(t, hit);
            return true;
        }
        uint64_t key = medium_key(low[at], high[at]);
        medium_part *p = medium_part_of(t, key);
        if (!is_far(p)) {
            update_medium(t, low[at], high[at], key);
            return t->medium_grows == grows;
        }
        probe(p, low[at], high[at], static_cast<uint32_t>(first[at] - p->slots),
              first_lines_end(first[at]), at + wait_words);
        if (first_due(&waiting, at) && t->medium_grows == grows)
            take_up(at);
        return t->medium_grows == grows;
    };
    bool same_slots = true;
    uint32_t i = 0;
    for (; same_slots && i + fetch_ahead < n; i++) {
        fetch(i + fetch_ahead);
        same_slots = count(i);
    }
    for (; same_slots && i < n; i++)
        same_slots = count(i);
    for (uint32_t clock = i; same_slots && waiting.used > 0; clock++) {
        take_up(clock);
        same_slots = t->medium_grows == grows;
    }
    while (waiting.used > 0) {
        waiting_word w = stop_waiting(&waiting);
        update_medium(t, w.word, w.half, medium_key(w.word, w.half));
    }
    // Words past the last fetched have their halves yet to be read.
    for (; i < n; i++) {
        read_halves(i);
        update_medium(t, low[i], high[i], medium_key(low[i], high[i]));
    }
}

// Counts the long batch: a word's slot is fetched, then the node it
// names, then the word is counted with its lines at hand, each fetch made
// while the words before are counted, so that fetches overlap where one
// word at a time would wait for each in turn. The batch passes its words
// of up to medium_word bytes to count_medium_batch, and a run of max_word
// bytes or more, and every run of a buffer that holds a NUL, to count_run.
static void count_batch(reader *r, uint32_t n)
{
    hashtable *t = r->table;
    const uint64_t *b = r->long_batch;
    if (r->has_nul) {
        // Every run of this buffer is here, each counted as a read takes it.
        for (uint32_t i = 0; i < n; i++)
            count_run(r, r->buffer + static_cast<uint32_t>(b[i]), static_cast<uint32_t>(b[i] >> 32));
        return;
    }
    // Words of up to medium_word bytes go to the medium batch, the others
    // stay, in order; which is which follows the text, so costs no branch.
    uint64_t *longs = r->long_batch;
    uint32_t mediums = 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint64_t entry = longs[i];
        auto is_medium = static_cast<uint32_t>((entry >> 32) <= medium_word);
        r->medium_batch[mediums] = entry;
        longs[kept] = entry;
        mediums += is_medium;
        kept += is_medium ^ 1;
    }
    count_medium_batch(r, mediums);
    n = kept;
    uint64_t key[batch_room];
    uint32_t guess[batch_room]; // the node its first slots name, or 0
    auto place = [&](uint32_t i) { return static_cast<uint32_t>(b[i]); };
    auto length = [&](uint32_t i) { return static_cast<uint32_t>(b[i] >> 32); };
    // Three stages, each fetch_ahead words behind the one before: fetch a
    // word's slot, then the node it names, then count the word.
    auto fetch_slot = [&](uint32_t i) {
        if (length(i) >= max_word)
            return;
        key[i] = word_key(r->buffer + place(i), length(i));
        prefetch_key(t, key[i]);
    };
    auto fetch_node = [&](uint32_t i) {
        guess[i] = length(i) < max_word ? prefetch_node(t, key[i]) : 0;
    };
    // A node never moves, so a guess that holds the word is its node even
    // after words of this batch were inserted; any other word takes the
    // whole lookup. The tests are one branch: reference 0 names a readable
    // place, which the first test rules out.
    auto count = [&](uint32_t i) {
        node *g = node_at(t, guess[i]);
        const unsigned char *word = r->buffer + place(i);
        uint32_t bytes = length(i);
        if ((guess[i] != 0) & node_holds(g, word, bytes)) {
            if (++g->count_low == 0)
                g->count_high++;
        } else if (bytes < max_word) {
            update(t, word, bytes, key[i]);
        } else {
            count_run(r, word, bytes);
        }
    };
    for (uint32_t i = 0; i < n && i < 2 * fetch_ahead; i++)
        fetch_slot(i);
    for (uint32_t i = 0; i < n && i < fetch_ahead; i++)
        fetch_node(i);
    // The stages run apart near the batch's end, with no check of it per word.
    uint32_t i = 0;
    for (; i + 2 * fetch_ahead < n; i++) {
        fetch_slot(i + 2 * fetch_ahead);
        fetch_node(i + fetch_ahead);
        count(i);
    }
    for (; i + fetch_ahead < n; i++) {
        fetch_node(i + fetch_ahead);
        count(i);
    }
    for (; i < n; i++)
        count(i);
}

// The words in each batch while the scan runs, kept in registers.
struct batch_counts {
    uint32_t shorts;
    uint32_t longs;
};

// Counts whichever batch holds batch_words or more; the other goes on
// filling, so that a batch is counted whole and its fetches ahead run
// their full course.
static void count_full_batch(reader *r, batch_counts &c)
{
    if (c.shorts >= batch_words) {
        count_short_batch(r, c.shorts);
        c.shorts = 0;
    }
    if (c.longs >= batch_words) {
        count_batch(r, c.longs);
        c.longs = 0;
    }
}

// Adds a run of 1 to read_block + max_word bytes to the batch that counts
// it: the short batch for a word of up to short_limit bytes
// (short_word, or 0 in a buffer with a NUL), the other for the rest. Both
// entries are written and only one is kept, since which one follows the
// text's words and would be guessed wrong. The caller keeps both batches
// below batch_room.
static inline void add_run(reader *r, const unsigned char *buf, batch_counts &c,
                           uint32_t short_limit, uint32_t from, uint32_t length)
{
    // Arithmetic, not ?:, which the compiler may make a branch.
    auto is_short = static_cast<uint32_t>(length <= short_limit);
    // The mask by the length's low 4 bits: a longer word's entry is never kept.
    r->short_batch[c.shorts] = load64(buf + from) & byte_masks[length & 15];
    r->long_batch[c.longs] = (uint64_t{length} << 32) | from;
    c.shorts += is_short;
    c.longs += is_short ^ 1;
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
    uint32_t short_limit = r->has_nul ? 0 : short_word;
    // Places in the buffer fit 32 bits.
    static_assert(read_block + max_word + read_padding <= UINT32_MAX);
    auto text = static_cast<uint32_t>(length);
    // Edges alternate: a start, at a word byte after white space, then its
    // end, at white space after a word byte. in_word: a run started at
    // start and has not ended.
    bool in_word = false;
    uint32_t start = 0;
    uint64_t before = 0; // 1 when the byte before the chunk is a word byte
    uint16_t edges[chunk_bytes + edge_slack];
    for (uint32_t chunk = 0; chunk < text; chunk += chunk_bytes) {
        const uint16_t *end = chunk_edges(buf + chunk, std::min(chunk_bytes, text - chunk), before, edges);
        const uint16_t *e = edges;
        if (in_word && e < end) {
            uint32_t at = chunk + *e++;
            count_full_batch(r, counts);
            add_run(r, buf, counts, short_limit, start, at - start);
            in_word = false;
        }
        // Runs are added batch_words at a time, each batch counted between
        // when full, so that no run waits on a check of the batches.
        while (end - e >= 2) {
            count_full_batch(r, counts);
            const uint16_t *stop = e + 2 * std::min<ptrdiff_t>((end - e) / 2, batch_words);
            for (; e < stop; e += 2)
                add_run(r, buf, counts, short_limit, chunk + e[0], static_cast<uint32_t>(e[1] - e[0]));
        }
        if (e < end) {
            in_word = true;
            start = chunk + *e;
        }
    }
    // The batches point into the buffer, which is about to be reused, so
    // every word is counted before the unfinished one moves.
    count_batch(r, counts.longs);
    count_short_batch(r, counts.shorts);
    r->carry = 0;
    if (in_word) {
        size_t run = length - start;
        if (at_end) {
            count_run(r, buf + start, run);
        } else {
            // Whole pieces are counted now; the unfinished one is carried.
            size_t whole = run - run % max_word;
            if (whole > 0)
                count_run(r, buf + start, whole);
            r->carry = run - whole;
        }
    }
    if (r->carry > 0)
        memmove(buf, buf + length - r->carry, r->carry);
}

// Where a regular file's text starts and ends, for a forecast of its
// vocabulary; nothing is known of a pipe's or a terminal's.
struct text_file {
    off_t start;
    off_t size;
    uint64_t memory_bytes; // the machine's
    bool forecast;         // made, or ruled out: from the start for a pipe or a terminal
};

static text_file text_file_of(int fd)
{
    text_file f{0, 0, 0, true};
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return f;
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || at > st.st_size)
        return f;
    long pages = sysconf(_SC_PHYS_PAGES);
    long page = sysconf(_SC_PAGESIZE);
    f.forecast = false;
    f.start = at;
    f.size = st.st_size;
    f.memory_bytes =
        pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
    return f;
}

// Once a block is counted: whether the rest of the file is worth a
// forecast, and if so the forecast, made once.
static void forecast_if_worth(hashtable *t, int fd, text_file &f, uint64_t bytes_read)
{
    if (f.forecast)
        return;
    off_t at = f.start + static_cast<off_t>(bytes_read);
    if (at >= f.size) {
        f.forecast = true;
        return;
    }
    if (!worth_forecast(t, bytes_read, static_cast<uint64_t>(f.size - at), f.memory_bytes))
        return;
    f.forecast = true;
    forecast_vocabulary(t, fd, at, f.size);
}

void read_text(hashtable *t, int fd, int verbosity)
{
    reader r;
    new_reader(&r, t, verbosity);
    widen_pipe(fd);
    text_file file = text_file_of(fd);
    uint64_t bytes_read = 0;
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
        bytes_read += static_cast<uint64_t>(got);
        forecast_if_worth(t, fd, file, bytes_read);
    }
}
