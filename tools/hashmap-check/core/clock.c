/* Turns the monotonic time into nanoseconds as a double: 2 s and 5 ns give 2000000005. */
#define _POSIX_C_SOURCE 200809L /* NOLINT(bugprone-reserved-identifier): clock_gettime() */

#include "core/clock.h"

#include <time.h>

double now_ns(void) {
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec * 1e9 + (double)time.tv_nsec;
}
