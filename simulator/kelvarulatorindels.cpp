// Event-by-event simulation of a branch (substitutions, insertions and deletions as competing
// exponential clocks) and the upkeep that keeps all sequences of an indel simulation aligned.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "simulator/genometree.h"
#include "simulator/predefinedmutations.h"
#include "simulator/kelvarsettings.h"
#include "tree/plain/mtree.h"
#include "simulator/kelvarulator.h"
#include "tree/search/morvanetree.h"
#include "tree/plain/node.h"
#include "utils/indeldistribution.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

// Guards and runs the part of the simulation where events are drawn one at a time. checkWorkload
// estimates the cost beforehand and reports an error when it is too high, while
// extractRatesJMatrix fills the leaving rates and jump table that the event loop in
// simulateSeqByGillespie needs. That loop hands each event to a handler, which changes the states,
// the per-site rates and their running total together. Deleted sites stay in place as
// STATE_UNKNOWN, so a sequence never gets shorter, and each insertion is appended to a linked list
// of Insertion records. At the end of a branch the new records widen internal sequences simulated
// earlier; leaves catch up later in updateNewGenomeIndels, which replays the list.
bool Kelvarulator::indelsOn() const { return settings->kelvar_insertion_ratio + settings->kelvar_deletion_ratio > 0; }

namespace {

// Expected positive size of the distribution (infinite for a Zipfian law without maximum and
// exponent at most 2); cost, the work of one draw (the Lavalette table is built per draw).
// pools holds the user-defined distributions by name.
double mean_indel_size(const IndelDistribution &distribution, const std::map<std::string, Distribution> &pools,
                       double &cost) {
    const double p1 = distribution.param_1, p2 = distribution.param_2;
    cost = 1;
    switch (distribution.indel_dis_type) {
    case 0: // 1 + r geometric counts of failure probability p
        // One geometric count of failures has mean p2 / (1 - p2), so p1 = 2 and p2 = 0.5 give 1 +
        // 2 x 1 = 3. At p2 of 1 or more the formula would divide by zero or turn negative, so the
        // mean is taken as infinite.
        return p2 >= 1 ? HUGE_VAL : 1 + std::floor(p1) * p2 / (1 - p2);
    case 1: { // P(k) ~ k^-a, k <= max when max is given
        const double a = p1;
        // A negative param_2 means that no maximum was given.
        const double max = p2 < 0 ? HUGE_VAL : std::floor(p2);
        if (max == HUGE_VAL && a <= 2)
            return HUGE_VAL;
        // the sums to K, then the integrals of the tails
        const double K = std::min(max, 1e6);
        // The mean is the sum of k x k^-a over the sum of k^-a. With a = 2 and max = 2 that is (1
        // + 0.5) / (1 + 0.25) = 1.2.
        double num = 0, den = 0;
        for (double k = 1; k <= K; k++) {
            num += std::pow(k, 1 - a);
            den += std::pow(k, -a);
        }
        if (max > K) {
            auto tail = [&](double s) {
                // integral of k^-s from K + 0.5 to max + 0.5
                double lo = K + 0.5, hi = max + 0.5;
                // At s = 1 the power formula would divide by zero and the integral is a logarithm;
                // the numerator gets there when a = 2 with a finite maximum. Without a maximum a
                // is above 2 here, so both values of s exceed 1 and the upper end of the integral
                // contributes nothing.
                return std::fabs(s - 1) < 1e-12 ? std::log(hi / lo)
                                                 : (std::pow(lo, 1 - s) - (max == HUGE_VAL ? 0 : std::pow(hi, 1 - s))) /
                                                       (s - 1);
            };
            // k x k^-a is k^-(a - 1), hence the exponent lowered by one for the numerator.
            num += tail(a - 1);
            den += tail(a);
        }
        return num / den;
    }
    case 2: { // P(k) ~ (k max / (max - k + 1))^-a, k = 1 ... max
        const int max = static_cast<int>(p2);
        cost = std::max(1, max);
        double num = 0, den = 0;
        for (int k = 1; k <= max; k++) {
            // With max = 3 and param_1 = 1 the weights of k = 1, 2, 3 are 1, 1/3 and 1/9, which
            // gives a mean of 2 / (13/9), about 1.38.
            double w = std::pow(static_cast<double>(k) * max / (max - k + 1.0), -p1);
            num += k * w;
            den += w;
        }
        // A maximum below 1 leaves the loop without a single turn; the fallback of 1 avoids 0 / 0.
        return den > 0 ? num / den : 1;
    }
    case 3: // geometric of success probability p, at least 1
        return 1 / p1;
    default: { // the positive whole parts of the pool's values
        // Values below 1 are left out because generatePositiveIndelSize draws again when a size is
        // not positive. A pool of 0.5, 2.7 and 4 gives (2 + 4) / 2 = 3; an unknown name or a pool
        // without usable values gives 1.
        auto found = pools.find(distribution.user_defined_dis);
        double sum = 0;
        int count = 0;
        if (found != pools.end())
            for (double v : found->second.values)
                if (v >= 1) {
                    sum += std::floor(v);
                    count++;
                }
        return count ? sum / count : 1;
    }
    }
}

// Sum over the branches below node of the integral of exp(g t) over each branch, t the
// distance from the root; overflows to infinity.
double lineage_integral(Node *node, Node *dad, double depth, double g, double scale) {
    double total = 0;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        // Negative branch lengths count as zero, so depth never decreases on the way down.
        double end = depth + std::max(0.0, nei->length) * scale;
        // For g near zero the closed form divides two vanishing numbers, so the integrand is
        // treated as constant along the branch. With g = 0 a branch of scaled length 0.2 adds
        // exactly 0.2.
        total += std::fabs(g) < 1e-9 ? std::exp(g * depth) * (end - depth)
                                     : (std::exp(g * end) - std::exp(g * depth)) / g;
        // The end of this branch is the starting depth of those below it, so growth accumulates
        // along a whole lineage and not per branch.
        total += lineage_integral(nei->node, node, end, g, scale);
    }
    return total;
}

// Sum of the scaled lengths of the branches below node that are simulated event by event:
// all of them, or those no longer than the threshold.
double event_branch_length(Node *node, Node *dad, double scale, bool all, double threshold) {
    double total = 0;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        double length = std::max(0.0, nei->length) * scale;
        if (all || length <= threshold)
            total += length;
        // The walk goes on below a branch that is too long to count, since shorter ones may follow
        // it.
        total += event_branch_length(nei->node, node, scale, all, threshold);
    }
    return total;
}

} // namespace

void Kelvarulator::checkWorkload() {
    if (!tree || !tree->root || tree->root->neighbors.empty())
        return;
    // Substitutions simulated one by one, each choosing its site among all sites: on every
    // branch with predefined mutations or a sub-level mixture, else on branches below a
    // threshold the user set. About 10^11 site visits take minutes; a branch scale of 1e308
    // would need for ever.
    const bool every_branch = settings->include_pre_mutations || settings->kelvar_mixture_at_sub_level;
    // Without a threshold from the user the limit is 0, so only branches of length zero pass it
    // and they add nothing to the sum.
    const double threshold = settings->optionGiven("--simulation-thresh") ? settings->kelvar_simulation_thresh : 0;
    const double sites = std::max(1, expected_num_sites);
    const double substitutions =
        sites * event_branch_length(tree->root, nullptr, settings->kelvar_branch_scale, every_branch, threshold);
    const double max_substitution_work = 1e11;
    // One substitution per site and unit of scaled length is assumed, and each visits all sites. A
    // million sites with a summed length of 0.05 give 50,000 substitutions and 5 x 10^10 visits,
    // which passes; a length of 0.2 gives 2 x 10^11 and is refused. The comparison is negated so
    // that a NaN estimate is refused too.
    if (!(substitutions * sites <= max_substitution_work))
        outError("Simulating about " + convertDoubleToString(substitutions) +
                 " substitutions one by one (on branches with predefined mutations, a sub-level mixture or "
                 "lengths below --simulation-thresh) on " + convertIntToString(static_cast<int>(sites)) +
                 " sites would take more than " + convertDoubleToString(max_substitution_work) +
                 " site visits. Please lower the sequence length or the branch lengths (--branch-scale) and try "
                 "again!");
    if (!indelsOn())
        return;
    const double ins = settings->kelvar_insertion_ratio, del = settings->kelvar_deletion_ratio;
    double ins_cost = 1, del_cost = 1;
    const auto &pools = settings->distributions;
    const double ins_size = ins > 0 ? mean_indel_size(settings->kelvar_insertion_distribution, pools, ins_cost) : 0;
    const double del_size = del > 0 ? mean_indel_size(settings->kelvar_deletion_distribution, pools, del_cost) : 0;
    // Along a lineage the ungapped length L grows at rate L (ins x mean insertion - del x
    // mean deletion); the columns are the root's plus every insertion on every branch.
    const double L0 = std::max(1, expected_num_sites);
    // With ins = del = 0.1 and mean sizes 3 and 2, g is 0.1, so 100 sites grow to about 110.5 over
    // a distance of 1. An infinite mean deletion is left out here because it would make g minus
    // infinity; it still enters the deletion count below.
    const double g = ins * ins_size - (std::isfinite(del_size) ? del * del_size : 0);
    // the walk starts where the root leaf hangs (a leaf the reader chose as root hangs at 0)
    Node *start = tree->root;
    if (start->name != ROOT_NAME)
        start = start->neighbors[0]->node;
    // Expected ungapped length times branch length, summed over the tree. As no dad is passed, the
    // walk also covers the branch that leads back to the root leaf.
    const double exposure = L0 * lineage_integral(start, nullptr, 0, g, settings->kelvar_branch_scale);
    // the rates (L + 1) ins and (mean deletion + L - 1) del go on when every site is deleted
    const double tree_length = event_branch_length(tree->root, nullptr, settings->kelvar_branch_scale, true, 0);
    // This integrates the rate (L + 1) ins that simulateSeqByGillespie uses. With ins = 0.1, an
    // exposure of 200 and a tree length of 2 it expects 20.2 insertions; at mean size 3 they add
    // 60.6 columns to the root's.
    const double insertions = ins * (exposure + tree_length);
    const double deletions = del * (exposure + std::max(0.0, del_size - 1) * tree_length);
    const double columns = L0 + insertions * ins_size;
    // an event may scan the whole alignment (for a position that is not a gap, through the
    // genome tree of the insertions), and a Lavalette size costs its table; at high rates the
    // length drifts far from its mean and the runs take longer still (measured: rates 50,50
    // on 200 sites take 100 times as long as 10,10 on 1000 sites of the same estimate)
    const double drift = std::pow(std::max(1.0, (ins + del) / 20), 2);
    // The last term covers computeMeanDelSize, which draws one deletion size per site when no mean
    // is stored yet.
    const double work =
        (insertions * (columns + ins_cost) + deletions * (columns + del_cost)) * drift + L0 * del_cost;
    const double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
    // Each node may hold one two-byte state per column, so 16 GiB and 1000 nodes allow about 8.6
    // million columns. The cap at INT_MAX is needed because positions and lengths are kept as int.
    const double max_columns = std::min<double>(INT_MAX, memory / (2.0 * std::max(1, tree->nodeNum)));
    // 5 x 10^9 site visits take seconds
    const double max_work = 5e9;
    // Infinite sizes or an overflowing exponential end up as infinity or NaN in these estimates,
    // so finiteness is tested besides the two limits.
    if (std::isfinite(columns) && std::isfinite(work) && columns <= max_columns && work <= max_work)
        return;
    auto about = [](double value) {
        return std::isfinite(value) ? "about " + convertDoubleToString(value) : std::string("an unbounded number of");
    };
    outError("The insertion and deletion rates " + convertDoubleToString(ins) + " and " + convertDoubleToString(del) +
             " with mean sizes " + convertDoubleToString(ins_size) + " and " + convertDoubleToString(del_size) +
             " would need " + about(insertions + deletions) + " indel events and grow the " +
             convertIntToString(static_cast<int>(L0)) + " sites of the root to " + about(columns) +
             " aligned sites along this tree, more than can be simulated (at most " +
             convertDoubleToString(max_columns) + " sites and " + convertDoubleToString(max_work) +
" site visits). Please lower the indel rates or sizes (--indel, --indel-size) and try again!");
}

// Splits each Q matrix into the rate of leaving a state (sub_rates) and the probabilities of where
// it goes (Jmatrix). The classes of a mixture lie one after another, so class x n + state indexes
// both the rate and the row of jump probabilities, which is the offset classOffset supplies.
void Kelvarulator::extractRatesJMatrix(ModelSubst *model) {
    int n = max_num_states;
    int m = model->isMixture() ? model->getNMixtures() : 1;
    sub_rates.assign(static_cast<size_t>(m) * n, 0.0);
    Jmatrix.assign(static_cast<size_t>(m) * n * n, 0.0);
    std::vector<double> q(static_cast<size_t>(n) * n);
    for (int c = 0; c < m; c++) {
        model->getQMatrix(q.data(), c);
        for (int s = 0; s < n; s++) {
            double leave = -q[s * n + s];
            sub_rates[c * n + s] = leave;
            double *row = &Jmatrix[(static_cast<size_t>(c) * n + s) * n];
            // Dividing by the leaving rate makes the row sum to 1, with no chance of jumping to
            // the same state. A state that is never left gets a row of zeros in place of a
            // division by zero.
            for (int t = 0; t < n; t++)
                row[t] = t == s || leave <= 0 ? 0.0 : q[s * n + t] * (1 / leave);
        }
    }
    // Each row becomes running sums for the draw in handleSubs: 0, 0.2, 0.5, 0.3 turns into 0,
    // 0.2, 0.7, 1. It has to come after all classes are filled in.
    convertProMatrixIntoAccumulatedProMatrix(Jmatrix.data(), m * n, n, true);
}

// Prepares the per-site rates, their total and the gap count for a branch. The rate vector has an
// entry for every position, gaps included, so it shares its index with the sequence; the handlers
// must keep it that way.
void Kelvarulator::initVariables4RateMatrix(int segment_start, double &total_sub_rate, int &num_gaps,
                                            std::vector<double> &sub_rate_by_site, std::vector<uint16_t> &sequence) {
    total_sub_rate = 0;
    num_gaps = 0;
    sub_rate_by_site.assign(sequence.size(), 0.0);
    for (size_t i = 0; i < sequence.size(); i++) {
        uint16_t state = sequence[i];
        // A gap keeps rate 0, so it is never drawn as the site of a substitution. The test must
        // also come before the lookup below, since STATE_UNKNOWN is not a row of sub_rates.
        if (state == static_cast<uint16_t>(STATE_UNKNOWN)) {
            num_gaps++;
            continue;
        }
        // Sites with a specific rate of zero are invariant and stay at rate 0.
        if (site_specific_rates.empty() || site_specific_rates[segment_start + i] != 0) {
            sub_rate_by_site[i] = sub_rates[classOffset(segment_start + static_cast<int>(i)) + state] *
                                  gillespie_rate_scale;
            total_sub_rate += sub_rate_by_site[i];
        }
    }
}

bool Kelvarulator::subLevelMixture(ModelSubst *model) const {
    return settings->kelvar_mixture_at_sub_level && model->isMixture();
}

// Turns the mixture class of a site into the start of its block in sub_rates and in the rows of
// Jmatrix: class 3 with 20 states gives 60. Sites beyond the class table fall back to the first
// class.
int Kelvarulator::classOffset(int site) const {
    if (site < 0 || site >= static_cast<int>(site_specific_model_index.size()))
        return 0;
    return site_specific_model_index[site] * max_num_states;
}

// The position must lie between 0 and the current length; the length itself appends. Everything
// from that position on shifts right, so per-site vectors need the same insertion.
void Kelvarulator::insertNewSequenceForInsertionEvent(std::vector<uint16_t> &sequence, int position,
                                                      std::vector<uint16_t> &new_sequence) {
    sequence.insert(sequence.begin() + position, new_sequence.begin(), new_sequence.end());
}

namespace {

// An index drawn with probability proportional to its weight; 0 for an empty list.
int draw_weighted(const std::vector<double> &weights, double total, GeneratorStream *rstream) {
    if (weights.empty())
        return 0;
    // With weights 0, 2, 1 and a total of 3, a value u = 2.5 passes the sum 2 and stops at 3, so
    // index 2 is drawn.
    double u = random_double(rstream) * total;
    double sum = 0;
    int last_positive = 0;
    for (size_t i = 0; i < weights.size(); i++) {
        // Zero weights mark gaps, invariant sites or locked sites and must not be chosen, not even
        // through rounding.
        if (weights[i] <= 0)
            continue;
        sum += weights[i];
        last_positive = static_cast<int>(i);
        if (u < sum)
            return last_positive;
    }
    // Reached when rounding leaves u at or above the final sum: the last entry of positive weight
    // is taken. If no weight is positive this is 0, so callers have to check the weight of the
    // result.
    return last_positive;
}

double sum_of(const std::vector<double> &values) {
    double total = 0;
    for (double v : values)
        total += v;
    return total;
}

} // namespace

// Runs the events of one branch on node_seq. The time to the next event is exponential with the
// summed rate of all event kinds, and a second draw shared out by rate decides which kind it is.
// Substitutions take part only under SIM_RATE_MATRIX; with other methods the loop handles indels
// alone. The sequence length, the segment length and the gap count of the child are updated as
// indels happen.
void Kelvarulator::simulateSeqByGillespie(int segment_start, int &segment_length, ModelSubst *model,
                                          std::vector<uint16_t> &node_seq, int &sequence_length, Neighbor *it,
                                          Node *child, SimulationMethod method, GeneratorStream *rstream,
                                          int skipped_subs) {
    double total_sub_rate = 0;
    int num_gaps = 0;
    std::vector<double> sub_rate_by_site;
    // Remembering the last record lets the end of the method find the insertions of this branch,
    // which are appended behind it.
    Insertion *branch_start_insertion = latest_insertion;
    int branch_start_length = static_cast<int>(node_seq.size());
    bool variation = settings->indel_rate_variation;
    // Per-site rates are also needed without substitutions here when indel positions are to follow
    // them.
    if (method == SIM_RATE_MATRIX || variation) {
        initVariables4RateMatrix(segment_start, total_sub_rate, num_gaps, sub_rate_by_site, node_seq);
        // A NaN would make the loop condition false and suppress the indels as well.
        if (std::isnan(total_sub_rate))
            total_sub_rate = 0;
    } else
        num_gaps = child->sequence->num_gaps;

    double ins = settings->kelvar_insertion_ratio, del = settings->kelvar_deletion_ratio;
    double total_ins_rate = 0, total_del_rate = 0;
    if (ins + del > 0) {
        if (variation) {
            total_ins_rate = ins * total_sub_rate;
            total_del_rate = del * total_sub_rate;
        } else {
            // Only sites that are not gaps count. With 100 columns, 10 gaps, rates of 0.1 and a
            // mean deletion of 3, insertions get 91 x 0.1 = 9.1 and deletions 0.1 x (3 + 90 - 1) =
            // 9.2.
            int length = sequence_length - num_gaps;
            total_ins_rate = (length + 1) * ins;
            total_del_rate = del * (computeMeanDelSize(sequence_length) + length - 1);
        }
    }
    // The captures are references, so each call sums the current rates; it has to be called again
    // after every event.
    auto event_rate = [&]() {
        return total_ins_rate + total_del_rate + (method == SIM_RATE_MATRIX ? total_sub_rate : 0.0);
    };
    double total_event_rate = event_rate();
    double remaining = it->length * settings->kelvar_branch_scale * partition_rate;
    int num_mixtures = model->isMixture() ? model->getNMixtures() : 1;
    while (remaining > 0 && total_event_rate > 0) {
        // The argument is the mean waiting time: a total rate of 20 gives 0.05 on average.
        double wait = random_double_exponential_distribution(1 / total_event_rate, rstream);
        // An event that would fall past the end of the branch does not happen.
        if (wait > remaining)
            break;
        remaining -= wait;
        // Without indel rates the kind of event is certain and no random number is spent on it.
        bool substitution = total_ins_rate <= 0 && total_del_rate <= 0;
        if (!substitution) {
            double u = random_double(rstream) * total_event_rate;
            int delta = 0;
            // The range up to the total rate is cut into insertion, deletion and substitution.
            // With rates 2, 3 and 5, u = 1 inserts, u = 4 deletes and u = 7 substitutes.
            if (u < total_ins_rate) {
                delta = handleInsertion(sequence_length, node_seq, total_sub_rate, sub_rate_by_site, method);
                segment_length = sequence_length;
            } else if (u < total_ins_rate + total_del_rate) {
                // a sequence whose every site is deleted has nothing left to lose
                int deleted = sequence_length - child->sequence->num_gaps <= 0
                                  ? 0
                                  : handleDeletion(sequence_length, node_seq, total_sub_rate, sub_rate_by_site, method);
                delta = -deleted;
                child->sequence->num_gaps += deleted;
            } else
                substitution = true;
            if (!substitution) {
                if (delta != 0) {
                    // With rate variation the handlers have already changed total_sub_rate, so
                    // both indel rates follow from it. Otherwise each site gained or lost shifts
                    // them by ins and del: an insertion of 4 sites at ins = 0.1 adds 0.4.
                    if (variation) {
                        total_ins_rate = ins * total_sub_rate;
                        total_del_rate = del * total_sub_rate;
                    } else {
                        total_ins_rate += ins * delta;
                        total_del_rate += del * delta;
                    }
                }
                total_event_rate = event_rate();
                continue;
            }
        }
        // The first skipped_subs substitutions use up their waiting time but leave the sequence as
        // it is.
        if (method == SIM_RATE_MATRIX && skipped_subs > 0)
            skipped_subs--;
        else if (method == SIM_RATE_MATRIX)
            handleSubs(segment_start, total_sub_rate, sub_rate_by_site, node_seq, num_mixtures, rstream);
        total_event_rate = event_rate();
    }
    // Runs only if this branch inserted something. Sequences simulated earlier lack the new
    // columns, and the tree built from the length at the start of the branch tells where to put
    // gaps in them. The switching threshold depends on the sequence length and is refreshed too.
    if (branch_start_insertion && branch_start_insertion->next) {
        GenomeTree genome_tree;
        genome_tree.buildGenomeTree(branch_start_insertion, branch_start_length, false);
        updateInternalSeqsIndels(genome_tree, sequence_length, child);
        computeSwitchingParam(sequence_length);
    }
}

// Replaces the state of one site, chosen in proportion to its rate, and adjusts that site's rate
// and the total for the new state.
void Kelvarulator::handleSubs(int segment_start, double &total_sub_rate, std::vector<double> &sub_rate_by_site,
                              std::vector<uint16_t> &sequence, int num_mixtures, GeneratorStream *rstream) {
    // rounding can leave the running total a little off the per-site rates: draw from the
    // rates themselves
    double total = sum_of(sub_rate_by_site);
    int p = draw_weighted(sub_rate_by_site, total, rstream);
    // Locked sites are rejected and drawn again, at most as often as there are sites; after that
    // the locked weights are set to zero for one last draw. If even this yields a locked site, no
    // unlocked site has a positive rate.
    if (!site_locked_vec.empty() && !sequence.empty()) {
        int draws = 1;
        while (site_locked_vec.at(segment_start + p) && draws < static_cast<int>(sequence.size())) {
            p = draw_weighted(sub_rate_by_site, total, rstream);
            draws++;
        }
        if (site_locked_vec.at(segment_start + p)) {
            // unlucky draws must not end the run while an unlocked site can still change
            std::vector<double> unlocked(sub_rate_by_site);
            for (size_t i = 0; i < unlocked.size(); i++)
                if (site_locked_vec.at(segment_start + i))
                    unlocked[i] = 0;
            double unlocked_total = sum_of(unlocked);
            if (unlocked_total > 0)
                p = draw_weighted(unlocked, unlocked_total, rstream);
        }
        if (site_locked_vec.at(segment_start + p))
            outError("Failed to select a site for a substitution to occur. It may be because almost all sites are "
                     "locked by prededfined mutaions!");
    }
    // When every rate is zero the draw returns index 0, which may be a gap; leaving here keeps
    // STATE_UNKNOWN from being used as an index below.
    if (sequence.empty() || sub_rate_by_site.empty() || sub_rate_by_site[p] <= 0)
        return;
    int n = max_num_states;
    int site = segment_start + p;
    // the site leaves its state at the rate of its own class; under a sub-level mixture only
    // the jump itself follows a class drawn anew, so the site's rate stays that of its class
    int rate_offset = num_mixtures > 1 ? classOffset(site) : 0;
    int offset = rate_offset;
    if (site < static_cast<int>(site_specific_model_index.size()) && num_mixtures > 1 &&
        settings->kelvar_mixture_at_sub_level && !mixture_accumulated_weight.empty())
        offset = n * getRandomItemWithAccumulatedProbMatrixMaxProbFirst(mixture_accumulated_weight.data(), 0,
                                                                        num_mixtures, mixture_max_weight_pos, rstream);
    uint16_t old_state = sequence[p];
    int new_state =
        getRandomItemWithAccumulatedProbMatrixMaxProbFirst(Jmatrix.data(), (offset + old_state) * n, n, n / 2, rstream);
    // A negative result means that no state was found; the last state stands in so that the result
    // can be used as an index.
    if (new_state < 0)
        new_state = n - 1;
    sequence[p] = static_cast<uint16_t>(new_state);
    // Going from a state of rate 0.9 to one of rate 1.2 adds 0.3, or 0.6 at a site with specific
    // rate 2 (scale 1). Both rates come from the same class, and the difference goes to the site
    // and to the total alike, or later draws would drift from the real state.
    double delta = (sub_rates[rate_offset + new_state] - sub_rates[rate_offset + old_state]) * gillespie_rate_scale;
    if (!site_specific_rates.empty())
        delta *= site_specific_rates[site];
    total_sub_rate += delta;
    sub_rate_by_site[p] += delta;
}

// Draws until the size is positive, as a distribution may also yield zero or less. The limit on
// attempts keeps one that never gives a positive size from looping for ever.
int Kelvarulator::generatePositiveIndelSize(const IndelDistribution &distribution, const std::string &event) {
    for (int attempt = 0; attempt < 1000; attempt++) {
        int size = random_int_from_indel_distribution(distribution);
        if (size > 0)
            return size;
    }
    outError("Sorry! Could not generate a positive length (for " + event +
             " events) based on the " + event + "-distribution within 1000 attempts.");
    return 0;
}

namespace {

// The draws of a valid position: -1 when every draw fails. A stretch known to hold only gaps
// up to the bound is not scanned again, so failing costs one pass instead of one per draw.
int try_valid_position(int upper, const std::vector<uint16_t> &sequence, uint16_t gap) {
    int size = static_cast<int>(sequence.size());
    int gaps_from = upper + 1; // every position from here to upper is a gap
    for (int attempt = 0; attempt < upper; attempt++) {
        int start = random_int(upper);
        // A start equal to the size is the place behind the last column, which an insertion may
        // use.
        if (start >= size || sequence[start] != gap)
            return start;
        // From a gap the search moves right to the next site. In A - - C with upper = 3, start 1
        // leads to position 3, so the result can be upper itself; for a deletion of 1 that still
        // fits.
        int p = start;
        while (p < upper && p < size && p < gaps_from && sequence[p] == gap)
            p++;
        if (p < gaps_from && (p >= size || sequence[p] != gap))
            return p;
        // The walk met only gaps from start to the bound, so a later walk that arrives here can
        // give up at once.
        gaps_from = start;
    }
    return -1;
}

} // namespace

// Inserts a random stretch and records it for the later alignment of the other sequences. The
// order matters: the states must be in the sequence before their rates are looked up, and the
// record must be made before sequence_length grows. Returns the number of sites added.
int Kelvarulator::handleInsertion(int &sequence_length, std::vector<uint16_t> &sequence, double &total_sub_rate,
                                  std::vector<double> &sub_rate_by_site, SimulationMethod method) {
    int position;
    if (settings->indel_rate_variation)
        position = draw_weighted(sub_rate_by_site, sum_of(sub_rate_by_site), nullptr);
    else
        position = selectValidPositionForIndels(sequence_length + 1, sequence);
    int length = generatePositiveIndelSize(settings->kelvar_insertion_distribution, "insertion");
    std::vector<uint16_t> new_sequence;
    generateRandomSequence(length, new_sequence, false);
    insertNewSequenceForInsertionEvent(sequence, position, new_sequence);
    if (method == SIM_RATE_MATRIX || settings->indel_rate_variation) {
        std::vector<double> rates(length);
        double added = 0;
        for (int i = 0; i < length; i++) {
            int site = position + i;
            int offset = 0;
            if (!site_specific_model_index.empty() && site < static_cast<int>(site_specific_model_index.size()))
                offset = site_specific_model_index[site] * max_num_states;
            double rate = sub_rates[offset + sequence[site]] * gillespie_rate_scale;
            if (!site_specific_rates.empty())
                rate *= site_specific_rates[site];
            rates[i] = rate;
            added += rate;
        }
        // The new rates go in at the same position as the new states, so both vectors stay
        // parallel.
        sub_rate_by_site.insert(sub_rate_by_site.begin() + position, rates.begin(), rates.end());
        total_sub_rate += added;
    }
    // The last argument marks an insertion at the very end, which only the old length can tell.
    Insertion *record = new Insertion(position, length, position == sequence_length);
    // The list needs a first record before any insertion happens, because latest_insertion is
    // dereferenced without a test.
    latest_insertion->next = record;
    latest_insertion = record;
    sequence_length += length;
    return length;
}

// Turns up to k sites into gaps, passing over positions that are gaps already. From position 0 of
// A - C G T, k = 3 removes A, C and G and leaves only T. The return value can be below k near the
// end; the caller adds it to the gap count, which is not touched here.
int Kelvarulator::handleDeletion(int sequence_length, std::vector<uint16_t> &sequence, double &total_sub_rate,
                                 std::vector<double> &sub_rate_by_site, SimulationMethod method) {
    int k = generatePositiveIndelSize(settings->kelvar_deletion_distribution, "deletion");
    int start;
    if (settings->indel_rate_variation)
        start = draw_weighted(sub_rate_by_site, sum_of(sub_rate_by_site), nullptr);
    else if (sequence_length - k > 0) {
        const uint16_t unknown = static_cast<uint16_t>(STATE_UNKNOWN);
        start = try_valid_position(sequence_length - k, sequence, unknown);
        // only gaps where a whole deletion would fit: it starts at the first site left and
        // ends early at the end of the sequence, as any deletion that runs past the end
        if (start < 0)
            start = static_cast<int>(std::find_if(sequence.begin(), sequence.end(),
                                                  [unknown](uint16_t s) { return s != unknown; }) -
                                     sequence.begin());
    } else
        start = 0;
    bool rates_kept = method == SIM_RATE_MATRIX || settings->indel_rate_variation;
    const uint16_t gap = static_cast<uint16_t>(STATE_UNKNOWN);
    int deleted = 0;
    for (int i = start; i < static_cast<int>(sequence.size()) && deleted < k; i++) {
        if (sequence[i] == gap)
            continue;
        sequence[i] = gap;
        deleted++;
        // The rate is taken out of the total before it is cleared, and the zero keeps the gap from
        // being drawn again.
        if (rates_kept && i < static_cast<int>(sub_rate_by_site.size())) {
            total_sub_rate -= sub_rate_by_site[i];
            sub_rate_by_site[i] = 0;
        }
    }
    return deleted;
}


// Gives a position that holds a site or lies behind the last column. A bound of zero or less
// returns -1 without an error, so such a caller has to handle it.
int Kelvarulator::selectValidPositionForIndels(int upper, std::vector<uint16_t> &sequence) {
    if (upper <= 0)
        return -1;
    int position = try_valid_position(upper, sequence, static_cast<uint16_t>(STATE_UNKNOWN));
    if (position < 0)
        outError("Sorry! Could not select a valid position (not a deleted-site) for insertion/deletion events. You "
                 "may specify a too high deletion rate, thus almost all sites were deleted. Please try again a a "
                 "smaller deletion ratio!");
    return position;
}

// Estimates the mean deletion size by sampling once and stores it in the settings, where -1 means
// not known yet. Later calls reuse the value and spend no random numbers, even if the sequence
// length has changed. Sizes of zero or less are left out, as in generatePositiveIndelSize: draws
// of 2, 0 and 4 give 3.
double Kelvarulator::computeMeanDelSize(int sequence_length) {
    if (settings->kelvar_mean_deletion_size != -1)
        return settings->kelvar_mean_deletion_size;
    double sum = 0;
    int positive = 0;
    for (int i = 0; i < sequence_length; i++) {
        int size = random_int_from_indel_distribution(settings->kelvar_deletion_distribution);
        if (size > 0) {
            sum += size;
            positive++;
        }
    }
    if (positive == 0)
        outError("Could not generate positive deletion-sizes from the deletion-distribution. Please check and try "
                 "again!");
    settings->kelvar_mean_deletion_size = sum / positive;
    return settings->kelvar_mean_deletion_size;
}

// Sets the branch length below which events are simulated one by one, unless the user fixed it. It
// shrinks with the sequence length, which must be positive: 1000 sites without continuous gamma
// rates give 2.226224503 / 1000, about 0.0022.
void Kelvarulator::computeSwitchingParam(int sequence_length) {
    if (settings->optionGiven("--simulation-thresh"))
        return;
    bool continuous = tree->getModelFactory() && tree->getModelFactory()->continuous_gamma;
    double c;
    if (sequence_length > 999999)
        c = continuous ? 6 : 1;
    else if (sequence_length >= 500000)
        c = continuous ? 7 : 1.1;
    else if (sequence_length >= 100000)
        c = continuous ? 9.1 : 1.4;
    else
        c = continuous ? 13.3073605 : 2.226224503;
    settings->kelvar_simulation_thresh = c / sequence_length;
}

void Kelvarulator::updateNodeToNewGenome(GenomeTree &genome_tree, int sequence_length, Node *node) {
    std::vector<uint16_t> &chunk = node->sequence->sequence_chunks[0];
    // A node without a stored sequence has nothing to widen.
    if (chunk.empty())
        return;
    // All added columns are gaps for this node: going from 100 to 104 columns adds 4. The count
    // needs the old size, so it comes before the chunk is replaced.
    node->sequence->num_gaps += sequence_length - static_cast<int>(chunk.size());
    chunk = genome_tree.exportNewGenome(chunk, sequence_length, static_cast<uint16_t>(STATE_UNKNOWN));
}

// Widens internal sequences after the insertions on the branch to node. If internal sequences are
// not written, only the ancestors of node are brought up to date; otherwise each internal node
// that comes before it in the tree walk is. The node itself is left out because its sequence
// already has the new columns.
void Kelvarulator::updateInternalSeqsIndels(GenomeTree &genome_tree, int sequence_length, Node *node) {
    if (!settings->kelvar_write_internal_sequences) {
        for (Node *up = node->sequence->parent_node; up; up = up->sequence->parent_node) {
            if (!up->isLeaf())
                updateNodeToNewGenome(genome_tree, sequence_length, up);
            if (up == tree->root)
                break;
        }
        return;
    }
    bool stop = false;
    updateEarlierInternalSeqs(genome_tree, sequence_length, node->id, tree->root, nullptr, stop);
}

// Visits the tree from the root, parents before children, and ends at the target. The stop flag is
// shared by all levels of the recursion, so once it is set the callers leave their loops as well
// and nodes behind the target stay untouched.
void Kelvarulator::updateEarlierInternalSeqs(GenomeTree &genome_tree, int sequence_length, int target_id, Node *node,
                                             Node *dad, bool &stop) {
    if (!node->isLeaf() || node->name == ROOT_NAME)
        updateNodeToNewGenome(genome_tree, sequence_length, node);
    for (Neighbor *nei : node->neighbors) {
        if (stop)
            return;
        if (nei->node == dad)
            continue;
        if (nei->node->id == target_id) {
            stop = true;
            return;
        }
        updateEarlierInternalSeqs(genome_tree, sequence_length, target_id, nei->node, node, stop);
    }
}

// Brings the leaf sequences to the final length. Each record lists in phylo_nodes the leaves that
// were complete when it was the latest insertion, so those leaves lack only the insertions of
// later records. Going forward through the list, one genome tree is adapted from record to record
// and now and then rebuilt.
void Kelvarulator::updateNewGenomeIndels(int sequence_length) {
    int num_leaves = 0;
    for (Insertion *r = first_insertion; r; r = r->next)
        num_leaves += static_cast<int>(r->phylo_nodes.size());
    // Number of leaves between two rebuilds: 1000 leaves and a parameter of 0.25 give 250.
    int step = static_cast<int>(num_leaves * settings->rebuild_indel_history_param);
    Insertion *insertion = first_insertion;
    // Records without leaves need no export, but their insertions still count for the trees built
    // from earlier records.
    while (insertion && insertion->phylo_nodes.empty())
        insertion = insertion->next;
    ASSERT(insertion && insertion->phylo_nodes.size() > 0);
    const uint16_t gap = static_cast<uint16_t>(STATE_UNKNOWN);
    auto export_leaves = [&](GenomeTree &genome_tree, Insertion *record, int &done) {
        for (Node *leaf : record->phylo_nodes) {
            std::vector<uint16_t> &chunk = leaf->sequence->sequence_chunks[0];
            chunk = genome_tree.exportNewGenome(chunk, sequence_length, gap);
            leaf->sequence->insertion_pos = nullptr;
            done++;
        }
    };
    std::unique_ptr<GenomeTree> genome_tree(new GenomeTree());
    // Leaves of the same record have the same length, so the first one supplies the size for all.
    genome_tree->buildGenomeTree(
        insertion, static_cast<int32_t>(insertion->phylo_nodes[0]->sequence->sequence_chunks[0].size()), true);
    int done = 0;
    export_leaves(*genome_tree, insertion, done);
    int threshold = step;
    Insertion *previous = insertion;
    for (Insertion *g = insertion->next; g; g = g->next) {
        if (g->phylo_nodes.empty())
            continue;
        // Nothing was inserted after the last record, so its leaves need no new gaps and a tree
        // over the full length is enough.
        if (!g->next) {
            genome_tree.reset(new GenomeTree(sequence_length));
        } else if (done < threshold) {
            genome_tree->updateGenomeTree(previous, g);
            previous = g;
        } else {
            // These lists refer to nodes of the tree about to be replaced and must be emptied
            // before the new tree is built.
            for (Insertion *later = g; later; later = later->next)
                later->genome_nodes.clear();
            genome_tree.reset(new GenomeTree());
            genome_tree->buildGenomeTree(
                g, static_cast<int32_t>(g->phylo_nodes[0]->sequence->sequence_chunks[0].size()), true);
            threshold += step;
            previous = g;
        }
        export_leaves(*genome_tree, g, done);
    }
    // the records' node lists point into the tree that was just destroyed
    for (Insertion *r = first_insertion; r; r = r->next)
        r->genome_nodes.clear();
}

// Sets the root to the state that the first predefined mutation on each site starts from. Parents
// are visited before children, so with A to G on an upper branch and G to T at the same site below
// it, the root gets A and the later one is ignored. The flags in unset_sites carry this across the
// recursion.
void Kelvarulator::updateRootSeq4PredefinedMut(std::vector<bool> &unset_sites, Node *node, Node *dad) {
    std::vector<uint16_t> &root = tree->root->sequence->sequence_chunks[0];
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        auto annotation = nei->attributes.find(MTree::ANTT_MUT);
        if (annotation != nei->attributes.end()) {
            Substitutions list(annotation->second, tree->aln, static_cast<int>(unset_sites.size()),
                               settings->site_starting_index);
            for (const Substitution &mutation : list) {
                int position = mutation.getPosition();
                if (position < static_cast<int>(root.size()) && position < static_cast<int>(unset_sites.size()) &&
                    unset_sites[position]) {
                    root[position] = static_cast<uint16_t>(mutation.getOldState());
                    unset_sites[position] = false;
                }
            }
        }
        updateRootSeq4PredefinedMut(unset_sites, nei->node, node);
    }
}

// Applies the mutations annotated on a branch to one segment of the child sequence and counts them
// in num_applied. Several mutations of one site take effect in list order, so the last one decides
// the state.
void Kelvarulator::handlePreMutations(Neighbor *it, int &num_applied, int segment_start, int segment_length,
                                      int sequence_length, std::vector<uint16_t> &child_chunk) {
    auto annotation = it->attributes.find(MTree::ANTT_MUT);
    if (annotation == it->attributes.end())
        return;
    Alignment *aln = tree->aln;
    Substitutions list(annotation->second, aln, sequence_length, settings->site_starting_index);
    for (const Substitution &mutation : list) {
        // Positions refer to the whole sequence and the chunk starts at segment_start: position
        // 1003 in a segment from 1000 is index 3. Mutations of other segments are passed over.
        int i = mutation.getPosition() - segment_start;
        if (i < 0 || i >= segment_length || i >= static_cast<int>(child_chunk.size()))
            continue;
        std::string old_text = aln->convertStateBackStr(mutation.getOldState());
        std::string site =
            predefinedSiteText(mutation.getPosition(), num_sites_per_state, settings->site_starting_index);
        if (verbose_mode >= VB_MED)
            std::cout << "Apply a predefined mutation " << old_text << site
                      << aln->convertStateBackStr(mutation.getNewState()) << std::endl;
        // A different old state only causes a warning; the new state is written all the same.
        if (child_chunk[i] != static_cast<uint16_t>(mutation.getOldState()))
            outWarning("State " + old_text + " is not observed at position/site " + site + ", we observe state " +
                       aln->convertStateBackStr(child_chunk[i]) + " instead.");
        child_chunk[i] = static_cast<uint16_t>(mutation.getNewState());
        num_applied++;
    }
}
