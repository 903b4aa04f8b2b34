// The radix sort that orders the list's records by their key's bits
// (see records.h), in little memory beyond the records.
#pragma once

#include <cstdint>

// Orders records on the bits 32 to 32 + high of each, stably below the
// top digit's split (see chain_sort.cpp).
void sort_by_chain(uint64_t *records, uint64_t count, int high);
