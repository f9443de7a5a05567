#include "main/alignmentcommands.h"

#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <string>

#include "alignment/alignment.h"
#include "alignment/maalignment.h"
#include "tree/search/parstree.h"
#include "utils/outputfile.h"
#include "utils/tools.h"

namespace {

// The parsimony score of the tree under the cost matrix of the given kind.
int parsimony_under(ParsTree &tree, CostMatrixType costs, const Params &params) {
    tree.initCostMatrix(costs);
    // the Sankoff kernels are chosen only once a cost matrix is installed
    tree.setParsimonyKernel(static_cast<LikelihoodKernel>(params.lk_kernel));
    tree.initializeAllPartialPars();
    return tree.computeParsimony();
}

// Writes one number with 10 significant digits and a newline.
void write_value(const std::string &file_name, double value) {
    write_output_file(file_name, [&](std::ostream &out) { out << std::setprecision(10) << value << std::endl; });
}

} // namespace

void doParsMultiState(Params &params) {
    if (!params.aln_file || !params.user_file)
        outError("-vesk needs an alignment (-s) and a tree (-t)");
    InputType intype = static_cast<InputType>(params.intype);
    Alignment alignment(params.aln_file, params.sequence_type, intype, params.model_name);
    params.intype = intype;
    // any kind but 4 (informative patterns only) keeps every variable pattern
    const int variable_patterns = 8;
    alignment.orderPatternByNumChars(variable_patterns);

    ParsTree tree;
    tree.setParams(&params);
    bool rooted = params.is_rooted;
    tree.readTree(params.user_file, rooted);
    tree.setAlignment(&alignment);
    // parsimony is blind to the root: the same tree unrooted gives the same numbers (the
    // unrooting finds the taxa through the alignment)
    if (tree.rooted)
        tree.convertToUnrooted();

    const int total_length = parsimony_under(tree, CM_LINEAR, params);
    std::cout << "total length: " << total_length << std::endl;
    const int score = parsimony_under(tree, CM_UNIFORM, params);
    std::cout.unsetf(std::ios::floatfield);
    std::cout << std::setprecision(6);
    // without a variable site there is no change to take the mean of
    const double mean_length = score > 0 ? static_cast<double>(total_length) / score
                                         : std::numeric_limits<double>::quiet_NaN();
    std::cout << "mean length: " << mean_length << std::endl;
    std::cout << "Parsimony score is: " << score << std::endl;
}

void guidedBootstrap(Params &params) {
    InputType intype = static_cast<InputType>(params.intype);
    MaAlignment input_alignment(params.aln_file, params.sequence_type, intype, params.model_name);
    params.intype = intype;
    input_alignment.readLogLL(params.siteLL_file);

    const std::string prefix = params.out_prefix;
    const std::string pattern_file = prefix + ".patInfo";
    input_alignment.printPatObsExpFre(pattern_file.c_str());

    double log_prob = 0.0;
    MaAlignment expected_alignment;
    expected_alignment.generateExpectedAlignment(&input_alignment, log_prob);
    const std::string gbo_file = prefix + ".gbo";
    expected_alignment.printAlignment(IN_PHYLIP, gbo_file.c_str());

    const std::string logp_file = prefix + ".gbo.logP";
    write_value(logp_file, log_prob);

    std::cout << "Information about patterns in the input alignment is printed to: " << pattern_file << std::endl;
    std::cout << "A 'guided bootstrap' alignment is printed to: " << gbo_file << std::endl;
    std::cout << "Log of the probability of the new alignment is printed to: " << logp_file << std::endl;
}

void computeMulProb(Params &params) {
    InputType intype = static_cast<InputType>(params.intype);
    Alignment reference(params.mprob_ref_aln, params.sequence_type, intype, params.model_name);
    Alignment alignment(params.aln_file, params.sequence_type, intype, params.model_name);
    params.intype = intype;
    double prob = 0.0;
    alignment.multinomialProb(reference, prob);

    const std::string prob_file = std::string(params.out_prefix) + ".mprob";
    write_value(prob_file, prob);
    std::cout << "Probability of alignment " << params.aln_file << " given alignment " << params.mprob_ref_aln
              << " is: " << prob << std::endl;
    std::cout << "The probability is printed to: " << prob_file << std::endl;
}
