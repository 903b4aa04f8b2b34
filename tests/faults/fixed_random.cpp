// Preloaded into the tool by the memory group: the system's random source
// gives only zeros, so that the tool's index layout, and with it the memory
// a run needs, repeats from one run to the next.
#include <sys/random.h>
#include <sys/types.h>

#include <cstring>

extern "C" ssize_t getrandom(void *buffer, size_t length, unsigned int)
{
    memset(buffer, 0, length);
    return static_cast<ssize_t>(length);
}
