#include "utils/outputfile.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include "utils/tools.h"

namespace {

const char ERR_WRITE[] = "Cannot write to file ";

std::mutex pending_mutex;

// Temporary files being written: removed when the process exits before they are renamed.
std::set<std::string> &pending_files() {
    // never destroyed: the exit handler below may run after the static destructors
    static std::set<std::string> *files = new std::set<std::string>;
    return *files;
}

void remove_pending_files() {
    std::lock_guard<std::mutex> lock(pending_mutex);
    for (const std::string &file : pending_files())
        std::remove(file.c_str());
    pending_files().clear();
}

void track(const std::string &file, bool pending) {
    static bool registered = false;
    std::lock_guard<std::mutex> lock(pending_mutex);
    if (!registered) {
        registered = true;
        std::atexit(remove_pending_files);
        std::at_quick_exit(remove_pending_files); // a fatal error ends the process that way
    }
    if (pending)
        pending_files().insert(file);
    else
        pending_files().erase(file);
}

bool write_through(const std::string &file, std::ios::openmode mode,
                   const std::function<void(std::ostream &)> &body) {
    try {
        std::ofstream out;
        out.exceptions(std::ios::failbit | std::ios::badbit);
        out.open(file, mode);
        body(out);
        out.close();
        return true;
    } catch (std::ios::failure &) {
        return false;
    }
}

void write_replacing(const std::string &name, const std::function<void(std::ostream &)> &body) {
    const std::string temp = name + "." + convertIntToString(static_cast<int>(getpid())) + ".tmp";
    track(temp, true);
    bool written = write_through(temp, std::ios::out | std::ios::trunc, body);
    if (written && std::rename(temp.c_str(), name.c_str()) != 0)
        written = false;
    if (!written)
        std::remove(temp.c_str());
    track(temp, false);
    if (!written)
        outError(ERR_WRITE, name);
}

void write_appending(const std::string &name, const std::function<void(std::ostream &)> &body) {
    std::error_code error;
    const bool existed = std::filesystem::exists(name, error);
    const std::uintmax_t old_size = existed ? std::filesystem::file_size(name, error) : 0;
    if (write_through(name, std::ios::out | std::ios::app, body))
        return;
    if (existed)
        std::filesystem::resize_file(name, old_size, error);
    else
        std::remove(name.c_str());
    outError(ERR_WRITE, name);
}

} // namespace

void write_output_file(const std::string &name, const std::function<void(std::ostream &)> &body, bool append) {
    std::error_code error;
    // a device or a pipe (/dev/stdout, say) is written as it is: it cannot be replaced
    const bool special = std::filesystem::exists(name, error) && !std::filesystem::is_regular_file(name, error);
    if (special) {
        if (!write_through(name, append ? std::ios::out | std::ios::app : std::ios::out, body))
            outError(ERR_WRITE, name);
        return;
    }
    if (append)
        write_appending(name, body);
    else
        write_replacing(name, body);
}
