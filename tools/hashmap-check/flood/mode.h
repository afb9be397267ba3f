/*
 * --flood: no keys are read; each hash gets keys crafted against it, and
 * their insertion is timed against random keys and against the same keys
 * under SipHash with a secret random key.
 */
#ifndef CHECK_FLOOD_MODE_H
#define CHECK_FLOOD_MODE_H

#include "options.h"

/* Refuses operands: the mode makes its own keys. */
void flood_check(const struct options *options);

/* Runs the mode and ends the run. */
void flood_mode(const struct options *options) __attribute__((noreturn));

#endif /* CHECK_FLOOD_MODE_H */
