// The pipeline's view of a tree mixture: the tree object of a "+T" run, its parameter count
// and tolerance, and its sections of the report.
#include <cmath>
#include <iomanip>
#include <iostream>

#include "main/phyloanalysis.h"
#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "tree/mixtures/morvanemix.h"
#include "tree/mixtures/phylosuperhmm.h"
#include "utils/tools.h"

// Creates the tree object for a run with a mixture of trees, either a single mixture or one per
// partition, and later counts its parameters and writes its report sections and HMM files. Each
// report function first offers itself to report_partitions, which calls it back once per
// partition; only a tree that is not a super tree reaches the code below that call. The downcasts
// are unchecked, so these functions rely on being given the classes that the two factories build.
MorvaneTree *new_tree_mixture(Params &params, Alignment *alignment) {
    MorvaneTreeMix *mix = new MorvaneTreeMixHmm(params, alignment);
    mix->setMinBranchLen(params);
    return mix;
}

MorvaneTree *new_partitioned_tree_mixture(Params &params, SuperAlignment *alignment) {
    // The rejected types stop the run inside outError before a tree is built. A type not named
    // here takes the default branch and goes on to the super tree.
    switch (params.partition_type) {
    case PARTITION_EDGE_EQUAL:
    case PARTITION_EDGE_PROPORTIONAL:
        outError("Error! The proportional edge option is not supported for multitree mixture model");
        break;
    case PARTITION_TOPOLOGY_UNLINKED:
        outError("Error! The topology-unlinked option is not supported for multitree mixture model");
        break;
    default:
        break;
    }
    PhyloSuperHmm *tree = new PhyloSuperHmm(alignment, params);
    // An empty super tree has no partition 0 to give the minimum branch length to.
    if (!tree->empty())
        tree->partitionMixture(0)->setMinBranchLen(params);
    return tree;
}

int treeMixtureParameterCount(MorvaneTree &tree) { return treeMixtureFreeParameters(tree); }

// The finer model epsilon for the weights and trees of a mixture; the coarser one for its HMM.
double treeMixtureTolerance(const Params &params, MorvaneTree &) {
    return params.treemix_hmm ? params.model_epsilon_coarse : params.model_epsilon_fine;
}

namespace {
// A partitioned mixture of trees reports each partition's mixture under its name.
template <class Report> bool report_partitions(std::ostream &out, PhyloTree &tree, Report report) {
    // False tells the caller that nothing has been written and that it has a single mixture to
    // report itself; true tells it that the partitions are done and it must return.
    if (!tree.isSuperTree())
        return false;
    PhyloSuperHmm &partitioned = static_cast<PhyloSuperHmm &>(tree);
    for (size_t i = 0; i < partitioned.size(); i++) {
        out << "Partition " << partitioned.at(i)->aln->name << ":" << std::endl;
        report(*partitioned.partitionMixture(i));
    }
    return true;
}
} // namespace

void reportModel_TreeMix(std::ostream &out, PhyloTree &tree) {
    // The lambda calls this same function with one partition's mixture. That mixture is no super
    // tree, so the inner call gets false here and runs the code below, and the recursion stops
    // after one level.
    if (report_partitions(out, tree, [&](PhyloTree &part) { reportModel_TreeMix(out, part); }))
        return;
    MorvaneTreeMix &mix = static_cast<MorvaneTreeMix &>(tree);
    // Linked models share their parameters, so member 0 speaks for the whole mixture; unlinked
    // ones are printed one by one, numbered from 1.
    if (mix.models_linked) {
        out << "Linked ";
        reportModel(out, *mix.at(0));
    } else {
        for (size_t t = 0; t < mix.size(); t++) {
            out << "Tree " << t + 1 << "'s ";
            reportModel(out, *mix.at(t));
        }
    }
    out << "Tree weights: ";
    // The separator goes before every weight but the first, so weights 0.6 and 0.4 come out as
    // "0.6, 0.4".
    for (size_t t = 0; t < mix.weights.size(); t++)
        out << (t ? ", " : "") << mix.weights[t];
    out << std::endl << std::endl;
}

void reportRate_TreeMix(std::ostream &out, PhyloTree &tree) {
    if (report_partitions(out, tree, [&](PhyloTree &part) { reportRate_TreeMix(out, part); }))
        return;
    MorvaneTreeMix &mix = static_cast<MorvaneTreeMix &>(tree);
    if (mix.site_rates_linked) {
        out << "Linked ";
        reportRate(out, *mix.at(0));
        return;
    }
    for (size_t t = 0; t < mix.size(); t++) {
        out << "Tree " << t + 1 << "'s ";
        reportRate(out, *mix.at(t));
    }
}

int treeMixtureFreeParameters(PhyloTree &tree) {
    // the partition model adds up its partitions' mixtures
    if (tree.isSuperTree())
        return tree.getModelFactory()->getNParameters(0);
    return static_cast<MorvaneTreeMix &>(tree).getNParameters();
}

// One total and one internal length per member tree; the trees themselves are in the tree file.
void reportTreeLengths_TreeMix(std::ostream &out, Params &params, PhyloTree &tree, double epsilon) {
    if (report_partitions(out, tree, [&](PhyloTree &part) { reportTreeLengths_TreeMix(out, params, part, epsilon); }))
        return;
    MorvaneTreeMix &mix = static_cast<MorvaneTreeMix &>(tree);
    out << "Total tree lengths (sum of branch lengths):";
    // Keeps the totals in member order, because the second loop divides by lengths[t] at the same
    // index.
    DoubleVector lengths;
    for (MorvaneTree *member : mix) {
        lengths.push_back(member->treeLength());
        out << " " << lengths.back();
    }
    out << std::endl;
    out << "Sum of internal branch lengths:";
    for (size_t t = 0; t < mix.size(); t++) {
        // An internal length of 0.3 in a tree of total length 1.2 is printed as "0.3 (25% of tree
        // length)".
        const double internal = mix.at(t)->treeLengthInternal(epsilon);
        out << " " << internal << " (" << internal * 100.0 / lengths[t] << "% of tree length)";
    }
    out << std::endl << std::endl;
    out << "Trees with branch lengths are provided in the file: " << (params.out_prefix ? params.out_prefix : "")
        << ".treefile" << std::endl
        << std::endl;
}

void printHMMResult(Params &params, MorvaneTree &tree) {
    // out_prefix may be null, and building a std::string from a null pointer is undefined, so an
    // empty text takes its place.
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    if (tree.isSuperTree()) {
        // one file of each kind per partition, named after it
        PhyloSuperHmm &partitioned = static_cast<PhyloSuperHmm &>(tree);
        partitioned.printResults(prefix, ".hmm", 0);
        std::cout << "HMM results printed to " << prefix << ".*.hmm" << std::endl;
        if (!params.print_marginal_prob)
            return;
        const std::vector<std::string> failed = partitioned.printMarginalProbs(prefix, ".mprob");
        if (!failed.empty())
            outError("Cannot write to file " + failed[0]);
        std::cout << "Marginal probabilities printed to " << prefix << ".*.mprob" << std::endl;
        return;
    }
    // Reached only without partitions, where new_tree_mixture has created a MorvaneTreeMixHmm;
    // another mixture class would make this cast invalid.
    MorvaneTreeMixHmm &mix = static_cast<MorvaneTreeMixHmm &>(tree);
    const std::string hmm_file = prefix + ".hmm";
    // A failed write ends the run here, so the message below names only a file that was written,
    // and the marginal probabilities are not tried after a failure.
    if (!mix.printResults(hmm_file, 0))
        outError("Cannot write to file " + hmm_file);
    std::cout << "HMM results printed to " << hmm_file << std::endl;
    if (!params.print_marginal_prob)
        return;
    const std::string mprob_file = prefix + ".mprob";
    if (!mix.printMarginalProb(mprob_file))
        outError("Cannot write to file " + mprob_file);
    std::cout << "Marginal probabilities printed to " << mprob_file << std::endl;
}
