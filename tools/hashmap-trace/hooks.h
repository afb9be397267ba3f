/*
 * The interposer's own definitions of the library's functions (hooks.c),
 * for a program that finds them by name.
 */
#ifndef TRACE_HOOKS_H
#define TRACE_HOOKS_H

/* The interposer's function of `name`, where `name` is one of the
 * library's functions and `found` is the library's own definition of it;
 * else NULL. */
void *hook_for(const char *name, void *found);

#endif /* TRACE_HOOKS_H */
