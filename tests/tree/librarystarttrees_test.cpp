// The library's start trees made ready side by side: every tree string equals the one the
// search tree makes of the same Newick on itself, at every thread count, on DNA and protein.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/simulated_alignment.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tree/search/librarystarttrees.h"

using namespace morvanetree_test;

namespace {

struct Case {
    const char *name;
    bool protein;
    int ntaxa, nsites;
    const char *model;
};

// The search tree's own loop on the library's trees.
std::vector<std::string> serialLoop(MorvaneTree &tree, const std::vector<std::string> &newicks) {
    std::vector<std::string> strings;
    for (const std::string &newick : newicks) {
        tree.readTreeStringSeqName(newick);
        tree.wrapperFixNegativeBranch(true);
        strings.push_back(tree.getTreeString());
    }
    return strings;
}

TEST(LibraryStartTrees, SideBySideGivesTheSearchTreesOwnStrings) {
    const Case cases[] = {{"lib_dna", false, 24, 400, "GTR{1,4,0.7,1.3,3.5}+F{0.3,0.2,0.22,0.28}+G4{0.5}"},
                          {"lib_prot", true, 10, 150, "LG+G4{0.5}"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        simulated::SimulationSpec spec;
        spec.ntaxa = c.ntaxa;
        spec.nsites = c.nsites;
        spec.protein = c.protein;
        spec.lg_file = dataFile("LG.txt");
        spec.seed = 7;
        spec.mean_branch_length = 0.1;
        simulated::SimulatedData data = simulated::simulateAlignment(spec);
        Params &params = searchSettings(5);
        SearchFixture fixture(alignmentFromText(data.phylip(), c.name), data.tree_newick, c.model, params);
        MorvaneTree &tree = *fixture.tree;
        ASSERT_TRUE(canPrepareLibraryTreesSideBySide(tree));
        // Newick with sequence names and no lengths, as the library writes its trees
        std::vector<std::string> newicks;
        for (int i = 0; i < 9; ++i) {
            tree.generateRandomTree(YULE_HARDING);
            std::ostringstream out;
            tree.printTree(out, 0);
            newicks.push_back(out.str());
        }
        const std::vector<std::string> serial = serialLoop(tree, newicks);
        for (size_t k = 1; k < serial.size(); ++k)
            EXPECT_NE(serial[k], serial[0]);
        for (int threads : {1, 3, 4})
            EXPECT_EQ(prepareLibraryStartTrees(tree, newicks, threads), serial) << threads << " threads";
    }
}

} // namespace
