/*
 * Names for the addresses that the interposer recorded, found after the
 * run from the objects' symbol tables and debug information (elfutils'
 * libdwfl): the function, the offset into it, and the source file and
 * line, naming the inlined function where the code was inlined.
 */
#ifndef CHECK_SYMBOLS_H
#define CHECK_SYMBOLS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct place {
    const char *object; /* the object's path, as recorded */
    char *function;     /* NULL when the object has no symbol there */
    uint64_t address;   /* as recorded, in the object's own terms */
    uint64_t offset;    /* of the address from the function's start */
    char *file;         /* NULL without debug information */
    char *inlined_into; /* the function that `function` was inlined into, or NULL */
    int line;           /* 0 without */
    bool inlined;       /* and that function, with the line of the call, is the next place */
};

struct symbols;

struct symbols *symbols_new(void);
void symbols_free(struct symbols *symbols);

/* Names `address` of `object` (an address in the object's own terms). A
 * return address is looked up one byte earlier, inside its call. */
void symbols_place(struct symbols *symbols, const char *object, uint64_t address,
                   bool return_address, struct place *place);

/* The functions that the code at a return address was inlined into, from
 * the innermost one's caller outward up to the function it all lies in:
 * each with the line of the inlined call it holds, as `eu-addr2line -i`
 * gives them. Fills at most `most` places; their count. */
size_t symbols_inlined(struct symbols *symbols, const char *object, uint64_t address,
                       struct place *outer, size_t most);

void place_free(struct place *place);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_SYMBOLS_H */
