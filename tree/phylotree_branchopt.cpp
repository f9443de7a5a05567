// Branch-length optimisation of the likelihood tree: one branch by Newton-Raphson on the
// derivatives of the log-likelihood (or by Brent's method), whole-tree passes that start at
// one end of the longest path, and the snapshots that undo a pass that made the tree worse.
#include <cfloat>
#include <cmath>
#include <iostream>
#include <vector>

#include "model/modelsubst.h"
#include "tree/branchrecords.h"
#include "tree/kernels/kernelloopstats.h"
#include "tree/phylotree.h"
#include "utils/spinteam.h"
#include "utils/tools.h"

namespace {

void set_branch_length(PhyloNeighbor *a, PhyloNeighbor *b, double length) {
    a->length = length;
    b->length = length;
}

// The index of the records of the tree whose whole-tree pass runs on this thread: within a pass
// the topology stays as it was indexed, so a changed length clears its stale records through
// the index instead of a walk of the tree.
struct BranchPass {
    const PhyloTree *tree = nullptr;
    BranchRecordIndex *index = nullptr;
};
thread_local BranchPass current_pass;

class BranchPassScope {
public:
    BranchPassScope(const PhyloTree *tree, BranchRecordIndex *index) : saved_(current_pass) {
        current_pass.tree = tree;
        current_pass.index = index;
    }
    ~BranchPassScope() { current_pass = saved_; }
    BranchPassScope(const BranchPassScope &) = delete;
    BranchPassScope &operator=(const BranchPassScope &) = delete;

private:
    BranchPass saved_;
};
// The root of a rooted tree slid along the path between two of its children: the sum of the
// two branch lengths kept, the objective the negative log-likelihood at the length of the first.
class RootSlide : public Optimization {
public:
    RootSlide(PhyloTree &tree, PhyloNode *top, PhyloNode *first, PhyloNode *second)
        : tree_(tree), top_(top), first_(first), second_(second),
          total_(top->findNeighbor(first)->length + top->findNeighbor(second)->length) {}
    double total() const { return total_; }
    double computeFunction(double first_length) override {
        setLength(first_, first_length);
        setLength(second_, total_ - first_length);
        return -tree_.computeLikelihoodBranch(top_->findNeighbor(first_), top_, true);
    }

private:
    void setLength(PhyloNode *child, double length) {
        PhyloNeighbor *down = top_->findNeighbor(child), *up = child->findNeighbor(top_);
        if (down->length == length)
            return;
        set_branch_length(down, up, length);
        top_->clearReversePartialLh(child);
        child->clearReversePartialLh(top_);
    }
    PhyloTree &tree_;
    PhyloNode *top_, *first_, *second_;
    double total_;
};
} // namespace

double PhyloTree::computeFunction(double value) {
    if (scaling_mode) {
        // the whole tree scaled by value / applied_scaling
        if (value != applied_scaling) {
            scaleLength(value / applied_scaling);
            applied_scaling = value;
            clearAllPartialLH();
        }
        return -computeLikelihood();
    }
    set_branch_length(current_it, current_it_back, value);
    return -computeLikelihoodBranch(current_it, static_cast<PhyloNode *>(current_it_back->node), true);
}

void PhyloTree::computeFuncDerv(double value, double &df, double &ddf) {
    set_branch_length(current_it, current_it_back, value);
    computeLikelihoodDerv(current_it, static_cast<PhyloNode *>(current_it_back->node), &df, &ddf);
    df = -df;
    ddf = -ddf;
}

int PhyloTree::branchSolveTeam() {
    if (num_threads <= 1 || !held_branch_solves || !aln)
        return 1;
    // a derivative call from the buffer: about three multiply-adds per value
    const double work = static_cast<double>(getAlnNPattern()) * static_cast<double>(getNumLikelihoodClasses()) *
                        static_cast<double>(aln->num_states) * 3.0;
    return KernelTeamClock::base(num_threads, thread_work_threshold, work);
}

void PhyloTree::optimizeOneBranch(PhyloNode *node1, PhyloNode *node2, bool clearLH, int maxNRStep) {
    if (rooted && (node1 == root || node2 == root))
        return;
    current_it = node1->findNeighbor(node2);
    ASSERT(current_it);
    current_it_back = node2->findNeighbor(node1);
    ASSERT(current_it_back);
    double current_len = current_it->length;
    ASSERT(current_len >= 0.0);
    theta_computed = false;
    const Params &settings = likelihoodSettings();
    double min_len = settings.min_branch_length, max_len = settings.max_branch_length;
    const double accuracy = min_len;
    double new_len = current_len;
    bool brent = !newton_branch_opt;
    if (newton_branch_opt) {
        bool newton_failed = false;
        double d2l;
        // one dispatch of the team for the whole solve: its loops are too short for one each
        HeldTeam::run(branchSolveTeam(), [&] {
            newton_failed = !tryMinimizeNewton(min_len, current_len, max_len, accuracy, d2l, maxNRStep, new_len);
        });
        if (newton_failed) {
            // derivatives that are not finite: the branch is refitted by Brent's method
            set_branch_length(current_it, current_it_back, current_len);
            theta_computed = false;
            brent = true;
        } else {
            if (verbose_mode >= VB_DEBUG)
                std::cout << "minimizeNewton logl: " << computeLikelihoodFromBuffer() << std::endl;
            if (new_len > 0.95 * max_len && !isSuperTree()) {
                double new_lh = computeLikelihoodFromBuffer();
                set_branch_length(current_it, current_it_back, current_len);
                double old_lh = computeLikelihoodFromBuffer();
                if (old_lh > new_lh)
                    new_len = current_len;
            } else if (new_len > min_len && new_len < min_len + 2.0 * accuracy) {
                // Towards an optimum at the lower bound the search halves its bracket and stops
                // once the half is below its accuracy, anywhere up to two accuracies above the
                // bound: such a branch ended at about twice -blmin, pass after pass. The bound
                // itself is taken when the likelihood is higher there.
                double new_lh = computeLikelihoodFromBuffer();
                set_branch_length(current_it, current_it_back, min_len);
                double bound_lh = computeLikelihoodFromBuffer();
                if (bound_lh > new_lh)
                    new_len = min_len;
            }
        }
    }
    if (brent) {
        double negative_lh, ferror;
        new_len = minimizeOneDimen(min_len, current_len, max_len, min_len, &negative_lh, &ferror);
        if (verbose_mode >= VB_MAX)
            std::cout << "minimizeBrent logl: " << -negative_lh << std::endl;
    }
    set_branch_length(current_it, current_it_back, new_len);
    if (clearLH && new_len != current_len) {
        const bool indexed = current_pass.tree == this && current_pass.index->clearTowardBranch(node1, node2);
        if (!indexed) {
            node1->clearReversePartialLh(node2);
            node2->clearReversePartialLh(node1);
        }
    }
}

double PhyloTree::optimizeChildBranches(PhyloNode *node, PhyloNode *dad) {
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            optimizeOneBranch(node, static_cast<PhyloNode *>(nei->node), true, 100);
    return computeLikelihoodFromBuffer();
}

void PhyloTree::optimizeAllBranches(PhyloNode *node, PhyloNode *dad, int maxNRStep) {
    if (!node)
        node = static_cast<PhyloNode *>(root);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            optimizeAllBranches(static_cast<PhyloNode *>(nei->node), node, maxNRStep);
    if (dad)
        optimizeOneBranch(node, dad, true, maxNRStep);
}

// Under a non-reversible model the likelihood depends on where the root sits on the path
// between two of its children, but hardly on that position against the sum of their lengths:
// along that ridge one branch at a time creeps (each fit undoes most of the other's), and a
// pass stops on its small gain far from the optimum. So the root is slid along the path with
// the sum kept (Brent's method on the likelihood), then each branch below it is fitted alone,
// in rounds until a round gains at most `tolerance`.
void PhyloTree::optimizeRootBranches(double tolerance) {
    if (!rooted || !root || !model || model->isReversible() || isSuperTree() || isMixlen())
        return;
    PhyloNode *top = static_cast<PhyloNode *>(root->neighbors[0]->node);
    std::vector<PhyloNode *> children;
    for (Neighbor *nei : top->neighbors)
        if (nei->node != root)
            children.push_back(static_cast<PhyloNode *>(nei->node));
    if (children.size() < 2)
        return;
    const Params &settings = likelihoodSettings();
    const double min_len = settings.min_branch_length;
    const int max_rounds = 50;
    double tree_lh = computeLikelihoodBranch(top->findNeighbor(children[0]), top, true);
    for (int round = 0; round < max_rounds; round++) {
        for (size_t i = 0; i < children.size(); i++)
            for (size_t j = i + 1; j < children.size(); j++) {
                RootSlide slide(*this, top, children[i], children[j]);
                if (!(slide.total() > 2.0 * min_len))
                    continue;
                const double start = top->findNeighbor(children[i])->length;
                double negative_lh, ferror;
                const double best = slide.minimizeOneDimen(min_len, start, slide.total() - min_len, min_len,
                                                           &negative_lh, &ferror);
                slide.computeFunction(best);
            }
        for (PhyloNode *child : children)
            optimizeOneBranch(top, child, true, 100);
        const double new_lh = computeLikelihoodFromBuffer();
        if (verbose_mode >= VB_MAX) {
            hideProgress();
            std::cout << "Root branches round " << round + 1 << ": " << new_lh << std::endl;
            showProgress();
        }
        if (!(new_lh > tree_lh + tolerance))
            break;
        tree_lh = new_lh;
    }
}

void PhyloTree::computeBestTraversal(NodeVector &nodes, NodeVector &nodes2) {
    Node *farthest = findFarthestLeaf();
    findFarthestLeaf(farthest);
    if (verbose_mode >= VB_MAX)
        std::cout << "Tree diameter: " << farthest->height << std::endl;
    getPreOrderBranches(nodes, nodes2, farthest);
}

double PhyloTree::optimizeAllBranches(int my_iterations, double tolerance, int maxNRStep) {
    if (verbose_mode >= VB_MAX)
        std::cout << "Optimizing branch lengths (max " << my_iterations << " loops)..." << std::endl;
    NodeVector nodes, nodes2;
    computeBestTraversal(nodes, nodes2);
    PhyloNeighbor *first = static_cast<PhyloNode *>(nodes[0])->findNeighbor(nodes2[0]);
    double tree_lh = computeLikelihoodBranch(first, static_cast<PhyloNode *>(nodes[0]), true);
    if (verbose_mode >= VB_MAX) {
        hideProgress();
        std::cout << "Initial tree log-likelihood: " << tree_lh << std::endl;
        showProgress();
    }
    if (my_iterations < 1) {
        curScore = tree_lh;
        return tree_lh;
    }
    DoubleVector lenvec;
    BranchRecordIndex index;
    const bool indexed = index.build(static_cast<PhyloNode *>(root));
    BranchPassScope pass(indexed ? this : nullptr, &index);
    KERNEL_LOOP_PASS_SCOPE;
    // one dispatch of the team for the whole pass: the partial likelihoods brought up to date
    // between branches run in the same members' packets as the solves
    double result = tree_lh;
    HeldTeam::run(branchSolveTeam(), [&] {
        for (int i = 1;; i++) {
            saveBranchLengths(lenvec);
            for (size_t j = 0; j < nodes.size(); j++) {
                optimizeOneBranch(static_cast<PhyloNode *>(nodes[j]), static_cast<PhyloNode *>(nodes2[j]), true, 100);
                if (verbose_mode >= VB_MAX) {
                    hideProgress();
                    std::cout << "Branch " << nodes[j]->id << " " << nodes2[j]->id << ": "
                              << computeLikelihoodFromBuffer() << std::endl;
                    showProgress();
                }
            }
            optimizeRootBranches(0.01 * tolerance);
            double new_tree_lh = computeLikelihoodFromBuffer();
            if (verbose_mode >= VB_MAX) {
                hideProgress();
                std::cout << "Likelihood after iteration " << i << " : " << new_tree_lh << std::endl;
                showProgress();
            }
            if (new_tree_lh < tree_lh - 0.1 * tolerance) {
                if (verbose_mode >= VB_MED) {
                    hideProgress();
                    std::cout << "NOTE: Restoring branch lengths as tree log-likelihood decreases after branch length "
                                 "optimization: "
                              << tree_lh << " -> " << new_tree_lh << std::endl;
                    showProgress();
                }
                clearAllPartialLH();
                restoreBranchLengths(lenvec);
                double max_delta_lh = aln->seq_type == PML::SEQ_POMO ? 3.0 : 1.0;
                // the score of the tree is not this pass's business on the undo path
                double saved_score = curScore;
                new_tree_lh = computeLikelihood();
                curScore = saved_score;
                if (std::fabs(new_tree_lh - tree_lh) > max_delta_lh) {
                    hideProgress();
                    printTree(std::cout, WT_BR_LEN | WT_NEWLINE);
                    std::cout << "new_tree_lh: " << new_tree_lh << "   tree_lh: " << tree_lh << std::endl;
                    showProgress();
                }
                if (!(tree_lh - new_tree_lh < max_delta_lh))
                    // keep the better (restored) lengths, say so once and go on
                    outWarning("Check tree_lh-new_tree_lh < max_delta_lh failed after restoring branch lengths: " +
                               convertDoubleToString(tree_lh) + " vs " + convertDoubleToString(new_tree_lh));
                result = new_tree_lh;
                return;
            }
            if (new_tree_lh >= tree_lh && new_tree_lh <= tree_lh + tolerance) {
                curScore = new_tree_lh;
                result = new_tree_lh;
                return;
            }
            if (i >= my_iterations) {
                curScore = new_tree_lh;
                result = new_tree_lh;
                return;
            }
            tree_lh = new_tree_lh;
        }
    });
    return result;
}

void PhyloTree::saveBranchLengths(DoubleVector &lenvec, int startid, PhyloNode *node, PhyloNode *dad) {
    int mix = getMixlen();
    if (!node) {
        node = static_cast<PhyloNode *>(root);
        ASSERT(branchNum == nodeNum - 1);
        if (lenvec.empty())
            lenvec.resize(startid + static_cast<size_t>(branchNum) * mix);
    }
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        nei->getLength(lenvec, startid + nei->id * mix);
        saveBranchLengths(lenvec, startid, static_cast<PhyloNode *>(nei->node), node);
    }
}

void PhyloTree::restoreBranchLengths(DoubleVector &lenvec, int startid, PhyloNode *node, PhyloNode *dad) {
    int mix = getMixlen();
    if (!node) {
        node = static_cast<PhyloNode *>(root);
        ASSERT(!lenvec.empty());
    }
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        nei->setLength(lenvec, startid + nei->id * mix, mix);
        nei->node->findNeighbor(node)->setLength(lenvec, startid + nei->id * mix, mix);
        restoreBranchLengths(lenvec, startid, static_cast<PhyloNode *>(nei->node), node);
    }
}

int PhyloTree::getNBranchParameters(int brlen_type) {
    const Params &settings = likelihoodSettings();
    if (settings.fixed_branch_length != 0 || brlen_type == 1)
        return 0;
    if (brlen_type != 0)
        return brlen_type == 2 ? 1 : 0;
    int count = branchNum;
    if (rooted) {
        count--;
        if (model && model->isReversible())
            count--;
    }
    return count;
}

Node *findFirstFarLeaf(Node *node, Node *dad) {
    while (!node->isLeaf() || !dad) {
        Node *next = nullptr;
        for (Neighbor *nei : node->neighbors)
            if (nei->node != dad) {
                next = nei->node;
                break;
            }
        if (!next)
            return node;
        dad = node;
        node = next;
    }
    return node;
}

// The FunDi proportion and one branch length.
int PhyloTree::getNDim() { return 2; }

// ---------------------------------------------------------------- stepwise addition by ML

namespace {

// Hangs added (an inner node holding only its leaf) on the branch dad-node, both halves of
// the branch's length.
void insert_on_branch(PhyloNode *added, PhyloNode *node, PhyloNode *dad) {
    const double half = dad->findNeighbor(node)->length / 2;
    dad->updateNeighbor(node, added, half);
    node->updateNeighbor(dad, added, half);
    added->addNeighbor(dad, half);
    added->addNeighbor(node, half);
}

// Takes added off the branch dad-node again and gives the branch its length back.
void remove_from_branch(PhyloNode *added, PhyloNode *node, PhyloNode *dad, double length) {
    dad->updateNeighbor(added, node, length);
    node->updateNeighbor(added, dad, length);
    for (auto it = added->neighbors.begin(); it != added->neighbors.end();) {
        if ((*it)->node == node || (*it)->node == dad) {
            delete *it;
            it = added->neighbors.erase(it);
        } else {
            ++it;
        }
    }
}

// After a change of topology: node and branch ids in walk order, vectors handed out again
// (allocated when the storage was released), nothing computed.
void renumber_and_rehand_storage(PhyloTree &tree) {
    tree.initializeTree();
    tree.initializeAllPartialLh();
    tree.clearAllPartialLH();
}

} // namespace

double PhyloTree::addTaxonML(PhyloNode *added_node, PhyloNode *&target_node, PhyloNode *&target_dad, PhyloNode *node,
                             PhyloNode *dad) {
    double best = -DBL_MAX;
    if (dad) {
        const double length = dad->findNeighbor(node)->length;
        insert_on_branch(added_node, node, dad);
        renumber_and_rehand_storage(*this);
        const double score = optimizeChildBranches(added_node, nullptr);
        remove_from_branch(added_node, node, dad, length);
        if (score > best) {
            best = score;
            target_node = node;
            target_dad = dad;
        }
    }
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        PhyloNode *child_node = nullptr, *child_dad = nullptr;
        const double score = addTaxonML(added_node, child_node, child_dad, static_cast<PhyloNode *>(nei->node), node);
        if (score > best) {
            best = score;
            target_node = child_node;
            target_dad = child_dad;
        }
    }
    return best;
}

double PhyloTree::growTreeML(Alignment *alignment) {
    std::cout << "Stepwise addition using ML..." << std::endl;
    const int size = alignment->getNSeq();
    if (size < 3)
        outError("Number of taxa must be greater than 2.");
    deleteAllPartialLh();
    freeNode();
    aln = alignment;
    rooted = false;
    // a star of the first three sequences
    PhyloNode *center = static_cast<PhyloNode *>(newNode(size));
    for (int seq = 0; seq < 3; seq++) {
        std::cout << "Add " << aln->getSeqName(seq) << " to the tree" << std::endl;
        Node *leaf = newNode(seq, aln->getSeqName(seq).c_str());
        leaf->addNeighbor(center, 1.0);
        center->addNeighbor(leaf, 1.0);
        if (seq == 0)
            root = leaf;
    }
    leafNum = 3;
    renumber_and_rehand_storage(*this);
    double logl = optimizeAllBranches(100, 0.001, 100);
    for (int seq = 3; seq < size; seq++) {
        std::cout << "Add " << aln->getSeqName(seq) << " to the tree" << std::endl;
        PhyloNode *leaf = static_cast<PhyloNode *>(newNode(seq, aln->getSeqName(seq).c_str()));
        PhyloNode *added = static_cast<PhyloNode *>(newNode(size + seq));
        leaf->addNeighbor(added, 1.0);
        added->addNeighbor(leaf, 1.0);
        leafNum = seq + 1;
        // storage for the tree with the new taxon in it, handed out again on every trial
        deleteAllPartialLh();
        PhyloNode *target_node = nullptr, *target_dad = nullptr;
        addTaxonML(added, target_node, target_dad, static_cast<PhyloNode *>(root->neighbors[0]->node),
                   static_cast<PhyloNode *>(root));
        ASSERT(target_node && target_dad);
        insert_on_branch(added, target_node, target_dad);
        renumber_and_rehand_storage(*this);
        logl = optimizeAllBranches(100, 0.001, 100);
    }
    return logl;
}
