// The shared-length tree's storage pools. Sizes are recomputed here from the partitions'
// shapes (padded pattern block, rate categories, states, taxa); likelihoods computed on the
// pooled storage must equal, bit for bit, those the partition trees computed on storage of
// their own. The lifecycle test (thread count, rooting, deletion) is meant for the ASan build
// as well: a slice freed by a partition tree or used after its pool is made again fails there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tests/tree/supertree_fixtures.h"
#include "tests/utils/scratch_folder.h"
#include "tree/partitions/phylosupertreeplen.h"
#include "utils/kernelconfig.h"

using namespace phylotree_test;
using namespace supertree_test;

namespace {

size_t roundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

class PlenStorageTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        resetSettings();
    }
    void TearDown() override {
        tree.reset();
        super.reset();
        Params::getInstance().setDefaults();
        ScratchFolderTest::TearDown();
    }

    // Three partitions of the primates: all taxa; without Homo_sapiens; five taxa only.
    // The whole tree is primates.tre unless a newick text is given.
    void build(const std::vector<std::string> &models, const std::string &newick = "") {
        std::set<std::string> all;
        for (auto &row : rows)
            all.insert(row.first);
        std::set<std::string> some = all;
        some.erase("Homo_sapiens");
        std::set<std::string> few = {"M_sylvanus", "M_fascicularis", "M_mulatta", "Macaca_fuscata", "Hylobates"};
        std::vector<PartSpec> specs = {{all, 0, 300, 2.0}, {some, 300, 600, 1.0}, {few, 600, 898, 0.5}};
        std::vector<Alignment *> alns;
        for (size_t i = 0; i < specs.size(); i++) {
            alns.push_back(readText(path("part" + std::to_string(i) + ".phy"), phylip(rows, specs[i], false)));
            alns.back()->name = "p" + std::to_string(i);
            alns.back()->tree_length = specs[i].given_length;
        }
        testing::internal::CaptureStdout();
        super.reset(new SuperAlignment(alns));
        tree.reset(new PhyloSuperTreePlen(super.get(), 2));
        testing::internal::GetCapturedStdout();
        tree->setParams(&Params::getInstance());
        std::stringstream in;
        if (newick.empty())
            in << std::ifstream(dataFile("primates.tre")).rdbuf();
        else
            in << newick;
        bool rooted = false;
        tree->readTree(in, rooted);
        tree->setAlignment(super.get());
        tree->mapTrees();
        for (size_t i = 0; i < tree->size(); i++) {
            PhyloTree *part = tree->at(i);
            part->setModelFactory(buildModelFactory(*part, part->aln, models[i].c_str()));
            part->setLikelihoodKernel(LK_SSE2);
            part->initializeAllPartialLh();
        }
        tree->setNumThreads(1);
    }

    // One score per partition, in index order.
    template <class Score, class F> std::vector<Score> eachPartition(F score) {
        std::vector<Score> scores;
        for (PhyloTree *part : *tree)
            scores.push_back(score(part));
        return scores;
    }
    // Partition log-likelihoods and parsimony scores from scratch.
    std::vector<double> partitionScores() {
        return eachPartition<double>([](PhyloTree *part) {
            part->clearAllPartialLH();
            return part->computeLikelihood();
        });
    }
    std::vector<int> parsimonyScores() {
        return eachPartition<int>([](PhyloTree *part) {
            part->clearParsimonyFlags();
            return part->computeParsimony();
        });
    }

    // Every pooled buffer of every partition lies in its pool, and the slices of every kind
    // but the two central ones follow each other in cost order and end where the pool ends.
    // The central pools are the partitions' in common: every vector (a record's, or a slot of
    // a partition that saves memory) and every tip table lies inside, none overlaps another,
    // and without memory saving every inner node of every partition tree has exactly one
    // vector towards it and no leaf has one. A partition's parsimony blocks and tip table lie
    // in its parsimony slice.
    void expectCarvedLayout(const std::set<int> &unused = defaultUnused()) {
        const size_t unit = kernel_config().alignment;
        for (int kind = 0; kind < PhyloTree::POOL_KINDS; kind++) {
            SCOPED_TRACE("kind " + std::to_string(kind));
            if (unused.count(kind)) {
                EXPECT_EQ(tree->sharedPoolCapacity(kind), 0u);
                for (PhyloTree *part : *tree)
                    EXPECT_FALSE(part->borrowsStorage(kind));
                continue;
            }
            const bool central = kind == PhyloTree::POOL_CENTRAL_LH || kind == PhyloTree::POOL_CENTRAL_SCALE;
            const char *start = static_cast<const char *>(tree->sharedPool(kind)), *cursor = start;
            for (int p : tree->cost_order) {
                PhyloTree *part = tree->at(p);
                ASSERT_TRUE(part->borrowsStorage(kind)) << "partition " << p;
                EXPECT_EQ(part->pooledBuffer(kind), central ? start : cursor) << "partition " << p;
                cursor += roundUp(part->borrowed_capacity[kind] * PhyloTree::pooledElementSize(kind), unit);
            }
            EXPECT_EQ(cursor, start + tree->sharedPoolCapacity(kind));
        }
        std::vector<std::pair<const void *, const void *>> lh_spans, scale_spans;
        for (size_t p = 0; p < tree->size(); p++) {
            SCOPED_TRACE("partition " + std::to_string(p));
            PhyloTree *part = tree->at(p);
            const size_t lh_size = part->handedOutLhSize(), scale_size = part->handedOutScaleSize();
            auto add = [&](const double *lh, const uint16_t *scale) {
                ASSERT_NE(lh, nullptr);
                ASSERT_NE(scale, nullptr);
                lh_spans.push_back({lh, lh + lh_size});
                scale_spans.push_back({scale, scale + scale_size});
            };
            lh_spans.push_back({part->tip_state_lh, part->tip_state_lh + part->tipTableSize()});
            if (part->savesMemory()) {
                ASSERT_GE(part->lh_slot_pool.size(), part->lh_slot_count);
                for (size_t slot = 0; slot < part->lh_slot_count; slot++)
                    add(part->lh_slot_pool[slot].partial_lh, part->lh_slot_pool[slot].scale_count);
            } else {
                NodeVector nodes;
                part->getAllNodesInSubtree(part->root, nullptr, nodes);
                for (Node *node : nodes) {
                    int towards = 0;
                    for (Neighbor *nei : node->neighbors) {
                        auto *record = static_cast<PhyloNeighbor *>(nei->node->findNeighbor(node));
                        if (!record->partial_lh)
                            continue;
                        towards++;
                        add(record->partial_lh, record->scale_count);
                    }
                    EXPECT_EQ(towards, node->isLeaf() ? 0 : 1) << "node " << node->id;
                }
            }
            // the parsimony blocks and the tip table lie in the parsimony slice
            const UINT *pars = part->partial_pars_pool;
            const UINT *pars_end = pars + part->borrowed_capacity[PhyloTree::POOL_PARSIMONY];
            const size_t block = part->getBitsBlockSize();
            NodeVector n1, n2;
            part->getBranches(n1, n2);
            for (size_t b = 0; b < n1.size(); b++)
                for (auto dir : {std::make_pair(n1[b], n2[b]), std::make_pair(n2[b], n1[b])}) {
                    auto *nei = static_cast<PhyloNeighbor *>(dir.first->findNeighbor(dir.second));
                    ASSERT_NE(nei->partial_pars, nullptr);
                    EXPECT_GE(nei->partial_pars, pars);
                    EXPECT_LE(nei->partial_pars + block, pars_end);
                }
            EXPECT_GE(part->tip_partial_pars, pars);
            EXPECT_LT(part->tip_partial_pars, pars_end);
        }
        auto expect_disjoint_in_pool = [&](std::vector<std::pair<const void *, const void *>> spans, int kind) {
            SCOPED_TRACE("central kind " + std::to_string(kind));
            std::sort(spans.begin(), spans.end());
            const char *start = static_cast<const char *>(tree->sharedPool(kind));
            ASSERT_FALSE(spans.empty());
            EXPECT_GE(spans.front().first, static_cast<const void *>(start));
            EXPECT_LE(spans.back().second, static_cast<const void *>(start + tree->sharedPoolCapacity(kind)));
            for (size_t i = 1; i < spans.size(); i++)
                EXPECT_GE(spans[i].first, spans[i - 1].second) << "span " << i << " overlaps the one before";
        };
        expect_disjoint_in_pool(lh_spans, PhyloTree::POOL_CENTRAL_LH);
        expect_disjoint_in_pool(scale_spans, PhyloTree::POOL_CENTRAL_SCALE);
    }
    // Every partition's tip table, then its records' vectors and counters in the order of its
    // branches, as they are now.
    std::vector<const void *> handedOutVectors() {
        std::vector<const void *> all;
        for (PhyloTree *part : *tree) {
            all.push_back(part->tip_state_lh);
            NodeVector n1, n2;
            part->getBranches(n1, n2);
            for (size_t b = 0; b < n1.size(); b++)
                for (auto dir : {std::make_pair(n1[b], n2[b]), std::make_pair(n2[b], n1[b])}) {
                    auto *nei = static_cast<PhyloNeighbor *>(dir.first->findNeighbor(dir.second));
                    all.push_back(nei->partial_lh);
                    all.push_back(nei->scale_count);
                }
        }
        return all;
    }
    // The scores of both moves of every inner whole-tree branch, each evaluated from cleared
    // vectors.
    std::vector<double> nniScores() {
        std::vector<double> scores;
        NodeVector n1, n2;
        tree->getBranches(n1, n2);
        for (size_t b = 0; b < n1.size(); b++) {
            if (n1[b]->isLeaf() || n2[b]->isLeaf())
                continue;
            tree->clearAllPartialLH();
            for (PartitionInfo &record : tree->part_records)
                record.logl = 0.0;
            NNIMove moves[2];
            tree->getBestNNIForBran(static_cast<PhyloNode *>(n1[b]), static_cast<PhyloNode *>(n2[b]), moves);
            scores.push_back(moves[0].newloglh);
            scores.push_back(moves[1].newloglh);
        }
        return scores;
    }
    // Kinds no analysis of the default settings reads.
    static std::set<int> defaultUnused() { return {PhyloTree::POOL_BRANCH_PTN_DF, PhyloTree::POOL_ROBUST_SITE_LH}; }

    Rows rows = readRows(dataFile("mb_primates.phy"));
    std::unique_ptr<SuperAlignment> super;
    std::unique_ptr<PhyloSuperTreePlen> tree;
};

// The pools hold, kind by kind, the sum over the partitions of what each needs (each slice
// padded to the kernels' alignment), and in memory-saving mode with five-branch NNIs the NNI
// buffers hold six vectors per partition instead of two. The robust modes' site table and the
// per-pattern derivatives of the mcmctree export are pooled only when the run reads them.
// Likelihoods, derivatives, NNI scores and parsimony scores are unchanged, bit for bit, and a
// second set-up allocates nothing and moves no slice and no vector.
TEST_F(PlenStorageTest, PoolsHoldThePartitionsSumsInCostOrderAndScoresStayBitwise) {
    struct Case {
        bool mem_save, five;
        size_t slots;
        bool extras; // robust likelihood and the mcmctree export
    };
    const Case cases[] = {{false, false, 2, false}, {false, true, 2, true}, {true, false, 2, false}, {true, true, 6, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mem_save ? "-mem" : "all vectors") + (c.five ? ", five branches" : ", one branch") +
                     (c.extras ? ", robust, mcmctree" : ""));
        Params::getInstance().lh_mem_save = c.mem_save ? 1 : 0;
        Params::getInstance().nni5 = c.five;
        Params::getInstance().robust_phy_keep = c.extras ? 0.9 : 1.0;
        Params::getInstance().dating_method = c.extras ? "mcmctree" : "";
        build({"JC", "HKY{4}+F{0.3,0.3,0.1,0.3}+G4{0.5}", "K2P{2}+G4{0.8}"});
        const std::vector<double> own = partitionScores();
        const std::vector<int> own_pars = parsimonyScores();
        // derivatives of one inner branch of every partition on the partitions' own storage
        auto inner_branch = [](PhyloTree *part) {
            NodeVector n1, n2;
            part->getBranches(n1, n2);
            for (size_t b = 0; b < n1.size(); b++)
                if (!n1[b]->isLeaf() && !n2[b]->isLeaf())
                    return std::make_pair(static_cast<PhyloNode *>(n1[b]), static_cast<PhyloNode *>(n2[b]));
            return std::make_pair<PhyloNode *, PhyloNode *>(nullptr, nullptr);
        };
        auto derivatives = [&](PhyloTree *part) {
            auto branch = inner_branch(part);
            part->clearAllPartialLH();
            double df = 0, ddf = 0;
            part->computeLikelihoodDerv(branch.first->findNeighbor(branch.second), branch.first, &df, &ddf);
            return std::make_pair(df, ddf);
        };
        const std::vector<std::pair<double, double>> own_derv = eachPartition<std::pair<double, double>>(derivatives);
        const std::vector<double> own_nni = nniScores();
        testing::internal::CaptureStdout();
        tree->initializeAllPartialLh();
        testing::internal::GetCapturedStdout();
        const std::vector<const void *> vectors = handedOutVectors();

        const size_t unit = kernel_config().alignment, pad = kernel_config().pattern_padding;
        std::vector<size_t> expected(PhyloTree::POOL_KINDS, 0);
        for (size_t p = 0; p < tree->size(); p++) {
            PhyloTree *part = tree->at(p);
            Alignment *aln = part->aln;
            const size_t nptn = aln->getNPattern(), ncat = p == 0 ? 1 : 4, leaves = part->leafNum;
            const size_t block = roundUp(nptn, pad) + roundUp(4, pad);
            const size_t scale = block * ncat, lh = scale * 4;
            // memory-saving mode keeps as many slots as the tree chose for itself
            const size_t slots = c.mem_save ? part->lh_slot_count : leaves - 2;
            if (!c.mem_save) {
                EXPECT_EQ(part->lh_slot_count, leaves - 2);
            }
            const size_t tip = roundUp((aln->STATE_UNKNOWN + 1) * 4, pad);
            const int level = kernel_config().level;
            const size_t pars_tip = roundUp((aln->STATE_UNKNOWN + 1) * 4, level > 8 ? 16 : level >= 7 ? 8 : 4);
            std::vector<size_t> count(PhyloTree::POOL_KINDS, block);
            // two blocks per direction of each of the 2n-3 branches fit in 4n blocks
            count[PhyloTree::POOL_PARSIMONY] = 4 * leaves * part->getBitsBlockSize() + pars_tip;
            count[PhyloTree::POOL_BRANCH_PTN_DF] = c.extras ? (2 * leaves - 3) * block : 0;
            count[PhyloTree::POOL_ROBUST_SITE_LH] = c.extras ? aln->getNSite() : 0;
            count[PhyloTree::POOL_BRANCH_DF] = count[PhyloTree::POOL_BRANCH_DDF] = 2 * leaves - 3;
            count[PhyloTree::POOL_PTN_LH_CAT] = scale;
            count[PhyloTree::POOL_THETA_ALL] = lh;
            count[PhyloTree::POOL_KERNEL_SCRATCH] = part->getBufferPartialLhSize();
            count[PhyloTree::POOL_PATTERN_WEIGHTS] = std::max(block, roundUp(std::max(nptn, aln->ordered_pattern.size()), 16));
            count[PhyloTree::POOL_NNI_LH] = c.slots * lh;
            count[PhyloTree::POOL_NNI_SCALE] = c.slots * scale;
            count[PhyloTree::POOL_CENTRAL_LH] = tip + slots * lh + 4;
            count[PhyloTree::POOL_CENTRAL_SCALE] = std::max<size_t>(slots * scale, 1);
            for (int kind = 0; kind < PhyloTree::POOL_KINDS; kind++)
                expected[kind] += roundUp(count[kind] * PhyloTree::pooledElementSize(kind), unit);
            EXPECT_EQ(part->nni_scratch_slots, c.slots);
            EXPECT_EQ(tree->lh_vector_size[p], lh);
            EXPECT_EQ(tree->scale_vector_size[p], scale);
            EXPECT_EQ(tree->part_branch_count[p], 2 * leaves - 3);
            EXPECT_EQ(tree->branch_pattern_size[p], (2 * leaves - 3) * block);
        }
        size_t total = 0;
        for (int kind = 0; kind < PhyloTree::POOL_KINDS; kind++) {
            EXPECT_EQ(tree->sharedPoolCapacity(kind), expected[kind]) << "kind " << kind;
            total += expected[kind];
        }
        EXPECT_EQ(tree->sharedPoolBytes(), total);
        const std::set<int> unused = c.extras ? std::set<int>() : defaultUnused();
        expectCarvedLayout(unused);
        EXPECT_EQ(partitionScores(), own);
        EXPECT_EQ(parsimonyScores(), own_pars);
        EXPECT_EQ(nniScores(), own_nni);
        expectCarvedLayout(unused);
        for (size_t p = 0; p < tree->size(); p++) {
            PhyloTree *part = tree->at(p);
            const auto d = derivatives(part);
            EXPECT_EQ(d, own_derv[p]) << "partition " << p;
            if (!c.extras)
                continue;
            // the pooled table holds each pattern's share of the branch derivative
            auto branch = inner_branch(part);
            const size_t stride = tree->branch_pattern_size[p] / tree->part_branch_count[p];
            const double *row = part->branch_ptn_df + branch.first->findNeighbor(branch.second)->id * stride;
            double weighted = 0;
            for (int q = 0; q < part->aln->getNPattern(); q++)
                weighted += part->ptn_freq[q] * row[q];
            EXPECT_NEAR(weighted, d.first, 1e-9 * std::max(1.0, std::fabs(d.first))) << "partition " << p;
        }

        std::vector<const void *> pools, slices;
        for (int kind = 0; kind < PhyloTree::POOL_KINDS; kind++) {
            pools.push_back(tree->sharedPool(kind));
            for (PhyloTree *part : *tree)
                slices.push_back(part->pooledBuffer(kind));
        }
        tree->initializeAllPartialLh();
        std::vector<const void *> pools2, slices2;
        for (int kind = 0; kind < PhyloTree::POOL_KINDS; kind++) {
            pools2.push_back(tree->sharedPool(kind));
            for (PhyloTree *part : *tree)
                slices2.push_back(part->pooledBuffer(kind));
        }
        EXPECT_EQ(pools2, pools);
        EXPECT_EQ(slices2, slices);
        EXPECT_EQ(handedOutVectors(), vectors);
        EXPECT_EQ(tree->sharedPoolBytes(), total);
        EXPECT_EQ(partitionScores(), own);
        EXPECT_EQ(parsimonyScores(), own_pars);
    }
}

// The vectors come from one cursor, from the whole tree's root outwards: per whole branch, each
// partition in cost order gives the next vector to the image of the direction away from the
// root (an image a branch nearer the root already served gets none, a leaf's none); then come
// the tip tables in partition order, and last, per partition in order, a vector towards every
// inner node that no direction away from the root reaches (where the root's taxon is missing
// and its side joins the partition tree at a multifurcation) from the node's first neighbour.
// A partition tree's own set-up afterwards (its tree mapped again, say) reuses exactly the
// vectors it was lent, and the next set-up of the whole tree turns them from the root again.
TEST_F(PlenStorageTest, VectorsAreHandedOutFromTheWholeTreesRootOutwards) {
    // the five taxa of the last partition hang from one polytomy, the root's side from another
    const std::string polytomies = "(Tarsius_syrichta:0.4,Lemur_catta:0.3,Saimiri_sciureus:0.4,(M_sylvanus:0.07,"
                                   "M_fascicularis:0.05,(M_mulatta:0.02,Macaca_fuscata:0.016):0.03,Hylobates:0.17,"
                                   "(Pongo:0.13,Gorilla:0.06,(Pan:0.06,Homo_sapiens:0.05):0.02):0.11):0.1);";
    for (const std::string &newick : {std::string(), polytomies}) {
        SCOPED_TRACE(newick.empty() ? "binary tree" : "multifurcating tree");
        build({"JC", "HKY{4}+F{0.3,0.3,0.1,0.3}+G4{0.5}", "K2P{2}+G4{0.8}"}, newick);
        const std::vector<double> own = partitionScores();
        tree->initializeAllPartialLh();
        const std::vector<const void *> carved = handedOutVectors();
        const double *cursor = static_cast<const double *>(tree->sharedPool(PhyloTree::POOL_CENTRAL_LH));
        const uint16_t *scale = static_cast<const uint16_t *>(tree->sharedPool(PhyloTree::POOL_CENTRAL_SCALE));
        std::set<const PhyloNeighbor *> served;
        auto take = [&](const PhyloNeighbor *record, const PhyloTree *part) {
            EXPECT_EQ(record->partial_lh, cursor);
            EXPECT_EQ(record->scale_count, scale);
            cursor += part->lent_vectors.lh_size;
            scale += part->lent_vectors.scale_size;
            served.insert(record);
        };
        std::function<void(Node *, Node *)> step = [&](Node *node, Node *dad) {
            auto *away = static_cast<SuperNeighbor *>(dad->findNeighbor(node));
            for (int p : tree->cost_order) {
                if (!away->hasLink(p))
                    continue;
                const PhyloNeighbor *image = away->link_neighbors[p];
                if (image->node->isLeaf())
                    EXPECT_EQ(image->partial_lh, nullptr);
                else if (!served.count(image))
                    take(image, tree->at(p));
            }
            for (Neighbor *nei : node->neighbors)
                if (nei->node != dad)
                    step(nei->node, node);
        };
        for (Neighbor *nei : tree->root->neighbors)
            step(nei->node, tree->root);
        for (PhyloTree *part : *tree) {
            EXPECT_EQ(part->tip_state_lh, cursor);
            cursor += part->tipTableSize();
        }
        size_t extras = 0;
        for (size_t p = 0; p < tree->size(); p++) {
            SCOPED_TRACE("partition " + std::to_string(p));
            PhyloTree *part = tree->at(p);
            NodeVector nodes;
            part->getAllNodesInSubtree(part->root, nullptr, nodes);
            for (Node *node : nodes) {
                bool reached = node->isLeaf();
                for (Neighbor *nei : node->neighbors)
                    reached = reached || served.count(static_cast<PhyloNeighbor *>(nei->node->findNeighbor(node)));
                if (!reached) {
                    take(static_cast<PhyloNeighbor *>(node->neighbors[0]->node->findNeighbor(node)), part);
                    extras++;
                }
            }
            EXPECT_EQ(part->lent_vectors.lh.size(), static_cast<size_t>(part->nodeNum - part->leafNum));
        }
        // in a binary tree the root's taxon is a leaf of a partition tree, or its side joins the
        // partition tree inside a branch; the polytomy of the last partition's five taxa is a
        // node of that partition tree that the root's side joins
        EXPECT_EQ(extras, newick.empty() ? 0u : 1u);
        expectCarvedLayout();
        EXPECT_EQ(partitionScores(), own);

        // each partition hands out its lent vectors itself, then the whole tree carves again
        std::vector<std::set<const void *>> lent;
        for (PhyloTree *part : *tree)
            lent.emplace_back(part->lent_vectors.lh.begin(), part->lent_vectors.lh.end());
        for (PhyloTree *part : *tree)
            part->initializeAllPartialLh();
        for (size_t p = 0; p < tree->size(); p++) {
            std::set<const void *> used;
            NodeVector nodes;
            tree->at(p)->getAllNodesInSubtree(tree->at(p)->root, nullptr, nodes);
            for (Node *node : nodes)
                for (Neighbor *nei : node->neighbors)
                    if (const double *lh = static_cast<PhyloNeighbor *>(nei)->partial_lh)
                        used.insert(lh);
            EXPECT_EQ(used, lent[p]) << "partition " << p;
        }
        expectCarvedLayout();
        EXPECT_EQ(partitionScores(), own);
        tree->initializeAllPartialLh();
        EXPECT_EQ(handedOutVectors(), carved);
    }
}

// A partition tree that outgrows a slice (more packets for more threads, one more leaf once
// the tree is rooted) makes storage of its own and never writes past the slice; the next
// set-up takes every kind back into grown pools. Deleting and setting up again, and the
// destruction at the end, free every block once.
TEST_F(PlenStorageTest, OutgrownSlicesAreGivenUpAndTakenBackWithoutDoubleFrees) {
    build({"JC+G4{0.5}", "HKY{4}+F{0.3,0.3,0.1,0.3}", "K2P{2}"});
    tree->initializeAllPartialLh();
    const std::vector<double> one_thread = partitionScores();
    auto all_borrowed = [&]() {
        for (PhyloTree *part : *tree)
            for (int kind = 0; kind < PhyloTree::POOL_KINDS; kind++)
                if (!part->borrowsStorage(kind) && !defaultUnused().count(kind))
                    return false;
        return true;
    };
    ASSERT_TRUE(all_borrowed());

    const size_t scratch_pool = tree->sharedPoolCapacity(PhyloTree::POOL_KERNEL_SCRATCH);
    for (PhyloTree *part : *tree)
        part->setNumThreads(2);
    EXPECT_FALSE(tree->front()->borrowsStorage(PhyloTree::POOL_KERNEL_SCRATCH));
    std::vector<double> two_threads = partitionScores();
    for (size_t p = 0; p < one_thread.size(); p++)
        EXPECT_NEAR(two_threads[p], one_thread[p], 1e-10 * std::fabs(one_thread[p]));
    tree->initializeAllPartialLh();
    EXPECT_TRUE(all_borrowed());
    EXPECT_GT(tree->sharedPoolCapacity(PhyloTree::POOL_KERNEL_SCRATCH), scratch_pool);
    expectCarvedLayout();
    EXPECT_EQ(partitionScores(), two_threads);

    // rooted, every partition tree gains the root leaf: its vectors no longer fit
    const size_t central_pool = tree->sharedPoolCapacity(PhyloTree::POOL_CENTRAL_LH);
    const int leaves = tree->front()->leafNum;
    for (PhyloTree *part : *tree)
        part->convertToRooted();
    tree->mapTrees();
    ASSERT_EQ(tree->front()->leafNum, leaves + 1);
    for (PhyloTree *part : *tree)
        EXPECT_FALSE(part->borrowsStorage(PhyloTree::POOL_CENTRAL_LH));
    std::vector<double> rooted = partitionScores();
    for (size_t p = 0; p < one_thread.size(); p++)
        EXPECT_NEAR(rooted[p], one_thread[p], 1e-8 * std::fabs(one_thread[p]));
    tree->initializeAllPartialLh();
    EXPECT_TRUE(all_borrowed());
    EXPECT_GT(tree->sharedPoolCapacity(PhyloTree::POOL_CENTRAL_LH), central_pool);
    expectCarvedLayout();
    EXPECT_EQ(partitionScores(), rooted);

    tree->deleteAllPartialLh();
    EXPECT_EQ(tree->sharedPoolBytes(), 0u);
    for (PhyloTree *part : *tree)
        for (int kind = 0; kind < PhyloTree::POOL_KINDS; kind++) {
            EXPECT_FALSE(part->borrowsStorage(kind));
            EXPECT_EQ(part->pooledBuffer(kind), nullptr);
        }
    tree->initializeAllPartialLh();
    EXPECT_TRUE(all_borrowed());
    EXPECT_EQ(partitionScores(), rooted);
}

// A -mem budget in bytes holds for the whole run: each partition takes the part of it that its
// storage with every vector would take of all partitions', so the partitions together stay
// within it (a partition too small for its share gets the fewest vectors a traversal needs).
TEST_F(PlenStorageTest, MemoryBudgetInBytesIsSharedByThePartitions) {
    build({"JC", "HKY{4}+F{0.3,0.3,0.1,0.3}+G4{0.5}", "K2P{2}+G4{0.8}"});
    const size_t pad = kernel_config().pattern_padding;
    std::vector<double> fixed, per_vector, full;
    double full_sum = 0;
    for (size_t p = 0; p < tree->size(); p++) {
        PhyloTree *part = tree->at(p);
        const size_t block = roundUp(part->aln->getNPattern(), pad) + roundUp(4, pad), scale = block * (p == 0 ? 1 : 4);
        per_vector.push_back(8.0 * scale * 4 + 2.0 * scale);
        fixed.push_back((part->aln->STATE_UNKNOWN + 1) * 4 * 8.0 + part->getModel()->getMemoryRequired());
        full.push_back(fixed.back() + part->leafNum * per_vector.back());
        full_sum += full.back();
    }
    const double budget = std::floor(0.6 * full_sum);
    Params::getInstance().lh_mem_save = 1;
    Params::getInstance().max_mem_size = budget;
    testing::internal::CaptureStdout();
    // as the run does: the estimate first, then the storage sized by it
    tree->getMemoryRequired(1, false);
    tree->deleteAllPartialLh();
    tree->initializeAllPartialLh();
    testing::internal::GetCapturedStdout();
    for (size_t p = 0; p < tree->size(); p++) {
        PhyloTree *part = tree->at(p);
        const double share = std::floor(budget * full[p] / full_sum);
        const double slots = std::floor((share - fixed[p]) / per_vector[p]) - 2;
        const double fewest = std::floor(std::log2(part->leafNum) + 1);
        const double expected = std::max(fewest, std::min(slots, part->leafNum - 2.0));
        EXPECT_EQ(part->lh_slot_count, static_cast<size_t>(expected)) << "partition " << p;
        if (slots >= fewest) {
            EXPECT_LE(fixed[p] + (part->lh_slot_count + 2) * per_vector[p], share) << "partition " << p;
        }
    }
    // the two larger partitions keep fewer vectors than their trees have inner nodes
    EXPECT_LT(tree->at(0)->lh_slot_count, tree->at(0)->leafNum - 2u);
    EXPECT_LT(tree->at(1)->lh_slot_count, tree->at(1)->leafNum - 2u);
    expectCarvedLayout();
}

// Start rates of a codon partition of 100 codons next to a DNA partition of 300 sites: a codon
// rate counts thrice, and a codon site thrice in the site weights (S = sum n_p r_p over
// N = sum of nucleotide sites); no given length leaves the rates unnormalised, and a simulation
// with fixed rates takes the given lengths as they are.
TEST_F(PlenStorageTest, CodonPartitionsNextToDnaStartAtThriceTheirGivenRate) {
    std::mt19937 rng(5);
    const std::string bases = "ACGT";
    auto random_dna = [&](size_t n, bool sense_codons) {
        std::string text;
        while (text.size() < n) {
            std::string codon;
            for (int k = 0; k < 3; k++)
                codon += bases[rng() % 4];
            if (sense_codons && (codon == "TAA" || codon == "TAG" || codon == "TGA"))
                continue;
            text += codon;
        }
        return text.substr(0, n);
    };
    struct Case {
        double given_codon, given_dna;
        int type;
        bool simulate;
    };
    const Case cases[] = {{0, 0, 2, false}, {1, 1, 2, false}, {2, 1, 1, false}, {2, 1, 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.given_codon) + " " + std::to_string(c.given_dna) + (c.simulate ? " simulated" : ""));
        Params::getInstance().kelvar = c.simulate;
        std::ostringstream codon_text, dna_text;
        codon_text << "5 300\n";
        dna_text << "5 300\n";
        for (int t = 0; t < 5; t++) {
            codon_text << "T" << t << " " << random_dna(300, true) << "\n";
            dna_text << "T" << t << " " << random_dna(300, false) << "\n";
        }
        write_raw(path("codon.phy"), codon_text.str());
        InputType intype;
        testing::internal::CaptureStdout();
        Alignment *codon = new Alignment(path("codon.phy").c_str(), "CODON", intype, "");
        testing::internal::GetCapturedStdout();
        std::vector<Alignment *> alns = {codon, readText(path("dna.phy"), dna_text.str())};
        testing::internal::CaptureStdout();
        alns[0]->name = "codon";
        alns[1]->name = "dna";
        alns[0]->tree_length = c.given_codon;
        alns[1]->tree_length = c.given_dna;
        super.reset(new SuperAlignment(alns));
        tree.reset(new PhyloSuperTreePlen(super.get(), c.type));
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(alns[0]->getNSite(), 100);
        ASSERT_TRUE(tree->codon_mixed);
        double r[2] = {c.given_codon > 0 ? 3 * c.given_codon : 3.0, c.given_dna > 0 ? c.given_dna : 1.0};
        if (c.given_codon > 0 || c.given_dna > 0) {
            if (c.simulate && c.type == 1) {
                r[0] = r[1] = 1.0;
            } else {
                const double S = 100 * r[0] + 300 * r[1], N = 300 + 300;
                r[0] *= N / S;
                r[1] *= N / S;
            }
        }
        for (int p = 0; p < 2; p++)
            EXPECT_NEAR(tree->part_records[p].rate, r[p], 1e-12 * r[p]) << "partition " << p;
    }
}

} // namespace
