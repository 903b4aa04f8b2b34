// The tool's memory: large arrays in huge pages, and a heap whose small
// arrays share huge pages, all of it from ck_malloc.
#pragma once

#include <cstdint>

// Sets the allocator up for the tool's pattern of allocation, before the
// table is made: small arrays come from a heap in huge pages that grows
// by many of them at a time and gives its free pages back only once many
// MB of arrays were freed.
void prepare_memory();

// An array of bytes for the table or a buffer, in huge pages where it is
// large enough; only free_large gives it back.
void *new_large(int64_t bytes);
void free_large(void *p);
