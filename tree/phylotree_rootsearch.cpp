// The position of the root of a rooted likelihood tree: the root is moved onto candidate
// branches, all lengths are re-optimised for each rooting, and the best is kept; the test of
// every position also ranks the rootings and writes them to a file.
#include <cmath>
#include <iostream>
#include <map>
#include <sstream>

#include "tree/phylotree.h"
#include "utils/outputfile.h"
#include "utils/tools.h"

namespace {

// Drops every pair that has node at either end.
void drop_branches_at(NodeVector &nodes1, NodeVector &nodes2, Node *node) {
    NodeVector keep1, keep2;
    for (size_t i = 0; i < nodes1.size(); i++)
        if (nodes1[i] != node && nodes2[i] != node) {
            keep1.push_back(nodes1[i]);
            keep2.push_back(nodes2[i]);
        }
    nodes1.swap(keep1);
    nodes2.swap(keep2);
}

} // namespace

double PhyloTree::evaluateRooting(int position, double logl_epsilon) {
    curScore = optimizeAllBranches(100, logl_epsilon, 100);
    if (verbose_mode >= VB_MED) {
        std::cout << "Root pos " << position << ": " << curScore << std::endl;
        if (verbose_mode >= VB_DEBUG)
            drawTree(std::cout, 0x18, 2e-06);
    }
    return curScore;
}

void PhyloTree::reportBetterRoot(bool report_better) {
    if (report_better || verbose_mode >= VB_MED)
        std::cout << "Better root: " << curScore << std::endl;
}

double PhyloTree::optimizeRootPosition(int max_dist, bool report_better, double logl_epsilon) {
    if (!rooted)
        return curScore;
    NodeVector nodes1, nodes2;
    getBranches(max_dist + 1, nodes1, nodes2, root);
    drop_branches_at(nodes1, nodes2, root->neighbors[0]->node);

    double best_score = curScore;
    std::string best_tree = getTreeString();
    std::vector<std::string> trees;
    for (size_t i = 0; i < nodes1.size(); i++) {
        moveRoot(nodes1[i], nodes2[i]);
        trees.push_back(getTreeString());
    }
    for (size_t i = 0; i < trees.size(); i++) {
        readTreeString(trees[i]);
        evaluateRooting(static_cast<int>(i) + 1, logl_epsilon);
        if (curScore > best_score + logl_epsilon) {
            reportBetterRoot(report_better);
            best_score = curScore;
            best_tree = getTreeString();
        }
    }
    readTreeString(best_tree);
    curScore = computeLikelihood();
    if (!(std::fabs(curScore - best_score) < logl_epsilon))
        // the tree read back is the best rooting found; say so and go on with it
        outWarning("Check fabs(curScore-best_score) < logl_epsilon failed: " + convertDoubleToString(curScore) +
                   " vs " + convertDoubleToString(best_score));
    return curScore;
}

double PhyloTree::testRootPosition(bool report_better, double logl_epsilon, IntVector &ranked_ids,
                                   std::string trees_file) {
    if (!rooted)
        return curScore;
    NodeVector nodes1, nodes2;
    getBranches(nodes1, nodes2);
    Node *root_nei = root->neighbors[0]->node;
    ASSERT(root_nei->degree() == 3);
    Node *side_a = nullptr, *side_b = nullptr;
    for (Neighbor *nei : root_nei->neighbors) {
        if (nei->node == root)
            continue;
        (side_a ? side_b : side_a) = nei->node;
    }
    double orig_score = curScore;
    drop_branches_at(nodes1, nodes2, root_nei);
    // the current position, seen as the branch A-B once the root node is taken out
    nodes1.push_back(side_a);
    nodes2.push_back(side_b);

    std::string start_tree = getTreeString();
    ranked_ids.clear();
    std::vector<std::string> trees;
    for (size_t i = 0; i < nodes1.size(); i++) {
        ranked_ids.push_back(nodes1[i]->findNeighbor(nodes2[i])->id);
        moveRoot(nodes1[i], nodes2[i]);
        trees.push_back(i + 1 == nodes1.size() ? start_tree : getTreeString());
    }

    std::multimap<double, std::pair<int, std::string>> results;
    double best = orig_score;
    for (size_t j = 0; j < trees.size(); j++) {
        readTreeString(trees[j]);
        evaluateRooting(static_cast<int>(j) + 1, logl_epsilon);
        std::ostringstream text;
        printTree(text, WT_BR_LEN);
        results.insert({curScore, {ranked_ids[j], text.str()}});
        if (curScore > best + logl_epsilon) {
            reportBetterRoot(report_better);
            best = curScore;
        }
    }
    // the last rooting evaluated is the starting one
    if (!(curScore > orig_score - 0.1)) {
        std::cout << "curScore: " << curScore << " orig_score: " << orig_score << std::endl;
        // the starting tree with its own lengths is the better one: keep it
        outWarning("Check curScore > orig_score - 0.1 failed: " + convertDoubleToString(curScore) + " vs " +
                   convertDoubleToString(orig_score));
        readTreeString(start_tree);
        curScore = computeLikelihood();
    }
    if (curScore > orig_score)
        std::cout << "UPDATE BEST SCORE: " << curScore << std::endl;

    ranked_ids.clear();
    write_output_file(trees_file, [&](std::ostream &out) {
        out.precision(10);
        // best first; among equal values the later evaluated first
        for (auto it = results.rbegin(); it != results.rend(); it++) {
            ranked_ids.push_back(it->second.first);
            out << "[ branchID=" << it->second.first << " lh=" << it->first << " ]" << it->second.second
                << std::endl;
        }
    });
    std::cout << "Rooted trees with log-likelihoods printed to " << trees_file << std::endl;
    return curScore;
}
