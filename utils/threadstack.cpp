#include "utils/threadstack.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "utils/tools.h"

namespace {

const size_t SMALLEST_STACK_BYTES = size_t(64) << 20;
// A guard area larger than any single stack frame, so that running over the end of the stack
// always meets it (and so the crash handler) instead of memory beyond it.
const size_t GUARD_BYTES = size_t(1) << 20;

struct StartedFunction {
    const std::function<int()> *fn;
    int result;
};

void *run_started_function(void *arg) {
    StartedFunction *started = static_cast<StartedFunction *>(arg);
    started->result = (*started->fn)();
    return nullptr;
}

// Whether the system grants a private mapping of this many bytes, as a thread stack needs.
bool can_map(size_t bytes) {
    void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return false;
    munmap(block, bytes);
    return true;
}

// The address space the process may still map under its limit (ulimit -v), or 0 when it has
// no limit.
size_t address_space_left() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    size_t mapped_pages = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> mapped_pages;
    const size_t mapped = mapped_pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t cap = static_cast<size_t>(limit.rlim_cur);
    // never 0 here: a limit that is used up leaves one byte, which no stack fits into
    return mapped < cap ? cap - mapped : 1;
}

// Under an address-space limit, `count` stacks together take at most a quarter of what is
// left, so that the alignment and the likelihood buffers keep the rest.
size_t fit_stacks_into_limit(size_t bytes, int count) {
    const size_t left = address_space_left();
    if (left == 0)
        return bytes;
    return std::min(bytes, left / 4 / static_cast<size_t>(std::max(count, 1)));
}

} // namespace

size_t reserve_thread_stacks(size_t bytes, int threads) {
    if (std::getenv("OMP_STACKSIZE") || std::getenv("GOMP_STACKSIZE"))
        return 0;
    bytes = fit_stacks_into_limit(bytes, threads);
    if (bytes < SMALLEST_STACK_BYTES)
        outError("Cannot reserve a stack of " + convertIntToString(static_cast<int>(SMALLEST_STACK_BYTES >> 20)) +
                 " MB for each of " + convertIntToString(threads) +
                 " threads within the address-space limit (ulimit -v); raise the limit or use fewer threads (-nt)");
    for (; bytes >= SMALLEST_STACK_BYTES; bytes /= 2) {
        if (!can_map(bytes))
            continue;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        bool granted = pthread_attr_setstacksize(&attr, bytes) == 0 && pthread_setattr_default_np(&attr) == 0;
        pthread_attr_destroy(&attr);
        if (granted)
            return bytes;
    }
    return 0;
}

int run_on_large_stack(const std::function<int()> &fn, size_t bytes) {
    StartedFunction started{&fn, 0};
    bytes = fit_stacks_into_limit(bytes, 1);
    for (; bytes >= SMALLEST_STACK_BYTES; bytes /= 2) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_t thread;
        bool created = pthread_attr_setstacksize(&attr, bytes) == 0 &&
                       pthread_attr_setguardsize(&attr, GUARD_BYTES) == 0 &&
                       pthread_create(&thread, &attr, run_started_function, &started) == 0;
        pthread_attr_destroy(&attr);
        if (created) {
            // Signals sent to the process go to the run's thread (or its workers), whose
            // handlers end the run where it works, not to this one while the run goes on.
            // Once it has ended they come here again (the exit's own handlers run here).
            sigset_t all, saved;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, &saved);
            pthread_join(thread, nullptr);
            pthread_sigmask(SIG_SETMASK, &saved, nullptr);
            return started.result;
        }
    }
    // no thread at all: the work runs where it is
    return fn();
}
