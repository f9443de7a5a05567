/*
 * Builds the integer programme that picks at most k species of greatest diversity that remain
 * viable in a food web, and reports the chosen set. The names that must be kept are read first;
 * readDAG then checks the matrix, merges its species with those of the tree or split system and
 * fills DAG, and defineK needs that merged count. One numbering ties the steps together: taxa of
 * the tree or split system come first, then species found in the food web alone, so species i is
 * variable xi, row and column i of DAG and entry i of a solution. The LP writers turn DAG and k
 * into constraints. On a weighted web, dietConserved must run before printResults, which reads its
 * percentages.
 */
#include "zur/ecopd.h"

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "utils/gzstream.h"
#include "utils/morvaneerror.h"
#include "utils/outputfile.h"
#include "utils/tools.h"
#include "tree/plain/mzurblock.h"
#include "zur/pdnetwork.h"
#include "zur/pdreport.h"

namespace {

std::string line_of(char ch, int n) { return std::string(n, ch); }

// Reads a file with the stream form; a thrown message ends the run with it.
template <class Read>
void read_file(const char *infile, Read read) {
    igzstream in(infile);
    if (!in)
        outError(file_read_error(infile));
    // a cut-off or damaged file is a read error, whatever its cut content looked like
    std::string problem;
    // The handlers take the two message types that the stream readers throw as plain text. The
    // message is held rather than reported at once, so that the check of the stream below can come
    // first.
    try {
        read(in);
    } catch (const char *message) {
        problem = message;
    } catch (const std::string &message) {
        problem = message;
    }
    if (!finish_reading(in))
        outError(file_read_error(infile));
    if (!problem.empty())
        outError(problem);
}

} // namespace

// Depth-first search from v that returns true as soon as an edge leads back to a vertex on the
// current path. visited marks vertices already entered from anywhere, on_path those on the path
// that is still open; an edge to a visited vertex off the path is no cycle.
bool Graph::isCyclicUtil(int v, std::vector<bool> &visited, std::vector<bool> &on_path) {
    visited[v] = on_path[v] = true;
    for (int w : adj[v])
        if (on_path[w] || (!visited[w] && isCyclicUtil(w, visited, on_path)))
            return true;
    // Leaving v takes it off the path. Without this, the diamond 0->1->3, 0->2->3 would count as a
    // cycle, because 3, finished through 1, would still look open when reached from 2.
    on_path[v] = false;
    return false;
}

// Starts a search from each vertex not yet visited, since one start need not reach the whole
// graph. The marks are shared between starts, so finished parts are not searched again.
bool Graph::isCyclic() {
    std::vector<bool> visited(V, false), on_path(V, false);
    for (int v = 0; v < V; v++)
        if (!visited[v] && isCyclicUtil(v, visited, on_path))
            return true;
    return false;
}

void ECOpd::readDAG(const char *infile) {
    std::cout << (weighted ? "Reading Diet Composition matrix from file: " : "Reading Food Web matrix from file: ")
              << infile << std::endl;
    read_file(infile, [&](std::istream &in) { readDAG(in); });
}

void ECOpd::readInitialTaxa(const char *infile) {
    read_file(infile, [&](std::istream &in) { readInitialTaxa(in); });
}

// Takes names separated by any white space up to the end of the stream. They are not checked here:
// checkInitialTaxa, called from readDAG, drops the unknown ones, so this must run before readDAG.
void ECOpd::readInitialTaxa(std::istream &in) {
    std::string name;
    while (in >> name)
        initialTaxa.push_back(name);
}

// Expects the species count, then one line per species with its name and n numbers. Entry
// web[i][j] above 0 means that j eats i, so column j is the diet of j. phyloNames, TaxaNUM,
// phyloType and rooted must be set beforehand and foodWebNames empty, since names are appended and
// compared with those already there.
void ECOpd::readDAG(std::istream &in) {
    int n;
    if (!(in >> n) || n < 1)
        throw "The first line must contain the number of species in this Food Web!!";
    std::string rest;
    std::getline(in, rest);
    const bool is_rooted = phyloType == "t" && rooted;
    // A rooted tree gets one extra row and column, the last, for the root. Both hold zeros until
    // the links from the root are added further down.
    foodWebNUM = n + (is_rooted ? 1 : 0);
    std::vector<std::vector<double>> web(foodWebNUM, std::vector<double>(foodWebNUM, 0.0));
    for (int i = 0; i < n; i++) {
        std::string name;
        if (!(in >> name))
            throw "Each line should start with a species name!";
        for (const std::string &seen : foodWebNames)
            if (seen == name)
                throw std::string("Species name ") + name + " appears twice in the food web";
        foodWebNames.push_back(name);
        for (int j = 0; j < n; j++) {
            double value;
            if (!(in >> value))
                throw "Could not read matrix entry! For each species make sure there are as many entries as the "
                      "number of species specified in the file. Only square matrices are accepted.";
            if (value < 0)
                throw "The Food Web matrix should not contain negative values.Use either 0, 1 or a positive number "
                      "to indicate the portion of diet.";
            web[i][j] = value;
        }
    }
    if (is_rooted)
        foodWebNames.push_back("_root");
    if (verbose_mode == VB_MAX) {
        std::cout << "Food web is defined by the following matrix" << std::endl;
        for (int i = 0; i < foodWebNUM; i++) {
            std::cout << foodWebNames[i] << "\t";
            for (double value : web[i])
                std::cout << value << "\t";
            std::cout << std::endl;
        }
        for (int i = 0; i < foodWebNUM; i++)
            std::cout << "[" << i << "] " << foodWebNames[i] << std::endl;
    }

    // Links of a species to itself are removed before the cycle test, because the search would
    // find such a vertex on its own path and report a cycle.
    int cannibals = 0;
    for (int i = 0; i < foodWebNUM; i++) {
        if (web[i][i] == 0)
            continue;
        // The post-increment counts the link and also makes the heading appear just once, before
        // the first cannibal.
        if (cannibals++ == 0) {
            if (weighted)
                std::cout << line_of('-', 42) << std::endl
                          << "    Cannibal species         link weight  " << std::endl
                          << line_of('-', 42) << std::endl;
            else
                std::cout << line_of('-', 29) << std::endl
                          << "       Cannibal species      " << std::endl
                          << line_of('-', 29) << std::endl;
        }
        if (weighted)
            std::cout << std::left << std::setw(30) << foodWebNames[i] << std::right << " | " << web[i][i] << std::endl;
        else
            std::cout << foodWebNames[i] << std::endl;
        web[i][i] = 0;
    }
    if (cannibals > 0)
        std::cout << std::endl
                  << "Deleted " << cannibals << (cannibals == 1 ? " cannibalistic link." : " cannibalistic links.")
                  << std::endl;

    // Edges run from the eaten species to its eater. The later steps rely on the web being
    // acyclic: the chain length loop would not settle on a cycle.
    Graph graph(foodWebNUM);
    for (int i = 0; i < foodWebNUM; i++)
        for (int j = 0; j < foodWebNUM; j++)
            if (web[i][j] > 0)
                graph.addEdge(i, j);
    if (graph.isCyclic()) {
        std::cout << std::endl
                  << "SOLUTION:" << std::endl
                  << "Detect species in the cycle and choose one link to be deleted in order to break the cycle."
                  << std::endl
                  << "One possibility is to delete the link with least weight. This can be done by setting the "
                     "corresponding value in the matrix to 0."
                  << std::endl;
        // a food web the analysis cannot use is an input error: the run fails
        const std::string cycles =
            "Cyclic food webs are not supported. Delete the links which cause cycles and run again.";
        if (cannibals > 0)
            throw MorvaneError("Even after deleting cannibalistic links, there are still some cycles present.\n" +
                               cycles);
        throw MorvaneError(cycles);
    }

    // Counted after the cannibalistic links are gone and before the links from the root are added,
    // so the reported number covers neither.
    linksNUM = 0;
    for (auto &row : web)
        for (double v : row)
            if (v > 0)
                linksNUM++;
    if (weighted) {
        int rescaled = 0;
        // Each diet is scaled to sum to 1, so that a weight is the share of the diet: a column
        // with 2 and 6 becomes 0.25 and 0.75. A column summing to 0 belongs to a species without
        // food and is skipped, which avoids a division by zero. The comparison with 1 is exact, so
        // a column that is off by rounding alone is also divided and counted.
        for (int j = 0; j < foodWebNUM; j++) {
            double sum = 0;
            for (int i = 0; i < foodWebNUM; i++)
                sum += web[i][j];
            if (sum != 0 && sum != 1) {
                for (int i = 0; i < foodWebNUM; i++)
                    web[i][j] /= sum;
                rescaled++;
            }
        }
        std::cout << "Rescaled diet composition of " << rescaled << " species." << std::endl;
    } else {
        for (auto &row : web)
            for (double &v : row)
                if (v > 0)
                    v = 1;
    }
    // The root becomes the sole food of every species in the web that has none, which ties keeping
    // such a species to keeping the root in the programme. Its weight 1 matches the scaled
    // columns. The loop stops before the root's own column, so the root eats nothing and no cycle
    // can arise after the test above.
    if (is_rooted)
        for (int j = 0; j < foodWebNUM - 1; j++) {
            bool food = false;
            for (int i = 0; i < foodWebNUM; i++)
                food = food || web[i][j] > 0;
            if (!food)
                web[foodWebNUM - 1][j] = 1;
        }

    // The order matters: the first call builds speciesNames, which the second searches, and
    // records the rows missing from the tree or split system, which the third needs to number
    // them. SpeciesNUM then follows from the number of those rows.
    detectMissingSpecies();
    checkInitialTaxa();
    synchronizeSpecies();
    SpeciesNUM = TaxaNUM + static_cast<int>(missingOnPhylo.size());
    // Species absent from the food web keep zero rows and columns, so they count as having no food
    // and nothing eats them.
    DAG.assign(SpeciesNUM, std::vector<double>(SpeciesNUM, 0.0));
    for (int i = 0; i < foodWebNUM; i++)
        for (int j = 0; j < foodWebNUM; j++)
            DAG[foodWebToSpecies[i]][foodWebToSpecies[j]] = web[i][j];
    if (verbose_mode == VB_MAX) {
        std::cout << "Synchronization:" << std::endl << "PhyloInfo id | FoodWeb id, name" << std::endl;
        for (int row = 0; row < foodWebNUM; row++)
            std::cout << "[" << foodWebToSpecies[row] << "] | [" << row << "] " << foodWebNames[row] << std::endl;
        std::cout << "PhyloInfo id | name" << std::endl;
        for (int id = 0; id < static_cast<int>(phyloNames.size()); id++)
            std::cout << "[" << id << "] " << phyloNames[id] << std::endl;
        std::cout << "Food web is defined by the following matrix" << std::endl;
        for (int id = 0; id < SpeciesNUM; id++) {
            int row = -1;
            for (int r = 0; r < foodWebNUM && row < 0; r++)
                if (foodWebToSpecies[r] == id)
                    row = r;
            std::cout << (row < 0 ? "\t\t" : foodWebNames[row] + "\t");
            for (double value : DAG[id])
                std::cout << value << "\t";
            std::cout << std::endl;
        }
    }

    // longest food chain ending at each species
    chainLength.assign(SpeciesNUM, 0);
    std::vector<int> work(SpeciesNUM, 0);
    for (int j = 0; j < SpeciesNUM; j++)
        work[j] = hasFood(j) ? 1 : 0;
    // Repeats until a pass changes nothing; chainLength holds the previous values and work the new
    // ones. The length counts links: for a web 0->1->2, work starts as 0, 1, 1, and the first pass
    // raises species 2 to 1 + 1 = 2. Updating work in place is fine, as values only grow towards
    // the longest chain, which is finite in an acyclic web.
    for (bool changed = true; changed;) {
        changed = false;
        for (int j = 0; j < SpeciesNUM; j++) {
            changed = changed || chainLength[j] != work[j];
            chainLength[j] = work[j];
        }
        for (int j = 0; j < SpeciesNUM; j++) {
            if (!hasFood(j))
                continue;
            int longest = 0;
            for (int i = 0; i < SpeciesNUM; i++)
                if (DAG[i][j] > 0)
                    longest = std::max(longest, work[i]);
            work[j] = 1 + longest;
        }
    }
    if (verbose_mode == VB_MAX) {
        std::cout << "For each species its longest chain according to a food web" << std::endl;
        for (int id = 0; id < SpeciesNUM; id++)
            std::cout << (id < static_cast<int>(speciesNames.size()) ? speciesNames[id] : std::string()) << "\t| "
                      << chainLength[id] << std::endl;
    }
    // Back to the count without the root, which is the number printResults shows. foodWebNames and
    // foodWebToSpecies still hold the root as their last entry.
    if (is_rooted)
        foodWebNUM = n;
}

// Scans column j of DAG, the diet of j, so it gives a meaningful answer only once readDAG has
// filled DAG and set SpeciesNUM. On a rooted tree the root counts as food.
bool ECOpd::hasFood(int j) const {
    for (int i = 0; i < SpeciesNUM; i++)
        if (DAG[i][j] > 0)
            return true;
    return false;
}

// Compares the two name lists in both directions, passing over the root. The numbers stored beside
// the names count from 1; those in missingOnPhyloIDs are food web rows at this point and become
// species ids in synchronizeSpecies.
void ECOpd::detectMissingSpecies() {
    for (int id = 0; id < TaxaNUM; id++) {
        if (phyloNames[id] == ROOT_NAME || findTaxaDAG(id))
            continue;
        missingInFoodWeb.push_back(phyloNames[id]);
        missingInFoodWebIDs.push_back(id + 1);
    }
    auto report = [](const std::vector<std::string> &names, int width, const char *what) {
        if (names.empty())
            return;
        std::cout << std::endl
                  << line_of('-', width) << std::endl
                  << " There are " << names.size() << what << std::endl
                  << line_of('-', width) << std::endl;
        for (const std::string &name : names)
            std::cout << name << std::endl;
        std::cout << std::endl;
    };
    report(missingInFoodWeb, 67, " species missing in the Food Web: ");
    for (int row = 0; row < static_cast<int>(foodWebNames.size()); row++) {
        if (foodWebNames[row] == "_root" || findSpeciesPhylo(row))
            continue;
        missingOnPhylo.push_back(foodWebNames[row]);
        missingOnPhyloIDs.push_back(row + 1);
    }
    report(missingOnPhylo, 77, " species missing on the Tree/SplitSystem: ");
    // This order defines the species ids: phylogenetic names first, then the others in row order.
    // synchronizeSpecies hands out its numbers in the same order, so the two must change together.
    speciesNames = phyloNames;
    speciesNames.insert(speciesNames.end(), missingOnPhylo.begin(), missingOnPhylo.end());
}

// Keeps the names found among all species, so a species known from the food web alone is accepted
// too. Unknown names are listed and dropped, and later steps can look up an id for each name left
// without meeting -1.
void ECOpd::checkInitialTaxa() {
    if (initialTaxa.empty())
        return;
    std::cout << "Reading taxa to be included in the final optimal subset.." << std::endl;
    std::vector<std::string> known;
    bool header = false;
    for (const std::string &name : initialTaxa) {
        if (findSpeciesIDname(name) >= 0) {
            known.push_back(name);
            continue;
        }
        if (!header)
            std::cout << line_of('-', 105) << std::endl
                      << "The following species are not present on Tree/SplitSystem nor in the Food Web, therefore "
                         "will be ignored:"
                      << std::endl
                      << line_of('-', 105) << std::endl;
        header = true;
        std::cout << name << std::endl;
    }
    std::cout << std::endl;
    initialTaxa = known;
    std::cout << line_of('-', 42) << std::endl
              << "Taxa to be included in the optimal subset:" << std::endl
              << line_of('-', 42) << std::endl;
    for (const std::string &name : initialTaxa)
        std::cout << name << std::endl;
    std::cout << std::endl;
}

// Maps each food web row to its species id. With TaxaNUM = 5 and rows A, X, B, Y, of which X and Y
// are not on the tree, X gets 5 and Y gets 6, while A and B get their positions in phyloNames. The
// root row maps to TaxaNUM - 1, so the root must be the last taxon.
void ECOpd::synchronizeSpecies() {
    foodWebToSpecies.assign(foodWebNames.size(), -1);
    int missing = 0;
    for (int row = 0; row < static_cast<int>(foodWebNames.size()); row++) {
        if (foodWebNames[row] == "_root") {
            foodWebToSpecies[row] = TaxaNUM - 1;
            continue;
        }
        bool off_phylo = false;
        for (int id : missingOnPhyloIDs)
            off_phylo = off_phylo || id == row + 1;
        foodWebToSpecies[row] = off_phylo ? TaxaNUM + missing++ : findPhyloID(foodWebNames[row]);
    }
    // Turns the rows counted from 1 into species ids, in the example above 2 and 4 into 5 and 6.
    // OUT_tree compares with these ids, so it has to be called after this, and the conversion may
    // run just once.
    for (int &id : missingOnPhyloIDs)
        id = foodWebToSpecies[id - 1];
}

// Sets k from a percentage when one is given, else from the absolute size. The percentage is cut
// down to a whole number: 30% of 25 species is 7.5 and gives k = 7. The root of a rooted tree is
// not counted in n. Must follow readDAG, which sets SpeciesNUM and filters initialTaxa.
void ECOpd::defineK(Params &params) {
    std::cout << "Defining the subset size, k..." << std::endl;
    const int n = SpeciesNUM - ((phyloType == "t" && rooted) ? 1 : 0);
    k = params.k_percent != 0 ? static_cast<int>(params.k_percent * 0.01 * n) : params.sub_size;
    std::cout << "k = " << k << std::endl;
    if (k <= 1)
        outError("Wrong value of parameter k. The subset size must be larger than 1.");
    if (k > n) {
        std::cout << "Total number of species in the analysis | " << n << std::endl;
        outError("Wrong value of parameter k. The subset size must be less or equal to the number of all species in "
                 "the analysis.");
    }
    if (k < static_cast<int>(initialTaxa.size())) {
        std::cout << std::endl << "Initial set " << initialTaxa.size() << " taxa | Subset size k = " << k << std::endl;
        outError("the initial set is already larger than the specified subset size! Increase k or reduce the "
                 "initial set.");
    }
    // d is a fraction and is shown as a percentage, so 0.5 prints as 50.
    if (d != 0)
        std::cout << "Defining the minimum diet, d..." << std::endl
                  << "d = " << static_cast<int>(100 * d) << std::endl;
}

int ECOpd::findPhyloID(const std::string &name) const {
    for (size_t i = 0; i < phyloNames.size(); i++)
        if (phyloNames[i] == name)
            return static_cast<int>(i);
    return -1;
}

// Searches the merged list, so it also finds species outside the tree or split system, for which
// findPhyloID returns -1. The index found is the number used in the x variables.
int ECOpd::findSpeciesIDname(const std::string &name) const {
    for (size_t i = 0; i < speciesNames.size(); i++)
        if (speciesNames[i] == name)
            return static_cast<int>(i);
    return -1;
}

bool ECOpd::findTaxaDAG(int id) const {
    for (const std::string &name : foodWebNames)
        if (name == phyloNames[id])
            return true;
    return false;
}

bool ECOpd::findSpeciesPhylo(int row) const { return findPhyloID(foodWebNames[row]) >= 0; }

// The inverse of foodWebToSpecies; -1 means that the species is not in the food web.
int ECOpd::findFoodWebID(int id) const {
    for (size_t row = 0; row < foodWebToSpecies.size(); row++)
        if (foodWebToSpecies[row] == id)
            return static_cast<int>(row);
    return -1;
}

bool ECOpd::OUT_tree(int id) const {
    for (int missing : missingOnPhyloIDs)
        if (missing == id)
            return true;
    return false;
}

// ----- programme

void ECOpd::getBranchOrdered(Node *node, Node *dad) {
    // A null node starts a new numbering from the root; the recursive calls pass a real node and
    // so keep adding to the lists. Calling again therefore replaces the old numbering instead of
    // extending it.
    if (!node) {
        branchStart.clear();
        branchEnd.clear();
        node = root;
    }
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        // The list size is the next free number, taken before descending, so a branch is numbered
        // before those below it. branchStart is the end nearer the root. The id goes on both
        // directions of the branch and equals the index of its y variable.
        const int id = static_cast<int>(branchStart.size());
        branchStart.push_back(node);
        branchEnd.push_back(nei->node);
        nei->id = id;
        nei->node->findNeighbor(node)->id = id;
        getBranchOrdered(nei->node, node);
    }
}

// The constraint that lets j be kept only with enough of its food. Unweighted, x1 + x3 - x4 >= 0
// asks for at least one of the foods 1 and 3 if 4 is kept. Weighted, 0.25 x1 + 0.75 x3 - 0.5 x4 >=
// 0 fails with food 1 alone (0.25 - 0.5 < 0) and holds with food 3 alone. Callers test hasFood
// first, since without food terms the unweighted line would forbid j altogether.
std::string ECOpd::viabilityLine(int j) const {
    std::ostringstream line;
    bool first = true;
    for (int f = 0; f < SpeciesNUM; f++) {
        if (DAG[f][j] <= 0)
            continue;
        if (!first)
            line << " + ";
        first = false;
        if (weighted)
            line << DAG[f][j] << " x" << f;
        else
            line << "x" << f;
    }
    if (weighted)
        line << " - " << d << " x" << j << " >= 0";
    else
        line << " - x" << j << " >= 0";
    return line.str();
}

// Generals declares the variables as integers, which together with the bounds from 0 to 1 makes
// each a yes or no choice. Without it a solver could keep fractions of a species.
void ECOpd::writeBoundsAndGenerals(std::ostream &out, bool tree) {
    out << "Bounds" << std::endl;
    for (int i = 0; i < SpeciesNUM; i++)
        out << "0 <= x" << i << " <= 1" << std::endl;
    if (tree)
        for (size_t i = 0; i < branchStart.size(); i++)
            out << "0 <= y" << i << " <= 1" << std::endl;
    out << "Generals" << std::endl;
    for (int i = 0; i < SpeciesNUM; i++)
        out << "x" << i << " ";
    for (size_t i = 0; i < branchStart.size(); i++)
        out << "y" << i << " ";
    out << std::endl << "End" << std::endl;
}

namespace {

std::string size_terms(int species) {
    std::ostringstream line;
    for (int i = 0; i < species; i++)
        line << (i ? " + " : "") << "x" << i;
    return line.str();
}

// Sums the x variables of the taxa on node's side of the branch to dad. Swapping the two nodes
// gives the other side, which the unrooted programme uses.
std::string side_terms(MTree &tree, Node *node, Node *dad) {
    IntVector ids;
    tree.getTaxaID(ids, node, dad);
    std::ostringstream line;
    for (size_t i = 0; i < ids.size(); i++)
        line << (i ? " + " : "") << "x" << ids[i];
    return line.str();
}

} // namespace

// The objective adds the length of each branch whose y is 1, and the initial taxa are fixed at 1.
// getBranchOrdered must have run, as the y numbers are positions in its lists.
void ECOpd::writeTreeHead(std::ostream &out) {
    out << "Maximize" << std::endl;
    for (size_t i = 0; i < branchStart.size(); i++)
        out << (i ? " + " : "") << branchStart[i]->findNeighbor(branchEnd[i])->length << " y" << i;
    out << std::endl << "Subject To" << std::endl;
    for (const std::string &name : initialTaxa)
        out << "x" << findSpeciesIDname(name) << " = 1" << std::endl;
}

void ECOpd::printECOlpRooted(const char *filename) {
    getBranchOrdered();
    writeChecked(filename, [&](std::ostream &out) {
        writeTreeHead(out);
        // The root has an x variable of its own and takes one place, hence k + 1.
        out << size_terms(SpeciesNUM) << " <= " << k + 1 << std::endl;
        for (int j = 0; j < SpeciesNUM; j++)
            if (hasFood(j))
                out << viabilityLine(j) << std::endl;
        // A branch may count only if a taxon on its side away from the root is kept: y is at most
        // the sum of those x. One line per branch is enough here, as the path is measured from the
        // root.
        for (size_t i = 0; i < branchStart.size(); i++)
            out << side_terms(*this, branchEnd[i], branchStart[i]) << " - y" << i << " >= 0" << std::endl;
        writeBoundsAndGenerals(out, true);
    });
}

void ECOpd::printECOlpUnrooted(const char *filename) {
    getBranchOrdered();
    writeChecked(filename, [&](std::ostream &out) {
        writeTreeHead(out);
        out << "c0: " << size_terms(SpeciesNUM) << " <= " << k << std::endl;
        int label = 1;
        for (int j = 0; j < SpeciesNUM; j++)
            if (hasFood(j)) {
                if (!weighted)
                    out << "c" << label++ << ": ";
                out << viabilityLine(j) << std::endl;
            }
        // Without a root, a branch adds to the diversity only when kept taxa lie on both sides of
        // it, so each branch gets two constraints. With kept taxa on one side alone, the other sum
        // is 0 and forces y to 0.
        for (size_t i = 0; i < branchStart.size(); i++) {
            out << "c" << label++ << ": " << side_terms(*this, branchEnd[i], branchStart[i]) << " - y" << i << " >= 0"
                << std::endl;
            out << "c" << label++ << ": " << side_terms(*this, branchStart[i], branchEnd[i]) << " - y" << i << " >= 0"
                << std::endl;
        }
        writeBoundsAndGenerals(out, true);
    });
}

// Adds the food web constraints, bounds and integer declarations for a split system. The file is
// opened for appending because the objective and the start of the constraints must already be in
// it; this method writes neither.
void ECOpd::printInfDAG(const char *filename, PDNetwork &net, Params &params) {
    std::ofstream out;
    open_output_stream(out, filename, std::ios::app);
    if (!out)
        outError("Cannot write to file ", filename);
    for (const std::string &name : initialTaxa)
        out << "x" << findSpeciesIDname(name) << " = 1" << std::endl;
    out << size_terms(SpeciesNUM) << " <= " << k << std::endl;
    bool first = true;
    // Asks for at least one species without food. An acyclic web has such a species. In the
    // unweighted case any kept species leads down through kept food to one of them, so the line
    // rules out just the empty set.
    for (int b = 0; b < SpeciesNUM; b++)
        if (!hasFood(b)) {
            out << (first ? "" : " + ") << "x" << b;
            first = false;
        }
    if (!first)
        out << " >= 1" << std::endl;
    for (int j = 0; j < SpeciesNUM; j++)
        if (hasFood(j))
            out << viabilityLine(j) << std::endl;
    Split none(net.getNTaxa());
    IntVector roles(net.getNSplits(), -1);
    net.lpVariableBound(out, params, none, roles);
    // The network knows its own taxa only, so the species found in the food web alone, numbered
    // from TaxaNUM on, get their bounds here.
    for (int i = TaxaNUM; i < SpeciesNUM; i++)
        out << "0 <= x" << i << " <= 1" << std::endl;
    out << "Generals" << std::endl;
    for (int i = 0; i < SpeciesNUM; i++)
        out << "x" << i << " ";
    for (int j = 0; j < net.getNSplits(); j++)
        out << "y" << j << " ";
    out << std::endl << "End" << std::endl;
    // Closing flushes the buffer, so a write that fails late, for instance on a full disk, shows
    // in the state tested afterwards.
    out.close();
    if (out.fail())
        outError("Cannot write to file ", filename);
}

// ----- results

namespace {

// A species counts as kept only when its value is exactly 1.
bool kept(const std::vector<double> &values, int i) { return values[i] == 1; }

} // namespace

// Gives each species the share of its diet that is kept, in percent. With foods of weight 0.25 and
// 0.75 and just the second kept, the result is 75; a species not kept gets 0. The sum is a share
// because the weighted columns of DAG add up to 1. Values are appended in id order, so dietPercent
// must be empty at the start.
void ECOpd::dietConserved(const std::vector<double> &values) {
    for (int i = 0; i < SpeciesNUM; i++) {
        double sum = 0;
        if (kept(values, i))
            for (int j = 0; j < SpeciesNUM; j++)
                if (kept(values, j))
                    sum += DAG[j][i];
        dietPercent.push_back(kept(values, i) ? sum * 100 : 0);
    }
}

void ECOpd::printResults(const char *filename, const std::vector<double> &values, double score, Params &params,
                         double run_time) {
    const bool tree = phyloType == "t";
    const bool is_rooted = tree && rooted;
    // The diversity of the whole tree or split system, against which the score is given as a
    // percentage.
    const double total = tree ? treeLength() : totalSD;
    PDRunInfo info;
    info.detected_mode = RUN_LINEAR_PROGRAM;
    info.run_time = run_time;
    writeChecked(filename, [&](std::ostream &out) {
        summarizeHeader(out, params, false, tree ? 0 : 1, info);
        out << std::endl
            << "------Results of biodiversity analysis--------------------------------------------------" << std::endl
            << std::endl;
        out << "Food Web  | # of species " << foodWebNUM << "\t| # of links    " << linksNUM
            << (weighted ? "\t| weighted \t|" : "\t| non weighted \t|") << std::endl;
        if (tree)
            out << "PhyloTree | # of species " << TaxaNUM - (is_rooted ? 1 : 0) << "\t| # of branches " << branchNum
                << (is_rooted ? "\t| rooted \t|" : "\t| unrooted \t|") << " total PD " << total << std::endl;
        else
            out << "SplitSys  | # of species " << TaxaNUM << "\t| # of splits   " << splitsNUM << "\t|\t\t| total SD "
                << totalSD << std::endl;
        out << std::endl << "SubsetSize| k = " << k << std::endl;
        if (d != 0)
            out << "Constraint| " << static_cast<int>(100 * d) << "%-viability" << std::endl;
        else
            out << "Constraint| naive viability" << std::endl;
        out << std::endl;
        out << (tree ? "PD of the optimal subset: " : "SD of the optimal subset: ") << score << " (constitutes "
            << score / total * 100 << (tree ? "% of the total PD)" : "% of the total SD)") << std::endl;
        if (weighted)
            out << line_of('-', 50) << std::endl
                << " Optimal subset of species  (% of diet conserved) " << std::endl
                << line_of('-', 50) << std::endl;
        else
            out << line_of('-', 29) << std::endl << " Optimal subset of species  " << std::endl
                << line_of('-', 29) << std::endl;
        for (int i = 0; i < SpeciesNUM; i++) {
            // The root is part of the solution on a rooted tree but is no species, so it is left
            // out of the list.
            if (!kept(values, i) || (is_rooted && i == TaxaNUM - 1))
                continue;
            // weighted is tested first, so dietPercent may stay empty for an unweighted web. A
            // kept species with a share of 0, such as one without food, is printed without a
            // percentage.
            if (weighted && dietPercent[i] != 0)
                out << " " << std::left << std::setw(30) << speciesNames[i] << std::right << "\t(" << dietPercent[i]
                    << "%)" << std::endl;
            else
                out << " " << speciesNames[i] << std::endl;
        }
        summarizeFooter(out, info);
    });
    std::cout << std::endl << "Results of the analysis are printed to " << filename << std::endl << std::endl;
}

// Rows and columns pass the same test in the same id order, so the matrix is square and its
// columns line up with the row names. The entries come from DAG, thus without cannibalistic links
// and, on a weighted web, as the scaled shares; they are not scaled again for the smaller set.
void ECOpd::printSubFoodWeb(const char *filename, const std::vector<double> &values) {
    writeChecked(filename, [&](std::ostream &out) {
        out << k << std::endl;
        for (int i = 0; i < SpeciesNUM; i++) {
            if (!kept(values, i))
                continue;
            out << speciesNames[i] << " ";
            for (int j = 0; j < SpeciesNUM; j++)
                if (kept(values, j))
                    out << DAG[i][j] << " ";
            out << std::endl;
        }
    });
}
