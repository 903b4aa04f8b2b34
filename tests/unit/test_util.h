// Helpers shared by the unit tests: argument lists the readers may shrink,
// capture of a file descriptor's output, exact death-test patterns, and a
// plain model of the counter's reading and list order.
#pragma once

#include "print.h"
#include "memory.h"
#include "output.h"
#include "table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "hash.h"
#include "memory_file.h"

// An argument vector over strings the test owns.
struct arg_list {
    std::vector<std::string> text;
    std::vector<char *> argv;
    int argc;
};

inline arg_list make_args(std::vector<std::string> words)
{
    arg_list a{std::move(words), {}, 0};
    for (std::string &w : a.text)
        a.argv.push_back(w.data());
    a.argv.push_back(nullptr);
    a.argc = static_cast<int>(a.text.size());
    return a;
}

// The elements still in the list, argv[0] included.
inline std::vector<std::string> left(const arg_list &a)
{
    return std::vector<std::string>(a.argv.begin(), a.argv.begin() + a.argc);
}

// Readable bytes past a word's end, more than the slack rule asks.
constexpr size_t test_slack = 64;

// Counts one word from a copy with readable bytes past its end.
inline void count_word(hashtable *t, const std::string &word)
{
    std::vector<unsigned char> bytes(word.begin(), word.end());
    bytes.resize(word.size() + test_slack, 0);
    auto length = static_cast<uint32_t>(word.size());
    update(t, bytes.data(), length, word_key(bytes.data(), length));
}

// A word of length lowercase letters drawn at random.
inline std::string random_word(std::mt19937 &random, uint32_t length)
{
    std::string w;
    for (uint32_t i = 0; i < length; i++)
        w += static_cast<char>('a' + random() % 26);
    return w;
}


// Sends standard error to a memory file until end_capture.
struct capture {
    int saved;
    int fd;
};

inline capture begin_capture()
{
    fflush(stderr);
    capture c{dup(STDERR_FILENO), new_memfd()};
    dup2(c.fd, STDERR_FILENO);
    return c;
}

inline std::string end_capture(capture c)
{
    fflush(stderr);
    dup2(c.saved, STDERR_FILENO);
    close(c.saved);
    std::string text = read_all(c.fd);
    close(c.fd);
    return text;
}

// A death-test pattern that matches exactly text and nothing else.
inline std::string exactly(const std::string &text)
{
    std::string pattern = "^";
    for (char c : text) {
        if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

// The words of text as a formatted read of at most 500 bytes takes them:
// white space skipped, at most 500 other bytes taken, the word ending at its
// first NUL. Empty results (a read starting with NUL) are dropped.
inline std::vector<std::string> model_words(const std::string &text)
{
    auto space = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        if (space(static_cast<unsigned char>(text[i]))) {
            i++;
            continue;
        }
        size_t start = i;
        while (i < text.size() && i - start < 500 && !space(static_cast<unsigned char>(text[i])))
            i++;
        std::string word = text.substr(start, i - start);
        word = word.substr(0, word.find('\0'));
        if (!word.empty())
            words.push_back(word);
    }
    return words;
}

// The list as the chained table of size chains writes it: chain index
// first, then byte order. std::string compares its chars as unsigned.
inline std::string model_list(const std::vector<std::string> &words, int32_t size)
{
    std::map<std::pair<uint32_t, std::string>, uint64_t> counts;
    for (const std::string &w : words)
        counts[{hash(w.c_str(), static_cast<uint32_t>(size)), w}]++;
    std::string list;
    for (const auto &[key, count] : counts)
        list += key.second + " " + std::to_string(count) + "\n";
    return list;
}

// Where two lists of many MB part, for a failure's message: the byte, and
// the lines around it in each.
inline std::string where_lists_part(const std::string &expected, const std::string &got)
{
    size_t same = std::mismatch(expected.begin(), expected.end(), got.begin(), got.end()).first -
                  expected.begin();
    size_t from = same >= 30 ? same - 30 : 0;
    return "the lists part at byte " + std::to_string(same) + ": " + expected.substr(from, 80) +
           " | " + got.substr(from, 80);
}

// The list the table writes.
inline std::string printed(hashtable *t)
{
    int fd = new_memfd();
    output out;
    new_output(&out, fd);
    print(t, &out);
    std::string list = read_all(fd);
    close(fd);
    free_large(out.buffer);
    return list;
}

// The table's memory is never freed by the tool; the tests give it back so
// that a leak checker sees only real leaks.
inline void free_table(hashtable *t)
{
    for (int b = 0; b < t->nodes.blocks; b++)
        free_large(t->nodes.block[b]);
    for (auto &p : t->longs.parts)
        free_large(p.slots);
    for (auto &p : t->shorts.parts)
        free_large(p.slots);
    for (auto &p : t->mediums.parts)
        free_large(p.slots);
    free_large(t->shorts.carries.at);
    free_large(t->mediums.carries.at);
}

// The three indexes, by the lengths of the words they hold.
enum index_kind { short_index, medium_index, long_index };

// Words of one index whose keys choose part 0 and a home from lowest_home
// up in its range of slots, as a fraction of 2^32.
inline std::vector<std::string> part_0_words(size_t count, index_kind kind, uint32_t lowest_home,
                                             std::mt19937 &random)
{
    std::vector<std::string> words;
    unsigned char bytes[48] = {};
    while (words.size() < count) {
        uint32_t length = kind == short_index    ? 1 + random() % longest_short
                          : kind == medium_index ? longest_short + 1 + random() % 8
                                                 : longest_medium + 1 + random() % 12;
        std::string drawn = random_word(random, length);
        memcpy(bytes, drawn.data(), length);
        memset(bytes + length, 0, sizeof bytes - length);
        uint64_t key = kind == short_index ? short_key(short_bytes(bytes, length))
                       : kind == medium_index
                           ? medium_key(load64(bytes), medium_high(bytes, length))
                           : word_key(bytes, length);
        if (key >> (64 - index_part_bits) == 0 && static_cast<uint32_t>(key) >= lowest_home)
            words.emplace_back(reinterpret_cast<const char *>(bytes), length);
    }
    return words;
}
