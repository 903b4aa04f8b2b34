// Gated messages and the fatal exit.
#include <gtest/gtest.h>

#include "test_util.h"
#include "ul.h"

// A message is written when the low 16 bits of the verbosity, taken as unsigned, are at least
// those of the priority.
TEST(UlMessage, ComparesTheLow16BitsOfBoth)
{
    struct row {
        int verbosity;
        int priority;
        bool written;
    };
    // Verbosity 65536 has low bits 0, so it passes priority 0 but not 1; -1 has 65535 and passes
    // them all, while as a priority it stops verbosity 2.
    const row rows[] = {
        {2, 2, true},       {1, 2, false},     {3, 2, true},       {0, 0, true},
        {0, 1, false},      {-1, 2, true},     {-1, 65535, true},  {65536, 0, true},
        {65536, 1, false},  {65537, 1, true},  {65537, 2, false},  {65535, 65535, true},
        {2, 65536, true},   {2, -1, false},    {-65536, 0, true},  {-65536, 1, false},
        {INT32_MIN, 0, true}, {INT32_MAX, 65535, true},
    };
    for (const row &r : rows) {
        capture c = begin_capture();
        ul_message(r.verbosity, r.priority, "message %d\n", r.priority);
        std::string text = end_capture(c);
        EXPECT_EQ(r.written ? "message " + std::to_string(r.priority) + "\n" : "", text)
            << "verbosity " << r.verbosity << ", priority " << r.priority;
    }
}

TEST(UlMessage, WritesExactlyWhatIsFormatted)
{
    capture c = begin_capture();
    // Neither call ends in a newline, so the two outputs must join with nothing added between
    // them.
    ul_message(0, 0, "%s:%d", "no newline", 5);
    ul_message(0, 0, "%.3s|", "abcdef");
    EXPECT_EQ("no newline:5abc|", end_capture(c));
}

TEST(QuitDeathTest, WritesTheMessageAndExitsWithTheStatus)
{
    // An exit status keeps only its low 8 bits, so -1 arrives as 255.
    EXPECT_EXIT(quit(-1, "stopped: %s %d\n", "code", 7), testing::ExitedWithCode(255),
                exactly("stopped: code 7\n"));
    EXPECT_EXIT(quit(3, "three"), testing::ExitedWithCode(3), exactly("three"));
    EXPECT_EXIT(quit(0, "%s", ""), testing::ExitedWithCode(0), exactly(""));
}
