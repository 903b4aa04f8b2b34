// The tool's memory: large arrays mapped apart in huge pages, and a heap
// from ck_malloc whose small arrays share huge pages. An array that
// cannot be had ends the process with ck_malloc's message.
#pragma once

#include <cstdint>

// Sets the allocator up for the tool's pattern of allocation, before the
// table is made: small arrays come from a heap in huge pages that grows
// by many of them at a time and gives its free pages back only once many
// MB of arrays were freed.
void prepare_memory();

// Gives the heap's free pages back now, rather than once many MB of
// arrays were freed.
void trim_heap();

// Gives the heap's free pages back before the records of a list of words
// take their memory, where the list is large enough for that to matter:
// the arrays the index parts grew through, and the long words' index, may
// lie freed in the heap, and would add to the records' memory.
void trim_heap_for_list(uint64_t words);

// An array of bytes for the table or a buffer, in huge pages where it is
// large enough; only free_large gives it back.
void *new_large(int64_t bytes);
void free_large(void *p);

// The array p of old_bytes grown to bytes, which may lie elsewhere: its
// first old_bytes are p's, the rest are zero. p is no longer an array. A
// null p, with old_bytes 0, stands for no array yet.
// A huge array grows by moving its pages, so that it needs no second copy
// of its bytes and only its new pages are fresh.
void *grow_large(void *p, int64_t old_bytes, int64_t bytes);

// Whether grow_large grows the array p to bytes by moving its pages.
bool grows_by_pages(const void *p, int64_t bytes);

// Gives back the pages of an array past its first keep bytes, which the
// caller reads no more: a mapped array holds no memory past the small
// page that holds its last kept byte, while one in the heap is left as it
// is.
void release_tail(void *p, int64_t keep);

// The array p cut to its first bytes, which it keeps; the rest of its
// memory goes back, to the system for a mapped array, to the heap's free
// memory for one in the heap, which may move it. p is no longer an array.
void *shrink_large(void *p, int64_t bytes);
