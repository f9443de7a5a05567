// Small fixtures shared by the terrace library tests.
#ifndef TESTS_TERRACOUNT_TERRACE_FIXTURES_H
#define TESTS_TERRACOUNT_TERRACE_FIXTURES_H

#include <string>
#include <vector>

#include "terracount/lib/bitmatrix.h"

namespace terraces {

// One string of '0'/'1' per taxon, one character per locus.
inline bitmatrix occurrence(const std::vector<std::string> &rows) {
    bitmatrix m(rows.size(), rows.empty() ? 0 : rows[0].size());
    for (index r = 0; r < rows.size(); ++r) {
        for (index c = 0; c < rows[r].size(); ++c) {
            m.set(r, c, rows[r][c] == '1');
        }
    }
    return m;
}

} // namespace terraces

#endif
