// The option readers: what each finds, what it returns and what it leaves.
#include <climits>
#include <cstdlib>

#include <gtest/gtest.h>

#include "test_util.h"
#include "ul.h"

using strings = std::vector<std::string>;

// Each call takes out index 2 and lowers the count, which left() then reads. The first call drops
// "b" and moves "c" down from 3 to 2.
TEST(UpdateArgs, RemovesOneElementAndKeepsTheOrder)
{
    arg_list a = make_args({"name", "a", "b", "c"});
    updateArgs(a.argc, a.argv.data(), 2);
    EXPECT_EQ((strings{"name", "a", "c"}), left(a));
    // The element past the new count is left as it was.
    EXPECT_STREQ("c", a.argv[3]);
    // Index 2 now holds "c", the last element, so this call removes from the end with nothing left
    // to move down.
    updateArgs(a.argc, a.argv.data(), 2);
    EXPECT_EQ((strings{"name", "a"}), left(a));
}

// The result is 1 or 0, not a count of matches: with "-f", "x", "-f" it is 1 and the second "-f"
// stays in the list. The match is on the whole element and its case, so "-ff" and "-F" are left.
TEST(UlFlagarg, RemovesOnlyTheFirstOccurrence)
{
    struct row {
        strings args;
        int found;
        strings rest;
    };
    const row rows[] = {
        {{"name", "-f"}, 1, {"name"}},
        {{"name", "x", "-f", "y"}, 1, {"name", "x", "y"}},
        {{"name", "-f", "x", "-f"}, 1, {"name", "x", "-f"}},
        {{"name", "x"}, 0, {"name", "x"}},
        {{"name", "-ff", "f", "-F"}, 0, {"name", "-ff", "f", "-F"}},
        // The program's name is never examined.
        {{"-f"}, 0, {"-f"}},
        {{"-f", "-f"}, 1, {"-f"}},
    };
    for (const row &r : rows) {
        // The readers reorder the vector they are given, so each row gets a fresh one built from a
        // copy of its strings.
        arg_list a = make_args(r.args);
        EXPECT_EQ(r.found, ul_flagarg(a.argc, a.argv.data(), "-f")) << r.args.size();
        EXPECT_EQ(r.rest, left(a));
    }
}

// The default, 99, is no row's expected value, so a 0 read from "abc" or "" cannot be mistaken for
// an option that was not found.
TEST(UlIntarg, ReadsLikeStrtolClampedTo32Bits)
{
    struct row {
        const char *text;
        int value;
    };
    // Reading is in base 10 and stops at the first character that does not fit: "0x10" gives 0
    // from its leading zero, and "010" gives 10, not the octal 8. One past either 32-bit limit
    // gives the limit itself.
    const row rows[] = {
        {"-5", -5},
        {"42", 42},
        {"+7", 7},
        {" \t\n\v\f\r13", 13},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"0x10", 0},
        {"010", 10},
        {"1.9", 1},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"-99999999999999999999999", INT32_MIN},
        {"-verbosity", 0},
    };
    for (const row &r : rows) {
        // The trailing "x" shows that exactly two elements go, the option and its value, even when
        // the value holds no number.
        arg_list a = make_args({"name", "-n", r.text, "x"});
        EXPECT_EQ(r.value, ul_intarg(a.argc, a.argv.data(), "-n", 99)) << '"' << r.text << '"';
        EXPECT_EQ((strings{"name", "x"}), left(a));
    }
}

// An option in the last place has no value after it, so it is not matched: the default comes back
// and the option stays in the list. In "-n", "-n", "4" the first "-n" takes the second as its
// value, which reads as 0, and "4" is left.
TEST(UlIntarg, SearchesOnlyWhereAValueCanFollow)
{
    struct row {
        strings args;
        int value;
        strings rest;
    };
    const row rows[] = {
        {{"name"}, 99, {"name"}},
        {{"name", "-n"}, 99, {"name", "-n"}},
        {{"name", "x", "-n"}, 99, {"name", "x", "-n"}},
        {{"name", "-n", "3"}, 3, {"name"}},
        {{"name", "a", "-n", "3", "b"}, 3, {"name", "a", "b"}},
        // The value is the next element, whatever it looks like.
        {{"name", "-n", "-n", "4"}, 0, {"name", "4"}},
        {{"name", "-n", "5", "-n", "7"}, 5, {"name", "-n", "7"}},
        {{"name", "-n", "5", "-n"}, 5, {"name", "-n"}},
        {{"-n", "5"}, 99, {"-n", "5"}},
    };
    for (const row &r : rows) {
        arg_list a = make_args(r.args);
        EXPECT_EQ(r.value, ul_intarg(a.argc, a.argv.data(), "-n", 99)) << r.args.size();
        EXPECT_EQ(r.rest, left(a));
    }
}

TEST(UlStringarg, ReturnsTheVectorsOwnString)
{
    arg_list a = make_args({"name", "-s", "value", "-s"});
    // Taken before the call, because removing two elements moves the later "-s" into index 1. The
    // comparison below is of addresses, not text, so a copy of the string would fail it.
    char *value = a.argv[2];
    EXPECT_EQ(value, ul_stringarg(a.argc, a.argv.data(), "-s", nullptr));
    EXPECT_EQ((strings{"name", "-s"}), left(a));

    // The "-s" still in the list is now last, with no value to follow it, so the default pointer
    // itself is returned and nothing is removed.
    char fallback[] = "fallback";
    EXPECT_EQ(fallback, ul_stringarg(a.argc, a.argv.data(), "-s", fallback));
    EXPECT_EQ((strings{"name", "-s"}), left(a));
}

// As with the integers, text that is no number gives 0 and is still removed; the default of 9.5 is
// returned only when no value can follow the option.
TEST(UlDoublearg, ReadsLikeStrtod)
{
    struct row {
        const char *text;
        double value;
    };
    const row rows[] = {
        {"2.5", 2.5}, {"-1e3", -1000.0}, {" .25x", 0.25}, {"abc", 0.0}, {"7", 7.0},
    };
    for (const row &r : rows) {
        arg_list a = make_args({"name", "-d", r.text});
        EXPECT_EQ(r.value, ul_doublearg(a.argc, a.argv.data(), "-d", 9.5)) << r.text;
        EXPECT_EQ((strings{"name"}), left(a));
    }
    arg_list last = make_args({"name", "-d"});
    EXPECT_EQ(9.5, ul_doublearg(last.argc, last.argv.data(), "-d", 9.5));
    EXPECT_EQ((strings{"name", "-d"}), left(last));
}

TEST(UlIntarrayarg, ReadsTheValuesAndRemovesThem)
{
    arg_list a = make_args({"name", "-v", "7", "8", "z"});
    // Two values are read into an array with room for four. The caller owns the result and
    // releases it with free.
    int32_t *array = ul_intarrayarg(a.argc, a.argv.data(), "-v", 2, 4);
    ASSERT_NE(nullptr, array);
    EXPECT_EQ(7, array[0]);
    EXPECT_EQ(8, array[1]);
    EXPECT_EQ((strings{"name", "z"}), left(a));
    free(array);
}

// With two values wanted, an option followed by only one is passed over and left in place. Values
// are not checked for looking like options: in "-v", "1", "-v", "2", "3" the second "-v" is taken
// as a value, leaving "2" and "3".
TEST(UlIntarrayarg, SearchesOnlyWhereAllValuesCanFollow)
{
    struct row {
        strings args;
        bool found;
        strings rest;
    };
    const row rows[] = {
        {{"name", "-v", "7"}, false, {"name", "-v", "7"}},
        {{"name", "-v", "7", "8"}, true, {"name"}},
        {{"name", "x", "-v", "7"}, false, {"name", "x", "-v", "7"}},
        {{"name", "-v", "1", "-v", "2", "3"}, true, {"name", "2", "3"}},
        {{"name", "x", "-v", "1", "2", "-v", "3"}, true, {"name", "x", "-v", "3"}},
    };
    for (const row &r : rows) {
        arg_list a = make_args(r.args);
        int32_t *array = ul_intarrayarg(a.argc, a.argv.data(), "-v", 2, 2);
        EXPECT_EQ(r.found, array != nullptr) << r.args.size();
        EXPECT_EQ(r.rest, left(a));
        // For the rows where nothing is found this is free(nullptr), which does nothing.
        free(array);
    }
}

TEST(UlIntarrayarg, ClampsEachValueTo32Bits)
{
    arg_list a = make_args({"name", "-v", "99999999999", "-3abc", "junk"});
    int32_t *array = ul_intarrayarg(a.argc, a.argv.data(), "-v", 3, 3);
    ASSERT_NE(nullptr, array);
    EXPECT_EQ(INT32_MAX, array[0]);
    EXPECT_EQ(-3, array[1]);
    EXPECT_EQ(0, array[2]);
    EXPECT_EQ((strings{"name"}), left(a));
    free(array);
}

// Each value is clamped to 32 bits first and then cut to 16: 65537 is 65536 + 1 and gives 1, and
// 40000 - 65536 gives -25536. The order shows in 99999999999, whose own low 16 bits would give
// -6145 instead of -1.
TEST(UlShortarrayarg, KeepsTheLow16Bits)
{
    arg_list a = make_args({"name", "-s", "65537", "-1", "40000", "99999999999", "12"});
    int16_t *array = ul_shortarrayarg(a.argc, a.argv.data(), "-s", 5, 6);
    ASSERT_NE(nullptr, array);
    EXPECT_EQ(1, array[0]);
    EXPECT_EQ(-1, array[1]);
    EXPECT_EQ(-25536, array[2]);
    EXPECT_EQ(-1, array[3]); // 2147483647 after the clamp
    EXPECT_EQ(12, array[4]);
    EXPECT_EQ((strings{"name"}), left(a));
    free(array);
}

// A null result means the option was not found, so a match must give a pointer even when the size
// is 0. With no values to follow, the option is matched in the last place too, and the "5" after
// "-s" is not touched.
TEST(UlArrayargs, ZeroElementsRemoveTheOptionAlone)
{
    arg_list a = make_args({"name", "x", "-v"});
    int32_t *ints = ul_intarrayarg(a.argc, a.argv.data(), "-v", 0, 0);
    EXPECT_NE(nullptr, ints);
    EXPECT_EQ((strings{"name", "x"}), left(a));
    free(ints);

    arg_list b = make_args({"name", "-s", "5"});
    int16_t *shorts = ul_shortarrayarg(b.argc, b.argv.data(), "-s", 0, 3);
    EXPECT_NE(nullptr, shorts);
    EXPECT_EQ((strings{"name", "5"}), left(b));
    free(shorts);
}

// The sizes are compared before the search, so a bad pair stops the program with or without the
// option. Both readers are expected to print this same text.
TEST(UlArrayargsDeathTest, SizeBelowCountStopsEvenWhenAbsent)
{
    const std::string message =
        "ul_shortarrayarg Error : Size of array is less than number of elements\nto be read.\n";
    arg_list a = make_args({"name"});
    // EXPECT_EXIT runs the call in a child process, so the vector here is unchanged and can be
    // used again.
    EXPECT_EXIT(ul_intarrayarg(a.argc, a.argv.data(), "-v", 3, 2),
                testing::ExitedWithCode(255), exactly(message));
    EXPECT_EXIT(ul_shortarrayarg(a.argc, a.argv.data(), "-v", 1, 0),
                testing::ExitedWithCode(255), exactly(message));
    arg_list b = make_args({"name", "-v", "1", "2", "3"});
    EXPECT_EXIT(ul_intarrayarg(b.argc, b.argv.data(), "-v", 3, 2),
                testing::ExitedWithCode(255), exactly(message));
}

TEST(UlReaders, OnlyTheNameGivesTheDefaults)
{
    arg_list a = make_args({"name"});
    char fallback[] = "fallback";
    EXPECT_EQ(0, ul_flagarg(a.argc, a.argv.data(), "-f"));
    EXPECT_EQ(fallback, ul_stringarg(a.argc, a.argv.data(), "-s", fallback));
    EXPECT_EQ(-7, ul_intarg(a.argc, a.argv.data(), "-n", -7));
    EXPECT_EQ(1.5, ul_doublearg(a.argc, a.argv.data(), "-d", 1.5));
    EXPECT_EQ(nullptr, ul_intarrayarg(a.argc, a.argv.data(), "-v", 2, 2));
    EXPECT_EQ(nullptr, ul_shortarrayarg(a.argc, a.argv.data(), "-w", 0, 0));
    // Neither call may exit here: that would end the whole test program, not just this test.
    ul_report_unk_args(a.argc, a.argv.data());
    report_version(a.argc, a.argv.data());
    EXPECT_EQ((strings{"name"}), left(a));
}

// Whatever is still in the list counts as unknown, so this call belongs after all the option
// readers. A space follows each element, the last one included, and an empty argument is reported
// too, as its space alone.
TEST(UlReportUnkArgsDeathTest, ReportsEveryLeftoverAndStops)
{
    arg_list a = make_args({"name", "foo", "bar"});
    EXPECT_EXIT(ul_report_unk_args(a.argc, a.argv.data()), testing::ExitedWithCode(255),
                exactly("Error : Unknown (or unprocessed) command line options:\n"
                        "foo bar \n"
                        "Rerun with the -help option for more information.\n"));
    arg_list b = make_args({"name", ""});
    EXPECT_EXIT(ul_report_unk_args(b.argc, b.argv.data()), testing::ExitedWithCode(255),
                exactly("Error : Unknown (or unprocessed) command line options:\n"
                        " \n"
                        "Rerun with the -help option for more information.\n"));
}

TEST(ReportVersionDeathTest, NamesTheProgramAsInvoked)
{
    // The name is printed just as argv[0] holds it, path and space included, and the option is
    // found behind another argument.
    arg_list a = make_args({"./bin/tw x", "a", "-version"});
    EXPECT_EXIT(report_version(a.argc, a.argv.data()), testing::ExitedWithCode(255),
                exactly("./bin/tw x from the Quenlow Toolkit V2.05\n"));
}

// Only the exact text "-version" counts; a longer word or one without the dash does not stop the
// program or leave the list.
TEST(ReportVersion, ReturnsWhenAbsent)
{
    arg_list a = make_args({"name", "-versions", "version"});
    report_version(a.argc, a.argv.data());
    EXPECT_EQ((strings{"name", "-versions", "version"}), left(a));
}
