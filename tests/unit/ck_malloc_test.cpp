// The checked allocator: usable blocks, and refusals with the true count.
#include <climits>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "test_util.h"
#include "ul.h"

// Asks more than malloc(0) promises, which may be null or a pointer that must not be dereferenced:
// here one byte has to be writable.
TEST(CkMalloc, ZeroBytesGiveAUsableBlock)
{
    auto *block = static_cast<unsigned char *>(ck_malloc(0));
    ASSERT_NE(nullptr, block);
    block[0] = 0xAB;
    EXPECT_EQ(0xAB, block[0]);
    free(block);
}

TEST(CkMalloc, ServesTheWholeRequest)
{
    auto *block = static_cast<unsigned char *>(ck_malloc(1 << 20));
    ASSERT_NE(nullptr, block);
    // Writing all 1048576 bytes reaches the block's far end, which a non-null pointer alone does
    // not prove.
    memset(block, 0x5A, 1 << 20);
    EXPECT_EQ(0x5A, block[(1 << 20) - 1]);
    free(block);
}

TEST(CkMallocDeathTest, RefusesWithTheRequestedCount)
{
    struct row {
        int64_t size;
        const char *shown;
    };
    // Sizes that narrowing to 32 bits would misreport: 17179869176 is 2^34 - 8, whose low half
    // reads as -8.
    const row rows[] = {
        {-4, "-4"},
        {-1, "-1"},
        {-8, "-8"},
        {int64_t{INT32_MIN}, "-2147483648"},
        {int64_t{INT32_MAX} + 1, "2147483648"},
        {17179869176, "17179869176"},
        {INT64_MIN, "-9223372036854775808"},
        {INT64_MAX, "9223372036854775807"},
    };
    // A refusal ends the process, so each row runs in a child.
    for (const row &r : rows)
        EXPECT_EXIT(ck_malloc(r.size), testing::ExitedWithCode(255),
                    exactly(std::string("ck_malloc: could not allocate ") + r.shown + " bytes\n"));
}
