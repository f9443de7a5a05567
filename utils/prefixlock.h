// The lock on a run's output prefix. Two runs writing one prefix at once would take each
// other's checkpoint for their own and mix their log, trees and report; the first run holds
// the lock file PREFIX.lock for its whole life and a second one stops before it reads or
// writes anything of the prefix. The lock is the kernel's advisory lock on that file: it ends
// with the process however the process ends, so the file a killed run leaves behind is found
// unlocked and taken over.
#ifndef MORVANE_UTILS_PREFIXLOCK_H
#define MORVANE_UTILS_PREFIXLOCK_H

#include <string>
#include <sys/types.h>

// What a run finds at its lock file's name.
enum class LockOutcome {
    held,           // this process holds the lock (or, where no lock can be had, goes on unguarded)
    busy,           // another process holds it
    not_a_lock_file // something else has the name: a folder, a FIFO, a link, a file of other text
};

class PrefixLock {
public:
    PrefixLock() = default;
    PrefixLock(const PrefixLock &) = delete;
    PrefixLock &operator=(const PrefixLock &) = delete;
    ~PrefixLock() { release(); }

    // Takes the lock of the file name. Busy when another process holds it; holder is then
    // its process id as written in the file (0 when unknown). A file that cannot be created
    // (a missing or read-only folder) is not locked and counts as held: the run's first
    // output file then reports the folder. A name that is not a lock file (anything but a
    // regular file, with one link, empty or holding a process id) is never written, locked
    // or removed: the run must not take it for its own.
    LockOutcome acquire(const std::string &lock_name, pid_t &holder);
    // Removes the file and lets the lock go, when held.
    void release();
    bool held() const { return fd >= 0; }

private:
    std::string name;
    int fd = -1;
};

// Whether the output prefix ends in a file name: every output file is named by the prefix and
// a suffix, so a prefix that is empty or ends in "/", "." or ".." would hide them as dot
// files of a folder (or name the folder's parent).
bool output_prefix_has_file_name(const std::string &prefix);

// The process-wide lock of the run's output prefix: takes PREFIX.lock (holder: the id of the
// process that holds it when busy, 0 when unknown).
LockOutcome lock_output_prefix(const std::string &prefix, pid_t &holder);
// The message of a prefix whose lock cannot be had: "Output prefix PREFIX is in use by
// process N ..." when busy, or that its lock name is not a lock file.
std::string prefix_in_use_message(const std::string &prefix, LockOutcome outcome, pid_t holder);
// Lets the process-wide lock go (nothing when none is held); registered as an exit handler
// ahead of the others, so it runs after them, once the log and every file are closed.
void release_output_prefix_lock();
// Removes the file of the process-wide lock, when held, from a signal handler: only an
// unlink of the name noted when the lock was taken (async-signal-safe). The kernel lets the
// lock itself go with the process.
void remove_output_prefix_lock_file_on_crash();

#endif
