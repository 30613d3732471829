/* The floor of counting far back through a pipe: reads of 1 MiB blocks into a ring that holds
 * BYTES, each block written out once the ring holds BYTES after it, with no counting at all.
 * `populate` asks the kernel to fault each block in with one call where it is first had.
 * Usage: window_floor BYTES [populate] <in >out */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

enum { kBlock = 1 << 20 };

static void put(const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t put = write(1, bytes, count);
        if (put <= 0) {
            perror("window_floor: write");
            exit(1);
        }
        bytes += put;
        count -= (size_t)put;
    }
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: window_floor BYTES [populate]\n");
        return 2;
    }
    const size_t blocks = strtoull(argv[1], NULL, 0) / kBlock + 1;
    const int populate = argc > 2;
    char** ring = calloc(blocks, sizeof *ring);
    size_t* length = calloc(blocks, sizeof *length);
    if (ring == NULL || length == NULL) {
        return 1;
    }
    size_t oldest = 0;
    size_t count = 0;
    for (;;) {
        if (count == blocks) {
            put(ring[oldest], length[oldest]);
            oldest = (oldest + 1) % blocks;
            --count;
        }
        const size_t i = (oldest + count) % blocks;
        if (ring[i] == NULL) {
            ring[i] = aligned_alloc(4096, kBlock);
            if (ring[i] == NULL) {
                return 1;
            }
#if defined(MADV_POPULATE_WRITE)
            if (populate) {
                (void)madvise(ring[i], kBlock, MADV_POPULATE_WRITE);
            }
#endif
        }
        size_t got = 0;
        while (got < kBlock) {
            const ssize_t read_now = read(0, ring[i] + got, kBlock - got);
            if (read_now < 0) {
                perror("window_floor: read");
                return 1;
            }
            if (read_now == 0) {
                break;
            }
            got += (size_t)read_now;
        }
        length[i] = got;
        ++count;
        if (got < kBlock) {
            break;
        }
    }
    for (; count > 0; --count, oldest = (oldest + 1) % blocks) {
        put(ring[oldest], length[oldest]);
    }
    return 0;
}
