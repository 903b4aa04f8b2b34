#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "ul.h"

// Verbosity and priority are compared in their low 16 bits, so -1 lets
// every message through and 65536 acts as 0.
void ul_message(int verbosity, int priority, const char *format, ...)
{
    if (static_cast<uint16_t>(verbosity) < static_cast<uint16_t>(priority))
        return;
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}
