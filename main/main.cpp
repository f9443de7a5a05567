// Program entry.
#include "main/startup.h"
#include "utils/banner.h"
#include "utils/exithandler.h"
#include "utils/threadstack.h"

// --- Exhausted memory, wherever it happens -----------------------------------------------
// The program's own operator new records the size that could not be had, so that a failed
// allocation that nothing catches ends with the allocator's message instead of an abort.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "utils/morvaneerror.h"
#include "utils/tools.h"

namespace {

thread_local std::size_t failed_allocation_bytes = 0;

[[noreturn]] void report_uncaught_exception() {
    static bool reporting = false;
    static char message[128];
    if (reporting) {
        // the report itself ran out of memory: the message without the log's help
        std::fputs(message, stderr);
        std::fputs("\n", stderr);
        std::_Exit(2);
    }
    reporting = true;
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc &) {
            std::snprintf(message, sizeof(message), "Not enough memory, allocation of %zu bytes failed (bad_alloc)",
                          failed_allocation_bytes);
            outError(message);
        } catch (const MorvaneError &error) {
            // raised on a thread of its own, away from the entry's handler
            end_run(error);
        } catch (...) {
        }
    }
    std::abort();
}

} // namespace

void *operator new(std::size_t size) {
    for (;;) {
        if (void *memory = std::malloc(size ? size : 1))
            return memory;
        std::new_handler handler = std::get_new_handler();
        if (!handler) {
            failed_allocation_bytes = size;
            throw std::bad_alloc();
        }
        handler();
    }
}

// The nothrow form (std::stable_sort's buffer uses it) must come from the same heap as the
// plain form, or a sanitizer build sees a buffer from its own heap freed by ours.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void *memory, const std::nothrow_t &) noexcept { std::free(memory); }
// --- end of exhausted memory ---------------------------------------------------------------

int main(int argc, char *argv[]) {
    std::set_terminate(report_uncaught_exception);
    // a full disk (or a file-size limit) is reported by the writer that meets it
    catch_file_size_signal();
#ifdef MORVANE_MPI
    banner_names_mpi = true;
#endif
    // The whole run happens on a thread whose stack holds recursive walks of trees 10^6
    // levels deep (the OpenMP workers get theirs once the thread count is known); the main
    // thread's stack is fixed by the system's limit before the program starts.
    return run_on_large_stack([&] { return morvane_main(argc, argv); });
}
