// Identical sequences: set aside before an analysis and put back next to their twins after it;
// stable nearly identical pairs collapsed and restored; inner nodes labelled with the share of
// sites at which their clade's sequences agree.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tree/phylotree.h"
#include "utils/tools.h"

// Takes leaves out of the tree and puts them back later, and labels clades with an agreement
// percentage. Exact duplicates travel through the parallel members removed_seq_names and
// twin_seq_names, filled by removeIdenticalSeqs and read by reinsertIdenticalSeqs. Close pairs go
// through lists the caller holds: collapseStableClade appends each leaf that deleteLeaf cuts off,
// and restoreStableClade hands them back to reinsertLeaf. Both ways of restoring take the full
// alignment from the caller. The labelling walk changes nothing but node names.
int PhyloTree::removeIdenticalSeqs(Params &params) {
    StrVector removed, twins;
    Alignment *reduced = aln->removeIdenticalSeq(params.root ? params.root : "", true, removed, twins);
    removed_seq_names.insert(removed_seq_names.end(), removed.begin(), removed.end());
    twin_seq_names.insert(twin_seq_names.end(), twins.begin(), twins.end());
    if (!removed.empty()) {
        std::cout << "NOTE: " << removed.size()
                  << " identical sequences (see below) will be ignored for subsequent analysis" << std::endl;
        // -fast switches the per-sequence notes off
        if (params.suppress_duplicate_sequence_warnings <= 0.0)
            for (size_t i = 0; i < removed.size(); i++)
                std::cout << "NOTE: " << removed[i] << " (identical to " << twins[i]
                          << ") is ignored but added at the end" << std::endl;
    }
    // The call can hand back aln itself, which must then survive. Otherwise the old alignment is
    // freed here, and a pointer kept to it elsewhere is dead.
    if (reduced != aln) {
        delete aln;
        aln = reduced;
    }
    if (!constraintTree.empty()) {
        int count = constraintTree.removeTaxa(removed);
        if (count > 0)
            std::cout << count << " taxa removed from constraint tree" << std::endl;
    }
    return static_cast<int>(removed.size());
}

void PhyloTree::reinsertIdenticalSeqs(Alignment *orig_aln) {
    if (removed_seq_names.empty())
        return;
    insertTaxa(removed_seq_names, twin_seq_names);
    setAlignment(orig_aln);
    // The likelihood vectors belong to the smaller tree and alignment, so none may be reused after
    // the switch.
    deleteAllPartialLh();
    clearAllPartialLH();
}

// Joins the two other neighbours of near_node directly, with the summed length: 0.1 and 0.2 become
// one branch of 0.3. Nothing is freed: leaf and near_node stay linked to each other as a detached
// pair, which reinsertLeaf needs.
void PhyloTree::deleteLeaf(Node *leaf) {
    Node *near_node = leaf->neighbors[0]->node;
    ASSERT(leaf->isLeaf() && near_node->degree() == 3);
    Node *node1 = nullptr, *node2 = nullptr;
    double length = 0.0;
    for (Neighbor *nei : near_node->neighbors) {
        if (nei->node == leaf)
            continue;
        (node1 ? node2 : node1) = nei->node;
        length += nei->length;
    }
    ASSERT(node1 && node2);
    Neighbor *to_node2 = node1->findNeighbor(near_node), *to_node1 = node2->findNeighbor(near_node);
    to_node2->node = node2;
    to_node2->length = length;
    to_node1->node = node1;
    to_node1->length = length;
}

void PhyloTree::reinsertLeaf(Node *leaf, Node *node, Node *dad) {
    const double min_length = likelihoodSettings().min_branch_length;
    // Read before the branch is rewired. The lower bound of twice the minimum leaves each half at
    // least min_length long.
    const double len = std::max(2.0 * min_length, node->findNeighbor(dad)->length);
    Node *near_node = leaf->neighbors[0]->node;
    bool first = true;
    // The two records that do not lead to the leaf still name the neighbours from the time of the
    // cut, so both are overwritten. The leaf's own branch keeps its length, but near_node now sits
    // in the middle of the branch, not at its former position.
    for (Neighbor *nei : near_node->neighbors) {
        if (nei->node == leaf)
            continue;
        nei->node = first ? node : dad;
        nei->length = len / 2;
        first = false;
    }
    node->updateNeighbor(dad, near_node, len / 2);
    dad->updateNeighbor(node, near_node, len / 2);
}

int PhyloTree::collapseStableClade(int min_support, NodeVector &pruned_taxa, StrVector &linked_name,
                                   double *&dist_mat) {
    const int n = leafNum;
    NodeVector taxa;
    getTaxa(taxa);
    std::vector<int> linked_taxid(static_cast<size_t>(n), -1);
    // At least four leaves stay, so a tree of four or fewer is left as it is. While the loop runs
    // five or more are present, hence a pair of sister leaves has an inner node as its third
    // neighbour.
    const int limit = n - 4;
    int pruned = 0;
    bool progress = true;
    // Removing one leaf of a pair can make the other the sister of a further leaf, so passes
    // repeat until one removes nothing.
    while (progress && pruned < limit) {
        progress = false;
        for (Node *taxon : taxa) {
            if (linked_taxid[taxon->id] >= 0)
                continue;
            Node *node = taxon->neighbors[0]->node;
            Node *adj_taxon = nullptr, *near_nei = nullptr;
            for (Neighbor *nei : node->neighbors) {
                if (nei->node == taxon)
                    continue;
                if (nei->node->isLeaf())
                    adj_taxon = nei->node;
                else
                    near_nei = nei->node;
            }
            if (!adj_taxon)
                continue;
            ASSERT(linked_taxid[adj_taxon->id] < 0);
            ASSERT(near_nei);
            // A pair goes if no inner branch at near_nei, the one to the pair included, has
            // support below min_support. With a weak branch it goes only if its distance is at
            // most 2e-6.
            bool weak = false;
            for (Neighbor *nei : near_nei->neighbors)
                if (!nei->node->isLeaf() && static_cast<PhyloNeighbor *>(nei)->alrt_support < min_support) {
                    weak = true;
                    break;
                }
            if (weak && dist_mat[taxon->id * n + adj_taxon->id] > 2e-6)
                continue;
            // the leaf with the longer terminal branch goes (taxon on a tie)
            Node *gone = taxon, *stays = adj_taxon;
            if (adj_taxon->neighbors[0]->length > taxon->neighbors[0]->length)
                std::swap(gone, stays);
            deleteLeaf(gone);
            linked_taxid[gone->id] = stays->id;
            pruned_taxa.push_back(gone);
            linked_name.push_back(stays->name);
            pruned++;
            progress = true;
            if (pruned >= limit)
                break;
        }
    }
    if (pruned == 0)
        return 0;
    if (verbose_mode >= VB_MED)
        for (int i = 0; i < pruned; i++)
            std::cout << "Delete " << pruned_taxa[i]->name << " from " << linked_name[i] << std::endl;

    // the tree of the remaining leaves, its alignment and its distances
    IntVector stayed_id;
    for (Node *taxon : taxa)
        if (linked_taxid[taxon->id] < 0)
            stayed_id.push_back(taxon->id);
    // Ascending ids fix the row order shared by the new alignment and the new distance matrix.
    std::sort(stayed_id.begin(), stayed_id.end());
    ASSERT(stayed_id.size() + pruned_taxa.size() == static_cast<size_t>(leafNum));
    // The old root may be among the pruned leaves, so the root moves to the remaining leaf with
    // the smallest id.
    for (Node *taxon : taxa)
        if (taxon->id == stayed_id[0])
            root = taxon;
    Alignment *sub = new Alignment();
    sub->extractSubAlignment(aln, stayed_id, 0);
    leafNum = static_cast<int>(stayed_id.size());
    nodeNum = 2 * leafNum - 2;
    initializeTree();
    setAlignment(sub);
    const size_t m = stayed_id.size();
    double *sub_dist = new double[m * m];
    // With n = 6 and leaves 0, 2, 3, 5 left, m is 4 and new entry (1, 3), index 7, comes from old
    // index 2 * 6 + 5 = 17.
    for (size_t i = 0; i < m; i++)
        for (size_t j = 0; j < m; j++)
            sub_dist[i * m + j] = dist_mat[static_cast<size_t>(stayed_id[i]) * n + stayed_id[j]];
    // dist_mat is a reference: the caller's array must come from new[], and afterwards the caller
    // holds the smaller one, with row length m.
    delete[] dist_mat;
    dist_mat = sub_dist;
    return pruned;
}

int PhyloTree::restoreStableClade(Alignment *original_aln, NodeVector &pruned_taxa, StrVector &linked_name) {
    // Backwards, because a leaf that stayed may have been pruned later. If A was linked to B and
    // then B to C, B must be back in the tree before A can be placed beside it.
    for (int i = static_cast<int>(pruned_taxa.size()) - 1; i >= 0; i--) {
        Node *linked_taxon = findLeafName(linked_name[i]);
        ASSERT(linked_taxon);
        ASSERT(linked_taxon->isLeaf());
        leafNum++;
        reinsertLeaf(pruned_taxa[i], linked_taxon, linked_taxon->neighbors[0]->node);
    }
    ASSERT(leafNum == original_aln->getNSeq());
    nodeNum = 2 * leafNum - 2;
    initializeTree();
    setAlignment(original_aln);
    const Params &settings = likelihoodSettings();
    setRootNode(settings.root);
    return 0;
}

void PhyloTree::computeSeqIdentityAlongTree() {
    Split taxa(leafNum);
    if (root->isLeaf())
        computeSeqIdentityAlongTree(taxa, root->neighbors[0]->node, root);
    else
        computeSeqIdentityAlongTree(taxa, root, nullptr);
}

// Adds to resp the taxa on the side of node away from dad. Children are finished first, so resp is
// complete when node is labelled. Leaf ids must equal the alignment's row numbers, since they are
// used as such below.
void PhyloTree::computeSeqIdentityAlongTree(Split &resp, Node *node, Node *dad) {
    ASSERT(node && !node->isLeaf());
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        if (nei->node->isLeaf()) {
            resp.addTaxon(nei->node->id);
        } else {
            Split below(leafNum);
            computeSeqIdentityAlongTree(below, nei->node, node);
            resp += below;
        }
    }
    // the node the walk started from is not labelled
    if (!dad || dad->isLeaf())
        return;
    const int nseq = aln->getNSeq();
    long long identical = 0;
    for (size_t p = 0; p < static_cast<size_t>(aln->getNPattern()); p++) {
        const Pattern &pat = aln->at(p);
        int state = -1;
        bool same = true;
        for (int seq = 0; seq < nseq && same; seq++) {
            const int code = static_cast<int>(pat[seq]);
            // Codes from num_states up, such as unknown or ambiguous ones, are passed over. A
            // pattern with no plain state in the clade therefore counts as identical.
            if (!resp.containTaxon(seq) || code >= aln->num_states)
                continue;
            if (state < 0)
                state = code;
            else if (code != state)
                same = false;
        }
        if (same)
            identical += pat.frequency;
    }
    // Integer division rounds down: 1999 of 2000 sites gives 99, so 100 means that every site
    // agrees.
    const int percent = static_cast<int>(identical * 100 / aln->getNSite());
    // An existing label is kept in front: "95" becomes "95/99".
    node->name = node->name.empty() ? convertIntToString(percent) : node->name + "/" + convertIntToString(percent);
}
