// Partition schemes as files: the concatenated layout and the defined scheme in NEXUS and
// RAxML style, and the per-site statistics of all partitions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "tests/alignment/alignment_fixtures.h"
#include "tests/alignment/superalignment_test_support.h"

namespace {

// Builds small partitioned alignments in memory, has SuperAlignment write them out as partition
// schemes or site statistics, and compares the text with literals. part() labels an alignment with
// name, model, site list and source file, and five_types() joins one partition of each data type
// for several tests. The concatenated writers count positions anew across the partitions, while
// the best-scheme writers repeat the stored site list, so the same data gives different ranges.
// part() gives up ownership: its raw pointer goes to the SuperAlignment constructor and the tests
// do not delete it.
Alignment *part(std::vector<std::string> rows, const char *type, const std::string &name, const std::string &model,
                const std::string &sites, const std::string &file = "") {
    Alignment *aln = alignment_from_rows(rows, type, {"a", "b", "c"}).release();
    aln->name = name;
    aln->model_name = model;
    aln->sites = sites;
    aln->alignment_file = file;
    return aln;
}

// DNA, protein, codon, morphological and two-state partitions.
std::unique_ptr<SuperAlignment> five_types() {
    // Only the source of the codon partition. It is freed when this function returns while the
    // codon alignment lives on in the result, so the conversion must not leave references into it.
    std::unique_ptr<Alignment> nucleotides(alignment_from_rows({"AAACCCGGG", "AAGCCAGGT", "TTTCCCGGA"}, "DNA", {"a", "b", "c"}));
    Alignment *codon = new Alignment;
    codon->convertToCodonOrAA(nucleotides.get(), "", false);
    codon->name = "cod";
    codon->model_name = "GY+F3X4";
    codon->sites = "1-9";
    codon->alignment_file = "gene2.fa";
    return std::unique_ptr<SuperAlignment>(new SuperAlignment(
        {part({"ACGTACGTAC", "ACGTTCGTAA", "ACCTTCGTAA"}, "DNA", "p1+p2", "GTR+F+ASC", "1-10"),
         part({"WRKLWRKLAA", "WRKMWRKLAC", "WRKMWRKLAD"}, "AA", "p3", "LG+FO+G4", "11-20"), codon,
         part({"01", "12", "20"}, "MORPH", "m", "MK", "21-22"), part({"010", "011", "110"}, "BIN", "b", "GTR2", "23 24,25")}));
}

// Output goes to the scratch folder of the fixture, so tests can reuse short names such as "best"
// without meeting each other's files.
class SchemeTest : public PartitionTest {
protected:
    std::string written(const std::string &name) { return read_raw(path(name)); }
};

TEST_F(SchemeTest, ConcatenatedLayoutInBothForms) {
    auto super = five_types();
    // Both writers report on the console, so one capture spans the two calls. It has to be closed
    // before another capture starts, as gtest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    super->printPartition(path("x.nex").c_str(), "x.phy");
    super->printPartitionRaxml(path("x.partitions").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Partition information was printed to " + path("x.nex") + "\n" +
                  "Partition information in Raxml format was printed to " + path("x.partitions") + "\n");
    // Ranges follow from the lengths 10, 10, 9, 2 and 3: the three codons count as nine
    // nucleotides, so "cod" takes 21-29 and "m" starts at 30 although its own site list says
    // 21-22. The "+" in the name "p1+p2" becomes "_", in the charset and in the model list alike.
    EXPECT_EQ(written("x.nex"), "#nexus\n"
                                "[ partition information for alignment written in x.phy file ]\n"
                                "begin sets;\n"
                                "  charset p1_p2 = 1-10;\n"
                                "  charset p3 = 11-20;\n"
                                "  charset cod = CODON, 21-29;\n"
                                "  charset m = 30-31;\n"
                                "  charset b = 32-34;\n"
                                "  charpartition mymodels =\n"
                                "    GTR+F+ASC:p1_p2,\n"
                                "    LG+FO+G4:p3,\n"
                                "    GY+F3X4:cod,\n"
                                "    MK:m,\n"
                                "    GTR2:b;\n"
                                "end;\n");
    // The RAxML form uses the same ranges but puts a data type or model keyword in front. The
    // protein line carries the full model name and has no space after its comma, unlike the other
    // lines.
    EXPECT_EQ(written("x.partitions"), "DNA, p1_p2 = 1-10\n"
                                       "LG+FO+G4,p3 = 11-20\n"
                                       "CODON_GYF, cod = 21-29\n"
                                       "MULTI, m = 30-31\n"
                                       "BIN, b = 32-34\n");
    // appended to a stream, without a file name, and with a partition lacking its model
    super->partitions[3]->model_name.clear();
    // One empty model name is enough to drop the whole charpartition block, not just the entry of
    // "m". In append mode the "#nexus" line is replaced by an empty line, so that the block can
    // follow existing content.
    std::ostringstream out;
    super->printPartition(out, nullptr, true);
    EXPECT_EQ(out.str(), "\nbegin sets;\n"
                         "  charset p1_p2 = 1-10;\n"
                         "  charset p3 = 11-20;\n"
                         "  charset cod = CODON, 21-29;\n"
                         "  charset m = 30-31;\n"
                         "  charset b = 32-34;\n"
                         "end;\n");
}

// The same five partitions, now written with their own site lists and, where one is set, the
// source file.
TEST_F(SchemeTest, DefinedSchemeInBothForms) {
    auto super = five_types();
    testing::internal::CaptureStdout();
    super->printBestPartition(path("best.nex").c_str());
    super->printBestPartitionRaxml(path("best").c_str());
    testing::internal::GetCapturedStdout();
    // Only "cod" has an alignment file, so only its charset gets the "gene2.fa:" prefix. The site
    // list "23 24,25" comes out with its comma turned into a space.
    EXPECT_EQ(written("best.nex"), "#nexus\n"
                                   "begin sets;\n"
                                   "  charset p1_p2 = 1-10;\n"
                                   "  charset p3 = 11-20;\n"
                                   "  charset cod = gene2.fa: CODON, 1-9;\n"
                                   "  charset m = 21-22;\n"
                                   "  charset b = 23 24 25;\n"
                                   "  charpartition mymodels =\n"
                                   "    GTR+F+ASC: p1_p2,\n"
                                   "    LG+FO+G4: p3,\n"
                                   "    GY+F3X4: cod,\n"
                                   "    MK: m,\n"
                                   "    GTR2: b;\n"
                                   "end;\n");
    // Here the model shapes the keyword: +ASC and +F give "ASC_DNAF", +FO on the protein model
    // gives "LGX", and F3X4 gives "CODON_GYF". The site list of "b" keeps its comma, unlike in the
    // NEXUS form.
    EXPECT_EQ(written("best"), "ASC_DNAF, p1_p2 = 1-10\n"
                               "LGX, p3 = 11-20\n"
                               "CODON_GYF, cod = 1-9\n"
                               "MULTI, m = 21-22\n"
                               "BIN, b = 23 24,25\n");
    super->partitions[0]->model_name.clear();
    testing::internal::CaptureStdout();
    super->printBestPartition(path("best.nex").c_str());
    testing::internal::GetCapturedStdout();
    const std::string text = written("best.nex");
    // The last 29 characters are exactly the final charset line (24 with its line end) and "end;"
    // (5). Finding them together shows that no charpartition stands between them once a model is
    // missing.
    EXPECT_EQ(text.substr(text.size() - 29), "  charset b = 23 24 25;\nend;\n");
}

TEST_F(SchemeTest, GeneticCodeTravelsWithCodonPartitions) {
    std::unique_ptr<Alignment> nucleotides(alignment_from_rows({"AAACCC", "AAGCCA", "TTTCCC"}, "DNA", {"a", "b", "c"}));
    Alignment *codon = new Alignment;
    // The second argument selects the genetic code. The empty text in five_types() leads to plain
    // "CODON", while "2" must reappear in the output as "CODON2".
    codon->convertToCodonOrAA(nucleotides.get(), "2", false);
    codon->name = "mito";
    codon->model_name = "GY";
    codon->sites = "1-6";
    SuperAlignment super({codon});
    std::ostringstream out;
    super.printPartition(out);
    EXPECT_NE(out.str().find("  charset mito = CODON2, 1-6;\n"), std::string::npos) << out.str();
    testing::internal::CaptureStdout();
    super.printBestPartitionRaxml(path("best").c_str());
    testing::internal::GetCapturedStdout();
    // The code number joins the keyword, and the model "GY" without a frequency suffix yields no
    // trailing F, in contrast to "CODON_GYF".
    EXPECT_EQ(written("best"), "CODON2_GY, mito = 1-6\n");
}

TEST_F(SchemeTest, SiteStatisticsNumberSitesWithinPartitions) {
    // Read by column, the first partition has AAA, ACC and CCC, the second AAC and three gaps. ACC
    // is variable but uninformative because just one state occurs twice.
    SuperAlignment super({part({"AAC", "ACC", "ACC"}, "DNA", "x", "", ""), part({"A-", "A-", "C-"}, "DNA", "y", "", "")});
    super.printSiteInfo(path("info").c_str());
    const std::string header = "# Alignment site statistics\n"
                               "# This file can be read in MS Excel or in R with command:\n"
                               "#   tab=read.table('" +
                               path("info") +
                               "',header=TRUE)\n"
                               "# Columns are tab-separated with following meaning:\n"
                               "#   Part:   Partition ID\n"
                               "#   Site:   Site ID within partition (starting from 1 for each partition)\n"
                               "#   Stat:   Statistic, I=informative, C=constant, c=constant+ambiguous,\n"
                               "#           U=Uninformative but not constant, -=all-gaps\n"
                               "Part\tSite\tStat\n";
    // The site number restarts at 1 for the second partition. Partitions are identified by number,
    // so the empty name, model and site list do not matter here.
    EXPECT_EQ(written("info"), header + "1\t1\tC\n1\t2\tU\n1\t3\tC\n2\t1\tU\n2\t2\t-\n");
}

TEST_F(SchemeTest, UnwritableFileStopsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto super = five_types();
    // The folder "missing" is not created, so opening the file for writing fails. Each exit
    // happens in a child process, which is why the same alignment can serve the second check.
    const std::string nowhere = path("missing/x.nex");
    EXPECT_EXIT(super->printPartition(nowhere.c_str(), nullptr), ::testing::ExitedWithCode(2),
                "Cannot write to file .*missing/x\\.nex");
    EXPECT_EXIT(super->printBestPartitionRaxml(nowhere.c_str()), ::testing::ExitedWithCode(2),
                "Cannot write to file .*missing/x\\.nex");
}

} // namespace
