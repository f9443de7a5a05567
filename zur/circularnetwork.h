// A split network whose splits fit one circular ordering of the taxa: the diversity of a set
// is then half the length of the closed tour through its taxa in that order, which a dynamic
// programme over the order maximises exactly, by set size or by budget.
#ifndef ZUR_CIRCULARNETWORK_H
#define ZUR_CIRCULARNETWORK_H

#include <ostream>
#include <vector>

#include "zur/pdnetwork.h"

typedef std::vector<std::vector<int>> IntMatrix;

class CircularNetwork : public PDNetwork {
public:
    CircularNetwork() : PDNetwork() {}
    explicit CircularNetwork(Params &params) : PDNetwork(params) {}

    // The dynamic programme when the network has a cycle its splits fit and the search is
    // neither greedy, exhaustive, a linear programme nor over areas; else the general search.
    void findPD(Params &params, SplitSetList &taxa_set, IntVector &taxa_order) override;

    // True when every split is one interval of the cycle.
    bool splitsFitCycle();

    void findCircularPD(Params &params, SplitSetList &taxa_set, IntVector &taxa_order);
    void findCircularRootedPD(Params &params, SplitSetList &taxa_set, IntVector &taxa_order, int root);
    // Gives every budget that no pair of taxa fits its best set (setWithinBudget).
    void fillBudgetsWithoutPair(Params &params, SplitSetList &taxa_set, IntVector &taxa_order);
    void findCircularPDBudget(Params &params, SplitSetList &taxa_set, IntVector &taxa_order);
    void findCircularRootedPDBudget(Params &params, SplitSetList &taxa_set, IntVector &taxa_order, int root);

    // ----- by size: F[m][i] is the longest increasing path from position r to i over m
    // intermediate positions
    void computePDInfo(int max_k, DoubleMatrix &table, DoubleMatrix &dist, int root);
    double computePDScore(int sub_size, DoubleMatrix &table, int root);
    void constructPD(int sub_size, bool find_all, int pd_limit, DoubleMatrix &table, DoubleMatrix &dist,
                     SplitSet &pd_set, IntVector &taxa_order, int root);
    void constructPD(int rows, int end_pos, int pd_limit, Split *pd_set, DoubleMatrix &table, DoubleMatrix &dist,
                     SplitSet &pd_list, IntVector &taxa_order, int root);

    // ----- by budget: L[s][j] the budget worth spending strictly between s and j, T[i][b] the
    // longest increasing path from r to i whose inner taxa cost at most b
    void calcMaxBudget(int budget, IntMatrix &max_b, IntVector &taxa_order);
    void computePDBudgetInfo(Params &params, DoubleMatrix &table, IntMatrix &id, DoubleMatrix &dist,
                             IntVector &taxa_order, IntMatrix &max_b, int root);
    double computePDBudgetScore(int budget, DoubleMatrix &table, DoubleMatrix &dist, IntVector &taxa_order,
                                IntMatrix &max_b, int root);
    void constructPDBudget(int budget, bool find_all, DoubleMatrix &table, DoubleMatrix &dist, SplitSet &pd_set,
                           IntVector &taxa_order, IntMatrix &max_b, int root);
    void constructPDBudget(int budget, int end_pos, Split *pd_set, DoubleMatrix &table, DoubleMatrix &dist,
                           SplitSet &pd_list, IntVector &taxa_order, IntMatrix &max_b, int root);

private:
    // Cost of the taxon at a position of the order.
    double costAt(IntVector &taxa_order, int pos);
};

// The order rotated so that the root taxon comes first.
void rotateTaxaOrder(IntVector &origin_order, IntVector &new_order, int root_id);

// A table in the layout of a typeset matrix: 0 as " - &  ", other cells separated by " & ".
void reportMyMat(std::ostream &out, DoubleMatrix &mat);
void reportMyMat(std::ostream &out, IntMatrix &mat);

#endif
