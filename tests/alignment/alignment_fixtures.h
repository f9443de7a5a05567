// Small alignments built in memory for the alignment tests.
#ifndef MORVANE_TESTS_ALIGNMENT_ALIGNMENT_FIXTURES_H
#define MORVANE_TESTS_ALIGNMENT_ALIGNMENT_FIXTURES_H

#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"

// An alignment of the given rows (one string per sequence), coded with the keyword (or the
// detected type when null), with names s1, s2, ... unless names are given, and its site
// statistics counted.
inline std::unique_ptr<Alignment> alignment_from_rows(std::vector<std::string> rows, const char *keyword,
                                                      std::vector<std::string> names = {}) {
    std::unique_ptr<Alignment> aln(new Alignment());
    if (names.empty())
        for (size_t i = 0; i < rows.size(); i++)
            names.push_back("s" + std::to_string(i + 1));
    aln->seq_names = names;
    aln->buildPattern(rows, keyword, static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
    aln->countConstSite();
    return aln;
}

// An alignment of one site: one character per sequence.
inline std::unique_ptr<Alignment> alignment_from_column(const std::string &column, const char *keyword) {
    std::vector<std::string> rows;
    for (char c : column)
        rows.push_back(std::string(1, c));
    return alignment_from_rows(rows, keyword);
}

#endif
