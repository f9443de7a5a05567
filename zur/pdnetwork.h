// A weighted split system prepared for split-diversity (SD) questions: which k taxa, or which
// taxa within a cost budget, preserve the largest total split weight, and what the diversity
// of given taxon sets or areas is. A set preserves a split when it holds taxa on both sides.
#ifndef ZUR_PDNETWORK_H
#define ZUR_PDNETWORK_H

#include <string>
#include <vector>

#include "utils/params.h"
#include "zur/hashsplitset.h"
#include "zur/pdtree.h"
#include "zur/splitgraph.h"

// One list of equally good sets per k or budget value, in increasing order of the value.
typedef std::vector<SplitSet> SplitSetList;

class PDNetwork : public SplitGraph {
public:
    PDNetwork();
    explicit PDNetwork(Params &params);
    ~PDNetwork() override;

    // ----- construction steps
    void readParams(Params &params);
    void readRootNode(const char *root_name);
    void readInitialSet(Params &params);
    void readInitialAreas(Params &params);
    void proceedInitialSet();
    void initPDMin();

    // ----- measures: the score goes to the set's weight
    void calcPD(Split &id_set);
    void calcExclusivePD(Split &id_set);
    void calcPDArea(Split &area_id_set);
    // Sum of the member costs; each partial sum is truncated to a whole number.
    int calcCost(const Split &id_set);
    int calcCost(const IntVector &id_set);
    int calcMaxBudget();
    // Weight of the remaining splits that the set now preserves; they move behind `end`.
    double calcRaisedWeight(Split &id_set, IntVector &remain_splits, IntVector::iterator &end);
    // The same for a set that preserved none of the remaining splits before `added` joined
    // it: a split is now preserved exactly when `added` lies on the other side than the
    // set's first member `anchor` (-1 for a set of `added` alone, which preserves nothing).
    double calcRaisedWeight(int anchor, int added, IntVector &remain_splits, IntVector::iterator &end);
    void calcPDEndemism(SplitSet &area_set, DoubleVector &pd_endem);
    void calcPDComplementarity(SplitSet &area_set, const char *area_names,
                               const std::vector<std::string> &all_names, DoubleVector &pd_comp);
    // The user-defined sets of the SETS block, scored into the measures and appended to the list.
    void computePD(Params &params, SplitSet &area_set, PDRelatedMeasures &pd_more);
    // Per result, the diversity gained by adding each taxon to its first set.
    void calcPDGain(SplitSetList &pd_set, DoubleMatrix &delta_pd);
    bool isUniquelyCovered(int taxon, int &area);
    bool checkAreaCoverage();
    void speciesList(std::vector<std::string> *speciesNames);

    // ----- searches
    virtual void enterFindPD(Params &params);
    virtual void findPD(Params &params, SplitSetList &taxa_set, IntVector &taxa_order);
    virtual void leaveFindPD(SplitSetList &taxa_set);
    virtual bool isPDArea();

    void greedyPD(int subsize, Split &taxa_set, IntVector &taxa_order);
    void localSearchPD(int subsize, Split &taxa_set, IntVector &taxa_order);
    void exhaustPD2(int subsize, int cur_tax, Split &curset, bool find_all, SplitSet &maxset, IntVector &taxa_order,
                    IntVector &rem_splits, IntVector::iterator &rem_it);
    void exhaustPDBudget(int cur_budget, int cur_tax, Split &curset, bool find_all, SplitSet &maxset,
                         IntVector &taxa_order, IntVector &rem_splits, IntVector::iterator &rem_it);
    // Keeps every set that ties the best score; a better set replaces them all.
    void updateSplitVector(Split &curset, SplitSet &best_set);
    // True when the set holds every initial taxon: the searches report no other set.
    bool holdsInitialSet(const Split &id_set) const;

    // ----- integer programmes (LP files in the solver's CPLEX LP form)
    void findPD_LP(Params &params, SplitSetList &taxa_set);
    void findPDArea_LP(Params &params, SplitSetList &areas_set);
    int findMinAreas(Params &params, Split &area_id);
    double findMinKArea_LP(Params &params, const char *filename, double pd_proportion, Split &area);
    void computeFeasibleBudget(Params &params, IntVector &ok_budget);

    // Split roles: -1 own variable y<j>, 0 never counted, 1 always counted, t + 2 counted
    // exactly when x<t> is chosen.
    void checkYValue(int total_size, IntVector &y_value);
    void checkYValue_Area(int total_size, IntVector &y_value, IntVector &count1, IntVector &count2);

    void transformLP2(Params &params, const char *outfile, int total_size, bool make_bin);
    void transformLP_Area2(Params &params, const char *outfile, int total_size, bool make_bin);
    void transformMinK_Area2(Params &params, const char *outfile, double pd_proportion, bool make_bin);
    void transformLP_Area_Coverage(const char *outfile, Params &params, Split &included_area);
    void transformEcoLP(Params &params, const char *outfile, int total_size);

    void lpObjectiveMaxSD(std::ostream &out, Params &params, IntVector &y_value);
    void lpObjectiveMinK(std::ostream &out, Params &params);
    void lpK_BudgetConstraint(std::ostream &out, Params &params, int total_size);
    void lpSplitConstraint_TS(std::ostream &out, Params &params, IntVector &y_value, int total_size);
    void lpSplitConstraint_RS(std::ostream &out, Params &params, IntVector &y_value, IntVector &count1,
                              IntVector &count2, int total_size);
    void lpMinSDConstraint(std::ostream &out, Params &params, IntVector &y_value, double pd_proportion);
    void lpInitialArea(std::ostream &out, Params &params);
    void lpBoundaryLinks(std::ostream &out, Params &params);
    void lpVariableBound(std::ostream &out, Params &params, Split &included_vars, IntVector &y_value);
    void lpVariableBinary(std::ostream &out, Params &params, Split &included_vars);
    // Appends the 0/1 declarations of every variable not fixed to the LP file.
    void lpVariableBinary(const char *outfile, Params &params, Split &included_vars);
    void lpVariableBinary(const char *outfile, Params &params, IntVector &initialset);

    // The list and score files of the -1out and -oldout layouts.
    void printOutputSetScore(Params &params, SplitSetList &pd_set);

    IntVector initialset;
    IntVector initial_area_ids;
    SplitSet area_members;
    double initial_raise = 0.0;
    // The raise given to each trivial split of an initial taxon.
    double raise_step = 0.0;
    bool weights_negated = false;
    // The search that actually ran (a RunMode).
    int detected_mode = RUN_AUTO;
};

#endif
