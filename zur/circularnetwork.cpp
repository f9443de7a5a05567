/*
 * Finds the taxon sets of greatest diversity for a range of sizes or budgets when the splits are
 * intervals of a circular order. A set's score is half the length of the tour through its taxa in
 * that order, so the best set is a longest closed path over positions. For a given start position
 * a table of longest paths is filled, scores are read from it by closing the path, and the sets
 * are rebuilt by walking back from the end. Distances, costs and tables must share one taxon
 * order. Networks that do not qualify go to PDNetwork::findPD.
 */
#include "zur/circularnetwork.h"

#include <algorithm>
#include <iostream>

#include "utils/tools.h"
#include "tree/plain/msplitsblock.h"
#include "tree/plain/mzurblock.h"
#include "zur/pdscore.h"

namespace {

// Cells that no admissible path reaches; every maximum search starts from it.
const double UNREACHABLE = -2147483648.0;
// The score of a start position that opens no pair.
const double NO_PAIR = -1073741824.0;

// Drops the fraction toward zero, 2.7 to 2 and -2.7 to -2, because budgets index table cells.
int trunc_int(double x) { return static_cast<int>(x); }

template <class Cell>
void report_table(std::ostream &out, std::vector<std::vector<Cell>> &mat) {
    for (size_t i = 0; i < mat.size(); i++) {
        for (size_t j = 0; j < mat[i].size(); j++) {
            if (mat[i][j] == 0) {
                out << " - &  ";
            } else {
                out << mat[i][j];
                if (j + 1 < mat[i].size())
                    out << " & ";
            }
        }
        if (i + 1 < mat.size())
            out << " \\\\";
        out << std::endl;
    }
}

// Keeps the better of a list and the sets a start position offers: replaces on a greater score,
// appends on an equal one when every optimal set is wanted. An empty list takes any score, so
// that a size or budget never ends without a set.
template <class Build>
void offer(SplitSet &target, double score, bool find_all, Build build) {
    // The build step appends to target itself, so the old sets have to go first. Without find_all
    // a tie changes nothing, and the earlier start position keeps its set.
    if (target.empty() || pd_score_exceeds(score, target.getWeight())) {
        target.removeAll();
        build();
    } else if (find_all && pd_score_ties(score, target.getWeight())) {
        build();
    }
}

} // namespace

void reportMyMat(std::ostream &out, DoubleMatrix &mat) { report_table(out, mat); }
void reportMyMat(std::ostream &out, IntMatrix &mat) { report_table(out, mat); }

// Turns the cycle so that root_id stands first: 4 2 7 1 with root 7 becomes 7 1 4 2. root_id must
// occur in origin_order, and the two vectors must be distinct objects because one is read while
// the other is written.
void rotateTaxaOrder(IntVector &origin_order, IntVector &new_order, int root_id) {
    const int ntaxa = static_cast<int>(origin_order.size());
    int id = 0;
    while (id < ntaxa && origin_order[id] != root_id)
        id++;
    ASSERT(id < ntaxa);
    new_order.resize(ntaxa);
    for (int j = 0; j < ntaxa; j++)
        new_order[j] = origin_order[(id + j) % ntaxa];
}

double CircularNetwork::costAt(IntVector &taxa_order, int pos) { return zurBlock->getCost(taxa_order[pos]); }

// Walks once round the cycle, including the step from last to first, and counts where membership
// switches. On the cycle 0 1 2 3 the split {1, 2} switches twice and passes, while {0, 2} switches
// four times and fails. A cycle with fewer entries than there are taxa fails at once.
bool CircularNetwork::splitsFitCycle() {
    const IntVector &cycle = splitsBlock->cycle;
    const int ntaxa = getNTaxa();
    if (static_cast<int>(cycle.size()) < ntaxa)
        return false;
    for (Split *sp : *this) {
        // an interval of the cycle, or the complement of one, changes side at most twice
        int changes = 0;
        for (int i = 0; i < ntaxa; i++)
            if (sp->containTaxon(cycle[i]) != sp->containTaxon(cycle[(i + 1) % ntaxa]))
                changes++;
        if (changes > 2)
            return false;
    }
    return true;
}

// Chooses between the dynamic programme and the general search. An area problem, a missing or
// empty cycle, or a run mode asking for greedy, exhaustive or linear-programme search goes to the
// base class.
void CircularNetwork::findPD(Params &params, SplitSetList &taxa_set, IntVector &taxa_order) {
    const bool dynamic = splitsBlock && !splitsBlock->cycle.empty() && params.run_mode != RUN_GREEDY &&
                         params.run_mode != RUN_EXHAUSTIVE && params.run_mode != RUN_LINEAR_PROGRAM && !isPDArea();
    if (!dynamic) {
        PDNetwork::findPD(params, taxa_set, taxa_order);
        return;
    }
    if (!splitsFitCycle()) {
        // the tour argument holds only for splits that are intervals of the cycle
        outWarning("Some splits are not intervals of the circular ordering; the network is searched as a "
                   "general split network");
        PDNetwork::findPD(params, taxa_set, taxa_order);
        return;
    }
    enterFindPD(params);
    detected_mode = RUN_DYNAMIC;
    // Only the first initial taxon serves as root; -1 stands for an unrooted search.
    const int root = initialset.empty() ? -1 : initialset[0];
    if (zurBlock->budget_constrained) {
        taxa_set.resize(params.budget - params.min_budget + 1);
        std::cout << std::endl << "Dynamic programming on circular split network..." << std::endl;
        if (root < 0)
            findCircularPDBudget(params, taxa_set, taxa_order);
        else
            findCircularRootedPDBudget(params, taxa_set, taxa_order, root);
        // Has to follow the search: a set put in earlier would compete in offer, and the rooted
        // search would append its own sets beside it.
        fillBudgetsWithoutPair(params, taxa_set, taxa_order);
    } else {
        taxa_set.resize(params.sub_size - params.min_size + 1);
        std::cout << std::endl << "Dynamic programming on circular split network..." << std::endl;
        if (root < 0)
            findCircularPD(params, taxa_set, taxa_order);
        else
            findCircularRootedPD(params, taxa_set, taxa_order, root);
    }
    leaveFindPD(taxa_set);
}

// ----- by size

void CircularNetwork::computePDInfo(int max_k, DoubleMatrix &table, DoubleMatrix &dist, int root) {
    // table[m][i] becomes the length of the longest path from root to i with exactly m stops
    // between them, in rising order. Size k therefore reads row k - 2, its other two taxa being
    // root and i. The table is reused for the next start; columns up to root may keep old values,
    // but they are not read.
    const int ntaxa = getNTaxa();
    table.resize(max_k - 1);
    for (DoubleVector &row : table) {
        row.resize(ntaxa);
        for (int i = root + 1; i < ntaxa; i++)
            row[i] = UNREACHABLE;
    }
    for (int i = root + 1; i < ntaxa; i++) {
        const int len = i - root;
        table[0][i] = dist[root][i];
        // Only len - 1 positions lie between root and i, which caps m, and j begins at root + m
        // because m - 1 stops must fit before it. With root 0 and i = 3, m = 1 tries j = 1 and 2,
        // and m = 2 tries only j = 2. Rising i ensures that column j is finished.
        for (int m = 1; m <= std::min(max_k - 2, len - 1); m++)
            for (int j = root + m; j < i; j++)
                table[m][i] = std::max(table[m][i], table[m - 1][j] + dist[i][j]);
    }
}

// Row 0 holds the direct distance to root, so adding it closes the path into a tour. The tour
// crosses a split that divides the set twice, hence the half: for size 2 it goes there and back,
// and the score is the plain distance.
double CircularNetwork::computePDScore(int sub_size, DoubleMatrix &table, int root) {
    const int ntaxa = getNTaxa();
    if (root + 1 >= ntaxa)
        return NO_PAIR;
    double best = UNREACHABLE;
    for (int i = root + 1; i < ntaxa; i++)
        best = std::max(best, table[sub_size - 2][i] + table[0][i]);
    return best / 2;
}

// Repeats the search of computePDScore, this time keeping the end position, then rebuilds the path
// from there towards root. No predecessors are stored; each is found again by maximising the same
// sum as in computePDInfo. The weight given to a set is the half tour, the scale on which offer
// compares.
void CircularNetwork::constructPD(int sub_size, bool find_all, int pd_limit, DoubleMatrix &table, DoubleMatrix &dist,
                                  SplitSet &pd_set, IntVector &taxa_order, int root) {
    const int ntaxa = getNTaxa();
    double best = UNREACHABLE;
    int end = -1;
    for (int i = root + 1; i < ntaxa; i++) {
        const double value = table[sub_size - 2][i] + table[0][i];
        if (value > UNREACHABLE && (end < 0 || pd_score_exceeds(value, best))) {
            best = value;
            end = i;
        }
    }
    if (end < 0)
        return;
    IntVector ends{end};
    if (find_all)
        for (int i = end + 1; i < ntaxa; i++)
            if (pd_score_ties(table[sub_size - 2][i] + table[0][i], best))
                ends.push_back(i);
    for (int x : ends) {
        Split *set = new Split(ntaxa, best / 2);
        set->addTaxon(taxa_order[root]);
        set->addTaxon(taxa_order[x]);
        if (find_all) {
            constructPD(sub_size - 2, x, pd_limit, set, table, dist, pd_set, taxa_order, root);
            continue;
        }
        int last = x;
        // Row sub_size - 3 yields the stop before the end and row 0 the one nearest root: size 4
        // reads rows 1 and 0 and adds two taxa to root and x.
        for (int m = sub_size - 3; m >= 0; m--) {
            int pick = -1;
            double pick_value = UNREACHABLE;
            for (int j = root + 1; j < last; j++)
                if (pick < 0 || pd_score_exceeds(table[m][j] + dist[last][j], pick_value)) {
                    pick_value = table[m][j] + dist[last][j];
                    pick = j;
                }
            set->addTaxon(taxa_order[pick]);
            last = pick;
        }
        pd_set.push_back(set);
    }
}

// Follows ties instead of a single path. rows is the number of taxa still to add before end_pos.
// This call goes on with the first best predecessor e and recurses on a copy for later ones that
// tie. It takes over pd_set and appends it when complete.
void CircularNetwork::constructPD(int rows, int end_pos, int pd_limit, Split *pd_set, DoubleMatrix &table,
                                  DoubleMatrix &dist, SplitSet &pd_list, IntVector &taxa_order, int root) {
    int a = rows, last = end_pos;
    if (a > 0) {
        a--;
        for (;;) {
            int e = -1;
            double w = UNREACHABLE;
            for (int j = root + 1; j < last; j++)
                if (e < 0 || pd_score_exceeds(table[a][j] + dist[last][j], w)) {
                    w = table[a][j] + dist[last][j];
                    e = j;
                }
            for (int j = e + 1; j < last; j++) {
                // A negative pd_limit means no limit. Reaching it only stops new branches; sets
                // already under way are still completed and appended.
                if (pd_limit >= 0 && static_cast<int>(pd_list.size()) >= pd_limit)
                    break;
                if (pd_score_ties(table[a][j] + dist[last][j], w)) {
                    // Copied before e is added, so that the branch holds j in its place.
                    Split *copy = new Split(*pd_set);
                    copy->addTaxon(taxa_order[j]);
                    constructPD(a, j, pd_limit, copy, table, dist, pd_list, taxa_order, root);
                }
            }
            pd_set->addTaxon(taxa_order[e]);
            if (--a < 0)
                break;
            last = e;
        }
    }
    pd_list.push_back(pd_set);
}

// The start position is the lowest position in the set, so a set is met from one start only and
// cannot appear twice. Distances are computed once, but the table depends on root and is refilled
// for each start.
void CircularNetwork::findCircularPD(Params &params, SplitSetList &taxa_set, IntVector &taxa_order) {
    const int ntaxa = getNTaxa();
    if (ntaxa < params.min_size)
        return;
    DoubleMatrix dist, table;
    calcDistance(dist, taxa_order);
    for (int root = 0; root <= ntaxa - params.min_size; root++) {
        computePDInfo(params.sub_size, table, dist, root);
        // a start position opens sets only as large as the positions after it allow
        for (int k = params.min_size; k <= params.sub_size && root + k <= ntaxa; k++) {
            SplitSet &target = taxa_set[k - params.min_size];
            offer(target, computePDScore(k, table, root), params.find_all, [&] {
                constructPD(k, params.find_all, params.pd_limit, table, dist, target, taxa_order, root);
            });
        }
    }
}

// Rotation puts the root at position 0, so one table is enough and there are no other starts to
// compare through offer. Sizes above the number of taxa leave their lists empty.
void CircularNetwork::findCircularRootedPD(Params &params, SplitSetList &taxa_set, IntVector &taxa_order, int root) {
    const int ntaxa = getNTaxa();
    IntVector order;
    rotateTaxaOrder(taxa_order, order, root);
    DoubleMatrix dist, table;
    calcDistance(dist, order);
    computePDInfo(params.sub_size, table, dist, 0);
    for (int k = params.min_size; k <= params.sub_size && k <= ntaxa; k++)
        constructPD(k, params.find_all, params.pd_limit, table, dist, taxa_set[k - params.min_size], order, 0);
}

// ----- by budget

void CircularNetwork::calcMaxBudget(int budget, IntMatrix &max_b, IntVector &taxa_order) {
    // max_b[s][j] is the most that can usefully be spent strictly between s and j: the cost of the
    // whole stretch, capped by the budget, less both ends. Budget 10 and costs 3 4 2 5 give 0, 4
    // and 2 for s = 0. A negative value means that the budget does not cover the two ends.
    const int ntaxa = getNTaxa();
    max_b.assign(ntaxa - 1, IntVector(ntaxa, 0));
    for (int s = 0; s < ntaxa - 1; s++) {
        max_b[s][s] = std::min(budget, trunc_int(costAt(taxa_order, s)));
        for (int j = s + 1; j < ntaxa; j++)
            max_b[s][j] = std::min(budget, trunc_int(max_b[s][j - 1] + costAt(taxa_order, j)));
    }
    // A separate pass, because the running sums above need the unreduced value at j - 1.
    for (int s = 0; s < ntaxa - 1; s++)
        for (int j = s + 1; j < ntaxa; j++)
            max_b[s][j] = trunc_int(max_b[s][j] - (costAt(taxa_order, s) + costAt(taxa_order, j)));
}

// table[i][b] is the longest path from root to i found when b may be spent on the stops between;
// root and i are already paid for. An unaffordable end keeps an empty row, which is why max_b is
// tested before a row is read.
void CircularNetwork::computePDBudgetInfo(Params &, DoubleMatrix &table, IntMatrix &id, DoubleMatrix &dist,
                                          IntVector &taxa_order, IntMatrix &max_b, int root) {
    const int ntaxa = getNTaxa();
    // id records the chosen predecessor as its position plus 1, with 0 for none. It is only
    // printed; reconstruction does not use it.
    const bool trace = verbose_mode >= VB_DEBUG;
    table.assign(ntaxa, DoubleVector());
    if (trace)
        id.assign(ntaxa, IntVector());
    for (int i = root + 1; i < ntaxa; i++)
        if (max_b[root][i] >= 0) {
            table[i].assign(max_b[root][i] + 1, dist[root][i]);
            if (trace)
                id[i].assign(max_b[root][i] + 1, 0);
        }
    for (int i = root + 2; i < ntaxa; i++) {
        if (max_b[root][i] < 0)
            continue;
        for (int j = root + 1; j < i; j++) {
            const int cj = trunc_int(costAt(taxa_order, j));
            if (cj > max_b[root][i] || max_b[root][j] < 0)
                continue;
            // What is left after paying for j is looked up in j's row, cut to that row's last
            // cell. With costs 3 4 2 5, root 0, i = 3 and b = 2, stop 1 is too dear and stop 2
            // leaves 0, giving table[2][0] + dist[3][2].
            for (int b = cj; b <= max_b[root][i]; b++) {
                const double u =
                    table[j][std::min(trunc_int(b - costAt(taxa_order, j)), max_b[root][j])] + dist[i][j];
                if (u > table[i][b]) {
                    table[i][b] = u;
                    if (trace)
                        id[i][b] = j + 1;
                }
            }
        }
    }
    if (trace) {
        reportMyMat(std::cout, table);
        reportMyMat(std::cout, id);
    }
}

// One table, filled for the largest budget, serves the smaller ones through its lower cells. Root
// and i are paid first: 10 with costs 3 and 5 leaves 2 for the stops, and a negative remainder
// rules the pair out.
double CircularNetwork::computePDBudgetScore(int budget, DoubleMatrix &table, DoubleMatrix &dist,
                                             IntVector &taxa_order, IntMatrix &max_b, int root) {
    const int ntaxa = getNTaxa();
    const int rest = trunc_int(budget - costAt(taxa_order, root));
    if (root + 1 >= ntaxa)
        return NO_PAIR;
    double best = UNREACHABLE;
    for (int i = root + 1; i < ntaxa; i++) {
        const int x = std::min(trunc_int(rest - costAt(taxa_order, i)), max_b[root][i]);
        if (x >= 0)
            best = std::max(best, table[i][x] + dist[root][i]);
    }
    return best / 2;
}

void CircularNetwork::constructPDBudget(int budget, bool find_all, DoubleMatrix &table, DoubleMatrix &dist,
                                        SplitSet &pd_set, IntVector &taxa_order, IntMatrix &max_b, int root) {
    const int ntaxa = getNTaxa();
    const int rest = trunc_int(budget - costAt(taxa_order, root));
    // max_b has no row for the last position, so this return must come before limit_at is used.
    if (root + 1 >= ntaxa)
        return;
    auto limit_at = [&](int i) { return std::min(trunc_int(rest - costAt(taxa_order, i)), max_b[root][i]); };
    double best = UNREACHABLE;
    int end = -1;
    for (int i = root + 1; i < ntaxa; i++) {
        const int x = limit_at(i);
        if (x >= 0 && (end < 0 || pd_score_exceeds(table[i][x] + dist[root][i], best))) {
            best = table[i][x] + dist[root][i];
            end = i;
        }
    }
    if (end < 0)
        return;
    IntVector ends{end};
    if (find_all)
        for (int i = end + 1; i < ntaxa; i++) {
            const int x = limit_at(i);
            if (x >= 0 && pd_score_ties(table[i][x] + dist[root][i], best))
                ends.push_back(i);
        }
    for (int x : ends) {
        Split *set = new Split(ntaxa, best / 2);
        set->addTaxon(taxa_order[root]);
        set->addTaxon(taxa_order[x]);
        int a = limit_at(x);
        if (find_all) {
            constructPDBudget(a, x, set, table, dist, pd_set, taxa_order, max_b, root);
            continue;
        }
        // the cheapest budget that gives the same path keeps the set as cheap as its value allows
        while (a > 0 && pd_score_ties(table[x][a - 1], table[x][a]))
            a--;
        int last = x;
        // The walk ends when no affordable stop remains before last, not after a fixed count.
        // Costs 3 4 2 5 with budget 10 and end 3 leave 2: stop 2 is taken, 0 remains, stop 1 costs
        // 4, and the set is positions 0, 2 and 3.
        while (a >= 0 && root + 1 < last) {
            int pick = -1;
            double pick_value = UNREACHABLE;
            for (int j = root + 1; j < last; j++) {
                if (costAt(taxa_order, j) > a)
                    continue;
                const int y = std::min(trunc_int(a - costAt(taxa_order, j)), max_b[root][j]);
                if (y >= 0 && (pick < 0 || pd_score_exceeds(table[j][y] + dist[j][last], pick_value))) {
                    pick_value = table[j][y] + dist[j][last];
                    pick = j;
                }
            }
            if (pick < 0)
                break;
            set->addTaxon(taxa_order[pick]);
            a = std::min(trunc_int(a - costAt(taxa_order, pick)), max_b[root][pick]);
            last = pick;
        }
        pd_set.push_back(set);
    }
}

// The budget counterpart of the recursive constructPD. budget is what remains for stops before
// end_pos, with both ends paid, and the number of sets is not limited here.
void CircularNetwork::constructPDBudget(int budget, int end_pos, Split *pd_set, DoubleMatrix &table,
                                        DoubleMatrix &dist, SplitSet &pd_list, IntVector &taxa_order,
                                        IntMatrix &max_b, int root) {
    int a = budget, last = end_pos;
    while (a >= 0 && root + 1 < last) {
        int e = -1;
        double w = UNREACHABLE;
        // Tells whether stop j is affordable and sets y, the cell to read in its row. y must not
        // be used when the answer is false.
        auto value = [&](int j, int &y) {
            if (costAt(taxa_order, j) > a)
                return false;
            y = std::min(trunc_int(a - costAt(taxa_order, j)), max_b[root][j]);
            return y >= 0;
        };
        for (int j = root + 1; j < last; j++) {
            int y;
            if (value(j, y) && (e < 0 || pd_score_exceeds(table[j][y] + dist[j][last], w))) {
                w = table[j][y] + dist[j][last];
                e = j;
            }
        }
        if (e < 0)
            break;
        for (int j = e + 1; j < last; j++) {
            int y;
            if (value(j, y) && pd_score_ties(table[j][y] + dist[j][last], w)) {
                Split *copy = new Split(*pd_set);
                copy->addTaxon(taxa_order[j]);
                // The branch goes on with y, the money left after j, not with a.
                constructPDBudget(y, j, copy, table, dist, pd_list, taxa_order, max_b, root);
            }
        }
        pd_set->addTaxon(taxa_order[e]);
        a = std::min(trunc_int(a - costAt(taxa_order, e)), max_b[root][e]);
        last = e;
    }
    pd_list.push_back(pd_set);
}

void CircularNetwork::fillBudgetsWithoutPair(Params &params, SplitSetList &taxa_set, IntVector &taxa_order) {
    // the tables hold paths of two taxa or more: a budget that pays for no pair still has its set
    for (int b = params.min_budget; b <= params.budget; b++) {
        SplitSet &target = taxa_set[b - params.min_budget];
        if (target.empty())
            target.push_back(setWithinBudget(b, taxa_order));
    }
}

void CircularNetwork::findCircularPDBudget(Params &params, SplitSetList &taxa_set, IntVector &taxa_order) {
    const int ntaxa = getNTaxa();
    DoubleMatrix dist, table;
    IntMatrix max_b, id;
    calcDistance(dist, taxa_order);
    if (verbose_mode >= VB_DEBUG)
        reportMyMat(std::cout, dist);
    calcMaxBudget(params.budget, max_b, taxa_order);
    if (ntaxa <= 1)
        return;
    for (int root = 0; root < ntaxa - 1; root++) {
        computePDBudgetInfo(params, table, id, dist, taxa_order, max_b, root);
        for (int b = params.min_budget; b <= params.budget; b++) {
            const double score = computePDBudgetScore(b, table, dist, taxa_order, max_b, root);
            // The score is already halved, so a start that reached no pair returns UNREACHABLE / 2
            // and is compared with that bound.
            if (score <= UNREACHABLE / 2)
                continue;  // no pair of taxa fits this budget from this start
            SplitSet &target = taxa_set[b - params.min_budget];
            offer(target, score, params.find_all, [&] {
                constructPDBudget(b, params.find_all, table, dist, target, taxa_order, max_b, root);
            });
        }
    }
}

void CircularNetwork::findCircularRootedPDBudget(Params &params, SplitSetList &taxa_set, IntVector &taxa_order,
                                                 int root) {
    IntVector order;
    // Costs and distances below are both taken in the rotated order, because max_b and the table
    // share its positions. A budget too small for the root and a second taxon leaves its list
    // empty for fillBudgetsWithoutPair.
    rotateTaxaOrder(taxa_order, order, root);
    DoubleMatrix dist, table;
    IntMatrix max_b, id;
    calcDistance(dist, order);
    calcMaxBudget(params.budget, max_b, order);
    computePDBudgetInfo(params, table, id, dist, order, max_b, 0);
    for (int b = params.min_budget; b <= params.budget; b++) {
        SplitSet &target = taxa_set[b - params.min_budget];
        constructPDBudget(b, params.find_all, table, dist, target, order, max_b, 0);
        if (verbose_mode >= VB_MAX)
            std::cout << "budget " << b << ": " << target.size() << " set(s)" << std::endl;
    }
}
