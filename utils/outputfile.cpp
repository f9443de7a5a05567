#include "utils/outputfile.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "utils/inputfiles.h"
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

// The same names for the crash handler, which may take no lock and build no string: fixed
// slots, each marked in use only while its name is whole. A name that finds no slot (more
// files written at once than slots, a name too long) is left behind by a crash, as any file
// of a killed run, for the next run on the prefix to remove.
const int CRASH_SLOTS = 64;
const std::size_t CRASH_NAME_BYTES = 4096;
char crash_names[CRASH_SLOTS][CRASH_NAME_BYTES];
volatile std::sig_atomic_t crash_slot_used[CRASH_SLOTS];

void note_for_crash(const std::string &file, bool pending) {
    for (int slot = 0; slot < CRASH_SLOTS; slot++) {
        if (pending && !crash_slot_used[slot] && file.size() < CRASH_NAME_BYTES) {
            std::memcpy(crash_names[slot], file.c_str(), file.size() + 1);
            crash_slot_used[slot] = 1;
            return;
        }
        if (!pending && crash_slot_used[slot] && file == crash_names[slot]) {
            crash_slot_used[slot] = 0;
            return;
        }
    }
}

void remove_pending_files() {
    std::lock_guard<std::mutex> lock(pending_mutex);
    for (const std::string &file : pending_files()) {
        std::remove(file.c_str());
        note_for_crash(file, false);
    }
    pending_files().clear();
}

} // namespace

void track_temporary_file(const std::string &file, bool pending) {
    static bool registered = false;
    std::lock_guard<std::mutex> lock(pending_mutex);
    if (!registered) {
        registered = true;
        std::atexit(remove_pending_files);
        std::at_quick_exit(remove_pending_files); // a fatal error ends the process that way
    }
    const bool changed = pending ? pending_files().insert(file).second : pending_files().erase(file) > 0;
    if (changed)
        note_for_crash(file, pending);
}

namespace {

// The watcher of the program the run waits for, 0 when none, and the write end of its watch
// pipe, -1 when closed.
volatile std::sig_atomic_t writing_child = 0, writing_watch = -1;

// Stops that program and waits for its end, so that it writes nothing after the run's files
// are removed (async-signal-safe): its watcher, told by the end of the watch pipe and by
// SIGTERM, kills it and all it started, and ends once they have.
void stop_writing_child() {
    const pid_t child = static_cast<pid_t>(writing_child);
    if (child <= 0)
        return;
    const int watch = static_cast<int>(writing_watch);
    writing_child = 0;
    writing_watch = -1;
    if (watch >= 0)
        close(watch);
    kill(child, SIGTERM);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

void track_child_process(pid_t child, int watch) {
    writing_watch = -1;
    writing_child = static_cast<std::sig_atomic_t>(child);
    writing_watch = static_cast<std::sig_atomic_t>(child > 0 ? watch : -1);
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(stop_writing_child);
        std::at_quick_exit(stop_writing_child);
    }
}

void remove_temporary_files_on_crash() {
    stop_writing_child();
    for (int slot = 0; slot < CRASH_SLOTS; slot++)
        if (crash_slot_used[slot])
            unlink(crash_names[slot]);
}

std::string begin_side_file(const std::string &name, const std::string &side) {
    refuse_writing_input(name);
    refuse_writing_input(side);
    track_temporary_file(side, true);
    return side;
}

namespace {

// A device, a pipe or an open descriptor (/dev/stdout, say, also when it was redirected to a
// file) is written as it is: it cannot be replaced, and a rename would put a plain file in the
// place of the link (as root, /dev/stdout itself).
bool is_special_file(const std::string &name) { return names_stream(name); }

// The finished side file's bytes into a device or pipe that stands under the real name: a rename
// would put a plain file in its place (as root, /dev/null itself).
bool copy_into_special_file(const std::string &side, const std::string &name) {
    std::ifstream in(side, std::ios::binary);
    std::ofstream out(name, std::ios::binary | std::ios::out);
    if (!in || !out)
        return false;
    if (in.peek() != std::ifstream::traits_type::eof())
        out << in.rdbuf();
    out.flush();
    return static_cast<bool>(out);
}

} // namespace

bool finish_side_file(const std::string &side, const std::string &name) {
    const bool finished = is_special_file(name) ? copy_into_special_file(side, name)
                                                : std::rename(side.c_str(), name.c_str()) == 0;
    if (!finished || is_special_file(name))
        std::remove(side.c_str());
    else
        record_own_file(name);
    track_temporary_file(side, false);
    return finished;
}

void drop_side_file(const std::string &side) {
    std::remove(side.c_str());
    track_temporary_file(side, false);
}

std::string side_file_name(const std::string &name) {
    return name + "." + convertIntToString(static_cast<int>(getpid())) + ".tmp";
}

namespace {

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

bool write_replacing(const std::string &name, const std::function<void(std::ostream &)> &body) {
    const std::string temp = begin_side_file(name, side_file_name(name));
    bool written = false;
    try {
        written = write_through(temp, std::ios::out | std::ios::trunc, body);
    } catch (...) {
        // the code that produces the text failed: whoever handles that finds no temporary
        drop_side_file(temp);
        throw;
    }
    if (!written) {
        drop_side_file(temp);
        return false;
    }
    return finish_side_file(temp, name);
}

bool write_appending(const std::string &name, const std::function<void(std::ostream &)> &body) {
    std::error_code error;
    const bool existed = std::filesystem::exists(name, error);
    const std::uintmax_t old_size = existed ? std::filesystem::file_size(name, error) : 0;
    if (write_through(name, std::ios::out | std::ios::app, body)) {
        record_own_file(name);
        return true;
    }
    if (existed)
        std::filesystem::resize_file(name, old_size, error);
    else
        std::remove(name.c_str());
    return false;
}

} // namespace

bool try_write_output_file(const std::string &name, const std::function<void(std::ostream &)> &body,
                           bool append) {
    refuse_writing_input(name);
    if (is_special_file(name))
        return write_through(name, append ? std::ios::out | std::ios::app : std::ios::out, body);
    return append ? write_appending(name, body) : write_replacing(name, body);
}

void write_output_file(const std::string &name, const std::function<void(std::ostream &)> &body, bool append) {
    if (!try_write_output_file(name, body, append))
        outError(ERR_WRITE, name);
}

void open_replacing_stream(std::ofstream &out, const std::string &name) {
    if (is_special_file(name))
        open_output_stream(out, name);
    else
        out.open(begin_side_file(name, side_file_name(name)));
    if (!out)
        outError(ERR_WRITE, name);
}

void close_replacing_stream(std::ofstream &out, const std::string &name) {
    out.close();
    if (is_special_file(name)) {
        if (out.fail())
            outError(ERR_WRITE, name);
        return;
    }
    const std::string side = side_file_name(name);
    if (out.fail()) {
        drop_side_file(side);
        outError(ERR_WRITE, name);
    }
    if (!finish_side_file(side, name))
        outError(ERR_WRITE, name);
}

namespace {

// The suffixes of the files an analysis writes beside its log and checkpoint.
const char *const OUTPUT_SUFFIXES[] = {
    ".treefile",   ".morvane",   ".parstree",   ".bionj",     ".mldist",         ".contree",  ".splits.nex",
    ".splits",     ".ufboot",    ".boottrees",  ".bootaln",   ".runtrees",       ".parttrees", ".conaln",
    ".best_scheme.nex", ".rate", ".sitelh",     ".partlh",    ".siteprob",       ".mprob",    ".state",
    ".treels",     ".ditrees",   ".ditrees_lh", ".rootstrap.nex", ".roottest.csv", ".coravel", ".trees",
    ".treelh",     ".lmap.svg",  ".lmap.eps",   ".uniqueseq.phy", ".alninfo",    ".GTRPMIX.nex"};

bool process_is_gone(long pid) { return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

} // namespace

int remove_stale_temporary_files(const std::string &prefix, const std::vector<std::string> &keep,
                                 const std::function<bool(const std::string &)> &is_own_output) {
    namespace fs = std::filesystem;
    const std::string::size_type slash = prefix.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
    const std::string beside = slash == std::string::npos ? "" : folder;
    const std::string stem = (slash == std::string::npos ? prefix : prefix.substr(slash + 1)) + ".";
    const std::string tail = ".tmp";
    int removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= stem.size() + tail.size() || name.compare(0, stem.size(), stem) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        // the process id is the last dot-separated field before ".tmp"
        const std::string body = name.substr(0, name.size() - tail.size());
        const std::string::size_type dot = body.rfind('.');
        if (dot == std::string::npos || dot + 1 >= body.size() || dot < stem.size() - 1)
            continue;
        const std::string digits = body.substr(dot + 1);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            digits.size() > 9)
            continue;
        if (!process_is_gone(std::stol(digits)) || !is_own_output(beside + body.substr(0, dot)))
            continue;
        const std::string file = beside + name;
        if (!recorded_input_at(file).empty() ||
            std::any_of(keep.begin(), keep.end(), [&](const std::string &input) { return same_file(file, input); }))
            continue;
        if (std::remove(it->path().c_str()) == 0)
            removed++;
    }
    return removed;
}

int remove_earlier_outputs(const std::string &prefix, const std::vector<std::string> &keep) {
    namespace fs = std::filesystem;
    int removed = 0;
    for (const char *suffix : OUTPUT_SUFFIXES) {
        const std::string name = prefix + suffix;
        std::error_code error;
        if (!fs::is_regular_file(name, error))
            continue;
        bool kept = !recorded_input_at(name).empty();
        for (const std::string &input : keep)
            kept = kept || same_file(name, input);
        if (!kept && std::remove(name.c_str()) == 0)
            removed++;
    }
    return removed;
}

namespace {

// The device and inode that a name reaches once links are followed; false when it reaches no file.
bool file_identity(const std::string &name, std::pair<dev_t, ino_t> &identity) {
    struct stat status {};
    if (stat(name.c_str(), &status) != 0)
        return false;
    identity = {status.st_dev, status.st_ino};
    return true;
}

} // namespace

bool same_file(const std::string &first, const std::string &second) {
    std::pair<dev_t, ino_t> a, b;
    return file_identity(first, a) && file_identity(second, b) && a == b;
}

std::string output_over_input(const std::vector<NamedOutput> &outputs, const std::vector<std::string> &inputs) {
    // only outputs that are there already can be inputs; each name is looked up once, as a
    // folder of alignments may give very many inputs
    std::vector<std::pair<std::pair<dev_t, ino_t>, const NamedOutput *>> existing;
    for (const NamedOutput &output : outputs) {
        std::pair<dev_t, ino_t> identity;
        if (file_identity(output.name, identity))
            existing.push_back({identity, &output});
    }
    if (existing.empty())
        return "";
    std::vector<std::pair<dev_t, ino_t>> input_identities(inputs.size());
    std::vector<bool> found(inputs.size());
    for (size_t i = 0; i < inputs.size(); i++)
        found[i] = file_identity(inputs[i], input_identities[i]);
    for (const auto &output : existing)
        for (size_t i = 0; i < inputs.size(); i++)
            if (found[i] && input_identities[i] == output.first)
                return "The output file " + output.second->name + " of " + output.second->option +
                       " is the input file " + inputs[i];
    return "";
}

void add_side_file_names(std::vector<NamedOutput> &outputs) {
    const size_t count = outputs.size();
    // a stream is written into, never through a side file
    for (size_t i = 0; i < count; i++)
        if (!names_stream(outputs[i].name))
            outputs.push_back({outputs[i].option, side_file_name(outputs[i].name)});
}

void refuse_outputs_over_inputs(const std::vector<NamedOutput> &outputs, const std::vector<std::string> &inputs) {
    const std::string refusal = output_over_input(outputs, inputs);
    if (!refusal.empty())
        outError(refusal);
}

void register_input_files(const std::vector<std::string> &inputs) {
    forget_recorded_files();
    for (const std::string &input : inputs)
        record_input_file(input);
}

std::string output_is_input(const std::string &name) {
    const std::string input = input_replaced_by(name);
    return input.empty() ? "" : "The output file " + name + " is the input file " + input;
}

void refuse_writing_input(const std::string &name) {
    const std::string refusal = output_is_input(name);
    if (!refusal.empty())
        outError(refusal);
    // what the run writes and reads back later (a start tree) is its own file, no input
    record_run_outputs({name});
}

bool remove_output_file(const std::string &name) {
    return recorded_input_at(name).empty() && std::remove(name.c_str()) == 0;
}

void open_output_stream(std::ofstream &out, const std::string &name, std::ios::openmode mode) {
    refuse_writing_input(name);
    out.open(name, mode);
    if (out.is_open())
        record_own_file(name);
}

std::string unreadable_input(const std::vector<std::string> &names) {
    for (const std::string &name : names) {
        struct stat status {};
        if (!name.empty() && stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            return "Input file " + name +
                   " is a pipe or a device, which can be read only once; save its data to a regular file first";
    }
    return "";
}

namespace {

// The folder that `name` lies in, its links followed; empty when there is none.
std::string folder_of(const std::string &name) {
    namespace fs = std::filesystem;
    const fs::path parent = fs::path(name).parent_path();
    std::error_code error;
    const fs::path folder = fs::canonical(parent.empty() ? fs::path(".") : parent, error);
    return error ? std::string() : folder.string();
}

} // namespace

bool names_stream(const std::string &name) {
    namespace fs = std::filesystem;
    std::string path = name;
    // a chain of links ends at a file, or after as many links as the system follows
    for (int link = 0; !path.empty() && link < 40; link++) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0)
            return false;
        // the folder of the name, its links followed: /proc holds the descriptors of processes
        const std::string folder = folder_of(path);
        if (folder == "/proc" || folder.compare(0, 6, "/proc/") == 0)
            return true;
        if (!S_ISLNK(status.st_mode))
            return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
        std::error_code error;
        const fs::path target = fs::read_symlink(path, error);
        if (error)
            return false;
        path = target.is_absolute() ? target.string() : (fs::path(path).parent_path() / target).string();
    }
    return false;
}

std::string output_named_after_stream(const std::vector<NamedOutput> &outputs, const std::vector<std::string> &inputs,
                                      const std::string &advice) {
    for (const std::string &input : inputs) {
        if (input.empty() || !names_stream(input))
            continue;
        // the folders of the system's streams hold no files of a run (a stream there, /dev/stdout,
        // is written into instead); /dev/shm and the like are folders of their own
        const std::string stream_folder = folder_of(input);
        const bool system_folder = stream_folder == "/dev" || stream_folder.compare(0, 6, "/proc/") == 0;
        for (const NamedOutput &output : outputs) {
            const bool named_after =
                output.name.size() > input.size() + 1 && output.name.compare(0, input.size() + 1, input + ".") == 0;
            const bool beside = !named_after && system_folder && !names_stream(output.name) &&
                                folder_of(output.name) == stream_folder;
            if (named_after || beside)
                return "The output file " + output.name + " of " + output.option + " would be " +
                       (named_after ? "named after" : "written beside") + " the input " + input +
                       ", which is a stream, not a file in a folder; " + advice;
        }
    }
    return "";
}

std::string name_is_stream(const std::string &name, const std::string &what, const std::string &advice) {
    if (!names_stream(name))
        return "";
    return what + " is a stream, not a file in a folder, so no output file can be named after it; " + advice;
}

std::string prefix_names_stream(const std::string &prefix) {
    return name_is_stream(prefix, "Output prefix " + prefix, "give an output prefix with -pre");
}
