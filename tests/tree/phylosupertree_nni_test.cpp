// NNI moves on the partitioned tree with separate lengths: the score announced for a move is
// the score of the tree after the move is applied with its new lengths, partitions lacking
// the branch keep their score, and the partition topologies stay the whole tree restricted
// to their taxa.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/tree/partitioned_fixture.h"

namespace {

using namespace partitioned_test;

class SuperTreeNNITest : public PartitionedTest {};

// The three partitions: all taxa, three taxa missing, and five taxa only (so that many
// branches are missing there).
std::vector<Part> nniParts(const Rows &rows) {
    auto all = allTaxa(rows);
    std::set<std::string> few = {"Homo_sapiens", "Pan", "Gorilla", "Lemur_catta", "Tarsius_syrichta"};
    return {{"JC", all, 0, 300},
            {"HKY{4}+F{0.3,0.3,0.1,0.3}+G4{0.5}", without(all, {"Homo_sapiens", "Lemur_catta", "M_mulatta"}), 300, 600},
            {"K80{2}", few, 600, 898}};
}

std::vector<std::pair<PhyloNode *, PhyloNode *>> innerBranches(PhyloTree &tree) {
    NodeVector nodes1, nodes2;
    tree.getBranches(nodes1, nodes2);
    std::vector<std::pair<PhyloNode *, PhyloNode *>> inner;
    for (size_t b = 0; b < nodes1.size(); b++)
        if (!nodes1[b]->isLeaf() && !nodes2[b]->isLeaf())
            inner.push_back({static_cast<PhyloNode *>(nodes1[b]), static_cast<PhyloNode *>(nodes2[b])});
    return inner;
}

TEST_F(SuperTreeNNITest, AppliedMoveScoresWhatItsEvaluationAnnounced) {
    for (bool five : {false, true}) {
        Params::getInstance().nni5 = five;
        build(nniParts(rows));
        const size_t nbranch = innerBranches(*tree).size();
        ASSERT_GT(nbranch, 5u);
        int untouched_seen = 0;
        for (size_t b = 0; b < nbranch; b++) {
            SCOPED_TRACE("nni5 " + std::to_string(five) + " branch " + std::to_string(b));
            tree.reset();
            build(nniParts(rows));
            tree->initPartitionInfo();
            tree->computeLikelihood();
            std::vector<double> part_before;
            for (PartitionInfo &record : tree->part_records)
                part_before.push_back(record.logl);
            auto branch = innerBranches(*tree)[b];
            int evaluated_before = tree->nni_evaluated;
            NNIMove move = tree->getBestNNIForBran(branch.first, branch.second);
            ASSERT_GT(move.newloglh, -1e300);
            int evaluated = tree->nni_evaluated - evaluated_before;
            EXPECT_GE(evaluated, 1);
            untouched_seen += evaluated < 3;
            tree->doNNI(move);
            tree->changeNNIBrans(move);
            tree->clearAllPartialLH();
            double after = tree->computeLikelihood();
            EXPECT_NEAR(after, move.newloglh, 1e-6 * std::fabs(after));
            // a partition the move does not reach keeps its tree and score
            for (size_t i = 0; i < tree->size(); i++)
                if (tree->part_records[i].nni_evaluated == 0) {
                    EXPECT_NEAR(tree->part_records[i].logl, part_before[i], 1e-9 * std::fabs(part_before[i]));
                }
            // the partition topologies equal the moved whole tree restricted to their taxa
            std::vector<std::string> moved;
            for (PhyloTree *part : *tree)
                moved.push_back(part->getTopologyString(false));
            tree->mapTrees();
            for (size_t i = 0; i < tree->size(); i++)
                EXPECT_EQ(tree->at(i)->getTopologyString(false), moved[i]) << "partition " << i;
        }
        EXPECT_GT(untouched_seen, 0);
        tree.reset();
    }
}

} // namespace
