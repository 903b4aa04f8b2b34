// Preloaded into the tool by the memory group: the system's random source
// gives only zeros, so that the tool's index layout, and with it the memory
// a run needs, repeats from one run to the next. With
// TALLYWORDS_RANDOM_FAILS set, it gives nothing and fails as a kernel
// without the call does, so that the tool seeds its index another way.
#include <sys/random.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" ssize_t getrandom(void *buffer, size_t length, unsigned int)
{
    if (getenv("TALLYWORDS_RANDOM_FAILS") != nullptr) {
        errno = ENOSYS;
        return -1;
    }
    memset(buffer, 0, length);
    return static_cast<ssize_t>(length);
}
