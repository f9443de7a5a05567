// The partitioned tree with separate branch lengths: links against splits computed on plain
// name sets, the summed likelihood against unpartitioned trees on the full taxon set (a taxon
// missing from a partition is a row of unknown characters there, which leaves the likelihood
// of the other taxa unchanged), whole-tree lengths, length storage, threads and memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "tests/tree/leaf_names_support.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tests/tree/random_newick.h"
#include "tests/tree/supertree_fixtures.h"
#include "tests/utils/scratch_folder.h"
#include "tree/partitions/phylosupertree.h"

using namespace phylotree_test;
using namespace supertree_test;

namespace {

// Holds one partitioned tree at a time together with the alignment it points to. A test calls
// build first, then bindModels, and then anything that needs a likelihood. Calling build again
// replaces both objects, which is how several tests compare two independent runs or hand a tree
// string to a fresh tree.
class SuperTreeTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        resetSettings();
    }
    void TearDown() override {
        // The tree goes before the alignment, since it was constructed from the raw pointer that
        // super owns.
        tree.reset();
        super.reset();
        // Params is one global object, so a setting left by one test, such as out_prefix, would
        // otherwise carry over into the next.
        Params::getInstance().setDefaults();
        ScratchFolderTest::TearDown();
    }

    // The qualified name is required: inside the class a plain phylip would find this member again
    // and recurse without end.
    std::string phylip(const Rows &rows, const PartSpec &spec, bool fill) {
        return supertree_test::phylip(rows, spec, fill);
    }
    // Returns a raw pointer the caller has to place somewhere: build hands it on to the
    // SuperAlignment, while the likelihood test wraps it in a unique_ptr.
    Alignment *readFile(const std::string &name, const std::string &text) { return readText(path(name), text); }

    // The partitioned tree over the partitions of rows, with the topology of newick mapped.
    void build(const std::vector<std::pair<std::string, std::string>> &rows, const std::vector<PartSpec> &specs,
               const std::string &newick, bool rooted_whole = false) {
        std::vector<Alignment *> parts;
        for (size_t i = 0; i < specs.size(); i++) {
            parts.push_back(readFile("part" + std::to_string(i) + ".phy", phylip(rows, specs[i], false)));
            // Partition i is named "p" plus i; the branch table test finds these names again as
            // the column titles p0 and p1.
            parts.back()->name = "p" + std::to_string(i);
        }
        // Swallows whatever the two constructors print, so that it does not clutter the test
        // output.
        testing::internal::CaptureStdout();
        super.reset(new SuperAlignment(parts));
        tree.reset(new PhyloSuperTree(super.get(), false));
        testing::internal::GetCapturedStdout();
        tree->setParams(&Params::getInstance());
        std::stringstream in(newick);
        bool rooted = false;
        tree->readTree(in, rooted);
        tree->setAlignment(super.get());
        // Rooting comes before mapTrees so that the partition trees are derived from the rooted
        // topology and get a root leaf of their own.
        if (rooted_whole)
            tree->convertToRooted();
        tree->mapTrees();
    }

    // Gives partition i the model and its storage; each partition tree owns its factory.
    void bindModels(const std::vector<std::string> &models, int threads = 1) {
        // models must hold at least one entry per partition, because models[i] is read for each
        // partition tree without a range check. The thread count is set last, after build has
        // already mapped the trees, so a test that wants mapping itself to run on several threads
        // has to call mapTrees again.
        for (size_t i = 0; i < tree->size(); i++) {
            PhyloTree *part = tree->at(i);
            part->setModelFactory(buildModelFactory(*part, part->aln, models[i].c_str()));
            part->setLikelihoodKernel(LK_SSE2);
            part->initializeAllPartialLh();
        }
        tree->setNumThreads(threads);
    }

    std::unique_ptr<SuperAlignment> super;
    std::unique_ptr<PhyloSuperTree> tree;
};

// Names of the whole-tree leaves on the far side of the direction.
void farSide(Node *node, Node *dad, std::set<std::string> &names) {
    // Collects by walking away from dad, so a start node that is a leaf attached to dad
    // contributes just its own name. Names are added to the set and nothing is cleared, so callers
    // pass an empty one. In a rooted tree the root is a leaf as well and its name is collected
    // like a taxon.
    if (node->isLeaf())
        names.insert(node->name);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            farSide(nei->node, node, names);
}

using leaf_names_test::intersect;

// Every link splits the partition taxa as its whole-tree branch does; both directions name
// the two ends of one partition branch; no partition taxa on one side means no link.
void checkLinks(PhyloSuperTree &tree) {
    // The expected links are worked out from names alone, without using the mapping under test.
    // For a branch and a partition, the names on both sides are cut down to the partition's taxa,
    // and the linked partition branch must produce the same set. A failed ASSERT leaves this
    // function but not the calling test.
    NodeVector nodes1, nodes2;
    tree.getBranches(nodes1, nodes2);
    for (size_t b = 0; b < nodes1.size(); b++) {
        auto *forward = static_cast<SuperNeighbor *>(nodes1[b]->findNeighbor(nodes2[b]));
        auto *backward = static_cast<SuperNeighbor *>(nodes2[b]->findNeighbor(nodes1[b]));
        std::set<std::string> side2, side1;
        farSide(nodes2[b], nodes1[b], side2);
        farSide(nodes1[b], nodes2[b], side1);
        for (size_t part = 0; part < tree.size(); part++) {
            std::set<std::string> taxa;
            for (int s = 0; s < tree.at(part)->aln->getNSeq(); s++)
                taxa.insert(tree.at(part)->aln->getSeqName(s));
            // farSide reports the root leaf by name but the alignment has no sequence for it.
            // Without this line the root would be cut out of the expected side and the comparison
            // of a rooted tree would fail.
            if (tree.rooted)
                taxa.insert(ROOT_NAME);
            std::set<std::string> want2 = intersect(side2, taxa), want1 = intersect(side1, taxa);
            SCOPED_TRACE("branch " + std::to_string(b) + " partition " + std::to_string(part));
            // Example: when a partition lacks Homo_sapiens, the terminal branch to that taxon has
            // an empty set on one side, so the branch does not exist in the partition tree and
            // neither direction may carry a link.
            if (want1.empty() || want2.empty()) {
                EXPECT_FALSE(forward->hasLink(part));
                EXPECT_FALSE(backward->hasLink(part));
                continue;
            }
            ASSERT_TRUE(forward->hasLink(part));
            ASSERT_TRUE(backward->hasLink(part));
            PhyloNeighbor *f = forward->link_neighbors[part], *r = backward->link_neighbors[part];
            // the links point into the partition tree as it is now, not at nodes it deleted
            NodeVector live;
            tree.at(part)->getAllNodesInSubtree(tree.at(part)->root, nullptr, live);
            // The node pointer is looked up among the live nodes before anything dereferences it,
            // and the ASSERT stops here if it is stale. A count of exactly one also rules out a
            // node reached twice.
            ASSERT_EQ(std::count(live.begin(), live.end(), f->node), 1);
            ASSERT_EQ(std::count(live.begin(), live.end(), r->node), 1);
            // f leads to the far end and r back to the near end, so the neighbour entry found at
            // each end must be the very object the opposite link holds. Two entries that merely
            // have equal contents would not do.
            EXPECT_EQ(f->node->findNeighbor(r->node), r);
            EXPECT_EQ(r->node->findNeighbor(f->node), f);
            std::set<std::string> got2;
            // Checking one side is enough: f and r were just shown to be the two directions of one
            // branch, so the other side is what remains of the partition tree.
            farSide(f->node, r->node, got2);
            EXPECT_EQ(got2, want2);
        }
    }
}

// Rooted and unrooted whole trees (a rooted one roots every partition tree too).
TEST_F(SuperTreeTest, LinksSplitThePartitionTaxaAsTheWholeBranchDoes) {
    // The seed is fixed, so the rounds repeat from run to run.
    std::mt19937 rng(7);
    for (int round = 0; round < 12; round++) {
        // Gives 6 to 12 taxa: round 6 has 12, round 7 starts again at 6 and the last round, 11,
        // has 10.
        int ntaxa = 6 + round % 7;
        random_newick::Tree shape = random_newick::random_tree(ntaxa, rng);
        std::vector<std::pair<std::string, std::string>> rows;
        std::uniform_int_distribution<int> base(0, 3);
        for (int t = 0; t < ntaxa; t++) {
            std::string seq;
            for (int s = 0; s < 12; s++)
                seq += "ACGT"[base(rng)];
            rows.push_back({shape.label(t), seq});
        }
        std::vector<PartSpec> specs;
        for (int p = 0; p < 3; p++) {
            // Site ranges are half open: the three partitions take 0 to 4, 4 to 8 and 8 to 12,
            // which uses up the 12 random sites of each row.
            PartSpec spec{{}, 4 * p, 4 * p + 4};
            std::vector<std::string> names;
            for (auto &row : rows)
                names.push_back(row.first);
            std::shuffle(names.begin(), names.end(), rng);
            // Partition 0 keeps all taxa, so no taxon of the whole tree is without data. The
            // others keep between 3 and ntaxa: with 6 taxa the remainder is 0 to 3, giving 3 to 6.
            // Three is the smallest number that still forms an unrooted tree with an inner node.
            int keep = p == 0 ? ntaxa : 3 + static_cast<int>(rng() % (ntaxa - 2));
            spec.taxa.insert(names.begin(), names.begin() + keep);
            specs.push_back(spec);
        }
        const bool rooted = round % 2 == 1;
        build(rows, specs, shape.newick(), rooted);
        SCOPED_TRACE("round " + std::to_string(round) + " " + shape.newick());
        checkLinks(*tree);
        for (size_t part = 0; part < tree->size(); part++) {
            EXPECT_EQ(tree->at(part)->rooted, rooted);
            // The bool adds one for the root leaf, which counts as a leaf though no sequence
            // belongs to it.
            EXPECT_EQ(tree->at(part)->leafNum, static_cast<int>(specs[part].taxa.size()) + rooted);
        }
        // The rest concerns rooted trees, so the even rounds end here.
        if (!rooted)
            continue;
        // reversible models unroot the partition trees; the whole tree follows and is linked
        // to them again
        bindModels({"JC", "JC", "JC"});
        for (size_t part = 0; part < tree->size(); part++)
            EXPECT_FALSE(tree->at(part)->rooted);
        tree->followPartitionRooting();
        EXPECT_FALSE(tree->rooted);
        checkLinks(*tree);
    }
}

// Primates split into two site ranges; the second lacks three taxa.
std::vector<PartSpec> primateParts(const std::vector<std::pair<std::string, std::string>> &rows, bool all_taxa) {
    // With all_taxa false the first partition has 12 taxa and the second 9, numbers the subtree
    // test relies on. The first partition stays complete in either case, so each whole-tree branch
    // exists in at least one partition. The ranges are half open and meet at site 400, giving 400
    // and 498 sites.
    std::set<std::string> all, some;
    for (auto &row : rows)
        all.insert(row.first);
    some = all;
    if (!all_taxa)
        for (const char *gone : {"Homo_sapiens", "Lemur_catta", "M_mulatta"})
            some.erase(gone);
    return {{all, 0, 400}, {some, 400, 898}};
}

// A file that cannot be opened gives an empty string here rather than an error.
std::string treeText() {
    std::ifstream in(dataFile("primates.tre"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The unpartitioned log-likelihood of one partition on the full tree, absent taxa unknown.
double fullTaxonLogl(SuperTreeTest *test, Alignment *aln, const std::string &model, bool optimise = false) {
    // The alignment is only borrowed and stays with the caller. The optimisation takes the same
    // round limit and tolerance as the partitioned call it is compared with, so that both stop at
    // comparable points.
    PhyloTree full;
    readNewick(full, treeText().c_str());
    bindTree(full, aln, model.c_str());
    double logl = full.computeLikelihood();
    if (optimise)
        logl = full.optimizeAllBranches(100, 1e-6);
    return logl;
}

TEST_F(SuperTreeTest, LikelihoodIsTheSumOfThePartitionsOnTheirRestrictedTrees) {
    auto rows = readRows(dataFile("mb_primates.phy"));
    auto specs = primateParts(rows, false);
    build(rows, specs, treeText());
    std::vector<std::string> models = {"JC", "HKY{4}+F{0.3,0.3,0.1,0.3}+G4{0.5}"};
    bindModels(models);
    double expected = 0.0;
    std::vector<double> each;
    // The last argument of phylip asks for rows of unknown characters for the absent taxa, so the
    // reference is computed on all 12 taxa while the partition tree under test has 9. Agreement
    // therefore shows that pruning the taxa and joining the branches around them preserved the
    // likelihood.
    for (size_t i = 0; i < specs.size(); i++) {
        std::unique_ptr<Alignment> filled(readFile("full" + std::to_string(i) + ".phy", phylip(rows, specs[i], true)));
        each.push_back(fullTaxonLogl(this, filled.get(), models[i]));
        expected += each.back();
    }
    double got = tree->computeLikelihood();
    EXPECT_NEAR(got, expected, 1e-8 * std::fabs(expected));
    // The partitions are also compared one by one, since two errors of opposite sign could cancel
    // in the total.
    for (size_t i = 0; i < specs.size(); i++)
        EXPECT_NEAR(tree->part_records[i].logl, each[i], 1e-8 * std::fabs(each[i]));

    // per pattern, laid out partition after partition, they add up to the same total
    std::vector<double> ptn(tree->getAlnNPattern());
    EXPECT_NEAR(tree->computeLikelihood(ptn.data()), got, 1e-9 * std::fabs(got));
    tree->computePatternLikelihood(ptn.data(), &got);
    double sum = 0.0;
    size_t offset = 0;
    // The vector holds one value per distinct pattern, so each is multiplied by the number of
    // sites showing that pattern: a pattern seen 7 times counts 7 times. offset moves on by the
    // pattern count of each partition and so marks where the next one begins.
    for (PhyloTree *part : *tree) {
        std::vector<int> freq;
        part->aln->getPatternFreq(freq);
        for (size_t p = 0; p < freq.size(); p++)
            sum += ptn[offset + p] * freq[p];
        offset += freq.size();
    }
    EXPECT_NEAR(sum, got, 1e-8 * std::fabs(got));

    // optimised lengths: the same optimum as each partition alone
    double optimised = tree->optimizeAllBranches(100, 1e-6);
    double expected_opt = 0.0;
    // The filled alignments are read again because the earlier ones were destroyed at the end of
    // each pass of the first loop.
    for (size_t i = 0; i < specs.size(); i++) {
        std::unique_ptr<Alignment> filled(readFile("full" + std::to_string(i) + ".phy", phylip(rows, specs[i], true)));
        expected_opt += fullTaxonLogl(this, filled.get(), models[i], true);
    }
    // The tolerance is absolute and much wider than before: two iterative searches on different
    // trees end near the same optimum but not on the same digits.
    EXPECT_NEAR(optimised, expected_opt, 1e-3);
    // Guards against an optimiser that returns without improving anything, which could otherwise
    // go unnoticed.
    EXPECT_GT(optimised, got);
}

// Holds because both partitions use the same model and taxa, their ranges join up to the whole
// alignment, and no lengths have been optimised, so the partition trees still have those of the
// tree file. After separate optimisation the two likelihoods would no longer have to agree.
TEST_F(SuperTreeTest, AllTaxaInEveryPartitionEqualsTheConcatenation) {
    auto rows = readRows(dataFile("mb_primates.phy"));
    build(rows, primateParts(rows, true), treeText());
    const std::string model = "HKY{3}+F{0.25,0.3,0.15,0.3}";
    bindModels({model, model});
    double whole = fullTaxonLogl(this, readAlignment("mb_primates.phy"), model);
    EXPECT_NEAR(tree->computeLikelihood(), whole, 1e-8 * std::fabs(whole));
}

TEST_F(SuperTreeTest, ThreadsOverPartitionsGiveTheSameNumbersBitwise) {
    auto rows = readRows(dataFile("mb_primates.phy"));
    build(rows, primateParts(rows, false), treeText());
    bindModels({"JC", "K2P{2}+G4{0.4}"});
    double one = tree->computeLikelihood();
    double opt_one = tree->optimizeAllBranches(3, 1e-4);
    DoubleVector lengths;
    tree->saveBranchLengths(lengths);

    // A fresh tree is needed for the second run: the first one now has optimised lengths, and
    // starting from those would follow a different path than the one recorded.
    build(rows, primateParts(rows, false), treeText());
    bindModels({"JC", "K2P{2}+G4{0.4}"}, 2);
    EXPECT_EQ(tree->num_threads, 2);
    // EXPECT_EQ on doubles leaves no room for rounding. A sum whose order of additions depended on
    // which thread finished first would show up here.
    EXPECT_EQ(tree->computeLikelihood(), one);
    EXPECT_EQ(tree->optimizeAllBranches(3, 1e-4), opt_one);
    DoubleVector again;
    tree->saveBranchLengths(again);
    EXPECT_EQ(again, lengths);
}

TEST_F(SuperTreeTest, SavedLengthsRestoreEveryTree) {
    auto rows = readRows(dataFile("mb_primates.phy"));
    build(rows, primateParts(rows, false), treeText());
    bindModels({"JC", "JC"});
    double before = tree->computeLikelihood();
    DoubleVector saved;
    // The 2 leaves two slots free at the front of the vector, and the restore call must be given
    // the same offset.
    tree->saveBranchLengths(saved, 2);
    // Two free slots, then the whole tree, then each partition tree. If all three trees are fully
    // resolved, 12 taxa have 21 branches and 9 taxa have 15, so the size is 2 + 21 + 21 + 15 = 59.
    size_t expected = 2 + tree->branchNum;
    for (PhyloTree *part : *tree)
        expected += part->branchNum;
    EXPECT_EQ(saved.size(), expected);
    tree->optimizeAllBranches(100, 1e-4);
    tree->restoreBranchLengths(saved, 2);
    // The partial likelihoods were last filled with the optimised lengths and do not describe the
    // restored ones, so they are dropped before the comparison.
    tree->clearAllPartialLH();
    // Exact equality is possible because the lengths were kept as doubles and never passed through
    // text.
    EXPECT_EQ(tree->computeLikelihood(), before);
}

TEST_F(SuperTreeTest, TreeStringRestoresEveryTopologyLengthAndLink) {
    auto rows = readRows(dataFile("mb_primates.phy"));
    auto specs = primateParts(rows, false);
    build(rows, specs, treeText());
    bindModels({"JC", "K2P{2}"});
    tree->optimizeAllBranches(100, 1e-4);
    double logl = tree->computeLikelihood();
    std::string text = tree->getTreeString();
    // One semicolon ends each tree: the whole tree and the two partition trees.
    EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 3);

    // a second tree starting from another topology takes the string over
    build(rows, specs, "((Lemur_catta,Tarsius_syrichta),(Saimiri_sciureus,(M_sylvanus,M_fascicularis)),"
                       "((M_mulatta,Macaca_fuscata),(Hylobates,(Pongo,(Gorilla,(Pan,Homo_sapiens))))));");
    bindModels({"JC", "K2P{2}"});
    tree->readTreeString(text);
    // The text was written by a tree with another topology, so equality after reading shows that
    // the old topologies and lengths were replaced throughout. The links do not appear in the text
    // and are therefore checked separately.
    EXPECT_EQ(tree->getTreeString(), text);
    checkLinks(*tree);
    tree->clearAllPartialLH();
    EXPECT_NEAR(tree->computeLikelihood(), logl, 1e-9 * std::fabs(logl));
}

TEST_F(SuperTreeTest, ResultTreesGoToTheTreeFileAndOnePartitionTreePerLine) {
    auto rows = readRows(dataFile("mb_primates.phy"));
    auto specs = primateParts(rows, false);
    build(rows, specs, treeText());
    std::string prefix = path("run");
    // Params receives a pointer into the string and not a copy made here, so prefix must stay
    // alive and unchanged until the pointer is cleared at the end of the test.
    Params::getInstance().out_prefix = &prefix[0];
    // The suffix is appended after a dot: "" writes run.treefile and run.parttrees, "x" writes
    // run.treefile.x and run.parttrees.x.
    for (std::string suffix : {"", "x"}) {
        tree->printResultTree(suffix);
        std::string tail = suffix.empty() ? "" : "." + suffix;
        EXPECT_FALSE(read_raw(prefix + ".treefile" + tail).empty());
        std::istringstream lines(read_raw(prefix + ".parttrees" + tail));
        std::string line;
        for (size_t part = 0; part < specs.size(); part++) {
            ASSERT_TRUE(std::getline(lines, line));
            // Reading the line back shows that it is a complete tree by itself, and the leaf count
            // ties it to its partition: 12 for the first line, 9 for the second.
            PhyloTree back;
            readNewick(back, line.c_str());
            EXPECT_EQ(back.leafNum, static_cast<int>(specs[part].taxa.size()));
        }
        // A further line would mean that something besides the partition trees was written.
        EXPECT_FALSE(std::getline(lines, line));
    }
    // Cleared while prefix still exists, so the global settings are not left pointing into a
    // destroyed string.
    Params::getInstance().out_prefix = nullptr;
}

TEST_F(SuperTreeTest, NegativeLengthsAreRepairedInEveryPartition) {
    auto rows = readRows(dataFile("mb_primates.phy"));
    build(rows, primateParts(rows, false), treeText());
    bindModels({"JC", "JC"});
    NodeVector n1, n2;
    tree->getBranches(n1, n2);
    // Both directions are set, because each end of a branch stores its own copy of the length.
    for (size_t b = 0; b < n1.size(); b++)
        n1[b]->findNeighbor(n2[b])->length = n2[b]->findNeighbor(n1[b])->length = -1.0;
    // The expected count takes in the branches of the partition trees alone; those of the whole
    // tree are repaired too, as the last loop checks, but are not added to the number.
    int expected = 0;
    for (PhyloTree *part : *tree)
        expected += part->branchNum;
    // the partition trees are mapped from the whole tree and so carry its negative lengths
    EXPECT_EQ(tree->fixNegativeBranch(false), expected);
    for (PhyloTree *part : *tree) {
        NodeVector p1, p2;
        part->getBranches(p1, p2);
        for (size_t b = 0; b < p1.size(); b++)
            EXPECT_GT(p1[b]->findNeighbor(p2[b])->length, 0.0);
    }
    for (size_t b = 0; b < n1.size(); b++)
        EXPECT_GT(n1[b]->findNeighbor(n2[b])->length, 0.0);
}

// Eight partitions of 112 sites of the primates: the first holds every taxon, the others a
// random subset of at least four, drawn from `seed`.
std::vector<PartSpec> eightRandomSubsets(const Rows &rows, unsigned seed) {
    // Equal seeds give equal subsets. The half-open ranges run from 0 to 112 up to 784 to 896.
    // With 12 primates the first partition keeps all of them, and the others keep 4 + (0 to 7), so
    // 4 to 11: at least one taxon is absent from each, and some whole-tree branches have no link
    // there.
    std::mt19937 rng(seed);
    std::vector<PartSpec> specs;
    for (int p = 0; p < 8; p++) {
        std::vector<std::string> names;
        for (auto &row : rows)
            names.push_back(row.first);
        std::shuffle(names.begin(), names.end(), rng);
        PartSpec spec{{}, 112 * p, 112 * p + 112};
        spec.taxa.insert(names.begin(), names.begin() + (p == 0 ? names.size() : 4 + rng() % (names.size() - 4)));
        specs.push_back(spec);
    }
    return specs;
}

// Mapping and repairing the partition trees side by side gives what one thread gives: the
// same partition topologies, lengths and links, and the same count of repaired branches.
TEST_F(SuperTreeTest, PartitionsMappedAndRepairedSideBySideAsInOrder) {
    auto rows = readRows(dataFile("mb_primates.phy"));
    std::vector<PartSpec> specs = eightRandomSubsets(rows, 11);
    const std::vector<std::string> models(specs.size(), "JC");
    std::vector<std::string> mapped, repaired;
    std::vector<int> counts;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        build(rows, specs, treeText());
        bindModels(models, threads);
        // build mapped the trees before the thread count was known, so the mapping is repeated
        // here with the threads that bindModels has set.
        tree->mapTrees();
        checkLinks(*tree);
        mapped.push_back(tree->getTreeString());
        NodeVector n1, n2;
        tree->getBranches(n1, n2);
        // Every second branch gets a negative length, so repaired and untouched lengths stand side
        // by side in the text that is compared.
        for (size_t b = 0; b < n1.size(); b += 2)
            n1[b]->findNeighbor(n2[b])->length = n2[b]->findNeighbor(n1[b])->length = -1.0;
        counts.push_back(tree->fixNegativeBranch(false));
        checkLinks(*tree);
        repaired.push_back(tree->getTreeString());
    }
    // Together with the last check, this keeps the test from passing on a repair that did nothing
    // in either run.
    EXPECT_GT(counts[0], 0);
    EXPECT_EQ(counts[1], counts[0]);
    EXPECT_EQ(mapped[1], mapped[0]);
    EXPECT_EQ(repaired[1], repaired[0]);
    EXPECT_NE(repaired[0], mapped[0]);
}

// The tree text, the moves and the re-reading of partition trees done side by side give what
// one thread gives: the whole tree and then each partition tree written one after another into
// one stream, the same partition topologies after NNIs, and the same likelihood.
TEST_F(SuperTreeTest, TreeTextsMovesAndReadingSideBySideAsInOrder) {
    auto rows = readRows(dataFile("mb_primates.phy"));
    std::vector<PartSpec> specs = eightRandomSubsets(rows, 5);
    const std::vector<std::string> models(specs.size(), "JC");
    // These flags have to yield the same format as getTreeString, because the text put together
    // below is compared with it character by character.
    const int flags = WT_TAXON_ID | WT_BR_LEN | WT_SORT_TAXA;
    std::vector<std::string> written, moved;
    std::vector<double> scores, reread;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        build(rows, specs, treeText());
        bindModels(models, threads);
        tree->optimizeAllBranches(100, 1e-4);
        std::ostringstream in_order;
        // The reference is written strictly in order, the whole tree first and then the partitions
        // by index, so pieces joined in the order in which threads finish would not match.
        tree->printTree(in_order, flags);
        for (PhyloTree *part : *tree)
            part->printTree(in_order, flags);
        written.push_back(tree->getTreeString());
        EXPECT_EQ(written.back(), in_order.str());

        // NNIs on three inner branches spread over the tree, each the first swap it offers
        NodeVector n1, n2;
        tree->generateNNIBraches(n1, n2);
        // The largest index used below is 6, so at least seven branches are needed.
        ASSERT_GE(n1.size(), 7u);
        for (size_t b : {0, 3, 6}) {
            // The pairs were collected before the first move. An NNI moves subtrees across its
            // central branch, so a neighbouring branch can end up attached to the other end and
            // its recorded nodes are then no longer adjacent. Such a pair would make the move
            // below meaningless.
            ASSERT_TRUE(n1[b]->isNeighbor(n2[b]));
            NNIMove move;
            move.node1 = static_cast<PhyloNode *>(n1[b]);
            move.node2 = static_cast<PhyloNode *>(n2[b]);
            // A swap exchanges one subtree from each end of the central branch. The two loops pick
            // the first neighbour that is not the opposite end; an inner node has others, so they
            // stop before the end of the list.
            move.node1Nei_it = move.node1->neighbors.begin();
            while ((*move.node1Nei_it)->node == move.node2)
                ++move.node1Nei_it;
            move.node2Nei_it = move.node2->neighbors.begin();
            while ((*move.node2Nei_it)->node == move.node1)
                ++move.node2Nei_it;
            tree->doNNI(move, true);
        }
        checkLinks(*tree);
        moved.push_back(tree->getTreeString());
        // Without this check, moves that changed nothing would pass the later comparisons.
        EXPECT_NE(moved.back(), written.back());
        // The stored partial likelihoods belong to the topologies before the moves.
        tree->clearAllPartialLH();
        scores.push_back(tree->computeLikelihood());

        // another tree takes the text over: every topology, length and link, and the score
        build(rows, specs, "((Lemur_catta,Tarsius_syrichta),(Saimiri_sciureus,(M_sylvanus,M_fascicularis)),"
                           "((M_mulatta,Macaca_fuscata),(Hylobates,(Pongo,(Gorilla,(Pan,Homo_sapiens))))));");
        bindModels(models, threads);
        tree->readTreeString(moved.back());
        EXPECT_EQ(tree->getTreeString(), moved.back());
        checkLinks(*tree);
        // the text rounds the lengths
        reread.push_back(tree->computeLikelihood());
        EXPECT_NEAR(reread.back(), scores.back(), 1e-9 * std::fabs(scores.back()));
    }
    // Index 0 is the run on one thread and index 1 the run on four. Texts and scores must be
    // identical, including the last bits of the doubles.
    EXPECT_EQ(written[1], written[0]);
    EXPECT_EQ(moved[1], moved[0]);
    EXPECT_EQ(scores[1], scores[0]);
    EXPECT_EQ(reread[1], reread[0]);
}

// A round of NNI evaluations in which every partition takes all branches in turn, side by side,
// finds what one branch after another finds: the same positive moves with the same scores, the
// same new partition lengths and counts, at one thread and at four.
TEST_F(SuperTreeTest, NNIRoundOverPartitionsFindsWhatBranchByBranchFinds) {
    auto rows = readRows(dataFile("mb_primates.phy"));
    std::mt19937 rng(8);
    std::vector<PartSpec> specs;
    for (int p = 0; p < 6; p++) {
        std::vector<std::string> names;
        for (auto &row : rows)
            names.push_back(row.first);
        std::shuffle(names.begin(), names.end(), rng);
        PartSpec spec{{}, 140 * p, 140 * p + 140};
        // The first two partitions keep all taxa and the other four keep 4 to 11 of the 12, so a
        // branch may be missing from some partitions but never from all six.
        spec.taxa.insert(names.begin(), names.begin() + (p < 2 ? names.size() : 4 + rng() % (names.size() - 4)));
        specs.push_back(spec);
    }
    const std::vector<std::string> models = {"JC", "K2P{2}", "JC", "HKY{3}+F{0.3,0.2,0.2,0.3}", "JC", "K2P{4}"};
    const std::string start = "((Lemur_catta,Tarsius_syrichta),(Saimiri_sciureus,(M_sylvanus,M_fascicularis)),"
                              "((M_mulatta,Macaca_fuscata),(Hylobates,(Pongo,(Gorilla,(Pan,Homo_sapiens))))));";
    struct Round {
        std::vector<std::vector<int>> moves; // node ids, swap and score bits of each positive move
        std::vector<double> scores;
        // Filled with two entries per partition: 2p holds the nni1_lengths of partition p and 2p +
        // 1 its nni2_lengths.
        std::vector<std::vector<DoubleVector>> lengths;
        int evaluated = 0, total = 0;
    };
    // Runs one complete evaluation from a newly built tree, so no run sees lengths or records left
    // by another. Since the start topology, models and optimisation are the same, a difference
    // between two results can come only from the thread count or the way the moves were evaluated.
    auto evaluate = [&](int threads, bool by_branch) {
        build(rows, specs, start);
        bindModels(models, threads);
        // The start text gives no branch lengths, so usable ones are put in place before the
        // optimisation.
        tree->fixNegativeBranch(false);
        tree->optimizeAllBranches(100, 1e-4);
        // curScore is the score of the current tree, the level a move has to exceed to count as
        // positive, so it is taken after the lengths are optimised.
        tree->curScore = tree->computeLikelihood();
        tree->initPartitionInfo();
        Branches branches;
        tree->getInnerBranches(branches);
        std::vector<NNIMove> positive;
        // The qualified name switches off virtual dispatch and runs the base class version, which
        // serves as the reference; the plain call runs the version of the partitioned tree.
        if (by_branch)
            tree->MorvaneTree::evaluateNNIs(branches, positive);
        else
            tree->evaluateNNIs(branches, positive);
        Round round;
        for (NNIMove &move : positive) {
            // Iterators and node pointers differ between two separately built trees and cannot be
            // compared. Node ids and the position of the swapped neighbour within its list can,
            // and together they identify the same move in both.
            round.moves.push_back({move.node1->id, move.node2->id, move.swapIndex,
                                   static_cast<int>(move.node2Nei_it - move.node2->neighbors.begin())});
            round.scores.push_back(move.newloglh);
        }
        for (PartitionInfo &record : tree->part_records) {
            round.lengths.push_back(record.nni1_lengths);
            round.lengths.push_back(record.nni2_lengths);
        }
        round.evaluated = tree->nni_evaluated;
        round.total = tree->nni_total;
        return round;
    };
    const Round reference = evaluate(1, true);
    // With two or more moves the comparison of the lists also covers their order.
    ASSERT_GE(reference.moves.size(), 2u);
    EXPECT_GT(reference.evaluated, 0);
    EXPECT_LT(reference.evaluated, reference.total); // some partitions lack some branches
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Round round = evaluate(threads, false);
        EXPECT_EQ(round.moves, reference.moves);
        EXPECT_EQ(round.scores, reference.scores);
        EXPECT_EQ(round.lengths, reference.lengths);
        EXPECT_EQ(round.evaluated, reference.evaluated);
        EXPECT_EQ(round.total, reference.total);
    }
}

// The inner splits of a tree, each as the side without the first of `taxa`.
std::set<std::set<std::string>> innerSplits(MTree &tree, const std::set<std::string> &taxa) {
    // A branch describes its split by either side, depending on its direction, so one side is
    // chosen by rule to make splits of different trees comparable. For taxa A to E, side {A,B} is
    // stored as {C,D,E}, and {C,D,E} stays as it is. taxa must be the non-empty leaf set of the
    // tree.
    std::set<std::set<std::string>> splits;
    NodeVector nodes1, nodes2;
    tree.getBranches(nodes1, nodes2);
    for (size_t b = 0; b < nodes1.size(); b++) {
        // Terminal branches exist for any topology and say nothing about it.
        if (nodes1[b]->isLeaf() || nodes2[b]->isLeaf())
            continue;
        std::set<std::string> side;
        farSide(nodes2[b], nodes1[b], side);
        splits.insert(side.count(*taxa.begin()) ? [&] {
            std::set<std::string> other;
            std::set_difference(taxa.begin(), taxa.end(), side.begin(), side.end(),
                                std::inserter(other, other.end()));
            return other;
        }()
                                                : side);
    }
    return splits;
}

// A split restricted to taxa, as the side without the first of them; empty when the
// restriction leaves fewer than two taxa on a side.
std::set<std::string> restrictSplit(const std::set<std::string> &side, const std::set<std::string> &taxa) {
    // Example with taxa {B,C,D,E}: side {A,B,C} keeps {B,C}, and since that holds the first taxon,
    // B, the result is {D,E}. Side {A,B} keeps only {B}, which is a terminal branch in the
    // restricted tree, and the result is empty.
    std::set<std::string> kept = intersect(side, taxa), other;
    std::set_difference(taxa.begin(), taxa.end(), kept.begin(), kept.end(), std::inserter(other, other.end()));
    if (kept.size() < 2 || other.size() < 2)
        return {};
    return kept.count(*taxa.begin()) ? other : kept;
}

// Short whole-tree branches go, and so do the partition branches they stand for, unless a
// longer branch of the same chain still stands for one: each partition tree stays the
// restriction of the collapsed whole tree, the links agree again, and the full-taxon partition
// scores nearly as before (its collapsed branches were of length 1e-7).
TEST_F(SuperTreeTest, CollapsingShortBranchesCollapsesTheirPartitionCounterparts) {
    std::mt19937 rng(11);
    for (int round = 0; round < 10; round++) {
        const int ntaxa = 8 + round % 5;
        random_newick::Tree shape = random_newick::random_tree(ntaxa, rng);
        // Nodes numbered from ntaxa upwards are inner ones. The inner branches take 1e-7 and 0.1
        // in turn, starting with 1e-7, so about half lie below the threshold of 1e-6. Terminal
        // branches get 0.05 and are well above it.
        int inner = 0;
        for (auto &edge : shape.edges)
            if (edge.a >= ntaxa && edge.b >= ntaxa)
                edge.length = inner++ % 2 == 0 ? 1e-7 : 0.1;
            else
                edge.length = 0.05;
        std::vector<std::pair<std::string, std::string>> rows;
        std::uniform_int_distribution<int> base(0, 3);
        std::set<std::string> all;
        for (int t = 0; t < ntaxa; t++) {
            std::string seq;
            for (int s = 0; s < 40; s++)
                seq += "ACGT"[base(rng)];
            rows.push_back({shape.label(t), seq});
            all.insert(shape.label(t));
        }
        std::vector<PartSpec> specs = {{all, 0, 20}};
        std::vector<std::string> names(all.begin(), all.end());
        std::shuffle(names.begin(), names.end(), rng);
        // Four to seven taxa, fewer than the 8 to 12 of the whole tree. Several whole-tree
        // branches can thus join into one partition branch, which is the case where a short branch
        // may not simply take its partition branch with it.
        specs.push_back({std::set<std::string>(names.begin(), names.begin() + 4 + round % 4), 20, 40});
        build(rows, specs, shape.newick());
        bindModels({"JC", "JC"});
        const double full_before = tree->at(0)->computeLikelihood();

        std::set<std::set<std::string>> short_splits, whole_expected;
        for (size_t e = 0; e < shape.edges.size(); e++) {
            if (shape.edges[e].a < ntaxa || shape.edges[e].b < ntaxa)
                continue;
            // Restricting to all taxa removes nothing; the call is used to bring the side into the
            // same form that innerSplits produces.
            std::set<std::string> side = restrictSplit(shape.far_side(e), all);
            (shape.edges[e].length < 1e-6 ? short_splits : whole_expected).insert(side);
        }
        // each partition tree stays the collapsed whole tree restricted to its taxa
        std::vector<std::set<std::set<std::string>>> part_expected;
        // Different surviving splits can become equal once restricted, and the set merges them. A
        // split that keeps fewer than two partition taxa on one side is left out, as it is no
        // inner branch there.
        for (size_t part = 0; part < specs.size(); part++) {
            std::set<std::set<std::string>> splits;
            for (const auto &side : whole_expected)
                if (!restrictSplit(side, specs[part].taxa).empty())
                    splits.insert(restrictSplit(side, specs[part].taxa));
            part_expected.push_back(splits);
        }
        SCOPED_TRACE("round " + std::to_string(round) + " " + shape.newick());
        // The return value counts the collapsed branches of the whole tree, not those of the
        // partition trees.
        EXPECT_EQ(tree->collapseInternalBranches(nullptr, nullptr, 1e-6), static_cast<int>(short_splits.size()));
        EXPECT_EQ(innerSplits(*tree, all), whole_expected);
        for (size_t part = 0; part < specs.size(); part++)
            EXPECT_EQ(innerSplits(*tree->at(part), specs[part].taxa), part_expected[part]) << "partition " << part;
        checkLinks(*tree);
        EXPECT_NEAR(tree->at(0)->computeLikelihood(), full_before, 1e-3);
        // A second call must find nothing left below the threshold.
        EXPECT_EQ(tree->collapseInternalBranches(nullptr, nullptr, 1e-6), 0);
    }
}

TEST_F(SuperTreeTest, SubtreeOfChosenPartitionsHoldsTheirTaxa) {
    auto rows = readRows(dataFile("mb_primates.phy"));
    build(rows, primateParts(rows, false), treeText());
    struct Case {
        std::set<int> ids;
        int leaves;
    };
    // Partition 1 alone has 9 taxa, and the union of both has the 12 of partition 0. Homo_sapiens
    // is missing from partition 1, so it may appear exactly when partition 0 is among the chosen
    // ones.
    for (const Case &c : {Case{{1}, 9}, Case{{0, 1}, 12}, Case{{0}, 12}}) {
        std::unique_ptr<PhyloTree> sub(tree->extractSubtree(c.ids));
        EXPECT_EQ(sub->leafNum, c.leaves);
        EXPECT_EQ(sub->findNodeName("Homo_sapiens") != nullptr, c.ids.count(0) > 0);
    }
    // Index 2 is one past the last partition. The death test runs the call in a separate process,
    // so this one survives the abort.
    EXPECT_DEATH(tree->extractSubtree({2}), "Internal error extractSubtree");
}

TEST_F(SuperTreeTest, BranchTableListsTheLinkedLengthsWhereTheBranchExists) {
    auto rows = readRows(dataFile("mb_primates.phy"));
    build(rows, primateParts(rows, false), treeText());
    // Fills the whole-tree lengths from the partition lengths, so that the Len column and the
    // comparison below use the same values.
    tree->computeBranchLengths();
    std::ostringstream out;
    tree->writeBranches(out);
    std::istringstream in(out.str());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "ID,Taxa,Len,p0,p1");
    NodeVector n1, n2;
    tree->getBranches(n1, n2);
    for (size_t b = 0; b < n1.size(); b++) {
        ASSERT_TRUE(std::getline(in, line));
        std::vector<std::string> fields;
        // getline yields no cell after a final separator, so a row ending in an empty p1 would
        // lose that field. With the extra comma, "7,Homo_sapiens,0.1,0.1," splits into five cells,
        // the last one empty, and not into four.
        std::stringstream cells(line + ",");
        for (std::string cell; std::getline(cells, cell, ',');)
            fields.push_back(cell);
        ASSERT_EQ(fields.size(), 5u) << line;
        std::set<std::string> small, other;
        farSide(n2[b], n1[b], small);
        farSide(n1[b], n2[b], other);
        if (small.size() > other.size())
            std::swap(small, other);
        // The taxa within the cell are separated by blanks. They are read into a set, so the order
        // in which they are listed does not matter.
        std::istringstream names(fields[1]);
        std::set<std::string> listed{std::istream_iterator<std::string>(names), std::istream_iterator<std::string>()};
        EXPECT_TRUE(listed == small || listed == other) << line;
        // The table prints rounded numbers, hence the coarse tolerance.
        EXPECT_NEAR(std::stod(fields[2]), n1[b]->findNeighbor(n2[b])->length, 1e-5);
        // Homo_sapiens is absent from p1: its terminal branch has no p1 length there
        if (n1[b]->name == "Homo_sapiens" || n2[b]->name == "Homo_sapiens") {
            EXPECT_EQ(fields[4], "") << line;
        }
        // Partition p0 has all taxa, so each branch of the whole tree has a length there.
        EXPECT_FALSE(fields[3].empty()) << line;
    }
}

// The whole-tree length of every branch, from partition splits: each partition branch whose
// split (restricted to the partition) the whole branch has shares its length among all such
// whole branches, weighted by the partition's sites.
TEST_F(SuperTreeTest, WholeLengthsAreSiteWeightedAveragesOfTheLinkedLengths) {
    auto rows = readRows(dataFile("mb_primates.phy"));
    auto specs = primateParts(rows, false);
    build(rows, specs, treeText());
    std::mt19937 rng(3);
    // Independent random lengths make it unlikely that a wrong weight or a wrong link still gives
    // the right average.
    std::uniform_real_distribution<double> len(0.01, 0.5);
    // key: partition and the sorted partition taxa on one side of a partition branch
    std::map<std::pair<size_t, std::set<std::string>>, double> part_length;
    for (size_t p = 0; p < tree->size(); p++) {
        NodeVector n1, n2;
        tree->at(p)->getBranches(n1, n2);
        for (size_t b = 0; b < n1.size(); b++) {
            double l = len(rng);
            n1[b]->findNeighbor(n2[b])->length = l;
            n2[b]->findNeighbor(n1[b])->length = l;
            std::set<std::string> side;
            farSide(n2[b], n1[b], side);
            // The length is stored under both sides of the branch, so the lookup below works
            // whichever way the whole-tree branch happens to be directed.
            part_length[{p, side}] = l;
            std::set<std::string> other;
            farSide(n1[b], n2[b], other);
            part_length[{p, other}] = l;
        }
    }
    tree->computeBranchLengths();
    NodeVector n1, n2;
    tree->getBranches(n1, n2);
    std::vector<std::vector<std::set<std::string>>> restricted(n1.size());
    for (size_t b = 0; b < n1.size(); b++) {
        std::set<std::string> side;
        farSide(n2[b], n1[b], side);
        for (size_t p = 0; p < tree->size(); p++)
            restricted[b].push_back(intersect(side, specs[p].taxa));
    }
    for (size_t b = 0; b < n1.size(); b++) {
        double num = 0.0, weight = 0.0;
        for (size_t p = 0; p < tree->size(); p++) {
            auto it = part_length.find({p, restricted[b][p]});
            // With no partition taxa on one side, the branch does not exist in this partition and
            // adds neither length nor weight. Only after this test must the lookup have found an
            // entry.
            if (restricted[b][p].empty() || restricted[b][p].size() == specs[p].taxa.size())
                continue;
            ASSERT_NE(it, part_length.end());
            // Counts the whole-tree branches that stand for the same partition branch, in either
            // direction. Branch b matches itself, so the count is at least 1 and the division
            // below is defined. If Homo and Pan are sisters, the Pan branch and the one above the
            // pair both restrict to {Pan} in p1 and share its length.
            int sharing = 0;
            for (size_t c = 0; c < n1.size(); c++) {
                std::set<std::string> complement;
                std::set_difference(specs[p].taxa.begin(), specs[p].taxa.end(), restricted[c][p].begin(),
                                    restricted[c][p].end(), std::inserter(complement, complement.end()));
                sharing += restricted[c][p] == restricted[b][p] || complement == restricted[b][p];
            }
            double nsite = specs[p].end - specs[p].begin;
            // Example: a p0 length of 0.2 used by one branch and a p1 length of 0.3 shared by two
            // give (0.2 * 400 + 0.15 * 498) / 898, about 0.172.
            num += it->second * nsite / sharing;
            weight += nsite;
        }
        double want = weight > 0 ? num / weight : 0.0;
        EXPECT_NEAR(n1[b]->findNeighbor(n2[b])->length, want, 1e-12);
        EXPECT_EQ(n2[b]->findNeighbor(n1[b])->length, n1[b]->findNeighbor(n2[b])->length);
    }
}

// A partitioned tree over empty partition trees whose alignments carry only names.
struct NamedParts {
    explicit NamedParts(const std::vector<std::string> &names) {
        for (const std::string &name : names) {
            alns.emplace_back(new Alignment());
            alns.back()->name = name;
            tree.push_back(new PhyloTree());
            tree.back()->aln = alns.back().get();
            tree.part_records.emplace_back();
        }
    }
    // Declared before tree and therefore destroyed after it, so the alignments outlive the
    // partition trees that point to them.
    std::vector<std::unique_ptr<Alignment>> alns;
    PhyloSuperTree tree;
};

TEST(SuperTreeSetup, RecordsAfterResamplingFollowThePartitionNames) {
    Params::getInstance().setDefaults();
    NamedParts source({"a", "b.1", "c"});
    for (size_t i = 0; i < 3; i++) {
        source.tree.part_records[i].logl = -10.0 * (i + 1);
        source.tree.part_records[i].nni_evaluated = 5;
    }
    struct Case {
        char *spec;
        std::vector<std::string> names;
        std::vector<double> logl;
    };
    // Writable arrays are used because bootstrap_spec is a plain char pointer, which cannot point
    // to a string literal.
    char gene[] = "GENE", genesite[] = "GENESITE";
    // Without a specification the records go by position, although none of the names match. With
    // GENE they follow the name, so c takes -30 and a takes -10. With GENESITE a name may carry a
    // numeric suffix: c.2 leads to c and a.1 to a, while b.1 is itself a source name and takes
    // -20.
    for (const Case &c : {Case{nullptr, {"x", "y", "z"}, {-10, -20, -30}}, Case{gene, {"c", "a"}, {-30, -10}},
                          Case{genesite, {"c.2", "b.1", "a.1", "a"}, {-30, -20, -10, -10}}}) {
        Params::getInstance().bootstrap_spec = c.spec;
        NamedParts replicate(c.names);
        replicate.tree.setPartInfo(&source.tree);
        ASSERT_EQ(replicate.tree.part_records.size(), c.names.size());
        for (size_t i = 0; i < c.names.size(); i++) {
            EXPECT_EQ(replicate.tree.part_records[i].logl, c.logl[i]) << c.names[i];
            // The source records hold 5, so a zero shows that the counter starts afresh and is not
            // copied along with the likelihood.
            EXPECT_EQ(replicate.tree.part_records[i].nni_evaluated, 0);
        }
    }
    Params::getInstance().setDefaults();
}

// A partition tree whose memory estimate is fixed.
class SizedTree : public PhyloTree {
public:
    explicit SizedTree(uint64_t bytes) : bytes(bytes) {}
    uint64_t getMemoryRequired(size_t, bool) override { return bytes; }
    uint64_t bytes;
};

TEST(SuperTreeSetup, ThreadsAndMemoryFollowThePartitionCount) {
    Params::getInstance().setDefaults();
    struct Case {
        int parts, threads, whole, each;
    };
    // With at least as many partitions as threads, the threads go to the loop over partitions and
    // each tree works on one: 3 partitions and 2 threads give 2 and 1. With fewer partitions the
    // loop stays on one thread and each tree gets them all: 2 partitions and 5 threads give 1 and
    // 5.
    for (Case c : {Case{3, 2, 2, 1}, Case{3, 3, 3, 1}, Case{2, 5, 1, 5}, Case{1, 4, 1, 4}}) {
        PhyloSuperTree tree;
        for (int i = 0; i < c.parts; i++)
            tree.push_back(new SizedTree(1));
        tree.setNumThreads(c.threads);
        EXPECT_EQ(tree.num_threads, c.whole) << c.parts << " " << c.threads;
        for (PhyloTree *part : tree) {
            EXPECT_EQ(part->num_threads, c.each) << c.parts << " " << c.threads;
            // a partition tree on one thread of the partition loop does not time its loops
            EXPECT_EQ(part->team_clock.untimed, c.each == 1) << c.parts << " " << c.threads;
        }
    }
    PhyloSuperTree tree;
    for (uint64_t bytes : {5, 9, 7})
        tree.push_back(new SizedTree(bytes));
    tree.setParams(&Params::getInstance());
    Params::getInstance().num_threads = 2;
    // All partitions together need 5 + 9 + 7 = 21.
    EXPECT_EQ(tree.getMemoryRequired(), 21u);
    // With two threads the two largest estimates may be needed at once, 9 + 7 = 16. On a machine
    // with one physical core a single partition is reckoned with, so the largest, 9, is expected.
    uint64_t two = countPhysicalCPUCores() >= 2 ? 16u : 9u;
    EXPECT_EQ(tree.getMemoryRequiredThreaded(), two);
    Params::getInstance().setDefaults();
    PhyloSuperTree empty;
    // A tree without partitions has an empty sum as its likelihood, and the call must cope with
    // having no trees to visit.
    EXPECT_EQ(empty.computeLikelihood(), 0.0);
}

} // namespace
