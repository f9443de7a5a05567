// Settings that a simulation cannot honour are refused before anything is simulated: model
// parameters that the inference takes only as start values, and indel settings whose
// alignment would grow beyond what can be simulated.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/kelvar_simulation.h"
#include "utils/params.h"

namespace {

const char *const TREE = "((A:0.1,B:0.2):0.05,(C:0.3,D:0.1):0.05,E:0.4);";

// A negative Gamma shape (a start value), 0 (a random start) or one below the smallest shape
// would simulate another shape; FreeRate proportions alone would simulate every rate as 1.
TEST(KelvarulatorSettings, StartValuesOfTheModelAreRefused) {
    struct Case {
        const char *model, *message;
    } cases[] = {
        {"JC+G4{-1}", "Gamma shape -1 in \\+G4\\{-1\\} must be at least 0.02 \\(the smallest shape, -amin\\) to "
                      "simulate alignments"},
        {"JC+G4{0}", "Gamma shape 0 in \\+G4\\{0\\} must be at least 0.02"},
        {"JC+G4{0.001}", "Gamma shape 0.001 in \\+G4\\{0.001\\} must be at least 0.02"},
        {"JC+I{0.2}+G4{-0.5}", "Gamma shape -0.5 in \\+I\\{0.2\\}\\+G4\\{-0.5\\} must be at least"},
        {"JC*G4{-2}", "Gamma shape -2 in \\*G4\\{-2\\} must be at least"},
        {"JC+GC{-1}", "Gamma shape -1 in \\+GC\\{-1\\} must be at least"},
        {"JC+R2{0.3,0.7}", "FreeRate \\+R2\\{0.3,0.7\\} gives only the proportions of its categories"},
        {"JC+I{0.1}+R3{0.2/0.3/0.4}", "FreeRate \\+I\\{0.1\\}\\+R3\\{0.2/0.3/0.4\\} gives only the proportions"},
        // a class of rate 0 divided its times by 0
        {"MIX{JC:0,HKY}", "Mixture component rate 0 in JC:0 must be above 0 and at most 1e\\+06"},
    };
    for (const Case &c : cases)
        EXPECT_EXIT(
            {
                Params &params = kelvar_simulation::settings(TREE, c.model, 100, 1);
                kelvar_simulation::simulate(params);
            },
            ::testing::ExitedWithCode(2), c.message)
            << c.model;
    // the values of -a and -i pass the same checks
    EXPECT_EXIT(
        {
            Params &params = kelvar_simulation::settings(TREE, "JC+G4", 100, 1);
            params.gamma_shape = 0.01;
            kelvar_simulation::simulate(params);
        },
        ::testing::ExitedWithCode(2), "Gamma shape 0.01 in \\+G4 must be at least 0.02");
    EXPECT_EXIT(
        {
            Params &params = kelvar_simulation::settings(TREE, "JC+I", 100, 1);
            params.p_invar_sites = 1.5;
            kelvar_simulation::simulate(params);
        },
        ::testing::ExitedWithCode(2), "p_invar must be in \\[0,1\\)\n");
    // given values and the defaults simulate
    for (const char *model : {"JC+G4", "JC+G4{0.02}", "JC+G4{0.5}", "JC+R2", "JC+R2{0.3,0.5,0.7,1.2}", "JC+I{0.3}"}) {
        Params &params = kelvar_simulation::settings(TREE, model, 100, 1);
        EXPECT_EQ(kelvar_simulation::simulate(params).size(), 5u) << model;
    }
}

// The expected alignment of an indel simulation grows as exp((ins x mean insertion - del x
// mean deletion) t) along each lineage; settings under which it would outgrow what can be
// simulated end before the simulation with the error, never in an endless run.
TEST(KelvarulatorSettings, IndelsThatWouldNeverFinishAreRefused) {
    struct Case {
        double insertion, deletion;
        int length;
        bool refused;
        double branch_scale;
    } cases[] = {
        {5, 0, 1000, true, 1},       {3, 0, 1000, true, 1},      {100, 100, 1000, true, 1},
        {30, 30, 1000, true, 1},     {0.1, 0.1, 1000, false, 1}, {1, 0, 1000, false, 1},
        {0, 100, 1000, false, 1},    {5, 0, 1, false, 1},         {50, 50, 200, true, 1},
        {10, 10, 1000, false, 1},
        // deletions outpace insertions, yet insertions into the emptied sequence go on
        {0.05, 0.2, 100, true, 1e308}, {0.05, 0.2, 100, false, 10},
    };
    for (const Case &c : cases) {
        auto run = [&]() {
            Params &params = kelvar_simulation::settings(TREE, "JC", c.length, 1);
            params.kelvar_insertion_ratio = c.insertion;
            params.kelvar_deletion_ratio = c.deletion;
            params.kelvar_branch_scale = c.branch_scale;
            kelvar_simulation::simulate(params);
        };
        std::string what = std::to_string(c.insertion) + "," + std::to_string(c.deletion) + " x" +
                           std::to_string(c.branch_scale);
        if (c.refused)
            EXPECT_EXIT(run(), ::testing::ExitedWithCode(2),
                        "ERROR: The insertion and deletion rates .* more than can be simulated")
                << what;
        else
            EXPECT_EXIT({ run(); std::exit(0); }, ::testing::ExitedWithCode(0), "") << what;
    }
}

// Substitutions simulated one by one (all branches with predefined mutations) on branches
// scaled to lengths no run could cover are refused; an ordinary scale is simulated.
TEST(KelvarulatorSettings, EventByEventBranchesThatWouldNeverFinishAreRefused) {
    const char *tree = "((A:0.1[&mutations={A1T}],B:0.2):0.05,(C:0.3,D:0.1):0.05,E:0.4);";
    EXPECT_EXIT(
        {
            Params &params = kelvar_simulation::settings(tree, "JC", 100, 1);
            params.kelvar_branch_scale = 1e308;
            kelvar_simulation::simulate(params);
        },
        ::testing::ExitedWithCode(2), "ERROR: Simulating about .* substitutions one by one");
    Params &params = kelvar_simulation::settings(tree, "JC", 100, 1);
    params.kelvar_branch_scale = 2;
    EXPECT_EQ(kelvar_simulation::simulate(params).size(), 5u);
}

} // namespace
