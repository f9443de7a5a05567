// The likelihood tree's bookkeeping: padding and storage hand-out, the -mem estimate, thread
// and packet counts, binding messages, model names, the checkpoint, tree text and rooting.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "tests/model/model_test_support.h"
#include "tests/tree/phylotree_fixtures.h"

using namespace phylotree_test;

namespace {

// Checks the state a tree keeps around its likelihood computation: vector storage, thread counts,
// kernel choice, leaf numbering, and the text forms used to save and reload it. Small cases build
// an alignment and a Newick tree by hand and bind them through treeFromText, while cases that need
// a real likelihood start from a reference case with its model. The reload tests first disturb the
// tree, then restore it and compare text, leaf ids or likelihood with the earlier values. Settings
// are global, so each test starts and ends with a reset.
class PhyloTreeStorageTest : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }
};

// An alignment of nseq DNA sequences "seq0".. with npattern distinct columns.
std::unique_ptr<Alignment> dnaAlignment(int nseq, int npattern) {
    std::vector<std::vector<int>> columns;
    // Each column is one site with a state for every sequence. The first three sequences hold the
    // base-4 digits of p, lowest first, so p = 27 gives 3, 2, 1. That keeps columns distinct up to
    // p = 63; with four sequences, p = 64 would repeat column 0. At least three sequences are
    // needed.
    for (int p = 0; p < npattern; p++) {
        std::vector<int> column(nseq);
        for (int s = 0; s < nseq; s++)
            column[s] = (p >> (s % 8)) & 3;
        column[0] = p % 4;
        column[1] = (p / 4) % 4;
        column[2] = (p / 16) % 4;
        columns.push_back(column);
    }
    return model_test::makeAlignment(PML::SEQ_DNA, 4, columns);
}

// An unrooted caterpillar Newick text over seq0..seq(n-1) (n >= 4).
std::string caterpillar(int n) {
    // Starts from a cherry and wraps one more leaf around it per step; the last two leaves join at
    // the top, which gives the three-way node of an unrooted tree. For n = 4 the loop does not run
    // and the text is ((seq0:0.1,seq1:0.1):0.1,seq2:0.1,seq3:0.1);
    std::string text = "(seq0:0.1,seq1:0.1)";
    for (int i = 2; i < n - 2; i++)
        text = "(" + text + ":0.1,seq" + std::to_string(i) + ":0.1)";
    return "(" + text + ":0.1,seq" + std::to_string(n - 2) + ":0.1,seq" + std::to_string(n - 1) + ":0.1);";
}

// The alignment stays owned by the caller and has to outlive the tree. Binding comes last, after
// the leaves have been read and the settings attached, because it matches leaf names with sequence
// names and ends the program on a mismatch. A null alignment skips that step.
std::unique_ptr<PhyloTree> treeFromText(const std::string &text, Alignment *aln) {
    std::unique_ptr<PhyloTree> tree(new PhyloTree());
    std::stringstream in(text);
    bool rooted = false;
    tree->readTree(in, rooted);
    tree->setParams(&Params::getInstance());
    if (aln)
        tree->setAlignment(aln);
    return tree;
}

TEST_F(PhyloTreeStorageTest, PaddingFollowsTheKernelLevel) {
    const struct {
        int level;
        size_t five;
    } cases[] = {{LK_SSE2, 6}, {LK_AVX, 8}, {LK_AVX_FMA, 8}, {LK_AVX512, 8}};
    for (auto &c : cases) {
        set_kernel_config(c.level);
        // The count is rounded up to a multiple of the vector width in doubles: 5 becomes 6 with
        // two lanes, 8 with four or eight. Zero stays zero.
        EXPECT_EQ(get_safe_upper_limit(5), c.five) << c.level;
        EXPECT_EQ(get_safe_upper_limit(0), 0u);
    }
    set_kernel_config(LK_AVX512);
    // 9 tells eight lanes from four, which 5 cannot: a width of four would give 12.
    EXPECT_EQ(get_safe_upper_limit(9), 16u);
}

TEST_F(PhyloTreeStorageTest, FullStorageGivesOneVectorPerInnerNodeAwayFromTheRoot) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    int with_vector = 0;
    // A std::function is used because the lambda calls itself.
    std::function<void(Node *, Node *)> walk = [&](Node *node, Node *dad) {
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad)
                continue;
            // the record pointing away from the root holds the inner node's vector
            if (static_cast<PhyloNeighbor *>(nei)->partial_lh) {
                with_vector++;
                EXPECT_FALSE(nei->node->isLeaf());
            }
            // The opposite record, which points back to the root, must hold no vector, so a branch
            // never takes storage twice.
            EXPECT_EQ(static_cast<PhyloNeighbor *>(nei->node->findNeighbor(node))->partial_lh, nullptr);
            walk(nei->node, node);
        }
    };
    walk(tree.root, nullptr);
    EXPECT_EQ(with_vector, tree.nodeNum - tree.leafNum);
    // one vector plus counters per pattern block: P x K x states
    size_t padded = get_safe_upper_limit(t.aln->getNPattern()) + get_safe_upper_limit(4);
    EXPECT_EQ(tree.getPartialLhSize(), padded * 4 * 4);
    EXPECT_EQ(tree.getScaleNumSize(), padded * 4);
    // deleting forgets every record's vector
    tree.deleteAllPartialLh();
    // Unlike the first walk, this one also checks the record leading back to the parent before it
    // decides whether to descend.
    std::function<void(Node *, Node *)> none = [&](Node *node, Node *dad) {
        for (Neighbor *nei : node->neighbors) {
            EXPECT_EQ(static_cast<PhyloNeighbor *>(nei)->partial_lh, nullptr);
            if (nei->node != dad)
                none(nei->node, node);
        }
    };
    none(tree.root, nullptr);
    // Storage must be set up again after the deletion before a likelihood can be computed; the
    // reference value shows that the new vectors work.
    tree.initializeAllPartialLh();
    EXPECT_NEAR(t.logl(), referenceCases()[1].reference, 1e-6);
}

TEST_F(PhyloTreeStorageTest, MemoryBudgetDecidesTheSlotCount) {
    Params &params = Params::getInstance();
    std::unique_ptr<Alignment> aln10 = dnaAlignment(10, 30);
    std::unique_ptr<PhyloTree> tree10 = treeFromText(caterpillar(10), aln10.get());
    params.lh_mem_save = 1;
    // With no budget given, the count falls to the minimum, log2 of the leaf number plus one,
    // rounded down.
    params.max_mem_size = 0;
    tree10->getMemoryRequired(1, false);
    EXPECT_EQ(tree10->lh_slot_count, 4u); // log2(10) + 1 = 4.32
    tree10->getMemoryRequired(1, true);
    EXPECT_EQ(tree10->lh_slot_count, 8u); // full storage: leaves - 2

    std::unique_ptr<Alignment> aln102 = dnaAlignment(102, 30);
    std::unique_ptr<PhyloTree> tree102 = treeFromText(caterpillar(102), aln102.get());
    // A value below 1 is a share of full storage: 102 leaves need 100 vectors, and half of them is
    // 50.
    params.max_mem_size = 0.5;
    tree102->getMemoryRequired(1, false);
    EXPECT_EQ(tree102->lh_slot_count, 50u);

    // a byte budget below min_slots vectors: warning with the enlarged size, min_slots used
    params.max_mem_size = 1000;
    testing::internal::CaptureStdout();
    // The returned size already includes the increase, so the expected message is built from it,
    // in whole megabytes.
    uint64_t bytes = tree10->getMemoryRequired(1, false);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(tree10->lh_slot_count, 4u);
    EXPECT_EQ(out, "WARNING: Too low -mem, automatically increased to " + std::to_string(bytes / 1048576) + " MB\n");
}

TEST_F(PhyloTreeStorageTest, MemorySlotsAreTakenFromTheSmallestUnlockedSubtree) {
    Params &params = Params::getInstance();
    // The memory mode has to be set before the tree is bound, because the slot pool is sized while
    // its storage is set up.
    params.lh_mem_save = 1;
    params.max_mem_size = 0;
    BoundTree t(referenceCases()[1], LK_SSE2);
    MemSlotVector &pool = t.tree->lh_slot_pool;
    ASSERT_EQ(pool.size(), t.tree->lh_slot_count);
    // Drops the tree's own claims, so that the slots are handed out from 0 upwards to the records
    // made below.
    pool.reset();
    std::vector<PhyloNeighbor> owners;
    std::vector<std::unique_ptr<PhyloNeighbor>> records;
    PhyloNode inner(100);
    PhyloNode child(101);
    // Two links to the same node are enough to make child count as an inner node, which the
    // records must point at.
    child.addNeighbor(&inner, 0.1);
    child.addNeighbor(&inner, 0.1); // an inner node: more than one neighbour
    const int sizes[] = {5, 3, 2, 1};
    for (size_t i = 0; i < pool.size(); i++) {
        records.emplace_back(new PhyloNeighbor(&child, 0.1));
        // Sizes are set by hand to steer the eviction; the pool reads them from the record, not
        // from the tree.
        records.back()->size = sizes[i % 4];
        EXPECT_EQ(pool.allocate(records.back().get()), static_cast<int>(i));
    }
    // the pool is full: the owner covering two leaves is evicted at once
    PhyloNeighbor newcomer(&child, 0.1);
    // The flag is set beforehand so that its clearing can be seen. An evicted record must no
    // longer count as computed, since its slot now belongs to another. Slot 2 is taken even though
    // the owner of slot 3 has size 1.
    records[2]->computed_flags = LH_COMPUTED;
    EXPECT_EQ(pool.allocate(&newcomer), 2);
    EXPECT_EQ(records[2]->computed_flags, 0);
    // The evicted record may still lead to its old slot, which the newcomer holds now. Comparing
    // the owner keeps that slot from being locked on behalf of the wrong record.
    for (auto &r : records)
        if (pool.findNei(r.get())->nei == r.get())
            pool.lock(r.get());
    pool.lock(&newcomer);
    PhyloNeighbor late(&child, 0.1);
    // With every slot locked there is no owner to evict, and -1 reports it.
    EXPECT_EQ(pool.allocate(&late), -1);
    // The same owner check picks the same records again, so each lock is matched by one unlock.
    for (auto &r : records)
        if (pool.findNei(r.get())->nei == r.get())
            pool.unlock(r.get());
    pool.unlock(&newcomer);
}

TEST_F(PhyloTreeStorageTest, ThreadAndPacketCounts) {
    std::unique_ptr<Alignment> aln20 = dnaAlignment(4, 20);
    std::unique_ptr<PhyloTree> tree = treeFromText(caterpillar(4), aln20.get());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    tree->setNumThreads(4);
    // Both streams are joined, so the check does not depend on which one carries the warning.
    std::string warned = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(warned.find("4 threads for alignment length 20 will slow down analysis"), std::string::npos);
    // Four threads are cut to two for 20 patterns. Packets are twice the threads, except that a
    // single thread gets a single packet.
    EXPECT_EQ(tree->num_threads, 2);
    EXPECT_EQ(tree->packet_count, 4);
    tree->setNumThreads(1);
    EXPECT_EQ(tree->packet_count, 1);
    tree->setNumThreads(2);
    EXPECT_EQ(tree->num_threads, 2);
    EXPECT_EQ(tree->packet_count, 4);

    std::unique_ptr<Alignment> aln7 = dnaAlignment(4, 7);
    std::unique_ptr<PhyloTree> small = treeFromText(caterpillar(4), aln7.get());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    small->setNumThreads(4);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // Seven patterns are too few to share, and the count stops at one instead of reaching zero.
    EXPECT_EQ(small->num_threads, 1);
    EXPECT_EQ(small->packet_count, 1);

    // 64 is the largest number of distinct columns dnaAlignment can give for four sequences, and
    // it is enough to keep all three threads.
    std::unique_ptr<Alignment> aln100 = dnaAlignment(4, 64);
    std::unique_ptr<PhyloTree> big = treeFromText(caterpillar(4), aln100.get());
    big->setNumThreads(3);
    EXPECT_EQ(big->packet_count, 6);
}

TEST_F(PhyloTreeStorageTest, TooManyThreadsForShortAlignments) {
    std::unique_ptr<Alignment> aln = dnaAlignment(4, 7);
    std::unique_ptr<PhyloTree> tree = treeFromText(caterpillar(4), aln.get());
    // The fields are set directly because setNumThreads would lower the count and the error could
    // not be reached.
    tree->num_threads = 4;
    tree->vector_size = 2;
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test, and matches
    // the text against its standard error.
    EXPECT_EXIT(tree->warnNumThreads(), testing::ExitedWithCode(2),
                "Too many threads for short alignments, please reduce number of threads or use -T AUTO to "
                "determine it.");
    std::unique_ptr<Alignment> aln40 = dnaAlignment(4, 40);
    std::unique_ptr<PhyloTree> tree40 = treeFromText(caterpillar(4), aln40.get());
    tree40->num_threads = 4;
    tree40->vector_size = 2;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // 40 patterns for the same 4 threads and vector size bring only a warning, and the call
    // returns.
    tree40->warnNumThreads();
    std::string warned = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(warned.find("Number of threads seems too high for short alignments. Use -T AUTO to determine best "
                          "number of threads."),
              std::string::npos);
}

TEST_F(PhyloTreeStorageTest, SafeNumericsByStateCountTaxaAndOption) {
    std::unique_ptr<Alignment> aln = dnaAlignment(4, 20);
    std::unique_ptr<PhyloTree> tree = treeFromText(caterpillar(4), aln.get());
    tree->setLikelihoodKernel(LK_SSE2);
    EXPECT_FALSE(tree->safe_numeric);
    Params::getInstance().lk_safe_scaling = true;
    // The flag is worked out when the kernel is set, so each change of an option needs this call
    // again before it shows.
    tree->setLikelihoodKernel(LK_SSE2);
    EXPECT_TRUE(tree->safe_numeric);
    Params::getInstance().lk_safe_scaling = false;
    // The limit is inclusive: four sequences with a limit of 4 already switch safe numerics on.
    Params::getInstance().numseq_safe_scaling = 4;
    tree->setLikelihoodKernel(LK_SSE2);
    EXPECT_TRUE(tree->safe_numeric);
    // Lifts the limit far above four taxa, so that neither it nor the option can explain the flag
    // on the binary alignment.
    Params::getInstance().numseq_safe_scaling = 2000;
    std::unique_ptr<Alignment> binary = model_test::makeAlignment(PML::SEQ_BINARY, 2, {{0, 1, 0, 1}});
    std::unique_ptr<PhyloTree> btree = treeFromText(caterpillar(4), binary.get());
    btree->setLikelihoodKernel(LK_X86);
    EXPECT_TRUE(btree->safe_numeric);
    // the installed level is kept by changeLikelihoodKernel
    tree->changeLikelihoodKernel(LK_SSE2);
    EXPECT_EQ(tree->kernel_level, LK_SSE2);
}

TEST_F(PhyloTreeStorageTest, FreshTreeHasNoKernelAndNoThreadCount) {
    PhyloTree tree;
    // -DBL_MAX lies below any finite log-likelihood, so the first computed score counts as better.
    // A thread count of 0 means that none has been chosen, and the kernel pointers stay null until
    // a kernel is set.
    EXPECT_EQ(tree.curScore, -DBL_MAX);
    EXPECT_EQ(tree.num_threads, 0);
    EXPECT_EQ(tree.branch_lh_kernel, nullptr);
    EXPECT_EQ(tree.partial_lh_kernel, nullptr);
    EXPECT_EQ(tree.kernel_level, LK_X86);
}

TEST_F(PhyloTreeStorageTest, BindingNumbersLeavesAndReportsMismatches) {
    std::unique_ptr<Alignment> aln = dnaAlignment(4, 8);
    std::unique_ptr<PhyloTree> tree = treeFromText("((seq3,seq1),seq0,seq2);", aln.get());
    // Ids follow the order of the sequences in the alignment, not the order of the leaves in the
    // text.
    EXPECT_EQ(tree->findNodeName("seq3")->id, 3);
    EXPECT_EQ(tree->findNodeName("seq1")->id, 1);
    // The tree is built inside the child process, so the exit during binding stays there. The list
    // of mismatches comes before the closing error, and the pattern allows for the lines between
    // them.
    EXPECT_EXIT(treeFromText("((seq3,seq1),seq0,other);", aln.get()), testing::ExitedWithCode(2),
                "Alignment sequence seq2 does not appear in the tree(.|\n)*Tree taxa and alignment sequence do not "
                "match \\(see above\\)");
    EXPECT_EXIT(treeFromText("((seq3,seq1),(seq0,extra),seq2);", aln.get()), testing::ExitedWithCode(2),
                "Tree taxon extra does not appear in the alignment(.|\n)*Tree taxa and alignment sequence do not "
                "match");
    // A rooted tree gets an extra leaf for its root. Its id is 4, the first one after the sequence
    // ids 0 to 3.
    std::unique_ptr<PhyloTree> rooted = treeFromText("[&R] ((seq3,seq1),(seq0,seq2));", aln.get());
    ASSERT_TRUE(rooted->rooted);
    EXPECT_EQ(rooted->root->name, ROOT_NAME);
    EXPECT_EQ(rooted->root->id, 4);
}

TEST_F(PhyloTreeStorageTest, AscertainmentSuffixes) {
    const struct {
        int type;
        const char *suffix;
    } cases[] = {{0, ""}, {1, "+ASC"}, {2, "+ASC_MIS"}, {3, "+ASC_INF"}, {4, "+ASC_INF_MIS"}, {5, ""}, {-1, ""}};
    // Codes outside 1 to 4, including negative ones, give an empty suffix.
    for (auto &c : cases)
        EXPECT_EQ(getASCName(c.type), c.suffix) << c.type;
    BoundTree t(referenceCases()[1], LK_SSE2);
    // the given shape is fixed: the name carries it
    EXPECT_EQ(t.tree->getRate()->name, "+G4");
    EXPECT_EQ(t.tree->getModelName(), t.tree->getModel()->getName() + "+G4{0.3}");
    // In a fused mixture only the first character of the rate name changes: the plus sign becomes
    // a star and the rest is kept.
    t.tree->getModelFactory()->fused_mixture = true;
    std::string fused = t.tree->getRateName();
    EXPECT_EQ(fused[0], '*');
    EXPECT_EQ(fused.substr(1), t.tree->getRate()->name.substr(1));
    t.tree->getModelFactory()->fused_mixture = false;
}

TEST_F(PhyloTreeStorageTest, CheckpointRestoresTopologyLengthsAndLeafIds) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    Checkpoint checkpoint;
    t.tree->setCheckpoint(&checkpoint);
    t.tree->saveCheckpoint();
    std::string saved = t.tree->getTreeString();
    EXPECT_EQ(saved.find(' '), std::string::npos);
    double logl = t.logl();

    BoundTree other(referenceCases()[1], LK_SSE2);
    // Both lengths and shape are changed before the restore, so an equal text afterwards can only
    // come from the checkpoint.
    other.tree->scaleLength(2.0);
    other.tree->readTreeString("(0:0.1,1:0.2,(2:0.1,(3:0.1,(4:0.1,(5:0.1,(6:0.1,(7:0.1,(8:0.1,(9:0.1,(10:0.1,11:0.1):0.1)"
                               ":0.1):0.1):0.1):0.1):0.1):0.1):0.1):0.1);");
    other.tree->setCheckpoint(&checkpoint);
    other.tree->restoreCheckpoint();
    EXPECT_EQ(other.tree->getTreeString(), saved);
    EXPECT_NEAR(other.logl(), logl, 1e-9 * std::fabs(logl));
    // The leaves must be numbered by alignment position again after the rebuild, as the ids tie a
    // leaf to its sequence.
    for (int i = 0; i < other.aln->getNSeq(); i++)
        EXPECT_EQ(other.tree->findNodeName(other.aln->getSeqName(i))->id, i);

    // nothing stored: the tree stays as it is and the struct is closed again
    Checkpoint empty;
    other.tree->setCheckpoint(&empty);
    // Halving the lengths makes the current tree differ from the one restored before, so falling
    // back to that one would be noticed.
    other.tree->scaleLength(0.5);
    std::string before = other.tree->getTreeString();
    other.tree->restoreCheckpoint();
    EXPECT_EQ(other.tree->getTreeString(), before);
    // A struct left open would put its prefix in front of this key, and the plain name would not
    // be found.
    empty.put("after", 1);
    EXPECT_EQ(empty.count("after"), 1u);
}

TEST_F(PhyloTreeStorageTest, TreeTextForms) {
    std::unique_ptr<Alignment> aln = dnaAlignment(4, 8);
    // equal topologies give equal topology strings whatever the lengths and child order
    std::unique_ptr<PhyloTree> a = treeFromText("((seq0:0.1,seq1:0.2):0.3,seq2:0.5,seq3:0.4);", aln.get());
    std::unique_ptr<PhyloTree> b = treeFromText("(seq3:0.9,(seq1:0.2,seq0:0.7):0.1,seq2:0.5);", aln.get());
    std::unique_ptr<PhyloTree> c = treeFromText("((seq0:0.1,seq2:0.2):0.3,seq1:0.5,seq3:0.4);", aln.get());
    // Trees a and b both pair seq0 with seq1, while c pairs seq0 with seq2.
    EXPECT_EQ(a->getTopologyString(false), b->getTopologyString(false));
    EXPECT_NE(a->getTopologyString(false), c->getTopologyString(false));
    // the internal string round-trips, rooted at the outgroup (the first sequence)
    std::string text = b->getTreeString();
    EXPECT_EQ(b->root->name, "seq0");
    a->readTreeString(text);
    EXPECT_EQ(a->getTreeString(), text);
    EXPECT_EQ(a->findNodeName("seq3")->id, 3);
    // Reading a new tree discards the score, because it belonged to the old one.
    EXPECT_EQ(a->curScore, -DBL_MAX);
}

// Number of records marked TOWARD_ROOT and away from it, per branch.
void check_directions(PhyloTree &tree, Node *node, Node *dad) {
    // Starting at the root with a null dad visits every branch once, from the root's side. The
    // record towards the child must point away, and the child's record back must point towards the
    // root.
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        EXPECT_EQ(static_cast<PhyloNeighbor *>(nei)->direction, AWAYFROM_ROOT);
        EXPECT_EQ(static_cast<PhyloNeighbor *>(nei->node->findNeighbor(node))->direction, TOWARD_ROOT);
        check_directions(tree, nei->node, node);
    }
}

TEST_F(PhyloTreeStorageTest, RootingUnrootingAndMovingTheRoot) {
    std::unique_ptr<Alignment> aln = dnaAlignment(4, 8);
    // midpoint: the longest path seq0-X-Y-seq3 has length 1 + 0.5 + 3 = 4.5
    std::unique_ptr<PhyloTree> tree =
        treeFromText("((seq0:1,seq1:0.1):0.5,seq2:0.1,seq3:3);", aln.get());
    // Half of 4.5 is 2.25, which falls inside seq3's branch of length 3. The branch is split there
    // into 2.25 on the side of seq3 and 0.75 on the other.
    tree->convertToRooted();
    ASSERT_TRUE(tree->rooted);
    EXPECT_EQ(tree->root->name, ROOT_NAME);
    // The root leaf takes the last id, 4, once the leaf count has grown from 4 to 5.
    EXPECT_EQ(tree->root->id, tree->leafNum - 1);
    // This is the inner node next to the root leaf. The same node is moved by moveRoot, so the
    // pointer stays usable for the checks below.
    Node *root_node = tree->root->neighbors[0]->node;
    Node *seq3 = tree->findNodeName("seq3");
    ASSERT_TRUE(root_node->isNeighbor(seq3));
    EXPECT_NEAR(seq3->neighbors[0]->length, 2.25, 1e-12);
    check_directions(*tree, tree->root, nullptr);

    // moving the root onto seq1's branch (length 0.1): two halves of 0.05
    Node *seq1 = tree->findNodeName("seq1");
    // The old pieces of seq3's branch are joined before the checks: 2.25 + 0.75 gives 3 again.
    tree->moveRoot(seq1, seq1->neighbors[0]->node);
    EXPECT_TRUE(root_node->isNeighbor(seq1));
    EXPECT_NEAR(seq1->neighbors[0]->length, 0.05, 1e-12);
    EXPECT_NEAR(seq3->neighbors[0]->length, 3.0, 1e-12); // the old halves joined again
    check_directions(*tree, tree->root, nullptr);

    // Takes out the root leaf and its inner node; the halves of 0.05 on seq1's branch add up to
    // 0.1 and the leaf count returns to 4.
    tree->forceConvertingToUnrooted();
    EXPECT_FALSE(tree->rooted);
    EXPECT_EQ(tree->leafNum, 4);
    EXPECT_NEAR(seq1->neighbors[0]->length, 0.1, 1e-12);
    std::unique_ptr<PhyloTree> original = treeFromText("((seq0:1,seq1:0.1):0.5,seq2:0.1,seq3:3);", aln.get());
    EXPECT_EQ(tree->getTopologyString(false), original->getTopologyString(false));
}


// Inner nodes of degree two left in a tree.
int degreeTwoNodes(PhyloTree &tree) {
    NodeVector inner;
    tree.getInternalNodes(inner);
    int count = 0;
    for (Node *node : inner)
        count += node->degree() == 2;
    return count;
}

// The tree text with a taxon "extra" joined to `leaf` in a clade: once "extra" is removed on
// reading, the clade's node has degree two, and its two lengths add up to the leaf's own.
std::string withExtraTaxon(const std::string &text, const std::string &leaf) {
    std::smatch found;
    // The bracket or comma in front keeps leaf 3 from matching inside 13. The name enters the
    // pattern as it is, so it must hold no characters special to a regex. An empty result tells
    // the caller that the leaf was not found.
    if (!std::regex_search(text, found, std::regex("([(,])" + leaf + ":([0-9.eE+-]+)")))
        return "";
    double length = std::stod(found[2]);
    std::stringstream wrapped;
    // 17 digits carry a double through text unchanged; the default of six would shift the lengths
    // and break the tight likelihood comparison.
    wrapped.precision(17);
    // A length of 0.1 becomes 0.025 for the leaf and 0.075 for the clade. The 0.1 of the extra
    // taxon disappears with it.
    wrapped << found[1] << "(" << leaf << ":" << length / 4 << ",extra:0.1):" << length * 3 / 4;
    return found.prefix().str() + wrapped.str() + found.suffix().str();
}

TEST_F(PhyloTreeStorageTest, EveryReaderRemovesDegreeTwoNodes) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    const double logl = t.logl();
    const std::string internal = tree.getTreeString();
    std::stringstream named_text;
    tree.printTree(named_text, WT_BR_LEN);
    const std::string internal_extra = withExtraTaxon(internal, "3");
    const std::string named_extra = withExtraTaxon(named_text.str(), t.aln->getSeqName(3));
    // Names listed here are dropped on reading; otherwise the unknown taxon would not match the
    // alignment.
    tree.removed_seq_names = {"extra"};
    ASSERT_FALSE(internal_extra.empty());
    ASSERT_FALSE(named_extra.empty());
    const std::string file = ::testing::TempDir() + "degree_two.nwk";
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // reader opens it.
    std::ofstream(file) << named_extra << std::endl;
    const std::vector<std::pair<const char *, std::function<void()>>> readers = {
        {"readTreeString", [&] { tree.readTreeString(internal_extra); }},
        {"readTreeStringSeqName", [&] { tree.readTreeStringSeqName(named_extra); }},
        {"readTreeFile", [&] { tree.readTreeFile(file); }},
        {"rollBack", [&] {
             std::stringstream in(internal_extra);
             tree.rollBack(in);
         }},
    };
    for (auto &reader : readers) {
        SCOPED_TRACE(reader.first);
        // Doubling the lengths spoils the tree, so a reader that changes nothing would fail the
        // likelihood check.
        tree.scaleLength(2.0);
        reader.second();
        EXPECT_EQ(degreeTwoNodes(tree), 0);
        // An unrooted tree whose inner nodes all have degree three has 2n - 2 nodes, 22 for 12
        // leaves. A leftover node of degree two would make it 23.
        EXPECT_EQ(tree.nodeNum, 2 * tree.leafNum - 2);
        // Storage is set up afresh, as the reader has replaced the nodes whose records held the
        // vectors.
        tree.initializeAllPartialLh();
        EXPECT_NEAR(t.logl(), logl, 1e-10 * std::fabs(logl));
        EXPECT_EQ(tree.getTreeString().size(), internal.size());
    }
}

// rollBack gives back the saved tree, topology and lengths, with working storage.
TEST_F(PhyloTreeStorageTest, RollBackRestoresTheSavedTree) {
    BoundTree t(referenceCases()[2], LK_SSE2);
    PhyloTree &tree = *t.tree;
    const double logl = t.logl();
    std::stringstream saved(tree.getTreeString());
    // another tree in between: a different shape, other lengths
    tree.readTreeString("(0:0.3,(1:0.2,(2:0.1,3:0.4):0.2):0.1,(4:0.2,(5:0.1,6:0.3):0.1):0.2);");
    // Makes sure that the tree in between really differs, or the restore would prove nothing.
    ASSERT_NE(tree.getTreeString(), saved.str());
    tree.rollBack(saved);
    // Reading moves the stream's position but leaves its buffer alone, so str() still returns the
    // whole saved text.
    EXPECT_EQ(tree.getTreeString(), saved.str());
    // No storage is set up by the test here, so this score also depends on rollBack leaving usable
    // vectors.
    EXPECT_NEAR(t.logl(), logl, 1e-10 * std::fabs(logl));
    for (int i = 0; i < t.aln->getNSeq(); i++)
        EXPECT_EQ(tree.findNodeName(t.aln->getSeqName(i))->id, i);
}

} // namespace
