#include "utils/prefixlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

} // namespace

void release_output_prefix_lock() { run_lock().release(); }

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
    return run_lock().acquire(prefix + ".lock", holder);
}

std::string prefix_in_use_message(const std::string &prefix, pid_t holder) {
    return "Output prefix " + prefix + " is in use by process " + std::to_string(holder) + " (" + prefix +
           ".lock); wait for that run to end or choose another prefix with -pre";
}
