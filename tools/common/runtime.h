/*
 * The program behind a name, and the sanitizer runtime it needs first:
 * shared by the tool, for the program it starts, and the interposer, for
 * each program that one execs.
 */
#ifndef TOOLS_RUNTIME_H
#define TOOLS_RUNTIME_H

#include <stdbool.h>
#include <stddef.h>

/* The file that execvp() runs for `name`, into `path`: searched in PATH
 * when the name holds no slash, an empty entry meaning the current
 * directory. */
bool program_file(const char *name, char *path, size_t size);

/* The sanitizer runtime that the program in the file `path` needs as the
 * first object of its process (AddressSanitizer's, as a shared object),
 * into `runtime`: the ELF file's own, or behind a "#!" line its
 * interpreter's. False where it needs none, or the file cannot be read. */
bool program_runtime(const char *path, char *runtime, size_t size);

#endif /* TOOLS_RUNTIME_H */
