// Rooting on outgroups and cutting them away.
#include <gtest/gtest.h>

#include "dating/outgroups.h"
#include "dating_fixtures.h"

namespace {

// Runs the outgroup step on trees given as text and checks the new tree text, the printed messages
// and the failures. The step reads trees and outgroups from one channel object and leaves its
// result in that object's tree input, from which reroot collects it together with the captured
// output. The helpers that find the separating branch and the path between two nodes are tested
// directly on a tree from the shared fixtures.
struct OutgroupRun {
    lsd::Pr pr;
    std::string result;
    std::string out;
};

// Runs the outgroup step over the trees and returns the channel's new tree text.
OutgroupRun reroot(const std::string &trees, const std::string &outgroups, bool remove, int count = 1) {
    OutgroupRun run;
    // The outgroup text comes from the channel below; this name appears in error messages.
    run.pr.outgroupFile = "og.txt";
    run.pr.removeOutgroups = remove;
    run.pr.datasetNumber = count;
    lsd::InputOutputStream io(trees, outgroups, "", "", "", "");
    testing::internal::CaptureStdout();
    lsd::extrait_outgroup(&io, &run.pr, false);
    run.out = testing::internal::GetCapturedStdout();
    // Tree text holds no null character, so this delimiter reads the lines of all trees at once.
    std::getline(*io.treeInput, run.result, '\0');
    return run;
}

} // namespace

TEST(DatingOutgroups, RerootOrCut) {
    struct Case {
        const char *trees, *outgroups;
        bool remove;
        const char *result;
    };
    // In the first row the root moves onto the branch of o, whose length 2 is split into 1 and 1,
    // and the old root disappears, so the branch above a and b becomes 1 + 1 = 2. In the last row
    // o1 and o2 form no clade, but a and b do, so the branch above those is split into 0.5 and
    // 0.5, and o2 gets 1 + 1 = 2.
    const Case cases[] = {
        {"((a:1,b:1):1,(c:1,o:2):1);", "1\no\n", false, "(((a:1,b:1):2,c:1):1,o:1);\n"},
        {"((a:1,b:1):1,(c:1,o:2):1);", "1\no\n", true, "((a:1,b:1):2,c:1);\n"},
        {"((a:1,b:1):1,(o1:1,o2:1):1);", "2\no1 o2\n\n", true, "(a:1,b:1);\n"},
        {"(((a:1,b:1):1,o1:1):1,o2:1);", "2\no1\no2\n", true, "(a:1,b:1);\n"},
        {"(((a:1,b:1):1,o1:1):1,o2:1);", "2\no1\no2\n", false, "((a:1,b:1):0.5,(o1:1,o2:2):0.5);\n"},
    };
    for (const Case &c : cases) {
        const OutgroupRun run = reroot(c.trees, c.outgroups, c.remove);
        EXPECT_EQ(run.result, c.result) << c.trees << " " << c.remove;
        EXPECT_EQ(run.out, c.remove ? "Removing outgroups of tree(s) ...\n"
                                    : "Reroot the tree(s) using given outgroups ...\n");
    }
    const OutgroupRun three = reroot("((a:1,o:1):1,b:1);\n((a:1,b:1):1,o:1);\n((o:1,b:1):1,a:1);\n", "1\no\n", true, 3);
    EXPECT_EQ(std::count(three.result.begin(), three.result.end(), '\n'), 3);
    // A tree without the outgroup is reported by its number, counted from 1, and passed on
    // unchanged.
    const OutgroupRun missing = reroot("((a:1,o:1):1,b:1);\n((a:1,b:1):1,c:1);\n", "1\no\n", true, 2);
    EXPECT_NE(missing.out.find("The outgroups are not in the tree 2\n"), std::string::npos);
    EXPECT_NE(missing.result.find("((a:1,b:1):1,c:1);\n"), std::string::npos);
}

TEST(DatingOutgroups, BranchAndPaths) {
    dating_test::Tree tree;
    dating_test::readTree(tree, "(((a:1,b:1)x:1,o1:1)y:1,o2:1);");
    bool below = false;
    const int b = lsd::getBranchOut(tree.pr, tree.nodes, {"o1", "o2"}, below);
    // The outgroups are not a clade, so the branch found is the one above the other tips, a and b.
    EXPECT_EQ(b, tree.find("x"));
    EXPECT_TRUE(below);
    EXPECT_EQ(lsd::getBranchOut(tree.pr, tree.nodes, {}, below), -1);
    EXPECT_EQ(lsd::getBranchOut(tree.pr, tree.nodes, {"zz"}, below), -1);
    const int a = tree.find("a"), o2 = tree.find("o2");
    // The path leaves out the root, where its two sides meet.
    EXPECT_EQ(lsd::path(tree.pr, tree.nodes, a, o2),
              (std::list<int>{a, tree.find("x"), tree.find("y"), o2}));
    EXPECT_TRUE(lsd::isAncestor(tree.nodes, tree.find("y"), a));
    EXPECT_FALSE(lsd::isAncestor(tree.nodes, a, tree.find("y")));
}

TEST(DatingOutgroupsDeath, Failures) {
    struct Case {
        const char *trees, *outgroups, *message;
    };
    // An empty pattern checks the exit status only. In the last row o is in the tree and z is not,
    // which is an error and not a notice.
    const Case cases[] = {
        {"(((a:1,o1:1):1,b:1):1,o2:1);", "2\no1\no2\n", "^ERROR: The outgroups do not form a monophyletic in the tree 1\n$"},
        // This one is written on the standard output.
        {"((a:1,b:1):1,(c:1,o:1):1);", "2\no1 o2\n", ""},
        {"((a:1,b:1):1,(c:1,o:1):1);", "x\n", "^ERROR: Error in the outgroup file, the file should begin with an integer \\(the number of outgroups\\)\n$"},
        {"((a:1,b:1):1,(c:1,o:1):1);", "2\no\n\n", "^ERROR: Error in og.txt\n$"},
        {"((a:1,b:1):1,(c:1,a:1)o:1);", "1\na\n", "^ERROR: There are at least two nodes that have the same label a\n$"},
        {"((a:1,b:1):1,c:1);", "3\na\nb\nc\n", "^ERROR: The outgroups contain every tip of tree 1\n$"},
        {"((a:1,b:1):1,(c:1,o:1):1);", "2\no\nz\n", "^ERROR: The outgroups do not form a monophyletic in the tree 1\n$"},
    };
    for (const Case &c : cases)
        EXPECT_EXIT(reroot(c.trees, c.outgroups, true), testing::ExitedWithCode(2), c.message) << c.trees;
}
