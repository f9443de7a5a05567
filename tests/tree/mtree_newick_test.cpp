// Reading and writing Newick text.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "tree/plain/mtree.h"
#include "utils/params.h"

namespace {

// The reader takes the rooted flag by reference and may set it, but here it changes only the local
// copy. Callers of this helper therefore look at tree.rooted. Passing true asks for a rooted tree
// whatever the text looks like.
void read_text(MTree &tree, const std::string &text, bool rooted = false) {
    std::istringstream in(text);
    tree.readTree(in, rooted);
}

// Each call uses a new stream, so number notation left behind by an earlier write cannot show in
// the text.
std::string write_text(MTree &tree, int brtype) {
    std::ostringstream out;
    tree.printTree(out, brtype);
    return out.str();
}

// The tree is numbered by the reading alone, so ids in the output follow the order of the taxa in
// the text.
std::string rewrite(const std::string &text, int brtype) {
    MTree tree;
    read_text(tree, text);
    return write_text(tree, brtype);
}

// A tree text, the writer flags and the text expected from the writer.
struct WriterCase {
    const char *text;
    // WT_ flags joined with |; 0 writes names and brackets without lengths.
    int brtype;
    const char *expected;
};

// Restores the number precision setting after a test changes it.
struct PrecisionGuard {
    // Taken when the guard is made, so the guard must come before the test's first change. The
    // destructor also runs when an ASSERT leaves the test early.
    int saved = Params::getInstance().numeric_precision;
    ~PrecisionGuard() { Params::getInstance().numeric_precision = saved; }
};

// Leaves get the ids 0 to 3 in reading order and inner nodes follow from 4. An unrooted tree with
// n leaves and only two-way splits has 2n - 2 nodes and 2n - 3 branches, here 6 and 5.
TEST(NewickReaderTest, NumberingUnrootedAndRooted) {
    MTree tree;
    read_text(tree, "(a,b,(c,d));");
    EXPECT_EQ(tree.root->name, "a");
    EXPECT_EQ(tree.leafNum, 4);
    EXPECT_EQ(tree.nodeNum, 6);
    EXPECT_EQ(tree.branchNum, 5);
    EXPECT_FALSE(tree.rooted);
    const char *names[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(tree.findLeafName(names[i])->id, i);
    // The root of an unrooted tree is a leaf, so its single neighbor is the top node of the text.
    Node *top = tree.root->neighbors[0]->node;
    Node *cd = tree.findLeafName("c")->neighbors[0]->node;
    EXPECT_EQ(top->id, 4);
    EXPECT_EQ(cd->id, 5);
    // branches a-4, 4-b, 4-5, 5-c, 5-d
    EXPECT_EQ(tree.root->neighbors[0]->id, 0);
    EXPECT_EQ(top->findNeighbor(tree.findLeafName("b"))->id, 1);
    EXPECT_EQ(top->findNeighbor(cd)->id, 2);
    // A branch is stored once at each of its two ends, and both records must carry the same id.
    EXPECT_EQ(cd->findNeighbor(top)->id, 2);
    EXPECT_EQ(cd->findNeighbor(tree.findLeafName("c"))->id, 3);
    EXPECT_EQ(cd->findNeighbor(tree.findLeafName("d"))->id, 4);

    // The root is the first leaf directly below the top bracket. Here a and b sit one level
    // deeper, so it is c, which keeps its reading id 2.
    MTree other;
    read_text(other, "((a,b),c,d);");
    EXPECT_EQ(other.root->name, "c");
    EXPECT_EQ(other.root->id, 2);

    // Two children at the top make the tree rooted. An extra leaf named ROOT_NAME is added after
    // the three taxa, so it gets id 3 and leafNum becomes 4.
    MTree rooted;
    bool is_rooted = false;
    std::istringstream in("((a,b),c);");
    rooted.readTree(in, is_rooted);
    EXPECT_TRUE(is_rooted);
    EXPECT_TRUE(rooted.rooted);
    EXPECT_EQ(rooted.leafNum, 4);
    EXPECT_EQ(rooted.nodeNum, 6);
    EXPECT_EQ(rooted.branchNum, 5);
    EXPECT_EQ(rooted.root->name, ROOT_NAME);
    EXPECT_EQ(rooted.root->id, 3);
    EXPECT_EQ(rooted.root->neighbors[0]->length, 0.0);
    // the top node lists the root leaf after its children
    EXPECT_EQ(rooted.root->neighbors[0]->node->neighbors.back()->node, rooted.root);
}

// A length after the closing bracket belongs to the root branch. 0.5 makes the tree rooted with
// that length, and -1 makes it rooted with length 0, while 0 or no length leaves it unrooted.
// Other negative values such as -2 are an error, tested further down.
TEST(NewickReaderTest, RootBranchLengths) {
    struct Case {
        const char *text;
        bool rooted;
        double root_length;
    } cases[] = {
        {"(a,b,c):0.5;", true, 0.5},
        {"(a,b,c):-1;", true, 0.0},
        {"(a,b,c):0;", false, 0.0},
        {"(a,b,c);", false, 0.0},
    };
    for (const Case &c : cases) {
        MTree tree;
        read_text(tree, c.text);
        EXPECT_EQ(tree.rooted, c.rooted) << c.text;
        // In an unrooted tree the root is the leaf a, and its branch says nothing about a root
        // length.
        if (c.rooted) {
            EXPECT_EQ(tree.root->neighbors[0]->length, c.root_length) << c.text;
        }
    }
    // Three children at the top would normally give an unrooted tree; the caller's flag overrides
    // that.
    MTree forced;
    read_text(forced, "(a,b,c);", true);
    EXPECT_TRUE(forced.rooted);
    EXPECT_EQ(forced.root->neighbors[0]->length, 0.0);
}

TEST(NewickReaderTest, LabelsQuotesAndComments) {
    MTree tree;
    read_text(tree, "(a:0.1,b:0.2,(c,d)95/80:0.3);");
    EXPECT_EQ(tree.findLeafName("c")->neighbors[0]->node->name, "95/80");
    // Blanks and comments inside an unquoted inner label are dropped and the pieces joined, so all
    // three texts give the same name.
    for (const char *text : {"(a,b,(c,d)95 /80);", "(a,b,(c,d)95[x]/80);", "(a,b,(c,d)95[x] /80 );"}) {
        MTree t;
        read_text(t, text);
        EXPECT_EQ(t.findLeafName("c")->neighbors[0]->node->name, "95/80") << text;
    }
    // a quoted label is the text between its quotes, a doubled quote standing for one; leaf
    // names are then cleaned as any leaf name is
    MTree quoted;
    read_text(quoted, "(a,b,(c,d)'x y, it''s (z)':0.5);");
    Node *label = quoted.findLeafName("c")->neighbors[0]->node;
    EXPECT_EQ(label->name, "x y, it's (z)");
    // The writer must put the quotes back and double the inner one, or the blanks and brackets in
    // the name could not be read again.
    EXPECT_EQ(write_text(quoted, 0), "(a,b,(c,d)'x y, it''s (z)');");
    MTree quoted_leaf;
    // Cleaning turns blanks, brackets and quotes in leaf names into underscores: p(q) becomes
    // p_q_, and it''s is first read as it's and then becomes it_s. The inner label above keeps
    // such characters.
    read_text(quoted_leaf, "('Homo sapiens',\"p(q)\",'it''s' [c] :0.25,'d');");
    EXPECT_EQ(quoted_leaf.root->name, "Homo_sapiens");
    EXPECT_NE(quoted_leaf.findLeafName("p_q_"), nullptr);
    ASSERT_NE(quoted_leaf.findLeafName("it_s"), nullptr);
    EXPECT_EQ(quoted_leaf.findLeafName("it_s")->neighbors[0]->length, 0.25);
    EXPECT_NE(quoted_leaf.findLeafName("d"), nullptr);
    // white space and comments between tokens
    MTree spaced;
    read_text(spaced, " [lead] ( a [x] : 0.5 ,\n\tb , c ) ;");
    EXPECT_EQ(spaced.root->neighbors[0]->length, 0.5);
    EXPECT_EQ(write_text(spaced, 0), "(a,b,c);");
}

TEST(NewickReaderTest, CommentLengthsAndAttributes) {
    MTree tree;
    // Three kinds of branch: a has an attribute comment before its length, b only a plain comment,
    // and c nothing at all.
    read_text(tree, "(a[&color=red]:0.1,b[hello],c);");
    Node *a = tree.findLeafName("a");
    Node *top = a->neighbors[0]->node;
    EXPECT_EQ(a->neighbors[0]->length, 0.1);
    EXPECT_EQ(a->neighbors[0]->attributes.at("color"), "red");
    // Attributes are kept on both records of the branch, so they are found from either end.
    EXPECT_EQ(top->findNeighbor(a)->attributes.at("color"), "red");
    EXPECT_EQ(tree.findLeafName("b")->neighbors[0]->length, 0.0);
    // -1 stands for a length that was not given, which differs from the 0 that b gets through its
    // comment.
    EXPECT_EQ(tree.findLeafName("c")->neighbors[0]->length, -1.0);

    Params &params = Params::getInstance();
    // Reading a mutations attribute turns this program-wide setting on, so it is cleared first to
    // make the change visible and put back afterwards for the other tests.
    bool saved = params.include_pre_mutations;
    params.include_pre_mutations = false;
    MTree mutations;
    // Keys are stored in lower case. Commas inside braces do not split the list, and only the
    // first = separates key from value, so eq=a=b gives the value a=b.
    read_text(mutations, "(a:1[&Mutations={A12T,C3G},support=90,eq=a=b],b,c);");
    Neighbor *nei = mutations.findLeafName("a")->neighbors[0];
    EXPECT_EQ(nei->attributes.at("mutations"), "{A12T,C3G}");
    EXPECT_EQ(nei->attributes.at("support"), "90");
    EXPECT_EQ(nei->attributes.at("eq"), "a=b");
    EXPECT_EQ(nei->attributes.size(), 3u);
    EXPECT_TRUE(params.include_pre_mutations);
    params.include_pre_mutations = saved;

    // attributes on the root branch of a rooted tree
    MTree rooted;
    read_text(rooted, "((a,b),c)[&k=v];");
    // The root leaf's single branch is the one that carries what follows the outer bracket.
    EXPECT_EQ(rooted.root->neighbors[0]->attributes.at("k"), "v");
}

// A tree whose records keep every per-class length they are given.
struct ClassLengthNode : Node {
    using Node::Node;
    using Node::addNeighbor;
    void addNeighbor(Node *node, DoubleVector &lengths, int id) override {
        // The base call still makes the neighbor record; the override only notes the lengths as
        // well.
        Node::addNeighbor(node, lengths, id);
        all_lengths.push_back(lengths);
    }
    std::vector<DoubleVector> all_lengths;
};
struct ClassLengthTree : MTree {
    // The tree makes its nodes through this virtual method, so every node the reader asks it for
    // is a ClassLengthNode. The static casts in the test below rely on that.
    Node *newNode(int id, const char *name) override { return new ClassLengthNode(id, name); }
};

// Numbers separated by slashes in a comment are one length per class. They reach the node as a
// whole vector, with or without a plain length before the comment.
TEST(NewickReaderTest, PerClassLengthsFromComments) {
    ClassLengthTree tree;
    read_text(tree, "(a[0.1/0.2/0.3],b:0.5[0.4/0.6],c);");
    auto *a = static_cast<ClassLengthNode *>(tree.findLeafName("a"));
    ASSERT_EQ(a->all_lengths.size(), 1u);
    EXPECT_EQ(a->all_lengths[0], (DoubleVector{0.1, 0.2, 0.3}));
    // No plain length was given for a, so the first class length, 0.1, serves as its branch
    // length.
    EXPECT_EQ(a->neighbors[0]->length, 0.1);
    auto *b = static_cast<ClassLengthNode *>(tree.findLeafName("b"));
    EXPECT_EQ(b->all_lengths[0], (DoubleVector{0.4, 0.6}));
}

// 999 characters are accepted and 1000 are refused. The opening bracket is column 1, so the 1000th
// character of the name is column 1001, where the reader stops.
TEST(NewickReaderTest, NameLengthLimit) {
    MTree tree;
    std::string name999(999, 'x');
    read_text(tree, "(" + name999 + ",b,c);");
    EXPECT_EQ(tree.root->name, name999);
    std::string name1000(1000, 'x');
    EXPECT_EXIT(rewrite("(" + name1000 + ",b,c);", 0), ::testing::ExitedWithCode(2),
                "Too long name \\( > 1000\\) \\(line 1 column 1001\\)");
}

// Texts the program wrote itself carry names of any length; the limit of user texts comes back
// when the last such scope ends, and never reaches other threads.
TEST(NewickReaderTest, ProgramMadeTextsTakeNamesOfAnyLength) {
    const std::string name1000(1000, 'x'), name5000(5000, 'y');
    {
        // Scopes may be nested. The end of the inner one must not bring the limit back while this
        // one is still open, which the second tree checks.
        ProgramMadeText outer;
        {
            ProgramMadeText inner;
            MTree tree;
            // Covers the places a long name can stand in: a plain leaf, a quoted leaf, and an
            // inner label that is joined from two pieces.
            read_text(tree, "(" + name5000 + ":0.5,b,(c,'" + name1000 + "')" + name1000 + " /80);");
            EXPECT_EQ(tree.findLeafName(name5000)->neighbors[0]->length, 0.5);
            EXPECT_NE(tree.findLeafName(name1000), nullptr);
            EXPECT_NE(tree.findNodeName(name1000 + "/80"), nullptr);
        }
        MTree tree;
        read_text(tree, "(" + name1000 + ",b,c);");
        EXPECT_EQ(tree.root->name, name1000);
        // The lifted limit belongs to the thread that opened the scope, so the same text is
        // refused in a new thread. The exit code comes from that thread, and the join keeps the
        // child process waiting for it.
        EXPECT_EXIT(
            {
                std::thread other([&] { rewrite("(" + name1000 + ",b,c);", 0); });
                other.join();
            },
            ::testing::ExitedWithCode(2), "Too long name \\( > 1000\\)");
    }
    // Both scopes are closed, so the limit holds again. Five characters come before the name,
    // which puts its 1000th character at column 1005.
    EXPECT_EXIT(rewrite("(a,b," + name5000 + ");", 0), ::testing::ExitedWithCode(2),
                "Too long name \\( > 1000\\) \\(line 1 column 1005\\)");
}

// Columns count from 1 and start again on each line. An error at the end of the text points one
// past the last character: (a,b,c) has seven, so the missing semicolon is reported at column 8.
TEST(NewickReaderTest, ErrorsCarryLineAndColumn) {
    struct Case {
        // In the last row the literal is split after the two bytes, because a c directly behind
        // \xa9 would be read as a further hex digit.
        std::string text;
        // A regular expression matched against the error output, hence the escaped brackets.
        std::string message;
    } cases[] = {
        {"(a,b,c)", "Tree file must be ended with a semi-colon ';' \\(line 1 column 8\\)"},
        {"(a,b,c", "Expecting '\\)', but end of file instead \\(line 1 column 7\\)"},
        {"a,b;", "Tree file does not start with an opening-bracket '\\(' \\(line 1 column 1\\)"},
        {"(a,,b);", "Taxon name missing \\(line 1 column 4\\)"},
        {"(Pan);", "Brackets around the single taxon Pan \\(line 1 column 6\\)"},
        {"((a,b),(c),d);", "Brackets around the single taxon c \\(line 1 column 11\\)"},
        {"();", "Empty brackets '\\(\\)' without a taxon \\(line 1 column 3\\)"},
        {"(a,'b c,d);", "Quoted name not ended with ' \\(line 1 column 12\\)"},
        {"(a:nan,b,c);", "Branch length nan is not a finite number \\(line 1 column 7\\)"},
        {"(a[0.1/nan]:1,b,c);", "Branch length nan in \\[0.1/nan\\] is not a finite number"},
        {"((a,b));", "Redundant double-bracket ‘\\(\\(…\\)\\)’ with closing bracket ending at \\(line 1 column 8\\)"},
        {"(a,b)[open", "Comments not ended with \\] \\(line 1 column 11\\)"},
        {"(a,b,c):-2;", "Negative branch length not allowed. \\(line 1 column 11\\)"},
        {"(a:0.1", "branch length format error. \\(line 1 column 7\\)"},
        {"(a,b,\nc d);", "Expecting '\\)', but found 'd' instead \\(line 2 column 3\\)"},
        // a tree of one node, and a taxon named twice
        {"()a;", "Tree has no taxon inside its brackets \\(line 1 column 4\\)"},
        {"((a,b),c,(d,a));", "Taxon a appears more than once in the tree \\(line 1 column 16\\)"},
        // a non-ASCII byte ends a name; the report points at that byte
        {"(ab\xc3\xa9"
         "c,d,e);",
         "Expecting '\\)', but found 'c' instead \\(line 1 column 4\\)"},
    };
    // EXPECT_EXIT runs each reading in a child process, so the fatal exit of one row does not end
    // the loop.
    for (const Case &c : cases)
        EXPECT_EXIT(rewrite(c.text, 0), ::testing::ExitedWithCode(2), c.message) << c.text;
    // An attribute without = has no value to store, so the reader stops and explains the expected
    // form.
    EXPECT_EXIT(rewrite("(a[&color],b,c);", 0), ::testing::ExitedWithCode(2),
                "Please use `\\[&<key_1>=<value_1>,...,<key_n>=<value_n>\\]` to specify custom attributes");
}

TEST(NewickReaderTest, EchoesTheRestOfANonTreeInput) {
    // Exit tests match only what goes to standard error, so standard output is sent there as well.
    // This happens in the child process and leaves the test's own output alone. The a has been
    // consumed when the error is found, so the echo starts at the comma.
    EXPECT_EXIT(
        {
            std::cout.rdbuf(std::cerr.rdbuf());
            rewrite("a,b;", 0);
        },
        ::testing::ExitedWithCode(2), ",b;\n.*Tree file does not start");
}

TEST(NewickReaderTest, AStreamThatFailedEndsTheReading) {
    // a stream that never opened yields nothing without reaching its end: an error, not a loop
    EXPECT_EXIT(
        {
            std::ifstream never("no/such/folder/trees.nwk");
            MTree tree;
            bool rooted = false;
            tree.readTree(never, rooted);
        },
        ::testing::ExitedWithCode(2), "Tree file does not start");
}

TEST(NewickReaderTest, FileForms) {
    std::string file = ::testing::TempDir() + "/newick_reader_test.tre";
    {
        std::ofstream out(file);
        out << "(a,b,c)\n";
    }
    EXPECT_EXIT(
        {
            MTree tree;
            bool rooted = false;
            tree.readTree(file.c_str(), rooted);
        },
        ::testing::ExitedWithCode(2), "Tree file must be ended with a semi-colon ';' \\(line 2 column 1\\)");
    // each unfinished element is named, as in a text
    const struct {
        const char *text;
        // A null message marks a file that must be read without an error.
        const char *message;
    } unfinished[] = {
        {"(a,b,c);[open", nullptr},
        {"(a,b,c)[open\n", "Comments not ended with \\]"},
        {"(a,b,'c);\n", "Quoted name not ended with '"},
        {"(a,b,c\n", "Expecting '\\)', but end of file instead"},
    };
    for (const auto &c : unfinished) {
        {
            std::ofstream out(file);
            out << c.text;
        }
        MTree tree;
        bool r = false;
        if (!c.message) {
            tree.readTree(file.c_str(), r); // what follows the ';' is not read
            EXPECT_EQ(tree.leafNum, 3);
            continue;
        }
        EXPECT_EXIT(tree.readTree(file.c_str(), r), ::testing::ExitedWithCode(2), c.message) << c.text;
    }
    {
        std::ofstream out(file);
        out << "(x,y,z);\n(a:1,b:2,(c,d):3);\n";
    }
    MTree second;
    bool rooted = false;
    second.readTree(file.c_str(), rooted, 1);
    EXPECT_EQ(second.leafNum, 4);
    EXPECT_EQ(second.root->name, "a");
    EXPECT_EXIT(
        {
            MTree tree;
            bool r = false;
            tree.readTree(file.c_str(), r, 2);
        },
        ::testing::ExitedWithCode(2), "Could not found a tree for the partition 2 at line 3 in the input tree file");
    {
        // the last line lacks its line feed
        std::ofstream out(file);
        out << "(x,y,z);";
    }
    EXPECT_EXIT(
        {
            MTree tree;
            bool r = false;
            tree.readTree(file.c_str(), r, 1);
        },
        ::testing::ExitedWithCode(2), "Could not found a tree for the partition 1 at line 2 in the input tree file");
    std::remove(file.c_str());
    // No test step creates a file of this name, so opening it fails, and the message must end with
    // the path.
    std::string missing = file + ".missing";
    EXPECT_EXIT(
        {
            MTree tree;
            bool r = false;
            tree.readTree(missing.c_str(), r);
        },
        ::testing::ExitedWithCode(2), "File not found or incorrect input, pls check it again\\. " + missing);
}

// A NEXUS tree file gives its first tree of a TREES block, with the TRANSLATE table applied
// and [&R] making it rooted.
TEST(NewickReaderTest, NexusTreeFiles) {
    const std::string file = ::testing::TempDir() + "/nexus_reader_test.nex";
    {
        std::ofstream out(file);
        // The reader has to pass over a comment and the TAXA block first. The tree uses the
        // numbers of the table: 2 stands for 'Pan troglodytes', which is then cleaned like any
        // leaf name to Pan_troglodytes and keeps the length 0.2.
        out << "#NEXUS\n[a comment]\nbegin taxa;\n  dimensions ntax=4;\n  taxlabels a b c d;\nend;\n"
               "BEGIN TREES;\n  Translate 1 Homo_sapiens, 2 'Pan troglodytes', 3 c, 4 d;\n"
               "  tree first = [&U] ((1:0.1,2:0.2):0.3,3:0.4,4:0.5);\n  tree second = (1,2,(3,4));\nEND;\n";
    }
    MTree tree;
    bool rooted = false;
    tree.readTree(file.c_str(), rooted);
    EXPECT_FALSE(rooted);
    EXPECT_EQ(tree.leafNum, 4);
    ASSERT_NE(tree.findLeafName("Pan_troglodytes"), nullptr);
    EXPECT_EQ(tree.findLeafName("Pan_troglodytes")->neighbors[0]->length, 0.2);
    EXPECT_NE(tree.findLeafName("Homo_sapiens"), nullptr);
    {
        std::ofstream out(file);
        // The keywords are in lower case here. Three children at the top would give an unrooted
        // tree, so only [&R] can make this one rooted.
        out << "#nexus\nbegin trees;\ntree t = [&R] (a,b,(c,d));\nend;\n";
    }
    MTree rooted_tree;
    bool r = false;
    rooted_tree.readTree(file.c_str(), r);
    EXPECT_TRUE(r);
    {
        std::ofstream out(file);
        // A valid NEXUS file without a TREES block must end in its own error.
        out << "#NEXUS\nbegin taxa;\ndimensions ntax=3;\ntaxlabels a b c;\nend;\n";
    }
    EXPECT_EXIT(
        {
            MTree none;
            bool n = false;
            none.readTree(file.c_str(), n);
        },
        ::testing::ExitedWithCode(2), "No tree found in a TREES block of the NEXUS file");
    std::remove(file.c_str());
}

TEST(NewickReaderTest, ReadsOneTreePerCall) {
    // The reader stops right behind the first semicolon and leaves the stream there for the next
    // call. The flag is passed on to the second call too; it stays false because the first tree is
    // unrooted.
    std::istringstream in("(a,b,c);((a,b),c,d);");
    MTree first, second;
    bool rooted = false;
    first.readTree(in, rooted);
    second.readTree(in, rooted);
    EXPECT_EQ(first.leafNum, 3);
    EXPECT_EQ(second.leafNum, 4);
}

TEST(NewickWriterTest, FlagsAndNumberFormats) {
    PrecisionGuard guard;
    // With -1 the writer falls back to ten decimals, as the expected texts below show.
    Params::getInstance().numeric_precision = -1;
    // Lengths that were not given are left out, and a rooted tree also writes its root branch.
    // With WT_BR_LEN the inner label 95 gives way to the length, while WT_BR_CLADE joins both as
    // 95/0.1. Attributes come out in key order with quoted values. Rounding takes halves away from
    // zero: 2.5 gives 3 and -0.5 gives -1.
    WriterCase cases[] = {
        {"(a:0.1,b:0.2,c:0.3);", WT_BR_LEN, "(a:0.1000000000,b:0.2000000000,c:0.3000000000);"},
        {"(a:0.1,b:0.2,c:0.3);", 0, "(a,b,c);"},
        {"(a:0.1,b,c:0.3);", WT_BR_LEN | WT_BR_ATTR, "(a:0.1000000000,b,c:0.3000000000);"},
        {"((a,b),c);", WT_BR_LEN, "((a,b),c):0.0000000000;"},
        {"((a,b),c);", 0, "((a,b),c);"},
        {"(b,a,(d,c));", WT_TAXON_ID, "(0,1,(2,3));"},
        {"(b,a,(d,c)x);", WT_INT_NODE, "(b,a,(d,c)5)4;"},
        {"((d,c),b,a);", WT_TAXON_ID | WT_SORT_TAXA, "((0,1),2,3);"},
        {"(a:0.5[&y=2,x=1],b,(c,d)95:1);", WT_BR_LEN | WT_BR_ATTR,
         "(a:0.5000000000[&x=\"1\",y=\"2\"],b,(c,d):1.0000000000);"},
        {"(a:0.5,b:1,(c,d)95:0.1);", WT_BR_CLADE, "(a,b,(c,d)95/0.1);"},
        {"(a:0.5,b:1,(c,d):0.1);", WT_BR_CLADE, "(a,b,(c,d)0.1);"},
        {"((a:1,b:2):0.5,c:3,d:4);", WT_BR_LEN,
         "((a:1.0000000000,b:2.0000000000):0.5000000000,c:3.0000000000,d:4.0000000000);"},
        // each child subtree in a fresh stream: the internal length keeps the default notation
        {"((a:1,b:2):0.5,c:3,d:4);", WT_BR_LEN | WT_SORT_TAXA,
         "((a:1.0000000000,b:2.0000000000):0.5,c:3.0000000000,d:4.0000000000);"},
        {"((a:1,b:2):0.5,c:3,d:4);", WT_BR_LEN | WT_SORT_TAXA | WT_BR_LEN_FIXED_WIDTH,
         "((a:1.0000000000,b:2.0000000000):0.5000000000,c:3.0000000000,d:4.0000000000);"},
        {"(a:0.123456789,b:2,c:3);", WT_BR_LEN | WT_BR_LEN_SHORT, "(a:0.123457,b:2.000000,c:3.000000);"},
        {"(a:1.5,b:2.5,c:-0.5);", WT_BR_LEN | WT_BR_LEN_ROUNDING, "(a:2.0000000000,b:3.0000000000,c:-1.0000000000);"},
        {"(a:1,b:2,c:3);", WT_BR_LEN | WT_NEWLINE, "(a:1.0000000000,b:2.0000000000,c:3.0000000000);\n"},
    };
    for (const WriterCase &c : cases)
        EXPECT_EQ(rewrite(c.text, c.brtype), c.expected) << c.text << " flags " << c.brtype;

    MTree scaled;
    read_text(scaled, "(a:1,b:2,c:3);");
    // WT_BR_SCALE multiplies each length by this factor in the text: 3 is written as 1.5.
    scaled.len_scale = 0.5;
    EXPECT_EQ(write_text(scaled, WT_BR_LEN | WT_BR_SCALE), "(a:0.5000000000,b:1.0000000000,c:1.5000000000);");

    Params::getInstance().numeric_precision = 4;
    EXPECT_EQ(rewrite("(a:0.1,b:0.2,c:0.3);", WT_BR_LEN), "(a:0.1000,b:0.2000,c:0.3000);");
    // The short form keeps its six decimals whatever the precision setting says.
    EXPECT_EQ(rewrite("(a:0.1,b:0.2,c:0.3);", WT_BR_LEN | WT_BR_LEN_SHORT), "(a:0.100000,b:0.200000,c:0.300000);");
}

TEST(NewickWriterTest, ATreeWritesWithTheSettingsItWasMadeUnder) {
    PrecisionGuard guard;
    // Must be set before the tree is made, since the tree takes its settings over at that moment.
    Params::getInstance().numeric_precision = 4;
    MTree made;
    read_text(made, "(a:0.1,b:0.2,c:0.3);");
    // a later change of the program's settings is not the tree's
    Params::getInstance().numeric_precision = -1;
    EXPECT_EQ(write_text(made, WT_BR_LEN), "(a:0.1000,b:0.2000,c:0.3000);");
    // The tree's own copy is what the writer reads, so changing it takes effect at the next write.
    made.mtree_settings.numeric_precision = 2;
    EXPECT_EQ(write_text(made, WT_BR_LEN), "(a:0.10,b:0.20,c:0.30);");
}

TEST(NewickWriterTest, TwoLeafTreeAndIdenticalTopologies) {
    MTree tree;
    read_text(tree, "(a:0.5,b:0.25,c:1);");
    StrVector gone{"c"};
    // Without c the top node joins only two branches and is dissolved, leaving a and b connected
    // directly by one branch of 0.5 + 0.25 = 0.75. The writer puts the whole length on the first
    // leaf and 0 on the second, so the sum is right when the text is read again.
    tree.removeTaxa(gone);
    EXPECT_EQ(write_text(tree, WT_BR_LEN), "(a:0.7500000000,b:0);");
    EXPECT_EQ(write_text(tree, 0), "(a,b);");

    MTree t1, t2;
    read_text(t1, "(a:1,b:2,(c:1,d:1):1);");
    // Here d is read before c, so the ids of the two differ from those in t1 until they are
    // matched by name below.
    read_text(t2, "(a,b,(d,c));");
    // make the leaf numberings agree by name
    for (const char *name : {"a", "b", "c", "d"})
        t2.findLeafName(name)->id = t1.findLeafName(name)->id;
    // With equal ids, sorting by taxon removes the order of the children, so equal topologies give
    // equal texts. The lengths of t1 do not matter because WT_BR_LEN is not set.
    EXPECT_EQ(write_text(t1, WT_TAXON_ID | WT_SORT_TAXA), write_text(t2, WT_TAXON_ID | WT_SORT_TAXA));
}

TEST(NewickWriterTest, StickyFixedNotationReachesLaterOutput) {
    PrecisionGuard guard;
    Params::getInstance().numeric_precision = -1;
    // the notation a write leaves behind shows in the number written after it
    WriterCase cases[] = {
        {"(a:1,b:2,c:3);", WT_BR_LEN, "(a:1.0000000000,b:2.0000000000,c:3.0000000000); 0.2500000000"},
        {"(a:1,b:2,c:3);", 0, "(a,b,c); 0.25"},
        // 0x100 without any length written leaves the notation alone
        {"((a:1,b:2):3,c:4);", WT_BR_LEN_FIXED_WIDTH, "((a,b),c); 0.25"},
        {"((a:1,b:2):3,c:4);", WT_BR_CLADE | WT_BR_LEN_FIXED_WIDTH, "((a,b)3.0000000000,c); 0.2500000000"},
        {"((a:1,b:2):3,c:4);", WT_BR_CLADE, "((a,b)3,c); 0.25"},
    };
    for (const WriterCase &c : cases) {
        MTree tree;
        read_text(tree, c.text);
        // A new stream for each row, as the notation left by one row would otherwise carry over to
        // the next.
        std::ostringstream out;
        tree.printTree(out, c.brtype);
        out << " " << 0.25;
        EXPECT_EQ(out.str(), c.expected) << c.text << " flags " << c.brtype;
    }
}

TEST(NewickWriterTest, RoundTrips) {
    // read, number, write, read again: the second text equals the first (the attribute
    // writer quotes values, which the reader keeps, so it is checked apart)
    const char *texts[] = {
        "(a:0.1,b:0.2,(c:0.3,d:0.4)0.95:0.5);",
        "((a:1,b:2)90/80:0.5,(c:1,d:1):2,e:3);",
        "(('x y':1,b:2):3,c:4);",
        "(a[&k=v,m={1,2}]:1,b:2,(c:3,d:4)[&s=90]:5);",
        "((a,b)[hello],c,d);",
        "((a,b),c);",
        "(((a,b),(c,d)),e)[&root=yes];",
    };
    // The first writing may drop comments, attributes or lengths, depending on the flags. Only the
    // second is therefore compared, and it must not change anything further.
    for (int flags : {WT_BR_LEN, 0, WT_BR_LEN | WT_SORT_TAXA, WT_BR_CLADE}) {
        for (const char *text : texts) {
            std::string first = rewrite(text, flags);
            EXPECT_EQ(rewrite(first, flags), first) << text << " flags " << flags;
        }
    }
    // attributes survive a round trip through the attribute writer
    MTree tree;
    read_text(tree, rewrite("(a[&k=v]:1,b:2,c:3);", WT_BR_LEN | WT_BR_ATTR));
    // The quotes added by the writer are part of the value once it is read again.
    EXPECT_EQ(tree.findLeafName("a")->neighbors[0]->attributes.at("k"), "\"v\"");
}

TEST(NewickWriterTest, NexusTaxaSubtreeAndFiles) {
    MTree tree;
    read_text(tree, "(a:1,b:2,(c:3,d:4)95:5);");
    std::string file = ::testing::TempDir() + "/newick_writer_test.nex";
    tree.printNexus(file, WT_BR_LEN, "made by a test");
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "#NEXUS\n[ made by a test ]\nbegin trees;\n"
                             "  tree tree_1 = (a:1.0000000000,b:2.0000000000,(c:3.0000000000,d:4.0000000000):5.0000000000);\n"
                             "end;\n");
    std::string tree_file = ::testing::TempDir() + "/newick_writer_test.tre";
    tree.printTree(tree_file.c_str(), WT_NEWLINE);
    // WT_APPEND adds to the file just written instead of replacing it, so the tree must be there
    // twice.
    tree.printTree(tree_file.c_str(), WT_NEWLINE | WT_APPEND);
    std::ifstream tin(tree_file);
    std::stringstream trees;
    trees << tin.rdbuf();
    EXPECT_EQ(trees.str(), "(a,b,(c,d)95);\n(a,b,(c,d)95);\n");
    std::remove(file.c_str());
    std::remove(tree_file.c_str());

    std::ostringstream taxa;
    tree.printTaxa(taxa);
    EXPECT_EQ(taxa.str(), "a\nb\nc\nd\n");

    // the tree induced by a and c: b and d disappear, the lengths of the merged chain add up
    NodeVector subtree(tree.nodeNum, nullptr);
    for (const char *name : {"a", "c"})
        subtree[tree.findLeafName(name)->id] = tree.findLeafName(name);
    Node *cd = tree.findLeafName("c")->neighbors[0]->node;
    // The inner nodes on the path between the chosen leaves must be marked too, not just the
    // leaves.
    subtree[cd->id] = cd;
    subtree[tree.root->neighbors[0]->node->id] = tree.root->neighbors[0]->node;
    std::ostringstream sub;
    // The subtree is written in the notation of the caller's stream, so one fixed decimal is set
    // here.
    sub << std::fixed;
    sub.precision(1);
    tree.printSubTree(sub, subtree);
    // Without d the node above c has a single child left, so its branch of 5 and c's 3 merge into
    // 8.
    EXPECT_EQ(sub.str(), "(a:1.0,c:8.0);");

    std::ostringstream lengths;
    tree.printBranchLengths(lengths);
    // Each line gives the two ends of a branch and its length. A node without a name is shown by
    // its id, so the top node is 4, while the labelled inner node appears as 95.
    EXPECT_EQ(lengths.str(), "a\t4\t1\n4\tb\t2\n4\t95\t5\n95\tc\t3\n95\td\t4\n");
}

// The folder does not exist, so the file cannot be opened. The writer must end the program with a
// message naming the path and not return as if the tree had been saved.
TEST(NewickWriterTest, WriteFailureIsFatal) {
    MTree tree;
    read_text(tree, "(a,b,c);");
    EXPECT_EXIT(tree.printTree("/nonexistent-dir/x.tre", 0), ::testing::ExitedWithCode(2),
                "Cannot write to file /nonexistent-dir/x.tre");
}

} // namespace
