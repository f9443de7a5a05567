// Names of the side files the simulator writes beside its input tree.
#include <gtest/gtest.h>

#include <string>

#include "main/kelvar.h"

TEST(KelvarOutputNames, UnrootedTreeFileKeepsDirectoryAndCutsOnlyTheFileName) {
    struct Case {
        const char *tree_file;
        const char *expected;
    } cases[] = {
        {"tree.nwk", "tree.unrooted.treefile"},
        {"a.b.nwk", "a.b.unrooted.treefile"},
        {"tree", "unrooted.treefile"},
        {"dir/tree.nwk", "dir/tree.unrooted.treefile"},
        // a dot in a directory never decides where the file goes
        {"dir.v1/tree", "dir.v1/unrooted.treefile"},
        {"dir.v1/sub/tree.tre", "dir.v1/sub/tree.unrooted.treefile"},
        {"/abs.d/tree", "/abs.d/unrooted.treefile"},
        {"tree.", "tree.unrooted.treefile"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(unrootedTreeFileName(c.tree_file), c.expected) << c.tree_file;
}
