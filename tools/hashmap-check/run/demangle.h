/*
 * A C++ symbol's name as its source spells it: namespaces and classes, no
 * parameters ("(anonymous namespace)::fnv1a" for _ZN12_GLOBAL__N_15fnv1aEPKc).
 */
#ifndef CHECK_RUN_DEMANGLE_H
#define CHECK_RUN_DEMANGLE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The demangled name in memory of its own for free(), or NULL for a name
 * that is not a mangled C++ one. */
char *demangled_name(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_RUN_DEMANGLE_H */
