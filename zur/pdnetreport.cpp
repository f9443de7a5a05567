/*
 * Writes the text report of a diversity analysis on a split network, plus optional NEXUS and
 * gain-matrix files. summarizeSplit drives the report: it works out the value each result list
 * answers (k, a budget or a share), then writes the header, the network facts and either the
 * user-set scores, the score table with a ranking, or the bootstrap supports, and last the
 * detailed sets. The position r in the list of results is the link between the parts, since
 * ResultValues turns it into the printed value. Sets hold area ids in an area search and taxon ids
 * otherwise, so names and the correction for the root leaf depend on that flag. The root leaf
 * counts as a taxon inside the network but is taken off the sizes shown to the user.
 */
#include "zur/pdnetreport.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "nclextra/msetsblock.h"
#include "tree/plain/node.h"
#include "utils/tools.h"
#include "tree/plain/msplitsblock.h"
#include "tree/plain/mzurblock.h"

namespace {

const std::string SEPARATOR = "\n" + std::string(78, '=') + "\n";
const std::string DASHES = "\n" + std::string(59, '-') + "\n";

std::string taxonName(PDNetwork &sg, int id) { return sg.getTaxa()->GetTaxonLabel(id); }

// Labels of the taxa of a set in id order, one per line, without the root leaf; with costs,
// each label is padded to `width` and followed by a tab and its cost.
void printTaxa(std::ostream &out, PDNetwork &sg, const Split &set, bool costs, int width) {
    for (int i = 0; i < set.getNTaxa(); i++) {
        if (!set.containTaxon(i))
            continue;
        const std::string name = taxonName(sg, i);
        if (name == ROOT_NAME)
            continue;
        if (costs) {
            // Alignment flags stay on the stream, unlike setw, which holds for one item. The name
            // is set left and the flag put back to right so that the cost, and numbers printed
            // later, line up.
            out.setf(std::ios::left, std::ios::adjustfield);
            out << std::setw(width) << name << "\t";
            out.setf(std::ios::right, std::ios::adjustfield);
            out << std::setw(10) << sg.getZurBlock()->getCost(i);
        } else {
            out << name;
        }
        out << std::endl;
    }
}

// What the result lists answer, one value each: k, a budget, or, for an area search for the
// smallest or cheapest set that reaches a share of the whole diversity (-pp), that share.
struct ResultValues {
    const char *name; // "k", "budget" or "share"
    bool share;
    int start, step;                // k or budget
    double share_start, share_step; // share

    // Position r counts from 0: with share_start 0.5 and share_step 0.1, r = 2 gives "0.7"; with
    // start 10 and step 5, it gives "20". The text stream's default of six significant digits
    // hides the rounding noise of the product.
    std::string at(size_t r) const {
        std::ostringstream text;
        if (share)
            text << share_start + static_cast<double>(r) * share_step;
        else
            text << start + static_cast<int>(r) * step;
        return text.str();
    }
};

ResultValues resultValues(const Params &params, bool budget, bool area, int start, int step) {
    // -pp 1 alone asks for the cheapest cover only, which fixes k or the budget to its size or cost
    const bool share = area && params.pd_proportion != 0 && !(params.pd_proportion == 1 && params.min_proportion == 0);
    // A step that was not given, or is not positive, falls back to 0.01, so successive shares
    // never print as the same value for want of a step.
    const double share_step = params.step_proportion > 0 ? params.step_proportion : 0.01;
    return {share ? "share" : budget ? "budget" : "k", share, start, step, params.min_proportion, share_step};
}

// Prints the parallel lists of makeRanking. Negative entries of `index` are markers, not ids, and
// must be tested before a name is looked up; the rank stored beside a marker is 0 and is not
// printed.
void printRanking(std::ostream &out, PDNetwork &sg, SplitSetList &pd_set, bool area, int start) {
    IntVector ranking, index;
    out << "Ranking based on the optimal sets" << std::endl;
    if (!makeRanking(pd_set, ranking, index))
        out << "WARNING: Optimal sets are not nested, so ranking should not be considered stable" << std::endl;
    if (start > 1)
        out << "WARNING: The first " << start << " ranks should be treated equal" << std::endl;
    out << std::endl << "Rank*   " << (area ? "Area names" : "Taxon names") << std::endl;
    for (size_t i = 0; i < index.size(); i++) {
        if (index[i] == -10)
            out << "<--- multiple optimal set here --->" << std::endl;
        else if (index[i] == -1)
            out << "<--- BEGIN: greedy does not work --->" << std::endl;
        else if (index[i] == -2)
            out << "<--- END --->" << std::endl;
        else
            out << std::setw(5) << ranking[i] << "   "
                << (area ? sg.getSetsBlock()->getSet(index[i])->name : taxonName(sg, index[i])) << std::endl;
    }
    out << std::endl
        << "(*) Negative ranks indicate the point at which the greedy algorithm" << std::endl
        << "    does not work. In that case, the corresponding taxon/area names" << std::endl
        << "    should be deleted from the optimal set of the same size" << std::endl
        << SEPARATOR;
}

void printDetails(std::ostream &out, Params &params, PDNetwork &sg, SplitSetList &pd_set, bool area,
                  const ResultValues &values, int rooted) {
    const bool budget = sg.getZurBlock()->budget_constrained;
    // User sets have no k or budget they are optimal for, so the headings that speak of optimal
    // sets are left out and each set is told with its own score.
    const bool user_sets = params.run_mode == RUN_USER_SETS;
    // the root leaf is one of the taxa, never one of the areas
    const int members_rooted = area ? 0 : rooted;
    // The width is taken over all taxa, not just the chosen ones, so the cost column stays at the
    // same place in every set of the report.
    int width = 0;
    for (int i = 0; i < sg.getNTaxa(); i++)
        width = std::max(width, static_cast<int>(taxonName(sg, i).length()));
    if (!user_sets) {
        out << "Detailed information of all taxa found in the optimal PD-sets" << std::endl;
        if (pd_set.size() > 1) {
            if (values.share)
                out << "with share = " << values.at(0) << " to " << values.at(pd_set.size() - 1) << std::endl;
            else if (budget)
                out << "with budget = " << params.min_budget << " to " << params.budget << std::endl;
            else
                out << "with k = " << params.min_size - members_rooted << " to " << params.sub_size - members_rooted
                    << std::endl;
            out << std::endl;
        }
        out << DASHES;
    }
    bool first = true;
    for (size_t r = 0; r < pd_set.size(); r++) {
        SplitSet &sets = pd_set[r];
        // Starts at r = 1 because a budget is compared with the one before it. Shares are left
        // out, as their results are each told in full.
        if (budget && !values.share && r > 0) {
            // a run of budgets that change nothing is told in one line
            size_t same = r;
            // Only the score and the number of sets are compared, not their members. With budgets
            // 10 to 13 scoring 5, 5, 5, 6 and one set each, r = 1 runs `same` up to 3, prints "11
            // -> 12" as identical to 10, and leaves r at 2 so that the loop goes on with 13.
            while (same < pd_set.size() && pd_set[same].getWeight() == pd_set[r - 1].getWeight() &&
                   pd_set[same].size() == pd_set[r - 1].size())
                same++;
            const int n = static_cast<int>(same - r);
            if (n > 0) {
                out << std::endl
                    << "For budget = " << values.at(r) << " -> " << values.at(same - 1)
                    << " the optimal PD score and PD sets" << std::endl
                    << "are identical to the case when budget = " << values.at(r - 1) << std::endl;
                r = same - 1;
                continue;
            }
        }
        if (!first)
            out << DASHES;
        first = false;
        if (!user_sets) {
            out << "For " << values.name << " = " << values.at(r) << " the optimal PD score is " << sets.getWeight()
                << std::endl;
            // A single optimal set has its size, cost and splits told in this heading; with ties
            // each set gets its own heading in the loop below, which is why the later tests ask
            // for more than one set.
            if (sets.size() == 1) {
                Split &set = *sets[0];
                out << "The optimal PD set has " << set.countTaxa() - members_rooted << (area ? " areas" : " taxa");
                if (budget)
                    out << " and requires " << sg.calcCost(set) << " budget";
                if (!area)
                    out << " and covers " << sg.countSplits(set) << " splits (of which "
                        << sg.countInternalSplits(set) << " are internal splits)";
                out << std::endl;
            } else {
                out << "Found " << sets.size() << " PD sets with the same optimal score." << std::endl;
            }
        }
        for (size_t s = 0; s < sets.size(); s++) {
            Split &set = *sets[s];
            if (user_sets) {
                if (s > 0)
                    out << DASHES;
                out << "Set " << s + 1 << " has PD score of " << set.getWeight();
                if (budget)
                    out << " and requires " << sg.calcCost(set) << " budget";
            } else if (sets.size() > 1) {
                out << std::endl << "PD set " << s + 1;
                if (budget)
                    out << " has " << set.countTaxa() - members_rooted << " taxa and requires " << sg.calcCost(set)
                        << " budget";
            }
            // For a lone optimal set these split counts already stand in the heading, and for
            // areas they would be wrong to ask for, since the ids of the set are areas and not
            // taxa.
            if (!area && (sets.size() > 1 || user_sets))
                out << " and covers " << sg.countSplits(set) << " splits (of which " << sg.countInternalSplits(set)
                    << " are internal splits)";
            out << std::endl;
            if (area && !user_sets) {
                // Gathers the taxa of the chosen areas, so the set of area ids can be followed by
                // the list of taxa it stands for.
                Split taxa(sg.getNTaxa());
                for (int a = 0; a < set.getNTaxa(); a++) {
                    if (!set.containTaxon(a))
                        continue;
                    taxa += *sg.area_members[a];
                    out.setf(std::ios::left, std::ios::adjustfield);
                    if (budget) {
                        out << std::setw(width) << sg.getSetsBlock()->getSet(a)->name << "\t";
                        out.setf(std::ios::right, std::ios::adjustfield);
                        out << std::setw(10) << sg.getZurBlock()->getCost(a) << std::endl;
                    } else {
                        out << sg.getSetsBlock()->getSet(a)->name << std::endl;
                    }
                    // The branch without costs leaves the stream left-aligned; this puts it back
                    // to right for the columns that follow.
                    out.setf(std::ios::right, std::ios::adjustfield);
                }
                // These are taxa even in an area search, so `rooted` is taken off here and not
                // `members_rooted`, which is 0 for areas. printTaxa skips the root leaf as well,
                // which keeps the count and the list in step.
                out << std::endl << "which contains " << taxa.countTaxa() - rooted << " taxa: " << std::endl;
                printTaxa(out, sg, taxa, false, width);
            } else {
                printTaxa(out, sg, set, budget, width);
            }
        }
    }
}

} // namespace

// Each row lists taxon i with the later taxa close to it, so a pair is told once. Three taxa A, B,
// C all close to each other give the line "A, B, C" and then "B, C". Nothing at all is written,
// not even the separator, when no pair is that close.
void checkSplitDistance(std::ostream &out, PDNetwork &sg) {
    DoubleMatrix dist;
    sg.calcDistance(dist);
    const int ntaxa = sg.getNTaxa();
    bool found = false;
    for (int i = 0; i < ntaxa - 1; i++) {
        bool row = false;
        for (int j = i + 1; j < ntaxa; j++) {
            if (std::fabs(dist[i][j]) > 1e-5)
                continue;
            if (!found)
                out << "The following sets of taxa (each set in a line) have very small split-distance" << std::endl
                    << "( <= 1e-5) as computed from the split system. To avoid a lot of multiple" << std::endl
                    << "optimal PD sets to be reported, one should only keep one taxon from each set" << std::endl
                    << "and exclude the rest from the analysis." << std::endl
                    << std::endl;
            found = true;
            if (!row)
                out << taxonName(sg, i);
            row = true;
            out << ", " << taxonName(sg, j);
        }
        if (row)
            out << std::endl;
    }
    if (found)
        out << SEPARATOR;
}

// Compares the first set of each result with the first set of the result before it; false means
// that ties or a lost member make the order unstable. The two lists stay parallel when `ranking`
// comes in empty, as printRanking hands it. Markers in `indices` are -10 before a result with
// ties, and -1 and -2 around a step that is not nested.
bool makeRanking(SplitSetList &pd_set, IntVector &ranking, IntVector &indices) {
    indices.clear();
    bool nested = true;
    const Split *prev = nullptr;
    int rank = 1;
    auto add = [&](int index, int value) {
        indices.push_back(index);
        ranking.push_back(value);
    };
    for (SplitSet &sets : pd_set) {
        if (sets.empty())
            continue;
        const Split &cur = *sets[0];
        if (sets.size() > 1) {
            add(-10, 0);
            nested = false;
        }
        // Members of the first set get ranks 1, 2, ... in id order, which says nothing of their
        // worth; printRanking warns of this when it starts above 1.
        if (!prev) {
            for (int i = 0; i < cur.getNTaxa(); i++)
                if (cur.containTaxon(i))
                    add(i, rank++);
        } else {
            // From {0, 2} to {0, 1, 3} at rank 3: 2 is lost and listed with -3, then 1 and 3 are
            // both listed with 3, between the two markers. The next result gets rank 4, however
            // many members came in.
            const bool subset = prev->subsetOf(cur);
            if (!subset) {
                add(-1, 0);
                nested = false;
            }
            for (int i = 0; i < cur.getNTaxa(); i++)
                if (prev->containTaxon(i) && !cur.containTaxon(i))
                    add(i, -rank);
            for (int i = 0; i < cur.getNTaxa(); i++)
                if (cur.containTaxon(i) && !prev->containTaxon(i))
                    add(i, rank);
            if (!subset)
                add(-2, 0);
            rank++;
        }
        // Points into `pd_set`, so the list must not change during the loop. Empty results are
        // skipped before this and leave the comparison with the last set found.
        prev = &cur;
    }
    return nested;
}

// Share of the sets that hold each taxon: one found in 3 of 4 sets gets 0.75. The set list must
// not be empty, as its size is the divisor, and `freq` should come in empty or zeroed because the
// counts are added to what it holds.
void computeTaxaFrequency(SplitSet &taxa_set, DoubleVector &freq) {
    ASSERT(taxa_set.size());
    const int ntaxa = taxa_set[0]->getNTaxa();
    if (static_cast<int>(freq.size()) < ntaxa)
        freq.resize(ntaxa, 0.0);
    for (int i = 0; i < ntaxa; i++) {
        for (Split *set : taxa_set)
            if (set->containTaxon(i))
                freq[i] += 1;
        freq[i] /= taxa_set.size();
    }
}

void printNexusSets(const char *filename, PDNetwork &sg, SplitSetList &pd_set) {
    const bool area = sg.isPDArea();
    writeChecked(filename, [&](std::ostream &out) {
        out << "#NEXUS" << std::endl << "BEGIN Sets;" << std::endl;
        for (SplitSet &sets : pd_set)
            for (size_t j = 0; j < sets.size(); j++) {
                Split &set = *sets[j];
                // The name joins the member count and the place among ties, so Opt_4_2 is the
                // second set of a result with 4 members. The count is that of the set itself, with
                // a root leaf in it included.
                out << "   TAXSET Opt_" << set.countTaxa() << "_" << j + 1 << " =";
                for (int i = 0; i < set.getNTaxa(); i++)
                    if (set.containTaxon(i))
                        out << " '" << (area ? sg.getSetsBlock()->getSet(i)->name : taxonName(sg, i)) << "'";
                out << ";" << std::endl;
            }
        out << "END; [Sets]" << std::endl;
    });
    std::cout << std::endl << "Optimal sets are written to nexus file " << filename << std::endl;
}

void printGainMatrix(const char *filename, DoubleMatrix &delta_gain, int start_row) {
    writeChecked(filename, [&](std::ostream &out) {
        for (size_t i = 0; i < delta_gain.size(); i++) {
            // Rows are labelled from start_row: with start_row 3 the first three lines begin with
            // 3, 4 and 5.
            out << start_row + static_cast<int>(i);
            for (double value : delta_gain[i])
                out << "  " << value;
            out << std::endl;
        }
    });
    std::cout << "PD gain matrix printed to " << filename << std::endl;
}

void summarizeSplit(Params &params, PDNetwork &sg, SplitSetList &pd_set, PDRelatedMeasures &pd_more,
                    const PDRunInfo &info, bool full) {
    if (params.nexus_output)
        printNexusSets((std::string(params.out_prefix) + ".pdsets.nex").c_str(), sg, pd_set);
    const std::string filename = pdReportName(params);
    const int rooted = params.is_rooted ? 1 : 0;
    const bool budget = sg.getZurBlock()->budget_constrained;
    const bool area = sg.isPDArea();
    // A minimum size counts the root leaf only when taxa are chosen, so areas keep theirs
    // unchanged.
    int start = budget ? params.min_budget : params.min_size - (area ? 0 : rooted);
    int step = budget ? params.step_budget : params.step_size;
    // only the integer programme skips values in between
    if (info.detected_mode != RUN_LINEAR_PROGRAM)
        step = 1;
    const ResultValues values = resultValues(params, budget, area, start, step);
    writeChecked(filename, [&](std::ostream &out) {
        summarizeHeader(out, params, budget, 1, info);
        out << "Network size: " << sg.getNTaxa() - rooted << " taxa, " << sg.getNSplits() - rooted
            << " splits (of which " << sg.getNTrivialSplits() << " are trivial splits)" << std::endl;
        // The splits block may be null, so it is tested before its cycle; a cycle that is not
        // empty is what makes the network circular here.
        out << "Network type: " << (sg.getSplitsBlock() && !sg.getSplitsBlock()->cycle.empty() ? "Circular" : "General")
            << std::endl;
        out << SEPARATOR;
        checkSplitDistance(out, sg);
        if (params.run_mode == RUN_USER_SETS) {
            printPDUser(out, params, pd_more);
            // A return inside the lambda ends the writing of the report only; the message on the
            // screen after writeChecked is still reached.
            if (!full)
                return;
            printDetails(out, params, sg, pd_set, area, values, rooted);
            summarizeFooter(out, info);
            return;
        }
        if (params.num_bootstrap_samples <= 0) {
            out << "Summary of the PD-score and the number of optimal PD-sets with the same " << std::endl
                << "optimal PD-score found." << std::endl
                << std::endl
                << (values.share ? "Share " : budget ? "Budget" : "Size-k") << "   PD-score   %PD-score   #PD-sets"
                << std::endl;
            // Scores are also given as a percentage of the diversity of the whole network: 30 out
            // of 40 prints 75.
            const double total = sg.totalDiversity();
            for (size_t r = 0; r < pd_set.size(); r++) {
                SplitSet &sets = pd_set[r];
                out << std::setw(6) << values.at(r) << " " << std::setw(10) << sets.getWeight() << " "
                    << std::setw(10) << sets.getWeight() / total * 100 << " " << std::setw(6) << sets.size()
                    << std::endl;
            }
            out << std::endl;
            if (params.find_all)
                out << "Note: The number of multiple optimal PD sets to be reported is limited to " << params.pd_limit
                    << "." << std::endl
                    << "There might be cases where the actual #PD-sets exceeds that upper-limit but" << std::endl
                    << "won't be listed here. Please refer to the above list to identify such cases." << std::endl
                    << "To increase the upper-limit, use the '-lim <limit_number>' option." << std::endl;
            else
                out << "Note: You did not choose the option to find multiple optimal PD sets." << std::endl
                    << "That's why we only reported one PD-set per size-k or budget. If you want" << std::endl
                    << "to determine all multiple PD-sets, use the '-all' option." << std::endl;
            out << std::endl << SEPARATOR;
            if (!full)
                return;
            // the first ranks are equal when the first set holds several members: not told for shares
            printRanking(out, sg, pd_set, area, values.share ? 0 : start);
        } else {
            if (!full)
                return;
            out << "Summary of the bootstrap analysis " << std::endl;
            for (size_t r = 0; r < pd_set.size(); r++) {
                if (r > 0)
                    out << DASHES;
                out << "For k/budget = " << values.at(r) << " the " << (area ? "areas" : "taxa") << " supports are: "
                    << std::endl;
                DoubleVector freq;
                // A result without sets would break the precondition of computeTaxaFrequency;
                // `freq` then stays empty and the loop below prints no line.
                if (!pd_set[r].empty())
                    computeTaxaFrequency(pd_set[r], freq);
                for (size_t i = 0; i < freq.size(); i++)
                    out << (area ? sg.getSetsBlock()->getSet(i)->name : taxonName(sg, i)) << "\t" << freq[i]
                        << std::endl;
            }
            out << std::endl << SEPARATOR;
        }
        printDetails(out, params, sg, pd_set, area, values, rooted);
        summarizeFooter(out, info);
    });
    if (params.run_mode != RUN_USER_SETS || full)
        std::cout << std::endl << "Results are summarized in " << filename << std::endl << std::endl;
}
