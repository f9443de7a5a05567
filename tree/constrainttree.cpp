/*
 * Keeps a constraint tree in two forms, the tree itself and a map of its nontrivial splits, and
 * tests whether branches of other trees agree with it. Both readConstraint overloads and
 * removeTaxa end in initFromTree, which rebuilds the name index and the split map, so the two
 * forms must change together. The isCompatible overloads for a tree, an NNI move and a branch
 * gather the taxon names on either side and pass them to the overload that compares splits. An
 * empty map constrains nothing.
 */
#include "tree/constrainttree.h"

#include <iostream>
#include <memory>
#include <unordered_set>
#include <vector>

#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/tools.h"
#include "tree/plain/splitgraph.h"

ConstraintTree::ConstraintTree() : MTree(), SplitIntMap() {}

ConstraintTree::~ConstraintTree() { releaseSplits(); }

// The map is emptied before the splits are deleted, because they are its keys and it must not be
// left holding freed ones.
void ConstraintTree::releaseSplits() {
    std::vector<Split *> owned;
    owned.reserve(SplitIntMap::size());
    for (auto &entry : static_cast<SplitIntMap &>(*this))
        owned.push_back(entry.first);
    SplitIntMap::clear();
    for (Split *sp : owned)
        delete sp;
}

void ConstraintTree::readConstraint(const char *constraint_file, StrVector &all_taxa) {
    if (root)
        freeNode();
    root = nullptr;
    bool is_rooted = false;
    MTree::init(constraint_file, is_rooted);
    initFromTree();
    std::unordered_set<std::string> known(all_taxa.begin(), all_taxa.end());
    StrVector names;
    getTaxaName(names);
    bool bad = false;
    // Each unknown name is reported before the final error, so one run shows them all.
    for (std::string &name : names)
        if (!known.count(name)) {
            outError("Taxon " + name + " in constraint tree does not appear in full tree", false);
            bad = true;
        }
    if (bad)
        outError("Bad constraint tree (see above)");
}

void ConstraintTree::readConstraint(MTree &src_tree) {
    copyTree(&src_tree);
    if (rooted) {
        if (verbose_mode >= VB_MED)
            std::cout << "Converting rooted constraint tree to unrooted" << std::endl;
        convertToUnrooted();
    }
    initFromTree();
}

// Nodes are collected first, since deleting them inside the walk would break it. Neighbors are
// read afresh for each node, so a chain A-x-y-B first becomes A-y-B and then A-B.
int ConstraintTree::removeDegreeTwoNodes() {
    NodeVector joined;
    walk_subtree(root, nullptr, [&](Node *node, Node *, Neighbor *) {
        if (node->degree() == 2)
            joined.push_back(node);
    });
    for (Node *node : joined) {
        Node *first = node->neighbors[0]->node;
        Node *second = node->neighbors[1]->node;
        double length = join_branch_lengths(node->neighbors[0]->length, node->neighbors[1]->length);
        first->updateNeighbor(node, second, length);
        second->updateNeighbor(node, first, length);
        deleteNodeAndSplits(node);
        if (verbose_mode >= VB_MED)
            std::cout << "Node of degree 2 collapsed" << std::endl;
    }
    return static_cast<int>(joined.size());
}

void ConstraintTree::initFromTree() {
    // the extra root leaf of a rooted tree is no taxon
    int taxa = leafNum - (rooted ? 1 : 0);
    if (taxa < 4)
        outError("Constraint tree must contain at least 4 taxa");
    if (rooted) {
        outWarning("Rooted constraint tree will be treated as unrooted tree");
        convertToUnrooted();
    }
    if (removeDegreeTwoNodes() > 0)
        initializeTree();

    // A name's position here is its taxon number in the splits, so it must agree with the
    // numbering convertSplits uses.
    taxname_index.clear();
    StrVector names;
    getTaxaName(names);
    for (size_t i = 0; i < names.size(); i++)
        taxname_index[names[i]] = static_cast<int>(i);

    SplitGraph splits;
    Split all_taxa(leafNum);
    convertSplits(splits, &all_taxa, static_cast<NodeVector *>(nullptr));
    releaseSplits();
    for (Split *sp : splits) {
        // Splits with fewer than two taxa on a side fit every tree. With 6 leaves, only sizes 2 to
        // 4 are kept.
        int count = sp->countTaxa();
        if (count < 2 || count > leafNum - 2)
            continue;
        Split *stored = new Split(*sp);
        // Both sides describe the same split, so the side with taxon 0 is stored: among 5 taxa,
        // {3,4} becomes {0,1,2}. Lookups rely on this form.
        if (!stored->containTaxon(0))
            stored->invert();
        if (findSplit(stored)) {
            delete stored;
            continue;
        }
        insertSplit(stored, 1);
    }
}

// Names outside the constraint tree and repeated names are skipped, so for a split that starts
// empty, count is its number of taxa.
void ConstraintTree::namesToSplit(StrVector &names, Split &split, int &count) {
    count = 0;
    for (std::string &name : names) {
        auto it = taxname_index.find(name);
        if (it == taxname_index.end() || split.containTaxon(it->second))
            continue;
        split.addTaxon(it->second);
        count++;
    }
}

// The lists are the two sides of one branch and must not share a taxon. The map must not be empty,
// which the other overloads check before calling.
bool ConstraintTree::isCompatible(StrVector &taxa1, StrVector &taxa2) {
    ASSERT(!empty());
    if (taxa1.size() <= 1 || taxa2.size() <= 1)
        return true;
    Split split1(leafNum), split2(leafNum);
    int count1, count2;
    namesToSplit(taxa1, split1, count1);
    if (count1 < 2)
        return true;
    namesToSplit(taxa2, split2, count2);
    if (count2 < 2)
        return true;
    // When the sides cover all constraint taxa they are complements, and the one with taxon 0 can
    // be looked up directly. A stored split agrees with the rest because all come from one tree;
    // otherwise each is compared.
    if (count1 + count2 == leafNum) {
        Split *key = split1.containTaxon(0) ? &split1 : &split2;
        if (findSplit(key))
            return true;
        for (auto &entry : static_cast<SplitIntMap &>(*this))
            if (!entry.first->compatible(split1))
                return false;
        return true;
    }
    // Some constraint taxa are absent, so both splits are reduced to the taxa present before
    // comparing. With {0,1,2} stored out of 5 taxa, sides {0,3} and {1,4} reduce it to {0,1}
    // against {3,4}, which conflicts.
    ASSERT(count1 + count2 < leafNum);
    Split both(split1);
    both += split2;
    std::unique_ptr<Split> sub1(split1.extractSubSplit(both));
    for (auto &entry : static_cast<SplitIntMap &>(*this)) {
        std::unique_ptr<Split> sub(entry.first->extractSubSplit(both));
        if (!sub->compatible(*sub1))
            return false;
    }
    return true;
}

bool ConstraintTree::isCompatible(MTree *tree) {
    if (empty())
        return true;
    NodeVector nodes1, nodes2;
    tree->generateNNIBraches(nodes1, nodes2);
    for (size_t i = 0; i < nodes1.size(); i++) {
        StrVector taxa1, taxa2;
        tree->getUnorderedTaxaName(taxa1, nodes1[i], nodes2[i]);
        tree->getUnorderedTaxaName(taxa2, nodes2[i], nodes1[i]);
        if (!isCompatible(taxa1, taxa2))
            return false;
    }
    return true;
}

// Judges the move without applying it. Only the central branch gets a new split, so one test is
// enough: if node1 holds A and B, node2 holds C and D, and B and C are exchanged, {A,C} against
// {B,D} is tested.
bool ConstraintTree::isCompatible(NNIMove &move) {
    if (empty())
        return true;
    Node *node1 = move.node1;
    Node *node2 = move.node2;
    Node *leaving1 = (*move.node1Nei_it)->node;
    Node *leaving2 = (*move.node2Nei_it)->node;
    // each end keeps its subtrees other than the one it gives away and receives the other's
    StrVector taxa1, taxa2;
    for (Neighbor *nei : node1->neighbors)
        if (nei->node != node2 && nei->node != leaving1)
            getUnorderedTaxaName(taxa1, nei->node, node1);
    getUnorderedTaxaName(taxa1, leaving2, node2);
    for (Neighbor *nei : node2->neighbors)
        if (nei->node != node1 && nei->node != leaving2)
            getUnorderedTaxaName(taxa2, nei->node, node2);
    getUnorderedTaxaName(taxa2, leaving1, node1);
    return isCompatible(taxa1, taxa2);
}

bool ConstraintTree::isCompatible(Node *node1, Node *node2) {
    if (empty())
        return true;
    StrVector taxa1, taxa2;
    getUnorderedTaxaName(taxa1, node1, node2);
    getUnorderedTaxaName(taxa2, node2, node1);
    return isCompatible(taxa1, taxa2);
}

int ConstraintTree::removeTaxa(StrVector &names) {
    if (names.empty() || !root)
        return 0;
    int removed = MTree::removeTaxa(names);
    if (removed == 0)
        return 0;
    // Removal changes the leaf count and taxon numbers, so the index and splits are rebuilt; fewer
    // than 4 remaining taxa raise the error there.
    initFromTree();
    return removed;
}
