#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "ul.h"

// The ordinary exit flushes standard output, so a tool's buffered output
// is not lost on the way out.
void quit(int status, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    exit(status);
}
