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

#include "nclextra/nclconfig.h"
#include "tests/zur/lp_solvers.h"
#include "tests/zur/plain_network.h"
#include "tree/plain/msplitsblock.h"
#include "tree/plain/mzurblock.h"

namespace {

int popcount(uint32_t x) { return __builtin_popcount(x); }

// Called before a test sets its own fields, because setDefaults would overwrite them. pd_limit
// stays far above the number of taxon sets of these networks, which is 1024 for the largest, with
// ten taxa.
void quiet_params(Params &params) {
    params.setDefaults();
    params.min_size = 2;
    params.pd_limit = 100000;
}

// The identity order, for networks loaded without their cycle.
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
    // enumerate yields pairs of score and taxon mask, best first, so ranked[0] is the optimum; the
    // check of least diversity relies on the same order for its last entry.
    auto ranked = plain.enumerate(keep);
    // A fatal assertion in a helper returns from the helper only; the calling test carries on with
    // its next case.
    ASSERT_FALSE(ranked.empty()) << what;
    const double best = ranked[0].first;
    ASSERT_FALSE(found.empty()) << what;
    // The tolerance is relative for large scores and has a floor of 1e-9: a best of 50 allows
    // 5e-8, a best of 0.3 allows 1e-9.
    EXPECT_NEAR(best, found.getWeight(), 1e-9 * std::max(1.0, std::fabs(best))) << what;
    std::set<uint32_t> got;
    for (const Split *sp : found) {
        const uint32_t mask = mask_of(*sp);
        EXPECT_TRUE(keep(mask)) << what << " set " << mask;
        // The diversity is recomputed from the members of the set, so a right score attached to a
        // wrong set fails here. Each set is compared with its own weight, not with the best one.
        EXPECT_NEAR(plain.diversity(mask), sp->getWeight(), 1e-9 * std::max(1.0, std::fabs(best))) << what;
        // The std::set drops repeats, which lets the size comparison below detect a set that was
        // reported twice.
        got.insert(mask);
    }
    if (all) {
        std::set<uint32_t> optimal;
        for (auto &entry : ranked)
            if (std::fabs(entry.first - best) <= 1e-9)
                optimal.insert(entry.second);
        // Equality works both ways: a missing tied set fails, and so does a reported set that is
        // not optimal.
        EXPECT_EQ(optimal, got) << what;
        EXPECT_EQ(got.size(), found.size()) << what << ": a set is reported twice";
    }
}

} // namespace

TEST(PDNetworkTest, SearchesBySizeReachEnumeratedOptimum) {
    // The fixed seed repeats the same networks on each run with a given standard library, so a
    // failing case can be reproduced from its label.
    std::mt19937 rng(7);
    struct Case {
        const char *name;
        int run_mode;
        bool with_cycle;
    };
    // Only the RUN_AUTO case is loaded with its cycle, and it is expected to settle on the dynamic
    // programme; the exhaustive search has to manage without one.
    const Case cases[] = {{"dynamic", RUN_AUTO, true}, {"exhaustive", RUN_EXHAUSTIVE, false}};
    for (int rep = 0; rep < 6; rep++) {
        // Sizes run from 4 to 9 taxa, which keeps the enumeration at 512 sets or fewer.
        const int n = 4 + rep;
        for (bool whole : {false, true}) {
            PlainNetwork plain = PlainNetwork::circular(n, whole, rng);
            for (const Case &c : cases)
                for (bool all : {false, true})
                    for (int k = 2; k <= n; k++) {
                        // the dynamic programme does every size in one run; the exhaustive search one size
                        if (c.run_mode == RUN_AUTO && k > 2)
                            break;
                        // The network and Params are new for each run, so that nothing a search
                        // writes back, such as detected_mode, reaches the next one.
                        CircularNetwork net;
                        load(net, plain, c.with_cycle);
                        Params params;
                        quiet_params(params);
                        params.run_mode = c.run_mode;
                        params.find_all = all;
                        // min_size and sub_size bound the sizes asked for, both included. With n =
                        // 6 the dynamic run asks for 2 to 6 and gives five lists, while each
                        // exhaustive run has both bounds at k and gives one.
                        params.sub_size = c.run_mode == RUN_AUTO ? n : k;
                        params.min_size = c.run_mode == RUN_AUTO ? 2 : k;
                        SplitSetList result;
                        IntVector order = c.with_cycle ? plain.cycle : natural_order(n);
                        net.findPD(params, result, order);
                        const int from = params.min_size;
                        // Must be fatal, since the loop below indexes result by size without a
                        // further check.
                        ASSERT_EQ(static_cast<size_t>(params.sub_size - from + 1), result.size()) << c.name;
                        EXPECT_EQ(c.run_mode == RUN_AUTO ? RUN_DYNAMIC : RUN_EXHAUSTIVE, net.detected_mode);
                        // The list for a size sits at its distance from the smallest one: size 4
                        // with from = 2 is result[2]. The exhaustive search is held to the
                        // complete set of ties even when find_all is off.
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
        // The offset from first is 1 + (0 to n - 2), never a multiple of n, so the two taxa always
        // differ. With n = 5, first = 3 and a second draw of 4, the offset is 1 + 4 % 4 = 1 and
        // second is 4.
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
            // A set cannot be smaller than the taxa forced into it, nor than a pair. The explicit
            // int is needed because size() returns an unsigned type that would not match the 2.
            const int low = std::max<int>(2, c.initial.size());
            for (int k = low; k <= n; k++) {
                if (c.run_mode == RUN_AUTO && k > low)
                    break;
                CircularNetwork net;
                load(net, plain, true);
                // The initial taxa, then initPDMin, then proceedInitialSet must all come before
                // findPD, which searches the network as they leave it.
                net.initialset = c.initial;
                if (c.minimum)
                    net.initPDMin();
                // Looks at the network's own set rather than c.initial, so it goes by what the set
                // holds after the steps above.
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
                // One bit for each required taxon: taxa 1 and 3 give 0b1010. With no initial taxa
                // it stays 0, and the test in keep then admits each set of the right size.
                uint32_t forced = 0;
                for (int t : c.initial)
                    forced |= 1u << t;
                for (int size = params.min_size; size <= params.sub_size; size++) {
                    const SplitSet &found = result[size - params.min_size];
                    auto keep = [&](uint32_t s) { return popcount(s) == size && (s & forced) == forced; };
                    const std::string what = std::string(c.name) + " n=" + std::to_string(n) + " k=" + std::to_string(size);
                    // For the maximum, one optimal set is enough, as find_all is not switched on
                    // here; hence the false passed for `all`.
                    if (!c.minimum) {
                        expect_optimal(plain, found, keep, false, what);
                        continue;
                    }
                    // least diversity: the enumeration's last entry
                    auto ranked = plain.enumerate(keep);
                    // Guards the access to found[0] below.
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
        // The cost of all taxa together: a larger budget cannot admit any further set.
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
                        // Makes the search answer by budget instead of by size, so that budget and
                        // min_budget bound the result lists.
                        net.zurBlock->budget_constrained = true;
                        if (rooted) {
                            // The root is the only forced taxon; keep below has to demand the same
                            // one, or the two optima would not be comparable.
                            net.initialset = {root};
                            net.proceedInitialSet();
                        }
                        Params params;
                        quiet_params(params);
                        params.run_mode = run_mode;
                        params.find_all = all;
                        // Asks for 3 more than the total on purpose, to exercise the cut. findPD
                        // writes the lowered value back into params, and the loop over b below
                        // depends on it.
                        params.budget = run_mode == RUN_AUTO ? total + 3 : budget;
                        params.min_budget = run_mode == RUN_AUTO ? 0 : budget;
                        SplitSetList result;
                        IntVector order = plain.cycle;
                        net.findPD(params, result, order);
                        // a budget above the total cost is cut down to it
                        EXPECT_EQ(run_mode == RUN_AUTO ? total : budget, params.budget);
                        for (int b = params.min_budget; b <= params.budget; b++) {
                            // The number of lists is not asserted beforehand, so at() is used: a
                            // list too few throws and fails the test instead of reading past the
                            // end.
                            const SplitSet &found = result.at(b - params.min_budget);
                            const std::string what = std::string(run_mode == RUN_AUTO ? "dynamic" : "exhaustive") +
                                                     (rooted ? " rooted" : "") + (all ? " all" : "") +
                                                     " n=" + std::to_string(n) + " b=" + std::to_string(b);
                            // The budget is an upper limit, so cheaper sets compete too. The shift
                            // binds tighter than the &: with root = 2 and s = 0b0110, s >> 2 is 1
                            // and the root is present.
                            auto keep = [&](uint32_t s) {
                                return plain.cost(s) <= b && (!rooted || (s >> root & 1));
                            };
                            // Can be empty: in a rooted search whose root alone costs more than b,
                            // no set passes keep.
                            auto ranked = plain.enumerate(keep);
                            if (ranked.empty() || ranked[0].first <= 0) {
                                // nothing of positive diversity fits: a set the budget pays for, of 0
                                ASSERT_FALSE(found.empty()) << what;
                                // When not even the root is affordable there is no valid set to
                                // compare with, so only the score of 0 is checked.
                                if (!ranked.empty()) {
                                    EXPECT_TRUE(keep(mask_of(*found[0]))) << what;
                                }
                                EXPECT_NEAR(0.0, found.getWeight(), 1e-9) << what;
                                continue;
                            }
                            // Runs with find_all are held to score and validity here, not to
                            // completeness; AllTiedOptimalSetsOfDecimalWeightsAreFound compares
                            // the full sets of ties by budget.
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
        // Stops before n, because a set of all taxa leaves none outside to swap in.
        for (int k = 2; k < n; k++) {
            CircularNetwork net;
            load(net, plain, true);
            Split greedy_only(n);
            IntVector greedy_order;
            // Plain greedy on the same network gives the lower bound that the search with swaps
            // must not fall below.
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
            // Both counts are fatal, since result[0][0] is read next.
            ASSERT_EQ(1u, result.size());
            ASSERT_EQ(1u, result[0].size());
            const uint32_t mask = mask_of(*result[0][0]);
            const double best = plain.enumerate([&](uint32_t s) { return popcount(s) == k; })[0].first;
            EXPECT_EQ(k, popcount(mask));
            EXPECT_NEAR(plain.diversity(mask), result[0].getWeight(), 1e-9);
            // The small slack allows for the two scores being summed in different orders.
            EXPECT_GE(result[0].getWeight(), greedy_only.getWeight() - 1e-12);
            // Local search may stop at a set that is not the global optimum, so the enumeration
            // serves only as an upper bound.
            EXPECT_LE(result[0].getWeight(), best + 1e-9);
            // no single swap improves the final set
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++)
                    if ((mask >> i & 1) && !(mask >> j & 1)) {
                        // Removing i and adding j keeps the size at k: mask 0b0111 with i = 0 and
                        // j = 3 becomes 0b1110. The slack keeps rounding from looking like an
                        // improvement.
                        EXPECT_LE(plain.diversity((mask & ~(1u << i)) | (1u << j)), result[0].getWeight() + 1e-9);
                    }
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
    // Taxa 0 and 2 against 1 and 3: neither side is contiguous on the cycle. The weight of 5 makes
    // this split decide the result: a pair across it scores 1 + 1 + 5 = 7, a pair within one side
    // scores 2, so four pairs tie for the optimum.
    plain.sides.push_back(0b0101);
    plain.weights.push_back(5.0);
    CircularNetwork net;
    load(net, plain, true);
    EXPECT_FALSE(net.splitsFitCycle());
    Params params;
    quiet_params(params);
    // min_size is still 2 from quiet_params, so pairs are the only size asked for and result[0]
    // holds them.
    params.sub_size = 2;
    params.run_mode = RUN_EXHAUSTIVE;
    SplitSetList result;
    IntVector order = plain.cycle;
    net.findPD(params, result, order);
    // The exhaustive search must return all the tied pairs, whereas the integer programme below is
    // only asked for optimal ones.
    expect_optimal(plain, result[0], [](uint32_t s) { return popcount(s) == 2; }, true, "off cycle");
    // the automatic choice hands it to the integer programme, solved by the linked solver
    CircularNetwork general;
    load(general, plain, true);
    params.run_mode = RUN_AUTO;
    // out_prefix is a plain pointer into this string's buffer, so the string has to stay alive and
    // unchanged until findPD has returned.
    const std::string prefix = ::testing::TempDir() + "general";
    params.out_prefix = const_cast<char *>(prefix.c_str());
    // Has to be a named object: an unnamed temporary would be destroyed at the end of this
    // statement, before the search runs.
    lp_solvers::ScopedPath no_solver_on_path("");
    SplitSetList programme;
    general.findPD(params, programme, order);
    EXPECT_EQ(RUN_LINEAR_PROGRAM, general.detected_mode);
    expect_optimal(plain, programme[0], [](uint32_t s) { return popcount(s) == 2; }, false, "integer programme");
}

namespace {

// Weights of one decimal: sums of the same taxa built in another order differ in their last
// bits, so a comparison of exact sums splits tied sets apart.
PlainNetwork decimal_network(int n, bool tree, std::mt19937 &rng) {
    PlainNetwork net;
    net.n = n;
    std::uniform_int_distribution<int> tenths(1, 8), cost(1, 3), coin(0, 1);
    // Multiples of a tenth from 0.1 to 0.8. Most have no exact binary form, and the small range
    // makes equal sums frequent.
    auto weight = [&] { return tenths(rng) / 10.0; };
    if (tree) {
        // the clusters of a random tree: compatible splits, circular in the order of the merges
        std::vector<std::pair<uint32_t, std::vector<int>>> parts;
        for (int t = 0; t < n; t++)
            parts.push_back({1u << t, {t}});
        // Stopping at three parts keeps each split single. Merging two of the last three would
        // give the complement of the third, which is the same split over again.
        while (parts.size() > 3) {
            std::uniform_int_distribution<size_t> at(0, parts.size() - 1);
            const size_t a = at(rng);
            // Copied before the erase, which would leave a reference pointing at another part or
            // past the end. Drawing b after the erase means a part is never merged with itself.
            auto first = parts[a];
            parts.erase(parts.begin() + a);
            const size_t b = std::uniform_int_distribution<size_t>(0, parts.size() - 1)(rng);
            parts[b].first |= first.first;
            // Whole runs are appended, so the taxa of each cluster stay adjacent. Merging {0} into
            // {2} gives the mask 0b101 and the order 2, 0, and later merges move or extend that
            // run without breaking it up.
            parts[b].second.insert(parts[b].second.end(), first.second.begin(), first.second.end());
            // A cluster of n - 1 taxa would be the same split as the one taxon left out, which is
            // added further down with its own weight.
            if (__builtin_popcount(parts[b].first) < n - 1) {
                net.sides.push_back(parts[b].first);
                net.weights.push_back(weight());
            }
        }
        for (auto &part : parts)
            net.cycle.insert(net.cycle.end(), part.second.begin(), part.second.end());
    } else {
        for (int t = 0; t < n; t++)
            net.cycle.push_back(t);
        std::shuffle(net.cycle.begin(), net.cycle.end(), rng);
        // Starting at 1 leaves out the first taxon of the cycle. Exactly one side of a split lacks
        // that taxon, so no split is offered twice. Lengths 2 to n - 2 skip the single-taxon
        // splits: n = 5 offers five intervals, each taken with probability one half.
        for (int a = 1; a < n; a++)
            for (int len = 2; len <= n - 2 && a + len <= n; len++)
                if (coin(rng)) {
                    uint32_t side = 0;
                    for (int i = 0; i < len; i++)
                        side |= 1u << net.cycle[a + i];
                    net.sides.push_back(side);
                    net.weights.push_back(weight());
                }
    }
    // Each single taxon gets its split whatever the coin or the merges gave, and the costs are
    // pushed in taxon order, so that costs[t] belongs to taxon t.
    for (int t = 0; t < n; t++) {
        net.sides.push_back(1u << t);
        net.weights.push_back(weight());
        net.costs.push_back(cost(rng));
    }
    return net;
}

// The sets within a relative 1e-9 of the best score among those that `keep` admits.
template <class Keep> std::set<uint32_t> tied_optimal(const PlainNetwork &plain, Keep keep, double &best) {
    // Returns the tied masks and hands the best score back through `best`, which is 0 when keep
    // admits no set; the caller skips such cases.
    auto ranked = plain.enumerate(keep);
    best = ranked.empty() ? 0 : ranked[0].first;
    std::set<uint32_t> optimal;
    // Rounding differences lie far below this tolerance, while scores built from tenths that
    // really differ are about 0.1 apart or more, so the two cannot be confused.
    for (auto &entry : ranked)
        if (std::fabs(entry.first - best) <= 1e-9 * std::fabs(best))
            optimal.insert(entry.second);
    return optimal;
}

} // namespace

TEST(PDNetworkTest, AllTiedOptimalSetsOfDecimalWeightsAreFound) {
    // the five-taxon network of a lost tie: {0,1,2,4} and {0,1,3,4} both score 7.6
    PlainNetwork tie;
    tie.n = 5;
    tie.cycle = {0, 1, 2, 3, 4};
    tie.costs = {1, 2, 1, 2, 1};
    // The first five sides are the single taxa and the last is {0,1,2}, matched by position with
    // the weights.
    tie.sides = {1, 2, 4, 8, 16, 0b00111};
    // Taxa 2 and 3 both weigh 0.2, so exchanging them changes nothing: 2.6 + 2.3 + 0.2 + 1.5 for
    // the single taxa, plus 1.0 for the split {0,1,2}, gives 7.6 either way.
    tie.weights = {2.6, 2.3, 0.2, 0.2, 1.5, 1.0};
    struct Net {
        std::string name;
        PlainNetwork plain;
    };
    std::vector<Net> nets{{"tie", tie}};
    std::mt19937 rng(66);
    // Three networks for each size from 5 to 8, alternating between the two kinds: rep = 4 is an
    // interval network of 6 taxa, rep = 5 a tree of 6.
    for (int rep = 0; rep < 12; rep++) {
        const bool tree = rep % 2;
        nets.push_back({std::string(tree ? "tree" : "network") + std::to_string(rep),
                        decimal_network(5 + rep / 3, tree, rng)});
    }
    struct Search {
        const char *name;
        int run_mode;
        bool budget;
    };
    const Search searches[] = {{"dynamic", RUN_AUTO, false},
                               {"exhaustive", RUN_EXHAUSTIVE, false},
                               {"dynamic budget", RUN_AUTO, true},
                               {"exhaustive budget", RUN_EXHAUSTIVE, true}};
    int ties_seen = 0;
    for (const Net &net_case : nets) {
        const PlainNetwork &plain = net_case.plain;
        const int n = plain.n, total = plain.cost(plain.full());
        for (const Search &search : searches) {
            // the dynamic programme answers every size (budget) in one run, the exhaustive search one
            const int last = search.run_mode == RUN_AUTO ? (search.budget ? 0 : 2) : (search.budget ? total : n);
            // For the dynamic programme last equals the starting value, so the body runs once. The
            // exhaustive search steps through each size from 2 to n, or each budget from 0 to
            // total.
            for (int value = search.budget ? 0 : 2; value <= last; value++) {
                CircularNetwork net;
                load(net, plain, true);
                net.zurBlock->budget_constrained = search.budget;
                Params params;
                quiet_params(params);
                params.run_mode = search.run_mode;
                params.find_all = true;
                if (search.budget) {
                    params.budget = search.run_mode == RUN_AUTO ? total : value;
                    // The dynamic run starts at a budget of 1, so its first list answers budget 1
                    // and not 0.
                    params.min_budget = search.run_mode == RUN_AUTO ? 1 : value;
                } else {
                    params.sub_size = search.run_mode == RUN_AUTO ? n : value;
                    params.min_size = search.run_mode == RUN_AUTO ? 2 : value;
                }
                SplitSetList result;
                IntVector order = plain.cycle;
                net.findPD(params, result, order);
                // Read after findPD, which may have lowered params.budget, so the range matches
                // the lists returned.
                const int from = search.budget ? params.min_budget : params.min_size;
                const int to = search.budget ? params.budget : params.sub_size;
                ASSERT_EQ(static_cast<size_t>(to - from + 1), result.size());
                for (int v = from; v <= to; v++) {
                    // Budget searches compare all non-empty sets costing at most v, size searches
                    // only the sets of exactly v taxa.
                    auto keep = [&](uint32_t s) {
                        return search.budget ? plain.cost(s) <= v && popcount(s) >= 1 : popcount(s) == v;
                    };
                    double best;
                    const std::set<uint32_t> optimal = tied_optimal(plain, keep, best);
                    const std::string what = net_case.name + " " + search.name + " at " + std::to_string(v);
                    if (best <= 0)
                        continue;  // no pair fits the budget
                    // Adds 1 for each size or budget with more than one optimal set.
                    ties_seen += optimal.size() > 1;
                    // A multiset keeps repeats, so a set reported twice differs from the expected
                    // one, where each mask occurs once.
                    std::multiset<uint32_t> got;
                    for (const Split *sp : result[v - from]) {
                        got.insert(mask_of(*sp));
                        EXPECT_NEAR(best, sp->getWeight(), 1e-9 * best) << what;
                    }
                    EXPECT_EQ(std::multiset<uint32_t>(optimal.begin(), optimal.end()), got) << what;
                }
            }
        }
    }
    // the table is only a test of ties when it holds some
    EXPECT_GT(ties_seen, 10);
}
