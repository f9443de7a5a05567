/*
 * Turns Newick text and the occurrence table into numbered trees and matrices, throwing
 * bad_input_error where the structure does not fit. next_token cuts the text into tokens, and
 * parse_nwk_impl builds a binary tree from them in one pass, with an explicit stack in place of
 * recursion. Numbering the leaves is left to a callback: parse_nwk looks names up in a given
 * index, while parse_new_nwk hands out numbers as names appear. parse_bitmatrix works line by line
 * and shares only the whitespace test.
 */
#include "terracount/lib/parser.h"

#include <cctype>
#include <sstream>

#include "terracount/lib/errors.h"

namespace terraces {
namespace parsing {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

// Moves position past the token it returns, so repeated calls walk through the text. At the end it
// keeps returning eof.
token next_token(iterator &position, iterator end) {
    while (position != end && is_space(*position)) {
        ++position;
    }
    if (position == end) {
        return {token_kind::eof, ""};
    }
    char c = *position;
    if (c == '(') {
        ++position;
        return {token_kind::lparen, ""};
    }
    if (c == ')') {
        ++position;
        return {token_kind::rparen, ""};
    }
    if (c == ',') {
        ++position;
        return {token_kind::separator, ""};
    }
    // Between quotes, parentheses, commas, colons and spaces are part of the name, which is
    // returned without the quotes.
    if (c == '\'') {
        iterator start = position + 1;
        iterator close = start;
        while (close != end && *close != '\'') {
            ++close;
        }
        if (close == end) {
            throw bad_input_error(bad_input_error_type::nwk_mismatching_quotes,
                                  std::string(start, end));
        }
        position = close + 1;
        return {token_kind::name, std::string(start, close)};
    }
    iterator start = position;
    while (position != end && *position != '(' && *position != ')' && *position != ',') {
        ++position;
    }
    // The name ends at the first colon, while position has already passed the whole stretch, so a
    // branch length is dropped. "ab :0.5" yields "ab": the colon ends the name and the loop below
    // trims the space before it.
    iterator name_end = start;
    while (name_end != position && *name_end != ':') {
        ++name_end;
    }
    while (name_end != start && is_space(*(name_end - 1))) {
        --name_end;
    }
    return {token_kind::name, std::string(start, name_end)};
}

// state.self is the node now being filled and state.parent the node above it. Nodes are linked by
// index because emplace_back may move them, which would leave references dangling.
tree parse_nwk_impl(const std::string &text, const name_callback &callback) {
    tree result{node{}};
    parser_state state{none, 0};
    std::vector<parser_state> stack;
    bool root_widened = false;
    iterator position = text.begin();
    for (token tok = next_token(position, text.end()); tok.kind != token_kind::eof;
         tok = next_token(position, text.end())) {
        switch (tok.kind) {
        case token_kind::lparen: {
            node &self = result[state.self];
            // A node that already has a name or children cannot open a group, which rejects "a("
            // and "(a,b)(".
            if (self.taxon() != none || self.lchild() != none) {
                throw bad_input_error(bad_input_error_type::nwk_malformed);
            }
            // The matching closing parenthesis returns to this position.
            stack.push_back(state);
            index child = result.size();
            result[state.self].lchild() = child;
            result.emplace_back(state.self, none, none, none);
            state = {state.self, child};
            break;
        }
        case token_kind::separator: {
            index p = state.parent;
            // A comma outside all parentheses, as in "a,b", has no parent to add a sibling to.
            if (p == none) {
                throw bad_input_error(bad_input_error_type::nwk_multifurcating);
            }
            if (result[p].rchild() == none) {
                index child = result.size();
                result[p].rchild() = child;
                result.emplace_back(p, none, none, none);
                state = {p, child};
            } else if (p != 0) {
                throw bad_input_error(bad_input_error_type::nwk_multifurcating);
            } else {
                // A third child of the root (an unrooted Newick tree): (a,b,c) becomes
                // (a,(b,c)).
                index n = result.size();
                // In (a,b,c) the root is 0, a is 1 and b is 2. Node 3 is added with children 2 and
                // 4, node 4 receives c, and the root's right child changes from 2 to 3.
                index former = result[0].rchild();
                result.emplace_back(0, former, n + 1, none);
                result.emplace_back(n, none, none, none);
                result[former].parent() = n;
                result[0].rchild() = n;
                // The root's closing parenthesis pops this entry, so the one pushed by its opening
                // parenthesis stays behind. The check after the loop therefore accepts one
                // remaining entry when root_widened is set.
                stack.push_back({0, n});
                root_widened = true;
                state = {n, n + 1};
            }
            break;
        }
        case token_kind::rparen:
            if (stack.empty()) {
                throw bad_input_error(bad_input_error_type::nwk_mismatching_parentheses);
            }
            // A group must have two children when it closes, so "(a)" is rejected.
            if (result[state.parent].rchild() == none) {
                throw bad_input_error(bad_input_error_type::nwk_malformed);
            }
            state = stack.back();
            stack.pop_back();
            break;
        case token_kind::name:
            // A name after a closing parenthesis belongs to an inner node and is ignored. The same
            // test swallows the semicolon that ends "(a,b);".
            if (result[state.self].lchild() == none) {
                index taxon = callback(tok.name);
                result[state.self].taxon() = taxon;
            }
            break;
        case token_kind::eof:
            break;
        }
    }
    if (!(stack.empty() || (root_widened && stack.size() == 1))) {
        throw bad_input_error(bad_input_error_type::nwk_mismatching_parentheses);
    }
    return result;
}

} // namespace parsing

tree parse_nwk(const std::string &text, const index_map &indices) {
    std::vector<bool> seen(indices.size(), false);
    return parsing::parse_nwk_impl(text, [&](const std::string &name) {
        auto it = indices.find(name);
        utils::ensure(it != indices.end(), bad_input_error_type::nwk_unknown_taxon, name);
        ASSERT(it->second < seen.size());
        utils::ensure(!seen[it->second], bad_input_error_type::nwk_duplicate_taxon, name);
        seen[it->second] = true;
        return it->second;
    });
}

named_tree parse_new_nwk(const std::string &text) {
    named_tree result;
    result.tree = parsing::parse_nwk_impl(text, [&](const std::string &name) {
        index taxon = result.names.size();
        // The number is the size of names before the push, so names[taxon] and indices[name] stay
        // inverse to each other.
        bool inserted = result.indices.emplace(name, taxon).second;
        utils::ensure(inserted, bad_input_error_type::nwk_duplicate_taxon, name);
        result.names.push_back(name);
        return taxon;
    });
    return result;
}

named_bitmatrix parse_bitmatrix(std::istream &input) {
    index rows = 0;
    index cols = 0;
    input >> rows >> cols;
    input.clear();
    // Skips the rest of the header line, so that getline starts at the first row.
    input >> std::ws;
    named_bitmatrix result{bitmatrix(rows, cols), {}, {}};
    index row = 0;
    std::string line;
    while (std::getline(input, line)) {
        if (line.empty()) {
            continue;
        }
        // A row beyond the header's count is reported, never written outside the matrix.
        if (row >= rows) {
            throw bad_input_error(bad_input_error_type::bitmatrix_size_mismatch);
        }
        std::size_t pos = 0;
        auto skip_space = [&] {
            while (pos < line.size() && parsing::is_space(line[pos])) {
                ++pos;
            }
        };
        skip_space();
        // Exactly cols flags are read and the spaces between them are optional: with three
        // columns, "1 0 1 foo" and "101foo" give the same row.
        for (index col = 0; col < cols; ++col) {
            if (col > 0) {
                skip_space();
            }
            if (pos >= line.size()) {
                throw bad_input_error(bad_input_error_type::bitmatrix_size_mismatch, line);
            }
            char c = line[pos++];
            if (c != '0' && c != '1') {
                throw bad_input_error(bad_input_error_type::bitmatrix_malformed);
            }
            if (c == '1') {
                result.matrix.set(row, col, true);
            }
        }
        skip_space();
        // The name is the whole rest of the line, so it may contain spaces or digits.
        std::string name = line.substr(pos);
        utils::ensure(!name.empty(), bad_input_error_type::bitmatrix_empty_name, line);
        bool inserted = result.indices.emplace(name, row).second;
        utils::ensure(inserted, bad_input_error_type::bitmatrix_duplicate_name, name);
        result.names.push_back(name);
        ++row;
    }
    // Too many rows were caught in the loop, so this catches too few.
    if (row != rows) {
        throw bad_input_error(bad_input_error_type::bitmatrix_size_mismatch);
    }
    return result;
}

} // namespace terraces
