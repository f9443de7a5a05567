/*
 * Builds random trees under several models, sets or collapses branch lengths, and runs the command
 * that writes such trees or split systems to files. Most generators grow a list of current leaves,
 * with splitLeaf or their own steps, and end in finishRandomTree, which roots, names and numbers
 * the result. Branch lengths are stored at both ends of a branch, so code that changes one end
 * must change the other. The free function generateRandomTree picks the job from params.tree_gen
 * and calls the member of the same name once per requested tree.
 */
#include "tree/plain/mexttree.h"

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "alignment/alignment.h"
#include "utils/distributions.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/shuffle.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/tools.h"
#include "tree/plain/splitgraph.h"

namespace {
const char ERR_FEW_TAXA[] = "Number of taxa must be greater than 2.";
}

MExtTree::~MExtTree() {}

void MExtTree::join(Node *a, Node *b, double length) {
    a->addNeighbor(b, length);
    b->addNeighbor(a, length);
}

void MExtTree::setLeavesName(NodeVector &myleaves) {
    // The position in the list decides both labels: the leaf at index 0 gets id 0 and name T1.
    for (size_t i = 0; i < myleaves.size(); i++) {
        myleaves[i]->id = static_cast<int>(i);
        myleaves[i]->name = "T" + convertIntToString(static_cast<int>(i) + 1);
    }
}

void MExtTree::finishRandomTree(NodeVector &myleaves) {
    // The root is a leaf, so the list must not be empty.
    root = myleaves[0];
    setLeavesName(myleaves);
    // The leaves already hold the ids from 0 to leafNum - 1, so the node count starts at the
    // number of leaves when initializeTree takes over.
    leafNum = nodeNum = static_cast<int>(myleaves.size());
    initializeTree();
}

void MExtTree::startWithThreeLeaves(Params &params, NodeVector &myleaves) {
    Node *centre = newNode();
    for (int i = 0; i < 3; i++) {
        Node *leaf = newNode();
        join(leaf, centre, randomLen(params));
        myleaves.push_back(leaf);
    }
}

void MExtTree::splitLeaf(Params &params, NodeVector &myleaves, size_t pos) {
    // The old leaf turns into the inner node and leaves the list. One new leaf takes its slot and
    // the other goes to the end, so the list grows by one: splitting position 1 of [A, B, C] gives
    // [A, D, C, E], with B joining D and E. Callers rely on this order.
    Node *old_leaf = myleaves[pos];
    Node *first = newNode();
    join(first, old_leaf, randomLen(params));
    myleaves[pos] = first;
    Node *second = newNode();
    join(second, old_leaf, randomLen(params));
    myleaves.push_back(second);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
void MExtTree::generateRandomTree(TreeGenType type, Params &params, bool binary) {
    Alignment *alignment = nullptr;
    if (params.aln_file) {
        InputType intype = static_cast<InputType>(params.intype);
        alignment = new Alignment(params.aln_file, params.sequence_type, intype, params.model_name);
        // With an alignment, its number of sequences replaces the requested size, and the caller's
        // params keep the new value.
        params.sub_size = alignment->getNSeq();
    }
    if (params.sub_size < 3)
        outError(ERR_FEW_TAXA);
    switch (type) {
    case YULE_HARDING:
        generateYuleHarding(params);
        break;
    case UNIFORM_TREE:
        generateUniform(params);
        break;
    case CATERPILLAR_TREE:
        generateCaterpillar(params);
        break;
    case BALANCED_TREE:
        generateBalanced(params);
        break;
    case BIRTH_DEATH_TREE:
        generateBirthDeath(params);
        break;
    case STAR_TREE:
        generateStarTree(params);
        break;
    default:
        break;
    }
    if (alignment) {
        NodeVector taxa;
        getTaxa(taxa);
        ASSERT(taxa.size() == params.sub_size);
        // The leaf ids run from 0, as finishRandomTree set them, and serve here as sequence
        // indices; the T names give way to the sequence names.
        for (Node *taxon : taxa)
            taxon->name = alignment->getSeqName(taxon->id);
        delete alignment;
    }
}
#pragma GCC diagnostic pop

void MExtTree::generateYuleHarding(Params &params) {
    int size = params.sub_size;
    if (size < 3)
        outError(ERR_FEW_TAXA);
    NodeVector myleaves;
    startWithThreeLeaves(params, myleaves);
    // The list holds exactly i leaves at this point, so every current leaf can be drawn.
    for (int i = 3; i < size; i++)
        splitLeaf(params, myleaves, random_int(i));
    finishRandomTree(myleaves);
}

void MExtTree::generateUniform(Params &params) {
    int size = params.sub_size;
    if (size < 3)
        outError(ERR_FEW_TAXA);
    Node *first = newNode(), *second = newNode();
    join(first, second, randomLen(params));
    BranchVector branches{{first, second}};
    NodeVector myleaves{first, second};
    for (int i = 2; i < size; i++) {
        // An unrooted binary tree with i leaves has 2i - 3 branches, which is the length of the
        // list here: 1 for two leaves, 3 for three. Each round replaces one entry and appends two,
        // which keeps the formula true.
        int k = random_int(2 * i - 3);
        Node *a = branches[k].first, *b = branches[k].second;
        Node *inner = newNode();
        double len_a = randomLen(params);
        // The new inner node cuts the branch a-b in two. The links of a and b are redirected in
        // place, and each half gets its own length, written at both ends.
        a->updateNeighbor(b, inner, len_a);
        inner->addNeighbor(a, len_a);
        double len_b = randomLen(params);
        b->updateNeighbor(a, inner, len_b);
        inner->addNeighbor(b, len_b);
        Node *leaf = newNode();
        join(leaf, inner, randomLen(params));
        // Slot k must be overwritten, because a and b are no longer neighbours and a later draw of
        // the old pair would fail to describe a branch.
        branches[k] = {a, inner};
        branches.push_back({inner, b});
        branches.push_back({inner, leaf});
        myleaves.push_back(leaf);
    }
    finishRandomTree(myleaves);
}

void MExtTree::generateCaterpillar(Params &params) {
    int size = params.sub_size;
    if (size < 3)
        outError(ERR_FEW_TAXA);
    NodeVector myleaves;
    startWithThreeLeaves(params, myleaves);
    // Before step i the list has i + 1 leaves, so index i is the newest one and the tree grows at
    // one end. For size 5, i takes 2 and 3, and two splits turn three leaves into five.
    for (int i = 2; i <= size - 2; i++)
        splitLeaf(params, myleaves, i);
    finishRandomTree(myleaves);
}

void MExtTree::generateBalanced(Params &params) {
    int size = params.sub_size;
    if (size < 3)
        outError(ERR_FEW_TAXA);
    Node *centre = newNode(), *leaf = newNode();
    join(centre, leaf, randomLen(params));
    // Both ends of the first branch count as leaves, including the node called centre.
    NodeVector myleaves{centre, leaf};
    while (static_cast<int>(myleaves.size()) < size) {
        // The count is fixed per round because splitLeaf appends; leaves made in this round wait
        // for the next. Size 6 goes from 2 to 4, then splits only positions 0 and 1 to reach 6.
        size_t count = myleaves.size();
        for (size_t i = 0; i < count && static_cast<int>(myleaves.size()) < size; i++)
            splitLeaf(params, myleaves, i);
    }
    finishRandomTree(myleaves);
}

void MExtTree::generateBirthDeath(Params &params) {
    int size = params.sub_size;
    if (size < 3)
        outError(ERR_FEW_TAXA);
    double scale_birth_rate = params.birth_rate / (params.birth_rate + params.death_rate);
    // A birth adds one leaf and a death removes one, so the tree tends to grow only when births
    // are more than half of the events. Rates 0.6 and 0.2 give 0.75 and pass; equal rates give 0.5
    // and stop here.
    ASSERT(scale_birth_rate > 0.5);
    NodeVector myleaves;
    for (int attempt = 0; attempt < 1000; attempt++) {
        if (!myleaves.empty()) {
            // discard what the failed attempt built
            root = myleaves[0];
            freeNode();
            root = nullptr;
            myleaves.clear();
        }
        startWithThreeLeaves(params, myleaves);
        bool failed = false;
        while (static_cast<int>(myleaves.size()) < size) {
            int k = random_int(static_cast<int>(myleaves.size()));
            Node *leaf = myleaves[k];
            double u = random_double();
            if (u <= scale_birth_rate) {
                // In a birth the drawn leaf becomes the inner node above two new leaves, which is
                // why its slot is erased below just as in a death.
                Node *first = newNode();
                join(first, leaf, randomLen(params));
                Node *second = newNode();
                join(second, leaf, randomLen(params));
                myleaves.push_back(first);
                myleaves.push_back(second);
            } else {
                // A death would leave the parent with only two neighbours. The loop picks those
                // two, they are joined directly with a fresh length, and the parent goes together
                // with the leaf.
                Node *parent = leaf->neighbors[0]->node;
                double len = randomLen(params);
                Node *sibling_node1 = nullptr, *sibling_node2 = nullptr;
                for (Neighbor *nei : parent->neighbors) {
                    if (nei->node == leaf)
                        continue;
                    if (!sibling_node1)
                        sibling_node1 = nei->node;
                    sibling_node2 = nei->node;
                }
                ASSERT(sibling_node1 && sibling_node2);
                sibling_node1->updateNeighbor(parent, sibling_node2, len);
                sibling_node2->updateNeighbor(parent, sibling_node1, len);
                deleteNodeAndSplits(parent);
                deleteNodeAndSplits(leaf);
            }
            myleaves.erase(myleaves.begin() + k);
            // With two leaves left they are joined to each other and no inner node remains, so
            // another death would find no siblings. The attempt is dropped and a new one starts
            // from three leaves.
            if (myleaves.size() <= 2) {
                failed = true;
                break;
            }
        }
        if (!failed) {
            finishRandomTree(myleaves);
            return;
        }
    }
    outError("Failed to generate the random tree after 1000 attempts. Please retry with other birth_rate and "
             "death_rate.");
}

void MExtTree::generateStarTree(Params &params) {
    generateYuleHarding(params);
    NodeVector nodes1, nodes2;
    generateNNIBraches(nodes1, nodes2);
    // The tree stays binary in structure; it is a star only by its lengths, with the inner
    // branches at 0 and the outer ones as drawn.
    for (size_t i = 0; i < nodes1.size(); i++) {
        nodes1[i]->findNeighbor(nodes2[i])->length = 0.0;
        nodes2[i]->findNeighbor(nodes1[i])->length = 0.0;
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
void MExtTree::generateConstrainedYuleHarding(Params &params, MTree *constraint, StrVector &taxnames) {
    int size = static_cast<int>(taxnames.size());
    if (size < 3)
        outError(ERR_FEW_TAXA);
    copyTree(constraint);
    // Multifurcations are resolved before any taxon is added, so the insertions below start from
    // the resolved tree.
    resolveMultifurcation();
    NodeVector myleaves;
    getTaxa(myleaves);
    StrVector names;
    getTaxaName(names);
    std::set<std::string> constraint_taxa(names.begin(), names.end());
    for (std::string &name : taxnames)
        if (!constraint_taxa.count(name))
            names.push_back(name);
    // Holds only if every constraint taxon occurs in taxnames. With 6 names and a constraint of 4
    // taxa, one of them foreign, the list would reach 4 + 3 = 7.
    ASSERT(names.size() == taxnames.size());
    // Only the added names are shuffled. The first leafNum entries belong to leaves already in the
    // tree, and names[count] below must always be a taxon still to be placed.
    my_random_shuffle(names.begin() + leafNum, names.end());
    int count = leafNum;
    while (count < size) {
        Node *old_leaf = myleaves[random_int(count)];
        Node *parent = old_leaf->neighbors[0]->node;
        Node *new_leaf = newNode(count, names[count].c_str());
        Node *inner = newNode();
        // The new inner node goes into the branch between the drawn leaf and its parent, and takes
        // the new leaf as third neighbour. The -1 lengths are placeholders: every branch is given
        // a random length after the loop, so the constraint's own lengths do not survive either.
        inner->addNeighbor(old_leaf, -1.0);
        old_leaf->updateNeighbor(parent, inner);
        inner->addNeighbor(new_leaf, -1.0);
        new_leaf->addNeighbor(inner, -1.0);
        parent->updateNeighbor(old_leaf, inner);
        inner->addNeighbor(parent, -1.0);
        myleaves.push_back(new_leaf);
        count++;
    }
    NodeVector nodes1, nodes2;
    getBranches(nodes1, nodes2);
    for (size_t i = 0; i < nodes1.size(); i++) {
        double len = randomLen(params);
        nodes1[i]->findNeighbor(nodes2[i])->length = len;
        nodes2[i]->findNeighbor(nodes1[i])->length = len;
    }
    leafNum = count;
    nodeNum = leafNum;
    initializeTree();
}
#pragma GCC diagnostic pop

void MExtTree::generateRandomBranchLengths(Params &params, Node *node, Node *dad) {
    walk_subtree(node ? node : root, dad, [&](Node *n, Node *d, Neighbor *via) {
        // A visit without a connecting branch has no length to set.
        if (!via)
            return;
        double len = randomLen(params);
        via->length = len;
        // The same draw goes to the opposite direction of the branch; a second call of randomLen
        // would leave its two ends with different lengths.
        n->findNeighbor(d)->length = len;
    });
}

void MExtTree::setZeroInternalBranches(int num_zero_len) {
    NodeVector nodes1, nodes2;
    generateNNIBraches(nodes1, nodes2);
    // This check also guarantees that the loop below ends: it redraws until it hits an unused
    // branch, so there must be enough of them.
    if (static_cast<int>(nodes1.size()) < num_zero_len)
        outError("The specified number of zero branches is too much");
    std::vector<bool> done(nodes1.size(), false);
    for (int count = 0; count < num_zero_len;) {
        int j = random_int(static_cast<int>(nodes1.size()));
        if (done[j])
            continue;
        nodes1[j]->findNeighbor(nodes2[j])->length = 0.0;
        nodes2[j]->findNeighbor(nodes1[j])->length = 0.0;
        done[j] = true;
        count++;
    }
}

void MExtTree::collapseLowBranchSupport(DoubleVector &minsup, Node *node, Node *dad) {
    if (!node)
        node = root;
    // Children come first; the label of a node is then applied to the branch towards dad.
    FOR_NEIGHBOR_IT(node, dad, it)
    collapseLowBranchSupport(minsup, (*it)->node, node);
    // A leaf's name is a taxon, not a support value, and the starting node has no branch above it
    // to mark.
    if (node->isLeaf() || !dad || node->name.empty())
        return;
    // a label that is no list of numbers is reported and left alone like one of another count,
    // instead of ending the run
    DoubleVector supports;
    bool readable = true;
    try {
        convert_double_vec(node->name.c_str(), supports, '/');
    } catch (std::string &) {
        readable = false;
    }
    if (!readable || supports.size() != minsup.size()) {
        std::cout << "Branch with name " << node->name << " ignored" << std::endl;
        return;
    }
    // One value below its minimum is enough, and an equal value passes. With minima 80 and 95, the
    // label 85/90 marks the branch because 90 < 95. The branch is only marked with length -1 here;
    // the tree keeps its shape.
    for (size_t i = 0; i < supports.size(); i++)
        if (supports[i] < minsup[i]) {
            node->findNeighbor(dad)->length = -1.0;
            dad->findNeighbor(node)->length = -1.0;
            break;
        }
}

void MExtTree::createCluster(NodeVector &taxa, std::vector<IntVector> &clusters, Node *node, Node *dad) {
    if (!node)
        node = root;
    FOR_NEIGHBOR_IT(node, dad, it) {
        Node *child = (*it)->node;
        if (!child->isLeaf())
            child->name = "";
        // Only a branch with three neighbours at both ends gives a clustering. The child's two
        // subtrees get 0 and 1. In an unrooted tree the two on the other side get 2 and 3; in a
        // rooted tree everything beyond the child shares 2.
        if (node->degree() == 3 && child->degree() == 3) {
            int clusterid = 0;
            FOR_NEIGHBOR_IT(child, node, it2)
            createCluster(clusterid++, (*it2)->node, child);
            if (!rooted) {
                FOR_NEIGHBOR_IT(node, child, it2)
                createCluster(clusterid++, (*it2)->node, node);
            } else {
                createCluster(clusterid++, node, child);
            }
            // The heights of the leaves are scratch space that the next branch overwrites, so they
            // are copied now, in the order of taxa, before the recursion goes on.
            IntVector entry;
            for (Node *taxon : taxa)
                entry.push_back(static_cast<int>(taxon->height));
            clusters.push_back(entry);
            // The label is the position in clusters counted from 1: the branch stored at
            // clusters[0] is named 1.
            child->name = convertIntToString(static_cast<int>(clusters.size()));
        }
        createCluster(taxa, clusters, child, node);
    }
}

void MExtTree::createCluster(int clusterid, Node *node, Node *dad) {
    // Only leaves receive the number. Passing dad keeps the walk on one side of the branch.
    if (node->isLeaf())
        node->height = clusterid;
    FOR_NEIGHBOR_IT(node, dad, it)
    createCluster(clusterid, (*it)->node, node);
}

// =======================================================================================
// The random-tree command
// =======================================================================================

namespace {
void refuse_existing_file(Params &params, const char *file) {
    // Only the master process checks, and the redo option lifts the refusal.
    if (MPIHelper::getInstance().isMaster() && fileExists(file) && !params.ignore_checkpoint)
        outError(std::string(file) + " exists. Use `-redo` option if you want to overwrite it.");
}
} // namespace

void generateRandomTree(Params &params) {
    // With an alignment the size is not known yet; the member function reads it from the file and
    // tests it there.
    if (params.sub_size <= 2 && !params.aln_file)
        outError(ERR_FEW_TAXA);
    if (!params.user_file)
        outError("Please specify an output tree file name");
    TreeGenType type = static_cast<TreeGenType>(params.tree_gen);
    switch (type) {
    case YULE_HARDING:
    case UNIFORM_TREE:
    case CATERPILLAR_TREE:
    case BALANCED_TREE:
    case BIRTH_DEATH_TREE:
    case STAR_TREE: {
        refuse_existing_file(params, params.user_file);
        MExtTree given;
        bool with_given_tree = params.second_user_file != nullptr;
        if (with_given_tree) {
            std::cout << "Generating random branch lengths on tree " << params.second_user_file << " ..."
                      << std::endl;
            // A local copy goes to readTree, so params.is_rooted keeps its value whatever the
            // reader does with the flag.
            bool rooted = params.is_rooted;
            given.readTree(params.second_user_file, rooted);
        } else {
            const char *what[] = {"", "Generating random Yule-Harding tree...", "Generating random uniform tree...",
                                  "Generating random caterpillar tree...", "Generating random balanced tree...",
                                  "Generating random Birth-death tree...", "", "",
                                  "Generating star tree with random external branch lengths..."};
            // The text is picked by the numeric value of the enum, so the array must follow the
            // order of TreeGenType.
            std::cout << what[type] << std::endl;
        }
        std::string collapsed_file = std::string(params.user_file) + ".collapsed";
        // The collapsed trees are collected in memory while the main file is being written, and
        // get their own file only after that one is complete.
        std::ostringstream collapsed_out;
        if (params.num_zero_len > 0)
            std::cout << "Setting " << params.num_zero_len << " internal branches to zero length..." << std::endl;
        // The trees are generated while the file is written under a temporary name: an error on
        // the way (an unreadable alignment, say) leaves no file that would block the next run.
        write_output_file(params.user_file, [&](std::ostream &out) {
            for (int i = 0; i < params.repeated_time; i++) {
                MExtTree tree;
                if (with_given_tree) {
                    // Each repetition works on a fresh copy, so the tree that was read stays as it
                    // was.
                    tree.copyTree(&given);
                    tree.generateRandomBranchLengths(params);
                } else {
                    tree.generateRandomTree(type, params);
                }
                if (params.num_zero_len > 0) {
                    tree.setZeroInternalBranches(params.num_zero_len);
                    MExtTree collapsed;
                    // Collapsing happens on a copy, because the main output prints the same tree
                    // with its zero-length branches still in place.
                    collapsed.copyTree(&tree);
                    collapsed.collapseZeroBranches(nullptr, nullptr, 0.0);
                    collapsed.printTree(collapsed_out, WT_BR_LEN);
                    collapsed_out << std::endl;
                }
                tree.printTree(out, WT_BR_LEN);
                out << std::endl;
            }
        });
        std::cout << params.repeated_time << " tree(s) printed to " << params.user_file << std::endl;
        if (params.num_zero_len > 0) {
            write_output_file(collapsed_file, [&](std::ostream &out) { out << collapsed_out.str(); });
            std::cout << params.repeated_time << " collapsed tree(s) printed to " << collapsed_file << std::endl;
        }
        break;
    }
    case CIRCULAR_SPLIT_GRAPH: {
        std::cout << "Generating random circular split network..." << std::endl;
        refuse_existing_file(params, params.user_file);
        SplitGraph sg;
        sg.generateCircular(params);
        // Distances are computed only when this run mode is set and a distance file is named;
        // otherwise the network is generated and nothing more is done here.
        if (params.run_mode == RUN_TREE_DISTANCES && params.dist_file) {
            std::cout << "Calculating distance matrix..." << std::endl;
            sg.calcDistance(params.dist_file);
            std::cout << "Distances printed to " << params.dist_file << std::endl;
        }
        break;
    }
    case TAXA_SET: {
        // -rset keeps its output file where -ts keeps an input file of taxon sets: the
        // split system must not read the file that is about to be written
        char *output_file = params.taxa_sets_file;
        params.taxa_sets_file = nullptr;
        SplitGraph sg(params);
        // The name must be back before the existence check and generateTaxaSet, which both use it
        // as the output file.
        params.taxa_sets_file = output_file;
        std::cout << "Generating random taxa set of size " << params.sub_size << " overlap " << params.overlap
                  << " with " << params.repeated_time << " times..." << std::endl;
        refuse_existing_file(params, params.taxa_sets_file);
        sg.generateTaxaSet(params.taxa_sets_file, params.sub_size, params.overlap, params.repeated_time);
        break;
    }
    default:
        break;
    }
}
