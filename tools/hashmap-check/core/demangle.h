/*
 * A symbol's name as its source spells it: a C++ one with its namespaces
 * and classes and no parameters ("(anonymous namespace)::fnv1a" for
 * _ZN12_GLOBAL__N_15fnv1aEPKc), and without the suffix of a copy that the
 * compiler made ("make_table" for make_table.isra.0).
 */
#ifndef CHECK_DEMANGLE_H
#define CHECK_DEMANGLE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The name in memory of its own for free(); NULL for NULL, or when
 * memory ran out. A name that does not demangle is kept as it is. */
char *source_name(const char *symbol);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_DEMANGLE_H */
