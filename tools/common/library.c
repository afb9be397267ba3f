/*
 * Counts doublings until the buckets fit or the cap stops it: 5 gives 3.
 */
#include "library.h"

unsigned lib_initial_log2(size_t buckets) {
    unsigned log2 = 0;
    while (log2 < LIB_MAX_INITIAL_LOG2 && ((size_t)1 << log2) < buckets) {
        ++log2;
    }
    return log2;
}
