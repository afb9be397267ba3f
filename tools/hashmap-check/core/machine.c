/* What the machine offers a run: its memory and its CPUs, as the process
 * may use them. */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for getline(), \
                       sched_getaffinity() */

#include "core/machine.h"

#include <math.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

/* The value of a "Name: N kB" line of /proc/meminfo, in bytes, or 0. */
static double meminfo(const char *name) {
    FILE *in = fopen("/proc/meminfo", "r");
    char *line = NULL;
    size_t room = 0;
    double bytes = 0.0;
    const size_t length = strlen(name);
    if (in == NULL) {
        return 0.0;
    }
    while (getline(&line, &room, in) >= 0) {
        if (strncmp(line, name, length) == 0 && line[length] == ':') {
            bytes = strtod(line + length + 1, NULL) * 1024.0;
            break;
        }
    }
    free(line);
    fclose(in);
    return bytes;
}

/* The control group's memory.max in bytes, or infinity when it has none. */
static double cgroup_limit(void) {
    FILE *in = fopen("/sys/fs/cgroup/memory.max", "r");
    char text[64] = "";
    double bytes = INFINITY;
    if (in == NULL) {
        return bytes;
    }
    if (fgets(text, sizeof text, in) != NULL && text[0] >= '0' && text[0] <= '9') {
        bytes = strtod(text, NULL);
    }
    fclose(in);
    return bytes;
}

double available_memory(void) {
    double bytes = meminfo("MemAvailable");
    if (!(bytes > 0.0)) {
        bytes = (double)sysconf(_SC_PHYS_PAGES) * (double)sysconf(_SC_PAGESIZE);
    }
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        (double)limit.rlim_cur < bytes) {
        bytes = (double)limit.rlim_cur;
    }
    const double group = cgroup_limit();
    return group < bytes ? group : bytes;
}

unsigned usable_cpus(void) {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&cpus);
    return count > 0 ? (unsigned)count : 1;
}
