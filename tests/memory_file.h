// Anonymous in-memory files for the unit tests and the fuzzers: made with
// some bytes, and read back whole. A file that cannot be made or written
// aborts, since nothing after it would test anything.
#pragma once

#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// An anonymous in-memory file, readable and writable.
inline int new_memfd()
{
    int fd = memfd_create("tallywords-test", 0);
    if (fd < 0)
        abort();
    return fd;
}

// Everything in fd from offset 0 on.
inline std::string read_all(int fd)
{
    std::string text;
    char chunk[65536];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    return text;
}

// A new memory file holding text, read from its start.
inline int memfd_with(const std::string &text)
{
    int fd = new_memfd();
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            abort();
        done += static_cast<size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}
