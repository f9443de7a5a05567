// Trees with one branch length per rate class: the links and the Newick form of class
// lengths, the likelihood against plain trees evaluated with one class's lengths each, the
// class-length gradient against central differences and at the fitted optimum, the start
// lengths from the relative tree lengths, the tree file, the checkpoint, the parameter counts
// and the renumbering of the classes by tree length, and the fit on data whose two halves
// evolved with different branch lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/modelfactorymixlen.h"
#include "model/rateheterogeneity.h"
#include "tests/tools/simulated_alignment.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/mixtures/phylonodemixlen.h"
#include "tree/mixtures/phylotreemixlen.h"
#include "utils/checkpoint.h"

namespace {

using morvanetree_test::alignmentFromText;
using morvanetree_test::tempPath;
using phylotree_test::availableLevels;
using phylotree_test::readAlignment;

// Five primates; every branch given as [class 0 / class 1] lengths.
const char *FIVE_TAXA_TWO_CLASSES =
    "(Tarsius_syrichta[0.12/0.30]:0.2,Lemur_catta[0.20/0.05]:0.1,"
    "(Homo_sapiens[0.03/0.11]:0.1,(Pan[0.04/0.02]:0.1,Gorilla[0.06/0.16]:0.1)[0.02/0.09]:0.1)[0.08/0.01]:0.1);";

// The same topology with the lengths of one class, as a plain Newick text.
std::string classNewick(const std::vector<double> &l) {
    std::ostringstream out;
    out.precision(17);
    out << "(Tarsius_syrichta:" << l[0] << ",Lemur_catta:" << l[1] << ",(Homo_sapiens:" << l[2] << ",(Pan:" << l[3]
        << ",Gorilla:" << l[4] << "):" << l[5] << "):" << l[6] << ");";
    return out.str();
}

// A tree with class lengths, bound to the alignment and the model the way the pipeline binds it.
struct MixlenFixture {
    MixlenFixture(Alignment *aln, const std::string &newick, const std::string &model, int classes = 0,
                  int level = LK_SSE2) {
        Params &params = Params::getInstance();
        phylotree_test::useKernelLevel(level);
        tree.reset(new PhyloTreeMixlen(aln, classes));
        tree->setParams(&params);
        tree->setCheckpoint(&store);
        std::istringstream in(newick);
        bool rooted = false;
        tree->readTree(in, rooted);
        tree->setAlignment(aln);
        testing::internal::CaptureStdout();
        tree->initSettings(params);
        tree->initializeModel(params, model, phylotree_test::modelsBlock());
        tree->setLikelihoodKernel(static_cast<LikelihoodKernel>(level));
        tree->setNumThreads(1);
        tree->initializeAllPartialLh();
        testing::internal::GetCapturedStdout();
    }
    double logl() {
        tree->clearAllPartialLH();
        return tree->computeLikelihood();
    }
    Checkpoint store;
    std::unique_ptr<PhyloTreeMixlen> tree;
};

Params &mixlenSettings() {
    Params &params = morvanetree_test::searchSettings();
    params.min_branch_length = 1e-6;
    params.max_branch_length = 10.0;
    return params;
}

// Per-pattern log-likelihoods of a plain tree with the given lengths.
std::vector<double> plainPatternLogl(Alignment *aln, const std::string &newick, const std::string &model, int level) {
    std::unique_ptr<PhyloTree> plain = phylotree_test::bindNewickTree(aln, newick.c_str(), model.c_str(), level);
    std::vector<double> lh(aln->getNPattern() + 16);
    plain->clearAllPartialLH();
    plain->computeLikelihood(lh.data(), true);
    lh.resize(aln->getNPattern());
    return lh;
}

// The link of branch b (in getBranches order) in both directions.
std::pair<PhyloNeighborMixlen *, PhyloNeighborMixlen *> branchLinks(PhyloTree &tree, size_t b) {
    NodeVector nodes1, nodes2;
    tree.getBranches(nodes1, nodes2);
    return {static_cast<PhyloNeighborMixlen *>(nodes1[b]->findNeighbor(nodes2[b])),
            static_cast<PhyloNeighborMixlen *>(nodes2[b]->findNeighbor(nodes1[b]))};
}

// The slope of the log-likelihood by class c's length of one branch, by central differences of
// full evaluations; the length is put back.
double centralSlope(MixlenFixture &fx, std::pair<PhyloNeighborMixlen *, PhyloNeighborMixlen *> links, int c, double h) {
    const double len = links.first->lengths[c];
    links.first->setLength(c, len + h);
    links.second->setLength(c, len + h);
    const double up = fx.logl();
    links.first->setLength(c, len - h);
    links.second->setLength(c, len - h);
    const double down = fx.logl();
    links.first->setLength(c, len);
    links.second->setLength(c, len);
    return (up - down) / (2 * h);
}

TEST(PhyloTreeMixlen, LinksHoldOneLengthPerClassAndTheirMean) {
    PhyloNodeMixlen a(0), b(1);
    DoubleVector none, one = {0.4}, two = {0.1, 0.3};
    a.addNeighbor(&b, none);
    a.addNeighbor(&b, one);
    a.addNeighbor(&b, two);
    a.addNeighbor(&b, 0.7);
    auto *empty = static_cast<PhyloNeighborMixlen *>(a.neighbors[0]);
    auto *single = static_cast<PhyloNeighborMixlen *>(a.neighbors[1]);
    auto *pair = static_cast<PhyloNeighborMixlen *>(a.neighbors[2]);
    auto *plain = static_cast<PhyloNeighborMixlen *>(a.neighbors[3]);
    EXPECT_EQ(-1.0, empty->length);
    EXPECT_TRUE(empty->lengths.empty());
    EXPECT_EQ(0.4, single->length);
    EXPECT_TRUE(single->lengths.empty());
    EXPECT_DOUBLE_EQ(0.2, pair->length);
    EXPECT_EQ(two, pair->lengths);
    EXPECT_EQ(0.7, plain->getLength(1)); // no class lengths: the single one for every class
    DoubleVector read;
    plain->getLength(read);
    EXPECT_EQ(DoubleVector{0.7}, read); // and as the one length a copy takes
    pair->getLength(read);
    EXPECT_EQ(two, read);
    EXPECT_EQ(0.3, pair->getLength(1));

    // a snapshot of a branch without class lengths keeps its single length
    DoubleVector snapshot(3, 0.0);
    plain->getLength(snapshot, 1);
    EXPECT_EQ(0.7, snapshot[1]);
    snapshot[1] = 0.9;
    plain->setLength(snapshot, 1, 1);
    EXPECT_EQ(0.9, plain->length);
    EXPECT_TRUE(plain->lengths.empty());
    DoubleVector wide(4, 0.0);
    pair->getLength(wide, 2);
    EXPECT_EQ(0.1, wide[2]);
    EXPECT_EQ(0.3, wide[3]);
    wide = {0.0, 0.5, 0.6, 0.0};
    pair->setLength(wide, 1, 2);
    EXPECT_EQ((DoubleVector{0.5, 0.6}), pair->lengths);
    std::unique_ptr<Neighbor> copy(pair->newNeighbor());
    EXPECT_EQ(pair->lengths, static_cast<PhyloNeighborMixlen *>(copy.get())->lengths);
    plain->setLength(pair);
    EXPECT_EQ(pair->lengths, plain->lengths);
    EXPECT_EQ(pair->length, plain->length);
}

// The log-likelihood and every pattern's against sum_c p_c L_c(pattern), L_c from a plain tree
// that carries class c's lengths scaled by the category rate, at every kernel level.
TEST(PhyloTreeMixlen, LikelihoodIsTheClassMixtureOfPlainTrees) {
    Params &params = mixlenSettings();
    (void)params;
    Alignment *aln = readAlignment("mix_primates5.phy");
    const std::vector<std::vector<double>> class_lengths = {{0.12, 0.20, 0.03, 0.04, 0.06, 0.02, 0.08},
                                                            {0.30, 0.05, 0.11, 0.02, 0.16, 0.09, 0.01}};
    struct Case {
        const char *model;
        int classes;
        const char *plain_model;
    };
    const Case cases[] = {{"JC+H2{0.3,0.7}", 0, "JC"}, {"HKY{2.5}+H2{0.6,0.4}", 0, "HKY{2.5}"},
                          {"JC+G2{0.7}", 2, "JC"}};
    for (int level : availableLevels()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.model) + " at level " + std::to_string(level));
            MixlenFixture fx(aln, FIVE_TAXA_TWO_CLASSES, c.model, c.classes, level);
            ASSERT_TRUE(fx.tree->isMixlen());
            ASSERT_EQ(2, fx.tree->getMixlen());
            RateHeterogeneity *rate = fx.tree->getRate();
            std::vector<std::vector<double>> lh;
            for (int k = 0; k < 2; k++) {
                std::vector<double> scaled = class_lengths[k];
                for (double &len : scaled)
                    len *= rate->getRate(k);
                lh.push_back(plainPatternLogl(aln, classNewick(scaled), c.plain_model, level));
            }
            std::vector<double> ptn(aln->getNPattern() + 16);
            fx.tree->clearAllPartialLH();
            const double logl = fx.tree->computeLikelihood(ptn.data(), true);
            double expected = 0.0;
            for (size_t p = 0; p < size_t(aln->getNPattern()); p++) {
                const double mixed =
                    std::log(rate->getProp(0) * std::exp(lh[0][p]) + rate->getProp(1) * std::exp(lh[1][p]));
                EXPECT_NEAR(mixed, ptn[p], 1e-8 * std::fabs(mixed)) << "pattern " << p;
                expected += aln->at(p).frequency * mixed;
            }
            EXPECT_NEAR(expected, logl, 1e-8 * std::fabs(expected));
        }
    }
}

// Collapsing a near-zero inner branch leaves a tree whose arrays fit its new numbers and whose
// moved branches keep every class length: it is the multifurcating tree read from its text.
TEST(PhyloTreeMixlen, CollapsedTreeIsTheMultifurcatingTree) {
    mixlenSettings();
    Alignment *aln = readAlignment("mix_primates5.phy");
    const char *with_short =
        "(Tarsius_syrichta[0.12/0.30]:0.21,Lemur_catta[0.20/0.05]:0.125,"
        "(Homo_sapiens[0.03/0.11]:0.07,(Pan[0.04/0.02]:0.03,Gorilla[0.06/0.16]:0.11)[0.000001/0.000001]:0.000001)"
        "[0.08/0.01]:0.045);";
    const char *collapsed =
        "(Tarsius_syrichta[0.12/0.30]:0.21,Lemur_catta[0.20/0.05]:0.125,"
        "(Homo_sapiens[0.03/0.11]:0.07,Pan[0.04/0.02]:0.03,Gorilla[0.06/0.16]:0.11)[0.08/0.01]:0.045);";
    MixlenFixture fx(aln, with_short, "JC+H2{0.3,0.7}");
    PhyloTreeMixlen &tree = *fx.tree;
    ASSERT_EQ(1, tree.collapseInternalBranches(nullptr, nullptr, 1e-5));
    EXPECT_EQ(6, tree.branchNum);
    DoubleVector saved; // indexed by branch id: aborts on an id left over from the collapse
    tree.saveBranchLengths(saved);
    EXPECT_EQ(12u, saved.size());
    for (const char *name : {"Pan", "Gorilla"}) {
        Node *leaf = tree.findLeafName(name);
        auto *up = static_cast<PhyloNeighborMixlen *>(leaf->neighbors[0]);
        auto *down = static_cast<PhyloNeighborMixlen *>(up->node->findNeighbor(leaf));
        EXPECT_EQ(4, up->node->degree()) << name;
        EXPECT_EQ(up->lengths, down->lengths) << name;
        EXPECT_EQ(up->length, down->length) << name;
    }
    EXPECT_EQ((DoubleVector{0.06, 0.16}),
              static_cast<PhyloNeighborMixlen *>(tree.findLeafName("Gorilla")->neighbors[0])->lengths);
    MixlenFixture expected(aln, collapsed, "JC+H2{0.3,0.7}");
    EXPECT_NEAR(expected.logl(), fx.logl(), 1e-10 * std::fabs(expected.logl()));
}

// Equal class lengths give the plain tree of the same rate model.
TEST(PhyloTreeMixlen, EqualClassLengthsGiveThePlainTree) {
    mixlenSettings();
    Alignment *aln = readAlignment("mix_primates5.phy");
    const std::vector<double> l = {0.12, 0.20, 0.03, 0.04, 0.06, 0.02, 0.08};
    std::ostringstream equal;
    equal << "(Tarsius_syrichta[" << l[0] << "/" << l[0] << "/" << l[0] << "]:1,Lemur_catta[" << l[1] << "/" << l[1]
          << "/" << l[1] << "]:1,(Homo_sapiens[" << l[2] << "/" << l[2] << "/" << l[2] << "]:1,(Pan[" << l[3] << "/"
          << l[3] << "/" << l[3] << "]:1,Gorilla[" << l[4] << "/" << l[4] << "/" << l[4] << "]:1)[" << l[5] << "/"
          << l[5] << "/" << l[5] << "]:1)[" << l[6] << "/" << l[6] << "/" << l[6] << "]:1);";
    for (const char *model : {"GTR{1,3,1,1,3}+G3{0.5}", "GTR{1,3,1,1,3}+R3{0.2,0.3,0.3,1,0.5,2.2}"}) {
        SCOPED_TRACE(model);
        MixlenFixture fx(aln, equal.str(), model, 3);
        std::unique_ptr<PhyloTree> plain = phylotree_test::bindNewickTree(aln, classNewick(l).c_str(), model);
        plain->clearAllPartialLH();
        const double expected = plain->computeLikelihood();
        EXPECT_NEAR(expected, fx.logl(), 1e-8 * std::fabs(expected));
    }
}

// The kernels' gradient over the class lengths of one branch against central differences of
// the full evaluation.
TEST(PhyloTreeMixlen, ClassGradientMatchesCentralDifferences) {
    mixlenSettings();
    Alignment *aln = readAlignment("mix_primates5.phy");
    MixlenFixture fx(aln, FIVE_TAXA_TWO_CLASSES, "HKY{2.5}+H2{0.3,0.7}");
    PhyloTreeMixlen &tree = *fx.tree;
    for (size_t b = 0; b < 7; b++) {
        auto links = branchLinks(tree, b);
        tree.clearAllPartialLH(); // forgets the current branch
        tree.current_it = links.first;
        tree.current_it_back = links.second;
        tree.theta_computed = false;
        std::vector<double> x = {0.0, links.first->lengths[0], links.first->lengths[1]}, g(3);
        const double f = tree.derivativeFunk(x.data(), g.data());
        const double logl = fx.logl();
        EXPECT_NEAR(-logl, f, 1e-8 * std::fabs(f));
        for (int c = 0; c < 2; c++) {
            const double numeric = centralSlope(fx, links, c, 1e-5);
            EXPECT_NEAR(numeric, -g[c + 1], 1e-5 * std::max(1.0, std::fabs(numeric))) << "branch " << b << " class " << c;
        }
    }
}

// After the fit every class length that is not at a bound has a zero slope, whatever optimiser,
// also where the rate model's categories have rates other than 1 (which multiply the class
// lengths) and where invariable sites are a class of their own.
TEST(PhyloTreeMixlen, FittedClassLengthsHaveZeroGradient) {
    for (const char *model : {"JC+H2{0.4,0.6}", "JC+R2{0.4,0.5,0.6,1.3333333333333333}",
                              "JC+I{0.2}+R2{0.4,0.5,0.6,1.3333333333333333}"})
    for (const char *algorithm : {"EM", "BFGS", "BFGS-B", "newton"}) {
        SCOPED_TRACE(std::string(model) + " " + algorithm);
        Params &params = mixlenSettings();
        params.optimize_alg_mixlen = algorithm;
        Alignment *aln = readAlignment("mix_primates5.phy");
        MixlenFixture fx(aln, FIVE_TAXA_TWO_CLASSES, model);
        PhyloTreeMixlen &tree = *fx.tree;
        const double before = fx.logl();
        testing::internal::CaptureStdout();
        // the EM moves little per visit where the classes overlap: a second fit goes on from the first
        tree.optimizeAllBranches(100, 1e-6, 100);
        const double after = tree.optimizeAllBranches(100, 1e-6, 100);
        testing::internal::GetCapturedStdout();
        EXPECT_GT(after, before);
        EXPECT_NEAR(after, fx.logl(), 1e-6);
        // Newton and BFGS shorten the whole step of a branch whose other class stops at the
        // lower bound, so only their branches with both classes inside are at an optimum
        const bool whole_steps = std::string(algorithm) == "newton" || std::string(algorithm) == "BFGS";
        for (size_t b = 0; b < 7; b++) {
            auto links = branchLinks(tree, b);
            const bool at_bound = links.first->lengths[0] < 1e-4 || links.first->lengths[1] < 1e-4;
            for (int c = 0; c < 2; c++) {
                if (links.first->lengths[c] < 1e-4 || (whole_steps && at_bound))
                    continue; // at the lower bound
                EXPECT_NEAR(0.0, centralSlope(fx, links, c, 1e-6), 0.05) << "branch " << b << " class " << c;
            }
            // the single length is the weighted mean of the class lengths
            const double mean = tree.getRate()->getProp(0) * links.first->lengths[0] +
                                tree.getRate()->getProp(1) * links.first->lengths[1];
            EXPECT_NEAR(mean, links.first->length, 1e-12);
        }
    }
}

// The start lengths of a tree read with single lengths: each class's length is its ratio
// times the single length (at least the minimum), the single length their weighted mean.
TEST(PhyloTreeMixlen, ClassLengthsStartFromTheRelativeTreeLengths) {
    Params &params = mixlenSettings();
    params.min_branch_length = 0.02;
    Alignment *aln = readAlignment("mix_primates5.phy");
    MixlenFixture fx(aln, classNewick({0.1, 0.2, 0.01, 0.04, 0.06, 0.02, 0.08}), "JC+H2{0.3,0.7}");
    PhyloTreeMixlen &tree = *fx.tree;
    std::vector<double> single;
    for (size_t b = 0; b < 7; b++)
        single.push_back(branchLinks(tree, b).first->length);
    tree.relative_treelen = {0.5, 1.5};
    tree.initializeMixBranches();
    for (size_t b = 0; b < 7; b++) {
        SCOPED_TRACE("single length " + std::to_string(single[b]));
        auto links = branchLinks(tree, b);
        // 0.1 gives (0.05, 0.15); 0.01 gives the minimum for both classes
        const DoubleVector expected = {std::max(0.02, 0.5 * single[b]), std::max(0.02, 1.5 * single[b])};
        EXPECT_EQ(expected, links.first->lengths);
        EXPECT_EQ(expected, links.second->lengths);
        EXPECT_NEAR(0.3 * expected[0] + 0.7 * expected[1], links.first->length, 1e-15);
        EXPECT_EQ(links.first->length, links.second->length);
    }
}

// The initial free-rate fit gives a tree read without class lengths its class lengths: class c's
// tree length is the fitted rate c times the tree length, and the rate model takes the fitted
// proportions (read back from the fit's own report line).
TEST(PhyloTreeMixlen, InitialisationGivesEveryBranchItsClassLengths) {
    mixlenSettings();
    Alignment *aln = readAlignment("mb_primates.phy");
    std::ifstream tree_in(phylotree_test::dataFile("primates.tre"));
    std::string newick;
    std::getline(tree_in, newick);
    MixlenFixture fx(aln, newick, "JC+H2");
    PhyloTreeMixlen &tree = *fx.tree;
    EXPECT_TRUE(tree.relative_treelen.empty());
    std::cout.precision(12);
    testing::internal::CaptureStdout();
    tree.initializeMixlen(0.01, true);
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_EQ(2u, tree.relative_treelen.size());
    double p[2], r[2];
    const size_t at = console.find("Site proportion and rates:");
    ASSERT_NE(std::string::npos, console.find("Initial LogL: "));
    ASSERT_NE(std::string::npos, at);
    ASSERT_EQ(4, std::sscanf(console.c_str() + at, "Site proportion and rates: (%lf,%lf) (%lf,%lf)", &p[0], &r[0], &p[1],
                             &r[1]))
        << console;
    ASSERT_NE(std::string::npos, console.find("relative_treelen:"));
    std::cout.precision(6);
    // the ratio of the class tree lengths is that of the rates
    EXPECT_NEAR(r[1] / r[0], tree.relative_treelen[1] / tree.relative_treelen[0], 1e-9 * r[1] / r[0]);
    EXPECT_NEAR(p[0], tree.getRate()->getProp(0), 1e-10);
    EXPECT_NEAR(p[1], tree.getRate()->getProp(1), 1e-10);
    DoubleVector lengths;
    tree.treeLengths(lengths);
    ASSERT_EQ(2u, lengths.size());
    // the class tree lengths are the relative tree lengths where no branch is at the minimum
    EXPECT_NEAR(tree.relative_treelen[0], lengths[0], 1e-3 * lengths[0]);
    EXPECT_NEAR(tree.relative_treelen[1], lengths[1], 1e-3 * lengths[1]);
    NodeVector nodes1, nodes2;
    tree.getBranches(nodes1, nodes2);
    for (size_t b = 0; b < nodes1.size(); b++)
        EXPECT_EQ(2u, branchLinks(tree, b).first->lengths.size());
    // a second call finds the lengths in place
    DoubleVector before;
    tree.saveBranchLengths(before);
    testing::internal::CaptureStdout();
    tree.initializeMixlen(0.01, true);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    DoubleVector after;
    tree.saveBranchLengths(after);
    EXPECT_EQ(before, after);
}

// The tree file: the combined tree with bracketed class lengths and the mean, then one tree per
// class; each reads back with the same lengths.
TEST(PhyloTreeMixlen, TreeFileHoldsTheCombinedTreeAndOneTreePerClass) {
    Params &params = mixlenSettings();
    Alignment *aln = readAlignment("mix_primates5.phy");
    MixlenFixture fx(aln, FIVE_TAXA_TWO_CLASSES, "JC+H2{0.3,0.7}");
    PhyloTreeMixlen &tree = *fx.tree;
    tree.printResultTree();
    std::ifstream in(std::string(params.out_prefix) + ".treefile");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(3u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("[0.1200000000/0.3000000000]:"));
    EXPECT_EQ(std::string::npos, lines[1].find('['));
    EXPECT_NE(std::string::npos, lines[1].find("Tarsius_syrichta:0.1200000000"));
    EXPECT_NE(std::string::npos, lines[2].find("Tarsius_syrichta:0.3000000000"));
    const double logl = fx.logl();
    // the combined tree reads back with the same class lengths and likelihood
    MixlenFixture back(aln, lines[0], "JC+H2{0.3,0.7}");
    EXPECT_NEAR(logl, back.logl(), 1e-8 * std::fabs(logl));
    // and the tree string of the checkpoint as well
    back.tree->readTreeString(tree.getTreeString());
    EXPECT_NEAR(logl, back.logl(), 1e-8 * std::fabs(logl));
    ASSERT_EQ(2u, back.tree->relative_treelen.size());
    DoubleVector lengths;
    tree.treeLengths(lengths);
    EXPECT_NEAR(lengths[1], back.tree->relative_treelen[1], 1e-9);
    // a plain copy of one class has that class's lengths
    for (int c = 0; c < 2; c++) {
        PhyloTree copy;
        copy.copyPhyloTreeMixlen(&tree, c);
        EXPECT_NEAR(lengths[c], copy.treeLength(), 1e-12);
    }
}

TEST(PhyloTreeMixlen, TreeFileThatCannotBeWrittenIsFatal) {
    Params &params = mixlenSettings();
    static std::string prefix = tempPath("no_such_folder/run");
    params.out_prefix = &prefix[0];
    Alignment *aln = readAlignment("mix_primates5.phy");
    MixlenFixture fx(aln, FIVE_TAXA_TWO_CLASSES, "JC+H2{0.3,0.7}");
    EXPECT_EXIT(fx.tree->printResultTree(), testing::ExitedWithCode(2), "Cannot write to file .*no_such_folder/run.treefile");
}

// The checkpoint struct carries the class count; the relative tree lengths and the class
// lengths come back.
TEST(PhyloTreeMixlen, CheckpointKeepsClassLengthsAndRelativeTreeLengths) {
    mixlenSettings();
    Alignment *aln = readAlignment("mix_primates5.phy");
    MixlenFixture fx(aln, FIVE_TAXA_TWO_CLASSES, "JC+H2{0.3,0.7}");
    fx.tree->relative_treelen = {0.55, 0.74};
    fx.tree->saveCheckpoint();
    EXPECT_TRUE(fx.store.hasKeyPrefix("PhyloTreeMixlen2!relative_treelen"));
    EXPECT_TRUE(fx.store.hasKeyPrefix("PhyloTreeMixlen2!newick"));
    const double logl = fx.logl();

    MixlenFixture restored(aln, classNewick({0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}), "JC+H2{0.3,0.7}");
    restored.tree->setCheckpoint(&fx.store);
    restored.tree->restoreCheckpoint();
    EXPECT_EQ((DoubleVector{0.55, 0.74}), restored.tree->relative_treelen);
    EXPECT_NEAR(logl, restored.logl(), 1e-8 * std::fabs(logl));

    // a tree saved as an ordinary tree is found under the ordinary struct
    Checkpoint plain_store;
    std::unique_ptr<PhyloTree> plain =
        phylotree_test::bindNewickTree(aln, classNewick({0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2}).c_str(), "JC");
    plain->setCheckpoint(&plain_store);
    plain->PhyloTree::saveCheckpoint();
    MixlenFixture from_plain(aln, classNewick({0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}), "JC+H2{0.3,0.7}");
    from_plain.tree->freeNode();
    from_plain.tree->root = nullptr;
    from_plain.tree->setCheckpoint(&plain_store);
    from_plain.tree->restoreCheckpoint();
    ASSERT_TRUE(from_plain.tree->root);
    EXPECT_NEAR(1.4, from_plain.tree->treeLength(), 1e-9);
}

TEST(PhyloTreeMixlen, FactoryCountsTheClassLengths) {
    mixlenSettings();
    Alignment *aln = readAlignment("mb_primates.phy");
    std::ifstream tree_in(phylotree_test::dataFile("primates.tre"));
    std::string newick;
    std::getline(tree_in, newick);
    for (int classes : {2, 3}) {
        const std::string model = "GTR+H" + std::to_string(classes);
        MixlenFixture fx(aln, newick, model);
        ModelFactory *factory = fx.tree->getModelFactory();
        const int plain = factory->ModelFactory::getNParameters(0);
        const int branches = fx.tree->branchNum;
        EXPECT_EQ(21, branches);
        EXPECT_EQ(plain + branches * (classes - 1), factory->getNParameters(0));
        EXPECT_EQ(factory->ModelFactory::getNParameters(2) + classes - 1, factory->getNParameters(2));
        EXPECT_EQ(factory->ModelFactory::getNParameters(1), factory->getNParameters(1));
    }
}

// A tree of the ordinary kind cannot take the factory of class lengths.
TEST(PhyloTreeMixlen, FactoryRefusesAnOrdinaryTree) {
    mixlenSettings();
    Alignment *aln = readAlignment("mix_primates5.phy");
    EXPECT_EXIT(
        {
            MorvaneTree plain(aln);
            phylotree_test::readNewick(plain, classNewick({0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}).c_str());
            plain.setAlignment(aln);
            std::string name = "JC+H3";
            ModelFactoryMixlen factory(Params::getInstance(), name, &plain, phylotree_test::modelsBlock());
        },
        testing::ExitedWithCode(2), "Please add '-mixlen 3' option into the command line");
}

// Classes with tree lengths (2.0, 0.5, 1.0) become (0.5, 1.0, 2.0): the order (1, 2, 0)
// carries every branch's lengths and the weights; the likelihood stays.
TEST(PhyloTreeMixlen, ClassesAreRenumberedByAscendingTreeLength) {
    mixlenSettings();
    Alignment *aln = readAlignment("mix_primates5.phy");
    // class tree lengths 2.0, 0.5, 1.0 over the seven branches
    const std::vector<std::vector<double>> l = {{0.5, 0.3, 0.2, 0.3, 0.2, 0.3, 0.2},
                                                {0.1, 0.1, 0.05, 0.05, 0.1, 0.05, 0.05},
                                                {0.2, 0.2, 0.1, 0.1, 0.2, 0.1, 0.1}};
    std::vector<std::string> items(7);
    for (int b = 0; b < 7; b++) {
        std::ostringstream s;
        s << "[" << l[0][b] << "/" << l[1][b] << "/" << l[2][b] << "]:1";
        items[b] = s.str();
    }
    const std::string newick = "(Tarsius_syrichta" + items[0] + ",Lemur_catta" + items[1] + ",(Homo_sapiens" +
                               items[2] + ",(Pan" + items[3] + ",Gorilla" + items[4] + ")" + items[5] + ")" +
                               items[6] + ");";
    MixlenFixture fx(aln, newick, "JC+H3{0.2,0.3,0.5}");
    PhyloTreeMixlen &tree = *fx.tree;
    tree.curScore = fx.logl();
    const double logl = tree.curScore;
    DoubleVector before;
    tree.saveBranchLengths(before);
    auto *factory = static_cast<ModelFactoryMixlen *>(tree.getModelFactory());
    testing::internal::CaptureStdout();
    const std::string result = factory->sortClassesByTreeLength();
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ("Reordering classes by tree lengths\n", console);
    EXPECT_NEAR(0.3, tree.getRate()->getProp(0), 1e-15);
    EXPECT_NEAR(0.5, tree.getRate()->getProp(1), 1e-15);
    EXPECT_NEAR(0.2, tree.getRate()->getProp(2), 1e-15);
    DoubleVector after;
    tree.saveBranchLengths(after);
    const int order[] = {1, 2, 0};
    for (size_t b = 0; b < before.size(); b += 3)
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(before[b + order[c]], after[b + c]);
    EXPECT_NEAR(logl, fx.logl(), 1e-8 * std::fabs(logl));
    DoubleVector lengths;
    tree.treeLengths(lengths);
    EXPECT_NEAR(0.5, lengths[0], 1e-12);
    EXPECT_NEAR(1.0, lengths[1], 1e-12);
    EXPECT_NEAR(2.0, lengths[2], 1e-12);
    EXPECT_EQ(tree.getTreeString(), result);
    // in order already: nothing is said and nothing changes
    testing::internal::CaptureStdout();
    EXPECT_EQ(tree.getTreeString(), factory->sortClassesByTreeLength());
    console = testing::internal::GetCapturedStdout();
    EXPECT_EQ("", console);
}

// Two halves of an alignment simulated on one topology with short and with long branches:
// two length classes fit far better than one, their tree lengths differ by about the ratio of
// the simulations, and the class of the short half comes first.
TEST(PhyloTreeMixlen, TwoLengthClassesFitHeterotachousData) {
    Params &params = mixlenSettings();
    simulated::SimulationSpec spec;
    spec.ntaxa = 8;
    spec.nsites = 600;
    spec.dna_model = "JC";
    spec.gamma = false;
    spec.seed = 5;
    spec.mean_branch_length = 0.04;
    simulated::SimulatedData short_half = simulated::simulateAlignment(spec);
    spec.mean_branch_length = 0.24;
    simulated::SimulatedData long_half = simulated::simulateAlignment(spec);
    ASSERT_EQ(short_half.tree.splits(), long_half.tree.splits()); // one topology
    std::ostringstream phylip;
    phylip << spec.ntaxa << " " << 2 * spec.nsites << "\n";
    for (size_t i = 0; i < short_half.names.size(); i++)
        phylip << short_half.names[i] << "  " << short_half.sequences[i] << long_half.sequences[i] << "\n";
    Alignment *aln = alignmentFromText(phylip.str(), "mixlen_two_halves");

    morvanetree_test::SearchFixture single(aln, short_half.tree_newick, "JC");
    testing::internal::CaptureStdout();
    const double single_logl = single.tree->optimizeAllBranches(100, 1e-4, 100);
    testing::internal::GetCapturedStdout();

    params.optimize_alg_mixlen = "BFGS";
    MixlenFixture fx(aln, short_half.tree_newick, "JC+H2");
    testing::internal::CaptureStdout();
    fx.tree->curScore = fx.logl();
    const std::string fitted = fx.tree->optimizeModelParameters(false, 0.01);
    auto *factory = static_cast<ModelFactoryMixlen *>(fx.tree->getModelFactory());
    factory->sortClassesByTreeLength();
    testing::internal::GetCapturedStdout();
    const double mixlen_logl = fx.logl();
    EXPECT_GT(mixlen_logl, single_logl + 50.0);
    DoubleVector lengths;
    fx.tree->treeLengths(lengths);
    ASSERT_EQ(2u, lengths.size());
    EXPECT_GT(lengths[1] / lengths[0], 3.0);
    EXPECT_LT(lengths[1] / lengths[0], 20.0);
    EXPECT_GT(fx.tree->getRate()->getProp(0), 0.35);
    EXPECT_LT(fx.tree->getRate()->getProp(0), 0.8);
}

} // namespace
