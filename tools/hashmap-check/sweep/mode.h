/*
 * --load-factors: the file mode's stage that builds, for the recommended
 * hash or each one named, a real map of the keys at each load factor, and
 * advises one.
 */
#ifndef CHECK_SWEEP_MODE_H
#define CHECK_SWEEP_MODE_H

#include "core/stage.h"

extern const struct stage load_factor_stage;

#endif /* CHECK_SWEEP_MODE_H */
