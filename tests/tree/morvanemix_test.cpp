// Tree mixtures: the mixture likelihood against every tree evaluated alone, the common scale
// of rescaled patterns, the model-string syntax, names, parameter counts, checkpoint and tree
// strings, the tree weights against a direct one-dimensional search, the parsimony start of
// the weights, the recovery of two trees from a concatenation of data simulated on each, the
// fitted score against the written trees and rate values scored anew tree by tree, and a
// FreeRate category split that keeps the likelihood.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/modelfactory.h"
#include "model/rateheterogeneity.h"
#include "tests/tools/simulated_alignment.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/mixtures/morvanemix.h"
#include "utils/checkpoint.h"

namespace {

using morvanetree_test::alignmentFromText;
using morvanetree_test::tempPath;

// A tree mixture on the alignment, its trees read from a file holding the Newick texts, set
// up the way the pipeline does it.
struct MixFixture {
    // The order of the steps matters. The tree file and the user_file setting must exist before
    // the initial trees are computed, and the partial likelihoods are initialized last, once the
    // model, the kernel and the thread count are set. Because Params is global, the fixture built
    // last determines user_file and model_name.
    MixFixture(Alignment *aln, const std::vector<std::string> &newicks, const std::string &model, int level = LK_SSE2,
               int threads = 1, Checkpoint *store = nullptr) {
        Params &params = Params::getInstance();
        // The counter gives each fixture of the process a file of its own, so a second mixture in
        // the same test does not overwrite the trees of the first.
        static int files = 0;
        tree_file = tempPath("mixtrees" + std::to_string(files++) + ".tre");
        {
            // The inner block closes the stream, which flushes the trees to disk before they are
            // read.
            std::ofstream out(tree_file);
            for (const std::string &t : newicks)
                out << t << "\n";
        }
        // user_file points into this fixture's string, so it is valid only as long as the fixture
        // lives and tree_file is not changed.
        params.user_file = &tree_file[0];
        params.model_name = model;
        phylotree_test::useKernelLevel(level);
        // A checkpoint passed in stays the caller's and must outlive the fixture, which lets two
        // fixtures share one; without it the fixture owns an empty one.
        if (!store) {
            own_store.reset(new Checkpoint);
            store = own_store.get();
        }
        // GoogleTest allows one stdout capture at a time, so a fixture must not be built while the
        // test itself is capturing. The text is kept in `console` for checks on the setup
        // messages.
        testing::internal::CaptureStdout();
        mix.reset(new MorvaneTreeMixHmm(params, aln));
        mix->setMinBranchLen(params);
        mix->setParams(&params);
        mix->setCheckpoint(store);
        mix->computeInitialTree(static_cast<LikelihoodKernel>(level));
        mix->initSettings(params);
        mix->initializeModel(params, model, phylotree_test::modelsBlock());
        mix->setLikelihoodKernel(static_cast<LikelihoodKernel>(level));
        mix->setNumThreads(threads);
        mix->initializeAllPartialLh();
        console = testing::internal::GetCapturedStdout();
    }
    std::string tree_file;
    // Declared before `mix`, so that the mixture is destroyed first, while the checkpoint it
    // points to still exists.
    std::unique_ptr<Checkpoint> own_store;
    std::unique_ptr<MorvaneTreeMixHmm> mix;
    std::string console;
};

// The per-pattern log-likelihoods of one tree evaluated alone.
std::vector<double> singleTreePatternLogl(Alignment *aln, const std::string &newick, const std::string &model,
                                          int level, double *total = nullptr) {
    // A separate tree and model are built for the call, so the result owes nothing to the
    // mixture's code for combining trees and can serve as its reference.
    morvanetree_test::SearchFixture single(aln, newick, model);
    single.tree->setLikelihoodKernel(static_cast<LikelihoodKernel>(level));
    single.tree->setNumThreads(1);
    single.tree->initializeAllPartialLh();
    // The buffer is longer than the pattern count while the kernel fills it; the resize below cuts
    // it back, so that callers get exactly one value per pattern.
    std::vector<double> lh(aln->getNPattern() + 8);
    single.tree->clearAllPartialLH();
    double logl = single.tree->computeLikelihood(lh.data(), true);
    if (total)
        *total = logl;
    lh.resize(aln->getNPattern());
    return lh;
}

// ln sum_t w_t exp(l_t) for one pattern, around the largest term.
double mixtureOf(const std::vector<double> &logs, const std::vector<double> &w) {
    // Taking out the largest term first makes its exponential 1, so the sum cannot underflow to
    // zero. For logs {-1000,-1001} and weights {0.5,0.5}: top = -1000, sum = 0.5 + 0.5 * 0.368 =
    // 0.684, result -1000 - 0.380 = -1000.380. A direct exp(-1000) would be 0 in double precision.
    double top = -INFINITY;
    for (size_t t = 0; t < logs.size(); t++)
        top = std::max(top, logs[t]);
    double sum = 0.0;
    for (size_t t = 0; t < logs.size(); t++)
        sum += w[t] * std::exp(logs[t] - top);
    return top + std::log(sum);
}

// If `trees` is given, the tree that produced the data is appended to it. The callers pass an
// empty vector, so their trees[0] is the generating tree and those added later are competitors.
Alignment *simulatedAlignment(int ntaxa, int nsites, uint64_t seed, const std::string &name,
                              std::vector<std::string> *trees = nullptr) {
    simulated::SimulationSpec spec;
    spec.ntaxa = ntaxa;
    spec.nsites = nsites;
    spec.seed = seed;
    spec.mean_branch_length = 0.15;
    simulated::SimulatedData data = simulated::simulateAlignment(spec);
    if (trees)
        trees->push_back(data.tree_newick);
    return alignmentFromText(data.phylip(), name);
}

// Only the tree is wanted, so a single site is simulated and dropped. With the same number of taxa
// the tree fits an alignment from simulatedAlignment, while another seed makes it a different
// tree.
std::string newickOfSeed(int ntaxa, uint64_t seed) {
    simulated::SimulationSpec spec;
    spec.ntaxa = ntaxa;
    spec.nsites = 1;
    spec.seed = seed;
    return simulated::simulateAlignment(spec).tree_newick;
}

// 1000 sites simulated under HKY on each of two 12-taxon trees, one after the other; the
// trees in that order.
Alignment *twoTreeConcatenation(const std::string &name, std::vector<std::string> &trees) {
    simulated::SimulationSpec spec;
    spec.ntaxa = 12;
    spec.nsites = 1000;
    spec.dna_model = "HKY";
    spec.gamma = false;
    spec.mean_branch_length = 0.12;
    spec.seed = 31;
    simulated::SimulatedData first = simulated::simulateAlignment(spec);
    spec.seed = 57;
    simulated::SimulatedData second = simulated::simulateAlignment(spec);
    simulated::SimulatedData both = first;
    // Rows are joined by position, which relies on both simulations listing their taxa in the same
    // order. Sites 0 to 999 then follow the first tree and 1000 to 1999 the second.
    for (size_t i = 0; i < both.sequences.size(); i++)
        both.sequences[i] += second.sequences[i];
    trees = {first.tree_newick, second.tree_newick};
    return alignmentFromText(both.phylip(), name);
}

class MorvaneTreeMixTest : public ::testing::Test {
protected:
    void SetUp() override { morvanetree_test::searchSettings(); }
};

TEST_F(MorvaneTreeMixTest, LikelihoodIsTheWeightedSumOfTheTreesAtEveryKernelLevel) {
    std::vector<std::string> trees;
    Alignment *aln = simulatedAlignment(8, 400, 3, "mixlh", &trees);
    trees.push_back(newickOfSeed(8, 17));
    trees.push_back(newickOfSeed(8, 29));
    struct Case {
        std::string model;
        std::vector<double> weights;
    };
    // The cases cover one model shared by the trees and one model per tree. Weights are given as
    // proportions and scaled to sum to 1: {2,3,5} becomes 0.2, 0.3, 0.5.
    const std::vector<Case> cases = {
        {"GTR+G4+T2{0.7,0.3}", {0.7, 0.3}},
        {"HKY+T{2,3,5}", {0.2, 0.3, 0.5}},
        {"TMIX{GTR+G4,HKY,JC+R2}+T{1,1,2}", {0.25, 0.25, 0.5}},
    };
    for (int level : phylotree_test::availableLevels()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.model + " level " + std::to_string(level));
            const size_t K = c.weights.size();
            std::vector<std::string> used(trees.begin(), trees.begin() + K);
            MixFixture fx(aln, used, c.model, level);
            ASSERT_EQ(K, fx.mix->size());
            std::vector<std::vector<double>> alone;
            for (size_t t = 0; t < K; t++) {
                // Rebuilds the model string of tree t from the parsed names. Linked names have one
                // entry for all trees, unlinked ones an entry per tree. The rate "E" adds nothing
                // to the string: for TMIX{GTR+G4,HKY,JC+R2} tree 1 is "HKY" and tree 2 is "JC+R2".
                std::string text = fx.mix->models_linked ? fx.mix->model_names[0] : fx.mix->model_names[t];
                if (fx.mix->site_rate_given) {
                    const std::string &rate = fx.mix->site_rates_linked ? fx.mix->site_rate_names[0]
                                                                        : fx.mix->site_rate_names[t];
                    if (rate != "E")
                        text += "+" + rate;
                }
                alone.push_back(singleTreePatternLogl(aln, used[t], text, level));
            }
            std::vector<double> pattern(aln->getNPattern() + 8);
            const double logl = fx.mix->computeLikelihood(pattern.data(), true);
            double expected = 0.0;
            for (size_t p = 0; p < static_cast<size_t>(aln->getNPattern()); p++) {
                std::vector<double> logs(K);
                for (size_t t = 0; t < K; t++)
                    logs[t] = alone[t][p];
                const double mixed = mixtureOf(logs, c.weights);
                // The tolerances are relative to the log-likelihood, so the same factor suits
                // patterns of any size.
                EXPECT_NEAR(mixed, pattern[p], 1e-9 * std::fabs(mixed));
                // A pattern stands for all sites with the same column, hence the factor
                // `frequency`.
                expected += aln->at(p).frequency * mixed;
            }
            EXPECT_NEAR(expected, logl, 1e-8 * std::fabs(expected));

            // per tree, unweighted, through the per-category output
            std::vector<double> per_tree(aln->getNPattern() * K);
            double total = 0.0;
            fx.mix->computePatternLikelihood(pattern.data(), &total, per_tree.data());
            EXPECT_NEAR(logl, total, 1e-10 * std::fabs(logl));
            // The per-tree output is stored pattern by pattern with K values each, so 5 * K + t is
            // tree t at pattern 5.
            for (size_t t = 0; t < K; t++)
                EXPECT_NEAR(alone[t][5], per_tree[5 * K + t], 1e-9 * std::fabs(alone[t][5]));

            // the columns of the site-likelihood files carry the tree weights, so that their
            // exponentials add up to the pattern likelihood
            std::vector<double> weighted(aln->getNPattern() * K), site(aln->getNPattern() + 8);
            fx.mix->computeWeightedPatternLhCat(site.data(), weighted.data(), WSL_TREE_MIXTURE);
            for (size_t p = 0; p < static_cast<size_t>(aln->getNPattern()); p++) {
                std::vector<double> logs(K);
                for (size_t t = 0; t < K; t++) {
                    // In this output the weight is part of each column, ln w_t + l_t. Summing the
                    // exponentials with weights of 1 must therefore give the pattern likelihood.
                    const double expected_column = alone[t][p] + std::log(c.weights[t]);
                    EXPECT_NEAR(expected_column, weighted[p * K + t], 1e-9 * std::fabs(expected_column));
                    logs[t] = weighted[p * K + t];
                }
                EXPECT_NEAR(mixtureOf(logs, std::vector<double>(K, 1.0)), site[p], 1e-9 * std::fabs(site[p]));
            }
        }
    }
}

TEST_F(MorvaneTreeMixTest, ThreadsGiveBitwiseTheSameValueAndEqualTreesGiveTheSingleTree) {
    std::vector<std::string> trees;
    Alignment *aln = simulatedAlignment(8, 300, 5, "mixthreads", &trees);
    trees.push_back(newickOfSeed(8, 41));
    MixFixture one(aln, trees, "GTR+G4+T", LK_SSE2, 1);
    MixFixture four(aln, trees, "GTR+G4+T", LK_SSE2, 4);
    const double a = one.mix->computeLikelihood();
    const double b = four.mix->computeLikelihood();
    // Exact equality on purpose: the result may not depend on how the patterns are divided among
    // threads, not even in the last bit.
    EXPECT_EQ(a, b);

    // a mixture of one tree twice is that tree, whatever the weights
    MixFixture twice(aln, {trees[0], trees[0]}, "GTR+G4+T{0.9,0.1}");
    double single = 0.0;
    singleTreePatternLogl(aln, trees[0], "GTR+G4", LK_SSE2, &single);
    EXPECT_NEAR(single, twice.mix->computeLikelihood(), 1e-10 * std::fabs(single));
}

// Exposes the common-scale step to feed it made-up scaled values.
struct ScaleProbe : MorvaneTreeMixHmm {
    using MorvaneTreeMix::gatherAndScale;
};

TEST_F(MorvaneTreeMixTest, PatternsRescaledDifferentlyInTheTreesShareOneScale) {
    std::vector<std::string> trees;
    Alignment *aln = simulatedAlignment(6, 60, 8, "mixscale", &trees);
    trees.push_back(newickOfSeed(6, 12));
    MixFixture fx(aln, trees, "JC+T{0.4,0.6}");
    // One ordinary evaluation comes first, so that the buffers are filled before their first four
    // patterns are overwritten below.
    fx.mix->computeLikelihood();
    const size_t P = aln->getNPattern();
    ASSERT_GE(P, 4u);
    // pattern 0: same scale; 1: tree 1 one step lower; 2: tree 0 one step lower; 3: tree 1
    // three steps lower (its share underflows)
    const double step = LOG_RESCALE_STEP;
    // The likelihood of a tree at a pattern is represented by two numbers, a scaled value and the
    // logarithm of its scale: the true logarithm is ln(scaled) + scale. Trees may have been
    // rescaled a different number of times, so their scaled values cannot be added as they are.
    const double scaled[4][2] = {{1e-5, 2e-5}, {3e-4, 0.7}, {0.2, 1e-3}, {0.5, 0.9}};
    const double scales[4][2] = {{0, 0}, {step, 2 * step}, {2 * step, step}, {0, 3 * step}};
    MorvaneTreeMix &mix = *fx.mix;
    for (int p = 0; p < 4; p++)
        for (int t = 0; t < 2; t++) {
            // tree_ptn_lh is laid out tree by tree, t * P + p, whereas ptn_tree_lh, which
            // gatherAndScale fills, is laid out pattern by pattern. Hence the different index at
            // the end of this test.
            mix.tree_ptn_lh[t * P + p] = scaled[p][t];
            mix.at(t)->ptn_lh_scale[p] = scales[p][t];
        }
    static_cast<ScaleProbe &>(mix).gatherAndScale();
    std::vector<double> pattern(P + 8);
    mix.combineStoredLikelihood(pattern.data(), true);
    const std::vector<double> w = {0.4, 0.6};
    for (int p = 0; p < 4; p++) {
        // The expected value adds each scale to its logarithm separately and so needs no common
        // scale.
        const double expected = mixtureOf({std::log(scaled[p][0]) + scales[p][0], std::log(scaled[p][1]) + scales[p][1]}, w);
        EXPECT_NEAR(expected, pattern[p], 1e-12 * std::fabs(expected)) << "pattern " << p;
    }
    // Pattern 1 has the scales step and 2 * step. The common one is step, that of the tree with
    // fewer rescalings, and the other tree's value is brought to it.
    EXPECT_DOUBLE_EQ(step, mix.mix_ptn_scale[1]);
    // Pattern 3, tree 1: three steps below the common scale its share is too small for a double
    // and becomes exactly zero, leaving tree 0 alone in the sum.
    EXPECT_EQ(0.0, mix.ptn_tree_lh[3 * 2 + 1]);
}

TEST_F(MorvaneTreeMixTest, ModelStringsGiveTheirModelsRatesWeightsAndNames) {
    std::vector<std::string> trees;
    Alignment *aln = simulatedAlignment(6, 80, 9, "mixsyntax", &trees);
    trees.push_back(newickOfSeed(6, 13));
    trees.push_back(newickOfSeed(6, 14));
    struct Case {
        std::string model;
        std::vector<std::string> models, rates;
        size_t ntree;
        std::string name;
    };
    // The expected lists follow a few rules. Without any rate the rate list is empty, but once one
    // submodel has a rate, those without get "E". Two TMIX lists are folded into pairs in the
    // name. A number after +T takes that many trees from the file of three. Names with a TMIX list
    // leave +T out, while +TR is kept without its number.
    const std::vector<Case> cases = {
        {"GTR+G4+T", {"GTR"}, {"G4"}, 3, "GTR+G4+T"},
        {"GTR + F + I + G4 + T", {"GTR+F"}, {"I+G4"}, 3, "GTR+F+I+G4+T"},
        {"GTR+T", {"GTR"}, {}, 3, "GTR+T"},
        {"TMIX{GTR+G4,HKY}+T2", {"GTR", "HKY"}, {"G4", "E"}, 2, "TMIX{GTR+G4,HKY+E}"},
        {"TMIX{GTR,HKY}+T2", {"GTR", "HKY"}, {}, 2, "TMIX{GTR,HKY}"},
        {"TMIX{GTR,HKY}+G4+T2", {"GTR", "HKY"}, {"G4"}, 2, "TMIX{GTR,HKY}+G4"},
        {"GTR+TMIX{G4,R2}+T2", {"GTR"}, {"G4", "R2"}, 2, "GTR+TMIX{G4,R2}"},
        {"TMIX{GTR,HKY}+TMIX{G4,R2}+T2", {"GTR", "HKY"}, {"G4", "R2"}, 2, "TMIX{GTR+G4,HKY+R2}"},
        {"GTR+TR", {"GTR"}, {}, 3, "GTR+TR"},
        {"TMIX{GTR,HKY}+TR2", {"GTR", "HKY"}, {}, 2, "TMIX{GTR,HKY}+TR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        MixFixture fx(aln, trees, c.model);
        MorvaneTreeMix &mix = *fx.mix;
        EXPECT_EQ(c.models, mix.model_names);
        EXPECT_EQ(c.rates, mix.site_rate_names);
        EXPECT_EQ(c.ntree, mix.size());
        EXPECT_EQ(c.name, mix.getModelName());
        EXPECT_EQ(c.models.size() == 1, mix.models_linked);
        EXPECT_EQ(mix.models_linked ? 1u : c.ntree, mix.models.size());
        // Rates come as one object per tree even when all trees share one rate name; only the
        // substitution model is a single shared object when linked.
        EXPECT_EQ(c.rates.empty() ? 0u : c.ntree, mix.site_rates.size());
        if (mix.models_linked)
            for (size_t t = 0; t < mix.size(); t++) {
                // Linked means the same object, reached both from the tree and from its model
                // factory, so that a changed parameter is seen by all trees at once.
                EXPECT_EQ(mix.models[0], mix.at(t)->getModel());
                EXPECT_EQ(mix.models[0], mix.at(t)->getModelFactory()->model);
            }
        // a name of all the trees reads back to the same model
        if (c.ntree == 3) {
            // Only names that use all trees of the file are read back, since the name does not
            // carry the number from +T2.
            MixFixture again(aln, trees, c.name);
            EXPECT_EQ(c.name, again.mix->getModelName());
        }
    }

    // Braces give weights that are normalized and then held: 7, 2, 1 sum to 10 and become 0.7,
    // 0.2, 0.1.
    MixFixture weighted(aln, trees, "GTR+T{7,2,1}");
    EXPECT_TRUE(weighted.mix->weights_fixed);
    EXPECT_DOUBLE_EQ(0.7, weighted.mix->weights[0]);
    EXPECT_DOUBLE_EQ(0.1, weighted.mix->weights[2]);
    EXPECT_NE(std::string::npos, weighted.console.find("The fixed tree weights: 0.7 0.2 0.1"));

    // Square brackets give labels instead of numbers, and trees with equal labels share a weight.
    // x,y,x puts trees 0 and 2 in one group and tree 1 in another.
    MixFixture grouped(aln, trees, "GTR+T[x,y,x]");
    EXPECT_TRUE(grouped.mix->weight_grouped);
    EXPECT_EQ((std::vector<std::vector<int>>{{0, 2}, {1}}), grouped.mix->weight_groups);
    // When all labels differ there is one group per tree, which restricts nothing, so the mixture
    // does not count as grouped.
    MixFixture distinct(aln, trees, "GTR+T[a,b,c]");
    EXPECT_FALSE(distinct.mix->weight_grouped);
    EXPECT_EQ(3u, distinct.mix->weight_groups.size());
    // Without the closing brace the text is not taken as a weight list, and the weights stay free.
    MixFixture unclosed(aln, trees, "GTR+T{0.5,0.5");
    EXPECT_FALSE(unclosed.mix->weights_fixed);

    EXPECT_TRUE(isRHS("G") && isRHS("G4") && isRHS("G{0.5}") && isRHS("I") && isRHS("R3"));
    EXPECT_FALSE(isRHS("GTR") || isRHS("RY") || isRHS(""));
    std::vector<std::string> pieces;
    // The string is cut only at a plus outside braces, so the submodel GTR+G stays whole, and the
    // empty piece between two plus signs is dropped.
    separateStr("TMIX{GTR+G,HKY}+I++G4", pieces, '+');
    EXPECT_EQ((std::vector<std::string>{"TMIX{GTR+G,HKY}", "I", "G4"}), pieces);
}

TEST_F(MorvaneTreeMixTest, BadTreeFilesCountsAndWeightsAreRefused) {
    std::vector<std::string> trees;
    Alignment *aln = simulatedAlignment(6, 40, 10, "mixbad", &trees);
    trees.push_back(newickOfSeed(6, 15));
    struct Case {
        std::vector<std::string> trees;
        std::string model, message;
    };
    // Each case is refused while the fixture is being set up: too few trees, a bad count, weights
    // that are missing, surplus, not positive or not numeric, submodel lists that do not fit, and
    // a tree whose taxa are not those of the alignment.
    const std::vector<Case> cases = {
        {{trees[0]}, "GTR+T", "Tree mixture model only supports at least 2 trees inside the tree file"},
        {trees, "GTR+T1", "The number after +T has to be greater than 1"},
        {trees, "GTR+T3", "is less than 3"},
        {trees, "GTR+T{0.5,0.3,0.2}", "The number of specified tree weights does not match with the number of trees"},
        {trees, "GTR+T[a]", "The number of specified tree weights does not match with the number of trees"},
        {trees, "GTR+T{0.5,0}", "must all be positive"},
        {trees, "GTR+T{1,-1}", "must all be positive"},
        {trees, "GTR+T{abc,0.5}", "Tree weight abc in +T{abc,0.5} is not a number"},
        {trees, "GTR+T{0.5,0.5x}", "Tree weight 0.5x in +T{0.5,0.5x} is not a number"},
        {trees, "GTR+T{nan,0.5}", "Tree weight nan in +T{nan,0.5} is not a finite number"},
        {trees, "TMIX{GTR,HKY,JC}+T", "The number of submodels specified in the mixture does not match"},
        {trees, "GTR+TMIX{G4,HKY}+T", "is not correctly specified."},
        {trees, "TMIX{GTR,HKY}+F+T", "'F' is linked, but the model is unlinked"},
        {trees, "TMIX{GTR,HKY}+TMIX{G4,R2}+TMIX{G4,R2}+T", "Are you using more than one 'TMIX'?"},
        {{trees[0], "((A,B),(C,D));"}, "GTR+T", "Tree taxa and alignment sequence do not match"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        // The fixture is built in the child process of the death test, so the exit and the changed
        // settings do not reach this one. HasSubstr compares plain text; as a regular expression
        // the braces and plus signs of the messages would have a meaning of their own.
        EXPECT_EXIT({ MixFixture fx(aln, c.trees, c.model); }, ::testing::ExitedWithCode(2),
                    ::testing::HasSubstr(c.message));
    }
}

TEST_F(MorvaneTreeMixTest, ParameterCountsCheckpointAndTreeStringsRoundTrip) {
    std::vector<std::string> trees;
    Alignment *aln = simulatedAlignment(10, 200, 11, "mixstore", &trees);
    trees.push_back(newickOfSeed(10, 16));
    trees.push_back(newickOfSeed(10, 18));

    // the count of one tree's factory, with the other trees' lengths and the free weight
    {
        MixFixture fx(aln, {trees[0], trees[1]}, "GTR+G4+T");
        morvanetree_test::SearchFixture single(aln, trees[0], "GTR+G4");
        // This count already includes the 17 branch lengths of one tree, 2 * 10 - 3 for ten taxa.
        // The mixture adds the 17 of the second tree and, for two weights that sum to 1, one free
        // weight.
        const int one = single.tree->getModelFactory()->getNParameters(0);
        EXPECT_EQ(one + 17 + 1, fx.mix->getNParameters());
        MixFixture fixed(aln, {trees[0], trees[1]}, "GTR+G4+T{1,3}");
        EXPECT_EQ(one + 17, fixed.mix->getNParameters());
        Params::getInstance().fixed_branch_length = 1;
        // With branch lengths held, neither tree's 17 count any more: the second tree's are not
        // added and the first tree's are taken out of `one`. The setting is global, so it is put
        // back for the rest of the test.
        EXPECT_EQ(one - 17, fixed.mix->getNParameters());
        Params::getInstance().fixed_branch_length = 0;
    }

    // The store outlives the fixtures of the following blocks: the first writes to it and is
    // destroyed, the later ones start from the tree file and read it.
    Checkpoint store;
    std::string tree_string;
    {
        MixFixture fx(aln, trees, "HKY+T", LK_SSE2, 1, &store);
        MorvaneTreeMix &mix = *fx.mix;
        mix.weights = {0.5, 0.3, 0.2};
        // lengths changed from the file's, so that restoring shows
        for (size_t t = 0; t < 3; t++) {
            DoubleVector lengths;
            mix.at(t)->saveBranchLengths(lengths);
            // The factors are 1.5, 2.5 and 3.5 for the three trees. Being different, they would
            // also reveal a tree restored into another tree's place.
            for (double &l : lengths)
                l *= 1.5 + t;
            mix.at(t)->restoreBranchLengths(lengths);
        }
        tree_string = mix.getTreeString();
        mix.saveCheckpoint();
    }
    // The keys start with the class name followed by the number of trees. This is why the mixture
    // of two trees further down finds nothing here and keeps its equal weights.
    EXPECT_NE(store.end(), store.find("MorvaneTreeMixHmm3" + std::string(1, CKP_SEP) + "relative_weights"));
    bool has_tree3 = false;
    for (auto &entry : store)
        has_tree3 = has_tree3 || entry.first.find("MorvaneTreeMixHmm3" + std::string(1, CKP_SEP) + "Tree3") == 0;
    EXPECT_TRUE(has_tree3);
    {
        MixFixture fx(aln, trees, "HKY+T", LK_SSE2, 1, &store);
        fx.mix->restoreCheckpoint();
        EXPECT_EQ((DoubleVector{0.5, 0.3, 0.2}), fx.mix->weights);
        // Setting the weights is not enough, since their logarithms are stored separately and must
        // be refreshed along with them.
        EXPECT_DOUBLE_EQ(std::log(0.3), fx.mix->weight_logs[1]);
        EXPECT_EQ(tree_string, fx.mix->getTreeString());
        // and the tree string reads back tree by tree
        MixFixture other(aln, {trees[2], trees[0], trees[1]}, "HKY+T");
        other.mix->readTreeString(tree_string);
        EXPECT_EQ(tree_string, other.mix->getTreeString());
    }
    {
        // another number of trees finds nothing
        MixFixture fx(aln, {trees[0], trees[1]}, "HKY+T", LK_SSE2, 1, &store);
        fx.mix->restoreCheckpoint();
        EXPECT_EQ((DoubleVector{0.5, 0.5}), fx.mix->weights);
    }

    // the tree file holds one line per tree and reads back
    MixFixture fx(aln, trees, "HKY+T");
    testing::internal::CaptureStdout();
    fx.mix->printResultTree();
    testing::internal::GetCapturedStdout();
    std::ifstream in(std::string(Params::getInstance().out_prefix) + ".treefile");
    std::string line;
    int lines = 0;
    while (std::getline(in, line))
        lines += !line.empty();
    EXPECT_EQ(3, lines);
}

TEST_F(MorvaneTreeMixTest, TreeWeightsReachTheOptimumOfADirectSearch) {
    std::vector<std::string> trees;
    Alignment *aln = simulatedAlignment(8, 500, 21, "mixweights", &trees);
    trees.push_back(newickOfSeed(8, 22));
    MixFixture fx(aln, trees, "GTR+G4+T");
    MorvaneTreeMix &mix = *fx.mix;
    std::vector<double> alone0 = singleTreePatternLogl(aln, trees[0], "GTR+G4", LK_SSE2);
    std::vector<double> alone1 = singleTreePatternLogl(aln, trees[1], "GTR+G4", LK_SSE2);
    // the optimum of sum_p f(p) ln(w L0 + (1-w) L1): the derivative's root by bisection
    auto derivative = [&](double w) {
        double d = 0.0;
        for (size_t p = 0; p < static_cast<size_t>(aln->getNPattern()); p++) {
            const double top = std::max(alone0[p], alone1[p]);
            const double l0 = std::exp(alone0[p] - top), l1 = std::exp(alone1[p] - top);
            d += aln->at(p).frequency * (l0 - l1) / (w * l0 + (1 - w) * l1);
        }
        return d;
    };
    // The ends lie just inside 0 and 1, where the denominator stays positive even if one of the
    // two likelihoods is zero.
    double lo = 1e-9, hi = 1 - 1e-9;
    for (int i = 0; i < 200; i++) {
        double mid = 0.5 * (lo + hi);
        (derivative(mid) > 0 ? lo : hi) = mid;
    }
    const double best = 0.5 * (lo + hi);
    // The bisection ends at a bound when there is no root inside, so an interior optimum is
    // required before comparing with it.
    ASSERT_GT(best, 0.01);
    ASSERT_LT(best, 0.99);
    // One value per pattern and tree.
    std::vector<double> buffer(aln->getNPattern() * 2);
    bool converged = false;
    mix.optimizeTreeWeightsByEM(buffer.data(), 1e-13, -1, converged);
    EXPECT_NEAR(best, mix.weights[0], 1e-5);
    EXPECT_NEAR(1.0, mix.weights[0] + mix.weights[1], 1e-12);

    // Back to equal weights, so that BFGS has to find the optimum on its own instead of starting
    // at the EM result.
    mix.weights = {0.5, 0.5};
    mix.optimizeTreeWeightsByBFGS(1e-8);
    EXPECT_NEAR(best, mix.weights[0], 1e-4);

    // all trees in one weight group: equal weights at once
    MixFixture grouped(aln, trees, "GTR+G4+T[a,a]");
    grouped.mix->weights = {0.8, 0.2};
    grouped.mix->optimizeTreeWeightsByBFGS(1e-4);
    EXPECT_EQ((DoubleVector{0.5, 0.5}), grouped.mix->weights);
}

// Four taxa A-D, one column per site string: under ((A,B),C,D) "AACC" costs one step and
// ((A,C),B,D) two; "ACAC" the other way round; "ACCA" two steps on both.
Alignment *fourTaxonColumns(const std::vector<std::pair<std::string, int>> &columns, const std::string &name) {
    // rows[i] is the sequence of taxon i and grows by one character per copy of a column. {"AACC",
    // 3} appends AAA to A and B and CCC to C and D.
    std::string rows[4];
    for (const auto &column : columns)
        for (int copy = 0; copy < column.second; copy++)
            for (int i = 0; i < 4; i++)
                rows[i] += column.first[i];
    std::string phylip = "4 " + std::to_string(rows[0].size()) + "\n";
    for (int i = 0; i < 4; i++)
        phylip += std::string(1, static_cast<char>('A' + i)) + " " + rows[i] + "\n";
    return alignmentFromText(phylip, name);
}

TEST_F(MorvaneTreeMixTest, ParsimonyStartLeavesNoTreeOutAndTheFitUsesIt) {
    const std::string ab = "((A:0.1,B:0.1):0.1,C:0.1,D:0.1);", ac = "((A:0.1,C:0.1):0.1,B:0.1,D:0.1);",
                      ad = "((A:0.1,D:0.1):0.1,B:0.1,C:0.1);";
    struct Case {
        std::string name, model;
        std::vector<std::string> trees;
        std::vector<std::pair<std::string, int>> columns;
        std::vector<double> weights; // by hand: sites each tree wins, a group that wins none one site
    };
    // A site counts for a tree only if that tree needs fewer steps than the others; AAAA and ACCA
    // tie and count for none. With 3 and 2 wins the weights are 3/5 and 2/5. A group without wins
    // is given one site: 3 against 1 makes 3/4 and 1/4, and a group of two divides its quarter
    // into 0.125 each. Without any win the weights are equal.
    const std::vector<Case> cases = {
        {"both trees win sites", "HKY+T", {ab, ac}, {{"AAAA", 20}, {"AACC", 3}, {"ACAC", 2}, {"ACCA", 4}}, {0.6, 0.4}},
        {"no site separates", "HKY+T", {ab, ac}, {{"AAAA", 20}, {"ACCA", 4}, {"AAAC", 3}}, {0.5, 0.5}},
        {"second tree wins none", "HKY+T", {ab, ac}, {{"AAAA", 20}, {"AACC", 3}, {"ACCA", 4}}, {0.75, 0.25}},
        {"a group wins none", "HKY+T[a,b,b]", {ab, ac, ad}, {{"AAAA", 20}, {"AACC", 3}}, {0.75, 0.125, 0.125}},
        {"a group member wins", "HKY+T[a,b,b]", {ab, ac, ad}, {{"AAAA", 20}, {"AACC", 3}, {"ACAC", 1}},
         {0.75, 0.125, 0.125}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Alignment *aln = fourTaxonColumns(c.columns, "mixstart");
        MixFixture fx(aln, c.trees, c.model);
        testing::internal::CaptureStdout();
        fx.mix->initializeTreeWeights();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(c.weights.size(), fx.mix->weights.size());
        for (size_t t = 0; t < c.weights.size(); t++) {
            EXPECT_NEAR(c.weights[t], fx.mix->weights[t], 1e-12);
            // The logarithms have to be updated together with the weights.
            EXPECT_NEAR(std::log(c.weights[t]), fx.mix->weight_logs[t], 1e-12);
        }
    }

    // Sites that no tree favours over the first, many of them constant and some changing on
    // every taxon: the second tree takes the slow sites. The fit's weights are the optimum
    // for the fitted trees, found here by bisection on the trees' own site likelihoods.
    Alignment *aln = fourTaxonColumns({{"AAAA", 120}, {"CCCC", 60}, {"GGGG", 50}, {"TTTT", 70}, {"AACC", 12},
                                       {"GGTT", 8}, {"ACCA", 6}, {"GTTG", 6}, {"ACGT", 8}, {"TGCA", 6},
                                       {"AAAC", 5}, {"CAAA", 5}, {"GAGG", 4}, {"TTGT", 4}},
                                      "mixslow");
    MixFixture fx(aln, {ab, ac}, "HKY+T");
    testing::internal::CaptureStdout();
    // The qualified name calls the fit of the base class directly and passes by the override in
    // the HMM class.
    fx.mix->MorvaneTreeMix::optimizeModelParameters(false, 1e-3);
    testing::internal::GetCapturedStdout();
    const size_t npattern = aln->getNPattern();
    std::vector<double> site(npattern + 8), per_tree(npattern * 2);
    double total = 0.0;
    fx.mix->computePatternLikelihood(site.data(), &total, per_tree.data());
    // The same derivative as in the direct search for the weights, but on the fitted trees'
    // likelihoods, stored in pairs per pattern: 2 * p for the first tree and 2 * p + 1 for the
    // second.
    auto derivative = [&](double w) {
        double d = 0.0;
        for (size_t p = 0; p < npattern; p++) {
            const double top = std::max(per_tree[2 * p], per_tree[2 * p + 1]);
            const double l0 = std::exp(per_tree[2 * p] - top), l1 = std::exp(per_tree[2 * p + 1] - top);
            d += aln->at(p).frequency * (l0 - l1) / (w * l0 + (1 - w) * l1);
        }
        return d;
    };
    double lo = 1e-9, hi = 1 - 1e-9;
    for (int i = 0; i < 200; i++) {
        const double mid = 0.5 * (lo + hi);
        (derivative(mid) > 0 ? lo : hi) = mid;
    }
    const double best = 0.5 * (lo + hi);
    // Guards the comparison: the second tree has to deserve a clear share here, otherwise weights
    // stuck near 1 and 0 could pass.
    ASSERT_LT(best, 0.95);
    EXPECT_NEAR(best, fx.mix->weights[0], 1e-3); // the fit stops on a gain below its epsilon
    EXPECT_GT(fx.mix->weights[1], 0.05);
}

TEST_F(MorvaneTreeMixTest, TwoTreesAreRecoveredFromTheirConcatenatedData) {
    std::vector<std::string> trees;
    Alignment *aln = twoTreeConcatenation("mixrecover", trees);

    MixFixture fx(aln, trees, "HKY+T");
    testing::internal::CaptureStdout();
    fx.mix->MorvaneTreeMix::optimizeModelParameters(false, 1.0);
    std::string console = testing::internal::GetCapturedStdout();
    const double mixed = fx.mix->curScore;
    // Each tree produced 1000 of the 2000 sites, so both weights should come out near one half.
    EXPECT_NEAR(0.5, fx.mix->weights[0], 0.05);
    EXPECT_NEAR(0.5, fx.mix->weights[1], 0.05);
    EXPECT_NE(std::string::npos, console.find("1. Initial log-likelihood: "));
    EXPECT_NE(std::string::npos, console.find("Final estimation on weights:"));
    // the reported score is the mixture's likelihood of the fitted trees
    EXPECT_NEAR(mixed, fx.mix->computeLikelihood(), 1e-6 * std::fabs(mixed));
    // Each tree is also fitted alone to the whole alignment, model parameters first and then
    // branch lengths. Half of the sites contradict it, so the mixture must be better by more than
    // 100 log units.
    for (const std::string &tree : trees) {
        morvanetree_test::SearchFixture single(aln, tree, "HKY");
        testing::internal::CaptureStdout();
        single.tree->getModelFactory()->optimizeParameters(0, false, 0.1);
        const double alone = single.tree->optimizeAllBranches(100, 0.01);
        testing::internal::GetCapturedStdout();
        EXPECT_GT(mixed, alone + 100.0);
    }
}

// The rate model's values as a model text gives them back, at full precision.
std::string writtenRates(RateHeterogeneity *rate) {
    std::ostringstream text;
    // Seventeen significant digits are enough to read a double back unchanged.
    text.precision(17);
    if (rate->getPInvar() > 0.0)
        text << "+I{" << rate->getPInvar() << "}";
    if (rate->isFreeRate()) {
        text << "+R" << rate->getNDiscreteRate() << "{";
        for (int c = 0; c < rate->getNDiscreteRate(); c++)
            text << (c ? "," : "") << rate->getProp(c) << "," << rate->getRate(c);
        text << "}";
    } else if (rate->getGammaShape() > 0.0) {
        text << "+G" << rate->getNDiscreteRate() << "{" << rate->getGammaShape() << "}";
    }
    return text.str();
}

TEST_F(MorvaneTreeMixTest, FittedMixturesScoreWhatTheirWrittenTreesAndValuesGiveBack) {
    // invariable sites beside Gamma rates, where the joint step on both moves the mean rate
    simulated::SimulationSpec spec;
    spec.ntaxa = 8;
    spec.nsites = 500;
    spec.seed = 41;
    spec.mean_branch_length = 0.15;
    spec.gamma_shape = 0.7;
    spec.invariant = 0.3;
    simulated::SimulatedData data = simulated::simulateAlignment(spec);
    Alignment *aln = alignmentFromText(data.phylip(), "mixwritten");
    const std::vector<std::string> trees = {data.tree_newick, newickOfSeed(8, 42)};
    const size_t nptn = aln->getNPattern();
    // one rate model for both trees, or one each
    for (const std::string rate : {"+G4", "+I+G4", "+R2", "+I+R2", "+TMIX{I+G4,R2}"}) {
        SCOPED_TRACE(rate);
        MixFixture fx(aln, trees, "HKY" + rate + "+T");
        MorvaneTreeMix &mix = *fx.mix;
        testing::internal::CaptureStdout();
        mix.MorvaneTreeMix::optimizeModelParameters(false, 0.1);
        testing::internal::GetCapturedStdout();
        // every tree alone, built from its written lengths and the written values (given
        // values rebuild the rates at mean rate 1), its substitution model the fitted one
        std::vector<std::vector<double>> alone;
        for (size_t t = 0; t < mix.size(); t++) {
            // The rate values travel as text, while the substitution model's parameters are copied
            // through a checkpoint further down.
            const std::string given = "HKY+F" + writtenRates(mix.at(t)->getRate());
            SCOPED_TRACE(given);
            // lengths at full precision (the tree file's ten decimals round those near the
            // minimum length by parts in ten thousand)
            std::ostringstream newick;
            mix.at(t)->mtree_settings.numeric_precision = 17;
            mix.at(t)->printTree(newick, WT_BR_LEN);
            morvanetree_test::SearchFixture single(aln, newick.str(), given);
            // A temporary checkpoint carries the fitted parameters over: the mixture's model saves
            // into it and the single tree's model restores from it. Both models get their own
            // checkpoints back afterwards, because `fitted` is gone at the end of this pass of the
            // loop.
            Checkpoint fitted;
            ModelSubst *model = mix.getModel(), *copy = single.tree->getModel();
            Checkpoint *own = model->getCheckpoint(), *own_copy = copy->getCheckpoint();
            model->setCheckpoint(&fitted);
            model->saveCheckpoint();
            copy->setCheckpoint(&fitted);
            copy->restoreCheckpoint();
            model->setCheckpoint(own);
            copy->setCheckpoint(own_copy);
            // The restored parameters take effect in the likelihood only after the rate matrix has
            // been decomposed again.
            copy->decomposeRateMatrix();
            single.tree->setLikelihoodKernel(LK_SSE2);
            single.tree->setNumThreads(1);
            single.tree->initializeAllPartialLh();
            std::vector<double> lh(nptn + 8);
            single.tree->clearAllPartialLH();
            single.tree->computeLikelihood(lh.data(), true);
            // The vector keeps its spare entries at the end; the sum below stops at nptn and does
            // not read them.
            alone.push_back(lh);
        }
        double mixed = 0.0;
        for (size_t p = 0; p < nptn; p++)
            mixed += aln->at(p).frequency * mixtureOf({alone[0][p], alone[1][p]}, mix.weights);
        // Two separate claims are checked against the rebuilt value: the score stored by the fit
        // and a fresh evaluation of the mixture.
        EXPECT_NEAR(mixed, mix.curScore, 1e-8 * std::fabs(mixed));
        EXPECT_NEAR(mixed, mix.computeLikelihood(), 1e-8 * std::fabs(mixed));
    }
}

TEST_F(MorvaneTreeMixTest, ACategorySplitInTwoHalvesKeepsTheLikelihood) {
    std::vector<std::string> trees;
    Alignment *aln = simulatedAlignment(8, 300, 43, "mixsplit", &trees);
    trees.push_back(newickOfSeed(8, 44));
    // The given values have mean rate 0.7 * 0.4 + 0.3 * 2.4 = 0.28 + 0.72 = 1, so they are already
    // normalized.
    MixFixture fx(aln, trees, "HKY+R2{0.7,0.4,0.3,2.4}+T");
    MorvaneTreeMix &mix = *fx.mix;
    const double before = mix.computeLikelihood();
    mix.splitLargestCategory();
    // The step has to be applied to the rates of each tree. Proportions summing to 1 and a mean
    // rate of 1 are the two conditions a FreeRate model must keep.
    for (MorvaneTree *tree : mix) {
        RateHeterogeneity *rate = tree->getRate();
        ASSERT_EQ(3, rate->getNDiscreteRate());
        double total = 0.0, mean = 0.0;
        for (int c = 0; c < 3; c++) {
            total += rate->getProp(c);
            mean += rate->getProp(c) * rate->getRate(c);
        }
        EXPECT_NEAR(1.0, total, 1e-12);
        EXPECT_NEAR(1.0, mean, 1e-12);
    }
    // Two categories that divide one proportion at the same rate contribute together what the
    // undivided one did, so the likelihood may change only by rounding.
    EXPECT_NEAR(before, mix.computeLikelihood(), 1e-10 * std::fabs(before));
}

// The function works on plain numbers, so no fixture is needed.
TEST(MorvaneTreeMixCycles, TheFitStopsOnlyWhenTheGainsStillToComeAreBelowATenthOfTheTolerance) {
    const double eps = 0.01;
    struct Case {
        const char *what;
        std::vector<double> gains;
        bool blocks_converged;
        bool stops;
    };
    // With the last gain g and a ratio r between successive gains, what is still to come is
    // estimated as the geometric tail g * r / (1 - r). It has to be below a tenth of the
    // tolerance, here 0.001, and r is the larger of the last two ratios. A last gain below 0.0001
    // stops the fit without an estimate.
    const std::vector<Case> cases = {
        {"a gain of the tolerance or more", {0.05, 0.02}, true, false},
        {"a cycle whose steps did not end on their own test", {0.004, 0.001, 0.00005}, false, false},
        {"a first cycle: no ratio to estimate the rest from", {0.003}, true, false},
        {"gains that grow", {0.0004, 0.0005}, true, false},
        // ratio 1/4: 0.00025 * (1/4) / (3/4) = 8.3e-5 still to come
        {"a geometric series that has nearly converged", {0.004, 0.001, 0.00025}, true, true},
        // ratio 0.6: 0.0018 * 0.6 / 0.4 = 0.0027 still to come
        {"a geometric series still a quarter of the tolerance away", {0.005, 0.003, 0.0018}, true, false},
        // the last gain fell by a factor 12, the one before by 0.73: a slow direction may
        // still climb 0.0011 * 0.73 / 0.27 = 0.003
        {"a sudden small gain after slowly shrinking ones", {0.0175, 0.0127, 0.0011}, true, false},
        {"a gain below a hundredth of the tolerance", {0.5, 0.00005}, true, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.stops, mixtureCyclesConverged(c.gains, c.blocks_converged, eps)) << c.what;
}

TEST_F(MorvaneTreeMixTest, HmmObjectiveIsTheForwardSumOverTreePathsOfTheSites) {
    std::vector<std::string> trees;
    Alignment *aln = simulatedAlignment(7, 120, 44, "mixhmm", &trees);
    trees.push_back(newickOfSeed(7, 45));
    MixFixture fx(aln, trees, "HKY+G4+T");
    MorvaneTreeMixHmm &mix = *fx.mix;
    // Kept to show at the end that a visit to the HMM objective leaves the mixture likelihood
    // exactly as it was.
    const double mast = mix.computeLikelihood();
    std::vector<double> alone0 = singleTreePatternLogl(aln, trees[0], "HKY+G4", LK_SSE2);
    std::vector<double> alone1 = singleTreePatternLogl(aln, trees[1], "HKY+G4", LK_SSE2);
    mix.hmm->model_hmm->prob_same_cat = 0.8;
    // The transition logarithms are stored, so they must be recomputed after prob_same_cat is
    // changed by hand; the likelihood would otherwise still use the old probability.
    mix.hmm->model_hmm->computeLogTransits();
    mix.objective = MorvaneTreeMixHmm::OBJECTIVE_HMM;
    const double hmm_logl = mix.computeLikelihood();
    // forward sum in probability space with per-site rescaling, written out here
    const int nsite = aln->getNSite();
    // f holds the probability of each tree at the current site given the sites so far. It starts
    // from equal initial probabilities, which the mixture is expected to use as well.
    double f[2] = {0.5, 0.5}, log_scale = 0.0;
    for (int s = 0; s < nsite; s++) {
        // The HMM depends on the order of the sites, so the sum runs over sites and looks up the
        // pattern of each, instead of weighting patterns by frequency.
        const int p = aln->site_to_pattern[s];
        const double top = std::max(alone0[p], alone1[p]);
        const double e[2] = {std::exp(alone0[p] - top), std::exp(alone1[p] - top)};
        double next[2];
        // No transition leads to the first site. From the second on, a tree is kept with
        // probability 0.8 and left with 0.2, the only alternative with two trees.
        if (s == 0) {
            next[0] = f[0] * e[0];
            next[1] = f[1] * e[1];
        } else {
            next[0] = (f[0] * 0.8 + f[1] * 0.2) * e[0];
            next[1] = (f[0] * 0.2 + f[1] * 0.8) * e[1];
        }
        // Dividing by z keeps f summing to 1, so it does not underflow along the sites. The
        // factors taken out, z and exp(top), are collected as logarithms, and their total is the
        // log-likelihood.
        const double z = next[0] + next[1];
        f[0] = next[0] / z;
        f[1] = next[1] / z;
        log_scale += std::log(z) + top;
    }
    EXPECT_NEAR(log_scale, hmm_logl, 1e-9 * std::fabs(log_scale));
    mix.objective = MorvaneTreeMixHmm::OBJECTIVE_MAST;
    EXPECT_EQ(mast, mix.computeLikelihood());

    // parameters: one keeping probability and K - 1 initial probabilities instead of the weights
    const int mast_count = mix.getNParameters();
    mix.objective = MorvaneTreeMixHmm::OBJECTIVE_HMM;
    // For two trees: the one free weight goes, the probability of keeping the tree and one free
    // initial probability come, a net gain of one.
    EXPECT_EQ(mast_count - 1 + 1 + 1, mix.getNParameters());
    mix.objective = MorvaneTreeMixHmm::OBJECTIVE_MAST;
}

TEST_F(MorvaneTreeMixTest, HmmFindsWhichTreeEachStretchOfSitesFollows) {
    std::vector<std::string> trees;
    Alignment *aln = twoTreeConcatenation("mixhmmrecover", trees);
    // Both settings are made before the fixture is built, so that they are in place during its
    // whole setup.
    Params::getInstance().treemix_optimize_method = "hmm";
    Params::getInstance().treemix_hmm = true;
    MixFixture fx(aln, trees, "HKY+T");
    testing::internal::CaptureStdout();
    // Called without a class name, so this is the fit of the HMM class, unlike in the tests above
    // that name the base class.
    fx.mix->optimizeModelParameters(true, 1.0);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, console.find("Converted tree mixture likelihood = "));
    // The fit ends by switching back to the plain mixture objective, and the weights are expected
    // to match it.
    EXPECT_EQ(MorvaneTreeMixHmm::OBJECTIVE_MAST, fx.mix->objective);
    EXPECT_NEAR(0.5, fx.mix->weights[0], 0.05);

    const std::string file = tempPath("mixrecover.hmm");
    int counts[2] = {0, 0};
    ASSERT_TRUE(fx.mix->printResults(file, 0, counts));
    const std::vector<int> &path = fx.mix->hmm->max_path;
    int right = 0;
    // The path has one tree index per site. The first 1000 sites belong to tree 0 and the rest to
    // tree 1; at least 95 percent must be right, which leaves room for errors around the boundary.
    for (int s = 0; s < 2000; s++)
        right += path[s] == (s < 1000 ? 0 : 1);
    EXPECT_GE(right, 1900);
    // the report's run that starts the second tree lies within 20 sites of site 1001
    std::string text = morvanetree_test::fileText(file);
    EXPECT_EQ(0u, text.find("Estimated HMM transition matrix :\n"));
    EXPECT_NE(std::string::npos, text.find("BEST HMM SCORE FOUND :"));
    std::istringstream lines(text);
    std::string line;
    int change = -1, longest = 0;
    while (std::getline(lines, line)) {
        int a, b, cat;
        // Lines that do not have the form of a run fail to give three numbers and are skipped.
        // Runs are reported with trees counted from 1, so 2 is the second tree. Taking its longest
        // run ignores short stray ones inside the first half.
        if (std::sscanf(line.c_str(), "[%d,%d]\t%d", &a, &b, &cat) == 3 && cat == 2 && b - a > longest) {
            longest = b - a;
            change = a;
        }
    }
    EXPECT_NEAR(1001, change, 20);
    // counts receives the number of sites assigned to each tree, so together they cover the whole
    // alignment.
    EXPECT_EQ(2000, counts[0] + counts[1]);
    EXPECT_TRUE(fx.mix->printMarginalProb(tempPath("mixrecover.mprob")));
    EXPECT_EQ(0u, morvanetree_test::fileText(tempPath("mixrecover.mprob")).find("# Marginal probabilities\nSite\tCat_1\tCat_2\n1\t"));
    // A file that cannot be opened is reported through the return value and does not end the
    // program.
    EXPECT_FALSE(fx.mix->printResults("/nonexistent-dir/x.hmm", 0));
}

// "+TR" under the HMM: each branch group's common length is searched on its own, pass after
// pass; every group ends with one length, at a one-dimensional optimum of the HMM likelihood.
TEST_F(MorvaneTreeMixTest, HmmSearchesTheSharedLengthOfEachBranchGroup) {
    std::vector<std::string> trees;
    Alignment *aln = simulatedAlignment(7, 120, 44, "mixhmmgroups", &trees);
    trees.push_back(newickOfSeed(7, 45));
    // The value in HKY{2} is given, so the search below is about branch lengths alone.
    MixFixture fx(aln, trees, "HKY{2}+TR");
    MorvaneTreeMixHmm &mix = *fx.mix;
    ASSERT_TRUE(mix.branch_len_restricted);
    mix.objective = MorvaneTreeMixHmm::OBJECTIVE_HMM;
    const double before = mix.computeLikelihood();
    testing::internal::CaptureStdout();
    const double after = mix.optimizeAllBranchLensByBFGS(1e-6, 0.01, 3);
    const std::string console = testing::internal::GetCapturedStdout();
    const size_t groups = mix.branch_groups.size();
    ASSERT_GT(groups, 0u);
    size_t lines = 0;
    // Each search of one group prints this line once. The number of lines is therefore a multiple
    // of the number of groups, from one pass up to the three allowed.
    for (size_t at = console.find(".. Current HMM log-likelihood: "); at != std::string::npos;
         at = console.find(".. Current HMM log-likelihood: ", at + 1))
        lines++;
    EXPECT_EQ(0u, lines % groups);
    EXPECT_GE(lines, groups);
    EXPECT_LE(lines, 3 * groups);
    EXPECT_GE(after, before);
    // The returned value has to belong to the lengths now in the trees, not to a trial point of
    // the last search.
    EXPECT_NEAR(after, mix.computeLikelihood(), 1e-9 * std::fabs(after));
    std::vector<DoubleVector> lengths;
    mix.getBranchLengths(lengths);
    // A group lists its branches as single numbers, tree * nbranch + branch, so the division gives
    // the tree and the remainder the branch. With 11 branches per tree, 14 is branch 3 of tree 1.
    for (const std::vector<int> &group : mix.branch_groups)
        for (int g : group)
            EXPECT_EQ(lengths[group[0] / mix.nbranch][group[0] % mix.nbranch], lengths[g / mix.nbranch][g % mix.nbranch]);
    // a group searched once more is at its optimum (the longest group: far from the bounds)
    int longest = 0;
    for (size_t i = 0; i < groups; i++) {
        const int g = mix.branch_groups[i][0], best = mix.branch_groups[longest][0];
        if (lengths[g / mix.nbranch][g % mix.nbranch] > lengths[best / mix.nbranch][best % mix.nbranch])
            longest = static_cast<int>(i);
    }
    testing::internal::CaptureStdout();
    mix.optimizeBranchGroup(longest, 1e-8);
    testing::internal::GetCapturedStdout();
    // optimBranchGrp tells setSingleVariable, getSingleVariable and computeFunction which group
    // they work on. It has to be set before these calls and goes back to -1 once they are done.
    mix.optimBranchGrp = longest;
    const double x = mix.setSingleVariable(), h = 1e-5;
    // Keeps x - h positive and away from the lower end, where the optimum could be a bound with a
    // slope that is not zero.
    ASSERT_GT(x, 1e-4);
    // computeFunction returns the negative log-likelihood for a minimizer, hence the signs. The
    // slope is then estimated from one step of h to either side.
    const double up = -mix.computeFunction(x + h), down = -mix.computeFunction(x - h);
    // The two evaluations leave a shifted length in the trees, so the optimum is written back.
    mix.getSingleVariable(x);
    mix.optimBranchGrp = -1;
    EXPECT_NEAR(0.0, (up - down) / (2 * h), 0.01);
    mix.objective = MorvaneTreeMixHmm::OBJECTIVE_MAST;
}

} // namespace
