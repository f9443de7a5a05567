// Shared pieces of the site-rate model tests: settings back to their defaults, the shared
// random stream seeded once, and a likelihood tree whose alignment reports a chosen share of
// constant sites (enough for the parts of the models that read only that).
#ifndef MORVANE_TESTS_MODEL_RATE_TEST_SUPPORT_H
#define MORVANE_TESTS_MODEL_RATE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tree/plain/node.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/checkpoint.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"
#include "tests/model/model_test_support.h"

namespace rate_test {

class RateModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        model_test::resetSettings();
        model_test::seedSharedStreamOnce(11);
    }
    void TearDown() override { tree.aln = nullptr; }
    // A tree whose alignment has the given share of constant sites.
    PhyloTree *treeWithConstFraction(double frac) {
        aln.const_site_fraction = frac;
        tree.aln = &aln;
        return &tree;
    }
    // The rate models read their settings from the tree they are built for: `t` (a bare tree
    // by default) carrying the program's settings record.
    PhyloTree *withRunSettings(PhyloTree *t = nullptr) {
        if (!t)
            t = &bare;
        t->setParams(&Params::getInstance());
        return t;
    }
    Alignment aln;
    PhyloTree tree;
    PhyloTree bare;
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

// JC transition probability over time t (expected substitutions per site).
inline double jc(double t, bool same) {
    double e = std::exp(-4.0 * t / 3.0);
    return same ? 0.25 + 0.75 * e : 0.25 - 0.25 * e;
}

// The states a DNA code allows: one bit per base.
inline int state_mask(int code, int unknown) {
    if (code < 4)
        return 1 << code;
    if (code == unknown)
        return 15;
    return code - 3;
}

// Likelihood of one pattern under JC with every branch length times `rate`, by pruning.
inline double pattern_likelihood(Node *node, Node *dad, const Pattern &pattern, double rate, int unknown,
                          std::vector<double> &partial) {
    if (node->isLeaf() && dad) {
        int mask = state_mask(pattern[node->id], unknown);
        for (int s = 0; s < 4; s++)
            partial[s] = (mask >> s) & 1;
        return 0;
    }
    std::vector<double> product(4, 1.0), child(4);
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        pattern_likelihood(nei->node, node, pattern, rate, unknown, child);
        for (int s = 0; s < 4; s++) {
            double sum = 0.0;
            for (int t = 0; t < 4; t++)
                sum += jc(nei->length * rate, s == t) * child[t];
            product[s] *= sum;
        }
    }
    partial = product;
    if (dad)
        return 0;
    double lh = 0.0;
    for (int s = 0; s < 4; s++)
        lh += 0.25 * product[s];
    return lh;
}

}  // namespace rate_test

#endif
