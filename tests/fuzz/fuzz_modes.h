// The modes of the fuzz driver (fuzz_driver.cpp): one entry each in fuzz_modes() below, and the
// mutation helpers that the modes share.
#ifndef MORVANE_TESTS_FUZZ_FUZZ_MODES_H
#define MORVANE_TESTS_FUZZ_FUZZ_MODES_H

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// One input: the kind (the settings it runs with, or the mode's name where a mode has no
// kinds) and the text.
struct FuzzInput {
    std::string kind;
    std::string text;
};

struct FuzzMode {
    const char *name;
    // The fresh input number `index` of a run, drawn from the run's random stream.
    FuzzInput (*generate)(std::mt19937_64 &rng, long index);
    // Runs one input in the child process and returns its exit code: 0 when the input was
    // accepted; a refusal ends the process itself, with exit code 2.
    int (*run)(const FuzzInput &input);
    // The replay lines are "<kind><TAB><text>"; otherwise the text alone, of the mode's name
    // as its kind.
    bool has_kinds;
    // The child runs in a folder of its own, its console in the file "output" there, and ends
    // through the exit handlers; after it ended, a refusal (exit code 2) without an "ERROR: "
    // line, or a prefix lock "out.lock" left behind, is a finding too.
    bool judged_in_folder;
    // Set-up done once by the driver before any child starts, or none.
    void (*prepare)();
    // For a mode whose inputs are a fixed set of cases, their number: `--runs 0` runs each
    // once. None for the modes that mutate without end.
    long (*case_count)() = nullptr;
};

// ---------------------------------------------------------------- the entry points of the modes

namespace model_fuzz { // model_fuzz.cpp: model strings and Newick trees
void prepare();
FuzzInput generate_model(std::mt19937_64 &rng, long index);
int run_model(const FuzzInput &input);
FuzzInput generate_tree(std::mt19937_64 &rng, long index);
int run_tree(const FuzzInput &input);
} // namespace model_fuzz

namespace diversity_fuzz { // diversity_fuzz.cpp: split networks, diversity input files, FERROW
FuzzInput generate_splits(std::mt19937_64 &rng, long index);
int run_splits(const FuzzInput &input);
FuzzInput generate_pdinput(std::mt19937_64 &rng, long index);
int run_pdinput(const FuzzInput &input);
FuzzInput generate_ferrow(std::mt19937_64 &rng, long index);
int run_ferrow(const FuzzInput &input);
} // namespace diversity_fuzz

namespace input_files_fuzz { // input_files_fuzz.cpp: date files, presence-absence matrices
FuzzInput generate_date_file(std::mt19937_64 &rng, long index);
int run_date_file(const FuzzInput &input);
FuzzInput generate_matrix(std::mt19937_64 &rng, long index);
int run_matrix(const FuzzInput &input);
} // namespace input_files_fuzz

namespace partition_fuzz { // partition_fuzz.cpp: partition definitions
FuzzInput generate(std::mt19937_64 &rng, long index);
int run(const FuzzInput &input);
} // namespace partition_fuzz

namespace treelists_fuzz { // treelists_fuzz.cpp: -fixai files, gene-tree sets, -z tree lists
FuzzInput generate(std::mt19937_64 &rng, long index);
int run(const FuzzInput &input);
} // namespace treelists_fuzz

namespace kelvar_fuzz { // kelvar_fuzz.cpp: the simulator's options, run by the binary
FuzzInput generate(std::mt19937_64 &rng, long index);
int run(const FuzzInput &input);
} // namespace kelvar_fuzz

namespace options_fuzz { // options_fuzz.cpp: every option of the table of option values x hostile values
long case_count();
FuzzInput generate(std::mt19937_64 &rng, long index);
int run(const FuzzInput &input);
} // namespace options_fuzz

// ---------------------------------------------------------------- the registry

inline const std::vector<FuzzMode> &fuzz_modes() {
    static const std::vector<FuzzMode> modes = {
        // name, generate, run, has_kinds, judged_in_folder, prepare
        {"model", model_fuzz::generate_model, model_fuzz::run_model, true, false, model_fuzz::prepare},
        {"newick", model_fuzz::generate_tree, model_fuzz::run_tree, false, false, nullptr},
        {"splits", diversity_fuzz::generate_splits, diversity_fuzz::run_splits, true, true, nullptr},
        {"pdinput", diversity_fuzz::generate_pdinput, diversity_fuzz::run_pdinput, true, true, nullptr},
        {"ferrow", diversity_fuzz::generate_ferrow, diversity_fuzz::run_ferrow, true, true, nullptr},
        {"datefile", input_files_fuzz::generate_date_file, input_files_fuzz::run_date_file, false, false, nullptr},
        {"prabmatrix", input_files_fuzz::generate_matrix, input_files_fuzz::run_matrix, false, false, nullptr},
        {"partition", partition_fuzz::generate, partition_fuzz::run, true, false, nullptr},
        {"treelists", treelists_fuzz::generate, treelists_fuzz::run, true, false, nullptr},
        {"kelvar", kelvar_fuzz::generate, kelvar_fuzz::run, false, false, nullptr},
        {"options", options_fuzz::generate, options_fuzz::run, false, false, nullptr, options_fuzz::case_count},
    };
    return modes;
}

// The mode of that name, or none.
inline const FuzzMode *find_fuzz_mode(const std::string &name) {
    for (const FuzzMode &mode : fuzz_modes())
        if (name == mode.name)
            return &mode;
    return nullptr;
}

// ---------------------------------------------------------------- shared by the modes

// An entry of a list (an array or a vector), drawn uniformly.
template <class List> const auto &pick(std::mt19937_64 &rng, const List &list) {
    return list[std::uniform_int_distribution<size_t>(0, std::size(list) - 1)(rng)];
}

// A position in the text, its end included.
inline size_t position(std::mt19937_64 &rng, const std::string &text) {
    return std::uniform_int_distribution<size_t>(0, text.size())(rng);
}

// A random byte, never NUL, inserted at the position.
inline void insert_random_byte(std::mt19937_64 &rng, std::string &text, size_t at) {
    text.insert(at, 1, static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng)));
}

// One to `max_edits` edits of the text, at most `max_size` bytes after each. Each edit is
// drawn as a position, a span of 1 to `max_span` bytes from there (less at the end) and one of
// `kinds` kinds, and made by edit(text, kind, at, span).
template <class Edit>
std::string edit_text(std::mt19937_64 &rng, std::string text, int max_edits, size_t max_span, int kinds,
                      size_t max_size, Edit edit) {
    const int edits = std::uniform_int_distribution<int>(1, max_edits)(rng);
    for (int e = 0; e < edits; e++) {
        const size_t at = position(rng, text);
        const size_t span = std::min<size_t>(text.size() - at, std::uniform_int_distribution<size_t>(1, max_span)(rng));
        edit(text, std::uniform_int_distribution<int>(0, kinds - 1)(rng), at, span);
        if (text.size() > max_size)
            text.resize(max_size);
    }
    return text;
}

// A corpus entry with one to four edits: token insertions, deletions, duplications, a splice
// with another entry, random bytes; at most 2000 bytes.
template <class Seeds, class Tokens>
std::string mutate(std::mt19937_64 &rng, const Seeds &seeds, const Tokens &tokens) {
    return edit_text(rng, pick(rng, seeds), 4, 6, 6, 2000, [&](std::string &text, int kind, size_t at, size_t span) {
        switch (kind) {
        case 0:
        case 1:
            text.insert(at, pick(rng, tokens));
            break;
        case 2:
            text.erase(at, span);
            break;
        case 3:
            text.insert(at, text.substr(at, span));
            break;
        case 4: {
            const std::string other = pick(rng, seeds);
            text = text.substr(0, at) + other.substr(position(rng, other));
            break;
        }
        default:
            insert_random_byte(rng, text, at);
        }
    });
}

// A fresh input of the kind: a mutation of the seeds, with the tokens as insertions.
template <class Seeds, class Tokens>
FuzzInput mutated_input(std::mt19937_64 &rng, const std::string &kind, const Seeds &seeds, const Tokens &tokens) {
    return {kind, mutate(rng, seeds, tokens)};
}

// True when the file (a child's console) holds a line that starts with "ERROR: ", as every
// refusal must.
inline bool has_error_line(const std::string &path) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 7, "ERROR: ") == 0)
            return true;
    return false;
}

#endif
