/*
 * Names for the addresses that the interposer recorded, found after the
 * run from the objects' symbol tables and debug information (elfutils'
 * libdwfl): the function, the offset into it, and the source file and
 * line, naming the inlined function where the code was inlined.
 */
#ifndef CHECK_SYMBOLS_H
#define CHECK_SYMBOLS_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct place {
    const char *object; /* the object's path, as recorded */
    char *function;     /* NULL when the object has no symbol there */
    uint64_t offset;    /* of the address from the function's start */
    char *file;         /* NULL without debug information */
    int line;           /* 0 without */
    char *inlined_into; /* the function that `function` was inlined into, or NULL */
};

struct symbols;

struct symbols *symbols_new(void);
void symbols_free(struct symbols *symbols);

/* Names `address` of `object` (an address in the object's own terms). A
 * return address is looked up one byte earlier, inside its call. */
void symbols_place(struct symbols *symbols, const char *object, uint64_t address,
                   bool return_address, struct place *place);

void place_free(struct place *place);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_SYMBOLS_H */
