// Input for MCMCTree's approximate likelihood: the gradient and Hessian of the log-likelihood
// in the branch lengths of the final tree, a control file that runs MCMCTree on them and the
// dummy alignment MCMCTree wants before it starts.
#ifndef MORVANE_MAIN_MCMCTREE_H
#define MORVANE_MAIN_MCMCTREE_H

#include <Eigen/Dense>
#include <fstream>
#include <ostream>
#include <vector>

class MorvaneTree;
class Params;
class PhyloSuperTree;
class PhyloTree;
struct DatingSettings;

// Roots the tree at its recorded rooting node (when it has one) and computes the derivatives of
// every branch, which the tree keeps per branch for the export.
void computeHessian(PhyloTree *tree);
void runMCMCTree(PhyloTree *tree);

// Writes prefix.mcmctree.hessian, prefix.mcmctree.ctl and prefix.dummy.phy from the per-branch
// derivatives that computeHessian left, with the dating settings of the run.
void printHessian(MorvaneTree *tree, const DatingSettings &settings);

// One tree's gradient, Hessian, branch lengths and Newick text. super_tree is null for an
// unpartitioned tree; otherwise tree is partition partition_index of super_tree, whose
// branch lengths are shared or separate by partition_type (a PartitionType).
void printMCMCFileFormat(PhyloTree *tree, Eigen::MatrixXd &hessian, std::ostream &treeText,
                         Eigen::RowVectorXd &lengths, Eigen::RowVectorXd &gradient,
                         PhyloSuperTree *super_tree, int partition_index, bool leaf_root, int partition_type);

// gradient := df; hessian := -(G diag(frequencies) G^T) with its diagonal replaced by ddf. G holds
// nbranch rows of npattern per-pattern derivatives; the product runs on up to `threads` threads.
void processDervMCMCTree(const double *df, size_t nbranch, size_t npattern, const double *G,
                         const Eigen::RowVectorXd &frequencies, Eigen::RowVectorXd &gradient,
                         Eigen::MatrixXd &hessian, const double *ddf, int threads = 1);

void saveTreeMCMCTree(const std::vector<double> &lengths, Eigen::RowVectorXd &row, PhyloTree *tree,
                      std::ostream &treeText);

void printMCMCTreeCtlFile(MorvaneTree *tree, std::ostream &ctl, std::ostream &dummy,
                          const DatingSettings &settings);
void generateDummyAlignment(PhyloTree *tree, std::ostream &out);

// The report's section on the files made for MCMCTree and how to start it.
void exportMCMCTreeCMD(const Params &params, std::ostream &out);

// The whole export step of a tree reconstruction.
void exportMCMCTreeDerivatives(Params &params, MorvaneTree &tree);

#endif
