// The list's writer: one large buffer on a file descriptor, numbers
// formatted by hand. A write that fails ends the process with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "word.h"

struct output {
    char *buffer;
    size_t used;
    size_t capacity;
    int fd;
    const char *tool; // names the tool in the message of a failed write
};

// Enough to keep writes few; a small list touches no more memory than it needs.
constexpr size_t output_capacity = 1 << 18;

// A writer on fd; a pipe there is asked to hold pipe_bytes. A write that
// fails is reported in the name of tool.
void new_output(output *out, int fd, const char *tool = "tallywords");

// Writes out everything buffered; any failure ends the process.
void flush_output(output *out);

// Longest line: a word, a space, 20 digits and a newline.
constexpr size_t max_line = max_word + 1 + 20 + 1;

// Writes count in decimal at p and returns the end. Counts below 100, most
// of a list's, take no branch on their number of digits.
inline char *write_count(char *p, uint64_t count)
{
    if (count < 100) {
        auto tens = static_cast<char>(count / 10);
        auto ones = static_cast<char>(count % 10);
        bool two = count >= 10;
        p[0] = static_cast<char>('0' + (two ? tens : ones));
        p[1] = static_cast<char>('0' + ones);
        return p + 1 + two;
    }
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count != 0);
    while (n > 0)
        *p++ = digits[--n];
    return p;
}

// Appends "word count\n"; the count in decimal, as "%d" prints it below 2^31.
// Copies 16 bytes from word whatever its length, as the slack rule allows
// (see word.h), so that most words are copied whole without a call.
inline void write_line(output *out, const unsigned char *word, uint32_t length,
                       uint64_t count)
{
    if (out->capacity - out->used < max_line)
        flush_output(out);
    char *p = out->buffer + out->used;
    memcpy(p, word, 16);
    if (length > 16)
        memcpy(p + 16, word + 16, length - 16);
    p += length;
    *p++ = ' ';
    p = write_count(p, count);
    *p++ = '\n';
    out->used = static_cast<size_t>(p - out->buffer);
}
