/*
 * Prepares a split network for diversity analysis, measures sets of taxa or areas on it, and
 * searches it for optimal sets. The constructor changes the split weights in place: it may rescale
 * them, negate them so that a search for the minimum runs as one for the maximum, and raise the
 * trivial splits of the initial taxa. Searches and measures work on these changed weights, so
 * findPD first settles sizes and budgets in enterFindPD and finally turns the scores back in
 * leaveFindPD. The members initialset, initial_raise, raise_step and weights_negated carry what is
 * needed to undo the changes. The exhaustive search also needs the bit tables of
 * initExhaustiveSearch, built from the final weights.
 */
#include "zur/pdnetwork.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <set>

#include "nclextra/msetsblock.h"
#include "tree/plain/node.h"
#include "utils/tools.h"
#include "tree/plain/msplitsblock.h"
#include "tree/plain/mzurblock.h"
#include "tree/plain/pdinput.h"
#include "zur/lpsolver.h"
#include "zur/pdscore.h"

namespace {

// After the programmes of a search: the solvers that solved them, as the report names them.
void print_solvers_used(const Params &params) {
    if (params.gurobi_solver && !lp_solvers_used().empty())
        std::cout << "Integer programme solver: " << lp_solvers_used() << std::endl;
}

// The root is a taxon of the network but not one the user counts. With 11 taxa including the root,
// subtracting this leaves 10.
int rooted_count(const Params &params) { return params.is_rooted ? 1 : 0; }

} // namespace

PDNetwork::PDNetwork() : SplitGraph() {}

// The order of the steps matters: weights are rescaled first, then checked, then negated, and
// raised last. Were the raise added before the negation, it would turn into a penalty and push the
// initial taxa out of the sets.
PDNetwork::PDNetwork(Params &params) : SplitGraph(params) {
    if (empty())
        outError("The split network holds no split");
    if (isPDArea() && params.is_rooted && params.intype == IN_NEWICK) {
        // reading a rooted tree counted its root leaf into k; areas are chosen here, and the
        // root joins every area instead of being one
        params.sub_size--;
        params.min_size--;
    }
    if (params.is_rooted)
        readRootNode(ROOT_NAME);
    if (params.scaling_file)
        readParams(params);
    if (params.budget_file) {
        if (isPDArea())
            zurBlock->readBudgetAreaFile(params);
        else
            zurBlock->readBudgetFile(params);
    }
    // A root named in the parameters replaces the default one, because readRootNode overwrites
    // initialset. This must come before readInitialSet, which appends to that list.
    if (params.root)
        readRootNode(params.root);
    if (zurBlock->budget_constrained) {
        // a budget without the costs it is spent on
        const size_t members = isPDArea() ? setsBlock->getNSets() : getNTaxa();
        if (zurBlock->costs.size() < members)
            outError("A budget constraint needs the cost of every taxon: give TAXCOSTS in the ZUR block or a "
                     "budget file (-u)");
    }
    // The check gets the scaled weights before any sign change, since a search for the minimum
    // makes positive weights negative on purpose.
    std::vector<double> weights;
    for (Split *sp : *this)
        weights.push_back(sp->getWeight());
    checkDiversityLengths(weights, "Split weights of the diversity network " + std::string(params.user_file));
    if (params.find_pd_min) {
        weights_negated = true;
        for (Split *sp : *this)
            sp->setWeight(-sp->getWeight());
    }
    if (params.pdtaxa_file && !params.eco_dag_file)
        readInitialSet(params);
    // A root alone also makes initialset non-empty, so its trivial split is raised like those of
    // the taxa read from a file.
    if (!initialset.empty() && !isPDArea())
        proceedInitialSet();
    if (params.areas_boundary_file)
        readInitialAreas(params);
}

PDNetwork::~PDNetwork() {}

// Call this once at most, and not after the constructor has negated the weights for find_pd_min: a
// second pass would make them positive again while weights_negated stays true.
void PDNetwork::initPDMin() {
    weights_negated = true;
    for (Split *sp : *this)
        sp->setWeight(-sp->getWeight());
}

// Replaces the whole initial set by this one taxon, so anything gathered before the call is
// dropped.
void PDNetwork::readRootNode(const char *root_name) {
    const int id = findLeafName(root_name);
    if (id < 0)
        outError("Find no taxon with name ", root_name);
    initialset.assign(1, id);
}

// Each split weight becomes weight * scale, and a trivial split also gets the weight of its taxon.
// With a scaling factor of 0.3, a trivial split of 5 and a taxon weight of 10 give 5 * 0.3 + 10 *
// 0.7 = 8.5. A taxon without a trivial split has nowhere to put its weight.
void PDNetwork::readParams(Params &params) {
    const int ntaxa = getNTaxa() - rooted_count(params);
    double scale;
    std::vector<std::string> names;
    DoubleVector weights;
    readWeightFile(params, ntaxa, scale, names, weights);
    // Taxa that the file does not name keep the weight 0, so their splits are just scaled.
    DoubleVector tax_weight(ntaxa, 0.0);
    for (size_t i = 0; i < names.size(); i++) {
        const int id = findLeafName(names[i]);
        // The root's id lies past the counted taxa, so a weight for it is refused here; it would
        // also index beyond tax_weight.
        if (id < 0 || id >= ntaxa)
            outError("Find no taxon with name ", names[i]);
        tax_weight[id] = weights[i];
    }
    // A factor given by the user overrides the scale read from the file, and the taxon weights
    // take the complementary share.
    if (scaling_factor_given(params)) {
        std::cout << "Rescaling split weights with " << params.scaling_factor << " and taxa weights with "
                  << 1 - params.scaling_factor << std::endl;
        for (double &w : tax_weight)
            w *= 1 - params.scaling_factor;
        scale = params.scaling_factor;
    }
    for (Split *sp : *this) {
        sp->setWeight(sp->getWeight() * scale);
        const int taxon = sp->trivial();
        if (taxon >= 0 && taxon < ntaxa)
            sp->setWeight(sp->getWeight() + tax_weight[taxon]);
    }
}

// Adds the taxa of the file to those already in initialset, such as the root, and then checks that
// the wanted size or budget has room for all of them.
void PDNetwork::readInitialSet(Params &params) {
    initial_raise = 0;
    const int ntaxa = getNTaxa() - rooted_count(params);
    std::vector<std::string> names;
    readInitTaxaFile(params, ntaxa, names);
    if (names.empty())
        outError("No taxa found");
    for (const std::string &name : names) {
        const int id = findLeafName(name);
        if (id < 0)
            outError("Find no taxon with name ", name);
        // the root taxon may be named in the file too: it is one member of the set
        if (std::find(initialset.begin(), initialset.end(), id) != initialset.end()) {
            std::cout << "Duplicated " << name << std::endl;
            continue;
        }
        initialset.push_back(id);
    }
    // For areas, k and the budget count areas, so they cannot be compared with a number or cost of
    // taxa.
    if (isPDArea())
        return;
    if (zurBlock->budget_constrained) {
        // A budget in the parameters, 0 included, goes before the one of the ZUR block.
        const int budget = params.budget >= 0 ? params.budget : static_cast<int>(zurBlock->budget);
        if (calcCost(initialset) > budget)
            outError("Not enough budget to conserve the initial set of taxa.");
    } else {
        // A root in initialset takes one of the k places in this comparison.
        const int k = params.sub_size > 1 ? params.sub_size : zurBlock->subset_size;
        if (k < static_cast<int>(initialset.size()))
            outError("Size of PD-set must be at least the size of initial set.");
    }
}

// Keeps area ids apart from initialset, which holds taxon ids: the same number means different
// things in the two lists. Repeated names are skipped without a message, and the size or budget
// check mirrors the one for taxa.
void PDNetwork::readInitialAreas(Params &params) {
    if (!isPDArea())
        outError("Invalid -ia option: no areas specified");
    const int nareas = setsBlock->getNSets();
    std::vector<std::string> names;
    readInitAreaFile(params, nareas, names);
    if (names.empty())
        outError("No area found");
    for (const std::string &name : names) {
        const int id = setsBlock->findArea(name);
        if (id < 0)
            outError("Find no area with name ", name);
        if (std::find(initial_area_ids.begin(), initial_area_ids.end(), id) != initial_area_ids.end())
            continue;
        initial_area_ids.push_back(id);
    }
    if (zurBlock->budget_constrained) {
        const int budget = params.budget >= 0 ? params.budget : static_cast<int>(zurBlock->budget);
        if (calcCost(initial_area_ids) > budget)
            outError("Not enough budget to conserve the initial set of taxa.");
    } else {
        const int k = params.sub_size > 0 ? params.sub_size : zurBlock->subset_size;
        if (k < static_cast<int>(initial_area_ids.size()))
            outError("Size of PD-set must be at least the size of initial set.");
    }
}

// The raise is the whole part of the absolute total plus 1: a total of 12.7, or -12.7 after
// negation, gives 13. Taking the absolute value keeps the raise a reward when the weights are
// negated.
void PDNetwork::proceedInitialSet() {
    // a raise above the whole diversity makes every optimal set hold the initial taxa
    const double raise = static_cast<double>(static_cast<long long>(std::fabs(calcWeight()) + 1));
    std::set<int> initial(initialset.begin(), initialset.end());
    for (Split *sp : *this) {
        const int taxon = sp->trivial();
        if (taxon >= 0 && initial.count(taxon)) {
            sp->setWeight(sp->getWeight() + raise);
            // initial_raise sums the raise over all raised splits, while raise_step keeps it for
            // one. With two raised splits and a raise of 13 they are 26 and 13; leaveFindPD needs
            // the single step because a set may preserve just some of these splits.
            initial_raise += raise;
            raise_step = raise;
        }
    }
}

// True for an empty initial set, so a search without required taxa accepts every candidate.
bool PDNetwork::holdsInitialSet(const Split &id_set) const {
    for (int taxon : initialset)
        if (!id_set.containTaxon(taxon))
            return false;
    return true;
}

// ----- measures

void PDNetwork::calcPD(Split &id_set) {
    // The result goes into the weight of id_set. Its members stay as they are: the initial taxa
    // are joined to a copy, so a root counts towards the diversity without appearing in the set.
    if (initialset.empty()) {
        id_set.setWeight(calcWeight(id_set));
        return;
    }
    Split with_initial(id_set);
    for (int taxon : initialset)
        with_initial.addTaxon(taxon);
    id_set.setWeight(calcWeight(with_initial));
}

// What would be lost with the set: the total less the diversity of all other taxa. If the total is
// 20 and the others keep 17, the result is 3. The second invert restores the members, and the last
// line relies on the weight from calcPD outlasting it.
void PDNetwork::calcExclusivePD(Split &id_set) {
    id_set.invert();
    calcPD(id_set);
    id_set.invert();
    id_set.setWeight(calcWeight() - id_set.getWeight());
}

double PDNetwork::totalDiversity() {
    const double total = calcWeight() - initial_raise;
    return weights_negated ? -total : total;
}

// Here the members of the set are area ids, and getNTaxa() is the number of areas. The areas are
// united before scoring, so a taxon found in several of them counts once.
void PDNetwork::calcPDArea(Split &area_id_set) {
    Split taxa(getNTaxa());
    for (int area = 0; area < area_id_set.getNTaxa(); area++)
        if (area_id_set.containTaxon(area))
            taxa += *area_members[area];
    calcPD(taxa);
    area_id_set.setWeight(taxa.getWeight());
}

// The ids are taxa or areas, whichever the costs were given for. The running sum is cut to an
// integer after each addition, so costs of 1.5 and 1.5 would give 2.
int PDNetwork::calcCost(const Split &id_set) {
    int cost = 0;
    for (int i = 0; i < id_set.getNTaxa(); i++)
        if (id_set.containTaxon(i))
            cost = static_cast<int>(cost + zurBlock->getCost(i));
    return cost;
}

int PDNetwork::calcCost(const IntVector &id_set) {
    int cost = 0;
    for (int id : id_set)
        cost = static_cast<int>(cost + zurBlock->getCost(id));
    return cost;
}

// The price of taking everything, which enterFindPD uses as the upper limit of a useful budget.
int PDNetwork::calcMaxBudget() {
    const int n = isPDArea() ? setsBlock->getNSets() : getNTaxa();
    int cost = 0;
    for (int i = 0; i < n; i++)
        cost = static_cast<int>(cost + zurBlock->getCost(i));
    return cost;
}

// Sums the weights of the listed splits that id_set preserves and moves these behind `end`, so
// that a later call with a larger set does not count them again. Entries are swapped, not erased:
// a caller that puts the old `end` back has the same splits in range again, in another order.
double PDNetwork::calcRaisedWeight(Split &id_set, IntVector &remain_splits, IntVector::iterator &end) {
    double sum = 0;
    for (auto it = remain_splits.begin(); it != end;) {
        if ((*this)[*it]->preserved(id_set)) {
            sum += (*this)[*it]->getWeight();
            --end;
            // The entry swapped in from the back is still untested, so the iterator stays where it
            // is.
            std::swap(*it, *end);
        } else {
            ++it;
        }
    }
    return sum;
}

// For each area, the diversity lost if it alone were dropped: that of all areas less that of the
// others. A taxon that also lives in another area is not lost. An empty area_set leaves pd_endem
// untouched.
void PDNetwork::calcPDEndemism(SplitSet &area_set, DoubleVector &pd_endem) {
    if (area_set.empty())
        return;
    Split all(*area_set[0]);
    for (Split *area : area_set)
        all += *area;
    calcPD(all);
    pd_endem.clear();
    for (size_t i = 0; i < area_set.size(); i++) {
        // The union of the others is built anew for each area, since taking one area out of the
        // full union would also remove taxa it shares with the rest.
        Split others(area_set[0]->getNTaxa());
        for (size_t j = 0; j < area_set.size(); j++)
            if (j != i)
                others += *area_set[j];
        calcPD(others);
        pd_endem.push_back(all.getWeight() - others.getWeight());
    }
}

// For each area, the diversity it adds to the union of the named areas; a named area adds 0, as
// its taxa are in the union already. area_set and all_names are matched by position.
void PDNetwork::calcPDComplementarity(SplitSet &area_set, const char *area_names,
                                      const std::vector<std::string> &all_names, DoubleVector &pd_comp) {
    std::set<std::string> names;
    parseAreaName(area_names, names);
    Split named(getNTaxa());
    for (size_t i = 0; i < area_set.size() && i < all_names.size(); i++)
        if (names.count(all_names[i]))
            named += *area_set[i];
    // Single names that match no area are passed over; the error comes when the names together
    // yield no taxon.
    if (named.countTaxa() == 0)
        outError("Complementary area name(s) not correct");
    calcPD(named);
    pd_comp.clear();
    for (Split *area : area_set) {
        Split united(named);
        united += *area;
        calcPD(united);
        pd_comp.push_back(united.getWeight() - named.getWeight());
    }
}

// Scores the sets given by the user. setNames, pdScores and area_set grow by one entry per set, in
// the same order, and so does exclusivePds when it is asked for, so one index serves them all.
void PDNetwork::computePD(Params &params, SplitSet &area_set, PDRelatedMeasures &pd_more) {
    const int ntaxa = getNTaxa();
    for (TaxaSetName *user : setsBlock->sets) {
        Split *id_set = new Split(ntaxa);
        for (const std::string &name : user->taxlist) {
            const int id = findLeafName(name);
            if (id < 0) {
                delete id_set;
                outError("Find no taxon with name ", name);
            }
            id_set->addTaxon(id);
        }
        pd_more.setNames.push_back(user->name);
        if (params.exclusive_pd) {
            // The complement is taken on a copy, because id_set itself is scored and stored below.
            Split complement(*id_set);
            complement.invert();
            calcPD(complement);
            pd_more.exclusivePds.push_back(calcWeight() - complement.getWeight());
        }
        calcPD(*id_set);
        pd_more.pdScores.push_back(id_set->getWeight());
        area_set.push_back(id_set);
    }
}

// One row for each entry of pd_set and one column per taxon: the gain from adding that taxon to
// the first optimal set of the entry. Members of the set keep 0. Call it after leaveFindPD, since
// the stored scores must already be free of raise and negation.
void PDNetwork::calcPDGain(SplitSetList &pd_set, DoubleMatrix &delta_pd) {
    const int ntaxa = getNTaxa();
    delta_pd.assign(pd_set.size(), DoubleVector(ntaxa, 0.0));
    for (size_t row = 0; row < pd_set.size(); row++) {
        ASSERT(!pd_set[row].empty());
        Split &set = *pd_set[row][0];
        for (int t = 0; t < ntaxa; t++) {
            if (set.containTaxon(t))
                continue;
            Split grown(set);
            grown.addTaxon(t);
            // the stored scores are corrected for the raise and the negation: so is the gain
            double score = calcWeight(grown) - initial_raise;
            if (weights_negated)
                score = -score;
            delta_pd[row][t] = score - set.getWeight();
        }
    }
}

// On false, `area` is -1, both for a taxon in no area and for one in several.
bool PDNetwork::isUniquelyCovered(int taxon, int &area) {
    area = -1;
    for (size_t i = 0; i < area_members.size(); i++)
        if (area_members[i]->containTaxon(taxon)) {
            // A second area settles the answer, so the scan ends here.
            if (area >= 0) {
                area = -1;
                return false;
            }
            area = static_cast<int>(i);
        }
    return area >= 0;
}

// Names the uncovered taxa as a warning and returns false; whether to go on is left to the caller.
bool PDNetwork::checkAreaCoverage() {
    Split covered(getNTaxa());
    for (Split *area : area_members)
        covered += *area;
    if (covered.countTaxa() == getNTaxa())
        return true;
    std::cout << "WARNING: some taxa are not covered by any area including: ";
    for (int t = 0; t < getNTaxa(); t++)
        if (!covered.containTaxon(t))
            std::cout << taxa->GetTaxonLabel(t) << " ";
    std::cout << std::endl;
    return false;
}

// The sets block holds the areas, but computePD reads the user's taxon sets from it as well. Code
// that must tell the two apart has to look at the run mode too, as printOutputSetScore does.
bool PDNetwork::isPDArea() { return setsBlock && setsBlock->getNSets() > 0; }

void PDNetwork::speciesList(std::vector<std::string> *speciesNames) {
    for (int i = 0; i < getNTaxa(); i++)
        speciesNames->push_back(taxa->GetTaxonLabel(i));
}

// ----- searches

void PDNetwork::enterFindPD(Params &params) {
    const bool area = isPDArea();
    const int ntaxa = getNTaxa() - rooted_count(params);
    if (params.pd_proportion == 0) {
        if (!zurBlock->budget_constrained) {
            // The smallest useful size is 1 for areas but 2 for taxa, because a single taxon has
            // nothing on the other side of a split and so preserves none.
            const int m = area ? 1 : 2;
            if (params.sub_size < m && zurBlock->subset_size < m && !params.taxa_sets_file)
                outError("You must specify the number of taxa in the PD set.");
        } else if (params.budget < 0 && static_cast<int>(zurBlock->budget) < 0) {
            outError("Total budget is not specified or less than zero.");
        }
    }
    std::cout << (initialset.empty() ? "Consider split network as UNROOTED." : "Consider split network as ROOTED.")
              << std::endl;
    const double total = calcWeight(), trivial = calcTrivialWeight();
    std::cout << "Total split weights: " << total << std::endl;
    std::cout << "  Internal split weights: " << total - trivial << std::endl;
    std::cout << "  Trivial split weights : " << trivial << std::endl;
    // A search by share of the diversity has neither k nor budget, so there is nothing more to
    // settle.
    if (params.pd_proportion != 0)
        return;
    if (zurBlock->budget_constrained) {
        if (params.budget < 0)
            params.budget = static_cast<int>(zurBlock->budget);
        if (verbose_mode >= VB_DEBUG)
            zurBlock->Report(std::cout);
        std::cout << "Budget constraint with budget = " << params.budget << " ..." << std::endl;
        // Without a lower bound from either source the range shrinks to the one budget asked for.
        if (params.min_budget < 0)
            params.min_budget = zurBlock->min_budget >= 0 ? static_cast<int>(zurBlock->min_budget) : params.budget;
        if (params.min_budget > params.budget)
            outError("The minimum budget " + convertIntToString(params.min_budget) + " exceeds the budget " +
                     convertIntToString(params.budget));
        // Money beyond the cost of everything buys nothing. With a total cost of 80, a range of 90
        // to 100 becomes 80 to 80, so the minimum stays within the budget.
        const int max_budget = calcMaxBudget();
        if (max_budget < params.budget) {
            std::cout << "Only maximum budget of " << max_budget << " required, truncating to that value..."
                      << std::endl;
            params.budget = max_budget;
            if (params.min_budget > max_budget)
                params.min_budget = max_budget;
        }
        return;
    }
    if (params.sub_size < 1)
        params.sub_size = zurBlock->subset_size;
    if (area) {
        const int nareas = setsBlock->getNSets();
        if (params.sub_size < 1 || params.sub_size > nareas)
            outError("k must be between 1 and " + convertIntToString(nareas));
        if (params.min_size < 1)
            params.min_size = params.sub_size;
    } else {
        // The upper limit leaves out the root, which is not a taxon to choose.
        if (params.sub_size < 2 || params.sub_size > ntaxa)
            outError("k must be between 2 and " + convertIntToString(ntaxa));
        if (params.min_size < 2)
            params.min_size = params.sub_size;
    }
    checkSetSizes(params);
}

// Fills taxa_set with lists of optimal sets, by the integer programme for areas and by the run
// mode for taxa. The greedy search writes taxa_order, whereas the exhaustive one reads it, so for
// that mode the caller must pass an order of all taxa. Each way out runs leaveFindPD once.
void PDNetwork::findPD(Params &params, SplitSetList &taxa_set, IntVector &taxa_order) {
    enterFindPD(params);
    const int ntaxa = getNTaxa();
    Split curset(ntaxa, 0.0);
    detected_mode = RUN_EXHAUSTIVE;
    if (isPDArea()) {
        detected_mode = RUN_LINEAR_PROGRAM;
        if (params.gurobi_solver) {
            // the cover of every taxon first, then the programmes asked for
            const int nareas = setsBlock->getNSets();
            const LpKind asked = params.pd_proportion != 0 ? LpKind::AREA_SHARE
                                 : zurBlock->budget_constrained ? LpKind::AREA_BUDGET
                                                                : LpKind::AREA_SIZE;
            // each solver once: "GLPK 5.0, then CBC ..." holds "GLPK 5.0"
            std::string solvers = lp_solver_name(LpKind::AREA_COVER, nareas);
            const std::string other = lp_solver_name(asked, nareas);
            if (other.find(solvers) != std::string::npos)
                solvers = other;
            else if (solvers.find(other) == std::string::npos)
                solvers += " and " + other;
            std::cout << "Using " << solvers << std::endl;
        }
        std::cout << "Optimizing PD over " << setsBlock->getNSets() << " areas..." << std::endl;
        std::cout << "Linear programming on general split network..." << std::endl;
        findPDArea_LP(params, taxa_set);
        print_solvers_used(params);
        leaveFindPD(taxa_set);
        return;
    }
    if (params.run_mode == RUN_GREEDY || params.run_mode == RUN_EXHAUSTIVE) {
        // these searches answer the largest value only: the reports must number it so
        params.min_size = params.sub_size;
        params.min_budget = params.budget;
    }
    switch (params.run_mode) {
    case RUN_GREEDY: {
        // the greedy search adds taxa by gain alone: under a budget its set may cost any amount
        if (zurBlock->budget_constrained)
            outError("The greedy search finds sets of k taxa, not sets within a budget: use -exhaust or the "
                     "integer programme (-lp)");
        detected_mode = RUN_GREEDY;
        std::cout << "Start greedy search..." << std::endl;
        greedyPD(params.sub_size, curset, taxa_order);
        localSearchPD(params.sub_size, curset, taxa_order);
        taxa_set.resize(1);
        taxa_set[0].push_back(new Split(curset));
        break;
    }
    case RUN_EXHAUSTIVE: {
        std::cout << std::endl << "Start exhaustive search..." << std::endl;
        taxa_set.resize(1);
        // the best list starts empty: its first set is whatever scores best, even below 0
        taxa_set[0].removeAll();
        initExhaustiveSearch();
        if (zurBlock->budget_constrained) {
            exhaustPDBudget(params.budget, -1, -1, 0, curset, taxa_set[0], taxa_order);
            // The list is empty when the budget pays for no set that holds the initial taxa. One
            // set is put in, as later steps such as calcPDGain expect every entry to have a first
            // set.
            if (taxa_set[0].empty())
                taxa_set[0].push_back(setWithinBudget(params.budget, taxa_order));
        } else
            exhaustPD2(params.sub_size, -1, -1, 0, curset, taxa_set[0], taxa_order);
        break;
    }
    default:
        detected_mode = RUN_LINEAR_PROGRAM;
        if (params.gurobi_solver)
            std::cout << "Using " << lp_solver_name() << std::endl;
        std::cout << "Linear programming on general split network..." << std::endl;
        findPD_LP(params, taxa_set);
        print_solvers_used(params);
    }
    leaveFindPD(taxa_set);
}

// Returns a new set that the caller must take over. Initial taxa go in without a look at their
// cost; otherwise the first affordable taxon in the given order is taken, and if there is none the
// set stays empty.
Split *PDNetwork::setWithinBudget(int budget, const IntVector &taxa_order) {
    // A set of one taxon preserves no split: any one the budget pays for is as good as another.
    Split *set = new Split(getNTaxa());
    for (int taxon : initialset)
        set->addTaxon(taxon);
    if (initialset.empty())
        for (int taxon : taxa_order)
            if (zurBlock->getCost(taxon) <= budget) {
                set->addTaxon(taxon);
                break;
            }
    set->setWeight(calcWeight(*set));
    return set;
}

// Turns search scores into true diversities. It must run once per result, since a second pass
// would subtract the raise and flip the sign again.
void PDNetwork::leaveFindPD(SplitSetList &taxa_set) {
    std::set<int> initial(initialset.begin(), initialset.end());
    for (SplitSet &sets : taxa_set)
        for (Split *sp : sets) {
            // The raise belongs to splits of taxa, so a set over another number of members, such
            // as areas, is not corrected.
            if (initial_raise > 0 && sp->getNTaxa() == getNTaxa()) {
                // only the raised splits the set preserves were counted into its score: a set of
                // the initial taxon alone preserves none
                double counted = 0;
                for (Split *split : *this) {
                    const int taxon = split->trivial();
                    // With a raise of 13, a set that preserves the raised splits of two initial
                    // taxa and scores 35.5 loses 26 and ends at 9.5.
                    if (taxon >= 0 && initial.count(taxon) && split->preserved(*sp))
                        counted += raise_step;
                }
                sp->setWeight(sp->getWeight() - counted);
            }
            // The sign comes after the raise, because the raise was added to weights that were
            // already negated.
            if (weights_negated)
                sp->setWeight(-sp->getWeight());
        }
}

// Starts from the best pair and then adds, step by step, the taxon that gives the highest score;
// ties go to the lowest id. It needs at least two taxa and a subsize no larger than their number.
// No test for the initial taxa is made here: the raised splits draw them in.
void PDNetwork::greedyPD(int subsize, Split &taxa_set, IntVector &taxa_order) {
    const int ntaxa = getNTaxa();
    taxa_order.clear();
    taxa_set.setNTaxa(ntaxa);
    taxa_set.setWeight(0.0);
    int best_i = -1, best_j = -1;
    double best = 0;
    for (int i = 0; i < ntaxa - 1; i++)
        for (int j = i + 1; j < ntaxa; j++) {
            Split pair(ntaxa);
            pair.addTaxon(i);
            pair.addTaxon(j);
            const double w = calcWeight(pair);
            // The first pair is taken whatever its score, as all scores can be negative when the
            // weights are negated.
            if (best_i < 0 || w > best) {
                best = w;
                best_i = i;
                best_j = j;
            }
        }
    taxa_set.addTaxon(best_i);
    taxa_set.addTaxon(best_j);
    taxa_set.setWeight(best);
    taxa_order.push_back(best_i);
    taxa_order.push_back(best_j);
    for (int step = 2; step < subsize; step++) {
        int best_t = -1;
        for (int t = 0; t < ntaxa; t++) {
            if (taxa_set.containTaxon(t))
                continue;
            // The taxon is tried in the set itself and taken out again, which saves a copy per
            // candidate.
            taxa_set.addTaxon(t);
            const double w = calcWeight(taxa_set);
            taxa_set.removeTaxon(t);
            // Each step starts from its first candidate and not from the previous best, since with
            // negated weights every addition may lower the score.
            if (best_t < 0 || w > best) {
                best = w;
                best_t = t;
            }
        }
        taxa_set.addTaxon(best_t);
        taxa_set.setWeight(best);
        taxa_order.push_back(best_t);
    }
}

// Exchanges one member for one outsider as long as that raises the score. The first improving swap
// is kept and the scan restarts from the lowest ids. taxa_order is just read, so after a swap it
// may no longer match the set.
void PDNetwork::localSearchPD(int subsize, Split &taxa_set, IntVector &taxa_order) {
    const int ntaxa = getNTaxa();
    taxa_set.setNTaxa(ntaxa);
    for (int i = 0; i < subsize && i < static_cast<int>(taxa_order.size()); i++)
        taxa_set.addTaxon(taxa_order[i]);
    taxa_set.setWeight(calcWeight(taxa_set));
    taxa_set.report(std::cout);
    bool improved;
    do {
        improved = false;
        for (int i = 0; i < ntaxa && !improved; i++) {
            if (!taxa_set.containTaxon(i))
                continue;
            for (int j = 0; j < ntaxa && !improved; j++) {
                if (taxa_set.containTaxon(j))
                    continue;
                taxa_set.removeTaxon(i);
                taxa_set.addTaxon(j);
                const double w = calcWeight(taxa_set);
                // Demanding a strictly higher score makes the loop end: no set can come back, and
                // there are finitely many.
                if (w > taxa_set.getWeight()) {
                    taxa_set.setWeight(w);
                    taxa_set.report(std::cout);
                    improved = true;
                } else {
                    // A swap that does not help is undone before the next pair is tried.
                    taxa_set.removeTaxon(j);
                    taxa_set.addTaxon(i);
                }
            }
        }
    } while (improved);
}

// Callers have already turned away clearly lower scores, so curset is either better, which empties
// the list first, or a tie, which joins it. A copy is stored because the search goes on changing
// curset.
void PDNetwork::updateSplitVector(Split &curset, SplitSet &best_set) {
    if (!best_set.empty() && pd_score_exceeds(curset.getWeight(), best_set.getWeight()))
        best_set.removeAll();
    best_set.push_back(new Split(curset));
}

// Builds the tables that let the search test 64 splits at once: for each taxon a row of bits
// telling which splits contain it. 130 splits need (130 + 63) / 64 = 3 words, and split 70 is bit
// 6 of word 1. Weights are copied, so a later change of a split weight is not seen until this runs
// again.
void PDNetwork::initExhaustiveSearch() {
    const int ntaxa = getNTaxa(), nsplits = getNSplits();
    split_words = (nsplits + 63) / 64;
    taxon_split_words.assign(static_cast<size_t>(ntaxa) * split_words, 0);
    split_weight_of.resize(nsplits);
    for (int s = 0; s < nsplits; s++) {
        const Split &sp = *(*this)[s];
        split_weight_of[s] = sp.getWeight();
        for (int t = 0; t < ntaxa; t++)
            if (sp.containTaxon(t))
                taxon_split_words[static_cast<size_t>(t) * split_words + s / 64] |= uint64_t(1) << (s % 64);
    }
    // one row per level: a set holds at most every taxon; before the first taxon every split remains
    remain_words.assign(static_cast<size_t>(split_words) * (ntaxa + 2), 0);
    for (int s = 0; s < nsplits; s++)
        remain_words[s / 64] |= uint64_t(1) << (s % 64);
}

// Returns the weight of the splits that become preserved when `taxon` joins the set. Comparing
// with the first member, the anchor, is enough: a split has taxa of the set on both sides exactly
// when some member lies opposite the anchor. Row `level` holds the splits still open and stays
// unchanged; what is left goes to row level + 1, so stepping back in the search needs no undo.
double PDNetwork::preserveSplits(int anchor, int taxon, int level) {
    const uint64_t *remain = remain_words.data() + static_cast<size_t>(level) * split_words;
    uint64_t *next = remain_words.data() + static_cast<size_t>(level + 1) * split_words;
    if (anchor < 0) {
        // a set of one taxon preserves nothing
        std::copy(remain, remain + split_words, next);
        return 0;
    }
    const uint64_t *a = taxon_split_words.data() + static_cast<size_t>(anchor) * split_words;
    const uint64_t *t = taxon_split_words.data() + static_cast<size_t>(taxon) * split_words;
    double gain = 0;
    for (int w = 0; w < split_words; w++) {
        // XOR marks the splits that separate the two taxa. With remain 1101, anchor 0110 and taxon
        // 0011, the XOR is 0101, so splits 0 and 2 are gained and 1000 remains.
        uint64_t preserved = remain[w] & (a[w] ^ t[w]);
        next[w] = remain[w] & ~preserved;
        // Visits the set bits from the lowest up, clearing one each time. The loop condition keeps
        // zero away from __builtin_ctzll, whose result is undefined for it.
        for (; preserved; preserved &= preserved - 1)
            gain += split_weight_of[w * 64 + __builtin_ctzll(preserved)];
    }
    return gain;
}

// Tries every choice of `subsize` more taxa from the positions after cur_tax. Positions only
// increase along a branch, so each combination comes up once. initExhaustiveSearch must have run,
// and the first call passes level 0 and no anchor.
void PDNetwork::exhaustPD2(int subsize, int cur_tax, int anchor, int level, Split &curset, SplitSet &maxset,
                           IntVector &taxa_order) {
    const int ntaxa = getNTaxa();
    // The bound leaves enough taxa for the rest of the set: with 5 taxa and 3 to choose, i stops
    // at 2, so positions 3 and 4 can still complete it.
    for (int i = cur_tax + 1; i <= ntaxa - subsize; i++) {
        const int taxon = taxa_order[i];
        curset.addTaxon(taxon);
        const double old_weight = curset.getWeight();
        curset.setWeight(old_weight + preserveSplits(anchor, taxon, level));
        if (subsize > 1)
            exhaustPD2(subsize - 1, i, anchor < 0 ? taxon : anchor, level + 1, curset, maxset, taxa_order);
        else if (holdsInitialSet(curset) && (maxset.empty() || !pd_score_exceeds(maxset.getWeight(), curset.getWeight())))
            updateSplitVector(curset, maxset);
        curset.removeTaxon(taxon);
        // Putting the saved weight back, instead of subtracting the gain, keeps rounding errors
        // from piling up over many branches.
        curset.setWeight(old_weight);
    }
}

// Like exhaustPD2, but the money left limits the depth, and every affordable set is a candidate,
// not just the full ones, since with negated weights a larger set can score lower. A budget of 10
// and costs 6, 5, 4 give the sets {6}, {6,4}, {5}, {5,4} and {4}.
void PDNetwork::exhaustPDBudget(int cur_budget, int cur_tax, int anchor, int level, Split &curset,
                                SplitSet &maxset, IntVector &taxa_order) {
    const int ntaxa = getNTaxa();
    for (int i = cur_tax + 1; i < ntaxa; i++) {
        const int taxon = taxa_order[i];
        const double cost = zurBlock->getCost(taxon);
        // Goes on to the next taxon instead of stopping, because taxa_order need not be sorted by
        // cost and a later one may still fit.
        if (cost > cur_budget)
            continue;
        curset.addTaxon(taxon);
        const double old_weight = curset.getWeight();
        curset.setWeight(old_weight + preserveSplits(anchor, taxon, level));
        if (holdsInitialSet(curset) && (maxset.empty() || !pd_score_exceeds(maxset.getWeight(), curset.getWeight())))
            updateSplitVector(curset, maxset);
        if (i < ntaxa - 1)
            exhaustPDBudget(static_cast<int>(cur_budget - cost), i, anchor < 0 ? taxon : anchor, level + 1, curset,
                            maxset, taxa_order);
        curset.removeTaxon(taxon);
        curset.setWeight(old_weight);
    }
}

// Writes the result files according to nr_output: 1 gives one list file and one score file, more
// than 10 gives a file per set, and other values write nothing. Call it after leaveFindPD, as the
// shares divide the stored scores by the corrected total.
void PDNetwork::printOutputSetScore(Params &params, SplitSetList &pd_set) {
    // With user sets the ids are taxa even though the sets block is filled, so they must be named
    // as taxa.
    const bool area = isPDArea() && params.run_mode != RUN_USER_SETS;
    auto name_of = [&](int id) {
        return area ? setsBlock->getSet(id)->name : std::string(taxa->GetTaxonLabel(id));
    };
    if (params.nr_output == 1) {
        const std::string list_file = std::string(params.out_prefix) + (area ? ".pdarea" : ".pdtaxa");
        const std::string score_file = std::string(params.out_prefix) + ".score";
        const double total = totalDiversity();
        writeChecked(list_file, [&](std::ostream &out) {
            for (SplitSet &sets : pd_set)
                for (Split *sp : sets) {
                    // The head line of a set: size, score, share of the total diversity, cost,
                    // boundary and boundary modifier. The names of its members follow, one per
                    // line.
                    out << sp->countTaxa() << "  " << sp->getWeight() << " " << sp->getWeight() / total << " "
                        << calcCost(*sp) << " " << computeBoundary(*sp) << " " << params.boundary_modifier
                        << std::endl;
                    for (int i = 0; i < sp->getNTaxa(); i++)
                        if (sp->containTaxon(i))
                            out << name_of(i) << std::endl;
                }
        });
        std::cout << (area ? "All area list(s) printed to " : "All taxa list(s) printed to ") << list_file
                  << std::endl;
        // One line per entry is enough, since the sets listed together tie for the best score.
        writeChecked(score_file, [&](std::ostream &out) {
            for (SplitSet &sets : pd_set)
                if (!sets.empty())
                    out << sets[0]->countTaxa() << "  " << sets[0]->getWeight() << std::endl;
        });
    } else if (params.nr_output > 10) {
        for (SplitSet &sets : pd_set)
            for (size_t n = 0; n < sets.size(); n++) {
                // With the prefix "run" and 5 taxa, the first set goes to run.5.pdtaxa and the
                // next to run.5.pdtaxa.1. The size is that of the first set, so the files of one
                // list share a stem even if tied sets differ in size.
                std::string filename = std::string(params.out_prefix) + "." +
                                       convertIntToString(sets[0]->countTaxa()) + ".pdtaxa";
                if (n > 0)
                    filename += "." + convertIntToString(static_cast<int>(n));
                writeChecked(filename, [&](std::ostream &out) {
                    for (int i = 0; i < sets[n]->getNTaxa(); i++)
                        if (sets[n]->containTaxon(i))
                            out << name_of(i) << std::endl;
                });
            }
    }
}
