/*
 * Each object is reported to libdwfl offline, which places a shared object
 * or a position-independent program at a base of its own: the address
 * that the interposer recorded, in the object's own terms (it took the
 * load bias off), is looked up with that base added. A Dwfl per object
 * keeps them apart.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for strdup() */

#include "run/symbols.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/demangle.h"

struct object {
    char *path;
    Dwfl *dwfl;
    Dwfl_Module *module;
};

/* An address named before: a run's maps come from a few stacks. */
struct named {
    char *object; /* NULL: the slot is empty */
    uint64_t address;
    bool return_address;
    struct place place;
};

struct symbols {
    struct object *objects;
    size_t count;
    struct named *named; /* open addressing, a power of two slots */
    size_t named_room;
    size_t named_count;
};

static char *debuginfo_path;

static bool readable(const char *path) { return access(path, R_OK) == 0; }

/* Whether this machine may hold the separate debug information of a
 * module: by its build id under /usr/lib/debug, or by its debug link
 * beside it, in .debug/ beside it or under /usr/lib/debug, where the
 * standard search looks. */
static bool debuginfo_here(Dwfl_Module *module, const char *file_name, const char *debuglink) {
    const unsigned char *bits = NULL;
    GElf_Addr address = 0;
    const int length = dwfl_module_build_id(module, &bits, &address);
    char path[PATH_MAX];
    if (length > 1) {
        int at = snprintf(path, sizeof path, "/usr/lib/debug/.build-id/%02x/", bits[0]);
        for (int i = 1; i < length && at > 0 && (size_t)at < sizeof path; ++i) {
            at += snprintf(path + at, sizeof path - (size_t)at, "%02x", bits[i]);
        }
        if (at > 0 && (size_t)at < sizeof path &&
            snprintf(path + at, sizeof path - (size_t)at, ".debug") > 0 && readable(path)) {
            return true;
        }
    }
    if (debuglink == NULL || file_name == NULL) {
        return false;
    }
    const char *slash = strrchr(file_name, '/');
    const int directory = slash != NULL ? (int)(slash - file_name) : 0;
    const char *const forms[] = {"%.*s/%s", "%.*s/.debug/%s", "/usr/lib/debug%.*s/%s"};
    for (size_t i = 0; i < sizeof forms / sizeof forms[0]; ++i) {
        const int written = snprintf(path, sizeof path, forms[i], directory, file_name, debuglink);
        if (written > 0 && (size_t)written < sizeof path && readable(path)) {
            return true;
        }
    }
    return false;
}

/* The standard search, where it can find something here: otherwise it
 * would go on to load libdebuginfod, which costs the report more than the
 * rest of its naming. */
static int find_debuginfo(Dwfl_Module *module, void **user, const char *name, Dwarf_Addr base,
                          const char *file_name, const char *debuglink, GElf_Word crc,
                          char **found) {
    if (!debuginfo_here(module, file_name, debuglink)) {
        return -1;
    }
    return dwfl_standard_find_debuginfo(module, user, name, base, file_name, debuglink, crc, found);
}

static const Dwfl_Callbacks callbacks = {
    .find_elf = dwfl_build_id_find_elf,
    .find_debuginfo = find_debuginfo,
    .section_address = dwfl_offline_section_address,
    .debuginfo_path = &debuginfo_path,
};

struct symbols *symbols_new(void) {
    /* Debug information is looked for on this machine only. libdwfl asks
     * a debuginfod server named in the environment for what it cannot find,
     * which would send the program's build ids away and stall the report
     * (for minutes, where the network is down). The program has ended and
     * kept its own environment. */
    unsetenv("DEBUGINFOD_URLS");
    return calloc(1, sizeof(struct symbols));
}

void symbols_free(struct symbols *symbols) {
    if (symbols == NULL) {
        return;
    }
    for (size_t i = 0; i < symbols->count; ++i) {
        if (symbols->objects[i].dwfl != NULL) {
            dwfl_end(symbols->objects[i].dwfl);
        }
        free(symbols->objects[i].path);
    }
    for (size_t i = 0; i < symbols->named_room; ++i) {
        free(symbols->named[i].object);
        place_free(&symbols->named[i].place);
    }
    free(symbols->named);
    free(symbols->objects);
    free(symbols);
}

static Dwfl_Module *module_of(struct symbols *symbols, const char *path) {
    for (size_t i = 0; i < symbols->count; ++i) {
        if (strcmp(symbols->objects[i].path, path) == 0) {
            return symbols->objects[i].module;
        }
    }
    struct object *grown = realloc(symbols->objects, (symbols->count + 1) * sizeof *grown);
    if (grown == NULL) {
        return NULL;
    }
    symbols->objects = grown;
    struct object *object = &symbols->objects[symbols->count];
    object->path = strdup(path);
    object->dwfl = dwfl_begin(&callbacks);
    object->module = NULL;
    if (object->path == NULL) {
        if (object->dwfl != NULL) {
            dwfl_end(object->dwfl);
        }
        return NULL;
    }
    ++symbols->count;
    if (object->dwfl != NULL) {
        dwfl_report_begin(object->dwfl);
        object->module = dwfl_report_offline(object->dwfl, path, path, -1);
        dwfl_report_end(object->dwfl, NULL, NULL);
    }
    return object->module;
}

static char *copy(const char *text) { return text != NULL ? strdup(text) : NULL; }

/* A function's name, demangled where it is a C++ one. */
static char *function_name(const char *name) { return source_name(name); }

/* The compilation unit that holds the address. libdw finds it through
 * .debug_aranges, which clang does not write by default: without them,
 * each unit's own ranges are asked. */
static Dwarf_Die *unit_of(Dwfl_Module *module, Dwarf_Addr address, Dwarf_Addr *bias) {
    Dwarf_Die *unit = dwfl_module_addrdie(module, address, bias);
    if (unit != NULL) {
        return unit;
    }
    for (unit = dwfl_module_nextcu(module, NULL, bias); unit != NULL;
         unit = dwfl_module_nextcu(module, unit, bias)) {
        if (dwarf_haspc(unit, address - *bias) == 1) {
            return unit;
        }
    }
    return NULL;
}

/* The name of a scope, following its abstract origin for an inlined one:
 * its linkage name where it has one, which holds its class and namespace. */
static const char *scope_name(Dwarf_Die *scope) {
    Dwarf_Attribute attribute;
    Dwarf_Die origin;
    if (dwarf_attr_integrate(scope, DW_AT_linkage_name, &attribute) != NULL ||
        dwarf_attr_integrate(scope, DW_AT_MIPS_linkage_name, &attribute) != NULL) {
        const char *linkage = dwarf_formstring(&attribute);
        if (linkage != NULL) {
            return linkage;
        }
    }
    const char *name = dwarf_diename(scope);
    if (name == NULL && dwarf_attr(scope, DW_AT_abstract_origin, &attribute) != NULL &&
        dwarf_formref_die(&attribute, &origin) != NULL) {
        name = dwarf_diename(&origin);
    }
    return name;
}

/* The scopes around `address`, innermost first, in `*scopes` (which the
 * caller frees), its unit in `*unit` where that is not NULL, and the index
 * of the innermost function or inlined instance among them: -1 for none. */
static int innermost_function(Dwfl_Module *module, Dwarf_Addr address, Dwarf_Die *unit_out,
                              Dwarf_Die **scopes) {
    Dwarf_Addr bias = 0;
    Dwarf_Die *unit = unit_of(module, address, &bias);
    *scopes = NULL;
    const int count = unit != NULL ? dwarf_getscopes(unit, address - bias, scopes) : 0;
    if (unit != NULL && unit_out != NULL) {
        *unit_out = *unit;
    }
    for (int i = 0; i < count; ++i) {
        const int tag = dwarf_tag(&(*scopes)[i]);
        if (tag == DW_TAG_inlined_subroutine || tag == DW_TAG_subprogram) {
            return i;
        }
    }
    return -1;
}

/* From the debug information: the innermost function around the address,
 * and, when that one was inlined, the function it was inlined into. */
static void inline_frames(Dwfl_Module *module, Dwarf_Addr address, struct place *place) {
    Dwarf_Die *scopes = NULL;
    const int innermost = innermost_function(module, address, NULL, &scopes);
    if (innermost >= 0 && dwarf_tag(&scopes[innermost]) == DW_TAG_inlined_subroutine) {
        /* The scopes above an inlined instance are those of its abstract
         * definition; its caller is found from the instance itself. */
        Dwarf_Die *callers = NULL;
        const int depth = dwarf_getscopes_die(&scopes[innermost], &callers);
        const char *inlined = scope_name(&scopes[innermost]);
        for (int outer = 1; outer < depth && inlined != NULL; ++outer) {
            const int tag = dwarf_tag(&callers[outer]);
            if (tag == DW_TAG_inlined_subroutine || tag == DW_TAG_subprogram) {
                free(place->function);
                place->function = function_name(inlined);
                place->inlined_into = function_name(scope_name(&callers[outer]));
                break;
            }
        }
        free(callers);
    }
    free(scopes);
}

/* A function's own address, as a hash's is, is named by the line that
 * declares the function: in optimised code the line table puts its entry
 * on its first statement, or on a function inlined there. */
struct entry_search {
    Dwarf_Addr entry;
    const char *file;
    int line;
};

static int match_entry(Dwarf_Die *function, void *context) {
    struct entry_search *search = context;
    Dwarf_Addr low = 0;
    int number = 0;
    const char *file = NULL;
    if (dwarf_lowpc(function, &low) == 0 && low == search->entry &&
        (file = dwarf_decl_file(function)) != NULL && dwarf_decl_line(function, &number) == 0) {
        search->file = file;
        search->line = number;
        return DWARF_CB_ABORT;
    }
    return DWARF_CB_OK;
}

static void declaration(Dwfl_Module *module, Dwarf_Addr address, struct place *place) {
    Dwarf_Addr bias = 0;
    Dwarf_Die *unit = unit_of(module, address, &bias);
    struct entry_search search = {address - bias, NULL, 0};
    if (unit != NULL) {
        dwarf_getfuncs(unit, match_entry, &search, 0);
    }
    if (search.file != NULL) {
        free(place->file);
        place->file = copy(search.file);
        place->line = search.line;
    }
}

static void look_up_place(struct symbols *symbols, const char *object, uint64_t address,
                          bool return_address, struct place *place) {
    memset(place, 0, sizeof *place);
    place->object = object;
    place->address = address;
    Dwfl_Module *module = object != NULL && symbols != NULL ? module_of(symbols, object) : NULL;
    if (module == NULL) {
        return;
    }
    GElf_Addr base = 0;
    if (dwfl_module_getelf(module, &base) == NULL) {
        return;
    }
    const Dwarf_Addr lookup = base + (return_address && address > 0 ? address - 1 : address);
    GElf_Off offset = 0;
    GElf_Sym symbol;
    const char *name = dwfl_module_addrinfo(module, lookup, &offset, &symbol, NULL, NULL, NULL);
    place->function = function_name(name);
    place->offset = name != NULL ? offset + (return_address && address > 0) : 0;
    Dwarf_Addr bias = 0;
    Dwarf_Die *unit = unit_of(module, lookup, &bias);
    Dwarf_Line *line = unit != NULL ? dwarf_getsrc_die(unit, lookup - bias) : NULL;
    int number = 0;
    const char *file =
        line != NULL && dwarf_lineno(line, &number) == 0 ? dwarf_linesrc(line, NULL, NULL) : NULL;
    place->file = copy(file);
    place->line = file != NULL ? number : 0;
    if (return_address) {
        inline_frames(module, lookup, place);
    } else {
        declaration(module, lookup, place);
    }
}

static size_t named_slot(const struct symbols *symbols, const char *object, uint64_t address,
                         bool return_address) {
    uint64_t bits = address * 0x9e3779b97f4a7c15u ^ (uint64_t)return_address;
    for (const char *p = object; *p != '\0'; ++p) {
        bits = (bits ^ (unsigned char)*p) * 0x100000001b3u;
    }
    size_t slot = (size_t)(bits ^ bits >> 29) & (symbols->named_room - 1);
    for (const struct named *n = &symbols->named[slot];
         n->object != NULL && (n->address != address || n->return_address != return_address ||
                               strcmp(n->object, object) != 0);
         n = &symbols->named[slot]) {
        slot = (slot + 1) & (symbols->named_room - 1);
    }
    return slot;
}

/* With room for one more named address, or false. */
static bool named_room(struct symbols *symbols) {
    if (2 * (symbols->named_count + 1) <= symbols->named_room) {
        return true;
    }
    const size_t old_room = symbols->named_room;
    struct named *old = symbols->named;
    const size_t room = old_room > 0 ? 2 * old_room : 64;
    struct named *grown = calloc(room, sizeof *grown);
    if (grown == NULL) {
        return false;
    }
    symbols->named = grown;
    symbols->named_room = room;
    for (size_t i = 0; i < old_room; ++i) {
        if (old[i].object != NULL) {
            symbols
                ->named[named_slot(symbols, old[i].object, old[i].address, old[i].return_address)] =
                old[i];
        }
    }
    free(old);
    return true;
}

static bool copy_place(const struct place *from, struct place *to) {
    *to = *from;
    to->function = copy(from->function);
    to->file = copy(from->file);
    to->inlined_into = copy(from->inlined_into);
    return (from->function == NULL || to->function != NULL) &&
           (from->file == NULL || to->file != NULL) &&
           (from->inlined_into == NULL || to->inlined_into != NULL);
}

void symbols_place(struct symbols *symbols, const char *object, uint64_t address,
                   bool return_address, struct place *place) {
    if (symbols == NULL || object == NULL || !named_room(symbols)) {
        look_up_place(symbols, object, address, return_address, place);
        return;
    }
    struct named *named = &symbols->named[named_slot(symbols, object, address, return_address)];
    if (named->object == NULL) {
        char *key = copy(object);
        look_up_place(symbols, object, address, return_address, place);
        if (key == NULL || !copy_place(place, &named->place)) {
            free(key);
            place_free(&named->place);
            return;
        }
        named->object = key;
        named->address = address;
        named->return_address = return_address;
        ++symbols->named_count;
        return;
    }
    if (!copy_place(&named->place, place)) {
        place_free(place);
    }
    place->object = object;
}

/* The file and line of the call that an inlined instance stands for. */
static void call_site(Dwarf_Die *unit, Dwarf_Die *instance, struct place *place) {
    Dwarf_Attribute attribute;
    Dwarf_Word file = 0;
    Dwarf_Word line = 0;
    Dwarf_Files *files = NULL;
    size_t file_count = 0;
    if (dwarf_attr(instance, DW_AT_call_file, &attribute) == NULL ||
        dwarf_formudata(&attribute, &file) != 0 ||
        dwarf_attr(instance, DW_AT_call_line, &attribute) == NULL ||
        dwarf_formudata(&attribute, &line) != 0 ||
        dwarf_getsrcfiles(unit, &files, &file_count) != 0 || file >= file_count) {
        return;
    }
    const char *name = dwarf_filesrc(files, file, NULL, NULL);
    if (name != NULL && line <= INT_MAX) {
        place->file = copy(name);
        place->line = (int)line;
    }
}

size_t symbols_inlined(struct symbols *symbols, const char *object, uint64_t address,
                       struct place *outer, size_t most) {
    Dwfl_Module *module = object != NULL && symbols != NULL ? module_of(symbols, object) : NULL;
    GElf_Addr base = 0;
    if (module == NULL || dwfl_module_getelf(module, &base) == NULL) {
        return 0;
    }
    const Dwarf_Addr lookup = base + (address > 0 ? address - 1 : address);
    Dwarf_Die unit;
    Dwarf_Die *scopes = NULL;
    const int innermost = innermost_function(module, lookup, &unit, &scopes);
    size_t filled = 0;
    if (innermost >= 0 && dwarf_tag(&scopes[innermost]) == DW_TAG_inlined_subroutine) {
        /* The instances that hold the innermost one, outward: each level is
         * named with the call of the instance inside it. */
        Dwarf_Die *callers = NULL;
        const int depth = dwarf_getscopes_die(&scopes[innermost], &callers);
        Dwarf_Die *call = depth > 0 ? &callers[0] : NULL;
        for (int level = 1; level < depth && filled < most; ++level) {
            const int tag = dwarf_tag(&callers[level]);
            if (tag != DW_TAG_inlined_subroutine && tag != DW_TAG_subprogram) {
                continue;
            }
            struct place *place = &outer[filled++];
            memset(place, 0, sizeof *place);
            place->object = object;
            place->address = address;
            place->function = function_name(scope_name(&callers[level]));
            call_site(&unit, call, place);
            if (filled > 1) {
                outer[filled - 2].inlined_into = copy(place->function);
            }
            if (tag == DW_TAG_subprogram) {
                break;
            }
            place->inlined = true;
            call = &callers[level];
        }
        free(callers);
    }
    free(scopes);
    return filled;
}

void place_free(struct place *place) {
    free(place->function);
    free(place->file);
    free(place->inlined_into);
    memset(place, 0, sizeof *place);
}
