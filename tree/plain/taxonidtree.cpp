#include "tree/plain/taxonidtree.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace {

bool is_delimiter(char c) { return c == ':' || c == ',' || c == '(' || c == ')' || c == ';'; }

// The token from pos up to the next delimiter; pos ends on that delimiter.
std::string read_token(const std::string &text, size_t &pos) {
    const size_t start = pos;
    while (pos < text.size() && !is_delimiter(text[pos]))
        ++pos;
    return text.substr(start, pos - start);
}

template <class T>
bool parse_whole(const std::string &token, T &value) {
    if (token.empty())
        return false;
    const char *last = token.data() + token.size();
    const std::from_chars_result read = std::from_chars(token.data(), last, value);
    return read.ec == std::errc() && read.ptr == last;
}

// A node token may end in the per-class lengths "[l1/l2/...]" of a tree with one length per
// rate class: the token without them, or false when they are not such lengths.
bool strip_class_lengths(std::string &token) {
    const size_t open = token.find('[');
    if (open == std::string::npos)
        return true;
    if (token.back() != ']')
        return false;
    const std::string inside = token.substr(open + 1, token.size() - open - 2);
    size_t start = 0;
    while (true) {
        const size_t slash = inside.find('/', start);
        double length = 0;
        const std::string item = inside.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!parse_whole(item, length) || !std::isfinite(length) || length < 0)
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    token.erase(open);
    return true;
}

// An optional ":length" at pos.
bool read_length(const std::string &text, size_t &pos) {
    if (pos >= text.size() || text[pos] != ':')
        return true;
    ++pos;
    double length = 0;
    return parse_whole(read_token(text, pos), length) && std::isfinite(length) && length >= 0;
}

} // namespace

bool is_taxon_id_tree(const std::string &text, int taxa, bool rooted) {
    if (taxa < 1)
        return false;
    const int max_id = rooted ? taxa : taxa - 1;
    std::vector<char> seen(static_cast<size_t>(max_id) + 1, 0);
    int leaves = 0;
    int depth = 0;
    size_t pos = 0;
    // Whether the next item is a node (after "(" or "," or at the start) or follows one.
    bool expect_node = true;
    while (pos < text.size() && text[pos] != ';') {
        const char c = text[pos];
        if (expect_node) {
            if (c == '(') {
                ++depth;
                ++pos;
                continue;
            }
            int id = -1;
            std::string token = read_token(text, pos);
            if (!strip_class_lengths(token) || !parse_whole(token, id) || id < 0 || id > max_id || seen[id])
                return false;
            seen[id] = 1;
            ++leaves;
            if (!read_length(text, pos))
                return false;
            expect_node = false;
        } else if (c == ',') {
            if (depth == 0)
                return false;
            expect_node = true;
            ++pos;
        } else if (c == ')') {
            if (--depth < 0)
                return false;
            ++pos;
            std::string label = read_token(text, pos); // an inner node's label
            if (!strip_class_lengths(label))
                return false;
            if (!read_length(text, pos))
                return false;
        } else {
            return false;
        }
    }
    if (pos >= text.size() || depth != 0 || expect_node)
        return false;
    if (text.find_first_not_of(" \t\r\n", pos + 1) != std::string::npos)
        return false;
    // every taxon once; the root leaf of a rooted tree may be there too
    for (int id = 0; id < taxa; ++id)
        if (!seen[id])
            return false;
    return leaves == taxa || (rooted && leaves == taxa + 1);
}
