// Refinement of the Coravel trees (--bnni) on a simulated set: which trees an NNI changed, the
// progress lines, the split summary of the refined trees, repaired lengths, and a refinement
// that stops part-way and is resumed from its checkpoint file. Rootstrap by taxon id, as the
// pipeline calls it with the Coravel trees.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/tools/newick_reader.h"
#include "tests/tools/simulated_alignment.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tree/plain/mtreeset.h"
#include "tree/plain/splitgraph.h"

using namespace morvanetree_test;
using namespace newick_reader;

namespace {

const simulated::SimulatedData &simulated8() {
    static simulated::SimulatedData data = [] {
        simulated::SimulationSpec spec;
        spec.ntaxa = 8;
        spec.nsites = 150;
        spec.seed = 5;
        spec.mean_branch_length = 0.08;
        return simulated::simulateAlignment(spec);
    }();
    return data;
}

// The alignment carries the model string, as the pipeline's does.
Alignment *simulatedAlignment() {
    static Alignment *aln = [] {
        Alignment *read = alignmentFromText(simulated8().phylip(), "refine8");
        read->model_name = "JC";
        return read;
    }();
    return aln;
}

Params &refineSettings(int replicates) {
    Params &params = searchSettings(7);
    static std::string prefix;
    prefix = tempPath(std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_run");
    params.out_prefix = &prefix[0];
    params.gbo_replicates = replicates;
    params.coravel_nni_correction = true;
    params.print_coravel_trees = 2;
    // the bounds the pipeline derives from the alignment
    params.min_branch_length = 1e-6;
    return params;
}

// Start trees of the replicates over taxon ids 0..7: unrooted topologies picked evenly from all
// of them, with or without lengths.
std::vector<std::string> startTrees(int count, bool with_lengths) {
    static std::vector<std::string> all = allTopologies({"0", "1", "2", "3", "4", "5", "6", "7"});
    std::vector<std::string> trees;
    for (int i = 0; i < count; ++i) {
        std::string tree = all[(static_cast<size_t>(i) * 7919) % all.size()];
        if (with_lengths)
            tree = std::regex_replace(tree, std::regex("([0-9)])(?=[,)])"), "$1:0.1");
        trees.push_back(tree);
    }
    return trees;
}

// The search tree on the simulated set, its final model saved in its checkpoint and the given
// Coravel trees in place.
struct RefineFixture {
    RefineFixture(const std::vector<std::string> &trees, Params &params)
        : search(simulatedAlignment(), simulated8().tree_newick, simulatedAlignment()->model_name, params) {
        // the thread count the pipeline gives the tree; the refinement trees take it over
        search.tree->setNumThreads(1);
        search.tree->boot_trees = trees;
        search.tree->getModelFactory()->saveCheckpoint();
    }
    std::string refine() {
        testing::internal::CaptureStdout();
        search.tree->refineBootTrees();
        return testing::internal::GetCapturedStdout();
    }
    MorvaneTree &tree() { return *search.tree; }
    SearchFixture search;
};

int countOf(const std::string &text, const std::string &piece) {
    int count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        count++;
    return count;
}

TEST(MorvaneTreeRefinement, RefinesEveryReplicateAndSummarisesTheRefinedTrees) {
    const int replicates = 200;
    Params &params = refineSettings(replicates);
    params.nni_type = 3;
    params.nni5 = true;
    // every fourth replicate starts from the true tree
    std::vector<std::string> before = startTrees(replicates, true);
    std::string true_tree = simulated8().tree_newick;
    for (int id = 1; id <= 8; ++id)
        true_tree = std::regex_replace(true_tree, std::regex("T" + std::to_string(id) + ":"), std::to_string(id - 1) + ":");
    for (int i = 0; i < replicates; i += 4)
        before[i] = true_tree;
    RefineFixture f(before, params);
    const size_t summaries = f.tree().boot_splits.size();
    std::string out = f.refine();

    EXPECT_NE(out.find("Refining coravel trees with NNI 1 branch...\n"), std::string::npos) << out.substr(0, 300);
    EXPECT_EQ(countOf(out, " samples done\n"), 2);
    for (int k = 100; k <= replicates; k += 100)
        EXPECT_NE(out.find("\n" + std::to_string(k) + " samples done\n"), std::string::npos) << k;
    // an applied NNI changes the topology for good: the hill-climb only goes up
    int changed = 0;
    for (int i = 0; i < replicates; ++i)
        changed += splits_of(before[i]) != splits_of(f.tree().boot_trees[i]);
    EXPECT_GT(changed, 0);
    EXPECT_LT(changed, replicates);
    EXPECT_NE(out.find("Total " + std::to_string(changed) + " coravel trees refined"), std::string::npos);

    // the settings are back; the refined trees carry 6-digit lengths
    EXPECT_EQ(params.gbo_replicates, replicates);
    EXPECT_EQ(params.nni_type, 3);
    EXPECT_TRUE(params.nni5);
    std::regex length(":([0-9.e-]+)");
    const std::string &sample = f.tree().boot_trees[0];
    for (auto it = std::sregex_iterator(sample.begin(), sample.end(), length); it != std::sregex_iterator(); ++it) {
        std::string digits = std::regex_replace((*it)[1].str(), std::regex("e.*|[.-]"), "");
        digits.erase(0, digits.find_first_not_of('0'));
        EXPECT_LE(digits.size(), 6u) << sample;
    }

    // one more summary: the non-trivial split counts of the refined trees
    ASSERT_EQ(f.tree().boot_splits.size(), summaries + 1);
    std::map<std::string, int> expected;
    for (const std::string &tree : f.tree().boot_trees)
        for (const std::string &split : splits_of(tree))
            expected[split]++;
    std::map<std::string, int> summary;
    Taxa all = {"0", "1", "2", "3", "4", "5", "6", "7"};
    for (Split *sp : *f.tree().boot_splits.back()) {
        IntVector ids;
        sp->getTaxaList(ids);
        Taxa side;
        for (int id : ids)
            side.insert(std::to_string(id));
        summary[canonical(side, all)] = static_cast<int>(sp->getWeight());
    }
    EXPECT_EQ(summary, expected);

    // the next replicate to refine is stored: there is none left
    int next = -1;
    f.search.checkpoint->startStruct("Coravel");
    EXPECT_TRUE(f.search.checkpoint->get("refined_samples", next));
    f.search.checkpoint->endStruct();
    EXPECT_EQ(next, replicates);
}

TEST(MorvaneTreeRefinement, FiveBranchNNIAndRepairedLengths) {
    Params &params = refineSettings(3);
    params.u2c_nni5 = true;
    const int nni_type = params.nni_type;
    const bool nni5 = params.nni5;
    params.print_tree_lh = true;
    RefineFixture f(startTrees(3, false), params);
    f.tree().out_treelh << "written by the search" << std::endl;
    std::string out = f.refine();
    EXPECT_NE(out.find("Refining coravel trees with NNI 5 branches...\n"), std::string::npos);
    // the refinement trees leave the search's tree log alone
    EXPECT_EQ(fileText(f.tree().treelh_name), "written by the search\n");
    // every branch of a tree read without lengths is repaired: 2 x 8 - 3 of them
    for (int k = 1; k <= 3; ++k)
        EXPECT_NE(out.find("WARNING: Bootstrap tree " + std::to_string(k) + " has 13non-positive branch lengths"),
                  std::string::npos)
            << out;
    EXPECT_EQ(params.nni_type, nni_type);
    EXPECT_EQ(params.nni5, nni5);
}

TEST(MorvaneTreeRefinement, AResumedRefinementEndsAsTheUninterruptedOne) {
    const int replicates = 6;
    std::vector<std::string> start = startTrees(replicates, true);
    std::vector<std::string> reference_trees;
    std::vector<double> reference_logl;
    {
        Params &params = refineSettings(replicates);
        RefineFixture f(start, params);
        f.refine();
        reference_trees = f.tree().boot_trees;
        reference_logl = f.tree().boot_logl;
    }
    std::string file = tempPath("refine_resume.ckp.gz");
    std::remove(file.c_str());
    // a run that stops at the fourth replicate, its checkpoint written after every replicate
    {
        Params &params = refineSettings(replicates);
        std::vector<std::string> broken = start;
        broken[3] = "((0,1";
        RefineFixture f(broken, params);
        f.search.checkpoint->setFileName(file);
        f.search.checkpoint->setDumpInterval(0);
        EXPECT_EXIT(f.refine(), testing::ExitedWithCode(2), "");
    }
    Params &params = refineSettings(replicates);
    RefineFixture f(start, params);
    f.search.checkpoint->setFileName(file);
    ASSERT_TRUE(f.search.checkpoint->load());
    // the tree that stopped the run goes back to the start tree: a resume reads whole trees only
    std::string &record = (*f.search.checkpoint)["Coravel!3"];
    ASSERT_NE(record.find("((0,1"), std::string::npos) << record;
    record.replace(record.find("((0,1"), 5, start[3]);
    // the last checkpoint on disk: unforced dumps may skip some replicates
    int next = 0;
    f.search.checkpoint->startStruct("Coravel");
    ASSERT_TRUE(f.search.checkpoint->get("refined_samples", next));
    f.search.checkpoint->endStruct();
    ASSERT_GE(next, 1);
    ASSERT_LE(next, 3);
    f.tree().restoreCheckpoint();
    EXPECT_EQ(f.tree().boot_trees[0], reference_trees[0]);
    f.tree().boot_trees[3] = start[3];
    std::string out = f.refine();
    EXPECT_NE(out.find("CHECKPOINT: " + std::to_string(next) + " refined samples restored"), std::string::npos) << out;
    EXPECT_EQ(f.tree().boot_trees, reference_trees);
    EXPECT_EQ(f.tree().boot_logl, reference_logl);
}

// ------------------------------------------------------------------ rootstrap by taxon id

TEST(MorvaneTreeRootstrap, CoravelTreesAreMatchedByTaxonId) {
    Params &params = refineSettings(0);
    MorvaneTree tree;
    bool rooted = false;
    std::istringstream in("((A:1,B:1):1,(C:1,(D:1,E:1):1):1);");
    tree.readTree(in, rooted);
    ASSERT_TRUE(tree.rooted);
    // leaf ids follow the order of reading: A 0, B 1, C 2, D 3, E 4, the root leaf 5
    std::vector<std::string> texts = {"((0,1),(2,(3,4)));", "((1,0),(2,(4,3)));", "(0,(1,(2,(3,4))));",
                                      "((0,1,2),(3,4));"};
    MTreeSet trees;
    bool trees_rooted = true;
    trees.init(texts, trees_rooted);
    testing::internal::CaptureStdout();
    tree.computeRootstrap(trees, true);
    testing::internal::GetCapturedStdout();
    std::string text = fileText(std::string(params.out_prefix) + ".rootstrap.nex");
    NewickNode top = NewickReader(text.substr(text.find(" = ") + 3)).read();
    std::map<std::string, std::string> support;
    support["ABCDE"] = top.attributes["rootstrap"];
    for_each_clade(top, [&](const NewickNode &node, const Taxa &below) {
        std::string key;
        for (const std::string &taxon : below)
            key += taxon;
        support[key] = node.attributes.at("rootstrap");
    });
    EXPECT_EQ(support, (std::map<std::string, std::string>{{"ABCDE", "50"},
                                                           {"AB", "50"},
                                                           {"CDE", "50"},
                                                           {"A", "25"},
                                                           {"B", "0"},
                                                           {"C", "0"},
                                                           {"D", "0"},
                                                           {"E", "0"},
                                                           {"DE", "25"}}));
}

} // namespace
