#include "utils/prefixlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

pid_t read_holder(int fd) {
    char text[32] = {0};
    const ssize_t got = pread(fd, text, sizeof(text) - 1, 0);
    if (got <= 0)
        return 0;
    return static_cast<pid_t>(std::strtol(text, nullptr, 10));
}

// Whether the open file is still the one under the name: a releasing process removes the
// name after its last write, so a lock taken on a removed file guards nothing.
bool is_named_file(int fd, const std::string &name) {
    struct stat opened, named;
    if (fstat(fd, &opened) != 0 || stat(name.c_str(), &named) != 0)
        return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A lock file is a regular file of one name only: writing the process id into anything else
// would change a file that belongs elsewhere.
bool is_lock_file(const struct stat &status) { return S_ISREG(status.st_mode) && status.st_nlink == 1; }

// Whether the (locked) file holds what a lock file holds: nothing, or a process id on a line.
bool holds_process_id(int fd) {
    char text[24];
    const ssize_t got = pread(fd, text, sizeof(text), 0);
    if (got < 0 || got == static_cast<ssize_t>(sizeof(text)))
        return false;
    ssize_t digits = 0;
    while (digits < got && text[digits] >= '0' && text[digits] <= '9')
        digits++;
    return got == 0 || (digits > 0 && (digits == got || (digits + 1 == got && text[digits] == '\n')));
}

PrefixLock &run_lock() {
    static PrefixLock lock;
    return lock;
}

// The name of the process-wide lock file for the crash handler, which can build no string.
char crash_lock_name[4096];
volatile std::sig_atomic_t crash_lock_noted = 0;

} // namespace

void release_output_prefix_lock() {
    crash_lock_noted = 0;
    run_lock().release();
}

void remove_output_prefix_lock_file_on_crash() {
    if (crash_lock_noted)
        unlink(crash_lock_name);
}

LockOutcome PrefixLock::acquire(const std::string &lock_name, pid_t &holder) {
    holder = 0;
    release();
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat named;
        if (lstat(lock_name.c_str(), &named) == 0 && !is_lock_file(named))
            return LockOutcome::not_a_lock_file;
        // no link followed and no wait on a FIFO put there since the look above
        const int file = open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (file < 0)
            return errno == ELOOP ? LockOutcome::not_a_lock_file : LockOutcome::held;
        struct stat opened;
        if (fstat(file, &opened) != 0 || !is_lock_file(opened)) {
            close(file);
            return LockOutcome::not_a_lock_file;
        }
        if (flock(file, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            holder = busy ? read_holder(file) : 0;
            close(file);
            if (busy)
                return LockOutcome::busy;
            return LockOutcome::held; // a file system without locks: nothing to guard with
        }
        if (!is_named_file(file, lock_name)) {
            close(file);
            continue;
        }
        if (!holds_process_id(file)) {
            close(file);
            return LockOutcome::not_a_lock_file;
        }
        const std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(file, 0) != 0 || pwrite(file, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            // the lock holds all the same; only the holder's id is not on record
        }
        name = lock_name;
        fd = file;
        return LockOutcome::held;
    }
    return LockOutcome::held;
}

void PrefixLock::release() {
    if (fd < 0)
        return;
    // the name goes first, while the lock still keeps others from taking the file
    unlink(name.c_str());
    close(fd);
    fd = -1;
}

bool output_prefix_has_file_name(const std::string &prefix) {
    const std::string::size_type slash = prefix.rfind('/');
    const std::string last = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    return !last.empty() && last != "." && last != "..";
}

LockOutcome lock_output_prefix(const std::string &prefix, pid_t &holder) {
    crash_lock_noted = 0;
    const std::string name = prefix + ".lock";
    const LockOutcome outcome = run_lock().acquire(name, holder);
    // a name too long for the note keeps its file after a crash, as any file of a dead run
    if (run_lock().held() && name.size() < sizeof(crash_lock_name)) {
        std::memcpy(crash_lock_name, name.c_str(), name.size() + 1);
        crash_lock_noted = 1;
    }
    return outcome;
}

std::string prefix_in_use_message(const std::string &prefix, LockOutcome outcome, pid_t holder) {
    if (outcome == LockOutcome::not_a_lock_file)
        return "Output prefix " + prefix + " cannot be locked: " + prefix +
               ".lock is not a lock file; remove it or choose another prefix with -pre";
    return "Output prefix " + prefix + " is in use by process " + std::to_string(holder) + " (" + prefix +
           ".lock); wait for that run to end or choose another prefix with -pre";
}
