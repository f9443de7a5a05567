// The library's hash table and its Newick parser with the shape checks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "ell/ell.h"

namespace {

// A requested size is rounded up to the next bucket count in the library's series: 53 is kept,
// while 54 gives 97. The second half checks that a key can be added only once and is found by its
// full text.
TEST(EllHash, BucketCountsAndDuplicateKeys) {
    struct Case {
        unsigned requested, buckets;
    } cases[] = {{1, 53}, {53, 53}, {54, 97}, {97, 97}, {98, 193}, {1000, 1543}, {1544, 3079}};
    for (const Case &c : cases) {
        ellHashTable *t = ellHashInit(c.requested);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->size, c.buckets) << c.requested;
        ellHashDestroy(&t, nullptr);
        EXPECT_EQ(t, nullptr);
    }

    ellHashTable *t = ellHashInit(10);
    int one = 1, two = 2;
    // The hash is already reduced to a bucket index, so it must be computed with the size of the
    // very table it is used on.
    const unsigned h = ellHashString("taxon", t->size);
    EXPECT_TRUE(ellHashAdd(t, h, "taxon", &one));
    // The second add is refused and changes nothing: the entry count stays 1 and the search below
    // still finds the first value.
    EXPECT_FALSE(ellHashAdd(t, h, "taxon", &two));
    EXPECT_EQ(t->entries, 1u);
    void *found = nullptr;
    EXPECT_TRUE(ellHashSearch(t, "taxon", &found));
    EXPECT_EQ(found, &one);
    // A prefix of a stored key is a miss, and so is a null key.
    EXPECT_FALSE(ellHashSearch(t, "taxo", &found));
    EXPECT_FALSE(ellHashSearch(t, nullptr, &found));
    ellHashDestroy(&t, nullptr);
}

// The expected value is built by hand, with the sum wrapping as unsigned before the reduction to
// 97 buckets. The empty key gives 0, and so does "a", whose code is 97.
TEST(EllHash, KeyHashIsTheBase31SumOfSignedBytes) {
    for (const char *key : {"", "a", "Homo_sapiens", "\xe9t\xe9"}) {
        unsigned h = 0;
        // The byte 0xe9 must count as -23, not 233. Plain char is signed on some platforms and
        // unsigned on others, so the cast through signed char fixes the result.
        for (const char *c = key; *c; c++)
            h = h * 31u + static_cast<unsigned>(static_cast<int>(static_cast<signed char>(*c)));
        EXPECT_EQ(ellHashString(key, 97), h % 97) << key;
    }
}

// Holds copies of a node's texts, so a list of these stays usable after the tree is destroyed.
struct ParsedNode {
    std::string name, branch;
    int depth, leaf, rank;
};

// Nodes from the root down the stack (reverse finish order).
std::vector<ParsedNode> nodesOf(ellNewickTree *t) {
    std::vector<ParsedNode> out;
    for (ellStackItem *e = t->tree; e; e = e->next) {
        newickNode *n = static_cast<newickNode *>(e->item);
        out.push_back({n->name, n->branch, n->depth, n->leaf, n->rank});
    }
    return out;
}

// Nodes finish in the order a, b, their parent, c, d, root, so the list reads root, d, c, inner
// node, b, a. That is why the inner node is at index 3 and a at index 5.
TEST(EllNewick, ParsesNodesRanksAndBranchTexts) {
    ellNewickTree *t = ellNewickParseString("((a,b),c,d);");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->nodes, 6);
    EXPECT_EQ(t->tips, 4);
    std::vector<ParsedNode> nodes = nodesOf(t);
    // The fixed indices below would run past the end of a shorter list, so a wrong count stops the
    // test.
    ASSERT_EQ(nodes.size(), 6u);
    EXPECT_EQ(nodes[0].name, "ROOT_NODE");
    EXPECT_EQ(nodes[0].rank, 3);
    EXPECT_EQ(nodes[1].name, "d");
    // A node without a label or length in the text gets a placeholder name and a zero length.
    EXPECT_EQ(nodes[3].name, "INTERNAL_NODE");
    EXPECT_EQ(nodes[3].branch, "0.000000");
    EXPECT_EQ(nodes[3].rank, 2);
    EXPECT_EQ(nodes[3].leaf, 0);
    EXPECT_EQ(nodes[5].name, "a");
    EXPECT_EQ(nodes[5].depth, 2);
    EXPECT_TRUE(ellValidateNewick(t));
    ellNewickParseDestroy(&t);
    EXPECT_EQ(t, nullptr);

    t = ellNewickParseString("(a:0.1,b:2e-3)x;");
    ASSERT_NE(t, nullptr);
    nodes = nodesOf(t);
    EXPECT_EQ(nodes[0].name, "x");
    EXPECT_EQ(nodes[0].rank, 2);
    EXPECT_EQ(nodes[1].name, "b");
    // Branch lengths are kept as the text was written, not converted to numbers and printed again.
    EXPECT_EQ(nodes[1].branch, "2e-3");
    EXPECT_EQ(nodes[2].branch, "0.1");
    ellNewickParseDestroy(&t);

    t = ellNewickParseString("((a,(b,c)7:1.5)inner:3,d,e);");
    ASSERT_NE(t, nullptr);
    nodes = nodesOf(t);
    EXPECT_EQ(t->nodes, 8);
    EXPECT_EQ(t->tips, 5);
    EXPECT_EQ(nodes[0].name, "ROOT_NODE");
    EXPECT_EQ(nodes[3].name, "inner");
    EXPECT_EQ(nodes[3].branch, "3");
    // A number right after a closing parenthesis is the node's name; only what follows the colon
    // is its length.
    EXPECT_EQ(nodes[4].name, "7");
    EXPECT_EQ(nodes[4].branch, "1.5");
    EXPECT_EQ(nodes[4].rank, 2);
    ellNewickParseDestroy(&t);

    t = ellNewickParseString("lonely;");
    ASSERT_NE(t, nullptr);
    // A lone name is both root and tip.
    EXPECT_EQ(t->nodes, 1);
    EXPECT_EQ(t->tips, 1);
    ellNewickParseDestroy(&t);
}

TEST(EllNewick, MalformedTextsFail) {
    // Among these are an empty child, unbalanced parentheses, blank input, a comma outside
    // parentheses, a length that is not a number and a colon with no length after it.
    for (const char *text : {"(a,,b);", "(a,b));", "((a,b);", "", "  \n\t", "(a,b)#;", ",a;", "(a:b,c);",
                             "(a,b):;x:"}) {
        ellNewickTree *t = ellNewickParseString(text);
        EXPECT_EQ(t, nullptr) << "'" << text << "'";
        // When the parse fails as expected, t is null here, so the destroy call has to accept
        // that.
        ellNewickParseDestroy(&t);
    }
}

// A valid tree has a root of rank 3 and inner nodes of rank 2. A root of rank 2 fails validation
// with EPERM and can be unrooted if there are enough tips and an inner child to dissolve; other
// ranks are refused.
TEST(EllNewick, ValidationAndUnrooting) {
    struct Case {
        const char *text;
        bool validBefore;
        int errnoBefore;
        bool unrooted;
        int nodesAfter;
    } cases[] = {
        {"((a,b),(c,d));", false, EPERM, true, 6},
        {"((a,b),c);", false, EPERM, false, 4},     // three tips: 4 nodes, refused
        {"(a,b);", false, EPERM, false, 3},          // both children leaves: nothing to join
        {"((a,b),c,d);", true, 0, true, 6},
        {"(a,b,c,d);", false, 0, false, 5},          // a root of rank 4
        {"((a,b,c),d,e);", false, 0, false, 7},      // an inner node of rank 3
        {"(((a,b),c),d);", false, EPERM, true, 6},
        {"(d,((a,b),c));", false, EPERM, true, 6},   // the last child is inner
        {"(d,(a,b));", false, EPERM, false, 4},
    };
    for (const Case &c : cases) {
        ellNewickTree *t = ellNewickParseString(c.text);
        ASSERT_NE(t, nullptr) << c.text;
        // Cleared for each case so that a value left by an earlier call cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(static_cast<bool>(ellValidateNewick(t)), c.validBefore) << c.text;
        // A zero in the table means errno is not checked, not that it must be zero.
        if (c.errnoBefore) {
            EXPECT_EQ(errno, c.errnoBefore) << c.text;
        }
        EXPECT_EQ(static_cast<bool>(ellNewickUnroot(t)), c.unrooted) << c.text;
        // The tree is inspected only after a successful unrooting, so nodesAfter is not compared
        // in the refused rows.
        if (c.unrooted) {
            EXPECT_EQ(t->nodes, c.nodesAfter) << c.text;
            // All rows that unroot have four tips; a new row with another number would need its
            // own column.
            EXPECT_EQ(t->tips, 4) << c.text;
            newickNode *root = static_cast<newickNode *>(t->tree->item);
            EXPECT_EQ(root->rank, 3) << c.text;
            int children = 0, listed = 0;
            for (ellStackItem *e = t->tree; e; e = e->next) {
                children += static_cast<newickNode *>(e->item)->rank;
                listed++;
            }
            EXPECT_EQ(listed, t->nodes) << c.text;
            // Each node except the root is the child of one parent, so the ranks add up to one
            // less than the node count: with 6 nodes, 3 + 2 = 5.
            EXPECT_EQ(children, t->nodes - 1) << c.text;
        }
        ellNewickParseDestroy(&t);
    }
}

// Before the call the list is root, parent of c and d, d, c, parent of a and b, b, a. The entry
// right after the root is dropped, c and d become the root's children, and its rank rises from 2
// to 3.
TEST(EllNewick, UnrootingRemovesTheInnerNodeAboveTheLastPair) {
    ellNewickTree *t = ellNewickParseString("((a,b),(c,d));");
    ASSERT_TRUE(ellNewickUnroot(t));
    std::vector<ParsedNode> nodes = nodesOf(t);
    // root, then d and c directly below it, then the pair a, b
    ASSERT_EQ(nodes.size(), 6u);
    EXPECT_EQ(nodes[1].name, "d");
    EXPECT_EQ(nodes[2].name, "c");
    EXPECT_EQ(nodes[3].name, "INTERNAL_NODE");
    EXPECT_EQ(nodes[3].rank, 2);
    ellNewickParseDestroy(&t);
}

} // namespace
