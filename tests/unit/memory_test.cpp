// The tool's memory: arrays from new_large, in a heap prepared as the tool
// prepares it, keep their bytes while others come and go and the heap
// gives its free pages back.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "memory.h"

struct array {
    unsigned char *at;
    int64_t bytes;
    unsigned char fill;
};

static bool holds_its_fill(const array &a)
{
    for (int64_t i = 0; i < a.bytes; i++)
        if (a.at[i] != a.fill)
            return false;
    return true;
}

TEST(NewLarge, ArraysKeepTheirBytesWhileTheHeapIsTrimmed)
{
    // Arrays of every size class the table uses (small ones in the heap,
    // mid-sized ones mapped apart, huge ones on huge-page boundaries) made
    // and freed at random, far past the bytes after which the heap gives
    // its free pages back; every live array must keep what was written.
    prepare_memory();
    std::mt19937 random(3);
    std::vector<array> live;
    const int64_t sizes[] = {16, 200, 4000, 60000, 131000, 300000, 2100000, 5000000};
    int64_t freed = 0;
    for (int round = 0; round < 3000; round++) {
        if (!live.empty() && random() % 3 == 0) {
            size_t k = random() % live.size();
            ASSERT_TRUE(holds_its_fill(live[k])) << "round " << round;
            freed += live[k].bytes;
            free_large(live[k].at);
            live.erase(live.begin() + static_cast<ptrdiff_t>(k));
            continue;
        }
        int64_t bytes = sizes[random() % (round % 50 == 0 ? std::size(sizes) : 5)] + random() % 100;
        auto *at = static_cast<unsigned char *>(new_large(bytes));
        if (bytes >= (int64_t{1} << 21)) {
            ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(at) % (uintptr_t{1} << 21)) << bytes;
        }
        auto fill = static_cast<unsigned char>(round);
        memset(at, fill, static_cast<size_t>(bytes));
        live.push_back(array{at, bytes, fill});
    }
    EXPECT_GT(freed, int64_t{32} << 20) << "enough freed for the heap to be given back several times";
    for (const array &a : live) {
        ASSERT_TRUE(holds_its_fill(a));
        free_large(a.at);
    }
}
