// The list's writer: one large buffer on a file descriptor, numbers
// formatted by hand. A write that fails ends the process with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct output {
    char *buffer;
    size_t used;
    size_t capacity;
    int fd;
};

// Enough to keep writes few; a small list touches no more memory than it needs.
constexpr size_t output_capacity = 1 << 18;

void new_output(output *out, int fd);

// Writes out everything buffered; any failure ends the process.
void flush_output(output *out);

// Longest line: a word, a space, 20 digits and a newline.
constexpr size_t max_line = 500 + 1 + 20 + 1;

// Appends "word count\n"; the count in decimal, as "%d" prints it below 2^31.
inline void write_line(output *out, const unsigned char *word, uint32_t length,
                       uint64_t count)
{
    if (out->capacity - out->used < max_line)
        flush_output(out);
    char *p = out->buffer + out->used;
    memcpy(p, word, length);
    p += length;
    *p++ = ' ';
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count != 0);
    while (n > 0)
        *p++ = digits[--n];
    *p++ = '\n';
    out->used = static_cast<size_t>(p - out->buffer);
}
