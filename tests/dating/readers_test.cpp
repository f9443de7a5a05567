// The Newick reader, the token readers, the number tests and the input/output channel.
#include <gtest/gtest.h>

#include <fstream>

#include "dating/inputoutputstream.h"
#include "dating/readers.h"
#include "dating_fixtures.h"
#include "utils/gzstream.h"
#include "tests/utils/truncated_gzip.h"

using dating_test::Tree;

namespace {
// A node's position in the expected list is its index in the tree. The root is written with parent
// -1 and length -1.
struct Expected {
    std::string label;
    int parent;
    double length;
};

void expectNodes(const Tree &tree, const std::vector<Expected> &expected) {
    // Has to stop the helper on a mismatch, since the loop below indexes the tree by the size of
    // the expected list.
    ASSERT_EQ(tree.N() + 1, static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); i++) {
        if (i == 0 && !tree.pr->rooted) continue; // the placeholder of the future root
        EXPECT_EQ(tree[i]->label, expected[i].label) << i;
        EXPECT_EQ(tree[i]->parent, expected[i].parent) << i;
        EXPECT_EQ(tree[i]->branchLength, expected[i].length) << i;
        EXPECT_EQ(tree[i]->constraintType, 'n');
    }
}

// The caller owns the returned tree. The reader may change pr->rooted, so the argument is a
// starting value. The default method "a" lets unrooted input through; with an empty method such
// input ends the program.
Tree *read(const std::string &text, int &top, bool rooted = false, std::string method = "a") {
    Tree *tree = new Tree();
    tree->pr->rooted = rooted;
    tree->pr->rootingMethod = method;
    std::istringstream in(text);
    tree->nodes = lsd::tree2data(in, tree->pr, top);
    return tree;
}
} // namespace

TEST(DatingNewick, RootedAndUnrootedLayouts) {
    int top = -1;
    std::unique_ptr<Tree> rooted(read("((a:1,b:2)80:3,c:4);", top));
    EXPECT_TRUE(rooted->pr->rooted);
    EXPECT_EQ(rooted->inner(), 2);
    EXPECT_EQ(rooted->N(), 4);
    // Two subtrees at the outermost level mark the tree as rooted, although false was passed in.
    // Tips are numbered backwards: a is read first and gets the last index, 4, and c gets 2. The
    // number after the bracket is kept as the inner node's label.
    expectNodes(*rooted, {{"", -1, -1.0}, {"80", 0, 3}, {"c", 0, 4}, {"b", 1, 2}, {"a", 1, 1}});

    std::unique_ptr<Tree> unrooted(read("(a:1,b:2,c:3);", top));
    EXPECT_FALSE(unrooted->pr->rooted);
    // Three subtrees at the outermost level mean unrooted. Index 0 is then reserved for a root to
    // be placed later and the top node moves to 1, so inner() is 2 although the text has one inner
    // node.
    EXPECT_EQ(unrooted->inner(), 2);
    EXPECT_EQ(unrooted->N(), 4);
    EXPECT_EQ(top, 4);
    expectNodes(*unrooted, {{"", -1, 0}, {"", -1, -1.0}, {"c", 1, 3}, {"b", 1, 2}, {"a", 1, 1}});

    // Already known to be rooted: a root with three children.
    std::unique_ptr<Tree> forced(read("(a:1,b:2,c:3);", top, true));
    EXPECT_TRUE(forced->pr->rooted);
    // With rooted set beforehand no place is reserved: the three tips hang directly from index 0,
    // giving four nodes instead of five.
    expectNodes(*forced, {{"", -1, -1.0}, {"c", 0, 3}, {"b", 0, 2}, {"a", 0, 1}});
}

TEST(DatingNewick, PrefixesWhiteSpaceAndSuccessiveTrees) {
    int top = 0;
    // A tree statement prefix is skipped; blanks and line ends between tokens are white space.
    std::unique_ptr<Tree> prefixed(read("tree t1 = [&R] ((a:1, b:1):1,\n c:2);", top));
    expectNodes(*prefixed, {{"", -1, -1.0}, {"", 0, 1}, {"c", 0, 2}, {"b", 1, 1}, {"a", 1, 1}});
    std::unique_ptr<Tree> spaced(read("((a b :1,\r\nb:2)x :1,c:1);", top));
    // A blank inside a label belongs to it, while the blank before the colon is dropped.
    EXPECT_EQ((*spaced)[4]->label, "a b");
    EXPECT_EQ((*spaced)[1]->label, "x");

    Tree tree;
    tree.pr->rootingMethod = "a";
    // Successive calls read successive trees from one stream, so a call must stop after its own
    // semicolon. The second tree also has a branch length on its root, which has to be accepted.
    std::istringstream in("((a:1,b:1):1,c:1);\n((d:1,e:1):1,f:1):0.0;\n");
    tree.nodes = lsd::tree2data(in, tree.pr, top);
    EXPECT_EQ(tree[4]->label, "a");
    lsd::Node **second = lsd::tree2data(in, tree.pr, top);
    EXPECT_EQ(second[4]->label, "d");
    // The second array is not held by the tree object and must be freed here. Both trees have five
    // nodes, so N() + 1 is the right count for it.
    lsd::freeNodes(second, tree.N() + 1);
    // Just a line end is left in the stream, and that counts as a broken tree, not as a quiet end
    // of input. A caller must know how many trees to read.
    EXPECT_EXIT(lsd::tree2data(in, tree.pr, top), testing::ExitedWithCode(2),
                "^ERROR: Error in input tree\n$");
}

TEST(DatingNewickDeath, Failures) {
    int top = 0;
    // Branch lengths are required, so a tree with labels alone is refused.
    EXPECT_EXIT(read("(a,b);", top), testing::ExitedWithCode(2),
                "^ERROR: Error in input tree : real expected\n$");
    EXPECT_EXIT(read("((a:1,b:1):1,c", top), testing::ExitedWithCode(2), "^ERROR: Error in input tree\n$");
    // The same text is read without error when a rooting method is given; here the method is
    // empty.
    EXPECT_EXIT(read("(a:1,b:2,c:3);", top, false, ""), testing::ExitedWithCode(2),
                "The input trees are not rooted, use either option -g to specify the outgroups "
                "file or -r to estimate the root");
}

TEST(DatingNewick, LocalMethodTurnsIntoAllBranches) {
    int top = 0;
    testing::internal::CaptureStdout();
    std::unique_ptr<Tree> tree(read("(a:1,b:2,c:3);", top, false, "l"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "The input trees are not rooted, so the 'l' method for rooting function is turned "
              "to the 'a' method.\n");
    // The switch is stored in pr and not just printed, so code that runs later sees method "a".
    EXPECT_EQ(tree->pr->rootingMethod, "a");
}

// Both functions test the form of the text. An exponent needs a sign, so 1e+5 is real but 1e5 is
// not, and a leading plus is refused. The empty string and a lone minus pass both tests, so a true
// result does not mean that there is a digit.
TEST(DatingTokens, NumberTests) {
    struct Case {
        const char *text;
        bool integer, real;
    };
    const Case cases[] = {{"", true, true},      {"-", true, true},      {"12", true, true},
                          {"-7", true, true},    {"1e+5", false, true},  {"1.5E-3", false, true},
                          {".5", false, true},   {"5.", false, true},    {"1e5", false, false},
                          {"+1", false, false},  {"1.2.3", false, false}, {"1,5", false, false},
                          {"1e+", false, true},  {"a", false, false}};
    for (const Case &c : cases) {
        EXPECT_EQ(lsd::isInteger(c.text), c.integer) << c.text;
        EXPECT_EQ(lsd::isReal(c.text), c.real) << c.text;
    }
}

TEST(DatingTokens, WordsAndItems) {
    // Leading blanks are skipped and the word ends at the bracket, which is part of neither the
    // word nor the first item. The return value is the delimiter that ended an item, so a caller
    // sees the closing bracket and stops. A blank after an item is kept, as in "d ".
    std::istringstream in("  ab(c, d )x");
    EXPECT_EQ(lsd::readWord(in, "ctx"), "ab");
    std::string item;
    EXPECT_EQ(lsd::readCommaBracket(in, "ctx", item), ',');
    EXPECT_EQ(item, "c");
    EXPECT_EQ(lsd::readCommaBracket(in, "ctx", item), ')');
    EXPECT_EQ(item, "d ");
    const std::string text = "  g1 1.5 {x}";
    int pos = 0;
    // The string version moves pos past the word and the blank that ends it: two leading blanks,
    // two characters and one blank give 5.
    EXPECT_EQ(lsd::readWord(text, pos), "g1 ");
    EXPECT_EQ(pos, 5);
    // Set by hand to the opening brace, skipping the number. At the end of the text, position 12,
    // this version returns an empty word, whereas the stream version ends the program.
    pos = 9;
    EXPECT_EQ(lsd::readWord(text, pos), "{x}");
    EXPECT_EQ(pos, 12);
    EXPECT_EQ(lsd::readWord(text, pos), "");
    std::istringstream empty("");
    // The context text is put after "Error in", while readInt prints its argument as the whole
    // message.
    EXPECT_EXIT(lsd::readWord(empty, "the outgroups"), testing::ExitedWithCode(2),
                "^ERROR: Error in the outgroups\n$");
    std::istringstream bad("x");
    EXPECT_EXIT(lsd::readInt(bad, "my message"), testing::ExitedWithCode(2), "^ERROR: my message\n$");
}

TEST(DatingChannel, InMemoryInputs) {
    // A text that is given becomes a stream, and an empty optional one leaves a null pointer,
    // which callers can test to see whether the input is there.
    lsd::InputOutputStream io("(a:1,b:1);", "", "1\na 2000\n", "", "", "");
    EXPECT_NE(io.treeInput, nullptr);
    EXPECT_EQ(io.outgroupInput, nullptr);
    EXPECT_NE(io.dateInput, nullptr);
    EXPECT_EQ(io.rateInput, nullptr);
    io.setOutgroup("1\na\n");
    // An empty text leaves the outgroup stream set just before in place, so its first line can
    // still be read below.
    io.setOutgroup("");
    ASSERT_NE(io.outgroupInput, nullptr);
    std::string line;
    std::getline(*io.outgroupInput, line);
    EXPECT_EQ(line, "1");
    *io.reportOutput << "report";
    EXPECT_EQ(lsd::outputText(io.reportOutput), "report");

    lsd::InputOutputStream emptyTree("", "", "", "", "", "");
    // The tree is the exception to the null rule: empty text still gives a stream, so the mistake
    // is reported by the tree reader.
    ASSERT_NE(emptyTree.treeInput, nullptr);
    lsd::Pr pr;
    int top;
    EXPECT_EXIT(lsd::tree2data(*emptyTree.treeInput, &pr, top), testing::ExitedWithCode(2),
                "^ERROR: Error in input tree\n$");
}

// Counts from the current position to the end. A last line without a line end counts, and so does
// a blank line in the middle, as in "a\n\nb\n" with 3.
TEST(DatingChannel, LineNumbers) {
    struct Case {
        const char *text;
        int lines;
    };
    for (const Case &c : {Case{"a\nb", 2}, Case{"a\nb\n", 2}, Case{"a\n\nb\n", 3}, Case{"", 0}}) {
        std::istringstream in(c.text);
        EXPECT_EQ(lsd::getLineNumber(in), c.lines) << c.text;
    }
    std::istringstream in("first\nsecond\nthird\n");
    std::string line;
    std::getline(in, line);
    // Counting must put the stream back where it was, or the next read would not give "second".
    EXPECT_EQ(lsd::getLineNumber(in), 2);
    std::getline(in, line);
    EXPECT_EQ(line, "second");
    std::getline(in, line);
    // This read fails and leaves the stream in an error state, in which the count has to be 0.
    std::getline(in, line);
    EXPECT_EQ(lsd::getLineNumber(in), 0);
}

TEST(DatingChannel, CheckRootedAndFiles) {
    const std::string dir = testing::TempDir();
    struct Case {
        const char *tree;
        bool rooted;
        int inner, branches;
    };
    // Both trees give 2 and 4. For the unrooted one the counts include the place kept for the
    // future root, so they match what the tree reader sets up later.
    for (const Case &c : {Case{"((a:1,b:1):1,c:1);", true, 2, 4}, Case{"(a:1,b:1,c:1);", false, 2, 4}}) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before checkRooted opens it.
        std::ofstream(dir + "t.nwk") << c.tree << "\n";
        lsd::Pr *pr = new lsd::Pr();
        pr->inputTreesFile = dir + "t.nwk";
        lsd::checkRooted(pr);
        EXPECT_EQ(pr->rooted, c.rooted) << c.tree;
        EXPECT_EQ(pr->innerNodeCount, c.inner) << c.tree;
        EXPECT_EQ(pr->branchCount, c.branches) << c.tree;
        delete pr;
    }
    lsd::Pr pr;
    pr.inputTreesFile = dir + "t.nwk";
    pr.outputFile = dir + "out";
    pr.nexusOutputFile = dir + "out.date.nexus";
    pr.newickOutputFile = dir + "out.nwk";
    {
        // The inner block destroys the channel before the report is read back, so that its output
        // has reached the file.
        lsd::InputOutputFile io(&pr);
        EXPECT_EQ(io.outgroupInput, nullptr);
        *io.reportOutput << "done";
        // Replaces the file stream with one in memory. The flag has to change with it, since it
        // tells which kind of stream treeInput points to.
        io.setTree("(x:1,y:1);");
        EXPECT_FALSE(io.treeInputIsFile);
        std::string line;
        std::getline(*io.treeInput, line);
        EXPECT_EQ(line, "(x:1,y:1);");
    }
    std::ifstream report(dir + "out");
    std::string text;
    std::getline(report, text);
    EXPECT_EQ(text, "done");
    pr.inputDateFile = dir + "missing.date";
    pr.partitionFile = dir + "missing.part";
    pr.outputFile = dir + "never";
    // The date and the partition file are both missing, and the message names the date file, so
    // that one is opened first.
    EXPECT_EXIT(lsd::InputOutputFile io(&pr), testing::ExitedWithCode(2),
                "^ERROR: cannot open date file " + dir + "missing.date\n$");
    // The output file must not exist after the failure: inputs are opened before outputs, so a bad
    // input name does not leave or overwrite a report.
    EXPECT_FALSE(std::ifstream(dir + "never").is_open());
    lsd::Pr *missing = new lsd::Pr();
    missing->inputTreesFile = dir + "nothing.nwk";
    EXPECT_EXIT(lsd::checkRooted(missing), testing::ExitedWithCode(2),
                "^ERROR: can not open the input file\n$");
    delete missing;
}

// Every input file of the file channel may be gzip-compressed, and one that is cut off is a
// read error even when what is left reads as shorter data (the stream is served whole, so its
// readers may still move back in it).
TEST(DatingChannel, CompressedAndCutOffInputFiles) {
    const std::string dir = testing::TempDir() + "channel_gz_";
    const std::string head = "(a:1,b:1,c:1);\n", tail = "(a:2,b:2,c:2);\n";
    // Each row pairs the name field in Pr with the stream it feeds and the words used in the error
    // message. Member pointers let one loop run the same checks on all six inputs. A new input
    // file needs a row here.
    struct Input {
        std::string lsd::Pr::*name;
        std::istream *lsd::InputOutputStream::*stream;
        const char *what;
    } inputs[] = {
        {&lsd::Pr::inputTreesFile, &lsd::InputOutputStream::treeInput, "the input tree file"},
        {&lsd::Pr::outgroupFile, &lsd::InputOutputStream::outgroupInput, "outgroup file"},
        {&lsd::Pr::inputDateFile, &lsd::InputOutputStream::dateInput, "date file"},
        {&lsd::Pr::partitionFile, &lsd::InputOutputStream::partitionInput, "partition file"},
        {&lsd::Pr::bootstrapTreeFile, &lsd::InputOutputStream::bootstrapInput, "bootstrap file"},
        {&lsd::Pr::givenRateFile, &lsd::InputOutputStream::rateInput, "rate file"},
    };
    std::ofstream(dir + "plain") << head << tail;
    {
        ogzstream out((dir + "whole.gz").c_str());
        out << head << tail;
    }
    ASSERT_TRUE(write_gzip_cut_after(dir + "cut.gz", head + tail, std::string(3000, ' ')));
    for (const Input &input : inputs) {
        SCOPED_TRACE(input.what);
        lsd::Pr pr;
        // A readable tree file is set for each row, and the row's own field is overwritten below.
        // In the first row that is this same field.
        pr.inputTreesFile = dir + "plain";
        pr.outputFile = dir + "out";
        pr.nexusOutputFile = dir + "out.nexus";
        pr.newickOutputFile = dir + "out.nwk";
        for (const char *file : {"plain", "whole.gz"}) {
            pr.*input.name = dir + file;
            lsd::InputOutputFile io(&pr);
            std::istream &in = *(io.*input.stream);
            // Counting runs through the stream and moves back, so reading the first line
            // afterwards shows that compressed input can be rewound like plain input.
            EXPECT_EQ(lsd::getLineNumber(in), 2) << file;
            std::string first, second;
            std::getline(in, first);
            std::getline(in, second);
            EXPECT_EQ(first + "\n" + second + "\n", head + tail) << file;
        }
        pr.*input.name = dir + "cut.gz";
        // The error has to come from the constructor, before a reader sees the shortened data and
        // takes it for a complete file.
        EXPECT_EXIT(lsd::InputOutputFile io(&pr), testing::ExitedWithCode(2),
                    "^ERROR: cannot read " + std::string(input.what) + " " + dir + "cut.gz\n$");
    }
    // checkRooted opens the tree file by name, without a channel object, so compressed and cut-off
    // files are tested for it separately.
    for (const char *file : {"whole.gz", "cut.gz"}) {
        lsd::Pr *pr = new lsd::Pr();
        pr->inputTreesFile = dir + file;
        if (std::string(file) == "cut.gz") {
            EXPECT_EXIT(lsd::checkRooted(pr), testing::ExitedWithCode(2),
                        "^ERROR: cannot read the input tree file " + dir + "cut.gz\n$");
        } else {
            lsd::checkRooted(pr);
            EXPECT_FALSE(pr->rooted);
            EXPECT_EQ(pr->innerNodeCount, 2);
            EXPECT_EQ(pr->branchCount, 4);
        }
        delete pr;
    }
}
