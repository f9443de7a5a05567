// Alternative branch lengths for the final tree: least squares on subtree distances,
// parsimony, and expected-substitution (Bayesian) lengths. Each method writes its tree, its
// score and optionally its length table; the caller keeps the ML lengths on the tree.
#include <iostream>
#include <string>

#include "main/phyloanalysis.h"
#include "tree/search/morvanetree.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// One method's results: the tree file, its log-likelihood and, with -wbl, the length table.
struct ApproxMethod {
    const char *tree_suffix;
    const char *table_suffix;
    const char *short_name;  // as in "Logl of tree with LS branch lengths"
    const char *table_label; // as in "LS Branch lengths written to"
};

void write_method_tree(Params &params, MorvaneTree &tree, const ApproxMethod &method) {
    tree.parameterChanged(ModelChange::BranchLengths);
    tree.curScore = tree.evaluateTree();
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    const std::string tree_file = prefix + method.tree_suffix;
    tree.printTree(tree_file.c_str(), WT_BR_LEN | WT_BR_LEN_FIXED_WIDTH | WT_SORT_TAXA | WT_NEWLINE);
    std::cout << "Logl of tree with " << method.short_name << " branch lengths: " << tree.curScore << std::endl;
    std::cout << "Tree with " << method.short_name << " branch lengths written to " << tree_file << std::endl;
}

void write_method_table(Params &params, MorvaneTree &tree, const ApproxMethod &method) {
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    const std::string table_file = prefix + method.table_suffix;
    write_output_file(table_file, [&](std::ostream &out) { tree.printBranchLengths(out); });
    std::cout << method.table_label << " Branch lengths written to " << table_file << std::endl;
}

} // namespace

void runApproximateBranchLengths(Params &params, MorvaneTree &tree) {
    // The closed-form lengths are those of a branch between two nodes of degree 3: a tree that
    // -czb collapsed, or a multifurcating user tree, has none to offer.
    const bool least_squares = params.least_square_branch && params.fixed_branch_length == 0;
    if (least_squares && !tree.isBifurcating())
        outWarning("Tree is multifurcating: least-squares branch lengths (-lsbran) are not computed");
    if (least_squares && tree.isBifurcating()) {
        const ApproxMethod ls{".lstree", ".lsbrlen", "LS", "LS"};
        std::cout << std::endl << "Computing Least Square branch lengths..." << std::endl;
        tree.optimizeAllBranchesLS();
        // Unconstrained least squares can give a branch a negative length, which has no
        // likelihood: such a branch gets the minimum length, so the score printed is the
        // likelihood of the tree written.
        tree.setNegativeBranch(false, params.min_branch_length);
        write_method_tree(params, tree, ls);
        if (params.print_branch_lengths) {
            if (params.analytic_approx_branch) {
                std::cout << "Applying the analytic approximation of branch lengths..." << std::endl;
                tree.approxAllBranches();
            }
            write_method_table(params, tree, ls);
        }
        std::cout << "Total LS tree length: " << tree.treeLength() << std::endl;
    }
    if (params.pars_branch_length) {
        const ApproxMethod mp{".mptree", ".mpbrlen", "MP", "MP"};
        std::cout << std::endl << "Computing parsimony branch lengths..." << std::endl;
        tree.fixNegativeBranch(true);
        write_method_tree(params, tree, mp);
        if (params.print_branch_lengths)
            write_method_table(params, tree, mp);
        std::cout << "Total MP tree length: " << tree.treeLength() << std::endl;
    }
    if (params.bayes_branch_length) {
        const ApproxMethod ba{".batree", ".babrlen", "Bayesian", "Bayesian"};
        std::cout << std::endl << "Computing Bayesian branch lengths..." << std::endl;
        tree.computeAllBayesianBranchLengths();
        write_method_tree(params, tree, ba);
        if (params.print_branch_lengths)
            write_method_table(params, tree, ba);
        std::cout << "Total Bayesian tree length: " << tree.treeLength() << std::endl;
    }
}
