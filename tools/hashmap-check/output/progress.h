/*
 * Progress on standard error for runs that take a while: one line,
 * rewritten in place, shown only while standard error is a terminal and
 * only once the run has lasted a second. Nothing at all otherwise.
 */
#ifndef CHECK_PROGRESS_H
#define CHECK_PROGRESS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the clock; progress shows only if standard error is a terminal. */
void progress_start(void);

/* Replaces the line with this text, at most a few times a second; from any
 * thread. */
void progress_say(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Erases the line, before anything else is written. */
void progress_clear(void);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_PROGRESS_H */
