// Searches for sets of maximal split diversity on networks, checked against a plain
// enumeration of every taxon set.
#include "zur/circularnetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "nclextra/msplitsblock.h"
#include "nclextra/mzurblock.h"
#include "nclextra/nclconfig.h"
#include "tests/zur/plain_network.h"

namespace {

int popcount(uint32_t x) { return __builtin_popcount(x); }

void quiet_params(Params &params) {
    params.setDefaults();
    params.min_size = 2;
    params.pd_limit = 100000;
}

IntVector natural_order(int n) {
    IntVector order(n);
    for (int i = 0; i < n; i++)
        order[i] = i;
    return order;
}

// Checks one result list against the enumerated optimum: its score, and each set's true
// diversity, size and constraints; with `all` the sets are exactly the optimal ones.
template <class Keep>
void expect_optimal(const PlainNetwork &plain, const SplitSet &found, Keep keep, bool all, const std::string &what) {
    auto ranked = plain.enumerate(keep);
    ASSERT_FALSE(ranked.empty()) << what;
    const double best = ranked[0].first;
    ASSERT_FALSE(found.empty()) << what;
    EXPECT_NEAR(best, found.getWeight(), 1e-9 * std::max(1.0, std::fabs(best))) << what;
    std::set<uint32_t> got;
    for (const Split *sp : found) {
        const uint32_t mask = mask_of(*sp);
        EXPECT_TRUE(keep(mask)) << what << " set " << mask;
        EXPECT_NEAR(plain.diversity(mask), sp->getWeight(), 1e-9 * std::max(1.0, std::fabs(best))) << what;
        got.insert(mask);
    }
    if (all) {
        std::set<uint32_t> optimal;
        for (auto &entry : ranked)
            if (std::fabs(entry.first - best) <= 1e-9)
                optimal.insert(entry.second);
        EXPECT_EQ(optimal, got) << what;
        EXPECT_EQ(got.size(), found.size()) << what << ": a set is reported twice";
    }
}

} // namespace

TEST(PDNetworkTest, SearchesBySizeReachEnumeratedOptimum) {
    std::mt19937 rng(7);
    struct Case {
        const char *name;
        int run_mode;
        bool with_cycle;
    };
    const Case cases[] = {{"dynamic", RUN_AUTO, true}, {"exhaustive", RUN_EXHAUSTIVE, false}};
    for (int rep = 0; rep < 6; rep++) {
        const int n = 4 + rep;
        for (bool whole : {false, true}) {
            PlainNetwork plain = PlainNetwork::circular(n, whole, rng);
            for (const Case &c : cases)
                for (bool all : {false, true})
                    for (int k = 2; k <= n; k++) {
                        // the dynamic programme does every size in one run; the exhaustive search one size
                        if (c.run_mode == RUN_AUTO && k > 2)
                            break;
                        CircularNetwork net;
                        load(net, plain, c.with_cycle);
                        Params params;
                        quiet_params(params);
                        params.run_mode = c.run_mode;
                        params.find_all = all;
                        params.sub_size = c.run_mode == RUN_AUTO ? n : k;
                        params.min_size = c.run_mode == RUN_AUTO ? 2 : k;
                        SplitSetList result;
                        IntVector order = c.with_cycle ? plain.cycle : natural_order(n);
                        net.findPD(params, result, order);
                        const int from = params.min_size;
                        ASSERT_EQ(static_cast<size_t>(params.sub_size - from + 1), result.size()) << c.name;
                        EXPECT_EQ(c.run_mode == RUN_AUTO ? RUN_DYNAMIC : RUN_EXHAUSTIVE, net.detected_mode);
                        for (int size = from; size <= params.sub_size; size++)
                            expect_optimal(plain, result[size - from],
                                           [&](uint32_t s) { return popcount(s) == size; },
                                           all || c.run_mode == RUN_EXHAUSTIVE,
                                           std::string(c.name) + " n=" + std::to_string(n) +
                                               " k=" + std::to_string(size) + (all ? " all" : ""));
                    }
        }
    }
}

TEST(PDNetworkTest, InitialTaxaAndMinimumReachEnumeratedOptimum) {
    std::mt19937 rng(11);
    for (int rep = 0; rep < 5; rep++) {
        const int n = 5 + rep;
        PlainNetwork plain = PlainNetwork::circular(n, rep % 2 == 1, rng);
        std::uniform_int_distribution<int> pick(0, n - 1);
        const int first = pick(rng), second = (first + 1 + pick(rng) % (n - 1)) % n;
        struct Case {
            const char *name;
            int run_mode;
            IntVector initial;
            bool minimum;
        };
        const Case cases[] = {
            {"rooted dynamic", RUN_AUTO, {first}, false},
            {"dynamic, two initial taxa", RUN_AUTO, {first, second}, false},
            {"exhaustive, two initial taxa", RUN_EXHAUSTIVE, {first, second}, false},
            {"dynamic minimum", RUN_AUTO, {}, true},
            {"exhaustive minimum", RUN_EXHAUSTIVE, {}, true},
        };
        for (const Case &c : cases) {
            const int low = std::max<int>(2, c.initial.size());
            for (int k = low; k <= n; k++) {
                if (c.run_mode == RUN_AUTO && k > low)
                    break;
                CircularNetwork net;
                load(net, plain, true);
                net.initialset = c.initial;
                if (c.minimum)
                    net.initPDMin();
                if (!net.initialset.empty())
                    net.proceedInitialSet();
                Params params;
                quiet_params(params);
                params.run_mode = c.run_mode;
                params.sub_size = c.run_mode == RUN_AUTO ? n : k;
                params.min_size = c.run_mode == RUN_AUTO ? low : k;
                SplitSetList result;
                IntVector order = plain.cycle;
                net.findPD(params, result, order);
                uint32_t forced = 0;
                for (int t : c.initial)
                    forced |= 1u << t;
                for (int size = params.min_size; size <= params.sub_size; size++) {
                    const SplitSet &found = result[size - params.min_size];
                    auto keep = [&](uint32_t s) { return popcount(s) == size && (s & forced) == forced; };
                    const std::string what = std::string(c.name) + " n=" + std::to_string(n) + " k=" + std::to_string(size);
                    if (!c.minimum) {
                        expect_optimal(plain, found, keep, false, what);
                        continue;
                    }
                    // least diversity: the enumeration's last entry
                    auto ranked = plain.enumerate(keep);
                    ASSERT_FALSE(found.empty()) << what;
                    EXPECT_NEAR(ranked.back().first, found.getWeight(), 1e-9) << what;
                    EXPECT_NEAR(plain.diversity(mask_of(*found[0])), found.getWeight(), 1e-9) << what;
                }
            }
        }
    }
}

TEST(PDNetworkTest, SearchesByBudgetReachEnumeratedOptimum) {
    std::mt19937 rng(23);
    for (int rep = 0; rep < 6; rep++) {
        const int n = 4 + rep;
        PlainNetwork plain = PlainNetwork::circular(n, rep % 2 == 0, rng);
        std::uniform_int_distribution<int> pick(0, n - 1);
        const int root = pick(rng);
        const int total = plain.cost(plain.full());
        for (int run_mode : {RUN_AUTO, RUN_EXHAUSTIVE})
            for (bool rooted : {false, true})
                for (bool all : {false, true}) {
                    // exhaustive: one budget per run
                    for (int budget = 0; budget <= total; budget++) {
                        if (run_mode == RUN_AUTO && budget > 0)
                            break;
                        CircularNetwork net;
                        load(net, plain, true);
                        net.zurBlock->budget_constrained = true;
                        if (rooted) {
                            net.initialset = {root};
                            net.proceedInitialSet();
                        }
                        Params params;
                        quiet_params(params);
                        params.run_mode = run_mode;
                        params.find_all = all;
                        params.budget = run_mode == RUN_AUTO ? total + 3 : budget;
                        params.min_budget = run_mode == RUN_AUTO ? 0 : budget;
                        SplitSetList result;
                        IntVector order = plain.cycle;
                        net.findPD(params, result, order);
                        // a budget above the total cost is cut down to it
                        EXPECT_EQ(run_mode == RUN_AUTO ? total : budget, params.budget);
                        for (int b = params.min_budget; b <= params.budget; b++) {
                            const SplitSet &found = result.at(b - params.min_budget);
                            const std::string what = std::string(run_mode == RUN_AUTO ? "dynamic" : "exhaustive") +
                                                     (rooted ? " rooted" : "") + (all ? " all" : "") +
                                                     " n=" + std::to_string(n) + " b=" + std::to_string(b);
                            auto keep = [&](uint32_t s) {
                                return plain.cost(s) <= b && (!rooted || (s >> root & 1));
                            };
                            auto ranked = plain.enumerate(keep);
                            if (ranked.empty() || ranked[0].first <= 0) {
                                // nothing of positive diversity fits: whatever is reported scores 0
                                EXPECT_NEAR(0.0, found.getWeight(), 1e-9) << what;
                                continue;
                            }
                            expect_optimal(plain, found, keep, false, what);
                        }
                    }
                }
    }
}

TEST(PDNetworkTest, GreedyWithLocalSearchLiesBetweenGreedyAndOptimum) {
    std::mt19937 rng(5);
    for (int rep = 0; rep < 8; rep++) {
        const int n = 6 + rep % 5;
        PlainNetwork plain = PlainNetwork::circular(n, false, rng);
        for (int k = 2; k < n; k++) {
            CircularNetwork net;
            load(net, plain, true);
            Split greedy_only(n);
            IntVector greedy_order;
            net.greedyPD(k, greedy_only, greedy_order);
            EXPECT_NEAR(plain.diversity(mask_of(greedy_only)), greedy_only.getWeight(), 1e-9);
            Params params;
            quiet_params(params);
            params.run_mode = RUN_GREEDY;
            params.sub_size = k;
            params.min_size = k;
            SplitSetList result;
            IntVector order = plain.cycle;
            net.findPD(params, result, order);
            ASSERT_EQ(1u, result.size());
            ASSERT_EQ(1u, result[0].size());
            const uint32_t mask = mask_of(*result[0][0]);
            const double best = plain.enumerate([&](uint32_t s) { return popcount(s) == k; })[0].first;
            EXPECT_EQ(k, popcount(mask));
            EXPECT_NEAR(plain.diversity(mask), result[0].getWeight(), 1e-9);
            EXPECT_GE(result[0].getWeight(), greedy_only.getWeight() - 1e-12);
            EXPECT_LE(result[0].getWeight(), best + 1e-9);
            // no single swap improves the final set
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++)
                    if ((mask >> i & 1) && !(mask >> j & 1))
                        EXPECT_LE(plain.diversity((mask & ~(1u << i)) | (1u << j)), result[0].getWeight() + 1e-9);
        }
    }
}

TEST(PDNetworkTest, SplitsOffTheCycleFallBackToGeneralSearch) {
    // the split {t0, t2} is no interval of the cycle 0 1 2 3
    PlainNetwork plain;
    plain.n = 4;
    plain.cycle = {0, 1, 2, 3};
    plain.costs = {1, 1, 1, 1};
    for (int t = 0; t < 4; t++) {
        plain.sides.push_back(1u << t);
        plain.weights.push_back(1.0);
    }
    plain.sides.push_back(0b0101);
    plain.weights.push_back(5.0);
    CircularNetwork net;
    load(net, plain, true);
    EXPECT_FALSE(net.splitsFitCycle());
    Params params;
    quiet_params(params);
    params.sub_size = 2;
    params.run_mode = RUN_EXHAUSTIVE;
    SplitSetList result;
    IntVector order = plain.cycle;
    net.findPD(params, result, order);
    expect_optimal(plain, result[0], [](uint32_t s) { return popcount(s) == 2; }, true, "off cycle");
    // the automatic choice hands it to the integer programme, whose solver is not found here
    CircularNetwork general;
    load(general, plain, true);
    params.run_mode = RUN_AUTO;
    const std::string prefix = ::testing::TempDir() + "general";
    params.out_prefix = const_cast<char *>(prefix.c_str());
    setenv("PATH", "", 1);
    EXPECT_EXIT(general.findPD(params, result, order), ::testing::ExitedWithCode(2),
                "Something went wrong with LP solver!");
}
