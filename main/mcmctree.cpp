/*
 * Turns the derivatives kept by a fitted tree into the text that MCMCTree reads. The export entry
 * remembers the roots, runs the dating step, lets printHessian build and write the files, and then
 * puts the roots back. In between, printMCMCFileFormat picks a row for each branch of one tree and
 * copies its per-pattern derivatives there, and processDervMCMCTree folds those rows into a
 * gradient and a Hessian. Branch ids follow the root, so a tree must be rooted and numbered before
 * its ids are used as rows. The derivative tables have to be filled before printHessian runs,
 * because it only reads them.
 */
#include "main/mcmctree.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>

#include "alignment/alignment.h"
#include "main/assessment/gramproduct.h"
#include "main/timetree.h"
#include "model/modelsubst.h"
#include "tree/search/morvanetree.h"
#include "tree/partitions/phylosupertree.h"
#include "tree/partitions/supernode.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// A null prefix becomes an empty string, since building a std::string from a null pointer is
// undefined; the file names then start at their dot, as in ".mcmctree.ctl".
std::string prefixOf(const char *out_prefix) { return out_prefix ? out_prefix : ""; }

// Roots the tree at its recorded rooting node when it has one; the numbering of nodes and
// branches follows the root. Returns whether that node is a leaf.
bool rootAtRecordedNode(PhyloTree *tree) {
    Node *node = tree->findRootingNode();
    if (node && node != tree->root)
        tree->root = node;
    // Runs even when the root did not move, so the ids read afterwards always belong to the
    // current root.
    tree->initializeTree();
    // A tree without a recorded node gives false, even if the root it keeps is a leaf.
    return node && node->isLeaf();
}

// The weight of each distinct alignment pattern, in alignment order. The order matters: entry p
// weights column p of the per-pattern derivatives in processDervMCMCTree.
Eigen::RowVectorXd patternFrequencies(PhyloTree *tree) {
    const int patterns = tree->aln->getNPattern();
    Eigen::RowVectorXd f(patterns);
    for (int i = 0; i < patterns; i++)
        f[i] = tree->aln->at(i).frequency;
    return f;
}

// One block of the gradient and Hessian file.
void writeBlock(std::ostream &out, int sequences, const std::string &newick,
                const Eigen::RowVectorXd &lengths, const Eigen::RowVectorXd &gradient,
                const Eigen::MatrixXd &hessian, bool partitioned) {
    // Eigen puts a row vector on one line and the matrix on one line per row, with the precision
    // of the stream it is given. Gradient, lengths and matrix rows must come in the same branch
    // order, as nothing in the block names a branch.
    out << std::endl << sequences << std::endl << std::endl << newick << std::endl << std::endl
        << lengths << std::endl << std::endl << gradient << std::endl << std::endl << std::endl
        << "Hessian " << std::endl << hessian << std::endl;
    if (partitioned)
        out << std::endl;
}

} // namespace

// Works by side effect: the export later reads the per-pattern table that the tree fills during
// computeBranchDerivatives, through copyBranchDerivatives. The local df and ddf serve only the
// verbose output, so dropping the seemingly unused call would leave the export without data.
void computeHessian(PhyloTree *tree) {
    // the derivative kernels fill the per-pattern table only where the tree has one
    tree->keepBranchDerivatives();
    Node *node = tree->findRootingNode();
    if (node && node != tree->root)
        tree->root = node;
    // Directions recorded for the former root no longer hold once the root has moved. They are
    // cleared first, the tree is numbered from its new root, and only then are they computed
    // again.
    tree->clearBranchDirection();
    tree->initializeTree();
    tree->computeBranchDirection();
    BranchVector branches;
    tree->getBranches(branches);
    for (const auto &branch : branches) {
        Node *upper = branch.first, *lower = branch.second;
        // The score the tree already holds, printed as it stands; it is not evaluated again here.
        const double lh = tree->curScore;
        double df = 0, ddf = 0;
        tree->computeBranchDerivatives(static_cast<PhyloNeighbor *>(upper->findNeighbor(lower)),
                                       static_cast<PhyloNode *>(upper), &df, &ddf);
        if (verbose_mode >= VB_MED) {
            std::cout << "------ recalculating derivatives form likelihood function ------" << std::endl;
            std::cout << "lh: " << lh << " df: " << df << " ddf: " << ddf << std::endl;
        }
    }
}

void runMCMCTree(PhyloTree *tree) { computeHessian(tree); }

// Off the diagonal, entry (i, j) is minus the sum over patterns of f * G_i * G_j. For example,
// rows (1, 2) and (3, -1) with frequencies (4, 1) are scaled by (2, 1) to (2, 2) and (6, -1);
// their product is 12 - 2 = 10, so the entry is -10, the same as -(4*1*3 + 1*2*(-1)).
void processDervMCMCTree(const double *df, size_t nbranch, size_t npattern, const double *G,
                         const Eigen::RowVectorXd &frequencies, Eigen::RowVectorXd &gradient,
                         Eigen::MatrixXd &hessian, const double *ddf, int threads) {
    // The map only views df, but assigning it copies the values and sizes the gradient, so the
    // caller may free df afterwards.
    gradient = Eigen::Map<const Eigen::RowVectorXd>(df, static_cast<Eigen::Index>(nbranch));
    // -(G diag(f) G^T) as the negated Gram matrix of the rows scaled by sqrt(f)
    std::vector<double> roots(npattern), scaled(nbranch * npattern);
    // Frequencies must not be negative, or the root is NaN and spreads through the whole product.
    for (size_t p = 0; p < npattern; p++)
        roots[p] = std::sqrt(frequencies[static_cast<Eigen::Index>(p)]);
    for (size_t j = 0; j < nbranch; j++)
        for (size_t p = 0; p < npattern; p++)
            scaled[j * npattern + p] = G[j * npattern + p] * roots[p];
    const Eigen::Index n = static_cast<Eigen::Index>(nbranch);
    // The size has to be set before the raw pointer is handed over. Eigen stores the matrix by
    // columns, which makes no difference here because a Gram matrix is symmetric.
    hessian.resize(n, n);
    negatedGramProduct(scaled.data(), nbranch, npattern, npattern, hessian.data(), threads);
    // Must follow the product, which also covers the diagonal: the second derivatives of the
    // single branches replace the approximation there.
    for (size_t j = 0; j < nbranch; j++)
        hessian(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(j)) = ddf[j];
}

// The lengths are copied in the order the caller chose, while the Newick text comes from the tree
// itself and is not affected by that order.
void saveTreeMCMCTree(const std::vector<double> &lengths, Eigen::RowVectorXd &row, PhyloTree *tree,
                      std::ostream &treeText) {
    row = Eigen::Map<const Eigen::RowVectorXd>(lengths.data(), static_cast<Eigen::Index>(lengths.size()));
    tree->printTree(treeText, WT_BR_LEN | WT_SORT_TAXA);
}

// The row of a branch is chosen in one of three ways. Without partitions, rows follow the
// traversal of the tree. With linked lengths, the row is the branch id in the whole tree, so that
// the results of all partitions have one shape and can be added. With unlinked lengths, the
// partition's own branches are numbered in the order in which the whole tree first reaches them.
void printMCMCFileFormat(PhyloTree *tree, Eigen::MatrixXd &hessian, std::ostream &treeText,
                         Eigen::RowVectorXd &lengths, Eigen::RowVectorXd &gradient,
                         PhyloSuperTree *super_tree, int partition_index, bool leaf_root, int partition_type) {
    const Eigen::RowVectorXd frequencies = patternFrequencies(tree);
    const size_t patterns = static_cast<size_t>(frequencies.size());
    DoubleVector byId;
    tree->saveBranchLengths(byId);
    // (row, branch id of this tree) for every row that receives values
    std::vector<std::pair<size_t, int>> rows;
    std::vector<double> ordered;
    size_t nbranch;
    if (!super_tree) {
        BranchVector branches;
        tree->getBranches(branches);
        // With a leaf root the first listed branch goes to the end and the rest keep their order:
        // a, b, c become b, c, a. The test for an empty list is needed because begin() + 1 would
        // be invalid there.
        if (leaf_root && !branches.empty())
            std::rotate(branches.begin(), branches.begin() + 1, branches.end());
        for (const auto &branch : branches) {
            const int id = branch.first->findNeighbor(branch.second)->id;
            // The size is read before the pair is added, so rows count up from 0 and stay in step
            // with the entries of ordered.
            rows.emplace_back(rows.size(), id);
            ordered.push_back(byId[id]);
        }
        nbranch = static_cast<size_t>(tree->branchNum);
    } else {
        // whole-tree branches that stand for a branch of this partition: (whole id, own id)
        std::vector<std::pair<int, int>> pairs;
        BranchVector branches;
        super_tree->getBranches(branches);
        std::pair<Node *, Node *> first_ends{nullptr, nullptr};
        for (const auto &branch : branches) {
            auto *down = static_cast<SuperNeighbor *>(branch.first->findNeighbor(branch.second));
            auto *up = static_cast<SuperNeighbor *>(branch.second->findNeighbor(branch.first));
            // A branch of the whole tree counts only if both of its directions link to this
            // partition. Otherwise the partition has no counterpart for it, and with linked
            // lengths its row stays zero.
            if (!down->hasLink(partition_index) || !up->hasLink(partition_index))
                continue;
            if (pairs.empty())
                first_ends = {down->link_neighbors[partition_index]->node, up->link_neighbors[partition_index]->node};
            pairs.emplace_back(down->id, down->link_neighbors[partition_index]->id);
        }
        // Moves every pair that shares the first pair's own branch to the end, keeping the order
        // otherwise: own ids 4, 4, 1, 2 become 1, 2, 4, 4. This affects the result only for
        // unlinked lengths, where rows are numbered by list position; linked rows are set by the
        // whole tree's ids.
        if (leaf_root && !pairs.empty() && (first_ends.first->isLeaf() || first_ends.second->isLeaf())) {
            const int moved = pairs.front().second;
            std::stable_partition(pairs.begin(), pairs.end(),
                                  [&](const std::pair<int, int> &p) { return p.second != moved; });
        }
        if (partition_type != PARTITION_EDGE_UNLINKED) {
            // Several branches of the whole tree can stand for one branch of the partition. If
            // whole ids 2 and 5 both map to own id 3, rows 2 and 5 each receive the derivatives of
            // branch 3.
            nbranch = static_cast<size_t>(super_tree->branchNum);
            for (const auto &p : pairs)
                rows.emplace_back(static_cast<size_t>(p.first), p.second);
            // These lengths are in the order of the partition's own ids, not in row order. For
            // linked partitions printHessian prints the lengths of the whole tree instead.
            ordered.assign(byId.begin(), byId.end());
        } else {
            nbranch = static_cast<size_t>(tree->branchNum);
            std::vector<int> taken;
            for (const auto &p : pairs) {
                // Here each branch of the partition gets a single row, at its first appearance:
                // own ids 3, 3, 5 give row 0 for branch 3 and row 1 for branch 5.
                if (std::find(taken.begin(), taken.end(), p.second) != taken.end())
                    continue;
                taken.push_back(p.second);
                rows.emplace_back(rows.size(), p.second);
                ordered.push_back(byId[p.second]);
            }
        }
    }
    // Everything starts at zero, so a row that no branch fills adds nothing when partitions are
    // summed.
    std::vector<double> G(nbranch * patterns, 0.0), df(nbranch, 0.0), ddf(nbranch, 0.0);
    for (const auto &row : rows) {
        // A row past the end would write outside G, df and ddf.
        if (row.first >= nbranch)
            continue;
        // Row r starts at r * patterns, the layout processDervMCMCTree expects; with 100 patterns,
        // row 3 begins at element 300.
        tree->copyBranchDerivatives(row.second, G.data() + row.first * patterns, patterns, df[row.first],
                                    ddf[row.first]);
    }
    saveTreeMCMCTree(ordered, lengths, tree, treeText);
    // A thread count that is zero or negative is raised to one.
    processDervMCMCTree(df.data(), nbranch, patterns, G.data(), frequencies, gradient, hessian, ddf.data(),
                        std::max(tree->num_threads, 1));
}

void generateDummyAlignment(PhyloTree *tree, std::ostream &out) {
    NodeVector taxa;
    tree->getOrderedTaxa(taxa);
    int count = 0;
    // The taxon list can hold null entries. They are left out of the count as well as of the lines
    // below, so the header agrees with the number of sequences: two taxa give the header counts 2
    // and 1, the latter being the single site.
    for (Node *taxon : taxa)
        count += taxon != nullptr;
    out << "   " << count << "   " << 1 << std::endl;
    for (Node *taxon : taxa)
        if (taxon)
            out << taxon->name << std::string(14, ' ') << "A" << std::endl;
    out << std::endl;
}

void printMCMCTreeCtlFile(MorvaneTree *tree, std::ostream &ctl, std::ostream &dummy,
                          const DatingSettings &settings) {
    const std::string prefix = prefixOf(settings.out_prefix);
    // The number of data sets must equal the number of blocks in the Hessian file. Only unlinked
    // lengths give one block per partition; linked partitions are summed into one block and so
    // count as one data set.
    const bool perPartition = tree->isSuperTree() && settings.partition_type == PARTITION_EDGE_UNLINKED;
    auto *super_tree = perPartition ? static_cast<PhyloSuperTree *>(tree) : nullptr;
    const size_t ndata = perPartition ? super_tree->size() : 1;
    // the parts keep their blanks: "20000, 100, 20000" gives " 100" and " 20000"
    std::vector<std::string> iterations;
    convert_string_vec(settings.mcmc_iter.c_str(), iterations, ',');
    // Guarantees that the three reads below are valid: parts that are not given become empty
    // strings and extra parts are dropped.
    iterations.resize(3);
    ctl << "seed = -1" << std::endl
        << "seqfile = " << prefix << ".dummy.phy" << "  * A dummy alignment only allow to run MCMCtree" << std::endl
        << "treefile = " << prefix << ".rooted.nwk" << "  * Rooted newick tree with annotated fossil/tip dates"
        << std::endl
        << "mcmcfile = " << prefix << ".mcmctree.log"
        << "  * MCMC log of parameters that can be examined in Tracer" << std::endl
        << "outfile = " << prefix << ".mcmctree.out" << "  * Output of the summerized results of MCMCtree"
        << std::endl
        << "ckpfile = " << prefix << ".mcmctree.ckp" << "  * Checkpoint file of MCMCtree" << std::endl
        << "hessianfile = " << prefix << ".mcmctree.hessian" << "  * File with gradient and hessian matrix"
        << std::endl
        << std::endl
        << std::endl
        << "checkpoint = 1 * 0: nothing; 1 : save; 2: resume" << std::endl
        << "ndata = " << ndata << " * number of partitions" << std::endl
        << "seqtype = 0    * 0 : nucleotides; 1: codons; 2: AAs (not required if the approximate likelihood "
           "method is used)"
        << std::endl
        << "usedata = 2    * 0: sampling from priors with no data; 1: exact slow likelihood; 2: approximate "
           "likelihood"
        << std::endl
        << "clock = " << settings.mcmc_clock
        << "     * 1: global clock with equal rates; 2: independent rates; 3: correlated rates" << std::endl
        << "RootAge = <1.0  * safe constraint on root age, used if no fossil for root." << std::endl
        << std::endl
        << "BDparas = " << settings.mcmc_bds << "    * birth rate, death rate, sampling priors for sampling times"
        << std::endl
        << "finetune = 1: 0.1  0.1  0.1  0.01 .5  * auto (0 or 1) : times, musigma2, rates, mixing, paras, "
           "FossilErr"
        << std::endl
        << "print = 1  * 1: normal output; 2: verbose output" << std::endl
        << std::endl
        << "*** These parameters are used for multi-loci partitioned data (ndata > 1), see the MCMCtree "
           "manual (PAML documentation)"
        << std::endl
        << std::endl
        << "rgene_gamma = 2 2     * alpha and beta parameter of Dirichlet-gamma prior for mean rate across "
           "loci for clock=2 or 3"
        << std::endl
        << "sigma2_gamma = 1 10   * alpha and beta parameter of Dirichlet-gamma prior for rate variance "
           "across loci for clock=2 or 3"
        << std::endl
        << std::endl
        << "*** These parameters control the MCMC run" << std::endl
        << std::endl
        << "burnin = " << iterations[0] << std::endl
        << "sampfreq = " << iterations[1] << std::endl
        << "nsample = " << iterations[2] << std::endl
        << std::endl
        << "***  Note: Total number of MCMC iterations will be burnin + (sampfreq * nsample)" << std::endl
        << std::endl
        << "***  Following parameters only needed to run MCMCtree with exact likelihood (usedata = 1), no "
           "need to change anything for approximate likelihood (usedata = 2)"
        << std::endl
        << std::endl
        << "model = 0      * 0:JC69, 1:K80, 2:F81, 3:F84, 4:HKY85" << std::endl
        << "alpha = 0      * 0: No rate heterogeneity across sites; otherwise: initial alpha parameter of "
           "the Gamma distribution"
        << std::endl
        << "ncatG = 0      * Number of rate categories for the discrete Gamma distribution" << std::endl
        << std::endl
        << "cleandata = 0  * remove sites with ambiguity data (1:yes, 0:no)?" << std::endl
        << std::endl
        << "kappa_gamma = 6 2      * gamma prior for kappa of the HKY model" << std::endl
        << "alpha_gamma = 1 1       * alpha and beta parameter of Gamma distribution for heterogeneous rates "
           "across sites"
        << std::endl
        << std::endl;
    // One dummy alignment per Hessian block, in the same partition order and with only that
    // partition's taxa.
    if (perPartition)
        for (PhyloTree *part : *super_tree)
            generateDummyAlignment(part, dummy);
    else
        generateDummyAlignment(tree, dummy);
}

void printHessian(MorvaneTree *tree, const DatingSettings &settings) {
    const int partition_type = settings.partition_type;
    const std::string prefix = prefixOf(settings.out_prefix);
    const std::string hessianName = prefix + ".mcmctree.hessian", ctlName = prefix + ".mcmctree.ctl",
                      dummyName = prefix + ".dummy.phy";
    // All three texts are completed in memory before the first file is written, so a failure
    // during the computation leaves no file half done by this function.
    std::ostringstream out, ctl, dummy;
    if (!tree->isSuperTree()) {
        const bool leaf_root = rootAtRecordedNode(tree);
        Eigen::MatrixXd hessian;
        Eigen::RowVectorXd lengths, gradient;
        std::ostringstream newick;
        printMCMCFileFormat(tree, hessian, newick, lengths, gradient, nullptr, 0, leaf_root, partition_type);
        writeBlock(out, tree->aln->getNSeq(), newick.str(), lengths, gradient, hessian, false);
    } else {
        auto *super_tree = static_cast<PhyloSuperTree *>(tree);
        const Eigen::Index B = super_tree->branchNum;
        Eigen::MatrixXd total = Eigen::MatrixXd::Zero(B, B);
        Eigen::RowVectorXd totalGradient = Eigen::RowVectorXd::Zero(B);
        // The whole tree is rooted and numbered before the loop, because the partitions use its
        // branch ids as their rows.
        rootAtRecordedNode(super_tree);
        super_tree->clearBranchDirection();
        super_tree->initializeTree();
        super_tree->computeBranchDirection();
        for (size_t k = 0; k < super_tree->size(); k++) {
            PhyloTree *part = super_tree->at(k);
            const bool leaf_root = rootAtRecordedNode(part);
            Eigen::MatrixXd hessian;
            Eigen::RowVectorXd lengths, gradient;
            std::ostringstream newick;
            printMCMCFileFormat(part, hessian, newick, lengths, gradient, super_tree, static_cast<int>(k),
                                leaf_root, partition_type);
            // A partition without a record counts with rate 1, which leaves its derivatives
            // unscaled.
            const double rate = super_tree->part_records.size() > k ? super_tree->part_records[k].rate : 1.0;
            switch (partition_type) {
            case PARTITION_EDGE_UNLINKED:
                // Unlinked lengths belong to the partition alone, so its block is written at once,
                // without a rate.
                writeBlock(out, part->aln->getNSeq(), newick.str(), lengths, gradient, hessian, true);
                break;
            case PARTITION_EDGE_EQUAL:
                // fixed rates are 1 unless the partition file gave tree lengths; either way a
                // partition length is the rate times the whole-tree length
            case PARTITION_EDGE_PROPORTIONAL:
                // By the chain rule, a partition length of rate times b scales the first
                // derivative by the rate and the second by its square. With rate 2, a gradient
                // entry of 3 adds 6 and a Hessian entry of -5 adds -20.
                totalGradient += rate * gradient;
                total += rate * rate * hessian;
                break;
            default:
                break;
            }
        }
        if (partition_type != PARTITION_EDGE_UNLINKED) {
            // Lengths by branch id match the summed rows, since row i of the totals belongs to the
            // branch with id i in the whole tree.
            DoubleVector byId;
            super_tree->saveBranchLengths(byId);
            const Eigen::RowVectorXd lengths =
                Eigen::Map<const Eigen::RowVectorXd>(byId.data(), static_cast<Eigen::Index>(byId.size()));
            std::ostringstream newick;
            super_tree->printTree(newick, WT_BR_LEN | WT_SORT_TAXA);
            writeBlock(out, super_tree->aln->getNSeq(), newick.str(), lengths, totalGradient, total, true);
        }
    }
    printMCMCTreeCtlFile(tree, ctl, dummy, settings);
    write_output_file(hessianName, [&](std::ostream &file) { file << out.str(); });
    write_output_file(ctlName, [&](std::ostream &file) { file << ctl.str(); });
    write_output_file(dummyName, [&](std::ostream &file) { file << dummy.str(); });
    std::cout << std::endl
              << "Gradients and Hessians written to: " << hessianName << std::endl
              << "Ctl file for MCMCTree written to: " << ctlName << std::endl
              << std::endl;
}

// Only prints text; the names are put together again here, so a change of suffix in printHessian
// has to be made here too.
void exportMCMCTreeCMD(const Params &params, std::ostream &out) {
    const std::string prefix = prefixOf(params.out_prefix);
    const std::string hessian = prefix + ".mcmctree.hessian", ctl = prefix + ".mcmctree.ctl";
    out << "MCMCTREE COMMAND" << std::endl
        << "--------------" << std::endl
        << "Currently, Morvane supports gradients and Hessian calculation of branch lengths for divergence "
           "times estimation in MCMCTree with approximate likelihood method."
        << std::endl
        << "The following files are generated to run MCMCTree with approximate likelihood method." << std::endl
        << std::endl
        << "Gradients and Hessians: " << hessian << std::endl
        << "Ctl file for MCMCTree: " << ctl << std::endl
        << std::endl
        << "For Divergence time estimation with approximate likelihood method a substitution or an alignment "
           "is not needed after the gradients and Hessian file is generated."
        << std::endl
        << "Note: The tree file should be calibrate with time records (eg: fossil dates). You can find the "
           "tree file at: "
        << (params.user_file ? params.user_file : "") << std::endl
        << "Note: Please make sure the gradients and Hessian file: " << hessian << " is named as in.BV"
        << std::endl
        << "Note: The parameters for MCMC runs could be change via ctl file at: " << ctl << std::endl
        << std::endl
        << "Command for MCMCTree: " << "mcmctree " << ctl << std::endl
        << std::endl;
}

void exportMCMCTreeDerivatives(Params &params, MorvaneTree &tree) {
    // The export roots each tree at its recorded node, which may be an inner node; the
    // likelihood code that runs afterwards wants its leaf root back.
    std::vector<std::pair<PhyloTree *, Node *>> roots = {{&tree, tree.root}};
    if (tree.isSuperTree())
        for (PhyloTree *part : static_cast<PhyloSuperTree &>(tree))
            roots.emplace_back(part, part->root);
    std::cout << "--- Generating the gradients and the Hessian for MCMCTree ---" << std::endl;
    const DatingSettings settings = DatingSettings::fromParams(params);
    // Has to come before printHessian, which computes no derivatives of its own.
    doTimeTree(&tree, settings);
    std::cout << "--- Completed the gradients and the Hessian generation ---" << std::endl;
    printHessian(&tree, settings);
    for (auto &entry : roots) {
        PhyloTree *t = entry.first;
        // A tree whose root did not move keeps its numbering and directions. The others are
        // renumbered, which is why this waits until the export has finished looking up derivatives
        // by branch id.
        if (t->root == entry.second)
            continue;
        t->root = entry.second;
        t->clearBranchDirection();
        t->initializeTree();
        t->computeBranchDirection();
    }
}
