// The lines of a word-frequency list on standard input, as the slow
// tests' checkers read them: each line "word count", with a newline, a
// word of one byte or more and a positive decimal count without a
// leading zero. A line that is not one stops the checker with "NAME:
// line N: why" and status 1, as list_fail does for the checker's own
// tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

struct list_lines {
    const char *checker;     // names the checker in its messages
    unsigned long long line; // the line last read, from 1
    char *text;
    size_t room;
};

struct list_line {
    const char *word;
    size_t length;
    uint64_t count;
};

inline list_lines new_list_lines(const char *checker)
{
    return list_lines{checker, 0, nullptr, 0};
}

[[noreturn]] inline void list_fail(const list_lines &l, const char *why)
{
    fprintf(stderr, "%s: line %llu: %s\n", l.checker, l.line, why);
    exit(1);
}

// Reads the next line into line; false at the end of the list.
inline bool next_list_line(list_lines *l, list_line *line)
{
    ssize_t got = getline(&l->text, &l->room, stdin);
    if (got <= 0)
        return false;
    l->line++;
    char *newline = l->text + got - 1;
    if (*newline != '\n')
        list_fail(*l, "no newline at the end");
    auto *space = static_cast<char *>(memrchr(l->text, ' ', static_cast<size_t>(got)));
    if (space == nullptr || space == l->text)
        list_fail(*l, "not \"word count\"");
    char *end = nullptr;
    uint64_t count = strtoull(space + 1, &end, 10);
    if (end != newline || space[1] < '1' || space[1] > '9')
        list_fail(*l, "count is not a positive decimal number");
    *line = list_line{l->text, static_cast<size_t>(space - l->text), count};
    return true;
}
