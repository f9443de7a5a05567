// Test helpers for the embedded library: an instance set up from PHYLIP and partition texts
// in the order the program uses, a plain Newick reader for the trees it writes, and a plain
// Fitch count over state sets, written independently of the library's bit vectors.
#ifndef MORVANE_TESTS_ELL_ELL_FIXTURE_H
#define MORVANE_TESTS_ELL_ELL_FIXTURE_H

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ell/ell.h"

namespace ell_test {

// A file name in the test folder that belongs to the running test alone: test cases run in
// parallel processes, and a shared name in the working folder lets one overwrite another's.
inline std::string ellTestPath(const std::string &name) {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string owner = info ? std::string(info->test_suite_name()) + "." + info->name() : "ell";
    for (char &c : owner)
        if (c == '/')
            c = '_';
    return ::testing::TempDir() + owner + "." + name;
}

inline std::string readFile(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string dataFile(const char *name) { return std::string(MORVANE_TEST_DATA) + "/" + name; }

// An instance loaded the way the program loads it: parse, partitions, merge columns, taxa, load.
struct LoadedInstance {
    ellInstance *tr = nullptr;
    ellAlignmentData *alignment = nullptr;
    partitionList *partitions = nullptr;

    LoadedInstance(const std::string &phylip, const std::string &partitionText, long long seed = 1)
        : LoadedInstance(ellParsePHYLIPString(phylip.c_str(), static_cast<long>(phylip.size())), partitionText,
                         seed) {}

    // From rows given directly (binary rows, which the PHYLIP reader takes for numbers).
    LoadedInstance(const std::vector<std::string> &rows, const std::string &partitionText)
        : LoadedInstance(makeRecord(rows), partitionText, 1) {}

    static ellAlignmentData *makeRecord(const std::vector<std::string> &rows) {
        ellAlignmentData *a = ellInitAlignmentData(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
        for (size_t i = 0; i < rows.size(); i++) {
            a->seqNames[i + 1] = rax_malloc_string_copy(("t" + std::to_string(i + 1)).c_str());
            for (size_t j = 0; j < rows[i].size(); j++)
                a->seqRows[i + 1][j] = static_cast<unsigned char>(rows[i][j]);
        }
        a->columnWeights = static_cast<int *>(malloc(rows[0].size() * sizeof(int)));
        for (size_t j = 0; j < rows[0].size(); j++)
            a->columnWeights[j] = 1;
        return a;
    }

    LoadedInstance(ellAlignmentData *record, const std::string &partitionText, long long seed) {
        ellInstanceAttributes attr{ELL_GAMMA, 0, 0, 0, seed, 1};
        tr = ellCreateInstance(&attr);
        alignment = record;
        if (!alignment)
            throw std::runtime_error("PHYLIP text not read");
        ellQueue parts = ellPartitionParseString(partitionText.c_str());
        if (!ellPartitionsValidate(parts, alignment))
            throw std::runtime_error("partition text refused");
        partitions = ellPartitionsCommit(parts, alignment);
        ellQueuePartitionsDestroy(&parts);
        ellAlignmentRemoveDups(alignment, partitions);
        ellTreeInitTopologyForAlignment(tr, alignment);
        if (!ellLoadAlignment(tr, alignment, partitions))
            throw std::runtime_error("alignment not loaded");
    }
    ~LoadedInstance() {
        ellPartitionsDestroy(tr, &partitions);
        ellAlignmentDataDestroy(alignment);
        ellDestroyInstance(tr);
    }
    LoadedInstance(const LoadedInstance &) = delete;
    LoadedInstance &operator=(const LoadedInstance &) = delete;

    // One start tree as the search asks for it: seed, build, reset, write from start->back.
    std::string startTree(long long seed, int radius = 6) {
        tr->seed = seed;
        ellComputeRandomizedStepwiseAdditionParsimonyTree(tr, partitions, radius);
        resetBranches(tr);
        ellTreeToNewick(tr->treeText, tr, partitions, tr->start->back, false, true, false, false, false, -2, false,
                        false);
        return std::string(tr->treeText);
    }
};

// An unrooted tree read from Newick names and parentheses (branch lengths ignored).
struct PlainTree {
    std::vector<std::string> leafName;             // node -> name ("" for inner nodes)
    std::vector<std::vector<int>> adjacent;        // node -> neighbours

    explicit PlainTree(const std::string &newick) {
        size_t pos = 0;
        parse(newick, pos, -1);
    }

    int parse(const std::string &s, size_t &pos, int parent) {
        const int node = static_cast<int>(leafName.size());
        leafName.emplace_back();
        adjacent.emplace_back();
        if (parent >= 0) {
            adjacent[node].push_back(parent);
            adjacent[parent].push_back(node);
        }
        if (s[pos] == '(') {
            pos++;
            for (;;) {
                parse(s, pos, node);
                if (s[pos] == ',') {
                    pos++;
                    continue;
                }
                if (s[pos] != ')')
                    throw std::runtime_error("bad Newick");
                pos++;
                break;
            }
        }
        std::string name;
        while (pos < s.size() && s[pos] != ',' && s[pos] != ')' && s[pos] != ';' && s[pos] != ':' && s[pos] != '\n')
            name += s[pos++];
        while (pos < s.size() && s[pos] != ',' && s[pos] != ')' && s[pos] != ';')
            pos++; // branch length
        leafName[node] = name;
        return node;
    }

    bool isLeaf(int node) const { return adjacent[node].size() == 1; }

    // The tree's non-trivial splits, each as the sorted names on the side without `anchor`.
    std::set<std::set<std::string>> splits() const {
        std::set<std::set<std::string>> result;
        std::string anchor;
        for (size_t i = 0; i < leafName.size(); i++)
            if (isLeaf(static_cast<int>(i)) && (anchor.empty() || leafName[i] < anchor))
                anchor = leafName[i];
        for (size_t a = 0; a < adjacent.size(); a++)
            for (int b : adjacent[a]) {
                if (isLeaf(static_cast<int>(a)) || isLeaf(b))
                    continue;
                std::set<std::string> side;
                collect(b, static_cast<int>(a), side);
                if (side.count(anchor))
                    continue;
                result.insert(side);
            }
        return result;
    }

    void collect(int node, int from, std::set<std::string> &side) const {
        if (isLeaf(node))
            side.insert(leafName[node]);
        for (int next : adjacent[node])
            if (next != from)
                collect(next, node, side);
    }

    int leafCount() const {
        int n = 0;
        for (size_t i = 0; i < leafName.size(); i++)
            n += isLeaf(static_cast<int>(i));
        return n;
    }
    bool isBinary() const {
        for (size_t i = 0; i < adjacent.size(); i++)
            if (!isLeaf(static_cast<int>(i)) && adjacent[i].size() != 3)
                return false;
        return true;
    }

    // Fitch count of one column: states[name] is the state set of that leaf.
    unsigned fitch(const std::map<std::string, unsigned> &states) const {
        int root = 0;
        while (isLeaf(root))
            root++;
        unsigned cost = 0;
        fitchBelow(root, -1, states, cost);
        return cost;
    }
    unsigned fitchBelow(int node, int from, const std::map<std::string, unsigned> &states, unsigned &cost) const {
        if (isLeaf(node) && from >= 0)
            return states.at(leafName[node]);
        unsigned set = ~0u;
        bool first = true;
        for (int next : adjacent[node]) {
            if (next == from)
                continue;
            const unsigned child = fitchBelow(next, node, states, cost);
            if (first) {
                set = child;
                first = false;
            } else if (set & child) {
                set &= child;
            } else {
                set |= child;
                cost++;
            }
        }
        return set;
    }
};

// State sets of DNA characters (A C G T as bits 0 to 3) and of protein characters (the
// order ARNDCQEGHILKMFPSTWYV), as a reader of these alphabets defines them.
inline unsigned dnaStateSet(char c) {
    switch (toupper(c)) {
    case 'A': return 1;
    case 'C': return 2;
    case 'G': return 4;
    case 'T': case 'U': return 8;
    case 'R': return 1 | 4;
    case 'Y': return 2 | 8;
    case 'S': return 2 | 4;
    case 'W': return 1 | 8;
    case 'K': return 4 | 8;
    case 'M': return 1 | 2;
    case 'B': return 2 | 4 | 8;
    case 'D': return 1 | 4 | 8;
    case 'H': return 1 | 2 | 8;
    case 'V': return 1 | 2 | 4;
    default: return 15;
    }
}

inline unsigned proteinStateSet(char c) {
    static const std::string order = "ARNDCQEGHILKMFPSTWYV";
    const char u = static_cast<char>(toupper(c));
    const size_t i = order.find(u);
    if (i != std::string::npos)
        return 1u << i;
    if (u == 'B')
        return (1u << order.find('N')) | (1u << order.find('D'));
    if (u == 'Z')
        return (1u << order.find('Q')) | (1u << order.find('E'));
    return (1u << 20) - 1;
}

// Names and rows of a one-block PHYLIP text (one line per sequence).
struct PlainAlignment {
    std::vector<std::string> names, rows;
    explicit PlainAlignment(const std::string &phylip) {
        std::istringstream in(phylip);
        int n = 0, m = 0;
        in >> n >> m;
        for (int i = 0; i < n; i++) {
            std::string name, row, chunk;
            in >> name;
            while (static_cast<int>(row.size()) < m && in >> chunk)
                row += chunk;
            names.push_back(name);
            rows.push_back(row);
        }
    }
};

// Plain Fitch over every column of an alignment.
inline unsigned plainFitchAll(const PlainAlignment &aln, const std::string &newick, bool dna) {
    PlainTree tree(newick);
    unsigned total = 0;
    for (size_t j = 0; j < aln.rows[0].size(); j++) {
        std::map<std::string, unsigned> states;
        for (size_t i = 0; i < aln.names.size(); i++)
            states[aln.names[i]] = dna ? dnaStateSet(aln.rows[i][j]) : proteinStateSet(aln.rows[i][j]);
        total += tree.fitch(states);
    }
    return total;
}

} // namespace ell_test

#endif
