// Preloaded into the tool by the fault tests: once TALLYWORDS_READ_FAIL_AFTER
// bytes of standard input have been delivered, every further read on
// descriptor 0 fails with EIO. A read that would cross the limit is cut
// short at it, so the failure comes part-way through the text.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

using read_function = ssize_t (*)(int, void *, size_t);

static long long delivered;

extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
    static auto next_read = reinterpret_cast<read_function>(dlsym(RTLD_NEXT, "read"));
    const char *limit_text = getenv("TALLYWORDS_READ_FAIL_AFTER");
    if (fd != STDIN_FILENO || limit_text == nullptr)
        return next_read(fd, buffer, count);
    long long limit = atoll(limit_text);
    if (delivered >= limit) {
        errno = EIO;
        return -1;
    }
    if (static_cast<long long>(count) > limit - delivered)
        count = static_cast<size_t>(limit - delivered);
    ssize_t got = next_read(fd, buffer, count);
    if (got > 0)
        delivered += got;
    return got;
}
