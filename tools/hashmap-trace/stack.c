/*
 * The unwinder walks the frames by their call frame information, so it
 * needs no frame pointers and stops cleanly where the information ends.
 * Linked into the interposer from libgcc's static unwinder, it finds each
 * object's tables through _dl_find_object(), without a lock or malloc().
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for _dl_find_object() */

#include "stack.h"

#include <dlfcn.h>
#include <link.h>
#include <stdbool.h>
#include <stdint.h>
#include <unwind.h>

/* The addresses of an object whose frames a stack leaves out. */
struct range {
    uintptr_t start;
    uintptr_t end;
};

struct walk {
    void *caller;
    void **frames;
    size_t room;
    size_t count;
    bool found; /* the frames above `caller`, the interposer's own, are passed */
    struct range skipped[2];
};

/* The object that holds `address`, where it is a shared object: the main
 * program's frames are always the program's. */
static struct range object_range(const void *address) {
    struct dl_find_object found;
    struct range range = {0, 0};
    if (address != NULL && _dl_find_object((void *)address, &found) == 0 &&
        found.dlfo_link_map != NULL && found.dlfo_link_map->l_name != NULL &&
        found.dlfo_link_map->l_name[0] != '\0') {
        range.start = (uintptr_t)found.dlfo_map_start;
        range.end = (uintptr_t)found.dlfo_map_end;
    }
    return range;
}

static bool skipped(const struct walk *walk, const void *address) {
    for (size_t i = 0; i < sizeof walk->skipped / sizeof walk->skipped[0]; ++i) {
        if ((uintptr_t)address >= walk->skipped[i].start &&
            (uintptr_t)address < walk->skipped[i].end) {
            return true;
        }
    }
    return false;
}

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
    /* A map made in a callback of the library (a supplier): the library's
     * frames and the interposer's, between it and the program's call, are
     * no caller of the program's. */
    if (walk->count > 0 && skipped(walk, address)) {
        return _URC_NO_REASON;
    }
    walk->frames[walk->count++] = address;
    return _URC_NO_REASON;
}

size_t stack_of(void *caller, const void *library, void **frames, size_t room) {
    if (room == 0) {
        return 0;
    }
    static const char here = 0; /* in the interposer's own object */
    struct walk walk = {caller, frames, room, 0, false, {{0, 0}, {0, 0}}};
    walk.skipped[0] = object_range(&here);
    walk.skipped[1] = object_range(library);
    _Unwind_Backtrace(each_frame, &walk);
    if (walk.count == 0) {
        /* The unwinder never reached the caller: it has only itself. */
        frames[0] = caller;
        walk.count = 1;
    }
    return walk.count;
}
