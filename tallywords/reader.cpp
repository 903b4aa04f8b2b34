#include "reader.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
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

// Counts the short batch, each word's first slot fetched fetch_ahead
// words before it is counted. A word its first or second slot holds is
// counted there; any other takes the whole lookup. Once a part grows,
// slots have moved, and the rest of the batch takes the whole lookup.
static void count_short_batch(reader *r, uint32_t n)
{
    hashtable *t = r->table;
    const uint64_t *b = r->short_batch;
    short_slot *first[batch_words];
    uint32_t fetched = std::min(n, fetch_ahead);
    for (uint32_t i = 0; i < fetched; i++)
        first[i] = prefetch_short(t, short_key(b[i]));
    uint64_t grows = t->short_grows;
    uint32_t i = 0;
    // Counts word i; false once its part has grown.
    auto count = [&](uint32_t at) {
        // Past a part's last slot lies one that is always empty. The
        // second slot is chosen by arithmetic: a branch on which would be
        // guessed wrong.
        short_slot *hit = first[at] + (first[at]->word != b[at]);
        if (hit->word == b[at]) {
            hit->count++;
            return true;
        }
        update_short(t, b[at], short_key(b[at]));
        return t->short_grows == grows;
    };
    bool same_slots = true;
    for (; same_slots && i + fetch_ahead < n; i++) {
        first[i + fetch_ahead] = prefetch_short(t, short_key(b[i + fetch_ahead]));
        same_slots = count(i);
    }
    for (; same_slots && i < n; i++)
        same_slots = count(i);
    for (; i < n; i++)
        update_short(t, b[i], short_key(b[i]));
}

// Whether the long batch counts a run itself; it passes the others, a run
// of max_word bytes or more or any run of a buffer that holds a NUL, to
// count_run.
static bool plain(const reader *r, uint32_t length)
{
    return length < max_word && !r->has_nul;
}

// Counts the long batch: a word's slot is fetched, then the node it
// names, then the word is counted with its lines at hand, each fetch made
// while the words before are counted, so that fetches overlap where one
// word at a time would wait for each in turn.
static void count_batch(reader *r, uint32_t n)
{
    hashtable *t = r->table;
    batch_word *b = r->batch;
    // Three stages, each fetch_ahead words behind the one before: fetch a
    // word's slot, then the node it names, then count the word.
    auto fetch_slot = [&](uint32_t i) {
        if (!plain(r, b[i].length))
            return;
        b[i].key = word_key(r->buffer + b[i].at, b[i].length);
        prefetch_key(t, b[i].key);
    };
    auto fetch_node = [&](uint32_t i) {
        b[i].guess = plain(r, b[i].length) ? prefetch_node(t, b[i].key) : 0;
    };
    // A node never moves, so a guess that holds the word is its node even
    // after words of this batch were inserted; any other word takes the
    // whole lookup.
    auto count = [&](uint32_t i) {
        node *g = node_at(t, b[i].guess);
        const unsigned char *word = r->buffer + b[i].at;
        if (b[i].guess != 0 && g->length == b[i].length &&
            same_word(node_word(g), word, b[i].length)) {
            if (++g->count_low == 0)
                g->count_high++;
        } else if (plain(r, b[i].length)) {
            update(t, word, b[i].length, b[i].key);
        } else {
            count_run(r, word, b[i].length);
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

// Counts whichever batch is full; the other goes on filling, so that a
// batch is counted whole and its fetches ahead run their full course.
static void count_full_batch(reader *r, batch_counts &c)
{
    if (c.shorts == batch_words) {
        count_short_batch(r, c.shorts);
        c.shorts = 0;
    }
    if (c.longs == batch_words) {
        count_batch(r, c.longs);
        c.longs = 0;
    }
}

// Adds a run of 1 to read_block + max_word bytes to the batch that counts
// it: the short batch for a plain word of up to short_word bytes, the
// other for the rest. Both entries are written and only one is kept,
// since which one follows the text's words and would be guessed wrong.
static inline void add_run(reader *r, const unsigned char *buf, batch_counts &c,
                           uint32_t nul_free, uint32_t from, uint32_t length)
{
    // Arithmetic, not && and ?:, which the compiler may make branches. A
    // long run's short entry, never kept, takes any bytes.
    uint32_t is_short = static_cast<uint32_t>(length <= short_word) & nul_free;
    uint64_t kept = ~uint64_t{0} >> ((64 - 8 * length) & 63);
    r->short_batch[c.shorts] = load64(buf + from) & kept;
    // Place and length in one store.
    uint64_t place = (uint64_t{length} << 32) | from;
    static_assert(offsetof(batch_word, at) == 0 && offsetof(batch_word, length) == 4);
    memcpy(&r->batch[c.longs], &place, sizeof place);
    c.shorts += is_short;
    c.longs += is_short ^ 1;
    // batch_words is a power of two that neither count passes.
    static_assert((batch_words & (batch_words - 1)) == 0);
    if ((c.shorts | c.longs) & batch_words)
        count_full_batch(r, c);
}

// The scan turns a chunk of the buffer into the places of its edges, where
// white space meets a word byte, without a branch per word, then pairs the
// edges into runs. Places within a chunk fit 16 bits, and its edges stay
// in the first-level cache.
constexpr uint32_t chunk_bytes = 4096;
static_assert(chunk_bytes % 64 == 0 && chunk_bytes <= 65536);

// For each byte value, the places of its set bits, lowest first, and how
// many there are: eight bits of an edge mask become their places by one
// load, one add and one store.
struct bit_places {
    uint16_t place[8];
};

struct edge_table {
    bit_places places[256];
    uint8_t count[256];
};

static constexpr edge_table make_edge_table()
{
    edge_table table{};
    for (int byte = 0; byte < 256; byte++) {
        int n = 0;
        for (int bit = 0; bit < 8; bit++)
            if (byte & (1 << bit))
                table.places[byte].place[n++] = static_cast<uint16_t>(bit);
        table.count[byte] = static_cast<uint8_t>(n);
    }
    return table;
}

static constexpr edge_table edges_of = make_edge_table();

// Writes the places in the chunk of the edges in a 64-byte group at
// group_at, given by mask; returns the place after the last. Up to 8
// places past the last are written too.
static inline uint16_t *add_edges(uint16_t *to, uint64_t mask, uint32_t group_at)
{
#if defined(__SSE2__)
    __m128i at = _mm_set1_epi16(static_cast<short>(group_at));
    const __m128i eight = _mm_set1_epi16(8);
    for (int k = 0; k < 8; k++) {
        auto byte = static_cast<uint8_t>(mask >> (8 * k));
        __m128i places = _mm_loadu_si128(reinterpret_cast<const __m128i *>(edges_of.places[byte].place));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_add_epi16(places, at));
        to += edges_of.count[byte];
        at = _mm_add_epi16(at, eight);
    }
#else
    for (int k = 0; k < 8; k++) {
        auto byte = static_cast<uint8_t>(mask >> (8 * k));
        for (int i = 0; i < 8; i++)
            to[i] = static_cast<uint16_t>(edges_of.places[byte].place[i] + group_at + 8 * k);
        to += edges_of.count[byte];
    }
#endif
    return to;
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
    uint32_t nul_free = r->has_nul ? 0 : 1;
    // Places in the buffer fit 32 bits.
    static_assert(read_block + max_word + read_padding <= UINT32_MAX);
    auto text = static_cast<uint32_t>(length);
    // Edges alternate: a start, at a word byte after white space, then its
    // end, at white space after a word byte. in_word: a run started at
    // start and has not ended.
    bool in_word = false;
    uint32_t start = 0;
    uint64_t last_bit = 0; // 1 when the byte before the group is a word byte
    uint16_t edges[chunk_bytes + 8];
    for (uint32_t chunk = 0; chunk < text; chunk += chunk_bytes) {
        uint32_t chunk_end = std::min(text, chunk + chunk_bytes);
        uint16_t *end = edges;
        for (uint32_t base = chunk; base < chunk_end; base += 64) {
            uint64_t word_bytes = ~space_mask(buf + base);
            uint64_t mask = word_bytes ^ ((word_bytes << 1) | last_bit);
            last_bit = word_bytes >> 63;
            if (chunk_end - base < 64)
                mask &= (uint64_t{1} << (chunk_end - base)) - 1;
            end = add_edges(end, mask, base - chunk);
        }
        const uint16_t *e = edges;
        if (in_word && e < end) {
            uint32_t at = chunk + *e++;
            add_run(r, buf, counts, nul_free, start, at - start);
            in_word = false;
        }
        for (; e + 1 < end; e += 2)
            add_run(r, buf, counts, nul_free, chunk + e[0], static_cast<uint32_t>(e[1] - e[0]));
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
