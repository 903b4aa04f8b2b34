// Feeds fuzzed bytes to tallymerge's list reader and merge as two lists,
// and compares what they do with an obvious model: each list split at its
// newlines, each line checked as its definition reads, the words ordered
// by the chain hash computed literally, equal words summed in a std::map.
// A list the model finds bad must stop the reader at the same line with a
// message naming it; two good lists must merge to the model's list. Any
// difference aborts.
//
// Input: byte 0 chooses the table request, byte 1 the block size a read
// fills (1 to 256 bytes, so that lines straddle reads), byte 2 where the
// first list ends in the rest, which is the two lists.
//
// quit is the harness's own: it keeps the message and jumps back here, so
// that every fault of a list is looked at without ending the process.
#include <setjmp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "list.h"
#include "merge.h"
#include "output.h"
#include "ul.h"

#include "literal_hash.h"
#include "memory_file.h"

static jmp_buf on_quit;
static char quit_message[1024];

void quit(int, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(quit_message, sizeof quit_message, format, args);
    va_end(args);
    longjmp(on_quit, 1);
}

[[noreturn]] static void fail(const char *what, const std::string &expected,
                              const std::string &actual)
{
    fprintf(stderr, "fuzz_merge: %s differs\n--- expected\n%s\n--- actual\n%s\n", what,
            expected.c_str(), actual.c_str());
    abort();
}

struct model_list {
    std::vector<std::pair<std::string, uint64_t>> lines;
    uint64_t bad_line; // 0 when every line is good
};

static bool good_word_byte(unsigned char c)
{
    return c != 0 && c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r';
}

// The line's word and count, or false for a bad line.
static bool model_line(const std::string &line, std::string *word, uint64_t *count)
{
    size_t space = line.find(' ');
    if (space == std::string::npos || space == 0 || space > 500)
        return false;
    *word = line.substr(0, space);
    for (unsigned char c : *word)
        if (!good_word_byte(c))
            return false;
    std::string digits = line.substr(space + 1);
    if (digits.empty() || digits.size() > 19 || digits[0] == '0')
        return false;
    unsigned __int128 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > INT64_MAX)
        return false;
    *count = static_cast<uint64_t>(value);
    return true;
}

static model_list model(const std::string &text, uint32_t size)
{
    model_list m{{}, 0};
    size_t at = 0;
    while (at < text.size()) {
        uint64_t number = m.lines.size() + 1;
        size_t newline = text.find('\n', at);
        std::string word;
        uint64_t count;
        if (newline == std::string::npos ||
            !model_line(text.substr(at, newline - at), &word, &count)) {
            m.bad_line = number;
            return m;
        }
        if (!m.lines.empty()) {
            const std::string &before = m.lines.back().first;
            uint32_t a = literal_hash(before, size), b = literal_hash(word, size);
            if (b < a || (b == a && word <= before)) {
                m.bad_line = number;
                return m;
            }
        }
        m.lines.emplace_back(word, count);
        at = newline + 1;
    }
    return m;
}

// Reads one list to its end or its first fault and checks it against the model.
static void check_reader(const std::string &text, const list_order *o, size_t block)
{
    model_list expected = model(text, o->size);
    int fd = memfd_with(text);
    static list_input in;
    new_list(&in, fd, "a", block);
    static std::vector<std::pair<std::string, uint64_t>> taken;
    taken.clear();
    if (setjmp(on_quit) == 0) {
        for (next_line(&in, o); !in.exhausted; next_line(&in, o))
            taken.emplace_back(std::string(reinterpret_cast<char *>(in.head), in.length), in.count);
        quit_message[0] = '\0';
    }
    free(in.buffer);
    close(fd);
    char prefix[64] = "";
    if (expected.bad_line != 0)
        snprintf(prefix, sizeof prefix, "tallymerge : Error : a:%llu: ",
                 static_cast<unsigned long long>(expected.bad_line));
    if (strncmp(quit_message, prefix, strlen(prefix)) != 0 ||
        (expected.bad_line == 0) != (quit_message[0] == '\0'))
        fail("fault", prefix, quit_message);
    if (expected.bad_line == 0 && taken != expected.lines)
        fail("lines", "the model's lines", "others");
}

// Merges two good lists and checks the result against the model's sums.
static void check_merge(const std::string &a, const std::string &b, const list_order *o,
                        size_t block)
{
    std::map<std::string, unsigned __int128> sums;
    for (const std::string *text : {&a, &b})
        for (const auto &[word, count] : model(*text, o->size).lines)
            sums[word] += count;
    std::vector<std::pair<std::string, unsigned __int128>> lines(sums.begin(), sums.end());
    std::stable_sort(lines.begin(), lines.end(), [o](const auto &x, const auto &y) {
        return literal_hash(x.first, o->size) < literal_hash(y.first, o->size);
    });
    std::string expected;
    bool too_large = false;
    for (const auto &[word, sum] : lines) {
        too_large |= sum > INT64_MAX;
        expected += word + " " + std::to_string(static_cast<uint64_t>(sum)) + "\n";
    }

    static int out_fd = new_memfd();
    static output out;
    static bool out_made = false;
    if (!out_made) {
        new_output(&out, out_fd, "tallymerge");
        out_made = true;
    }
    ftruncate(out_fd, 0);
    lseek(out_fd, 0, SEEK_SET);
    out.used = 0;
    int fds[2] = {memfd_with(a), memfd_with(b)};
    static list_input lists[2];
    new_list(&lists[0], fds[0], "a", block);
    new_list(&lists[1], fds[1], "b", block);
    // Static, so that what new_merge set survives the jump back.
    static merge m;
    m = merge{};
    if (setjmp(on_quit) == 0) {
        new_merge(&m, lists, 2, o);
        write_merged(&m, o, &out);
        flush_output(&out);
        quit_message[0] = '\0';
    }
    free(m.tree);
    for (int i = 0; i < 2; i++) {
        free(lists[i].buffer);
        close(fds[i]);
    }
    if (too_large) {
        if (strstr(quit_message, "sum past 9223372036854775807") == nullptr)
            fail("sum fault", "sum past", quit_message);
        return;
    }
    if (quit_message[0] != '\0')
        fail("merge fault", "", quit_message);
    std::string actual = read_all(out_fd);
    if (actual != expected)
        fail("merged list", expected, actual);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > 1 << 16)
        return 0;
    static const int32_t requests[] = {0, 1, 2, 7, 8, 101, 65536, 1000000};
    static list_order orders[8];
    static bool made = false;
    if (!made) {
        for (int i = 0; i < 8; i++)
            new_list_order(&orders[i], requests[i]);
        made = true;
    }
    const list_order *o = &orders[data[0] % 8];
    size_t block = size_t{data[1]} + 1;
    std::string rest(reinterpret_cast<const char *>(data + 3), size - 3);
    size_t cut = rest.size() * data[2] / 255;
    std::string a = rest.substr(0, cut), b = rest.substr(cut);
    check_reader(a, o, block);
    check_reader(b, o, block);
    if (model(a, o->size).bad_line == 0 && model(b, o->size).bad_line == 0)
        check_merge(a, b, o, block);
    return 0;
}
