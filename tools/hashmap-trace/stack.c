/*
 * The unwinder walks the frames by their call frame information, so it
 * needs no frame pointers and stops cleanly where the information ends.
 * Linked into the interposer from libgcc's static unwinder, it finds each
 * object's tables through _dl_find_object(), without a lock or malloc().
 */
#include "stack.h"

#include <stdbool.h>
#include <stdint.h>
#include <unwind.h>

struct walk {
    void *caller;
    void **frames;
    size_t room;
    size_t count;
    bool found; /* the frames above `caller`, the interposer's own, are passed */
};

static _Unwind_Reason_Code each_frame(struct _Unwind_Context *context, void *argument) {
    struct walk *walk = argument;
    int interrupted = 0;
    /* NOLINTNEXTLINE(performance-no-int-to-ptr) */
    void *address = (void *)_Unwind_GetIPInfo(context, &interrupted);
    if (!walk->found) {
        walk->found = address == walk->caller;
        if (!walk->found) {
            return _URC_NO_REASON;
        }
    }
    /* A map made in a signal handler: its stack ends at the handler. The
     * frame past the signal's trampoline is the code that the signal
     * interrupted, wherever it was, and the trampoline is no caller. */
    if (interrupted != 0 && walk->count > 0) {
        walk->count -= walk->count > 1;
        return _URC_END_OF_STACK;
    }
    if (address == NULL || walk->count == walk->room) {
        return _URC_END_OF_STACK;
    }
    walk->frames[walk->count++] = address;
    return _URC_NO_REASON;
}

size_t stack_of(void *caller, void **frames, size_t room) {
    if (room == 0) {
        return 0;
    }
    struct walk walk = {caller, frames, room, 0, false};
    _Unwind_Backtrace(each_frame, &walk);
    if (walk.count == 0) {
        /* The unwinder never reached the caller: it has only itself. */
        frames[0] = caller;
        walk.count = 1;
    }
    return walk.count;
}
