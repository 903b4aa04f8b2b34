#include "output.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "memory.h"
#include "pipes.h"
#include "ul.h"

void new_output(output *out, int fd, const char *tool)
{
    out->buffer = static_cast<char *>(new_large(output_capacity));
    out->used = 0;
    out->capacity = output_capacity;
    out->fd = fd;
    out->tool = tool;
    widen_pipe(fd);
}

// A short write is continued; an error, a full disk or a reader that has
// gone (with SIGPIPE ignored) is reported, never taken for success.
void flush_output(output *out)
{
    size_t done = 0;
    while (done < out->used) {
        ssize_t n = write(out->fd, out->buffer + done, out->used - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            quit(-1, "%s : Error : cannot write standard output: %s\n", out->tool,
                 strerror(n < 0 ? errno : EIO));
        done += static_cast<size_t>(n);
    }
    out->used = 0;
}
