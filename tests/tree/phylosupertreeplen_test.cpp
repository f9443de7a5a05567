// The shared-length partitioned tree. The oracle of every likelihood here is a plain tree on
// the full taxon set per partition (a taxon missing from a partition is a row of unknown
// characters, which leaves the likelihood of the others unchanged), with the whole tree's
// lengths multiplied by the partition rate; optimised lengths are checked against a
// golden-section search over that oracle, NNI scores against the oracle on the swapped tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tests/tools/simulated_alignment.h"
#include "tests/tree/random_newick.h"
#include "tests/tree/supertree_fixtures.h"
#include "tests/utils/scratch_folder.h"
#include "model/partitionmodelplen.h"
#include "model/partitionrates.h"
#include "tree/partitions/phylosupertreeplen.h"
#include "tree/partitions/superalignmentpairwise.h"
#include "utils/checkpoint.h"

using namespace phylotree_test;
using namespace supertree_test;

namespace {

std::string treeText() {
    std::ifstream in(dataFile("primates.tre"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> farSide(Node *node, Node *dad) {
    std::set<std::string> names;
    std::function<void(Node *, Node *)> walk = [&](Node *n, Node *d) {
        if (n->isLeaf())
            names.insert(n->name);
        for (Neighbor *nei : n->neighbors)
            if (nei->node != d)
                walk(nei->node, n);
    };
    walk(node, dad);
    return names;
}

// Every branch as the names on the side without Lemur_catta, with its length.
std::map<std::set<std::string>, double> splitsOf(MTree &tree) {
    std::map<std::set<std::string>, double> splits;
    NodeVector n1, n2;
    tree.getBranches(n1, n2);
    for (size_t b = 0; b < n1.size(); b++) {
        std::set<std::string> side = farSide(n2[b], n1[b]);
        if (side.count("Lemur_catta"))
            side = farSide(n1[b], n2[b]);
        splits[side] = n1[b]->findNeighbor(n2[b])->length;
    }
    return splits;
}

// The maximiser of a unimodal f on [lo, hi] by golden section, to width tol.
double goldenMax(const std::function<double(double)> &f, double lo, double hi, double tol) {
    const double g = (std::sqrt(5.0) - 1) / 2;
    double c = hi - g * (hi - lo), d = lo + g * (hi - lo), fc = f(c), fd = f(d);
    while (hi - lo > tol) {
        if (fc > fd)
            hi = d, d = c, fd = fc, c = hi - g * (hi - lo), fc = f(c);
        else
            lo = c, c = d, fc = fd, d = lo + g * (hi - lo), fd = f(d);
    }
    return (lo + hi) / 2;
}

bool meets(const std::set<std::string> &a, const std::set<std::string> &b) {
    for (const std::string &x : a)
        if (b.count(x))
            return true;
    return false;
}

// The length of every record of the tree, by the ids of the record's owner and target.
std::map<std::pair<int, int>, double> recordLengths(MTree &tree) {
    NodeVector nodes;
    tree.getAllNodesInSubtree(tree.root, nullptr, nodes);
    std::map<std::pair<int, int>, double> lengths;
    for (Node *node : nodes)
        for (Neighbor *nei : node->neighbors)
            lengths[{node->id, nei->node->id}] = nei->length;
    return lengths;
}

// An inner branch of a tree: its index among all branches and its two ends.
struct InnerBranch {
    size_t index;
    PhyloNode *a, *c;
};

std::vector<InnerBranch> innerBranches(PhyloTree &tree) {
    NodeVector n1, n2;
    tree.getBranches(n1, n2);
    std::vector<InnerBranch> inner;
    for (size_t b = 0; b < n1.size(); b++)
        if (!n1[b]->isLeaf() && !n2[b]->isLeaf())
            inner.push_back({b, static_cast<PhyloNode *>(n1[b]), static_cast<PhyloNode *>(n2[b])});
    return inner;
}

// The NNI across (m1, m2) that exchanges m1's subtree at1 with m2's subtree at2, each record
// taking the place of the other; the same call with at1 and at2 exchanged undoes it.
void swapSubtrees(Node *m1, Node *m2, Node *at1, Node *at2) {
    auto it1 = m1->findNeighborIt(at1), it2 = m2->findNeighborIt(at2);
    Neighbor *r1 = *it1, *r2 = *it2;
    m1->updateNeighbor(it1, r2);
    at2->findNeighbor(m2)->node = m1;
    m2->updateNeighbor(it2, r1);
    at1->findNeighbor(m1)->node = m2;
}

class PlenTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        resetSettings();
    }
    void TearDown() override {
        tree.reset();
        super.reset();
        Params::getInstance().setDefaults();
        ScratchFolderTest::TearDown();
    }

    std::string phylip(const PartSpec &spec, bool fill) { return supertree_test::phylip(rows, spec, fill); }
    Alignment *readFile(const std::string &name, const std::string &text) { return readText(path(name), text); }

    // The shared-length tree over the partitions, topology of newick, one model per partition.
    void build(const std::vector<PartSpec> &parts, const std::string &newick, const std::vector<std::string> &models,
               int partition_type = 2, int threads = 1, bool rooted_whole = false) {
        specs = parts;
        model_names = models;
        filled.clear();
        std::vector<Alignment *> alns;
        for (size_t i = 0; i < specs.size(); i++) {
            alns.push_back(readFile("part" + std::to_string(i) + ".phy", phylip(specs[i], false)));
            alns.back()->name = "p" + std::to_string(i);
            alns.back()->tree_length = specs[i].given_length;
        }
        testing::internal::CaptureStdout();
        tree.reset();
        super.reset(new SuperAlignment(alns));
        tree.reset(new PhyloSuperTreePlen(super.get(), partition_type));
        testing::internal::GetCapturedStdout();
        tree->setParams(&Params::getInstance());
        std::stringstream in(newick);
        bool rooted = false;
        tree->readTree(in, rooted);
        tree->setAlignment(super.get());
        if (rooted_whole)
            tree->convertToRooted();
        tree->mapTrees();
        if (models.empty())
            return;
        for (size_t i = 0; i < tree->size(); i++) {
            PhyloTree *part = tree->at(i);
            part->setModelFactory(buildModelFactory(*part, part->aln, models[i].c_str()));
            part->setLikelihoodKernel(LK_SSE2);
            part->initializeAllPartialLh();
        }
        tree->setNumThreads(threads);
    }

    // The oracle: per partition a plain full-taxon tree with the whole tree's topology and
    // lengths times the partition's rate.
    double oracle(const std::string &newick) {
        double total = 0.0;
        for (size_t i = 0; i < specs.size(); i++)
            total += partitionOracle(newick, i, tree->part_records[i].rate);
        return total;
    }
    double partitionOracle(const std::string &newick, size_t i, double rate) {
        if (filled.size() != specs.size()) {
            filled.clear();
            for (size_t k = 0; k < specs.size(); k++)
                filled.emplace_back(readFile("full" + std::to_string(k) + ".phy", phylip(specs[k], true)));
        }
        PhyloTree full;
        readNewick(full, newick.c_str());
        full.scaleLength(rate);
        bindTree(full, filled[i].get(), model_names[i].c_str());
        return full.computeLikelihood();
    }
    std::string wholeNewick() {
        std::ostringstream out;
        out.precision(17);
        tree->printTree(out, WT_BR_LEN);
        return out.str();
    }

    Rows rows = readRows(dataFile("mb_primates.phy"));
    std::vector<PartSpec> specs;
    std::vector<std::string> model_names;
    std::vector<std::unique_ptr<Alignment>> filled; // the oracle's full-taxon partitions
    std::unique_ptr<SuperAlignment> super;
    std::unique_ptr<PhyloSuperTreePlen> tree;
};

std::set<std::string> allTaxa(const Rows &rows) {
    std::set<std::string> all;
    for (auto &row : rows)
        all.insert(row.first);
    return all;
}

// Three site ranges: all taxa; without Homo_sapiens; only the macaques and Hylobates.
std::vector<PartSpec> primateParts(const Rows &rows, double l0 = 0, double l1 = 0, double l2 = 0) {
    std::set<std::string> all = allTaxa(rows), some = all;
    some.erase("Homo_sapiens");
    std::set<std::string> few = {"M_sylvanus", "M_fascicularis", "M_mulatta", "Macaca_fuscata", "Hylobates"};
    return {{all, 0, 300, l0}, {some, 300, 600, l1}, {few, 600, 898, l2}};
}

TEST_F(PlenTest, RatesStartFromTheGivenTreeLengthsNormalisedPerSite) {
    struct Case {
        double given[2];
        int type;
        double rate[2];
    };
    // 100 and 300 sites
    const Case cases[] = {
        {{0, 0}, 2, {1, 1}},
        {{2, 1}, 2, {2 * 400.0 / 500, 1 * 400.0 / 500}},
        {{2, 1}, 1, {2 * 400.0 / 500, 1 * 400.0 / 500}},
        {{0, 3}, 2, {400.0 / 1000, 3 * 400.0 / 1000}},
    };
    for (const Case &c : cases) {
        std::set<std::string> all = allTaxa(rows);
        build({{all, 0, 100, c.given[0]}, {all, 100, 400, c.given[1]}}, treeText(), {}, c.type);
        SCOPED_TRACE(std::to_string(c.given[0]) + " " + std::to_string(c.given[1]));
        EXPECT_EQ(tree->rates_fixed, c.type == 1);
        for (int p = 0; p < 2; p++)
            EXPECT_NEAR(tree->part_records[p].rate, c.rate[p], 1e-12);
        double weighted = 100 * tree->part_records[0].rate + 300 * tree->part_records[1].rate;
        EXPECT_NEAR(weighted, 400.0, 1e-9);
    }
    tree->part_records[0].rate = 0.0;
    tree->part_records[1].logl = -5.0;
    tree->initPartitionInfo();
    EXPECT_EQ(tree->part_records[0].rate, 1.0);
    EXPECT_EQ(tree->part_records[1].logl, 0.0);
}

// Every partition branch is its rate times the whole branches that map onto it: a branch
// splitting the partition taxa as the whole branch does, both ends present.
TEST_F(PlenTest, PartitionLengthsAreRateTimesTheMergedWholeLengths) {
    std::mt19937 rng(11);
    for (int round = 0; round < 6; round++) {
        int ntaxa = 6 + round;
        random_newick::Tree shape = random_newick::random_tree(ntaxa, rng);
        rows.clear();
        for (int t = 0; t < ntaxa; t++)
            rows.push_back({shape.label(t), std::string(12, "ACGT"[t % 4])});
        std::vector<PartSpec> parts;
        for (int p = 0; p < 3; p++) {
            std::vector<std::string> names;
            for (auto &row : rows)
                names.push_back(row.first);
            std::shuffle(names.begin(), names.end(), rng);
            int keep = p == 0 ? ntaxa : 3 + static_cast<int>(rng() % (ntaxa - 2));
            parts.push_back({{names.begin(), names.begin() + keep}, 4 * p, 4 * p + 4, 0.5 + p});
        }
        build(parts, shape.newick(), {});
        SCOPED_TRACE(shape.newick());
        NodeVector w1, w2;
        tree->getBranches(w1, w2);
        for (int pass = 0; pass < 2; pass++) {
            for (size_t p = 0; p < tree->size(); p++) {
                NodeVector n1, n2;
                tree->at(p)->getBranches(n1, n2);
                EXPECT_EQ(n1.size(), 2 * specs[p].taxa.size() - 3);
                for (size_t b = 0; b < n1.size(); b++) {
                    std::set<std::string> side = farSide(n2[b], n1[b]);
                    double sum = 0.0;
                    for (size_t w = 0; w < w1.size(); w++) {
                        std::set<std::string> a = farSide(w2[w], w1[w]), rest = farSide(w1[w], w2[w]), got;
                        std::set_intersection(a.begin(), a.end(), specs[p].taxa.begin(), specs[p].taxa.end(),
                                              std::inserter(got, got.end()));
                        std::set<std::string> other;
                        std::set_intersection(rest.begin(), rest.end(), specs[p].taxa.begin(),
                                              specs[p].taxa.end(), std::inserter(other, other.end()));
                        if (got == side || other == side)
                            sum += w1[w]->findNeighbor(w2[w])->length;
                        // no image exactly where one side lacks partition taxa
                        EXPECT_EQ(static_cast<SuperNeighbor *>(w1[w]->findNeighbor(w2[w]))->hasLink(p),
                                  !got.empty() && !other.empty());
                    }
                    double expected = tree->part_records[p].rate * sum;
                    EXPECT_NEAR(n1[b]->findNeighbor(n2[b])->length, expected, 1e-12 * expected);
                    EXPECT_EQ(n2[b]->findNeighbor(n1[b])->length, n1[b]->findNeighbor(n2[b])->length);
                }
            }
            // the second pass: the same lengths from mapBranchLen after a change of the whole
            // lengths
            for (size_t w = 0; w < w1.size(); w++)
                w1[w]->findNeighbor(w2[w])->length = w2[w]->findNeighbor(w1[w])->length = 0.01 * (w + 1);
            tree->mapBranchLen();
        }
    }
}

TEST_F(PlenTest, AllTaxaEveryPartitionRatesOneEqualsTheConcatenation) {
    std::set<std::string> all = allTaxa(rows);
    const std::string model = "HKY{3}+F{0.25,0.3,0.15,0.3}+G4{0.6}";
    build({{all, 0, 400}, {all, 400, 898}}, treeText(), {model, model}, 1);
    auto whole = bindNewickTree(readAlignment("mb_primates.phy"), treeText().c_str(), model.c_str());
    double expected = whole->computeLikelihood();
    EXPECT_NEAR(tree->computeLikelihood(), expected, 1e-8 * std::fabs(expected));
    // and at every branch, through the summed branch objective
    NodeVector n1, n2;
    tree->getBranches(n1, n2);
    for (size_t b = 0; b < n1.size(); b++)
        EXPECT_NEAR(tree->computeLikelihoodBranch(static_cast<PhyloNeighbor *>(n1[b]->findNeighbor(n2[b])),
                                                  static_cast<PhyloNode *>(n1[b])),
                    expected, 1e-8 * std::fabs(expected));
}

TEST_F(PlenTest, LikelihoodWithMissingTaxaAndRatesIsTheOracleSum) {
    build(primateParts(rows, 2, 1, 0.5), treeText(), {"JC", "HKY{4}+F{0.3,0.3,0.1,0.3}+G4{0.5}", "K2P{2}"});
    double expected = oracle(wholeNewick());
    EXPECT_NEAR(tree->computeLikelihood(), expected, 1e-8 * std::fabs(expected));
    EXPECT_NEAR(tree->computeLikelihoodFromBuffer(), expected, 1e-8 * std::fabs(expected));
}

// The branch above the (Pan, Homo_sapiens) cherry: merged with Pan's branch in the partition
// without Homo_sapiens, absent from the macaque partition.
TEST_F(PlenTest, OneBranchReachesTheGoldenSectionOptimumOfTheOracle) {
    build(primateParts(rows, 2, 1, 0.5), treeText(), {"JC", "HKY{4}+F{0.3,0.3,0.1,0.3}+G4{0.5}", "K2P{2}"});
    auto branch = branchAboveCherry(*tree, "Pan");
    PhyloNode *a = branch.first, *b = branch.second;
    auto *fwd = static_cast<SuperNeighbor *>(a->findNeighbor(b));
    ASSERT_TRUE(fwd->hasLink(0));
    ASSERT_TRUE(fwd->hasLink(1));
    ASSERT_FALSE(fwd->hasLink(2));

    // derivatives against central differences of the summed objective
    tree->computeLikelihood();
    tree->current_it = fwd;
    tree->current_it_back = static_cast<PhyloNeighbor *>(b->findNeighbor(a));
    const double x = 0.05, h = 1e-4;
    double fp = tree->computeFunction(x + h), fm = tree->computeFunction(x - h), f0 = tree->computeFunction(x);
    double df, ddf;
    tree->computeFuncDerv(x, df, ddf);
    EXPECT_NEAR(df, (fp - fm) / (2 * h), 1e-5 * std::fabs(df) + 1e-6);
    EXPECT_NEAR(ddf, (fp - 2 * f0 + fm) / (h * h), 1e-3 * std::fabs(ddf));
    // a length change of 0.1 moves the images by rate times 0.1
    double img0 = fwd->link_neighbors[0]->length, img1 = fwd->link_neighbors[1]->length;
    tree->computeFunction(x + 0.1);
    EXPECT_NEAR(fwd->link_neighbors[0]->length - img0, 0.1 * tree->part_records[0].rate, 1e-12);
    EXPECT_NEAR(fwd->link_neighbors[1]->length - img1, 0.1 * tree->part_records[1].rate, 1e-12);
    tree->computeFunction(x);

    tree->optimizeOneBranch(a, b);
    double got_len = fwd->length;
    double got = tree->computeLikelihoodFromBuffer();

    auto objective = [&](double len) {
        fwd->length = b->findNeighbor(a)->length = len;
        return oracle(wholeNewick());
    };
    const double arg = goldenMax(objective, 1e-6, 0.5, 1e-7);
    double best = objective(arg);
    EXPECT_NEAR(got, best, 1e-8 * std::fabs(best));
    EXPECT_NEAR(got_len, arg, 1e-4);
    // the stored partition scores are those of the final length
    EXPECT_NEAR(got, objective(got_len), 1e-8 * std::fabs(best));
}

// An image that drifted below zero is clamped with one warning; the evaluation goes on.
TEST_F(PlenTest, NegativeImageIsClampedWithOneWarning) {
    build(primateParts(rows), treeText(), {"JC", "JC", "JC"});
    tree->computeLikelihood();
    auto branch = branchAboveCherry(*tree, "Pan");
    auto *fwd = static_cast<SuperNeighbor *>(branch.first->findNeighbor(branch.second));
    auto *back = static_cast<SuperNeighbor *>(branch.second->findNeighbor(branch.first));
    tree->current_it = fwd;
    tree->current_it_back = back;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int round = 0; round < 2; round++) {
        fwd->link_neighbors[0]->length = back->link_neighbors[0]->length = -0.5;
        double df, ddf;
        tree->computeFuncDerv(fwd->length, df, ddf);
        EXPECT_TRUE(std::isfinite(df));
        EXPECT_EQ(fwd->link_neighbors[0]->length, 0.0);
        EXPECT_EQ(back->link_neighbors[0]->length, 0.0);
    }
    std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    size_t first = said.find("Negative partition branch length");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(said.find("Negative partition branch length", first + 1), std::string::npos);
}

TEST_F(PlenTest, AllBranchesImproveAndTheStoredScoresMatchAFreshEvaluation) {
    build(primateParts(rows, 2, 1, 0.5), treeText(), {"JC", "K2P{2}+G4{0.4}", "JC"}, 2, 2);
    double before = tree->computeLikelihood();
    double after = tree->optimizeAllBranches(100, 1e-5);
    EXPECT_GT(after, before);
    tree->clearAllPartialLH();
    EXPECT_NEAR(tree->computeLikelihood(), after, 1e-8 * std::fabs(after));
    EXPECT_NEAR(oracle(wholeNewick()), after, 1e-8 * std::fabs(after));

    // the root branch of a rooted tree is never optimised
    build(primateParts(rows), treeText(), {"JC", "JC", "JC"}, 2, 1, true);
    ASSERT_TRUE(tree->rooted);
    for (Neighbor *nei : tree->root->neighbors) {
        double len = nei->length;
        tree->optimizeOneBranch(static_cast<PhyloNode *>(tree->root), static_cast<PhyloNode *>(nei->node));
        EXPECT_EQ(nei->length, len) << tree->root->name;
    }
}

// A whole-tree pass marks stale the partition records each changed length reaches, found
// through an index of the partition topologies; the same pass branch by branch outside a pass
// finds them by walking the partition trees. Both must leave the same lengths, scores and
// partition state, bit for bit, with partitions lacking taxa.
TEST_F(PlenTest, BranchPassClearsThePartitionRecordsABranchByBranchPassClears) {
    std::vector<PartSpec> parts = primateParts(rows, 2, 1, 0.5);
    parts.push_back({{"Pan", "Gorilla", "Homo_sapiens", "Pongo"}, 0, 100, 1.5});
    const std::vector<std::string> models = {"JC", "K2P{2}", "JC", "JC+G4{0.5}", "HKY{2}+F{0.3,0.2,0.2,0.3}"};
    // every record of every tree: length, then whether its vector counts as computed and its
    // subtree size
    auto state = [&]() {
        std::vector<std::map<std::pair<int, int>, std::vector<double>>> all;
        std::vector<PhyloTree *> trees = {tree.get()};
        trees.insert(trees.end(), tree->begin(), tree->end());
        for (PhyloTree *t : trees) {
            NodeVector nodes;
            t->getAllNodesInSubtree(t->root, nullptr, nodes);
            std::map<std::pair<int, int>, std::vector<double>> records;
            for (Node *node : nodes)
                for (Neighbor *nei : node->neighbors) {
                    auto *record = static_cast<PhyloNeighbor *>(nei);
                    records[{node->id, nei->node->id}] = {record->length, double(record->computed_flags),
                                                          double(record->size)};
                }
            all.push_back(records);
        }
        return all;
    };
    // with memory saving, both directions of a partition branch hold a vector: the stale ones
    // are not all taken over by the evaluations themselves
    for (int threads : {1, 3})
    for (int mem_save : {0, 1}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, memory saving " + std::to_string(mem_save));
        Params::getInstance().lh_mem_save = mem_save;
        build(parts, treeText(), models, 2, threads);
        tree->computeLikelihood();
        for (PartitionInfo &record : tree->part_records)
            record.logl = 0.0;
        NodeVector nodes, nodes2;
        tree->computeBestTraversal(nodes, nodes2);
        tree->computeLikelihoodBranch(static_cast<PhyloNode *>(nodes[0])->findNeighbor(nodes2[0]),
                                      static_cast<PhyloNode *>(nodes[0]));
        for (size_t j = 0; j < nodes.size(); j++)
            tree->optimizeOneBranch(static_cast<PhyloNode *>(nodes[j]), static_cast<PhyloNode *>(nodes2[j]), true);
        const double walked = tree->computeLikelihoodFromBuffer();
        auto walked_state = state();

        build(parts, treeText(), models, 2, threads);
        tree->computeLikelihood();
        const double indexed = tree->optimizeAllBranches(1, 1e-5);
        EXPECT_EQ(indexed, walked);
        EXPECT_EQ(tree->computeLikelihoodFromBuffer(), walked);
        EXPECT_TRUE(state() == walked_state);
        // and what the pass left computed is still right: every vector it left counted as
        // computed is, bit for bit, the vector computed afresh from the lengths now (a vector
        // depends on its subtree alone, so this holds in any order), and the score at the
        // branch the pass left current is the score there from scratch. Clearing forgets the
        // current branch: a plain rescore would evaluate at another branch and round
        // differently.
        std::vector<double> kept;
        std::vector<std::pair<PhyloNeighbor *, PhyloNode *>> current;
        for (PhyloTree *part : *tree) {
            kept.push_back(part->computeLikelihood());
            current.push_back({part->current_it, static_cast<PhyloNode *>(part->current_it_back->node)});
        }
        for (size_t p = 0; p < tree->size(); p++) {
            PhyloTree *part = tree->at(p);
            const size_t size = part->getPartialLhSize();
            std::vector<std::pair<PhyloNode *, PhyloNeighbor *>> left;
            std::vector<std::vector<double>> vectors;
            NodeVector nodes;
            part->getAllNodesInSubtree(part->root, nullptr, nodes);
            for (Node *node : nodes)
                for (Neighbor *nei : node->neighbors) {
                    auto *record = static_cast<PhyloNeighbor *>(nei);
                    if (!record->isLikelihoodComputed() || !record->partial_lh)
                        continue;
                    left.push_back({static_cast<PhyloNode *>(node), record});
                    vectors.emplace_back(record->partial_lh, record->partial_lh + size);
                }
            EXPECT_FALSE(left.empty()) << "partition " << p;
            for (size_t r = 0; r < left.size(); r++) {
                part->clearAllPartialLH();
                part->computeLikelihoodBranch(left[r].second, left[r].first);
                ASSERT_TRUE(left[r].second->isLikelihoodComputed());
                // the lanes past the last pattern hold whatever the padding computes to, NaN
                // included; a NaN never equals itself
                auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
                EXPECT_TRUE(std::equal(vectors[r].begin(), vectors[r].end(), left[r].second->partial_lh, same))
                    << "partition " << p << ", vector " << left[r].first->id << " -> " << left[r].second->node->id;
            }
            part->clearAllPartialLH();
            EXPECT_EQ(part->computeLikelihoodBranch(current[p].first, current[p].second), kept[p]) << "partition " << p;
        }
    }
}

TEST_F(PlenTest, NegativeLengthsAreRepairedAndPositiveOnesKept) {
    build(primateParts(rows), treeText(), {"JC", "JC", "JC"});
    std::string before = wholeNewick();
    EXPECT_EQ(tree->fixNegativeBranch(false), 0);
    EXPECT_EQ(wholeNewick(), before);
    NodeVector n1, n2;
    tree->getBranches(n1, n2);
    for (size_t b = 0; b < n1.size(); b++)
        n1[b]->findNeighbor(n2[b])->length = n2[b]->findNeighbor(n1[b])->length = -1.0;
    EXPECT_GT(tree->fixNegativeBranch(false), 0);
    for (size_t b = 0; b < n1.size(); b++)
        EXPECT_GE(n1[b]->findNeighbor(n2[b])->length, 0.0);
}

// The case of a partition for an inner branch counts the five branches around it without an
// image; a branch has one where the partition has taxa on both of its sides.
TEST_F(PlenTest, NNICasesCountTheBranchesWithoutPartitionTaxaOnBothSides) {
    std::set<std::string> all = allTaxa(rows);
    std::vector<PartSpec> parts = primateParts(rows);
    parts.push_back({{"Pan", "Gorilla", "Homo_sapiens", "Pongo"}, 0, 100});
    parts.push_back({{"Pan", "Homo_sapiens", "Gorilla", "Lemur_catta"}, 100, 200});
    build(parts, treeText(), {});
    std::set<int> seen;
    for (const InnerBranch &branch : innerBranches(*tree)) {
        PhyloNode *a = branch.a, *c = branch.c;
        std::vector<NNIType> types;
        tree->getNNIType(a, c, types);
        ASSERT_EQ(types.size(), tree->size());
        std::vector<std::pair<Node *, Node *>> five = {{a, c}};
        for (Neighbor *nei : a->neighbors)
            if (nei->node != c)
                five.push_back({a, nei->node});
        for (Neighbor *nei : c->neighbors)
            if (nei->node != a)
                five.push_back({c, nei->node});
        for (size_t p = 0; p < tree->size(); p++) {
            int missing = 0;
            for (auto &e : five)
                missing += !(meets(farSide(e.first, e.second), specs[p].taxa) &&
                             meets(farSide(e.second, e.first), specs[p].taxa));
            EXPECT_EQ(types[p], std::min(missing, 4));
            seen.insert(types[p]);
        }
    }
    EXPECT_EQ(seen, (std::set<int>{NO_EPS, ONE_EPS, TWO_EPS, THREE_EPS, MANY_EPS}));
}

// Both alternatives of every inner branch scored against the oracle on the swapped tree with
// the central length re-optimised by golden section; the evaluation gives the tree back
// bitwise.
TEST_F(PlenTest, NNIScoresMatchTheOracleOnTheSwappedTreeAndLeaveTheTreeAsItWas) {
    Params::getInstance().nni5 = false;
    std::vector<PartSpec> parts = primateParts(rows, 2, 1, 0.5);
    parts.push_back({{"Pan", "Homo_sapiens", "Gorilla", "Lemur_catta", "Pongo"}, 100, 200, 1.0});
    build(parts, treeText(), {"JC", "K2P{2}", "JC", "JC"});
    tree->optimizeAllBranches(2, 1e-3);
    tree->computeLikelihood();
    int checked = 0;
    for (const InnerBranch &branch : innerBranches(*tree)) {
        if (checked == 3)
            break;
        PhyloNode *a = branch.a, *c = branch.c;
        checked++;
        std::string whole_before = tree->getTreeString();
        std::vector<std::string> part_before;
        for (PhyloTree *part : *tree)
            part_before.push_back(part->getTreeString());
        double score_before = tree->computeLikelihoodFromBuffer();
        NNIMove moves[2];
        NNIMove best = tree->getBestNNIForBran(a, c, moves);
        EXPECT_EQ(tree->getTreeString(), whole_before);
        for (size_t p = 0; p < tree->size(); p++)
            EXPECT_EQ(tree->at(p)->getTreeString(), part_before[p]);
        EXPECT_EQ(tree->computeLikelihoodFromBuffer(), score_before);
        EXPECT_EQ(best.newloglh, std::max(moves[0].newloglh, moves[1].newloglh));
        EXPECT_EQ(best.swapIndex, moves[0].newloglh > moves[1].newloglh ? 1 : 2);

        for (int k = 0; k < 2; k++) {
            // the oracle: apply the swap to a copy of the whole tree, golden section on the
            // central length
            PhyloNode *x = static_cast<PhyloNode *>((*moves[k].node1Nei_it)->node);
            PhyloNode *y = static_cast<PhyloNode *>((*moves[k].node2Nei_it)->node);
            PhyloNode *m1 = moves[k].node1, *m2 = moves[k].node2;
            // the swapped whole tree as text (the same four steps again undo it)
            swapSubtrees(m1, m2, x, y);
            std::string swapped = wholeNewick();
            swapSubtrees(m1, m2, y, x);
            PhyloTree copy;
            readNewick(copy, swapped.c_str());
            // the copy's central branch: x now hangs at node2 beside node2's other subtree
            std::set<std::string> side = farSide(x, m1);
            for (Neighbor *nei : m2->neighbors)
                if (nei->node != m1 && nei->node != y)
                    for (const std::string &name : farSide(nei->node, m2))
                        side.insert(name);
            NodeVector cn1, cn2;
            copy.getBranches(cn1, cn2);
            Node *c1 = nullptr, *c2 = nullptr;
            for (size_t e = 0; e < cn1.size(); e++)
                if (farSide(cn2[e], cn1[e]) == side || farSide(cn1[e], cn2[e]) == side)
                    c1 = cn1[e], c2 = cn2[e];
            ASSERT_TRUE(c1 && c2);
            auto oracleAt = [&](double len) {
                c1->findNeighbor(c2)->length = c2->findNeighbor(c1)->length = len;
                std::ostringstream out;
                out.precision(17);
                copy.printTree(out, WT_BR_LEN);
                return oracle(out.str());
            };
            double expected = oracleAt(goldenMax(oracleAt, 1e-6, 1.0, 1e-6));
            EXPECT_NEAR(moves[k].newloglh, expected, 1e-6 * std::fabs(expected)) << "branch " << branch.index << " move " << k;
            ASSERT_EQ(moves[k].newLengths[0].size(), 1u);
        }
    }
    EXPECT_EQ(checked, 3);

    // five-branch evaluation: five lengths per move, a score at least the one-branch one,
    // the tree given back
    auto branch = branchAboveCherry(*tree, "Pan");
    NNIMove one[2];
    tree->getBestNNIForBran(branch.first, branch.second, one);
    Params::getInstance().nni5 = true;
    std::string whole_before = tree->getTreeString();
    NNIMove five[2];
    tree->getBestNNIForBran(branch.first, branch.second, five);
    EXPECT_EQ(tree->getTreeString(), whole_before);
    for (int k = 0; k < 2; k++) {
        for (const DoubleVector &len : five[k].newLengths)
            EXPECT_EQ(len.size(), 1u);
        EXPECT_GE(five[k].newloglh, one[k].newloglh - 1e-6);
    }
}

// The evaluation computes into copies of the records around the branch, so every partition
// keeps vectors that are valid for the tree as it is: each of its branches scores the
// partition's likelihood from them afterwards, and the scores of an evaluation on warm vectors
// equal those on cleared ones. Lengths and topologies come back bitwise. Partitions of every
// NNI case, with one-branch and five-branch evaluation.
TEST_F(PlenTest, NNIEvaluationKeepsEveryPartitionsVectorsValid) {
    std::vector<PartSpec> parts = primateParts(rows, 2, 1, 0.5);
    parts.push_back({{"Pan", "Gorilla", "Homo_sapiens", "Pongo"}, 0, 100, 1.5});
    parts.push_back({{"Pan", "Homo_sapiens", "Gorilla", "Lemur_catta"}, 100, 200, 1.0});
    for (bool five : {false, true}) {
        SCOPED_TRACE(five ? "five branches" : "one branch");
        Params::getInstance().nni5 = five;
        build(parts, treeText(), {"JC", "K2P{2}", "JC", "JC+G4{0.5}", "HKY{2}+F{0.3,0.2,0.2,0.3}"});
        tree->optimizeAllBranches(2, 1e-3);
        std::vector<double> reference;
        for (PhyloTree *part : *tree) {
            part->clearAllPartialLH();
            reference.push_back(part->computeLikelihood());
        }
        // both directions of every record, in the whole tree and in every partition
        auto lengths = [&]() {
            std::vector<std::map<std::pair<int, int>, double>> all = {recordLengths(*tree)};
            for (PhyloTree *part : *tree)
                all.push_back(recordLengths(*part));
            return all;
        };
        auto topologies = [&]() {
            std::vector<std::string> all = {tree->getTreeString()};
            for (PhyloTree *part : *tree)
                all.push_back(part->getTreeString());
            return all;
        };
        tree->computeLikelihood();
        std::set<int> seen;
        for (const InnerBranch &branch : innerBranches(*tree)) {
            PhyloNode *a = branch.a, *c = branch.c;
            SCOPED_TRACE("branch " + std::to_string(branch.index));
            std::vector<NNIType> types;
            tree->getNNIType(a, c, types);
            seen.insert(types.begin(), types.end());
            auto lengths_before = lengths();
            std::vector<std::string> topologies_before = topologies();
            NNIMove warm[2];
            tree->getBestNNIForBran(a, c, warm);
            EXPECT_EQ(lengths(), lengths_before);
            EXPECT_EQ(topologies(), topologies_before);
            for (size_t p = 0; p < tree->size(); p++) {
                PhyloTree *part = tree->at(p);
                NodeVector p1, p2;
                part->getBranches(p1, p2);
                for (size_t e = 0; e < p1.size(); e++) {
                    double logl = part->computeLikelihoodBranch(static_cast<PhyloNeighbor *>(p1[e]->findNeighbor(p2[e])),
                                                                static_cast<PhyloNode *>(p1[e]));
                    EXPECT_NEAR(logl, reference[p], 1e-9 * std::fabs(reference[p])) << "partition " << p;
                }
            }
            tree->clearAllPartialLH();
            for (PartitionInfo &record : tree->part_records)
                record.logl = 0.0;
            NNIMove cold[2];
            tree->getBestNNIForBran(a, c, cold);
            for (int k = 0; k < 2; k++)
                EXPECT_NEAR(warm[k].newloglh, cold[k].newloglh, 1e-9 * std::fabs(cold[k].newloglh)) << "move " << k;
        }
        EXPECT_EQ(seen, (std::set<int>{NO_EPS, ONE_EPS, TWO_EPS, THREE_EPS, MANY_EPS}));
    }
}

// Five-branch evaluation takes a partition's score only from the last of the five branches it
// holds. On partitions lacking taxa (so that some hold only a few of the five), with and
// without memory saving, on 1 and 3 threads: each move scores the oracle on the swapped tree
// with the move's five lengths, and what the same move scores on cleared vectors; a second
// evaluation repeats the first bit for bit; the partition scores the whole tree keeps
// afterwards are the partitions' own.
TEST_F(PlenTest, FiveBranchScoresTakeEachPartitionFromItsLastBranch) {
    std::vector<PartSpec> parts = primateParts(rows, 2, 1, 0.5);
    parts.push_back({{"Pan", "Gorilla", "Homo_sapiens", "Pongo"}, 0, 100, 1.5});
    parts.push_back({{"Pan", "Homo_sapiens", "Gorilla", "Lemur_catta"}, 100, 200, 1.0});
    const std::vector<std::string> models = {"JC", "K2P{2}", "JC", "JC+G4{0.5}", "HKY{2}+F{0.3,0.2,0.2,0.3}"};
    Params::getInstance().nni5 = true;
    for (int threads : {1, 3})
    for (int mem_save : {0, 1}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, memory saving " + std::to_string(mem_save));
        Params::getInstance().lh_mem_save = mem_save;
        build(parts, treeText(), models, 2, threads);
        tree->optimizeAllBranches(2, 1e-3);
        tree->computeLikelihood();
        for (const InnerBranch &branch : innerBranches(*tree)) {
            SCOPED_TRACE("branch " + std::to_string(branch.index));
            NNIMove first[2], again[2], cold[2];
            tree->getBestNNIForBran(branch.a, branch.c, first);
            tree->getBestNNIForBran(branch.a, branch.c, again);
            tree->clearAllPartialLH();
            for (PartitionInfo &record : tree->part_records)
                record.logl = 0.0;
            tree->getBestNNIForBran(branch.a, branch.c, cold);
            for (int k = 0; k < 2; k++) {
                // the oracle on the swapped tree with the move's five lengths
                PhyloNode *m1 = first[k].node1, *m2 = first[k].node2;
                Node *x = (*first[k].node1Nei_it)->node, *y = (*first[k].node2Nei_it)->node;
                swapSubtrees(m1, m2, x, y);
                std::vector<std::pair<Node *, Node *>> five = {{m1, m2}};
                for (Node *end : {static_cast<Node *>(m1), static_cast<Node *>(m2)})
                    for (Neighbor *nei : end->neighbors)
                        if (nei->node != (end == m1 ? m2 : m1))
                            five.push_back({end, nei->node});
                std::vector<double> kept;
                for (size_t e = 0; e < 5; e++) {
                    kept.push_back(five[e].first->findNeighbor(five[e].second)->length);
                    five[e].first->findNeighbor(five[e].second)->length =
                        five[e].second->findNeighbor(five[e].first)->length = first[k].newLengths[e][0];
                }
                const std::string moved = wholeNewick();
                for (size_t e = 0; e < 5; e++)
                    five[e].first->findNeighbor(five[e].second)->length =
                        five[e].second->findNeighbor(five[e].first)->length = kept[e];
                swapSubtrees(m1, m2, y, x);
                const double expected = oracle(moved);
                EXPECT_NEAR(first[k].newloglh, expected, 1e-9 * std::fabs(expected)) << "move " << k;
                EXPECT_EQ(again[k].newloglh, first[k].newloglh) << "move " << k;
                for (size_t e = 0; e < 5; e++)
                    EXPECT_EQ(again[k].newLengths[e], first[k].newLengths[e]) << "move " << k << " length " << e;
                EXPECT_NEAR(first[k].newloglh, cold[k].newloglh, 1e-9 * std::fabs(cold[k].newloglh)) << "move " << k;
            }
        }
        // a branch optimised afterwards scores every partition holding it afresh; the others
        // keep the score of the tree as it is
        auto branch = branchAboveCherry(*tree, "Pan");
        tree->optimizeOneBranch(branch.first, branch.second, true);
        double sum = 0.0;
        for (size_t p = 0; p < tree->size(); p++) {
            PhyloTree *part = tree->at(p);
            part->clearAllPartialLH();
            const double own = part->computeLikelihood();
            EXPECT_NEAR(tree->part_records[p].logl, own, 1e-9 * std::fabs(own)) << "partition " << p;
            sum += tree->part_records[p].logl;
        }
        EXPECT_EQ(tree->computeLikelihoodFromBuffer(), sum);
    }
}

TEST_F(PlenTest, AppliedMovesChangeEveryReachedPartitionLikeTheWholeTree) {
    Params::getInstance().nni5 = false;
    std::vector<PartSpec> parts = primateParts(rows, 2, 1, 0.5);
    build(parts, treeText(), {"JC", "JC", "JC"});
    tree->computeLikelihood();
    // the branch above (Pan, Homo): the macaque-and-Hylobates partition is MANY_EPS there
    auto branch = branchAboveCherry(*tree, "Pan");
    std::vector<NNIType> types;
    tree->getNNIType(branch.first, branch.second, types);
    ASSERT_EQ(types[2], MANY_EPS);
    std::string untouched = tree->at(2)->getTreeString();
    NNIMove move = tree->getBestNNIForBran(branch.first, branch.second);
    std::vector<NNIMove> moves = {move};
    tree->doNNIs(moves);
    EXPECT_EQ(tree->at(2)->getTreeString(), untouched);
    // partition 0 holds every taxon: its topology is the whole tree's, lengths rate times
    std::map<std::set<std::string>, double> want = splitsOf(*tree), got = splitsOf(*tree->at(0));
    ASSERT_EQ(got.size(), want.size());
    for (auto &split : want) {
        ASSERT_EQ(got.count(split.first), 1u);
        EXPECT_NEAR(got[split.first], tree->part_records[0].rate * split.second, 1e-12);
    }
    EXPECT_NEAR(tree->computeLikelihood(), move.newloglh, 1e-6 * std::fabs(move.newloglh));
}

TEST_F(PlenTest, ForbiddenMovesAreNotEvaluated) {
    build(primateParts(rows), treeText(), {"JC", "JC", "JC"});
    tree->computeLikelihood();
    auto branch = branchAboveCherry(*tree, "Pan");
    // a constraint holding the branch forbids both its NNIs
    setConstraint(*tree, "((Pan,Homo_sapiens),Gorilla,(Lemur_catta,Tarsius_syrichta,Saimiri_sciureus,M_sylvanus,"
                         "M_fascicularis,M_mulatta,Macaca_fuscata,Hylobates,Pongo));");
    int before = tree->nni_total;
    NNIMove best = tree->getBestNNIForBran(branch.first, branch.second);
    EXPECT_EQ(best.newloglh, -1.7976931348623157e308);
    EXPECT_EQ(best.swapIndex, 2);
    EXPECT_EQ(tree->nni_total, before);
}

// Pairwise distances: partition p sees d times its rate.
TEST_F(PlenTest, PairObjectiveSumsThePartitionsHoldingBothAtTheirRates) {
    build(primateParts(rows, 2, 1, 0.5), treeText(), {"JC", "K2P{2}", "HKY{3}+F{0.3,0.2,0.2,0.3}"});
    int s1 = -1, s2 = -1, s3 = -1;
    for (int s = 0; s < super->getNSeq(); s++) {
        if (super->getSeqName(s) == "M_mulatta")
            s1 = s;
        if (super->getSeqName(s) == "Hylobates")
            s2 = s;
        if (super->getSeqName(s) == "Homo_sapiens")
            s3 = s;
    }
    struct Case {
        int a, b;
        std::vector<int> parts;
    };
    for (const Case &c : {Case{s1, s2, {0, 1, 2}}, Case{s1, s3, {0}}}) {
        SuperAlignmentPairwisePlen pair(tree.get(), c.a, c.b);
        ASSERT_EQ(pair.part_ids, c.parts);
        for (double d : {0.01, 0.2}) {
            double f = 0.0, d1 = 0.0, d2 = 0.0;
            for (int p : c.parts) {
                AlignmentPairwise own(tree->at(p), super->taxa_index[c.a][p], super->taxa_index[c.b][p]);
                double r = tree->part_records[p].rate;
                f += own.computeFunction(d * r);
                double g1, g2;
                own.computeFuncDerv(d * r, g1, g2);
                d1 += r * g1;
                d2 += r * r * g2;
            }
            EXPECT_NEAR(pair.computeFunction(d), f, 1e-12 * std::fabs(f));
            double df, ddf;
            pair.computeFuncDerv(d, df, ddf);
            EXPECT_NEAR(df, d1, 1e-10 * std::fabs(d1) + 1e-12);
            EXPECT_NEAR(ddf, d2, 1e-10 * std::fabs(d2));
            // the chain rule itself, by central differences
            const double h = 1e-5;
            EXPECT_NEAR(df, (pair.computeFunction(d + h) - pair.computeFunction(d - h)) / (2 * h),
                        1e-5 * std::fabs(df) + 1e-6);
        }
    }
    // rates all 1: the plain sum over partitions
    for (PartitionInfo &record : tree->part_records)
        record.rate = 1.0;
    SuperAlignmentPairwisePlen scaled(tree.get(), s1, s2);
    SuperAlignmentPairwise plain(tree.get(), s1, s2);
    EXPECT_EQ(scaled.computeFunction(0.1), plain.computeFunction(0.1));
    double curvature = 0.0;
    EXPECT_EQ(tree->computeDist(s1, s2, 9.0, curvature), 9.0);
    EXPECT_EQ(tree->PhyloSuperTree::computeDist(s1, s2, 9.0, curvature), 9.0);

    // with a model the distance is the pair objective's minimum: zero slope there
    tree->part_records[1].rate = 2.0;
    tree->setModelFactory(tree->at(0)->getModelFactory());
    for (size_t p = 0; p < tree->size(); p++)
        tree->at(p)->setModelFactory(tree->at(p)->getModelFactory());
    double dist = tree->computeDist(s1, s2, 0.1, curvature);
    SuperAlignmentPairwisePlen check(tree.get(), s1, s2);
    double df, ddf;
    check.computeFuncDerv(dist, df, ddf);
    EXPECT_NEAR(df, 0.0, 1e-6 * std::fabs(ddf));
    EXPECT_GT(ddf, 0.0);
    double separate = tree->PhyloSuperTree::computeDist(s1, s2, 0.1, curvature);
    SuperAlignmentPairwise plain_check(tree.get(), s1, s2);
    plain_check.computeFuncDerv(separate, df, ddf);
    EXPECT_NEAR(df, 0.0, 1e-6 * std::fabs(ddf));
    tree->PhyloTree::setModelFactory(nullptr);
}

// Each rate maximises its partition's likelihood under the shared lengths; afterwards the
// site-weighted mean rate is 1 and the partition lengths are those before the rescaling.
TEST_F(PlenTest, GeneRatesReachEachPartitionsOptimumAndMeanOne) {
    build(primateParts(rows, 1, 1, 1), treeText(), {"JC", "K2P{2}", "JC"});
    // a start far from partition 1's optimum
    tree->part_records[1].rate = 0.4;
    tree->mapBranchLen();
    tree->computeLikelihood();
    PartitionRates rates(*tree);
    double total = rates.optimizeGeneRate(1e-6);
    double weighted = 0.0, sites = 0.0;
    for (size_t p = 0; p < tree->size(); p++) {
        double n = specs[p].end - specs[p].begin;
        weighted += n * tree->part_records[p].rate;
        sites += n;
    }
    EXPECT_NEAR(weighted, sites, 1e-9 * sites);
    // the partition trees agree with the rescaled whole tree and rates
    std::string newick = wholeNewick();
    EXPECT_NEAR(oracle(newick), total, 1e-8 * std::fabs(total));
    for (size_t p = 0; p < tree->size(); p++) {
        auto at = [&](double r) { return partitionOracle(newick, p, r); };
        const double arg = goldenMax(at, 0.01, 10.0, 1e-7);
        double best = at(arg);
        SCOPED_TRACE("partition " + std::to_string(p));
        EXPECT_NEAR(at(tree->part_records[p].rate), best, 1e-7 * std::fabs(best));
        EXPECT_NEAR(tree->part_records[p].rate, arg, 1e-2 * arg);
    }
}

TEST_F(PlenTest, FixedRatesAreNeitherCountedReportedNorCheckpointed) {
    for (int type : {1, 2}) {
        build(primateParts(rows, 2, 1, 0.5), treeText(), {"JC", "K2P", "HKY+G4"}, type);
        PartitionRates rates(*tree);
        std::ostringstream info;
        rates.writeInfo(info);
        Checkpoint checkpoint;
        rates.saveCheckpoint(checkpoint);
        int own = 0;
        for (PhyloTree *part : *tree)
            own += part->getModelFactory()->model->getNDim() + part->getModelFactory()->model->getNDimFreq() +
                   part->getModelFactory()->site_rate->getNDim();
        // K2P: 1, HKY: 1 + 3 frequencies, G4: 1
        EXPECT_EQ(own, 1 + 1 + 3 + 1);
        if (type == 1) {
            EXPECT_EQ(info.str(), "");
            EXPECT_TRUE(checkpoint.empty());
            EXPECT_EQ(rates.getNParameters(), own + tree->branchNum);
            continue;
        }
        std::ostringstream want;
        want << "Partition-specific rates: ";
        for (PartitionInfo &record : tree->part_records)
            want << " " << record.rate;
        want << std::endl;
        EXPECT_EQ(info.str(), want.str());
        EXPECT_EQ(rates.getNParameters(), own + tree->branchNum + 2);
        // the rates come back from the checkpoint, and the partition trees with them
        std::vector<double> saved;
        for (PartitionInfo &record : tree->part_records)
            saved.push_back(record.rate);
        double logl = tree->computeLikelihood();
        for (PartitionInfo &record : tree->part_records)
            record.rate = 1.0;
        tree->mapBranchLen();
        EXPECT_TRUE(rates.restoreCheckpoint(checkpoint));
        for (size_t p = 0; p < saved.size(); p++)
            EXPECT_EQ(tree->part_records[p].rate, saved[p]);
        EXPECT_NEAR(tree->computeLikelihood(), logl, 1e-10 * std::fabs(logl));
        Checkpoint empty;
        EXPECT_FALSE(rates.restoreCheckpoint(empty));
    }
}

TEST_F(PlenTest, JointOptimisationImprovesWithoutWarningsAndOneRoundSkipsIt) {
    build(primateParts(rows, 1, 1, 1), treeText(), {"JC", "K2P{2}", "HKY{2}+F{0.3,0.2,0.2,0.3}+G4{1.0}"});
    tree->computeLikelihood();
    double initial = tree->computeLikelihood();
    Params::getInstance().num_param_iterations = 1;
    PartitionRates rates(*tree);
    testing::internal::CaptureStdout();
    double skipped = rates.optimizeParameters(0, false, 0.01, 1e-4);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(skipped, initial);
    EXPECT_NE(out.find("Parameters optimization took 0 rounds ("), std::string::npos) << out;

    Params::getInstance().num_param_iterations = 100;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    double final_lh = rates.optimizeParameters(0, true, 0.01, 1e-4);
    out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ((out + err).find("WARNING"), std::string::npos) << out << err;
    EXPECT_NE(out.find("Partition-specific rates: "), std::string::npos);
    EXPECT_GT(final_lh, initial + 1.0);
    // the result is the likelihood of the tree as left, by the oracle
    EXPECT_NEAR(oracle(wholeNewick()), final_lh, 1e-6 * std::fabs(final_lh));
}

// Two partitions evolved on one tree shape, the second at three times the first's rate: the
// joint fit recovers the ratio (site-weighted mean 1: rates 0.5 and 1.5).
TEST_F(PlenTest, JointFitRecoversTheRatesOfSimulatedPartitions) {
    simulated::SimulationSpec spec;
    spec.ntaxa = 10;
    spec.nsites = 1500;
    spec.dna_model = "JC";
    spec.gamma = false;
    spec.min_branch_length = 1e-9;
    spec.seed = 3;
    spec.mean_branch_length = 0.05;
    simulated::SimulatedData slow = simulated::simulateAlignment(spec);
    spec.mean_branch_length = 0.15;
    simulated::SimulatedData fast = simulated::simulateAlignment(spec);
    ASSERT_EQ(slow.tree.splits(), fast.tree.splits());
    rows.clear();
    std::set<std::string> all;
    for (size_t i = 0; i < slow.names.size(); i++) {
        rows.push_back({slow.names[i], slow.sequences[i] + fast.sequences[i]});
        all.insert(slow.names[i]);
    }
    build({{all, 0, spec.nsites}, {all, spec.nsites, 2 * spec.nsites}}, slow.tree_newick, {"JC", "JC"});
    PartitionRates rates(*tree);
    testing::internal::CaptureStdout();
    rates.optimizeParameters(0, false, 0.01, 1e-4);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(tree->part_records[0].rate, 0.5, 0.05);
    EXPECT_NEAR(tree->part_records[1].rate, 1.5, 0.15);
}

// The model factory the pipeline gives a shared-length tree: rates and partition models in one
// checkpoint struct, the rate and linked-shape terms in the parameter count, and the refused
// thorough +I+G pass.
TEST_F(PlenTest, PartitionModelKeepsRatesAndPartitionModelsInOneStruct) {
    for (int type : {1, 2}) {
        SCOPED_TRACE("partition type " + std::to_string(type));
        Params::getInstance().link_alpha = true;
        build(primateParts(rows, 2, 1, 0.5), treeText(), {}, type);
        const std::vector<std::string> models = {"JC+G4", "K2P+G4", "HKY+G4"};
        for (size_t i = 0; i < tree->size(); i++)
            super->partitions[i]->model_name = models[i];
        testing::internal::CaptureStdout();
        auto *model = new PartitionModelPlen(Params::getInstance(), tree.get(), modelsBlock());
        testing::internal::GetCapturedStdout();
        tree->setModelFactory(model);
        tree->setModel(model->model);
        tree->setRate(model->site_rate);
        for (PhyloTree *part : *tree) {
            part->setLikelihoodKernel(LK_SSE2);
            part->initializeAllPartialLh();
        }
        Checkpoint checkpoint;
        model->setCheckpoint(&checkpoint);

        int own = 0;
        for (PhyloTree *part : *tree)
            own += part->getModelFactory()->model->getNDim() + part->getModelFactory()->model->getNDimFreq() +
                   part->getModelFactory()->site_rate->getNDim();
        // the shared branches, P - 1 rates unless fixed, and the linked shape
        EXPECT_EQ(model->getNParameters(0), own + tree->branchNum + (type == 2 ? 2 : 0) + 1);

        std::ostringstream info;
        model->writeInfo(info);
        EXPECT_EQ(info.str().empty(), type == 1);

        tree->part_records[1].rate = 1.7;
        tree->mapBranchLen();
        const double logl = tree->computeLikelihood();
        model->saveCheckpoint();
        std::vector<double> stored;
        EXPECT_EQ(checkpoint.getVector("PartitionModelPlen!part_rates", stored), type == 2);
        std::string value;
        EXPECT_TRUE(checkpoint.getString("PartitionModelPlen!linked_alpha", value));
        EXPECT_FALSE(checkpoint.getString("PartitionModel!linked_alpha", value));
        bool partition_struct = false;
        for (auto &entry : checkpoint)
            partition_struct = partition_struct || entry.first.rfind("PartitionModelPlen!p2!", 0) == 0;
        EXPECT_TRUE(partition_struct);

        // estimated rates come back with the partition lengths; fixed ones are not stored
        tree->part_records[1].rate = 0.3;
        tree->mapBranchLen();
        model->restoreCheckpoint();
        EXPECT_EQ(tree->part_records[1].rate, type == 2 ? 1.7 : 0.3);
        if (type == 2) {
            EXPECT_NEAR(tree->computeLikelihood(), logl, 1e-10 * std::fabs(logl));
        }

        EXPECT_EXIT(model->optimizeParametersGammaInvar(0), testing::ExitedWithCode(2),
                    "Thorough I\\+G parameter optimization does not work with edge-linked partition model yet");
        Params::getInstance().link_alpha = false;
    }
}

} // namespace
