/* The keys of the file mode: read from the FILEs or standard input, or
 * generated, within the memory budget. */
#ifndef CHECK_INPUT_H
#define CHECK_INPUT_H

#include "core/keys.h"
#include "options.h"

/* Gathers the keys that the options and operands name, in order, each
 * once; ends the run, saying why, when they cannot be had or there are
 * none. */
void gather_keys(struct key_set *keys, const struct options *options);

#endif /* CHECK_INPUT_H */
