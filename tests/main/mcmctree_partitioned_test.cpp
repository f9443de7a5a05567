// The export for MCMCTree of partitioned trees built from a rooted whole tree (the partition
// models unroot the partition trees and the whole tree follows): per partition, the gradient
// and the Hessian's diagonal against central differences of that partition's log-likelihood,
// for separate lengths (a block per partition) and shared lengths (rows by whole-tree branch),
// and the shared block's sum against differences of the total log-likelihood in the whole
// tree's lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "main/mcmctree.h"
#include "main/timetree.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tests/tree/supertree_fixtures.h"
#include "tests/utils/scratch_folder.h"
#include "tree/partitions/phylosupertree.h"
#include "tree/partitions/phylosupertreeplen.h"
#include "tree/partitions/supernode.h"
#include "utils/params.h"

using namespace phylotree_test;
using namespace supertree_test;

namespace {

// primates.tre rooted between the Lemur_catta/Tarsius_syrichta pair and the rest
const char *kRooted =
    "((Lemur_catta:0.331,Tarsius_syrichta:0.483):0.1,(Saimiri_sciureus:0.438,((M_sylvanus:0.071,(M_fascicularis:"
    "0.055,(M_mulatta:0.022,Macaca_fuscata:0.016):0.034):0.043):0.238,(Hylobates:0.166,(Pongo:0.134,(Gorilla:"
    "0.059,(Pan:0.059,Homo_sapiens:0.049):0.024):0.075):0.045):0.110):0.105):0.153);";

void setLength(Node *a, Node *b, double length) {
    a->findNeighbor(b)->length = length;
    b->findNeighbor(a)->length = length;
}

struct Differences {
    double df = 0, ddf = 0;
};

// Central first and second differences of f in a length t, each extrapolated from steps h
// and h/2 (Richardson), well within the tolerances below.
Differences differences(double t, const std::function<double(double)> &f) {
    const double h1 = 1e-4 * t, h2 = 1e-3 * t, mid = f(t);
    auto first = [&](double h) { return (f(t + h) - f(t - h)) / (2 * h); };
    auto second = [&](double h) { return (f(t + h) - 2 * mid + f(t - h)) / (h * h); };
    Differences d;
    d.df = (4 * first(h1 / 2) - first(h1)) / 3;
    d.ddf = (4 * second(h2 / 2) - second(h2)) / 3;
    f(t);
    return d;
}

class PartitionedExportTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        resetSettings();
        Params::getInstance().dating_method = "mcmctree";
    }
    void TearDown() override {
        tree.reset();
        super.reset();
        Params::getInstance().setDefaults();
        ScratchFolderTest::TearDown();
    }

    // Two partitions, the second without Lemur_catta (next to the root); partition_type as in
    // Params. The whole tree is read rooted; building the partition models unroots the
    // partition trees.
    void build(int partition_type) {
        Params::getInstance().partition_type = partition_type;
        Rows rows = readRows(dataFile("mb_primates.phy"));
        std::set<std::string> all;
        for (auto &row : rows)
            all.insert(row.first);
        std::set<std::string> some = all;
        some.erase("Lemur_catta");
        std::vector<PartSpec> specs = {{all, 0, 400, 2.0}, {some, 400, 898, 1.0}};
        const char *models[] = {"JC", "HKY{3}+F{0.3,0.2,0.2,0.3}+G4{0.7}"};
        std::vector<Alignment *> alns;
        for (size_t i = 0; i < specs.size(); i++) {
            alns.push_back(readText(path("part" + std::to_string(i) + ".phy"), phylip(rows, specs[i], false)));
            alns.back()->name = "p" + std::to_string(i);
            alns.back()->tree_length = specs[i].given_length;
        }
        testing::internal::CaptureStdout();
        super.reset(new SuperAlignment(alns));
        if (partition_type == PARTITION_EDGE_UNLINKED)
            tree.reset(new PhyloSuperTree(super.get(), false));
        else
            tree.reset(new PhyloSuperTreePlen(super.get(), partition_type));
        testing::internal::GetCapturedStdout();
        tree->setParams(&Params::getInstance());
        std::stringstream in(kRooted);
        bool rooted = true;
        tree->readTree(in, rooted);
        tree->setAlignment(super.get());
        tree->mapTrees();
        ASSERT_TRUE(tree->rooted);
        for (size_t i = 0; i < tree->size(); i++) {
            PhyloTree *part = tree->at(i);
            part->setModelFactory(buildModelFactory(*part, part->aln, models[i]));
            part->setLikelihoodKernel(LK_SSE2);
        }
        tree->followPartitionRooting();
        ASSERT_FALSE(tree->rooted);
        ASSERT_NE(tree->findRootingNode(), nullptr);
        for (PhyloTree *part : *tree) {
            ASSERT_FALSE(part->rooted);
            part->initializeAllPartialLh();
        }
    }

    // Distinct lengths off the optimum: the whole tree's for shared lengths (mapped), else
    // each partition's own.
    void moveOffOptimum() {
        auto scale = [](PhyloTree &t) {
            NodeVector n1, n2;
            t.getBranches(n1, n2);
            for (size_t b = 0; b < n1.size(); b++)
                setLength(n1[b], n2[b], (1.3 + 0.01 * b) * n1[b]->findNeighbor(n2[b])->length);
            t.clearAllPartialLH();
        };
        if (auto *plen = dynamic_cast<PhyloSuperTreePlen *>(tree.get())) {
            scale(*plen);
            plen->mapBranchLen();
        } else {
            for (PhyloTree *part : *tree)
                scale(*part);
        }
    }

    // Per partition, the differences of its log-likelihood per branch, keyed by both
    // directions' neighbour records (which the renumbering of the export keeps).
    std::vector<std::map<Neighbor *, Differences>> partitionDifferences() {
        std::vector<std::map<Neighbor *, Differences>> out(tree->size());
        for (size_t k = 0; k < tree->size(); k++) {
            PhyloTree *part = tree->at(k);
            NodeVector n1, n2;
            part->getBranches(n1, n2);
            for (size_t b = 0; b < n1.size(); b++) {
                Node *a = n1[b], *c = n2[b];
                Differences d = differences(a->findNeighbor(c)->length, [&](double t) {
                    setLength(a, c, t);
                    part->clearAllPartialLH();
                    return part->computeLikelihood();
                });
                out[k][a->findNeighbor(c)] = out[k][c->findNeighbor(a)] = d;
            }
        }
        return out;
    }

    std::unique_ptr<SuperAlignment> super;
    std::unique_ptr<PhyloSuperTree> tree;
};

// Separate lengths: partition k's block has one row per partition branch, its length, the
// derivative of that partition's log-likelihood and the second derivative on the diagonal.
TEST_F(PartitionedExportTest, SeparateLengthsGiveEachPartitionItsOwnDerivatives) {
    build(PARTITION_EDGE_UNLINKED);
    moveOffOptimum();
    const auto expected = partitionDifferences();
    doTimeTree(tree.get(), DatingSettings::fromParams(Params::getInstance()));
    for (size_t k = 0; k < tree->size(); k++) {
        SCOPED_TRACE("partition " + std::to_string(k));
        PhyloTree *part = tree->at(k);
        Node *rooting = part->findRootingNode();
        ASSERT_NE(rooting, nullptr);
        EXPECT_EQ(part->root, rooting);
        Eigen::MatrixXd hessian;
        Eigen::RowVectorXd lengths, gradient;
        std::ostringstream newick;
        printMCMCFileFormat(part, hessian, newick, lengths, gradient, tree.get(), static_cast<int>(k),
                            rooting->isLeaf(), PARTITION_EDGE_UNLINKED);
        ASSERT_EQ(gradient.size(), part->branchNum);
        ASSERT_EQ(hessian.rows(), part->branchNum);
        // rows are matched to branches by their (distinct) lengths
        std::map<double, Neighbor *> by_length;
        NodeVector n1, n2;
        part->getBranches(n1, n2);
        for (size_t b = 0; b < n1.size(); b++)
            by_length[n1[b]->findNeighbor(n2[b])->length] = n1[b]->findNeighbor(n2[b]);
        ASSERT_EQ(by_length.size(), n1.size());
        std::set<Neighbor *> seen;
        for (Eigen::Index j = 0; j < gradient.size(); j++) {
            ASSERT_TRUE(by_length.count(lengths[j])) << lengths[j];
            Neighbor *branch = by_length[lengths[j]];
            EXPECT_TRUE(seen.insert(branch).second);
            const Differences &d = expected[k].at(branch);
            EXPECT_NEAR(gradient[j], d.df, 1e-5 * std::fabs(d.df)) << "row " << j;
            EXPECT_NEAR(hessian(j, j), d.ddf, 1e-4 * std::fabs(d.ddf)) << "row " << j;
        }
        EXPECT_EQ(newick.str().back(), ';');
    }
}

// Shared lengths (equal and scaled): partition k's rows are the whole tree's branches, each
// the derivative of k's log-likelihood in the length of the branch's image (zero where the
// branch has none); the rate-weighted sum is the derivative of the total log-likelihood in
// the whole tree's length.
TEST_F(PartitionedExportTest, SharedLengthsSumThePartitionsIntoWholeTreeRows) {
    for (int type : {PARTITION_EDGE_EQUAL, PARTITION_EDGE_PROPORTIONAL}) {
        SCOPED_TRACE("partition type " + std::to_string(type));
        build(type);
        auto *plen = static_cast<PhyloSuperTreePlen *>(tree.get());
        moveOffOptimum();
        if (type == PARTITION_EDGE_PROPORTIONAL) {
            ASSERT_NE(plen->part_records[0].rate, plen->part_records[1].rate);
        }
        const auto expected = partitionDifferences();
        // the total in the whole lengths, each branch moved in every partition it reaches
        std::map<Neighbor *, Differences> whole;
        NodeVector n1, n2;
        plen->getBranches(n1, n2);
        for (size_t b = 0; b < n1.size(); b++) {
            Node *a = n1[b], *c = n2[b];
            whole[a->findNeighbor(c)] = differences(a->findNeighbor(c)->length, [&](double t) {
                setLength(a, c, t);
                plen->mapBranchLen();
                return plen->computeLikelihood();
            });
        }
        DatingSettings settings = DatingSettings::fromParams(Params::getInstance());
        settings.partition_type = type;
        doTimeTree(plen, settings);
        // the written block (6 digits) first: it renumbers the whole tree's branches from its
        // recorded root, and the rows below follow the numbering it leaves
        std::string prefix = path("shared" + std::to_string(type));
        settings.out_prefix = &prefix[0];
        testing::internal::CaptureStdout();
        printHessian(plen, settings);
        testing::internal::GetCapturedStdout();
        std::vector<std::string> lines;
        {
            std::ifstream in(prefix + ".mcmctree.hessian");
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
        }
        const Eigen::Index B = plen->branchNum;
        ASSERT_EQ(lines.size(), static_cast<size_t>(12 + B));
        ASSERT_EQ(lines[10], "Hessian ");
        std::vector<double> written_gradient, written_diagonal;
        {
            std::istringstream row(lines[7]);
            for (double x; row >> x;)
                written_gradient.push_back(x);
            for (Eigen::Index j = 0; j < B; j++) {
                std::istringstream matrix_row(lines[11 + j]);
                double x = 0;
                for (Eigen::Index k = 0; k <= j; k++)
                    matrix_row >> x;
                written_diagonal.push_back(x);
            }
        }
        ASSERT_EQ(written_gradient.size(), static_cast<size_t>(B));
        Eigen::RowVectorXd total = Eigen::RowVectorXd::Zero(B);
        Eigen::MatrixXd total_hessian = Eigen::MatrixXd::Zero(B, B);
        for (size_t k = 0; k < plen->size(); k++) {
            SCOPED_TRACE("partition " + std::to_string(k));
            PhyloTree *part = plen->at(k);
            Node *rooting = part->findRootingNode();
            Eigen::MatrixXd hessian;
            Eigen::RowVectorXd lengths, gradient;
            std::ostringstream newick;
            printMCMCFileFormat(part, hessian, newick, lengths, gradient, plen, static_cast<int>(k),
                                rooting && rooting->isLeaf(), type);
            ASSERT_EQ(gradient.size(), B);
            for (size_t b = 0; b < n1.size(); b++) {
                auto *down = static_cast<SuperNeighbor *>(n1[b]->findNeighbor(n2[b]));
                auto *up = static_cast<SuperNeighbor *>(n2[b]->findNeighbor(n1[b]));
                const int id = down->id;
                if (!down->hasLink(static_cast<int>(k)) || !up->hasLink(static_cast<int>(k))) {
                    EXPECT_EQ(gradient[id], 0.0);
                    EXPECT_EQ(hessian(id, id), 0.0);
                    continue;
                }
                const Differences &d = expected[k].at(down->link_neighbors[k]);
                EXPECT_NEAR(gradient[id], d.df, 1e-5 * std::fabs(d.df)) << "branch " << id;
                EXPECT_NEAR(hessian(id, id), d.ddf, 1e-4 * std::fabs(d.ddf)) << "branch " << id;
            }
            // fixed rates other than 1 come from tree lengths given in the partition file
            const double r = plen->part_records[k].rate;
            total += r * gradient;
            total_hessian += r * r * hessian;
        }
        // an image length is r (l_b + the lengths merged with it): the weights are the chain
        // rule's, also where whole branches merge (Lemur_catta's in the second partition)
        for (size_t b = 0; b < n1.size(); b++) {
            Neighbor *down = n1[b]->findNeighbor(n2[b]);
            const Differences &d = whole.at(down);
            EXPECT_NEAR(total[down->id], d.df, 1e-6 * std::fabs(d.df)) << "whole branch " << down->id;
            EXPECT_NEAR(total_hessian(down->id, down->id), d.ddf, 1e-4 * std::fabs(d.ddf))
                << "whole branch " << down->id;
            EXPECT_NEAR(written_gradient[down->id], d.df, 1e-5 * std::fabs(d.df)) << "whole branch " << down->id;
            EXPECT_NEAR(written_diagonal[down->id], d.ddf, 1e-4 * std::fabs(d.ddf)) << "whole branch " << down->id;
        }
    }
}

} // namespace
