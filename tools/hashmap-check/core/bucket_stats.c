/*
 * Captures what bucketStats() prints by pointing standard output at an in-memory file for the
 * call, then compares such text line by line with lines formatted from a histogram. The first
 * mismatch ends the comparison with an explanation.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for memfd_create() */

#include "core/bucket_stats.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "library.h"

char *capture_bucket_stats(const hm_map *map) {
    const int fd = memfd_create("bucketStats", MFD_CLOEXEC);
    if (fd < 0) {
        return NULL;
    }
    FILE *file = fdopen(fd, "w+");
    char *text = NULL;
    if (file == NULL) {
        close(fd);
        return NULL;
    }
    /* Text already buffered must reach the real standard output before the descriptor is switched,
       or it would land in the capture. */
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    if (saved < 0 || dup2(fd, STDOUT_FILENO) < 0) {
        fclose(file);
        return NULL;
    }
    bucketStats(map);
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    /* The duplicated descriptor shares its offset with fd, so the position after the flush is the
       length printed. */
    const long length = lseek(fd, 0, SEEK_CUR);
    if (length >= 0 && (text = malloc((size_t)length + 1)) != NULL) {
        rewind(file);
        text[fread(text, 1, (size_t)length, file)] = '\0';
    }
    fclose(file);
    return text;
}

bool bucket_stats_agree(const char *text, const size_t *histogram, size_t longest, size_t capacity,
                        size_t size, char *why, size_t why_size) {
    const char *line = text;
    char expected[64];
    for (size_t row = 0; row <= LIB_REPORT_ROWS; ++row) {
        if (row < LIB_REPORT_ROWS) {
            /* Lengths beyond longest have no histogram slot and count as 0; 3 of 8 buckets at
               length 2 give "2 - 0.375000". */
            const size_t count = row <= longest ? histogram[row] : 0;
            snprintf(expected, sizeof expected, "%zu - %f", row, (double)count / (double)capacity);
        } else {
            const float load_factor = (float)size / (float)capacity;
            snprintf(expected, sizeof expected, "loadfactor=%f", (double)load_factor);
        }
        const char *end = strchr(line, '\n');
        const size_t got = end != NULL ? (size_t)(end - line) : strlen(line);
        /* Each row must end in a newline and the load factor must not, so text after it fails too. */
        if (got != strlen(expected) || strncmp(line, expected, got) != 0 ||
            (row < LIB_REPORT_ROWS) != (end != NULL)) {
            snprintf(why, why_size,
                     "bucketStats printed \"%.*s\" where the map's chains give \"%s\"", (int)got,
                     line, expected);
            return false;
        }
        line = end != NULL ? end + 1 : line + got;
    }
    return true;
}
