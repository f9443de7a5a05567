/*
 * Remembers which files the run has read, so that a writer can ask whether a name leads to one of
 * them before replacing it. Files are matched by device and inode, so another path or a link to
 * the same file is recognised. The open functions record a name before opening it, while the run's
 * outputs and own files are noted separately so that reading them back does not turn them into
 * inputs. All calls share one registry guarded by its mutex.
 */
#include "utils/inputfiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace {

using Identity = std::pair<dev_t, ino_t>;

// The name is the one first recorded, and it is what the queries return. An empty results list
// means that no result may replace the file.
struct RecordedInput {
    std::string name;
    // the results that may replace it, as the writers name them
    std::vector<std::string> results;
};

// Never destroyed: files are written by exit handlers after the static destructors.
struct Registry {
    // Guards the three containers below.
    std::mutex mutex;
    std::map<Identity, RecordedInput> inputs;
    std::set<std::string> outputs;  // lexically normal absolute names
    std::map<Identity, std::string> own;
};

Registry &registry() {
    static Registry *files = new Registry;
    return *files;
}

// stat follows links, so a link has the identity of its target. A missing file or an empty name
// has none.
bool identity_of(const std::string &name, Identity &identity) {
    struct stat status {};
    if (name.empty() || stat(name.c_str(), &status) != 0)
        return false;
    identity = {status.st_dev, status.st_ino};
    return true;
}

// True when `name` still reaches `identity`: a file removed since it was noted may leave its
// inode to a new file, which is another file.
bool still_reaches(const std::string &name, const Identity &identity) {
    Identity now;
    return identity_of(name, now) && now == identity;
}

// One spelling of a name for comparisons: absolute, without "." and "..", links not followed.
std::string normal_name(const std::string &name) {
    std::error_code error;
    // In /tmp/run, "out/../a.txt" becomes "/tmp/run/a.txt". A relative name depends on the current
    // directory at the time of the call.
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    return error ? name : absolute.lexically_normal().string();
}

// A null results marks an ordinary input, a non-null one a replaceable input.
void record(const std::string &name, const std::vector<std::string> *results) {
    Identity identity;
    if (!identity_of(name, identity))
        return;
    std::vector<std::string> normal_results;
    if (results)
        for (const std::string &result : *results)
            normal_results.push_back(normal_name(result));
    Registry &files = registry();
    std::lock_guard<std::mutex> lock(files.mutex);
    auto found = files.inputs.find(identity);
    // The inode now belongs to a different file, so the old entry must not pass on its name and
    // results.
    if (found != files.inputs.end() && !still_reaches(found->second.name, identity)) {
        files.inputs.erase(found);
        found = files.inputs.end();
    }
    if (found != files.inputs.end()) {
        // An ordinary record of a known input leaves its list of results unchanged.
        if (results)
            found->second.results = normal_results;
        return;
    }
    const auto own = files.own.find(identity);
    const bool own_file = own != files.own.end() && still_reaches(own->second, identity);
    // Reading back the run's own product does not make it an input. A replaceable input skips this
    // test, since its caller names it explicitly.
    if (!results && (own_file || files.outputs.count(normal_name(name))))
        return;
    files.inputs.emplace(identity, RecordedInput{name, normal_results});
}

} // namespace

void record_input_file(const std::string &name) { record(name, nullptr); }

void record_replaceable_input(const std::string &name, const std::vector<std::string> &results) {
    record(name, &results);
}

// The files need not exist yet, as only names are kept. Inputs recorded earlier are not affected.
void record_run_outputs(const std::vector<std::string> &names) {
    Registry &files = registry();
    std::lock_guard<std::mutex> lock(files.mutex);
    for (const std::string &name : names)
        files.outputs.insert(normal_name(name));
}

// Call this once the file exists, because a name without an identity is ignored.
void record_own_file(const std::string &name) {
    Identity identity;
    if (!identity_of(name, identity))
        return;
    Registry &files = registry();
    std::lock_guard<std::mutex> lock(files.mutex);
    // a recorded input stays one: only a new file is the run's own
    const auto found = files.inputs.find(identity);
    if (found == files.inputs.end() || !still_reaches(found->second.name, identity))
        files.own[identity] = name;
}

namespace {

std::string input_at(const std::string &name, bool replacing) {
    Identity identity;
    Registry &files = registry();
    {
        std::lock_guard<std::mutex> lock(files.mutex);
        // With nothing recorded the answer is known without a stat call. The lock is then released
        // and taken again after the lookup of name.
        if (files.inputs.empty())
            return "";
    }
    if (!identity_of(name, identity))
        return "";
    std::lock_guard<std::mutex> lock(files.mutex);
    const auto found = files.inputs.find(identity);
    if (found == files.inputs.end() || !still_reaches(found->second.name, identity))
        return "";
    if (replacing) {
        const std::string normal = normal_name(name);
        // The comparison uses normal names, so the listed result matches however its path is
        // spelled, but another link to the same input does not.
        for (const std::string &result : found->second.results)
            if (result == normal)
                return "";
    }
    return found->second.name;
}

} // namespace

std::string recorded_input_at(const std::string &name) { return input_at(name, false); }

std::string input_replaced_by(const std::string &name) { return input_at(name, true); }

// Clears all three containers together, so inputs, outputs and own files start afresh.
void forget_recorded_files() {
    Registry &files = registry();
    std::lock_guard<std::mutex> lock(files.mutex);
    files.inputs.clear();
    files.outputs.clear();
    files.own.clear();
}

void open_input_stream(std::ifstream &in, const std::string &name, std::ios::openmode mode) {
    record_input_file(name);
    in.open(name, mode);
}

// The caller owns the returned handle, which is null when fopen fails.
std::FILE *open_input_cfile(const std::string &name, const char *mode) {
    record_input_file(name);
    return std::fopen(name.c_str(), mode);
}
