/*
 * Keeps a run's state in a sorted text map and moves it to and from a file. Loading reads the
 * whole file, checks its first line and merges the entries; dumping writes a temporary file, syncs
 * it and renames it over the previous one. Typed reads and writes build their key from key_prefix,
 * state shared by the whole store that struct and list calls lengthen and cut, so starts and ends
 * must pair up in nested order. Components reach the store through the pointer attached to
 * CheckpointFactory, which has to be set before they open their struct.
 */
#include "utils/checkpoint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <omp.h>
#include <unistd.h>

#include "utils/inputfiles.h"
#include "utils/gzstream.h"
#include "utils/outputfile.h"
#include "utils/params.h"

// The old header is a prefix of this one, so load compares whole lines; a test for a common
// beginning would take current files for old ones.
const char CKP_HEADER[] = "--- # Morvane Checkpoint ver >= 1.6";
const char CKP_HEADER_OLD[] = "--- # Morvane Checkpoint";

// A last_dump_time of 0.0 stands for "never dumped" and lets the first unforced dump through
// without waiting.
Checkpoint::Checkpoint()
    : last_dump_time(0.0), dump_interval_sec(60.0), dump_number(0), use_gzip(true),
      header_line(CKP_HEADER) {}

Checkpoint::~Checkpoint() {}

// ---------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------

void Checkpoint::setFileName(std::string filename) { this->filename = filename; }

void Checkpoint::setCompression(bool compress) { use_gzip = compress; }

void Checkpoint::setDumpInterval(double interval) { dump_interval_sec = interval; }

// load accepts only a first line equal to this one, so the run that reads a file must set the same
// header as the run that wrote it.
void Checkpoint::setHeader(std::string header) { header_line = "--- # " + header; }

// ---------------------------------------------------------------------------------------
// File
// ---------------------------------------------------------------------------------------

bool Checkpoint::load() {
    ASSERT(!filename.empty());
    if (!fileExists(filename))
        return false;
    source_name = filename;
    // the store's file is the run's own, written again by its next dump: no input
    record_run_outputs({filename});
    igzstream in(filename.c_str());
    if (!in.is_open() || in.bad())
        outError(file_read_error(filename));
    // The whole file is read and closed before anything is taken from it: only closing tells
    // a cut-off or damaged compressed file, and a run must never resume from part of one.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (in.bad()) {
        outWarning("Checkpoint file " + filename + " is damaged or incomplete and is not used");
        return false;
    }
    std::istringstream content(text);
    std::string line;
    if (!safeGetline(content, line))
        return false;
    // Tested before the general header comparison, which would otherwise turn an old file into a
    // mere warning and let the run start afresh.
    if (line == CKP_HEADER_OLD)
        outError("Incompatible checkpoint file from version 1.5.X or older.\n"
                 "Either overwrite it with -redo option or run older version");
    // Text of some other kind under the checkpoint's name is as unusable as a damaged file.
    if (line != header_line) {
        outWarning("Invalid checkpoint file " + filename + " is not a checkpoint and is not used");
        return false;
    }
    load(content);
    return true;
}

// Rebuilds full keys from the grouped lines that dump writes: "model:" followed by " rate!a: 0.5"
// stores "0.5" under "model!rate!a".
void Checkpoint::load(std::istream &in) {
    std::string group;
    int element = 0;
    std::string line;
    while (safeGetline(in, line)) {
        size_t pos = line.find('#');
        if (pos != std::string::npos)
            line.erase(pos);
        // Trailing blanks stay on purpose of the format: an entry with an empty value is written
        // as "key: ", and without its last blank it would read as the group line "key:".
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\t'))
            line.pop_back();
        if (line.empty())
            continue;
        // Group members are indented; any other line leaves the group.
        if (line[0] != ' ')
            group.clear();
        pos = line.find_first_not_of(" \n\r\t");
        if (pos == std::string::npos)
            continue;
        line.erase(0, pos);
        // The first ": " splits the line, so "a: b: c" gives key "a" and value "b: c"; a value may
        // contain the separator, a key may not.
        pos = line.find(": ");
        if (pos != std::string::npos) {
            (*this)[group + line.substr(0, pos)] = line.substr(pos + 2);
        } else if (line.back() == ':') {
            // A line that ends in a colon opens a group, and the numbering of its unnamed members
            // starts again at 0.
            std::string name = line.substr(0, line.size() - 1);
            trimString(name);
            group = name + CKP_SEP;
            element = 0;
        } else {
            (*this)[group + convertIntToString(element)] = line;
            // Members without ": " are numbered in file order: " x" and " y" under "list:" become
            // "list!0" and "list!1".
            element++;
        }
    }
}

// Groups entries by the first key component only; further separators stay in the member's key. The
// keys "a!b!c" and "a!d" come out as "a:", " b!c: ..." and " d: ...". The leading blank is what
// tells load that a line belongs to the group.
void Checkpoint::dump(std::ostream &out) {
    std::string group;
    // Whether a group line has been written for group: a key that begins with "!" has the
    // empty group name, which needs its own group line (":") to come back with its "!".
    bool in_group = false;
    for (const auto &entry : *this) {
        size_t pos = entry.first.find(CKP_SEP);
        if (pos == std::string::npos) {
            // Keys are sorted, so a group never continues after an ungrouped line; forgetting
            // it keeps the file readable even if one did.
            in_group = false;
            out << entry.first << ": " << entry.second << std::endl;
            continue;
        }
        std::string name = entry.first.substr(0, pos);
        if (!in_group || name != group) {
            out << name << ":" << std::endl;
            group = name;
            in_group = true;
        }
        out << ' ' << entry.first.substr(pos + 1) << ": " << entry.second << std::endl;
    }
}

// Forces the written data of the file to the disk, so that renaming it over the previous
// file cannot leave an empty file behind after a machine crash.
static void sync_file_to_disk(const std::string &name) {
    // A best effort: when the file cannot be opened again or the sync fails, the dump still goes
    // on to the rename.
    int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// The streams are told to throw before they open the file, so a failure to open, write or close
// ends in the one handler below. The explicit close matters because the last buffered data is
// written there, and an error at that point has to count as a failed dump.
bool Checkpoint::writeFile(const std::string &name) {
    try {
        if (use_gzip) {
            ogzstream out;
            out.exceptions(std::ios_base::failbit | std::ios_base::badbit);
            out.open(name.c_str());
            out << header_line << '\n';
            dump(out);
            out.close();
        } else {
            std::ofstream out;
            out.exceptions(std::ios_base::failbit | std::ios_base::badbit);
            out.open(name.c_str());
            out << header_line << '\n';
            dump(out);
            out.close();
        }
    } catch (const std::ios_base::failure &) {
        return false;
    }
    return true;
}

void Checkpoint::dump(bool force) {
    if (filename.empty())
        return;
    double now = omp_get_wtime();
    // The wall clock counts from an arbitrary origin (the machine's start, say), so a store
    // that has never dumped does not wait for the interval.
    bool dumped_before = last_dump_time != 0.0;
    if (!force && dumped_before && last_dump_time + dump_interval_sec > now)
        return;
    // Taken before the writing starts, so the interval runs from the start of one dump to the
    // start of the next, and the duration passed to adaptDumpInterval is measured from here.
    last_dump_time = now;

    // A dump that fails leaves the previous checkpoint and no cut temporary beside it, also
    // when the process dies meanwhile; neither name may be an input of the run.
    const bool left_over = fileExists(filename + ".tmp");
    // left_over has to be read before this call, because afterwards the temporary name may exist
    // on account of this dump.
    const std::string temp_name = begin_side_file(filename, filename + ".tmp");
    if (left_over) {
        outWarning("Morvane was killed while writing temporary checkpoint file " + temp_name);
        outWarning("You should increase checkpoint interval from the default 60 seconds");
        outWarning("via -cptime option to avoid too frequent checkpoint for large datasets");
    }
    if (!writeFile(temp_name)) {
        drop_side_file(temp_name);
        outError("Cannot write to file ", filename);
    }
    sync_file_to_disk(temp_name);
    // rename replaces the previous file in one step: whenever the process stops, the file
    // under the real name is either the previous complete dump or this one.
    if (!finish_side_file(temp_name, filename))
        outError("Cannot rename file ", temp_name);

    Params &params = Params::getInstance();
    if (params.print_all_checkpoints) {
        dump_number++;
        // With the output prefix "run", the first two dumps add "run.1.ckp.gz" and "run.2.ckp.gz"
        // beside the regular checkpoint.
        std::string numbered = std::string(params.out_prefix ? params.out_prefix : "") + "." +
                               convertIntToString(dump_number) + ".ckp.gz";
        refuse_writing_input(numbered);
        if (!writeFile(numbered)) {
            remove_output_file(numbered);
            outError("Cannot write to file ", numbered);
        }
        // The interval is not adapted in this mode; the time elapsed since last_dump_time would
        // include the numbered copy as well.
        return;
    }
    adaptDumpInterval(omp_get_wtime() - last_dump_time);
}

void Checkpoint::adaptDumpInterval(double seconds) {
    // Limits dumping to about a twentieth of the run time. At an interval of 60, a dump of 3
    // seconds changes nothing (20 * 3 = 60), while one of 4.21 seconds gives 84.2, rounded up to
    // 85. The interval never shrinks.
    if (20.0 * seconds <= dump_interval_sec)
        return;
    dump_interval_sec = std::ceil(20.0 * seconds);
    // Formatted apart, since the console stream may be set to a fixed notation.
    std::ostringstream note;
    note << "NOTE: " << seconds << " seconds to dump checkpoint file, increase to "
         << dump_interval_sec;
    std::cout << note.str() << std::endl;
}

// ---------------------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------------------

std::string Checkpoint::fullKey(const std::string &key) const {
    if (!key.empty())
        return key_prefix + key;
    if (key_prefix.empty())
        return key_prefix;
    // Drops the closing separator, so that inside "model!rate!" an empty key names "model!rate".
    // With no struct open the result is the empty key.
    return key_prefix.substr(0, key_prefix.size() - 1);
}

const std::string *Checkpoint::lookUp(const std::string &key) const {
    auto it = find(fullKey(key));
    return it == end() ? nullptr : &it->second;
}

std::string Checkpoint::textBetween(const std::string &text, size_t pos, size_t next_pos) {
    if (next_pos == std::string::npos)
        return text.substr(pos);
    return text.substr(pos, next_pos - pos);
}

// Sorted keys that share a prefix lie side by side, and lower_bound finds the first of them. When
// no key has the prefix it returns some other entry or end(), and prefixEnd then returns the same
// position, which makes the range empty.
Checkpoint::iterator Checkpoint::prefixBegin(const std::string &prefix) {
    return lower_bound(prefix);
}

Checkpoint::iterator Checkpoint::prefixEnd(iterator from, const std::string &prefix) {
    while (from != end() && starts_with(from->first, prefix))
        ++from;
    return from;
}

bool Checkpoint::hasKey(std::string key) { return find(key_prefix + key) != end(); }

bool Checkpoint::hasKeyPrefix(std::string key_prefix) {
    // The parameter hides the member of the same name, hence the this->.
    std::string prefix = this->key_prefix + key_prefix;
    auto it = prefixBegin(prefix);
    return it != end() && starts_with(it->first, prefix);
}

int Checkpoint::eraseKeyPrefix(std::string key_prefix) {
    auto first = prefixBegin(key_prefix);
    auto last = prefixEnd(first, key_prefix);
    // Counted before the erase, which invalidates the iterators inside the range.
    int count = static_cast<int>(std::distance(first, last));
    erase(first, last);
    return count;
}

int Checkpoint::keepKeyPrefix(std::string key_prefix) {
    auto first = prefixBegin(key_prefix);
    auto last = prefixEnd(first, key_prefix);
    int count = static_cast<int>(std::distance(first, last));
    erase(last, end());
    erase(begin(), first);
    return count;
}

// ---------------------------------------------------------------------------------------
// Typed values
// ---------------------------------------------------------------------------------------

bool Checkpoint::getString(std::string key, std::string &value) {
    const std::string *stored = lookUp(key);
    if (!stored)
        return false;
    value = *stored;
    return true;
}

void Checkpoint::putBool(std::string key, bool value) { (*this)[fullKey(key)] = value ? "true" : "false"; }

std::string Checkpoint::countText(int count) {
    return count == 1 ? "one number" : convertIntToString(count) + " numbers joined by \", \"";
}

static std::string number_text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

static std::string range_text(const char *kind, const std::string &low, const std::string &high) {
    return std::string(kind) + " from " + low + " to " + high;
}

// The whole text is one number (the writer never adds spaces or signs of its own).
template <class T>
static bool parse_whole(const std::string &text, T &value) {
    const char *first = text.data();
    const char *last = first + text.size();
    // from_chars accepts no leading blank or plus sign and does not depend on the locale. The test
    // of the end pointer then refuses leftovers: "12abc" fails, and so does "3.5" when an int is
    // wanted. An empty text fails with an error code.
    const std::from_chars_result read = std::from_chars(first, last, value);
    return read.ec == std::errc() && read.ptr == last;
}

bool Checkpoint::getChecked(const std::string &key, int &value, int low, int high) {
    const std::string *stored = lookUp(key);
    if (!stored)
        return false;
    // Parsed into a local, so the caller's variable changes only once the text has passed the
    // checks.
    int read = 0;
    if (!parse_whole(*stored, read) || read < low || read > high)
        invalidValue(key, range_text("an integer", convertIntToString(low), convertIntToString(high)));
    value = read;
    return true;
}

bool Checkpoint::getChecked(const std::string &key, double &value, double low, double high) {
    const std::string *stored = lookUp(key);
    if (!stored)
        return false;
    double read = 0;
    // from_chars also reads "inf" and "nan". The finite test is needed for NaN above all, since
    // both range comparisons are false for it and would let it through.
    if (!parse_whole(*stored, read) || !std::isfinite(read) || read < low || read > high)
        invalidValue(key, range_text("a number", number_text(low), number_text(high)));
    value = read;
    return true;
}

// For "1, 2.5" the first piece is "1", the search moves on to position 3, and "2.5" is the last
// piece because no separator follows. A text such as "1, " is refused, since its last piece is
// empty. On false, values may hold the elements read so far.
bool Checkpoint::parseNumbers(const std::string &text, double low, double high, std::vector<double> &values) {
    values.clear();
    if (text.empty())
        return true;
    size_t pos = 0;
    while (true) {
        size_t next_pos = text.find(", ", pos);
        double element = 0;
        if (!parse_whole(textBetween(text, pos, next_pos), element) || !std::isfinite(element) || element < low ||
            element > high)
            return false;
        values.push_back(element);
        if (next_pos == std::string::npos)
            return true;
        pos = next_pos + 2;
    }
}

bool Checkpoint::getArrayChecked(const std::string &key, int num, double *value, double low, double high) {
    const std::string *stored = lookUp(key);
    if (!stored)
        return false;
    // An empty text parses as zero numbers, so with num at least 1 the count test below refuses
    // it.
    ASSERT(num >= 1);
    std::vector<double> read;
    if (!parseNumbers(*stored, low, high, read) || static_cast<int>(read.size()) != num)
        invalidValue(key, countText(num) + ", " +
                              range_text(num == 1 ? "a number" : "each", number_text(low), number_text(high)));
    // The copy comes after the count test, which guarantees that exactly num elements are written
    // to the caller's array.
    std::copy(read.begin(), read.end(), value);
    return true;
}

bool Checkpoint::getVectorChecked(const std::string &key, std::vector<double> &value, double low, double high) {
    const std::string *stored = lookUp(key);
    if (!stored)
        return false;
    // Reading into a separate vector keeps the caller's elements until the whole text has been
    // accepted.
    std::vector<double> read;
    if (!parseNumbers(*stored, low, high, read))
        invalidValue(key, range_text("numbers joined by \", \", each", number_text(low), number_text(high)));
    value = read;
    return true;
}

// Can be called for an absent key too; the message then quotes an empty text.
void Checkpoint::invalidValue(const std::string &key, const std::string &expected) const {
    const std::string full = fullKey(key);
    auto it = find(full);
    std::string text = it == end() ? std::string() : it->second;
    if (text.size() > 120) // a tree or a long list: its start says what it is
        text = text.substr(0, 100) + "...";
    const std::string name = source_name.empty() ? std::string("checkpoint") : "checkpoint file " + source_name;
    outError("The " + name + " is damaged or was written by another analysis: the value \"" + text + "\" of " +
             full + " is not " + expected + "\nUse `-redo` option to start the analysis afresh.");
    std::abort(); // outError does not return
}

void Checkpoint::refuseOtherRun(const std::string &difference) const {
    const std::string name = source_name.empty() ? std::string("checkpoint") : "checkpoint file " + source_name;
    outError("The " + name + " was written by an analysis with " + difference +
             "; resuming would mix the two analyses\nUse `-redo` option to start the analysis afresh and "
             "overwrite all output files.");
    // Keeps the [[noreturn]] promise to the compiler, as in invalidValue.
    std::abort();
}

bool Checkpoint::getBool(std::string key, bool &value) {
    std::string word;
    if (!get(key, word))
        return false;
    if (word == "true")
        value = true;
    else if (word == "false")
        value = false;
    else
        outError("Invalid boolean value " + word + " for key " + key);
    return true;
}

bool Checkpoint::getBool(std::string key) {
    bool value = false;
    // The result can be ignored: an absent key leaves value at its initial false.
    getBool(key, value);
    return value;
}

// ---------------------------------------------------------------------------------------
// Structs and lists
// ---------------------------------------------------------------------------------------

void Checkpoint::startStruct(std::string name) { key_prefix += name + CKP_SEP; }

// The prefix ends with a separator, so the search starts one character before it. In "a!b!" it
// begins at index 2 and finds the "!" at 1; in "a!" it finds none. The size check keeps the
// subtraction from wrapping around on an empty prefix.
size_t Checkpoint::parentSeparator() const {
    if (key_prefix.size() < 2)
        return std::string::npos;
    return key_prefix.rfind(CKP_SEP, key_prefix.size() - 2);
}

// Cuts the last component and keeps the parent's separator: "a!b!" becomes "a!", and "a!" becomes
// empty.
void Checkpoint::endStruct() {
    size_t pos = parentSeparator();
    if (pos == std::string::npos)
        key_prefix.clear();
    else
        key_prefix.erase(pos + 1);
}

void Checkpoint::startList(int n) {
    // -1 means that no element is open yet; addListElement and endList rely on it to know whether
    // the prefix holds a number.
    list_element.push(-1);
    int width = 0;
    // The digits of n - 1, i.e. the ceiling of the decimal logarithm of n.
    for (int last = n - 1; n > 1 && last > 0; last /= 10)
        width++;
    // A list of 10 gets width 1 (last number 9), one of 11 gets width 2, and one of 1 gets width
    // 0, which still prints "0". Equal widths make the map's text order agree with the numeric
    // order. Both stacks are pushed and popped together, so their tops describe the same list.
    list_width.push(width);
}

void Checkpoint::appendListElement() {
    std::ostringstream ss;
    // Element 7 of a list of 100 appends "07!" to the prefix.
    ss << std::setw(list_width.top()) << std::setfill('0') << list_element.top() << CKP_SEP;
    key_prefix += ss.str();
}

void Checkpoint::removeListElement() {
    using std::string;
    size_t pos = parentSeparator();
    // A list has to lie inside a struct: from "trees!07!" the cut leaves "trees!", but a bare
    // "07!" has no parent separator and trips this assertion.
    ASSERT(pos != string::npos);
    key_prefix.erase(pos + 1);
}

// To be called while the list has no open element, since nothing is removed here: at "trees!3!" a
// call with 5 would give "trees!3!5!". A following addListElement continues from i + 1.
void Checkpoint::setListElement(int i) {
    ASSERT(!list_element.empty());
    list_element.top() = i;
    appendListElement();
}

void Checkpoint::addListElement() {
    ASSERT(!list_element.empty());
    list_element.top()++;
    // The step from -1 to 0 opens the first element and has nothing to remove; from 0 to 1, "0!"
    // is cut before "1!" is appended.
    if (list_element.top() > 0)
        removeListElement();
    appendListElement();
}

void Checkpoint::endList() {
    ASSERT(!list_element.empty());
    // A list that never opened an element left the prefix alone, and a cut here would take the
    // name of the enclosing struct instead.
    if (list_element.top() >= 0)
        removeListElement();
    list_element.pop();
    list_width.pop();
}

// ---------------------------------------------------------------------------------------
// Copies between stores
// ---------------------------------------------------------------------------------------

void Checkpoint::getSubCheckpoint(Checkpoint *target, std::string prefix) {
    // The added separator limits the match to whole components: "tree" selects "tree!x" but not
    // "tree2!x". The prefix is matched from the start of the stored keys, without the current
    // prefix of this store.
    std::string full = prefix + CKP_SEP;
    for (auto it = prefixBegin(full); it != end() && starts_with(it->first, full); ++it)
        target->put(it->first.substr(full.size()), it->second);
}

void Checkpoint::putSubCheckpoint(Checkpoint *source, std::string name, bool overwrite) {
    if (!name.empty())
        startStruct(name);
    for (const auto &entry : *source) {
        // The key the put below would store under (an empty key names the struct itself).
        if (!overwrite && find(fullKey(entry.first)) != end())
            continue;
        put(entry.first, entry.second);
    }
    if (!name.empty())
        endStruct();
}

void Checkpoint::transferSubCheckpoint(Checkpoint *target, std::string prefix, bool overwrite) {
    // Matches plain text without a separator, unlike getSubCheckpoint, so "tree" selects "tree2!x"
    // as well.
    for (auto it = prefixBegin(prefix); it != end() && starts_with(it->first, prefix); ++it) {
        // The check goes through the target's fullKey because put will store the entry under the
        // target's current prefix.
        if (!overwrite && target->find(target->fullKey(it->first)) != target->end())
            continue;
        target->put(it->first, it->second);
    }
}

// ---------------------------------------------------------------------------------------
// Resumable components
// ---------------------------------------------------------------------------------------

CheckpointFactory::CheckpointFactory() : attachedCheckpoint(nullptr) {}

CheckpointFactory::~CheckpointFactory() {}

void CheckpointFactory::setCheckpoint(Checkpoint *checkpoint) { attachedCheckpoint = checkpoint; }

// Needs a store attached by setCheckpoint, as the pointer starts out null.
void CheckpointFactory::startCheckpoint() { attachedCheckpoint->startStruct("CheckpointFactory"); }

// Holds no state of its own, so it is an empty end point for the calls that derived classes pass
// down; the same goes for restoreCheckpoint.
void CheckpointFactory::saveCheckpoint() {}

void CheckpointFactory::restoreCheckpoint() {}

// Closes one level only, so structs and lists opened since startCheckpoint must already be closed,
// or the prefix keeps a leftover component for later keys.
void CheckpointFactory::endCheckpoint() { attachedCheckpoint->endStruct(); }

bool CheckpointFactory::hasCheckpoint() { return false; }
