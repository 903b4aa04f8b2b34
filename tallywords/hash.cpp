#include "hash.h"

#include <ctime>
#include <sys/random.h>
#include <unistd.h>

// Only odd candidates are tried, and an odd number below 9 has no divisor
// from 3 up to a third of itself, so those stand as they are. Above that,
// trial division by odd numbers up to the square root finds a divisor
// exactly when one exists up to a third of the candidate.
int32_t nearest_prime(int32_t request)
{
    int64_t c = request;
    if (c % 2 == 0)
        c++;
    if (c < 9)
        return static_cast<int32_t>(c);
    for (;; c += 2) {
        bool composite = false;
        for (int64_t d = 3; d * d <= c; d += 2)
            if (c % d == 0) {
                composite = true;
                break;
            }
        if (!composite)
            return static_cast<int32_t>(c);
    }
}

uint32_t hash(const char *word, uint32_t size)
{
    uint32_t h = 0;
    for (; *word != '\0'; word++) {
        int32_t s = static_cast<signed char>(*word);
        h = (h * 64 + static_cast<uint32_t>(s)) % size;
    }
    return h;
}

chain_divisor make_chain_divisor(uint32_t d)
{
    return chain_divisor{UINT64_MAX / d + 1, d};
}

uint64_t index_seed = 0;

void draw_index_seed()
{
    uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) {
        index_seed = seed;
        return;
    }
    // No random source yet: the clock, the process and where its stack
    // lies still differ from run to run.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    seed = (static_cast<uint64_t>(now.tv_sec) << 30) ^ static_cast<uint64_t>(now.tv_nsec) ^
           (static_cast<uint64_t>(getpid()) << 40) ^ reinterpret_cast<uintptr_t>(&now);
    index_seed = seed * index_multiplier_a;
}
