/*
 * Parses SETS blocks from small NEXUS texts and from one real data file, and compares the
 * resulting character sets and taxon sets with expected values. CHARSET commands add entries to
 * charsets in the order they are read. CHARPARTITION then finds those entries by name and fills in
 * model, tree length and grouping, so naming an undefined set is an error. TAXSET commands fill a
 * separate list, which does not carry over from one block to the next. Malformed commands have to
 * raise a syntax error, but a tree length that is not a number ends the process.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nclextra/msetsblock.h"
#include "tests/nclextra/nexus_input.h"

namespace {

using MSetsBlockTest = NexusInputTest;

std::string sets_block(const std::string &commands) { return "#NEXUS\nBEGIN SETS;\n" + commands + "\nEND;\n"; }

// An empty file or type means that the command gave none. The sites are the text as written, apart
// from blanks at its ends.
struct CharSetCase {
    const char *command;
    const char *name;
    const char *file;
    const char *type;
    const char *sites;
};

TEST_F(MSetsBlockTest, SplitsACharSetIntoFileTypeAndSites) {
    // The colon decides the split. Without one the whole text is sites, so p keeps its comma in
    // "1-100, 200-300" and g3 has other.fa as its sites, not as its file. With one, the text
    // before it is the file, and a comma after it parts the type from the sites: g1 gives
    // genes.phy, DNA and 1-300\3.
    const CharSetCase cases[] = {
        {"charset A = 1-10;", "A", "", "", "1-10"},
        {"CHARSET part_1 = aln.phy: *;", "part_1", "aln.phy", "", "*"},
        {"CHARSET p = 1-100, 200-300;", "p", "", "", "1-100, 200-300"},
        {"CharSet g1 = genes.phy: DNA, 1-300\\3;", "g1", "genes.phy", "DNA", "1-300\\3"},
        {"CHARSET g2 =\n  301-600  ;", "g2", "", "", "301-600"},
        {"CHARSET g3 = other.fa;", "g3", "", "", "other.fa"},
        {"CHARSET gene-2.b = 1-20\\2 5 7-.;", "gene-2.b", "", "", "1-20\\2 5 7-."},
        {"CHARSET c = codon.phy : CODON , 1-99 ;", "c", "codon.phy", "CODON", "1-99"},
    };
    for (const CharSetCase &c : cases) {
        SCOPED_TRACE(c.command);
        MSetsBlock sets;
        read(sets_block(c.command), {&sets});
        ASSERT_EQ(sets.charsets.size(), 1u);
        const CharSet &cs = *sets.charsets[0];
        EXPECT_EQ(cs.name, c.name);
        EXPECT_EQ(cs.alignment_file, c.file);
        EXPECT_EQ(cs.seq_type_name, c.type);
        EXPECT_EQ(cs.sites, c.sites);
        // A CHARSET alone leaves the fields that CHARPARTITION fills empty or zero.
        EXPECT_EQ(cs.model_name, "");
        EXPECT_EQ(cs.partition_set, "");
        EXPECT_EQ(cs.tree_length, 0.0);
    }
}

// Both vectors follow the order in which the sets are defined, not the order in the partition: the
// third case names p3 first, yet its model is the last entry. A set the partition does not name
// keeps an empty model and length 0.
struct PartitionCase {
    const char *command;
    std::vector<const char *> models; // of p1, p2, p3
    std::vector<double> tree_lengths;
};

TEST_F(MSetsBlockTest, CharPartitionGivesModelsAndTreeLengths) {
    // Braces mean different things on the two sides of the colon. In LG+C20{0.1,0.2} they belong
    // to the model, and the comma inside does not end the item; in p2{0.35} they hold the tree
    // length. An empty model before the colon and a comma before the closing semicolon are both
    // accepted.
    const PartitionCase cases[] = {
        {"CHARPARTITION mymodels = HKY+G: p1, GTR+F+I: p2{0.35};", {"HKY+G", "GTR+F+I", ""}, {0, 0.35, 0}},
        {"charpartition m = : p1;", {"", "", ""}, {0, 0, 0}},
        // blanks and comments between model tokens are dropped; underscores stay
        {"CHARPARTITION m = GTR + F [four rates] + G4 : p3, my_model: p1 { 1.5 } , ;",
         {"my_model", "", "GTR+F+G4"},
         {1.5, 0, 0}},
        {"CHARPARTITION m = LG+C20{0.1,0.2}: p2;", {"", "LG+C20{0.1,0.2}", ""}, {0, 0, 0}},
    };
    for (const PartitionCase &c : cases) {
        SCOPED_TRACE(c.command);
        MSetsBlock sets;
        read(sets_block(std::string("CHARSET p1 = 1-10;\nCHARSET p2 = 11-20;\nCHARSET p3 = 21-30;\n") + c.command),
             {&sets});
        ASSERT_EQ(sets.charsets.size(), 3u);
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            const CharSet &cs = *sets.charsets[i];
            EXPECT_EQ(cs.model_name, c.models[i]);
            EXPECT_DOUBLE_EQ(cs.tree_length, c.tree_lengths[i]);
        }
    }
    MSetsBlock sets;
    // The hyphen must stay part of the name in both commands, or the partition could not find
    // gene-2.
    read(sets_block("CHARSET p1 = 1-10;\nCHARSET gene-2 = 11-20;\nCHARPARTITION mymodels = HKY: p1, JC: gene-2;"),
         {&sets});
    EXPECT_EQ(sets.charsets[0]->partition_set, "mymodels");
    EXPECT_EQ(sets.charsets[1]->model_name, "JC");

    // an item naming several sets joins them into one partition of its model
    MSetsBlock grouped;
    read(sets_block("CHARSET p1 = 1-10;\nCHARSET gene-2 = 11-20;\nCHARSET p3 = 21-30;\n"
                    "CHARPARTITION m = HKY+G4: p3 gene-2{0.5}, JC: p1;"),
         {&grouped});
    // The first set named in the item leads the group. Here p3, at index 2, lists gene-2 and takes
    // the length 0.5 written after the last name, while gene-2 gets the model and the partition
    // name but no list of its own.
    EXPECT_EQ(grouped.charsets[2]->grouped_sets, std::vector<std::string>{"gene-2"});
    EXPECT_EQ(grouped.charsets[1]->model_name, "HKY+G4");
    EXPECT_EQ(grouped.charsets[1]->partition_set, "m");
    EXPECT_TRUE(grouped.charsets[1]->grouped_sets.empty());
    EXPECT_DOUBLE_EQ(grouped.charsets[2]->tree_length, 0.5);
    EXPECT_EQ(grouped.charsets[0]->model_name, "JC");
}

TEST_F(MSetsBlockTest, TaxSetCleansNamesAndKeepsHyphens) {
    MSetsBlock sets;
    read(sets_block("TAXSET clade = 'Homo sapiens' Pan_troglodytes;\n"
                    "taxset other_set = a-b c.d 'e/f' g|h;\n"
                    "TAXSET empty = ;"),
         {&sets});
    ASSERT_EQ(sets.getNSets(), 3);
    EXPECT_EQ(sets.sets[0]->name, "clade");
    // A blank inside a quoted name becomes an underscore and the quotes are dropped, so both
    // spellings of a name end up in the same form.
    EXPECT_EQ(sets.sets[0]->taxlist, (std::vector<std::string>{"Homo_sapiens", "Pan_troglodytes"}));
    EXPECT_EQ(sets.sets[1]->name, "other_set");
    EXPECT_EQ(sets.sets[1]->taxlist, (std::vector<std::string>{"a-b", "c.d", "e/f", "g|h"}));
    EXPECT_TRUE(sets.sets[2]->taxlist.empty());
    // findArea gives the position in the list, or -1 when no name matches in exact case.
    EXPECT_EQ(sets.findArea("other_set"), 1);
    EXPECT_EQ(sets.findArea("Other_set"), -1);

    std::ostringstream report;
    sets.Report(report);
    // Two blanks follow each name, the last one included, and an empty set still gets its line.
    EXPECT_EQ(report.str(), "Number of sets: 3\n"
                            "Set clade contains: Homo_sapiens  Pan_troglodytes  \n"
                            "Set other_set contains: a-b  c.d  e/f  g|h  \n"
                            "Set empty contains: \n");
}

TEST_F(MSetsBlockTest, SeveralBlocksAccumulateCharSetsButKeepTheLastTaxSets) {
    MSetsBlock sets;
    read("#NEXUS\nBEGIN SETS;\n CHARSET a = 1-5;\n TAXSET t1 = x y;\nEND;\n"
         "BEGIN SETS;\n CHARSET b = 6-9;\n CHARSET a = 10;\n TAXSET t2 = z;\n"
         " CHARPARTITION m = JC: a, K2P: b;\nEND;\n",
         {&sets});
    // The repeated name a is kept as a third entry and is not refused.
    ASSERT_EQ(sets.charsets.size(), 3u);
    EXPECT_EQ(sets.charsets[0]->sites, "1-5");
    // the first set of a name wins every lookup
    EXPECT_EQ(sets.findCharSet("a"), sets.charsets[0]);
    EXPECT_EQ(sets.findCharSet("A"), nullptr);
    EXPECT_EQ(sets.charsets[0]->model_name, "JC");
    EXPECT_EQ(sets.charsets[1]->model_name, "K2P");
    // The second a stays without a model, because JC went to the first entry of that name.
    EXPECT_EQ(sets.charsets[2]->model_name, "");
    // Only t2 is left: the taxon sets of the first block do not survive the second, while its
    // character sets do.
    ASSERT_EQ(sets.getNSets(), 1);
    EXPECT_EQ(sets.sets[0]->name, "t2");
}

// The 30 locus CHARSETs of the finch data (in its MRBAYES block), read as a SETS block: each
// must keep its name and range, and together they tile the 16119 sites.
TEST_F(MSetsBlockTest, ReadsTheLocusCharSetsOfRealData) {
    std::ifstream in(std::string(MORVANE_TEST_DATA) + "/finch.nex");
    std::string line, commands;
    std::vector<std::pair<std::string, std::string>> expected;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string keyword, name, equals, range;
        // Lines with fewer than four words, or with the keyword in other than capitals, are passed
        // over.
        if (words >> keyword >> name >> equals >> range && keyword == "CHARSET") {
            commands += line + "\n";
            // The range word may carry the closing semicolon, which is cut off. Without one, find
            // gives npos and the word stays whole.
            expected.push_back({name, range.substr(0, range.find(';'))});
        }
    }
    // This also guards the indexing below: if the data file cannot be opened, expected is empty
    // and the test stops here.
    ASSERT_EQ(expected.size(), 30u);
    MSetsBlock sets;
    read(sets_block(commands + "CHARPARTITION genes = " + expected[0].first + ", HKY+G: " + expected[1].first + ";"),
         {&sets});
    ASSERT_EQ(sets.charsets.size(), 30u);
    // Each range must start one past the end of the one before, so a gap or an overlap fails at
    // that set: after a range 1-500 the next has to start at 501. The last end, 16119, leaves
    // 16120.
    int next_site = 1;
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(sets.charsets[i]->name, expected[i].first);
        EXPECT_EQ(sets.charsets[i]->sites, expected[i].second);
        const std::string &sites = sets.charsets[i]->sites;
        EXPECT_EQ(std::stoi(sites.substr(0, sites.find('-'))), next_site);
        next_site = std::stoi(sites.substr(sites.find('-') + 1)) + 1;
    }
    EXPECT_EQ(next_site, 16120);
    // "locus097, HKY+G" is one model text up to the ':'
    EXPECT_EQ(sets.charsets[1]->model_name, expected[0].first + ",HKY+G");
    EXPECT_EQ(sets.charsets[1]->partition_set, "genes");
}

struct ErrorCase {
    const char *text;
    const char *message;
};

TEST_F(MSetsBlockTest, RefusesBadCommandsWithTheirMessages) {
    // Texts that break off before the semicolon reach the end of the input, where the token is
    // empty, so their messages have two blanks before "instead". CHARSET c 1-10 reports 1 and not
    // 1-10, since the hyphen ends the token there.
    const ErrorCase cases[] = {
        {"#NEXUS\nBEGIN SETS CHARSET a = 1;\nEND;", "Expecting ';' after SETS block name, but found CHARSET instead"},
        {"#NEXUS\nBEGIN SETS;\nEXSET e = 1-3;\nEND;", "Unknown command EXSET"},
        {"#NEXUS\nBEGIN SETS;\nTAXSET t a b;\nEND;", "Expecting '=', but found a instead"},
        {"#NEXUS\nBEGIN SETS;\nTAXSET t = a b", "Expecting ';' to terminate PARAMETERS command, but found  instead"},
        {"#NEXUS\nBEGIN SETS;\nCHARSET c 1-10;\nEND;", "Expecting '=', but found 1 instead"},
        {"#NEXUS\nBEGIN SETS;\nCHARSET c = 1-10", "Expecting ';' to terminate PARAMETERS command, but found  instead"},
        {"#NEXUS\nBEGIN SETS;\nCHARSET c = 1;\nCHARPARTITION m = JC: d;\nEND;", "CharSet d not found"},
        {"#NEXUS\nBEGIN SETS;\nCHARSET c = 1;\nCHARPARTITION m JC: c;\nEND;", "Expecting '=', but found JC instead"},
        {"#NEXUS\nBEGIN SETS;\nCHARSET c = 1;\nCHARPARTITION m = JC", "Expecting ':' or ',' but found  instead"},
        {"#NEXUS\nBEGIN SETS;\nCHARSET c = 1;\nCHARPARTITION m = JC: c{0.5 x;\nEND;",
         "Expecting '}', but found x instead"},
        // further names join their sets into the item: each must be defined
        {"#NEXUS\nBEGIN SETS;\nCHARSET c = 1;\nCHARPARTITION m = JC: c x;\nEND;", "CharSet x not found"},
        {"#NEXUS\nBEGIN SETS;\nCHARSET c = 1;\nCHARPARTITION m = JC: c c;\nEND;",
         "CharSet c is named twice in one CHARPARTITION item"},
        {"#NEXUS\nBEGIN SETS;\nCHARSET c = 1;\nCHARSET d = 2;\nCHARPARTITION m = JC: c d{0.5 x;\nEND;",
         "Expecting '}', but found x instead"},
        {"#NEXUS\nBEGIN SETS;\nCHARSET c = 1;\nCHARPARTITION m = JC: c,",
         "Expecting ';' to terminate CHARPARTITION command, but found  instead"},
        {"#NEXUS\nBEGIN SETS;\nEND x;", "Expecting ';' to terminate the ENDBLOCK command, but found x instead"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.text);
        // Each case needs a fresh block: character sets accumulate, so a d left by one case could
        // satisfy a lookup that another expects to fail.
        MSetsBlock sets;
        expectSyntaxError(c.text, {&sets}, c.message);
    }
}

TEST_F(MSetsBlockTest, TreeLengthThatIsNotANumberIsFatal) {
    MSetsBlock sets;
    std::string file = write(sets_block("CHARSET c = 1;\nCHARPARTITION m = JC: c{abc};"));
    // EXPECT_EXIT runs the read in a child process, so the exit with status 2 does not end the
    // test program, and the message is matched against what the child wrote to stderr.
    EXPECT_EXIT(read_nexus_file(file, {&sets}), ::testing::ExitedWithCode(2),
                literal("Expecting floating-point number, but found \"abc\" instead"));
}

} // namespace
