/*
 * Computes phylogenetic diversity on a tree and searches for the k taxa that span the greatest
 * branch length. PDTree::init loads the tree, applies taxon weights and fills initialset, the taxa
 * that a result must contain; the two searches and computePD build on that set. Greedy grows a
 * subtree by the path with the largest gain, while Pruning starts from the whole tree and cuts the
 * leaf with the shortest branch. Results go into PDTaxaSet entries, which hold pointers to tree
 * nodes next to the score and the Newick text. The searches change the root, Pruning also the
 * branches, and both may adjust min_size in Params.
 */
#include "zur/pdtree.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>

#include "alignment/alignment.h"
#include "nclextra/msetsblock.h"
#include "nclextra/myreader.h"
#include "nclextra/mytoken.h"
#include "utils/tools.h"
#include "tree/plain/pdinput.h"

// The score is the length of the entire tree, so the tree must already be cut down to the chosen
// taxa. The taxa are pointers into it and can be used only as long as its nodes exist.
void PDTaxaSet::setTree(MTree &tree) {
    taxa.clear();
    tree.getTaxa(taxa);
    pdScore = tree.treeLength();
    std::ostringstream out;
    tree.printTree(out, WT_BR_LEN);
    subtreeNewick = out.str();
}

// Only the text is refreshed; taxa and pdScore are kept up to date by the caller.
void PDTaxaSet::setSubTree(MTree &tree, NodeVector &subtree) {
    std::ostringstream out;
    tree.printSubTree(out, subtree);
    subtreeNewick = out.str();
}

void PDTaxaSet::printTaxa(std::ostream &out) const {
    for (const Node *node : taxa)
        if (node->name != ROOT_NAME)
            out << node->name << std::endl;
}

void PDTaxaSet::printTaxa(const std::string &filename) const {
    writeChecked(filename, [this](std::ostream &out) { printTaxa(out); });
    std::cout << "Taxa list was printed to " << filename << std::endl;
}

void PDTaxaSet::printTree(std::ostream &out) const {
    if (!subtreeNewick.empty())
        out << subtreeNewick << std::endl;
}

void PDTaxaSet::printTree(const std::string &filename) const {
    writeChecked(filename, [this](std::ostream &out) { printTree(out); });
    std::cout << "Tree was printed to " << filename << std::endl;
}

// Taxa become bits numbered by leaf id, so ntaxa must exceed the largest id in the set. The weight
// is whatever pdScore holds now; calcPD later overwrites it.
void PDTaxaSet::makeIDSet(int ntaxa, Split &id_set) const {
    id_set.setNTaxa(ntaxa);
    id_set.setWeight(pdScore);
    for (const Node *node : taxa)
        id_set.addTaxon(node->id);
}

// Changes Params in place: for a rooted tree both sizes grow by one to count the root leaf, so a
// request for k = 5 is searched as 6. Running it twice on the same Params would count that leaf
// twice. The root taxon enters initialset before the names of the taxa file, because Greedy takes
// entry 0 as its root.
void PDTree::init(Params &params) {
    MTree::init(params.user_file, params.is_rooted);
    const int rooted = params.is_rooted ? 1 : 0;
    if (params.is_rooted) {
        params.min_size++;
        params.sub_size++;
        if (params.root)
            outError(std::string("Tree is already rooted, -o ") + params.root + " is not allowed.");
    }
    if (leafNum < params.sub_size)
        outError("Subset size k = " + std::to_string(params.sub_size - rooted) +
                 " is greater than the number of taxa = " + std::to_string(leafNum - rooted));
    if (params.is_rooted)
        initialset.push_back(root);
    if (params.scaling_file)
        readParams(params);
    // Comes after readParams so that the lengths checked are the rescaled ones used by the
    // searches.
    checkBranchLengths(params.user_file);
    if (params.root)
        readRootNode(params.root);
    if (params.pdtaxa_file)
        readInitialSet(params);
}

void PDTree::checkBranchLengths(const char *tree_file) {
    BranchVector branches;
    getBranches(branches);
    std::vector<double> lengths;
    for (const auto &branch : branches)
        lengths.push_back(branch.first->findNeighbor(branch.second)->length);
    checkDiversityLengths(lengths, "Branch lengths of the diversity tree " + std::string(tree_file));
}

// The name may belong to an internal node, which is then kept as it is; Greedy::run has a branch
// for that case.
void PDTree::readRootNode(const char *root_name) {
    Node *node = findNodeName(root_name);
    if (!node)
        outError("Root taxon not found: ", root_name);
    addInitialTaxon(node);
}

void PDTree::addInitialTaxon(Node *taxon) {
    // the root taxon, a name of the file and an internal node replaced by its nearest leaf may
    // all be one taxon: it is one member of the set
    if (std::find(initialset.begin(), initialset.end(), taxon) != initialset.end()) {
        std::cout << "Duplicated " << taxon->name << std::endl;
        return;
    }
    initialset.push_back(taxon);
}

// Without a node the walk starts at the root. Internal nodes are left out, so a lookup that fails
// here may still name one of them. emplace does not overwrite, and its false result reveals a
// repeated leaf name.
void PDTree::buildLeafMapName(std::map<std::string, Node *> &lsn, Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->isLeaf() && !lsn.emplace(node->name, node).second)
        outError("Duplicated taxa name in the tree.");
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            buildLeafMapName(lsn, nei->node, node);
}

// Distance is counted in branches, not in length: a leaf gives 0 and each step back adds 1, so a
// node directly next to a leaf gets 1. The strict comparison below lets the first neighbour win a
// tie. Called without dad, it looks in every direction from the node.
int PDTree::findNearestTaxon(Node *&taxon, Node *node, Node *dad) {
    if (node->isLeaf()) {
        taxon = node;
        return 0;
    }
    int distance = 10000000;
    taxon = nullptr;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        Node *mytaxon = nullptr;
        const int mydistance = findNearestTaxon(mytaxon, nei->node, node);
        if (mydistance < distance) {
            distance = mydistance;
            taxon = mytaxon;
        }
    }
    return distance + 1;
}

// Leaf names are tried first, then internal nodes, which are replaced by their nearest leaf. A
// name found nowhere only gives a warning, whereas readParams stops on one.
void PDTree::readInitialSet(Params &params) {
    const int rooted = params.is_rooted ? 1 : 0;
    std::map<std::string, Node *> lsn;
    buildLeafMapName(lsn);
    std::vector<std::string> tax_name;
    readInitTaxaFile(params, leafNum - rooted, tax_name);
    for (const std::string &name : tax_name) {
        auto found = lsn.find(name);
        if (found != lsn.end()) {
            addInitialTaxon(found->second);
            continue;
        }
        Node *node = findNodeName(name);
        if (!node) {
            outWarning("Find no taxon with name " + name);
            continue;
        }
        Node *taxon = nullptr;
        const int distance = findNearestTaxon(taxon, node);
        std::cout << "Replace internal node " << node->name << " by taxon " << taxon->name << " (" << distance
                  << " branches away)" << std::endl;
        addInitialTaxon(taxon);
    }
    std::cout << initialset.size() - rooted << " initial taxa" << std::endl;
}

void PDTree::readParams(Params &params) {
    const int rooted = params.is_rooted ? 1 : 0;
    double scale = 1.0;
    std::vector<std::string> tax_name;
    std::vector<double> tax_weight;
    readWeightFile(params, leafNum - rooted, scale, tax_name, tax_weight);
    std::map<std::string, Node *> lsn;
    buildLeafMapName(lsn);
    // by node id, so the root leaf keeps weight 0
    std::vector<double> weight(nodeNum, 0.0);
    for (size_t i = 0; i < tax_name.size(); i++) {
        auto found = lsn.find(tax_name[i]);
        if (found == lsn.end() || found->second->name == ROOT_NAME)
            outError("Find no taxon with name ", tax_name[i]);
        weight[found->second->id] = tax_weight[i];
    }
    // A given factor replaces the scale from the file and shares the weight between both parts:
    // with 0.25, a leaf branch of length 2 and taxon weight 4 becomes 2 * 0.25 + 4 * 0.75 = 3.5.
    if (scaling_factor_given(params)) {
        std::cout << "Rescaling branch lengths with " << params.scaling_factor << " and taxa weights with "
                  << 1 - params.scaling_factor << std::endl;
        scale = params.scaling_factor;
        for (double &w : weight)
            w *= 1 - params.scaling_factor;
    }
    incoporateParams(scale, weight);
}

// Each branch is stored as two neighbour records, one at either end, and both must keep the same
// length because later code reads whichever end it comes from. Taxon weights are added to leaf
// branches only; inner branches are just scaled.
void PDTree::incoporateParams(double scale, const std::vector<double> &weight, Node *node, Node *dad) {
    if (!node)
        node = root;
    for (Neighbor *nei : node->neighbors) {
        // both records of a branch are visited once each: here and from the other end
        Node *leaf_end = node->isLeaf() ? node : (nei->node->isLeaf() ? nei->node : nullptr);
        nei->length = nei->length * scale + (leaf_end ? weight[leaf_end->id] : 0.0);
        if (nei->node != dad)
            incoporateParams(scale, weight, nei->node, node);
    }
}

void PDTree::init(PDTree &tree) {
    MTree::init(tree);
    initialset = tree.initialset;
}

// chosen is indexed by leaf id. On a rooted tree the path up to the root counts too, so one taxon
// already has a positive score if its path has length; on an unrooted tree one taxon gives 0, as
// does an empty choice.
double PDTree::calcPD(const std::vector<bool> &chosen) {
    // A branch belongs to the spanning subtree when its lower side holds a chosen taxon and,
    // without a root leaf, its upper side does too; walk from a chosen leaf so that the upper
    // side always does.
    Node *start = nullptr;
    if (rooted) {
        start = root;
    } else {
        NodeVector all;
        getTaxa(all);
        for (Node *leaf : all)
            if (chosen[leaf->id]) {
                start = leaf;
                break;
            }
    }
    if (!start)
        return 0.0;
    // Marks climb from the leaves, which relies on the second callback running after the subtree
    // of its node. For leaves A and B joined by branches 1 and 2 and a walk from A, B adds 2 and
    // marks the joint, whose branch then adds 1, giving 3.
    std::vector<bool> below(nodeNum, false);
    double pd = 0.0;
    walk_subtree(
        start, nullptr, [](Node *, Node *, Neighbor *) {},
        [&](Node *node, Node *dad, Neighbor *via) {
            if (node->isLeaf() && dad && chosen[node->id])
                below[node->id] = true;
            if (via && below[node->id]) {
                pd += via->length;
                below[dad->id] = true;
            }
        });
    return pd;
}

// Appends matching leaves in tree order and does not clear the set first. Names without a leaf are
// passed over silently, so computePD checks them beforehand.
void PDTree::makeTaxaSet(const std::set<std::string> &taxa_name, PDTaxaSet &taxa_set, Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->isLeaf() && taxa_name.count(node->name))
        taxa_set.taxa.push_back(node);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            makeTaxaSet(taxa_name, taxa_set, nei->node, node);
}

Node *PDTree::leafById(int id) {
    NodeVector taxa;
    getTaxa(taxa);
    for (Node *leaf : taxa)
        if (leaf->id == id)
            return leaf;
    return nullptr;
}

// The score builds up in the weight of id_set, which the call without a node resets. cur_len is
// the length walked since the last branch already counted. Starting at A with branch 1 to a joint
// that leads to B by 2 and C by 3, B pays 1 + 2, cur_len drops to 0, and C pays only 3: 6 in all.
// An empty set on an unrooted tree ends with weight 0.
bool PDTree::calcPD(Split &id_set, double cur_len, Node *node, Node *dad) {
    if (!node) {
        id_set.setWeight(0.0);
        if (rooted || id_set.containTaxon(root->id)) {
            node = root;
        } else {
            if (id_set.isEmpty())
                return false;
            node = leafById(id_set.firstTaxon());
            if (!node)
                return false;
        }
    }
    bool has = false;
    if (node->isLeaf() && id_set.containTaxon(node->id)) {
        id_set.setWeight(id_set.getWeight() + cur_len);
        cur_len = 0.0;
        has = true;
    }
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        // once a child reaches the set, the path above it is paid for
        if (calcPD(id_set, cur_len + nei->length, nei->node, node)) {
            cur_len = 0.0;
            has = true;
        }
    }
    return has;
}

// What only this set covers is the total length minus the PD of all other taxa: 10 in total and 7
// for the others leave 3. The second invert restores the members, but the weight now holds the
// exclusive PD.
void PDTree::calcExclusivePD(Split &id_set) {
    id_set.invert();
    calcPD(id_set);
    id_set.invert();
    id_set.setWeight(treeLength() - id_set.getWeight());
}

// The endemic PD of an area is the loss when it is taken out of the union: 12 for all areas and 9
// without this one give 3. Every area needs its own union of the others, so the work grows with
// the square of their number. A single area gets its full PD, since the others are then empty.
void PDTree::calcPDEndemism(const PDTaxaSetList &area_set, std::vector<double> &pd_endem) {
    std::vector<Split> id_sets(area_set.size());
    for (size_t i = 0; i < area_set.size(); i++)
        area_set[i].makeIDSet(leafNum, id_sets[i]);
    Split all(leafNum);
    for (const Split &sp : id_sets)
        all += sp;
    calcPD(all);
    pd_endem.clear();
    for (size_t i = 0; i < id_sets.size(); i++) {
        Split others(leafNum);
        for (size_t j = 0; j < id_sets.size(); j++)
            if (j != i)
                others += id_sets[j];
        calcPD(others);
        pd_endem.push_back(all.getWeight() - others.getWeight());
    }
}

// Scores what each area adds to the union of the named areas; a named area itself gets 0. Areas
// are matched by setName, which computePD fills in, so that has to run first.
void PDTree::calcPDComplementarity(const PDTaxaSetList &area_set, const char *area_names,
                                   std::vector<double> &area_complement) {
    std::set<std::string> names;
    parseAreaName(area_names, names);
    std::vector<Split> id_sets(area_set.size());
    Split complement(leafNum);
    for (size_t i = 0; i < area_set.size(); i++) {
        area_set[i].makeIDSet(leafNum, id_sets[i]);
        if (names.count(area_set[i].setName))
            complement += id_sets[i];
    }
    // Stops only if the named areas together hold no taxon; a name that matches nothing goes
    // unnoticed beside one that matches.
    if (complement.isEmpty())
        outError("Complementary area name(s) not correct");
    calcPD(complement);
    area_complement.clear();
    for (const Split &sp : id_sets) {
        Split united(sp);
        united += complement;
        calcPD(united);
        area_complement.push_back(united.getWeight() - complement.getWeight());
    }
}

// Scores each user set and appends its values to pd_more without clearing it, so the caller passes
// empty vectors to keep index i equal to set i. Taxa of initialset join every set, the root leaf
// of a rooted tree among them.
void PDTree::computePD(Params &params, PDTaxaSetList &taxa_set, PDRelatedMeasures &pd_more) {
    std::map<std::string, Node *> lsn;
    buildLeafMapName(lsn);
    const char *file = params.taxa_sets_file;
    if (!file)
        outError("File not found or incorrect input, pls check it again.");
    std::cout << "Reading taxa sets in file " << file << "..." << std::endl;
    MSetsBlock sets;
    if (detectInputFile(file) == IN_NEXUS) {
        MyReader nexus(file);
        nexus.Add(&sets);
        MyToken token(nexus.inf);
        nexus.Execute(token);
    } else {
        readTaxaSets(file, &sets);
    }
    taxa_set.assign(sets.getNSets(), PDTaxaSet());
    for (int i = 0; i < sets.getNSets(); i++) {
        const TaxaSetName *set = sets.getSet(i);
        std::set<std::string> names;
        for (Node *node : initialset)
            names.insert(node->name);
        for (const std::string &name : set->taxlist) {
            if (!lsn.count(name))
                outError("Find no taxon with name ", name);
            names.insert(name);
        }
        makeTaxaSet(names, taxa_set[i]);
        Split id_set;
        taxa_set[i].makeIDSet(leafNum, id_set);
        // Both calculations write to the same weight, so the exclusive value is stored before
        // calcPD replaces it with the plain PD.
        if (params.exclusive_pd) {
            calcExclusivePD(id_set);
            pd_more.exclusivePds.push_back(id_set.getWeight());
        }
        calcPD(id_set);
        taxa_set[i].pdScore = id_set.getWeight();
        taxa_set[i].setName = set->name;
        pd_more.pdScores.push_back(taxa_set[i].pdScore);
        pd_more.setNames.push_back(set->name);
    }
}

// ---------------------------------------------------------------------------------------
// Greedy

void Greedy::addNeighbor(Neighbor *nei) {
    // remaining is the number of taxa still to be added and must be set before branches are
    // offered; at zero no further path can be taken.
    if (remaining <= 0)
        return;
    // At most one candidate is used per missing taxon, so only the best remaining ones are kept.
    // When the list is full, a branch must beat the worst entry outright; equal gain is not
    // enough.
    if (static_cast<int>(candidates.size()) >= remaining) {
        auto last = std::prev(candidates.end());
        if (!GainCmp()(nei, *last))
            return;
        candidates.erase(last);
    }
    candidates.insert(nei);  // after the entries of equal gain
}

// Follows the highest neighbour down to a leaf, joins every node on the way to the subtree and
// offers the branches passed by. The heights must be those seen from the current root, and the
// node the path leaves from must already be marked, or the way back would be offered as a gain.
void Greedy::updateOnLongestPath(Node *node, NodeVector &subtree, PDTaxaSet &cur_set) {
    while (true) {
        subtree[node->id] = node;
        if (node->isLeaf()) {
            cur_set.taxa.push_back(node);
            return;
        }
        for (Neighbor *nei : node->neighbors)
            if (nei != node->highestNei && !subtree[nei->node->id])
                addNeighbor(nei);
        node = node->highestNei->node;
    }
}

void Greedy::buildOnInitialSet(NodeVector &subtree, Node *node, Node *dad, NodeVector &path) {
    // path holds the nodes from the root down to this one. Reaching a marked member joins them
    // all, so the members end up connected through the root. Ancestors marked this way have
    // already been tested, so they trigger nothing further.
    path.push_back(node);
    // an internal root taxon (-o) is joined like a leaf
    if (subtree[node->id])
        for (Node *on_path : path)
            subtree[on_path->id] = on_path;
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            buildOnInitialSet(subtree, nei->node, node, path);
    path.pop_back();
}

double Greedy::updateOnInitialSet(NodeVector &subtree) {
    double len = 0.0;
    for (Node *node : subtree) {
        if (!node)
            continue;
        // Branches inside the subtree are met from both ends and therefore halved at the end:
        // lengths 2 and 3 sum to 10 and return 5. Branches leading out become the first
        // candidates.
        for (Neighbor *nei : node->neighbors) {
            if (subtree[nei->node->id])
                len += nei->length;
            else if (!node->isLeaf())
                addNeighbor(nei);
        }
    }
    return len / 2;
}

// Fills one entry per size from min_size to sub_size, all taken from a single growing subtree. It
// starts from the longest path in the tree, the longest path from the one initial taxon, or the
// subtree joining several. A min_size below 2 means that only the final size is wanted.
void Greedy::run(Params &params, PDTaxaSetList &taxa_set) {
    NodeVector subtree(nodeNum, nullptr);
    if (params.min_size < 2)
        params.min_size = params.sub_size;
    taxa_set.assign(params.sub_size - params.min_size + 1, PDTaxaSet());
    candidates.clear();
    size_t cur = 0;
    if (initialset.empty()) {
        Node *end1 = nullptr, *end2 = nullptr;
        taxa_set[cur].pdScore = root->longestPath2(end1, end2);
        (void)end2;  // reached by updateOnLongestPath; heights are now taken from end1
        root = end1;
        subtree[root->id] = root;
        taxa_set[cur].taxa.push_back(root);
        remaining = params.sub_size - 2;
        updateOnLongestPath(root->highestNei->node, subtree, taxa_set[cur]);
    } else if (initialset.size() == 1) {
        root = initialset[0];
        root->calcHeight();
        taxa_set[cur].pdScore = root->height;
        remaining = params.sub_size - 2;
        if (root->isLeaf()) {
            subtree[root->id] = root;
            taxa_set[cur].taxa.push_back(root);
            updateOnLongestPath(root->highestNei->node, subtree, taxa_set[cur]);
        } else {
            // A root taxon (-o) may be an internal node: its other branches must be offered
            // too, which walking from the node itself does.
            taxa_set[cur].taxa.push_back(root);
            updateOnLongestPath(root, subtree, taxa_set[cur]);
        }
    } else {
        root = initialset[0];
        int distinct = 0;
        for (Node *node : initialset) {
            if (subtree[node->id]) {
                std::cout << "Duplicated " << node->name << std::endl;
                continue;
            }
            subtree[node->id] = node;
            taxa_set[cur].taxa.push_back(node);
            distinct++;
        }
        const int rooted = params.is_rooted ? 1 : 0;
        remaining = params.sub_size - distinct;
        std::cout << distinct - rooted << " distinct taxa included, adding " << remaining << " more taxa"
                  << std::endl;
        root->calcHeight();
        NodeVector path;
        buildOnInitialSet(subtree, root, nullptr, path);
        taxa_set[cur].pdScore = updateOnInitialSet(subtree);
    }
    if (remaining < 0)
        outError("Too small k");
    // A set is saved before it grows beyond its size, and its copy carries on. With sizes 3 to 5
    // and two starting taxa, the first round only adds a taxon; the next two save entries 0 and 1,
    // and entry 2 is completed after the loop.
    while (remaining > 0) {
        if (params.sub_size - remaining >= params.min_size) {
            taxa_set[cur].setSubTree(*this, subtree);
            taxa_set[cur + 1] = taxa_set[cur];
            cur++;
        }
        Neighbor *best = *candidates.begin();
        candidates.erase(candidates.begin());
        // The gain is the connecting branch plus the height of the node behind it, that is the
        // full way to the new leaf: 2 + 5 adds 7. updateOnLongestPath then walks exactly that way.
        taxa_set[cur].pdScore += best->length + best->node->height;
        updateOnLongestPath(best->node, subtree, taxa_set[cur]);
        remaining--;
    }
    taxa_set[cur].setSubTree(*this, subtree);
}

// ---------------------------------------------------------------------------------------
// Pruning

void Pruning::addLeaf(Node *leaf) {
    if (is_protected[leaf->id] || maxLeaves < 1)
        return;
    // The list holds the leaves with the shortest branches. A full one gives up its longest entry
    // only for a strictly shorter leaf.
    if (static_cast<int>(leaves.size()) >= maxLeaves) {
        auto last = std::prev(leaves.end());
        if (!((*last)->neighbors[0]->length > leaf->neighbors[0]->length))
            return;
        leaves.erase(last);
    }
    leaves.insert(leaf);
}

void Pruning::removeLeaf(Node *leaf) {
    // Leaves with equal branch lengths count as equal in the ordering, so the right one is found
    // by pointer. A leaf that is protected or was crowded out is simply not there, and nothing
    // happens.
    auto range = leaves.equal_range(leaf);
    for (auto it = range.first; it != range.second; ++it)
        if (*it == leaf) {
            leaves.erase(it);
            return;
        }
}

// Takes a leaf out of the tree. If its parent keeps two other neighbours, these are linked
// directly by a branch of the summed length, 2 and 3 becoming 5; with more, the parent stays and
// only loses one record. The nodes cut off are not freed here but through owned.
void Pruning::deleteExNode(Node *leaf) {
    Node *parent = leaf->neighbors[0]->node;
    Neighbor *a = nullptr, *b = nullptr;
    double sum = 0.0;
    int others = 0;
    for (Neighbor *nei : parent->neighbors) {
        if (nei->node == leaf)
            continue;
        sum += nei->length;
        if (others == 0)
            a = nei;
        else if (others == 1)
            b = nei;
        others++;
    }
    if (others == 2) {
        // leaves is ordered by branch length, so a leaf must be taken out before its length
        // changes and put back afterwards; changing it in place would break the ordering and later
        // lookups.
        Node *na = a->node, *nb = b->node;
        if (na->isLeaf())
            removeLeaf(na);
        if (nb->isLeaf())
            removeLeaf(nb);
        Neighbor *to_parent_a = na->findNeighbor(parent);
        to_parent_a->node = nb;
        to_parent_a->length = sum;
        Neighbor *to_parent_b = nb->findNeighbor(parent);
        to_parent_b->node = na;
        to_parent_b->length = sum;
        removeLeaf(leaf);
        if (na->isLeaf())
            addLeaf(na);
        if (nb->isLeaf())
            addLeaf(nb);
        // The root may not stay on the removed leaf, since later walks over the tree start from
        // it.
        if (leaf == root)
            root = leaves.empty() ? na : *leaves.begin();
    } else {
        auto it = parent->findNeighborIt(leaf);
        delete *it;
        parent->neighbors.erase(it);
        removeLeaf(leaf);
        if (leaf == root)
            root = leaves.empty() ? parent : *leaves.begin();
    }
    if (static_cast<int>(leaves.size()) > maxLeaves && leaves.size() > 1)
        leaves.erase(std::prev(leaves.end()));
}

Pruning::~Pruning() {
    // owned is filled by run, so without a run the nodes are left to the base class. It also lists
    // nodes that pruning has unlinked, which a walk from the root would no longer reach. Results
    // that point to these nodes must be printed before this object goes.
    if (owned.empty())
        return;
    for (Node *node : owned)
        delete node;
    root = nullptr;
}

void Pruning::run(Params &params, PDTaxaSetList &taxa_set) {
    // Pruning yields a single set of the final size, and setting min_size to it lets the reports
    // show the right k.
    params.min_size = params.sub_size;
    const int to_remove = leafNum - params.sub_size;
    // Each removal uses up one entry and can lengthen the branch of another, so two may be lost
    // per step and the last step needs one: 3 removals need 5, then 3, then 1.
    maxLeaves = to_remove * 2 - 1;
    is_protected.assign(nodeNum, false);
    for (Node *node : initialset)
        is_protected[node->id] = true;
    NodeVector all;
    getTaxa(all);
    int unprotected = 0;
    for (Node *leaf : all)
        if (!is_protected[leaf->id])
            unprotected++;
    // Guarantees an unprotected leaf for every removal: with 10 leaves, k = 4 and 5 initial taxa,
    // 6 would have to go but only 5 may.
    if (unprotected < to_remove)
        outError("Too many initial taxa for pruning to k taxa");
    // Nodes are collected before the first cut, while all of them can still be reached from the
    // root. deleteExNode relies on the degree check, since it tells its two cases apart by the
    // number of neighbours left.
    owned.clear();
    walk_subtree(root, nullptr, [&](Node *node, Node *, Neighbor *) {
        owned.push_back(node);
        if (node->degree() == 2)
            outError("Pruning needs a tree without nodes of degree 2");
    }, [](Node *, Node *, Neighbor *) {});
    for (Node *leaf : all)
        addLeaf(leaf);
    // The first entry has the shortest branch and so costs the least length. Since deleteExNode
    // keeps the list in order, the next round can again take the first.
    for (int i = 0; i < to_remove; i++) {
        Node *leaf = *leaves.begin();
        deleteExNode(leaf);
        maxLeaves -= 2;
    }
    taxa_set.assign(1, PDTaxaSet());
    taxa_set[0].setTree(*this);
}
