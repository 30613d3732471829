/* The ends of the benchmark's pipelines, so that no command under test sizes its neighbours'
 * pipes: a feeder and a sink that splice and set 1 MiB pipes themselves, and a plain copy. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kPipeSize = 1 << 20, kBuffer = 1 << 20 };

static int fail(const char* what) {
    fprintf(stderr, "pipe_ends: %s: %s\n", what, strerror(errno));
    return 1;
}

/* Moves everything from in to out with splice, one pipe buffer a call. */
static int splice_all(int in, int out) {
    for (;;) {
        const ssize_t moved = splice(in, NULL, out, NULL, kPipeSize, SPLICE_F_MOVE);
        if (moved == 0) {
            return 0;
        }
        if (moved < 0 && errno != EINTR) {
            return fail("splice");
        }
    }
}

/* A read and write loop with 1 MiB buffers: the least that copying every byte costs. */
static int copy_all(void) {
    char* buffer = malloc(kBuffer);
    if (buffer == NULL) {
        return fail("malloc");
    }
    for (;;) {
        const ssize_t got = read(0, buffer, kBuffer);
        if (got == 0) {
            return 0;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("read");
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(1, buffer + done, (size_t)(got - done));
            if (put < 0 && errno != EINTR) {
                return fail("write");
            }
            done += put > 0 ? put : 0;
        }
    }
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "feed") == 0) {
        /* feed FILE: the file into standard output, a pipe. */
        const int in = open(argv[2], O_RDONLY);
        if (in < 0) {
            return fail(argv[2]);
        }
        (void)fcntl(1, F_SETPIPE_SZ, kPipeSize);
        return splice_all(in, 1);
    }
    if (argc == 2 && strcmp(argv[1], "sink") == 0) {
        /* sink: standard input, a pipe, into /dev/null. */
        const int out = open("/dev/null", O_WRONLY);
        if (out < 0) {
            return fail("/dev/null");
        }
        (void)fcntl(0, F_SETPIPE_SZ, kPipeSize);
        return splice_all(0, out);
    }
    if (argc == 2 && strcmp(argv[1], "copy") == 0) {
        return copy_all();
    }
    fprintf(stderr, "usage: pipe_ends feed FILE | pipe_ends sink | pipe_ends copy\n");
    return 2;
}
