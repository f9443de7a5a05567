// The partial-likelihood and branch-likelihood kernels of every level against a plain pruning
// oracle: every computed direction, the branch log-likelihood from either end, agreement of
// the instances, independence of threads and packets, forced rescaling on a long caterpillar,
// the buffer-saving switch, robust modes and ascertainment corrections, trees evaluated at once
// from several threads.
#include "tests/tree/phylokernel_checks.h"
#include "tests/tree/phylotree_fixtures.h"

#include <omp.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

using namespace kernel_checks;

namespace {

// Evaluates every branch from both ends; returns the log-likelihoods in that order.
std::vector<double> evaluate_all_branches(KernelTree &tree) {
    std::vector<double> out;
    for (auto &d : tree.allDirections()) {
        out.push_back(tree.branchLh(d.first, d.second));
    }
    return out;
}

// The corrected log-likelihood the oracle gives for the ascertainment corrections.
double oracle_corrected(KernelTree &tree, Oracle &oracle, PhyloNeighbor *nei, Node *dad) {
    double lnl = oracle.treeLogLh(nei, dad);
    const size_t padded = tree.paddedObserved();
    if (tree.setup.asc_type == 1) {
        double constant = 0;
        for (size_t q = padded; q < tree.totalPatterns(); q++)
            constant += std::exp(oracle.patternLogLh(nei, dad, q));
        lnl -= tree.alignment->getNSite() * std::log(1 - constant);
    } else if (tree.setup.asc_type == 2) {
        size_t run = (tree.totalPatterns() - padded) / tree.setup.nstates;
        for (size_t q = 0; q < tree.observed(); q++) {
            double companions = 0;
            for (int s = 0; s < tree.setup.nstates; s++)
                companions += std::exp(oracle.patternLogLh(nei, dad, padded + s * run + q));
            lnl -= tree.ptn_freq[q] * std::log(1 - companions);
        }
    }
    return lnl;
}

} // namespace

class PartialKernelTest : public ::testing::Test {
protected:
    void SetUp() override { reset_settings(); }
    void TearDown() override { reset_settings(); }
};

TEST_F(PartialKernelTest, EveryInstanceMatchesTheOracleAndTheOthers) {
    for (const KernelCase &setup : standard_cases()) {
        std::vector<double> reference;
        for (int level : levels_here()) {
            SCOPED_TRACE(describe(setup) + ", level " + std::to_string(level));
            KernelTree tree(setup, level);
            ASSERT_NE(tree.branch_lh_kernel, nullptr);
            Oracle oracle(tree);
            std::vector<double> lnl = evaluate_all_branches(tree);
            auto dirs = tree.allDirections();
            double want = oracle_corrected(tree, oracle, dirs[0].first, dirs[0].second);
            for (size_t i = 0; i < lnl.size(); i++)
                EXPECT_NEAR(lnl[i], want, 1e-10 * std::fabs(want)) << "branch " << i;
            size_t checked = 0;
            // Carrying n eigen coordinates back to states rounds n products: the bound grows with n.
            EXPECT_LT(worstPartialDeviation(tree, oracle, &checked), setup.nstates >= 20 ? 4e-12 : 1e-12);
            EXPECT_GT(checked, 10u);
            if (reference.empty())
                reference = lnl;
            for (size_t i = 0; i < lnl.size(); i++)
                EXPECT_NEAR(lnl[i], reference[i], 1e-12 * std::fabs(reference[i]));
        }
    }
}

TEST_F(PartialKernelTest, ChildOrderDoesNotChangeTheResult) {
    for (int level : levels_here()) {
        for (bool safe : {false, true}) {
            KernelCase setup;
            setup.safe = safe;
            KernelTree tree(setup, level);
            double before = evaluate_all_branches(tree)[0];
            // Reverse every node's neighbour order: leaves move between first and last child.
            for (Node *node : tree.allNodes())
                std::reverse(node->neighbors.begin(), node->neighbors.end());
            tree.clearComputed();
            Oracle oracle(tree);
            std::vector<double> after = evaluate_all_branches(tree);
            for (double v : after)
                EXPECT_NEAR(v, before, 1e-11 * std::fabs(before)) << "level " << level;
            EXPECT_LT(worstPartialDeviation(tree, oracle), 1e-12);
        }
    }
}

TEST_F(PartialKernelTest, ThreadsAndPacketsLeaveValuesBitwiseEqual) {
    // 3100 patterns: a loop of them on two threads is cut into four equal packets per thread.
    // With 20 states the kernels take two pattern groups a pass: packets of an odd number of
    // groups leave one to the one-group loop, which must give the same bits.
    for (int level : levels_here())
        for (int nstates : {4, 20})
        for (int npatterns : {61, 3100})
        for (bool safe : {false, true}) {
            if (nstates == 20 && npatterns > 61)
                continue;
            KernelCase setup;
            setup.nstates = nstates;
            setup.safe = safe;
            setup.npatterns = npatterns;
            KernelTree tree(setup, level);
            auto dirs = tree.allDirections();
            std::vector<double> first_values;
            std::vector<uint16_t> first_counts;
            double first_lnl = 0;
            const double own_threshold = tree.thread_work_threshold;
            // threads and packets; the last: eight threads, but the loops are too small to wake
            // them, and each runs as one packet on the calling thread
            for (auto split : std::vector<std::pair<int, int>>{{1, 1}, {2, 4}, {8, 16}, {3, 6}, {2, 2}, {8, -16}}) {
                tree.setThreads(split.first, std::abs(split.second));
                if (split.second < 0)
                    tree.thread_work_threshold = own_threshold;
                tree.clearComputed();
                const size_t block = tree.classes() * setup.nstates;
                // a pattern no packet covers would keep this
                for (auto &d : dirs)
                    if (!d.first->node->isLeaf())
                        std::fill(d.first->partial_lh, d.first->partial_lh + tree.totalPatterns() * block,
                                  std::nan(""));
                double lnl = tree.branchLh(dirs[0].first, dirs[0].second);
                std::vector<double> values;
                std::vector<uint16_t> counts;
                for (auto &d : dirs)
                    if (!d.first->node->isLeaf()) {
                        values.insert(values.end(), d.first->partial_lh, d.first->partial_lh + tree.totalPatterns() * block);
                        counts.insert(counts.end(), d.first->scale_counts,
                                      d.first->scale_counts + tree.totalPatterns() * tree.classes());
                    }
                if (first_values.empty()) {
                    first_values = values;
                    first_counts = counts;
                    first_lnl = lnl;
                    continue;
                }
                EXPECT_EQ(0, std::memcmp(&lnl, &first_lnl, sizeof(double))) << split.first << " threads";
                EXPECT_EQ(0, std::memcmp(values.data(), first_values.data(), values.size() * sizeof(double)));
                EXPECT_EQ(counts, first_counts);
            }
        }
}

TEST_F(PartialKernelTest, SavedBufferGivesTheSameValues) {
    for (int level : levels_here()) {
        KernelCase setup;
        setup.nstates = 20;
        setup.npatterns = 9;
        KernelTree tree(setup, level);
        double with_tables = evaluate_all_branches(tree)[0];
        Params::getInstance().buffer_mem_save = true;
        tree.setThreads(1, 1);
        tree.clearComputed();
        Oracle oracle(tree);
        double without = evaluate_all_branches(tree)[0];
        EXPECT_NEAR(without, with_tables, 1e-12 * std::fabs(with_tables));
        EXPECT_LT(worstPartialDeviation(tree, oracle), 4e-12);
        Params::getInstance().buffer_mem_save = false;
    }
}

// The memory-saving mode (-mem): four partial-likelihood vectors shared by all inner
// directions, taken back from the smallest subtrees as the traversals go on. Every branch from
// either end still gives the oracle's log-likelihood, at every level, plain and safe, on one
// thread and on four.
TEST_F(PartialKernelTest, MemorySavingSlotsGiveTheOraclesValues) {
    for (int level : levels_here())
        for (const KernelCase &setup : std::vector<KernelCase>{{4}, {4, 2, 0.1, 1, false, true}, {20, 2, 0.0, 1, false, false, 0, 13}})
            for (int threads : {1, 4}) {
                reset_settings();
                KernelTree tree(setup, level);
                Oracle oracle(tree);
                auto dirs = tree.allDirections();
                const double want = oracle.treeLogLh(dirs[0].first, dirs[0].second);
                tree.setThreads(threads, threads == 1 ? 1 : 2 * threads);
                tree.useMemorySlots(4);
                std::set<double *> vectors;
                for (size_t i = 0; i < dirs.size(); i++) {
                    EXPECT_NEAR(tree.branchLh(dirs[i].first, dirs[i].second), want, 1e-10 * std::fabs(want))
                        << "level " << level << ", " << describe(setup) << ", " << threads << " threads, branch " << i;
                    for (auto &d : dirs)
                        if (d.first->partial_lh)
                            vectors.insert(d.first->partial_lh);
                }
                // the directions shared the four vectors of the pool and nothing else
                EXPECT_EQ(vectors.size(), 4u);
            }
}

// The kernels find their per-packet areas at the end of the scratch from the packet count: a
// tree whose storage was made for one thread and that is then given four (eight packets) runs
// in a scratch made again for them, and gives the same log-likelihood bit for bit.
TEST_F(PartialKernelTest, MoreThreadsAfterTheStorageWasMade) {
    const phylotree_test::ReferenceCase &c = phylotree_test::referenceCases()[1];
    for (int level : levels_here()) {
        phylotree_test::BoundTree bound(c, level, 1);
        const double one = bound.logl();
        EXPECT_NEAR(one, c.reference, c.tolerance) << "level " << level;
        bound.tree->setNumThreads(4);
        ASSERT_EQ(bound.tree->packet_count, 8);
        const double four = bound.logl();
        EXPECT_EQ(0, std::memcmp(&one, &four, sizeof one)) << "level " << level << ": " << four << " against " << one;
    }
}

// A caterpillar of 2000 taxa with long branches: every pattern underflows many times over.
TEST_F(PartialKernelTest, ForcedRescalingOnALongCaterpillar) {
    const int ntaxa = 2000;
    std::string newick = "(seq0:1.5,seq1:1.5)";
    for (int i = 2; i < ntaxa - 2; i++)
        newick = "(" + newick + ":0.7,seq" + std::to_string(i) + ":1.5)";
    newick = "(" + newick + ":0.7,seq" + std::to_string(ntaxa - 2) + ":1.5,seq" + std::to_string(ntaxa - 1) + ":1.5);";
    for (int level : levels_here())
        for (bool safe : {false, true}) {
            KernelCase setup;
            setup.newick = newick;
            setup.nseq = ntaxa;
            setup.npatterns = 6;
            setup.safe = safe;
            setup.ncat = 2;
            KernelTree tree(setup, level);
            Oracle oracle(tree);
            auto dirs = tree.allDirections();
            // The root leaf's branch: the whole caterpillar is computed towards it.
            PhyloNeighbor *nei = static_cast<PhyloNeighbor *>(tree.root->neighbors[0]);
            double lnl = tree.branchLh(nei, static_cast<PhyloNode *>(tree.root));
            double want = oracle.treeLogLh(nei, tree.root);
            EXPECT_NEAR(lnl, want, 1e-10 * std::fabs(want)) << "level " << level << (safe ? " safe" : "");
            unsigned most = 0;
            ASSERT_TRUE(tree.root->isLeaf());
            for (size_t i = 0; i < tree.observed() * (safe ? tree.classes() : 1); i++)
                most = std::max<unsigned>(most, nei->scale_counts[i]);
            EXPECT_GT(most, 5u);
            (void)dirs;
        }
}

TEST_F(PartialKernelTest, PlainPatternLikelihoodsGiveTheSameSum) {
    for (int level : levels_here()) {
        KernelCase setup;
        setup.pinv = 0.25;
        KernelTree tree(setup, level);
        auto dirs = tree.allDirections();
        double with_logs = tree.branchLh(dirs[3].first, dirs[3].second, true);
        std::vector<double> logs(tree.ptn_lh, tree.ptn_lh + tree.observed());
        double plain = tree.branchLh(dirs[3].first, dirs[3].second, false);
        EXPECT_DOUBLE_EQ(plain, with_logs);
        for (size_t p = 0; p < tree.observed(); p++)
            EXPECT_NEAR(std::log(tree.ptn_lh[p]) + tree.ptn_lh_scale[p], logs[p], 1e-12 * std::fabs(logs[p]));
    }
}

TEST_F(PartialKernelTest, RobustModesKeepTheBestSitesOrTheMedian) {
    struct RobustCase {
        double keep;
        bool median;
    };
    for (RobustCase rc : {RobustCase{0.5, false}, RobustCase{0.9, false}, RobustCase{0.8, false},
                          RobustCase{1.0, true}}) {
        for (int level : levels_here()) {
            reset_settings();
            Params::getInstance().robust_phy_keep = rc.keep;
            Params::getInstance().robust_median = rc.median ? 1.0 : 0.0;
            KernelCase setup;
            KernelTree tree(setup, level);
            Oracle oracle(tree);
            auto dirs = tree.allDirections();
            double got = tree.branchLh(dirs[0].first, dirs[0].second);
            std::vector<double> sites;
            for (size_t p = 0; p < tree.observed(); p++)
                for (int k = 0; k < tree.ptn_freq[p]; k++)
                    sites.push_back(oracle.patternLogLh(dirs[0].first, dirs[0].second, p));
            std::sort(sites.begin(), sites.end());
            double want = 0;
            if (rc.median) {
                size_t n = sites.size();
                want = n % 2 ? sites[n / 2] : 0.5 * (sites[n / 2 - 1] + sites[n / 2]);
            } else {
                size_t drop = static_cast<size_t>(std::floor((1 - rc.keep) * sites.size() + 1e-9));
                for (size_t i = drop; i < sites.size(); i++)
                    want += sites[i];
            }
            EXPECT_NEAR(got, want, 1e-10 * std::fabs(want)) << "keep " << rc.keep << " median " << rc.median;
        }
    }
}

TEST_F(PartialKernelTest, RobustModeWithAscertainmentCorrectionIsRefused) {
    Params::getInstance().robust_phy_keep = 0.5;
    KernelCase setup;
    setup.asc_type = 1;
    KernelTree tree(setup, 0);
    auto dirs = tree.allDirections();
    EXPECT_EXIT(tree.branchLh(dirs[0].first, dirs[0].second), ::testing::ExitedWithCode(2),
                "\\+ASC not supported with robust phylo");
}

TEST_F(PartialKernelTest, SiteModelWithNonReversibleKernelsIsRefused) {
    class SiteModel : public kernel_checks::TestModel {
    public:
        using TestModel::TestModel;
        bool isSiteSpecificModel() override { return true; }
    };
    KernelCase setup;
    KernelTree tree(setup, 0);
    std::mt19937_64 engine(3);
    SiteModel *site = new SiteModel(4, 1, engine, 4);
    delete tree.model;
    tree.model = site;
    tree.model_factory->model = site;
    tree.test_model = site;
    Params::getInstance().kernel_nonrev = true;
    for (int level : levels_here())
        EXPECT_EXIT(tree.bind(level), ::testing::ExitedWithCode(2),
                    "Site-specific model is not yet supported for nonreversible models");
    Params::getInstance().kernel_nonrev = false;
}

TEST_F(PartialKernelTest, RescalingCountPastSixteenBitsIsFatal) {
    for (int level : levels_here()) {
        KernelCase kc;
        KernelTree tree(kc, level);
        auto dirs = tree.allDirections();
        tree.branchLh(dirs[0].first, dirs[0].second);
        // A direction with two internal children: their counts add past 65535.
        for (auto &d : tree.allDirections()) {
            std::vector<PhyloNeighbor *> inner;
            for (Neighbor *nei : d.first->node->neighbors)
                if (nei->node != d.second && !nei->node->isLeaf())
                    inner.push_back(static_cast<PhyloNeighbor *>(nei));
            if (inner.size() < 2 || !(inner[0]->computed_bits & 1) || !(inner[1]->computed_bits & 1))
                continue;
            inner[0]->scale_counts[3] = 40000;
            inner[1]->scale_counts[3] = 40000;
            d.first->computed_bits = 0;
            EXPECT_EXIT(tree.branchLh(d.first, d.second), ::testing::ExitedWithCode(2),
                        "pattern 4 needs more than 65535 rescalings");
            break;
        }
    }
}

TEST_F(PartialKernelTest, CertainUnobservablePatternsGiveAVeryLowFiniteValue) {
    for (int level : levels_here()) {
        KernelCase kc;
        kc.asc_type = 1;
        KernelTree tree(kc, level);
        // An all-unknown pattern is certain: the correction log(1 - 1) has no finite value.
        std::fill(tree.model_factory->unobservable_patterns[0].begin(), tree.model_factory->unobservable_patterns[0].end(),
                  tree.alignment->STATE_UNKNOWN);
        auto dirs = tree.allDirections();
        testing::internal::CaptureStdout();
        double lnl = tree.branchLh(dirs[0].first, dirs[0].second);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(lnl, -1e300);
    }
}

TEST_F(PartialKernelTest, PatternOfZeroLikelihoodCountsAsTheLowestValue) {
    for (int level : levels_here()) {
        KernelCase kc;
        KernelTree tree(kc, level);
        Oracle oracle(tree);
        auto dirs = tree.allDirections();
        // Leaf 0's first single state is made impossible at every leaf: the patterns that show
        // it have likelihood 0, are never rescaled, and count as the lowest value.
        int code = -1;
        for (size_t p = 0; p < tree.observed() && code < 0; p++)
            if (tree.stateOf(p, 0) < kc.nstates)
                code = tree.stateOf(p, 0);
        ASSERT_GE(code, 0);
        auto shows_code = [&](size_t p) {
            for (int i = 0; i < kc.nseq; i++)
                if (tree.stateOf(p, i) == code)
                    return true;
            return false;
        };
        double want = 0;
        for (size_t p = 0; p < tree.observed(); p++)
            want += tree.ptn_freq[p] *
                    (shows_code(p) ? -709.782712893384 : oracle.patternLogLh(dirs[0].first, dirs[0].second, p));
        for (int i = 0; i < kc.nstates; i++)
            tree.tip_state_lh[code * kc.nstates + i] = 0.0;
        double lnl = tree.branchLh(dirs[0].first, dirs[0].second);
        EXPECT_NEAR(lnl, want, 1e-10 * std::fabs(want)) << "level " << level;
        for (size_t p = 0; p < tree.observed(); p++) {
            if (shows_code(p)) {
                EXPECT_EQ(tree.ptn_lh[p], -709.782712893384);
            }
        }
    }
}

namespace {

const char *SIX_TAXA = "((seq0:0.1,seq1:0.2):0.05,(seq2:0.1,(seq3:0.3,seq4:0.07):0.12):0.2,seq5:0.15);";

// Six DNA sequences, nine distinct columns (ambiguous codes and gaps among them).
std::unique_ptr<Alignment> six_taxa_alignment() {
    return model_test::makeAlignment(PML::SEQ_DNA, 4,
                                     {{0, 1, 2, 3, 0, 1}, {8, 18, 1, 2, 2, 2}, {0, 0, 13, 3, 3, 1}, {3, 2, 1, 18, 0, 0},
                                      {1, 1, 8, 13, 1, 3}, {2, 2, 2, 0, 2, 2}, {0, 3, 3, 3, 1, 3}, {1, 0, 1, 0, 1, 0},
                                      {2, 18, 2, 1, 8, 2}});
}

// A tree on SIX_TAXA bound to `aln` with the model `name` at one level.
std::unique_ptr<PhyloTree> six_taxa_tree(Alignment *aln, std::string name, int level, int threads = 1) {
    set_kernel_config(level);
    Params::getInstance().lk_kernel = level;
    std::unique_ptr<PhyloTree> tree(new PhyloTree());
    std::stringstream in(SIX_TAXA);
    bool rooted = false;
    tree->readTree(in, rooted);
    tree->setParams(&Params::getInstance());
    tree->setAlignment(aln);
    testing::internal::CaptureStdout();
    ModelFactory *factory = new ModelFactory(Params::getInstance(), name, tree.get(), phylotree_test::modelsBlock());
    testing::internal::GetCapturedStdout();
    tree->setLikelihoodKernel(static_cast<LikelihoodKernel>(level));
    tree->setNumThreads(threads);
    tree->setModelFactory(factory);
    tree->initializeAllPartialLh();
    return tree;
}

} // namespace

// Site frequencies shared by several patterns, in no particular order: each pattern is
// evaluated under the member of its own frequency row at every level and from every branch.
TEST_F(PartialKernelTest, SiteModelMembersServingSeveralPatterns) {
    std::unique_ptr<Alignment> aln = six_taxa_alignment();
    const double rows[3][4] = {{0.1, 0.2, 0.3, 0.4}, {0.45, 0.3, 0.15, 0.1}, {0.25, 0.25, 0.3, 0.2}};
    for (const auto &row : rows)
        aln->site_state_freq.push_back(new double[4]{row[0], row[1], row[2], row[3]});
    aln->site_freq_index = {2, 0, 2, 1, 0, 1, 2, 1, 0};
    const std::vector<double> rates = {2, 3, 1, 1, 3, 1};
    for (int level : phylotree_test::availableLevels()) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::unique_ptr<PhyloTree> tree = six_taxa_tree(aln.get(), "GTR{2,3,1,1,3}", level);
        double want = 0;
        for (size_t site = 0; site < aln->site_to_pattern.size(); site++) {
            const double *row = rows[aln->site_freq_index[site]];
            std::vector<double> freq(row, row + 4);
            want += pruned_pattern_logl(*tree, aln->at(aln->site_to_pattern[site]), model_test::reversibleQ(rates, freq),
                                        freq, 1.0);
        }
        std::vector<Node *> nodes;
        tree->getAllNodesInSubtree(tree->root, nullptr, nodes);
        for (Node *node : nodes)
            for (Neighbor *nei : node->neighbors) {
                tree->clearAllPartialLH();
                double lnl = tree->computeLikelihoodBranch(static_cast<PhyloNeighbor *>(nei), static_cast<PhyloNode *>(node));
                EXPECT_NEAR(lnl, want, 1e-10 * std::fabs(want));
            }
    }
}

// The safe kernels keep one count per pattern and class, so a class may carry more rescalings
// than the least class of its pattern and still count: the same true values held as stored
// values times 2^512 with two counts more (and 2^768 with three) give the oracle's likelihood
// from both ends of every branch (a direction from a leaf is the far end of a leaf branch).
TEST_F(PartialKernelTest, SafeClassesSeveralCountsAboveTheLeastStillCount) {
    for (int level : levels_here()) {
        KernelCase setup;
        setup.safe = true;
        setup.ncat = 3;
        setup.length_scale = 3.0;
        KernelTree tree(setup, level);
        Oracle oracle(tree);
        const size_t n = setup.nstates, nclass = tree.classes(), V = tree.vector_width;
        auto dirs = tree.allDirections();
        tree.branchLh(dirs[0].first, dirs[0].second);
        for (auto &d : tree.allDirections()) {
            PhyloNeighbor *nei = d.first;
            if (nei->node->isLeaf() || !(nei->computed_bits & 1))
                continue;
            // Classes 1 and 2 of every pattern of this direction: two and three counts more; the
            // direction gets its own values back before the next one is changed.
            const size_t block = nclass * n;
            std::vector<double> saved(nei->partial_lh, nei->partial_lh + tree.paddedObserved() * block);
            std::vector<uint16_t> saved_counts(nei->scale_counts, nei->scale_counts + tree.observed() * nclass);
            for (size_t p = 0; p < tree.observed(); p++)
                for (size_t c = 1; c < nclass; c++) {
                    const int more = c == 1 ? 2 : 3;
                    for (size_t x = 0; x < n; x++) {
                        double &value = nei->partial_lh[(p - p % V) * nclass * n + V * (c * n + x) + p % V];
                        value = std::ldexp(value, 256 * more);
                    }
                    nei->scale_counts[p * nclass + c] += more;
                }
            const double want = oracle.treeLogLh(nei, d.second);
            PhyloNeighbor *back = static_cast<PhyloNeighbor *>(nei->node->findNeighbor(d.second));
            EXPECT_NEAR(tree.branchLh(nei, d.second), want, 1e-10 * std::fabs(want)) << "level " << level;
            if (back->computed_bits & 1) {
                EXPECT_NEAR(tree.branchLh(back, static_cast<PhyloNode *>(nei->node)), want, 1e-10 * std::fabs(want))
                    << "level " << level << ", other end";
            }
            std::copy(saved.begin(), saved.end(), nei->partial_lh);
            std::copy(saved_counts.begin(), saved_counts.end(), nei->scale_counts);
        }
    }
}

// Two trees of eight threads evaluated at once from two threads, and one from inside an OpenMP
// region: one of them holds the kernels' team while the other's loops run on its own thread
// alone; every value is that of one thread.
TEST_F(PartialKernelTest, TreesEvaluatedAtOnceFromSeveralThreadsGiveTheValuesOfOne) {
    KernelCase setup;
    setup.npatterns = 3100;
    const int level = levels_here().back();
    KernelTree reference(setup, level), first(setup, level), second(setup, level);
    reference.setThreads(1, 1);
    auto lnl_of = [](KernelTree &tree) {
        tree.clearComputed();
        auto dirs = tree.allDirections();
        return tree.branchLh(dirs[0].first, dirs[0].second);
    };
    const double expected = lnl_of(reference);
    std::vector<double> expected_values;
    for (auto &d : reference.allDirections())
        if (!d.first->node->isLeaf())
            expected_values.insert(expected_values.end(), d.first->partial_lh,
                                   d.first->partial_lh + reference.totalPatterns() * reference.classes() * setup.nstates);
    auto same_as_reference = [&](KernelTree &tree) {
        std::vector<double> values;
        for (auto &d : tree.allDirections())
            if (!d.first->node->isLeaf())
                values.insert(values.end(), d.first->partial_lh,
                              d.first->partial_lh + tree.totalPatterns() * tree.classes() * setup.nstates);
        return values.size() == expected_values.size() &&
               std::memcmp(values.data(), expected_values.data(), values.size() * sizeof(double)) == 0;
    };
    first.setThreads(8, 16);
    second.setThreads(8, 16);
    std::atomic<int> wrong{0};
    auto evaluate = [&](KernelTree &tree) {
        for (int round = 0; round < 20; round++) {
            const double lnl = lnl_of(tree);
            if (std::memcmp(&lnl, &expected, sizeof(double)) != 0 || !same_as_reference(tree))
                wrong++;
        }
    };
    std::thread one(evaluate, std::ref(first)), other(evaluate, std::ref(second));
    one.join();
    other.join();
    EXPECT_EQ(wrong.load(), 0);
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        evaluate(first);
    }
    EXPECT_EQ(wrong.load(), 0);
}
