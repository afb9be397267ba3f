// What both benchmark programs need: pinning the process to one CPU, the
// heap in use, and the peak resident set.
#pragma once

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace bench {

// Pins the process to the CPU it runs on now, when the machine lets it.
// Returns what happened, for the record: "cpu N", or "no: why".
inline std::string pin_to_one_cpu() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return std::string("no: sched_getaffinity: ") + std::strerror(errno);
    }
    int cpu = sched_getcpu();
    if (cpu < 0 || !CPU_ISSET(cpu, &allowed)) {
        for (cpu = 0; cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed); ++cpu) {
        }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        return std::string("no: sched_setaffinity: ") + std::strerror(errno);
    }
    return "cpu " + std::to_string(cpu);
}

// Bytes the heap has handed out: small blocks from the arena (uordblks)
// and large ones that glibc maps on their own (hblkhd). It walks the heap,
// so it is never called inside a timed region.
inline size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The process's peak resident set, in KiB.
inline long peak_rss_kib() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace bench
