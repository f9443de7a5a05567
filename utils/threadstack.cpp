#include "utils/threadstack.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cstdlib>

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

} // namespace

size_t reserve_thread_stacks(size_t bytes) {
    if (std::getenv("OMP_STACKSIZE") || std::getenv("GOMP_STACKSIZE"))
        return 0;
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
    for (; bytes >= SMALLEST_STACK_BYTES; bytes /= 2) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_t thread;
        bool created = pthread_attr_setstacksize(&attr, bytes) == 0 &&
                       pthread_attr_setguardsize(&attr, GUARD_BYTES) == 0 &&
                       pthread_create(&thread, &attr, run_started_function, &started) == 0;
        pthread_attr_destroy(&attr);
        if (created) {
            pthread_join(thread, nullptr);
            return started.result;
        }
    }
    // no thread at all: the work runs where it is
    return fn();
}
