// Thread stacks deep enough for recursive walks of very deep trees (a ladder of 10^6 taxa is
// 10^6 nodes deep), for the thread that runs the program's work and for the OpenMP workers.
#ifndef MORVANE_UTILS_THREADSTACK_H
#define MORVANE_UTILS_THREADSTACK_H

#include <cstddef>
#include <functional>

// Stack of the work thread and of every OpenMP worker: about 2 KB per level of a tree 10^6
// levels deep. Only the pages a walk touches are ever used.
const size_t WORK_THREAD_STACK_BYTES = size_t(2) << 30;

// Every thread created from now on, the OpenMP workers included, gets a stack of `bytes`
// (or less, down to 64 MB, when the system refuses that much), unless OMP_STACKSIZE or
// GOMP_STACKSIZE names one. Under an address-space limit (ulimit -v) the `threads` stacks
// together take at most a quarter of what the limit leaves; when that is less than 64 MB a
// stack, the run stops with a fatal error that names the stacks it could not reserve. Must
// run before the first OpenMP parallel region. Returns the size granted.
size_t reserve_thread_stacks(size_t bytes = WORK_THREAD_STACK_BYTES, int threads = 1);

// Runs fn on a new thread with a stack of `bytes` (or less, down to 64 MB, when the system
// refuses that much, and at most a quarter of what an address-space limit leaves) and a
// guard area below it, waits for it and returns its result.
int run_on_large_stack(const std::function<int()> &fn, size_t bytes = WORK_THREAD_STACK_BYTES);

#endif
