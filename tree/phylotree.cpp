// The likelihood tree as an object: construction, binding of the alignment, copying and the
// checkpoint of the current tree.
#include "tree/phylotree.h"

#include <cfloat>
#include <iostream>
#include <sstream>

#include "alignment/alignmentsummary.h"
#include "tree/plain/sequence.h"
#include "tree/plain/taxonidtree.h"
#include "utils/tools.h"

PhyloTree::PhyloTree() : MTree(), Optimization(), CheckpointFactory() { init(); }

PhyloTree::PhyloTree(Alignment *alignment) : PhyloTree() {
    // the leaves keep their ids: the caller numbers them
    aln = alignment;
}

// The text is read before the alignment is bound, because setAlignment finds the leaves by name.
// isRooted is a local copy, so what the reader stores in it does not reach the caller.
PhyloTree::PhyloTree(std::string &treestring, Alignment *alignment, bool isRooted) : PhyloTree() {
    std::stringstream str;
    str << treestring;
    str.seekg(0, std::ios::beg);
    freeNode();
    readTree(str, isRooted);
    setAlignment(alignment);
}

// Falls back to the global settings as long as params is null, which is how init leaves it.
Params &PhyloTree::settingsSource() const { return params ? *params : Params::getInstance(); }

// Sets the starting state without releasing anything, so it belongs to construction: on a tree
// that already holds buffers, their pointers would be lost.
void PhyloTree::init() {
    lh_slot_pool.setOwner(this);
    nni_scratch_lh = nullptr;
    nni_scratch_scale = nullptr;
    central_partial_lh = nullptr;
    central_scale_count = nullptr;
    partial_pars_pool = nullptr;
    ptn_lh = nullptr;
    ptn_lh_cat = nullptr;
    ancestral_lh_buffer = nullptr;
    ptn_lh_scale = nullptr;
    model = nullptr;
    model_factory = nullptr;
    site_rate = nullptr;
    theta_all = nullptr;
    theta_log_scale = nullptr;
    theta_computed = false;
    kernel_scratch = nullptr;
    ptn_freq = nullptr;
    pars_pattern_freq = nullptr;
    ptn_invar_lh = nullptr;
    aln = nullptr;
    dist_matrix = nullptr;
    variance_matrix = nullptr;
    tip_state_lh = nullptr;
    tip_partial_pars = nullptr;
    tip_tables_computed = 0;
    pattern_freq_computed = false;
    robust_site_lh = nullptr;
    sankoff_costs = nullptr;
    branch_df = nullptr;
    branch_ptn_df = nullptr;
    branch_ddf = nullptr;
    nodeBranchDists = nullptr;
    params = nullptr;
    root = nullptr;
    current_it = nullptr;
    current_it_back = nullptr;
    hessian_root_flag = false;
    root_branch_linked = true;
    for (int &count : lmapAreaCounts)
        count = 0;
    for (int &count : lmapCornerCounts)
        count = 0;
    pattern_category_mask.clear();

    newton_branch_opt = true;
    discard_saturated = true;
    nonrev_root_state = 126;
    applied_scaling = 1.0;
    // The lowest finite double, so that an ordinary log-likelihood compares as higher.
    curScore = -DBL_MAX;
    scaling_mode = false;
    fundi_active = false;
    tree_save_mode = 0;
    summary = nullptr;
    summary_borrowed = false;
    progress = nullptr;
    progress_depth = 0;
    lh_slot_count = 0;
    ell_instance = nullptr;
    ell_alignment = nullptr;
    ell_partitions = nullptr;
    subTreeDistComputed = false;
    spr_max_radius = 0;
    best_insertion_score = 0;

    kernel_level = LK_X86;
    vector_size = 1;
    safe_numeric = false;
    dot_float_kernel = nullptr;
    dot_double_kernel = nullptr;
    partial_pars_kernel = nullptr;
    branch_pars_kernel = nullptr;
    partial_lh_kernel = nullptr;
    branch_lh_kernel = nullptr;
    from_buffer_kernel = nullptr;
    derv_kernel = nullptr;
    derv_mixlen_kernel = nullptr;

    // setNumThreads compares with the packet count it replaces
    num_threads = 0;
    packet_count = 0;
    // no alignment yet: installs the SSE2 dot products and parsimony kernels only
    setLikelihoodKernel(LK_SSE2);
    setNumThreads(1);
    // The setup calls above needed usable values. The counts and the vector size now go back to 0,
    // while the kernel pointers just installed stay in place.
    num_threads = 0;
    packet_count = 0;
    vector_size = 0;
    safe_numeric = false;
}

// ---------------------------------------------------------------- binding

void PhyloTree::setAlignment(Alignment *alignment) {
    // The alignment must not be null. Each leaf takes the index of the sequence with its name as
    // its id, so leaf ids can index the sequences. With no root the name map stays empty and every
    // sequence is reported as absent.
    aln = alignment;
    std::map<std::string, Node *> name_to_leaf;
    if (root)
        getMapOfTaxonNameToNode(nullptr, nullptr, name_to_leaf);
    bool mismatch = false;
    int nseq = aln->getNSeq();
    for (int seq = 0; seq < nseq; seq++) {
        std::string name = aln->getSeqName(seq);
        auto it = name_to_leaf.find(name);
        if (it == name_to_leaf.end()) {
            // The false argument lets the loop go on, so all absent names are listed before the
            // final error.
            outError("Alignment sequence " + name + " does not appear in the tree", false);
            mismatch = true;
            continue;
        }
        it->second->id = seq;
        // Matched leaves leave the map, so what remains after the loop are taxa without a
        // sequence. A second sequence of the same name would find no leaf and count as a mismatch.
        name_to_leaf.erase(it);
    }
    if (mismatch) {
        printTree(std::cout, WT_NEWLINE);
        outError("Tree taxa and alignment sequence do not match (see above)");
    }
    for (auto &entry : name_to_leaf) {
        // The artificial root leaf has no sequence, so it is no mismatch.
        if (entry.first == ROOT_NAME)
            continue;
        outError("Tree taxon " + entry.first + " does not appear in the alignment", false);
        mismatch = true;
    }
    if (mismatch)
        outError("Tree taxa and alignment sequence do not match (see above)");
    if (rooted) {
        ASSERT(root->name == ROOT_NAME);
        // Sequences use ids 0 to nseq - 1, so the root leaf takes the next one: with 4 sequences
        // it gets id 4.
        root->id = nseq;
    }
}

size_t PhyloTree::getAlnNPattern() { return aln->getNPattern(); }

size_t PhyloTree::getAlnNSite() { return aln->getNSite(); }

std::string getASCName(int asc_type) {
    switch (asc_type) {
    case 1:
        return "+ASC";
    case 2:
        return "+ASC_MIS";
    case 3:
        return "+ASC_INF";
    case 4:
        return "+ASC_INF_MIS";
    default:
        return "";
    }
}

// ---------------------------------------------------------------- tree overrides

Node *PhyloTree::newNode(int node_id, const char *node_name) { return new PhyloNode(node_id, node_name); }

Node *PhyloTree::newNode(int node_id, int node_name) { return new PhyloNode(node_id, node_name); }

// The copied leaves are numbered again by this tree's own alignment, not by the one of the source
// tree.
void PhyloTree::copyTree(MTree *tree) {
    MTree::copyTree(tree);
    if (aln)
        setAlignment(aln);
}

int PhyloTree::collapseInternalBranches(Node *node, Node *dad, double threshold) {
    // A call with a start node goes straight to the base walk. Only the call for the whole tree
    // renumbers, once, after all collapsing is done.
    if (node)
        return MTree::collapseInternalBranches(node, dad, threshold);
    const int count = MTree::collapseInternalBranches(nullptr, nullptr, threshold);
    if (count > 0) {
        // the removed nodes took their ids along and the merged records have none yet: every
        // array indexed by node or branch id (saved lengths, buffers) needs the new numbers
        initializeTree();
        if (model)
            initializeAllPartialLh();
        else
            clearAllPartialLH();
    }
    return count;
}

void PhyloTree::copyPhyloTree(PhyloTree *tree, bool borrow_summary) {
    // The base copy is called directly: this class's copyTree would bind the alignment held so
    // far, whose names may not fit the new leaves.
    MTree::copyTree(tree);
    if (!tree->aln)
        return;
    setAlignment(tree->aln);
    // A borrowed summary stays the property of the source tree, which must outlive its use here.
    // The comparison of pointers keeps the delete below from destroying the very object about to
    // be borrowed.
    if (borrow_summary && tree->summary && tree->summary != summary) {
        // Only a summary this tree owns is deleted; one borrowed earlier belongs to another tree.
        if (!summary_borrowed)
            delete summary;
        summary = tree->summary;
        summary_borrowed = true;
    }
}

// Called with two nulls it starts at the root, and an empty tree is left alone. Nodes that already
// have a sequence keep it, so the walk can be repeated.
void PhyloTree::initSequences(Node *node, Node *dad) {
    if (!node && !dad)
        node = root;
    if (!node)
        return;
    if (!node->sequence)
        node->sequence = new Sequence();
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            initSequences(nei->node, node);
}

// The smaller id comes first, so both orders of the arguments give one key: ids 7 and 3 make "3-7"
// either way.
std::string PhyloTree::nodePairKey(Node *a, Node *b) {
    int low = std::min(a->id, b->id), high = std::max(a->id, b->id);
    return convertIntToString(low) + "-" + convertIntToString(high);
}

// ---------------------------------------------------------------- checkpoint

void PhyloTree::startCheckpoint() { getCheckpoint()->startStruct("PhyloTree"); }

void PhyloTree::saveCheckpoint() {
    startCheckpoint();
    // The key is written inside the struct opened by startCheckpoint, where restoreCheckpoint
    // looks for it.
    getCheckpoint()->put("newick", getTreeString());
    endCheckpoint();
    CheckpointFactory::saveCheckpoint();
}

void PhyloTree::checkCheckpointTree(const Checkpoint &checkpoint, const std::string &key, const std::string &tree) {
    // Without an alignment the number of taxa is unknown, so the text is not checked.
    if (!aln)
        return;
    const int taxa = static_cast<int>(aln->getNSeq());
    if (!is_taxon_id_tree(tree, taxa, rooted))
        checkpoint.invalidValue(key, "a tree of the alignment's " + std::to_string(taxa) + " taxa");
}

namespace {

// Whether a Newick text is of a rooted tree (a top node of two children or a root length).
bool newick_is_rooted(const std::string &text) {
    // The text is parsed into a scratch tree, so the current one is untouched. The flag goes in as
    // false and holds the reader's finding afterwards.
    MTree probe;
    std::stringstream in(text);
    bool rooted = false;
    probe.readTree(in, rooted);
    return rooted;
}

} // namespace

void PhyloTree::restoreCheckpoint() {
    CheckpointFactory::restoreCheckpoint();
    startCheckpoint();
    std::string newick;
    // one whitespace-delimited word: the text holds taxon ids, never names
    if (getCheckpoint()->get("newick", newick)) {
        // The check comes before any reading, so an unsuitable text is reported while the current
        // tree is still intact. If the key is absent, the tree stays as it is.
        checkCheckpointTree(*getCheckpoint(), "newick", newick);
        if (rooted && !isSuperTree() && !newick_is_rooted(newick)) {
            // The text was saved before the model rooted this tree: asked for a root, the
            // reader would hang the root leaf on the top node as a fourth branch. The tree
            // is read as saved and rooted again, as the model had it.
            rooted = false;
            readTreeString(newick);
            convertToRooted();
        } else {
            readTreeString(newick);
        }
    }
    endCheckpoint();
}
