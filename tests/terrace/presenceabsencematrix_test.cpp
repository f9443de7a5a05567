// The presence-absence matrix: its file format, summaries, sub-tables and the choice of the
// initial locus and of the insertion order.
#include <gtest/gtest.h>

#include <sstream>

#include "alignment/superalignment.h"
#include "terrace/presenceabsencematrix.h"
#include "tests/terrace/matrix_fixture.h"
#include "terrace/tavrinclock.h"
#include "utils/morvaneerror.h"

namespace {

// Returns the text of whatever message reading throws, as a char pointer or as a string, so that a
// bad table can be matched by its exact wording. An exception of another type passes through and
// fails the test.
std::string read_error(const std::string &text) {
    try {
        read_matrix(text);
    } catch (const char *message) {
        return message;
    } catch (const std::string &message) {
        return message;
    }
    return "";
}

} // namespace

TEST(PresenceAbsenceMatrixFile, ReadsAnyLayoutAndWritesItBack) {
    PresenceAbsenceMatrix empty = read_matrix("0 0");
    EXPECT_EQ(empty.taxa_num, 0);
    EXPECT_TRUE(empty.pr_ab_matrix.empty());

    PresenceAbsenceMatrix conventional = read_matrix("3 2\nt1 1 1\nt2 1 0\nt3 0 1\n");
    // The reader goes by tokens, and line ends carry no meaning: after 3 and 2 come t1 1 1, t2 1 0
    // and t3 0 1. Reading ends with the last promised entry, so the words that follow are ignored.
    PresenceAbsenceMatrix spread = read_matrix("3\n2 t1 1\n1 t2\n1 0 t3 0 1 extra tokens");
    EXPECT_EQ(spread.pr_ab_matrix, conventional.pr_ab_matrix);
    EXPECT_EQ(spread.taxa_names, conventional.taxa_names);

    std::ostringstream written;
    // With true the output must be valid input again, which the next reading checks. With false it
    // gains a heading, row sums and column sums and serves as a report.
    conventional.print_pr_ab_matrix(written, true);
    EXPECT_EQ(written.str(), "3 2\nt1 1 1\nt2 1 0\nt3 0 1\n");
    PresenceAbsenceMatrix again = read_matrix(written.str());
    EXPECT_EQ(again.pr_ab_matrix, conventional.pr_ab_matrix);
    EXPECT_EQ(again.taxa_names, conventional.taxa_names);

    std::ostringstream report;
    conventional.print_pr_ab_matrix(report, false);
    EXPECT_EQ(report.str(), "Presence-absence matrix:\n3 2\nt1 1 1 | 2\nt2 1 0 | 1\nt3 0 1 | 1\n"
                            "--------------------\nPartition coverage: 2 2 \n\n");
}

TEST(PresenceAbsenceMatrixFile, RefusesBadTables) {
    const std::string entry =
        "Could not read a matrix entry! For each species make sure there are as many entries as the number of "
        "partitions specified in the first line of the file. Moreover, presence-absence matrix should only "
        "contain 0, 1!";
    // A short row is not noticed by its length. In the table with a 1 and b 1 1, the second entry
    // of a is sought at the token b, which is no number, so the message is the one for an
    // unreadable entry. A missing row fails at its name instead.
    const std::pair<const char *, std::string> cases[] = {
        {"x 2", "The first line should start with a number of taxa followed by the number of partitions!"},
        {"2", "The first line should start with a number of taxa followed by the number of partitions!"},
        {"2 1\na 1", "Each line should start with a taxon name!"},
        {"1 2\na 1 2", "Error: The entry is greater than 1! Presence-absence matrix should only contain 0, 1!"},
        {"1 2\na 1 -1", "Error: A negative entry! Presence-absence matrix should only contain 0, 1!"},
        {"1 2\na 1 x", entry},
        {"2 2\na 1\nb 1 1", entry},
        {"-1 2", "The numbers of taxa and partitions must not be negative!"},
        {"2 -2\na\nb", "The numbers of taxa and partitions must not be negative!"},
        {"2 1\na 1\na 0", "Taxon a appears twice in the presence-absence matrix!"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read_error(c.first), c.second) << c.first;
}

TEST(PresenceAbsenceMatrixSummary, MissingShareOverlapAndSubTables) {
    EXPECT_EQ(read_matrix("2 2\na 1 1\nb 1 1").percent_missing(), 0.0);
    EXPECT_EQ(read_matrix("2 2\na 1 0\nb 1 1").percent_missing(), 25.0);

    // The pairs of loci share a, b, d, then b, d, e, then b, c, d, so each overlap is 3. The
    // diagonal stays 0 although each locus has four taxa, which makes every row sum 6.
    PresenceAbsenceMatrix m = read_matrix("5 3\na 1 1 0\nb 1 1 1\nc 0 1 1\nd 1 1 1\ne 1 0 1\n");
    m.getPartOverlapComplete();
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            int both = 0;
            for (int t = 0; t < 5; t++)
                both += m.pr_ab_matrix[t][i] && m.pr_ab_matrix[t][j];
            EXPECT_EQ(m.overlap_matrix[i][j], i == j ? 0 : both);
        }
    std::ostringstream overlap;
    m.print_overlap_matrix(overlap);
    EXPECT_EQ(overlap.str(), "\nPrinting matrix of partition overlap:\nPart 1: 0 3 3 | 6\nPart 2: 3 0 3 | 6\n"
                             "Part 3: 3 3 0 | 6\n\n");

    PresenceAbsenceMatrix sub;
    // The two lists fix the order of rows and columns in the result, not just the selection. Taxon
    // e has 1 0 1, so loci 2 and 0 give 1 1; taxon c has 0 1 1 and gives 1 0.
    IntVector loci{2, 0};
    m.getSubPrAbMatrix(std::vector<std::string>{"e", "c"}, &sub, &loci);
    EXPECT_EQ(sub.taxa_names, (std::vector<std::string>{"e", "c"}));
    EXPECT_EQ(sub.pr_ab_matrix, (std::vector<IntVector>{{1, 1}, {1, 0}}));
    EXPECT_EQ(sub.part_num, 2);

    PresenceAbsenceMatrix untouched;
    // The 7 is a marker. When none of the names is found, the call reports each one and must leave
    // its target alone, so the marker has to survive.
    untouched.taxa_num = 7;
    testing::internal::CaptureStdout();
    m.getSubPrAbMatrix(std::vector<std::string>{"x", "y"}, &untouched);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Taxon x is not found in the presence-absence matrix...\n"
              "Taxon y is not found in the presence-absence matrix...\n");
    EXPECT_EQ(untouched.taxa_num, 7);

    PresenceAbsenceMatrix twice;
    // The names are set directly because reading a table refuses a repeated taxon. The lookup
    // returns the first match, and -1 for an unknown name.
    twice.taxa_names = {"a", "b", "a"};
    EXPECT_EQ(twice.findTaxonID("a"), 0);
    EXPECT_EQ(twice.findTaxonID("z"), -1);
}

TEST(PresenceAbsenceMatrixOrder, InitialLocusAndInsertionOrder) {
    struct Case {
        const char *matrix;
        int m;
        int part_init;
        std::vector<std::string> init;
        std::vector<std::string> insert;
        int special, special_to_insert;
    };
    // Loci 0 and 2 cover four taxa of row sum above 1 each: the later one starts. f is only in
    // locus 1 and g only in locus 2, so g is special but already on the initial tree.
    const char *matrix = "7 3\na 1 1 1\nb 1 1 0\nc 1 0 1\nd 0 1 1\ne 1 0 1\nf 0 1 0\ng 0 0 1\n";
    // With m = 1, 7 - 1 = 6 taxa belong on the initial tree, so b joins the five of locus 2. With
    // m = 6 only one would belong there, fewer than those five, so the five stay. For m above 0
    // the result is -1 and special_taxa_to_insert is 0, even with f still to insert.
    const Case cases[] = {
        {matrix, 0, 2, {"a", "c", "d", "e", "g"}, {"b", "f"}, 2, 1},
        // Backward: the initial tree grows to all but m taxa...
        {matrix, 1, -1, {"a", "c", "d", "e", "g", "b"}, {"f"}, 2, 0},
        // ...and never takes every taxon when the initial locus alone holds more.
        {matrix, 6, -1, {"a", "c", "d", "e", "g"}, {"b", "f"}, 2, 0},
    };
    for (const Case &c : cases) {
        // The call leaves its counts in the matrix, so each case reads its own copy and no count
        // carries over.
        PresenceAbsenceMatrix m = read_matrix(c.matrix);
        std::vector<std::string> init, insert;
        testing::internal::CaptureStdout();
        EXPECT_EQ(m.getINFO_init_tree_taxon_order(init, insert, c.m), c.part_init);
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(init, c.init) << c.m;
        EXPECT_EQ(insert, c.insert) << c.m;
        EXPECT_EQ(m.special_taxa_num, c.special);
        EXPECT_EQ(m.special_taxa_to_insert, c.special_to_insert);
        // The console counts partitions from 1, so locus 2 appears as partition 3. The line is
        // expected for m = 0 and must be absent otherwise.
        EXPECT_EQ(console.find("Partition 3 is chosen for the initial tree.\n") != std::string::npos, c.m == 0);
    }

    // Stable ascending order of rank lists: (1,3), (1,2), (1,2) gives the second, third, first.
    IntVector ordered;
    PresenceAbsenceMatrix::orderTaxaByCoverage({10, 11, 12}, {{1, 3}, {1, 2}, {1, 2}}, ordered);
    EXPECT_EQ(ordered, (IntVector{11, 12, 10}));
}

TEST(PresenceAbsenceMatrixOrderDeathTest, TrivialTerraceAndUncoveredTaxonEndTheRun) {
    tavrin_clock::start();
    PresenceAbsenceMatrix last_covers = read_matrix("3 2\na 1 1\nb 0 1\nc 1 1\n");
    std::vector<std::string> init, insert;
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            run_as_entry([&] { last_covers.getINFO_init_tree_taxon_order(init, insert, 0); });
        },
        ::testing::ExitedWithCode(0), "");
    // A death test matches its pattern against stderr only, so the child sends cout there first.
    // The redirection happens in the child process and leaves the console of the test run as it
    // was.
    EXPECT_EXIT(
        {
            std::cout.rdbuf(std::cerr.rdbuf());
            run_as_entry([&] { last_covers.getINFO_init_tree_taxon_order(init, insert, 0); });
        },
        ::testing::ExitedWithCode(0), "At least one partition \\(partition 2\\) covers all taxa.");
    // No locus covers all three taxa here, so the run cannot end as a trivial terrace and has to
    // stop at b with code 2. The message counts taxa from 0, whereas the partition in the message
    // above is counted from 1.
    PresenceAbsenceMatrix uncovered = read_matrix("3 2\na 1 1\nb 0 0\nc 1 1\n");
    EXPECT_EXIT(
        {
            std::cout.rdbuf(std::cerr.rdbuf());
            run_as_entry([&] { uncovered.getINFO_init_tree_taxon_order(init, insert, 0); });
        },
        ::testing::ExitedWithCode(2),
        "ERROR: taxon 1 \\(b\\) is not covered by any partition \\(row sum = 0\\). Remove it from the dataset.");
}

TEST(PresenceAbsenceMatrixFile, OneLocusPerPartitionOfAnAlignment) {
    std::vector<Alignment *> parts;
    // Taxon x comes first in one alignment and second in the other, so rows can only be matched by
    // name. The rows follow the first appearance of each name: x, y, z.
    for (const std::vector<std::string> &names : {std::vector<std::string>{"x", "y"}, {"z", "x"}}) {
        auto *aln = new Alignment();
        for (const std::string &name : names)
            aln->addSeqName(name);
        parts.push_back(aln);
    }
    SuperAlignment alignment(parts);
    PresenceAbsenceMatrix m;
    m.get_from_alignment(alignment);
    EXPECT_EQ(m.taxa_names, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(m.pr_ab_matrix, (std::vector<IntVector>{{1, 1}, {1, 0}, {0, 1}}));
    EXPECT_EQ(m.part_num, 2);
}
