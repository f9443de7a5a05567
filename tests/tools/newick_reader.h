// A small Newick reader for tests: nodes with names, internal labels and "[&key=value,...]"
// attributes, and the splits of a tree over its leaf names, computed independently of the
// program's tree classes.
#ifndef MORVANE_TESTS_TOOLS_NEWICK_READER_H
#define MORVANE_TESTS_TOOLS_NEWICK_READER_H

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace newick_reader {

// Reads one Newick string by recursive descent and derives splits from the result, so trees can be
// compared as sets of strings. The reader's methods share one cursor into the text, and each
// leaves it just past what it consumed. Branch lengths are dropped, while names and bracketed
// attributes are kept in nodes that own their children by value. The split functions then work on
// leaf names alone, so internal labels and attributes don't affect them.
struct NewickNode {
    std::string name; // leaf name or internal label
    std::map<std::string, std::string> attributes;
    std::vector<NewickNode> children;
};

class NewickReader {
public:
    explicit NewickReader(const std::string &text) : s(text) {}
    NewickNode read() {
        NewickNode node = node_at();
        skip_length_and_comment(node);
        return node;
    }

private:
    // Stops before the node's length and attributes; the caller must consume those next, or the
    // test for ',' would look at the wrong character.
    NewickNode node_at() {
        NewickNode node;
        if (s[pos] == '(') {
            do {
                // Steps over '(' on the first pass and over ',' on later ones.
                pos++;
                node.children.push_back(node_at());
                skip_length_and_comment(node.children.back());
            } while (s[pos] == ',');
            EXPECT_EQ(s[pos], ')') << s;
            pos++;
        }
        // A leaf's name, or after ')' an inner node's label, which may be empty.
        while (pos < s.size() && std::string(",():;[").find(s[pos]) == std::string::npos)
            node.name += s[pos++];
        return node;
    }
    void skip_length_and_comment(NewickNode &node) {
        if (s[pos] == ':') {
            pos++;
            while (pos < s.size() && std::string(",();[").find(s[pos]) == std::string::npos)
                pos++;
        }
        // Runs after the length, so "A:0.1[&x=1]" keeps x.
        if (s.compare(pos, 2, "[&") == 0) {
            size_t end = s.find(']', pos);
            std::string inside = s.substr(pos + 2, end - pos - 2);
            pos = end + 1;
            std::stringstream items(inside);
            std::string item;
            while (std::getline(items, item, ',')) {
                size_t eq = item.find('=');
                // Without '=' the whole item becomes both key and value, since npos + 1 wraps to
                // 0.
                std::string value = item.substr(eq + 1);
                if (value.size() >= 2 && value.front() == '"')
                    value = value.substr(1, value.size() - 2);
                node.attributes[item.substr(0, eq)] = value;
            }
        }
    }
    std::string s;
    size_t pos = 0;
};

typedef std::set<std::string> Taxa;

inline Taxa leaves_below(const NewickNode &node) {
    if (node.children.empty())
        return {node.name};
    Taxa all;
    for (const NewickNode &child : node.children) {
        Taxa below = leaves_below(child);
        all.insert(below.begin(), below.end());
    }
    return all;
}

// A bipartition written as the side without the alphabetically first taxon.
inline std::string canonical(const Taxa &side, const Taxa &all) {
    Taxa other;
    // Sets are sorted, so both sides of a split give one text: among A, B, C, D, {A,B} and {C,D}
    // both yield "CD".
    if (side.count(*all.begin())) {
        std::set_difference(all.begin(), all.end(), side.begin(), side.end(), std::inserter(other, other.begin()));
    } else {
        other = side;
    }
    std::string text;
    for (const std::string &taxon : other)
        text += taxon;
    return text;
}

// Every node below the top with the taxa below it.
inline void for_each_clade(const NewickNode &node, const std::function<void(const NewickNode &, const Taxa &)> &visit) {
    for (const NewickNode &child : node.children) {
        visit(child, leaves_below(child));
        for_each_clade(child, visit);
    }
}

// Non-trivial splits of a tree, canonical, each once.
inline std::set<std::string> splits_of(const std::string &newick) {
    NewickNode top = NewickReader(newick).read();
    Taxa all = leaves_below(top);
    std::set<std::string> splits;
    for_each_clade(top, [&](const NewickNode &, const Taxa &below) {
        // Drops clades of one taxon or of all but one; with 4 taxa only pairs remain. The set
        // merges the two equal splits beside a two-way root.
        if (below.size() > 1 && below.size() + 1 < all.size())
            splits.insert(canonical(below, all));
    });
    return splits;
}

} // namespace newick_reader

#endif
