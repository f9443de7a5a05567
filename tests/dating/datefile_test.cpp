// Date texts into tip dates and internal constraints; combining and checking constraints.
#include <gtest/gtest.h>

#include "dating/datefile.h"
#include "dating/inputoutputstream.h"
#include "dating_fixtures.h"

using dating_test::readTree;
using dating_test::Tree;

namespace {

// Tree ((a,b)x,c): root 0, x 1, tips c 2, b 3, a 4.
const char *const ABC = "((a:1,b:1)x:1,c:2);";

// Does all its work in the constructor: builds the tree, sets the options, then reads the date
// text against the tree's labels. Input errors end the process there, which the death tests rely
// on, while contradictory constraints only clear consistent.
struct DateRun {
    Tree tree;
    bool consistent = true;
    explicit DateRun(const std::string &dates, const std::string &newick = ABC,
                     const std::string &tipsDate = "", const std::string &rootDate = "") {
        readTree(tree, newick);
        // This name only shows up in messages; the text itself comes from the stream built below.
        tree.pr->inputDateFile = "dates.txt";
        tree.pr->tipsDate = tipsDate;
        tree.pr->rootDate = rootDate;
        lsd::InputOutputStream io("", "", dates, "", "", "");
        lsd::readInputDate(&io, tree.pr, tree.nodes, consistent);
    }
    // find gives -1 for an unknown label, which is then used as an index, so the label must exist
    // in the tree.
    const lsd::Node *node(const char *label) const { return tree[tree.find(label)]; }
    std::vector<std::string> &warnings() { return tree.pr->warnings; }
};

} // namespace

TEST(DatingDateFile, TipDatesAndWarnings) {
    // The first line is the number of constraints to read. Tip c has no line, so it stays 'n' and
    // is named in the warning.
    DateRun run("2\na 2010.5\nb 2011\n");
    EXPECT_EQ(run.node("a")->constraintType, 'p');
    EXPECT_EQ(run.node("a")->date, 2010.5);
    EXPECT_EQ(run.node("b")->date, 2011);
    EXPECT_EQ(run.node("c")->constraintType, 'n');
    EXPECT_TRUE(run.tree.pr->hasTwoDistinctDates);
    EXPECT_EQ(run.warnings(), std::vector<std::string>{
                                  "- The tips c do not have temporal constraint, their dates will be infered.\n"});
    // An unknown label is reported and its line skipped; counts of 0 or less read nothing.
    DateRun unknown("2\nzz 2000 junk\na 2001\n");
    // Everything after zz is dropped, junk included, so the next line is read from its start. The
    // skipped line still counts towards the 2, otherwise the reader would run out of constraints
    // and exit.
    EXPECT_EQ(unknown.node("a")->date, 2001);
    EXPECT_EQ(unknown.warnings()[0], "- Date file: no node named zz, its date is ignored.\n");
    // The line for a is present but must stay unread, so its date ends up 0 and not 2000.
    for (const char *text : {"0\na 2000\n", "-1\na 2000\n"}) {
        DateRun none(text);
        EXPECT_EQ(none.node("a")->date, 0) << text; // no precise date: every tip at 0
        EXPECT_EQ(none.warnings()[0],
                  "- There's not any input tip dates, so all tip dates are automatically set to 0.\n");
        // Tips are listed in node order, c 2, b 3, a 4, not in the order of the Newick text.
        EXPECT_EQ(none.warnings()[1],
                  "- The tips c b a do not have temporal constraint, their dates will be infered.\n");
    }
}

TEST(DatingDateFile, RepeatedTipConstraints) {
    // Two one-sided bounds on the same tip merge into one interval, with a warning but no
    // inconsistency.
    DateRun bounds("3\na l(2000)\na u(2010)\nb 2005\n");
    EXPECT_EQ(bounds.node("a")->constraintType, 'b');
    EXPECT_EQ(bounds.node("a")->lowerBound, 2000);
    EXPECT_EQ(bounds.node("a")->upperBound, 2010);
    EXPECT_EQ(bounds.warnings()[0], "- The nodes a have more than one temporal constraint.\n");
    EXPECT_TRUE(bounds.consistent);
    // Two different precise dates cannot be merged. The first one is kept and the flag is cleared;
    // the process does not exit.
    DateRun conflict("3\na 2000\na 2001\nb 2002\n");
    EXPECT_EQ(conflict.node("a")->date, 2000);
    EXPECT_FALSE(conflict.consistent);
}

TEST(DatingDateFile, InternalNodesByLabelAndByTaxa) {
    struct Case {
        const char *line;
        int node;          // the node the constraint applies to
        const char *label; // the constraint's label
        bool byTaxa;
    };
    // A single taxon in mrca or ancestor means its parent, so mrca(a) is node 1 and not the tip
    // itself, and both spellings are stored under the mrca label.
    const Case cases[] = {
        {"mrca(a,b) l(1990)", 1, "mrca(a,b)", true},
        {"mrca(a) l(1990)", 1, "mrca(a)", true},
        {"ancestor(a) l(1990)", 1, "mrca(a)", true},
        {"mrca(a ,b) l(1990)", 1, "mrca(a,b)", true},  // names are trimmed
        {"mrca( a , c ) l(1990)", 0, "mrca(a,c)", true},
        {"x l(1990)", 1, "x", false},
    };
    for (const Case &c : cases) {
        // The count of 3 covers both tip dates and the line under test.
        DateRun run(std::string("3\na 2000\nb 2001\n") + c.line + "\n");
        ASSERT_EQ(run.tree.pr->innerDateConstraints.size(), 1u) << c.line;
        const lsd::Date *d = run.tree.pr->innerDateConstraints[0];
        EXPECT_EQ(d->label, c.label) << c.line;
        EXPECT_EQ(d->type, 'l');
        EXPECT_EQ(d->lowerBound, 1990);
        // A constraint given by taxa keeps its tip list, and its node is checked only after
        // initConstraint. One given by label knows its node as soon as it is read, which is why
        // nodeIndex is compared here only for that kind.
        EXPECT_EQ(d->tips.empty(), !c.byTaxa) << c.line;
        if (!c.byTaxa) { EXPECT_EQ(d->nodeIndex, c.node); }
        ASSERT_TRUE(lsd::initConstraint(run.tree.pr, run.tree.nodes)) << c.line;
        EXPECT_EQ(d->nodeIndex, c.node) << c.line;
        EXPECT_EQ(run.tree[c.node]->constraintType, 'l');
        // A lower bound also puts the node's date on the bound.
        EXPECT_EQ(run.tree[c.node]->date, 1990);
        EXPECT_EQ(run.tree[c.node]->status, 9);
        // Attaching twice leaves a valid status word.
        ASSERT_TRUE(lsd::initConstraint(run.tree.pr, run.tree.nodes));
        EXPECT_EQ(run.tree[c.node]->status, 9);
    }
    // When none of the taxa is known, each name gets its own warning and the constraint is
    // dropped, yet the following line is still read.
    DateRun missing("2\nmrca(p,q) 1990\na 2000\n");
    EXPECT_TRUE(missing.tree.pr->innerDateConstraints.empty());
    EXPECT_EQ(missing.node("a")->date, 2000);
    EXPECT_EQ(missing.warnings()[0], "- Date file: no node named p, its date is ignored.\n");
    EXPECT_EQ(missing.warnings()[1], "- Date file: no node named q, its date is ignored.\n");
}

TEST(DatingDateFile, RootTipDatesAndAllTipsAtZero) {
    // The general tip date fills in only tips without a line of their own: a keeps 2005, while b
    // and c take the interval. Every tip is then constrained, so the usual warning is absent.
    DateRun interval("1\na 2005\n", ABC, "b(2000,2010)");
    EXPECT_EQ(interval.node("a")->constraintType, 'p');
    EXPECT_EQ(interval.node("a")->date, 2005);
    EXPECT_EQ(interval.node("b")->constraintType, 'b');
    EXPECT_EQ(interval.node("c")->upperBound, 2010);
    EXPECT_TRUE(interval.warnings().empty());

    // A one-sided bound gives no precise date to anchor the tips, so it is replaced by a precise 0
    // on every tip. An empty date text is accepted here.
    DateRun lowerOnly("", ABC, "l(2000)");
    for (const char *tip : {"a", "b", "c"}) {
        EXPECT_EQ(lowerOnly.node(tip)->constraintType, 'p');
        EXPECT_EQ(lowerOnly.node(tip)->date, 0);
    }
    // A root date is stored as an ordinary internal constraint on node 0, next to the tip date
    // that all the tips share.
    DateRun relative("", ABC, "1", "0");
    ASSERT_EQ(relative.tree.pr->innerDateConstraints.size(), 1u);
    EXPECT_EQ(relative.tree.pr->innerDateConstraints[0]->nodeIndex, 0);
    EXPECT_EQ(relative.node("c")->date, 1);

    // A calibration on an internal node does not count as a tip date, so the tips go to 0. The
    // interval must then lie before 0, as -60 to -40 does; one from 1990 to 2000 is refused in the
    // failure cases.
    DateRun calibration("1\nmrca(a,b) b(-60,-40)\n");
    EXPECT_EQ(calibration.node("a")->date, 0);
    EXPECT_EQ(calibration.warnings()[0],
              "- There's not any input tip dates, so all tip dates are automatically set to 0.\n");
}

TEST(DatingDateFile, WideningAndOutputFormat) {
    // One full calendar date among the inputs makes the output format year-month-day. The bare
    // year 2011 then stands for any day in it, from 1/365 to 365/365, while a stays precise.
    DateRun run("2\na 2010-05-12\nb 2011\n");
    EXPECT_EQ(run.node("b")->constraintType, 'b');
    EXPECT_DOUBLE_EQ(run.node("b")->lowerBound, 2011 + 1.0 / 365);
    EXPECT_DOUBLE_EQ(run.node("b")->upperBound, 2012.0);
    EXPECT_EQ(run.node("a")->constraintType, 'p');
    EXPECT_EQ(run.tree.pr->outDateFormat, 2);
    // Plain years and a year-month bound: the years become the middle months of the year.
    DateRun months("3\nb 2011\nx 2000\na u(2010-05)\n");
    EXPECT_EQ(months.tree.pr->outDateFormat, 3);
    ASSERT_EQ(months.tree.pr->innerDateConstraints.size(), 1u);
    EXPECT_EQ(months.tree.pr->innerDateConstraints[0]->type, 'b');
    // Day 15 is mid-January and 334 + 15 = 349 is mid-December.
    EXPECT_DOUBLE_EQ(months.tree.pr->innerDateConstraints[0]->lowerBound, 2000 + 15.0 / 365);
    EXPECT_DOUBLE_EQ(months.node("b")->lowerBound, 2011 + 15.0 / 365);
    EXPECT_DOUBLE_EQ(months.node("b")->upperBound, 2011 + 349.0 / 365);
    // A bound that already names its month is not widened: 120 days before May plus 15 gives 135.
    EXPECT_DOUBLE_EQ(months.node("a")->upperBound, 2010 + 135.0 / 365);
}

TEST(DatingDateFileDeath, Failures) {
    struct Case {
        const char *dates, *tipsDate, *message;
    };
    // The patterns are regular expressions matched against stderr, hence the escaped parentheses.
    // In the row with b(1990,2000) no tip is dated, so the tips sit at 0 and the ancestor would be
    // younger than they are.
    const Case cases[] = {
        {"x\n", "", "^ERROR: Error in the date file, the file should begin with an integer \\(the number of temporal constrains to read\\)\n$"},
        {"3\na 2000\nb 2001\n", "", "^ERROR: The number of given constraints is smaller than the number of constraints to read"},
        {"2\nmrca(a,) 2000\nb 2001\n", "", "^ERROR: Empty node label at line 2 in the date file.\n$"},
        {"1\na 2020\n", "b(2000,2010)", "^ERROR: There's conflict in the input date file and tip date specified via option -z\n$"},
        {"1\nmrca(a,b) b(1990,2000)\n", "", "^ERROR: ancestral dates have to be smaller than tips date \\(0\\)"},
        {"2\na 2000\nb", "", "^ERROR: Error in the  input date\n$"},
        {"1\nmrca(a,b", "", "^ERROR: Error in dates.txt\n$"},
    };
    // The run is constructed inside the macro because the constructor itself exits, which must
    // happen in the child process.
    for (const Case &c : cases)
        EXPECT_EXIT(DateRun run(c.dates, ABC, c.tipsDate), testing::ExitedWithCode(2), c.message)
            << c.dates;
    EXPECT_EXIT(DateRun run("1\na 2000\n", "((a:1,a:1):1,c:1);"), testing::ExitedWithCode(2),
                "^ERROR: There are at least two nodes that have the same label a\n$");
}

TEST(DatingConstraints, AddConstraintTable) {
    struct Case {
        char nodeType;
        double L, U, D;
        char type;
        double cl, cu, cp;
        bool ok;
        char resultType;
        double rL, rU, rD;
    };
    // Intervals are intersected with inclusive ends. Ends that just touch give a precise date:
    // 2000 to 2010 with 2010 to 2020 becomes 'p' at 2010, and the old bounds stay in their fields.
    // A rejected constraint leaves the node as it was: 'l' 2000 with 'u' 1990 is still 'l' 2000.
    const Case cases[] = {
        {'n', 0, 0, 0, 'p', 0, 0, 5, true, 'p', 0, 0, 5},
        {'u', 0, 2000, 0, 'l', 2000, 0, 0, true, 'p', 0, 2000, 2000},
        {'u', 0, 2010, 0, 'l', 2000, 0, 0, true, 'b', 2000, 2010, 0},
        {'l', 2000, 0, 0, 'u', 0, 1990, 0, false, 'l', 2000, 0, 0},
        {'l', 2000, 0, 0, 'l', 1990, 0, 0, true, 'l', 2000, 0, 0},
        {'l', 2000, 0, 0, 'b', 1990, 2000, 0, true, 'p', 2000, 0, 2000},
        {'l', 2000, 0, 0, 'b', 2005, 2010, 0, true, 'b', 2005, 2010, 0},
        {'u', 0, 2010, 0, 'b', 2010, 2020, 0, true, 'p', 0, 2010, 2010},
        {'u', 0, 2010, 0, 'b', 2000, 2020, 0, true, 'b', 2000, 2010, 0},
        {'b', 2000, 2010, 0, 'l', 2005, 0, 0, true, 'b', 2005, 2010, 0},
        {'b', 2000, 2010, 0, 'u', 0, 2010, 0, true, 'b', 2000, 2010, 0},
        {'b', 2000, 2010, 0, 'u', 0, 1990, 0, false, 'b', 2000, 2010, 0},
        {'b', 2000, 2010, 0, 'b', 1990, 2000, 0, true, 'p', 2000, 2010, 2000},
        {'b', 2000, 2010, 0, 'b', 2010, 2020, 0, true, 'p', 2000, 2010, 2010},
        {'b', 2000, 2010, 0, 'p', 0, 0, 2011, false, 'b', 2000, 2010, 0},
        {'p', 0, 0, 2005, 'p', 0, 0, 2005, true, 'p', 0, 0, 2005},
        {'p', 0, 0, 2005, 'b', 2000, 2004, 0, false, 'p', 0, 0, 2005},
        {'p', 0, 0, 2005, 'u', 0, 2005, 0, true, 'p', 0, 0, 2005},
    };
    for (const Case &c : cases) {
        lsd::Node node;
        node.constraintType = c.nodeType;
        node.lowerBound = c.L;
        node.upperBound = c.U;
        node.date = c.D;
        // The constructor takes the precise value before the bounds, unlike the table, which lists
        // it last.
        lsd::Date date("", c.type, c.cp, c.cl, c.cu, 0);
        EXPECT_EQ(node.addConstraint(&date), c.ok) << c.nodeType << " + " << c.type;
        EXPECT_EQ(node.constraintType, c.resultType) << c.nodeType << " + " << c.type;
        EXPECT_EQ(node.lowerBound, c.rL) << c.nodeType << " + " << c.type;
        EXPECT_EQ(node.upperBound, c.rU) << c.nodeType << " + " << c.type;
        EXPECT_EQ(node.date, c.rD) << c.nodeType << " + " << c.type;
        // Only a node that turns precise in this call is checked. One that starts as 'p' had its
        // type assigned directly, without going through addConstraint.
        if (c.resultType == 'p' && c.nodeType != 'p') { EXPECT_EQ(node.status, 8); }
    }
}

TEST(DatingConstraints, ConsistencyAndNames) {
    Tree tree;
    readTree(tree, ABC);
    // The root is at 2000 or later and its child c at 1990 or earlier, which no dating can satisfy
    // because a child cannot be older than its parent.
    tree[0]->constraintType = 'l';
    tree[0]->lowerBound = 2000;
    const int c = tree.find("c");
    tree[c]->constraintType = 'u';
    tree[c]->upperBound = 1990;
    EXPECT_FALSE(lsd::checkAllConstraintConsistent(tree.pr, tree.nodes));
    tree[c]->constraintType = 'p';
    // A tip exactly on the bound inherited from the root is still allowed.
    tree[c]->date = 2000;
    EXPECT_TRUE(lsd::checkAllConstraintConsistent(tree.pr, tree.nodes));
    // A bound handed down through an unconstrained node still meets a tip below it.
    const int a = tree.find("a");
    tree[a]->constraintType = 'b';
    tree[a]->lowerBound = 1980;
    // The root's 2000 passes through x, which has no constraint, and clashes with 1995 at a. Tip c
    // still fits, so the failure comes from a alone.
    tree[a]->upperBound = 1995;
    EXPECT_FALSE(lsd::checkAllConstraintConsistent(tree.pr, tree.nodes));

    EXPECT_EQ(lsd::getInternalNodeId(tree.pr, tree.nodes, "x"), 1);
    // An unknown plain label is an ordinary answer, -1, whereas an unknown taxon inside mrca ends
    // the process.
    EXPECT_EQ(lsd::getInternalNodeId(tree.pr, tree.nodes, "y"), -1);
    EXPECT_EQ(lsd::getInternalNodeId(tree.pr, tree.nodes, "mrca(a,b)"), 1);
    EXPECT_EQ(lsd::getInternalNodeId(tree.pr, tree.nodes, "mrca(a,c)"), 0);
    EXPECT_EXIT(lsd::getInternalNodeId(tree.pr, tree.nodes, "mrca(a,zz)"),
                testing::ExitedWithCode(2), "^ERROR: taxa zz not found\n$");
    EXPECT_EXIT(lsd::getInternalNodeId(tree.pr, tree.nodes, "mrca(a"), testing::ExitedWithCode(2),
                "^ERROR: mrca\\(a: wrong format\n$");

    int pos = 0;
    EXPECT_EQ(lsd::readDouble("0.5 1.5", pos), 0.5);
    // The position moves past the number and the separator after it: three characters plus a space
    // make 4. The second number ends the text, so 7 is its length.
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(lsd::readDouble("0.5 1.5", pos), 1.5);
    EXPECT_EQ(pos, 7);
    // Starting after the letter, both blanks are skipped before the number.
    pos = 1;
    EXPECT_EQ(lsd::readDouble("a  2.5", pos), 2.5);
}
