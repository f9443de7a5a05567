// A presence-absence matrix read from a text, for the stand generator's tests.
#ifndef TESTS_TERRACE_MATRIX_FIXTURE_H
#define TESTS_TERRACE_MATRIX_FIXTURE_H

#include <sstream>
#include <string>

#include "terrace/presenceabsencematrix.h"

inline PresenceAbsenceMatrix read_matrix(const std::string &text) {
    PresenceAbsenceMatrix m;
    std::istringstream in(text);
    m.read_pr_ab_matrix(in);
    return m;
}

#endif
