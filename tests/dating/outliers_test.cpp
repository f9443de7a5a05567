// Outlier detection: a tip whose branch does not fit the clock is found and removed, clean
// clock data names none, and the robust rate is the median of per-node slope medians.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "dating/outliers.h"
#include "dating/records.h"
#include "dating/variance.h"
#include "dating_fixtures.h"

using namespace dating_test;


// A planted outlier (one tip's branch ten times too long) is found on the rooted path and with
// the root searched, and the tree comes back without it; clock data without one names none on
// the rooted path (with the root searched, wrong roots bend the clock and may single out tips).
TEST(DatingOutliers, PlantedOutlierIsRemovedAndCleanDataKeepsAll) {
    for (const std::string method : {"", "a"}) {
        for (bool planted : {true, false}) {
            if (!planted && !method.empty()) continue;
            std::srand(7);
            std::mt19937 random(13);
            Tree tree;
            clockTree(tree, random, 30, 0.01, 2000, 0.5, 3.0, planted ? 0.05 : 0);
            tree.pr->ZscoreOutlier = 3;
            tree.pr->rootingMethod = method;
            const int tip = tree.inner() + 5;
            const std::string label = tree[tip]->label;
            if (planted) tree[tip]->branchLength *= 10;
            lsd::computeVariance(tree.pr, tree.nodes);
            const int tipsBefore = tree.N() + 1 - tree.inner();
            double rate = 0;
            ASSERT_TRUE(lsd::calculateOutliers(tree.pr, tree.nodes, rate, true)) << method;
            // the median over all root positions is no estimate of the true rate
            if (method.empty()) { EXPECT_NEAR(rate, 0.01, 0.001); }
            const int tipsAfter = tree.N() + 1 - tree.inner();
            if (planted) {
                ASSERT_EQ(tree.pr->outlierNodes.size(), 1u) << method;
                EXPECT_EQ(tipsAfter, tipsBefore - 1);
                EXPECT_EQ(tree.find(label), -1) << "the outlier is still in the tree";
                ASSERT_FALSE(tree.pr->results.empty());
                EXPECT_NE(tree.pr->results.back().find("following 1 nodes are considered as"),
                          std::string::npos);
                EXPECT_NE(tree.pr->results.back().find(" " + label + "\n"), std::string::npos);
            } else {
                EXPECT_TRUE(tree.pr->outlierNodes.empty()) << method;
                EXPECT_EQ(tipsAfter, tipsBefore);
                EXPECT_EQ(tree.pr->results, std::vector<std::string>{"- There is not any outlier date.\n"});
            }
            EXPECT_FALSE(tree.pr->rateGivenFlags[0]) << "the given-rate flag is restored";
        }
    }
}

// With no more dated nodes than partners allow, every node is paired with all others; the rate
// is then the median over nodes of the median slope to every other dated node.
TEST(DatingOutliers, MedianRateOfAllPairs) {
    std::mt19937 random(5);
    Tree tree;
    clockTree(tree, random, 8, 0.01, 2000, 0.5, 3.0, 0.3);
    tree.pr->samplingNumberOutlier = 10;
    std::vector<double> dates;
    for (int t = tree.inner(); t <= tree.N(); t++) dates.push_back(tree[t]->date);
    const int n = static_cast<int>(dates.size());
    lsd::SampleTable samples;
    std::vector<int> all(n);
    for (int k = 0; k < n; k++) all[k] = k;
    for (int k = 0; k < n; k++) {
        samples.push_back(lsd::sampleNoRepeat(all, k, n - 1));
        std::set<int> drawn(samples.back().begin(), samples.back().end());
        EXPECT_EQ(drawn.size(), static_cast<size_t>(n - 1)) << "distinct partners";
        EXPECT_EQ(drawn.count(k), 0u) << "never the node itself";
    }
    double rate = 0;
    ASSERT_TRUE(lsd::median_rate(tree.pr, tree.nodes, dates, samples, false, rate));
    // Independently: root-to-tip distances summed here, every pair.
    std::vector<double> distance;
    for (int t = tree.inner(); t <= tree.N(); t++) {
        double d = 0;
        for (int x = t; x != 0; x = tree[x]->parent) d += tree[x]->branchLength;
        distance.push_back(d);
    }
    auto middle = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t m = v.size();
        return m % 2 ? v[m / 2] : (v[m / 2 - 1] + v[m / 2]) / 2;
    };
    std::vector<double> medians;
    for (int k = 0; k < n; k++) {
        std::vector<double> slopes;
        for (int j = 0; j < n; j++)
            if (j != k) slopes.push_back((distance[j] - distance[k]) / (dates[j] - dates[k]));
        const double m = middle(slopes);
        if (m > 0) medians.push_back(m);
    }
    ASSERT_FALSE(medians.empty());
    EXPECT_NEAR(rate, middle(medians), 1e-12 * middle(medians));
}

// Too few dated nodes, or dates that say nothing of the rate, end the detection without
// removing anything.
TEST(DatingOutliers, TooLittleInformationRemovesNothing) {
    Tree tree;
    readTree(tree, "((a:1,b:1):1,(c:1,d:1):1);");
    for (const char *label : {"a", "b"}) {
        lsd::Node *tip = tree[tree.find(label)];
        tip->constraintType = 'p';
        tip->date = 2000 + (label[0] - 'a');
    }
    tree[tree.find("c")]->constraintType = 'l'; // one bound only: not dated here
    tree.pr->ZscoreOutlier = 2;
    tree.pr->varianceParameterUsed = 0.01;
    lsd::computeVariance(tree.pr, tree.nodes);
    double rate = 0;
    EXPECT_FALSE(lsd::calculateOutliers(tree.pr, tree.nodes, rate, true));
    EXPECT_TRUE(tree.pr->outlierNodes.empty());
    ASSERT_EQ(tree.pr->warnings.size(), 2u);
    EXPECT_EQ(tree.pr->warnings[0], " - The following nodes only have upper/lower values, so were "
                                    "ignored in estimating outliers: c \n");
    EXPECT_EQ(tree.pr->warnings[1], "- Ignore estimating outliers: the temporal constraints "
                                    "provided are not enough, or conflict.\n");
}
