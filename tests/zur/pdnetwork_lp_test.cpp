// Integer programmes of the diversity searches: the solver's files are read as written, and
// the programmes, solved by the linked solver, reach the optimum a plain enumeration finds on
// small networks and the optimum of the command-line solvers glpsol and cbc on larger ones.
#include "zur/pdnetwork.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "nclextra/msetsblock.h"
#include "tests/zur/lp_solvers.h"
#include "tests/zur/plain_network.h"
#include "utils/outputfile.h"
#include "zur/linkedsolver.h"
#include "zur/lpmodel.h"
#include "zur/lpsolver.h"
#include "tree/plain/mzurblock.h"

namespace {

using lp_solvers::read_text;
using lp_solvers::temp_path;
using lp_solvers::write_text;

// Random splits over n taxa (no cycle), every trivial split included.
PlainNetwork random_splits(int n, std::mt19937 &rng) {
    PlainNetwork plain;
    plain.n = n;
    std::uniform_real_distribution<double> weight(0.1, 2.0);
    std::uniform_int_distribution<uint32_t> side(1, (1u << n) - 2);
    std::uniform_int_distribution<int> cost(1, 3);
    for (int t = 0; t < n; t++) {
        plain.sides.push_back(1u << t);
        plain.weights.push_back(weight(rng));
        plain.costs.push_back(cost(rng));
    }
    for (int s = 0; s < 2 * n; s++) {
        plain.sides.push_back(side(rng));
        plain.weights.push_back(weight(rng));
    }
    return plain;
}

// The taxa of the areas whose bits `chosen` sets.
uint32_t areas_union(const std::vector<uint32_t> &areas, uint32_t chosen) {
    uint32_t taxa = 0;
    for (size_t a = 0; a < areas.size(); a++)
        if (chosen >> a & 1)
            taxa |= areas[a];
    return taxa;
}

void lp_params(Params &params, const std::string &prefix) {
    static std::string stored;
    stored = temp_path(prefix);
    params.setDefaults();
    params.out_prefix = const_cast<char *>(stored.c_str());
    params.run_mode = RUN_LINEAR_PROGRAM;
    params.gurobi_solver = true;
}

// n taxa with their trivial splits and `nsplits` random bipartitions (those with fewer than two
// taxa on a side left out), of weights between 0.1 and 2; with `taxon_costs`, each taxon costs
// 1 to 4.
void random_split_network(PDNetwork &net, int n, int nsplits, bool taxon_costs, std::mt19937 &rng) {
    std::uniform_real_distribution<double> weight(0.1, 2.0);
    std::bernoulli_distribution half(0.5);
    std::uniform_int_distribution<int> cost(1, 4);
    net.createBlocks();
    for (int t = 0; t < n; t++) {
        add_taxon_label(net.taxa, "t" + std::to_string(t));
        Split *sp = new Split(n, weight(rng));
        sp->addTaxon(t);
        net.push_back(sp);
        if (taxon_costs)
            net.zurBlock->costs.push_back(cost(rng));
    }
    for (int s = 0; s < nsplits; s++) {
        Split *sp = new Split(n, weight(rng));
        for (int t = 0; t < n; t++)
            if (half(rng))
                sp->addTaxon(t);
        if (sp->countTaxa() >= 2 && sp->countTaxa() <= n - 2)
            net.push_back(sp);
        else
            delete sp;
    }
}

// `nareas` areas A0, A1, ... over the network's taxa: each taxon in one random area, and in
// each other with the chance `extra`; then each area costs 1 to 4.
void add_random_areas(PDNetwork &net, int nareas, double extra_chance, std::mt19937 &rng) {
    const int n = net.getNTaxa();
    std::bernoulli_distribution extra(extra_chance);
    std::uniform_int_distribution<int> cost(1, 4), pick(0, nareas - 1);
    for (int a = 0; a < nareas; a++) {
        auto *set = new TaxaSetName;
        set->name = "A" + std::to_string(a);
        net.setsBlock->sets.push_back(set);
        net.area_members.push_back(new Split(n));
    }
    for (int t = 0; t < n; t++) {
        net.area_members[pick(rng)]->addTaxon(t);
        for (int a = 0; a < nareas; a++)
            if (extra(rng))
                net.area_members[a]->addTaxon(t);
    }
    net.zurBlock->costs.clear();
    for (int a = 0; a < nareas; a++)
        net.zurBlock->costs.push_back(cost(rng));
}

} // namespace

TEST(LPSolverTest, SolutionAndLogAreRead) {
    struct Case {
        const char *sol, *log;
        int code;
        std::vector<double> values;
        double score;
    };
    const Case cases[] = {
        {"# Objective value = 12.5\nx0 1\ny3 0.5\nx2 1\n", "Optimal solution found\nBest objective 1.250000000000e+01, best bound 1.25e+01, gap 0\n",
         LP_SOLVED, {1, 0, 1}, 12.5},
        {"x0 0.5\nx1 1\nx2 0.5\n", "Optimal objective 4.5\n", LP_FRACTIONAL, {0.5, 1, 0.5}, 4.5},
        // an index equal to n stops the reading; the log is read all the same
        {"x1 1\nx3 1\nx0 1\n", "Best objective 2, x\n", LP_BAD_INDEX, {0, 1, 0}, 2},
        {"x0 1\n", "no objective here\n", LP_SOLVED, {1, 0, 0}, -1},
    };
    const std::string file = temp_path("canned.lp");
    for (const Case &c : cases) {
        write_text(file + ".sol", c.sol);
        write_text(file + ".log", c.log);
        std::vector<double> values(3, 0.0);
        double score = -1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.code, read_lp_solution(file, 3, &score, values, 0)) << c.sol;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.values, values) << c.sol;
        EXPECT_EQ(c.score, score) << c.sol;
        if (c.code == LP_BAD_INDEX) {
            EXPECT_NE(std::string::npos, out.find("Index x_3 is not in the range!"));
        }
    }
    // a solution or log that is missing or holds no number where one belongs ends the run
    // naming the programme and the file (an empty text: no such file)
    const struct {
        const char *sol, *log, *why;
    } bad[] = {
        {"x0 one\n", "Best objective 1\n", "the solution file .*canned.lp.sol gives x0 the value one, which is no number"},
        {"x0\n", "Best objective 1\n", "the solution file .*canned.lp.sol gives no value of x0"},
        {"", "Best objective 1\n", "the solver wrote no solution file .*canned.lp.sol"},
        {"x0 1\n", "", "the solver wrote no log .*canned.lp.log"},
        {"x0 1\n", "Best objective one,\n", "the log .*canned.lp.log gives the objective one, which is no number"},
    };
    for (const auto &c : bad) {
        std::remove((file + ".sol").c_str());
        std::remove((file + ".log").c_str());
        if (*c.sol)
            write_text(file + ".sol", c.sol);
        if (*c.log)
            write_text(file + ".log", c.log);
        std::vector<double> values(3, 0.0);
        double score;
        EXPECT_EXIT(read_lp_solution(file, 3, &score, values, 0), ::testing::ExitedWithCode(2),
                    std::string("Something went wrong with LP solver! The programme is in .*canned.lp: ") + c.why)
            << c.sol << c.log;
    }
}

TEST(LPSolverTest, MissingSolverIsReported) {
    std::vector<double> values(4, 7.0);
    double score = 3;
    testing::internal::CaptureStdout();
    int code;
    {
        lp_solvers::ScopedPath no_solver_on_path("");
        code = gurobi_solve(temp_path("none.lp").c_str(), 4, &score, values, 0, 1);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(LP_NOT_RUN, code);
    EXPECT_EQ(-1, score);
    EXPECT_EQ(std::vector<double>(4, 0.0), values);
    EXPECT_NE(std::string::npos, out.find("gurobi_cl could not be executed. Make sure it was installed with proper license."));
}

TEST(PDNetworkLPTest, TaxonProgrammesReachEnumeratedOptimum) {
    const auto linked_only = lp_solvers::use_linked_solver();
    std::mt19937 rng(3);
    {
        const int n = 6;
        const PlainNetwork plain = random_splits(n, rng);
        // the k programmes relaxed first, the budget ones as 0/1 programmes from the start
        for (bool budget : {false, true}) {
            const bool binary = budget;
                PDNetwork net;
                load(net, plain, false);
                net.zurBlock->budget_constrained = budget;
                Params params;
                lp_params(params, "taxa");
                params.binary_programming = binary;
                const int total = plain.cost(plain.full());
                if (budget) {
                    params.budget = std::min(total - 1, 5);
                    params.min_budget = 3;
                } else {
                    params.sub_size = n - 1;
                    params.min_size = 2;
                }
                SplitSetList result;
                IntVector order;
                testing::internal::CaptureStdout();
                net.findPD(params, result, order);
                testing::internal::GetCapturedStdout();
                EXPECT_EQ(RUN_LINEAR_PROGRAM, net.detected_mode);
                const int low = budget ? params.min_budget : params.min_size;
                for (size_t i = 0; i < result.size(); i++) {
                    const int v = low + static_cast<int>(i);
                    double best = 0;
                    for (uint32_t s = 0; s <= plain.full(); s++)
                        if (budget ? plain.cost(s) <= v : __builtin_popcount(s) == v)
                            best = std::max(best, plain.diversity(s));
                    ASSERT_EQ(1u, result[i].size());
                    const uint32_t mask = mask_of(*result[i][0]);
                    const std::string what = (budget ? "budget " : "k ") + std::to_string(v) + (binary ? " bin" : "");
                    EXPECT_NEAR(best, result[i].getWeight(), 1e-6 * best) << what;
                    EXPECT_NEAR(plain.diversity(mask), result[i].getWeight(), 1e-9) << what;
                    EXPECT_TRUE(budget ? plain.cost(mask) <= v : __builtin_popcount(mask) == v) << what;
                }
            }
    }
}

TEST(PDNetworkLPTest, AreaProgrammesReachEnumeratedOptimum) {
    const auto linked_only = lp_solvers::use_linked_solver();
    std::mt19937 rng(17);
    for (int rep = 0; rep < 1; rep++) {
        const int n = 6 + rep, nareas = 4;
        const PlainNetwork plain = random_splits(n, rng);
        // areas: random taxon sets covering every taxon
        std::vector<uint32_t> areas(nareas, 0);
        std::uniform_int_distribution<int> pick(0, nareas - 1), coin(0, 2);
        for (int t = 0; t < n; t++) {
            areas[pick(rng)] |= 1u << t;
            for (int a = 0; a < nareas; a++)
                if (coin(rng) == 0)
                    areas[a] |= 1u << t;
        }
        auto union_of = [&](uint32_t chosen) { return areas_union(areas, chosen); };
        struct Case {
            bool budget;
            double proportion;
            std::vector<int> costs;
            int low, high;  // of k or the budget
        };
        // costs 4, 4, 6, 4 reach no budget of 3, 5, 7 or 9: each is answered by the best set below it
        for (const Case &c : {Case{false, 0, {2, 1, 3, 2}, 2, 3}, Case{true, 0, {2, 1, 3, 2}, 4, 5},
                              Case{true, 0, {4, 4, 6, 4}, 3, 9}, Case{false, 0.9, {2, 1, 3, 2}, 0, 0}}) {
            const std::vector<int> &area_costs = c.costs;
            PDNetwork net;
            load(net, plain, false);
            for (int a = 0; a < nareas; a++) {
                auto *set = new TaxaSetName;
                set->name = "A" + std::to_string(a);
                for (int t = 0; t < n; t++)
                    if (areas[a] >> t & 1)
                        set->taxlist.push_back("t" + std::to_string(t));
                net.setsBlock->sets.push_back(set);
            }
            net.zurBlock->costs.assign(area_costs.begin(), area_costs.end());
            net.zurBlock->budget_constrained = c.budget;
            Params params;
            lp_params(params, "areas");
            params.pd_proportion = c.proportion;
            if (c.budget) {
                params.budget = c.high;
                params.min_budget = c.low;
            } else {
                params.sub_size = c.high;
                params.min_size = c.low;
            }
            SplitSetList result;
            IntVector order;
            testing::internal::CaptureStdout();
            net.findPD(params, result, order);
            testing::internal::GetCapturedStdout();
            if (c.proportion > 0) {
                // the least cost (number of areas) whose union reaches the share of the diversity
                const double target = c.proportion * plain.diversity(plain.full()) - 1e-6;
                int least = nareas + 1;
                for (uint32_t s = 1; s < (1u << nareas); s++)
                    if (plain.diversity(union_of(s)) >= target)
                        least = std::min(least, __builtin_popcount(s));
                ASSERT_EQ(1u, result.size());
                ASSERT_EQ(1u, result[0].size());
                EXPECT_EQ(least, result[0][0]->countTaxa());
                EXPECT_GE(result[0].getWeight(), target);
                continue;
            }
            const int low = c.budget ? params.min_budget : params.min_size;
            for (size_t i = 0; i < result.size(); i++) {
                const int v = low + static_cast<int>(i);
                double best = 0;
                for (uint32_t s = 0; s < (1u << nareas); s++) {
                    int cost = 0;
                    for (int a = 0; a < nareas; a++)
                        if (s >> a & 1)
                            cost += c.budget ? area_costs[a] : 1;
                    if (c.budget ? cost <= v : cost == v)
                        best = std::max(best, plain.diversity(union_of(s)));
                }
                const std::string what = (c.budget ? "area budget " : "areas k ") + std::to_string(v);
                ASSERT_EQ(1u, result[i].size()) << what;
                EXPECT_NEAR(best, result[i].getWeight(), 1e-6 * std::max(1.0, best)) << what;
                EXPECT_NEAR(plain.diversity(union_of(mask_of(*result[i][0]))), result[i].getWeight(), 1e-9) << what;
            }
        }
    }
}

TEST(PDNetworkLPTest, ProgrammesAreWrittenInSolverForm) {
    // t0..t3 with trivial splits and the split {t0, t1}; t2 costs 2
    PlainNetwork plain;
    plain.n = 4;
    plain.sides = {1, 2, 4, 8, 3};
    plain.weights = {1, 2, 1.5, 0.5, 4};
    plain.costs = {1, 1, 2, 1};
    Params params;
    lp_params(params, "golden");
    const std::string file = temp_path("golden.lp");
    {
        PDNetwork net;
        load(net, plain, false);
        net.transformLP2(params, file.c_str(), 2, true);
        EXPECT_EQ("Maximize\n +1 x0 +2 x1 +1.5 x2 +0.5 x3 +4 y4\nSubject to\n"
                  "y4 -x0 -x1 <= 0\ny4 -x2 -x3 <= 0\n"
                  "1 x0 +1 x1 +1 x2 +1 x3 <= 2\n"
                  "Bounds\n0 <= x0 <= 1\n0 <= x1 <= 1\n0 <= x2 <= 1\n0 <= x3 <= 1\n0 <= y4 <= 1\n"
                  "Binary\nx0 x1 x2 x3\n",
                  read_text(file));
        // k = 3: every 3-set holds taxa on both sides of {t0, t1}
        net.transformLP2(params, file.c_str(), 3, false);
        EXPECT_EQ("Maximize\n +1 x0 +2 x1 +1.5 x2 +0.5 x3\nSubject to\n"
                  "1 x0 +1 x1 +1 x2 +1 x3 <= 3\n"
                  "Bounds\n0 <= x0 <= 1\n0 <= x1 <= 1\n0 <= x2 <= 1\n0 <= x3 <= 1\n",
                  read_text(file));
    }
    {
        // budget with the initial taxon t1: its side needs no constraint, and it is fixed
        PDNetwork net;
        load(net, plain, false);
        net.zurBlock->budget_constrained = true;
        net.initialset = {1};
        net.transformLP2(params, file.c_str(), 3, false);
        net.lpVariableBinary(file.c_str(), params, net.initialset);
        EXPECT_EQ("Maximize\n +1 x0 +2 x1 +1.5 x2 +0.5 x3 +4 y4\nSubject to\n"
                  "y4 -x2 -x3 <= 0\n"
                  "1 x0 +1 x1 +2 x2 +1 x3 <= 3\n"
                  "Bounds\n0 <= x0 <= 1\nx1 = 1\n0 <= x2 <= 1\n0 <= x3 <= 1\n0 <= y4 <= 1\n"
                  "Binary\nx0 x2 x3\n",
                  read_text(file));
    }
    {
        // areas A0 = {t0, t1}, A1 = {t2}, A2 = {t1, t3}
        PDNetwork net;
        load(net, plain, false);
        const std::vector<std::vector<int>> members = {{0, 1}, {2}, {1, 3}};
        for (size_t a = 0; a < members.size(); a++) {
            auto *set = new TaxaSetName;
            set->name = "A" + std::to_string(a);
            Split *taxa = new Split(4);
            for (int t : members[a]) {
                set->taxlist.push_back("t" + std::to_string(t));
                taxa->addTaxon(t);
            }
            net.setsBlock->sets.push_back(set);
            net.area_members.push_back(taxa);
        }
        net.transformLP_Area2(params, file.c_str(), 2, false);
        // t0, t2 and t3 each lie in one area: their splits go on that area; every two areas
        // hold t1 or t0 with taxa on both sides of {t1} and of {t0, t1}: always counted
        EXPECT_EQ("Maximize\n +1 x0 +1.5 x1 +0.5 x2\nSubject to\n"
                  "1 x0 +1 x1 +1 x2 <= 2\n"
                  "Bounds\n0 <= x0 <= 1\n0 <= x1 <= 1\n0 <= x2 <= 1\n",
                  read_text(file));
        Split cover(3);
        net.transformLP_Area_Coverage(file.c_str(), params, cover);
        // t0, t2 and t3 each force their only area into the cover; t1 is written as it stands
        EXPECT_EQ("Minimize\n1 x0 +1 x1 +1 x2\nSubject to\n +x0 +x2 >= 1\n"
                  "Bounds\nx0 = 1\nx1 = 1\nx2 = 1\n",
                  read_text(file));
        EXPECT_EQ(3, cover.countTaxa());
        net.transformMinK_Area2(params, file.c_str(), 0.5, false);
        // without a size every split keeps its own variable: half of 9, less the margin
        EXPECT_EQ("Minimize\n1 x0 +1 x1 +1 x2\nSubject to\n"
                  " +1 y0 +2 y1 +1.5 y2 +0.5 y3 +4 y4 >= 4.499999\n"
                  "y0 -x0 <= 0\ny1 -x0 -x2 <= 0\ny2 -x1 <= 0\ny2 -x0 -x2 <= 0\ny3 -x2 <= 0\n"
                  "y4 -x0 -x2 <= 0\ny4 -x1 -x2 <= 0\n"
                  "Bounds\n0 <= x0 <= 1\n0 <= x1 <= 1\n0 <= x2 <= 1\n"
                  "0 <= y0 <= 1\n0 <= y1 <= 1\n0 <= y2 <= 1\n0 <= y3 <= 1\n0 <= y4 <= 1\n",
                  read_text(file));
    }
}

#ifdef MORVANE_HAVE_CBC
// CBC, handed the programmes as the analyses write them, picks a set that an enumeration of
// every set finds best: taxa and areas, by number and by budget, the fewest areas that keep a
// share of the diversity and the fewest that cover every taxon (without a budget an area
// costs 1).
TEST(PDNetworkLPTest, CbcReachesEnumeratedOptimum) {
    std::mt19937 rng(29);
    const int n = 7, nareas = 5;
    const PlainNetwork plain = random_splits(n, rng);
    std::vector<uint32_t> areas(nareas, 0);
    std::uniform_int_distribution<int> pick(0, nareas - 1), coin(0, 3), area_cost(1, 3);
    for (int t = 0; t < n; t++) {
        areas[pick(rng)] |= 1u << t;
        for (int a = 0; a < nareas; a++)
            if (coin(rng) == 0)
                areas[a] |= 1u << t;
    }
    std::vector<int> costs(nareas);
    for (int &c : costs)
        c = area_cost(rng);
    auto union_of = [&](uint32_t chosen) { return areas_union(areas, chosen); };
    auto area_cost_of = [&](uint32_t chosen) {
        int sum = 0;
        for (int a = 0; a < nareas; a++)
            if (chosen >> a & 1)
                sum += costs[a];
        return sum;
    };
    enum What { TAXA_K, TAXA_BUDGET, AREAS_K, AREAS_BUDGET, SHARE, COVER };
    struct Case {
        What what;
        double v;
    };
    const std::string file = temp_path("cbc.lp");
    for (const Case &c : {Case{TAXA_K, 3}, Case{TAXA_BUDGET, 6}, Case{AREAS_K, 2}, Case{AREAS_BUDGET, 4},
                          Case{SHARE, 0.75}, Case{COVER, 1}}) {
        const bool on_areas = c.what >= AREAS_K;
        PDNetwork net;
        load(net, plain, false);
        if (on_areas) {
            for (int a = 0; a < nareas; a++) {
                auto *set = new TaxaSetName;
                set->name = "A" + std::to_string(a);
                net.setsBlock->sets.push_back(set);
                Split *members = new Split(n);
                for (int t = 0; t < n; t++)
                    if (areas[a] >> t & 1)
                        members->addTaxon(t);
                net.area_members.push_back(members);
            }
            net.zurBlock->costs.assign(costs.begin(), costs.end());
        }
        net.zurBlock->budget_constrained = c.what == TAXA_BUDGET || c.what == AREAS_BUDGET;
        Params params;
        lp_params(params, "cbc");
        const int v = static_cast<int>(c.v);
        testing::internal::CaptureStdout();
        if (c.what == TAXA_K || c.what == TAXA_BUDGET)
            net.transformLP2(params, file.c_str(), v, true);
        else if (c.what == SHARE)
            net.transformMinK_Area2(params, file.c_str(), c.v, true);
        else if (c.what == COVER) {
            Split fixed(nareas);
            net.transformLP_Area_Coverage(file.c_str(), params, fixed);
            net.lpVariableBinary(file.c_str(), params, fixed);
        } else
            net.transformLP_Area2(params, file.c_str(), v, true);
        testing::internal::GetCapturedStdout();
        const int nvars = on_areas ? nareas : n;
        std::vector<double> x;
        double objective;
        const std::string what = "case " + std::to_string(c.what);
        ASSERT_TRUE(lp_solvers::cbc_values(file, nvars, x, objective)) << what;
        uint32_t mask = 0;
        for (int i = 0; i < nvars; i++) {
            ASSERT_TRUE(x[i] == 0 || x[i] == 1) << what << " x" << i << " = " << x[i];
            if (x[i] == 1)
                mask |= 1u << i;
        }
        // the enumeration: the best diversity within the bound, or the fewest areas that keep
        // the share or cover every taxon
        const double target = c.v * plain.diversity(plain.full()) - 1e-6;
        const bool fewest = c.what == SHARE || c.what == COVER;
        double best = fewest ? 1e9 : 0;
        for (uint32_t s = 0; s < (1u << nvars); s++) {
            const double diversity = plain.diversity(on_areas ? union_of(s) : s);
            if (c.what == TAXA_K && __builtin_popcount(s) == v)
                best = std::max(best, diversity);
            else if (c.what == TAXA_BUDGET && plain.cost(s) <= v)
                best = std::max(best, diversity);
            else if (c.what == AREAS_K && __builtin_popcount(s) == v)
                best = std::max(best, diversity);
            else if (c.what == AREAS_BUDGET && area_cost_of(s) <= v)
                best = std::max(best, diversity);
            else if (c.what == SHARE && diversity >= target)
                best = std::min(best, static_cast<double>(__builtin_popcount(s)));
            else if (c.what == COVER && union_of(s) == plain.full())
                best = std::min(best, static_cast<double>(__builtin_popcount(s)));
        }
        if (fewest) {
            EXPECT_EQ(best, __builtin_popcount(mask)) << what;
            EXPECT_NEAR(best, objective, 1e-9) << what;
            if (c.what == SHARE)
                EXPECT_GE(plain.diversity(union_of(mask)), target) << what;
            else
                EXPECT_EQ(plain.full(), union_of(mask)) << what;
            continue;
        }
        EXPECT_NEAR(best, plain.diversity(on_areas ? union_of(mask) : mask), 1e-9 * best) << what;
        if (c.what == TAXA_K || c.what == AREAS_K)
            EXPECT_LE(__builtin_popcount(mask), v) << what;
        else
            EXPECT_LE(on_areas ? area_cost_of(mask) : plain.cost(mask), v) << what;
    }
}
#endif

TEST(PDNetworkLPTest, LargerProgrammesMatchCommandLineSolvers) {
    const std::string glpsol = lp_solvers::find_program("glpsol"), cbc = lp_solvers::find_program("cbc");
    if (glpsol.empty())
        GTEST_SKIP() << "glpsol is not installed (glpk-utils)";
    const auto linked_only = lp_solvers::use_linked_solver();
    // 60 taxa, their trivial splits and 240 random bipartitions; 12 areas over them
    const int n = 60, nareas = 12;
    std::mt19937 rng(23);
    PDNetwork net;
    random_split_network(net, n, 4 * n, true, rng);
    Params params;
    lp_params(params, "large");
    const std::string file = temp_path("large.lp");
    struct Case {
        const char *what;
        std::function<void()> write;
    };
    auto areas = [&] { add_random_areas(net, nareas, 0.15, rng); };
    const Case cases[] = {
        {"taxa k 15", [&] { net.transformLP2(params, file.c_str(), 15, true); }},
        {"taxa budget 30",
         [&] {
             net.zurBlock->budget_constrained = true;
             net.transformLP2(params, file.c_str(), 30, true);
         }},
        {"areas k 4",
         [&] {
             areas();
             net.zurBlock->budget_constrained = false;
             net.transformLP_Area2(params, file.c_str(), 4, true);
         }},
        {"areas budget 8",
         [&] {
             net.zurBlock->budget_constrained = true;
             net.transformLP_Area2(params, file.c_str(), 8, true);
         }},
        {"areas share 0.85",
         [&] {
             net.zurBlock->budget_constrained = false;
             net.transformMinK_Area2(params, file.c_str(), 0.85, true);
         }},
    };
    for (const Case &c : cases) {
        c.write();
        std::vector<double> values;
        double score;
        testing::internal::CaptureStdout();
        const int code = solve_lp(file.c_str(), n, &score, values, 0, 1);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(LP_SOLVED, code) << c.what;
        double reference;
        ASSERT_TRUE(lp_solvers::glpsol_optimum(glpsol, file, reference)) << c.what;
        EXPECT_NEAR(reference, score, 1e-9 * std::max(1.0, reference)) << c.what << " (glpsol)";
        if (!cbc.empty()) {
            ASSERT_TRUE(lp_solvers::cbc_optimum(glpsol, cbc, file, reference)) << c.what;
            // cbc prints eight decimals
            EXPECT_NEAR(reference, score, 1e-7 * std::max(1.0, reference)) << c.what << " (cbc)";
        }
    }
}

namespace {

// A folder for the PATH that holds `cbc` (a link to the installed command, or a script) and no
// gurobi_cl.
std::string cbc_folder(const std::string &name) {
    const std::string dir = temp_path(name);
    mkdir(dir.c_str(), 0755);
    std::remove((dir + "/cbc").c_str());
    return dir;
}

bool exists(const std::string &name) { return access(name.c_str(), F_OK) == 0; }

} // namespace

// The cover of every taxon and the programmes of k areas over 60 areas, which the cbc command
// solves where it is installed (and CBC is not linked), reach GLPK's optimum, with the files
// and the solver's name of a linked solve and no temporary left.
TEST(PDNetworkLPTest, CbcCommandReachesTheLinkedOptimum) {
    const std::string installed = lp_solvers::find_program("cbc");
    if (installed.empty())
        GTEST_SKIP() << "the cbc command is not installed (coinor-cbc)";
#ifdef MORVANE_HAVE_CBC
    GTEST_SKIP() << "CBC is linked: the cbc command is not run";
#endif
    const std::string dir = cbc_folder("cbc_installed");
    ASSERT_EQ(0, symlink(installed.c_str(), (dir + "/cbc").c_str()));
    lp_solvers::ScopedPath path(dir);
    const int n = 40, nareas = 60;
    std::mt19937 rng(41);
    PDNetwork net;
    random_split_network(net, n, 2 * n, false, rng);
    add_random_areas(net, nareas, 2.0 / nareas, rng);
    Params params;
    lp_params(params, "cbc_command");
    const std::string file = temp_path("cbc_command.lp");
    struct Case {
        const char *what;
        LpKind kind;
        std::function<void()> write;
    };
    const Case cases[] = {
        {"cover", LpKind::AREA_COVER,
         [&] {
             Split fixed(nareas);
             net.transformLP_Area_Coverage(file.c_str(), params, fixed);
             net.lpVariableBinary(file.c_str(), params, fixed);
         }},
        {"k 3", LpKind::AREA_SIZE, [&] { net.transformLP_Area2(params, file.c_str(), 3, true); }},
        {"k 6", LpKind::AREA_SIZE, [&] { net.transformLP_Area2(params, file.c_str(), 6, true); }},
    };
    // GLPK first, cbc on what GLPK does not end within its budget
    EXPECT_EQ(0u, lp_solver_name(LpKind::AREA_COVER, nareas).find(linked_solver_name() + ", then CBC 2."));
    EXPECT_NE(std::string::npos, lp_solver_name(LpKind::AREA_COVER, nareas).find(" (cbc command)"));
    // below the sizes where CBC is faster, and for the other kinds, GLPK as before
    EXPECT_EQ(linked_solver_name(), lp_solver_name(LpKind::AREA_COVER, nareas - 1));
    EXPECT_EQ(linked_solver_name(), lp_solver_name(LpKind::AREA_BUDGET, nareas));
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        c.write();
        testing::internal::GetCapturedStdout();
        LinearProgramme lp;
        std::string error, log;
        ASSERT_TRUE(read_lp_programme(file, lp, error)) << error;
        const LinkedSolution glpk = solve_linked(lp, log);
        ASSERT_EQ(LinkedSolution::OPTIMAL, glpk.status) << c.what;
        std::vector<double> values;
        double score = 0;
        testing::internal::CaptureStdout();
        const int code = solve_lp(file.c_str(), nareas, &score, values, 0, 1, c.kind);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(LP_SOLVED, code) << c.what << out;
        // these GLPK proves within its budget
        EXPECT_EQ(linked_solver_name(), lp_solved_by()) << c.what << out;
        EXPECT_NEAR(glpk.objective, score, 1e-9 * std::max(1.0, std::fabs(glpk.objective))) << c.what;
        LinkedSolution by_cbc;
        std::string why, cbc_log;
        ASSERT_TRUE(cbc_command_solve(file, installed, lp, c.kind, by_cbc, cbc_log, why)) << c.what << why;
        EXPECT_NEAR(glpk.objective, by_cbc.objective, 1e-9 * std::max(1.0, std::fabs(glpk.objective))) << c.what;
        Split chosen(nareas);
        for (int a = 0; a < nareas; a++) {
            ASSERT_TRUE(values[a] == 0 || values[a] == 1) << c.what << " x" << a << " = " << values[a];
            if (values[a] == 1)
                chosen.addTaxon(a);
        }
        Split taxa(n);
        for (int a = 0; a < nareas; a++)
            if (chosen.containTaxon(a))
                taxa += *net.area_members[a];
        if (c.kind == LpKind::AREA_COVER)
            EXPECT_EQ(n, taxa.countTaxa()) << c.what;
        else
            EXPECT_LE(chosen.countTaxa(), c.what[2] - '0') << c.what;
        EXPECT_NE(std::string::npos, read_text(file + ".log").find("Solved by " + lp_solved_by())) << c.what;
        EXPECT_NE(std::string::npos, read_text(file + ".sol").find("x0 ")) << c.what;
        for (const char *suffix : CBC_COMMAND_FILES)
            EXPECT_FALSE(exists(file + suffix)) << c.what << suffix;
    }
    // every form of bound and row, a constant in the objective, integer columns of negative
    // values and one in no row, both senses; by hand, x1 = 1 - x0 and y at its bound from c1
    // (max) or c2 (min) leave 3.5 x0 + w plus 9.5 or 2.5
    const std::string forms = "\nobj: 2 x0 - 1 x1 + 0.5 y + 1 z + 1 w + 7\nSubject To\nc0: x0 + x1 = 1\n"
                              "c1: y - x0 <= 3\nc2: y + x1 >= -10\nBounds\n2 <= x0 <= 3\n-5 <= x1 <= 4\n"
                              "y free\nz = 2\n-1 <= w <= 4\n0 <= v <= 1\nGenerals\nx0 x1 w v\nEnd\n";
    struct Sense {
        std::string text;
        bool solved;
        double optimum;
        std::vector<double> values;  // x0 x1 y z w
    };
    const Sense senses[] = {
        {"Maximize" + forms, true, 24, {3, -2, 6, 2, 4}},
        {"Minimize" + forms, true, 8.5, {2, -1, -9, 2, -1}},
        {"Maximize" + forms.substr(0, forms.find("Bounds")) + "c3: x0 + x1 >= 2\n" +
             forms.substr(forms.find("Bounds")),
         false, 0, {}},
    };
    for (const Sense &sense : senses) {
        write_text(file, sense.text);
        LinearProgramme lp;
        std::string error, log, why;
        ASSERT_TRUE(read_lp_programme(file, lp, error)) << error;
        LinkedSolution solution;
        EXPECT_EQ(sense.solved, cbc_command_solve(file, installed, lp, LpKind::AREA_SIZE, solution, log, why))
            << sense.text << why;
        for (const char *suffix : CBC_COMMAND_FILES)
            EXPECT_FALSE(exists(file + suffix)) << suffix;
        if (!sense.solved) {
            EXPECT_EQ(0u, why.find("proved no optimum (\"Infeasible")) << why;
            continue;
        }
        EXPECT_NEAR(sense.optimum, solution.objective, 1e-9) << sense.text;
        ASSERT_EQ(6u, solution.values.size());
        for (int j = 0; j < 5; j++)
            EXPECT_NEAR(sense.values[j], solution.values[j], 1e-9) << sense.text << " " << lp.names[j];
        EXPECT_TRUE(solution.values[5] == 0 || solution.values[5] == 1) << solution.values[5];
    }
}

// A cbc that fails, or writes no, an unreadable or a wrong solution: GLPK solves the programme,
// saying so on the screen, and no temporary is left. A solution name that is an input of the
// run is refused before anything is written.
TEST(PDNetworkLPTest, BrokenCbcCommandFallsBackToGlpk) {
#ifdef MORVANE_HAVE_CBC
    GTEST_SKIP() << "CBC is linked: the cbc command is not run";
#endif
    const std::string dir = cbc_folder("cbc_fake");
    const std::string fake = dir + "/cbc";
    // a cover-like choice over 60 variables, handed over as a food web with diet shares of 300
    // species (which cbc solves first): x0 and x2 cover everything cheapest
    std::string objective = "1 x0 +3 x1 +1 x2", bounds = "0 <= x0 <= 1\n0 <= x1 <= 1\n0 <= x2 <= 1\n", binary;
    for (int i = 3; i < 60; i++) {
        objective += " +2 x" + std::to_string(i);
        bounds += "0 <= x" + std::to_string(i) + " <= 1\n";
    }
    for (int i = 0; i < 60; i++)
        binary += " x" + std::to_string(i);
    const std::string file = temp_path("cbc_fake.lp");
    write_text(file, "Minimize\n" + objective + "\nSubject to\n1 x0 +1 x1 >= 1\n1 x1 +1 x2 >= 1\nBounds\n" + bounds +
                         "Binary\n" + binary + "\n");
    // the script's part after it found the solution file's name in $sol
    const std::string find_solution = "#!/bin/sh\nsol=\nwhile [ $# -gt 0 ]; do [ \"$1\" = -solution ] && sol=$2; "
                                      "shift; done\n";
    struct Case {
        const char *what, *script, *screen;
    };
    const Case cases[] = {
        {"no solution", "echo 'Version: 2.10.8'\nexit 0\n", "The cbc command wrote no solution"},
        {"garbage", "echo garbage > \"$sol\"\n", "The cbc command proved no optimum"},
        {"cut short", "printf 'Optimal - objective value 2.00000000\\n      0 x0   1   0\\n      1 x1  ' > \"$sol\"\n",
         "The cbc command wrote an unreadable solution"},
        {"infeasible answer", "printf 'Optimal - objective value 0\\n' > \"$sol\"\n",
         "The cbc command gave a solution that does not satisfy the programme"},
        {"worse answer",
         "printf 'Optimal - objective value 2.00000000\\n      1 x1     1     0\\n' > \"$sol\"\n",
         "The cbc command gave the objective 2, while its solution scores 3"},
        {"fraction", "printf 'Optimal - objective value 2.00000000\\n 0 x0 1 0\\n 2 x2 0.5 0\\n' > \"$sol\"\n",
         "The cbc command gave x2 the value 0.5, which is no integer"},
        {"failure", "exit 3\n", "The cbc command failed"},
    };
    lp_solvers::ScopedPath path(dir);
    for (const Case &c : cases) {
        write_text(fake, find_solution + c.script);
        chmod(fake.c_str(), 0755);
        std::vector<double> values;
        double score = 0;
        testing::internal::CaptureStdout();
        const int code = solve_lp(file.c_str(), 300, &score, values, 0, 1, LpKind::FOOD_WEB_DIETS);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(LP_SOLVED, code) << c.what << out;
        // one line
        const size_t line = out.find(c.screen);
        EXPECT_NE(std::string::npos, line) << c.what << out;
        EXPECT_EQ(out.find(": solving " + file + " with " + linked_solver_name() + " instead\n", line),
                  out.find('\n', line) - (": solving " + file + " with " + linked_solver_name() + " instead").size())
            << c.what << out;
        EXPECT_EQ(2, score) << c.what;
        ASSERT_EQ(300u, values.size());
        for (int i = 0; i < 300; i++)
            EXPECT_EQ(i == 0 || i == 2 ? 1 : 0, values[i]) << c.what << " x" << i;
        EXPECT_EQ(linked_solver_name(), lp_solved_by()) << c.what;
        for (const char *suffix : CBC_COMMAND_FILES)
            EXPECT_FALSE(exists(file + suffix)) << c.what << suffix;
    }
    // the version of the command's banner, read once, or none
    EXPECT_EQ("CBC 2.10.8 (cbc command)", lp_solver_name(LpKind::FOOD_WEB_DIETS, 300));
    EXPECT_EQ(linked_solver_name() + ", then CBC 2.10.8 (cbc command)", lp_solver_name(LpKind::AREA_COVER, 60));
    for (const char *banner : {"Welcome to the CBC MILP Solver\nVersion: 9.1 \n", "", "Version: 1;rm\n"}) {
        const std::string other = cbc_folder("cbc_version_" + std::to_string(std::string(banner).size()));
        write_text(other + "/cbc", "#!/bin/sh\nprintf '" + std::string(banner) + "'\n");
        chmod((other + "/cbc").c_str(), 0755);
        lp_solvers::ScopedPath version_path(other);
        EXPECT_EQ(*banner == 'W' ? "CBC 9.1 (cbc command)" : "CBC (cbc command)",
                  lp_solver_name(LpKind::FOOD_WEB_DIETS, 300));
        EXPECT_EQ(linked_solver_name(), lp_solver_name(LpKind::FOOD_WEB_DIETS, 299));
    }
    // an input under the solution's name: refused before anything is written, the input kept
    write_text(fake, find_solution + "printf 'Optimal - objective value 2\\n 0 x0 1 0\\n 2 x2 1 0\\n' > \"$sol\"\n");
    for (const char *suffix : CBC_COMMAND_FILES) {
        const std::string input = file + suffix;
        std::remove((file + ".sol").c_str());
        std::remove((file + ".log").c_str());
        write_text(input, "the user's own file\n");
        register_input_files({input});
        std::vector<double> values;
        double score;
        EXPECT_EXIT(solve_lp(file.c_str(), 300, &score, values, 0, 1, LpKind::FOOD_WEB_DIETS),
                    ::testing::ExitedWithCode(2),
                    "The output file .*cbc_fake.lp" + std::string(suffix) + " is the input file");
        register_input_files({});
        EXPECT_EQ("the user's own file\n", read_text(input)) << suffix;
        EXPECT_FALSE(exists(file + ".sol")) << suffix;
        EXPECT_FALSE(exists(file + ".log")) << suffix;
        for (const char *other : CBC_COMMAND_FILES) {
            if (std::string(other) != suffix) {
                EXPECT_FALSE(exists(file + other)) << suffix << " " << other;
            }
        }
        std::remove(input.c_str());
    }
}

// GLPK's search stops at its budget of simplex iterations, at the same count on every run, and
// a search within its budget is the search without one.
TEST(PDNetworkLPTest, LinkedSearchStopsAtItsIterationBudget) {
    // a knapsack of 30 items: its relaxation is fractional, so the search branches
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> weight(10, 60);
    std::string objective, row, bounds, binary;
    for (int i = 0; i < 30; i++) {
        objective += " +" + std::to_string(weight(rng)) + " x" + std::to_string(i);
        row += " +" + std::to_string(weight(rng)) + " x" + std::to_string(i);
        bounds += "0 <= x" + std::to_string(i) + " <= 1\n";
        binary += " x" + std::to_string(i);
    }
    const std::string file = temp_path("budget.lp");
    write_text(file, "Maximize\n" + objective + "\nSubject to\n" + row + " <= 401\nBounds\n" + bounds + "Binary\n" +
                         binary + "\n");
    LinearProgramme lp;
    std::string error, log;
    ASSERT_TRUE(read_lp_programme(file, lp, error)) << error;
    const LinkedSolution whole = solve_linked(lp, log);
    ASSERT_EQ(LinkedSolution::OPTIMAL, whole.status);
    ASSERT_GT(whole.iterations, 4);
    LinkedSettings settings;
    settings.iteration_budget = whole.iterations / 2;
    const LinkedSolution first = solve_linked(lp, log, settings), again = solve_linked(lp, log, settings);
    EXPECT_EQ(LinkedSolution::STOPPED, first.status);
    EXPECT_GT(first.iterations, settings.iteration_budget);
    EXPECT_LT(first.iterations, whole.iterations);
    EXPECT_EQ(first.iterations, again.iterations);
    EXPECT_EQ(LinkedSolution::STOPPED, again.status);
    settings.iteration_budget = whole.iterations;
    const LinkedSolution within = solve_linked(lp, log, settings);
    ASSERT_EQ(LinkedSolution::OPTIMAL, within.status);
    EXPECT_EQ(whole.values, within.values);
    EXPECT_EQ(whole.iterations, within.iterations);
}

// A programme of k areas that GLPK does not prove within its budget goes to the cbc command;
// when cbc stops at its budget of nodes, GLPK goes on, without a word on the screen;
// when cbc fails, GLPK solves it, saying so. The programme: 60 areas, 4,000 sets of four of
// them that keep a weight when one is chosen, at most 1 chosen, 20,060 nonzeros; its
// relaxation alone takes GLPK more iterations than the first budget of so many rows.
TEST(PDNetworkLPTest, GlpkHandsCbcWhatItDoesNotEndWithinItsBudget) {
#ifdef MORVANE_HAVE_CBC
    GTEST_SKIP() << "CBC is linked: the cbc command is not run";
#endif
    const int nareas = 60, nsplits = 4000;
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> area(0, nareas - 1), weight(1, 9);
    std::string objective, rows, bounds, binary, all;
    for (int j = 0; j < nsplits; j++) {
        objective += " +" + std::to_string(weight(rng)) + " y" + std::to_string(j);
        rows += "y" + std::to_string(j);
        std::set<int> areas;
        while (areas.size() < 4)
            areas.insert(area(rng));
        for (int a : areas)
            rows += " -x" + std::to_string(a);
        rows += " <= 0\n";
        bounds += "0 <= y" + std::to_string(j) + " <= 1\n";
    }
    for (int a = 0; a < nareas; a++) {
        all += " +1 x" + std::to_string(a);
        bounds += "0 <= x" + std::to_string(a) + " <= 1\n";
        binary += " x" + std::to_string(a);
    }
    const std::string file = temp_path("handed.lp");
    write_text(file, "Maximize\n" + objective + "\nSubject to\n" + rows + all + " <= 1\nBounds\n" + bounds +
                         "Binary\n" + binary + "\n");
    LinearProgramme lp;
    std::string error, log;
    ASSERT_TRUE(read_lp_programme(file, lp, error)) << error;
    const SolvePlan plan = solve_plan_for(LpKind::AREA_SIZE, nareas, lp.rows.size(), lp.nonzeros(), true);
    ASSERT_TRUE(plan.glpk_first() && plan.steps.size() > 1 && plan.steps[1].cbc);
    ASSERT_EQ(LinkedSolution::STOPPED, solve_linked(lp, log, plan.steps[0].glpk).status);
    const LinkedSolution best = solve_linked(lp, log);
    ASSERT_EQ(LinkedSolution::OPTIMAL, best.status);
    // cbc's answer: the optimum, as cbc writes it (the negated objective of a maximum)
    std::ostringstream answer;
    answer << "Optimal - objective value " << -best.objective << "\n";
    for (int j = 0; j < lp.columns(); j++)
        if (best.values[j] != 0)
            answer << j << " " << lp.names[j] << " " << best.values[j] << " 0\n";
    const std::string dir = cbc_folder("cbc_handed");
    write_text(dir + "/answer", answer.str());
    const std::string find_solution = "#!/bin/sh\nsol=\nwhile [ $# -gt 0 ]; do [ \"$1\" = -solution ] && sol=$2; "
                                      "shift; done\n";
    struct Case {
        const char *what, *script;
        bool by_cbc;
        const char *screen;
    };
    const Case cases[] = {
        {"answers", "/bin/cat 'ANSWER' > \"$sol\"\n", true, ""},
        {"stops at its budget", "echo 'Stopped on nodes - objective value 0' > \"$sol\"\n", false, ""},
        {"fails", "exit 3\n", false, "The cbc command failed: solving "},
    };
    lp_solvers::ScopedPath path(dir);
    for (const Case &c : cases) {
        std::string script = c.script;
        const size_t at = script.find("ANSWER");
        if (at != std::string::npos)
            script.replace(at, 6, dir + "/answer");
        write_text(dir + "/cbc", find_solution + script);
        chmod((dir + "/cbc").c_str(), 0755);
        std::vector<double> values;
        double score = 0;
        testing::internal::CaptureStdout();
        const int code = solve_lp(file.c_str(), nareas, &score, values, 0, 1, LpKind::AREA_SIZE);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(LP_SOLVED, code) << c.what << out;
        EXPECT_NEAR(best.objective, score, 1e-9 * best.objective) << c.what;
        for (int a = 0; a < nareas; a++)
            EXPECT_EQ(best.values[lp.column("x" + std::to_string(a))], values[a]) << c.what << " x" << a;
        EXPECT_EQ(c.by_cbc, lp_solved_by().find("(cbc command)") != std::string::npos)
            << c.what << lp_solved_by() << read_text(file + ".log").substr(0, 2000);
        if (*c.screen) {
            EXPECT_NE(std::string::npos, out.find(c.screen)) << c.what << out;
        } else {
            EXPECT_EQ(std::string::npos, out.find("cbc")) << c.what << out;
        }
        const std::string kept = read_text(file + ".log");
        EXPECT_NE(std::string::npos, kept.find("GLPK stopped: the search took its budget of ")) << c.what;
        if (!c.by_cbc && !*c.screen) {
            EXPECT_NE(std::string::npos, kept.find("The cbc command took its budget of 50 nodes\n"))
                << c.what;
        }
    }
}
