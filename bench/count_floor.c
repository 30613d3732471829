/* Reads standard input 128 KiB at a time (or the size given) and counts its newlines, writing
 * nothing: the least that any program that must see every byte of a pipe does. Timed beside
 * `cat >/dev/null`, it bounds what counting back from the end can cost there
 * (docs/performance.md). Build: cc -O3 -march=native -o count_floor bench/count_floor.c */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    size_t size = argc > 1 ? strtoull(argv[1], NULL, 0) : 131072;
    char* block = malloc(size);
    unsigned long long newlines = 0;
    if (block == NULL) {
        return 2;
    }
    for (;;) {
        ssize_t got = read(0, block, size);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            perror("count_floor: read");
            return 1;
        }
        unsigned long long counted = 0;
        for (ssize_t i = 0; i < got; ++i) {
            counted += block[i] == '\n';
        }
        newlines += counted;
    }
    fprintf(stderr, "%llu\n", newlines);
    free(block);
    return 0;
}
