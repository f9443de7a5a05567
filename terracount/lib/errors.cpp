/*
 * Gives each input error code its fixed text and builds the exceptions that carry both. The
 * constructors pass the text to std::runtime_error, so what() returns it, and keep the code for
 * type().
 */
#include "terracount/lib/errors.h"

namespace terraces {

const char *bad_input_error_message(bad_input_error_type type) {
    // With no default label, compilers that check enum switches can point out an enumerator
    // without a text.
    switch (type) {
    case bad_input_error_type::nwk_mismatching_quotes:
        return "Mismatching quotes in nwk tree";
    case bad_input_error_type::nwk_mismatching_parentheses:
        return "Mismatching parentheses in nwk tree";
    case bad_input_error_type::nwk_unknown_taxon:
        return "Unknown taxon in nwk tree";
    case bad_input_error_type::nwk_duplicate_taxon:
        return "Duplicate taxon in nwk tree";
    case bad_input_error_type::nwk_multifurcating:
        return "Only bifurcating trees are supported";
    case bad_input_error_type::nwk_malformed:
        return "Malformed nwk tree";
    case bad_input_error_type::nwk_too_few_taxa:
        return "Less than 4 taxa in nwk tree";
    case bad_input_error_type::bitmatrix_duplicate_name:
        return "Duplicate taxon in bitmatrix ";
    case bad_input_error_type::bitmatrix_empty_name:
        return "Empty taxon name in bitmatrix";
    case bad_input_error_type::bitmatrix_size_mismatch:
        return "Mismatching number of rows/columns between bitmatrix header and content";
    case bad_input_error_type::bitmatrix_malformed:
        return "Malformed bitmatrix";
    case bad_input_error_type::tree_bitmatrix_size_mismatch:
        return "Mismatching size between tree and bitmatrix";
    case bad_input_error_type::tree_unnamed_leaf:
        return "Unnamed leaf found in tree";
    }
    // Reached by a value outside the enumerators, for example one made by a cast.
    return "Unknown error";
}

bad_input_error::bad_input_error(bad_input_error_type type)
    : std::runtime_error(bad_input_error_message(type)), m_type(type) {}

// The detail follows on a new line below the fixed text. The conversion to std::string comes first
// because two character pointers cannot be added.
bad_input_error::bad_input_error(bad_input_error_type type, const std::string &detail)
    : std::runtime_error(std::string(bad_input_error_message(type)) + "\n" + detail),
      m_type(type) {}

} // namespace terraces
