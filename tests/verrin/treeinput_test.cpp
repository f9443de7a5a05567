// Reading starting trees into the library: the Newick and NEXUS syntax with its errors,
// comments as annotations, the kept-lengths rule, round trips through the output text, and
// re-attaching a tree to another alignment or model.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "verrin/tree/tree.h"
#include "verrin_test_support.h"

namespace verrin {
namespace {

using test_support::read_text;
using test_support::VerboseScope;

// s1..s4 lie 1..4 differences from the reference, so they keep this order.
const char SAMPLES[] = ">REF\nACGTACGTACGGTTAC\n"
                       ">s1\nT\t1\n>s2\nG\t2\nG\t4\n>s3\nA\t2\nA\t4\nA\t6\n>s4\nT\t2\nC\t4\nT\t6\nC\t8\n"
                       ">_x_y_\nT\t3\nT\t5\nT\t7\nT\t9\nT\t11\n>Z__rich\nC\t3\nC\t5\nC\t7\nC\t9\nC\t11\nC\t13\n";

struct Loaded {
    VerboseScope quiet{VB_QUIET};
    Alignment aln = read_text(SAMPLES);
    Model model{ModelBase::GTR, aln.seq_type};
    Tree tree{&aln, &model, "", false, nullptr};

    void load(const std::string &text, bool fixed = false) {
        std::istringstream in(text);
        tree.load(in, fixed);
    }
    std::string newick() { return tree.exportNewick(Tree::BIN_TREE, false, false); }
};

std::string load_error(const std::string &text) {
    Loaded l;
    try {
        l.load(text);
    } catch (const std::invalid_argument &e) {
        return e.what();
    }
    return "no error";
}

TEST(VerrinTreeInput, SyntaxErrorsNameTheirPlace) {
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"s1,s2);", "Tree file does not start with an opening-bracket '(' (line 1 column 1)"},
        {"(s1:0.1,s2", "Expecting ')', but end of file instead"},
        {"(s1:0.1;s2:0.2);", "Expecting ')', but found ';' instead (line 1 column 8)"},
        {"(s1:0.1,s2:0.2)", "Tree file must be ended with a semi-colon ';'"},
        {"(s1:0.1,s2:0.2) x y;", "Tree file must be ended with a semi-colon ';'"},
        {"(,s1:0.1);", "Redundant double-bracket"},
        {"(s1:0.1,\nzz:0.1);", "Leaf zz is not found in the alignment. Please check and try again! (line 2 column 3)"},
        {"(s1:0.1[x,s2:0.1);", "Comments not ended with ]"},
        {"(s1:0.1,s2:);", "Expecting floating-point number, but found \"\" instead"},
        {"(s1:x,s2:0.1);", "Expecting floating-point number, but found \"x\" instead"},
        {"(s1:0.1,s2:0.1", "branch length format error."},
        {"((s1:0.1,s2:0.1):0.1,s1:0.1);", "Leaf s1 appears more than once in the tree"},
        {"(s1:0.1,():0.1);", "Empty brackets '()' without a taxon"},
        {"((s1:0.1):0.1,s2:0.1);", "A clade with a single child"},
        {"#NEXUS extra\nbegin trees;\n(s1,s2);\n", "NEXUS treefile must start with #NEXUS"},
        {"#NEXUS\nbegin trees;\n\ttree T = s1;\n", "Couldn't find a Newick string starting with '(' after 'Begin trees;'"},
        {"#NEXUS\nbegin taxa;\nend;\n", "Couldn't find a Newick string (after 'Begin trees;')"},
        {"#NEXUS\nbegin trees;\ntree T = (s1:0.1,\ns2:0.1);\n", "Expecting ')', but end of file instead"},
    };
    for (const auto &c : cases) {
        std::ostringstream shown;
        std::streambuf *saved = std::cout.rdbuf(shown.rdbuf());
        const std::string message = load_error(c.text);
        std::cout.rdbuf(saved);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.text << " gave: " << message;
    }
    EXPECT_NE(load_error("(" + std::string(1000, 'a') + ",s1);").find("Too long name ( > 1000)"), std::string::npos);
    // The start of a file that is no tree is shown, but not all of it.
    std::ostringstream shown;
    std::streambuf *saved = std::cout.rdbuf(shown.rdbuf());
    load_error(std::string(500, 'A'));
    std::cout.rdbuf(saved);
    EXPECT_EQ(shown.str(), std::string(80, 'A') + "\n");
}

TEST(VerrinTreeInput, ReadsNewickAndNexusIntoTheSameTree) {
    // Children keep their reading order (first on RIGHT); a third child pushes the first two
    // down under a zero-length branch; quoted names and bytes above 0x7F are normalised;
    // labels after a clade and a comment before the tree are dropped.
    const std::string expected = "((s1:0.10000000149,_x_y_:0.20000000298):0,Z__rich:0.300000011921):0;";
    const char *texts[] = {
        "(s1:0.1,'x y':0.2,Z\xc3\xbcrich:0.3);",
        "[&R] ( s1 : 0.1 , \"x y\":0.2,Z\xc3\xbcrich:0.3 ) 95 ;",
        "((s1:0.1,'x y':0.2)77:0,Z\xc3\xbcrich:0.3);",
        "#nexus\nbegin trees;\n\n\ttree TREE1 = [&R] (s1:0.1,'x y':0.2,Z\xc3\xbcrich:0.3);\nend;\n",
        "#NEXUS\r\nBEGIN TAXA;\r\nEND;\r\nBEGIN TREES;\r\ntree T = (s1:0.1,'x y':0.2,Z\xc3\xbcrich:0.3);\r\nEND;\r\n",
    };
    for (const char *text : texts) {
        Loaded l;
        l.load(text, true);
        EXPECT_EQ(l.newick(), expected) << text;
        EXPECT_EQ(l.tree.nodes.size(), 5u);
        // Only three of six samples: lengths may not stay fixed.
        EXPECT_FALSE(l.tree.fixed_blengths);
        EXPECT_EQ(l.tree.num_input_tree_nodes, 5u);
        EXPECT_EQ(l.tree.sequence_added, (std::vector<bool>{true, false, false, false, true, true}));
    }
    // One message per multifurcation at verbosity 1.
    Loaded l;
    VerboseScope min(VB_MIN);
    std::ostringstream log;
    std::streambuf *saved = std::cout.rdbuf(log.rdbuf());
    l.load("(s1:0.1,s2:0.2,s3:0.3,s4:0.1);");
    std::cout.rdbuf(saved);
    size_t count = 0;
    for (size_t at = log.str().find("Converting a mutifurcating"); at != std::string::npos;
         at = log.str().find("Converting a mutifurcating", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(l.newick(), "(((s1:0.10000000149,s2:0.20000000298):0,s3:0.300000011921):0,s4:0.10000000149):0;");
}

TEST(VerrinTreeInput, CommentsBecomeAnnotations) {
    Loaded l;
    l.load("((s1:0.1[&rate=2],s2:0.2[a][b]):0.1,(s3[&x]:0.3 ,s4[&y]:0.3)[&sprta=0.5]:0.1)[&root];");
    const PhyloNode &root = l.tree.nodes[l.tree.root_vector_index];
    auto annotation = [&](const std::string &name) {
        for (NumSeqsType n = 0; n < l.tree.nodes.size(); ++n)
            if (!l.tree.nodes[n].isInternal() && l.tree.seq_names[l.tree.nodes[n].getSeqNameIndex()] == name)
                return l.tree.annotations[n];
        return std::string("missing");
    };
    EXPECT_EQ(annotation("s1"), "rate=2");
    EXPECT_EQ(annotation("s2"), "ab");
    EXPECT_EQ(annotation("s3"), "");  // the blank after the length clears it
    EXPECT_EQ(annotation("s4"), "y");
    EXPECT_EQ(l.tree.annotations[l.tree.root_vector_index], "root");
    EXPECT_EQ(l.tree.annotations[root.getNeighborIndex(LEFT).getVectorIndex()], "sprta=0.5");
    // Input keys come back marked as input.
    EXPECT_NE(l.tree.exportNexus(Tree::BIN_TREE, false).find("[&input_sprta=0.5]"), std::string::npos);

    Loaded ignored;
    ignored.tree.params->ignore_annotation = true;
    ignored.load("((s1:0.1[&rate=2],s2:0.2):0.1,s3:0.1)[&root];");
    for (const std::string &text : ignored.tree.annotations) EXPECT_EQ(text, "");
    // A reload forgets the texts and supports of the tree before.
    l.tree.sprta_scores.assign(l.tree.nodes.size(), 0.5);
    l.load("((s1:0.1,s2:0.2):0.1,s3:0.1);");
    for (const std::string &text : l.tree.annotations) EXPECT_EQ(text, "");
    EXPECT_TRUE(l.tree.sprta_scores.empty());
}

TEST(VerrinTreeInput, MissingLengthsAreEstimated) {
    for (const char *text : {"(s1,s2,s3,s4,_x_y_,Z__rich);", "(s1:0.1,s2,s3:0.2,s4:0.1,_x_y_:0.3,Z__rich:0.4);"}) {
        Loaded l;
        l.load(text, true);
        EXPECT_FALSE(l.tree.fixed_blengths) << text;
        // Estimated lengths are not the default one everywhere.
        bool changed = false;
        for (const PhyloNode &node : l.tree.nodes)
            changed = changed || std::fabs(node.getUpperLength() - l.tree.default_blength) > 1e-6;
        EXPECT_TRUE(changed) << text;
    }
    Loaded complete;
    complete.load("(s1:0.1,s2:0.2,s3:0.2,s4:0.1,_x_y_:0.3,Z__rich:0.4);", true);
    EXPECT_TRUE(complete.tree.fixed_blengths);
}

Alignment simulated(int ntaxa, int nsites, uint64_t seed) {
    return read_text(test_support::simulated_phylip(ntaxa, nsites, seed));
}

TEST(VerrinTreeInput, PlacedTreesRoundTripThroughTheirText) {
    for (uint64_t seed : {7, 8}) {
        VerboseScope quiet(VB_QUIET);
        Alignment aln = simulated(16, 400, seed);
        Model model(ModelBase::GTR, aln.seq_type);
        Tree placed(&aln, &model, "", false, nullptr);
        std::ostringstream log;
        placed.doPlacement(log);
        const double placed_lh = placed.computeLh();
        const std::string text = placed.exportNewick(Tree::BIN_TREE, false, false);

        Alignment aln2 = simulated(16, 400, seed);
        Model model2(ModelBase::GTR, aln2.seq_type);
        std::istringstream in(text);
        Tree loaded(&aln2, &model2, in, true, nullptr);
        EXPECT_TRUE(loaded.fixed_blengths);
        // Identical zero-length sisters come back folded into one leaf, which costs nothing.
        EXPECT_NEAR(loaded.computeLh(), placed_lh, 1e-9 * std::fabs(placed_lh)) << seed;
        // Read again from its own text, the tree prints the same text, folded samples and
        // all.
        const std::string again = loaded.exportNewick(Tree::BIN_TREE, false, false);
        std::istringstream in2(again);
        Tree reloaded(&aln2, &model2, in2, true, nullptr);
        EXPECT_EQ(reloaded.nodes.size(), loaded.nodes.size());
        EXPECT_EQ(reloaded.exportNewick(Tree::BIN_TREE, false, false), again) << seed;
        EXPECT_EQ(reloaded.exportNewick(Tree::MUL_TREE, false, false),
                  loaded.exportNewick(Tree::MUL_TREE, false, false));
        EXPECT_NEAR(reloaded.computeLh(), placed_lh, 1e-9 * std::fabs(placed_lh)) << seed;
        // The likelihood of the read tree is that of plain pruning on it.
        double squares = 0;
        const double dense = test_support::dense_tree_lh(loaded, aln2, *model2.model_base, &squares);
        EXPECT_NEAR(loaded.computeLh(), dense, 2 * 400 * squares + 1e-6 * std::fabs(dense)) << seed;
    }
}

TEST(VerrinTreeInput, ChangingTheAlignmentOrTheModel) {
    Loaded l;
    l.load("((s1:0.1,s2:0.2):0.1,(s3:0.1,s4:0.1):0.05);");
    const std::string before = l.newick();
    const double lh = l.tree.computeLh();

    // The same samples in another order: every leaf is matched again by its name.
    Alignment reordered = read_text(">REF\nACGTACGTACGGTTAC\n>s4\nT\t2\nC\t4\nT\t6\nC\t8\n>s3\nA\t2\nA\t4\nA\t6\n"
                                    ">s2\nG\t2\nG\t4\n>s1\nT\t1\n");
    l.tree.changeAln(&reordered);
    EXPECT_EQ(l.tree.aln, &reordered);
    EXPECT_EQ(l.newick(), before);
    EXPECT_TRUE(l.tree.isComplete());
    EXPECT_NEAR(l.tree.computeLh(), lh, 1e-6 * std::fabs(lh));

    // A missing name is refused before anything changes.
    Alignment lacking = read_text(">REF\nACGTACGTACGGTTAC\n>s1\nT\t1\n>s2\nG\t2\nG\t4\n>s3\nA\t2\nA\t4\nA\t6\n");
    try {
        l.tree.changeAln(&lacking);
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "Taxon s4 is not found in the new alignment!");
    }
    EXPECT_EQ(l.tree.aln, &reordered);
    EXPECT_EQ(l.newick(), before);

    // Models: the attached one changes nothing, another one is taken, a protein one is refused.
    std::ostringstream log;
    std::streambuf *saved = std::cout.rdbuf(log.rdbuf());
    {
        VerboseScope med(VB_MED);
        l.tree.changeModel(&l.model);
    }
    std::cout.rdbuf(saved);
    EXPECT_EQ(log.str(), "");
    Model jc(ModelBase::JC, l.aln.seq_type);
    l.tree.changeModel(&jc);
    EXPECT_EQ(l.tree.model, jc.model_base.get());
    EXPECT_EQ(l.newick(), before);
    Model protein(ModelBase::LG, SeqRegion::SEQ_PROTEIN);
    EXPECT_THROW(l.tree.changeModel(&protein), std::logic_error);
    EXPECT_EQ(l.tree.model, jc.model_base.get());
    Model empty(ModelBase::JC, l.aln.seq_type);
    empty.model_base.reset();
    EXPECT_THROW(l.tree.changeModel(&empty), std::invalid_argument);
}

} // namespace
} // namespace verrin
