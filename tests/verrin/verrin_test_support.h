// Helpers shared by the library's tests: a verbosity scope, reading an alignment from text
// and exact transition matrices for pruning oracles.
#ifndef MORVANE_TESTS_VERRIN_TEST_SUPPORT_H
#define MORVANE_TESTS_VERRIN_TEST_SUPPORT_H

#include <sstream>
#include <string>
#include <vector>

#include "verrin/alignment/alignment.h"
#include "verrin/model/model.h"
#include "verrin/utils/tools.h"

namespace verrin {
namespace test_support {

struct VerboseScope {
    int saved = verbose_mode;
    explicit VerboseScope(int level) { verbose_mode = level; }
    ~VerboseScope() { verbose_mode = saved; }
};

inline Alignment read_text(const std::string &text) {
    std::istringstream in(text);
    return Alignment(in, "", Alignment::IN_AUTO, SeqRegion::SEQ_AUTO);
}

// exp(tQ) of a 4-state model by its Taylor series (t q is small in the tests, so 40 terms
// are exact to rounding).
inline std::vector<double> transition_matrix(const ModelBase &m, double t) {
    std::vector<double> result(16, 0), term(16, 0), next(16);
    for (int i = 0; i < 4; ++i) result[i * 4 + i] = term[i * 4 + i] = 1;
    for (int k = 1; k < 40; ++k) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                double sum = 0;
                for (int l = 0; l < 4; ++l) sum += term[i * 4 + l] * m.mutation_mat[l * 4 + j];
                next[i * 4 + j] = sum * t / k;
            }
        term = next;
        for (int i = 0; i < 16; ++i) result[i] += term[i];
    }
    return result;
}

} // namespace test_support
} // namespace verrin

#endif
