/*
 * Rewrites the input or bootstrap trees as new text, either rooted on the branch between outgroups
 * and ingroup or reduced to the ingroup. extrait_outgroup drives the work: it reads the names,
 * asks getBranchOut for the separating branch of each tree, reroots a copy there, and puts the
 * joined text back into the channel. A branch is named by the node at its lower end.
 */
#include "dating/outgroups.h"

#include <cstdlib>
#include <iostream>

#include "dating/readers.h"
#include "dating/rooting.h"
#include "dating/treeutils.h"
#include "dating/treewriters.h"

namespace lsd {

std::vector<std::string> getOutgroup(std::istream &in, const std::string &context) {
    const int lines = getLineNumber(in);
    int k;
    if (!(in >> k))
        fatal("Error in the outgroup file, the file should begin with an integer (the number of "
              "outgroups)");
    if (k >= lines) {
        fatal("The number of given outgroups is small than the number of outgroups to read. "
              "Please change the number of outgroups to read at the first line of the outgroup "
              "file.");
    }
    std::vector<std::string> names;
    for (int i = 0; i < k; i++) names.push_back(readWord(in, context));
    return names;
}

// A node counts as its own ancestor. The walk ends at the root, whose parent is -1.
bool isAncestor(Node **nodes, int a, int b) {
    for (int x = b; x != -1; x = nodes[x]->parent)
        if (x == a) return true;
    return false;
}

bool contain(int value, const std::list<int> &list) {
    for (int x : list)
        if (x == value) return true;
    return false;
}

void concat(std::list<int> &list, std::stack<int> &stack) {
    while (!stack.empty()) {
        list.push_back(stack.top());
        stack.pop();
    }
}

// Climbs from both ends and, for two tips, stops each climb just below their common ancestor,
// which is left out. With tips 2 and 3 under node 1, and node 1 and tip 4 under root 0, the path
// from 2 to 4 is 2, 1, 4. Neither end may be the root, because each climb steps to the parent
// before testing.
std::list<int> path(const Pr *, Node **nodes, int from, int to) {
    std::list<int> list;
    std::stack<int> down;
    int a = from, b = to;
    bool climbingA = true, climbingB = true;
    while (climbingA || climbingB) {
        if (climbingA) {
            list.push_back(a);
            a = nodes[a]->parent;
            climbingA = a != to && !isAncestor(nodes, a, to);
        }
        if (climbingB) {
            down.push(b);
            b = nodes[b]->parent;
            climbingB = b != from && !isAncestor(nodes, b, from);
        }
    }
    concat(list, down);
    return list;
}

// Returns -1 if no outgroup is found in the tree and -2 if every tip is an outgroup; callers must
// test both before using the result as a node index.
int getBranchOut(const Pr *pr, Node **nodes, const std::vector<std::string> &outgroups,
                 bool &ingroupBelow) {
    const int N = pr->branchCount;
    if (outgroups.size() == 1) {
        ingroupBelow = false;
        return getPosition(nodes, outgroups[0], 0, N + 1);
    }
    if (outgroups.empty()) return -1;
    std::vector<int> found;
    for (const std::string &name : outgroups) {
        const int k = getPosition(nodes, name, 0, N + 1);
        if (k != -1) found.push_back(k);
    }
    if (found.empty()) return -1;
    int reference = -1;
    for (int t = pr->innerNodeCount; t <= N; t++)
        if (!isIn(t, found)) {
            reference = t;
            break;
        }
    if (reference == -1) return -2;
    // All paths start at the same ingroup tip, so the last node they share is the branch nearest
    // the outgroups; intersect has to keep the order. For ingroup tips 2 and 3 under node 1 and
    // outgroups 4 and 5 under the root, paths 2, 1, 4 and 2, 1, 5 share 2, 1, so b is 1. It is not
    // above 4, so the ingroup lies below it.
    std::list<int> common = path(pr, nodes, reference, found[0]);
    for (size_t k = 1; k < found.size(); k++)
        common = intersect(common, path(pr, nodes, reference, found[k]));
    const int b = common.back();
    ingroupBelow = b != found[0] && !isAncestor(nodes, b, found[0]);
    return b;
}

void extrait_outgroup(InputOutputStream *io, Pr *pr, bool bootstrapMode) {
    // The state must be cleared first, since seekg does nothing on a failed stream. Rewinding lets
    // the same outgroup text serve a run on the input trees and another on the bootstrap trees.
    io->outgroupInput->clear();
    io->outgroupInput->seekg(0);
    const std::vector<std::string> outgroups = getOutgroup(*io->outgroupInput, pr->outgroupFile);
    const int trees = bootstrapMode ? pr->bootstrapTreeCount : pr->datasetNumber;
    if (!bootstrapMode) {
        if (pr->removeOutgroups) std::cout << "Removing outgroups of tree(s) ..." << std::endl;
        else std::cout << "Reroot the tree(s) using given outgroups ..." << std::endl;
    }
    std::string result;
    for (int i = 1; i <= trees; i++) {
        pr->rooted = false;
        int topChild = -1;
        Node **nodes = tree2data(bootstrapMode ? *io->bootstrapInput : *io->treeInput, pr, topChild);
        if (!pr->rooted) nodes = unrooted2rootedS(pr, nodes, topChild);
        else computeSuc_polytomy(pr, nodes);
        const int count = pr->branchCount + 1;
        bool ingroupBelow = false;
        const int b = getBranchOut(pr, nodes, outgroups, ingroupBelow);
        int tips = 0;
        if (b == -2) myExit("The outgroups contain every tip of tree %d\n", i);
        if (b == -1) {
            std::cout << "The outgroups are not in the tree " << i << std::endl;
            result += newick(0, 0, pr, nodes, tips);
            freeNodes(nodes, count);
            continue;
        }
        Node **copy = cloneLeaves(pr, nodes, 0);
        const int r = reroot_rootedtree(b, pr, nodes, copy);
        computeSuc_polytomy(pr, copy);
        const int ingroupTop = ingroupBelow ? b : r;
        std::string text = newick(ingroupTop, ingroupTop, pr, copy, tips);
        const int allTips = pr->branchCount + 1 - pr->innerNodeCount;
        // The ingroup subtree must hold exactly the tips not listed: with 10 tips and 3 outgroups,
        // 7. A listed name absent from the tree also breaks the sum and is fatal too.
        if (static_cast<int>(outgroups.size()) + tips != allTips) {
            fatal("The outgroups do not form a monophyletic in the tree " + std::to_string(i));
        }
        if (!pr->removeOutgroups) {
            int ignored = 0;
            text = newick(0, 0, pr, copy, ignored);
        }
        freeNodes(nodes, count);
        freeNodes(copy, count);
        result += text;
    }
    // Stored only after the loop, which is still reading its trees from the text this replaces.
    if (bootstrapMode) io->setBootstrapTree(result);
    else io->setTree(result);
}

} // namespace lsd
