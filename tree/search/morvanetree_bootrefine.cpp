// After the search: the refinement of the Coravel trees by a short NNI hill-climb on their own
// resampled alignments, and the rootstrap supports of the main tree (the share of a tree
// collection that places the root on each branch).
#include "tree/search/morvanetree.h"

#include <charconv>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "alignment/alignment.h"
#include "alignment/superalignment.h"
#include "model/modelfactory.h"
#include "model/modelmixture.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "tree/mixtures/phylotreemixlen.h"
#include "tree/plain/mtreeset.h"
#include "tree/partitions/phylosupertree.h"
#include "tree/partitions/phylosupertreeplen.h"
#include "utils/checkpoint.h"
#include "utils/mpihelper.h"
#include "utils/random.h"
#include "utils/tools.h"
#include "tree/plain/splitgraph.h"

// =======================================================================================
// Rootstrap
// =======================================================================================

namespace {

// The splits of one collection tree, found by content. The graph owns them; the map only
// refers to them.
struct TreeSplitSet {
    SplitGraph owner;
    SplitIntMap lookup;
    bool contains(Split &sp) { return lookup.findSplit(&sp) != nullptr; }
};

// Leaf names of the main tree handed to the split conversion: taxon ids as text, or the
// names of the leaves in id order.
std::vector<std::string> rootstrap_taxon_names(MTree &main_tree, bool use_taxon_id) {
    std::vector<std::string> names;
    if (use_taxon_id) {
        for (int i = 0; i < main_tree.leafNum; i++)
            names.push_back(convertIntToString(i));
    } else {
        main_tree.getTaxaName(names);
    }
    return names;
}

// Gives every leaf of tree k (1-based) the id of its name in the main tree.
void map_leaves_to_main_tree(MTree &tree, int k, const std::unordered_map<std::string, int> &ids) {
    NodeVector leaves;
    tree.getTaxa(leaves);
    for (Node *leaf : leaves) {
        auto found = ids.find(leaf->name);
        if (found == ids.end())
            outError("Taxon " + leaf->name + " in tree " + convertIntToString(k) + " not found in main tree");
        leaf->id = found->second;
    }
}

// The split set of one tree whose leaves carry their main-tree ids.
std::unique_ptr<TreeSplitSet> collect_tree_splits(MTree &tree, std::vector<std::string> &names) {
    auto set = std::make_unique<TreeSplitSet>();
    tree.convertSplits(names, set->owner);
    for (Split *sp : set->owner)
        if (!set->lookup.findSplit(sp))
            set->lookup.insertSplit(sp, 1);
    return set;
}

void normalise(Split &sp) {
    if (sp.shouldInvert())
        sp.invert();
}

// Flips the membership of every taxon of `taxa` in `sp`.
void toggle_taxa(Split &sp, const Split &taxa) {
    for (int id = 0; id < taxa.getNTaxa(); id++)
        if (taxa.containTaxon(id)) {
            if (sp.containTaxon(id))
                sp.removeTaxon(id);
            else
                sp.addTaxon(id);
        }
}

// The support in percent with 10 significant digits, and the branch id, on the record of
// `child` that points to `parent`.
void put_rootstrap(Node *child, Node *parent, double support) {
    Neighbor *nei = child->findNeighbor(parent);
    std::ostringstream text;
    text << std::setprecision(10) << support;
    nei->attributes["rootstrap"] = text.str();
    nei->putAttr("id", nei->id);
}

// Number of trees whose split set holds both splits.
int count_trees_with(std::vector<std::unique_ptr<TreeSplitSet>> &sets, const std::vector<bool> &valid, Split &a,
                     Split &b) {
    int count = 0;
    for (size_t t = 0; t < sets.size(); t++)
        if (valid[t] && sets[t]->contains(a) && sets[t]->contains(b))
            count++;
    return count;
}

// Fills the split sets of all trees of the collection (leaves identified by name unless
// use_taxon_id); `check(tree, k)` runs first on each tree (1-based k).
template <class Check>
std::vector<std::unique_ptr<TreeSplitSet>> split_sets_of(MTreeSet &trees, MTree &main_tree, bool use_taxon_id,
                                                         std::vector<std::string> &names, Check check) {
    std::unordered_map<std::string, int> ids;
    if (!use_taxon_id) {
        NodeVector leaves;
        main_tree.getOrderedTaxa(leaves);
        for (Node *leaf : leaves)
            ids[leaf->name] = leaf->id;
    }
    std::vector<std::unique_ptr<TreeSplitSet>> sets;
    for (size_t i = 0; i < trees.size(); i++) {
        int k = static_cast<int>(i) + 1;
        MTree *tree = trees[i];
        check(*tree, k);
        if (!use_taxon_id)
            map_leaves_to_main_tree(*tree, k, ids);
        sets.push_back(collect_tree_splits(*tree, names));
    }
    return sets;
}

void write_rootstrap_file(MTree &tree, Params &settings) {
    std::string prefix = settings.out_prefix ? settings.out_prefix : (settings.user_file ? settings.user_file : "");
    std::string name = prefix + ".rootstrap.nex";
    tree.printNexus(name, WT_BR_LEN, "This file is best viewed in FigTree.");
    std::cout << "Annotated tree (best viewed in FigTree) written to " << name << std::endl;
}

} // namespace

void MorvaneTree::computeRootstrap(MTreeSet &trees, bool use_taxon_id) {
    ASSERT(rooted);
    ASSERT(root->name == ROOT_NAME);
    std::vector<std::string> names = rootstrap_taxon_names(*this, use_taxon_id);
    std::vector<std::unique_ptr<TreeSplitSet>> sets =
        split_sets_of(trees, *this, use_taxon_id, names, [this](MTree &tree, int k) {
            if (!tree.rooted)
                outError("Tree " + convertIntToString(k) + " is not rooted");
            if (tree.leafNum != leafNum)
                outError("Tree " + convertIntToString(k) + " does not have the same number of taxa");
        });
    std::vector<bool> valid(sets.size(), true);
    double n = static_cast<double>(trees.size());

    SplitGraph sg;
    BranchVector branches;
    Split resp(leafNum);
    convertSplits(sg, &resp, &branches, root, nullptr);
    ASSERT(branches.size() == static_cast<size_t>(sg.getNSplits()));
    int root_id = root->id;
    for (size_t i = 0; i < branches.size(); i++) {
        Node *parent = branches[i].first;
        Node *child = branches[i].second;
        int count;
        if (parent == root) {
            // the root branch: trees with the same two clades below the root
            ASSERT(sg[i]->countTaxa() == 1);
            Node *first = nullptr, *last = nullptr;
            for (Neighbor *nei : child->neighbors)
                if (nei->node != root) {
                    if (!first)
                        first = nei->node;
                    last = nei->node;
                }
            std::unique_ptr<Split> a(_getSplit(first, child));
            std::unique_ptr<Split> b(_getSplit(last, child));
            count = count_trees_with(sets, valid, *a, *b);
        } else {
            // the root leaf of a tree sits on this branch when the tree has the branch's split
            // both with and without the root leaf on the child's side
            Split moved(*sg[i]);
            if (moved.containTaxon(root_id))
                moved.removeTaxon(root_id);
            else
                moved.addTaxon(root_id);
            normalise(moved);
            count = count_trees_with(sets, valid, *sg[i], moved);
        }
        put_rootstrap(child, parent, count * 100.0 / n);
    }
    write_rootstrap_file(*this, searchParams());
}

void MorvaneTree::computeRootstrapUnrooted(MTreeSet &trees, const char *outgroup, bool use_taxon_id) {
    ASSERT(!rooted);
    std::vector<std::string> list;
    convert_string_vec(outgroup ? outgroup : "", list, ',');
    std::unordered_set<std::string> distinct(list.begin(), list.end());
    Node *first_leaf = findLeafName(list[0]);
    if (!first_leaf)
        outError("Taxon " + list[0] + " found not");
    root = first_leaf;

    Node *out_side = nullptr, *in_side = nullptr;
    const char *not_monophyletic = "WARNING: outgroup taxa are not monophyletic - rootstrap will not be computed";
    if (list.size() == 1) {
        out_side = first_leaf;
        in_side = first_leaf->neighbors[0]->node;
    } else {
        std::pair<Node *, Neighbor *> branch(nullptr, nullptr);
        if (!findNodeNames(distinct, branch)) {
            std::cout << not_monophyletic << std::endl;
            return;
        }
        out_side = branch.first;
        in_side = branch.second->node;
    }
    root = out_side;
    Split out_taxa(leafNum);
    getTaxa(out_taxa, out_side, in_side);
    if (out_taxa.countTaxa() != static_cast<int>(list.size())) {
        std::cout << not_monophyletic << std::endl;
        return;
    }
    if (out_taxa.shouldInvert())
        outError("Number of outgroup taxa must not be larger than half of all taxa");

    bool any_rooted = false;
    for (size_t i = 0; i < trees.size(); i++)
        if (trees[i]->rooted) {
            std::cerr << "Tree " << i + 1 << " is rooted" << std::endl;
            any_rooted = true;
        }
    if (any_rooted)
        outError("Trees listed above should be unrooted, please change them");

    std::vector<std::string> names = rootstrap_taxon_names(*this, use_taxon_id);
    std::vector<std::unique_ptr<TreeSplitSet>> sets =
        split_sets_of(trees, *this, use_taxon_id, names, [](MTree &, int) {});
    std::vector<bool> valid(sets.size(), true);
    for (size_t t = 0; t < sets.size(); t++)
        if (!sets[t]->contains(out_taxa)) {
            std::cout << "WARNING: outgroup is not monophyletic in tree " << t + 1 << " that will be ignored"
                      << std::endl;
            valid[t] = false;
        }
    double n = static_cast<double>(trees.size());

    // only the branches of the ingroup side
    SplitGraph sg;
    BranchVector branches;
    Split resp(leafNum);
    convertSplits(sg, &resp, &branches, in_side, out_side);
    ASSERT(branches.size() == static_cast<size_t>(sg.getNSplits()));
    for (size_t i = 0; i < branches.size(); i++) {
        Node *parent = branches[i].first;
        Node *child = branches[i].second;
        Split moved(*sg[i]);
        toggle_taxa(moved, out_taxa);
        normalise(moved);
        int count = count_trees_with(sets, valid, *sg[i], moved);
        double support = count * 100.0 / n;
        if (parent == in_side)
            std::cout << "Rootstrap at the current outgroup position: " << support << "%" << std::endl;
        put_rootstrap(child, parent, support);
    }
    write_rootstrap_file(*this, searchParams());
}

// =======================================================================================
// Refinement of the Coravel trees
// =======================================================================================

namespace {

// Checkpoint keys in the struct "Coravel": the next replicate to refine, and the state of the
// refinement's own random stream after the last finished one, so that a resumed refinement
// draws the alignments the uninterrupted one would have drawn.
const char REFINED_SAMPLES[] = "refined_samples";
const char REFINE_STREAM_STATE[] = "refined_stream_state";

// The resampled alignment of one replicate, drawn from the current global stream.
Alignment *draw_refinement_alignment(Alignment *source, const char *sampling) {
    Alignment *resampled = source->isSuperAlignment() ? new SuperAlignment : new Alignment;
    resampled->createBootstrapAlignment(source, nullptr, sampling);
    return resampled;
}

// The tree that refines one replicate: of the search tree's kind, with its constraint, kernel
// and threads; it neither re-fits the model nor offers trees to the replicates.
MorvaneTree *new_refinement_tree(MorvaneTree &search_tree, Params &settings, Alignment *resampled) {
    // the refinement trees offer no trees to the run's per-tree log files
    MorvaneTree *tree;
    if (search_tree.isSuperTree()) {
        // of the search tree's kind, with its partition records
        auto *partitioned = static_cast<SuperAlignment *>(resampled);
        auto *source = static_cast<PhyloSuperTree *>(&search_tree);
        const bool shared = settings.partition_type == PARTITION_EDGE_EQUAL ||
                            settings.partition_type == PARTITION_EDGE_PROPORTIONAL;
        tree = new_quiet_search_tree([&]() -> MorvaneTree * {
            if (!shared)
                return new PhyloSuperTree(partitioned, source);
            auto *plen = new PhyloSuperTreePlen(partitioned, source);
            plen->rates_fixed = settings.partition_type == PARTITION_EDGE_EQUAL;
            return plen;
        });
    } else if (settings.num_mixlen > 1) {
        tree = new_quiet_search_tree([&] { return new PhyloTreeMixlen(resampled, settings.num_mixlen); });
    } else if (posRateHeterotachy(search_tree.aln->model_name) != std::string::npos) {
        // the class count comes with the model
        tree = new_quiet_search_tree([&] { return new PhyloTreeMixlen(resampled, 0); });
    } else {
        tree = new_quiet_search_tree(resampled);
    }
    tree->on_refine_btree = true;
    tree->tree_save_mode = 0;
    if (!search_tree.constraintTree.empty())
        tree->constraintTree.readConstraint(search_tree.constraintTree);
    tree->setParams(&settings);
    tree->setLikelihoodKernel(search_tree.kernel_level);
    tree->setNumThreads(search_tree.num_threads);
    return tree;
}

} // namespace

void MorvaneTree::refineBootTrees() {
    // Only the master holds the tree of every replicate (the workers' ranges reach it with
    // their trees) and only the master summarises and writes them: a worker, whose replicates
    // outside its own range have no tree, has nothing to refine.
    if (!MPIHelper::getInstance().isMaster())
        return;
    Params &settings = searchParams();
    Checkpoint *checkpoint = getCheckpoint();

    // A stream of its own, seeded with the run's seed
    GeneratorStream *main_stream = randstream;
    init_random(settings.ran_seed);
    int saved_nni_type = settings.nni_type;
    settings.gbo_replicates = 0;

    if (settings.u2c_nni5 || (isSuperTree() && settings.partition_type != 0)) {
        settings.nni_type = 3;
        settings.nni5 = true;
        std::cout << "Refining coravel trees with NNI 5 branches..." << std::endl;
    } else {
        settings.nni_type = 2;
        settings.nni5 = false;
        std::cout << "Refining coravel trees with NNI 1 branch..." << std::endl;
    }

    int first = 0;
    checkpoint->startStruct("Coravel");
    if (checkpoint->getChecked(REFINED_SAMPLES, first, 0, static_cast<int>(boot_trees.size()))) {
        std::cout << "CHECKPOINT: " << first << " refined samples restored" << std::endl;
        std::string state;
        if (checkpoint->getString(REFINE_STREAM_STATE, state)) {
            unsigned long long value = 0;
            const char *end = state.data() + state.size();
            const std::from_chars_result read = std::from_chars(state.data(), end, value);
            if (state.empty() || read.ec != std::errc() || read.ptr != end)
                checkpoint->invalidValue(REFINE_STREAM_STATE, "the state of this run's random stream");
            randstream->state = value;
        }
    }
    checkpoint->endStruct();

    deleteAllPartialLh();
    std::unique_ptr<ModelsBlock> models_block(readModelsDefinition(settings));

    int refined = 0;
    const int replicates = static_cast<int>(boot_trees.size());
    for (int i = first; i < replicates; i++) {
        const int k = i + 1;
        std::unique_ptr<Alignment> resampled(draw_refinement_alignment(aln, settings.bootstrap_spec));
        std::unique_ptr<MorvaneTree> tree(new_refinement_tree(*this, settings, resampled.get()));
        tree->initializeModel(settings, aln->model_name, models_block.get());
        tree->getModelFactory()->setCheckpoint(checkpoint);
        // restored partition rates are spread over a topology: partitioned trees read theirs first
        if (tree->isSuperTree())
            tree->readTreeString(boot_trees[i]);
        tree->getModelFactory()->restoreCheckpoint();
        if (!tree->isSuperTree())
            tree->readTreeString(boot_trees[i]);
        // separate partition lengths come from the whole tree's: new ones before the buffers
        if (tree->isSuperTree() && !tree->isSuperTreeUnlinked() &&
            dynamic_cast<PhyloSuperTreePlen *>(tree.get()) == nullptr &&
            static_cast<PhyloSuperTree *>(tree.get())->size() > 1)
            tree->wrapperFixNegativeBranch(true);
        tree->initializeAllPartialLh();
        int repaired = tree->wrapperFixNegativeBranch(false);
        if (repaired != 0)
            outWarning("Bootstrap tree " + convertIntToString(k) + " has " + convertIntToString(repaired) +
                       "non-positive branch lengths");
        tree->optimizeBranches(2);
        if (tree->doNNISearch(false).second != 0)
            refined++;
        if (verbose_mode >= VB_MED)
            std::cout << "Coravel tree " << k << ": " << boot_logl[i] << " -> " << tree->curScore << std::endl;
        boot_trees[i] = tree->sampleTreeString();
        boot_logl[i] = tree->curScore;
        tree.reset();
        resampled.reset();
        if (k % 100 == 0)
            std::cout << k << " samples done" << std::endl;
        // the search's own stream is the one the tree saves; the refinement's is kept apart
        GeneratorStream *refinement_stream = randstream;
        randstream = main_stream;
        saveCheckpoint();
        randstream = refinement_stream;
        checkpoint->startStruct("Coravel");
        checkpoint->put(REFINED_SAMPLES, k);
        checkpoint->put(REFINE_STREAM_STATE, std::to_string(randstream->state));
        checkpoint->endStruct();
        checkpoint->dump();
    }

    models_block.reset();
    std::cout << "Total " << refined << " coravel trees refined" << std::endl;
    finish_random();
    randstream = main_stream;

    SplitGraph *summary = new SplitGraph;
    summarizeBootstrap(*summary);
    summary->removeTrivialSplits();
    summary->setCheckpoint(checkpoint);
    boot_splits.push_back(summary);
    saveCheckpoint();
    checkpoint->dump();

    settings.gbo_replicates = replicates;
    settings.nni_type = saved_nni_type;
    settings.nni5 = saved_nni_type == 3;
    initializeAllPartialLh();
}
