#include "main/alignmentcommands.h"

#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>

#include "alignment/alignment.h"
#include "alignment/maalignment.h"
#include "utils/outputfile.h"
#include "utils/tools.h"

namespace {

// Writes one number with 10 significant digits and a newline.
void write_value(const std::string &file_name, double value) {
    write_output_file(file_name, [&](std::ostream &out) { out << std::setprecision(10) << value << std::endl; });
}

} // namespace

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
