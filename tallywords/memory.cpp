#include "memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ul.h"

// Large arrays are touched at random; huge pages spare most TLB misses,
// so one of a huge page or more starts on a huge-page boundary, where all
// of it can lie in huge pages. The heap block's own address is kept in the
// 8 bytes before the array, for free_large.
constexpr int64_t huge_page = int64_t{1} << 21;
constexpr auto huge_round = static_cast<uintptr_t>(huge_page - 1);

// A page the kernel gives costs more to map than to clear, and a table
// grows through many small arrays (its index parts, while they are small),
// so the heap that holds the arrays below 128 KiB lies in huge pages: in
// 4 KiB pages a run over a few MB of text spent a tenth of its time in
// page faults.
constexpr int heap_step = 64 << 20; // the heap grows this much at a time
static bool heap_prepared = false;
static uintptr_t heap_start = 0;   // the first byte that may be advised
static uintptr_t advised_end = 0;  // the heap is advised up to here
// Bytes of arrays below a huge page freed since the heap last gave its
// free pages back, a measure of how far the vocabulary has grown past the
// heap: it leaves behind, in huge pages, the small arrays its index parts
// grew through, which would stay in memory for the rest of the run.
constexpr int64_t trim_step = 8 << 20;
static int64_t heap_freed = 0;

void prepare_memory()
{
    // The heap keeps what is freed at its top for the next arrays rather
    // than handing it back and faulting it in again. Arrays of 128 KiB or
    // more are mapped apart and given back whole when freed.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    mallopt(M_TOP_PAD, heap_step);
    mallopt(M_TRIM_THRESHOLD, 2 * heap_step);
    heap_start = (reinterpret_cast<uintptr_t>(sbrk(0)) + huge_round) & ~huge_round;
    advised_end = heap_start;
    heap_prepared = true;
}

// Advises the heap grown since the last call for huge pages, up to its last
// whole huge page.
static void advise_heap()
{
    if (!heap_prepared)
        return;
    uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0)) & ~huge_round;
    if (end <= advised_end)
        return;
    madvise(reinterpret_cast<void *>(advised_end), end - advised_end, MADV_HUGEPAGE);
    advised_end = end;
}

void *new_large(int64_t bytes)
{
    bool huge = bytes >= huge_page;
    int64_t total = bytes + (huge ? 2 * huge_page : 16);
    auto *block = static_cast<unsigned char *>(ck_malloc(total));
    auto at = reinterpret_cast<uintptr_t>(block) + 8;
    if (huge) {
        at = (at + huge_round) & ~huge_round;
        uintptr_t end = std::min(at + ((static_cast<uintptr_t>(bytes) + huge_round) & ~huge_round),
                                 (reinterpret_cast<uintptr_t>(block) + static_cast<uintptr_t>(total)) & ~huge_round);
        madvise(reinterpret_cast<void *>(at), end - at, MADV_HUGEPAGE);
    } else {
        advise_heap();
    }
    memcpy(reinterpret_cast<void *>(at - 8), &block, sizeof block);
    return reinterpret_cast<void *>(at);
}

// Gives the heap's free pages back once trim_step bytes of arrays below a
// huge page were freed; a run over a few MB of text frees less than that.
static void note_heap_free(int64_t bytes)
{
    heap_freed += bytes;
    if (heap_freed < trim_step)
        return;
    heap_freed = 0;
    malloc_trim(0);
    // The heap's top may have been given back; what grows there again is
    // advised anew.
    uintptr_t top = reinterpret_cast<uintptr_t>(sbrk(0)) & ~huge_round;
    advised_end = std::max(heap_start, std::min(advised_end, top));
}

void free_large(void *p)
{
    if (p == nullptr)
        return;
    void *block;
    memcpy(&block, static_cast<unsigned char *>(p) - 8, sizeof block);
    auto bytes = static_cast<int64_t>(malloc_usable_size(block));
    free(block);
    if (heap_prepared && bytes < huge_page)
        note_heap_free(bytes);
}
