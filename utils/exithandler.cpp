// Exit handler, crash handler and the interactive command line.
#include "utils/exithandler.h"

#include <sys/mman.h>

#include <array>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

#include "utils/logstream.h"
#include "utils/morvaneerror.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/prefixlock.h"
#include "utils/tools.h"

int _exit_wait_optn = 0;

namespace {

// Reads and drops the rest of the current input line; end of input counts as its end.
void skip_line(std::istream &in) { in.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); }

void wait_for_return(std::istream &in, std::ostream &out) {
    out << "\npress [return] to finish: ";
    out.flush();
    skip_line(in);
}

const char *signal_name(int signal_number) {
    switch (signal_number) {
    case SIGILL: return "ILLEGAL INSTRUCTION";
    case SIGABRT: return "ABORTED";
    case SIGBUS: return "BUS ERROR";
    case SIGFPE: return "ERRONEOUS NUMERIC";
    case SIGSEGV: return "SEGMENTATION FAULT";
    case SIGSYS: return "BAD SYSTEM CALL";
    case SIGTRAP: return "TRACE TRAP";
    default: return "";
    }
}

// The action that runs `handler` for a signal, with the given flags and no signal blocked.
struct sigaction handler_action(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    return action;
}

// The end of a handler of a signal that ends the run: unfinished output files do not outlive
// it, and the lock file goes last, as at a normal end. Only async-signal-safe work: unlinks
// of names noted in advance. With the default action restored, the signal raised again
// (pending until the handler returns) or the faulting instruction executed again ends the
// process by the signal.
void remove_run_files_and_end_by(int signal_number) {
    note_process_ending_by_signal();
    remove_temporary_files_on_crash();
    remove_output_prefix_lock_file_on_crash();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

// Every signal sent to stop a run whose default action ends the process (by a core dump too:
// QUIT, XCPU). SIGPROF and SIGKILL are not among them: a profiler owns the first, nothing can
// catch the second.
const std::array<int, 10> STOP_SIGNALS = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT, SIGPIPE,
                                          SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM};

int funcExit() {
    static bool waited = false;
    static bool finalized = false;
    if (_exit_wait_optn && !waited) {
        waited = true;
        wait_for_return(std::cin, std::cout);
    }
    if (_out_buf.is_open())
        _out_buf.close();
    if (finalized)
        return 0;
    finalized = true;
    return MPIHelper::getInstance().finalize();
}

void funcAbort(int signal_number) {
    // (the run's other threads go on meanwhile: one that meets the log closed below must not
    // end the process with an error of its own before the signal does)
    note_process_ending_by_signal();
    print_stacktrace(std::cerr, 63);
    std::cerr << std::endl << "*** Morvane CRASHES WITH SIGNAL " << signal_name(signal_number) << std::endl;
    std::cerr << "*** For bug report please send to developers:" << std::endl
              << "***    Log file: " << _log_file << std::endl
              << "***    Alignment files (if possible)" << std::endl;
    funcExit();
    // once the log is closed
    remove_run_files_and_end_by(signal_number);
}

void install_signal_stack() {
    // The report needs room for the stack trace, the demangler and the log streams; the
    // block stays with the thread for the rest of the process.
    static const size_t SIGNAL_STACK_BYTES = size_t(1) << 20;
    thread_local bool installed = false;
    if (installed)
        return;
    void *block = mmap(nullptr, SIGNAL_STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return;
    stack_t signal_stack{};
    signal_stack.ss_sp = block;
    signal_stack.ss_size = SIGNAL_STACK_BYTES;
    signal_stack.ss_flags = 0;
    if (sigaltstack(&signal_stack, nullptr) != 0) {
        munmap(block, SIGNAL_STACK_BYTES);
        return;
    }
    installed = true;
}

namespace {
void on_file_size_signal(int) {}
} // namespace

void catch_file_size_signal() {
    const struct sigaction action = handler_action(on_file_size_signal, SA_RESTART);
    sigaction(SIGXFSZ, &action, nullptr);
}

void install_termination_handler() {
    const struct sigaction action = handler_action(remove_run_files_and_end_by, SA_ONSTACK);
    for (int signal_number : STOP_SIGNALS) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaction(signal_number, &action, nullptr);
    }
}

void install_crash_handler() {
    // on the alternate stack, so that a thread that ran out of stack still gets its report
    install_signal_stack();
    const struct sigaction action = handler_action(funcAbort, SA_ONSTACK);
    for (int signal_number : {SIGABRT, SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGSYS, SIGTRAP})
        sigaction(signal_number, &action, nullptr);
}

bool is_click_started(const char *program_path) {
    if (!program_path)
        return false;
    const int length = static_cast<int>(std::strlen(program_path));
    for (int i = length - 5; i >= 0; i--) {
        const char *here = program_path + i;
        if (*here == '/' || *here == '\\')
            return false;
        if (std::strncmp(here, "click", 5) == 0 || std::strncmp(here, "CLICK", 5) == 0 ||
            std::strncmp(here, "Click", 5) == 0)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Interactive command line
// ---------------------------------------------------------------------------------------

namespace {

const int MAX_ENTRIES = 100;
const int MAX_ENTRY_LENGTH = 100;

// One block of character storage with one fixed slot per entry; entry 0 stays empty.
char entry_storage[MAX_ENTRIES][MAX_ENTRY_LENGTH + 1];
char *entry_list[MAX_ENTRIES];

// Reads one character and drops the rest of its line; end of input gives fallback.
int read_key(std::istream &in, int fallback) {
    char key;
    if (!in.get(key))
        return fallback;
    if (key != '\n')
        skip_line(in);
    return key;
}

// Reads one word into entry `slot`; returns whether it adds a parameter.
bool read_parameter(std::istream &in, std::ostream &out, int slot) {
    out << "\nEnter single parameter [! for none]: ";
    out.flush();
    std::string word;
    in >> word;
    skip_line(in);
    if (word.empty() || word[0] == '!')
        return false;
    if (word.size() > static_cast<size_t>(MAX_ENTRY_LENGTH)) {
        out << "\nParameter too long!!!\n";
        return false;
    }
    std::strcpy(entry_storage[slot], word.c_str());
    return true;
}

} // namespace

int getintargv(std::istream &in, std::ostream &out, int *argc, char **argv[]) {
    for (int i = 0; i < MAX_ENTRIES; i++)
        entry_list[i] = entry_storage[i];
    entry_storage[0][0] = '\0';
    int count = 1;
    *argc = count;
    *argv = entry_list;

    out << "\nYou seem to have click-started this program,"
        << "\ndo you want to enter commandline parameters: [y]es, [n]o: ";
    out.flush();
    int key = read_key(in, 'n');
    if (key != 'y' && key != 'Y')
        return key;

    if (read_parameter(in, out, count))
        count++;

    bool list_current = true;
    while (true) {
        if (list_current) {
            out << "\nCurrent commandline: ";
            for (int i = 1; i < count; i++)
                out << entry_list[i] << " ";
        }
        list_current = true;
        const bool can_extend = count < MAX_ENTRIES - 1;
        const bool has_parameter = count > 1;
        out << "\nQuit [q]; confirm [y]" << (can_extend ? ", extend [e]" : "")
            << (has_parameter ? ", delete last [l]" : "") << (has_parameter ? ", delete all [a]" : "")
            << ": ";
        out.flush();
        key = read_key(in, 'q');
        const int choice = std::tolower(key);
        if (choice == 'y') {
            *argc = count;
            return key;
        }
        if (choice == 'e' && can_extend) {
            if (read_parameter(in, out, count))
                count++;
        } else if (choice == 'l' && has_parameter) {
            count--;
        } else if (choice == 'a' || choice == 'l') {
            out << "\nCurrent commandline: ";
            count = 1;
            list_current = false;
        } else if (choice == 'q') {
            if (_exit_wait_optn)
                wait_for_return(in, out);
            throw MorvaneError::finished();
        }
        *argc = count;
    }
}

int getintargv(int *argc, char **argv[]) { return getintargv(std::cin, std::cout, argc, argv); }
