/*
 * Runs a partitioned analysis in which each partition tree is a tree mixture with its own hidden
 * Markov model. The methods walk the partitions in their stored order and hand the work to them,
 * adding up scores and site counts where a total is needed. That order is also the data format:
 * tree text and length vectors are plain concatenations without partition marks, so they must be
 * read back with the same partitions, tree counts and branch counts they were written with.
 */
#include "tree/mixtures/phylosuperhmm.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "alignment/superalignment.h"
#include "model/modelfactory.h"
#include "tree/mixtures/morvanemix.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/tools.h"

PhyloSuperHmm::PhyloSuperHmm(SuperAlignment *alignment, Params &params) : PhyloSuperTree(alignment, true, false) {
    for (Alignment *part : alignment->partitions)
        push_back(new MorvaneTreeMixHmm(params, part));
}

// The partitioned tree destroys the partition trees, the last first.
PhyloSuperHmm::~PhyloSuperHmm() {}

// The unchecked cast holds because the constructor fills the container with MorvaneTreeMixHmm
// objects; a tree of another type added later would break every caller.
MorvaneTreeMixHmm *PhyloSuperHmm::partitionMixture(size_t i) { return static_cast<MorvaneTreeMixHmm *>(at(i)); }

void PhyloSuperHmm::setRootNode(const char *my_root, bool whole_outgroup) {
    for (PhyloTree *tree : *this)
        tree->setRootNode(my_root, whole_outgroup);
}

void PhyloSuperHmm::initSettings(Params &params) {
    MorvaneTree::initSettings(params);
    setLikelihoodKernel(static_cast<LikelihoodKernel>(params.lk_kernel));
    setNumThreads(params.num_threads > 0 ? params.num_threads : 1);
    for (size_t i = 0; i < size(); i++)
        partitionMixture(i)->initSettings(params);
}

namespace {
std::string partition_struct(size_t i) { return "Partition" + std::to_string(i + 1); }
} // namespace

void PhyloSuperHmm::computeInitialTree(LikelihoodKernel kernel, std::istream *in) {
    for (size_t i = 0; i < size(); i++) {
        getCheckpoint()->startStruct(partition_struct(i));
        partitionMixture(i)->computeInitialTree(kernel, in);
        getCheckpoint()->endStruct();
    }
}

void PhyloSuperHmm::saveCheckpoint() {
    for (size_t i = 0; i < size(); i++) {
        getCheckpoint()->startStruct(partition_struct(i));
        partitionMixture(i)->saveCheckpoint();
        getCheckpoint()->endStruct();
    }
    // Calls the base factory's version directly and so passes over the save of the partitioned
    // tree class, as there is no whole tree to store.
    CheckpointFactory::saveCheckpoint();
}

void PhyloSuperHmm::restoreCheckpoint() {
    for (size_t i = 0; i < size(); i++) {
        getCheckpoint()->startStruct(partition_struct(i));
        partitionMixture(i)->restoreCheckpoint();
        getCheckpoint()->endStruct();
    }
}

std::vector<int> PhyloSuperHmm::printResults(const std::string &prefix, const std::string &suffix, int type) {
    std::vector<int> total;
    if (empty())
        return total;
    const size_t ntree = partitionMixture(0)->ntree;
    total.assign(ntree, 0);
    for (size_t i = 0; i < size(); i++) {
        std::vector<int> counts(partitionMixture(i)->ntree, 0);
        const std::string file = prefix + "." + at(i)->aln->name + suffix;
        // A partition whose file fails adds nothing to the totals, so the shares printed below
        // then cover the remaining partitions.
        if (!partitionMixture(i)->printResults(file, type, counts.data()))
            continue;
        // The totals have as many entries as the first partition has trees. The second bound stops
        // at the end of a partition with fewer trees; counts of trees beyond the first partition's
        // number are not added.
        for (size_t k = 0; k < ntree && k < counts.size(); k++)
            total[k] += counts[k];
    }
    double sites = 0.0;
    for (int count : total)
        sites += count;
    std::cout << "Overall percentage of sites over the trees:";
    // Shares are fractions of 1: counts of 30 and 10 print 0.75 and 0.25. With no sites counted
    // they print 0 instead of dividing by zero.
    for (int count : total)
        std::cout << " " << (sites > 0.0 ? count / sites : 0.0);
    std::cout << std::endl;
    return total;
}

std::vector<std::string> PhyloSuperHmm::printMarginalProbs(const std::string &prefix, const std::string &suffix) {
    std::vector<std::string> failed;
    for (size_t i = 0; i < size(); i++) {
        const std::string file = prefix + "." + at(i)->aln->name + suffix;
        if (!partitionMixture(i)->printMarginalProb(file))
            failed.push_back(file);
    }
    return failed;
}

std::string PhyloSuperHmm::optimizeModelParameters(bool printInfo, double logl_epsilon) {
    const Params &settings = likelihoodSettings();
    // The value -1 selects the model epsilon of the settings; other values, the declared default
    // included, are used as given.
    if (logl_epsilon == -1)
        logl_epsilon = settings.model_epsilon;
    curScore = getModelFactory()->optimizeParameters(settings.fixed_branch_length, printInfo, logl_epsilon, 0.0001);
    return getTreeString();
}

double PhyloSuperHmm::optimizeAllBranches(int my_iterations, double tolerance, int maxNRStep) {
    double total = 0.0;
    for (size_t i = 0; i < size(); i++)
        total += at(i)->optimizeAllBranches(my_iterations, tolerance, maxNRStep);
    curScore = total;
    return total;
}

std::string PhyloSuperHmm::getTreeString() {
    std::string text;
    for (size_t i = 0; i < size(); i++)
        text += partitionMixture(i)->getTreeString();
    return text;
}

// Cuts the text at semicolons and deals the trees out in partition order: with two partitions of
// two trees, trees 1 and 2 go to the first and 3 and 4 to the second. Blank pieces are skipped,
// text after the last semicolon is dropped, and surplus trees are ignored.
void PhyloSuperHmm::readTreeString(const std::string &tree_string) {
    std::vector<std::string> trees;
    size_t start = 0;
    for (size_t end = tree_string.find(';'); end != std::string::npos; end = tree_string.find(';', start)) {
        const std::string tree = tree_string.substr(start, end + 1 - start);
        if (tree.find_first_not_of(" \n\t\r;") != std::string::npos)
            trees.push_back(tree);
        start = end + 1;
    }
    size_t next = 0;
    for (size_t i = 0; i < size(); i++) {
        const size_t k = partitionMixture(i)->ntree;
        if (next + k > trees.size())
            outError("The tree text holds " + std::to_string(trees.size()) + " trees, fewer than the partitions' " +
                     "mixtures need");
        std::string own;
        for (size_t t = 0; t < k; t++)
            own += trees[next + t];
        next += k;
        partitionMixture(i)->readTreeString(own);
    }
}

void PhyloSuperHmm::printResultTree(std::string suffix) {
    const Params &settings = likelihoodSettings();
    if (!MPIHelper::getInstance().isMaster() || (settings.suppress_output_flags & 2) != 0)
        return;
    std::string name = std::string(settings.out_prefix ? settings.out_prefix : "") + ".treefile";
    if (!suffix.empty())
        name += "." + suffix;
    std::ostringstream text;
    for (size_t i = 0; i < size(); i++) {
        // The whole outgroup is used as root just for printing; the second call returns to the
        // ordinary rooting before the next partition.
        at(i)->setRootNode(settings.root, true);
        at(i)->printTree(text, WT_BR_LEN | WT_SORT_TAXA | WT_NEWLINE | WT_BR_LEN_FIXED_WIDTH);
        at(i)->setRootNode(settings.root, false);
    }
    // the whole file or none
    write_output_file(name, [&](std::ostream &out) { out << text.str(); });
    if (verbose_mode >= VB_MED)
        std::cout << "Best tree printed to " << name << std::endl;
}

void PhyloSuperHmm::saveBranchLengths(DoubleVector &lenvec, int startid, PhyloNode *, PhyloNode *) {
    // Keeps the first startid entries and cuts off the rest, because the partitions' lengths are
    // appended at the end.
    lenvec.resize(static_cast<size_t>(startid));
    for (PhyloTree *part : *this) {
        DoubleVector own;
        part->saveBranchLengths(own);
        lenvec.insert(lenvec.end(), own.begin(), own.end());
    }
}

void PhyloSuperHmm::restoreBranchLengths(DoubleVector &lenvec, int startid, PhyloNode *, PhyloNode *) {
    size_t next = static_cast<size_t>(startid);
    for (PhyloTree *part : *this) {
        DoubleVector own;
        // The current lengths are fetched just to learn how many values this partition takes; they
        // are then overwritten by its slice of the vector.
        part->saveBranchLengths(own);
        ASSERT(next + own.size() <= lenvec.size());
        own.assign(lenvec.begin() + static_cast<long>(next), lenvec.begin() + static_cast<long>(next + own.size()));
        next += own.size();
        part->restoreBranchLengths(own);
    }
}
