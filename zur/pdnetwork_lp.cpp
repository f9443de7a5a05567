// The diversity questions of a split network as integer linear programmes, written in the
// CPLEX LP form and solved by gurobi_cl or the linked solver.
#include <cmath>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>

#include "nclextra/msetsblock.h"
#include "utils/outputfile.h"
#include "utils/tools.h"
#include "zur/lpsolver.h"
#include "tree/plain/mzurblock.h"
#include "zur/pdnetreport.h"
#include "zur/pdnetwork.h"

namespace {

// One tolerance for three jobs: reading solver values as 0 or 1, easing the diversity floor in
// lpMinSDConstraint, and letting the proportion loop reach its upper end despite rounding.
const double EPS = 1e-6;

// A value counts as 1 from just above 0.999999, so 0.9999995 is chosen while 0.999 is not. Values
// slightly above 1 pass too.
bool chosen(double value) { return 1 - value < EPS; }

// Solves the programme of `write` (with or without its 0/1 declarations) with the solver the
// settings name: once with -lpbin, else relaxed first and again with 0/1 declarations when
// the relaxation is fractional. Any other outcome ends the run.
template <class Write, class Binary>
void solve_programme(Params &params, const std::string &filename, int nvars, LpKind kind, const std::string &label,
                     double &score, DoubleVector &values, Write write, Binary append_binary) {
    auto solve = [&] {
        if (!params.gurobi_solver) {
            values.assign(nvars, 0.0);
            return lp_solve(filename.c_str(), nvars, &score);
        }
        return solve_lp(filename.c_str(), nvars, &score, values, verbose_mode, params.gurobi_threads ? 1 : 1, kind);
    };
    // With 0/1 declarations in place from the start there is no second attempt, so a fractional
    // answer on this path is a failure like any other code.
    if (params.binary_programming) {
        write(true);
        std::cout << " " << label << "(bin)" << std::flush;
        const int code = solve();
        if (code != LP_SOLVED)
            lp_solver_failed(filename, code);
        return;
    }
    write(false);
    std::cout << " " << label << std::flush;
    int code = solve();
    if (code == LP_FRACTIONAL) {
        // The declarations are added to the end of the file just solved, so objective, rows and
        // bounds stay as written and the second solve differs only in the 0/1 variables.
        append_binary();
        std::cout << " " << label << "(bin)" << std::flush;
        code = solve();
    }
    if (code != LP_SOLVED)
        lp_solver_failed(filename, code);
}

// All solves of a run share this one file name. A programme must be solved before the next one is
// written, and the file left at the end holds the last programme.
std::string lp_file(const Params &params) { return std::string(params.out_prefix) + ".lp"; }

// The size constraint reads "at most k" while splits that every k-set preserves carry no
// variable, so a solver may return fewer than k members at the same objective. Any k-set
// holding them is then optimal: the lowest ids fill the set up to k.
void fill_up_to(Split &set, int size) {
    // Members already present are kept. With {2, 5} and size 4, ids 0 and 1 go in and the loop
    // stops at {0, 1, 2, 5}. A size beyond the number of ids simply ends with the full set.
    for (int i = 0; i < set.getNTaxa() && set.countTaxa() < size; i++)
        if (!set.containTaxon(i))
            set.addTaxon(i);
}

} // namespace

// ----- split roles

void PDNetwork::checkYValue(int total_size, IntVector &y_value) {
    const int ntaxa = getNTaxa();
    y_value.assign(getNSplits(), -1);
    for (int j = 0; j < getNSplits(); j++) {
        Split *sp = (*this)[j];
        int count = sp->countTaxa();
        // The split is flipped in place so that its stored side is the smaller one. This changes
        // the network itself, so the roles must be computed before any row that reads the stored
        // side is written.
        if (count > ntaxa / 2) {
            sp->invert();
            count = ntaxa - count;
        }
        // A side with the single taxon t is preserved when t is chosen along with some other
        // taxon, so x<t> can stand in for the split. The stored role is t + 2, because 0 and 1
        // have meanings of their own. The next case needs a set of exactly k taxa: with 10 taxa
        // and k = 8, a side of 3 cannot be missed, as only 2 taxa are left out, and cannot hold
        // all 8, so the split is a constant.
        if (count == 1)
            y_value[j] = sp->firstTaxon() + 2;
        else if (!zurBlock->budget_constrained && ntaxa - total_size < count && count < total_size)
            y_value[j] = 1;
    }
}

void PDNetwork::checkYValue_Area(int total_size, IntVector &y_value, IntVector &count1, IntVector &count2) {
    const int nareas = static_cast<int>(area_members.size());
    y_value.assign(getNSplits(), -1);
    count1.assign(getNSplits(), 0);
    count2.assign(getNSplits(), 0);
    for (int j = 0; j < getNSplits(); j++) {
        Split side(*(*this)[j]), other(*(*this)[j]);
        other.invert();
        int last1 = -1, last2 = -1;
        for (int a = 0; a < nareas; a++) {
            // An area may touch both sides and is then counted in both totals. The last area seen
            // matters only when its count ends at 1, where it is the sole area touching that side.
            if (area_members[a]->overlap(side)) {
                count1[j]++;
                last1 = a;
            }
            if (area_members[a]->overlap(other)) {
                count2[j]++;
                last2 = a;
            }
        }
        const int a_count = count1[j], b_count = count2[j];
        // No area reaches one of the sides, so no choice of areas can preserve the split and it
        // gets neither a variable nor a row.
        if (a_count == 0 || b_count == 0) {
            y_value[j] = 0;
        } else if (a_count == nareas && b_count == nareas) {
            // Any single area already holds taxa on both sides, so every non-empty choice
            // preserves the split.
            y_value[j] = 1;
        } else if (!zurBlock->budget_constrained) {
            // d is the number of areas left out of a choice of k. A side touched by more than d
            // areas cannot be missed: with 6 areas and k = 4, d is 2, and a side touched by 3
            // areas keeps at least one chosen. If the other side hangs on one area, that area
            // alone decides the split. A budget fixes no number of areas, so these shortcuts do
            // not apply there.
            const int d = nareas - total_size;
            if (a_count == 1 && b_count > d)
                y_value[j] = last1 + 2;
            else if (b_count == 1 && a_count > d)
                y_value[j] = last2 + 2;
            else if (std::min(a_count, b_count) > d)
                y_value[j] = 1;
        }
    }
}

// ----- sections

void PDNetwork::lpObjectiveMaxSD(std::ostream &out, Params &, IntVector &y_value) {
    // Splits with role 0 or 1 are left out, as constants do not affect which set is best. The
    // solver's objective can therefore be below the real diversity, which is why the callers score
    // the finished set again. A role of 5 puts the split's weight on x3.
    out << "Maximize" << std::endl;
    for (int j = 0; j < getNSplits(); j++) {
        if (y_value[j] == -1)
            out << " +" << (*this)[j]->getWeight() << " y" << j;
        else if (y_value[j] >= 2)
            out << " +" << (*this)[j]->getWeight() << " x" << y_value[j] - 2;
    }
    out << std::endl << "Subject to" << std::endl;
}

namespace {

// The variable's cost in the size or budget terms: its cost, plus its own boundary weighed
// by the boundary modifier when a boundary matrix is given.
double term_cost(PDNetwork &net, Params &params, int i, int nvars) {
    // The diagonal entry of the matrix is the variable's own boundary. A cost of 3 with an own
    // boundary of 4 and a modifier of 0.5 gives a term of 5.
    double cost = net.getZurBlock()->getCost(i);
    if (net.getAreasBoundary())
        cost += net.getAreasBoundary()[i * nvars + i] * params.boundary_modifier;
    return cost;
}

// With a zero modifier the pair terms would all vanish, so the y<i>_<j> variables are neither
// linked nor bounded. The sections have to agree on this test, or a variable would appear in one
// and be missing from another.
bool boundary_pairs(PDNetwork &net, Params &params) {
    return net.getAreasBoundary() && params.boundary_modifier != 0;
}

} // namespace

void PDNetwork::lpObjectiveMinK(std::ostream &out, Params &params) {
    const int nareas = static_cast<int>(area_members.size());
    out << "Minimize" << std::endl;
    for (int i = 0; i < nareas; i++)
        out << (i == 0 ? "" : " +") << term_cost(*this, params, i, nareas) << " x" << i;
    if (boundary_pairs(*this, params)) {
        if (params.gurobi_format) {
            out << " + [";
            for (int i = 0; i < nareas - 1; i++)
                for (int j = i + 1; j < nareas; j++)
                    if (areasBoundary[i * nareas + j] > 0)
                        out << " -" << 2 * areasBoundary[i * nareas + j] * params.boundary_modifier << " x" << i
                            << " * x" << j;
            out << " ] / 2";
        } else if (nareas >= 2) {
            // y<i>_<j> stands for the product of x<i> and x<j>. A shared border is part of both
            // areas' own boundaries, so it comes off twice: with a modifier of 1, boundaries of 10
            // and 8 that share 3 give 10 + 8 - 6 = 12. Only entries with i < j are read.
            for (int i = 0; i < nareas - 1; i++)
                for (int j = i + 1; j < nareas; j++)
                    if (areasBoundary[i * nareas + j] > 0)
                        out << " -" << 2 * areasBoundary[i * nareas + j] * params.boundary_modifier << " y" << i
                            << "_" << j;
        }
    }
    out << std::endl << "Subject to" << std::endl;
}

// One row serves both kinds of question: total_size is k in a size run and the budget in a budget
// run. The variables are areas or taxa depending on isPDArea().
void PDNetwork::lpK_BudgetConstraint(std::ostream &out, Params &params, int total_size) {
    const int nvars = isPDArea() ? setsBlock->getNSets() : getNTaxa();
    for (int i = 0; i < nvars; i++)
        out << (i == 0 ? "" : " +") << term_cost(*this, params, i, nvars) << " x" << i;
    if (boundary_pairs(*this, params))
        for (int i = 0; i < nvars - 1; i++)
            for (int j = i + 1; j < nvars; j++)
                if (areasBoundary[i * nvars + j] > 0)
                    out << " -" << 2 * areasBoundary[i * nvars + j] * params.boundary_modifier << " y" << i << "_"
                        << j;
    out << " <= " << total_size << std::endl;
}

void PDNetwork::lpSplitConstraint_TS(std::ostream &out, Params &, IntVector &y_value, int total_size) {
    const int ntaxa = getNTaxa();
    const bool budget = zurBlock->budget_constrained;
    // Splits with a role other than -1 have no y variable and so need no rows.
    for (int j = 0; j < getNSplits(); j++) {
        if (y_value[j] != -1)
            continue;
        Split *sp = (*this)[j];
        const int count = sp->countTaxa();
        // A split needs chosen taxa on both sides, so there can be one row for the stored side and
        // one for its complement. Each holds y<j> at 0 until a taxon of that side is chosen, and
        // the maximisation lifts y<j> for a positive weight once both allow it.
        for (bool inside : {true, false}) {
            bool has_initial = false;
            for (int t : initialset)
                if (sp->containTaxon(t) == inside)
                    has_initial = true;
            // A row that can never bind is dropped. An initial taxon on the side is fixed at 1 and
            // satisfies it. Otherwise size decides: with 10 taxa and k = 4, a stored side of 3 can
            // be missed by the set and needs its row, but the other side cannot, since 4 taxa do
            // not fit into 3.
            if (has_initial || !(budget || (inside ? count <= ntaxa - total_size : count >= total_size)))
                continue;
            out << "y" << j;
            for (int t = 0; t < ntaxa; t++)
                if (sp->containTaxon(t) == inside)
                    out << " -x" << t;
            out << " <= 0" << std::endl;
        }
    }
}

void PDNetwork::lpSplitConstraint_RS(std::ostream &out, Params &, IntVector &y_value, IntVector &count1,
                                     IntVector &count2, int total_size) {
    const int nareas = static_cast<int>(area_members.size());
    const bool budget = zurBlock->budget_constrained;
    for (int j = 0; j < getNSplits(); j++) {
        if (y_value[j] != -1)
            continue;
        // Copies are used because the complement is needed as well and the stored split must keep
        // its side.
        Split side(*(*this)[j]), other(*(*this)[j]);
        other.invert();
        const Split *sides[2] = {&side, &other};
        const int counts[2] = {count1[j], count2[j]};
        for (int s = 0; s < 2; s++) {
            // A side touched by all areas needs no row, and in a size run neither does one that k
            // areas cannot miss: with 6 areas and k = 4, a side touched by 2 gets a row and one
            // touched by 3 does not. A total_size of 0, as transformMinK_Area2 passes, keeps the
            // rows for all sides that some area fails to touch.
            if (!(counts[s] < nareas && (budget || counts[s] <= nareas - total_size)))
                continue;
            out << "y" << j;
            for (int a = 0; a < nareas; a++)
                if (area_members[a]->overlap(*sides[s]))
                    out << " -x" << a;
            out << " <= 0" << std::endl;
        }
    }
}

void PDNetwork::lpMinSDConstraint(std::ostream &out, Params &, IntVector &y_value, double pd_proportion) {
    const double total = calcWeight();
    // The floor is capped at the full total, and EPS is taken off so that a set meeting it exactly
    // is not lost to rounding. Always-counted splits move to the right-hand side: for a total of
    // 50, a share of 0.8 and constants weighing 12, the variable part must reach about 28.
    // Never-counted splits stay in the total, so a share the areas cannot reach has no solution.
    double rhs = std::min(total, total * pd_proportion) - EPS;
    for (int j = 0; j < getNSplits(); j++) {
        if (y_value[j] == -1)
            out << " +" << (*this)[j]->getWeight() << " y" << j;
        else if (y_value[j] >= 2)
            out << " +" << (*this)[j]->getWeight() << " x" << y_value[j] - 2;
        else if (y_value[j] == 1)
            rhs -= (*this)[j]->getWeight();
    }
    // Six digits would print 27.999999 as 28 and so wipe out the EPS allowance. The usual
    // precision is put back for the sections that follow.
    out << " >= " << std::setprecision(12) << rhs << std::setprecision(6) << std::endl;
}

void PDNetwork::lpInitialArea(std::ostream &out, Params &params) {
    // The first initial taxon is the root in a rooted run. findPDArea_LP adds it to each area it
    // loads, so it needs no row of its own.
    const size_t first = (params.root || params.is_rooted) ? 1 : 0;
    for (size_t i = first; i < initialset.size(); i++) {
        const int taxon = initialset[i];
        out << "1 <= ";
        bool any = false;
        for (size_t a = 0; a < area_members.size(); a++)
            if (area_members[a]->containTaxon(taxon)) {
                out << " +x" << a;
                any = true;
            }
        out << std::endl;
        // Without an area for the taxon the row has no variable and could not be met, so the
        // problem is reported by the taxon's name instead of as a solver failure.
        if (!any)
            outError(std::string("No area contains taxon ") + taxa->GetTaxonLabel(taxon));
    }
}

void PDNetwork::lpBoundaryLinks(std::ostream &out, Params &params) {
    // These rows belong to the linear form of the pair terms. In the other format lpObjectiveMinK
    // writes the product of the two x variables directly.
    if (!boundary_pairs(*this, params) || params.gurobi_format)
        return;
    const int nareas = static_cast<int>(area_members.size());
    for (int i = 0; i < nareas - 1; i++)
        for (int j = i + 1; j < nareas; j++)
            if (areasBoundary[i * nareas + j] > 0) {
                // The two rows let y<i>_<j> reach 1 only when both areas are chosen. No row has to
                // push it up, because with a positive modifier a larger value lowers the cost.
                out << "x" << i << " - y" << i << "_" << j << " >= 0" << std::endl;
                out << "x" << j << " - y" << i << "_" << j << " >= 0" << std::endl;
            }
}

void PDNetwork::lpVariableBound(std::ostream &out, Params &params, Split &included_vars, IntVector &y_value) {
    out << "Bounds" << std::endl;
    // The size of included_vars sets how many x variables are declared, so callers must build it
    // with the number of taxa or areas, not with the number of members.
    const int nvars = included_vars.getNTaxa();
    for (int i = 0; i < nvars; i++) {
        if (included_vars.containTaxon(i))
            out << "x" << i << " = 1" << std::endl;
        else
            out << "0 <= x" << i << " <= 1" << std::endl;
    }
    // An empty y_value, as the coverage programme passes, yields no split variables here.
    for (size_t j = 0; j < y_value.size(); j++)
        if (y_value[j] == -1)
            out << "0 <= y" << j << " <= 1" << std::endl;
    if (boundary_pairs(*this, params) && !params.gurobi_format && nvars > 1)
        for (int i = 0; i < nvars - 1; i++)
            for (int j = i + 1; j < nvars; j++)
                if (areasBoundary[i * nvars + j] > 0)
                    out << "0 <= y" << i << "_" << j << " <= 1" << std::endl;
}

void PDNetwork::lpVariableBinary(std::ostream &out, Params &, Split &included_vars) {
    const int nvars = isPDArea() ? setsBlock->getNSets() : getNTaxa();
    // The section header goes out with the first free variable, so when all variables are fixed no
    // empty section is written. Only x variables are declared: once they are whole numbers, the
    // rows and bounds let a split's y settle at 0 or 1 without a declaration.
    bool first = true;
    for (int i = 0; i < nvars; i++) {
        if (included_vars.containTaxon(i))
            continue;
        out << (first ? "Binary\n" : " ") << "x" << i;
        first = false;
    }
    if (!first)
        out << std::endl;
}

void PDNetwork::lpVariableBinary(const char *outfile, Params &params, Split &included_vars) {
    std::ofstream out;
    // Appending relies on the file being complete and ending with its bounds, since the 0/1
    // section has to come after them.
    open_output_stream(out, outfile, std::ios::app);
    if (!out)
        outError("Cannot write to file ", outfile);
    lpVariableBinary(out, params, included_vars);
    // Buffered text may reach the disk only on closing, so the state is tested after the close to
    // catch a late write failure.
    out.close();
    if (out.fail())
        outError("Cannot write to file ", outfile);
}

void PDNetwork::lpVariableBinary(const char *outfile, Params &params, IntVector &fixed) {
    // The ids must be the ones the programme already fixed at 1: initialset for taxa,
    // initial_area_ids for areas.
    Split included(isPDArea() ? setsBlock->getNSets() : getNTaxa());
    for (int id : fixed)
        included.addTaxon(id);
    lpVariableBinary(outfile, params, included);
}

// ----- programmes

void PDNetwork::transformLP2(Params &params, const char *outfile, int total_size, bool make_bin) {
    IntVector y_value;
    // The roles come first because all sections share them. A split treated as a variable in the
    // objective but as a constant in the rows or bounds would give a programme that answers
    // another question.
    checkYValue(total_size, y_value);
    Split included(getNTaxa());
    for (int t : initialset)
        included.addTaxon(t);
    writeChecked(outfile, [&](std::ostream &out) {
        lpObjectiveMaxSD(out, params, y_value);
        lpSplitConstraint_TS(out, params, y_value, total_size);
        lpK_BudgetConstraint(out, params, total_size);
        lpVariableBound(out, params, included, y_value);
        if (make_bin)
            lpVariableBinary(out, params, included);
    });
}

void PDNetwork::transformLP_Area2(Params &params, const char *outfile, int total_size, bool make_bin) {
    IntVector y_value, count1, count2;
    checkYValue_Area(total_size, y_value, count1, count2);
    Split included(static_cast<int>(area_members.size()));
    for (int a : initial_area_ids)
        included.addTaxon(a);
    writeChecked(outfile, [&](std::ostream &out) {
        lpObjectiveMaxSD(out, params, y_value);
        lpSplitConstraint_RS(out, params, y_value, count1, count2, total_size);
        // Initial taxa are enforced through areas: at least one area holding each of them has to
        // be chosen, while initial areas are fixed at 1 by the bounds.
        lpInitialArea(out, params);
        lpK_BudgetConstraint(out, params, total_size);
        lpBoundaryLinks(out, params);
        lpVariableBound(out, params, included, y_value);
        if (make_bin)
            lpVariableBinary(out, params, included);
    });
}

void PDNetwork::transformMinK_Area2(Params &params, const char *outfile, double pd_proportion, bool make_bin) {
    IntVector y_value, count1, count2;
    // The number of areas is the unknown here, so 0 is passed as the size. Then d equals the
    // number of areas, no count can exceed it, and the roles that rely on a fixed k never arise.
    // Only the roles 0, 1 and -1 remain.
    checkYValue_Area(0, y_value, count1, count2);
    Split included(static_cast<int>(area_members.size()));
    for (int a : initial_area_ids)
        included.addTaxon(a);
    writeChecked(outfile, [&](std::ostream &out) {
        lpObjectiveMinK(out, params);
        lpMinSDConstraint(out, params, y_value, pd_proportion);
        lpSplitConstraint_RS(out, params, y_value, count1, count2, 0);
        lpInitialArea(out, params);
        lpBoundaryLinks(out, params);
        lpVariableBound(out, params, included, y_value);
        if (make_bin)
            lpVariableBinary(out, params, included);
    });
}

void PDNetwork::transformLP_Area_Coverage(const char *outfile, Params &params, Split &included_area) {
    const int ntaxa = getNTaxa();
    Split covered(ntaxa);
    // included_area is also a result: the caller reuses it as the set of fixed variables when it
    // appends the 0/1 declarations. Taxa of the initial areas are already covered and get no row.
    for (int a : initial_area_ids) {
        included_area.addTaxon(a);
        covered += *area_members[a];
    }
    for (int t = 0; t < ntaxa; t++) {
        int area;
        // If a single area holds the taxon, every cover must contain that area, so it is fixed at
        // 1, which leaves the solver less to decide. Only this taxon is marked as covered. Rows
        // for the area's other taxa may still be written, and the fixed variable satisfies them.
        if (isUniquelyCovered(t, area)) {
            included_area.addTaxon(area);
            covered.addTaxon(t);
            if (verbose_mode > VB_MIN)
                std::cout << "Taxon " << taxa->GetTaxonLabel(t) << " is uniquely covered by "
                          << setsBlock->getSet(area)->name << std::endl;
        }
    }
    IntVector no_roles;
    writeChecked(outfile, [&](std::ostream &out) {
        lpObjectiveMinK(out, params);
        for (int t = 0; t < ntaxa; t++) {
            if (covered.containTaxon(t))
                continue;
            bool any = false;
            for (size_t a = 0; a < area_members.size(); a++)
                if (area_members[a]->containTaxon(t)) {
                    out << " +x" << a;
                    any = true;
                }
            // A taxon found in no area gets no row. It would otherwise leave the whole programme
            // without a solution, so the cover is one of all taxa that can be covered.
            if (any)
                out << " >= 1" << std::endl;
        }
        lpBoundaryLinks(out, params);
        lpVariableBound(out, params, included_area, no_roles);
    });
}

void PDNetwork::transformEcoLP(Params &params, const char *outfile, int total_size) {
    IntVector y_value(getNSplits(), -1);
    writeChecked(outfile, [&](std::ostream &out) {
        lpObjectiveMaxSD(out, params, y_value);
        lpSplitConstraint_TS(out, params, y_value, total_size);
    });
}

// ----- drivers

void PDNetwork::findPD_LP(Params &params, SplitSetList &taxa_set) {
    // A solve yields one optimal set, so ties cannot be listed.
    if (params.find_all)
        outError("Current linear programming does not support multiple optimal sets!");
    const bool budget = zurBlock->budget_constrained;
    const int low = budget ? params.min_budget : params.min_size;
    const int high = budget ? params.budget : params.sub_size;
    // A step of at least 1 keeps the division below defined and the loop moving.
    const int step = std::max(1, budget ? params.step_budget : params.step_size);
    // The size matches the number of passes of the loop: from 4 to 11 in steps of 3 gives 7 / 3 +
    // 1 = 3 entries, for 4, 7 and 10.
    taxa_set.resize((high - low) / step + 1);
    const std::string filename = lp_file(params);
    const int ntaxa = getNTaxa();
    DoubleVector values;
    std::cout << (budget ? "running budget = " : "running k = ");
    for (int v = low, index = 0; v <= high; v += step, index++) {
        double score;
        solve_programme(
            params, filename, ntaxa, LpKind::TAXA, convertIntToString(v), score, values,
            [&](bool bin) { transformLP2(params, filename.c_str(), v, bin); },
            [&] { lpVariableBinary(filename.c_str(), params, initialset); });
        Split *set = new Split(ntaxa, score);
        for (int t = 0; t < ntaxa; t++)
            if (chosen(values[t]))
                set->addTaxon(t);
        // The roles assumed exactly k members, so a smaller answer is filled up before it is
        // scored. A budget run is not filled, as an extra member could break the budget.
        if (!budget)
            fill_up_to(*set, v);
        // Replaces the solver's objective value, which lacks the constant splits, with the set's
        // diversity.
        calcPD(*set);
        taxa_set[index].push_back(set);
    }
    std::cout << std::endl;
}

int PDNetwork::findMinAreas(Params &params, Split &area_id) {
    const int nareas = static_cast<int>(area_members.size());
    const std::string filename = lp_file(params);
    area_id.setNTaxa(nareas);
    Split fixed(nareas);
    DoubleVector values;
    double score;
    // The user's setting is kept and put back after the solve, because later programmes read it
    // from the same params.
    const bool bin_setting = params.binary_programming;
    // the cover is always relaxed first
    params.binary_programming = false;
    // The writer ignores its flag, as the coverage file is written without 0/1 declarations. They
    // can come only from the append step, which needs `fixed` as the writer filled it. That is why
    // this solve has to take the relaxed path.
    solve_programme(
        params, filename, nareas, LpKind::AREA_COVER, "cover", score, values,
        [&](bool) {
            fixed.setNTaxa(nareas);
            transformLP_Area_Coverage(filename.c_str(), params, fixed);
        },
        [&] { lpVariableBinary(filename.c_str(), params, fixed); });
    params.binary_programming = bin_setting;
    std::cout << std::endl;
    for (int a = 0; a < nareas; a++)
        if (chosen(values[a]))
            area_id.addTaxon(a);
    // The cost is in the unit of the question, a budget sum or a number of areas, so the caller
    // can compare it directly with its upper limit.
    const int cost = zurBlock->budget_constrained ? calcCost(area_id) : area_id.countTaxa();
    // The first line holds the number of areas, the cost, the boundary and the boundary modifier.
    // The names of the chosen areas follow, one per line.
    writeChecked(std::string(params.out_prefix) + ".cover", [&](std::ostream &out) {
        out << area_id.countTaxa() << " " << cost << " " << computeBoundary(area_id) << " " << params.boundary_modifier
            << std::endl;
        for (int a = 0; a < nareas; a++)
            if (area_id.containTaxon(a))
                out << setsBlock->getSet(a)->name << std::endl;
    });
    return cost;
}

double PDNetwork::findMinKArea_LP(Params &params, const char *filename, double pd_proportion, Split &area) {
    const int nareas = static_cast<int>(area_members.size());
    DoubleVector values;
    double score;
    std::ostringstream label;
    label << pd_proportion;
    solve_programme(
        params, filename, nareas, LpKind::AREA_SHARE, label.str(), score, values,
        [&](bool bin) { transformMinK_Area2(params, filename, pd_proportion, bin); },
        [&] { lpVariableBinary(filename, params, initial_area_ids); });
    area.setNTaxa(nareas);
    for (int a = 0; a < nareas; a++)
        if (chosen(values[a]))
            area.addTaxon(a);
    // The solver minimised cost, so its score is not a diversity. The set's weight is computed
    // here from the chosen areas.
    calcPDArea(area);
    std::cout << " score: " << area.getWeight();
    return zurBlock->budget_constrained ? calcCost(area) : area.countTaxa();
}

void PDNetwork::computeFeasibleBudget(Params &params, IntVector &ok_budget) {
    if (!zurBlock->budget_constrained) {
        // Any number of areas counts as reachable, so a size run solves each k on its own.
        ok_budget.assign(params.sub_size + 1, 1);
        return;
    }
    std::cout << "Computing feasible budget values..." << std::endl;
    std::set<int> costs;
    for (double cost : zurBlock->costs) {
        // Budget values index a table, so a fractional cost cannot be handled here.
        if (cost != std::round(cost))
            outError("Non integer cost detected.");
        // Zero costs add nothing to a sum. Equal costs collapse in the set, since only the
        // distinct values matter for which sums arise.
        if (cost != 0)
            costs.insert(static_cast<int>(std::round(cost)));
    }
    if (costs.empty())
        outError("All costs are zero! Please check the input budget file.");
    const int budget = std::max(0, params.budget);
    // With a cost of 1 the table treats all sums as reachable and needs no search.
    if (costs.count(1)) {
        ok_budget.assign(budget + 1, 1);
    } else {
        ok_budget.assign(budget + 1, 0);
        for (int c : costs)
            if (c > 0 && c <= budget)
                ok_budget[c] = 1;
        // Values rise, so sums found earlier feed later ones: costs 3 and 5 with a budget of 10
        // mark 3, 5, 6, 8, 9 and 10. A cost may be used more often than areas have it, so a marked
        // value may be out of reach in fact. That costs one more solve but does not skip a needed
        // one.
        for (int v = 0; v <= budget; v++)
            for (int c : costs)
                if (c > 0 && c <= v && ok_budget[v - c])
                    ok_budget[v] = 1;
    }
    if (verbose_mode > VB_MIN) {
        std::cout << "Feasible budgets:";
        for (int v = 0; v <= budget; v++)
            if (ok_budget[v])
                std::cout << " " << v;
        std::cout << std::endl;
    }
}

void PDNetwork::findPDArea_LP(Params &params, SplitSetList &areas_set) {
    if (params.find_all)
        outError("Current linear programming does not support multiple optimal sets!");
    // Three questions share this method. A pd_proportion of 0 asks for the best areas per k or
    // budget, another share asks for the cheapest areas that reach it, and the pair pd_proportion
    // 1 with min_proportion 0 asks for the cover alone.
    const bool budget = zurBlock->budget_constrained;
    const int nareas = setsBlock->getNSets();
    Split cover;
    bool have_cover = false;
    int cover_cost = 0;
    if (area_members.empty()) {
        PDRelatedMeasures scores;
        computePD(params, area_members, scores);
        // The root joins each area before any programme is written, so that the coverage rows, the
        // split counts and the scores all see it as present.
        if (params.root || params.is_rooted) {
            ASSERT(!initialset.empty());
            for (Split *area : area_members)
                area->addTaxon(initialset[0]);
        }
        checkAreaCoverage();
        cover_cost = findMinAreas(params, cover);
        have_cover = true;
        calcPDArea(cover);
        std::cout << "We found "
                  << (budget ? "a budget of " + convertIntToString(cover_cost) + " is enough"
                             : "a number of " + convertIntToString(cover_cost) + " areas are enough")
                  << " to cover all feasible taxa" << std::endl;
        // The cover already holds all taxa the areas can supply, so values beyond its cost add
        // nothing. The lower end is pulled down too, to keep the range valid: a cover costing 12
        // turns the range 15 to 20 into the single value 12.
        if (budget && cover_cost < params.budget) {
            params.budget = cover_cost;
            if (params.min_budget > cover_cost)
                params.min_budget = cover_cost;
            std::cout << "budget is therefore set to a maximum of " << cover_cost << std::endl;
        } else if (!budget && cover_cost < params.sub_size) {
            params.sub_size = cover_cost;
            if (params.min_size > cover_cost)
                params.min_size = cover_cost;
            std::cout << "k is therefore set to a maximum of " << cover_cost << std::endl;
        }
    }
    const std::string filename = lp_file(params);
    if (params.pd_proportion != 1 || params.min_proportion != 0) {
        if (params.pd_proportion == 0) {
            const int low = budget ? params.min_budget : params.min_size;
            const int high = budget ? params.budget : params.sub_size;
            const int step = std::max(1, budget ? params.step_budget : params.step_size);
            areas_set.resize((high - low) / step + 1);
            IntVector feasible;
            computeFeasibleBudget(params, feasible);
            time_t last_report = time(nullptr);
            std::cout << (budget ? "running budget = " : "running k = ");
            DoubleVector values;
            // A value that no sum of costs reaches is answered by the largest one below it that
            // is reached: every set costing at most v costs at most that much.
            std::map<int, const Split *> by_reached;
            for (int v = low, index = 0; v <= high; v += step, index++) {
                // A negative budget leaves its entry empty, while the index still moves on so that
                // later entries keep their place.
                if (v < 0)
                    continue;
                // Walks down to the nearest marked value. With costs 3 and 5, a budget of 7 falls
                // to 6. Budgets below the smallest cost end at -1, which then serves as their
                // common key in the map.
                int reached = std::min(v, static_cast<int>(feasible.size()) - 1);
                while (reached >= 0 && !feasible[reached])
                    reached--;
                if (reached != v && by_reached.count(reached)) {
                    // The entry gets a copy, so no two entries of the list share one set object.
                    areas_set[index].push_back(new Split(*by_reached[reached]));
                    continue;
                }
                double score;
                solve_programme(
                    params, filename, nareas, budget ? LpKind::AREA_BUDGET : LpKind::AREA_SIZE, convertIntToString(v),
                    score, values,
                    [&](bool bin) { transformLP_Area2(params, filename.c_str(), v, bin); },
                    [&] { lpVariableBinary(filename.c_str(), params, initial_area_ids); });
                Split *set = new Split(nareas, score);
                for (int a = 0; a < nareas; a++)
                    if (chosen(values[a]))
                        set->addTaxon(a);
                if (!budget)
                    fill_up_to(*set, v);
                calcPDArea(*set);
                areas_set[index].push_back(set);
                // Stored under the reached value, not v: if 7 is solved first and falls to 6, its
                // answer is kept under 6.
                by_reached[reached] = set;
                // The test runs after a solve, so a report appears at the earliest ten seconds
                // after the last one. Entries for values not yet solved are still empty then.
                if (time(nullptr) - last_report > 10) {
                    // long runs write what they have so far
                    PDRelatedMeasures fresh;
                    PDRunInfo info;
                    info.detected_mode = RUN_LINEAR_PROGRAM;
                    printOutputSetScore(params, areas_set);
                    summarizeSplit(params, *this, areas_set, fresh, info, false);
                    last_report = time(nullptr);
                }
            }
            std::cout << std::endl;
        } else {
            // Without a lower end the sweep shrinks to the one requested share.
            if (params.min_proportion == 0)
                params.min_proportion = params.pd_proportion;
            const double step = params.step_proportion > 0 ? params.step_proportion : 0.01;
            std::cout << "running p = ";
            // Rounding guards against a quotient that falls just short of a whole number. From 0.5
            // to 0.9 in steps of 0.1 it gives 4, plus 1 for the starting value, so 5 entries.
            areas_set.resize(static_cast<size_t>(std::round((params.pd_proportion - params.min_proportion) / step)) + 1);
            size_t index = 0;
            // Repeated addition lets p drift. EPS keeps the last share from being dropped when p
            // lands slightly above the end, and the index test keeps the loop inside the list.
            for (double p = params.min_proportion; p <= params.pd_proportion + EPS && index < areas_set.size();
                 p += step, index++) {
                Split *set = new Split(nareas);
                if (p < 1)
                    findMinKArea_LP(params, filename.c_str(), p, *set);
                else
                    *set = cover;
                areas_set[index].push_back(set);
            }
            std::cout << std::endl;
        }
        return;
    }
    // When the areas were already loaded on entry the cover has not been computed yet, so it is
    // found and scored here.
    if (!have_cover) {
        cover_cost = findMinAreas(params, cover);
        calcPDArea(cover);
    }
    areas_set.resize(1);
    areas_set[0].removeAll();
    Split *set = new Split(cover.getNTaxa());
    *set = cover;
    areas_set[0].push_back(set);
    // Both ends of the range become the cover's cost, so the range describes exactly the one entry
    // in the list.
    if (budget)
        params.budget = params.min_budget = cover_cost;
    else
        params.sub_size = params.min_size = cover_cost;
}
