// Diagnostic evaluation of the +I+G model at given pairs of Gamma shape and proportion of
// invariable sites: every other parameter (and, unless fixed, every branch length) is fitted
// at each pair, and the run ends after the result file.
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "main/phyloanalysis.h"
#include "model/modelfactory.h"
#include "model/rateheterogeneity.h"
#include "model/rateinvar.h"
#include "tree/search/morvanetree.h"
#include "utils/gzstream.h"
#include "utils/morvaneerror.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

using AlphaInvarPair = std::pair<double, double>;

void fix_alpha_and_invar(MorvaneTree &tree) {
    tree.getRate()->setFixPInvar(true);
    tree.getRate()->setFixGammaShape(true);
}

void finish_grid_run(const std::string &file_name) {
    std::cout << "Results were written to: " << file_name << std::endl;
    std::cout << "Wall clock time used: " << omp_get_wtime() - analysis_start_wall_time << std::endl;
    std::cout.flush();
    throw MorvaneError::finished();
}

std::string base_name(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

double evaluateAlphaInvarPair(Params &params, MorvaneTree &tree, double alpha, double p_invar, double logl_epsilon) {
    RateHeterogeneity *rate = tree.getRate();
    rate->setGammaShape(alpha);
    rate->setPInvar(p_invar);
    tree.parameterChanged(ModelChange::SiteRates);
    return tree.getModelFactory()->optimizeParameters(params.fixed_branch_length, false, logl_epsilon, 0.0001);
}

// Numbers are read two at a time until one can no longer be read: a lone last number is no
// pair and is ignored. A pair outside the model's range would only end later in a misleading
// numerical error, and a file without a pair in an empty result: both are refused here.
std::vector<AlphaInvarPair> parseAlphaInvarPairs(std::istream &in, const std::string &file_name) {
    std::vector<AlphaInvarPair> pairs;
    double alpha = 0.0, p_invar = 0.0;
    while (in >> alpha >> p_invar) {
        const std::string which = "pair " + convertIntToString(static_cast<int>(pairs.size()) + 1) + " of " + file_name;
        if (!std::isfinite(alpha) || alpha <= 0.0)
            throw "Gamma shape (alpha) " + convertDoubleToString(alpha) + " in " + which + " is not positive";
        if (!std::isfinite(p_invar) || p_invar < 0.0 || p_invar >= 1.0)
            throw std::string(PINVAR_RANGE_MESSAGE) + ": " + convertDoubleToString(p_invar) + " in " + which;
        pairs.emplace_back(alpha, p_invar);
    }
    if (pairs.empty())
        throw file_name + " holds no pair of Gamma shape (alpha) and proportion of invariable sites";
    return pairs;
}

std::vector<AlphaInvarPair> readAlphaInvarPairs(const std::string &file_name) {
    igzstream in(file_name.c_str());
    if (in.fail())
        outError("Could not find file: " + file_name);
    // a cut-off or damaged file is a read error, whatever its cut content looked like
    std::vector<AlphaInvarPair> pairs;
    std::string problem;
    try {
        pairs = parseAlphaInvarPairs(in, file_name);
    } catch (const std::string &message) {
        problem = message;
    }
    if (!finish_reading(in))
        outError(file_read_error(file_name));
    if (!problem.empty())
        outError(problem);
    return pairs;
}

void computeLoglFromUserInputGAMMAInvar(Params &params, MorvaneTree &tree) {
    const std::string pair_file = params.alpha_invar_file;
    const std::vector<AlphaInvarPair> pairs = readAlphaInvarPairs(pair_file);
    std::cout << "Computing tree logl based on the alpha and p_invar values in " << pair_file << " ..."
              << std::endl;
    fix_alpha_and_invar(tree);
    // The name given may hold a path; the result lies beside the other outputs.
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    const std::string result_file = prefix + "_" + base_name(pair_file) + ".results";
    write_output_file(result_file, [&](std::ostream &out) {
        out << "Alpha P_Invar Logl TreeLength\n";
        out << std::fixed << std::setprecision(4);
        for (const AlphaInvarPair &pair : pairs) {
            DoubleVector lengths;
            tree.saveBranchLengths(lengths);
            const double logl = evaluateAlphaInvarPair(params, tree, pair.first, pair.second, 0.001);
            out << pair.first << " " << pair.second << " " << logl << " " << tree.treeLength() << "\n";
            tree.restoreBranchLengths(lengths);
        }
    });
    tree.parameterChanged(ModelChange::Everything);
    finish_grid_run(result_file);
}

// The grid's values come from repeated addition of 0.01, as the pair lines print them.
std::vector<double> alphaInvarGridAxis(int count) {
    std::vector<double> axis;
    double value = 0.01;
    for (int i = 0; i < count; i++, value += 0.01)
        axis.push_back(value);
    return axis;
}

void exhaustiveSearchGAMMAInvar(Params &params, MorvaneTree &tree) {
    const std::vector<double> alphas = alphaInvarGridAxis(1000);
    const std::vector<double> invars = alphaInvarGridAxis(99);
    std::cout << "EVALUATING " << alphas.size() * invars.size() << " COMBINATIONS OF "
              << " alpha=" << 0.01 << ".." << 10 << " AND "
              << " p-invar=" << 0.01 << ".." << 1 << " (epsilon: " << params.model_epsilon << ")" << std::endl;
    fix_alpha_and_invar(tree);
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    const std::string result_file = prefix + ".ai_results";
    DoubleVector lengths;
    tree.saveBranchLengths(lengths);
    write_output_file(result_file, [&](std::ostream &out) {
        out << "alpha p_invar logl tree_len" << std::endl;
        out << std::fixed << std::setprecision(4);
        for (double alpha : alphas) {
            std::cout << "alpha = " << alpha << std::endl;
            for (double p_invar : invars) {
                const double logl = evaluateAlphaInvarPair(params, tree, alpha, p_invar, params.model_epsilon);
                out << alpha << " " << p_invar << " " << logl << " " << tree.treeLength() << std::endl;
                tree.restoreBranchLengths(lengths);
            }
        }
    });
    tree.parameterChanged(ModelChange::Everything);
    finish_grid_run(result_file);
}
