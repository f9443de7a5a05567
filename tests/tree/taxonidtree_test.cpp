#include <gtest/gtest.h>

#include <string>

#include "tree/plain/taxonidtree.h"

namespace {

// Trees of a checkpoint name their taxa by id; anything else, or other taxa, is refused.
TEST(TaxonIdTree, AcceptsExactlyTheTaxaOfTheAlignment) {
    struct Case {
        const char *text;
        int taxa;
        bool rooted;
        bool valid;
    };
    const Case cases[] = {
        {"(0,1,2);", 3, false, true},
        {"(0:0.1,1:0.2,(2:1e-06,3:0.5)90:0.3);", 4, false, true},
        {"(1,(3,2)label,0);\n", 4, false, true},
        {"((0,1),(2,3),4);", 5, false, true},
        {"(0,1);", 2, false, true},
        {"((0,1),2,3);", 4, true, true},       // a rooted tree without its root leaf
        {"((0,1),(2,3),4);", 4, true, true},   // with it (id 4)
        {"((0,1),(2,3),4);", 4, false, false}, // id 4 in an unrooted tree of 4
        {"(0,1,99);", 3, false, false},
        {"(0,1,-1);", 3, false, false},
        {"(0,1,1);", 3, false, false},         // a taxon twice
        {"(0,1);", 3, false, false},           // a taxon missing
        {"(0,1,2)", 3, false, false},          // no ";"
        {"(0,1,2);(0,1,2);", 3, false, false}, // two trees
        {"((0,1,2);", 3, false, false},
        {"(0,1,2));", 3, false, false},
        {"(0,1,,2);", 3, false, false},
        {"(0,1,Pan);", 3, false, false},       // a name, not an id
        {"(0:nan,1,2);", 3, false, false},
        {"(0:inf,1,2);", 3, false, false},
        {"(0:-0.5,1,2);", 3, false, false},
        {"(0:,1,2);", 3, false, false},
        {"(0,1,2):x;", 3, false, false},
        {"(0,1,2)(3);", 4, false, false},
        {"0,1;", 2, false, false},
        {"", 3, false, false},
        {";", 1, false, false},
        {"0;", 1, false, true},
        {"(0,1,2);", 0, false, false},
        // per-class lengths of a tree with one length per rate class
        {"(0[0.1/0.3]:0.2,1[0.2/0.05]:0.1,(2[1e-06/0.1]:0.1,3[0/0]:0)[0.02/0.09]:0.05);", 4, false, true},
        {"(0[0.1/x]:0.2,1,2);", 3, false, false},
        {"(0[0.1/-1]:0.2,1,2);", 3, false, false},
        {"(0[0.1/0.3:0.2,1,2);", 3, false, false},
        {"(0,1,2)[0.1//0.2];", 3, false, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(is_taxon_id_tree(c.text, c.taxa, c.rooted), c.valid)
            << c.text << " taxa " << c.taxa << (c.rooted ? " rooted" : "");
}

} // namespace
