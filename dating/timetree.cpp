/*
 * Runs a whole dating from the command line: it reads options, then takes the input trees one by
 * one through reading, collapsing, rooting, variances, rates and minimum branch lengths to a
 * solve, and writes the result. The record pr carries the state between the steps: the solvers
 * leave rate, rate bounds and objective in it, the node dates in the tree, and messages gather in
 * its warnings and results until output prints them. The order of the steps matters, since
 * collapsing, rooting and solving change the nodes that the next step reads. Conflicts and values
 * that are not finite end the run before that tree is written.
 */
#include "dating/timetree.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "dating/collapse.h"
#include "dating/constrained.h"
#include "dating/datefile.h"
#include "dating/dates.h"
#include "dating/options.h"
#include "dating/interface.h"
#include "dating/intervals.h"
#include "dating/outgroups.h"
#include "dating/outliers.h"
#include "dating/rategroups.h"
#include "dating/readers.h"
#include "dating/rootbranch.h"
#include "dating/rooting.h"
#include "dating/rootsearch.h"
#include "dating/treeutils.h"
#include "dating/treewriters.h"
#include "dating/unconstrained.h"
#include "dating/variance.h"

namespace lsd {

namespace {

const char *const CONFLICT =
    "There's conflict or not enough signal in the input temporal constraints.\n";

// Intervals from bootstrap trees need the trees: stop before any tree is dated rather than
// give results without the intervals asked for.
void requireBootstrapTrees(const Pr *pr, const InputOutputStream *io) {
    if (pr->withConfidenceIntervals && !pr->bootstrapTreeFile.empty() && !io->bootstrapInput)
        myExit("No bootstrap trees were given for the confidence intervals (option -f %s)\n",
               pr->bootstrapTreeFile.c_str());
}

// True when a bootstrap tree differs in topology from the input tree; the read position of the
// bootstrap trees is kept.
bool bootstrapTopologiesDiffer(InputOutputStream *io, Pr *pr, Node **nodes) {
    std::istream &in = *io->bootstrapInput;
    // A stream that has already run to its end would give -1 as its position and refuse to seek,
    // so its state is cleared before both.
    in.clear();
    const std::streampos position = in.tellg();
    in.seekg(0);
    const int trees = getLineNumber(in);
    // A lasting side effect: the run's record gets the number of bootstrap trees here, while the
    // node counts of the trees read below go to the scratch record.
    pr->bootstrapTreeCount = trees;
    Pr *other = new Pr();
    other->copy(pr);
    bool differ = false;
    for (int j = 0; j < trees && !differ; j++) {
        // Set before each read, so that nothing the previous tree left in the flag carries over.
        other->rooted = false;
        int topChild = 0;
        Node **tree = tree2data(in, other, topChild);
        computeSuc_polytomy(other, tree);
        // The counts are compared first, so checkTopology is reached only with trees of equal
        // size. One differing tree settles the answer and ends the loop; with no trees at all the
        // answer is false.
        differ = other->innerNodeCount != pr->innerNodeCount ||
                 other->branchCount != pr->branchCount || !checkTopology(pr, nodes, tree);
        freeNodes(tree, other->branchCount + 1);
    }
    // Clearing a list of raw pointers deletes no Date; those of the run stay with pr, which
    // releases them in emptyDateConstraints.
    other->innerDateConstraints.clear();
    delete other;
    in.clear();
    in.seekg(position);
    return differ;
}

// Uses the default stream format of six significant digits, so 0.123456789 is shown as 0.123457.
// Meant for messages, not for values that are read back.
template <typename T> std::string text(const T &value) {
    std::ostringstream out;
    out << value;
    return out.str();
}


// The rate without temporal constraints under the run's rooting method; the dates of a searched
// root are those of a scratch copy, the caller's tree keeps its own.
void estimateRateWithoutConstraints(Pr *pr, Node **nodes) {
    // The caller wants pr->rate and the two rate bounds, which the last solve leaves in the
    // record. The branches follow the rooting methods of buildTimeTree, with every search other
    // than "l" going over all branches.
    if (pr->rootingMethod.empty()) {
        without_constraint_multirates(pr, nodes, true);
    } else if (pr->rootingMethod == "k") {
        const double br = givenRootBranch(pr, nodes);
        without_constraint_active_set_lambda_multirates(true, br, pr, nodes, true);
    } else {
        const int r = pr->rootingMethod == "l"
                          ? estimate_root_without_constraint_local_rooted(pr, nodes)
                          : estimate_root_without_constraint_rooted(pr, nodes);
        // The search ends with the rate of the last branch it tried, not of the best one, so the
        // chosen branch is solved once more to bring the rate in the record in line with r.
        withRerootedCopy(pr, nodes, r, [&](double br, Node **copy) {
            without_constraint_active_set_lambda_multirates(true, br, pr, copy, true);
        });
    }
}

// Dates are range-checked on input, but a solve may still overflow (huge branch lengths or
// bounds given as options): no result that holds a value that is not finite is written.
void requireFinite(bool finite, const std::string &what) {
    if (!finite)
        fatal("The dating gave a " + what + " that is not a finite number; no dated tree is written");
}

// Node 0 has no branch above it, so its length is left out of the check, and its date is reported
// under the name tMRCA. A NaN fails the test just as an infinity does.
void requireFiniteSolution(const Pr *pr, Node **nodes) {
    requireFinite(std::isfinite(pr->rate) && std::isfinite(pr->lowerStartRate) && std::isfinite(pr->upperStartRate),
                  "rate");
    for (double m : pr->rateMultipliers) requireFinite(std::isfinite(m), "rate");
    requireFinite(std::isfinite(pr->objective), "objective function");
    for (int i = 0; i <= pr->branchCount; i++) {
        requireFinite(std::isfinite(nodes[i]->date), i == 0 ? "tMRCA" : "node date");
        requireFinite(i == 0 || std::isfinite(nodes[i]->branchLength), "branch length");
    }
}

// Gathers one flag over the rate, the node dates and ages and the rate groups. Empty lists pass,
// as they hold no value to fail.
void requireFiniteIntervals(const Intervals &iv) {
    bool finite = std::isfinite(iv.rateLow) && std::isfinite(iv.rateHigh);
    for (const std::vector<double> *values :
         {&iv.dateLow, &iv.dateHigh, &iv.ageLow, &iv.ageHigh, &iv.groupLow, &iv.groupHigh})
        for (double v : *values) finite = finite && std::isfinite(v);
    requireFinite(finite, "confidence interval");
}

// pr owns these Dates. The list is emptied along with the deletes because the function runs
// several times on the same record, and a pointer left behind would be deleted twice.
void emptyDateConstraints(Pr *pr) {
    for (Date *d : pr->innerDateConstraints) delete d;
    pr->innerDateConstraints.clear();
}

} // namespace

// The root may lie anywhere on the branch formed by its two child branches, so their lengths are
// summed: 0.2 and 0.3 give 0.5. Both children get the variance of that whole length, while their
// own lengths stay unchanged. The sum is the br that the root branch solvers expect.
double givenRootBranch(const Pr *pr, Node **nodes) {
    const int s1 = nodes[0]->children[0], s2 = nodes[0]->children[1];
    const double br = nodes[s1]->branchLength + nodes[s2]->branchLength;
    nodes[s1]->branchVariance = variance(pr, br);
    nodes[s2]->branchVariance = nodes[s1]->branchVariance;
    return br;
}

// m is the shortest branch length of the input tree and the minimum is in time units, hence the
// division by a rate. A negative minBlen means that the minimum has to be estimated, and a
// negative minExBlen that none was set for the tips. print governs the messages only; the minima
// are set on the nodes either way.
void imposeMinBlen(std::ostream &report, Pr *pr, Node **nodes, double m, bool print) {
    const double u = pr->minBlen, U = pr->minExBlen, R = pr->round_time;
    double b = u;
    if (u < 0) {
        b = 0;
        // A shortest branch of exactly 0 gives a minimum of 0 at once, with no solve and no
        // warning.
        if (m != 0) {
            estimateRateWithoutConstraints(pr, nodes);
            // Differing bounds mean that the dates do not fix a unique rate, so no time can be
            // derived from m; b stays 0 and the warning below follows.
            if (pr->lowerStartRate == pr->upperStartRate) b = m / pr->rate;
            // a shortest branch below 0 (a negative length of a user tree) gives no minimum: a
            // negative one would only loosen the constraints, and its rounding never ends
            if (!(b > 0)) {
                b = 0;
                pr->warnings.push_back(
                    "- Cannot estimate minimum branch length, set minimum branch length to 0.\n");
            }
        }
    }
    double e;
    const bool dateFile = !pr->inputDateFile.empty();
    // A minimum given by the user is kept to the digit; an estimated one is rounded, and only if
    // it is not 0 and either dates or a rounding factor were given. The test against 0 also
    // protects the scaling loop below, which would not end for b = 0.
    const bool rounding =
        u < 0 && b != 0 && (dateFile || pr->inputDateFormat == 2 || R > 0);
    if (rounding) {
        double f;
        std::string w;
        // f is the number of steps in one time unit, so the result is a multiple of 1/f. A given
        // factor wins over the choices derived from the date format and the size of b.
        if (R > 0) {
            f = R;
        } else if (((dateFile && (pr->inputDateFormat == 1 || pr->inputDateFormat == 2)) ||
                    (!dateFile && pr->inputDateFormat == 2)) &&
                   pr->tipsDate.empty()) {
            f = 365;
        } else if (b >= 1) {
            f = 100;
        } else {
            f = 10;
            // Scales f so that two significant digits of b survive. For b = 0.0347, x goes 0.0347,
            // 0.347, 3.47 while f goes 10, 100, 1000; then k = round(34.7) = 35 and the minimum
            // becomes 0.035.
            for (double x = b; x < 1; x *= 10) f *= 10;
        }
        if (f == 365) w = " days";
        if (f == 52) w = " weeks";
        // With f = 365, b = 0.01 gives k = round(3.65) = 4 and a minimum of 4/365. A b below half
        // a step gives k = 0, and so a minimum of 0.
        const double k = std::round(b * f), rounded = k / f;
        // A minimum given for the tips is taken as it is; the rounding touches the estimated value
        // alone.
        e = U < 0 ? rounded : U;
        if (print) {
            if (U < 0) {
                const std::string head =
                    "Minimum branch length of time scaled tree (settable via option -u and -U): " +
                    text(b) + ",\n rounded to " + text(rounded) + " (" + text(k);
                const std::string tail = "/" + text(f) + ") using factor " + text(f) +
                                         " (settable via option -R)";
                // The unit word goes to the console, while the report gets the same sentence
                // without it.
                std::cout << head << w << tail << std::endl;
                report << head << tail << "\n";
            } else {
                const std::string first =
                    "Minimum internal branches lengths of time scaled tree (settable via option "
                    "-u):\n " +
                    text(b) + ", rounded to " + text(rounded) + " (" + text(k) + "/" + text(f) +
                    ") using factor " + text(f) + " (settable via option -R)";
                const std::string second =
                    "Minimum external branches lengths of time scaled tree was set to " + text(U) +
                    "\n (settable via option -U)";
                std::cout << first << std::endl << second << std::endl;
                report << first << "\n" << second << "\n";
            }
        }
        b = rounded;
    } else {
        // A given -U is used for the tips whether or not the internal minimum was rounded.
        e = (u < 0 && U >= 0) ? U : b;
        if (print) {
            if (e == b) {
                const std::string line =
                    "Minimum branch length of time scaled tree (settable via option -u and -U): " +
                    text(b);
                std::cout << line << std::endl;
                report << line << "\n";
            } else {
                const std::string first =
                    "Minimum internal branches lengths of time scaled tree (settable via option "
                    "-u): " +
                    text(b);
                const std::string second =
                    "Minimum external branches lengths of time scaled tree (settable via option "
                    "-U): " +
                    text(e);
                std::cout << first << std::endl << second << std::endl;
                report << first << "\n" << second << "\n";
            }
        }
    }
    // Internal nodes fill the indices below innerNodeCount and the tips the rest up to
    // branchCount, so the two loops together cover each node once.
    for (int i = 0; i < pr->innerNodeCount; i++) nodes[i]->minBranchLength = b;
    for (int i = pr->innerNodeCount; i <= pr->branchCount; i++) nodes[i]->minBranchLength = e;
}

// Builds the text from the state of the latest solve, so it has to be called before a second solve
// replaces that state. The node dates belong to rate rho; for another rate they are multiplied by
// rho over that rate. With rho 0.002, a root date of -10 becomes -20 at the lower rate 0.001 and
// -5 at the upper rate 0.004.
std::string ratesAndRoot(const Pr *pr, Node **nodes) {
    const double rho = pr->rate, lo = pr->lowerStartRate, up = pr->upperStartRate;
    const std::string T0 = dateText(pr, nodes[0]->date);
    // A bound of 0 stands for a missing one: it cannot be divided by, and it is shown as NA
    // further down.
    const std::string Tlo = lo != 0 ? dateText(pr, nodes[0]->date * rho / lo) : "";
    const std::string Tup = up != 0 ? dateText(pr, nodes[0]->date * rho / up) : "";
    std::string rates, root;
    const bool unique = lo == up;
    if (pr->rateGroups.empty()) {
        if (unique) rates = " rate " + text(rho) + ", ";
        else if (lo != 0 && up != 0) rates = " rate " + text(lo) + ":" + text(up) + ", ";
        else if (lo != 0) rates = " rate " + text(lo) + ":NA, ";
        else rates = " rate NA:" + text(up) + ", ";
    } else if (pr->rateMultipliers[0] != -1) {
        // Entry 0 of the multipliers belongs to the base rate, so entry j goes with group j - 1.
        // The second loop condition covers a multiplier list that is shorter than the group list,
        // and groups without a positive multiplier are left out.
        rates = (pr->splitExternalRates ? " rate internal Branches " : " rate ") + text(rho) + ", ";
        for (size_t j = 1; j <= pr->rateGroups.size() && j < pr->rateMultipliers.size(); j++)
            if (pr->rateMultipliers[j] > 0)
                rates += "rate " + pr->rateGroups[j - 1]->name + " " +
                         text(pr->rateMultipliers[j] * rho) + ", ";
    }
    const std::string objective = " , objective function " + text(pr->objective) + "\n";
    if (unique) root = "tMRCA " + T0 + objective;
    else if (lo != 0 && up != 0) root = "tMRCA " + Tlo + ":" + Tup + objective;
    else if (lo != 0) root = "tMRCA " + Tlo + ":NA" + objective;
    else root = "tMRCA NA:" + Tup + objective;
    return rates + root;
}

// Finishes one dated tree: optional second solve, tables, fitted branch lengths, checks, tree
// files and messages. It overwrites the branch lengths and may rescale the dates of the tree it
// gets, so the caller should not expect the solved or the input values afterwards. br matters for
// the methods that place the root on a branch.
void output(double br, int index, InputOutputStream *io, Pr *pr, Node **nodes, std::ostream &report,
            std::ostream &nexus, std::ostream &newickOut, int r, bool bootstrapMismatch) {
    const int N = pr->branchCount;
    const double lo = pr->lowerStartRate, up = pr->upperStartRate;
    if (!pr->withConstraints && pr->withConfidenceIntervals)
        pr->warnings.push_back(
            "- Confidence intervals are not warranted under non-constraint mode.\n");
    if (lo != up) {
        std::string w = "- There's not enough input date information to have a unique solution. \n";
        if (lo != 0 && up != 0) {
            w += "The reported results show the lower and upper solutions: lower_rate:upper_rate,\n"
                 "lower_dates:upper_dates. The output date tree reports the average date from "
                 "the 2 \nboundaries for any node. ";
            w += pr->withConfidenceIntervals
                     ? "\n"
                     : "And the 2 boundaries are writen as confidence interval.\n";
            w += "For any coefficient k such that 1 <= k <= upper_rate/lower_rate, there is a \n"
                 "corresponding solution where the rate is lower_rate*k and the date of any node "
                 "i is\nlower_dates[i]/k";
        } else if (up != 0) {
            w += "The reported results show the upper solution: upper_rate and upper_dates.\n"
                 "For any coefficient k<=1, there's a corresponding solution where the rate is "
                 "upper_rate*k,\nand the date of any node i is upper_dates[i]/k";
        } else {
            w += "The reported results show the lower solution: lower_rate and lower_dates.\n"
                 "For any coefficient k>=1, there's a corresponding solution where the rate is "
                 "lower_rate*k,\nand the date of any node i is lower_dates[i]/k";
        }
        // d is the first exact tip date. The added term keeps such a tip in place for each k: with
        // d = 10 and k = 2, 10/2 + 10*(2-1)/2 is again 10. When d is 0 the term would be 0 too, so
        // it can be dropped.
        double d = 0;
        for (int i = pr->innerNodeCount; i <= N; i++)
            if (nodes[i]->constraintType == 'p') {
                d = nodes[i]->date;
                break;
            }
        w += d != 0 ? "+" + text(d) + "*(k-1)/k\n" : "\n";
        pr->warnings.push_back(w);
    }
    // Recorded before the second run, which replaces the rate, the dates and the objective that
    // the text is made from.
    pr->results.push_back("- Dating results:\n" + ratesAndRoot(pr, nodes));
    if (pr->varianceMode == 2) {
        std::cout << "Re-estimating using variances based on the branch lengths of the first run ...\n";
        // The second run repeats the kind of solve used in the first: with a rooting method the
        // root moves along its branch of length br, otherwise it stays fixed.
        if (!pr->rootingMethod.empty()) {
            computeNewVarianceEstimateRoot(pr, nodes);
            if (pr->withConstraints)
                with_constraint_active_set_lambda_multirates(true, br, pr, nodes, true);
            else without_constraint_active_set_lambda_multirates(true, br, pr, nodes, true);
        } else {
            computeNewVariance(pr, nodes);
            if (pr->withConstraints) with_constraint_multirates(pr, nodes, false);
            else without_constraint_multirates(pr, nodes, false);
        }
        pr->results.push_back(
            "- Results of the second run with variances based on results of the first run:\n" +
            ratesAndRoot(pr, nodes));
    }
    if (pr->verbose) {
        // The table shows the input branch lengths beside the fitted ones, so it has to be made
        // before the loop below overwrites branchLength.
        const std::vector<double> distance = rtt(pr, nodes);
        std::ostringstream table;
        table << "- Evolution distance & date of each node:\n"
              << "Node  Branch_length Branch_elapsed_time   RttDistance NodeDate\n";
        for (int i = 0; i <= N; i++) {
            if (i < pr->innerNodeCount) table << "node_" << i << "   ";
            else table << nodes[i]->label << "    ";
            if (i == 0) table << "NA  NA  ";
            else
                table << nodes[i]->branchLength << " "
                      << (nodes[i]->date - nodes[nodes[i]->parent]->date) * pr->rate << "   ";
            table << distance[i] << "    " << nodes[i]->date << "\n";
        }
        pr->results.push_back(table.str());
    }
    // Replaces the input length with the one expected from the dates. A branch of 5 time units at
    // rate 0.002 in a group with multiplier 1.5 gets 5 * 0.002 * 1.5 = 0.015. Group 0 is the base
    // rate and needs no multiplier. The loop starts at 1 because the root has no parent to
    // subtract.
    for (int i = 1; i <= N; i++) {
        Node *node = nodes[i];
        double length = (node->date - nodes[node->parent]->date) * pr->rate;
        const int g = node->rateGroup;
        if (!pr->rateGroups.empty() && g != 0 && g < static_cast<int>(pr->rateMultipliers.size()))
            length *= pr->rateMultipliers[g];
        node->branchLength = length;
    }
    // Placed after the new lengths, so that they are checked as well, and ahead of the first write
    // to the tree files.
    requireFiniteSolution(pr, nodes);
    // Without constraints a node may be dated before its parent. Such trees are still written; the
    // branches concerned are counted and reported as a share of N, so 3 of 150 give 2.
    if (!pr->withConstraints) {
        int count = 0;
        for (int i = 1; i <= N; i++)
            if (nodes[nodes[i]->parent]->date > nodes[i]->date) count++;
        if (count != 0)
            pr->warnings.push_back("- Number of violated temporal constraints (nodes having date "
                                   "smaller than the one of its parent):  " +
                                   text(count) + " (" + text(count * 100.0 / N) +
                                   "%%). Try without option -F to impose temporal constraints "
                                   "on the estimated trees.\n");
    }
    calculate_tree_height(pr, nodes);
    if (!pr->withConfidenceIntervals) {
        nexus << "tree " << index << " = ";
        // With a unique rate, or with one bound missing, there is no range to show and the plain
        // dates are written.
        if (lo == up || lo == 0 || up == 0) {
            nexus << nexusDate(0, pr, nodes);
        } else {
            std::vector<double> L(N + 1), U(N + 1), HL(N + 1), HU(N + 1);
            // The two bounds serve as the interval, and the node date becomes their mean: a date
            // of 10 at rate 0.002 is 20 at 0.001 and 5 at 0.004, so 12.5 is written. The Newick
            // tree is written after this and shows the same mean.
            for (int i = 0; i <= N; i++) {
                L[i] = nodes[i]->date * pr->rate / lo;
                U[i] = nodes[i]->date * pr->rate / up;
                HL[i] = nodes[i]->age * pr->rate / lo;
                HU[i] = nodes[i]->age * pr->rate / up;
                nodes[i]->date = (L[i] + U[i]) / 2;
            }
            nexus << nexusICDate(0, pr, nodes, L.data(), U.data(), HL.data(), HU.data());
        }
        int counter = 0;
        newickOut << newick(0, 0, pr, nodes, counter);
    } else if (pr->hasTwoDistinctDates || (pr->hasLowerBounds && pr->hasUpperBounds)) {
        Intervals iv;
        if (!pr->bootstrapTreeFile.empty()) {
            std::cout << "Computing confidence intervals using input bootstrap trees ..."
                      << std::endl;
            computeIC_bootstraps(io, pr, nodes, iv, r, bootstrapMismatch);
        } else {
            std::cout << "Computing confidence intervals using sequence length "
                      << pr->sequenceLength
                      << " and a lognormal\n relaxed clock with mean 1, standard deviation "
                      << pr->standardDeviationRelaxedClock << " (settable via option -q)"
                      << std::endl;
            computeIC(io, br, pr, nodes, iv);
        }
        // Comes before the bounds are turned into text or written to the tree.
        requireFiniteIntervals(iv);
        const double rho = pr->rate;
        std::string line = "- Results with confidence intervals:\n";
        line += (!pr->rateGroups.empty() && pr->splitExternalRates) ? " rate internal Branches "
                                                                    : " rate ";
        const std::string interval = " [" + text(iv.rateLow) + "; " + text(iv.rateHigh) + "], ";
        // Builds the part of the line on the rate groups. pair selects the low:high form used when
        // the rate is not unique; otherwise the single rate m * rho is shown. The interval of
        // group j is entry j of the lists, as with the multipliers.
        auto groups = [&](double low, double high, bool pair) {
            std::string out;
            for (size_t j = 1; j <= pr->rateGroups.size() && j < pr->rateMultipliers.size(); j++) {
                const double m = pr->rateMultipliers[j];
                if (m <= 0) continue;
                out += "rate " + pr->rateGroups[j - 1]->name + " " +
                       (pair ? text(m * low) + ":" + text(m * high) : text(m * rho)) +
                       " [" + text(iv.groupLow[j]) + "; " + text(iv.groupHigh[j]) + "], ";
            }
            return out;
        };
        // Uses the node dates as solved, at rate rho, so this text has to be finished before the
        // dates are averaged below.
        if (lo != up) {
            line += text(lo) + ":" + text(up) + interval + groups(lo, up, true) +
                    "tMRCA " + (lo != 0 ? dateText(pr, nodes[0]->date * rho / lo) : "") + ":" +
                    (up != 0 ? dateText(pr, nodes[0]->date * rho / up) : "");
        } else {
            line += text(rho) + interval + groups(rho, rho, false) + "tMRCA " +
                    dateText(pr, nodes[0]->date);
        }
        line += " [" + dateText(pr, iv.dateLow[0]) + "; " + dateText(pr, iv.dateHigh[0]) +
                "], objective function " + text(pr->objective) + "\n";
        pr->results.push_back(line);
        nexus << "tree " << index << " = ";
        // The same mean of the two bounds as in the case without intervals, as one factor: rho
        // 0.002 with bounds 0.001 and 0.004 gives 0.002 * (1000 + 250) * 0.5 = 1.25, which turns
        // 10 into 12.5.
        if (lo != 0 && up != 0)
            for (int i = 0; i <= N; i++) nodes[i]->date *= rho * (1 / lo + 1 / up) * 0.5;
        // If a bootstrap tree has another topology, the tree is written without intervals on its
        // nodes; those of the rate and the root are already in the results line.
        if (bootstrapMismatch)
            nexus << nexusDate(0, pr, nodes);
        else
            nexus << nexusICDate(0, pr, nodes, iv.dateLow.data(), iv.dateHigh.data(),
                                 iv.ageLow.data(), iv.ageHigh.data());
        int counter = 0;
        newickOut << newick(0, 0, pr, nodes, counter);
    }
    if (pr->rate == pr->rateLowerBound)
        pr->warnings.push_back("- The estimated rate reaches the given lower bound. To change the "
                               "lower bound, use option -t.\n");
    auto both = [&](const std::string &line) {
        report << line;
        std::cout << line;
    };
    // A warning met twice (the dates are read again after the tree is collapsed) is one.
    std::vector<std::string> distinct;
    // Keeps the first occurrence and the order in which the warnings came up.
    for (const std::string &w : pr->warnings)
        if (std::find(distinct.begin(), distinct.end(), w) == distinct.end()) distinct.push_back(w);
    pr->warnings.swap(distinct);
    if (!pr->warnings.empty()) {
        both("\n*WARNINGS:\n");
        for (const std::string &w : pr->warnings) both(w);
    }
    both("\n*RESULTS:\n");
    for (const std::string &r : pr->results) both(r);
}

// Returns 0 when all trees are done; errors end the process inside myExit or fatal. A channel
// passed in stays the caller's property, while without one a file based channel is made here and
// deleted at the end.
int buildTimeTree(int argc, char **argv, InputOutputStream *channel) {
    Pr *pr = getOptions(argc, argv);
    InputOutputStream *io = channel;
    if (!io) io = new InputOutputFile(pr);
    std::ostream &report = *io->reportOutput;
    printInterface(report, pr);
    requireBootstrapTrees(pr, io);
    const std::clock_t start = std::clock();
    // Outlier detection may change its copy of the rate bound, never the run's.
    double rateBound = pr->rateLowerBound;
    if (io->outgroupInput) {
        extrait_outgroup(io, pr, false);
        // The bootstrap trees are rooted (and pruned) by the same outgroups, once, so that they
        // compare with the input trees; a scratch record keeps the run's own counts.
        if (io->bootstrapInput) {
            Pr *scratch = new Pr();
            scratch->copy(pr);
            // Empties the scratch list without deleting the Dates, so that the scratch record
            // holds none when it is deleted.
            scratch->innerDateConstraints.clear();
            // The stream may have been read before, so its state is cleared and it is rewound
            // before the lines are counted.
            io->bootstrapInput->clear();
            io->bootstrapInput->seekg(0);
            scratch->bootstrapTreeCount = getLineNumber(*io->bootstrapInput);
            extrait_outgroup(io, scratch, true);
            delete scratch;
        }
    }
    *io->nexusTreeOutput << "#NEXUS\n";
    if (!pr->partitionFile.empty() && io->partitionInput) {
        readPartitionFile(*io->partitionInput, pr);
        // Adds one flag more than there are groups, so that index k is valid for the base rate and
        // for each group.
        for (size_t g = 0; g <= pr->rateGroups.size(); g++) pr->rateGivenFlags.push_back(false);
    }
    // The warnings of the options hold for every tree; the others are each tree's own.
    const std::vector<std::string> optionWarnings = pr->warnings;
    for (int index = 1; index <= pr->datasetNumber; index++) {
        report << "\nTree " << index << " \n";
        std::cout << "\nTREE " << index << std::endl
                  << "*PROCESSING:" << std::endl
                  << "Reading the tree ... " << std::endl;
        // Dates, warnings, results and outliers still belong to the previous tree; without this
        // reset they would show up again with the next one.
        emptyDateConstraints(pr);
        pr->warnings = optionWarnings;
        pr->results.clear();
        pr->outlierNodes.clear();
        // The rooting functions switch this flag while a tree is processed, so it is set anew from
        // the options for each tree.
        pr->rooted = !pr->outgroupFile.empty();
        // A conflict in one tree's dates says nothing about the next tree's.
        bool consistent = true;
        int topChild = 0;
        Node **nodes = tree2data(*io->treeInput, pr, topChild);
        readInputDate(io, pr, nodes, consistent);
        if (!consistent)
            pr->warnings.push_back("- There's conflict in the input temporal constraints.\n");
        computeSuc_polytomy(pr, nodes);
        // In an unrooted tree node 1 is the top and has no branch of its own, so the scan starts
        // at node 2. The minimum is taken here because collapsing removes branches and
        // unrooted2rooted halves one. It is needed only when the minimum branch length must be
        // estimated, hence the test on minBlen.
        double m0 = nodes[pr->rooted ? 1 : 2]->branchLength;
        if (pr->minBlen < 0 && pr->branchCount > 1)
            for (int i = 2; i <= pr->branchCount; i++)
                if (nodes[i]->branchLength < m0) m0 = nodes[i]->branchLength;
        // Bootstrap trees of the input tree's own topology keep its nodes and their indices,
        // so the tree is neither unrooted nor collapsed.
        bool mismatch = false;
        // mismatch is set inside the condition and stays false without bootstrap trees. In that
        // case the tree is collapsed as usual, and output may still write intervals on its nodes.
        const bool sameTopology =
            io->bootstrapInput && !(mismatch = bootstrapTopologiesDiffer(io, pr, nodes));
        if (!sameTopology) {
            // When the root is going to be searched, the given root is taken out first, so that
            // its two branches are collapsed as one. Method "k" keeps it, as that root names the
            // branch to use.
            if (pr->rooted && !pr->rootingMethod.empty() && pr->rootingMethod != "k")
                rooted2unrooted(pr, nodes);
            collapseUnInformativeBranches(pr, nodes, true);
            // Collapsing changes the nodes that the date constraints refer to, so the old ones are
            // released and the dates are read again for the collapsed tree.
            emptyDateConstraints(pr);
            readInputDate(io, pr, nodes, consistent);
            initConstraint(pr, nodes);
        }
        // From here on the tree is rooted at node 0 whichever way it came, as the variances, the
        // solvers and the searches below expect.
        if (!pr->rooted) unrooted2rooted(pr, nodes);
        // Opens one block for the whole run; it is closed after the last tree.
        if (index == 1) *io->nexusTreeOutput << "Begin trees;\n";
        if (pr->varianceParameter == -1) {
            // Takes the larger of the two: with sequence length 1000 and a median branch of 0.004
            // the parameter is max(0.01, 0.004) = 0.01. It goes into a separate field, so
            // varianceParameter stays -1 and the next tree gets its own value.
            const double b = std::max(10.0 / pr->sequenceLength, median_branch_lengths(pr, nodes));
            if (pr->varianceMode > 0) {
                std::cout << "Parameter to adjust variances was set to " << b
                          << " (settable via option -b)" << std::endl;
                report << "Parameter to adjust variances was set to " << b
                       << " (settable via option -b)\n";
            }
            pr->varianceParameterUsed = b;
        } else {
            pr->varianceParameterUsed = pr->varianceParameter;
        }
        // Reads the parameter chosen above and has to precede the outlier detection and the
        // solves.
        computeVariance(pr, nodes);
        if (pr->rateGivenFlags[0]) {
            std::string line;
            // Each tree takes the next line of the rate file. When the lines run out the flag is
            // switched off, and as nothing in this loop switches it on again, the remaining trees
            // have their rates estimated.
            if (!io->rateInput || !std::getline(*io->rateInput, line)) {
                pr->warnings.push_back(
                    "- There are less given rates than the number of given trees.\n");
                pr->rateGivenFlags[0] = false;
            } else {
                const std::vector<double> values = read_double_from_line(line);
                if (values.empty()) {
                    fatal("Error from the input rate file, expect a real number");
                }
                pr->rate = values[0];
                if (!pr->rateGroups.empty()) {
                    // Entry k of the multipliers belongs to group k, whatever was there before.
                    pr->rateMultipliers.resize(pr->rateGroups.size() + 1, 1.0);
                    // Later numbers are absolute group rates, stored relative to the first: the
                    // line "0.002 0.003" gives rate 0.002 and multiplier 1.5 for group 1. Numbers
                    // beyond the last group are ignored, and groups without a number keep the
                    // multiplier they had.
                    for (size_t k = 1; k <= pr->rateGroups.size() && k < values.size(); k++) {
                        pr->rateMultipliers[k] = values[k] / values[0];
                        if (k < pr->rateGivenFlags.size()) pr->rateGivenFlags[k] = true;
                    }
                }
            }
        }
        // The searches set up the constraints for each rerooted candidate themselves, so the given
        // root is checked here only when it is kept.
        if (pr->rootingMethod.empty() || pr->rootingMethod == "k")
            consistent = initConstraint(pr, nodes);
        if (pr->ZscoreOutlier > 0) calculateOutliers(pr, nodes, rateBound, true);
        if (pr->splitExternalRates) splitExternalBranches(pr, nodes);
        // Binds what stays the same for this tree. r is the node below the branch found by a
        // search, or 0 when no search was made.
        auto write = [&](double br, Node **tree, int r) {
            output(br, index, io, pr, tree, report, *io->nexusTreeOutput, *io->newickTreeOutput,
                   r, mismatch);
        };
        const std::string &method = pr->rootingMethod;
        const bool constrained = pr->withConstraints;
        auto onRootBranch = [&](double br, Node **tree) {
            return constrained
                       ? with_constraint_active_set_lambda_multirates(true, br, pr, tree, true)
                       : without_constraint_active_set_lambda_multirates(true, br, pr, tree, true);
        };
        // Without constraints a conflict in the dates is only worth a warning. With them no dating
        // can satisfy the input, so the run stops, after the minimum branch lengths have been
        // reported.
        if (!constrained) {
            if (!consistent)
                pr->warnings.push_back("- There's conflict in the input temporal constraints.\n");
        } else {
            imposeMinBlen(report, pr, nodes, m0, true);
            if (!consistent) myExit("%s", CONFLICT);
        }
        if (method.empty()) {
            std::cout << (constrained ? "Dating under temporal constraints mode ..."
                                      : "Dating without temporal constraints ...")
                      << std::endl;
            // A failed solve leaves no dates worth writing, with or without constraints.
            const bool ok = constrained ? with_constraint_multirates(pr, nodes, true)
                                        : without_constraint_multirates(pr, nodes, true);
            if (!ok) myExit("%s", CONFLICT);
            // No root branch is involved here, so both br and r are 0.
            write(0, nodes, 0);
        } else if (method == "k") {
            std::cout << "Estimating the root position on the branch defined by given outgroups ..."
                      << std::endl;
            // Sets the variances of the two root branches as well, so it must come before the
            // solve that uses them.
            const double br = givenRootBranch(pr, nodes);
            if (!onRootBranch(br, nodes)) myExit("%s", CONFLICT);
            write(br, nodes, 0);
        } else {
            int r;
            if (method == "l") {
                std::cout << "Estimating the root position locally around the given root ..."
                          << std::endl;
                r = constrained ? estimate_root_with_constraint_local_rooted(pr, nodes)
                                : estimate_root_without_constraint_local_rooted(pr, nodes);
            } else if (method == "a" && constrained) {
                std::cout << "Estimating the root position on all branches using fast method ..."
                          << std::endl;
                r = estimate_root_with_constraint_fast_rooted(pr, nodes);
            } else {
                std::cout << "Estimating the root position on all branches ..." << std::endl;
                r = constrained ? estimate_root_with_constraint_rooted(pr, nodes)
                                : estimate_root_without_constraint_rooted(pr, nodes);
            }
            // The searches end the run when no branch can be dated, so r names a branch; a
            // final solve that still fails leaves dates nobody should read.
            if (r >= 1)
                withRerootedCopy(pr, nodes, r, [&](double br, Node **copy) {
                    if (!onRootBranch(br, copy)) myExit("%s", CONFLICT);
                    write(br, copy, r);
                });
        }
        freeNodes(nodes, pr->branchCount + 1);
    }
    emptyDateConstraints(pr);
    // The groups are held by raw pointers, so they are deleted before the record that lists them.
    for (Part *group : pr->rateGroups) delete group;
    delete pr;
    // std::clock counts processor time, so time spent waiting is not part of the figure.
    const double elapsed = double(std::clock() - start) / CLOCKS_PER_SEC;
    report << "\n" << std::string(57, '*') << "\n" << "\nTOTAL ELAPSED TIME: " << elapsed << " seconds\n";
    *io->nexusTreeOutput << "End;\n";
    std::cout << "\nTOTAL ELAPSED TIME: " << elapsed << " seconds" << std::endl;
    // report refers to a stream of this channel, so the delete has to follow the last write.
    if (!channel) delete io;
    return 0;
}

} // namespace lsd
