#include "list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "pipes.h"
#include "ul.h"

void new_list_order(list_order *o, int32_t request)
{
    int32_t size = nearest_prime(request);
    // The counter refuses a table whose chain array its allocator cannot
    // serve, so no list is made in such an order.
    int64_t chain_bytes = static_cast<int64_t>(size) * 8;
    if (chain_bytes <= 0 || chain_bytes > INT32_MAX)
        quit(-1, "tallymerge : Error : no list is made with -hash %d: tallywords refuses %d chains\n",
             request, size);
    o->request = request;
    o->size = static_cast<uint32_t>(size);
    o->divisor = make_chain_divisor(o->size);
    o->wide = make_wide_divisor(o->size);
    o->powers = make_chain_powers(o->size);
    o->whole = o->size <= max_base64_chains;
    // The size is odd, so 2 has an inverse, (size + 1) / 2, and so has 64.
    uint64_t d = o->size;
    uint64_t half = (d + 1) / 2 % d;
    uint64_t inverse = 1 % d;
    for (int i = 0; i < 6; i++)
        inverse = inverse * half % d;
    uint64_t group[4]; // 2^(24 (3 - k)) mod size
    group[3] = 1 % d;
    for (int k = 2; k >= 0; k--)
        group[k] = group[k + 1] * ((uint64_t{1} << 24) % d) % d;
    uint64_t shift = 1 % d; // 64^-(16 - n)
    for (int n = 16; n >= 0; n--) {
        uint64_t w[4];
        for (int k = 0; k < 4; k++)
            w[k] = group[k] * shift % d;
        uint32_t *row = o->weights[n];
        uint32_t laid[8] = {static_cast<uint32_t>(w[0]), 0, static_cast<uint32_t>(w[2]), 0,
                            static_cast<uint32_t>(w[1]), 0, static_cast<uint32_t>(w[3]), 0};
        memcpy(row, laid, sizeof laid);
        shift = shift * inverse % d;
    }
}

// All the lists' buffers together stay near this bound.
constexpr size_t all_blocks = size_t{24} << 20;
constexpr size_t largest_block = size_t{1} << 18;
constexpr size_t smallest_block = size_t{1} << 13;

size_t list_block(size_t lists)
{
    size_t block = all_blocks / std::max<size_t>(lists, 1);
    return std::clamp(block, smallest_block, largest_block);
}

void new_list(list_input *in, int fd, const char *name, size_t block)
{
    in->name = name;
    in->fd = fd;
    // Room for a read of a whole block beside the head and an unfinished
    // line, each at most list_max_line bytes.
    in->room = block + 2 * list_max_line;
    in->buffer = static_cast<unsigned char *>(ck_malloc(static_cast<int64_t>(in->room + list_padding)));
    memset(in->buffer + in->room, 0, list_padding);
    in->head = in->buffer;
    in->next = in->buffer;
    in->complete = in->buffer;
    in->end = in->buffer;
    in->at_eof = false;
    in->exhausted = false;
    in->line = 0;
    in->key = 0;
    in->prefix = 0;
    in->chain = 0;
    in->length = 0;
    in->count = 0;
    in->ahead_next = nullptr;
    in->window = in->buffer;
    in->low_bits = 0;
    in->counts_down = true;
    in->counts_up = true;
    in->counts_vary = false;
    in->bytes_up = true;
    in->tracking = true;
    in->memo = nullptr;
    in->offset = -1;
    in->stop = 0;
    in->first_chain = 0;
    in->end_chain = UINT32_MAX;
    in->keep_faults = false;
    in->fault = nullptr;
    widen_pipe(fd);
}

void open_list(list_input *in, const char *path, size_t block)
{
    if (strcmp(path, "-") == 0) {
        new_list(in, STDIN_FILENO, "standard input", block);
        return;
    }
    int fd;
    do
        fd = open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        quit(-1, "tallymerge : Error : cannot open %s: %s\n", path, strerror(errno));
    new_list(in, fd, path, block);
}

[[noreturn]] void bad_line(const list_input *in, const char *what)
{
    quit(-1, "tallymerge : Error : %s:%llu: %s\n", in->name,
         static_cast<unsigned long long>(in->line), what);
}

unsigned char *list_fault(list_input *in, const char *what)
{
    if (!in->keep_faults)
        bad_line(in, what);
    in->fault = what;
    in->complete = in->buffer;
    in->ahead_next = nullptr;
    in->exhausted = true;
    in->key = UINT64_MAX;
    return nullptr;
}

// Reads until a whole line follows the head, the list ends, or the bytes
// after the head are too many to be a line. The head and what follows it
// move to the buffer's start first.
static void fill(list_input *in)
{
    unsigned char *keep = in->exhausted || in->line == 0 ? in->next : in->head;
    size_t kept = static_cast<size_t>(in->end - keep);
    memmove(in->buffer, keep, kept);
    in->low_bits = 0;
    ptrdiff_t moved = keep - in->buffer;
    in->head -= moved;
    in->next -= moved;
    in->complete = in->next;
    in->end = in->buffer + kept;
    while (!in->at_eof) {
        size_t space = static_cast<size_t>(in->buffer + in->room - in->end);
        ssize_t got;
        if (in->offset < 0) {
            got = read(in->fd, in->end, space);
        } else {
            space = std::min<size_t>(space, static_cast<size_t>(in->stop - in->offset));
            got = space == 0 ? 0 : pread(in->fd, in->end, space, in->offset);
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && in->keep_faults) {
            list_fault(in, "read failure");
            break;
        }
        if (got < 0)
            quit(-1, "tallymerge : Error : cannot read %s: %s\n", in->name, strerror(errno));
        if (got == 0) {
            in->at_eof = true;
            break;
        }
        if (in->offset >= 0)
            in->offset += got;
        unsigned char *from = in->end;
        in->end += got;
        auto *newline = static_cast<unsigned char *>(
            memrchr(from, '\n', static_cast<size_t>(got)));
        if (newline != nullptr) {
            in->complete = newline + 1;
            break;
        }
        if (static_cast<size_t>(in->end - in->next) > list_max_line)
            break;
    }
    // Scans of the last line may read past it; what lies there is fixed.
    memset(in->end, 0, list_padding);
}

int compare_words(uint64_t prefix_a, const unsigned char *a, uint32_t length_a,
                  uint64_t prefix_b, const unsigned char *b, uint32_t length_b)
{
    if (prefix_a != prefix_b)
        return prefix_a < prefix_b ? -1 : 1;
    uint32_t common = std::min(length_a, length_b);
    if (common > 8 && common <= 16) {
        uint64_t mask = byte_masks[common - 8];
        uint64_t x = __builtin_bswap64(load64(a + 8) & mask);
        uint64_t y = __builtin_bswap64(load64(b + 8) & mask);
        if (x != y)
            return x < y ? -1 : 1;
    } else if (common > 8) {
        int c = memcmp(a + 8, b + 8, common - 8);
        if (c != 0)
            return c;
    }
    return length_a < length_b ? -1 : length_a > length_b ? 1 : 0;
}

uint32_t chain_of_other_word(const list_order *o, const unsigned char *word, uint32_t length)
{
    uint32_t chain;
    if (o->whole && base64_chain_of(word, length, o->size, &chain))
        return chain;
    return chain_of(word, length, o->divisor);
}

// A word's bytes end at a space; these end the line with a message.
static const char *word_fault(unsigned char c)
{
    switch (c) {
    case '\0':
        return "NUL byte in the word";
    case '\n':
        return "no space and count after the word";
    case '\t':
    case '\v':
    case '\f':
    case '\r':
        return "white space other than one space after the word";
    default:
        return nullptr;
    }
}

// Takes the line at p apart byte by byte, for lines the quick scan leaves
// (long words, long counts, control bytes) and for every fault, which it
// names. Returns the byte after the line's newline, or null once the
// list has a fault.
static unsigned char *take_line_slowly(list_input *in, unsigned char *p, uint32_t *length,
                                       uint64_t *count)
{
    const unsigned char *end = in->end;
    const char *no_newline = "no newline at the end of the last line";
    uint32_t i = 0;
    for (;; i++) {
        if (p + i >= end)
            return list_fault(in, i == 0 ? "empty line" : no_newline);
        unsigned char c = p[i];
        if (c == ' ')
            break;
        if (c == '\n' && i == 0)
            return list_fault(in, "empty line");
        if (const char *fault = word_fault(c))
            return list_fault(in, fault);
        if (i == list_max_word)
            return list_fault(in, "word longer than 500 bytes");
    }
    if (i == 0)
        return list_fault(in, "empty word (the line starts with a space)");
    *length = i;
    unsigned char *q = p + i + 1;
    if (q >= end)
        return list_fault(in, no_newline);
    if (*q == '+' || *q == '-')
        return list_fault(in, "count with a sign");
    if (*q == '\n')
        return list_fault(in, "no count after the space");
    if (*q == '0')
        return list_fault(in, q + 1 < end && q[1] >= '0' && q[1] <= '9' ? "count with a leading zero"
                                                                : "count of 0");
    uint64_t value = 0;
    for (; q < end && *q >= '0' && *q <= '9'; q++) {
        uint64_t digit = *q - '0';
        if (value > (max_count - digit) / 10)
            return list_fault(in, "count past 9223372036854775807");
        value = value * 10 + digit;
    }
    if (q >= end)
        return list_fault(in, no_newline);
    if (*q == '\r')
        return list_fault(in, "carriage return after the count (a list with CRLF line ends?)");
    if (*q != '\n' || value == 0)
        return list_fault(in, "count not a decimal number");
    *count = value;
    return q + 1;
}

// The message for a line that does not come after the one before; how the
// lines so far were ordered tells what the list may be.
static void out_of_order(list_input *in, int order, const list_order *o)
{
    const char *looks;
    if (order == 0)
        looks = "the word stands twice; lists are merged, not joined";
    else if (in->bytes_up && o->size != 1)
        looks = "it may be sorted by word, as -hash 1 makes it, or made with another -hash";
    else if (in->line > 2 && in->counts_vary && (in->counts_down || in->counts_up))
        looks = "it looks sorted by count";
    else
        looks = "it may be made with another -hash";
    snprintf(in->fault_text, sizeof in->fault_text, "not in the order of -hash %d (%s)",
             o->request, looks);
    list_fault(in, in->fault_text);
}

void track_order(list_input *in, const list_order *o, uint64_t count, uint64_t prefix)
{
    in->counts_down &= count <= in->count;
    in->counts_up &= count >= in->count;
    in->counts_vary |= count != in->count;
    in->bytes_up &= prefix >= in->prefix;
    // Once none of these holds, the message on a line out of order no
    // longer depends on them, and they are left as they are; the order of
    // bytes tells nothing where the table has one chain.
    in->tracking = in->counts_down || in->counts_up || (in->bytes_up && o->size != 1);
}

void next_line_slowly(list_input *in, const list_order *o)
{
    if (in->fault != nullptr)
        return;
    if (in->next >= in->complete && !in->at_eof)
        fill(in);
    if (in->fault != nullptr)
        return;
    if (in->next >= in->end) {
        in->exhausted = true;
        in->key = UINT64_MAX;
        return;
    }
    unsigned char *p = in->next;
    in->line++;
    uint32_t length;
    uint64_t count;
    unsigned char *after = p < in->complete ? take_line_quickly(in, p, &length, &count) : nullptr;
    if (after == nullptr) {
        after = take_line_slowly(in, p, &length, &count);
        if (after == nullptr)
            return;
    }
    uint64_t prefix;
    uint32_t chain = chain_of_word(o, in->memo, p, length, &prefix);
    uint64_t key = (uint64_t{chain} << 32) | (prefix >> 32);
    if (in->line > 1) {
        if (in->tracking)
            track_order(in, o, count, prefix);
        int order = key != in->key ? (key < in->key ? -1 : 1)
                                   : compare_words(prefix, p, length, in->prefix, in->head, in->length);
        if (order <= 0) {
            out_of_order(in, order, o);
            return;
        }
    }
    // A piece's lines lie in its chains, or the list is out of order.
    if (chain < in->first_chain || chain >= in->end_chain) {
        list_fault(in, "outside its piece");
        return;
    }
    in->head = p;
    in->next = after;
    in->key = key;
    in->prefix = prefix;
    in->chain = chain;
    in->length = length;
    in->count = count;
}
