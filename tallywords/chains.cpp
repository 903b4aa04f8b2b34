#include "chains.h"

#include <algorithm>

// Words stepped side by side: a remainder by multiplication waits on the
// one before, and four words keep the multiplier busy.
constexpr int lanes = 4;

// The lanes step together as far as the first of their words to end; a
// lane whose word ended takes the next, so that words of unequal lengths
// keep every lane busy. Once no word is left to take, the words
// still in the lanes finish one at a time.
void chains_of_portable(const unsigned char *const *word, const uint32_t *length, int count,
                        chain_divisor div, uint32_t *chain)
{
    int next = 0;
    if (count >= lanes) {
        uint32_t h[lanes] = {};
        const unsigned char *at[lanes];
        uint32_t left[lanes];
        int which[lanes];
        for (int k = 0; k < lanes; k++) {
            which[k] = k;
            at[k] = word[k];
            left[k] = length[k];
        }
        next = lanes;
        bool refilled = true;
        while (refilled) {
            uint32_t steps = *std::min_element(left, left + lanes);
            for (uint32_t i = 0; i < steps; i++)
                for (int k = 0; k < lanes; k++)
                    h[k] = chain_step(h[k], at[k][i], div);
            for (int k = 0; k < lanes; k++) {
                at[k] += steps;
                left[k] -= steps;
                if (left[k] > 0 || !refilled)
                    continue;
                chain[which[k]] = h[k];
                if (next == count) {
                    which[k] = -1;
                    refilled = false;
                    continue;
                }
                which[k] = next;
                at[k] = word[next];
                left[k] = length[next++];
                h[k] = 0;
            }
        }
        for (int k = 0; k < lanes; k++)
            if (which[k] >= 0)
                chain[which[k]] = chain_from(h[k], at[k], left[k], div);
    }
    for (; next < count; next++)
        chain[next] = chain_of(word[next], length[next], div);
}

#if defined(TALLYWORDS_AVX512)
bool has_avx512_chains()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}
#else
bool has_avx512_chains()
{
    return false;
}

// Never taken: this build has no 512-bit way.
void chains_of_avx512(const unsigned char *const *word, const uint32_t *length, int count,
                      uint32_t size, uint32_t *chain)
{
    chains_of_portable(word, length, count, make_chain_divisor(size), chain);
}
#endif

// The one point where the way is chosen, once, before main runs.
static const bool chosen_avx512 = has_avx512_chains();

void chains_of(const unsigned char *const *word, const uint32_t *length, int count,
               chain_divisor div, uint32_t *chain)
{
    if (chosen_avx512 && div.d <= max_base64_chains)
        chains_of_avx512(word, length, count, div.d, chain);
    else
        chains_of_portable(word, length, count, div, chain);
}
