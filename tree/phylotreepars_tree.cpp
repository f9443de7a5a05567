// The parsimony start tree by random stepwise addition (honouring a topological constraint),
// and branch lengths from the parsimony changes on each branch.
#include <algorithm>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/random.h"
#include "utils/shuffle.h"
#include "utils/tools.h"

namespace {

// The stream behind the int pointer of the start-tree interface (null: the global stream).
GeneratorStream *stream_of(int *rand_stream) { return reinterpret_cast<GeneratorStream *>(rand_stream); }

// The two marker targets of a new inner node's open records: never real tree nodes, and never
// reached by a walk, because nothing in the tree points to an inner node before its insertion.
Node *open_slot(int which) {
    // The slots are shared by all calls in this unit. There are two of them so that findNeighbor
    // can tell the two open records of one inner node apart.
    static Node slot1(-2), slot2(-3);
    return which == 1 ? &slot1 : &slot2;
}

PhyloNeighbor *record(Node *from, Node *to) { return static_cast<PhyloNeighbor *>(from->findNeighbor(to)); }

// The lowest state set in one 32-site word row of a scalar Fitch block at a site.
inline bool has_state(const UINT *block, int nstates, size_t site, int state) {
    // With 4 states, site 37 and state 2, this reads word (37 / 32) * 4 + 2 = 6 and tests bit 37 %
    // 32 = 5.
    return (block[(site / 32) * nstates + state] >> (site % 32)) & 1u;
}

} // namespace

// Replaces the current tree by a star of the first three taxa of a full random permutation. The
// remainder of taxon_order is kept, because computeParsimonyTree later takes the next taxon from
// taxon_order[leafNum].
void PhyloTree::create3TaxonTree(IntVector &taxon_order, int *rand_stream) {
    freeNode();
    root = nullptr;
    const int nseq = aln->getNSeq();
    taxon_order.resize(nseq);
    for (int i = 0; i < nseq; i++)
        taxon_order[i] = i;
    my_random_shuffle(taxon_order.begin(), taxon_order.end(), stream_of(rand_stream));
    // Leaves use their alignment index, 0 to nseq - 1, as id, so the first inner node gets nseq.
    Node *centre = newNode(nseq);
    root = centre;
    leafNum = 0;
    for (int i = 0; i < 3; i++) {
        const int taxon = taxon_order[i];
        if (verbose_mode > VB_MED)
            std::cout << "Add " << aln->getSeqName(taxon) << " to the tree" << std::endl;
        Node *leaf = newNode(taxon, aln->getSeqName(taxon).c_str());
        leaf->addNeighbor(centre, -1.0);
        centre->addNeighbor(leaf, -1.0);
        leafNum++;
    }
    nodeNum = 4;
    branchNum = 3;
    // The search walks from the centre, which is why root pointed there until now. It then moves
    // to a leaf, where the parsimony walks expect it.
    root = findNodeID(taxon_order[0]);
}

// Takes over the constraint topology and renumbers it for the alignment. On return taxon_order
// lists the constraint's taxa first and the free taxa, shuffled, after them.
void PhyloTree::copyConstraintTree(MTree *tree, IntVector &taxon_order, int *rand_stream) {
    MTree::copyTree(tree);
    // the walks below start at a leaf, as everywhere else in the likelihood tree
    if (!root->isLeaf())
        root = findFirstTaxon();
    const int nseq = aln->getNSeq();
    std::map<std::string, int> index_of;
    for (int i = 0; i < nseq; i++)
        index_of[aln->getSeqName(i)] = i;
    std::vector<bool> placed(nseq, false);
    NodeVector taxa;
    getTaxa(taxa);
    taxon_order.clear();
    for (Node *leaf : taxa) {
        auto it = index_of.find(leaf->name);
        // The id becomes the row in the alignment, since leaf states are looked up by id. A
        // constraint taxon whose name is not in the alignment stops at the assertion.
        leaf->id = it == index_of.end() ? -1 : it->second;
        ASSERT(leaf->id >= 0);
        taxon_order.push_back(leaf->id);
        placed[leaf->id] = true;
    }
    ASSERT(static_cast<int>(taxon_order.size()) == tree->leafNum);
    NodeVector inner;
    getInternalNodes(inner);
    // Inner ids run on from nseq without gaps, so later nodes can be numbered from nseq plus the
    // count of inner nodes.
    for (size_t i = 0; i < inner.size(); i++)
        inner[i]->id = nseq + static_cast<int>(i);
    const size_t first_free = taxon_order.size();
    for (int i = 0; i < nseq; i++)
        if (!placed[i])
            taxon_order.push_back(i);
    // Only the tail is shuffled: the leading entries must stay the taxa already in the tree for
    // taxon_order[leafNum] to pick an unplaced one.
    my_random_shuffle(taxon_order.begin() + first_free, taxon_order.end(), stream_of(rand_stream));
}

// Cuts each multifurcating node down to three neighbours: the one toward the root and two drawn at
// random. The other records go to detached, with the node they came from at the same index in
// polytomy. Their subtrees still point back at that node until computeParsimonyTree hangs them on
// a new inner node.
void PhyloTree::extractBifurcatingSubTree(NeighborVec &detached, NodeVector &polytomy, int *rand_stream) {
    NodeVector nodes;
    getMultifurcatingNodes(nodes);
    if (nodes.empty())
        return;
    // Directions must be known before the first cut, because afterwards parts of the tree can no
    // longer be reached from the root.
    computeBranchDirection();
    GeneratorStream *stream = stream_of(rand_stream);
    for (Node *v : nodes) {
        const int d = v->degree();
        int id[3] = {-1, -1, -1};
        for (int i = 0; i < d; i++)
            if (static_cast<PhyloNeighbor *>(v->neighbors[i])->direction == TOWARD_ROOT)
                id[0] = i;
        ASSERT(id[0] >= 0);
        // Draws are repeated until the three indices differ. The neighbour toward the root is
        // fixed beforehand, so cutting never separates the node from the root side.
        do
            id[1] = random_int(d, stream);
        while (id[1] == id[0]);
        do
            id[2] = random_int(d, stream);
        while (id[2] == id[0] || id[2] == id[1]);
        std::sort(id, id + 3);
        const size_t first = detached.size();
        NeighborVec kept;
        for (int i = 0; i < d; i++) {
            if (i == id[0] || i == id[1] || i == id[2]) {
                kept.push_back(v->neighbors[i]);
            } else {
                detached.push_back(v->neighbors[i]);
                polytomy.push_back(v);
            }
        }
        const size_t count = detached.size() - first;
        // Shuffles only the records cut from this node. Their entries in polytomy are all the same
        // node, so the two lists stay matched without moving anything there.
        for (size_t j = count - 1; j >= 1; j--)
            std::swap(detached[first + j], detached[first + random_int(static_cast<int>(j) + 1, stream)]);
        v->neighbors = kept;
    }
    // Leaves in the detached subtrees are out of reach now and drop out of the count; they are
    // added again as the subtrees return.
    leafNum = getNumTaxa();
}

// Collects the branches where detached[i] may be put back: those around its polytomy node and
// around the inner nodes already inserted for that node. Keeping to these resolves the polytomy
// without breaking the groups the constraint sets.
void getNeiBranches(NeighborVec &detached, NodeVector &polytomy, NodeVector &new_inner, int i, NodeVector &nodes1,
                    NodeVector &nodes2) {
    (void)detached;
    Node *v = polytomy[i];
    auto add = [&](Node *a, Node *b) {
        // A branch between two of the visited nodes is met from both ends; ordering the pair by id
        // lets the second sighting be recognised.
        Node *low = a->id < b->id ? a : b, *high = a->id < b->id ? b : a;
        for (size_t k = 0; k < nodes1.size(); k++)
            if (nodes1[k] == low && nodes2[k] == high)
                return;
        nodes1.push_back(low);
        nodes2.push_back(high);
    };
    for (Neighbor *nei : v->neighbors)
        add(v, nei->node);
    // Entries of one polytomy are adjacent, so walking back until the node changes finds its
    // earlier insertions. new_inner[j] is the node that took detached[j].
    int j = i - 1;
    for (; j >= 0 && polytomy[j] == v; j--)
        for (Neighbor *nei : new_inner[j]->neighbors)
            add(new_inner[j], nei->node);
    // Three branches remain after the cut and each insertion adds two, so the third subtree of a
    // node has 3 + 2 * 2 = 7 candidates.
    ASSERT(static_cast<int>(nodes1.size()) == 3 + (i - j - 1) * 2);
}

// Splits the branch a-b with inner. The caller must have put the added subtree in
// inner->neighbors[0] and both open slots after it. The records of a and b keep their blocks,
// which the records of inner now share; addTaxonMPFast relies on this to undo the step, while a
// lasting insertion must give a and b new blocks.
void PhyloTree::insertNode2Branch(Node *inner, Node *a, Node *b) {
    Neighbor *a_rec = a->findNeighbor(b), *b_rec = b->findNeighbor(a);
    a_rec->node = inner;
    a_rec->length = -1.0;
    b_rec->node = inner;
    b_rec->length = -1.0;
    Neighbor *to_a = inner->findNeighbor(open_slot(1)), *to_b = inner->findNeighbor(open_slot(2));
    to_a->node = a;
    to_a->length = -1.0;
    to_b->node = b;
    to_b->length = -1.0;
    // inner -> a sees the subtree at a, as b's record did before: it takes that record's block
    PhyloNeighbor *inner_a = static_cast<PhyloNeighbor *>(to_a), *inner_b = static_cast<PhyloNeighbor *>(to_b);
    inner_a->partial_pars = static_cast<PhyloNeighbor *>(b_rec)->partial_pars;
    inner_a->computed_flags = static_cast<PhyloNeighbor *>(b_rec)->computed_flags;
    inner_b->partial_pars = static_cast<PhyloNeighbor *>(a_rec)->partial_pars;
    inner_b->computed_flags = static_cast<PhyloNeighbor *>(a_rec)->computed_flags;
    PhyloNode *added = static_cast<PhyloNode *>(inner->neighbors[0]->node);
    // What the added subtree sees through inner changes with each candidate branch, so a vector
    // from an earlier probe must not be reused.
    record(added, inner)->computed_flags = 0;
    added->clearReversePartialLh(static_cast<PhyloNode *>(inner));
}

// Scores one candidate by inserting, evaluating the branch between added and inner, and undoing
// the insertion. Afterwards a and b are neighbours again and inner has its open slots back, ready
// for the next candidate; the length of a-b stays at -1.
int PhyloTree::addTaxonMPFast(Node *added, Node *inner, Node *a, Node *b) {
    insertNode2Branch(inner, a, b);
    int score = computeParsimonyBranch(record(added, inner), static_cast<PhyloNode *>(added));
    // These records must be looked up while they still point to inner, before the next two lines
    // join a and b again.
    Neighbor *a_rec = a->findNeighbor(inner), *b_rec = b->findNeighbor(inner);
    a_rec->node = b;
    b_rec->node = a;
    inner->findNeighbor(a)->node = open_slot(1);
    inner->findNeighbor(b)->node = open_slot(2);
    // both blocks hold the vectors of their subtrees, from before or filled through the
    // records of inner that shared them during the probe
    static_cast<PhyloNeighbor *>(a_rec)->computed_flags = PARS_COMPUTED;
    static_cast<PhyloNeighbor *>(b_rec)->computed_flags = PARS_COMPUTED;
    return score;
}

// Builds the start tree in three stages: a starting topology, then the subtrees cut from
// polytomies, then the free taxa, each placed on the branch with the lowest score. The variable
// index counts pool blocks handed out and k the inner nodes present at the start, so new blocks
// and ids never clash with those in use.
int PhyloTree::computeParsimonyTree(const char *out_prefix, Alignment *alignment, int *rand_stream) {
    // The alignment (bound for good in step 9)
    if (aln != alignment && partial_pars_pool) {
        // blocks sized for another alignment cannot be reused
        dropParsimonyPool();
        // The pattern weights belong to the former alignment too; they are freed only when this
        // tree owns them, and the null pointer makes them be built anew.
        if (!storage_borrowed[POOL_PATTERN_WEIGHTS])
            free(pars_pattern_freq);
        storage_borrowed[POOL_PATTERN_WEIGHTS] = false;
        pars_pattern_freq = nullptr;
    }
    aln = alignment;
    const int nseq = aln->getNSeq();
    if (nseq < 3)
        outError("Number of taxa must be greater than 2.");

    // The start: the constraint with its polytomies cut, or three random taxa
    IntVector taxon_order;
    NeighborVec detached;
    NodeVector polytomy, new_inner;
    int index = 0, k = 0;
    const bool constrained = !constraintTree.empty();
    if (constrained) {
        copyConstraintTree(&constraintTree, taxon_order, rand_stream);
        // Counts and blocks are taken before the polytomies are cut, so the detached subtrees
        // already have their blocks, two per branch, and need none when they return.
        k = nodeNum - leafNum;
        index = 2 * branchNum;
        initializeAllPartialPars();
        extractBifurcatingSubTree(detached, polytomy, rand_stream);
    } else {
        create3TaxonTree(taxon_order, rand_stream);
        ASSERT(leafNum == 3);
        initializeAllPartialPars();
        // Three branches with two directions each use 6 blocks, and the centre is the one inner
        // node.
        index = 6;
        k = 1;
    }
    if (verbose_mode > VB_MED)
        std::cout << "computeParsimony: " << computeParsimony() << std::endl;

    UINT best_score = std::numeric_limits<UINT>::max();
    if (leafNum == nseq) {
        // Nothing to add
        best_score = static_cast<UINT>(computeParsimony());
        if (constrained)
            outWarning("Constraint tree has all taxa and is bifurcating, which strictly enforces final tree!");
    } else {
        // Stepwise addition
        for (int step = 0; leafNum < nseq; step++) {
            best_score = std::numeric_limits<UINT>::max();
            Node *inner = newNode(nseq + k + step);
            NodeVector nodes1, nodes2;
            Node *added = nullptr;
            if (step < static_cast<int>(detached.size())) {
                getNeiBranches(detached, polytomy, new_inner, step, nodes1, nodes2);
                Neighbor *subtree = detached[step];
                // The cut record itself moves into inner as neighbors[0] and brings its block
                // along; the record at the other end is then pointed at inner instead of the
                // polytomy node.
                inner->neighbors.push_back(subtree);
                subtree->node->findNeighbor(polytomy[step])->node = inner;
                new_inner.push_back(inner);
                added = subtree->node;
            } else {
                // By this step all detached subtrees are back, so leafNum equals the number of
                // taxa placed and indexes the first one still waiting.
                const int taxon = taxon_order[leafNum];
                if (verbose_mode > VB_MED)
                    std::cout << "Adding " << aln->getSeqName(taxon) << " to the tree..." << std::endl;
                // The candidates are listed before the new leaf exists, so its own branch is not
                // among them.
                getBranches(nodes1, nodes2);
                Node *leaf = newNode(taxon, aln->getSeqName(taxon).c_str());
                inner->addNeighbor(leaf, -1.0);
                leaf->addNeighbor(inner, -1.0);
                record(leaf, inner)->partial_pars = partial_pars_pool + static_cast<size_t>(index) * getBitsBlockSize();
                record(inner, leaf)->partial_pars =
                    partial_pars_pool + static_cast<size_t>(index + 1) * getBitsBlockSize();
                index += 2;
                added = leaf;
            }
            // The two open slots
            inner->addNeighbor(open_slot(1), -1.0);
            inner->addNeighbor(open_slot(2), -1.0);
            // Probe every candidate; the first of equal scores wins
            Node *best_a = nullptr, *best_b = nullptr;
            for (size_t i = 0; i < nodes1.size(); i++) {
                UINT score = static_cast<UINT>(addTaxonMPFast(added, inner, nodes1[i], nodes2[i]));
                if (score < best_score) {
                    best_score = score;
                    best_a = nodes1[i];
                    best_b = nodes2[i];
                }
            }
            if (verbose_mode > VB_MED)
                std::cout << ", score = " << best_score << std::endl;
            // Insert for good
            insertNode2Branch(inner, best_a, best_b);
            // The former blocks of these two records now serve inner's records toward a and b.
            // Seen from a and b, the subtree beyond inner has gained the added part, so both get
            // fresh blocks and cleared flags.
            PhyloNeighbor *b_rec = record(best_b, inner), *a_rec = record(best_a, inner);
            b_rec->computed_flags = 0;
            b_rec->partial_pars = partial_pars_pool + static_cast<size_t>(index) * getBitsBlockSize();
            a_rec->computed_flags = 0;
            a_rec->partial_pars = partial_pars_pool + static_cast<size_t>(index + 1) * getBitsBlockSize();
            index += 2;
            // Vectors further out that look back across the new node were computed without the
            // added subtree and have to be cleared as well.
            static_cast<PhyloNode *>(best_b)->clearReversePartialLh(static_cast<PhyloNode *>(inner));
            static_cast<PhyloNode *>(best_a)->clearReversePartialLh(static_cast<PhyloNode *>(inner));
            // A returning subtree can bring several leaves at once, so they are counted rather
            // than assumed to be one.
            leafNum += getNumTaxa(added, inner);
        }
    }
    best_insertion_score = static_cast<int>(best_score);
    // Every branch holds two blocks
    ASSERT(index == 4 * leafNum - 6);
    // Final numbering
    nodeNum = 2 * leafNum - 2;
    initializeTree();
    // 8.-11. bind the alignment, lengths from parsimony, rooting as before
    const bool was_rooted = rooted;
    // The tree is handled as unrooted while the alignment is bound and the lengths are set; the
    // root is put back only after that.
    rooted = false;
    setAlignment(alignment);
    fixNegativeBranch(true);
    if (was_rooted)
        convertToRooted();
    if (out_prefix) {
        std::string file_name = std::string(out_prefix) + ".parstree";
        printTree(file_name.c_str(), WT_BR_LEN | WT_NEWLINE);
    }
    return best_insertion_score;
}

// Assigns one state per site to each node, starting at the first branch and moving outward, and
// turns the changes on each branch into its length. Returns the number of branches.
int PhyloTree::setParsimonyBranchLengths() {
    NodeVector nodes1, nodes2;
    getBranches(nodes1, nodes2);
    clearAllPartialLH(false);
    const double nsite = static_cast<double>(getAlnNSite());
    const double alpha = site_rate ? site_rate->getGammaShape() : 1.0;
    const int nstates = getParsimonyNumStates();
    const size_t nsites = static_cast<size_t>(std::max(aln->parsimony_site_count, 0));
    int max_id = 0;
    for (size_t i = 0; i < nodes1.size(); i++)
        max_id = std::max(max_id, std::max(nodes1[i]->id, nodes2[i]->id));
    // One row of sites per node id, so ids may have gaps at the cost of unused rows.
    std::vector<UINT> states((static_cast<size_t>(max_id) + 1) * nsites, static_cast<UINT>(aln->STATE_UNKNOWN));
    std::vector<bool> done(static_cast<size_t>(max_id) + 1, false);
    auto state_row = [&](Node *node) { return states.data() + static_cast<size_t>(node->id) * nsites; };

    // The first branch through the plain Fitch kernel, whose 32-site layout is read below
    PhyloNode *u = static_cast<PhyloNode *>(nodes1[0]), *v = static_cast<PhyloNode *>(nodes2[0]);
    int branch_subst = 0;
    // Besides the score, this call leaves the vectors pointing away from the first branch, which
    // the walk below reads.
    const int pars_score = computeParsimonyBranchFast(u->findNeighbor(v), u, &branch_subst);
    // Both ends of the first branch
    done[u->id] = done[v->id] = true;
    // A record's vector describes the subtree at its far end: A belongs to v and B to u. That is
    // why first_a goes to v and first_b to u below.
    const UINT *A = u->findNeighbor(v)->partial_pars, *B = v->findNeighbor(u)->partial_pars;
    UINT *su = state_row(u), *sv = state_row(v);
    int subst = 0;
    for (size_t site = 0; site < nsites; site++) {
        int shared = -1, first_a = -1, first_b = -1;
        for (int s = 0; s < nstates; s++) {
            const bool in_a = has_state(A, nstates, site, s), in_b = has_state(B, nstates, site, s);
            if (in_a && in_b && shared < 0)
                shared = s;
            if (in_a && first_a < 0)
                first_a = s;
            if (in_b && first_b < 0)
                first_b = s;
        }
        if (shared >= 0) {
            su[site] = sv[site] = static_cast<UINT>(shared);
        } else {
            sv[site] = static_cast<UINT>(first_a);
            su[site] = static_cast<UINT>(first_b);
            subst++;
        }
    }
    // 5., 6.
    ASSERT(subst == branch_subst);
    // The length starts as changes per alignment site, so 12 changes over 1000 sites enter the
    // correction as 0.012.
    fixOneNegativeBranch(correctBranchLengthF81(subst / nsite, alpha), u->findNeighbor(v), u);
    int sum_score = subst;
    // Every further branch from its end already done
    for (size_t i = 1; i < nodes1.size(); i++) {
        Node *p = nodes1[i], *c = nodes2[i];
        if (!done[p->id])
            std::swap(p, c);
        ASSERT(done[p->id]);
        done[c->id] = true;
        const UINT *F = static_cast<PhyloNode *>(p)->findNeighbor(c)->partial_pars;
        const UINT *sp = state_row(p);
        UINT *sc = state_row(c);
        int changes = 0;
        for (size_t site = 0; site < nsites; site++) {
            const UINT dad_state = sp[site];
            ASSERT(dad_state < static_cast<UINT>(nstates));
            // The child keeps its parent's state when its set allows it, else it takes its lowest
            // state and counts a change. Under parent state 2, the set {1, 2} gives 2 at no cost
            // and {0, 3} gives 0 with one change.
            if (has_state(F, nstates, site, static_cast<int>(dad_state))) {
                sc[site] = dad_state;
                continue;
            }
            for (int s = 0; s < nstates; s++)
                if (has_state(F, nstates, site, s)) {
                    sc[site] = static_cast<UINT>(s);
                    break;
                }
            changes++;
        }
        fixOneNegativeBranch(correctBranchLengthF81(changes / nsite, alpha), p->findNeighbor(c), p);
        sum_score += changes;
    }
    // The changes laid out along the branches must add up to the Fitch score, which checks the
    // assignment as a whole.
    ASSERT(pars_score == sum_score);
    // the vectors left are in the plain layout, which the vector kernels must not read as theirs
    clearParsimonyFlags();
    return static_cast<int>(nodes1.size());
}
