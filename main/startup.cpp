// Program start-up: everything a user sees before the first line of an analysis comes from
// here, in this order.
#include "main/startup.h"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "main/dispatch.h"
#include "main/runfiles.h"
#include "starttree/starttree.h"
#include "utils/banner.h"
#include "utils/checkpoint.h"
#include "utils/commandline.h"
#include "utils/distributions.h"
#include "utils/exithandler.h"
#include "utils/kernelconfig.h"
#include "utils/logstream.h"
#include "utils/morvaneerror.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/prefixlock.h"
#include "utils/random.h"
#include "utils/threadstack.h"
#include "utils/tools.h"

// Name of the checkpoint struct that records the run itself.
static const char RUN_STRUCT[] = "morvane";

int usable_kernel_level(int detected_level, bool has_fma3) {
    if (detected_level <= LK_AVX && has_fma3)
        return LK_AVX_FMA;
    return detected_level;
}

const char *kernel_name(int kernel_level) {
    if (kernel_level < LK_SSE2)
        return "x86";
    if (kernel_level < LK_AVX)
        return "SSE2";
    if (kernel_level == LK_AVX)
        return "AVX";
    if (kernel_level == LK_AVX_FMA)
        return "AVX+FMA";
    return "AVX-512";
}

namespace {

bool is_master() { return MPIHelper::getInstance().isMaster(); }

void run_exit_handler() { funcExit(); }

// When started by a double click, the command line is asked for on the console.
void ask_command_line_when_clicked(int &argc, char **&argv) {
    if (argc < 1 || !is_click_started(argv[0]))
        return;
    _exit_wait_optn = 1;
    int entered_count = 0;
    char **entered = nullptr;
    getintargv(&entered_count, &entered);
    std::cout << "\n\n";
    if (entered_count > 1) {
        argc = entered_count;
        argv = entered;
    }
}

// Refuses, before any file is written, a prefix (or a simulator's output name) that gives the
// output files no name of their own.
void check_output_prefix(const Params &params) {
    const std::string prefix = params.out_prefix;
    if (!output_prefix_has_file_name(prefix))
        outError("Output prefix '" + prefix + "' ends without a file name; give one after the folder with -pre");
    if (params.kelvar && !output_prefix_has_file_name(params.kelvar_output_filename))
        outError("Output name '" + params.kelvar_output_filename +
                 "' of --kelvar ends without a file name; give one after the folder");
}

// The master takes the prefix's lock; every process learns whether it got it, so that all of
// them stop together when another run holds the prefix.
void lock_prefix_or_stop(const Params &params) {
    MPIHelper &mpi = MPIHelper::getInstance();
    pid_t holder = 0;
    const LockOutcome outcome = mpi.isMaster() ? lock_output_prefix(params.out_prefix, holder) : LockOutcome::held;
    bool locked = outcome == LockOutcome::held;
    if (mpi.getNumProcesses() > 1) {
        Checkpoint decision;
        if (mpi.isMaster())
            decision.putBool("locked", locked);
        mpi.broadcastCheckpoint(&decision);
        locked = decision.getBool("locked");
    }
    if (locked)
        return;
    if (!mpi.isMaster())
        throw MorvaneError::finished(); // the master says why
    throw MorvaneError(prefix_in_use_message(params.out_prefix, outcome, holder));
}

// Loads the checkpoint file when there is one and decides: resume (true), start afresh
// or continue a finished run (false), or refuse a finished run.
bool decide_resume(Params &params, Checkpoint *&checkpoint) {
    bool resume = false;
    const std::string file_name = checkpoint->getFileName();
    if (!params.ignore_checkpoint && fileExists(file_name)) {
        checkpoint->load();
        if (!checkpoint->hasKey("finished")) {
            if (is_master())
                outWarning("Ignore invalid checkpoint file " + file_name);
            checkpoint->clear();
        } else if (!checkpoint->getBool("finished")) {
            resume = true;
        } else if (!params.force_unfinished) {
            delete checkpoint;
            checkpoint = nullptr;
            if (!is_master())
                throw MorvaneError::finished(); // the master says why
            outError("Checkpoint (" + file_name + ") indicates that a previous run successfully finished\n" +
                     "Use `-redo` option if you really want to redo the analysis and overwrite all output files.\n" +
                     "Use `--redo-tree` option if you want to restore Ostrel and only redo tree search.\n" +
                     "Use `--undo` option if you want to continue previous run when changing/adding options.");
        } else if (is_master()) {
            std::cout << "NOTE: Continue analysis although a previous run already finished" << std::endl;
        }
    }
    if (!is_master())
        checkpoint->setFileName("");
    return resume;
}

// The folder of an output name (the prefix, or the simulator's output name, `what` telling
// which) must exist and take new files before anything is written or computed; a wrong -pre
// or --kelvar name is an input error like any other.
void check_output_folder(const std::string &prefix, const std::string &what = "output prefix") {
    const std::string::size_type slash = prefix.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
    if (!isDirectory(folder.c_str()))
        outError("Output folder " + folder + " does not exist (" + what + " " + prefix + ")");
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        outError("Output folder " + folder + " is not writable (" + what + " " + prefix + ")");
}

void start_log(const Params &params, bool resume, const std::string &checkpoint_file) {
    if (is_master()) {
        check_output_folder(params.out_prefix);
        if (params.kelvar)
            check_output_folder(params.kelvar_output_filename, "output name of --kelvar");
    }
    _log_file = std::string(params.out_prefix) + ".log";
    startLogFile(resume);
    if (resume) {
        std::cout << std::endl << std::string(54, '*') << std::endl
                  << "CHECKPOINT: Resuming analysis from " << checkpoint_file << std::endl
                  << std::endl;
    }
}

// Files left on the prefix by earlier processes: temporaries of killed runs always, and with
// -redo every output of the earlier run, so that none of its files stays beside the new ones.
// The inputs recorded before are never removed.
void tidy_output_files(const Params &params) {
    if (!is_master())
        return;
    const std::string prefix = params.out_prefix;
    const std::vector<std::string> inputs;
    const int temporaries = remove_stale_temporary_files(
        prefix, inputs, [&](const std::string &name) { return is_prefix_output(params, name); });
    if (temporaries > 0)
        std::cout << "NOTE: Removed " << temporaries << " temporary file(s) left by an earlier run on " << prefix
                  << std::endl;
    if (!(params.ignore_checkpoint && params.model_test_again))
        return;
    const int outputs = remove_earlier_outputs(prefix, inputs);
    if (outputs > 0)
        std::cout << "NOTE: Removed " << outputs << " output file(s) of the earlier run on " << prefix << std::endl;
}

// Stacks of the OpenMP workers, as deep as the work thread's, before the first parallel
// region starts them; AUTO may use as many threads as there are cores.
void reserve_worker_stacks(const Params &params) {
    int threads = params.num_threads;
    if (threads <= 0) {
        threads = std::max(1, omp_get_num_procs());
        if (params.num_threads_max > 0)
            threads = std::min(threads, params.num_threads_max);
    }
    reserve_thread_stacks(WORK_THREAD_STACK_BYTES, threads);
}

void print_host() {
    char host[101] = {0};
    if (gethostname(host, sizeof(host) - 1) != 0)
        host[0] = '\0';
    host[100] = '\0';  // a longer name is cut at 100 characters
    const int level = instrset_detect();
    const bool fma3 = level >= 7 && hasFMA3();
    if (level < 2)
        outError("Your CPU does not support SSE2!");
    const long long memory_bytes = static_cast<long long>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
    std::cout << "Host:    " << host << " (" << instrset_name(level) << ", " << (fma3 ? "FMA3, " : "")
              << (memory_bytes >> 30) << " GB RAM)" << std::endl;
}

void print_command(int argc, char *argv[]) {
    std::cout << "Command:";
    for (int i = 0; i < argc; i++)
        std::cout << " " << argv[i];
    std::cout << std::endl;
}

void start_random_streams(Params &params, Checkpoint *checkpoint) {
    checkpoint->startStruct(RUN_STRUCT);
    if (checkpoint->hasKey("seed"))
        checkpoint->get("seed", params.ran_seed);
    checkpoint->endStruct();
    std::cout << "Seed:    " << params.ran_seed << " ";
    // Each process draws from its own stream; a seed near the top of the int range wraps
    // instead of overflowing into a negative (clock-chosen) seed.
    int rank = MPIHelper::getInstance().getProcessID();
    int process_seed = params.ran_seed > INT_MAX - rank
                           ? static_cast<int>((static_cast<unsigned>(params.ran_seed) + rank) & 0x7fffffffu)
                           : params.ran_seed + rank;
    init_random(process_seed, true);
    if (params.kelvar)
        init_multi_rstreams();
}

void print_kernel_and_threads(Params &params) {
    const int usable = usable_kernel_level(instrset_detect(), hasFMA3());
    params.lk_kernel = std::min(params.lk_kernel, usable);
    set_kernel_config(params.lk_kernel); // the one record every width and alignment reads
    std::cout << "Kernel:  " << (params.lk_safe_scaling ? "Safe " : "") << kernel_name(params.lk_kernel);

    if (params.num_threads > 0) {
        omp_set_num_threads(params.num_threads);
        params.num_threads = omp_get_max_threads();
    }
    const int cores = countPhysicalCPUCores();
    std::cout << " - ";
    if (params.num_threads <= 0)
        std::cout << "auto-detect threads";
    else
        std::cout << params.num_threads << " threads";
    std::cout << " (" << cores << " CPU cores detected)";
    if (params.num_threads > cores) {
        std::cout << std::endl;
        outError("You have specified more threads than CPU cores available");
    }
    omp_set_max_active_levels(1);
    if (params.num_threads > 1) {
        // the workers start now, each with the alternate signal stack of its crash report
#pragma omp parallel
        install_signal_stack();
    }

    std::cout << std::endl << "MPI:     " << MPIHelper::getInstance().getNumProcesses() << " processes";
    if (cores > 1 && params.num_threads == 1 && !params.kelvar) {
        std::cout << std::endl << std::endl
                  << "HINT: Use -nt option to specify number of threads because your CPU has " << cores
                  << " cores!" << std::endl
                  << "HINT: -nt AUTO will automatically determine the best number of threads to use.";
    }
    std::cout << std::endl << std::endl;
}

// Warns about every argument that differs from the command line stored by an earlier run.
void compare_with_stored_command(Checkpoint *checkpoint, int argc, char *argv[]) {
    std::string stored;
    if (!checkpoint->getString("command", stored))
        return;
    std::istringstream words(stored);
    bool differs = false;
    for (int i = 1; i < argc; i++) {
        std::string word;
        if (!(words >> word)) {
            outWarning("Number of command-line arguments differs from checkpoint");
            differs = true;
            break;
        }
        if (word != argv[i]) {
            outWarning(std::string("Command-line argument `") + argv[i] + "` differs from checkpoint `" + word + "`");
            differs = true;
        }
    }
    if (differs)
        outWarning("Command-line differs from checkpoint!");
}

void record_run(Checkpoint *checkpoint, const Params &params, int argc, char *argv[], time_t start_time) {
    checkpoint->startStruct(RUN_STRUCT);
    compare_with_stored_command(checkpoint, argc, argv);
    std::string command;
    for (int i = 1; i < argc; i++)
        command += std::string(" ") + argv[i];
    checkpoint->put("command", command);
    checkpoint->put("seed", params.ran_seed);
    checkpoint->put("start_time", static_cast<int64_t>(start_time));
    checkpoint->put("version", std::string(MORVANE_VERSION_TEXT));
    checkpoint->endStruct();
}

// An analysis marks its checkpoint finished when its last result is written; the mark reaches
// the file only after the log's last line, so a finished checkpoint always has a whole log.
void write_finished_checkpoint(Checkpoint &checkpoint) {
    if (checkpoint.hasKey("finished") && checkpoint.getBool("finished"))
        checkpoint.dump(true);
}

void load_distributions(const Params &params) {
    read_distributions(nullptr);
    if (params.kelvar_distribution_file) {
        std::cout << "Reading user-specified distributions/lists of random numbers." << std::endl;
        read_distributions(params.kelvar_distribution_file);
    }
}

int run_morvane(int argc, char *argv[]) {
    MPIHelper::getInstance().init(argc, argv);
    std::atexit(release_output_prefix_lock);
    std::atexit(run_exit_handler);
    // a run stopped by an error has ended too: its lock file must not outlive it
    std::at_quick_exit(release_output_prefix_lock);
    std::at_quick_exit(run_exit_handler); // the end of a fatal error
    ask_command_line_when_clicked(argc, argv);

    // a hidden option for the tests: the run's input options and output files, nothing run
    std::vector<char *> arguments(argv, argv + argc);
    const auto listing = std::find_if(arguments.begin(), arguments.end(),
                                      [](const char *word) { return std::string(word) == "--print-run-files"; });
    const bool list_run_files = listing != arguments.end();
    if (list_run_files) {
        arguments.erase(listing);
        argc = static_cast<int>(arguments.size());
        argv = arguments.data();
    }

    Params &params = Params::getInstance();
    parseArg(argc, argv, params, StartTree::Factory::getInstance());
    if (list_run_files) {
        print_run_files(params);
        return 0;
    }
    check_output_prefix(params);
    check_outputs_are_no_inputs(params, argc, argv);
    // a run stopped from outside, or one that crashes, leaves no lock file behind: both
    // handlers are in place before the lock is taken
    install_termination_handler();
    install_crash_handler();
    // before the checkpoint is read or the log opened: both may belong to a run still going
    lock_prefix_or_stop(params);
    reserve_worker_stacks(params);

    Checkpoint *checkpoint = new Checkpoint;
    checkpoint->setFileName(std::string(params.out_prefix) + ".ckp.gz");
    const std::string checkpoint_file = checkpoint->getFileName();
    const bool resume = decide_resume(params, checkpoint);

    start_log(params, resume, checkpoint_file);
    MPIHelper::getInstance().syncRandomSeed();

    printCopyright(std::cout);
    print_host();
    print_command(argc, argv);
    tidy_output_files(params);
    start_random_streams(params, checkpoint);
    const time_t start_time = time(nullptr);
    std::cout << "Time:    " << ctime(&start_time);
    print_kernel_and_threads(params);
    std::cout << params.pending_info_text;
    std::cout.setf(std::ios::fixed, std::ios::floatfield);
    std::cout.precision(3);

    record_run(checkpoint, params, argc, argv, start_time);
    load_distributions(params);

    dispatch_command(params, checkpoint);

    const time_t end_time = time(nullptr);
    std::cout << "Date and Time: " << ctime(&end_time) << std::flush;
    write_finished_checkpoint(*checkpoint);
    delete checkpoint;
    finish_random();
    if (params.kelvar)
        finish_multi_rstreams();
    return 0;
}

} // namespace

// A failure reported by any part of the run ends here, the one place that chooses how the
// process ends.
int morvane_main(int argc, char *argv[]) {
    return run_as_entry([&] { return run_morvane(argc, argv); });
}
