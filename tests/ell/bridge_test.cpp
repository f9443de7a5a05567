// The search tree's bridge to the embedded library: the texts it writes, the instance it
// starts, the names the library cannot take, and the start trees it asks for.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "ell/ell.h"
#include "tests/ell/ell_fixture.h"
#include "tree/search/morvanetree.h"
#include "tree/search/morvanetree_ell.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// Follows data from the program's alignment into the embedded library and back. Partition lists
// are written as text, which the library parses, validates against an alignment record and commits
// to its own partition list. A MorvaneTree built on an Alignment starts an instance with
// initializeELL, and only then is it asked for start trees, which come back as Newick text with
// the sequence names. These trees are compared between runs, scored against a separate plain
// count, and read again by the program. Settings travel through the global Params object, so the
// fixture resets it around each test.
std::string partitionText(const std::vector<EllPartitionSites> &parts, bool partitioned) {
    std::ostringstream out;
    write_ell_partition_text(out, parts, partitioned);
    return out.str();
}

TEST(EllBridgeTexts, PartitionTextsGroupPartitionsByType) {
    // Site counts become column ranges in input order, and a codon takes three columns. In the
    // five-line mix below, DNA 100, protein 50, DNA 30 and codon 20 occupy 1-100, 101-150, 151-180
    // and 181-240; ranges of one type are then joined on one line. The labels belong to the type
    // and not to the line: protein alone is still p2. Without partitions the label is p1.
    struct Case {
        std::vector<EllPartitionSites> parts;
        bool partitioned;
        std::string text;
    } cases[] = {
        {{{PML::SEQ_DNA, 1000}}, false, "DNA, p1 = 1-1000\n"},
        {{{PML::SEQ_CODON, 300}}, false, "DNA, p1 = 1-900\n"},
        {{{PML::SEQ_PROTEIN, 250}}, false, "WAG, p1 = 1-250\n"},
        {{{PML::SEQ_BINARY, 12}}, false, "WAG, p1 = 1-12\n"},
        {{{PML::SEQ_DNA, 100}, {PML::SEQ_PROTEIN, 50}, {PML::SEQ_DNA, 30}, {PML::SEQ_CODON, 20}},
         true,
         "DNA, p0 = 1-100, 151-180\nDNA, p1 = 181-240\nWAG, p2 = 101-150\n"},
        {{{PML::SEQ_PROTEIN, 50}, {PML::SEQ_PROTEIN, 30}}, true, "WAG, p2 = 1-50, 51-80\n"},
        {{{PML::SEQ_CODON, 10}, {PML::SEQ_CODON, 5}}, true, "DNA, p1 = 1-30, 31-45\n"},
        // other types take their columns but are in no line
        {{{PML::SEQ_MORPH, 7}, {PML::SEQ_DNA, 10}, {PML::SEQ_BINARY, 3}, {PML::SEQ_DNA, 2}},
         true,
         "DNA, p0 = 8-17, 21-22\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(partitionText(c.parts, c.partitioned), c.text);

    // One unsupported partition is enough to refuse the whole data set.
    EXPECT_TRUE(ell_supports_data({{PML::SEQ_DNA, 1}, {PML::SEQ_CODON, 1}, {PML::SEQ_PROTEIN, 1}}));
    EXPECT_FALSE(ell_supports_data({{PML::SEQ_DNA, 1}, {PML::SEQ_BINARY, 1}}));
    EXPECT_FALSE(ell_supports_data({{PML::SEQ_MORPH, 1}}));
}

// The likelihood mode's text: one line per partition with its own keyword; the library reads
// each keyword back as the partition's data type and matrix.
TEST(EllBridgeTexts, LikelihoodModeTextsNameEachPartitionsModel) {
    // The keyword is the model name up to the first "+", in capitals, so "lg+F+G4" becomes LG;
    // Poisson is written as WAG, and a codon model as DNA. The columns run on from line to line:
    // the two codons after column 9 take 10-15 and the last partition is column 16 alone.
    const std::vector<EllPartitionSites> parts = {{PML::SEQ_DNA, 4, "GTR+G4"},
                                                  {PML::SEQ_PROTEIN, 3, "lg+F+G4"},
                                                  {PML::SEQ_PROTEIN, 2, "Poisson+G4"},
                                                  {PML::SEQ_CODON, 2, "GY"},
                                                  {PML::SEQ_PROTEIN, 1, "JTTDCMut"}};
    std::ostringstream out;
    write_ell_likelihood_partition_text(out, parts);
    EXPECT_EQ(out.str(), "DNA, p1 = 1-4\nLG, p2 = 5-7\nWAG, p3 = 8-9\nDNA, p4 = 10-15\nJTTDCMUT, p5 = 16-16\n");
    // Sixteen columns, the sum of the ranges above, because validation compares the text with the
    // record's length.
    std::vector<std::string> rows(4, std::string(16, 'A'));
    ellAlignmentData *a = ell_test::LoadedInstance::makeRecord(rows);
    ellQueue q = ellPartitionParseString(out.str().c_str());
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(ellPartitionsValidate(q, a));
    partitionList *pl = ellPartitionsCommit(q, a);
    ASSERT_NE(pl, nullptr);
    // Has to stop the test on a mismatch, as the loop below reads five entries.
    ASSERT_EQ(pl->numberOfPartitions, 5);
    const int types[5] = {ELL_DNA_DATA, ELL_AA_DATA, ELL_AA_DATA, ELL_DNA_DATA, ELL_AA_DATA};
    // A value of -1 marks the DNA partitions, for which no protein matrix is compared.
    const int matrices[5] = {-1, 10, ELL_WAG, -1, 16};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(pl->partitionData[i]->dataType, types[i]) << i;
        if (matrices[i] >= 0) {
            EXPECT_EQ(pl->partitionData[i]->protModels, matrices[i]) << i;
        }
    }
    // The parsed queue, the committed list and the record are three separate objects, each with
    // its own release.
    ellQueuePartitionsDestroy(&q);
    ellPartitionsDestroy(nullptr, &pl);
    ellAlignmentDataDestroy(a);

    std::ostringstream ignored;
    // The call ends the process, so it runs in a child process; the test itself continues, and
    // ignored stays unchanged here.
    EXPECT_EXIT(write_ell_likelihood_partition_text(ignored, {{PML::SEQ_DNA, 4}, {PML::SEQ_MORPH, 2}}),
                testing::ExitedWithCode(2), "ELL only works with DNA/protein alignments");
    const std::vector<EllPartitionSites> many(ELL_NUM_BRANCHES + 1, EllPartitionSites{PML::SEQ_DNA, 2});
    EXPECT_EXIT(write_ell_likelihood_partition_text(ignored, many), testing::ExitedWithCode(2),
                "Number of partitions exceeds ELL limit, please increase ELL_NUM_BRANCHES constant in ell");
    // The limit itself is still accepted: ELL_NUM_BRANCHES partitions give that many lines, one
    // more gives the exit above.
    std::ostringstream sixteen;
    write_ell_likelihood_partition_text(sixteen, std::vector<EllPartitionSites>(ELL_NUM_BRANCHES, {PML::SEQ_DNA, 2}));
    const std::string lines = sixteen.str();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), ELL_NUM_BRANCHES);
}

// Every partition text the bridge writes is taken by the library and covers every column once.
TEST(EllBridgeTexts, PartitionTextsValidateAgainstTheirAlignment) {
    // Columns: 4 + 3 + 2 + 2 codons of three = 15, the length of the rows below.
    std::vector<EllPartitionSites> parts = {
        {PML::SEQ_DNA, 4}, {PML::SEQ_PROTEIN, 3}, {PML::SEQ_DNA, 2}, {PML::SEQ_CODON, 2}};
    const std::string text = partitionText(parts, true);
    std::vector<std::string> rows(4, std::string(4 + 3 + 2 + 6, 'A'));
    ellAlignmentData *a = ell_test::LoadedInstance::makeRecord(rows);
    ellQueue q = ellPartitionParseString(text.c_str());
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(ellPartitionsValidate(q, a));
    partitionList *pl = ellPartitionsCommit(q, a);
    ASSERT_NE(pl, nullptr);
    // Four partitions become three, since the two DNA ones share a line.
    ASSERT_EQ(pl->numberOfPartitions, 3);
    // The committed order is that of the text lines: DNA with 4 + 2 = 6 columns, codon with 2 * 3
    // = 6, then protein.
    EXPECT_EQ(pl->partitionData[0]->width, 6);
    EXPECT_EQ(pl->partitionData[1]->width, 6);
    EXPECT_EQ(pl->partitionData[2]->dataType, ELL_AA_DATA);
    ellQueuePartitionsDestroy(&q);
    ellPartitionsDestroy(nullptr, &pl);
    ellAlignmentDataDestroy(a);
}

// Fixture for tests that start an instance. Params is shared by the whole process, so it is reset
// before each test and again afterwards, which keeps changes such as start_tree from reaching the
// next one.
class EllBridge : public testing::Test {
protected:
    void SetUp() override {
        Params::getInstance().setDefaults();
        // Fixed so that the seed handed to the instance can be checked.
        Params::getInstance().ran_seed = 123;
        verbose_mode = 0;
    }
    void TearDown() override { Params::getInstance().setDefaults(); }

    // Turns PHYLIP text into an Alignment by way of a file, as the constructor takes a path. The
    // returned pointer stays owned by the fixture; callers must not delete it.
    Alignment *read(const std::string &phylip, const char *sequenceType = nullptr) {
        const std::string path = ell_test::ellTestPath("bridge_input.phy");
        // The unnamed stream is destroyed at the end of this statement, which closes the file
        // before it is read.
        std::ofstream(path) << phylip;
        InputType intype;
        testing::internal::CaptureStdout();
        alignments.emplace_back(new Alignment(path.c_str(), sequenceType, intype, ""));
        testing::internal::GetCapturedStdout();
        return alignments.back().get();
    }

    // Released with the fixture, after the trees declared inside a test body, so those trees never
    // outlive the alignment they refer to.
    std::vector<std::unique_ptr<Alignment>> alignments;
};

TEST_F(EllBridge, PhylipTextPadsNamesAndTheInstanceHoldsTheAlignment) {
    Alignment *aln = read("3 6\nshort ACGTNA\nname_of_12ch ACGTTA\nx AC-TTA\n");
    std::ostringstream phylip;
    aln->printPhylip(phylip);
    // Names are filled up to the longest one, here twelve characters, plus a blank. In the codon
    // text below the two-letter names are filled up to ten, and the header counts 6 nucleotides,
    // not 2 codons.
    EXPECT_EQ(phylip.str(), "3 6\n"
                            "short        ACGT-A\n" // the writer prints unknown states as "-"
                            "name_of_12ch ACGTTA\n"
                            "x            AC-TTA\n");
    Alignment *codon = read("3 6\nc1 ATGAAA\nc2 ATGAAG\nc3 ATGAAG\n", "CODON");
    std::ostringstream codonText;
    codon->printPhylip(codonText);
    EXPECT_EQ(codonText.str(), "3 6\nc1         ATGAAA\nc2         ATGAAG\nc3         ATGAAG\n");

    MorvaneTree tree(aln);
    EXPECT_FALSE(tree.isInitializedELL());
    tree.initializeELL(Params::getInstance());
    ASSERT_TRUE(tree.isInitializedELL());
    ellInstance *instance = static_cast<ellInstance *>(tree.ell_instance);
    EXPECT_EQ(instance->seed, 123);
    EXPECT_EQ(instance->mxtips, 3);
    EXPECT_EQ(tree.ell_attributes.rateHetModel, ELL_GAMMA);
    EXPECT_EQ(tree.ell_attributes.numberOfThreads, 1);
    // The library's names are counted from 1 and carry no padding.
    EXPECT_STREQ(instance->nameList[2], "name_of_12ch");
    // columns A/A/A and T/T/T... merged: six columns, five distinct
    ellAlignmentData *record = static_cast<ellAlignmentData *>(tree.ell_alignment);
    EXPECT_EQ(record->seqLength, 5);
    EXPECT_EQ(tree.ell_partitions->numberOfPartitions, 1);
    std::ostringstream text;
    tree.createELLPartition(Params::getInstance(), text);
    // The partition text counts columns before merging, hence 6 although the record now holds 5.
    EXPECT_EQ(text.str(), "DNA, p1 = 1-6\n");

    // a second start replaces the instance
    tree.initializeELL(Params::getInstance());
    EXPECT_TRUE(tree.isInitializedELL());
    EXPECT_NE(tree.ell_instance, nullptr);
}

TEST_F(EllBridge, StartTreesAreReproducibleBinaryTreesOfTheSequenceNames) {
    const std::string text = ell_test::readFile(ell_test::dataFile("mb_primates.phy"));
    Alignment *aln = read(text);
    std::vector<std::string> first, second;
    // the second run with four threads: the library records the count and builds alone
    for (std::vector<std::string> *run : {&first, &second}) {
        // The same five seeds are used with one thread and with four.
        const int threads = run == &first ? 1 : 4;
        Params::getInstance().num_threads = threads;
        omp_set_num_threads(threads);
        // A new tree per run, so the second run cannot profit from anything the first instance
        // kept.
        MorvaneTree tree(aln);
        tree.initializeELL(Params::getInstance());
        EXPECT_EQ(tree.ell_attributes.numberOfThreads, threads);
        for (int i = 0; i < 5; i++)
            run->push_back(tree.computeELLParsimonyTree(123 + i));
    }
    // The OpenMP thread count outlives the loop and is not part of Params, so the fixture would
    // not set it back.
    omp_set_num_threads(1);
    // Compared as text: the same seed has to give the same tree with its leaves in the same order,
    // whatever the thread count.
    EXPECT_EQ(first, second);
    // Built from the same text without the program's alignment code, so that the score below has
    // an independent count to match.
    ell_test::PlainAlignment plain(text);
    aln->orderPatternByNumChars(PARSIMONY_VARIABLE_PATTERNS);
    MorvaneTree reader(aln);
    reader.setParsimonyKernel(LK_X86);
    for (const std::string &newick : first) {
        // read back as the search reads it, scored by the program as at -v
        reader.readTreeStringSeqName(newick);
        // Needed after each read, because the reader object is used again and partial results of
        // the previous tree do not apply to the new one.
        reader.initializeAllPartialPars();
        EXPECT_EQ(static_cast<unsigned>(reader.computeParsimony()), ell_test::plainFitchAll(plain, newick, true));
        EXPECT_EQ(newick.back(), '\n');
        ell_test::PlainTree tree(newick);
        EXPECT_EQ(tree.leafCount(), 12);
        EXPECT_TRUE(tree.isBinary());
        // A start tree carries its shape only; a colon would mean branch lengths.
        EXPECT_EQ(newick.find(':'), std::string::npos);
        for (const std::string &name : tree.leafName) {
            // Entries with an empty name are no leaves and are skipped.
            if (!name.empty()) {
                EXPECT_NE(std::find(plain.names.begin(), plain.names.end(), name), plain.names.end()) << name;
            }
        }
    }
}

// Names the library's reader does not take whole reach it as stand-in words: the instance
// starts, and its trees are those of the same data under the plain name, with the own name back,
// read back by the program's tree reader. (The alignment reader has renamed the characters that
// Newick would split on already.)
TEST_F(EllBridge, NamesTheLibraryCannotReadReachItAsStandIns) {
    const std::string text = ell_test::readFile(ell_test::dataFile("mb_primates.phy"));
    Params::getInstance().start_tree = 2;
    Alignment *plain_aln = read(text);
    MorvaneTree plain(plain_aln);
    plain.initializeELL(Params::getInstance());
    ASSERT_TRUE(plain.isInitializedELL());
    const std::string plain_name = plain_aln->getSeqName(1);
    // Two seeds, 7 and 8. Their trees under the plain name are the pattern for each case below,
    // which has to differ in labels alone.
    const std::vector<std::string> plain_trees = {plain.computeELLParsimonyTree(7), plain.computeELLParsimonyTree(8)};
    // a leaf label: the name after "(" or "," and before "," or ")"
    auto with_label = [&](std::string newick, const std::string &label) {
        // The name is searched together with the characters around it, so that a longer name
        // containing it is not hit by mistake.
        for (const char *before : {"(", ","})
            for (const char *after : {",", ")"}) {
                const std::string old_text = before + plain_name + after;
                size_t at = newick.find(old_text);
                if (at != std::string::npos)
                    return newick.replace(at, old_text.size(), before + label + after);
            }
        // Reached only if none of the four surroundings matched. It marks the test as failed and
        // lets it go on with the unchanged text.
        ADD_FAILURE() << plain_name << " not a leaf of " << newick;
        return newick;
    };
    // An empty third leaves the third sequence's name as it was read. The 999 letters are the
    // longest name still accepted; the next test uses one more.
    struct Case {
        std::string name, label, third = "";
    } cases[] = {
        {"7LESS_DROME_845-932", "7LESS_DROME_845-932"}, // begins with a digit: the library ends it at "-"
        {"1e5-x", "1e5-x"},
        {"a/b", "a/b"},
        {std::string(999, 'n'), std::string(999, 'n')},
        // the third sequence named as the second's stand-in would be: the stand-in is another
        {"a/b", "a/b", "ELLTAXON2"},
    };
    for (const Case &c : cases) {
        // Cut to 24 characters, so that the 999-letter name does not fill the failure message.
        SCOPED_TRACE(c.name.substr(0, 24));
        Params::getInstance().start_tree = 2;
        Alignment *aln = read(text);
        // Set after reading, so the name reaches the bridge exactly as written here. Index 1 is
        // the second sequence, as this list is counted from 0.
        aln->getSeqNames()[1] = c.name;
        const std::string plain_third = plain_aln->getSeqName(2);
        if (!c.third.empty())
            aln->getSeqNames()[2] = c.third;
        MorvaneTree tree(aln);
        testing::internal::CaptureStdout();
        tree.initializeELL(Params::getInstance());
        // Silence shows that no fallback was taken, since the fallback prints a note.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(tree.isInitializedELL());
        EXPECT_EQ(Params::getInstance().start_tree, 2);
        for (int i = 0; i < 2; i++) {
            std::string expected = with_label(plain_trees[i], c.label);
            if (!c.third.empty())
                expected.replace(expected.find(plain_third), plain_third.size(), c.third);
            const std::string got = tree.computeELLParsimonyTree(7 + i);
            EXPECT_EQ(got, expected);
            // the program reads the own names back
            MorvaneTree reader(aln);
            reader.readTreeStringSeqName(got);
            EXPECT_EQ(reader.leafNum, 12);
        }
    }
}

// A name longer than the library writes into a tree keeps the library out.
TEST_F(EllBridge, OverlongNamesFallBackToTheProgramsOwnParsimony) {
    // With 2 the start tree was to come from the library, so the setting is changed to 1, the
    // program's own parsimony. With 3 it stays as it is; only the instance is missing.
    for (int kind : {2, 3}) {
        Params::getInstance().start_tree = kind;
        Alignment *aln = read("4 4\nt1 AACC\nt2 AACC\nt3 ACGT\nt4 AGCT\n");
        // One character over the limit of 999.
        aln->getSeqNames()[1] = std::string(1000, 'n');
        MorvaneTree tree(aln);
        testing::internal::CaptureStdout();
        tree.initializeELL(Params::getInstance());
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "NOTE: A sequence name is longer than the 999 characters of a name in the embedded library's trees, "
                  "using own parsimony start trees\n");
        EXPECT_FALSE(tree.isInitializedELL());
        EXPECT_EQ(Params::getInstance().start_tree, kind == 2 ? 1 : 3);
    }
}

TEST_F(EllBridge, RandomStartTreesOnOtherDataStartNoInstanceAndProteinJIsAnyAminoAcid) {
    Params::getInstance().start_tree = 3;
    Alignment *binary = read("4 5\nt1 00110\nt2 00111\nt3 11001\nt4 1100-\n", "BIN");
    MorvaneTree binaryTree(binary);
    binaryTree.initializeELL(Params::getInstance());
    // Binary data are passed over quietly here: the call returns and the test goes on with other
    // data.
    EXPECT_FALSE(binaryTree.isInitializedELL());

    // codon data go to the library as DNA, three columns per codon
    Alignment *codon = read("4 9\nt1 ATGAAACCC\nt2 ATGAAACCG\nt3 ATGAAGCCC\nt4 ATGAAGCCG\n", "CODON");
    MorvaneTree codonTree(codon);
    codonTree.initializeELL(Params::getInstance());
    ASSERT_TRUE(codonTree.isInitializedELL());
    // The length before merging: three codons of three columns.
    EXPECT_EQ(static_cast<ellAlignmentData *>(codonTree.ell_alignment)->initialLength, 9);
    EXPECT_EQ(codonTree.ell_partitions->partitionData[0]->dataType, ELL_DNA_DATA);
    EXPECT_EQ(ell_test::PlainTree(codonTree.computeELLParsimonyTree(1)).leafCount(), 4);

    Params::getInstance().start_tree = 2;
    // J stands in the last two columns of t1 and t3, against C in t2 and t4. Read as a state of
    // its own it would group t1 with t3 in two columns and outvote the single R/K column. Read as
    // any amino acid it says nothing about the grouping.
    Alignment *protein = read("4 6\nt1 ARNDJJ\nt2 ARNDCC\nt3 AKNDJJ\nt4 AKNDCC\n", "AA");
    MorvaneTree proteinTree(protein);
    proteinTree.initializeELL(Params::getInstance());
    ASSERT_TRUE(proteinTree.isInitializedELL());
    ellInstance *instance = static_cast<ellInstance *>(proteinTree.ell_instance);
    bool sawAny = false;
    for (int i = 1; i <= 4; i++)
        for (int j = 0; j < instance->originalCrunchedLength; j++) {
            // Rows are counted from 1 and merged columns from 0. No code may exceed 22, and J has
            // to produce that value at least once.
            EXPECT_LE(instance->tipSequences[i][j], 22);
            sawAny |= instance->tipSequences[i][j] == 22;
        }
    EXPECT_TRUE(sawAny);
    ell_test::PlainTree tree(proteinTree.computeELLParsimonyTree(5));
    EXPECT_EQ(tree.leafCount(), 4);
    // the R/K column groups t1 with t2
    EXPECT_EQ(tree.splits(), (std::set<std::set<std::string>>{{"t3", "t4"}}));
}

} // namespace
