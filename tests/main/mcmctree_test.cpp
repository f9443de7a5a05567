// The export for MCMCTree's approximate likelihood: gradient and Hessian against finite
// differences of an independent pruning, the branch order from the recorded root, the rooting
// record across a re-read tree, and the control file, dummy alignment and report texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main/mcmctree.h"
#include "main/timetree.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/search/morvanetree.h"
#include "utils/params.h"

using namespace phylotree_test;

namespace {

// The taxa on the far side of the branch from a seen from b, as the side without "Human", so
// that both directions of one branch give one key.
std::string splitKey(Node *a, Node *b) {
    std::set<std::string> side, all;
    std::function<void(Node *, Node *, std::set<std::string> &)> collect = [&](Node *n, Node *dad,
                                                                               std::set<std::string> &out) {
        if (n->isLeaf())
            out.insert(n->name);
        for (Neighbor *nei : n->neighbors)
            if (nei->node != dad)
                collect(nei->node, n, out);
    };
    collect(a, b, side);
    collect(a, nullptr, all);
    if (side.count("Human")) {
        std::set<std::string> rest;
        for (const std::string &name : all)
            if (!side.count(name))
                rest.insert(name);
        side = rest;
    }
    std::string key;
    for (const std::string &name : side)
        key += name + ",";
    return key;
}

void setLength(Node *a, Node *b, double length) {
    a->findNeighbor(b)->length = length;
    b->findNeighbor(a)->length = length;
}

// Finite differences of the plain pruning at the tree's lengths, per branch.
struct Differences {
    std::vector<double> perPattern; // d log L_i / dt
    double df = 0, ddf = 0, length = 0;
};

std::map<std::string, Differences> finiteDifferences(PhyloTree &tree) {
    PlainPruning oracle(tree);
    const size_t patterns = tree.aln->size();
    auto logs = [&]() {
        std::vector<double> out(patterns);
        for (size_t i = 0; i < patterns; i++)
            out[i] = oracle.patternLog(i, 1.0);
        return out;
    };
    std::map<std::string, Differences> result;
    BranchVector branches;
    tree.getBranches(branches);
    for (const auto &branch : branches) {
        Node *a = branch.first, *b = branch.second;
        const double t = a->findNeighbor(b)->length;
        const double h1 = 1e-5 * t, h2 = 1e-3 * t;
        Differences d;
        d.length = t;
        const std::vector<double> mid = logs();
        setLength(a, b, t + h1);
        const std::vector<double> up1 = logs();
        setLength(a, b, t - h1);
        const std::vector<double> down1 = logs();
        setLength(a, b, t + h2);
        const std::vector<double> up2 = logs();
        setLength(a, b, t - h2);
        const std::vector<double> down2 = logs();
        setLength(a, b, t);
        for (size_t i = 0; i < patterns; i++) {
            const double f = tree.aln->at(i).frequency;
            const double g = (up1[i] - down1[i]) / (2 * h1);
            d.perPattern.push_back(g);
            d.df += f * g;
            d.ddf += f * (up2[i] - 2 * mid[i] + down2[i]) / (h2 * h2);
        }
        result[splitKey(a, b)] = d;
    }
    return result;
}

// The branches in depth-first preorder from the root, children in neighbour-list order.
std::vector<std::string> preorderKeys(PhyloTree &tree) {
    std::vector<std::string> keys;
    std::function<void(Node *, Node *)> visit = [&](Node *n, Node *dad) {
        for (Neighbor *nei : n->neighbors)
            if (nei->node != dad) {
                keys.push_back(splitKey(n, nei->node));
                visit(nei->node, n);
            }
    };
    visit(tree.root, nullptr);
    return keys;
}

} // namespace

// Off the optimum (every length x 1.3): the gradient is the central difference of the
// log-likelihood per branch, the diagonal the second difference, the off-diagonal entries
// -sum f g g of the per-pattern differences. The rows follow the preorder from the recorded
// root; a leaf root's own branch comes last.
TEST(MCMCTreeExport, DerivativesMatchFiniteDifferencesInBranchOrder) {
    resetSettings();
    struct Case {
        const char *name;
        const char *root, *away; // recorded rooting node (a taxon, or the cherry of root's taxon)
        bool cherry;
    } cases[] = {
        {"no recorded root", nullptr, nullptr, false},
        {"inner root", "Human", nullptr, true},
        {"leaf root", "Gibbon", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BoundTree bound(referenceCases()[0], LK_SSE2);
        PhyloTree &tree = *bound.tree;
        BranchVector branches;
        tree.getBranches(branches);
        for (const auto &branch : branches)
            setLength(branch.first, branch.second, 1.3 * branch.first->findNeighbor(branch.second)->length);
        bound.logl();
        const std::map<std::string, Differences> expected = finiteDifferences(tree);
        bool leaf_root = false;
        if (c.root) {
            Node *taxon = tree.findNodeName(c.root);
            Node *node = taxon, *away = taxon->neighbors[0]->node;
            if (c.cherry) {
                node = taxon->neighbors[0]->node;
                for (Neighbor *nei : node->neighbors)
                    if (!nei->node->isLeaf())
                        away = nei->node;
            }
            tree.recordRootingNode(node, away);
            leaf_root = node->isLeaf();
            ASSERT_EQ(tree.findRootingNode(), node);
        }
        computeHessian(&tree);
        if (c.root) {
            EXPECT_EQ(tree.root, tree.findRootingNode());
        }
        Eigen::MatrixXd hessian;
        Eigen::RowVectorXd lengths, gradient;
        std::ostringstream newick;
        printMCMCFileFormat(&tree, hessian, newick, lengths, gradient, nullptr, 0, leaf_root, 0);
        std::vector<std::string> order = preorderKeys(tree);
        if (leaf_root)
            std::rotate(order.begin(), order.begin() + 1, order.end());
        const Eigen::Index B = tree.branchNum;
        ASSERT_EQ(static_cast<Eigen::Index>(order.size()), B);
        ASSERT_EQ(gradient.size(), B);
        ASSERT_EQ(hessian.rows(), B);
        ASSERT_EQ(hessian.cols(), B);
        if (leaf_root) {
            EXPECT_EQ(order.back(), splitKey(tree.findNodeName(c.root), tree.findNodeName(c.root)->neighbors[0]->node));
        }
        for (Eigen::Index j = 0; j < B; j++) {
            const Differences &dj = expected.at(order[j]);
            EXPECT_NEAR(lengths[j], dj.length, 1e-12 * dj.length) << order[j];
            EXPECT_NEAR(gradient[j], dj.df, 1e-5 * std::fabs(dj.df)) << order[j];
            EXPECT_NEAR(hessian(j, j), dj.ddf, 1e-4 * std::fabs(dj.ddf)) << order[j];
            for (Eigen::Index k = 0; k < B; k++) {
                if (k == j)
                    continue;
                const Differences &dk = expected.at(order[k]);
                double product = 0;
                for (size_t i = 0; i < dj.perPattern.size(); i++)
                    product += tree.aln->at(i).frequency * dj.perPattern[i] * dk.perPattern[i];
                EXPECT_NEAR(hessian(j, k), -product, 1e-5 * std::fabs(product)) << order[j] << " " << order[k];
                EXPECT_EQ(hessian(j, k), hessian(k, j));
            }
        }
        EXPECT_EQ(newick.str().back(), ';');
    }
}

// The node that carried the root of a rooted tree is found again after the tree is made
// unrooted, and in a fresh copy read from the unrooted text.
TEST(MCMCTreeExport, RootingNodeSurvivesUnrootingAndRereading) {
    resetSettings();
    const char *rooted = "((Human:0.1,Chimpanzee:0.1):0.05,(Gorilla:0.1,(Orangutan:0.1,Gibbon:0.1):0.05):0.05);";
    PhyloTree tree;
    std::stringstream in(rooted);
    bool is_rooted = true;
    tree.readTree(in, is_rooted);
    ASSERT_TRUE(tree.rooted);
    tree.forceConvertingToUnrooted();
    Node *node = tree.findRootingNode();
    ASSERT_NE(node, nullptr);
    // one end of the branch that joined the root's two halves, identified by the sides of
    // its branches
    auto sides = [](Node *n) {
        std::set<std::string> keys;
        for (Neighbor *nei : n->neighbors)
            keys.insert(splitKey(nei->node, n));
        return keys;
    };
    EXPECT_FALSE(node->isLeaf());
    EXPECT_EQ(sides(node).count("Gibbon,Gorilla,Orangutan,"), 1u);
    std::ostringstream text;
    tree.printTree(text, WT_BR_LEN);
    PhyloTree copy;
    copy.rooting_side_hash = tree.rooting_side_hash;
    copy.rooting_side_size = tree.rooting_side_size;
    std::stringstream again(text.str());
    bool unrooted = false;
    copy.readTree(again, unrooted);
    Node *found = copy.findRootingNode();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(sides(found), sides(node));
    // a tree without a record has no rooting node
    PhyloTree plain;
    std::stringstream third(text.str());
    plain.readTree(third, unrooted);
    EXPECT_EQ(plain.findRootingNode(), nullptr);
}

// The control file with the default settings (the parts of "20000, 100, 20000" keep their
// blanks), the dummy alignment of one site "A" per taxon and the report section.
TEST(MCMCTreeExport, ControlFileDummyAlignmentAndReportSection) {
    resetSettings();
    Params &params = Params::getInstance();
    std::string prefix = "out/run", user = "rooted.nwk";
    params.out_prefix = &prefix[0];
    params.user_file = &user[0];
    BoundTree bound(referenceCases()[0], LK_SSE2, 1, new MorvaneTree());
    std::ostringstream ctl, dummy, report;
    printMCMCTreeCtlFile(static_cast<MorvaneTree *>(bound.tree.get()), ctl, dummy, DatingSettings::fromParams(params));
    std::vector<std::string> lines;
    std::istringstream in(ctl.str());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 44u);
    const std::map<size_t, std::string> expected = {
        {0, "seed = -1"},
        {1, "seqfile = out/run.dummy.phy  * A dummy alignment only allow to run MCMCtree"},
        {2, "treefile = out/run.rooted.nwk  * Rooted newick tree with annotated fossil/tip dates"},
        {6, "hessianfile = out/run.mcmctree.hessian  * File with gradient and hessian matrix"},
        {7, ""},
        {8, ""},
        {10, "ndata = 1 * number of partitions"},
        {13, "clock = 3     * 1: global clock with equal rates; 2: independent rates; 3: correlated rates"},
        {16, "BDparas = 1,1,0.5    * birth rate, death rate, sampling priors for sampling times"},
        {27, "burnin = 20000"},
        {28, "sampfreq =  100"},
        {29, "nsample =  20000"},
        {43, ""},
    };
    for (const auto &entry : expected)
        EXPECT_EQ(lines[entry.first], entry.second) << "line " << entry.first + 1;
    EXPECT_EQ(dummy.str(), "   5   1\nHuman              A\nChimpanzee              A\nGorilla              A\n"
                           "Orangutan              A\nGibbon              A\n\n");
    exportMCMCTreeCMD(params, report);
    EXPECT_NE(report.str().find("MCMCTREE COMMAND\n--------------\n"), std::string::npos);
    EXPECT_NE(report.str().find("\nGradients and Hessians: out/run.mcmctree.hessian\n"
                                "Ctl file for MCMCTree: out/run.mcmctree.ctl\n\n"),
              std::string::npos);
    EXPECT_NE(report.str().find("You can find the tree file at: rooted.nwk\n"), std::string::npos);
    EXPECT_NE(report.str().find("\nCommand for MCMCTree: mcmctree out/run.mcmctree.ctl\n\n"), std::string::npos);
}
