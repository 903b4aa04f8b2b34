// Pipes on standard input and output, asked to hold more than the
// system's usual 64 KiB, so that a read gets a whole block and a write
// the whole of the list's buffer, and neither side waits on the other at
// every step.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

// Within what the system lets any user ask for.
constexpr int pipe_bytes = 1 << 20;

// Asks a pipe on fd to hold pipe_bytes; anything else, or a refusal, is
// left as it is.
inline void widen_pipe(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
        fcntl(fd, F_SETPIPE_SZ, pipe_bytes);
}
