// The toolkit's shared routines: option readers, gated messages, fatal exit
// and checked allocation. Every tool of the toolkit includes this header.
#pragma once

#include <cstdint>

// Version of the toolkit, reported by report_version for every tool.
constexpr double ul_toolkit_version = 2.05;

// Writes the formatted text to standard error when verbosity is not below
// priority, both read as unsigned 16-bit numbers.
void ul_message(int verbosity, int priority, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes the formatted text to standard error and ends the process with
// status; the only way out on failure.
[[noreturn]] void quit(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Returns a block of at least size bytes, never null. A size of 0 is served
// as 1 byte; a size that is negative or does not fit the signed 32-bit
// count of the allocator is refused, and any refusal ends the process.
void *ck_malloc(int64_t size);

// Ends the process with the allocator's message for a request of bytes
// that could not be served: ck_malloc's, and that of any larger memory a
// tool obtains from the system itself.
[[noreturn]] void ul_no_memory(int64_t bytes);

// Option readers. Each finds its option among argv[1..], removes the option
// and its values from the argument list and returns what it read; the
// argument count is lowered as elements are removed.
void updateArgs(int &argc, char **argv, int position);
int ul_flagarg(int &argc, char **argv, const char *name);
char *ul_stringarg(int &argc, char **argv, const char *name, char *fallback);
int ul_intarg(int &argc, char **argv, const char *name, int fallback);
double ul_doublearg(int &argc, char **argv, const char *name, double fallback);
int16_t *ul_shortarrayarg(int &argc, char **argv, const char *name, int count,
                          int size);
int32_t *ul_intarrayarg(int &argc, char **argv, const char *name, int count,
                        int size);

// Refuses, with status 255, any argument still left after the readers.
void ul_report_unk_args(int &argc, char **argv);

// Answers -version with the program's name and the toolkit version, status 255.
void report_version(int &argc, char **argv);
