// Runs the option readers on an argument list made from fuzzed bytes and
// checks each call against a small model of the readers: which elements
// are removed, the count left, and the value read. Any difference aborts.
//
// Input: byte 0 the number of reader calls (0 to 7), then two bytes per
// call (which reader and option name; how many array elements and the
// array's size), then the arguments, separated by NUL bytes; the first
// argument is element 0, the program's name.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ul.h"

[[noreturn]] static void fail(const char *what)
{
    fprintf(stderr, "fuzz_options: %s\n", what);
    abort();
}

static void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

// The argument list as the model sees it: the elements still in the list.
using model_list = std::vector<char *>;

// First position in 1 .. count - values - 1 whose element equals name, or 0.
static size_t model_find(const model_list &list, const char *name, size_t values)
{
    for (size_t i = 1; i + values < list.size(); i++)
        if (strcmp(list[i], name) == 0)
            return i;
    return 0;
}

static void model_remove(model_list &list, size_t position, size_t count)
{
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(position),
               list.begin() + static_cast<std::ptrdiff_t>(position + count));
}

static int model_int(const char *text)
{
    long value = strtol(text, nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

static void check_list(int argc, char **argv, const model_list &list)
{
    check(argc == static_cast<int>(list.size()), "argument count");
    for (size_t i = 0; i < list.size(); i++)
        check(argv[i] == list[i], "argument list");
}

enum reader_kind { flag, string_value, int_value, double_value, short_array, int_array, kinds };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t calls = data[0] % 8;
    if (size < 1 + 2 * calls)
        return 0;
    const uint8_t *program = data + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1 + 2 * calls);
    size_t length = size - 1 - 2 * calls;

    // Every argument is a NUL-terminated copy of one NUL-separated piece.
    std::string text(bytes, length);
    std::vector<std::string> pieces;
    size_t from = 0;
    for (;;) {
        size_t nul = text.find('\0', from);
        pieces.push_back(text.substr(from, nul == std::string::npos ? std::string::npos : nul - from));
        if (nul == std::string::npos)
            break;
        from = nul + 1;
    }
    std::vector<char *> vector;
    for (std::string &p : pieces)
        vector.push_back(p.data());
    vector.push_back(nullptr);
    int argc = static_cast<int>(pieces.size());
    char **argv = vector.data();
    model_list list(vector.begin(), vector.end() - 1);

    static char fallback_text[] = "fallback";
    const char *names[] = {"-help", "-version", "-hash", "-verbosity", "-s", "-d", "-n", ""};
    constexpr size_t name_count = sizeof names / sizeof names[0];
    for (size_t c = 0; c < calls; c++) {
        auto kind = static_cast<reader_kind>(program[2 * c] % kinds);
        // The last choice is the program's own name: element 0 never matches.
        size_t choice = (program[2 * c] / kinds) % (name_count + 1);
        const char *name = choice == name_count ? list[0] : names[choice];
        int count = program[2 * c + 1] % 4;
        int room = count + (program[2 * c + 1] / 4) % 4;
        switch (kind) {
        case flag: {
            size_t at = model_find(list, name, 0);
            if (at != 0)
                model_remove(list, at, 1);
            check(ul_flagarg(argc, argv, name) == (at != 0), "flag result");
            break;
        }
        case string_value: {
            size_t at = model_find(list, name, 1);
            char *expected = at != 0 ? list[at + 1] : fallback_text;
            if (at != 0)
                model_remove(list, at, 2);
            check(ul_stringarg(argc, argv, name, fallback_text) == expected, "string result");
            break;
        }
        case int_value: {
            size_t at = model_find(list, name, 1);
            int expected = at != 0 ? model_int(list[at + 1]) : -7;
            if (at != 0)
                model_remove(list, at, 2);
            check(ul_intarg(argc, argv, name, -7) == expected, "integer result");
            break;
        }
        case double_value: {
            size_t at = model_find(list, name, 1);
            double expected = at != 0 ? strtod(list[at + 1], nullptr) : 0.5;
            if (at != 0)
                model_remove(list, at, 2);
            double got = ul_doublearg(argc, argv, name, 0.5);
            // Bit for bit, so that NaN and negative zero compare too.
            check(memcmp(&got, &expected, sizeof got) == 0, "real result");
            break;
        }
        case short_array:
        case int_array: {
            size_t at = model_find(list, name, static_cast<size_t>(count));
            std::vector<int> expected;
            for (int j = 0; at != 0 && j < count; j++)
                expected.push_back(model_int(list[at + 1 + static_cast<size_t>(j)]));
            if (at != 0)
                model_remove(list, at, static_cast<size_t>(count) + 1);
            if (kind == short_array) {
                int16_t *got = ul_shortarrayarg(argc, argv, name, count, room);
                check((got != nullptr) == (at != 0), "16-bit array found");
                for (size_t j = 0; j < expected.size(); j++)
                    check(got[j] == static_cast<int16_t>(expected[j]), "16-bit array value");
                free(got);
            } else {
                int32_t *got = ul_intarrayarg(argc, argv, name, count, room);
                check((got != nullptr) == (at != 0), "32-bit array found");
                for (size_t j = 0; j < expected.size(); j++)
                    check(got[j] == expected[j], "32-bit array value");
                free(got);
            }
            break;
        }
        case kinds:
            break;
        }
        check_list(argc, argv, list);
        check(argv[vector.size() - 1] == nullptr, "written past the list");
    }

    // The two reporters return only when they have nothing to report.
    if (model_find(list, "-version", 0) == 0) {
        report_version(argc, argv);
        check_list(argc, argv, list);
    }
    if (list.size() <= 1) {
        ul_report_unk_args(argc, argv);
        check_list(argc, argv, list);
    }
    return 0;
}
