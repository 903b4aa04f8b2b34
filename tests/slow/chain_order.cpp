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
#include <cstring>
#include <string>
#include <sys/types.h>

#include "literal_hash.h"

static bool white_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static void fail(unsigned long long line, const char *why)
{
    fprintf(stderr, "chain_order: line %llu: %s\n", line, why);
    exit(1);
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
    unsigned long long lines = 0;
    char *text = nullptr;
    size_t room = 0;
    for (ssize_t got; (got = getline(&text, &room, stdin)) > 0;) {
        lines++;
        if (text[got - 1] != '\n')
            fail(lines, "no newline at the end");
        std::string line(text, static_cast<size_t>(got - 1));
        size_t space = line.rfind(' ');
        if (space == std::string::npos || space == 0)
            fail(lines, "not \"word count\"");
        std::string word = line.substr(0, space);
        std::string count = line.substr(space + 1);
        for (char b : word)
            if (b == '\0' || white_space(b))
                fail(lines, "white space or NUL in the word");
        if (word.size() > 500)
            fail(lines, "word longer than 500 bytes");
        if (count.empty() || count[0] == '0' || count.find_first_not_of("0123456789") != std::string::npos)
            fail(lines, "count is not a positive decimal number");
        uint32_t chain = literal_hash(word, chains);
        // std::string compares bytes as unsigned values.
        if (lines > 1 && (chain < previous_chain || (chain == previous_chain && word <= previous)))
            fail(lines, "out of chain order");
        previous = word;
        previous_chain = chain;
    }
    fprintf(stderr, "chain_order: %llu lines in order\n", lines);
    return 0;
}
