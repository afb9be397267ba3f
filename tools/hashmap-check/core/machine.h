/* What the machine offers a run: its memory and its CPUs. */
#ifndef CHECK_MACHINE_H
#define CHECK_MACHINE_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The memory a run may use: the memory the system reports as available
 * (MemAvailable, or the physical memory), lowered by the address-space
 * limit and the control group's memory.max where they are set.
 */
double available_memory(void);

/* The number of CPUs this process may run on. */
unsigned usable_cpus(void);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_MACHINE_H */
