// The partitioned tree with separate topologies: delegations to the partition trees and the
// partition searches run one after another with their own checkpoints and random streams.
#include "tree/partitions/phylosupertreeunlinked.h"

#include <omp.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>

#include "model/modelfactory.h"
#include "tree/plain/mtreeset.h"
#include "utils/checkpoint.h"
#include "utils/logstream.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

// What the separate searches of the partitions write: one setting for the super tree and its
// partitions.
void set_partition_output(PhyloSuperTree &tree, int suppress_output_flags, int print_coravel_trees) {
    std::vector<PhyloTree *> trees(tree.begin(), tree.end());
    trees.push_back(&tree);
    for (PhyloTree *t : trees) {
        t->changeSetting(&Params::suppress_output_flags,
                         suppress_output_flags);
        t->changeSetting(&Params::print_coravel_trees, print_coravel_trees);
    }
}

} // namespace

PhyloSuperTreeUnlinked::PhyloSuperTreeUnlinked(SuperAlignment *alignment) : PhyloSuperTree(alignment, true) {}

PhyloSuperTreeUnlinked::~PhyloSuperTreeUnlinked() {
    for (GeneratorStream *stream : part_streams)
        if (stream)
            finish_random(stream);
}

bool PhyloSuperTreeUnlinked::isBifurcating(Node *, Node *) {
    for (PhyloTree *tree : *this)
        if (!tree->isBifurcating())
            return false;
    return true;
}

int PhyloSuperTreeUnlinked::collapseInternalBranches(Node *, Node *, double threshold) {
    int count = 0;
    for (PhyloTree *tree : *this)
        count += tree->collapseInternalBranches(nullptr, nullptr, threshold);
    return count;
}

void PhyloSuperTreeUnlinked::printTree(std::ostream &out, int brtype) {
    for (PhyloTree *tree : *this)
        tree->printTree(out, brtype);
}

void PhyloSuperTreeUnlinked::readTree(std::istream &in, bool &is_rooted) {
    const bool run_rooted = likelihoodSettings().is_rooted;
    for (size_t part = 0; part < size(); part++) {
        PhyloTree *tree = at(part);
        // a file that ends early would otherwise be reported as a tree without its bracket
        if (part > 0 && (in >> std::ws).peek() == std::char_traits<char>::eof())
            outError("The tree file holds " + convertIntToString(static_cast<int>(part)) + " tree" +
                     (part == 1 ? "" : "s") + ", but unlinked partition trees (-S) need one tree per partition (" +
                     convertIntToString(static_cast<int>(size())) + " partitions)");
        tree->rooted = run_rooted;
        tree->readTree(in, tree->rooted);
        is_rooted = is_rooted || tree->rooted;
    }
}

double PhyloSuperTreeUnlinked::treeLength(Node *, Node *) {
    double total = 0.0;
    for (PhyloTree *tree : *this)
        total += tree->treeLength();
    return total;
}

double PhyloSuperTreeUnlinked::treeLengthInternal(double epsilon, Node *, Node *) {
    double total = 0.0;
    for (PhyloTree *tree : *this)
        total += tree->treeLengthInternal(epsilon);
    return total;
}

void PhyloSuperTreeUnlinked::setAlignment(Alignment *alignment) {
    ASSERT(alignment->isSuperAlignment());
    auto *saln = static_cast<SuperAlignment *>(alignment);
    ASSERT(saln->partitions.size() == size());
    for (size_t i = 0; i < size(); i++)
        at(i)->setAlignment(saln->partitions[i]);
}

void PhyloSuperTreeUnlinked::initSettings(Params &params) {
    PhyloSuperTree::initSettings(params);
    for (PhyloTree *tree : *this)
        static_cast<MorvaneTree *>(tree)->initSettings(params);
}

void PhyloSuperTreeUnlinked::summarizeBootstrap(Params &params) {
    for (PhyloTree *tree : *this)
        static_cast<MorvaneTree *>(tree)->summarizeBootstrap(params);
}

void PhyloSuperTreeUnlinked::writeCoravelTrees(Params &params) {
    const std::string name = std::string(params.out_prefix ? params.out_prefix : "") + ".coravel";
    const int flags = (params.print_coravel_trees == 2 ? WT_BR_LEN | WT_BR_LEN_SHORT : 0) | WT_NEWLINE;
    std::ofstream out;
    open_output_stream(out, name);
    for (PhyloTree *part : *this) {
        auto *tree = static_cast<MorvaneTree *>(part);
        // a set-aside sequence joins a partition's trees only next to a twin it holds there
        StrVector removed, twins;
        for (size_t k = 0; k < removed_seq_names.size() && k < twin_seq_names.size(); k++)
            if (tree->aln->getSeqID(twin_seq_names[k]) >= 0) {
                removed.push_back(removed_seq_names[k]);
                twins.push_back(twin_seq_names[k]);
            }
        MTreeSet trees;
        bool is_rooted = tree->rooted;
        trees.init(tree->boot_trees, is_rooted);
        for (size_t t = 0; t < trees.size(); t++) {
            MTree *boot = trees[t];
            NodeVector taxa;
            boot->getOrderedTaxa(taxa);
            for (size_t j = 0; j < taxa.size(); j++) {
                if (boot->rooted && j + 1 == taxa.size())
                    continue; // the root leaf keeps its own name
                taxa[j]->name = tree->aln->getSeqName(taxa[j]->id);
            }
            if (!removed.empty())
                boot->insertTaxa(removed, twins);
            boot->printTree(out, flags);
        }
    }
    out.close();
    if (!out)
        outError("Cannot write to file " + name);
    std::cout << "Coravel trees printed to " << name << std::endl;
}

void PhyloSuperTreeUnlinked::saveBranchLengths(DoubleVector &lenvec, int startid, PhyloNode *, PhyloNode *) {
    size_t total = static_cast<size_t>(startid);
    for (PhyloTree *tree : *this)
        total += static_cast<size_t>(tree->branchNum) * tree->getMixlen();
    lenvec.resize(total);
    size_t offset = static_cast<size_t>(startid);
    for (PhyloTree *tree : *this) {
        tree->saveBranchLengths(lenvec, static_cast<int>(offset));
        offset += static_cast<size_t>(tree->branchNum) * tree->getMixlen();
    }
}

void PhyloSuperTreeUnlinked::restoreBranchLengths(DoubleVector &lenvec, int startid, PhyloNode *, PhyloNode *) {
    size_t offset = static_cast<size_t>(startid);
    for (PhyloTree *tree : *this) {
        tree->restoreBranchLengths(lenvec, static_cast<int>(offset));
        offset += static_cast<size_t>(tree->branchNum) * tree->getMixlen();
    }
}

int PhyloSuperTreeUnlinked::wrapperFixNegativeBranch(bool force_change) {
    const int fixed =
        sumOverPartitions([force_change](PhyloTree *tree) { return tree->fixNegativeBranch(force_change); });
    for (PhyloTree *tree : *this) {
        tree->curScore = -std::numeric_limits<double>::max();
        if (tree->getModelFactory())
            tree->initializeAllPartialLh();
    }
    return fixed;
}

std::string PhyloSuperTreeUnlinked::getTreeString() {
    std::stringstream out;
    for (PhyloTree *tree : *this)
        tree->printTree(out, WT_TAXON_ID | WT_BR_LEN | WT_SORT_TAXA);
    return out.str();
}

void PhyloSuperTreeUnlinked::readTreeString(const std::string &tree_string) {
    std::stringstream in(tree_string);
    for (PhyloTree *tree : *this) {
        // Each partition tree is read with its own rootedness: its model may need a root that
        // another partition's does not, and a root asked of an unrooted text would hang the
        // root leaf on the top node as a fourth branch.
        bool part_rooted = tree->rooted;
        tree->freeNode();
        tree->PhyloTree::readTree(in, part_rooted);
        rooted = rooted || part_rooted;
        tree->assignLeafNames();
        tree->curScore = -std::numeric_limits<double>::max();
        if (tree->getModelFactory())
            tree->initializeAllPartialLh();
    }
}

GeneratorStream *PhyloSuperTreeUnlinked::partitionStream(int part) {
    if (part_streams.size() != size())
        part_streams.assign(size(), nullptr);
    if (!part_streams[part]) {
        const Params &settings = likelihoodSettings();
        init_random(partitionSeed(settings.ran_seed, part), false, &part_streams[part]);
    }
    return part_streams[part];
}

void PhyloSuperTreeUnlinked::inPartitionStructs(const std::function<void(PhyloTree *)> &step) {
    // Each partition tree keeps the random stream in use while it is saved or restored: its
    // own, never the run's, which a resumed partition search would otherwise draw from.
    Checkpoint *checkpoint = getCheckpoint();
    GeneratorStream *run_stream = randstream;
    for (size_t part = 0; part < size(); part++) {
        PhyloTree *tree = at(part);
        randstream = partitionStream(static_cast<int>(part));
        checkpoint->startStruct(tree->aln->name);
        step(tree);
        checkpoint->endStruct();
    }
    randstream = run_stream;
}

void PhyloSuperTreeUnlinked::saveCheckpoint() {
    inPartitionStructs([](PhyloTree *tree) { tree->saveCheckpoint(); });
    // The pool holds the tree of the final model fit, which a run resumed after that fit
    // starts from; the run's own stream serves the steps after the searches.
    if (!candidateTrees.empty())
        candidateTrees.saveCheckpoint();
    if (randstream)
        getCheckpoint()->put("random_stream", random_stream_text(*randstream));
}

void PhyloSuperTreeUnlinked::restoreCheckpoint() {
    inPartitionStructs([](PhyloTree *tree) { tree->restoreCheckpoint(); });
    if (!candidateTrees.aln)
        candidateTrees.aln = aln;
    candidateTrees.restoreCheckpoint();
    std::string stream_text;
    Checkpoint *checkpoint = getCheckpoint();
    if (randstream && checkpoint->getString("random_stream", stream_text) &&
        !read_random_stream_text(stream_text, *randstream))
        checkpoint->invalidValue("random_stream", "the state of this run's random stream");
}

int PhyloSuperTreeUnlinked::computeParsimonyTree(const char *out_prefix, Alignment *alignment, int *rand_stream) {
    auto *saln = static_cast<SuperAlignment *>(alignment);
    if (saln->partitions.size() != size())
        outError("Internal error ", "saln->partitions.size() == size() (tree/phylosupertreeunlinked)");
    int score = 0;
    for (size_t i = 0; i < size(); i++) {
        PhyloTree *tree = at(i);
        score += tree->computeParsimonyTree(nullptr, saln->partitions[i], rand_stream);
        // a partition without informative sites gets minimum lengths everywhere, where the
        // Newton steps, as small as the length, count as converged: start it from the length
        // the parsimony rule gives a branch without changes instead
        if (tree->aln->informative_site_count == 0 && tree->aln->getNSite() > 0)
            tree->setNegativeBranch(true, 1.0 / tree->aln->getNSite(), tree->root, nullptr);
    }
    if (out_prefix) {
        std::string name = std::string(out_prefix) + ".parstree";
        std::ofstream out;
        open_output_stream(out, name);
        for (PhyloTree *tree : *this)
            tree->printTree(out, WT_NEWLINE);
        out.close();
        if (!out)
            outError("Cannot write to file " + name);
    }
    return score;
}

int PhyloSuperTreeUnlinked::testNumThreads() {
    const Params &settings = likelihoodSettings();
    int n = static_cast<int>(size());
    if (settings.num_threads_max > 0)
        n = std::min(n, settings.num_threads_max);
    n = std::max(1, std::min(n, std::max(countPhysicalCPUCores(), 1)));
    std::cout << "BEST NUMBER OF THREADS: " << n << std::endl << std::endl;
    setNumThreads(n);
    return n;
}

int PhyloSuperTreeUnlinked::testAllBranches(int threshold, double, double *ptn_lh, int reps, int lbp_reps,
                                            bool aLRT_test, bool aBayes_test, PhyloNode *, PhyloNode *) {
    // the replicate draws come from the one global stream: partitions are tested in turn so
    // the supports do not depend on the threads
    int total = 0;
    size_t offset = 0;
    for (PhyloTree *tree : *this) {
        total += tree->testAllBranches(threshold, tree->curScore, ptn_lh ? ptn_lh + offset : nullptr, reps, lbp_reps,
                                       aLRT_test, aBayes_test);
        offset += tree->aln->getNPattern();
    }
    return total;
}

void PhyloSuperTreeUnlinked::printResultTree(std::string suffix) {
    if (!MPIHelper::getInstance().isMaster() || !params || (params->suppress_output_flags & SUPPRESS_TREEFILE))
        return;
    std::string name = std::string(params->out_prefix ? params->out_prefix : "") + ".treefile";
    if (!suffix.empty())
        name += "." + suffix;
    std::ofstream out;
    open_output_stream(out, name);
    for (PhyloTree *tree : *this)
        tree->printTree(out, WT_BR_LEN | WT_BR_LEN_FIXED_WIDTH | WT_SORT_TAXA | WT_NEWLINE);
    out.close();
    if (!out)
        outError("Cannot write to file " + name);
    if (verbose_mode >= VB_MED)
        std::cout << "Best tree printed to " << name << std::endl;
}

template <class Search> void PhyloSuperTreeUnlinked::searchPartitions(Search search, bool report) {
    computePartitionOrder();
    const Params &settings = likelihoodSettings();
    const int threads = std::max(1, num_threads > 1 ? num_threads : settings.num_threads);
    // Partition searches draw from the global stream, which is one for the process: they run
    // one after another, each on all threads and with a stream of its own (seeded from the
    // run seed and the partition), so that the result does not depend on the thread count.
    GeneratorStream *run_stream = randstream;
    for (int part : cost_order) {
        auto *tree = static_cast<MorvaneTree *>(at(part));
        const std::string &name = tree->aln->name;
        randstream = partitionStream(part);
        Checkpoint *run_checkpoint = getCheckpoint();
        Checkpoint *own = new Checkpoint;
        run_checkpoint->getSubCheckpoint(own, name);
        tree->setCheckpoint(own);
        if (!own->empty())
            tree->restoreCheckpoint();
        const int saved_threads = tree->num_threads;
        tree->setNumThreads(threads);
        search(tree);
        tree->setNumThreads(saved_threads);
        tree->saveCheckpoint();
        run_checkpoint->putSubCheckpoint(own, name);
        // the search refits the partition's model as it finds better trees: a run resumed
        // after this partition must find the model of its tree, not that of the start
        if (getModelFactory())
            getModelFactory()->saveCheckpoint();
        run_checkpoint->dump();
        if (report)
            // the search runs quiet; this line reaches console and log all the same
            cmust << "Partition " << name << " / Iterations: " << tree->stop_rule.curIteration
                      << " / LogL: " << tree->getBestScore()
                      << " / Time: " << convert_time(omp_get_wtime() - run_start_wall_time()) << std::endl;
        tree->setCheckpoint(run_checkpoint);
        delete own;
    }
    randstream = run_stream;
}

double PhyloSuperTreeUnlinked::doTreeSearch() {
    std::cout << "--------------------------------------------------------------------" << std::endl
              << "|                SEPARATE TREE SEARCH FOR PARTITIONS               |" << std::endl
              << "--------------------------------------------------------------------" << std::endl;
    const int saved_verbose = verbose_mode;
    const int saved_suppress = likelihoodSettings().suppress_output_flags;
    const int saved_coravel_trees = likelihoodSettings().print_coravel_trees;
    verbose_mode = VB_QUIET;
    set_partition_output(*this, saved_suppress | SUPPRESS_LOG | SUPPRESS_TREEFILE, 0);
    double total = 0.0;
    searchPartitions([&](MorvaneTree *tree) { total += tree->doTreeSearch(); }, true);
    verbose_mode = static_cast<VerboseMode>(saved_verbose);
    set_partition_output(*this, saved_suppress, saved_coravel_trees);
    if (total > curScore)
        std::cout << "BETTER TREE FOUND: " << total << std::endl;
    curScore = total;
    std::string tree_string = getTreeString();
    addTreeToCandidateSet(tree_string, total, false, MPIHelper::getInstance().getProcessID());
    printResultTree("");
    candidateTrees.update(tree_string, total);
    candidateTrees.saveCheckpoint();
    return total;
}

std::pair<int, int> PhyloSuperTreeUnlinked::doNNISearch(bool) {
    std::pair<int, int> counts(0, 0);
    double total = 0.0;
    searchPartitions(
        [&](MorvaneTree *tree) {
            std::pair<int, int> own = tree->doNNISearch(false);
            counts.first += own.first;
            counts.second += own.second;
            total += tree->curScore;
        },
        false);
    curScore = total;
    std::cout << "Log-likelihood: " << total << std::endl;
    return counts;
}
