/* Seeded generators of benchmark inputs, the same bytes on every machine
 * (own generator, no library randomness).
 *
 *   gen hicard BYTES SEED   random lowercase words of 3 to 14 letters, about
 *                           half of them new and half repeats of earlier ones
 *   gen long BYTES SEED     words of 1 to 2000 bytes, many around and past the
 *                           500-byte piece limit, with repeats
 *   gen high BYTES SEED     words made of bytes 128 to 255 (UTF-8-like pairs
 *                           and raw bytes) mixed with ASCII, with repeats
 *   gen nine BYTES SEED     lowercase words of 9 letters, every one new: a
 *                           vocabulary of words just too long for 8 bytes
 *   gen mixed BYTES SEED    lowercase words of 9 or 17 letters, every one new:
 *                           two kinds of words that each take about all the
 *                           memory they allow, in indexes that grow apart
 *
 * Word i of a kind is made from its own seed, so a repeat regenerates an
 * earlier word instead of keeping it. Writes BYTES bytes (rounded up to the
 * end of a word) to standard output. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t splitmix(uint64_t *s)
{
    uint64_t z = (*s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

/* Uniform below n; the bias for n far below 2^64 is negligible here. */
static uint64_t below(uint64_t *s, uint64_t n)
{
    return splitmix(s) % n;
}

enum { max_len = 2048 };

/* Writes word number i of the kind into w and returns its length. */
static int make_word(const char *kind, uint64_t seed, uint64_t i, unsigned char *w)
{
    uint64_t s = seed ^ (i * 0xD1B54A32D192ED03ULL);
    splitmix(&s);
    int len;
    if (strcmp(kind, "nine") == 0) {
        /* Word i is i's place under a bijection of 26^9 numbers (a
         * multiplier prime to 26), in base 26: no two alike. */
        const uint64_t places = 5429503678976ULL; /* 26^9 */
        uint64_t v = (i + seed) % places * 449816083989ULL % places;
        for (int k = 0; k < 9; k++, v /= 26)
            w[k] = (unsigned char)('a' + v % 26);
        return 9;
    }
    if (strcmp(kind, "hicard") == 0 || strcmp(kind, "mixed") == 0) {
        /* mixed: 26^9 and 26^17 words, so its vocabulary repeats none. */
        if (strcmp(kind, "hicard") == 0)
            len = 3 + (int)below(&s, 12);
        else
            len = below(&s, 2) == 0 ? 9 : 17;
        for (int k = 0; k < len; k++)
            w[k] = (unsigned char)('a' + below(&s, 26));
    } else if (strcmp(kind, "long") == 0) {
        /* Lengths that sit on the piece limit matter most: 499, 500, 501,
         * 1000, 1001 each often, the rest spread over 1 to 2000. */
        static const int edges[] = {499, 500, 501, 999, 1000, 1001, 1500, 2000};
        uint64_t r = below(&s, 4);
        len = r == 0 ? edges[below(&s, 8)] : 1 + (int)below(&s, 2000);
        for (int k = 0; k < len; k++)
            w[k] = (unsigned char)('!' + below(&s, 94));
    } else {
        len = 2 + (int)below(&s, 12);
        int k = 0;
        while (k < len) {
            uint64_t r = below(&s, 4);
            if (r == 0 && k + 1 < len) { /* a two-byte UTF-8-like sequence */
                w[k++] = (unsigned char)(0xC2 + below(&s, 30));
                w[k++] = (unsigned char)(0x80 + below(&s, 64));
            } else if (r == 1) { /* any byte from 128 up */
                w[k++] = (unsigned char)(128 + below(&s, 128));
            } else {
                w[k++] = (unsigned char)('a' + below(&s, 26));
            }
        }
    }
    return len;
}

int main(int argc, char **argv)
{
    if (argc != 4 || (strcmp(argv[1], "hicard") && strcmp(argv[1], "long") &&
                      strcmp(argv[1], "high") && strcmp(argv[1], "nine") &&
                      strcmp(argv[1], "mixed"))) {
        fprintf(stderr, "usage: gen hicard|long|high|nine|mixed BYTES SEED\n");
        return 2;
    }
    const char *kind = argv[1];
    uint64_t want = strtoull(argv[2], NULL, 10);
    uint64_t seed = strtoull(argv[3], NULL, 10);
    uint64_t s = seed * 0x2545F4914F6CDD1DULL + 1;
    /* Share of new words: tuned so that 200 MB of hicard holds about
     * 10 million distinct words after short words collide. */
    uint64_t fresh_per_1024 = strcmp(kind, "hicard") == 0 ? 560
                              : strcmp(kind, "nine") == 0 || strcmp(kind, "mixed") == 0 ? 1024
                                                                                     : 300;
    static const char sep[] = " \n\t\r\f\v";
    unsigned char w[max_len];
    uint64_t made = 0, written = 0;
    while (written < want) {
        uint64_t i;
        if (made == 0 || below(&s, 1024) < fresh_per_1024)
            i = made++;
        else
            i = below(&s, made);
        int len = make_word(kind, seed, i, w);
        fwrite(w, 1, (size_t)len, stdout);
        /* Mostly spaces, a newline now and then, every white-space byte
         * sometimes, and now and then a run of them. */
        uint64_t r = below(&s, 64);
        char c = r < 52 ? ' ' : r < 60 ? '\n' : sep[below(&s, 6)];
        putchar(c);
        written += (uint64_t)len + 1;
        if (r == 63) {
            putchar('\n');
            written++;
        }
    }
    return 0;
}
