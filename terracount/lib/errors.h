// Error types of the terrace library and the messages of its input errors.
#ifndef TERRACOUNT_LIB_ERRORS_H
#define TERRACOUNT_LIB_ERRORS_H

#include <stdexcept>
#include <string>

namespace terraces {

enum class bad_input_error_type {
    nwk_mismatching_quotes = 0,
    nwk_mismatching_parentheses = 1,
    nwk_unknown_taxon = 2,
    nwk_duplicate_taxon = 3,
    nwk_multifurcating = 4,
    nwk_malformed = 5,
    nwk_too_few_taxa = 6,
    bitmatrix_duplicate_name = 7,
    bitmatrix_empty_name = 8,
    bitmatrix_size_mismatch = 9,
    bitmatrix_malformed = 10,
    tree_bitmatrix_size_mismatch = 11,
    tree_unnamed_leaf = 12,
};

// The fixed message of an input error code ("Unknown error" for any other value).
const char *bad_input_error_message(bad_input_error_type type);

class bad_input_error : public std::runtime_error {
public:
    explicit bad_input_error(bad_input_error_type type);
    bad_input_error(bad_input_error_type type, const std::string &detail);
    bad_input_error_type type() const { return m_type; }

private:
    bad_input_error_type m_type;
};

class no_usable_root_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class tree_count_overflow_error : public std::overflow_error {
public:
    using std::overflow_error::overflow_error;
};

namespace utils {

inline void ensure(bool condition, bad_input_error_type type, const std::string &detail) {
    if (!condition) {
        throw bad_input_error(type, detail);
    }
}

} // namespace utils

} // namespace terraces

#endif
