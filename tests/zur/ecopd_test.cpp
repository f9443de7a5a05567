// Food-web diversity: the viable subset the solved programme reports is the best one a plain
// enumeration of species subsets finds, for structure-only and diet-share webs, on rooted
// and unrooted trees and on split networks.
#include "zur/ecopd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/zur/lp_solvers.h"
#include "utils/morvaneerror.h"
#include "zur/lpsolver.h"
#include "zur/pdnetwork.h"

namespace {

// Appends the name as it stands, relying on TempDir() ending in a separator. Names are fixed, so
// each case overwrites the files of the one before.
std::string temp_path(const std::string &name) { return ::testing::TempDir() + name; }

// Random Newick tree over s0..s(n-1); rooted trees have two subtrees at the top.
std::string random_tree(int n, bool rooted, std::mt19937 &rng) {
    std::uniform_real_distribution<double> len(0.1, 2.0);
    std::vector<std::string> parts;
    for (int i = 0; i < n; i++) {
        std::ostringstream leaf;
        leaf << "s" << i << ":" << len(rng);
        parts.push_back(leaf.str());
    }
    const size_t stop = rooted ? 2 : 3;
    // Each round joins two randomly chosen parts into one, so the count falls by one: five leaves
    // need three joins for a rooted tree and two for an unrooted one. n must be at least stop for
    // the top to have the right shape.
    while (parts.size() > stop) {
        std::shuffle(parts.begin(), parts.end(), rng);
        std::ostringstream joined;
        // Both parts are read before pop_back; the joined text then replaces the one left at the
        // end.
        joined << "(" << parts.back() << "," << parts[parts.size() - 2] << "):" << len(rng);
        parts.pop_back();
        parts.back() = joined.str();
    }
    std::string text = "(";
    for (size_t i = 0; i < parts.size(); i++)
        text += (i ? "," : "") + parts[i];
    return text + ");";
}

// A random acyclic food web over the tree's taxa plus one species the tree lacks, less one
// taxon the web lacks; entries are diet shares (weighted) or 1.
std::string random_web(int n, bool weighted, std::mt19937 &rng) {
    std::vector<std::string> names;
    // Starting at 1 drops s0 and "extra" takes its place, so the web has n rows while tree and web
    // together name n + 1 species.
    for (int i = 1; i < n; i++)
        names.push_back("s" + std::to_string(i));
    names.push_back("extra");
    std::shuffle(names.begin(), names.end(), rng);  // the file order is the food-chain order
    const int m = static_cast<int>(names.size());
    std::uniform_real_distribution<double> coin(0, 1);
    std::ostringstream web;
    web << m << "\n";
    for (int i = 0; i < m; i++) {
        web << names[i];
        // Only columns after the row's own can be non-zero, so food runs strictly forward through
        // the shuffled names and no cycle can arise. A weighted entry is 0.5, 1.5, 2.5 or 3.5, as
        // the draw stays below 1.
        for (int j = 0; j < m; j++)
            web << " " << (j > i && coin(rng) < 0.35 ? (weighted ? 0.5 + std::floor(coin(rng) * 4) : 1.0) : 0.0);
        web << "\n";
    }
    return web.str();
}

// The best objective over the subsets the programme allows, enumerated plainly: at most
// `limit` species, the viability rule, and a diversity given per subset.
double best_viable(ECOpd &eco, int limit, const std::function<double(const std::vector<bool> &)> &diversity) {
    const int s = eco.SpeciesNUM;
    double best = -1;
    // Tries every subset as a bit mask, so s must stay below 32 and the work doubles with each
    // species. The empty subset passes both rules, so for a limit of zero or more the result is at
    // least diversity of nothing.
    for (uint32_t mask = 0; mask < (1u << s); mask++) {
        std::vector<bool> keep(s);
        int count = 0;
        // Reads bit i of the mask and counts it in the same step; mask 5 keeps species 0 and 2.
        for (int i = 0; i < s; i++)
            count += (keep[i] = mask >> i & 1);
        if (count > limit)
            continue;
        bool viable = true;
        for (int j = 0; j < s && viable; j++) {
            if (!keep[j])
                continue;
            // Column j of DAG is the diet of species j: food adds up all of it, kept_food only the
            // part whose species are kept.
            double food = 0, kept_food = 0;
            for (int f = 0; f < s; f++) {
                food += eco.DAG[f][j];
                if (keep[f])
                    kept_food += eco.DAG[f][j];
            }
            // A species with no food in the web is viable by itself. Otherwise the structure-only
            // rule wants one kept food species, and the diet rule wants kept_food to reach d. DAG
            // entries are compared with d as they stand, and the 1e-9 absorbs rounding in the sum.
            if (food > 0)
                viable = eco.weighted ? kept_food >= eco.d - 1e-9 : kept_food > 0;
        }
        if (viable)
            best = std::max(best, diversity(keep));
    }
    return best;
}

// Per branch of the tree, the leaf ids on each side, found by a walk of the test's own.
void branch_sides(MTree &tree, std::vector<double> &lengths, std::vector<std::vector<int>> &end_side,
                  std::vector<std::vector<int>> &start_side) {
    // Collects the leaves reachable from node without stepping back to dad. A leaf counts itself
    // only when it was reached over a branch, that is, when dad is given.
    std::function<void(Node *, Node *, std::vector<int> &)> leaves = [&](Node *node, Node *dad, std::vector<int> &out) {
        if (node->isLeaf() && dad)
            out.push_back(node->id);
        for (Neighbor *nei : node->neighbors)
            if (nei->node != dad)
                leaves(nei->node, node, out);
    };
    std::function<void(Node *, Node *)> walk = [&](Node *node, Node *dad) {
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad)
                continue;
            // For each branch, below holds the leaves away from the walk's start and above those
            // on the side it came from. The three output vectors grow together, so index b means
            // the same branch in each. An id may occur twice in above, which does no harm, as the
            // caller only asks whether any of them is kept.
            std::vector<int> below, above;
            leaves(nei->node, node, below);
            if (nei->node->isLeaf())
                below = {nei->node->id};
            leaves(node, nei->node, above);
            if (node->isLeaf())
                above.push_back(node->id);
            lengths.push_back(nei->length);
            end_side.push_back(below);
            start_side.push_back(above);
            walk(nei->node, node);
        }
    };
    walk(tree.root, nullptr);
}

// The analysis of a tree file, named as the driver names it.
void describe_tree(ECOpd &eco) {
    // The tests call this between constructing eco and readDAG. phyloNames must be filled before
    // it is copied into speciesNames.
    eco.phyloType = "t";
    eco.TaxaNUM = eco.leafNum;
    eco.getTaxaName(eco.phyloNames);
    eco.speciesNames = eco.phyloNames;
}

} // namespace

TEST(ECOpdTest, TreeProgrammesKeepTheBestViableSubset) {
    const auto linked_only = lp_solvers::use_linked_solver();
    std::mt19937 rng(9);
    int cases = 0;
    // Draws webs until six are telling, with 40 as the ceiling. Four successive rounds cover
    // rooted and unrooted with and without diets, while n cycles through 5, 6 and 7; round 6, for
    // example, is a rooted diet web with n = 5.
    for (int rep = 0; cases < 6 && rep < 40; rep++) {
        const int n = 5 + rep % 3;
        const bool rooted = rep % 2 == 0, weighted = rep % 4 >= 2;
        const std::string tree_file = temp_path("web.tree"), web_file = temp_path("web.txt");
        // The temporary stream is destroyed at the end of the statement, so the file is complete
        // and closed before ECOpd opens it.
        std::ofstream(tree_file) << random_tree(n, rooted, rng) << std::endl;
        std::ofstream(web_file) << random_web(n, weighted, rng);
        bool is_rooted = rooted;
        ECOpd eco(tree_file.c_str(), is_rooted);
        describe_tree(eco);
        eco.weighted = weighted;
        eco.d = weighted ? 0.5 : 0;
        Params params;
        params.setDefaults();
        params.sub_size = 3;
        testing::internal::CaptureStdout();
        eco.readDAG(web_file.c_str());
        eco.defineK(params);
        const std::string lp = temp_path("web.lp");
        if (eco.rooted)
            eco.printECOlpRooted(lp.c_str());
        else
            eco.printECOlpUnrooted(lp.c_str());
        std::vector<double> values;
        double score;
        const int status = solve_lp(lp.c_str(), eco.SpeciesNUM, &score, values, 0, 1,
                                    weighted ? LpKind::FOOD_WEB_DIETS : LpKind::FOOD_WEB);
        // The capture has to end before the assertion below: returning early with it open would
        // make the next CaptureStdout fail.
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(LP_SOLVED, status);
        std::vector<double> lengths;
        std::vector<std::vector<int>> end_side, start_side;
        branch_sides(eco, lengths, end_side, start_side);
        // On a rooted tree a branch counts once a kept taxon lies below it; on an unrooted one it
        // needs kept taxa on both sides. Leaf ids index keep directly, so they must agree with the
        // species ids. A species missing from the tree uses up a place under the limit but adds no
        // length.
        auto diversity = [&](const std::vector<bool> &keep) {
            double sum = 0;
            for (size_t b = 0; b < lengths.size(); b++) {
                bool below = false, above = false;
                for (int t : end_side[b])
                    below = below || keep[t];
                for (int t : start_side[b])
                    above = above || keep[t];
                if (below && (eco.rooted || above))
                    sum += lengths[b];
            }
            return sum;
        };
        // A rooted programme is allowed one species more than eco.k, so the enumeration gets the
        // same room.
        const int limit = eco.k + (eco.rooted ? 1 : 0);
        const double best = best_viable(eco, limit, diversity);
        if (best <= 0)
            continue;  // nothing viable of any diversity: not a telling case
        cases++;
        std::vector<bool> keep(eco.SpeciesNUM);
        // The comparison with 1 is exact, so the solver has to report whole numbers; a value just
        // short of 1 would count as dropped and show up as lost diversity.
        for (int i = 0; i < eco.SpeciesNUM; i++)
            keep[i] = values[i] == 1;
        const std::string what = std::string(rooted ? "rooted" : "unrooted") + (weighted ? " diet" : "") + " n=" +
                                 std::to_string(n);
        // Three checks together: the objective equals the enumerated optimum, the reported subset
        // really has that diversity, and it obeys the rules. The first alone would miss a right
        // score paired with a wrong subset.
        EXPECT_NEAR(best, score, 1e-6 * best) << what;
        EXPECT_NEAR(best, diversity(keep), 1e-6 * best) << what;
        // Reuses the enumeration as a membership test: the diversity given here is 1 for the
        // reported subset and 0 for any other, so the result is 1 only if that subset passes both
        // the limit and the viability rule.
        EXPECT_EQ(1, best_viable(eco, limit, [&](const std::vector<bool> &k2) { return k2 == keep ? 1.0 : 0.0; }))
            << what << ": the reported subset is not viable";
#ifdef MORVANE_HAVE_CBC
        // CBC on the same programme: a subset as good and as viable
        std::vector<double> cbc_x;
        double cbc_objective;
        ASSERT_TRUE(lp_solvers::cbc_values(lp, eco.SpeciesNUM, cbc_x, cbc_objective)) << what;
        // CBC may settle on another subset when several tie, so its choice is judged by diversity
        // and viability, not by equality with keep.
        std::vector<bool> cbc_keep(eco.SpeciesNUM);
        for (int i = 0; i < eco.SpeciesNUM; i++)
            cbc_keep[i] = cbc_x[i] == 1;
        EXPECT_NEAR(best, cbc_objective, 1e-6 * best) << what << " (CBC)";
        EXPECT_NEAR(best, diversity(cbc_keep), 1e-6 * best) << what << " (CBC)";
        EXPECT_EQ(1, best_viable(eco, limit, [&](const std::vector<bool> &k2) { return k2 == cbc_keep ? 1.0 : 0.0; }))
            << what << ": CBC's subset is not viable";
#endif
    }
    // Fails the test if the random draws gave too few webs with anything to decide.
    EXPECT_GE(cases, 4);
}

// By length alone the pair of rabbit and fox would win with 2 + 3 = 5. Without grass it is not
// viable, so the expected pair is grass and rabbit with 1 + 2 = 3, which shows that the food rule
// changes the answer.
TEST(ECOpdTest, GrassRabbitFox) {
    const auto linked_only = lp_solvers::use_linked_solver();
    const std::string tree_file = temp_path("grf.tree"), web_file = temp_path("grf.txt");
    std::ofstream(tree_file) << "(grass:1,rabbit:2,fox:3);" << std::endl;
    std::ofstream(web_file) << "3\ngrass 0 1 0\nrabbit 0 0 1\nfox 0 0 0\n";
    struct Case {
        int k, k_percent;
        std::vector<double> kept;  // grass, rabbit, fox
    };
    // the fox needs the rabbit, which needs grass: two species keep grass and rabbit
    const Case cases[] = {{2, 0, {1, 1, 0}}, {3, 0, {1, 1, 1}}, {0, 70, {1, 1, 0}}};
    // The last case sets the size by percentage: 70 percent of three species is 2.1, and the
    // subset expected is the one for k = 2.
    for (const Case &c : cases) {
        bool rooted = false;
        ECOpd eco(tree_file.c_str(), rooted);
        describe_tree(eco);
        Params params;
        params.setDefaults();
        params.sub_size = c.k;
        params.k_percent = c.k_percent;
        testing::internal::CaptureStdout();
        eco.readDAG(web_file.c_str());
        eco.defineK(params);
        const std::string lp = temp_path("grf.lp");
        eco.printECOlpUnrooted(lp.c_str());
        std::vector<double> values;
        double score;
        // EXPECT rather than ASSERT, so a failure still reaches the next line, which closes the
        // capture.
        EXPECT_EQ(LP_SOLVED, solve_lp(lp.c_str(), eco.SpeciesNUM, &score, values, 0, 1, LpKind::FOOD_WEB));
        testing::internal::GetCapturedStdout();
        std::vector<double> kept(3);
        // Looks each species up by name, so the comparison does not depend on how the ids were
        // assigned.
        for (int i = 0; i < 3; i++)
            kept[i] = values[eco.findSpeciesIDname(i == 0 ? "grass" : i == 1 ? "rabbit" : "fox")];
        EXPECT_EQ(c.kept, kept) << "k=" << c.k << " k%=" << c.k_percent;
        // The fox stands two links above the bottom of the chain: grass to rabbit, rabbit to fox.
        EXPECT_EQ(eco.chainLength[eco.findSpeciesIDname("fox")], 2);
    }
}

TEST(ECOpdDeathTest, BadFoodWebsAreRefused) {
    struct Case {
        const char *web;
        const char *message;
    };
    // The last two webs share the loop between grass and rabbit. In the final one grass also eats
    // itself; that link is deleted first, and the remaining loop brings the other message.
    const Case cases[] = {
        {"x\n", "The first line must contain the number of species in this Food Web!!"},
        {"2\ngrass 0 1\nrabbit 0\n", "Could not read matrix entry!"},
        {"2\ngrass 0 -1\nrabbit 0 0\n", "The Food Web matrix should not contain negative values.Use either"},
        {"2\ngrass 0 1\ngrass 0 0\n", "Species name grass appears twice in the food web"},
        {"2\ngrass 0 1\nrabbit 1 0\n", "Cyclic food webs are not supported."},
        {"2\ngrass 1 1\nrabbit 1 0\n", "Even after deleting cannibalistic links, there are still some cycles present."},
    };
    const std::string tree_file = temp_path("bad.tree"), web_file = temp_path("bad.txt");
    std::ofstream(tree_file) << "(grass:1,rabbit:2,fox:3);" << std::endl;
    for (const Case &c : cases) {
        std::ofstream(web_file) << c.web;
        // The block runs in a child process, so redirecting std::cout there leaves the test's own
        // output alone. EXPECT_EXIT matches the message as a pattern against standard error only,
        // and it may match anywhere in that text.
        EXPECT_EXIT(
            {
                bool rooted = false;
                ECOpd eco(tree_file.c_str(), rooted);
                describe_tree(eco);
                std::cerr.flush();
                std::cout.rdbuf(std::cerr.rdbuf());  // the cycle messages go to standard output
                run_as_entry([&] { eco.readDAG(web_file.c_str()); });
            },
            ::testing::ExitedWithCode(2), c.message)
            << c.web;
    }
}

TEST(ECOpdTest, LargerWebsMatchCommandLineSolvers) {
    const std::string glpsol = lp_solvers::find_program("glpsol"), cbc = lp_solvers::find_program("cbc");
    if (glpsol.empty())
        GTEST_SKIP() << "glpsol is not installed (glpk-utils)";
    const auto linked_only = lp_solvers::use_linked_solver();
    std::mt19937 rng(31);
    for (bool weighted : {false, true}) {
        // Forty taxa are far too many for the subset enumeration, so separate solvers run on the
        // same programme file supply the reference.
        const int n = 40;
        const std::string tree_file = temp_path("big.tree"), web_file = temp_path("big.txt"), lp = temp_path("big.lp");
        std::ofstream(tree_file) << random_tree(n, false, rng) << std::endl;
        std::ofstream(web_file) << random_web(n, weighted, rng);
        bool rooted = false;
        ECOpd eco(tree_file.c_str(), rooted);
        describe_tree(eco);
        eco.weighted = weighted;
        eco.d = weighted ? 0.5 : 0;
        Params params;
        params.setDefaults();
        params.sub_size = 12;
        testing::internal::CaptureStdout();
        eco.readDAG(web_file.c_str());
        eco.defineK(params);
        eco.printECOlpUnrooted(lp.c_str());
        std::vector<double> values;
        double score;
        const int status = solve_lp(lp.c_str(), eco.SpeciesNUM, &score, values, 0, 1,
                                    weighted ? LpKind::FOOD_WEB_DIETS : LpKind::FOOD_WEB);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(LP_SOLVED, status);
        double reference;
        ASSERT_TRUE(lp_solvers::glpsol_optimum(glpsol, lp, reference));
        // Only the optimum is compared, as tied subsets may differ between solvers. The factor
        // max(1, reference) keeps the tolerance from shrinking to nothing when the optimum is
        // small.
        EXPECT_NEAR(reference, score, 1e-9 * std::max(1.0, reference)) << "glpsol, weighted " << weighted;
        // cbc is optional: without it the glpsol comparison stands alone. It overwrites reference,
        // and its own check allows a wider margin, 1e-7 against 1e-9.
        if (!cbc.empty()) {
            ASSERT_TRUE(lp_solvers::cbc_optimum(glpsol, cbc, lp, reference));
            EXPECT_NEAR(reference, score, 1e-7 * std::max(1.0, reference)) << "cbc, weighted " << weighted;
        }
    }
}
