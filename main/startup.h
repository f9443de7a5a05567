// The program's start-up and shut-down around the one command it runs.
#ifndef MORVANE_MAIN_STARTUP_H
#define MORVANE_MAIN_STARTUP_H

// The whole run: MPI, command line, checkpoint decision, log, crash handler, run header,
// the dispatched command and the shut-down. Returns the process exit code.
int morvane_main(int argc, char *argv[]);

// The kernel level the processor can run: the detected level, raised to 8 (AVX with FMA)
// when it is at most 7 and FMA3 is present.
int usable_kernel_level(int detected_level, bool has_fma3);

// Name of a kernel level as the run header prints it.
const char *kernel_name(int kernel_level);

#endif
