// The partitioned tree with separate topologies: every number is checked against each
// partition run alone as a plain search tree on its own alignment and topology.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tests/tree/supertree_fixtures.h"
#include "tests/utils/scratch_folder.h"
#include "tree/partitions/phylosupertreeunlinked.h"

using namespace phylotree_test;
using namespace supertree_test;

namespace {

// Covers all 12 taxa, while TREE1 has the 9 left after three are dropped. Both are unrooted with a
// three-way split at the top, and neither carries branch lengths.
const char *TREE0 = "(Lemur_catta,Tarsius_syrichta,(Saimiri_sciureus,((M_sylvanus,(M_fascicularis,(M_mulatta,"
                    "Macaca_fuscata))),(Hylobates,(Pongo,(Gorilla,(Pan,Homo_sapiens)))))));";
// partition 1 lacks Homo_sapiens, Lemur_catta and M_mulatta; its start tree is off the optimum
const char *TREE1 = "(Tarsius_syrichta,Saimiri_sciureus,((M_sylvanus,(Pongo,Macaca_fuscata)),(Hylobates,"
                    "(M_fascicularis,(Gorilla,Pan)))));";

// Builds one unlinked super tree from two partitions with different taxa, and can also build each
// partition as an independent search tree from the same text, start topology and model. The tests
// compare the two sides, so a change to the setup of one must be made to the other too.
class UnlinkedTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        resetSettings();
        useKernelLevel(LK_SSE2);
        Params::getInstance().ran_seed = 5;
        Rows rows = readRows(dataFile("mb_primates.phy"));
        std::set<std::string> all, some;
        for (auto &row : rows)
            all.insert(row.first);
        some = all;
        for (const char *gone : {"Homo_sapiens", "Lemur_catta", "M_mulatta"})
            some.erase(gone);
        // The two site ranges meet at 450 and differ in taxa, so a mix-up between partitions shows
        // up in leaf counts and names as well as in scores.
        specs = {{all, 0, 450}, {some, 450, 898}};
        std::vector<Alignment *> parts;
        for (size_t i = 0; i < specs.size(); i++) {
            text.push_back(phylip(rows, specs[i], false));
            parts.push_back(readText(path("part" + std::to_string(i) + ".phy"), text.back()));
            // The names p0 and p1 become the key prefixes that the checkpoint test looks up.
            parts.back()->name = "p" + std::to_string(i);
        }
        testing::internal::CaptureStdout();
        super.reset(new SuperAlignment(parts));
        tree.reset(new PhyloSuperTreeUnlinked(super.get()));
        testing::internal::GetCapturedStdout();
        Params &params = Params::getInstance();
        tree->setParams(&params);
        tree->setCheckpoint(&checkpoint);
        // Both Newick strings go into one stream back to back, each ended by its semicolon. Their
        // order has to follow specs, since TREE1 lacks three of the taxa in partition 0.
        std::stringstream in(std::string(TREE0) + TREE1);
        bool rooted = false;
        tree->readTree(in, rooted);
        testing::internal::CaptureStdout();
        // Each partition gets its own K2P model and likelihood buffers, as alone() also asks for
        // K2P. The cast is unchecked and relies on the super tree holding MorvaneTree objects.
        for (PhyloTree *part : *tree) {
            auto *search = static_cast<MorvaneTree *>(part);
            search->setAlignment(search->aln);
            search->initSettings(params);
            search->initializeModel(params, "K2P", modelsBlock());
            search->initializeAllPartialLh();
            search->wrapperFixNegativeBranch(false);
        }
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        // The tree was built on the raw pointer from super, so it goes first. The global Params
        // are then reset so that the seed and other settings don't leak into the next test.
        tree.reset();
        super.reset();
        Params::getInstance().setDefaults();
        ScratchFolderTest::TearDown();
    }

    // Partition i alone: a plain search tree on its own alignment and start topology.
    std::unique_ptr<morvanetree_test::SearchFixture> alone(size_t i) {
        // Reads a second copy of the alignment, so the reference run shares no alignment object
        // with the super tree. The copy is kept in owned and thus outlives the returned fixture
        // that uses it.
        Alignment *aln = readText(path("alone" + std::to_string(i) + ".phy"), text[i]);
        owned.emplace_back(aln);
        return std::make_unique<morvanetree_test::SearchFixture>(aln, i == 0 ? TREE0 : TREE1, "K2P");
    }

    std::vector<PartSpec> specs;
    std::vector<std::string> text;
    std::vector<std::unique_ptr<Alignment>> owned;
    // The tree keeps working with the address of this object, so it is declared before the tree
    // and destroyed after it.
    Checkpoint checkpoint;
    std::unique_ptr<SuperAlignment> super;
    std::unique_ptr<PhyloSuperTreeUnlinked> tree;
};

TEST_F(UnlinkedTest, ScoresLengthsAndTextAreThoseOfThePartitionTrees) {
    double expected = 0.0, length = 0.0;
    for (size_t i = 0; i < specs.size(); i++) {
        auto own = alone(i);
        expected += own->logl();
        length += own->tree->treeLength();
    }
    // Log-likelihoods of separate partitions add up. The tolerance is relative and needs fabs
    // because the sum is negative; a negative tolerance could never be met.
    EXPECT_NEAR(tree->computeLikelihood(), expected, 1e-10 * std::fabs(expected));
    EXPECT_NEAR(tree->treeLength(), length, 1e-12 * length);
    EXPECT_TRUE(tree->isSuperTreeUnlinked());
    EXPECT_TRUE(tree->isBifurcating());

    std::string text_before = tree->getTreeString();
    EXPECT_EQ(std::count(text_before.begin(), text_before.end(), ';'), 2);
    DoubleVector lengths;
    // Saving starts at index 1, which leaves slot 0 unused. With 12 and 9 taxa an unrooted binary
    // tree has 2n-3 branches, 21 and 15, so the vector holds 1 + 21 + 15 = 37 entries.
    tree->saveBranchLengths(lengths, 1);
    EXPECT_EQ(lengths.size(), 1u + tree->at(0)->branchNum + tree->at(1)->branchNum);
    for (PhyloTree *part : *tree)
        part->scaleLength(2.0);
    // Proves that the scaling changed the text; otherwise the restore check below would pass even
    // if restoring did nothing.
    EXPECT_NE(tree->getTreeString(), text_before);
    tree->restoreBranchLengths(lengths, 1);
    EXPECT_EQ(tree->getTreeString(), text_before);
    tree->readTreeString(text_before);
    EXPECT_EQ(tree->getTreeString(), text_before);
    EXPECT_NEAR(tree->computeLikelihood(), expected, 1e-10 * std::fabs(expected));

    // the result file: one partition tree per line, each over its own taxa
    std::string prefix = path("run");
    // out_prefix is a raw pointer into the local string, so prefix must stay unchanged while it is
    // in use, and the pointer is cleared before the string dies.
    Params::getInstance().out_prefix = &prefix[0];
    tree->printResultTree();
    std::istringstream lines(read_raw(prefix + ".treefile"));
    std::string line;
    for (size_t i = 0; i < specs.size(); i++) {
        ASSERT_TRUE(std::getline(lines, line));
        PhyloTree back;
        readNewick(back, line.c_str());
        EXPECT_EQ(back.leafNum, static_cast<int>(specs[i].taxa.size()));
    }
    EXPECT_FALSE(std::getline(lines, line));
    Params::getInstance().out_prefix = nullptr;
}

// The NNI searches side by side reach what each partition reaches alone, and every partition's
// state lands in the run's checkpoint under its own name.
TEST_F(UnlinkedTest, PartitionSearchesMatchEachPartitionSearchedAlone) {
    double expected = 0.0;
    std::vector<std::string> trees;
    for (size_t i = 0; i < specs.size(); i++) {
        auto own = alone(i);
        testing::internal::CaptureStdout();
        own->tree->curScore = own->logl();
        own->tree->doNNISearch(false);
        testing::internal::GetCapturedStdout();
        expected += own->tree->curScore;
        trees.push_back(own->tree->getTreeString());
    }
    GeneratorStream *run_stream = randstream;
    testing::internal::CaptureStdout();
    // Only the partitions get a starting score, as the lone trees did above. The total read from
    // tree->curScore afterwards must therefore come from the search itself.
    for (PhyloTree *part : *tree)
        part->curScore = part->computeLikelihood();
    tree->doNNISearch(false);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(tree->curScore, expected, 1e-8 * std::fabs(expected));
    EXPECT_NE(out.find("Log-likelihood: "), std::string::npos);
    // Compares exact strings, so topology and printed branch lengths must both agree, which is
    // stricter than the score check.
    for (size_t i = 0; i < specs.size(); i++)
        EXPECT_EQ(tree->at(i)->getTreeString(), trees[i]);
    for (const char *name : {"p0", "p1"})
        EXPECT_TRUE(checkpoint.hasKeyPrefix(std::string(name) + CKP_SEP)) << name;
    EXPECT_EQ(randstream, run_stream); // the run's own stream is back
}

TEST_F(UnlinkedTest, AutomaticThreadsAreAtMostThePartitions) {
    testing::internal::CaptureStdout();
    int n = tree->testNumThreads();
    std::string out = testing::internal::GetCapturedStdout();
    // Guards against a core count of 0. With 8 cores the expected answer is 2, one thread per
    // partition; with a single core it is 1.
    int cores = std::max(countPhysicalCPUCores(), 1);
    EXPECT_EQ(n, std::min(2, cores));
    EXPECT_EQ(out, "BEST NUMBER OF THREADS: " + std::to_string(n) + "\n\n");
}

// Bootstrap trees carry the names of their own partition; a set-aside sequence appears only
// in the partitions holding its twin.
TEST_F(UnlinkedTest, CoravelTreesNameTheirOwnTaxaAndTwinsWhereTheyArePresent) {
    init_random(17); // twins go in at random places
    for (PhyloTree *part : *tree) {
        auto *search = static_cast<MorvaneTree *>(part);
        // One bootstrap tree per partition, its current tree, so the output should have exactly
        // one line for each partition.
        search->boot_trees = {search->getTreeString()};
    }
    // The two lists run in parallel: Twin_Pan pairs with Pan, and Twin_Homo with Homo_sapiens.
    tree->removed_seq_names = {"Twin_Pan", "Twin_Homo"};
    tree->twin_seq_names = {"Pan", "Homo_sapiens"};
    std::string prefix = path("boot");
    Params &params = Params::getInstance();
    params.out_prefix = &prefix[0];
    // Mode 1 writes bare topologies and mode 2 adds branch lengths, which is seen from the colons.
    // Both passes write to the same file, so the second must replace the first or the end-of-file
    // check finds extra lines.
    for (int with_lengths : {1, 2}) {
        params.print_coravel_trees = with_lengths;
        testing::internal::CaptureStdout();
        tree->writeCoravelTrees(params);
        testing::internal::GetCapturedStdout();
        std::istringstream lines(read_raw(prefix + ".coravel"));
        std::string line;
        for (size_t i = 0; i < specs.size(); i++) {
            ASSERT_TRUE(std::getline(lines, line));
            EXPECT_EQ(line.find(':') != std::string::npos, with_lengths == 2) << line;
            PhyloTree back;
            readNewick(back, line.c_str());
            std::set<std::string> names;
            NodeVector taxa;
            back.getTaxa(taxa);
            for (Node *taxon : taxa)
                names.insert(taxon->name);
            // Pan is in both partitions but Homo_sapiens only in the first, so p0 should show 12 +
            // 2 = 14 names and p1 9 + 1 = 10.
            std::set<std::string> want = specs[i].taxa;
            want.insert("Twin_Pan");
            if (want.count("Homo_sapiens"))
                want.insert("Twin_Homo");
            EXPECT_EQ(names, want);
        }
        EXPECT_FALSE(std::getline(lines, line));
    }
    params.out_prefix = nullptr;
    finish_random();
}

} // namespace
