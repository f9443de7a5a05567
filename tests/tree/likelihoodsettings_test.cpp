// The settings a likelihood tree reads: they follow the record the tree was handed, also when
// that record changes after the tree took it, and a change made through one tree reaches the
// trees that share the record.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "alignment/alignment.h"
#include "tree/partitions/phylosupertree.h"
#include "tree/phylotree.h"
#include "utils/params.h"

namespace {

TEST(LikelihoodSettings, TreeFollowsItsRecordAfterTheRecordChanges) {
    Params run;
    run.min_branch_length = 1e-6;
    run.max_branch_length = 10.0;
    run.lh_mem_save = 0;
    run.buffer_mem_save = false;
    run.kernel_nonrev = false;
    run.dating_method = "";
    PhyloTree tree;
    tree.setParams(&run);
    EXPECT_EQ(tree.likelihoodSettings().min_branch_length, 1e-6);

    // what the pipeline writes once the tree exists: the bounds of a long alignment, the
    // memory-saving mode chosen from the tree's own estimate, a dating method turned off
    run.min_branch_length = 0.1 / 200000;
    run.max_branch_length = 40.0;
    run.lh_mem_save = 1;
    run.buffer_mem_save = true;
    run.kernel_nonrev = true;
    run.dating_method = "mcmctree";
    const Params &seen = tree.likelihoodSettings();
    EXPECT_EQ(seen.min_branch_length, 0.1 / 200000);
    EXPECT_EQ(seen.max_branch_length, 40.0);
    EXPECT_EQ(seen.dating_method, "mcmctree");
    EXPECT_EQ(seen.lh_mem_save, 1);
    EXPECT_TRUE(seen.buffer_mem_save);
    EXPECT_TRUE(seen.kernel_nonrev);

    run.dating_method = "";
    EXPECT_EQ(tree.likelihoodSettings().dating_method, "");

    // another record handed later replaces the first
    Params other;
    other.min_branch_length = 0.25;
    tree.setParams(&other);
    EXPECT_EQ(tree.likelihoodSettings().min_branch_length, 0.25);
    EXPECT_EQ(tree.likelihoodSettings().lh_mem_save, 0);
}

TEST(LikelihoodSettings, ChangeThroughOneTreeReachesThoseSharingTheRecord) {
    Params run;
    std::unique_ptr<Alignment> alns[2] = {std::unique_ptr<Alignment>(new Alignment()),
                                          std::unique_ptr<Alignment>(new Alignment())};
    PhyloSuperTree super;
    for (auto &aln : alns) {
        super.push_back(new PhyloTree());
        super.back()->aln = aln.get();
    }
    super.setParams(&run);
    super.changeSetting(&Params::nni5, true);
    super.changeSetting(&Params::kelvar_fundi_proportion, 0.3);
    EXPECT_TRUE(run.nni5);
    EXPECT_EQ(run.kelvar_fundi_proportion, 0.3);
    for (PhyloTree *part : super) {
        EXPECT_TRUE(part->likelihoodSettings().nni5);
        EXPECT_EQ(part->likelihoodSettings().kelvar_fundi_proportion, 0.3);
    }
    // and back, through a partition's tree
    super.at(1)->changeSetting(&Params::nni5, false);
    EXPECT_FALSE(super.likelihoodSettings().nni5);
    EXPECT_FALSE(super.at(0)->likelihoodSettings().nni5);
}

} // namespace
