// Checks a word-frequency list on standard input against the counts of a
// text made of number sequences, known by arithmetic: each sequence is the
// numbers from FIRST to LAST by STEP, written in decimal with the digits 0
// to 9 spelt by the ten bytes of DIGITS, each followed by SUFFIX. A word's
// expected count is the number of sequences of its spelling that hold its
// number. Every line must give a word of some sequence with its expected
// count, and the counts must add up to the words of all the sequences;
// with no word listed twice (which the chain order's check sees), the
// list is then the text's whole count.
//
// Usage: seq_counts FIRST,LAST,STEP,DIGITS[,SUFFIX]... < list
// Writes "seq_counts: N lines, M words\n" to standard error when the list
// passes, and exits with status 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "list_lines.h"

struct sequence {
    uint64_t first, last, step;
    std::string digits; // ten bytes
    std::string suffix;
};

static sequence parse(const char *arg)
{
    sequence s;
    char digits[64] = {};
    char suffix[64] = {};
    unsigned long long first, last, step;
    int n = sscanf(arg, "%llu,%llu,%llu,%63[^,],%63s", &first, &last, &step, digits, suffix);
    if (n < 4 || strlen(digits) != 10 || step == 0 || first == 0 || last < first) {
        fprintf(stderr, "seq_counts: bad sequence %s\n", arg);
        exit(2);
    }
    s.first = first;
    s.last = last;
    s.step = step;
    s.digits = digits;
    s.suffix = suffix;
    return s;
}

// The number a word spells with the sequence's digits and suffix, or 0.
static uint64_t number_of(const sequence &s, const char *word, size_t length)
{
    if (length <= s.suffix.size() ||
        memcmp(word + length - s.suffix.size(), s.suffix.data(), s.suffix.size()) != 0)
        return 0;
    uint64_t n = 0;
    size_t digits = length - s.suffix.size();
    if (digits > 19)
        return 0;
    for (size_t i = 0; i < digits; i++) {
        const void *at = memchr(s.digits.data(), word[i], 10);
        if (at == nullptr)
            return 0;
        auto d = static_cast<uint64_t>(static_cast<const char *>(at) - s.digits.data());
        if (i == 0 && d == 0)
            return 0; // no leading zero
        n = n * 10 + d;
    }
    return n;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: seq_counts FIRST,LAST,STEP,DIGITS[,SUFFIX]... < list\n");
        return 2;
    }
    std::vector<sequence> sequences;
    uint64_t total = 0;
    for (int i = 1; i < argc; i++) {
        sequences.push_back(parse(argv[i]));
        const sequence &s = sequences.back();
        total += (s.last - s.first) / s.step + 1;
    }
    list_lines lines = new_list_lines("seq_counts");
    uint64_t counted = 0;
    for (list_line l; next_list_line(&lines, &l);) {
        // Sequences of one spelling count a number together; a word that
        // two spellings read is not one of these texts' words.
        uint64_t expected = 0;
        const sequence *spelling = nullptr;
        for (const sequence &s : sequences) {
            uint64_t n = number_of(s, l.word, l.length);
            if (n == 0)
                continue;
            bool other = spelling != nullptr &&
                         (s.digits != spelling->digits || s.suffix != spelling->suffix);
            if (other)
                list_fail(lines, "the word is read by two spellings");
            spelling = &s;
            if (n >= s.first && n <= s.last && (n - s.first) % s.step == 0)
                expected++;
        }
        if (expected == 0)
            list_fail(lines, "the word is in no sequence");
        if (l.count != expected)
            list_fail(lines, "wrong count");
        counted += l.count;
    }
    if (counted != total) {
        fprintf(stderr, "seq_counts: %llu words counted of %llu\n",
                static_cast<unsigned long long>(counted), static_cast<unsigned long long>(total));
        return 1;
    }
    fprintf(stderr, "seq_counts: %llu lines, %llu words\n", lines.line,
            static_cast<unsigned long long>(counted));
    return 0;
}
