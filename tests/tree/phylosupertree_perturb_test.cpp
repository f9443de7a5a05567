// The bootstrap-alignment perturbation (-nb) of a partitioned tree: each perturbation binds the
// whole tree and every partition tree to a resampled partitioned alignment that keeps each
// partition's taxa and size, and scores it on that alignment; the search binds the input
// again afterwards. The scores are checked against plain trees built afresh on the partitions.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tree/partitioned_fixture.h"
#include "utils/random.h"

namespace {

using namespace partitioned_test;

class SuperTreePerturbTest : public PartitionedTest {
protected:
    void SetUp() override {
        PartitionedTest::SetUp();
        if (randstream)
            finish_random();
        init_random(5);
    }
    void TearDown() override {
        finish_random();
        PartitionedTest::TearDown();
    }
    // The log-likelihood of the partition tree's topology and lengths on a partition, computed
    // by a plain tree on a fresh copy of the partition (read back from its PHYLIP text), so
    // that nothing the partitioned tree kept from an earlier alignment enters it.
    double freshPartitionLogl(PhyloTree &part_tree, Alignment &part, const std::string &model_name, int index) {
        std::ostringstream text;
        part.printAlignment(IN_PHYLIP, text, "copy");
        std::unique_ptr<Alignment> copy(readText("copy" + std::to_string(index) + ".phy", text.str()));
        std::ostringstream newick;
        newick.precision(17);
        part_tree.printTree(newick, WT_BR_LEN);
        PhyloTree plain;
        readNewick(plain, newick.str().c_str());
        bindTree(plain, copy.get(), model_name.c_str());
        return plain.computeLikelihood();
    }
    double freshLogl(const std::vector<Part> &specs, SuperAlignment &bound) {
        double total = 0.0;
        for (size_t i = 0; i < specs.size(); i++)
            total += freshPartitionLogl(*tree->at(i), *bound.partitions[i], specs[i].model, static_cast<int>(i));
        return total;
    }
};

// Two partitions of different sizes, one lacking three taxa.
std::vector<Part> perturbParts(const Rows &rows) {
    auto all = allTaxa(rows);
    return {{"HKY{4}+F{0.3,0.3,0.1,0.3}+G4{0.5}", all, 0, 500},
            {"K80{2}", without(all, {"Homo_sapiens", "Lemur_catta", "M_mulatta"}), 500, 898}};
}

TEST_F(SuperTreePerturbTest, EachPerturbationScoresTheTreeOnAResampledAlignmentOfTheSamePartitions) {
    const std::vector<Part> specs = perturbParts(rows);
    build(specs);
    tree->perturbation_mode = 2;
    std::string topology = tree->getTopologyString(false);
    std::set<std::vector<int>> resamples;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("perturbation " + std::to_string(round));
        testing::internal::CaptureStdout();
        const double score = tree->doTreePerturbation();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(tree->aln, super.get());
        ASSERT_TRUE(tree->aln->isSuperAlignment());
        auto *resampled = static_cast<SuperAlignment *>(tree->aln);
        ASSERT_EQ(resampled->partitions.size(), specs.size());
        std::vector<int> counts;
        for (size_t i = 0; i < specs.size(); i++) {
            Alignment *part = resampled->partitions[i];
            // every partition keeps its taxa and its number of sites, and its tree is bound to it
            EXPECT_EQ(part->getNSite(), specs[i].end - specs[i].begin);
            EXPECT_EQ(part->getSeqNames(), super->partitions[i]->getSeqNames());
            EXPECT_EQ(tree->at(i)->aln, part);
            int sites = 0;
            for (const Pattern &pattern : *part) {
                sites += pattern.frequency;
                counts.push_back(pattern.frequency);
            }
            EXPECT_EQ(sites, specs[i].end - specs[i].begin);
        }
        resamples.insert(counts);
        EXPECT_EQ(tree->getTopologyString(false), topology);
        EXPECT_EQ(score, tree->curScore);
        EXPECT_NEAR(score, freshLogl(specs, *resampled), 1e-8 * std::fabs(score));

        // the search loop binds the input alignment again
        tree->bindSearchAlignment(super.get());
        delete resampled;
        for (size_t i = 0; i < specs.size(); i++)
            EXPECT_EQ(tree->at(i)->aln, super->partitions[i]);
        tree->initializeAllPartialLh();
        tree->clearAllPartialLH();
        const double input_logl = tree->computeLikelihood();
        EXPECT_NEAR(input_logl, freshLogl(specs, *super), 1e-8 * std::fabs(input_logl));
    }
    EXPECT_GT(resamples.size(), 1u);
}

} // namespace
