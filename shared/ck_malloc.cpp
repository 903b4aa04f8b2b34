#include <cstdint>
#include <cstdlib>

#include "ul.h"

// The allocator's count is signed 32-bit: a request outside that range is
// refused without asking the heap, and the message shows the true count.
void *ck_malloc(int64_t size)
{
    void *block = nullptr;
    if (size >= 0 && size <= INT32_MAX)
        block = malloc(size == 0 ? 1 : static_cast<size_t>(size));
    if (block == nullptr)
        ul_no_memory(size);
    return block;
}

void ul_no_memory(int64_t bytes)
{
    quit(-1, "ck_malloc: could not allocate %lld bytes\n", static_cast<long long>(bytes));
}
