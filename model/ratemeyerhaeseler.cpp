/*
 * Holds each pattern's rate in the object itself, which is a vector of doubles, and alternates
 * between refitting those rates and the tree's branch lengths. A round goes from runIterativeProc
 * to optimizeParameters, then optimizeRates, then optimizeRate for each pattern with enough known
 * states. The one-dimensional minimisers pass only a rate, so the pattern being fitted travels
 * through shared state: opt_pattern and pair_dist for the pairwise variant, pattern_tree and
 * tree_scale for the other. That state has to be set up before the objective is evaluated, and it
 * makes fitting two patterns at once on one object impossible.
 */
#include "model/ratemeyerhaeseler.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "tree/phylotree.h"
#include "utils/distributions.h"
#include "utils/gzstream.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {
// The lower bound stays above zero because patternTreeObjective divides by the last rate it
// applied. Both bounds also act as exact markers: optimizeRates compares against them to recognise
// constant and saturated patterns.
const double MIN_SITE_RATE = 1e-6;
const double MAX_SITE_RATE = 100.0;
const double TOL_SITE_RATE = 1e-6;
}  // namespace

// Delegates to the default constructor, which nulls the owned pointers and sets the pairwise
// names, so only the pattern-tree variant has to rename itself. The file name is kept as a
// pointer, not copied, so the caller's buffer must live until readRateFile has run.
RateMeyerHaeseler::RateMeyerHaeseler(char *rate_file, PhyloTree *tree, bool rate_type) : RateMeyerHaeseler() {
    setTree(tree);
    site_rate_file = rate_file;
    pairwise_mode = rate_type;
    if (!rate_type) {
        name = "+CAT";
        full_name = "site-specific rates (pattern trees) experimental";
    }
}

RateMeyerHaeseler::RateMeyerHaeseler() : RateHeterogeneity() {
    name = "+M";
    full_name = "site-specific rates (pairwise)";
    pair_dist = nullptr;
    site_rate_file = nullptr;
    opt_pattern = 0;
    pairwise_mode = true;
    tree_scale = 1.0;
    pattern_tree = nullptr;
}

RateMeyerHaeseler::~RateMeyerHaeseler() {
    delete[] pair_dist;
    pair_dist = nullptr;
    clear();
}

// One less than the number of patterns, since optimizeRates rescales the rates to a fixed mean and
// so ties one of them to the rest.
int RateMeyerHaeseler::getNDim() {
    if (phylo_tree)
        return phylo_tree->aln->getNPattern() - 1;
    return empty() ? 0 : (int)size() - 1;
}

double RateMeyerHaeseler::getPtnRate(int ptn) {
    if (ptn < (int)size())
        return at(ptn);
    return 1.0;
}

void RateMeyerHaeseler::getRates(std::vector<double> &rates) {
    rates.clear();
    if (empty())
        rates.resize(phylo_tree->aln->getNPattern(), 1.0);
    else
        rates.insert(rates.begin(), begin(), end());
}

void RateMeyerHaeseler::setRates(std::vector<double> &rates) { assign(rates.begin(), rates.end()); }

int RateMeyerHaeseler::computePatternRates(std::vector<double> &pattern_rates, std::vector<int> &pattern_cat) {
    pattern_rates.insert(pattern_rates.begin(), begin(), end());
    return size();
}

std::string RateMeyerHaeseler::traceFileName() {
    const ModelSettings settings = model_settings_of(phylo_tree);
    std::string prefix = settings.out_prefix ? settings.out_prefix : "";
    return prefix + ".mhtrace";
}

// ---- the whole procedure --------------------------------------------------------------

void RateMeyerHaeseler::runIterativeProc(Params &params, PhyloTree &tree) {
    setTree(&tree);
    if (verbose_mode >= 2) {
        // a fresh, empty trace; every checked pattern appends its scan
        std::ofstream trace;
        open_output_stream(trace, traceFileName());
        if (!trace)
            outError("Cannot write to file ", traceFileName());
    }
    // If the tree already has a Gamma model, its pattern rates become the start values. The vector
    // is cleared first because computePatternRates receives this object as its output, and a
    // non-empty vector then keeps optimizeParameters from calling initializeRates or reading a
    // rate file.
    RateHeterogeneity *previous = tree.getRate();
    if (previous && previous != this && previous->getGammaShape() > 0) {
        std::vector<int> categories;
        clear();
        previous->computePatternRates(*this, categories);
        const int *converted = tree.getConvertedSequenceFrequencies();
        // Converted frequencies are used only when there is one for every pattern; otherwise the
        // index ptn would not match, and the pattern's number of sites is the weight.
        const bool use_converted = converted && tree.getConvertedSequenceLength() == size();
        std::vector<double> row(size());
        double mean = 0.0;
        if (use_converted) {
            // Partial sums per pattern, added in pattern order: the same at any thread count.
#pragma omp parallel for schedule(static)
            for (int ptn = 0; ptn < (int)size(); ptn++)
                row[ptn] = at(ptn) * converted[ptn];
            for (double value : row)
                mean += value;
        } else {
            for (size_t ptn = 0; ptn < size(); ptn++)
                mean += at(ptn) * tree.aln->at(ptn).frequency;
        }
        // Dividing the weighted sum by the number of sites gives the mean rate per site. With 10
        // sites, 4 at rate 2 and 6 at rate 0.5, the mean is 1.1 and every rate is divided by it.
        // Deviations up to 1e-4 are left alone.
        mean /= tree.aln->getNSite();
        if (std::fabs(mean - 1.0) > 1e-4) {
            if (verbose_mode >= 2)
                std::cout << "Normalizing Gamma rates (" << mean << ")" << std::endl;
            for (double &rate : *this)
                rate /= mean;
        }
    }
    ModelFactory *factory = tree.getModelFactory();
    // Factory and tree must refer to the same rate object, so both are switched before the first
    // round.
    if (factory)
        factory->site_rate = this;
    tree.setRate(this);

    double prev_lh = tree.curScore;
    if (factory)
        factory->stopStoringTransMatrix();
    int i;
    // The counter starts at 2 and doubles as the first argument of optimizeAllBranches, so that
    // argument grows from round to round.
    for (i = 2; i < 100; i++) {
        tree.curScore = optimizeParameters(0.0);
        tree.curScore = tree.optimizeAllBranches(i, 0.001, 100);
        std::cout << "Current Log-likelihood: " << tree.curScore << std::endl;
        if (tree.curScore <= prev_lh + 1e-4)
            break;
        prev_lh = tree.curScore;
    }
    std::cout << "Optimization took " << i - 1 << " rounds to finish" << std::endl;
    if (factory)
        factory->startStoringTransMatrix();
}

double RateMeyerHaeseler::optimizeParameters(double gradient_epsilon) {
    ASSERT(phylo_tree);
    // The score before any change is the reference for the rollback below. When no rates exist
    // yet, getRates saves 1.0 for each pattern, so undoing the first round leaves uniform rates
    // rather than an empty vector.
    double tree_lh = phylo_tree->evaluateTree();
    std::vector<double> saved_rates;
    getRates(saved_rates);
    if (empty()) {
        if (site_rate_file) {
            readRateFile(site_rate_file);
            phylo_tree->parameterChanged(ModelChange::SiteRates);
            return phylo_tree->optimizeAllBranches(100, 0.001, 100);
        }
        initializeRates();
    }
    optimizeRates();
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    std::stringstream best_tree;
    // The tree is written out after the rates change but before the branches do, so rollBack can
    // restore the branch lengths that belong to the saved rates.
    phylo_tree->printTree(best_tree, 5);
    double new_tree_lh = phylo_tree->optimizeAllBranches(1, 0.001, 100);
    if (new_tree_lh < tree_lh - 1e-5) {
        std::cout << "Worse likelihood (" << new_tree_lh << "), roll back site rates..." << std::endl;
        setRates(saved_rates);
        phylo_tree->rollBack(best_tree);
        return phylo_tree->evaluateTree();
    }
    return new_tree_lh;
}

// Runs at the start of each optimizeRates call because the branch lengths have moved since the
// last round. The matrix is allocated once and reused, which requires the number of sequences to
// stay the same.
void RateMeyerHaeseler::computePairDistances() {
    const int nseq = phylo_tree->aln->getNSeq();
    if (!pair_dist)
        pair_dist = new double[nseq * nseq];
    phylo_tree->calcDist(pair_dist);
}

void RateMeyerHaeseler::warnSaturated(int sites, int patterns) {
    std::ostringstream msg;
    msg << sites << " sites (" << patterns << " patterns) show too high rates (>=" << MAX_SITE_RATE << ")";
    outWarning(msg.str());
}

void RateMeyerHaeseler::optimizeRates() {
    computePairDistances();
    Alignment *aln = phylo_tree->aln;
    const int nseq = aln->getNSeq();
    const int npattern = aln->getNPattern();
    // Only missing entries become 1.0; existing rates stay and serve as starting points for the
    // next search. The size must be right here because optimizeRate writes through at(), which
    // throws when out of range.
    resize(npattern, 1.0);
    std::vector<bool> valid(npattern, false);
    double rate_sum = 0.0;
    int valid_sites = 0, invalid_sites = 0, saturated_sites = 0, saturated_patterns = 0;
    for (int ptn = 0; ptn < npattern; ptn++) {
        const int freq = aln->at(ptn).frequency;
        // A pattern needs at least two known states to form a pair. With 5 sequences, 3 ambiguous
        // characters still pass, while 4 send the pattern to the minimum rate.
        if (aln->at(ptn).computeAmbiguousChar(aln->num_states) < nseq - 1) {
            double rate = optimizeRate(ptn);
            // Saturated patterns stay out of both sums and are not rescaled, so they remain at the
            // upper bound and do not drag the other rates down.
            if (rate == MAX_SITE_RATE) {
                saturated_sites += freq;
                saturated_patterns++;
            } else {
                valid[ptn] = true;
                valid_sites += freq;
                if (rate > MIN_SITE_RATE)
                    rate_sum += rate * freq;
            }
        } else {
            at(ptn) = MIN_SITE_RATE;
            invalid_sites += freq;
            valid[ptn] = true;
            valid_sites += freq;
        }
    }
    // Patterns at the minimum count as sites but add nothing to the sum. With 3 sites at rate 4
    // and 3 at the minimum, the scale is 6 / 12 = 0.5 and the rate 4 becomes 2. If no valid
    // pattern lies above the minimum the divisor is zero, but then the loop below has no rate to
    // apply the scale to.
    double scale = valid_sites / rate_sum;
    for (int ptn = 0; ptn < npattern; ptn++)
        if (valid[ptn] && at(ptn) > MIN_SITE_RATE)
            at(ptn) *= scale;
    if (invalid_sites > 0)
        outWarning(convertIntToString(invalid_sites) + " sites contain too many gaps or ambiguous characters");
    if (saturated_sites > 0)
        warnSaturated(saturated_sites, saturated_patterns);
}

double RateMeyerHaeseler::minimizeRate(double x0, double &fv, bool prefer_bounds) {
    if (prefer_bounds)
        return minimizeOneDimenSafeMode(MIN_SITE_RATE, x0, MAX_SITE_RATE, TOL_SITE_RATE, &fv);
    double ferror;
    return minimizeOneDimen(MIN_SITE_RATE, x0, MAX_SITE_RATE, TOL_SITE_RATE, &fv, &ferror);
}

double RateMeyerHaeseler::optimizeRate(int ptn) {
    // computeFunction and computeFuncDerv read the pattern from here, so it must be set before any
    // search starts.
    opt_pattern = ptn;
    double x0 = getPtnRate(ptn);
    // A constant pattern gets the minimum rate without a search, and no pattern tree is built for
    // it.
    if (phylo_tree->aln->at(ptn).isConst()) {
        at(ptn) = MIN_SITE_RATE;
        return MIN_SITE_RATE;
    }
    if (!pairwise_mode) {
        std::vector<int> ptns = {ptn};
        prepareRateML(ptns);
    }
    // Newton is reserved for the pairwise variant because computeFuncDerv differentiates only that
    // objective.
    double v, fv;
    // derivatives that are not finite fail the Newton search: Brent's method refits
    if (pairwise_mode && phylo_tree->newton_branch_opt &&
        tryMinimizeNewtonSafeMode(MIN_SITE_RATE, x0, MAX_SITE_RATE, TOL_SITE_RATE, fv, v)) {
        // Newton results near a bound are compared with a Brent search from the same start. The
        // comparison only prints; v stays Newton's value, and the scan further down can still
        // replace it.
        if (v > 99 || v < 2e-6) {
            double brent_fv;
            double brent_v = minimizeRate(x0, brent_fv, false);
            if (fv > brent_fv + 1e-4)
                std::cout << "+++NEWTON IS WRONG for pattern " << ptn << ": " << brent_v << " " << brent_fv
                          << " (Newton: " << v << " " << fv << ")" << std::endl;
            else if (brent_fv > fv + 1e-4 && verbose_mode >= 2)
                std::cout << "Brent is wrong for pattern " << ptn << ": " << brent_v << " " << brent_fv
                          << " (Newton: " << v << " " << fv << ")" << std::endl;
        }
    } else {
        v = minimizeRate(x0, fv, true);
    }
    // Results close to a bound are moved onto it, so 99.5 becomes 100 and 1.5e-6 becomes 1e-6.
    // This is what makes the exact equality tests on the bounds work, here and in optimizeRates.
    if (v > 99)
        v = MAX_SITE_RATE;
    if (v < 2e-6)
        v = MIN_SITE_RATE;
    at(ptn) = v;
    // The pattern tree is released before returning. The scan below calls computeFunction, which
    // would need that tree, so it is left to the pairwise variant.
    if (!pairwise_mode) {
        completeRateML();
        return v;
    }
    if (v != MAX_SITE_RATE && v != MIN_SITE_RATE)
        return v;

    // The optimum sits at a bound: a coarse scan of the whole range checks it.
    std::ofstream trace;
    if (verbose_mode >= 2) {
        std::cout << "Checking pattern " << ptn << " (" << x0 << ", " << v << ")" << std::endl;
        open_output_stream(trace, traceFileName(), std::ios::app);
        trace << ptn;
    }
    double best_x = 0.1, best_f = computeFunction(0.1);
    if (verbose_mode >= 2)
        trace << " " << best_f;
    // Steps through 0.2, 0.3 and so on up to 100. Without tracing, the scan ends as soon as some
    // point beats the search result; with tracing, it runs to the end so that each line of the
    // trace is complete.
    for (int step = 2; step <= 1000; step++) {
        if (verbose_mode < 2 && best_f < fv)
            break;
        double x = step * 0.1;
        double f = computeFunction(x);
        if (verbose_mode >= 2)
            trace << " " << f;
        if (f < best_f) {
            best_f = f;
            best_x = x;
        }
    }
    if (verbose_mode >= 2) {
        trace << std::endl;
        trace.close();
        if (!trace)
            outError("Cannot write to file ", traceFileName());
    }
    // Only a gain above 0.001 counts as a missed optimum. The search then restarts from the best
    // grid point instead of x0.
    if (fv > best_f + 0.001) {
        double ferror;
        v = minimizeOneDimen(MIN_SITE_RATE, best_x, MAX_SITE_RATE, 0.001, &fv, &ferror);
        at(ptn) = v;
        if (verbose_mode >= 2)
            std::cout << "FIX rate: " << best_x << " , " << v << std::endl;
    }
    return v;
}

// ---- objectives -------------------------------------------------------------------------

double RateMeyerHaeseler::pairwiseObjective(int ptn, double rate) {
    Alignment *aln = phylo_tree->aln;
    ModelSubst *model = phylo_tree->getModel();
    const int nseq = aln->getNSeq();
    const int nstates = model->num_states;
    const Pattern &pattern = aln->at(ptn);
    // One partial sum per first sequence, added in row order: the value does not depend on
    // the number of threads.
    std::vector<double> row(nseq, 0.0);
#pragma omp parallel for schedule(static)
    // Visits each unordered pair once, with i < j. States at or above nstates are ambiguous and
    // contribute nothing, so a pattern without a known pair gives 0 at every rate.
    for (int i = 0; i < nseq - 1; i++) {
        int state1 = pattern[i];
        if (state1 >= nstates)
            continue;
        double sum = 0.0;
        for (int j = i + 1; j < nseq; j++) {
            int state2 = pattern[j];
            if (state2 < nstates)
                sum -= std::log(model->computeTrans(rate * pair_dist[i * nseq + j], state1, state2));
        }
        row[i] = sum;
    }
    double total = 0.0;
    for (double value : row)
        total += value;
    return total;
}

// tree_scale records the rate the branch lengths currently carry, so each call scales by the ratio
// only. Going from 1 to 2 multiplies by 2, and from there to 0.5 multiplies by 0.25.
double RateMeyerHaeseler::patternTreeObjective(double rate) {
    if (rate != tree_scale) {
        pattern_tree->scaleLength(rate / tree_scale);
        tree_scale = rate;
        pattern_tree->parameterChanged(ModelChange::BranchLengths);
    }
    return -pattern_tree->evaluateTree();
}

double RateMeyerHaeseler::computeFunction(double rate) {
    if (!pairwise_mode)
        return patternTreeObjective(rate);
    return pairwiseObjective(opt_pattern, rate);
}

void RateMeyerHaeseler::computeFuncDerv(double rate, double &df, double &ddf) {
    Alignment *aln = phylo_tree->aln;
    ModelSubst *model = phylo_tree->getModel();
    const int nseq = aln->getNSeq();
    const int nstates = model->num_states;
    const Pattern &pattern = aln->at(opt_pattern);
    std::vector<double> row_df(nseq, 0.0), row_ddf(nseq, 0.0);
#pragma omp parallel for schedule(static)
    for (int i = 0; i < nseq - 1; i++) {
        int state1 = pattern[i];
        if (state1 >= nstates)
            continue;
        for (int j = i + 1; j < nseq; j++) {
            int state2 = pattern[j];
            if (state2 >= nstates)
                continue;
            double dist = pair_dist[i * nseq + j];
            double derv1, derv2;
            double trans = model->computeTrans(rate * dist, state1, state2, derv1, derv2);
            // For -log p(rate * d), the first derivative is -d * p'/p and the second is -d * d *
            // (p''/p - (p'/p)^2). With d = 0.5, p = 0.4, p' = -0.2 and p'' = 0.3, d1 is -0.5, so
            // df gains 0.25 and ddf loses 0.125.
            double d1 = derv1 / trans;
            row_df[i] -= dist * d1;
            row_ddf[i] -= dist * dist * (derv2 / trans - d1 * d1);
        }
    }
    df = ddf = 0.0;
    for (int i = 0; i < nseq; i++) {
        df += row_df[i];
        ddf += row_ddf[i];
    }
}

// ---- one-pattern trees ----------------------------------------------------------------

void RateMeyerHaeseler::prepareRateML(std::vector<int> &ptns) {
    // Builds a separate tree from the main tree's Newick text, so scaling its branches leaves the
    // main tree untouched. Model and factory are borrowed, while the rate object is a new uniform
    // one. Each call must be paired with completeRateML, which frees the alignment and the tree.
    Alignment *pattern_aln = new Alignment();
    pattern_aln->extractPatterns(phylo_tree->aln, ptns);
    pattern_tree = new PhyloTree();
    std::stringstream newick;
    phylo_tree->printTree(newick, 1);
    bool rooted = phylo_tree->rooted;
    ProgramMadeText own_text;  // the tree's own names, however long
    pattern_tree->readTree(newick, rooted);
    pattern_tree->setAlignment(pattern_aln);
    pattern_tree->setParams(phylo_tree->params);
    pattern_tree->model_factory = phylo_tree->getModelFactory();
    pattern_tree->setModel(phylo_tree->getModel());
    RateHeterogeneity *uniform = new RateHeterogeneity();
    uniform->setTree(pattern_tree);
    pattern_tree->setRate(uniform);
    pattern_tree->setLikelihoodKernel(phylo_tree->kernel_level);
    pattern_tree->setNumThreads(phylo_tree->num_threads);
    pattern_tree->evaluateTree();
    // The copied branches are unscaled, so the recorded rate must go back to 1 for the next
    // pattern.
    tree_scale = 1.0;
}

void RateMeyerHaeseler::completeRateML() {
    // The factory and the substitution model belong to the main tree.
    pattern_tree->model_factory = nullptr;
    pattern_tree->setModel(nullptr);
    // The alignment pointer is taken out first because it cannot be read from the tree once that
    // is deleted.
    Alignment *pattern_aln = pattern_tree->aln;
    delete pattern_tree;
    delete pattern_aln;
    pattern_tree = nullptr;
}

// ---- start values and rate files --------------------------------------------------------

void RateMeyerHaeseler::initializeRates() {
    Alignment *aln = phylo_tree->aln;
    const int nseq = aln->getNSeq();
    const int nstates = aln->num_states;
    if (phylo_tree->leafNum < 25)
        outWarning("Meyer & von Haeseler model is not recommended for < 25 sequences\n");
    const int npattern = aln->getNPattern();
    assign(npattern, 1.0);
    for (int ptn = 0; ptn < npattern; ptn++) {
        const Pattern &pattern = aln->at(ptn);
        double q = 1.0;
        if (nseq >= 2) {
            int pairs = 0, differing = 0;
            for (int i = 0; i < nseq - 1; i++) {
                if (pattern[i] >= static_cast<PML::StateType>(nstates))
                    continue;
                for (int j = i + 1; j < nseq; j++) {
                    if (pattern[j] >= static_cast<PML::StateType>(nstates))
                        continue;
                    pairs++;
                    differing += pattern[i] != pattern[j];
                }
            }
            // The fraction of differing pairs, with both counts raised to at least 1, so that a
            // constant pattern does not start at rate 0 and a pattern without known pairs does not
            // divide by zero.
            q = (double)std::max(differing, 1) / std::max(pairs, 1);
        }
        // Jukes-Cantor style correction for multiple changes. For 4 states and the column A A C A,
        // 3 of 6 pairs differ, so q = 0.5, x = 1/3 and the start rate is 0.75 * ln 3, about 0.82.
        // When x is not positive the logarithm is undefined, as for A C G T with q = 1, and q
        // itself is used.
        double x = 1.0 - nstates * q / (nstates - 1);
        at(ptn) = x > 0 ? -(nstates - 1.0) / nstates * std::log(x) : q;
    }
}

void RateMeyerHaeseler::readRateFile(char *rate_file) {
    std::cout << "Reading site-specific rate file " << rate_file << " ..." << std::endl;
    Alignment *aln = phylo_tree->aln;
    const int nsite = aln->getNSite();
    // -1 marks a pattern that has no rate yet, and the final check looks for it. This relies on
    // the vector being empty on entry, since resize keeps existing values.
    resize(aln->getNPattern(), -1.0);
    igzstream in(rate_file);
    std::string line;
    int saturated_sites = 0, saturated_patterns = 0;
    // A capped pattern counts once with its sites, however many of its sites are listed.
    std::vector<bool> capped(size(), false);
    if (!in.is_open() || !std::getline(in, line))
        outError(file_read_error(rate_file));
    // The first line was consumed as a header; after it, one row per site is expected, in any
    // order.
    for (int row = 0; row < nsite; row++) {
        if (!std::getline(in, line))
            outError(file_read_error(rate_file));
        std::istringstream fields(line);
        std::string site_text, rate_text;
        fields >> site_text >> rate_text;
        int site = convert_int(site_text.c_str());
        if (site < 1 || site > nsite)
            outError("Wrong site number (must be between 1 and #sites)");
        double rate = convert_double_with_distribution(rate_text.c_str(), true);
        if (rate < 0)
            outError("Negative rate not allowed");
        // Site numbers in the file start at 1. Sites that share a pattern share one entry, so the
        // last row read for that pattern decides its rate.
        const int ptn = aln->site_to_pattern[site - 1];
        if (rate == 0)
            rate = MIN_SITE_RATE;
        if (rate >= MAX_SITE_RATE) {
            rate = MAX_SITE_RATE;
            if (!capped[ptn]) {
                capped[ptn] = true;
                saturated_sites += aln->at(ptn).frequency;
                saturated_patterns++;
            }
        }
        at(ptn) = rate;
    }
    if (!finish_reading(in))
        outError(file_read_error(rate_file));
    for (double rate : *this)
        if (rate < 0)
            outError("Some site has no rate information");
    if (saturated_sites > 0)
        warnSaturated(saturated_sites, saturated_patterns);
}
