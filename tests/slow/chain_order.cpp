// Checks that a word-frequency list on standard input is in chain order for
// the given number of chains: chain index non-decreasing, words strictly
// ascending in unsigned byte order within a chain, every line "word count"
// with a positive decimal count. The chain is computed here from its
// definition, independently of the tool.
//
// Usage: chain_order CHAINS < list
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "list_lines.h"
#include "literal_hash.h"

static bool white_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: chain_order CHAINS < list\n");
        return 2;
    }
    auto chains = static_cast<uint32_t>(strtoul(argv[1], nullptr, 10));
    std::string previous;
    uint32_t previous_chain = 0;
    list_lines lines = new_list_lines("chain_order");
    for (list_line l; next_list_line(&lines, &l);) {
        std::string word(l.word, l.length);
        for (char b : word)
            if (b == '\0' || white_space(b))
                list_fail(lines, "white space or NUL in the word");
        if (word.size() > 500)
            list_fail(lines, "word longer than 500 bytes");
        uint32_t chain = literal_hash(word, chains);
        // std::string compares bytes as unsigned values.
        if (lines.line > 1 &&
            (chain < previous_chain || (chain == previous_chain && word <= previous)))
            list_fail(lines, "out of chain order");
        previous = word;
        previous_chain = chain;
    }
    fprintf(stderr, "chain_order: %llu lines in order\n", lines.line);
    return 0;
}
