/*
 * dedup - prints each line of its input the first time it appears, as
 * awk '!seen[$0]++' does, with libhashmap remembering the lines seen.
 *
 *   dedup [FILE...]
 *
 * With no FILE, or with "-", it reads standard input. A file that cannot
 * be read is reported, the others are read, and the exit status is 1. A
 * line is compared up to its first NUL byte, as a C string is.
 *
 * Its hash adds up the bytes of the line, as hand-written hashes often do.
 * The output is right, but lines of the same letters in another order, and
 * lines of about the same length, land in the same few buckets, so every
 * line costs a walk along a long chain. `hashmap-check --run -- dedup FILE`
 * shows what that costs and names the line of this file that made the map.
 */
#include <hashmap.h>

#include <errno.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The sum of the line's bytes: quick to write, and wrong for a hash map,
 * whose lines would need sums spread over all the buckets. */
static uint64_t byte_sum(const char *key) {
    uint64_t sum = 0;
    for (const unsigned char *p = (const unsigned char *)key; *p != '\0'; ++p) {
        sum += *p;
    }
    return sum;
}

/* The supplier runs only for a line not seen before: it marks it new. The
 * map owns nothing but its keys; every value is this one marker. */
static int marker;
static bool new_line;

static void *first_sight(void) {
    new_line = true;
    return &marker;
}

/* Copies the lines of `in` not in `seen` to standard output; -1 when the
 * map cannot grow. */
static int dedup(FILE *in, hm_map *seen) {
    char *line = NULL;
    size_t room = 0;
    ssize_t length;
    int status = 0;
    while ((length = getline(&line, &room, in)) >= 0) {
        const bool ended = length > 0 && line[length - 1] == '\n';
        if (ended) {
            line[length - 1] = '\0';
        }
        new_line = false;
        if (hm_get_or_put_if_absent(seen, line, first_sight) == NULL) {
            status = -1;
            break;
        }
        if (new_line) {
            puts(line);
        }
    }
    free(line);
    return status;
}

int main(int argc, char **argv) {
    hm_map *seen = hm_create(16, byte_sum, 0.75f);
    if (seen == NULL) {
        fputs("dedup: out of memory\n", stderr);
        return 1;
    }
    int status = 0;
    for (int i = 1; i < argc || (i == 1 && argc == 1); ++i) {
        const bool standard = argc == 1 || strcmp(argv[i], "-") == 0;
        FILE *in = standard ? stdin : fopen(argv[i], "r");
        if (in == NULL) {
            fprintf(stderr, "dedup: %s: %s\n", argv[i], strerror(errno));
            status = 1;
            continue;
        }
        const int read = dedup(in, seen);
        if (ferror(in)) {
            fprintf(stderr, "dedup: %s: read error\n", standard ? "standard input" : argv[i]);
            status = 1;
        }
        if (!standard) {
            fclose(in);
        }
        if (read < 0) {
            fputs("dedup: out of memory\n", stderr);
            status = 1;
            break;
        }
    }
    hm_destroy(seen);
    if (fflush(stdout) != 0) {
        perror("dedup: standard output");
        status = 1;
    }
    return status;
}
