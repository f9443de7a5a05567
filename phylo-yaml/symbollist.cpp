/*
 * Turns YAML scalars and sequences into flat lists of symbol strings, appended to the caller's
 * vector. Scalars are expanded by parseRange. parseStringList joins the expansions of a sequence
 * of scalars, but hands a sequence with any other member to parseList, which builds the product by
 * recursion on the tail.
 */
#include "phylo-yaml/symbollist.h"

#include <iterator>

#include "utils/tools.h"

namespace PML {

namespace {

const char LIST_EXPECTED[] = "string or list [...] expected";

// The alternatives of one element of a product: a scalar, or a sequence of scalars.
void element_alternatives(const YAML::Node &element, std::vector<std::string> &out) {
    if (element.IsScalar()) {
        parseRange(element.Scalar(), out);
        return;
    }
    if (!element.IsSequence())
        throw YAML::Exception(element.Mark(), LIST_EXPECTED);
    for (const YAML::Node &member : element) {
        if (!member.IsScalar())
            throw YAML::Exception(member.Mark(), LIST_EXPECTED);
        parseRange(member.Scalar(), out);
    }
}

} // namespace

void parseRange(std::string text, std::vector<std::string> &out) {
    size_t dots = text.find("..");
    if (dots != std::string::npos) {
        std::string first = text.substr(0, dots);
        std::string last = text.substr(dots + 2);
        trimString(first);
        trimString(last);
        if (first.size() == 1 && last.size() == 1 && first[0] < last[0]) {
            // The exit test comes before the increment, so a range ending at the largest char
            // value stops instead of wrapping.
            for (char c = first[0];; c++) {
                out.push_back(std::string(1, c));
                if (c == last[0])
                    break;
            }
            return;
        }
    }
    out.push_back(text);
}

void parseStringList(YAML::Node node, std::vector<std::string> &out, bool split_chars) {
    if (node.IsScalar()) {
        parseRange(node.Scalar(), out);
    } else if (node.IsSequence()) {
        bool all_scalars = true;
        for (const YAML::Node &element : node)
            all_scalars = all_scalars && element.IsScalar();
        if (all_scalars) {
            for (const YAML::Node &element : node)
                parseRange(element.Scalar(), out);
        } else {
            parseList(node.begin(), node.end(), out);
        }
    } else {
        throw YAML::Exception(node.Mark(), LIST_EXPECTED);
    }
    // The size includes strings that were in out before the call, so the split needs an empty
    // vector to start from. A lone "0123" becomes 0, 1, 2, 3.
    if (split_chars && out.size() == 1) {
        std::string whole = out[0];
        out.clear();
        for (char c : whole)
            out.push_back(std::string(1, c));
    }
}

void parseList(YAML::const_iterator first, YAML::const_iterator last, std::vector<std::string> &out) {
    if (first == last)
        return;
    std::vector<std::string> alternatives;
    element_alternatives(*first, alternatives);
    std::vector<std::string> suffixes;
    YAML::const_iterator rest = first;
    ++rest;
    // One empty suffix ends the recursion; with no suffix at all the loops below would append
    // nothing.
    if (rest == last)
        suffixes.push_back("");
    else
        parseList(rest, last, suffixes);
    // [[A, B], [1, 2]] gives A1, A2, B1, B2. An empty sequence as element has no alternatives and
    // empties the whole product.
    for (const std::string &alternative : alternatives)
        for (const std::string &suffix : suffixes)
            out.push_back(alternative + suffix);
}

} // namespace PML
