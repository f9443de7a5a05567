// Checks shared by the tests of derived alignments: the columns of an alignment as text, the
// invariants of a finished alignment, and regular-expression quoting for death tests.
#ifndef MORVANE_TESTS_ALIGNMENT_DERIVED_CHECKS_H
#define MORVANE_TESTS_ALIGNMENT_DERIVED_CHECKS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tests/utils/regex_literal.h"

// The column of every site, one output character per sequence.
inline std::vector<std::string> site_columns(Alignment &aln) {
    std::vector<std::string> columns;
    for (int site = 0; site < aln.getNSite(); site++) {
        std::string column;
        for (PML::StateType entry : aln[aln.site_to_pattern[site]])
            column += aln.convertStateBackStr(entry);
        columns.push_back(column);
    }
    return columns;
}

// The sequences as text, one output character (three for codons) per site.
inline std::vector<std::string> sequence_rows(Alignment &aln) {
    std::vector<std::string> rows(aln.getNSeq());
    for (int site = 0; site < aln.getNSite(); site++)
        for (int seq = 0; seq < aln.getNSeq(); seq++)
            rows[seq] += aln.convertStateBackStr(aln[aln.site_to_pattern[site]][seq]);
    return rows;
}

// Every pattern is distinct and found by the lookup, the frequencies add up to the sites,
// every site points to a pattern holding its column, and patterns appear in order of first
// occurrence along the sites.
inline void expect_finished(Alignment &aln) {
    const int nsite = aln.getNSite();
    std::vector<int> counted(aln.getNPattern(), 0);
    int next_new = 0;
    for (int site = 0; site < nsite; site++) {
        const int ptn = aln.site_to_pattern[site];
        ASSERT_GE(ptn, 0) << "site " << site;
        ASSERT_LT(ptn, aln.getNPattern()) << "site " << site;
        if (ptn == next_new)
            next_new++;
        EXPECT_LT(ptn, next_new) << "pattern " << ptn << " first met after a later one, site " << site;
        counted[ptn]++;
    }
    for (int p = 0; p < aln.getNPattern(); p++) {
        EXPECT_EQ(aln[p].frequency, counted[p]) << "pattern " << p;
        EXPECT_EQ((int)aln[p].size(), aln.getNSeq());
        PatternLookup::const_iterator found = aln.pattern_lookup.find(aln[p]);
        ASSERT_TRUE(found != aln.pattern_lookup.end()) << "pattern " << p;
        EXPECT_EQ(found->second, p);
    }
}


#endif
