/*
 * The stack of the program's call to hm_create(): the return addresses of
 * the functions that led to it, read with the unwinder's tables, which
 * allocate nothing.
 */
#ifndef TRACE_STACK_H
#define TRACE_STACK_H

#include <stddef.h>

/* The most frames a stack keeps. */
enum { STACK_MOST = 64 };

/* Fills `frames` with up to `room` return addresses: `caller`, the return
 * address of the call into the interposer, then its callers outward,
 * leaving out the frames of the interposer and of the object that holds
 * `library`, a function of the real library. Returns how many; at least 1
 * when `room` is. */
size_t stack_of(void *caller, const void *library, void **frames, size_t room);

#endif /* TRACE_STACK_H */
