// Shared pieces of the partitioned-tree tests: sequences read by name, partitions given as a
// taxon subset and a site range, and their PHYLIP text (absent taxa left out, or written as
// unknown characters for the full-taxon oracles).
#ifndef MORVANE_TESTS_TREE_SUPERTREE_FIXTURES_H
#define MORVANE_TESTS_TREE_SUPERTREE_FIXTURES_H

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "alignment/alignment.h"
#include "tests/utils/scratch_folder.h"

namespace supertree_test {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Sequences by name, read from a PHYLIP file of one line per sequence.
inline Rows readRows(const std::string &file) {
    std::ifstream in(file);
    int nseq = 0, nsite = 0;
    in >> nseq >> nsite;
    Rows rows(nseq);
    for (auto &row : rows)
        in >> row.first >> row.second;
    return rows;
}

// A partition: the kept taxa and a site range [begin, end).
struct PartSpec {
    std::set<std::string> taxa;
    int begin, end;
    double given_length = 0.0; // the tree length a partition file may give
};

// PHYLIP text of the rows restricted to the sites; absent taxa written as unknown characters
// when `fill` is set, left out otherwise.
inline std::string phylip(const Rows &rows, const PartSpec &spec, bool fill) {
    std::ostringstream out;
    int n = 0;
    for (auto &row : rows)
        n += fill || spec.taxa.count(row.first);
    out << n << " " << (spec.end - spec.begin) << "\n";
    for (auto &row : rows) {
        bool present = spec.taxa.count(row.first) > 0;
        if (!present && !fill)
            continue;
        out << row.first << " "
            << (present ? row.second.substr(spec.begin, spec.end - spec.begin)
                        : std::string(spec.end - spec.begin, '?'))
            << "\n";
    }
    return out.str();
}

// The alignment of the text, written to file first; its report is not shown.
inline Alignment *readText(const std::string &file, const std::string &text) {
    write_raw(file, text);
    InputType intype;
    testing::internal::CaptureStdout();
    Alignment *aln = new Alignment(file.c_str(), nullptr, intype, "");
    testing::internal::GetCapturedStdout();
    return aln;
}

} // namespace supertree_test

#endif
