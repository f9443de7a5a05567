// Tree text of the likelihood tree: reading Newick text into a tree bound to the alignment and
// its buffers, the internal and topology strings it writes, random start trees, and the
// console progress meter it shares with the tree search.
#include <cfloat>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "model/modelsubst.h"
#include "tree/plain/mexttree.h"
#include "tree/phylotree.h"
#include "utils/gzstream.h"
#include "utils/progress.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

// Whether the run needs node splits after every re-read.
bool needs_node_splits(const Params &settings, bool with_adaptive) {
    // Adaptive perturbation counts only for readTreeString, which passes true; fss_switch asks for
    // splits after readTreeStringSeqName as well.
    return settings.fss_switch || (with_adaptive && settings.adaptive_perturbation);
}
} // namespace

// Reads one tree, drops the taxa listed in removed_seq_names, then splices out nodes left with two
// branches. Taxa go first, because removing a leaf can itself leave such a node.
void PhyloTree::readTree(std::istream &in, bool &is_rooted) {
    MTree::readTree(in, is_rooted);
    current_it = current_it_back = nullptr;
    if (!removed_seq_names.empty())
        removeTaxa(removed_seq_names);
    // nodes of degree two never meet the kernels: their two branches become one
    NodeVector inner;
    // The nodes are gathered before the loop, so deleting one does not disturb a walk in progress.
    getInternalNodes(inner);
    bool removed = false;
    for (Node *node : inner) {
        if (node->degree() != 2)
            continue;
        // Both ends and the summed length are taken before anything is rewired. With branches of
        // 0.1 and 0.2 around the node, a and b become direct neighbours at 0.3. In a chain of such
        // nodes the next one already sees its new neighbour, so the lengths keep adding up.
        Node *a = node->neighbors[0]->node, *b = node->neighbors[1]->node;
        double length = node->neighbors[0]->length + node->neighbors[1]->length;
        a->updateNeighbor(node, b, length);
        b->updateNeighbor(node, a, length);
        delete node;
        removed = true;
        if (verbose_mode >= VB_MED)
            std::cout << "Node of degree 2 collapsed" << std::endl;
    }
    if (removed)
        initializeTree();
    // Directions come last, since a splice replaces the branches they describe.
    if (rooted)
        computeBranchDirection();
}

// Unlike the stream reader, this one neither drops removed taxa nor splices out nodes of degree
// two.
void PhyloTree::readTree(const char *infile, bool &is_rooted, int tree_line_index) {
    MTree::readTree(infile, is_rooted, tree_line_index);
    current_it = current_it_back = nullptr;
    if (rooted && root)
        computeBranchDirection();
}

// Shared last step of the string readers. The score drops to -DBL_MAX, below any finite
// log-likelihood, so that the old tree's score is not taken for the new one's. Buffers are set up
// only once a model exists.
void PhyloTree::prepareAfterRead(bool with_adaptive_splits) {
    setRootNode(likelihoodSettings().root);
    curScore = -DBL_MAX;
    if (model)
        initializeAllPartialLh();
    if (needs_node_splits(likelihoodSettings(), with_adaptive_splits))
        buildNodeSplit();
    current_it = current_it_back = nullptr;
}

void PhyloTree::readTreeKeepingRoot(std::istream &in) {
    freeNode();
    if (rooted) {
        // a rooted tree stays rooted whatever the text says
        rooted = false;
        // The reader reports through this reference whether the text was rooted. Clearing it first
        // lets the next test tell an unrooted text, which needs a root added, from one that
        // brought its own.
        readTree(in, rooted);
        if (!rooted)
            convertToRooted();
    } else {
        readTree(in, rooted);
    }
    // Leaves are tied to the alignment by sequence name here, whereas readTreeString expects
    // sequence numbers.
    setAlignment(aln);
}

// Counterpart of getTreeString: the leaf labels must be sequence numbers, which assignLeafNames
// turns back into names.
void PhyloTree::readTreeString(const std::string &tree_string) {
    std::stringstream str(tree_string);
    // Saved now because the read overwrites rooted.
    const bool was_rooted = rooted;
    freeNode();
    // the overriding reader: the kernels never meet a node of degree two
    PhyloTree::readTree(str, rooted);
    assignLeafNames();
    stayUnrootedUnderModel(was_rooted);
    prepareAfterRead(true);
}

// Removes a root only if the text introduced it and the model is reversible. A tree that was
// rooted before, or one without a model, keeps its root.
void PhyloTree::stayUnrootedUnderModel(bool was_rooted) {
    if (!was_rooted && rooted && model && model->isReversible())
        convertToUnrooted();
}

void PhyloTree::readTreeStringSeqName(const std::string &tree_string) {
    std::stringstream str(tree_string);
    readTreeKeepingRoot(str);
    prepareAfterRead(false);
}

void PhyloTree::readTreeFile(const std::string &file_name) {
    igzstream str(file_name.c_str());
    if (!str.is_open())
        outError("Cannot open tree file " + file_name);
    readTreeKeepingRoot(str);
    clearAllPartialLH();
    // what follows the tree is read too, so that damage there (a NUL byte) is seen
    if (!finish_reading(str))
        outError("Cannot read tree file " + file_name);
    current_it = current_it_back = nullptr;
}

// Restores a tree saved with numbered leaves. Rewinding first lets the same stream serve several
// rollbacks. curScore is not set here, so the caller has to restore the matching score.
void PhyloTree::rollBack(std::istream &best_tree_string) {
    best_tree_string.seekg(0, std::ios::beg);
    freeNode();
    readTree(best_tree_string, rooted);
    assignLeafNames();
    initializeAllPartialLh();
    clearAllPartialLH();
}

void PhyloTree::copyTree(MTree *tree, std::string &taxa_set) {
    MTree::copyTree(tree, taxa_set);
    if (rooted)
        computeBranchDirection();
    if (aln)
        setAlignment(aln);
}

// Turns numeric labels into ids and names, walking from the root when no node is given: label "17"
// gives id 17 and the name of sequence 17. The root leaf of a rooted tree has no sequence, so it
// takes ROOT_NAME and must hold the last id, leafNum - 1.
void PhyloTree::assignLeafNames(Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->isLeaf()) {
        if (rooted && node == root) {
            ASSERT(node->id == leafNum - 1);
            node->name = ROOT_NAME;
        } else {
            node->id = static_cast<int>(std::strtol(node->name.c_str(), nullptr, 10));
            ASSERT(node->id >= 0 && node->id < leafNum);
            node->name = aln->getSeqName(node->id);
        }
    }
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            assignLeafNames(nei->node, node);
}

std::string PhyloTree::getTreeString() {
    std::stringstream tree_stream;
    setRootNode(likelihoodSettings().root);
    // A fixed root and sorted taxa keep the text from depending on how the tree is laid out in
    // memory; the ids make it readable by readTreeString.
    printTree(tree_stream, WT_TAXON_ID + WT_BR_LEN + WT_SORT_TAXA);
    return tree_stream.str();
}

// With lengths the text is the same as getTreeString's; without them the taxon ids are left out
// too.
std::string PhyloTree::getTopologyString(bool printBranchLength) {
    std::stringstream tree_stream;
    setRootNode(likelihoodSettings().root);
    printTree(tree_stream, printBranchLength ? WT_TAXON_ID + WT_BR_LEN + WT_SORT_TAXA : WT_SORT_TAXA);
    return tree_stream.str();
}

void PhyloTree::generateRandomTree(TreeGenType tree_type) {
    bool constrained = !constraintTree.empty();
    if (constrained && tree_type != YULE_HARDING)
        outError("Only Yule-Harding ramdom tree supported with constraint tree");
    if (tree_type == CIRCULAR_SPLIT_GRAPH || tree_type == TAXA_SET)
        outError("Random trees of shape " + convertIntToString(tree_type) + " cannot be generated");
    ASSERT(aln);
    // the generators take the whole settings record
    Params &settings = settingsSource();
    int orig_size = settings.sub_size;
    // sub_size tells the generators how many taxa to make. It belongs to the shared settings, so
    // the old value is put back once the tree is built.
    settings.sub_size = aln->getNSeq();
    MExtTree ext_tree;
    if (constrained) {
        StrVector names = aln->getSeqNames();
        // The constrained generator receives the names itself, so only the other branch has to
        // label its leaves.
        ext_tree.generateConstrainedYuleHarding(settings, &constraintTree, names);
    } else {
        switch (tree_type) {
        case YULE_HARDING:
            ext_tree.generateYuleHarding(settings);
            break;
        case UNIFORM_TREE:
            ext_tree.generateUniform(settings);
            break;
        case CATERPILLAR_TREE:
            ext_tree.generateCaterpillar(settings);
            break;
        case BALANCED_TREE:
            ext_tree.generateBalanced(settings);
            break;
        case BIRTH_DEATH_TREE:
            ext_tree.generateBirthDeath(settings);
            break;
        case STAR_TREE:
            ext_tree.generateStarTree(settings);
            break;
        default:
            break;
        }
        NodeVector taxa;
        ext_tree.getTaxa(taxa);
        ASSERT(taxa.size() == static_cast<size_t>(aln->getNSeq()));
        // A generated leaf id serves as the index of its sequence in the alignment.
        for (Node *taxon : taxa)
            taxon->name = aln->getSeqName(taxon->id);
    }
    settings.sub_size = orig_size;
    std::stringstream str;
    // Printed without taxon ids, since readTreeStringSeqName matches leaves by name.
    ext_tree.printTree(str, WT_BR_LEN);
    // the alignment's names, however long
    ProgramMadeText own_text;
    readTreeStringSeqName(str.str());
}

// ---------------------------------------------------------------- progress

void PhyloTree::initProgress(double size, std::string name, const char *verb, const char *noun) {
    if (progress_depth++ == 0)
        progress = new progress_display(size, name, verb, noun);
}

void PhyloTree::trackProgress(double amount) {
    // Amounts from nested work are dropped, as they are measured on another scale. While
    // testNumThreads counts thread numbers at depth 1, a step that opens its own progress at depth
    // 2 does not move the meter.
    if (progress_depth == 1 && progress)
        (*progress) += amount;
}

void PhyloTree::hideProgress() {
    if (progress_depth > 0 && progress)
        progress->hide();
}

void PhyloTree::showProgress() {
    if (progress_depth > 0 && progress)
        progress->show();
}

void PhyloTree::doneProgress() {
    // Only the call that brings the depth back to zero finishes and frees the display; clearing
    // the pointer lets a later initProgress start afresh.
    if (--progress_depth == 0 && progress) {
        progress->done();
        delete progress;
        progress = nullptr;
    }
}

void PhyloTree::writeBranches(std::ostream &) { outError("Please only use this feature with partition model"); }
