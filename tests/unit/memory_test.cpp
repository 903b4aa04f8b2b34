// The tool's memory: arrays from new_large, in a heap prepared as the tool
// prepares it, keep their bytes while others come and go and the heap
// gives its free pages back.
#include <cstdint>
#include <cstring>
#include <random>
#include <sys/mman.h>
#include <unistd.h>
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

TEST(GrowLarge, KeepsTheBytesAndClearsTheRest)
{
    // From the heap to the heap, from the heap to a mapping, and a mapping
    // grown again and again (where it lies or moved): the old bytes stay,
    // the new ones read zero, and a huge array stays on a huge-page boundary.
    // No array at all (null) grows like an empty one, into either kind.
    prepare_memory();
    struct row {
        int64_t from, to;
        bool none;
    };
    const row rows[] = {
        {0, 100, false},           {100, 5000, false},        {60000, 200000, false},
        {300000, 2100000, false},  {2100000, 2200000, false}, {2100000, 3200000, false},
        {3200000, 9000000, false}, {4194304, 4194305, false}, {0, 100, true},
        {0, 3000000, true},
    };
    for (const row &r : rows) {
        auto *at = r.none ? nullptr : static_cast<unsigned char *>(new_large(r.from));
        for (int64_t i = 0; i < r.from; i++)
            at[i] = static_cast<unsigned char>(i % 251 + 1);
        // A second array made in between takes the place past the first.
        void *neighbour = new_large(r.to);
        auto *grown = static_cast<unsigned char *>(grow_large(at, r.from, r.to));
        int64_t kept = 0, cleared = 0;
        for (int64_t i = 0; i < r.from; i++)
            kept += grown[i] == static_cast<unsigned char>(i % 251 + 1);
        for (int64_t i = r.from; i < r.to; i++)
            cleared += grown[i] == 0;
        EXPECT_EQ(r.from, kept) << r.from << " to " << r.to;
        EXPECT_EQ(r.to - r.from, cleared) << r.from << " to " << r.to;
        if (r.to >= (int64_t{1} << 21)) {
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(grown) % (uintptr_t{1} << 21)) << r.to;
        }
        free_large(neighbour);
        free_large(grown);
    }
}

TEST(NewLarge, ArraysPast32BitsAreServed)
{
    // The table's own arrays are sized by 64-bit counts: an array made of
    // 3 GiB, and one grown from just below 2 GiB to 5 GiB, are whole. Only
    // the pages written are touched.
    prepare_memory();
    const int64_t gib = int64_t{1} << 30;
    auto *made = static_cast<unsigned char *>(new_large(3 * gib + 5));
    for (int64_t at : {int64_t{0}, 2 * gib - 1, 2 * gib, 3 * gib + 4})
        made[at] = 7;
    EXPECT_EQ(7, made[2 * gib]);
    free_large(made);

    int64_t from = 2 * gib - 100;
    auto *at = static_cast<unsigned char *>(new_large(from));
    at[0] = 1;
    at[from - 1] = 2;
    auto *grown = static_cast<unsigned char *>(grow_large(at, from, 5 * gib));
    EXPECT_EQ(1, grown[0]);
    EXPECT_EQ(2, grown[from - 1]);
    for (int64_t i : {from, 2 * gib, 4 * gib, 5 * gib - 1})
        EXPECT_EQ(0, grown[i]) << i;
    grown[5 * gib - 1] = 3;
    free_large(grown);
}

TEST(NewLargeDeathTest, AnArrayTheSystemCannotMapStopsWithTheBytesAsked)
{
    // 2^60 bytes, rounded to small pages, with the page that holds the
    // array's place and a huge page of room to align it.
    EXPECT_EXIT(new_large(int64_t{1} << 60), testing::ExitedWithCode(255),
                "^ck_malloc: could not allocate 1152921504608948224 bytes\n$");
}

TEST(GrowLarge, AMappingGrownManyTimesHoldsWhatWasWritten)
{
    // An index part's life: grown by half from the heap to far past a huge
    // page, written in full between growths.
    prepare_memory();
    int64_t bytes = 1000;
    auto *at = static_cast<unsigned char *>(new_large(bytes));
    memset(at, 7, static_cast<size_t>(bytes));
    while (bytes < (int64_t{40} << 20)) {
        int64_t more = bytes + bytes / 2;
        at = static_cast<unsigned char *>(grow_large(at, bytes, more));
        ASSERT_TRUE(holds_its_fill(array{at, bytes, 7})) << bytes;
        ASSERT_TRUE(holds_its_fill(array{at + bytes, more - bytes, 0})) << bytes;
        memset(at + bytes, 7, static_cast<size_t>(more - bytes));
        bytes = more;
    }
    free_large(at);
}

// Whether any page of the bytes at p is in memory.
static bool any_resident(const void *p, size_t bytes)
{
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in(bytes / page);
    EXPECT_EQ(0, mincore(const_cast<void *>(p), bytes, in.data()));
    for (unsigned char v : in)
        if (v & 1)
            return true;
    return false;
}

// Fills an array and keeps the system from making its split huge pages
// whole again. The kernel's collapsing thread may fill a huge page that
// was split and mostly given back with cleared pages at any time (the
// default lets it add all but one of them); between a release and the look
// at what is resident, that made these tests fail now and then, and in
// most runs with the thread scanning without pause. The array's huge
// pages, already made by the fill, stay as they are.
static unsigned char *filled_and_kept_apart(int64_t bytes)
{
    auto *at = static_cast<unsigned char *>(new_large(bytes));
    memset(at, 7, static_cast<size_t>(bytes));
    if (bytes >= (int64_t{1} << 21)) {
        EXPECT_EQ(0, madvise(at, static_cast<size_t>(bytes), MADV_NOHUGEPAGE));
    }
    return at;
}

TEST(ReleaseTail, GivesBackTheSmallPagesPastTheKeptBytesAndKeepsThoseBytes)
{
    prepare_memory();
    const int64_t huge = int64_t{1} << 21;
    const int64_t small = 4096;
    struct row {
        int64_t bytes; // of the array
        int64_t keep;  // the bytes still read
        int64_t given; // the bytes from here to the array's end are given back
    };
    // A mapped array gives back every small page past the one that holds
    // its last kept byte, splitting a huge page; one in the heap keeps
    // everything.
    const row rows[] = {
        {4 * huge, 2 * huge + 12345, 2 * huge + 4 * small},
        {4 * huge, 0, 0},
        {4 * huge, huge, huge},
        {3 * huge + 100, 3 * huge + 50, 3 * huge + 100},
        {4 * huge, 4 * huge, 4 * huge},
        {300000, 100, 300000},
    };
    for (const row &r : rows) {
        unsigned char *at = filled_and_kept_apart(r.bytes);
        release_tail(at, r.keep);
        if (r.bytes > r.given) {
            EXPECT_FALSE(any_resident(at + r.given, static_cast<size_t>(r.bytes - r.given)))
                << r.bytes << " keep " << r.keep;
        }
        EXPECT_TRUE(holds_its_fill(array{at, r.given, 7})) << r.bytes << " keep " << r.keep;
        free_large(at);
    }
}

TEST(ShrinkLarge, KeepsTheFirstBytesAndGivesBackTheRest)
{
    // A mapped array keeps its place and gives back its pages past the
    // kept bytes; one in the heap keeps its bytes wherever it lies.
    prepare_memory();
    const int64_t huge = int64_t{1} << 21;
    struct row {
        int64_t bytes;
        int64_t keep;
    };
    const row rows[] = {
        {4 * huge, huge + 5000}, {4 * huge, 4 * huge}, {300000, 1000}, {300000, 300000}};
    for (const row &r : rows) {
        unsigned char *at = filled_and_kept_apart(r.bytes);
        auto *kept = static_cast<unsigned char *>(shrink_large(at, r.keep));
        EXPECT_TRUE(holds_its_fill(array{kept, r.keep, 7})) << r.bytes << " keep " << r.keep;
        if (r.bytes >= huge) {
            EXPECT_EQ(at, kept);
            int64_t given = (r.keep + 4095) / 4096 * 4096;
            if (given < r.bytes) {
                EXPECT_FALSE(any_resident(at + given, static_cast<size_t>(r.bytes - given)));
            }
        }
        free_large(kept);
    }
}
