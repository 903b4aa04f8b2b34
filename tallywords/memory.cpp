#include "memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ul.h"

// Large arrays are touched at random; huge pages spare most TLB misses,
// so an array of a huge page or more is mapped apart, starting on a
// huge-page boundary, where all of it but its tail can lie in huge pages,
// and grows by moving its pages rather than its bytes. The 8 bytes before
// an array say where it lies: a heap block's own address, or a mapping's
// start with its low bit set, the mapping's length in the 8 bytes before
// those.
constexpr int64_t huge_page = int64_t{1} << 21;
constexpr auto huge_round = static_cast<uintptr_t>(huge_page - 1);
constexpr uintptr_t small_page = 4096; // a mapping's first page holds its place

// A page the kernel gives costs more to map than to clear, and a table
// grows through many small arrays (its index parts, while they are small),
// so the heap that holds the arrays below a huge page lies in huge pages.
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
    // than handing it back and faulting it in again. It serves every array
    // below a huge page, rather than mapping those of 128 KiB or more apart
    // in small pages, faulted in one by one each time a part grows.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(huge_page));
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

// Where an array lies, from the 8 bytes before it.
static uintptr_t place_of(const void *p)
{
    uintptr_t place;
    memcpy(&place, static_cast<const unsigned char *>(p) - 8, sizeof place);
    return place;
}

static bool is_mapped(const void *p)
{
    return (place_of(p) & 1) != 0;
}

// The mapping that holds a mapped array.
struct mapping {
    uintptr_t start;
    uintptr_t length;
};

static mapping mapping_of(const void *p)
{
    mapping m{place_of(p) & ~uintptr_t{1}, 0};
    memcpy(&m.length, static_cast<const unsigned char *>(p) - 16, sizeof m.length);
    return m;
}

// Bytes of a mapping that holds an array of this many bytes: whole small
// pages, so that the array's tail past its last whole huge page lies in
// small pages rather than in a huge page of its own.
static uintptr_t mapping_length(int64_t bytes)
{
    return small_page + ((static_cast<uintptr_t>(bytes) + small_page - 1) & ~(small_page - 1));
}

// A mapped array the system cannot map is refused with ck_malloc's
// message and the bytes asked of the system. Its size is a 64-bit count:
// ck_malloc's signed 32-bit count bounds the heap's blocks, not these.
[[noreturn]] static void refuse_mapping(uintptr_t asked)
{
    ul_no_memory(static_cast<int64_t>(asked));
}

// A mapping of length bytes whose first page ends on a huge-page boundary,
// from a reservation a huge page longer, trimmed to it.
static uintptr_t reserve_mapping(uintptr_t length)
{
    uintptr_t room = length + static_cast<uintptr_t>(huge_page);
    void *got = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED)
        refuse_mapping(room);
    auto base = reinterpret_cast<uintptr_t>(got);
    uintptr_t start = ((base + small_page + huge_round) & ~huge_round) - small_page;
    if (start > base)
        munmap(got, start - base);
    if (base + room > start + length)
        munmap(reinterpret_cast<void *>(start + length), base + room - (start + length));
    return start;
}

// Records a mapping in its first page and returns its array. The whole
// mapping is advised alike, so that it stays one area the system can move.
static void *array_of_mapping(uintptr_t start, uintptr_t length)
{
    uintptr_t at = start + small_page;
    madvise(reinterpret_cast<void *>(start), length, MADV_HUGEPAGE);
    uintptr_t place = start | 1;
    memcpy(reinterpret_cast<void *>(at - 8), &place, sizeof place);
    memcpy(reinterpret_cast<void *>(at - 16), &length, sizeof length);
    return reinterpret_cast<void *>(at);
}

// A heap block holds its array past the 8 bytes that say where the block
// lies, and 8 bytes of room after it.
constexpr int64_t block_extra = 16;

static void *array_of_block(unsigned char *block)
{
    auto place = reinterpret_cast<uintptr_t>(block);
    memcpy(block, &place, sizeof place);
    return block + 8;
}

void *new_large(int64_t bytes)
{
    if (bytes >= huge_page) {
        uintptr_t length = mapping_length(bytes);
        return array_of_mapping(reserve_mapping(length), length);
    }
    auto *block = static_cast<unsigned char *>(ck_malloc(bytes + block_extra));
    advise_heap();
    return array_of_block(block);
}

void trim_heap()
{
    heap_freed = 0;
    malloc_trim(0);
    // The heap's top may have been given back; what grows there again is
    // advised anew.
    uintptr_t top = reinterpret_cast<uintptr_t>(sbrk(0)) & ~huge_round;
    advised_end = std::max(heap_start, std::min(advised_end, top));
}

// Words of a list from which the heap is trimmed before its records are
// made. A smaller list's records take less than the memory bound's fixed
// part leaves, and trimming splits the huge pages that its words lie in.
constexpr uint64_t trimmed_list = uint64_t{1} << 18;

void trim_heap_for_list(uint64_t words)
{
    if (words >= trimmed_list)
        trim_heap();
}

// Gives the heap's free pages back once trim_step bytes of arrays below a
// huge page were freed; a run over a few MB of text frees less than that.
static void note_heap_free(int64_t bytes)
{
    heap_freed += bytes;
    if (heap_freed >= trim_step)
        trim_heap();
}

void free_large(void *p)
{
    if (p == nullptr)
        return;
    if (is_mapped(p)) {
        mapping m = mapping_of(p);
        munmap(reinterpret_cast<void *>(m.start), m.length);
        return;
    }
    auto *block = reinterpret_cast<void *>(place_of(p));
    auto bytes = static_cast<int64_t>(malloc_usable_size(block));
    free(block);
    if (heap_prepared && bytes < huge_page)
        note_heap_free(bytes);
}

void *shrink_large(void *p, int64_t bytes)
{
    if (p == nullptr || is_mapped(p)) {
        release_tail(p, bytes);
        return p;
    }
    // The heap gives the block's tail back to its free memory; the block
    // may move all the same, so its place is written again.
    auto *block = static_cast<unsigned char *>(
        realloc(reinterpret_cast<void *>(place_of(p)), static_cast<size_t>(bytes + block_extra)));
    if (block == nullptr)
        return p;
    return array_of_block(block);
}

void release_tail(void *p, int64_t keep)
{
    if (p == nullptr || !is_mapped(p))
        return;
    mapping m = mapping_of(p);
    uintptr_t first = (static_cast<uintptr_t>(keep) + small_page - 1) & ~(small_page - 1);
    uintptr_t end = m.length - small_page;
    // The huge page that holds the last kept byte is split, so that at
    // most a small page of it stays.
    if (end > first)
        madvise(static_cast<unsigned char *>(p) + first, end - first, MADV_DONTNEED);
}

bool grows_by_pages(const void *p, int64_t bytes)
{
    return bytes >= huge_page && p != nullptr && is_mapped(p);
}

void *grow_large(void *p, int64_t old_bytes, int64_t bytes)
{
    if (!grows_by_pages(p, bytes)) {
        auto *grown = static_cast<unsigned char *>(new_large(bytes));
        if (old_bytes > 0)
            memcpy(grown, p, static_cast<size_t>(old_bytes));
        memset(grown + old_bytes, 0, static_cast<size_t>(bytes - old_bytes));
        free_large(p);
        return grown;
    }
    mapping old = mapping_of(p);
    // What lies past the old bytes in the old mapping becomes the array's.
    auto kept = static_cast<int64_t>(old.length - small_page);
    memset(static_cast<unsigned char *>(p) + old_bytes, 0,
           static_cast<size_t>(std::min(kept, bytes) - old_bytes));
    uintptr_t length = mapping_length(bytes);
    if (length <= old.length)
        return p;
    // The pages move to a new place on the same boundary, or grow where
    // they lie; either way, none is copied and the new ones come cleared.
    void *moved = mremap(reinterpret_cast<void *>(old.start), old.length, length, 0);
    if (moved == MAP_FAILED) {
        uintptr_t to = reserve_mapping(length);
        moved = mremap(reinterpret_cast<void *>(old.start), old.length, length,
                       MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void *>(to));
        if (moved == MAP_FAILED)
            refuse_mapping(length);
    }
    return array_of_mapping(reinterpret_cast<uintptr_t>(moved), length);
}
