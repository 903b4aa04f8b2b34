// Command-line option readers. Each reader consumes what it recognises, so
// that whatever is left after the last one is unknown by definition.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ul.h"

// Removes argv[position]; later elements move down one place. Elements
// beyond the new count are left as they were.
void updateArgs(int &argc, char **argv, int position)
{
    argc--;
    for (int i = position; i < argc; i++)
        argv[i] = argv[i + 1];
}

// Returns the first position from 1 on whose element is name and that
// leaves room for values elements after it, else 0.
static int find_option(int argc, char **argv, const char *name, int values)
{
    for (int i = 1; i < argc - values; i++)
        if (strcmp(argv[i], name) == 0)
            return i;
    return 0;
}

// strtol's reading, clamped to the signed 32-bit range.
static int read_int(const char *text)
{
    long value = strtol(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(value);
}

int ul_flagarg(int &argc, char **argv, const char *name)
{
    int i = find_option(argc, argv, name, 0);
    if (i == 0)
        return 0;
    updateArgs(argc, argv, i);
    return 1;
}

char *ul_stringarg(int &argc, char **argv, const char *name, char *fallback)
{
    int i = find_option(argc, argv, name, 1);
    if (i == 0)
        return fallback;
    char *value = argv[i + 1];
    updateArgs(argc, argv, i + 1);
    updateArgs(argc, argv, i);
    return value;
}

int ul_intarg(int &argc, char **argv, const char *name, int fallback)
{
    int i = find_option(argc, argv, name, 1);
    if (i == 0)
        return fallback;
    int value = read_int(argv[i + 1]);
    updateArgs(argc, argv, i + 1);
    updateArgs(argc, argv, i);
    return value;
}

double ul_doublearg(int &argc, char **argv, const char *name, double fallback)
{
    int i = find_option(argc, argv, name, 1);
    if (i == 0)
        return fallback;
    double value = strtod(argv[i + 1], nullptr);
    updateArgs(argc, argv, i + 1);
    updateArgs(argc, argv, i);
    return value;
}

// Both array readers share the size check and its message.
static void check_array_size(int count, int size)
{
    if (size < count)
        quit(-1, "ul_shortarrayarg Error : Size of array is less than number "
                 "of elements\nto be read.\n");
}

// Removes the option at position and its count values, last value first.
static void remove_values(int &argc, char **argv, int position, int count)
{
    for (int j = position + count; j >= position; j--)
        updateArgs(argc, argv, j);
}

int16_t *ul_shortarrayarg(int &argc, char **argv, const char *name, int count,
                          int size)
{
    check_array_size(count, size);
    int i = find_option(argc, argv, name, count);
    if (i == 0)
        return nullptr;
    auto *array = static_cast<int16_t *>(
        ck_malloc(static_cast<int64_t>(size) * sizeof(int16_t)));
    for (int j = 0; j < count; j++)
        array[j] = static_cast<int16_t>(read_int(argv[i + 1 + j]));
    remove_values(argc, argv, i, count);
    return array;
}

int32_t *ul_intarrayarg(int &argc, char **argv, const char *name, int count,
                        int size)
{
    check_array_size(count, size);
    int i = find_option(argc, argv, name, count);
    if (i == 0)
        return nullptr;
    auto *array = static_cast<int32_t *>(
        ck_malloc(static_cast<int64_t>(size) * sizeof(int32_t)));
    for (int j = 0; j < count; j++)
        array[j] = read_int(argv[i + 1 + j]);
    remove_values(argc, argv, i, count);
    return array;
}

void ul_report_unk_args(int &argc, char **argv)
{
    if (argc <= 1)
        return;
    fprintf(stderr, "Error : Unknown (or unprocessed) command line options:\n");
    for (int i = 1; i < argc; i++)
        fprintf(stderr, "%s ", argv[i]);
    quit(-1, "\nRerun with the -help option for more information.\n");
}

void report_version(int &argc, char **argv)
{
    if (ul_flagarg(argc, argv, "-version"))
        quit(-1, "%s from the Quenlow Toolkit V%3.2f\n", argv[0],
             ul_toolkit_version);
}
