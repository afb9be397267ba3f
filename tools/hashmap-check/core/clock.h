/* The monotonic clock that every timing of hashmap-check reads. */
#ifndef CHECK_CLOCK_H
#define CHECK_CLOCK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Nanoseconds since some fixed point, never going back. */
double now_ns(void);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_CLOCK_H */
