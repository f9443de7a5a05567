// The partitioned tree with separate branch lengths: construction, the links between the whole
// tree and the partition trees, set-up forwarded to the partition trees, and the likelihood,
// branch lengths and threads, all of which live in the partition trees.
#include "tree/partitions/phylosupertree.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

#include "alignment/pattern.h"
#include "model/modelfactory.h"
#include "model/rateheterogeneity.h"
#include "tree/partitions/jointopologies.h"
#include "tree/plain/taxonidtree.h"
#include "utils/gzstream.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"

// Scores and branch lengths are copied, the per-pattern arrays are not. Each record owns its
// arrays, so the copy ends with null pointers, and initPartitionInfo allocates new arrays where it
// needs them.
PartitionInfo &PartitionInfo::operator=(const PartitionInfo &other) {
    // Without this guard a self-assignment would delete the record's own arrays.
    if (this == &other)
        return *this;
    logl = other.logl;
    rate = other.rate;
    nni_evaluated = other.nni_evaluated;
    cur_lengths = other.cur_lengths;
    nni1_lengths = other.nni1_lengths;
    nni2_lengths = other.nni2_lengths;
    delete[] ptn_logl;
    ptn_logl = nullptr;
    for (int i = 0; i < 2; i++) {
        // The old array is freed before the move is overwritten, as its pointer is lost with the
        // assignment. The pointer copied in belongs to `other`, so it is set to null at once;
        // otherwise both records would delete the same array.
        delete[] nni_moves[i].patternLogL;
        nni_moves[i] = other.nni_moves[i];
        nni_moves[i].patternLogL = nullptr;
    }
    return *this;
}

// Setting the pointers to null makes a second call harmless and lets initPartitionInfo see that
// the arrays have to be allocated again.
void PartitionInfo::freeArrays() {
    delete[] ptn_logl;
    ptn_logl = nullptr;
    for (NNIMove &move : nni_moves) {
        delete[] move.patternLogL;
        move.patternLogL = nullptr;
    }
}

PhyloSuperTree::PhyloSuperTree() : MorvaneTree() {}

// With `create_trees` false the list of trees stays empty while the records still get one entry
// per partition, so a caller must add the trees itself before using code that loops over size()
// and reads both.
PhyloSuperTree::PhyloSuperTree(SuperAlignment *alignment, bool search_trees, bool create_trees)
    : MorvaneTree(alignment) {
    bool any_codon = false, any_other = false;
    for (Alignment *part : alignment->partitions)
        (part->seq_type == PML::SEQ_CODON ? any_codon : any_other) = true;
    // True only when codon partitions stand beside partitions of another type.
    // computeBranchLengths then counts a codon site as three sites; with codon partitions alone no
    // conversion is made.
    codon_mixed = any_codon && any_other;
    for (Alignment *part : alignment->partitions) {
        if (create_trees)
            push_back(search_trees ? new MorvaneTree(part) : new PhyloTree(part));
        part_records.emplace_back();
    }
    aln = alignment;
}

// Takes the records of another partitioned tree but builds new partition trees on the partitions
// of `alignment`. The other tree may have more records than there are partitions here, never
// fewer.
PhyloSuperTree::PhyloSuperTree(SuperAlignment *alignment, PhyloSuperTree *super_tree) : MorvaneTree(alignment) {
    codon_mixed = super_tree->codon_mixed;
    part_records = super_tree->part_records;
    for (Alignment *part : alignment->partitions)
        push_back(new PhyloTree(part));
    ASSERT(part_records.size() >= size());
    // The copied evaluation counts belong to the other tree's NNI moves, so they start again from
    // zero.
    for (size_t i = 0; i < size(); i++)
        part_records[i].nni_evaluated = 0;
    aln = alignment;
}

// The tree owns its partition trees and the arrays in its records. The list is emptied after the
// deletes so that no dangling pointers are left in it when the base destructors run.
PhyloSuperTree::~PhyloSuperTree() {
    for (PartitionInfo &record : part_records)
        record.freeArrays();
    part_records.clear();
    for (auto it = rbegin(); it != rend(); ++it)
        delete *it;
    clear();
}

// The linking code casts nodes of the whole tree to SuperNode and their neighbor records to
// SuperNeighbor without a check, so nodes of this tree have to be made through these two
// overrides.
Node *PhyloSuperTree::newNode(int node_id, const char *node_name) { return new SuperNode(node_id, node_name); }

Node *PhyloSuperTree::newNode(int node_id, int node_name) { return new SuperNode(node_id, node_name); }

void PhyloSuperTree::setPartInfo(PhyloSuperTree *tree) {
    part_records = tree->part_records;
    if (likelihoodSettings().bootstrap_spec) {
        // resampled partitions may be dropped or reordered: each takes the record of its
        // namesake (so keeps its own rate); a GENESITE replicate names a partition drawn
        // again with a ".k" suffix
        part_records.resize(size());
        // The exact name is tried over all partitions before the stem, so a partition whose real
        // name has a dot finds itself first. For "gene.2" the search looks for "gene.2" and only
        // then for "gene"; for "a.b.3" the stem is "a.b", as the cut is at the last dot.
        for (size_t n = 0; n < size(); n++) {
            const std::string &name = at(n)->aln->name;
            size_t dot = name.rfind('.');
            std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
            int source = -1;
            for (size_t j = 0; j < tree->size() && source < 0; j++)
                if (tree->at(j)->aln->name == name)
                    source = static_cast<int>(j);
            for (size_t j = 0; j < tree->size() && source < 0; j++)
                if (tree->at(j)->aln->name == stem)
                    source = static_cast<int>(j);
            bool found = source >= 0;
            if (found)
                part_records[n] = tree->part_records[source];
            ASSERT(found);
        }
    }
    for (size_t n = 0; n < size(); n++)
        part_records[n].nni_evaluated = 0;
}

// ---------------------------------------------------------------- set-up forwarded

void PhyloSuperTree::setParams(Params *aparams) {
    MorvaneTree::setParams(aparams);
    for (PhyloTree *tree : *this)
        tree->setParams(aparams);
}

// Collapses short inner branches in the whole tree and, in step with it, in the partition trees,
// then links them again. The flag sends calls that come back here during the base collapse
// straight to the plain version, so the notes are taken once, for the whole tree.
int PhyloSuperTree::collapseInternalBranches(Node *node, Node *dad, double threshold) {
    if (collapsing_whole_tree)
        return MTree::collapseInternalBranches(node, dad, threshold);
    if (!node)
        node = root;
    if (!node)
        return 0;
    // A partition branch goes only when every whole-tree branch standing for it goes: one
    // that a longer branch of its chain still stands for keeps the partition tree a
    // restriction of the whole tree, which the links need.
    std::vector<std::vector<PartitionBranch>> collapsed(size()), kept(size());
    // The notes have to be taken before the collapse, because they are read from the links of the
    // very branches that the collapse deletes.
    notePartitionBranches(node, dad, threshold, collapsed, kept);
    collapsing_whole_tree = true;
    const int count = MTree::collapseInternalBranches(node, dad, threshold);
    collapsing_whole_tree = false;
    if (count == 0)
        return 0;
    // A partition branch noted in both lists stays. If it stands for two whole-tree branches of
    // lengths 0 and 0.2 and the threshold is 0.01, the first puts it in `collapsed` and the second
    // in `kept`, so it is not removed.
    for (size_t part = 0; part < size(); part++)
        for (const PartitionBranch &branch : collapsed[part])
            if (std::find(kept[part].begin(), kept[part].end(), branch) == kept[part].end())
                at(part)->removeNode(branch.first, branch.second);
    // the collapsed records took their links with them
    initializeTree();
    // Removing nodes has changed branch numbers and neighbor records, so all links are set again
    // from the leaves up. The partition trees are linked as they stand, not copied anew, which
    // keeps their own lengths.
    linkTrees();
    clearAllPartialLH();
    return count;
}

// Walks the whole tree children first and sorts the partition branches behind each of its branches
// into `collapsed` or `kept`. One partition branch can be met several times, along a chain of
// whole-tree branches, and is entered at most once in each list.
void PhyloSuperTree::notePartitionBranches(Node *node, Node *dad, double threshold,
                                           std::vector<std::vector<PartitionBranch>> &collapsed,
                                           std::vector<std::vector<PartitionBranch>> &kept) {
    FOR_NEIGHBOR_IT(node, dad, it) {
        Node *child = (*it)->node;
        notePartitionBranches(child, node, threshold, collapsed, kept);
        auto *down = static_cast<SuperNeighbor *>(*it);
        auto *up = static_cast<SuperNeighbor *>(child->findNeighbor(node));
        // A whole-tree branch that ends in a leaf does not go, whatever its length, so its
        // partition branches are noted as kept.
        const bool goes = !node->isLeaf() && !child->isLeaf() && down->length <= threshold;
        for (size_t part = 0; part < size(); part++) {
            if (!down->hasLink(static_cast<int>(part)) || !up->hasLink(static_cast<int>(part)))
                continue;
            // The pair runs from the end nearer `node` to the end nearer `child`. The direction is
            // the same along a whole chain, so equal pairs mean the same partition branch and can
            // be compared directly.
            const PartitionBranch branch(up->link_neighbors[part]->node, down->link_neighbors[part]->node);
            // a terminal partition branch keeps its taxon
            if (branch.first->isLeaf() || branch.second->isLeaf())
                continue;
            std::vector<PartitionBranch> &noted = goes ? collapsed[part] : kept[part];
            // noted in the order of the whole tree's collapse, bottom-up, so that every noted
            // node still exists when its branch goes
            if (std::find(noted.begin(), noted.end(), branch) == noted.end())
                noted.push_back(branch);
        }
    }
}

void PhyloSuperTree::setCheckpoint(Checkpoint *checkpoint) {
    MorvaneTree::setCheckpoint(checkpoint);
    for (PhyloTree *tree : *this)
        tree->setCheckpoint(checkpoint);
}

void PhyloSuperTree::initSettings(Params &params) {
    MorvaneTree::initSettings(params);
    for (PhyloTree *tree : *this) {
        tree->setParams(&params);
        tree->newton_branch_opt = params.optimize_by_newton;
    }
}

void PhyloSuperTree::initSequences(Node *node, Node *dad) {
    PhyloTree::initSequences(node, dad);
    for (PhyloTree *tree : *this)
        tree->initSequences();
}

// The whole tree takes the factory given, while each partition tree takes the factory of the
// partition at the same index in the owner. A null factory is passed on to every partition tree.
void PhyloSuperTree::setModelFactory(ModelFactory *model_fac) {
    PhyloTree::setModelFactory(model_fac);
    if (!model_fac) {
        for (PhyloTree *tree : *this)
            tree->setModelFactory(nullptr);
        return;
    }
    // the factory's rate object names the partitioned tree whose partition factories to take
    // (this tree, unless the partition model is shared with another partitioned tree)
    PhyloSuperTree *owner = this;
    if (model_fac->site_rate && model_fac->site_rate->getTree())
        if (auto *other = dynamic_cast<PhyloSuperTree *>(model_fac->site_rate->getTree()))
            owner = other;
    for (size_t i = 0; i < size(); i++)
        at(i)->setModelFactory(owner->at(i)->getModelFactory());
}

// The sum over partitions is the length of an array with the patterns of all partitions one after
// another. With 100 and 50 patterns it is 150, and the second partition starts at entry 100.
size_t PhyloSuperTree::getAlnNPattern() {
    size_t total = 0;
    for (PhyloTree *tree : *this)
        total += tree->getAlnNPattern();
    return total;
}

size_t PhyloSuperTree::getAlnNSite() {
    size_t total = 0;
    for (PhyloTree *tree : *this)
        total += tree->getAlnNSite();
    return total;
}

void PhyloSuperTree::setLikelihoodKernel(LikelihoodKernel lk) {
    PhyloTree::setLikelihoodKernel(lk);
    for (PhyloTree *tree : *this)
        tree->setLikelihoodKernel(lk);
}

void PhyloSuperTree::setParsimonyKernel(LikelihoodKernel lk) {
    PhyloTree::setParsimonyKernel(lk);
    for (PhyloTree *tree : *this)
        tree->setParsimonyKernel(lk);
}

void PhyloSuperTree::changeLikelihoodKernel(LikelihoodKernel lk) { PhyloTree::changeLikelihoodKernel(lk); }

// Binds a new alignment with the same number of partitions in the same order, since tree i takes
// partition i. The trees themselves are kept.
void PhyloSuperTree::setSuperAlignment(SuperAlignment *alignment) {
    ASSERT(alignment->partitions.size() == size());
    PhyloTree::setAlignment(alignment);
    for (size_t i = 0; i < size(); i++)
        at(i)->setAlignment(alignment->partitions[i]);
    // the partition scores and per-pattern values kept between NNI evaluations belong to the
    // alignment that was bound before (its patterns may be more or fewer)
    for (PartitionInfo &record : part_records) {
        // The arrays are as long as the old pattern count, and initPartitionInfo allocates only
        // where it finds a null pointer. Left in place, they would be used again with the wrong
        // length.
        record.freeArrays();
        record.logl = 0.0;
    }
}

void PhyloSuperTree::initializeAllPartialLh() {
    // The shares are worked out over all partitions in one thread, before the partitions set up
    // storage side by side.
    shareMemoryBudget();
    // each partition tree sets up its own storage
    forEachPartition([this](int part) { at(part)->initializeAllPartialLh(); }, storageSideBySide());
}

void PhyloSuperTree::deleteAllPartialLh() {
    for (PhyloTree *tree : *this)
        tree->deleteAllPartialLh();
}

void PhyloSuperTree::clearAllPartialLH(bool make_null) {
    forEachPartition([this, make_null](int part) { at(part)->clearAllPartialLH(make_null); });
}

int PhyloSuperTree::getMaxPartNameLength() {
    size_t longest = 0;
    for (PhyloTree *tree : *this)
        longest = std::max(longest, tree->aln->name.length());
    return static_cast<int>(longest);
}

// The links and partition trees do not know the leaves that have come back, so both are rebuilt
// from the whole tree.
void PhyloSuperTree::reinsertLeaves(std::vector<PhyloNode *> &del_leaves) {
    MorvaneTree::reinsertLeaves(del_leaves);
    mapTrees();
}

// Brings each record to the size of its partition tree before NNI evaluation. The lengths are
// sized by branchNum, so this has to run again when the number of branches in a partition tree
// changes.
void PhyloSuperTree::initPartitionInfo() {
    const bool five = params ? params->nni5 : true;
    const bool per_pattern = params && (params->gbo_replicates > 0 || params->write_intermediate_trees >= 2);
    for (size_t i = 0; i < size(); i++) {
        PartitionInfo &record = part_records[i];
        PhyloTree *tree = at(i);
        record.logl = 0.0;
        size_t nbranch = tree->branchNum;
        record.cur_lengths.resize(nbranch);
        // With the five-branch NNI each branch has five lengths per alternative, otherwise one. A
        // partition tree of 7 branches gets 35 entries or 7. Without parameters the larger size is
        // taken.
        record.nni1_lengths.resize(five ? 5 * nbranch : nbranch);
        record.nni2_lengths.resize(five ? 5 * nbranch : nbranch);
        tree->getBranchLengths(record.cur_lengths);
        if (per_pattern) {
            // The per-pattern arrays are allocated once and kept over later calls. This relies on
            // an unchanged pattern count, and setSuperAlignment frees them when another alignment
            // is bound.
            size_t npattern = tree->aln->getNPattern();
            if (!record.ptn_logl)
                record.ptn_logl = new double[npattern];
            for (NNIMove &move : record.nni_moves)
                if (!move.patternLogL)
                    move.patternLogL = new double[npattern];
        }
    }
}

// ---------------------------------------------------------------- links

void PhyloSuperTree::buildPartitionTaxa(int part, NodeVector &part_taxa, bool require_rooted) {
    // Fills `part_taxa` so that a leaf id of the whole tree gives the matching leaf of the
    // partition tree, or null where the partition lacks the taxon. linkTree reads null as "no link
    // here", so every slot starts that way.
    PhyloTree *tree = at(part);
    part_taxa.assign(leafNum, nullptr);
    NodeVector part_leaves;
    tree->getOrderedTaxa(part_leaves);
    const int nseq = aln->getNSeq();
    for (int j = 0; j < leafNum; j++) {
        int k = -1;
        if (j < nseq) {
            // A negative index marks a taxon that the partition does not have; it fails the range
            // test below and leaves the slot null.
            k = superAln()->taxa_index[j][part];
        } else {
            if (require_rooted)
                ASSERT(rooted);
            // An id past the sequences is the root leaf. With 5 sequences a rooted whole tree has
            // leafNum 6 and its root is leaf 5; a rooted partition tree over 3 of them has leafNum
            // 4 and its root is leaf 3. An unrooted partition tree gets no entry.
            if (tree->rooted)
                k = tree->leafNum - 1;
        }
        if (k >= 0 && k < static_cast<int>(part_leaves.size()))
            part_taxa[j] = part_leaves[k];
    }
}

// Renumbers a partition tree after its nodes have changed. `numbered` says that the leaves already
// carry the partition's sequence ids, so binding the alignment again can be left out.
void PhyloSuperTree::initPartitionTree(int part, bool numbered) {
    PhyloTree *tree = at(part);
    tree->initializeTree();
    // numbering the inner nodes and branches leaves the leaves' sequence ids as they are
    if (!numbered)
        tree->setAlignment(tree->aln);
    // A partition without a model yet gets no likelihood storage here; initializeAllPartialLh sets
    // it up later.
    if (tree->getModelFactory())
        tree->initializeAllPartialLh();
    // The lowest value marks the score as unknown, as the old one was for another tree.
    tree->curScore = -std::numeric_limits<double>::max();
}

// Links the partition trees as they are, so their own branch lengths survive. mapTrees, in
// contrast, replaces them with restrictions of the whole tree. The whole tree and the partition
// trees must already agree in topology.
void PhyloSuperTree::linkTrees() {
    // as in mapTrees, each partition writes only its own slot of the link records
    sizeLinks();
    forEachPartition([this](int part) { linkPartition(part); }, storageSideBySide());
}

// The tree is numbered first, because the ordered list of its leaves and the branch ids read later
// through the links depend on the numbering.
void PhyloSuperTree::linkPartition(int part) {
    initPartitionTree(part);
    NodeVector part_taxa;
    buildPartitionTaxa(part, part_taxa, false);
    linkTree(part, part_taxa);
}

// Rebuilds every partition tree as the restriction of the whole tree to its taxa and links it.
// Whatever topology and branch lengths the partition trees had before are lost.
void PhyloSuperTree::mapTrees() {
    const bool side_by_side = prepareMapping();
    forEachPartition([this](int part) { mapPartition(part); }, side_by_side);
}

// Does the part of the mapping that writes to the whole tree, and so must finish before the
// partitions run side by side. Returns whether they may.
bool PhyloSuperTree::prepareMapping() {
    ASSERT(root);
    // Rooting comes before sizeLinks, since converting the whole tree can add or replace neighbor
    // records, and these need link slots too.
    syncRooting();
    if (verbose_mode >= VB_DEBUG)
        drawTree(std::cout);
    sizeLinks();
    // Each partition copies its restriction of the whole tree (only read), sets up its own
    // storage and writes only its own slot of every link record, so partitions are mapped
    // side by side.
    return storageSideBySide();
}

bool PhyloSuperTree::storageSideBySide() {
    // storage set-up may pick the run's thread count itself: only then in order
    for (PhyloTree *tree : *this)
        if (tree->num_threads <= 0 && tree->getModelFactory())
            return false;
    return true;
}

void PhyloSuperTree::mapPartition(int part) {
    const int nseq = aln->getNSeq();
    std::string taxa_set(nseq, 0);
    // The super alignment has one site per partition, and the character of a taxon there is
    // nonzero when the partition holds it. `taxa_set` is a string of byte values 0 and 1, not of
    // digits.
    Pattern &presence = aln->at(aln->site_to_pattern[part]);
    for (int t = 0; t < nseq; t++)
        taxa_set[t] = presence[t] != 0 ? 1 : 0;
    // the copy numbers its leaves by the partition's sequences itself
    at(part)->copyTree(this, taxa_set);
    if (verbose_mode >= VB_DEBUG) {
        std::cout << "Subtree for partition " << part << std::endl;
        at(part)->drawTree(std::cout);
    }
    // The restriction is numbered before the leaves are matched, and linked last, when its nodes
    // and branch ids are final.
    initPartitionTree(part, true);
    NodeVector part_taxa;
    buildPartitionTaxa(part, part_taxa, true);
    linkTree(part, part_taxa);
}

// Gives each neighbor record of the whole tree one slot per partition. Doing this in one thread
// beforehand means that linkTree, running for several partitions at once, never has to reallocate
// a vector that other threads write to.
void PhyloSuperTree::sizeLinks() {
    if (!root)
        return;
    walk_subtree(root, nullptr, [&](Node *node, Node *, Neighbor *) {
        for (Neighbor *nei : node->neighbors) {
            auto *record = static_cast<SuperNeighbor *>(nei);
            // Records of the right size keep the links they have; only those of another size are
            // emptied.
            if (record->link_neighbors.size() != size())
                record->link_neighbors.assign(size(), nullptr);
        }
    });
}

// Makes the rooting of the whole tree follow the partition trees. Nothing is done before the first
// partition tree exists.
void PhyloSuperTree::syncRooting() {
    if (empty() || !front()->root)
        return;
    bool all_rooted = true, any_rooted = false;
    for (PhyloTree *tree : *this) {
        all_rooted = all_rooted && tree->rooted;
        any_rooted = any_rooted || tree->rooted;
    }
    // The two flags differ only when some partition trees are rooted and others are not, as with
    // {rooted, unrooted}, where `all_rooted` is false and `any_rooted` true. The whole tree is
    // then rooted; otherwise it takes the state that the partitions share.
    if (all_rooted != any_rooted) {
        if (!rooted)
            convertToRooted();
    } else if (all_rooted != rooted) {
        if (all_rooted)
            convertToRooted();
        else
            convertToUnrooted();
    }
}

// Brings the whole tree and the partition trees to one rooting after models may have changed the
// partition trees. It waits until every partition tree has been built.
void PhyloSuperTree::followPartitionRooting() {
    if (!root || empty())
        return;
    bool all_rooted = true, any_rooted = false;
    for (PhyloTree *tree : *this) {
        if (!tree->root)
            return;
        all_rooted = all_rooted && tree->rooted;
        any_rooted = any_rooted || tree->rooted;
    }
    // With no rooted partition tree the whole tree is unrooted as well. The conversion alters
    // nodes that carry links, so the unchanged partition trees are linked again.
    if (!any_rooted) {
        if (!rooted)
            return;
        convertToUnrooted();
        // a simulation keeps its rooted tree
        if (!rooted)
            linkTrees();
        return;
    }
    // If everything is rooted already, the trees and links stay untouched.
    if (rooted && all_rooted)
        return;
    // A model that needs a rooted tree has rooted its partition tree on its own (splitting a
    // branch the links point into), or a reversible one has unrooted a copy of the rooted whole
    // tree. The whole tree is rooted and every partition tree rebuilt from it, so that all share
    // one root.
    if (!rooted)
        convertToRooted();
    mapTrees();
}

// Sets the links of one partition from the leaves up. A leaf takes its link from `part_taxa`; an
// inner branch derives its link from the links of the branches below, so the recursion has to
// finish the children before linkBranch is called.
void PhyloSuperTree::linkTree(int part, NodeVector &part_taxa, SuperNode *node, SuperNode *dad) {
    if (!node) {
        // The walk starts at an inner node, so that a root that is a leaf is reached as a child
        // like the other leaves. In a tree of two leaves the neighbor is a leaf too; the other
        // leaf is then its `dad` and the one branch is linked directly.
        node = static_cast<SuperNode *>(root->isLeaf() ? root->neighbors[0]->node : root);
        ASSERT(node);
        if (node->isLeaf())
            dad = static_cast<SuperNode *>(node->neighbors[0]->node);
    }
    SuperNeighbor *nei = nullptr, *dad_nei = nullptr;
    if (dad) {
        nei = static_cast<SuperNeighbor *>(node->findNeighbor(dad));
        dad_nei = static_cast<SuperNeighbor *>(dad->findNeighbor(node));
        for (SuperNeighbor *record : {nei, dad_nei})
            if (record->link_neighbors.size() != size())
                record->link_neighbors.assign(size(), nullptr);
        // Old links are cleared first, so a taxon absent from the partition ends with null in both
        // directions instead of a pointer into a former partition tree.
        nei->link_neighbors[part] = nullptr;
        dad_nei->link_neighbors[part] = nullptr;
    }
    if (node->isLeaf()) {
        ASSERT(dad);
        Node *node_part = part_taxa[node->id];
        if (node_part) {
            ASSERT(node_part->isLeaf());
            Neighbor *towards = node_part->neighbors[0];
            // Both directions are linked: the record leaving the leaf to the partition leaf's only
            // neighbor record, and the record towards the leaf to its counterpart. hasLink can
            // thus be asked from either end.
            nei->link_neighbors[part] = static_cast<PhyloNeighbor *>(towards);
            dad_nei->link_neighbors[part] = static_cast<PhyloNeighbor *>(towards->node->findNeighbor(node_part));
        }
        return;
    }
    for (Neighbor *child : node->neighbors)
        if (child->node != dad)
            linkTree(part, part_taxa, static_cast<SuperNode *>(child->node), node);
    if (dad)
        linkBranch(part, nei, dad_nei);
}

// Derives the link of the branch between `node` and `dad` from the linked branches on the other
// side of `node`. With none linked there is no link, with one the link is passed on, and with more
// the branches meet at a partition node whose remaining branch is the one wanted.
void PhyloSuperTree::linkBranch(int part, SuperNeighbor *nei, SuperNeighbor *dad_nei) {
    Node *node = dad_nei->node;
    Node *dad = nei->node;
    nei->link_neighbors[part] = nullptr;
    dad_nei->link_neighbors[part] = nullptr;
    std::vector<PhyloNeighbor *> part_vec, child_part_vec;
    for (Neighbor *it : node->neighbors) {
        if (it->node == dad)
            continue;
        auto *child = static_cast<SuperNeighbor *>(it);
        if (!child->hasLink(part))
            continue;
        auto *back = static_cast<SuperNeighbor *>(it->node->findNeighbor(node));
        // `part_vec` collects the partition records that lead down to the children,
        // `child_part_vec` those that lead back up. The upward records must meet at one partition
        // node, or lie on the same partition branch.
        part_vec.push_back(child->link_neighbors[part]);
        child_part_vec.push_back(back->link_neighbors[part]);
        ASSERT(child_part_vec.front()->node == child_part_vec.back()->node ||
               child_part_vec.front()->id == child_part_vec.back()->id);
    }
    if (part_vec.empty())
        return;
    // Only one child holds partition taxa, so `node` does not exist in the partition tree and the
    // branch above stands for the same partition branch as the one below. This makes chains in
    // which several whole-tree branches share one partition branch.
    if (part_vec.size() == 1) {
        nei->link_neighbors[part] = child_part_vec[0];
        dad_nei->link_neighbors[part] = part_vec[0];
        return;
    }
    // Take a partition of taxa A and B only, with A and B below different children. The record
    // leading down to A is then the record leading up from B, as the partition tree has just this
    // one branch.
    if (part_vec[0] == child_part_vec[1]) {
        // the children lead to the two ends of one partition branch: every partition taxon is
        // below node, so the branch above it stands for none
        ASSERT(part_vec[1] == child_part_vec[0]);
        return;
    }
    Node *node_part = child_part_vec[0]->node;
    Node *dad_part = nullptr;
    // Looks for the one neighbor of the partition node that does not lead down to a child. A
    // second one would mean that the partition tree is not a restriction of the whole tree.
    for (Neighbor *it : node_part->neighbors) {
        if (!it->node)
            continue;
        if (std::find(part_vec.begin(), part_vec.end(), it) != part_vec.end())
            continue;
        ASSERT(!dad_part);
        dad_part = it->node;
    }
    // All neighbors lead down, so every taxon of the partition is below `node` and the branch
    // above it has no partition branch to stand for.
    if (!dad_part)
        return;
    nei->link_neighbors[part] = static_cast<PhyloNeighbor *>(node_part->findNeighbor(dad_part));
    dad_nei->link_neighbors[part] = static_cast<PhyloNeighbor *>(dad_part->findNeighbor(node_part));
}

// ---------------------------------------------------------------- likelihood

void PhyloSuperTree::computePartitionOrder() {
    // The order is worked out once; a later call returns at once while `cost_order` is filled.
    if (!cost_order.empty())
        return;
    const size_t n = size();
    std::vector<double> cost(n), width(n);
    for (size_t i = 0; i < n; i++) {
        Alignment *part = at(i)->aln;
        // Width is patterns times states, and cost also multiplies by sequences. With 10
        // sequences, 200 patterns of 4 states cost 8000 and 50 patterns of 20 states cost 10000,
        // so the second partition runs first although it has fewer patterns.
        width[i] = static_cast<double>(part->getNPattern()) * part->num_states;
        cost[i] = width[i] * part->getNSeq();
    }
    cost_order.resize(n);
    pattern_order.resize(n);
    for (size_t i = 0; i < n; i++)
        cost_order[i] = pattern_order[i] = static_cast<int>(i);
    std::sort(cost_order.begin(), cost_order.end(), [&](int a, int b) { return cost[a] > cost[b]; });
    std::sort(pattern_order.begin(), pattern_order.end(), [&](int a, int b) { return width[a] > width[b]; });
    if (verbose_mode >= VB_MED && n > 0) {
        std::cout << "Partitions ordered by computation costs:" << std::endl
                  << "#nexus" << std::endl
                  << "begin sets;" << std::endl;
        for (int i : cost_order)
            std::cout << "  charset " << at(i)->aln->name << " = " << at(i)->aln->sites << ";" << std::endl;
        std::cout << "end;" << std::endl;
    }
}

double PhyloSuperTree::computeLikelihood(double *pattern_lh, bool) {
    double total = 0.0;
    // With an output array the partitions run one by one, since each starts writing where the
    // patterns of the one before end. The pointer moves on by each partition's own pattern count.
    if (pattern_lh) {
        for (size_t i = 0; i < size(); i++) {
            part_records[i].logl = at(i)->computeLikelihood(pattern_lh);
            total += part_records[i].logl;
            pattern_lh += at(i)->aln->getNPattern();
        }
        return total;
    }
    computePartitionOrder();
    const int n = static_cast<int>(size());
    // partition values are added in partition order after the loop, so the total does not
    // depend on which thread ran which partition
#pragma omp parallel for schedule(dynamic, 1) if (num_threads > 1)
    for (int j = 0; j < n; j++) {
        // The costliest partitions are handed out first, so a long one is not started last while
        // the other threads have nothing left to do.
        int i = cost_order[j];
        part_records[i].logl = at(i)->computeLikelihood();
    }
    for (int i = 0; i < n; i++)
        total += part_records[i].logl;
    return total;
}

// Fills the arrays partition after partition. If `cur_logl` is given, the pattern values are also
// summed as a check against it.
void PhyloSuperTree::computePatternLikelihood(double *pattern_lh, double *cur_logl, double *pattern_lh_cat,
                                              SiteLoglType wsl) {
    size_t offset = 0, offset_cat = 0;
    for (PhyloTree *tree : *this) {
        if (pattern_lh_cat)
            tree->computePatternLikelihood(pattern_lh + offset, nullptr, pattern_lh_cat + offset_cat, wsl);
        else
            tree->computePatternLikelihood(pattern_lh + offset);
        size_t npattern = tree->aln->getNPattern();
        offset += npattern;
        // The category offset grows with each partition's own category count. With 100 patterns of
        // 4 categories and then 50 of 1, the second partition starts at entry 400 and the total is
        // 450.
        offset_cat += npattern * tree->getNumLhCat(wsl);
    }
    if (!cur_logl)
        return;
    double sum_logl = 0.0;
    offset = 0;
    for (PhyloTree *tree : *this) {
        std::vector<int> freq;
        tree->aln->getPatternFreq(freq);
        // A pattern value is for one site, so it counts as often as the pattern occurs: -2.5 with
        // frequency 3 adds -7.5.
        for (size_t p = 0; p < freq.size(); p++)
            sum_logl += pattern_lh[offset + p] * freq[p];
        offset += tree->aln->getNPattern();
    }
    if (std::fabs(sum_logl - *cur_logl) > 0.001) {
        std::cout << *cur_logl << " " << sum_logl << std::endl;
        ASSERT(fabs(sum_logl - *cur_logl) < 0.001);
    }
}

void PhyloSuperTree::computePatternProbabilityCategory(double *ptn_prob_cat, SiteLoglType wsl) {
    size_t offset = 0;
    for (PhyloTree *tree : *this) {
        tree->computePatternProbabilityCategory(ptn_prob_cat + offset, wsl);
        offset += static_cast<size_t>(tree->aln->getNPattern()) * tree->getNumLhCat(wsl);
    }
}

// Returns the largest category count over the partitions. It is an upper bound and not a stride:
// the pattern arrays above step by the count of each single partition.
int PhyloSuperTree::getNumLhCat(SiteLoglType wsl) {
    int most = 0;
    for (PhyloTree *tree : *this)
        most = std::max(most, tree->getNumLhCat(wsl));
    return most;
}

double PhyloSuperTree::optimizeAllBranches(int my_iterations, double tolerance, int maxNRStep) {
    computePartitionOrder();
    const int n = static_cast<int>(size());
    // The tolerance is shared out, because the errors of the partitions add up in the total, but
    // over ten partitions at most so that it does not become tiny. From 0.01, 4 partitions get
    // 0.0025 each and 50 get 0.001.
    const double part_tolerance = n > 0 ? tolerance / std::min(n, 10) : tolerance;
#pragma omp parallel for schedule(dynamic, 1) if (num_threads > 1)
    for (int j = 0; j < n; j++) {
        int i = cost_order[j];
        part_records[i].logl = at(i)->optimizeAllBranches(my_iterations, part_tolerance, maxNRStep);
        if (verbose_mode >= VB_MAX)
            at(i)->printTree(std::cout, WT_BR_LEN | WT_NEWLINE);
    }
    double total = 0.0;
    for (int i = 0; i < n; i++)
        total += part_records[i].logl;
    // Only a call with 100 or more iterations refreshes the lengths of the whole tree. After a
    // shorter one they are still the old values, and code that reads them has to call
    // computeBranchLengths first.
    if (my_iterations >= 100)
        computeBranchLengths();
    return total;
}

// Sets each whole-tree length to the average of the linked partition lengths, weighted by sites.
// With 0.1 over 100 sites and 0.2 over 300 sites the result is (10 + 60) / 400 = 0.175. Partitions
// without a link to the branch do not count. The links must be up to date, and the partition
// lengths are only read.
void PhyloSuperTree::computeBranchLengths() {
    if (verbose_mode >= VB_DEBUG)
        std::cout << "Assigning branch lengths for full tree with weighted average..." << std::endl;
    NodeVector nodes1, nodes2;
    getBranches(nodes1, nodes2);
    const size_t nbranch = nodes1.size();
    std::vector<SuperNeighbor *> forward(nbranch), backward(nbranch);
    std::vector<double> weight(nbranch, 0.0);
    for (size_t b = 0; b < nbranch; b++) {
        forward[b] = static_cast<SuperNeighbor *>(nodes1[b]->findNeighbor(nodes2[b]));
        backward[b] = static_cast<SuperNeighbor *>(nodes2[b]->findNeighbor(nodes1[b]));
        forward[b]->length = 0.0;
    }
    for (size_t part = 0; part < size(); part++) {
        PhyloTree *tree = at(part);
        // Counts how many whole-tree branches stand for each partition branch. The counters are
        // indexed by branch id, so the partition tree has to be numbered; the extra slot keeps the
        // vector from being empty.
        std::vector<int> brfreq(std::max(tree->branchNum, 0) + 1, 0);
        for (size_t b = 0; b < nbranch; b++)
            if (forward[b]->hasLink(static_cast<int>(part)))
                brfreq[forward[b]->link_neighbors[part]->id]++;
        const double nsite = tree->aln->getNSite();
        const bool codon = codon_mixed && tree->aln->seq_type == PML::SEQ_CODON;
        for (size_t b = 0; b < nbranch; b++) {
            if (!forward[b]->hasLink(static_cast<int>(part)))
                continue;
            PhyloNeighbor *linked = forward[b]->link_neighbors[part];
            // The length of a partition branch is split evenly over the whole-tree branches that
            // stand for it: 0.3 over a chain of three gives 0.1 to each.
            forward[b]->length += linked->length * nsite / brfreq[linked->id];
            // In mixed data a codon length counts changes per codon, so the weight is tripled to
            // give changes per nucleotide. A codon partition of 100 sites with length 0.3 adds 30
            // over a weight of 300, which is 0.1.
            weight[b] += codon ? 3.0 * nsite : nsite;
        }
    }
    for (size_t b = 0; b < nbranch; b++) {
        // A branch with no linked partition, or only partitions without sites, keeps length 0 and
        // avoids a division by zero.
        if (weight[b] != 0.0)
            forward[b]->length /= weight[b];
        backward[b]->length = forward[b]->length;
    }
}

// Runs `step` once for every partition, in several threads when allowed. A step may write only to
// its own partition tree and to slots of its own index, and must not rely on the order in which
// partitions run.
void PhyloSuperTree::forEachPartition(const std::function<void(int)> &step, bool side_by_side) {
    const Params &settings = likelihoodSettings();
    const int n = static_cast<int>(size());
    // The tree's own thread count is used when it is above one, else the one in the settings. The
    // team is no larger than the number of partitions and no smaller than one: 3 partitions with 8
    // threads give a team of 3.
    const int team = std::max(1, std::min(n, num_threads > 1 ? num_threads : settings.num_threads));
    // the most verbose modes print from inside the steps, which would interleave
#pragma omp parallel for schedule(dynamic, 1) num_threads(team) if (side_by_side && team > 1 && verbose_mode < VB_DEBUG)
    for (int i = 0; i < n; i++)
        step(i);
}

int PhyloSuperTree::sumOverPartitions(const std::function<int(PhyloTree *)> &step) {
    // Each partition writes its own entry and the sum is taken afterwards, so the threads share no
    // running total.
    std::vector<int> counts(size(), 0);
    forEachPartition([&](int i) { counts[i] = step(at(i)); });
    int total = 0;
    for (int count : counts)
        total += count;
    return total;
}

// The partition trees are rebuilt from the whole tree, `step` sets lengths in each, and the
// averages go back to the whole tree. Lengths that the partition trees had before the call are not
// kept. Returns the sum of what the steps return.
int PhyloSuperTree::setLengthsInPartitions(const std::function<int(PhyloTree *)> &step) {
    // every partition is mapped and given its lengths in one pass, so that a pass over
    // partitions side by side waits for its slowest partition once, not twice
    const bool side_by_side = prepareMapping();
    std::vector<int> counts(size(), 0);
    forEachPartition(
        [&](int part) {
            mapPartition(part);
            counts[part] = step(at(part));
        },
        side_by_side);
    // The average needs the lengths of all partitions, so it waits until the loop has ended.
    computeBranchLengths();
    int total = 0;
    for (int count : counts)
        total += count;
    return total;
}

// The node arguments are ignored: this works on the whole of every partition tree and does not
// support a subtree.
void PhyloSuperTree::computeAllBayesianBranchLengths(Node *, Node *) {
    setLengthsInPartitions([](PhyloTree *tree) {
        tree->computeAllBayesianBranchLengths();
        return 0;
    });
}

// Returns the largest category count of a partition, while `pattern_ncat` receives the counts of
// all patterns in partition order, the same order as the pattern likelihoods.
int PhyloSuperTree::computePatternCategories(IntVector *pattern_ncat) {
    if (pattern_ncat)
        pattern_ncat->clear();
    int most = 0;
    for (PhyloTree *tree : *this) {
        IntVector part_ncat;
        most = std::max(most, tree->computePatternCategories(pattern_ncat ? &part_ncat : nullptr));
        if (pattern_ncat)
            pattern_ncat->insert(pattern_ncat->end(), part_ncat.begin(), part_ncat.end());
    }
    return most;
}

void PhyloSuperTree::optimizeAllBranchesLS(PhyloNode *, PhyloNode *) {
    const double min_length = likelihoodSettings().min_branch_length;
    setLengthsInPartitions([min_length](PhyloTree *tree) {
        const size_t n = tree->aln->getNSeq();
        // The distances depend on the sequences and not on the topology, so a partition computes
        // them on its first call and keeps them in its tree. The variances are set to 1 before
        // computeDist receives both matrices.
        if (!tree->dist_matrix) {
            tree->dist_matrix = new double[n * n]();
            delete[] tree->variance_matrix;
            tree->variance_matrix = new double[n * n];
            std::fill(tree->variance_matrix, tree->variance_matrix + n * n, 1.0);
            tree->computeDist(tree->dist_matrix, tree->variance_matrix);
        }
        if (tree->leafNum < 3) {
            // one branch: its least-squares length is the distance of the two sequences
            if (n == 2)
                tree->root->neighbors[0]->length = tree->root->neighbors[0]->node->neighbors[0]->length =
                    tree->dist_matrix[1];
        } else {
            // The partition tree has just been rebuilt, so subtree distances stored for the former
            // one must not be used again.
            tree->subTreeDistComputed = false;
            tree->optimizeAllBranchesLS();
        }
        // Least squares can give negative lengths, which a likelihood calculation cannot use. The
        // likelihoods are cleared afterwards, as they belong to the old lengths.
        tree->setNegativeBranch(false, min_length);
        tree->clearAllPartialLH();
        return 0;
    });
}

int PhyloSuperTree::fixNegativeBranch(bool force, Node *, Node *) {
    return setLengthsInPartitions([force](PhyloTree *tree) {
        // The parsimony storage has to fit the tree that the mapping has just built, so it is set
        // up before lengths are fixed.
        tree->initializeAllPartialPars();
        tree->clearAllPartialLH();
        // The count is taken before the special case below, so the lengths set there, 0.002 each
        // for 500 sites, do not add to it.
        const int count = tree->fixNegativeBranch(force);
        // a partition without informative sites gets the minimum length everywhere, where
        // the Newton steps, as small as the length, count as converged: start it from the
        // length the parsimony rule gives a branch without changes instead
        if (tree->aln->informative_site_count == 0 && tree->aln->getNSite() > 0)
            tree->setNegativeBranch(true, 1.0 / tree->aln->getNSite(), tree->root, nullptr);
        tree->clearAllPartialLH();
        return count;
    });
}

// Stores the whole tree's lengths from `startid` on, followed by those of each partition tree.
// With `startid` 0, 9 whole-tree branches and partitions of 7 and 5 branches with one length each,
// there are 21 entries and the partitions start at 9 and 16.
void PhyloSuperTree::saveBranchLengths(DoubleVector &lenvec, int startid, PhyloNode *node, PhyloNode *dad) {
    if (node) { // the recursion of the whole tree's own lengths
        PhyloTree::saveBranchLengths(lenvec, startid, node, dad);
        return;
    }
    ASSERT(getMixlen() == 1);
    size_t total = static_cast<size_t>(startid) + branchNum;
    for (PhyloTree *tree : *this)
        total += static_cast<size_t>(tree->branchNum) * tree->getMixlen();
    // Room for all trees is made before the first length is written, as the whole tree and the
    // partitions fill different ranges of the same vector.
    lenvec.resize(total);
    PhyloTree::saveBranchLengths(lenvec, startid);
    size_t offset = static_cast<size_t>(startid) + branchNum;
    for (PhyloTree *tree : *this) {
        tree->saveBranchLengths(lenvec, static_cast<int>(offset));
        offset += static_cast<size_t>(tree->branchNum) * tree->getMixlen();
    }
}

// Reads the layout written by saveBranchLengths. The offsets are worked out from the present
// branch counts, so the trees must have the same topology and numbering as when the lengths were
// saved.
void PhyloSuperTree::restoreBranchLengths(DoubleVector &lenvec, int startid, PhyloNode *node, PhyloNode *dad) {
    if (node) {
        PhyloTree::restoreBranchLengths(lenvec, startid, node, dad);
        return;
    }
    ASSERT(getMixlen() == 1);
    PhyloTree::restoreBranchLengths(lenvec, startid);
    size_t offset = static_cast<size_t>(startid) + branchNum;
    for (PhyloTree *tree : *this) {
        tree->restoreBranchLengths(lenvec, static_cast<int>(offset));
        offset += static_cast<size_t>(tree->branchNum) * tree->getMixlen();
    }
}

void PhyloSuperTree::setNumThreads(int threads) {
    // Threads work either across partitions or inside them, never both. With 10 partitions and 4
    // threads, four partitions run at a time with one thread each; with 3 partitions and 8
    // threads, the partitions run in turn and each uses all 8.
    if (size() >= static_cast<size_t>(threads)) {
        num_threads = threads;
        for (PhyloTree *tree : *this) {
            tree->setNumThreads(1);
            tree->team_clock.untimed = true;
        }
    } else {
        num_threads = 1;
        for (PhyloTree *tree : *this) {
            tree->setNumThreads(threads);
            tree->team_clock.untimed = false;
        }
    }
}

// Gives each partition tree a share of the memory limit in proportion to what it would need with
// full storage. Needs of 300 and 100 give shares of 0.75 and 0.25. Without such a limit the shares
// are left as they are.
void PhyloSuperTree::shareMemoryBudget() {
    const Params &settings = likelihoodSettings();
    if (settings.lh_mem_save != 1 || settings.max_mem_size <= 1)
        return;
    std::vector<double> full;
    double sum = 0;
    for (PhyloTree *tree : *this) {
        // the estimate chooses a slot count as it goes: the tree keeps its own
        const size_t slots = tree->lh_slot_count;
        full.push_back(static_cast<double>(tree->getMemoryRequired(1, true)));
        tree->lh_slot_count = slots;
        sum += full.back();
    }
    for (size_t p = 0; p < size(); p++)
        at(p)->memory_budget_share = sum > 0 ? full[p] / sum : 1.0;
}

uint64_t PhyloSuperTree::getMemoryRequired(size_t ncategory, bool full_mem) {
    shareMemoryBudget();
    uint64_t total = 0;
    for (PhyloTree *tree : *this)
        total += tree->getMemoryRequired(ncategory, full_mem);
    return total;
}

// Estimates the memory when only as many partitions as there are threads are held at once, taking
// the largest ones as the worst case. Needs of 5, 1 and 3 with two threads give 8.
uint64_t PhyloSuperTree::getMemoryRequiredThreaded(size_t ncategory, bool full_mem) {
    size_t threads = params && params->num_threads > 0 ? params->num_threads
                                                       : (params && params->num_threads_max > 0 ? params->num_threads_max
                                                                                                 : 10000);
    // The limit is the smallest of the threads asked for, the physical cores and the partitions.
    // The last also keeps the loop below from reading before the start of `need`.
    threads = std::min({threads, static_cast<size_t>(std::max(countPhysicalCPUCores(), 1)), size()});
    shareMemoryBudget();
    std::vector<uint64_t> need;
    for (PhyloTree *tree : *this)
        need.push_back(tree->getMemoryRequired(ncategory, full_mem));
    std::sort(need.begin(), need.end());
    uint64_t total = 0;
    for (size_t k = 0; k < threads; k++)
        total += need[need.size() - 1 - k];
    return total;
}

// ---------------------------------------------------------------- text

namespace {
const int TREE_STRING_FLAGS = WT_TAXON_ID | WT_BR_LEN | WT_SORT_TAXA;
}

// Writes the whole tree and then the partition trees in order, which is the form that
// readTreeString takes apart again.
std::string PhyloSuperTree::getTreeString() {
    // Every tree leaves the stream's notation as it found it, so each partition tree is
    // written into a stream of its own, side by side, and the texts are joined in order.
    std::vector<std::string> texts(size() + 1);
    forEachPartition([&](int part) {
        std::ostringstream out;
        at(part)->printTree(out, TREE_STRING_FLAGS);
        texts[part + 1] = out.str();
    });
    std::ostringstream out;
    // The whole tree is printed after the partition trees but goes into slot 0, so it still comes
    // first in the text; partition i is in slot i + 1.
    printTree(out, TREE_STRING_FLAGS);
    texts[0] = out.str();
    size_t length = 0;
    for (const std::string &text : texts)
        length += text.size();
    std::string joined;
    joined.reserve(length);
    for (const std::string &text : texts)
        joined += text;
    return joined;
}

// Whether the text holds more than one Newick tree: a whole tree alone (a start tree built on
// the whole alignment) has no partition trees after its ';'.
static bool holds_partition_trees(const std::string &tree_string) {
    // A "(" after the first ";" is the sign of a second tree. "(0,1,2);" gives false and
    // "(0,1,2);(0,1,2);" gives true.
    size_t end = tree_string.find(';');
    return end != std::string::npos && tree_string.find('(', end) != std::string::npos;
}

// Replaces the whole tree and the partition trees with those in the text. Rooting flags are
// remembered before the nodes are freed, since reading can change them and stayUnrootedUnderModel
// needs the former state.
void PhyloSuperTree::readTreeString(const std::string &tree_string) {
    std::stringstream in(tree_string);
    const bool was_rooted = rooted;
    freeNode();
    PhyloTree::readTree(in, rooted);
    assignLeafNames();
    stayUnrootedUnderModel(was_rooted);
    if (params && params->root)
        setRootNode(params->root);
    if (!holds_partition_trees(tree_string)) {
        // a whole tree alone: every partition tree is its restriction
        mapTrees();
        curScore = -std::numeric_limits<double>::max();
        return;
    }
    // The partition trees follow one another, each ended by its ';': each is read from its
    // own text, side by side.
    std::vector<std::string> texts(size());
    // Reading the whole tree has left the stream just behind its end, and the partition trees are
    // cut out from there on.
    size_t start = static_cast<size_t>(in.tellg());
    for (std::string &text : texts) {
        if (start >= tree_string.size())
            break;
        const size_t end = tree_string.find(';', start);
        // Each piece keeps its closing ";". A last piece without one takes the rest of the text.
        text = tree_string.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
        start = end == std::string::npos ? tree_string.size() : end + 1;
    }
    forEachPartition([&](int part) {
        PhyloTree *tree = at(part);
        std::istringstream part_in(texts[part]);
        const bool part_was_rooted = tree->rooted;
        tree->freeNode();
        tree->PhyloTree::readTree(part_in, tree->rooted);
        tree->assignLeafNames();
        tree->stayUnrootedUnderModel(part_was_rooted);
    });
    // The partition trees have just been read with their own lengths, so they are only linked;
    // mapTrees would overwrite them with restrictions of the whole tree.
    linkTrees();
    curScore = -std::numeric_limits<double>::max();
    if (getModel())
        PhyloSuperTree::initializeAllPartialLh();
}

void PhyloSuperTree::readTreeStringSeqName(const std::string &tree_string) {
    PhyloTree::readTreeStringSeqName(tree_string);
    mapTrees();
}

// The partition trees go to a file of their own beside the result tree. Only the master process
// writes it, so that several processes do not write to the same file.
void PhyloSuperTree::printResultTree(std::string suffix) {
    MorvaneTree::printResultTree(suffix);
    if (!MPIHelper::getInstance().isMaster() || !params || (params->suppress_output_flags & SUPPRESS_TREEFILE))
        return;
    std::string name = std::string(params->out_prefix ? params->out_prefix : "") + ".parttrees";
    if (!suffix.empty())
        name += "." + suffix;
    std::ofstream out;
    open_output_stream(out, name);
    for (size_t i = 0; i < size() && out; i++) {
        if (i > 0 && at(i)->isTreeMix())
            out << std::endl;
        at(i)->printTree(out, WT_BR_LEN | WT_BR_LEN_FIXED_WIDTH | WT_SORT_TAXA | WT_NEWLINE);
    }
    out.close();
    // Checked after closing, because buffered text may reach the disk only then and a failure
    // would go unseen before.
    if (!out)
        outError("Cannot write to file " + name);
    if (verbose_mode >= VB_MED)
        std::cout << "Partition trees printed to " << name << std::endl;
}

namespace {

// The first `count` Newick trees of a file, in order.
std::vector<std::unique_ptr<MTree>> read_newick_trees(const char *file_name, size_t count) {
    igzstream in(file_name);
    if (!in.is_open())
        outError(std::string("Cannot open tree file ") + file_name);
    std::vector<std::unique_ptr<MTree>> trees;
    // All trees are read from one stream, so each read goes on where the last one stopped. The
    // rooting flag starts as false for every tree and is not carried over from the one before.
    for (size_t i = 0; i < count; i++) {
        trees.push_back(std::make_unique<MTree>());
        bool rooted = false;
        trees.back()->readTree(in, rooted);
    }
    return trees;
}

std::vector<std::string> sorted_names(std::vector<std::string> names) {
    // Dropping the root's placeholder makes the name list of a rooted tree equal to that of an
    // unrooted one over the same taxa.
    names.erase(std::remove(names.begin(), names.end(), std::string(ROOT_NAME)), names.end());
    std::sort(names.begin(), names.end());
    return names;
}

// The taxon names of a tree in order, without the root's placeholder.
std::vector<std::string> sorted_taxon_names(MTree &tree) {
    std::vector<std::string> names;
    tree.getUnorderedTaxaName(names);
    return sorted_names(names);
}

// A branch by the split it makes: the sorted names of the side without the first of all
// names, one per line.
std::string split_key(MTree &tree, Node *node1, Node *node2, const std::vector<std::string> &all_names) {
    std::vector<std::string> side;
    tree.getUnorderedTaxaName(side, node1, node2);
    std::sort(side.begin(), side.end());
    if (!all_names.empty() && std::binary_search(side.begin(), side.end(), all_names.front())) {
        std::vector<std::string> other;
        std::set_difference(all_names.begin(), all_names.end(), side.begin(), side.end(), std::back_inserter(other));
        side.swap(other);
    }
    std::string key;
    for (const std::string &name : side)
        key += name + "\n";
    return key;
}

} // namespace

// Takes a start tree file with one tree per partition and reads a whole tree from it. False means
// that the number of trees does not fit and nothing has been read; a file that fits in number but
// not in taxa ends in an error.
bool PhyloSuperTree::readPartitionStartTrees(const char *file_name, int trees, bool &is_rooted) {
    if (size() < 2 || trees != static_cast<int>(size()))
        return false;
    std::vector<std::unique_ptr<MTree>> written = read_newick_trees(file_name, size());
    const size_t ntaxa = static_cast<size_t>(aln->getNSeq());
    std::string whole;
    // The first tree that holds as many taxa as the alignment serves as the whole tree, with its
    // lengths. The remaining trees are not compared with it here; setPartitionStartLengths does
    // that for each partition.
    for (std::unique_ptr<MTree> &tree : written) {
        if (sorted_taxon_names(*tree).size() != ntaxa)
            continue;
        std::ostringstream text;
        tree->printTree(text, WT_BR_LEN);
        whole = text.str();
        break;
    }
    // Where partitions lack taxa, no partition tree may hold them all: the whole topology is
    // then the one that has each partition tree as its tree over that partition's taxa.
    if (whole.empty()) {
        std::vector<TopologySides> sides(size());
        for (size_t part = 0; part < size(); part++) {
            MTree &tree = *written[part];
            sides[part].taxa = sorted_taxon_names(tree);
            // Both lists are sorted and free of the root's placeholder, so the comparison does not
            // depend on the order of taxa in the file or the alignment.
            if (sides[part].taxa != sorted_names(at(part)->aln->getSeqNames()))
                outError("Tree " + std::to_string(part + 1) + " of " + file_name +
                         " does not hold the taxa of partition " + at(part)->aln->name);
            NodeVector from, to;
            tree.getBranches(from, to);
            for (size_t b = 0; b < from.size(); b++) {
                std::vector<std::string> side;
                tree.getUnorderedTaxaName(side, from[b], to[b]);
                sides[part].sides.push_back(sorted_names(side));
            }
        }
        // The joined tree carries no branch lengths; those in the file are brought in by
        // setPartitionStartLengths.
        whole = join_topologies(sides, aln->getSeqNames());
        if (whole.empty())
            outError(std::string("The tree file ") + file_name + " holds one tree per partition, but no tree over " +
                     "every taxon has each of them as its tree over the taxa of its partition");
    }
    std::istringstream in(whole);
    readTree(in, is_rooted);
    std::cout << " one tree per partition";
    return true;
}

// Puts the branch lengths of the file onto the partition trees, which must already have been built
// from the whole tree. Branches are matched by the split they make, since the two trees number
// their nodes independently.
void PhyloSuperTree::setPartitionStartLengths(const char *file_name) {
    std::vector<std::unique_ptr<MTree>> written = read_newick_trees(file_name, size());
    for (size_t part = 0; part < size(); part++) {
        PhyloTree *tree = at(part);
        const std::vector<std::string> names = sorted_taxon_names(*tree);
        const std::string which = "Tree " + std::to_string(part + 1) + " of " + file_name;
        if (sorted_taxon_names(*written[part]) != names)
            outError(which + " does not hold the taxa of partition " + tree->aln->name);
        std::map<std::string, double> lengths;
        NodeVector from, to;
        written[part]->getBranches(from, to);
        for (size_t b = 0; b < from.size(); b++)
            lengths[split_key(*written[part], from[b], to[b], names)] = from[b]->findNeighbor(to[b])->length;
        from.clear();
        to.clear();
        tree->getBranches(from, to);
        // Equal numbers of branches, together with a match for each branch below, show that the
        // two trees have the same splits.
        if (from.size() != lengths.size())
            outError(which + " is not the topology of the other trees over the taxa of partition " + tree->aln->name);
        for (size_t b = 0; b < from.size(); b++) {
            auto found = lengths.find(split_key(*tree, from[b], to[b], names));
            if (found == lengths.end())
                outError(which + " is not the topology of the other trees over the taxa of partition " +
                         tree->aln->name);
            // A length is stored in both directions of a branch, and the two must stay equal.
            from[b]->findNeighbor(to[b])->length = to[b]->findNeighbor(from[b])->length = found->second;
        }
        tree->clearAllPartialLH();
    }
    // The whole tree has to follow the new partition lengths, so they are averaged into it before
    // the likelihoods are cleared.
    computeBranchLengths();
    clearAllPartialLH();
}

void PhyloSuperTree::writeBranches(std::ostream &out) {
    out << "ID,Taxa,Len";
    for (PhyloTree *tree : *this)
        out << "," << tree->aln->name;
    out << std::endl;
    NodeVector nodes1, nodes2;
    getBranches(nodes1, nodes2);
    for (size_t b = 0; b < nodes1.size(); b++)
        writeBranch(out, nodes1[b], nodes2[b]);
}

// Writes one comma-separated row: the branch number from 1, the taxa on one side, the whole-tree
// length and one cell per partition.
void PhyloSuperTree::writeBranch(std::ostream &out, Node *node1, Node *node2) {
    Neighbor *forward = node1->findNeighbor(node2);
    NodeVector taxa;
    getTaxa(taxa, node1, node2);
    // The smaller side is listed. With 10 leaves, a side of 7 gives 14 > 10 and is swapped for the
    // other 3, while a side of 5 stays.
    if (2 * static_cast<int>(taxa.size()) > leafNum) {
        taxa.clear();
        getTaxa(taxa, node2, node1);
    }
    out << forward->id + 1 << ",";
    bool first = true;
    for (Node *taxon : taxa) {
        if (taxon->name.empty())
            continue;
        out << (first ? "" : " ") << taxon->name;
        first = false;
    }
    out << "," << forward->length;
    for (size_t part = 0; part < size(); part++) {
        out << ",";
        // A cell is filled only when all branches around both ends are linked to the partition, so
        // when one of them lacks a link the cell stays empty. The branch itself is among those
        // tested, so its link is not null when it is read.
        bool linked = true;
        for (Node *end : {node1, node2})
            for (Neighbor *nei : end->neighbors)
                linked = linked && static_cast<SuperNeighbor *>(nei)->hasLink(static_cast<int>(part));
        if (linked)
            out << static_cast<SuperNeighbor *>(forward)->link_neighbors[part]->length;
    }
    out << std::endl;
}

// Returns the whole tree restricted to the taxa found in at least one of the given partitions. The
// caller owns the new tree.
PhyloTree *PhyloSuperTree::extractSubtree(const std::set<int> &ids) {
    const int nseq = aln->getNSeq();
    std::string taxa_set(nseq, 0);
    for (int id : ids) {
        if (id < 0 || id >= static_cast<int>(size()))
            outError("Internal error ", "extractSubtree");
        Pattern &presence = aln->at(aln->site_to_pattern[id]);
        for (int t = 0; t < nseq; t++)
            if (presence[t] != 0)
                taxa_set[t] = 1;
    }
    PhyloTree *tree = new PhyloTree();
    tree->copyTree(this, taxa_set);
    return tree;
}

double PhyloSuperTree::writtenPartitionLength(size_t part) { return at(part)->treeLength(); }

// Writes the partitions as NEXUS charsets with a charpartition that gives each one its model and
// tree length, in a form that can be read back as input.
void PhyloSuperTree::printBestPartitionParams(const char *file_name) {
    // '+' cannot stand in a NEXUS name: a partition named after its model reads back with '_'
    auto nexus_name = [](std::string name) {
        std::replace(name.begin(), name.end(), '+', '_');
        return name;
    };
    std::ofstream out;
    open_output_stream(out, file_name);
    out << "#nexus" << std::endl << "begin sets;" << std::endl;
    for (PhyloTree *tree : *this) {
        Alignment *part = tree->aln;
        // A partition that cannot be written as one charset writes the charsets of its members,
        // and the charpartition below then refers to it through schemeItemNames.
        if (!SuperAlignment::writtenAsOneCharset(part)) {
            out << SuperAlignment::memberCharsets(part);
            continue;
        }
        out << "  charset " << nexus_name(part->name) << " = ";
        if (!part->alignment_file.empty())
            out << part->alignment_file << ": ";
        if (!part->seq_type_name.empty()) {
            out << part->seq_type_name << ",";
            if (!part->sites.empty())
                out << " ";
        }
        std::string sites = part->sites;
        std::replace(sites.begin(), sites.end(), ',', ' ');
        out << sites << ";" << std::endl;
    }
    out << "  charpartition mymodels =" << std::endl;
    for (size_t i = 0; i < size(); i++) {
        PhyloTree *tree = at(i);
        // the NEXUS reader splits "5e-06" at its '-': a length too small for six significant
        // digits without an exponent is written in fixed notation so the file reads back
        std::ostringstream length;
        // A length of 0.000005 is first written as 5e-06 and then again as 0.0000050000. Numbers
        // that come out without an exponent keep the short form.
        const double written = writtenPartitionLength(i);
        length << written;
        if (length.str().find('e') != std::string::npos) {
            length.str("");
            length << std::fixed << std::setprecision(10) << written;
        }
        out << "    " << tree->getModelNameParams(true) << ": " << SuperAlignment::schemeItemNames(tree->aln) << "{"
            << length.str() << "}" << (i + 1 < size() ? "," : ";") << std::endl;
    }
    out << "end;" << std::endl;
    out.close();
    if (!out)
        outError(std::string("Cannot write to file ") + file_name);
    std::cout << "Partition information was printed to " << file_name << std::endl;
}

// Prints, for each partition, the partition branch behind every whole-tree branch. An end without
// a link shows as -1; leaves appear by name and inner nodes by id.
void PhyloSuperTree::printMapInfo() {
    auto label = [](Node *node) { return node->isLeaf() ? node->name : std::to_string(node->id); };
    NodeVector nodes1, nodes2;
    getBranches(nodes1, nodes2);
    for (size_t part = 0; part < size(); part++) {
        std::cout << "Subtree for partition " << part << std::endl;
        at(part)->drawTree(std::cout, WT_BR_SCALE | WT_INT_NODE | WT_TAXON_ID | WT_NEWLINE);
        for (size_t b = 0; b < nodes1.size(); b++) {
            auto *towards1 = static_cast<SuperNeighbor *>(nodes2[b]->findNeighbor(nodes1[b]));
            auto *towards2 = static_cast<SuperNeighbor *>(nodes1[b]->findNeighbor(nodes2[b]));
            std::cout << towards2->id << ":" << label(nodes1[b]) << "," << label(nodes2[b]) << " -> ";
            if (towards1->hasLink(static_cast<int>(part)))
                std::cout << towards1->link_neighbors[part]->id << ":"
                          << label(towards1->link_neighbors[part]->node);
            else
                std::cout << -1;
            std::cout << ",";
            if (towards2->hasLink(static_cast<int>(part)))
                std::cout << label(towards2->link_neighbors[part]->node);
            else
                std::cout << -1;
            std::cout << std::endl;
        }
    }
}

void PhyloSuperTree::checkCheckpointTree(const Checkpoint &checkpoint, const std::string &key,
                                         const std::string &tree_string) {
    std::vector<std::string> trees;
    size_t start = 0;
    // Cuts the text after every ";". What follows the last one starts at `start` and may only be
    // white space.
    for (size_t end = tree_string.find(';'); end != std::string::npos; end = tree_string.find(';', start)) {
        trees.push_back(tree_string.substr(start, end + 1 - start));
        start = end + 1;
    }
    // separate topologies have no whole tree in front of the partition trees
    const size_t first = isSuperTreeUnlinked() ? 0 : 1;
    const std::string what = (first ? "a whole tree followed by " : "") + std::to_string(size()) + " partition trees";
    // With three partitions the text must hold four trees, or three when the topologies are
    // separate. The count is tested before the trees are indexed below.
    if (trees.size() != size() + first || tree_string.find_first_not_of(" \n\t\r", start) != std::string::npos)
        checkpoint.invalidValue(key, what);
    if (first)
        PhyloTree::checkCheckpointTree(checkpoint, key, trees[0]);
    // Each partition tree is checked against the sequence count and rooting of its own partition,
    // as its taxon ids are not those of the whole alignment.
    for (size_t i = 0; i < size(); i++)
        if (!is_taxon_id_tree(trees[i + first], at(i)->aln->getNSeq(), at(i)->rooted))
            checkpoint.invalidValue(key, what);
}

int PhyloSuperTree::removeIdenticalSeqs(Params &params) {
    std::vector<int> old_counts;
    // The counts are noted before the base call, because the alignments they come from are
    // replaced there.
    for (PhyloTree *tree : *this)
        old_counts.push_back(tree->aln->getNSeq());
    int removed = PhyloTree::removeIdenticalSeqs(params);
    if (removed == 0)
        return 0;
    // the old partitions went with the old alignment
    SuperAlignment *reduced = superAln();
    size_t nsite = 0, npattern = 0;
    for (size_t i = 0; i < size(); i++) {
        // Each partition tree has to be pointed at its reduced partition here, or it would go on
        // using one that no longer exists.
        at(i)->aln = reduced->partitions[i];
        nsite += at(i)->aln->getNSite();
        npattern += at(i)->aln->getNPattern();
        if (verbose_mode >= VB_MED)
            std::cout << "Partition " << at(i)->aln->name << " " << at(i)->aln->getNSeq() << " sequences from "
                      << old_counts[i] << " extracted" << std::endl;
    }
    if (verbose_mode >= VB_MED)
        std::cout << "Reduced alignment has " << reduced->getNSeq() << " sequences with " << nsite << " sites and "
                  << npattern << " patterns" << std::endl;
    return removed;
}

void PhyloSuperTree::reinsertIdenticalSeqs(Alignment *orig_aln) {
    if (removed_seq_names.empty())
        return;
    PhyloTree::reinsertIdenticalSeqs(orig_aln);
    // The partitions of the restored alignment are bound first, because mapTrees reads them when
    // it numbers the rebuilt trees and their leaves.
    for (size_t i = 0; i < size(); i++)
        at(i)->aln = superAln()->partitions[i];
    mapTrees();
}

// ---------------------------------------------------------------- site files

void PhyloSuperTree::writeSiteRates(std::ostream &out, bool bayes, int) {
    // The partitions follow one another in the output, each with its number counted from 1.
    for (size_t i = 0; i < size(); i++)
        at(i)->writeSiteRates(out, bayes, static_cast<int>(i) + 1);
}

void PhyloSuperTree::writeSiteLh(std::ostream &out, SiteLoglType wsl, int) {
    for (size_t i = 0; i < size(); i++)
        at(i)->writeSiteLh(out, wsl, static_cast<int>(i) + 1);
}
