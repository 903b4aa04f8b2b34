/* The least a word counter must do: read standard input in 64 KiB blocks
 * and count the places where a word starts, through a 256-entry table of
 * the six white-space bytes. It keeps no words, so its time is the floor
 * for reading and classifying the bytes. */
#include <stdio.h>
#include <unistd.h>

#define BLOCK 65536 /* bytes per read */

int main(void)
{
    static unsigned char buf[BLOCK];
    unsigned char space[256] = {0};
    space[' '] = space['\t'] = space['\n'] = space['\v'] = space['\f'] = space['\r'] = 1;

    unsigned long long words = 0;
    int in_space = 1; /* the byte before the block, so words span reads */
    ssize_t got;
    while ((got = read(0, buf, BLOCK)) > 0) {
        for (ssize_t i = 0; i < got; i++) {
            int s = space[buf[i]];
            words += in_space & !s;
            in_space = s;
        }
    }
    printf("%llu\n", words);
    return 0;
}
