// The checkpoint store: the resumable state of a run as an ordered map from text keys to
// text values, its file (gzip text with a header line) and the mixin of resumable components.
//
// Keys are hierarchical: the names of the open structs and the numbers of the current list
// elements, each followed by "!", prefix the caller's key. Values pass through CkpStream
// (10 significant digits). The store has no lock; callers sharing one store serialise every
// access, and dump a shared store inside a critical section.
#ifndef MORVANE_UTILS_CHECKPOINT_H
#define MORVANE_UTILS_CHECKPOINT_H

#include <charconv>
#include <istream>
#include <map>
#include <ostream>
#include <sstream>
#include <stack>
#include <string>
#include <vector>

#include "utils/tools.h"

// First line of a checkpoint file of the current format.
extern const char CKP_HEADER[];
// First line of the old format, which is refused when loading.
extern const char CKP_HEADER_OLD[];
// Joins the components of a key.
const char CKP_SEP = '!';

// String stream through which every value other than a double is formatted (default
// constructor: 10 significant digits) or parsed (constructor from a text).
class CkpStream : public std::stringstream {
public:
    CkpStream() : std::stringstream() { precision(10); }
    explicit CkpStream(const std::string &str,
                       std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out)
        : std::stringstream(str, mode) {}
};

// Writes one value for the store. A double is written in its shortest form that reads back
// to the same double (up to 17 significant digits), so that scores, sentinels such as the
// lowest double and model parameters survive a resume exactly; every other type goes through
// the stream's own formatting.
inline void ckpWrite(std::ostream &out, double value) {
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof(text), value);
    out.write(text, written.ptr - text);
}
template <class T>
void ckpWrite(std::ostream &out, const T &value) {
    out << value;
}

class Checkpoint : public std::map<std::string, std::string> {
public:
    Checkpoint();
    virtual ~Checkpoint();

    // --- settings -------------------------------------------------------------------------
    // File of dump and load; empty means the store has no file and a dump does nothing.
    void setFileName(std::string filename);
    const std::string &getFileName() const { return filename; }
    // Write the file gzip-compressed (default) or as plain text.
    void setCompression(bool compress);
    // Minimum seconds between two unforced dumps; slow dumps raise it further.
    void setDumpInterval(double interval);
    double getDumpInterval() const { return dump_interval_sec; }
    // The file's first line becomes "--- # " followed by the text.
    void setHeader(std::string header);

    // --- file -----------------------------------------------------------------------------
    // Reads the file into the store (merging). False when the file does not exist or is
    // empty, and, with a warning and the store unchanged, when it does not read completely
    // (a cut-off or damaged compressed file) or its first line is not the header (text of
    // another kind); an old-format file ends the run.
    bool load();
    // Reads entry lines (no header line) into the store, merging.
    void load(std::istream &in);
    // Writes the file through a temporary file that then replaces it; unforced dumps are
    // skipped until the interval has passed since the last one.
    void dump(bool force = false);
    // Writes the entry lines (no header line).
    void dump(std::ostream &out);

    // --- keys -----------------------------------------------------------------------------
    // Whether the key under the current prefix is stored.
    bool hasKey(std::string key);
    // Whether some stored key begins with the current prefix followed by the text.
    bool hasKeyPrefix(std::string key_prefix);
    // Erases every entry whose key begins with the text itself; returns the number erased.
    int eraseKeyPrefix(std::string key_prefix);
    // Erases every entry whose key does not begin with the text; returns the number kept.
    int keepKeyPrefix(std::string key_prefix);

    // --- typed values ---------------------------------------------------------------------
    // The full key is the current prefix followed by the key; an empty key names the
    // innermost struct or list element itself.
    template <class T>
    void put(std::string key, T value) {
        CkpStream ss;
        ckpWrite(ss, value);
        (*this)[fullKey(key)] = ss.str();
    }
    // A text is stored as it is, without a stream to pass through.
    void put(std::string key, std::string value) { (*this)[fullKey(key)] = std::move(value); }

    // Parses the stored text with one extraction (a text receives the first word only);
    // false, with the value untouched, when the key is absent.
    template <class T>
    bool get(std::string key, T &value) {
        const std::string *stored = lookUp(key);
        if (!stored)
            return false;
        CkpStream ss(*stored, std::ios_base::in);
        ss >> value;
        return true;
    }

    // The whole stored text, spaces included.
    bool getString(std::string key, std::string &value);

    void putBool(std::string key, bool value);
    // The first word must be "true" or "false"; anything else is a fatal error.
    bool getBool(std::string key, bool &value);
    // The stored truth value; false when the key is absent.
    bool getBool(std::string key);

    // Stores the num values joined by ", ".
    template <class T>
    void putArray(std::string key, int num, T *value) {
        CkpStream ss;
        for (int i = 0; i < num; i++) {
            if (i > 0)
                ss << ", ";
            ckpWrite(ss, value[i]);
        }
        (*this)[fullKey(key)] = ss.str();
    }

    // Reads exactly maxnum values (at least 1) joined by ", "; a stored text with another
    // number of values, or an unreadable value before the last, ends the run naming the key.
    // Never writes beyond value[maxnum - 1].
    template <class T>
    bool getArray(std::string key, int maxnum, T *value) {
        const std::string *stored = lookUp(key);
        if (!stored)
            return false;
        ASSERT(maxnum >= 1);
        size_t pos = 0;
        for (int i = 0;; i++) {
            size_t next_pos = stored->find(", ", pos);
            CkpStream ss(textBetween(*stored, pos, next_pos), std::ios_base::in);
            if (!(ss >> value[i])) {
                if (next_pos != std::string::npos)
                    invalidValue(key, countText(maxnum));
                return true;
            }
            if (next_pos == std::string::npos) {
                if (i != maxnum - 1)
                    invalidValue(key, countText(maxnum));
                return true;
            }
            if (i + 1 == maxnum) // a separator follows the last expected value
                invalidValue(key, countText(maxnum));
            pos = next_pos + 2;
        }
    }

    // --- checked values ---------------------------------------------------------------------
    // A resumed run takes nothing on trust: each of these wants the stored text to be exactly
    // one value of its type, a number finite and within [low, high], and otherwise ends the
    // run naming the key and the text (a damaged file, or one another analysis wrote), so
    // that no value the run cannot use reaches it. False, value untouched, when the key is
    // absent.
    bool getChecked(const std::string &key, int &value, int low, int high);
    bool getChecked(const std::string &key, double &value, double low, double high);
    // Exactly num values (at least 1) joined by ", ", each finite and within [low, high].
    bool getArrayChecked(const std::string &key, int num, double *value, double low, double high);
    // Any number of such values (an empty text gives an empty vector).
    bool getVectorChecked(const std::string &key, std::vector<double> &value, double low, double high);
    // Ends the run: the stored text of the key (under the current prefix) is not the
    // expected kind of value, which the text names ("a number from 0 to 1").
    [[noreturn]] void invalidValue(const std::string &key, const std::string &expected) const;
    // Ends the run: the checkpoint was written by an analysis that differs from this one in
    // what the text names; a resume would mix the two.
    [[noreturn]] void refuseOtherRun(const std::string &difference) const;
    // Name of the file the store was loaded from (kept when the file name is cleared).
    const std::string &getSourceName() const { return source_name; }

    // Stores the elements joined by ", " (an empty vector gives an empty text).
    template <class T>
    void putVector(std::string key, std::vector<T> &value) {
        CkpStream ss;
        for (size_t i = 0; i < value.size(); i++) {
            if (i > 0)
                ss << ", ";
            ckpWrite(ss, value[i]);
        }
        (*this)[fullKey(key)] = ss.str();
    }

    // Clears the vector and appends the values up to the first one that does not parse.
    template <class T>
    bool getVector(std::string key, std::vector<T> &value) {
        const std::string *stored = lookUp(key);
        if (!stored)
            return false;
        value.clear();
        size_t pos = 0;
        while (true) {
            size_t next_pos = stored->find(", ", pos);
            CkpStream ss(textBetween(*stored, pos, next_pos), std::ios_base::in);
            T element;
            if (!(ss >> element))
                break;
            value.push_back(element);
            if (next_pos == std::string::npos)
                break;
            pos = next_pos + 2;
        }
        return true;
    }

    // --- structs and lists ----------------------------------------------------------------
    void startStruct(std::string name);
    void endStruct();
    // Opens a list of n elements; element numbers are zero-padded to the digits of n - 1.
    void startList(int n);
    // Positions the innermost list at element i without closing a previous element.
    void setListElement(int i);
    // Moves to the next element of the innermost list.
    void addListElement();
    void endList();

    // --- copies between stores (through the target's put, under its current prefix) -------
    // Copies the entries under "prefix!" into target, without that part of their key.
    void getSubCheckpoint(Checkpoint *target, std::string prefix);
    // Stores every entry of source here, inside struct name when it is not empty; with
    // overwrite false, keys already present are kept.
    void putSubCheckpoint(Checkpoint *source, std::string name, bool overwrite = true);
    // Copies every entry whose key begins with the text itself into target, whole key; with
    // overwrite false, keys target already holds are kept.
    void transferSubCheckpoint(Checkpoint *target, std::string prefix, bool overwrite = false);

protected:
    // Measured a dump that took the given seconds: raises the interval to the ceiling of 20
    // times it when that exceeds the interval, and says so on standard output.
    void adaptDumpInterval(double seconds);

    std::string filename;
    std::string source_name;
    double last_dump_time;
    double dump_interval_sec;
    int dump_number;
    bool use_gzip;
    std::string header_line;
    std::string key_prefix;
    std::stack<int> list_element;
    std::stack<int> list_width;

private:
    std::string fullKey(const std::string &key) const;
    // The stored text of the full key, or null.
    const std::string *lookUp(const std::string &key) const;
    static std::string textBetween(const std::string &text, size_t pos, size_t next_pos);
    static std::string countText(int count);
    // The values of a text of numbers joined by ", ", each finite and within [low, high];
    // false when a piece is not such a number.
    static bool parseNumbers(const std::string &text, double low, double high, std::vector<double> &values);
    // Position of the "!" that ends the parent of the last key component, or npos.
    size_t parentSeparator() const;
    void appendListElement();
    void removeListElement();
    // Writes header and entry lines to the file; false when opening, writing or closing fails.
    bool writeFile(const std::string &name);
    // The run of entries whose keys begin with the text.
    iterator prefixBegin(const std::string &prefix);
    iterator prefixEnd(iterator from, const std::string &prefix);
};

// Mixin of every component with resumable state. All levels of one object's class hierarchy
// write into the one struct named by the most derived startCheckpoint; restoreCheckpoint
// calls the base class's version first, saveCheckpoint calls it last.
class CheckpointFactory {
public:
    CheckpointFactory();
    virtual ~CheckpointFactory();

    // Attaches the store (not owned); overrides attach it to their owned components too.
    virtual void setCheckpoint(Checkpoint *checkpoint);
    // Opens the struct named after the class.
    virtual void startCheckpoint();
    virtual void saveCheckpoint();
    virtual void restoreCheckpoint();
    // Closes the innermost struct.
    virtual void endCheckpoint();
    // Whether saved state exists in the attached store.
    virtual bool hasCheckpoint();

    Checkpoint *getCheckpoint() { return attachedCheckpoint; }

protected:
    Checkpoint *attachedCheckpoint;
};

#endif
