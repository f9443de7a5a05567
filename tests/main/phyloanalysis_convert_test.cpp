// -ao on partitioned data: the alignment and its schemes are written, and every scheme reads back
// to the same partitions, columns and models; mixed data types go to PHYLIP or one file each.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "main/phyloanalysis.h"
#include "tests/alignment/superalignment_test_support.h"
#include "utils/params.h"

namespace {

// Fixture for round trips: a test reads partitions, writes them with convert(), reads the output
// back through read() and compares the two with expectSame(). All settings travel through the
// global Params singleton, so a value that a test sets there stays in force for its later calls.
class ConvertPartitionsTest : public PartitionTest {
protected:
    // A null aln means there is no separate matrix: the partition file must then hold the data
    // itself or name a data file in each charset. All three fields are assigned on every call,
    // nulls included, so an earlier read in the same test leaves no alignment path or sequence
    // type behind. The strings go through keep() because Params stores bare pointers that outlive
    // this call's arguments.
    std::unique_ptr<SuperAlignment> read(const char *aln, const std::string &definition, const char *type = nullptr) {
        Params &params = Params::getInstance();
        params.aln_file = aln ? keep(aln) : nullptr;
        params.partition_file = keep(definition);
        params.sequence_type = type ? keep(type) : nullptr;
        return readPartitions();
    }
    // -ao with the given format; returns what the run printed
    std::string convert(std::unique_ptr<SuperAlignment> &super, const std::string &output, InputType format) {
        Params &params = Params::getInstance();
        params.aln_output = keep(output);
        params.aln_output_format = format;
        // Ownership leaves super for the duration of the call, and whatever aln points to
        // afterwards is put back. The caller can therefore convert the same alignment again, as
        // the FASTA and NEXUS steps below do.
        Alignment *aln = super.release();
        testing::internal::CaptureStdout();
        convertAlignment(params, aln);
        std::string out = testing::internal::GetCapturedStdout();
        super.reset(static_cast<SuperAlignment *>(aln));
        return out;
    }
    static void expect_no_scheme_files(const std::string &output) {
        EXPECT_FALSE(std::filesystem::exists(output + ".nex"));
        EXPECT_FALSE(std::filesystem::exists(output + ".partitions"));
    }
    static void expectSame(SuperAlignment &got, SuperAlignment &want) {
        // The sizes must match before the loop indexes both vectors. A failed ASSERT leaves only
        // this helper; the calling test carries on.
        ASSERT_EQ(got.partitions.size(), want.partitions.size());
        for (size_t i = 0; i < want.partitions.size(); i++) {
            Alignment *a = got.partitions[i], *b = want.partitions[i];
            SCOPED_TRACE(b->name);
            EXPECT_EQ(a->name, b->name);
            EXPECT_EQ(a->model_name, b->model_name);
            EXPECT_EQ(a->seq_type, b->seq_type);
            EXPECT_EQ(a->num_states, b->num_states);
            // Names are compared in order, which also proves equal row counts, so row r exists in
            // both alignments and belongs to the same sequence.
            ASSERT_EQ(a->getSeqNames(), b->getSeqNames());
            for (int r = 0; r < a->getNSeq(); r++)
                EXPECT_EQ(row_text(a, r), row_text(b, r));
        }
    }
};

TEST_F(ConvertPartitionsTest, FinchSchemesReadBackUnchanged) {
    const std::string data = MORVANE_TEST_DATA;
    Params::getInstance().model_name = "GTR+G";
    auto finch = read((data + "/mb_finch.phy").c_str(), data + "/mb_finch.part");
    const std::string x = path("X");
    const std::string out = convert(finch, x, IN_PHYLIP);
    EXPECT_NE(out.find("Partition information was printed to " + x + ".nex"), std::string::npos);
    EXPECT_NE(out.find("Partition information in Raxml format was printed to " + x + ".partitions"),
              std::string::npos);
    auto from_nexus = read(x.c_str(), x + ".nex");
    expectSame(*from_nexus, *finch);
    auto from_raxml = read(x.c_str(), x + ".partitions");
    expectSame(*from_raxml, *finch);

    // as NEXUS the sets block travels inside the one file
    const std::string y = path("Y");
    convert(finch, y, IN_NEXUS);
    expect_no_scheme_files(y);
    auto from_one_file = read(nullptr, y);
    expectSame(*from_one_file, *finch);
}

TEST_F(ConvertPartitionsTest, CodonSetsReadBackInRaxmlStyle) {
    const std::string aln =
        file("cod.phy", "3 18\na  AAACCCGGGTTTAAACCC\nb  AAGCCAGGTTTCAAACCG\nc  TTTCCCGGATTAAAGCCC\n");
    // Ranges in the scheme count nucleotides while the partition counts codons: 1-9 gives 9 / 3 =
    // 3 sites. On output the count is scaled back, so the second partition starts at column 10,
    // not 4.
    auto codons = read(aln.c_str(), file("cod.txt", "CODON_GY, a = 1-9\nCODON_GY, b = 10-18\n"), "CODON");
    ASSERT_EQ(codons->partitions[0]->seq_type, PML::SEQ_CODON);
    ASSERT_EQ(codons->partitions[0]->getNSite(), 3);
    const std::string x = path("X");
    convert(codons, x, IN_PHYLIP);
    EXPECT_EQ(read_raw(x + ".partitions"), "CODON_GY, a = 1-9\nCODON_GY, b = 10-18\n");
    auto back = read(x.c_str(), x + ".partitions", "CODON");
    expectSame(*back, *codons);
    auto from_nexus = read(x.c_str(), x + ".nex", "CODON");
    expectSame(*from_nexus, *codons);
}

TEST_F(ConvertPartitionsTest, MixedTypesReadBackFromTheirFiles) {
    // The four files overlap only partly in their sequences: a is in all of them, d only in the
    // protein and morphology files. Their union is a, b, c, d, which gives the 4 in the combined
    // header below.
    file("dna.phy", "3 8\na  ACGTACGT\nb  ACGTTCGA\nc  ACCTACGT\n");
    file("nt.phy", "3 12\na  AAACCCGGGTTT\nb  AAGCCAGGTTTC\nc  TTTCCCGGATTA\n");
    file("prot.phy", "3 5\na  WRKLA\nb  WRKMA\nd  WRKLC\n");
    file("morph.phy", "3 4\na  0121\nc  1120\nd  0022\n");
    const std::string sets = "#nexus\nbegin sets;\n  charset d = " + path("dna.phy") + ": *;\n  charset c = " +
                             path("nt.phy") + ": CODON, 1-12;\n  charset p = " + path("prot.phy") +
                             ": *;\n  charset m = " + path("morph.phy") +
                             ": MORPH, *;\n  charpartition all = GTR+F+G4: d, GY+F3X4: c, LG+G4: p, MK+ASC: m;\nend;\n";
    auto mixed = read(nullptr, file("mixed.nex", sets));
    ASSERT_EQ(mixed->partitions.size(), 4u);
    EXPECT_EQ(mixed->partitions[1]->seq_type, PML::SEQ_CODON);
    EXPECT_EQ(mixed->partitions[3]->seq_type, PML::SEQ_MORPH);
    testing::internal::CaptureStdout();
    mixed->printBestPartition(path("best.nex").c_str());
    testing::internal::GetCapturedStdout();
    auto back = read(nullptr, path("best.nex"));
    expectSame(*back, *mixed);

    // -ao: the combined PHYLIP matrix, then the schemes of its layout
    const std::string x = path("X");
    // Columns are laid end to end in partition order, with codons written as nucleotides: 8 + 12 +
    // 5 + 4 = 29. Hence d takes 1-8, c 9-20, p 21-25 and m 26-29.
    convert(mixed, x, IN_PHYLIP);
    const std::string combined = read_raw(x);
    EXPECT_EQ(combined.substr(0, combined.find('\n')), "4 29");
    EXPECT_NE(read_raw(x + ".nex").find("  charset c = CODON, 9-20;\n"), std::string::npos);
    // The RAxML-style line for d carries just the data type, although its model is GTR+F+G4,
    // whereas p keeps LG+G4.
    EXPECT_EQ(read_raw(x + ".partitions"), "DNA, d = 1-8\nCODON_GYF, c = 9-20\nLG+G4,p = 21-25\nMULTI, m = 26-29\n");

    // other formats cannot hold several types in one file: nothing is written, or with -wsa one
    // file per partition
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string z = path("Z");
    // The exit happens in a child process, so the release() inside convert() does not touch this
    // process's mixed, which is used again below. The expected text is matched as a regular
    // expression against stderr, and its parentheses would otherwise act as a group.
    EXPECT_EXIT(convert(mixed, z, IN_FASTA), ::testing::ExitedWithCode(2),
                literal("Partitions of different data types can only be written in PHYLIP format (or one file per "
                        "partition with -wsa)"));
    expect_no_scheme_files(z);
    EXPECT_FALSE(std::filesystem::exists(z));
    Params::getInstance().print_subaln = true;
    // With print_subaln set the same request succeeds: each partition goes to the output name plus
    // a dot and its own name, such as Z.d, and Z itself is not created.
    convert(mixed, z, IN_FASTA);
    EXPECT_FALSE(std::filesystem::exists(z));
    for (const char *name : {"d", "c", "p", "m"})
        EXPECT_TRUE(std::filesystem::exists(z + "." + name)) << name;
}

TEST_F(ConvertPartitionsTest, SiteRemovalIsRefusedForPartitionedOutput) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string aln = file("a.phy", "3 8\na  ACGTACGT\nb  ACGTTCGA\nc  ACCTACGT\n");
    auto super = read(aln.c_str(), file("p.txt", "DNA, x = 1-4\nDNA, y = 5-8\n"));
    // Set before the death test because the threadsafe style runs this test again in the child up
    // to that statement, so the flag is on there too.
    Params::getInstance().aln_no_const_sites = true;
    EXPECT_EXIT(convert(super, path("X"), IN_PHYLIP), ::testing::ExitedWithCode(2),
                "Sites cannot be removed .* from a partitioned alignment");
}

} // namespace
