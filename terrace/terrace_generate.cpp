// Stand generation: taxa are inserted one at a time on every branch that keeps all locus trees
// intact, and the links between the stand, its induced locus trees and the complete locus trees
// are repaired around each insertion and removal.
#include <algorithm>
#include <iostream>

#include "terrace/tavrinclock.h"
#include "terrace/terrace.h"
#include "utils/morvaneerror.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// Enumerates the stand depth first: pick a taxon, insert it on each allowed branch in turn,
// recurse, and take it off again. Every tree is edited in place, so remove_one_taxon has to undo
// both the topology and the links left by extendNewTaxon. A branch is two opposite records. Slot i
// of a stand record points into locus tree i, whose records list their stand sources in
// link_neighbors; slot 0 of a pair record points into the same locus tree, which lists those
// sources in link_neighbors_lowtop_back. The lists on two opposite records run in parallel: entry
// k on both belongs to one source branch.
TerraceNeighbor *record(Node *from, Node *to) { return static_cast<TerraceNeighbor *>(from->findNeighbor(to)); }

TerraceNeighbor *tnei(Neighbor *nei) { return static_cast<TerraceNeighbor *>(nei); }

// The pair holds the complete set of taxa of its locus and keeps it during generation, so this
// also answers for a taxon that the induced tree has not received yet.
bool belongs_to(Terrace *pair, const std::string &taxon) {
    return pair->leafNodes.find(taxon) != pair->leafNodes.end();
}

// Makes the record's image list exactly part_num entries long.
void size_links(TerraceNeighbor *nei, int part_num) { nei->link_neighbors.resize(part_num, nullptr); }

} // namespace

// Appends one pair per locus, in locus order; pair i is later read by index, so the vector should
// be empty on entry. The pairs are allocated here and left to the holder of the vector. When the
// given terrace has no leaves, each complete locus tree is first compared with the induced tree,
// and a conflict throws before any pair exists.
void Terrace::create_Top_Low_Part_Tree_Pairs(std::vector<Terrace *> &part_tree_pairs, Terrace *terrace) {
    if (terrace->leafNum == 0) {
        std::cout << "Since no represenative tree was provided, performing a basic compatibility check.."
                  << std::endl;
        for (int i = 0; i < terrace->part_num; i++) {
            TerraceTree *low = induced_trees[i];
            // Up to three leaves allow only one unrooted topology, so there is nothing to compare.
            if (low->leafNum < 4) {
                std::cout << "subtrees for shared taxa for partition " << i + 1
                          << " are compatible.. since there are only " << low->leafNum << " shared leaves"
                          << std::endl;
                continue;
            }
            std::vector<std::string> names;
            low->getUnorderedTaxaName(names);
            // The complete locus tree has to be cut down to the shared taxa first, because only
            // trees on the same leaves can be compared.
            TerraceTree restricted;
            restricted.copyTree_byTaxonNames(terrace->induced_trees[i], names);
            if (!trees_agree(low, &restricted, rooted, rooted)) {
                // the two trees that disagree, then the error itself
                std::cout << std::endl;
                low->print_terrace_tree(false, std::cout);
                restricted.print_terrace_tree(false, std::cout);
                std::cout << std::endl;
                throw MorvaneError("the input trees are incompatible. Exiting...\nthe subtree " +
                                   std::to_string(i + 1) + " is incompatible with the initial tree");
            }
            std::cout << "subtrees for shared taxa for partition " << i + 1 << " are compatible.." << std::endl;
        }
    }
    for (int i = 0; i < terrace->part_num; i++) {
        std::vector<TerraceTree *> low{induced_trees[i]};
        auto *pair = new Terrace(*terrace->induced_trees[i], nullptr, low);
        // Maps each branch of the complete locus tree onto the induced tree and fills the lowtop
        // back lists. The ordinary back lists stay reserved for records of the stand.
        pair->linkTrees(false, true);
        part_tree_pairs.push_back(pair);
    }
}

// Finds the stand branches that suit every locus containing the taxon. In each such locus, the
// taxon's leaf branch in the complete tree maps to one induced branch, and the stand branches
// mapped to that one are the candidates; the result is their intersection. For example, candidates
// 0, 2, 5 from one locus and 2, 5, 7 from the next leave 2 and 5. Results are appended, so the
// caller passes empty vectors.
void Terrace::getAllowedBranches(const std::string &taxon_name, std::vector<Terrace *> &part_tree_pairs,
                                 NodeVector &node1_vec, NodeVector &node2_vec) {
    std::vector<int> allowed;
    for (int i = 0; i < part_num; i++) {
        Terrace *pair = part_tree_pairs[i];
        auto found = pair->leafNodes.find(taxon_name);
        if (found == pair->leafNodes.end())
            continue;
        Node *leaf = found->second;
        ASSERT(leaf->name == taxon_name);
        // With two leaves or fewer an induced tree has a single branch at most and no links are
        // kept for it, so such a locus restricts nothing.
        if (induced_trees[i]->leafNum > 2) {
            TerraceNeighbor *nei = tnei(leaf->neighbors[0]);
            TerraceNeighbor *link_nei = nei->link_neighbors[0];
            TerraceNeighbor *link_dad_nei = record(nei->node, leaf)->link_neighbors[0];
            ASSERT(link_nei->link_neighbors.size() == link_dad_nei->link_neighbors.size());
            if (allowed.empty()) {
                for (TerraceNeighbor *back : link_nei->link_neighbors)
                    allowed.push_back(back->id);
            } else {
                std::vector<int> kept;
                for (TerraceNeighbor *back : link_nei->link_neighbors) {
                    // Once every allowed id has been found again, the rest of the list cannot add
                    // anything.
                    if (kept.size() == allowed.size())
                        break;
                    if (std::find(allowed.begin(), allowed.end(), back->id) != allowed.end())
                        kept.push_back(back->id);
                }
                allowed = kept;
            }
            // An empty list at the top of the loop means that no locus has been applied yet.
            // Leaving here keeps an empty intersection from being mistaken for that and refilled
            // by the next locus.
            if (allowed.empty())
                return;
        } else if (allowed.empty()) {
            for (int id = 0; id < branchNum; id++)
                allowed.push_back(id);
        }
    }
    // Branch ids index brNodes directly, so the ids on the stand records must agree with that
    // table.
    for (int id : allowed) {
        node1_vec.push_back(brNodes[id][0]);
        node2_vec.push_back(brNodes[id][1]);
    }
}

// Takes the taxon with the fewest allowed branches out of the remaining list and returns those
// branches with it, which keeps the search tree narrow. A taxon with no branch wins at once: its
// empty vectors tell the caller that this path is dead, whatever the other taxa allow.
std::string Terrace::getNextTaxon(std::vector<Terrace *> &part_tree_pairs, std::vector<std::string> *ordered_taxa,
                                  NodeVector &node1_vec, NodeVector &node2_vec) {
    std::vector<std::string> &remaining = *ordered_taxa;
    int special = matrix->special_taxa_to_insert;
    // The last special taxa in the list wait until only they are left: with 10 remaining and 3
    // special the first 7 compete, with 3 remaining all 3 do.
    size_t candidates = static_cast<int>(remaining.size()) > special ? remaining.size() - special
                                                                     : remaining.size();
    // An unrooted binary tree with n leaves has 2n-3 branches, so 5 taxa give 7.
    int all_branches = 2 * taxa_num - 3;
    int best = all_branches;
    size_t chosen = 0;
    for (size_t k = 0; k < candidates; k++) {
        NodeVector ends1, ends2;
        getAllowedBranches(remaining[k], part_tree_pairs, ends1, ends2);
        int count = static_cast<int>(ends1.size());
        if (count == 0) {
            chosen = k;
            node1_vec.clear();
            node2_vec.clear();
            break;
        }
        // The second condition accepts a taxon that fits everywhere; without it, a list of only
        // such taxa would leave the vectors empty and look like a dead end. Counts 7, 3, 3 with 7
        // branches choose the second taxon, as a later tie does not replace a smaller best.
        if (count < best || (count == best && best == all_branches)) {
            chosen = k;
            node1_vec = ends1;
            node2_vec = ends2;
            best = count;
        }
    }
    std::string taxon = remaining[chosen];
    remaining.erase(remaining.begin() + chosen);
    return taxon;
}

// Handles the taxon at position taxon_to_insert and recurses for the next position. With an
// ordered list the taxon is chosen dynamically, otherwise the given order is followed. On return
// the stand, the locus trees and the contents of the ordered list are as they were on entry,
// though the taxa not yet placed may have changed order.
void Terrace::generateTerraceTrees(Terrace *terrace, std::vector<Terrace *> &part_tree_pairs,
                                   std::vector<std::string> &list_taxa_to_insert, int taxon_to_insert,
                                   std::vector<std::string> *ordered_taxa_to_insert) {
    std::string taxon = list_taxa_to_insert[taxon_to_insert];
    NodeVector node1_vec, node2_vec;
    if (ordered_taxa_to_insert && ordered_taxa_to_insert->size() > 1) {
        taxon = getNextTaxon(part_tree_pairs, ordered_taxa_to_insert, node1_vec, node2_vec);
        if (taxon != list_taxa_to_insert[taxon_to_insert]) {
            auto it_t = std::find(list_taxa_to_insert.begin() + taxon_to_insert + 1, list_taxa_to_insert.end(),
                                  taxon);
            ASSERT(it_t != list_taxa_to_insert.end() &&
                   "ERROR: in generateTerraceTrees: taxon not found in the remainder of the list!");
            // Moves the chosen taxon to the current position and shifts the skipped ones back, so
            // positions before it keep the taxa already inserted. Choosing B from A, B, C gives B,
            // A, C.
            list_taxa_to_insert.erase(it_t);
            list_taxa_to_insert.insert(list_taxa_to_insert.begin() + taxon_to_insert, taxon);
        }
    } else {
        if (ordered_taxa_to_insert)
            ordered_taxa_to_insert->clear();
        getAllowedBranches(taxon, part_tree_pairs, node1_vec, node2_vec);
    }
    if (node1_vec.empty()) {
        dead_ends_num++;
    } else {
        size_t branches = node1_vec.size();
        bool last = taxon_to_insert == static_cast<int>(list_taxa_to_insert.size()) - 1;
        for (size_t j = 0; j < branches; j++) {
            // The branch ends were collected once, before the loop. They stay usable because
            // remove_one_taxon joins the same two nodes again after each round.
            extendNewTaxon(taxon, node1_vec[j], node2_vec[j], part_tree_pairs);
            if (last) {
                if (write_stand_trees && (out_trees_limit == 0 || stand_trees_num < unsigned(out_trees_limit))) {
                    printTree(stand_trees_stream, WT_NEWLINE | WT_BR_SCALE);
                    if (!stand_trees_stream)
                        outError("Cannot write to file ", stand_trees_file);
                }
                // extendNewTaxon has counted this tree as intermediate; a complete one moves to
                // the other counter.
                intermediate_trees_num--;
                stand_trees_num++;
                if (stand_trees_num == stop_stand_trees)
                    write_warning_stop(2);
            } else {
                generateTerraceTrees(terrace, part_tree_pairs, list_taxa_to_insert, taxon_to_insert + 1,
                                     ordered_taxa_to_insert);
            }
            remove_one_taxon(taxon, part_tree_pairs);
        }
    }
    // Puts the taxon back in front, so the ordered list again equals the tail of
    // list_taxa_to_insert from this position. Deeper calls reorder only later positions, so the
    // entry read here is still the taxon of this call.
    if (ordered_taxa_to_insert)
        ordered_taxa_to_insert->insert(ordered_taxa_to_insert->begin(), list_taxa_to_insert[taxon_to_insert]);
}

// Inserts a taxon on the stand branch between the two nodes and in each induced tree whose locus
// has it. Locus trees come first, since their target branch is read from the images of the stand
// branch, which are lost once that branch is split. The stand links are repaired afterwards around
// the new attachment node.
void Terrace::extendNewTaxon(const std::string &node_name, Node *node_1_branch, Node *node_2_branch,
                             std::vector<Terrace *> &part_tree_pairs) {
    TerraceNeighbor *nei1 = record(node_1_branch, node_2_branch);
    TerraceNeighbor *nei2 = record(node_2_branch, node_1_branch);
    std::vector<TerraceNeighbor *> ia(part_num, nullptr), ib(part_num, nullptr);
    for (int i = 0; i < part_num; i++) {
        TerraceTree *low = induced_trees[i];
        Terrace *pair = part_tree_pairs[i];
        bool member = belongs_to(pair, node_name);
        if (low->leafNum > 2) {
            // The image of the record pointing to node 1 gives a, and the other gives b, so a lies
            // on the side of node 1.
            Node *a = nei2->link_neighbors[i]->node;
            Node *b = nei1->link_neighbors[i]->node;
            ia[i] = record(a, b);
            ib[i] = record(b, a);
            if (member) {
                // The induced branch is about to be split. Every record mapped to it, in the stand
                // and in the pair, loses its image first, so that none keeps pointing at the old
                // branch; update_map then maps them anew.
                for (size_t k = 0; k < ia[i]->link_neighbors.size(); k++) {
                    ia[i]->link_neighbors[k]->link_neighbors[i] = nullptr;
                    ib[i]->link_neighbors[k]->link_neighbors[i] = nullptr;
                }
                ia[i]->link_neighbors.clear();
                ib[i]->link_neighbors.clear();
                for (size_t k = 0; k < ia[i]->link_neighbors_lowtop_back.size(); k++) {
                    ia[i]->link_neighbors_lowtop_back[k]->link_neighbors[0] = nullptr;
                    ib[i]->link_neighbors_lowtop_back[k]->link_neighbors[0] = nullptr;
                }
                ia[i]->link_neighbors_lowtop_back.clear();
                ib[i]->link_neighbors_lowtop_back.clear();
                low->insertNewTaxon(node_name, a, b, true, false);
                NodeVector part_taxa;
                Node *leaf = pair->leafNodes[node_name];
                pair->update_map(0, part_taxa, false, true, leaf->neighbors[0]->node);
            } else {
                // This induced tree does not change, but the stand branch does, so only its own
                // entry leaves the back lists. Both directions are tested because the lists do not
                // keep a fixed orientation.
                std::vector<TerraceNeighbor *> &back_a = ia[i]->link_neighbors;
                std::vector<TerraceNeighbor *> &back_b = ib[i]->link_neighbors;
                for (size_t k = 0; k < back_a.size(); k++) {
                    Node *ta = back_a[k]->node;
                    Node *tb = back_b[k]->node;
                    if ((ta == node_1_branch && tb == node_2_branch) || (ta == node_2_branch && tb == node_1_branch)) {
                        back_a.erase(back_a.begin() + k);
                        back_b.erase(back_b.begin() + k);
                        break;
                    }
                }
            }
        } else if (member) {
            if (low->leafNum == 2) {
                ASSERT(low->root->isLeaf() && "ERROR: in extendNewTaxon: root is not a leaf... something is wrong");
                low->insertNewTaxon(node_name, low->root, low->root->neighbors[0]->node, true, false);
                NodeVector part_taxa;
                // The third leaf is the point from which links are kept, so the pair is linked
                // from scratch here instead of being repaired locally.
                pair->linkTree(0, part_taxa, false, true);
            } else {
                low->insertNewTaxon(node_name, nullptr, nullptr, true, false);
            }
        }
    }
    // Resizing keeps existing entries, so old images have to go before the slots are set up again
    // below.
    nei1->link_neighbors.clear();
    nei2->link_neighbors.clear();
    Node *leaf = insertNewTaxon(node_name, node_1_branch, node_2_branch, true, true);
    taxa_num++;
    Node *attach = leaf->neighbors[0]->node;
    for (Neighbor *r : attach->neighbors) {
        size_links(tnei(r), part_num);
        size_links(record(r->node, attach), part_num);
    }
    for (int i = 0; i < part_num; i++) {
        if (induced_trees[i]->leafNum <= 2)
            continue;
        if (belongs_to(part_tree_pairs[i], node_name)) {
            NodeVector part_taxa;
            update_map(i, part_taxa, true, false, attach);
        } else {
            // The locus lacks the taxon, so all three branches at the attachment node take over
            // the image of the split branch. Records pointing to that node go with ia and those
            // leaving it with ib, on either side, which is why later searches check both
            // directions.
            for (Neighbor *r : attach->neighbors) {
                TerraceNeighbor *reverse = record(r->node, attach);
                ia[i]->link_neighbors.push_back(reverse);
                ib[i]->link_neighbors.push_back(tnei(r));
                reverse->link_neighbors[i] = ia[i];
                tnei(r)->link_neighbors[i] = ib[i];
            }
        }
    }
    intermediate_trees_num++;
    if (verbose_mode > VB_MIN) {
        unsigned int s = stand_trees_num;
        unsigned int n = intermediate_trees_num;
        if ((s + n) % 100000 == 0 && s < 10000000)
            std::cout << "... trees generated - " << s + n << "; intermediated - " << n << "; stand - " << s
                      << "; dead paths - " << dead_ends_num << std::endl;
        else if (s == 10000000)
            std::cout << "Since the stand size already reached 10 million trees, no intermediate results will be "
                         "printed, but the generation continues..."
                      << std::endl;
    }
    if (intermediate_trees_num == stop_intermediate_trees)
        write_warning_stop(1);
    double cpu = tavrin_clock::cpu_seconds();
    if (stop_cpu_seconds != -1 && cpu > static_cast<double>(stop_cpu_seconds))
        write_warning_stop(3);
}

// Takes the taxon off the stand and its induced trees and repairs the links in three steps: detach
// and save the records mapped around the attachment points, remove the leaves, then map the saved
// records to the joined branches. Saving has to come first because removal dissolves the branches
// that hold the back lists.
void Terrace::remove_one_taxon(const std::string &taxon_name, std::vector<Terrace *> &part_tree_pairs) {
    Node *leaf = leafNodes[taxon_name];
    Node *attach = leaf->neighbors[0]->node;
    Node *ends[2] = {nullptr, nullptr};
    int found = 0;
    for (Neighbor *r : attach->neighbors)
        if (r->node != leaf && found < 2)
            ends[found++] = r->node;
    Node *node1 = ends[0];
    Node *node2 = ends[1];
    TerraceNeighbor *nA = record(attach, node1);
    TerraceNeighbor *nB = record(node1, attach);
    std::vector<Node *> a(part_num, nullptr), b(part_num, nullptr);
    std::vector<std::vector<TerraceNeighbor *>> saved_stand(part_num), saved_pair(part_num);
    for (int i = 0; i < part_num; i++) {
        TerraceTree *low = induced_trees[i];
        bool member = belongs_to(part_tree_pairs[i], taxon_name);
        if (member && low->leafNum > 2) {
            Node *y = low->leafNodes[taxon_name];
            Node *w = y->neighbors[0]->node;
            Node *others[2] = {nullptr, nullptr};
            int count = 0;
            for (Neighbor *r : w->neighbors)
                if (r->node != y && count < 2)
                    others[count++] = r->node;
            a[i] = others[0];
            b[i] = others[1];
            TerraceNeighbor *image_a = nA->link_neighbors[i];
            TerraceNeighbor *image_b = nB->link_neighbors[i];
            // Keeps a on the side of node1, as the joined stand branch is later mapped by that
            // order. If the branch from the attachment node to node1 maps to the one ending in
            // others[1], the two are swapped.
            if ((image_a && image_a->node == others[1]) || (image_b && image_b->node == others[1]))
                std::swap(a[i], b[i]);
            for (Neighbor *q_base : w->neighbors) {
                if (!q_base->node)
                    continue;
                TerraceNeighbor *q = tnei(q_base);
                TerraceNeighbor *q_rev = record(q->node, w);
                if (!q->link_neighbors.empty()) {
                    for (size_t k = 0; k < q->link_neighbors.size(); k++) {
                        TerraceNeighbor *first = q->link_neighbors[k];
                        TerraceNeighbor *second = q_rev->link_neighbors[k];
                        first->link_neighbors[i] = nullptr;
                        second->link_neighbors[i] = nullptr;
                        for (TerraceNeighbor *s : {first, second}) {
                            // Records held by the attachment node or pointing to it go with it.
                            bool held_by_attach = false;
                            for (Neighbor *r : attach->neighbors)
                                held_by_attach |= r == s;
                            // Both records of a branch pass or fail this test together, so the
                            // saved list always holds complete pairs.
                            if (!held_by_attach && s->node != attach)
                                saved_stand[i].push_back(s);
                        }
                    }
                    q->link_neighbors.clear();
                    q_rev->link_neighbors.clear();
                }
                if (!q->link_neighbors_lowtop_back.empty()) {
                    for (size_t k = 0; k < q->link_neighbors_lowtop_back.size(); k++) {
                        TerraceNeighbor *first = q->link_neighbors_lowtop_back[k];
                        TerraceNeighbor *second = q_rev->link_neighbors_lowtop_back[k];
                        first->link_neighbors[0] = nullptr;
                        second->link_neighbors[0] = nullptr;
                        // No filter is needed here: the complete locus tree keeps the taxon, so
                        // each of its records needs an image again.
                        saved_pair[i].push_back(first);
                        saved_pair[i].push_back(second);
                    }
                    q->link_neighbors_lowtop_back.clear();
                    q_rev->link_neighbors_lowtop_back.clear();
                }
            }
        } else if (!member && low->leafNum > 2) {
            TerraceNeighbor *ra = nA->link_neighbors[i];
            TerraceNeighbor *rb = nB->link_neighbors[i];
            a[i] = ra->node;
            b[i] = rb->node;
            // Runs backwards so that erasing entry k does not shift entries still to be visited.
            // The size check inside covers the case where the erased entry was the last one.
            for (int k = static_cast<int>(ra->link_neighbors.size()) - 1; k >= 0; k--) {
                for (Neighbor *q : attach->neighbors) {
                    TerraceNeighbor *q_rev = record(q->node, attach);
                    if (k >= static_cast<int>(ra->link_neighbors.size()))
                        break;
                    if (ra->link_neighbors[k] == q) {
                        ASSERT(rb->link_neighbors[k] == q_rev);
                        ra->link_neighbors.erase(ra->link_neighbors.begin() + k);
                        rb->link_neighbors.erase(rb->link_neighbors.begin() + k);
                    } else if (rb->link_neighbors[k] == q) {
                        ASSERT(ra->link_neighbors[k] == q_rev);
                        ra->link_neighbors.erase(ra->link_neighbors.begin() + k);
                        rb->link_neighbors.erase(rb->link_neighbors.begin() + k);
                    }
                }
            }
        }
    }
    for (int i = 0; i < part_num; i++) {
        TerraceTree *low = induced_trees[i];
        bool member = belongs_to(part_tree_pairs[i], taxon_name);
        if ((low->leafNum > 1 && member) || (low->leafNum <= 1 && low->root && low->root->name == taxon_name))
            low->remove_taxon(taxon_name, true, false);
    }
    remove_taxon(taxon_name, true, true);
    TerraceNeighbor *joined1 = record(node1, node2);
    TerraceNeighbor *joined2 = record(node2, node1);
    size_links(joined1, part_num);
    size_links(joined2, part_num);
    taxa_num--;
    for (int i = 0; i < part_num; i++) {
        // A locus that has dropped to two leaves gets no links, and its saved records are not
        // mapped again. For the others a and b were set above, since they had more than two leaves
        // before the removal too.
        if (induced_trees[i]->leafNum <= 2)
            continue;
        TerraceNeighbor *ra = record(a[i], b[i]);
        TerraceNeighbor *rb = record(b[i], a[i]);
        // Even entries were saved from one direction of a branch and odd ones from the other,
        // hence the step of two. Image and back entry are set together, which keeps the lists of
        // ra and rb parallel.
        for (size_t k = 0; k + 1 < saved_stand[i].size(); k += 2) {
            saved_stand[i][k]->link_neighbors[i] = ra;
            ra->link_neighbors.push_back(saved_stand[i][k]);
            saved_stand[i][k + 1]->link_neighbors[i] = rb;
            rb->link_neighbors.push_back(saved_stand[i][k + 1]);
        }
        // The joined stand branch is new to the back lists, as the branches it replaces were taken
        // out or not saved above.
        joined1->link_neighbors[i] = ra;
        ra->link_neighbors.push_back(joined1);
        joined2->link_neighbors[i] = rb;
        rb->link_neighbors.push_back(joined2);
        for (size_t k = 0; k + 1 < saved_pair[i].size(); k += 2) {
            saved_pair[i][k]->link_neighbors[0] = ra;
            ra->link_neighbors_lowtop_back.push_back(saved_pair[i][k]);
            saved_pair[i][k + 1]->link_neighbors[0] = rb;
            rb->link_neighbors_lowtop_back.push_back(saved_pair[i][k + 1]);
        }
    }
}
