// Feeds fuzzed text through the reader, the table and the writer, the way
// read_text and main do, and compares the list with an obvious model: the
// text cut into words byte by byte, counted in a std::map and ordered by
// the chain hash computed literally. Any difference aborts.
//
// Input: bytes 0-1 the table request (0 to 5000, made prime), byte 2 the
// verbosity (0 or 1) and how many chunk-size bytes follow (1 to 4), then
// those bytes, then the text. The text reaches the reader in chunks whose
// sizes cycle through the chunk-size bytes.
#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hash.h"
#include "print.h"
#include "output.h"
#include "reader.h"
#include "table.h"
#include "ul.h"

#include "literal_hash.h"
#include "memory_file.h"

// The table is never freed by the program, so the harness frees every block
// the library still holds after an input; the sanitizer's allocation hooks
// are the only way to learn of blocks that print keeps to itself. The
// blocks live in a small open-addressing set; the hooks run inside malloc
// and free, so they allocate nothing and are left out of coverage. Only
// the thread that runs the input is tracked: libFuzzer's own threads
// allocate meanwhile, and a block of theirs freed here was freed twice.
constexpr size_t tracked_slots = 1 << 12; // twice the most blocks an input makes
static const volatile void *tracked[tracked_slots];
static const volatile void *const removed = &tracked; // never a block
static size_t tracked_count;
static thread_local bool tracking;
static bool tracking_overflow;

__attribute__((no_sanitize("coverage"))) static size_t slot_of(const volatile void *p)
{
    return (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ULL >> 52;
}

__attribute__((no_sanitize("coverage"))) static void on_malloc(const volatile void *p, size_t)
{
    if (!tracking)
        return;
    if (tracked_count * 2 >= tracked_slots) {
        tracking_overflow = true;
        return;
    }
    size_t s = slot_of(p);
    while (tracked[s] != nullptr && tracked[s] != removed)
        s = (s + 1) & (tracked_slots - 1);
    tracked[s] = p;
    tracked_count++;
}

__attribute__((no_sanitize("coverage"))) static void on_free(const volatile void *p)
{
    if (!tracking)
        return;
    for (size_t s = slot_of(p); tracked[s] != nullptr; s = (s + 1) & (tracked_slots - 1))
        if (tracked[s] == p) {
            tracked[s] = removed;
            tracked_count--;
            return;
        }
}

static void free_tracked()
{
    tracking = false;
    for (const volatile void *&p : tracked) {
        if (p != nullptr && p != removed)
            free(const_cast<void *>(p));
        p = nullptr;
    }
    tracked_count = 0;
}

[[noreturn]] static void fail(const char *what, const std::string &expected,
                              const std::string &actual)
{
    fprintf(stderr, "fuzz_count: %s differs\n--- expected (%zu bytes)\n%s\n--- actual (%zu bytes)\n%s\n",
            what, expected.size(), expected.c_str(), actual.size(), actual.c_str());
    abort();
}

static bool literal_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct model_result {
    std::string list;
    std::string warnings;
};

// Runs of non-white-space bytes, in pieces of 500; each piece ends at its
// first NUL; a piece of 500 bytes draws the warning; empty ones count nothing.
static model_result model(const unsigned char *text, size_t length, uint32_t size,
                          int verbosity)
{
    model_result result;
    std::map<std::string, uint64_t> counts;
    size_t i = 0;
    while (i < length) {
        if (literal_space(text[i])) {
            i++;
            continue;
        }
        size_t start = i;
        while (i < length && !literal_space(text[i]) && i - start < 500)
            i++;
        std::string piece(reinterpret_cast<const char *>(text + start), i - start);
        piece = piece.substr(0, piece.find('\0'));
        if (piece.size() == 500 && verbosity >= 1)
            result.warnings += "tallywords : WARNING: word too long, will be split: " + piece + "...\n";
        if (!piece.empty())
            counts[piece]++;
    }
    // The map is in byte order (std::string compares bytes as unsigned);
    // a stable sort on the chain keeps that order within a chain.
    std::vector<std::pair<std::string, uint64_t>> lines(counts.begin(), counts.end());
    std::stable_sort(lines.begin(), lines.end(), [size](const auto &a, const auto &b) {
        return literal_hash(a.first, size) < literal_hash(b.first, size);
    });
    for (const auto &[word, count] : lines) {
        char number[32];
        snprintf(number, sizeof number, " %llu\n", static_cast<unsigned long long>(count));
        result.list += word + number;
    }
    return result;
}

// The whole of a memory file, which is then emptied for the next input.
static std::string read_back(int fd)
{
    std::string content = read_all(fd);
    ftruncate(fd, 0);
    lseek(fd, 0, SEEK_SET);
    return content;
}

static size_t chunk_size(unsigned char b)
{
    // Mostly small chunks, so that words and pieces straddle them; some
    // large ones that hold several pieces of 500 bytes.
    return b < 0xF0 ? size_t{b} + 1 : size_t{b - 0xEFu} * 700;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    int32_t request = (data[0] | data[1] << 8) % 5001;
    int verbosity = data[2] & 1;
    size_t size_bytes = ((data[2] >> 1) & 3) + 1;
    if (size < 3 + size_bytes)
        return 0;
    const unsigned char *chunks = data + 3;
    const unsigned char *text = data + 3 + size_bytes;
    size_t length = size - 3 - size_bytes;
    if (length > read_block)
        return 0;

    // The list goes to a memory file. Warnings go through stdio's stderr,
    // which is swapped for a stream on another memory file with a static
    // buffer, so that stdio allocates nothing while the blocks are tracked;
    // sanitizer reports write to descriptor 2 and still show.
    static int out_fd = new_memfd();
    static char warn_buffer[1 << 16];
    static FILE *warn_file = nullptr;
    if (warn_file == nullptr) {
        warn_file = fdopen(new_memfd(), "a+");
        if (warn_file == nullptr)
            abort();
        setvbuf(warn_file, warn_buffer, _IOFBF, sizeof warn_buffer);
    }
    FILE *real_stderr = stderr;
    stderr = warn_file;

    tracking = true;
    hashtable table;
    int32_t chains = nearest_prime(request);
    new_hashtable(&table, chains);
    reader r;
    new_reader(&r, &table, verbosity);
    size_t at = 0;
    for (size_t n = 0; at < length; n++) {
        size_t chunk = std::min(chunk_size(chunks[n % size_bytes]), length - at);
        memcpy(r.buffer + r.unfinished, text + at, chunk);
        at += chunk;
        scan(&r, r.unfinished + chunk, false);
    }
    scan(&r, r.unfinished, true);
    output out;
    new_output(&out, out_fd);
    print(&table, &out);
    free_tracked();

    fflush(warn_file);
    stderr = real_stderr;
    std::string warned = read_back(fileno(warn_file));

    if (tracking_overflow)
        abort();
    model_result expected = model(text, length, static_cast<uint32_t>(chains), verbosity);
    std::string actual = read_back(out_fd);
    if (actual != expected.list)
        fail("list", expected.list, actual);
    if (warned != expected.warnings)
        fail("warnings", expected.warnings, warned);
    return 0;
}
