// Shared pieces of the site-rate model tests: settings back to their defaults, the shared
// random stream seeded once, and a likelihood tree whose alignment reports a chosen share of
// constant sites (enough for the parts of the models that read only that).
#ifndef MORVANE_TESTS_MODEL_RATE_TEST_SUPPORT_H
#define MORVANE_TESTS_MODEL_RATE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/checkpoint.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace rate_test {

class RateModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        Params::getInstance().setDefaults();
        verbose_mode = 1;
        static bool seeded = false;
        if (!seeded)
            init_random(11);
        seeded = true;
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override { tree.aln = nullptr; }
    // A tree whose alignment has the given share of constant sites.
    PhyloTree *treeWithConstFraction(double frac) {
        aln.const_site_fraction = frac;
        tree.aln = &aln;
        return &tree;
    }
    Alignment aln;
    PhyloTree tree;
};

// The keys a checkpoint holds, in order.
inline std::vector<std::string> checkpoint_keys(Checkpoint &ckp) {
    std::vector<std::string> keys;
    for (auto &entry : ckp)
        keys.push_back(entry.first);
    return keys;
}

// Sum of weight times rate, and sum of weights, over the categories.
inline double weighted_mean_rate(RateHeterogeneity &model) {
    double sum = 0.0;
    for (int c = 0; c < model.getNRate(); c++)
        sum += model.getProp(c) * model.getRate(c);
    return sum;
}
inline double sum_of_weights(RateHeterogeneity &model) {
    double sum = 0.0;
    for (int c = 0; c < model.getNRate(); c++)
        sum += model.getProp(c);
    return sum;
}

}  // namespace rate_test

#endif
