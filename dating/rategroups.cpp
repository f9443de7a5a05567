/*
 * Reads groups of branches that get their own rate and marks the branches of a tree with their
 * group number. Group 0 is the main rate, and the group at position g - 1 of rateGroups has number
 * g and multiplier rateMultipliers[g], so both lists must grow together. The groups are stored by
 * node name and resolved again on each assignment, which lets one definition serve differently
 * rooted trees. While groups are assigned, -1 temporarily marks where a subtree begins.
 */
#include "dating/rategroups.h"

#include <iostream>
#include <sstream>

#include "dating/datefile.h"
#include "dating/readers.h"
#include "dating/treeutils.h"

namespace lsd {

namespace {
// Spaces, tabs, control characters and bytes outside ASCII all count as separators.
bool printable(char c) { return c >= '!' && c <= '~'; }
} // namespace

// Returns the text's length when no printable character is left, which callers use as their end
// test.
int firstCharacter(const std::string &text, int from) {
    int i = from;
    while (i < static_cast<int>(text.size()) && !printable(text[i])) i++;
    return i;
}

// Returns the position just past the word, so stop - start is the word's length.
int lastCharacter(const std::string &text, int from) {
    int i = from;
    while (i < static_cast<int>(text.size()) && printable(text[i])) i++;
    return i;
}

void readPartitionFile(std::istream &in, Pr *pr) {
    // Slot 0 belongs to the main rate; each line then adds one multiplier and one group.
    pr->rateMultipliers.push_back(1.0);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        lineNumber++;
        int pos = 0;
        const std::string name = readWord(line, pos);
        if (name.empty()) myExit("Line %d of the partition file is empty.\n", lineNumber);
        if (firstCharacter(line, pos) >= static_cast<int>(line.size()))
            myExit("Line %d of the partition file ends after the group name: %s\n", lineNumber,
                   line.c_str());
        const double proportion = readDouble(line, pos);
        // The negated form rejects NaN as well as zero and negative values.
        if (!(proportion > 0))
            fatal("Error in the partition file: after the group name must be a positive real "
                  "which is the prior proportion of the group rate compared to the main rate. "
                  "Put 1 if you don't known about this value. Selecting appropriate value helps "
                  "to converge faster.");
        pr->rateMultipliers.push_back(proportion);
        Part *part = new Part(name);
        size_t open = line.find('{');
        size_t close = open == std::string::npos ? std::string::npos : line.find('}', open);
        // Each pair of braces is one subtree, whose first word is its root and whose other words
        // are its tips. A line ending in "{[n1] a b} {c}" gives two subtrees: n1 with tips a and
        // b, and c alone.
        while (open != std::string::npos && close != std::string::npos && open < close) {
            const std::string inside = line.substr(open + 1, close - open - 1);
            Subtree *subtree = nullptr;
            for (int start = firstCharacter(inside, 0); start < static_cast<int>(inside.size());
                 start = firstCharacter(inside, start)) {
                const int stop = lastCharacter(inside, start);
                const std::string token = inside.substr(start, stop - start);
                start = stop;
                Pair *pair;
                // Square brackets are stripped from the name and kept as a flag: for an inner root
                // they mean that the branch above it belongs to the group too.
                if (token.size() >= 2 && token.front() == '[' && token.back() == ']')
                    pair = new Pair(true, token.substr(1, token.size() - 2));
                else
                    pair = new Pair(false, token);
                if (!subtree) subtree = new Subtree(pair);
                else subtree->tips.push_back(pair);
            }
            // The Subtree is created by its first word, so empty braces leave it null.
            if (!subtree)
                myExit("Line %d of the partition file has braces without a node: %s\n",
                       lineNumber, line.c_str());
            part->subtrees.push_back(subtree);
            open = line.find('{', close);
            close = open == std::string::npos ? std::string::npos : line.find('}', open);
        }
        pr->rateGroups.push_back(part);
    }
}

// Puts every tip into one group as a subtree of its own. Inner branches stay at the main rate, and
// both multipliers start at 1.
void splitExternalBranches(Pr *pr, Node **nodes) {
    pr->rateGroups.clear();
    Part *part = new Part("externalBranches");
    for (int t = pr->innerNodeCount; t <= pr->branchCount; t++)
        part->subtrees.push_back(new Subtree(new Pair(false, nodes[t]->label)));
    pr->rateGroups.push_back(part);
    pr->rateMultipliers = {1.0, 1.0};
}

// Marks the branches below node, not node's own branch, and returns how many it changed. It
// neither enters a child marked -1, where another subtree begins, nor one already in this group.
int assignRecursive(int node, Node **nodes, int group) {
    int count = 0;
    std::vector<int> stack{node};
    while (!stack.empty()) {
        const int x = stack.back();
        stack.pop_back();
        for (int c : nodes[x]->children) {
            if (nodes[c]->rateGroup == -1 || nodes[c]->rateGroup == group) continue;
            nodes[c]->rateGroup = group;
            count++;
            stack.push_back(c);
        }
    }
    return count;
}

int assignRateGroupToSubTree(Subtree *subtree, Pr *pr, Node **nodes, int group) {
    int count = 0;
    int r = getInternalNodeId(pr, nodes, subtree->root->name);
    bool bracketed = subtree->root->bracketed;
    // An unknown root name skips the subtree without an error.
    if (r < 0) return 0;
    // An id below innerNodeCount is an inner node, so the subtree's root was named directly. The
    // listed nodes are marked before the descent, which then stops at them.
    if (r < pr->innerNodeCount) {
        for (Pair *tip : subtree->tips) {
            const int t = getInternalNodeId(pr, nodes, tip->name);
            if (t < 0) continue;
            nodes[t]->rateGroup = group;
            count++;
        }
    } else {
        // A subtree named by tips covers the tips and what lies below their common ancestor;
        // the stored subtree is left as read, so every tree gets the same groups.
        std::vector<int> named{r};
        nodes[r]->rateGroup = group;
        count++;
        for (Pair *tip : subtree->tips) {
            const int t = getInternalNodeId(pr, nodes, tip->name);
            if (t < 0) continue;
            nodes[t]->rateGroup = group;
            count++;
            named.push_back(t);
        }
        // The ancestor was found rather than named, so the branch above it is left out of the
        // group.
        r = mrca(nodes, named);
        bracketed = false;
    }
    if (bracketed) {
        count += assignRecursive(r, nodes, group);
    } else {
        for (int c : nodes[r]->children)
            if (nodes[c]->rateGroup != group) count += assignRecursive(c, nodes, group);
    }
    return count;
}

void assignRateGroupToTree(Pr *pr, Node **nodes) {
    if (pr->rateMultipliers.empty()) pr->rateMultipliers.push_back(1.0);
    if (pr->rateGroups.empty()) {
        if (pr->branchCount == 0) pr->rateMultipliers[0] = -1.0;
        return;
    }
    // Groups left from an earlier call must be cleared, because the tree may have been rooted
    // differently then.
    for (int i = 0; i <= pr->branchCount; i++) nodes[i]->rateGroup = 0;
    std::vector<int> roots;
    for (Part *part : pr->rateGroups)
        for (Subtree *subtree : part->subtrees) {
            const int r = getInternalNodeId(pr, nodes, subtree->root->name);
            if (r < 0) continue;
            if (isIn(r, roots))
                std::cout << "Warning: " << part->name
                          << " there are overlapped subtrees in the partition file" << std::endl;
            roots.push_back(r);
            // The start of every subtree is marked before any group is filled in, so that an outer
            // group cannot spread into a nested one. With B below A, group 1 starting at [A] stops
            // at B, and group 2 starting at [B] fills what lies below it.
            if (subtree->root->bracketed) nodes[r]->rateGroup = -1;
            else
                for (int c : nodes[r]->children) nodes[c]->rateGroup = -1;
        }
    int group = 1;
    for (Part *part : pr->rateGroups) {
        for (Subtree *subtree : part->subtrees) assignRateGroupToSubTree(subtree, pr, nodes, group);
        group++;
    }
    // The descents left these starting branches unassigned, so this last pass replaces the -1
    // marks with the real group numbers. Where two subtrees share a root, the later group wins.
    group = 1;
    for (Part *part : pr->rateGroups) {
        for (Subtree *subtree : part->subtrees) {
            const int r = getInternalNodeId(pr, nodes, subtree->root->name);
            if (r < 0) continue;
            if (subtree->root->bracketed) nodes[r]->rateGroup = group;
            else
                for (int c : nodes[r]->children) nodes[c]->rateGroup = group;
        }
        group++;
    }
    // Counted over distinct branches: a branch that two subtrees reach counts once.
    int covered = 0;
    // Starts at 1 because the root has no branch above it.
    for (int i = 1; i <= pr->branchCount; i++)
        if (nodes[i]->rateGroup > 0) covered++;
    // Decided afresh on every tree: a group named by common ancestors may cover every branch
    // under one rooting (a root search tries many) and not under the next.
    pr->rateMultipliers[0] = covered == pr->branchCount ? -1.0 : 1.0;
}

// Reading stops at the first word that is not a number, so "1 2.5 x 3" yields 1 and 2.5, and an
// empty line yields an empty list.
std::vector<double> read_double_from_line(const std::string &line) {
    std::istringstream in(line);
    std::vector<double> values;
    double value;
    while (in >> value) values.push_back(value);
    return values;
}

} // namespace lsd
