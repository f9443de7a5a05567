/*
 * Keeps the best-scoring trees of a search in a multimap sorted by log-likelihood, worst at
 * begin(), beside a map from topology string to score that finds duplicates. update turns an
 * offered tree into its topology string, looks it up there, and then inserts it, swaps it in or
 * drops it; both containers have to change together, since a removal finds its entry through the
 * score held in the map. Readers walk from rbegin(). Split counts and the parent list are
 * snapshots that do not follow later changes of the pool.
 */
#include "tree/search/candidateset.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>

#include "alignment/alignment.h"
#include "tree/search/morvanetree.h"
#include "tree/plain/mtree.h"
#include "tree/plain/taxonidtree.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"
#include "tree/plain/splitgraph.h"

// ---------------------------------------------------------------------------------------
// CandidateSplitMap
// ---------------------------------------------------------------------------------------

CandidateSplitMap::CandidateSplitMap(const CandidateSplitMap &other) : SplitIntMap(), numTree(other.numTree) {
    // The base starts empty instead of being copied: a copied map would hold the same pointers,
    // and both destructors would delete them. Each split is cloned and keeps its count.
    for (const auto &entry : other)
        insertSplit(new Split(*entry.first), entry.second);
}

CandidateSplitMap &CandidateSplitMap::operator=(const CandidateSplitMap &other) {
    if (this == &other)
        return *this;
    // The old splits are freed before the refill, which is why self-assignment has to return
    // above: it would empty its own source.
    releaseSplits();
    numTree = other.numTree;
    for (const auto &entry : other)
        insertSplit(new Split(*entry.first), entry.second);
    return *this;
}

CandidateSplitMap::~CandidateSplitMap() { releaseSplits(); }

void CandidateSplitMap::releaseSplits() {
    // The pointers are gathered and the map is emptied before any split is deleted, so the map
    // never holds a key to freed memory.
    std::vector<Split *> owned;
    owned.reserve(size());
    for (auto &entry : *this)
        owned.push_back(entry.first);
    SplitIntHashMap::clear();
    for (Split *sp : owned)
        delete sp;
}

// ---------------------------------------------------------------------------------------
// CandidateSet
// ---------------------------------------------------------------------------------------

CandidateSet::CandidateSet() : CandidateSet(SearchSettings{}) {}

CandidateSet::CandidateSet(const SearchSettings &settings)
    : settings(settings), maxCandidates(settings.max_pop_size), aln(nullptr) {}

CandidateSet::~CandidateSet() = default;

void CandidateSet::init(Alignment *alignment, int max_candidates) {
    aln = alignment;
    maxCandidates = max_candidates;
}

// Example with capacity 3 and scores -30, -20, -10: a new topology at -15 makes four entries, -30
// leaves, and the new one is 2 steps from end(), its rank. One at -40 returns -2. One at exactly
// -30 passes that test, lands after the old -30, pushes it out and returns 3.
int CandidateSet::update(std::string tree, double score) {
    // the settings refuse capacities below 1, under which a new entry could leave at once
    ASSERT(maxCandidates >= 1);
    // a full pool turns a worse tree away before any conversion
    if (!empty() && static_cast<int>(size()) >= maxCandidates && score < begin()->first)
        return -2;
    std::string topology = convertTreeString(tree);
    auto known = topologies.find(topology);
    if (known != topologies.end()) {
        if (score > known->second) {
            removeCandidateTree(topology);
            insert({score, CandidateTree{tree, topology, score}});
            topologies[topology] = score;
        }
        return -1;
    }
    // a multimap inserts after the entries of an equal key
    iterator added = insert({score, CandidateTree{tree, topology, score}});
    topologies[topology] = score;
    // The entry dropped here is never the one just added: a full pool only lets in scores at least
    // as high as its worst, and equal keys go after it. So the iterator stays valid for the rank
    // below.
    if (static_cast<int>(size()) > maxCandidates)
        removeWorstTree();
    ASSERT(topologies.size() == size());
    return static_cast<int>(std::distance(added, end()));
}

// Removing the old entry first makes the topology new to update, so the result is a rank and not
// -1, and a lower score can follow a higher one. In a pool within its capacity this also frees a
// slot, so the rescored tree is not turned away.
int CandidateSet::replace(std::string tree, double score) {
    const std::string topology = convertTreeString(tree);
    if (topologies.find(topology) != topologies.end())
        removeCandidateTree(topology);
    return update(tree, score);
}

void CandidateSet::removeWorstTree() {
    ASSERT(!empty());
    topologies.erase(begin()->second.topology);
    erase(begin());
}

void CandidateSet::removeCandidateTree(std::string topology) {
    auto known = topologies.find(topology);
    ASSERT(known != topologies.end());
    double score = known->second;
    topologies.erase(known);
    // The map holds the very double used as the key, so an exact lookup works; entries of equal
    // score are told apart by topology.
    auto range = equal_range(score);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.topology == topology) {
            erase(it);
            return;
        }
    ASSERT(0 && "a stored topology has an entry of its score");
}

void CandidateSet::clear() {
    std::multimap<double, CandidateTree>::clear();
    topologies.clear();
}

double CandidateSet::getBestScore() {
    if (empty())
        return -std::numeric_limits<double>::max();
    return rbegin()->first;
}

std::vector<std::string> CandidateSet::getBestTreeStrings(int n) {
    if (n == 0 || n >= maxCandidates)
        n = maxCandidates;
    std::vector<std::string> trees;
    for (auto it = rbegin(); it != rend() && static_cast<int>(trees.size()) < n; ++it)
        trees.push_back(it->second.tree);
    return trees;
}

std::vector<double> CandidateSet::getBestScores(int n) {
    if (n == 0)
        n = static_cast<int>(size());
    std::vector<double> scores;
    for (auto it = rbegin(); it != rend() && static_cast<int>(scores.size()) < n; ++it)
        scores.push_back(it->first);
    return scores;
}

CandidateSet CandidateSet::getBestCandidateTrees(int n) {
    CandidateSet best(settings);
    if (n == 0 || n >= static_cast<int>(size()))
        n = static_cast<int>(size());
    int taken = 0;
    // Entries come best first and each goes in front of the one before. The hint matters for ties:
    // if A and B share a score and B ranks better, B goes in first and A before it, as they were;
    // a plain insert would swap them.
    for (auto it = rbegin(); it != rend() && taken < n; ++it, ++taken)
        best.insert(best.begin(), *it);
    return best;
}

std::vector<std::string> CandidateSet::getBestTreeStringsForProcess(int n) {
    MPIHelper &mpi = MPIHelper::getInstance();
    // a process that never started MPI is a run of one
    int processes = std::max(1, mpi.getNumProcesses());
    int m = std::max(n, processes);
    std::vector<std::string> best = getBestTreeStrings(m);
    if (processes == 1)
        return best;
    return shareOfProcess(best, m, mpi.getProcessID(), processes);
}

std::vector<std::string> CandidateSet::shareOfProcess(const std::vector<std::string> &best, int count, int rank,
                                                      int processes) {
    count = std::min(count, static_cast<int>(best.size()));
    std::vector<std::string> share;
    // With 10 trees and 4 processes, rank 1 gets indices 1, 5 and 9. With 2 trees, ranks 2 and 3
    // get an empty share.
    for (int i = rank; i < count; i += processes)
        share.push_back(best[i]);
    return share;
}

std::string CandidateSet::getRandTopTree(int n, int *rank) {
    ASSERT(!empty() && n >= 1);
    int k = random_int(std::min(static_cast<int>(size()), n));
    if (rank)
        *rank = k;
    auto it = rbegin();
    std::advance(it, k);
    return it->second.tree;
}

std::string CandidateSet::getNextCandTree() {
    ASSERT(!empty());
    // Trees that enter the pool in the meantime wait until this list has run empty. Taking from
    // the back turns the best-first list into worst first.
    if (parentTrees.empty())
        for (std::string &tree : getBestTreeStrings(settings.popSize))
            parentTrees.push_back(tree);
    std::string tree = parentTrees.back();
    parentTrees.pop_back();
    return tree;
}

void CandidateSet::computeSplitOccurences(double threshold) {
    candSplits.releaseSplits();
    int num_trees = static_cast<int>(size());
    candSplits.setNumTree(num_trees);
    for (auto &entry : *this) {
        MTree tree(entry.second.tree, settings.is_rooted);
        SplitGraph splits;
        Split taxa(tree.leafNum);
        tree.convertSplits(splits, &taxa, static_cast<NodeVector *>(nullptr));
        for (Split *sp : splits) {
            int count = 0;
            // A split found in three of four trees goes from weight 0.25 to 0.5 to 0.75. An empty
            // pool never gets here, so num_trees is not zero.
            Split *stored = candSplits.findSplit(sp, count);
            if (stored) {
                candSplits.setValue(stored, count + 1);
                stored->setWeight(static_cast<double>(count + 1) / num_trees);
            } else {
                Split *copy = new Split(*sp);
                copy->setWeight(1.0 / num_trees);
                candSplits.insertSplit(copy, 1);
            }
        }
    }
    // A threshold of 1 or more becomes 0.99: with up to 99 trees a split must then be in every
    // one, while 99 of 100 already count as stable. Splits of a single taxon are left out below.
    double stable_weight = threshold >= 1.0 ? 0.99 : threshold;
    int stable = 0;
    for (auto &entry : candSplits)
        if (entry.first->getWeight() >= stable_weight && entry.first->countTaxa() > 1)
            stable++;
    // the share is over the n - 3 inner branches of a tree: no share for three sequences or fewer
    if (verbose_mode >= VB_MED && aln && aln->getNSeq() > 3)
        std::cout << (100.0 * stable / (aln->getNSeq() - 3)) << " % of the splits are stable (support threshold "
                  << threshold << " from " << num_trees << " trees)" << std::endl;
}

std::string CandidateSet::convertTreeString(std::string tree, int format) {
    MTree mtree(tree, settings.is_rooted);
    // Leaves must be named by taxon id, and id 0 must be present. Rooting at that leaf takes the
    // input's own root position out of the string, so that update can compare topologies as text.
    Node *taxon0 = mtree.findLeafName("0");
    ASSERT(taxon0);
    mtree.root = taxon0;
    std::ostringstream out;
    mtree.printTree(out, format);
    return out.str();
}

void CandidateSet::printTrees(std::string suffix) {
    std::string prefix = std::string(settings.out_prefix) + "." + suffix;
    write_output_file(prefix, [&](std::ostream &out) {
        for (auto it = rbegin(); it != rend(); ++it)
            out << it->second.topology << std::endl;
    });
    write_output_file(prefix + "_lh", [&](std::ostream &out) {
        out.precision(15);
        for (auto it = rbegin(); it != rend(); ++it)
            out << it->first << std::endl;
    });
}

void CandidateSet::recomputeLoglOfAllTrees(MorvaneTree &tree) {
    // The strings are copied out first because update may erase and insert entries while the loop
    // runs. A refit that scores no better leaves its topology's entry as it was.
    std::vector<std::string> trees = getBestTreeStrings(0);
    for (std::string &tree_string : trees) {
        tree.readTreeString(tree_string);
        double score = tree.optimizeAllBranches(1, 0.001, 100);
        update(tree.getTreeString(), score);
    }
}

void CandidateSet::initTrees(CandidateSet &other) {
    int own_capacity = maxCandidates;
    *this = other;
    maxCandidates = own_capacity;
}

// The list carries its element count, so a run resumed with another --ntop reads every saved
// tree; scores keep 17 digits so that the restored pool ranks its trees as the saved one did.
void CandidateSet::saveCheckpoint() {
    Checkpoint *checkpoint = getCheckpoint();
    ASSERT(checkpoint);
    checkpoint->startStruct("CandidateSet");
    int count = std::min(static_cast<int>(size()), settings.num_top_init_trees);
    checkpoint->put("count", count);
    checkpoint->startList(count);
    auto it = rbegin();
    for (int i = 0; i < count; i++, ++it) {
        checkpoint->addListElement();
        std::ostringstream text;
        text.precision(17);
        // A blank parts the two fields; restoreCheckpoint splits them at whitespace, so the tree
        // string must hold none.
        text << it->first << " " << it->second.tree;
        checkpoint->put("", text.str());
    }
    checkpoint->endList();
    checkpoint->endStruct();
    CheckpointFactory::saveCheckpoint();
}

void CandidateSet::restoreCheckpoint() {
    CheckpointFactory::restoreCheckpoint();
    Checkpoint *checkpoint = getCheckpoint();
    ASSERT(checkpoint);
    checkpoint->startStruct("CandidateSet");
    // a store without the set's count holds no set
    int count = 0;
    checkpoint->getChecked("count", count, 0, std::numeric_limits<int>::max());
    // a partitioned tree's string may hold several trees over their own taxa: its tree
    // checks them when it reads them
    const int taxa = aln && !aln->isSuperAlignment() ? static_cast<int>(aln->getNSeq()) : 0;
    const bool rooted = settings.is_rooted;
    // The whole list is read before the pool changes. Entries already in the pool are not cleared
    // and compete with the restored ones.
    std::vector<std::pair<double, std::string>> saved;
    checkpoint->startList(count);
    for (int i = 0; i < count; i++) {
        checkpoint->addListElement();
        std::string text;
        // the count is backed by its trees, each a score and a tree of the alignment's taxa
        if (!checkpoint->getString("", text)) {
            checkpoint->endList();
            checkpoint->invalidValue("count", "the number of stored trees");
        }
        // Exactly two fields pass, as in "-1234.5 (0,1,2);", and a third one is refused. A NaN has
        // no place in the pool's ordering. With taxa = 0 the tree text itself is not checked here.
        std::istringstream in(text);
        double score;
        std::string tree, rest;
        if (!(in >> score >> tree) || in >> rest || std::isnan(score) || (taxa > 0 && !is_taxon_id_tree(tree, taxa, rooted)))
            checkpoint->invalidValue("", "a log-likelihood and a tree of the alignment's " + std::to_string(taxa) + " taxa");
        saved.push_back({score, tree});
    }
    checkpoint->endList();
    checkpoint->endStruct();
    // Saved best first; offered worst first, so that trees of equal score keep their ranks.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        update(it->second, it->first);
}
