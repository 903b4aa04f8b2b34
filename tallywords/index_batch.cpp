#include "index_batch.h"

#include <algorithm>

// Words whose slots are fetched ahead of the one being counted: enough to
// keep the memory busy, few enough that the fetches are not dropped.
constexpr uint32_t fetch_ahead = 16;

// A word's slots are fetched from memory a line at a time, only as far as
// its probe goes: most words lie in their first two slots, and each line
// fetched at random takes the memory's time whether it is read or not.
constexpr uintptr_t line_bytes = 64;

inline uintptr_t line_of(const void *p)
{
    return reinterpret_cast<uintptr_t>(p) & ~(line_bytes - 1);
}

// Where the line or two that hold the two slots from slot end.
template <typename Slot> static inline uintptr_t first_lines_end(const Slot *slot)
{
    return line_of(reinterpret_cast<const unsigned char *>(slot + 2) - 1) + line_bytes;
}

// Lines fetched for a probe that goes on past the lines at hand.
constexpr uintptr_t lines_ahead = 3;

// Where the lines_ahead lines from the one that holds slot end.
template <typename Slot> static inline uintptr_t next_lines_end(const Slot *slot)
{
    return line_of(slot) + lines_ahead * line_bytes;
}

// Fetches the lines_ahead lines from the one that holds slot.
template <typename Slot> static inline void prefetch_next_slots(const Slot *slot)
{
    for (uintptr_t line = line_of(slot); line < next_lines_end(slot); line += line_bytes)
        __builtin_prefetch(reinterpret_cast<const void *>(line));
}

// The slots from s that lie wholly before lines_end, up to the part's end.
template <typename Slot>
static inline uint32_t slots_at_hand(const Slot *slots, uint32_t s, uint32_t capacity,
                                     uintptr_t lines_end)
{
    auto at = reinterpret_cast<uintptr_t>(&slots[s]);
    auto fit = static_cast<uint32_t>(lines_end > at ? (lines_end - at) / sizeof(Slot) : 0);
    return std::min(fit, capacity - s);
}

// The first slot a word with this key may lie in, fetched with the slot
// after it. It stays valid while the index's grows is unchanged.
template <typename Slot> static inline Slot *prefetch_home(word_index<Slot> *x, uint64_t key)
{
    const index_part<Slot> *p = part_of(x, key);
    Slot *slot = &p->slots[home_slot(static_cast<uint32_t>(key), p->capacity)];
    __builtin_prefetch(slot);
    __builtin_prefetch(reinterpret_cast<const unsigned char *>(slot + 2) - 1);
    return slot;
}

// What probe_at_hand gives when it counted or inserted its word;
// otherwise it gives the slot to go on from.
constexpr uint32_t probe_done = UINT32_MAX;

// Probes for a word from slot s through the slots before lines_end:
// counts it, or inserts it at an empty slot, and gives probe_done;
// otherwise the slot to go on from, wrapping at the part's end.
template <typename Slot>
static inline uint32_t probe_at_hand(hashtable *t, word_index<Slot> *x, index_part<Slot> *p,
                                     const typename Slot::word_type &word, uint32_t s,
                                     uintptr_t lines_end)
{
    uint32_t stop = s + slots_at_hand(p->slots, s, p->capacity, lines_end);
    for (; s < stop; s++) {
        Slot *slot = &p->slots[s];
        if (holds(*slot, word)) {
            count_in(x, slot);
            return probe_done;
        }
        if (is_empty(*slot)) {
            insert_whole(t, x, p, s, word);
            return probe_done;
        }
    }
    return s == p->capacity ? 0 : s;
}

// Whether a part's words that their first lines do not settle wait for
// the next ones: a part of a huge page or more lies, with the others of
// its index, past the last-level cache, where each line fetched takes the
// memory's time. A smaller part's lines are likely at hand, and its words
// take the whole lookup at once.
constexpr uint64_t waiting_part_bytes = uint64_t{1} << 21;

template <typename Slot> static bool words_wait(const index_part<Slot> *p)
{
    return uint64_t{p->capacity} * sizeof(Slot) >= waiting_part_bytes;
}

// A word its first lines did not settle: its probe goes on from slot next
// once the lines from there are fetched, when the batch reaches word
// resume_at.
template <typename Word> struct waiting_word {
    Word word;
    uint32_t next;
    uint32_t resume_at;
};

// Words waiting, in the order they began to wait: each word of a batch
// waits at most once at a time, so a batch's room never fills.
constexpr uint32_t wait_room = batch_room;
// Words counted while the next lines of a waiting word are fetched.
constexpr uint32_t wait_words = 8;

template <typename Word> struct waiting_ring {
    waiting_word<Word> at[wait_room];
    uint32_t first;
    uint32_t used;
};

template <typename Word>
static void start_waiting(waiting_ring<Word> *w, Word word, uint32_t next, uint32_t resume_at)
{
    w->at[(w->first + w->used++) % wait_room] = waiting_word<Word>{word, next, resume_at};
}

// Whether the first waiting word resumes once the batch reaches word at.
template <typename Word> static bool first_resumes(const waiting_ring<Word> *w, uint32_t at)
{
    return w->used > 0 && w->at[w->first].resume_at <= at;
}

template <typename Word> static waiting_word<Word> stop_waiting(waiting_ring<Word> *w)
{
    waiting_word<Word> word = w->at[w->first];
    w->first = (w->first + 1) % wait_room;
    w->used--;
    return word;
}

// One batch of words kept whole while it is counted.
template <typename Slot> struct whole_batch {
    hashtable *t;
    word_index<Slot> *x;
    const typename Slot::word_type *words;
    Slot *home[batch_room]; // each word's first slot, fetched ahead
    uint64_t grows;         // the index's grows when the batch began
    waiting_ring<typename Slot::word_type> waiting;
};

template <typename Slot> static bool slots_unmoved(const whole_batch<Slot> *b)
{
    return b->x->grows == b->grows;
}

// Probes from slot s of a part whose words wait through the lines before
// lines_end; a word left unsettled waits for the next lines, fetched now,
// until the batch reaches word resume_at.
template <typename Slot>
[[gnu::always_inline]] static inline void probe_or_wait(whole_batch<Slot> *b, index_part<Slot> *p,
                          const typename Slot::word_type &word, uint32_t s, uintptr_t lines_end,
                          uint32_t resume_at)
{
    uint32_t next = probe_at_hand(b->t, b->x, p, word, s, lines_end);
    if (next != probe_done) {
        prefetch_next_slots(&p->slots[next]);
        start_waiting(&b->waiting, word, next, resume_at);
    }
}

// Resumes the first waiting word, whose lines were fetched for it.
template <typename Slot> [[gnu::always_inline]] static inline void resume_first(whole_batch<Slot> *b, uint32_t at)
{
    auto w = stop_waiting(&b->waiting);
    index_part<Slot> *p = part_of(b->x, key_of(w.word));
    probe_or_wait(b, p, w.word, w.next, next_lines_end(&p->slots[w.next]), at + wait_words);
}

// Counts word at; false once a part has grown.
template <typename Slot> [[gnu::always_inline]] static inline bool count_at(whole_batch<Slot> *b, uint32_t at)
{
    const auto &word = b->words[at];
    Slot *home = b->home[at];
    // Most words lie in their home slot, so a test of it comes first; past
    // a part's last slot lies one that is always empty.
    if (holds(home[0], word)) [[likely]] {
        count_in(b->x, &home[0]);
        return true;
    }
    if (holds(home[1], word)) {
        count_in(b->x, &home[1]);
        return true;
    }
    uint64_t key = key_of(word);
    index_part<Slot> *p = part_of(b->x, key);
    if (!words_wait(p)) {
        update_whole(b->t, b->x, word, key);
        return slots_unmoved(b);
    }
    probe_or_wait(b, p, word, static_cast<uint32_t>(home - p->slots), first_lines_end(home),
                  at + wait_words);
    if (first_resumes(&b->waiting, at) && slots_unmoved(b))
        resume_first(b, at);
    return slots_unmoved(b);
}

// Counts a batch of words kept whole, each word's first slots fetched
// fetch_ahead words before it is counted. A word its first or second slot
// holds is counted there; any other is probed through the lines at hand
// and, in a part whose words wait, waits for the next lines if those do
// not settle it, so that a long probe's lines are fetched while other
// words are counted. A word that waits again goes behind the others; of
// two of one word, whichever settles first inserts it and the other finds
// it, since only an empty slot changes before a part grows. Once a part
// grows, slots have moved, and the waiting words and the rest of the batch
// take the whole lookup.
template <typename Slot>
static void count_whole_batch(hashtable *t, word_index<Slot> *x,
                              const typename Slot::word_type *words, uint32_t n)
{
    whole_batch<Slot> b;
    b.t = t;
    b.x = x;
    b.words = words;
    uint32_t fetched = std::min(n, fetch_ahead);
    for (uint32_t i = 0; i < fetched; i++)
        b.home[i] = prefetch_home(x, key_of(words[i]));
    b.grows = x->grows;
    b.waiting.first = 0;
    b.waiting.used = 0;
    bool unmoved = true;
    uint32_t i = 0;
    for (; unmoved && i + fetch_ahead < n; i++) {
        b.home[i + fetch_ahead] = prefetch_home(x, key_of(words[i + fetch_ahead]));
        unmoved = count_at(&b, i);
    }
    for (; unmoved && i < n; i++)
        unmoved = count_at(&b, i);
    // The words still waiting resume in turn, as if the batch went on.
    for (uint32_t at = i; unmoved && b.waiting.used > 0; at++) {
        resume_first(&b, at);
        unmoved = slots_unmoved(&b);
    }
    while (b.waiting.used > 0) {
        auto word = stop_waiting(&b.waiting).word;
        update_whole(t, x, word, key_of(word));
    }
    for (; i < n; i++)
        update_whole(t, x, words[i], key_of(words[i]));
}

void count_short_batch(hashtable *t, const uint64_t *words, uint32_t n)
{
    count_whole_batch(t, &t->shorts, words, n);
}

void count_medium_batch(hashtable *t, const medium_bytes *words, uint32_t n)
{
    count_whole_batch(t, &t->mediums, words, n);
}

// Hint that a long word with this key is about to be counted: fetch its
// slot and the line after it, where a new word's probe for an empty slot
// goes on in a part four fifths full.
static inline void prefetch_long_home(word_index<long_slot> *x, uint64_t key)
{
    const index_part<long_slot> *p = part_of(x, key);
    const long_slot *slot = &p->slots[home_slot(static_cast<uint32_t>(key), p->capacity)];
    __builtin_prefetch(slot);
    __builtin_prefetch(slot + 8);
}

// Once the slot is at hand: the reference of the node that the first or
// second slot names with the word's key bits, or 0, and that node fetched
// from memory. It is the word's node when its bytes match. The slot is
// chosen by masks, not branches, which would be guessed wrong; past a
// part's last slot lies one that is always empty.
static inline uint32_t prefetch_node(hashtable *t, uint64_t key)
{
    const index_part<long_slot> *p = part_of(&t->longs, key);
    auto tag = static_cast<uint32_t>(key);
    const long_slot *slot = &p->slots[home_slot(tag, p->capacity)];
    uint64_t first = slot[0].bits;
    uint64_t second = slot[1].bits;
    uint64_t in_first = 0 - static_cast<uint64_t>(first >> 32 == tag);
    uint64_t pick = (first & in_first) | (second & ~in_first);
    uint64_t tagged = 0 - static_cast<uint64_t>(pick >> 32 == tag);
    // An empty slot has reference 0, which names no node.
    auto ref = static_cast<uint32_t>(pick & tagged);
    prefetch_node_lines(node_at(&t->nodes, ref));
    return ref;
}

// Three stages, each fetch_ahead words behind the one before: fetch a
// word's slot, then the node it names, then count the word with its lines
// at hand.
void count_long_batch(hashtable *t, const unsigned char *text, const uint64_t *runs, uint32_t n)
{
    uint64_t key[batch_room];
    uint32_t guess[batch_room]; // the node its first slots name, or 0
    auto place = [&](uint32_t i) { return static_cast<uint32_t>(runs[i]); };
    auto length = [&](uint32_t i) { return static_cast<uint32_t>(runs[i] >> 32); };
    auto fetch_slot = [&](uint32_t i) {
        key[i] = word_key(text + place(i), length(i));
        prefetch_long_home(&t->longs, key[i]);
    };
    auto fetch_node = [&](uint32_t i) { guess[i] = prefetch_node(t, key[i]); };
    // A node never moves, so a guess that holds the word is its node even
    // after words of this batch were inserted; any other word takes the
    // whole lookup. The tests are one branch: reference 0 names a readable
    // place, which the first test rules out.
    auto count = [&](uint32_t i) {
        node *g = node_at(&t->nodes, guess[i]);
        const unsigned char *word = text + place(i);
        uint32_t bytes = length(i);
        if ((guess[i] != 0) & node_holds(g, word, bytes))
            count_node(g);
        else
            update_chain(t, part_of(&t->longs, key[i]), word, bytes, key[i]);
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
