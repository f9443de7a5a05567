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

bool PrefixLock::acquire(const std::string &lock_name, pid_t &holder) {
    holder = 0;
    release();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int file = open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (file < 0)
            return true;
        if (flock(file, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            holder = busy ? read_holder(file) : 0;
            close(file);
            if (busy)
                return false;
            return true; // a file system without locks: nothing to guard with
        }
        if (!is_named_file(file, lock_name)) {
            close(file);
            continue;
        }
        const std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(file, 0) != 0 || pwrite(file, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            // the lock holds all the same; only the holder's id is not on record
        }
        name = lock_name;
        fd = file;
        return true;
    }
    return true;
}

void PrefixLock::release() {
    if (fd < 0)
        return;
    // the name goes first, while the lock still keeps others from taking the file
    unlink(name.c_str());
    close(fd);
    fd = -1;
}

bool lock_output_prefix(const std::string &prefix, pid_t &holder) {
    crash_lock_noted = 0;
    const std::string name = prefix + ".lock";
    const bool taken = run_lock().acquire(name, holder);
    // a name too long for the note keeps its file after a crash, as any file of a dead run
    if (run_lock().held() && name.size() < sizeof(crash_lock_name)) {
        std::memcpy(crash_lock_name, name.c_str(), name.size() + 1);
        crash_lock_noted = 1;
    }
    return taken;
}

std::string prefix_in_use_message(const std::string &prefix, pid_t holder) {
    return "Output prefix " + prefix + " is in use by process " + std::to_string(holder) + " (" + prefix +
           ".lock); wait for that run to end or choose another prefix with -pre";
}
