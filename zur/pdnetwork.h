// A weighted split system prepared for split-diversity (SD) questions: which k taxa, or which
// taxa within a cost budget, preserve the largest total split weight, and what the diversity
// of given taxon sets or areas is. A set preserves a split when it holds taxa on both sides.
#ifndef ZUR_PDNETWORK_H
#define ZUR_PDNETWORK_H

#include <string>
#include <vector>

#include "utils/params.h"
#include "tree/plain/hashsplitset.h"
#include "zur/pdtree.h"
#include "tree/plain/splitgraph.h"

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
    // The whole diversity of the network as given: the sum of its split weights without the
    // raise that keeps the initial taxa in every set, and with the sign of the input, so that a
    // score over it is the share of the network's total.
    double totalDiversity();
    // Sum of the member costs; each partial sum is truncated to a whole number.
    int calcCost(const Split &id_set);
    int calcCost(const IntVector &id_set);
    int calcMaxBudget();
    // Weight of the remaining splits that the set now preserves; they move behind `end`.
    double calcRaisedWeight(Split &id_set, IntVector &remain_splits, IntVector::iterator &end);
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
    // The best set under a budget that pays for no pair of taxa: the initial taxa, else the
    // first taxon of the order the budget pays for, else no taxon (a new set, scored).
    Split *setWithinBudget(int budget, const IntVector &taxa_order);
    virtual bool isPDArea();

    void greedyPD(int subsize, Split &taxa_set, IntVector &taxa_order);
    void localSearchPD(int subsize, Split &taxa_set, IntVector &taxa_order);
    // The exhaustive searches keep the splits a prefix does not yet preserve as a bit set, one
    // row of split_words per level. Once a set's first member `anchor` is fixed, adding t
    // preserves exactly the remaining splits that separate t from the anchor: the bits where
    // their rows of taxon_split_words differ.
    void initExhaustiveSearch();
    // Adds the weight of the splits newly preserved by adding taxon to a set whose first
    // member is anchor (-1: the set is empty) and fills the next level's remaining splits.
    double preserveSplits(int anchor, int taxon, int level);
    void exhaustPD2(int subsize, int cur_tax, int anchor, int level, Split &curset, SplitSet &maxset,
                    IntVector &taxa_order);
    void exhaustPDBudget(int cur_budget, int cur_tax, int anchor, int level, Split &curset, SplitSet &maxset,
                         IntVector &taxa_order);
    int split_words = 0;
    std::vector<uint64_t> taxon_split_words; // per taxon, the splits whose stored side holds it
    std::vector<uint64_t> remain_words;      // per level, the splits not yet preserved
    std::vector<double> split_weight_of;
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
