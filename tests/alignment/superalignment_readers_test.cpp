// Reading partition definitions: RAxML-style files, NEXUS SETS blocks, directories and comma
// lists, subsampling, the partition table and the thread strategy; finch read as a NEXUS file
// and as PHYLIP with a RAxML-style file gives the same partitions as cuts made here.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "tests/alignment/superalignment_test_support.h"
#include "utils/gzstream.h"
#include "utils/params.h"

namespace {

// Four taxa, 30 sites; t4 is all gaps in sites 1 to 5.
const std::vector<std::string> MAIN_ROWS = {
    "ACGTACGTTAGCATGCAATTCCGGTACGAT", "ACGTTCGTAAGCATCCAATGCCGTTACGTT",
    "AGGTACCTTAGGATGCTATTCAGGTTCGAA", "-----CGATAGCTTGCAAATCCGCTACCAT"};
const std::vector<std::string> MAIN_NAMES = {"t1", "t2", "t3", "t4"};

// Text of a PHYLIP file: row and column counts, then a name and a row per line. The width is taken
// from rows[0], so at least one row is needed and the others must be as long.
std::string phylip(const std::vector<std::string> &names, const std::vector<std::string> &rows) {
    std::ostringstream out;
    out << rows.size() << " " << rows[0].size() << "\n";
    for (size_t i = 0; i < rows.size(); i++)
        out << names[i] << "  " << rows[i] << "\n";
    return out.str();
}

// The 1-based sites of a list, cut from the rows as text.
std::vector<std::string> cut(const std::vector<std::string> &rows, const std::vector<int> &sites) {
    // Columns come out in the order of the list, not sorted. The texts go through normalised
    // because they are compared with what row_text gives.
    std::vector<std::string> out;
    for (const std::string &row : rows) {
        std::string text;
        for (int s : sites)
            text += row[s - 1];
        out.push_back(normalised(text));
    }
    return out;
}

std::vector<int> range(int from, int to, int step = 1) {
    // Both ends belong to the range as long as the step meets them: range(1, 30, 3) stops at 28.
    std::vector<int> sites;
    for (int s = from; s <= to; s += step)
        sites.push_back(s);
    return sites;
}

class PartitionReaderTest : public PartitionTest {
protected:
    void SetUp() override {
        PartitionTest::SetUp();
        Params::getInstance().aln_file = keep(file("main.phy", phylip(MAIN_NAMES, MAIN_ROWS)));
    }
    // Reads a RAxML-style definition with the given -m.
    std::unique_ptr<SuperAlignment> readRaxml(const std::string &text, const std::string &model = "") {
        // Params is global state: the definition is passed by file name and -m by model_name, and
        // both stay set after the call, as does anything a test changed before it.
        Params &params = Params::getInstance();
        params.partition_file = keep(file("parts.txt", text));
        params.model_name = model;
        return readPartitions();
    }
    void expectRows(Alignment *aln, const std::vector<std::string> &expected,
                    const std::vector<std::string> &names = MAIN_NAMES) {
        // A wrong row count ends this helper, since the loop would otherwise index past names and
        // expected. The caller goes on, because an ASSERT returns from its own function alone.
        ASSERT_EQ(aln->getNSeq(), static_cast<int>(names.size()));
        for (int row = 0; row < aln->getNSeq(); row++) {
            EXPECT_EQ(aln->getSeqName(row), names[row]);
            EXPECT_EQ(row_text(aln, row), expected[row]) << names[row];
        }
    }
};

TEST_F(PartitionReaderTest, RaxmlWordsGiveTypesAndModels) {
    // model_option is the value given for -m. states is 0 where the table makes no statement about
    // num_states, and that check is then skipped.
    struct Case {
        const char *word, *model_option, *model, *type;
        int states;
    } cases[] = {
        {"WAGF", "", "WAG+F", "AA", 0},
        {"DAYHOFF", "", "DAYHOFF", "AA", 0},
        {"LG4X", "", "LG4X", "AA", 0},
        {"JTTX", "", "JTT+FO", "AA", 0},
        {"ASC_DNA", "", "GTR+ASC", "DNA", 0},
        {"DNAF", "", "GTR+F", "DNA", 0},
        {"BIN", "", "GTR2", "BIN", 0},
        {"MULTI", "", "MK", "MORPH", 0},
        {"MORPH", "", "MK", "MORPH", 0},
        {"MORPH{32}", "", "MK", "MORPH", 32},
        {"[myfile]", "", "myfile", "AA", 0},
        {"CODON_GY", "", "GY", "CODON_GY", 0},
        {"LG+G4", "", "LG+G4", "AA", 0},
        // the rate part of -m follows every other suffix
        {"ASC_DNAF", "GTR+I+G", "GTR+F+ASC+I+G", "DNA", 0},
        {"WAG", "GTR*H4", "WAG*H4", "AA", 0},
        {"DNA", "GTR", "GTR", "DNA", 0},
    };
    // Where a rate part comes from -m, the word still supplies the model and its suffixes.
    // ASC_DNAF with GTR+I+G gives GTR, then +F and +ASC from the word, then +I+G; WAG with GTR*H4
    // keeps WAG and takes *H4.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        auto super = readRaxml(std::string(c.word) + ", p1 = 6-10\n", c.model_option);
        ASSERT_EQ(super->partitions.size(), 1u);
        Alignment *part = super->partitions[0];
        EXPECT_EQ(part->model_name, c.model);
        EXPECT_EQ(part->seq_type_name, c.type);
        EXPECT_EQ(part->name, "p1");
        EXPECT_EQ(part->sites, "6-10");
        EXPECT_EQ(part->alignment_file, "");
        if (c.states) {
            EXPECT_EQ(part->num_states, c.states);
        }
    }
}

TEST_F(PartitionReaderTest, SiteListsCutTheNamedColumns) {
    // The expected columns are written out without the reader's help: a comma or a blank separates
    // ranges, \3 takes every third site from the start (1, 4, up to 28), and a dot as range end
    // means the last site, 30.
    struct Case {
        const char *sites;
        std::vector<int> expected;
    } cases[] = {
        {"1-10, 21-30", [] { auto a = range(1, 10), b = range(21, 30); a.insert(a.end(), b.begin(), b.end()); return a; }()},
        {"1-10 21-30", [] { auto a = range(1, 10), b = range(21, 30); a.insert(a.end(), b.begin(), b.end()); return a; }()},
        {"1-30\\3", range(1, 28, 3)},
        {"5-.", range(5, 30)},
        {"7", {7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sites);
        auto super = readRaxml(std::string("DNA, p = ") + c.sites + "\n");
        expectRows(super->partitions[0], cut(MAIN_ROWS, c.expected));
    }
    // a taxon that is all gaps in a partition is dropped from it (and kept with -keep_empty_seq)
    auto super = readRaxml("DNA, head = 1-5\nDNA, tail = 6-30\n");
    expectRows(super->partitions[0], cut({MAIN_ROWS[0], MAIN_ROWS[1], MAIN_ROWS[2]}, range(1, 5)),
               {"t1", "t2", "t3"});
    expectRows(super->partitions[1], cut(MAIN_ROWS, range(6, 30)));
    // The switch takes effect on loading, so the definition must be read again to see t4 stay with
    // its five gaps.
    Params::getInstance().remove_empty_seq = false;
    super = readRaxml("DNA, head = 1-5\n");
    EXPECT_EQ(super->partitions[0]->getNSeq(), 4);
}

TEST_F(PartitionReaderTest, RaxmlRecordsAndLineEnds) {
    // Each record names ten sites, so a stray carriage return or an empty last line must add no
    // record and change no width. The last case breaks the line before the comma and still reads
    // as one record, whereas a break inside the word (DNA, then F) is refused in a later test.
    struct Case {
        const char *what, *text;
        std::vector<std::string> names;
    } cases[] = {
        {"no final line end", "DNA, a = 1-10\nDNA, b = 11-20", {"a", "b"}},
        {"final empty line", "DNA, a = 1-10\nDNA, b = 11-20\n\n", {"a", "b"}},
        {"carriage returns", "DNA, a = 1-10\r\nDNA, b = 11-20\r\n", {"a", "b"}},
        {"model over two lines", "DNA\n, a = 1-10\n", {"a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto super = readRaxml(c.text);
        ASSERT_EQ(super->partitions.size(), c.names.size());
        for (size_t i = 0; i < c.names.size(); i++) {
            EXPECT_EQ(super->partitions[i]->name, c.names[i]);
            EXPECT_EQ(super->partitions[i]->getNSite(), 10);
        }
    }
}

TEST_F(PartitionReaderTest, RaxmlErrorsStopTheRun) {
    const std::string morph =
        literal("Please use MORPH{<#STATE>} to specify the number of states for MORPH. <#STATE> should be "
                "positive and no greater than 32.");
    // message is used as a regular expression, so texts holding braces, brackets or other special
    // signs go through literal().
    struct Case {
        const char *text;
        std::string message;
    } cases[] = {
        {"MORPH{0}, p = 1-10\n", morph},
        {"MORPH{33}, p = 1-10\n", morph},
        {"MORPH[4], p = 1-10\n", morph},
        {"[myfile, p = 1-10\n", literal("User-defined protein model should be [myProtenSubstitutionModelFileName]")},
        {" , p = 1-10\n", "Please give model names in partition file!"},
        {"DNA, = 1-10\n", "Please give partition names in partition file!"},
        {"DNA, p1 = \n", "Please specify alignment positions for partitionp1"},
        {"", "No partition found"},
        {"DNA, p = 1-10\nDNA, p = 11-20\n", "Duplicated partition name p"},
        {"DNA, p = 0-5\n", "Negative site ID"},
        {"DNA, p = 10-5\n", "Wrong range"},
        {"DNA, p = 1-31\n", "Too large site ID"},
        // numbers past the int range would wrap into valid looking sites and steps
        {"DNA, p = 4294967297-4294967300\n", "Site ID 4294967297 is out of range"},
        {"DNA, p = 1-2147483648\n", "Site ID 2147483648 is out of range"},
        {"DNA, p = 1-10\\4294967297\n", "Step size 4294967297 is out of range"},
        {"DNA, p = 1-10\\99999999999999999999\n", "Step size 99999999999999999999 is out of range"},
        {"DNA, p = -4294967295-3\n", "Site ID -4294967295 is out of range"},
    };
    // In 32 bits 4294967297 would become 1, 4294967300 would become 4 and -4294967295 would become
    // 1, which are all plausible sites of this alignment. 2147483648 is one more than the largest
    // int, and the number of twenty nines does not fit 64 bits either.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EXIT(readRaxml(c.text), ::testing::ExitedWithCode(2), c.message);
    }
    // A RAxML-style definition holds site numbers but no data, so without -s there is nothing to
    // cut from.
    Params::getInstance().aln_file = nullptr;
    EXPECT_EXIT(readRaxml("DNA, p = 1-10\n"), ::testing::ExitedWithCode(2),
                "Please supply an alignment with -s option");
}

// A line that is no whole record would otherwise be glued to its neighbour, its sites lost.
TEST_F(PartitionReaderTest, RaxmlLinesThatAreNoWholeRecordStopTheRun) {
    struct Case {
        const char *text;
        int line;
        const char *shown;
    } cases[] = {
        {"DNA, p1 1-10\nDNA, p2 = 11-20\n", 1, "DNA, p1 1-10"},
        {"DNA, p1 1-10\r\nDNA, p2 = 11-20\r\n", 1, "DNA, p1 1-10"},
        {"DNA, p1 = 1-10\nDNA p2 = 11-20\nDNA, p3 = 21-30\n", 2, "DNA p2 = 11-20"},
        {"DNA, p1 = 1-10\nDNA p2 = 11-20\n", 2, "DNA p2 = 11-20"},
        {"DNA, p1 = 1-10\n\nDNA, p2 11-20", 3, "DNA, p2 11-20"},
        {"notes\nDNA, p1 = 1-10\n", 1, "notes"},
        {"DNA\nF, p1 = 1-10\n", 1, "DNA"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The expression demands a line end right after the shown text, so a carriage return left
        // in the message, or text glued on from the next line, would not match.
        EXPECT_EXIT(readRaxml(c.text), ::testing::ExitedWithCode(2),
                    "Line " + std::to_string(c.line) + " of partition file .*parts.txt is not of the form " +
                        literal("\"TYPE, NAME = SITES\": ") + literal(c.shown) + "\n");
    }
}

// A site in two partitions, or twice in one, would count twice in the likelihood.
TEST_F(PartitionReaderTest, SharedSitesStopTheRun) {
    Params &params = Params::getInstance();
    const std::string gene = file("gene.phy", phylip({"g1", "g2", "g3"}, {"ACGTAC", "ACGAAC", "TCGTAC"}));
    const std::string sets = "#nexus\nbegin sets;\n";
    // Shared sites that adjoin are written as a range (9-12), others one by one: 1-30 in steps of
    // 3 meets 4-10 at 4, 7 and 10. Two partitions sharing the 15 odd sites list the first ten and
    // then dots.
    struct Case {
        const char *what;
        std::string text, message;
    } cases[] = {
        {"RAxML ranges", "DNA, p1 = 1-12\nDNA, p2 = 9-20\n", "Partitions p1 and p2 share sites 9-12; "},
        {"RAxML steps", "DNA, a = 1-30\\3\nDNA, b = 4-10\n", "Partitions a and b share sites 4 7 10; "},
        {"RAxML third partition", "DNA, a = 1-5\nDNA, b = 6-10\nDNA, c = 10-12\n",
         "Partitions b and c share sites 10; "},
        {"RAxML many ranges", "DNA, a = 1-30\nDNA, b = 1-30\\2\n", "share sites 1 3 5 7 9 11 13 15 17 19 ...; "},
        {"RAxML within one", "DNA, p1 = 1-10 5-6\n", "Partition p1 names sites 5-6 more than once"},
        {"SETS", sets + "charset a = 1-10;\ncharset b = 10-20 25;\ncharset c = 21-30;\nend;\n",
         "Partitions a and b share sites 10; a site may belong to one partition only"},
        {"SETS chosen by CHARPARTITION",
         sets + "charset a = 1-10;\ncharset b = 11-30;\ncharset c = 20-30;\n"
                "charpartition p = GTR: c, HKY: a, HKY: b;\nend;\n",
         "Partitions b and c share sites 20-30; "},
        {"SETS of one file", sets + "charset a = " + gene + ": *;\ncharset b = " + gene + ": 2-3;\nend;\n",
         "Partitions a and b share sites 2-3 of .*/gene\\.phy; "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        params.partition_file = keep(file(c.text[0] == '#' ? "sets.nex" : "parts.txt", c.text));
        EXPECT_EXIT(readPartitions(), ::testing::ExitedWithCode(2), c.message);
    }
    // sets that overlap but are not both chosen, and the same sites of two files, are fine
    const std::string copy = file("copy.phy", phylip({"g1", "g2", "g3"}, {"ACGTAC", "ACGAAC", "TCGTAC"}));
    // gene.phy and copy.phy hold the same rows, so this passes only if a site is identified by its
    // file and not by its content.
    params.partition_file =
        keep(file("sets.nex", sets + "charset a = 1-10;\ncharset all = 1-30;\ncharset b = 11-30;\ncharset g = " + gene +
                                  ": 1-6;\ncharset h = " + copy +
                                  ": 1-6;\ncharpartition p = GTR: a, HKY: b, JC: g, JC: h;\nend;\n"));
    auto super = readPartitions();
    ASSERT_EQ(super->partitions.size(), 4u);
    EXPECT_EQ(super->partitions[0]->getNSite() + super->partitions[1]->getNSite(), 30);
}

// Codon sites count codons; the shared sites are named as the nucleotide positions written.
TEST_F(PartitionReaderTest, SharedCodonsAreNamedInNucleotidePositions) {
    Params &params = Params::getInstance();
    params.aln_file = keep(file("codons.phy", phylip({"c1", "c2", "c3"}, {"ATGAAACCCGGGTTT", "ATGAAGCCAGGATTC",
                                                                         "ATGAAACCTGGCTTA"})));
    params.sequence_type = keep("CODON");
    // Sites 1-9 are codons 1 to 3 and sites 7-15 codons 3 to 5. They meet in codon 3, which the
    // message has to give as nucleotides 7-9.
    EXPECT_EXIT(readRaxml("CODON, a = 1-9\nCODON, b = 7-15\n"), ::testing::ExitedWithCode(2),
                "Partitions a and b share sites 7-9; ");
}

// A file read as codons by one set and as nucleotides by another: the sets meet where their
// nucleotides do, whichever comes first.
TEST_F(PartitionReaderTest, CodonAndDnaSetsOfOneFileMeetInNucleotides) {
    Params &params = Params::getInstance();
    const std::string gene = file("gene.phy", phylip({"g1", "g2", "g3"}, {"ATGAAACCCGGGTTT", "ATGAAGCCAGGATTC",
                                                                           "ATGAAACCTGGCTTA"}));
    auto sets = [&](const std::string &first, const std::string &second) {
        return keep(file("sets.nex", "#nexus\nbegin sets;\n  charset x = " + gene + ": " + first +
                                         ";\n  charset y = " + gene + ": " + second + ";\nend;\n"));
    };
    // Codons cover their nucleotides: 4-15 read as codons is codons 2 to 5, which meets DNA sites
    // 1-6 in 4-6. A DNA set of site 8 alone falls inside codon 3 (7-9) and shares just that one
    // nucleotide.
    const struct {
        const char *first, *second, *shared;
    } overlapping[] = {{"DNA, 1-6", "CODON, 4-15", "4-6"},
                       {"CODON, 1-6", "DNA, 4-15", "4-6"},
                       {"CODON, 1-9", "DNA, 8", "8"}};
    for (const auto &c : overlapping) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        params.partition_file = sets(c.first, c.second);
        EXPECT_EXIT(readPartitions(), ::testing::ExitedWithCode(2),
                    "Partitions x and y share sites " + std::string(c.shared) + " of .*/gene\\.phy; ");
    }
    for (const auto &pair : {std::make_pair("DNA, 1-6", "CODON, 7-15"), std::make_pair("CODON, 1-6", "DNA, 7-15")}) {
        SCOPED_TRACE(std::string(pair.first) + " / " + pair.second);
        params.partition_file = sets(pair.first, pair.second);
        auto super = readPartitions();
        ASSERT_EQ(super->partitions.size(), 2u);
        // Widths depend on how the range is read: as codons 1-6 is 2 sites and 7-15 is 3, as
        // nucleotides they are 6 and 9. The order of the two definitions is kept.
        const bool codon_first = std::string(pair.first).compare(0, 5, "CODON") == 0;
        EXPECT_EQ(super->partitions[0]->getNSite(), codon_first ? 2 : 6);
        EXPECT_EQ(super->partitions[1]->getNSite(), codon_first ? 9 : 3);
    }
}

// ------------------------------------------------------------------ NEXUS SETS blocks

TEST_F(PartitionReaderTest, NexusSetsChooseTheirCharSets) {
    Params &params = Params::getInstance();
    // without a CHARPARTITION every set is used, with -m as model
    params.model_name = "HKY";
    params.partition_file = keep(file("sets.nex", "#nexus\nbegin sets;\n  charset a = 1-10;\n"
                                                  "  charset b = 11-20 25;\n  charset c = 21-24\\2;\nend;\n"));
    auto super = readPartitions();
    EXPECT_NE(console.find("NOTE: No CharPartition defined, use all CharSets\n\nLoading 3 partitions...\n"),
              std::string::npos)
        << console;
    ASSERT_EQ(super->partitions.size(), 3u);
    expectRows(super->partitions[1], cut(MAIN_ROWS, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 25}));
    // 21-24 in steps of 2 takes 21 and 23; 25 would be the next and lies outside.
    expectRows(super->partitions[2], cut(MAIN_ROWS, {21, 23}));
    for (Alignment *part : super->partitions)
        EXPECT_EQ(part->model_name, "HKY");
    // a CHARPARTITION naming two of three sets reads those two, in CHARSET order
    params.partition_file = keep(file("sets2.nex", "#nexus\nbegin sets;\n  charset a = 1-10;\n"
                                                   "  charset b = 11-20;\n  charset c = 21-30;\n"
                                                   "  charpartition mine = WAG+G4: c, GTR+F+G4: a {0.5};\nend;\n"));
    super = readPartitions();
    // The number in the message is that of the three CHARSETs in the block, though the
    // charpartition picks two of them.
    EXPECT_NE(console.find("Loading 3 partitions..."), std::string::npos);
    EXPECT_EQ(console.find("NOTE: No CharPartition"), std::string::npos);
    ASSERT_EQ(super->partitions.size(), 2u);
    // The charpartition names c first, yet a comes out first and with the model and the {0.5} tree
    // length written for it, so models are matched to sets by name and not by position.
    EXPECT_EQ(super->partitions[0]->name, "a");
    EXPECT_EQ(super->partitions[0]->model_name, "GTR+F+G4");
    EXPECT_EQ(super->partitions[0]->partition_set, "");
    EXPECT_DOUBLE_EQ(super->partitions[0]->tree_length, 0.5);
    EXPECT_EQ(super->partitions[1]->name, "c");
    EXPECT_EQ(super->partitions[1]->model_name, "WAG+G4");
    expectRows(super->partitions[1], cut(MAIN_ROWS, range(21, 30)));
}

TEST_F(PartitionReaderTest, NexusSetsReadFilesOfTheirOwn) {
    Params &params = Params::getInstance();
    const std::vector<std::string> gene_rows = {"ACGTAC", "ACGAAC", "TCGTAC"};
    const std::string gene = file("gene.phy", phylip({"g1", "g2", "g3"}, gene_rows));
    const std::string other = file("other.phy", phylip({"g1", "g2", "g3"}, gene_rows));
    // a whole file, a file's sites, and a codon set cut and translated
    params.partition_file = keep(file("sets.nex", "#nexus\nbegin sets;\n  charset whole = " + gene +
                                                      ": * ;\n  charset some = " + other + ": 2-4;\n"
                                                      "  charset cod = CODON, 1-12;\nend;\n"));
    auto super = readPartitions();
    ASSERT_EQ(super->partitions.size(), 3u);
    expectRows(super->partitions[0], cut(gene_rows, range(1, 6)), {"g1", "g2", "g3"});
    EXPECT_EQ(super->partitions[0]->alignment_file, gene);
    expectRows(super->partitions[1], cut(gene_rows, range(2, 4)), {"g1", "g2", "g3"});
    Alignment *codon = super->partitions[2];
    EXPECT_EQ(codon->seq_type, PML::SEQ_CODON);
    EXPECT_EQ(codon->getNSite(), 4);
    // t4 is all gaps up to site 5: its first two codons are unknown, the others are kept
    std::vector<std::string> codons = cut(MAIN_ROWS, range(1, 12));
    // Sites 4 to 6 of t4 are --C, an incomplete codon. It carries a nucleotide in the text but has
    // to read as unknown, so the first six letters become gaps before comparing.
    codons[3].replace(0, 6, "------");
    expectRows(codon, codons);
    // Taxa are joined by name over the partitions: t1 to t4 from the main alignment and g1 to g3,
    // which both gene files share, make 7.
    EXPECT_EQ(super->getNSeq(), 7);

    // without -s and without a DATA block, a set's value may be just a file name
    params.aln_file = nullptr;
    params.partition_file = keep(file("files.nex", "#nexus\nbegin sets;\n  charset g = " + gene + ";\nend;\n"));
    super = readPartitions();
    expectRows(super->partitions[0], cut(gene_rows, range(1, 6)), {"g1", "g2", "g3"});
}

TEST_F(PartitionReaderTest, NexusSetErrorsStopTheRun) {
    Params &params = Params::getInstance();
    struct Case {
        const char *sets;
        bool with_alignment;
        std::string message;
    } cases[] = {
        {"charset a = *;", true, "Empty position range for partition a"},
        {"charset a = 1-10; charset a = 11-20;", true, "Duplicated partition name a"},
        {"charset a = MORPH{40}, 1-10;", true, literal("Please use MORPH{<#STATE>}")},
        {"charset a = FOO, 1-10;", true, "Unknown sequence type FOO"},
        {"charset a = 1-10; charpartition p = GTR: b;", true, "CharSet b not found"},
        {"charset a = 1-10\\2147483648;", true, "Step size 2147483648 is out of range"},
        {"charset a = 4294967297;", true, "Site ID 4294967297 is out of range"},
        {"end;", true, literal("No partition found in SETS block. An example syntax looks like: \n#nexus\nbegin sets;")},
    };
    // Each text is placed inside an opened SETS block. The last one closes the block straight
    // away, so it holds no CHARSET and the error shows the syntax expected.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sets);
        params.partition_file = keep(file("bad.nex", std::string("#nexus\nbegin sets;\n") + c.sets + "\nend;\n"));
        EXPECT_EXIT(readPartitions(), ::testing::ExitedWithCode(2), c.message);
    }
}

// Every form of definition, and every file it names, may be gzip-compressed and may start
// with a UTF-8 byte-order mark: each variant reads the partitions of the plain form.
TEST_F(PartitionReaderTest, EveryFormReadsCompressedFilesAndByteOrderMarks) {
    Params &params = Params::getInstance();
    const std::string bom = "\xef\xbb\xbf";
    auto write = [&](const std::string &name, const std::string &text, bool gzip, bool mark) {
        // The path returned includes .gz, so definitions that name other files point to the
        // variant just written.
        const std::string where = path(name + (gzip ? ".gz" : ""));
        // The mark goes in before compression, so in a .gz file it is the start of the unpacked
        // text and not of the file.
        const std::string bytes = (mark ? bom : "") + text;
        if (gzip) {
            ogzstream out(where.c_str());
            out << bytes;
            // Closing flushes the compressor; the file must be complete before its path is handed
            // to a reader.
            out.close();
        } else {
            write_raw(where, bytes);
        }
        return where;
    };
    // with_alignment says whether main.phy is given as -s beside the definition; the other forms
    // bring their data along or name files.
    struct Form {
        const char *what;
        bool with_alignment;
        // writes the definition (and its files) and returns the partition option's value
        std::function<std::string(bool, bool)> make;
    };
    const std::string gene_a = "3 4\ng1  ACGT\ng2  ACGA\ng3  TCGT\n";
    const std::string gene_b = ">g1\nACG\n>g2\nACA\n>g3\nTCG\n";
    const std::vector<Form> forms = {
        {"RAxML-style", true,
         [&](bool gz, bool mark) { return write("parts.txt", "DNA, a = 1-10\nDNA, b = 11-30\n", gz, mark); }},
        {"SETS block", true,
         [&](bool gz, bool mark) {
             return write("sets.nex", "#nexus\nbegin sets;\n charset a = 1-10;\n charset b = 11-30;\nend;\n", gz,
                          mark);
         }},
        {"SETS block with its data", false,
         [&](bool gz, bool mark) {
             return write("data.nex",
                          "#nexus\nbegin data; dimensions ntax=3 nchar=30; format datatype=dna; matrix\n"
                          "x ACGTACGTTAGCATGCAATTCCGGTACGAT\ny ACGTTCGTAAGCATCCAATGCCGTTACGTT\n"
                          "z AGGTACCTTAGGATGCTATTCAGGTTCGAA\n;\nend;\n"
                          "begin sets;\n charset a = 1-10;\n charset b = 11-30;\nend;\n",
                          gz, mark);
         }},
        {"SETS block naming files", false,
         [&](bool gz, bool mark) {
             const std::string a = write("a.phy", gene_a, gz, mark), b = write("b.fa", gene_b, gz, mark);
             return write("files.nex", "#nexus\nbegin sets;\n charset a = " + a + ": *;\n charset b = " + b +
                                           ": 1-3;\nend;\n",
                          gz, mark);
         }},
        {"folder", false,
         [&](bool gz, bool mark) {
             // The folder is emptied for each variant: the files have different names with and
             // without .gz, and a left-over a.phy would lie beside a.phy.gz as a further
             // alignment.
             std::filesystem::remove_all(path("loci"));
             std::filesystem::create_directory(path("loci"));
             write("loci/a.phy", gene_a, gz, mark);
             write("loci/b.fa", gene_b, gz, mark);
             return path("loci");
         }},
        {"comma list", false,
         [&](bool gz, bool mark) { return write("a.phy", gene_a, gz, mark) + "," + write("b.fa", gene_b, gz, mark); }},
    };
    for (const Form &form : forms) {
        SCOPED_TRACE(form.what);
        // Variant 0, plain and without a mark, runs first and fills this with the taxon and site
        // counts that the other three must reproduce.
        std::vector<std::pair<int, int>> plain;
        for (int variant = 0; variant < 4; variant++) {
            // Bit 0 of variant is compression and bit 1 the mark, so 3 is a compressed file with a
            // mark.
            const bool gz = variant & 1, mark = variant & 2;
            SCOPED_TRACE(std::string(gz ? "gzip " : "plain ") + (mark ? "with mark" : "without mark"));
            params.aln_file = form.with_alignment ? keep(write("main.phy", phylip(MAIN_NAMES, MAIN_ROWS), gz, mark))
                                                  : nullptr;
            params.partition_file = keep(form.make(gz, mark));
            auto super = readPartitions();
            std::vector<std::pair<int, int>> shape;
            for (Alignment *part : super->partitions) {
                shape.emplace_back(part->getNSeq(), part->getNSite());
                // A mark read as text would stick to the first word of a file. The counts of taxa
                // and sites could miss that, so the type, the name and the model are checked as
                // well.
                EXPECT_EQ(part->seq_type, PML::SEQ_DNA);
                EXPECT_EQ(part->name.find(bom), std::string::npos) << part->name;
                EXPECT_EQ(part->model_name.find(bom), std::string::npos) << part->model_name;
            }
            ASSERT_EQ(shape.size(), 2u);
            if (variant == 0)
                plain = shape;
            EXPECT_EQ(shape, plain);
        }
    }
}

// ------------------------------------------------------------------ subsampling and threads

TEST_F(PartitionReaderTest, SubsamplingKeepsADrawnSetInFileOrder) {
    Params &params = Params::getInstance();
    const std::string five = "DNA, a = 1-6\nDNA, b = 7-12\nDNA, c = 13-18\nDNA, d = 19-24\nDNA, e = 25-30\n";
    auto names = [&](int k, int seed) {
        // The sign of k selects the side of the draw: with five partitions, 2 keeps the two drawn
        // and -2 keeps the three others.
        params.subsampling = k;
        params.subsampling_seed = seed;
        auto super = readRaxml(five);
        std::vector<std::string> kept;
        for (Alignment *part : super->partitions)
            kept.push_back(part->name);
        return kept;
    };
    for (int seed : {1, 77, 2026}) {
        SCOPED_TRACE(seed);
        std::vector<std::string> two = names(2, seed);
        EXPECT_NE(console.find("Random subsampling 2 partitions (seed: " + std::to_string(seed) + ")..."),
                  std::string::npos);
        ASSERT_EQ(two.size(), 2u);
        // The names a to e follow file order, so a smaller first name shows that the drawn
        // partitions are back in that order.
        EXPECT_LT(two[0], two[1]);
        EXPECT_EQ(names(2, seed), two);
        // the same draw, inverted
        std::vector<std::string> three = names(-2, seed);
        EXPECT_NE(console.find("Random subsampling 3 partitions"), std::string::npos);
        // Three names and two names that unite to all five cannot overlap, so the negative count
        // gives exactly the partitions that the positive one left out.
        std::set<std::string> all(three.begin(), three.end());
        all.insert(two.begin(), two.end());
        EXPECT_EQ(three.size(), 3u);
        EXPECT_EQ(all.size(), 5u);
    }
    // Five in either direction would keep or drop everything; with five partitions the limit is 4.
    for (int k : {5, -5}) {
        params.subsampling = k;
        EXPECT_EXIT(readRaxml(five), ::testing::ExitedWithCode(2),
                    "--subsample must be between -4 and 4");
    }
}

TEST_F(PartitionReaderTest, ThreadStrategyFollowsThePartitionCount) {
    Params &params = Params::getInstance();
    const std::string three = "DNA, a = 1-10\nDNA, b = 11-20\nDNA, c = 21-30\n";
    // Eight threads for three partitions would leave five without a partition, so the count is cut
    // to three in the global parameter.
    params.num_threads = 8;
    readRaxml(three);
    EXPECT_EQ(params.num_threads, 3);
    const std::string tail = "Info: multi-threading strategy over partitions and number of threads is changed to 3\n\n"
                             "Note: For long partitions, you can use --parallel-over-sites option to force\n"
                             "      multi-threading strategy over alignment sites and utilise all the threads.\n"
                             "      However, parallelisation over sites will have adverse effect on short partitions.\n";
    // The length is tested first, since the subtraction below is unsigned and would wrap on a
    // shorter console text.
    ASSERT_GE(console.size(), tail.size());
    EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
    // The call before lowered num_threads to 3, so 8 is set again; with 3 threads for 3 partitions
    // the test could not show that this mode leaves the number alone.
    params.num_threads = 8;
    params.parallel_over_sites = true;
    readRaxml(three);
    EXPECT_EQ(params.num_threads, 8);
    // 52 is the length of the expected line with its line end.
    EXPECT_EQ(console.substr(console.size() - 52), "Info: multi-threading strategy over alignment sites\n");
    params.num_threads = 1;
    readRaxml(three);
    // One thread leaves no strategy to choose: the output ends with a blank line instead of an
    // Info line, even though parallel_over_sites is still set.
    EXPECT_EQ(console.substr(console.size() - 2), "\n\n");
}

// ------------------------------------------------------------------ finch in two forms, and as files

class FinchTest : public PartitionTest {
protected:
    void SetUp() override {
        PartitionTest::SetUp();
        // The fixture reads finch with plain streams, apart from the readers under test, so that
        // the expected texts are cut independently. It needs one name and one unbroken row per
        // taxon.
        std::ifstream in(std::string(MORVANE_TEST_DATA) + "/mb_finch.phy");
        int ntaxa = 0, nsites = 0;
        in >> ntaxa >> nsites;
        for (int i = 0; i < ntaxa; i++) {
            std::string name, row;
            in >> name >> row;
            names.push_back(name);
            rows.push_back(row);
        }
        std::ifstream part(std::string(MORVANE_TEST_DATA) + "/mb_finch.part");
        std::string line;
        while (std::getline(part, line)) {
            // The first five characters, the type DNA with its comma and blank, are skipped and
            // the name runs to the next blank. A line such as DNA, x = 1-10 gives x, 1 and 10, as
            // %d passes over the blank after the equals sign.
            std::string name = line.substr(5, line.find(' ', 5) - 5);
            int from = 0, to = 0;
            std::sscanf(line.c_str() + line.find('=') + 1, "%d-%d", &from, &to);
            loci.push_back({name, from, to});
        }
    }
    // Each partition: its name, and the taxa not all gaps there with their cut text.
    void expectLoci(SuperAlignment &super) {
        ASSERT_EQ(super.partitions.size(), loci.size());
        // Partitions are looked up by name, so a reader may deliver them in another order than the
        // .part file.
        std::map<std::string, Alignment *> by_name;
        for (Alignment *part : super.partitions)
            by_name[part->name] = part;
        for (const Locus &locus : loci) {
            SCOPED_TRACE(locus.name);
            ASSERT_TRUE(by_name.count(locus.name));
            Alignment *part = by_name[locus.name];
            std::vector<std::string> taxa, texts;
            for (size_t i = 0; i < rows.size(); i++) {
                // Locus bounds are 1-based and include both ends: sites 11-20 become offset 10 and
                // length 10.
                std::string text = normalised(rows[i].substr(locus.from - 1, locus.to - locus.from + 1));
                // A taxon with gaps alone in a locus is left out of the expectation, as the reader
                // drops it there.
                if (text.find_first_not_of('-') != std::string::npos) {
                    taxa.push_back(names[i]);
                    texts.push_back(text);
                }
            }
            ASSERT_EQ(part->getNSeq(), static_cast<int>(taxa.size()));
            for (int r = 0; r < part->getNSeq(); r++) {
                EXPECT_EQ(part->getSeqName(r), taxa[r]);
                EXPECT_EQ(row_text(part, r), texts[r]);
            }
        }
    }
    struct Locus {
        std::string name;
        int from, to;
    };
    std::vector<std::string> names, rows;
    std::vector<Locus> loci;
};

TEST_F(FinchTest, NexusAndRaxmlFormsGiveTheSameLoci) {
    Params &params = Params::getInstance();
    params.partition_file = keep(std::string(MORVANE_TEST_DATA) + "/finch_sets.nex");
    auto nexus = readPartitions();
    EXPECT_NE(console.find("NOTE: No CharPartition defined, use all CharSets"), std::string::npos);
    expectLoci(*nexus);

    params.aln_file = keep(std::string(MORVANE_TEST_DATA) + "/mb_finch.phy");
    params.partition_file = keep(std::string(MORVANE_TEST_DATA) + "/mb_finch.part");
    auto raxml = readPartitions();
    expectLoci(*raxml);

    // the table: per locus taxa, sites, informative and invariant sites counted here
    std::istringstream table(console.substr(console.find("Subset\tType\tSeqs\tSites\tInfor\tInvar\tModel\tName\n")));
    std::string line;
    std::getline(table, line);
    double present = 0, total_sites = 0;
    for (size_t i = 0; i < loci.size(); i++) {
        const Locus &locus = loci[i];
        int taxa = 0, informative = 0, invariant = 0;
        const int nsite = locus.to - locus.from + 1;
        for (const std::string &row : rows)
            if (normalised(row.substr(locus.from - 1, nsite)).find_first_not_of('-') != std::string::npos)
                taxa++;
        for (int s = locus.from - 1; s < locus.to; s++) {
            std::map<char, int> count;
            for (const std::string &row : rows) {
                char c = static_cast<char>(std::toupper(static_cast<unsigned char>(row[s])));
                if (std::string("ACGT").find(c) != std::string::npos)
                    count[c]++;
                else
                    ASSERT_TRUE(std::string("-?N").find(c) != std::string::npos) << "ambiguity in the fixture";
            }
            // Informative means at least two letters that each occur in at least two taxa: A, A,
            // C, C counts and A, A, A, C does not. Invariant takes columns with one letter or
            // none, so a column without any nucleotide belongs there too.
            int repeated = 0;
            for (auto &kv : count)
                repeated += kv.second >= 2;
            informative += repeated >= 2;
            invariant += count.size() <= 1;
        }
        std::getline(table, line);
        // Warnings may stand between the table lines, so they are passed over until the line of
        // the locus.
        while (line.compare(0, 8, "WARNING:") == 0)
            std::getline(table, line);
        std::ostringstream expected;
        expected << i + 1 << "\tDNA\t" << taxa << "\t" << nsite << "\t" << informative << "\t" << invariant << "\tGTR\t"
                 << locus.name;
        EXPECT_EQ(line, expected.str());
        // A taxon dropped from a locus counts as missing over its whole width; single gaps in a
        // taxon that stays do not. With 4 taxa over 10 sites and 3 of them over 30 more, present
        // is 130 of 160 and 0.1875 is missing.
        present += static_cast<double>(taxa) * nsite;
        total_sites += nsite;
    }
    const double missing = 1.0 - present / (total_sites * names.size());
    EXPECT_NEAR(raxml->computeMissingData(), missing, 1e-12);
    const size_t at = console.find("Degree of missing data: ");
    ASSERT_NE(at, std::string::npos);
    // 24 is the length of the label searched for. The tolerance is looser than above because the
    // number is parsed back from printed digits.
    EXPECT_NEAR(std::stod(console.substr(at + 24)), missing, 1e-6);
}

TEST_F(FinchTest, LociWrittenAsFilesReadBackAsFolderAndList) {
    Params &params = Params::getInstance();
    params.aln_file = keep(std::string(MORVANE_TEST_DATA) + "/mb_finch.phy");
    params.partition_file = keep(std::string(MORVANE_TEST_DATA) + "/mb_finch.part");
    auto super = readPartitions();
    std::filesystem::create_directory(path("loci"));
    // The output name is a prefix: the loci are expected in the folder as finch, a dot and the
    // name of the locus.
    params.aln_output = keep(path("loci") + "/finch");
    testing::internal::CaptureStdout();
    super->printSubAlignments(params);
    testing::internal::GetCapturedStdout();

    params.aln_file = nullptr;
    params.partition_file = keep(path("loci"));
    auto folder = readPartitions();
    EXPECT_NE(console.find("Reading 30 alignment files in directory " + path("loci")), std::string::npos);
    std::string list;
    for (const Locus &locus : loci)
        list += (list.empty() ? "" : ",") + path("loci") + "/finch." + locus.name;
    // The comma at the end must not add an empty item; 30 files are expected still.
    params.partition_file = keep(list + ",");
    auto listed = readPartitions();
    EXPECT_NE(console.find("Reading 30 alignment files..."), std::string::npos);
    // folder names are the file names, list names the items: compare the loci by position
    ASSERT_EQ(listed->partitions.size(), 30u);
    // The list was built in the order of loci, so position i is locus i and can take its name
    // before the lookup by name.
    for (size_t i = 0; i < loci.size(); i++)
        listed->partitions[i]->name = loci[i].name;
    expectLoci(*listed);
    // The order of the folder is not relied on: the file name without its leading finch and dot
    // identifies the locus.
    for (Alignment *part : folder->partitions)
        part->name = part->name.substr(std::string("finch.").size());
    expectLoci(*folder);

    // given as the alignment of an unpartitioned run, both are one concatenated alignment
    testing::internal::CaptureStdout();
    std::unique_ptr<Alignment> joined(createAlignment(path("loci"), nullptr, IN_OTHER, "GTR"));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(joined->isSuperAlignment());
    EXPECT_EQ(joined->getNSite(), 16119);
    EXPECT_EQ(joined->getNSeq(), 4);
}

TEST_F(PartitionTest, ConcatenatedFilesMustShareTheirDataType) {
    const std::string dna = file("a.phy", "3 4\nx  ACGT\ny  ACGA\nz  TCGT\n");
    const std::string protein = file("b.phy", "3 4\nx  WRKL\ny  WRKM\nz  PRKL\n");
    // Joining the sites needs one alphabet, and here the first file holds nucleotides and the
    // second amino acids.
    EXPECT_EXIT(createAlignment(dna + "," + protein, nullptr, IN_OTHER, ""), ::testing::ExitedWithCode(2),
                "Cannot concatenate alignments of different data type .*/a\\.phy,.*/b\\.phy");
    // An empty pattern matches any message, so for a path that does not exist just the exit code
    // is checked.
    EXPECT_EXIT(createAlignment(path("nothing"), nullptr, IN_OTHER, ""), ::testing::ExitedWithCode(2), "");
    std::filesystem::create_directory(path("empty"));
    EXPECT_EXIT(createAlignment(path("empty"), nullptr, IN_OTHER, ""), ::testing::ExitedWithCode(2),
                "No file found in .*/empty");
}

} // namespace
