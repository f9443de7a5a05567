// The embedded library's likelihood engine through its interface: the discrete Gamma rates,
// the protein tables, the eigen systems, and the log-likelihood of fixed trees against a plain
// pruning written here (transition matrices from Eigen's matrix exponential) and against the
// program's own likelihood tree; its searches against the program's own search.
//
// These tests have an executable of their own: setting up a library model switches the
// processor to flush denormal results to zero for the rest of the process.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <unsupported/Eigen/MatrixFunctions>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ell/ell.h"
#include "ell/protein_tables.h"
#include "tests/ell/ell_fixture.h"
#include "model/rategamma.h"
#include "tests/tools/simulated_alignment.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tests/tree/morvanetree_run.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/search/ellcoravel.h"
#include "tree/search/ellnni.h"
#include "tree/search/morvanetree.h"
#include "utils/params.h"
#include "utils/random.h"

namespace {

// ---------------------------------------------------------------------------------------
// Test data: random trees and alignments
// ---------------------------------------------------------------------------------------

// A random unrooted binary tree on taxa t1..tn with lengths in [0.01, 0.5) as Newick text,
// made by random joining of subtrees.
std::string randomTree(int n, unsigned seed, double maxLength = 0.5) {
    // The text depends on the seed and on the standard library's distributions, so one build
    // repeats the same tree, but its exact shape is no constant to hard-code. The tests parse the
    // returned text again for their expected values instead of assuming a topology.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> length(0.01, maxLength);
    std::vector<std::string> parts;
    for (int i = 1; i <= n; i++)
        parts.push_back("t" + std::to_string(i));
    // Draws one length per call and prints it with six decimals. The rounded text is what both the
    // library and the plain oracle read, so the two work from identical lengths although the drawn
    // double had more digits.
    auto withLength = [&](const std::string &s) {
        char buffer[64];
        snprintf(buffer, sizeof buffer, ":%.6f", length(rng));
        return s + buffer;
    };
    // Joins two random subtrees until three are left; those three become the children of the
    // unrooted centre. With n = 5 there are two joins, which together with the centre give n - 2 =
    // 3 inner nodes. For n = 3 the loop does not run.
    while (parts.size() > 3) {
        std::uniform_int_distribution<size_t> pick(0, parts.size() - 1);
        size_t a = pick(rng), b = pick(rng);
        // Redraws until the two indices differ. At least four parts are present inside the loop,
        // so a second index exists.
        while (b == a)
            b = pick(rng);
        std::string joined = "(" + withLength(parts[a]) + "," + withLength(parts[b]) + ")";
        // Makes a the larger index, so that it is erased first. Erasing the smaller one first
        // would move the other subtree down by one place, and the second erase would then remove
        // the wrong part.
        if (a < b)
            std::swap(a, b);
        parts.erase(parts.begin() + a);
        parts.erase(parts.begin() + b);
        parts.push_back(joined);
    }
    return "(" + withLength(parts[0]) + "," + withLength(parts[1]) + "," + withLength(parts[2]) + ");";
}

// A caterpillar on n taxa with every branch of the given length.
std::string caterpillar(int n, double len) {
    char l[32];
    snprintf(l, sizeof l, ":%.6f", len);
    std::string s = "(t1" + std::string(l) + ",t2" + l + ")";
    // Each pass wraps the text so far in a new inner node with one more taxon. With n = 5 the loop
    // adds t3 and the closing line adds t4 and t5; with n = 4 it adds nothing. The last taxon
    // numbers written here need n to be at least 4.
    for (int i = 3; i <= n - 2; i++)
        s = "(" + s + l + ",t" + std::to_string(i) + l + ")";
    return "(" + s + l + ",t" + std::to_string(n - 1) + l + ",t" + std::to_string(n) + l + ");";
}

// Random rows over the alphabet; with ambiguous set, some characters are taken from the
// ambiguity letters instead.
// With variableRates, columns differ in how often they keep their common letter (some
// nearly constant, some nearly free), as under rate variation across sites.
std::vector<std::string> randomRows(int taxa, int columns, const std::string &alphabet, unsigned seed,
                                    const std::string &ambiguous = "", bool variableRates = false) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> letter(0, alphabet.size() - 1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::string> rows(taxa, std::string(columns, ' '));
    for (int j = 0; j < columns; j++) {
        // Columns share a site's letter often, so that the data are not pure noise.
        const char common = alphabet[letter(rng)];
        // The uniform number is drawn only under variableRates, so turning the option on shifts
        // the whole random sequence that follows. The keep probability then lies between 0.2 and
        // 0.99 instead of being 0.6 in all columns.
        const double keep = variableRates ? 0.2 + 0.79 * u(rng) : 0.6;
        for (int i = 0; i < taxa; i++) {
            // A character that does not keep the common letter may still draw it by chance. With
            // four letters and keep at 0.6 the common letter therefore turns up with probability
            // 0.6 + 0.4 / 4 = 0.7.
            char c = u(rng) < keep ? common : alphabet[letter(rng)];
            // The emptiness test comes first, so without ambiguity letters no extra random number
            // is used and the rows stay the same as for a call without that argument. The product
            // below is cut down to an index from 0 to size - 1.
            if (!ambiguous.empty() && u(rng) < 0.05)
                c = ambiguous[static_cast<size_t>(u(rng) * ambiguous.size())];
            rows[i][j] = c;
        }
    }
    return rows;
}

// Names the rows t1, t2 and so on in row order. The tree texts use the same names, and PlainNewick
// and libraryCodes turn the number after the t back into a row index, so the naming must stay the
// same in all of them. At least one row is needed for the column count.
std::string phylip(const std::vector<std::string> &rows) {
    std::ostringstream out;
    out << rows.size() << " " << rows[0].size() << "\n";
    for (size_t i = 0; i < rows.size(); i++)
        out << "t" << (i + 1) << " " << rows[i] << "\n";
    return out.str();
}

// ---------------------------------------------------------------------------------------
// A library instance with a model on a fixed tree
// ---------------------------------------------------------------------------------------

struct LibraryTree {
    // The three pointers are owned by this object and released in its destructor, which is why
    // copying is deleted below.
    ellInstance *tr = nullptr;
    ellAlignmentData *alignment = nullptr;
    partitionList *pr = nullptr;
    // Kept here because the partition list it belongs to does not exist until init has committed
    // the partitions. It stays 0 for the constructor that takes rows.
    int perGene = 0;

    // Every setting after the tree has a default, so a test names just what it varies. The object
    // is ready once the constructor ends: topology set, alignment loaded, model initialised and a
    // first likelihood in tr->likelihood.
    LibraryTree(const std::string &phylipText, const std::string &partitionText, const std::string &newick,
                int rateHet = ELL_GAMMA, int threads = 1, int fastScaling = 0, int wholePartitions = 0,
                int perPartitionBranches = 0, float recomputationFraction = 0.0f, int saveMemory = 0) {
        // The fields are filled by position: rate model, fast scaling, memory saving,
        // recomputation, seed and thread count. Recomputation is switched on by a fraction above
        // 0, and the fraction itself is stored on the instance two lines below.
        ellInstanceAttributes attr{rateHet, fastScaling, saveMemory, recomputationFraction > 0.0f ? 1 : 0, 1, threads};
        tr = ellCreateInstance(&attr);
        tr->vectorRecomFraction = recomputationFraction;
        // Both this and the recomputation fraction are set before init, since loading the
        // alignment and setting up the model there must already find the final values.
        tr->assignPartitionsToThreads = wholePartitions;
        perGene = perPartitionBranches;
        alignment = ellParsePHYLIPString(phylipText.c_str(), static_cast<long>(phylipText.size()));
        EXPECT_NE(alignment, nullptr);
        init(partitionText, newick);
    }
    // Rows given directly (binary rows, which the PHYLIP reader takes for numbers).
    LibraryTree(const std::vector<std::string> &rows, const std::string &partitionText, const std::string &newick,
                int rateHet = ELL_GAMMA) {
        ellInstanceAttributes attr{rateHet, 0, 0, 0, 1, 1};
        tr = ellCreateInstance(&attr);
        alignment = ell_test::LoadedInstance::makeRecord(rows);
        init(partitionText, newick);
    }
    // The set-up steps stand in a void function of their own because the ASSERT macros return from
    // the function they are in, which a constructor does not allow. After a failed ASSERT the rest
    // of init is skipped, while the constructor itself goes on.
    void init(const std::string &partitionText, const std::string &newick) {
        ellQueue parts = ellPartitionParseString(partitionText.c_str());
        ASSERT_NE(parts, nullptr);
        ASSERT_TRUE(ellPartitionsValidate(parts, alignment));
        pr = ellPartitionsCommit(parts, alignment);
        // Has to follow the commit that creates the list and come before the alignment is loaded
        // and the model is set up, so that both work with the right number of branch values.
        pr->perGeneBranchLengths = perGene;
        ellQueuePartitionsDestroy(&parts);
        // Merges equal columns into one column with a weight. From here on loops over columns run
        // to originalCrunchedLength, and a total must multiply each column's value by siteWeights;
        // the column count of the input text no longer applies.
        ellAlignmentRemoveDups(alignment, pr);
        ellNewickTree *nt = ellNewickParseString(newick.c_str());
        ASSERT_NE(nt, nullptr);
        // The topology comes from the Newick text with its lengths. The parsed form is a separate
        // object and is released right after the instance has been set up from it.
        ellTreeInitTopologyNewick(tr, nt, 0);
        ellNewickParseDestroy(&nt);
        ASSERT_TRUE(ellLoadAlignment(tr, alignment, pr));
        ASSERT_TRUE(ellInitModel(tr, pr));
    }
    ~LibraryTree() {
        // The partitions go first because their release takes the instance as an argument, so the
        // instance must still exist at that point and is destroyed last.
        ellPartitionsDestroy(tr, &pr);
        ellAlignmentDataDestroy(alignment);
        ellDestroyInstance(tr);
    }
    LibraryTree(const LibraryTree &) = delete;
    LibraryTree &operator=(const LibraryTree &) = delete;

    // Every branch of the tree once, as the record on one of its sides.
    std::vector<nodeptr> branches() const {
        // Lists the tip branches first and then the inner ones, n + (n - 3) = 2n - 3 in all. Tests
        // rely on this order: front() is a branch at a tip, back() joins two inner nodes when
        // there are at least four taxa, and an index of n or more is an inner branch.
        std::vector<nodeptr> out;
        for (int i = 1; i <= tr->mxtips; i++)
            out.push_back(tr->nodep[i]);
        // Inner nodes are numbered mxtips + 1 to 2 * mxtips - 2, each a ring of three records
        // linked by next. An inner branch is met from both of its ends; taking it only where the
        // number is smaller than that behind it lists it once.
        for (int i = tr->mxtips + 1; i < 2 * tr->mxtips - 1; i++) {
            nodeptr p = tr->nodep[i];
            for (int k = 0; k < 3; k++, p = p->next)
                if (!isTip(p->back->number, tr->mxtips) && p->number < p->back->number)
                    out.push_back(p);
        }
        return out;
    }
    // With full left at true the whole set of vectors is recomputed. This is the form to use after
    // a change of the model, of branch values or of the topology, where stored vectors no longer
    // fit the tree.
    double evaluate(nodeptr p, bool full = true) {
        ellEvaluateLikelihood(tr, pr, p, full, false);
        return tr->likelihood;
    }
    // The log-likelihood at p's branch; a partial traversal recomputes the vectors that do
    // not face it.
    double evaluateAt(nodeptr p) {
        ellEvaluateLikelihood(tr, pr, p, false, false);
        return tr->likelihood;
    }
};

// ---------------------------------------------------------------------------------------
// The plain oracle: pruning per column with P(t) = exp(Q rate t), Q normalised to one
// substitution per unit time, in log space (every vector rescaled by its largest entry).
// ---------------------------------------------------------------------------------------

struct PlainModel {
    int states;
    // Rates from the row's state to the column's state, with rows that sum to zero and a mean rate
    // of 1 under pi.
    Eigen::MatrixXd Q;             // normalised
    std::vector<double> pi;
    std::vector<double> rates;     // category rates
    std::vector<double> weights;   // category weights
    // Bit s of masks[code] is set when the tip code allows state s, so an ambiguous code has
    // several bits. The oracle reads tips through this table alone and needs no knowledge of the
    // alphabet.
    std::vector<unsigned> masks;   // state set of each tip code
    // Four-matrix models: category c's own rate matrix and frequencies (Q and pi unused).
    std::vector<Eigen::MatrixXd> categoryQ;
    // Filled together with categoryQ or not at all: the pruning tests each of the two for being
    // empty on its own, and both are indexed by the rate category.
    std::vector<std::vector<double>> categoryPi;
};

PlainModel plainModel(const double *exchangeabilities, const double *pi, int states, std::vector<double> rates,
                      std::vector<double> weights, const unsigned *masks, int codes) {
    // The exchangeabilities are the upper triangle read row by row. For four states that is 01,
    // 02, 03, 12, 13, 23, so k runs from 0 to 5. The library's rate arrays are passed in
    // unchanged, which means that this order must match theirs.
    PlainModel m;
    m.states = states;
    m.Q = Eigen::MatrixXd::Zero(states, states);
    int k = 0;
    for (int i = 0; i < states; i++)
        for (int j = i + 1; j < states; j++, k++) {
            // One exchangeability serves both directions and is multiplied by the frequency of the
            // target state. That makes the process reversible, so the likelihood does not depend
            // on where the tree is rooted, and the oracle may root it at the Newick text's centre.
            m.Q(i, j) = exchangeabilities[k] * pi[j];
            m.Q(j, i) = exchangeabilities[k] * pi[i];
        }
    double mean = 0.0;
    for (int i = 0; i < states; i++) {
        double row = 0.0;
        for (int j = 0; j < states; j++)
            if (j != i)
                row += m.Q(i, j);
        // The diagonal balances the row to zero, and the same row sum weighted by the state's
        // frequency adds up to the mean rate. With four states, all rates 1 and all frequencies
        // 0.25, each row sums to 0.75 and so does the mean; after the division the entries are -1
        // and 1/3.
        m.Q(i, i) = -row;
        mean += pi[i] * row;
    }
    m.Q /= mean;
    // At the root the stationary distribution of Q: the frequencies divided by their sum (the
    // stored tables sum to 1 only to their printed decimals).
    double total = 0.0;
    for (int i = 0; i < states; i++)
        total += pi[i];
    for (int i = 0; i < states; i++)
        m.pi.push_back(pi[i] / total);
    m.rates = rates;
    m.weights = weights;
    m.masks.assign(masks, masks + codes);
    return m;
}

// A Newick tree read with its lengths: node 0 is the first taxon's neighbour ring, and each
// node has its children and the length of the branch to its parent.
struct PlainNewick {
    // The three vectors are parallel and indexed by node. parse appends to all of them on entry,
    // before it descends, so a parent's index is lower than its children's and the root is node 0.
    std::vector<std::vector<int>> children;
    std::vector<double> length;
    std::vector<int> taxon; // -1 for inner nodes, else the taxon number - 1
    int root = 0;

    explicit PlainNewick(const std::string &s) {
        size_t pos = 0;
        root = parse(s, pos);
    }
    int parse(const std::string &s, size_t &pos) {
        const int node = static_cast<int>(children.size());
        children.emplace_back();
        length.push_back(0.0);
        taxon.push_back(-1);
        if (s[pos] == '(') {
            pos++;
            for (;;) {
                // The child's index is stored in a variable before children[node] is touched. The
                // recursive call appends to children and may move its storage, so a reference to
                // the parent's list taken before the call would no longer be valid.
                const int child = parse(s, pos);
                children[node].push_back(child);
                if (s[pos] == ',') {
                    pos++;
                    continue;
                }
                pos++; // ')'
                break;
            }
        } else {
            size_t end = s.find_first_of(":,);", pos);
            // Skips the leading letter and converts the rest: "t12" becomes taxon 11. A name that
            // is not one letter followed by a number makes std::stoi throw, so this reader suits
            // the generated trees and not the data files.
            taxon[node] = std::stoi(s.substr(pos + 1, end - pos - 1)) - 1;
            pos = end;
        }
        // A node without a colon keeps the length 0.0 set on entry. In the generated texts that is
        // the outermost one, whose length is not used by the pruning.
        if (s[pos] == ':') {
            size_t end = s.find_first_of(",);", pos);
            length[node] = std::stod(s.substr(pos + 1, end - pos - 1));
            pos = end;
        }
        return node;
    }
};

// Log-likelihood of every column: codes[t][j] is taxon t's tip code at column j.
// Every length is multiplied by scale.
std::vector<double> plainSiteLogLikelihoods(const PlainNewick &tree, const PlainModel &m,
                                            const std::vector<std::vector<int>> &codes, int columns,
                                            double scale = 1.0) {
    const int S = m.states;
    std::vector<double> out(columns);
    // Keyed by category and scaled length, so that a matrix exponential is computed once per
    // branch and category instead of once per column. A std::map keeps its elements in place when
    // it grows, which makes it valid to hand out references to them.
    std::map<std::pair<size_t, double>, Eigen::MatrixXd> cache;
    auto P = [&](size_t c, double t) -> const Eigen::MatrixXd & {
        auto it = cache.find({c, t});
        // With four-matrix models the category selects its own rate matrix; otherwise the
        // categories share Q and differ through t, which already contains the category's rate.
        if (it == cache.end())
            it = cache.emplace(std::make_pair(c, t), ((m.categoryQ.empty() ? m.Q : m.categoryQ[c]) * t).exp()).first;
        return it->second;
    };
    for (int j = 0; j < columns; j++) {
        double total = 0.0, largestLog = -1e300;
        std::vector<double> logs(m.rates.size());
        for (size_t c = 0; c < m.rates.size(); c++) {
            // Returns the vector of likelihoods below a node given its state, divided by its
            // largest entry, and adds the logarithm of what was divided out to logScale. The type
            // is std::function because the lambda calls itself by name.
            std::function<Eigen::VectorXd(int, double &)> down = [&](int node, double &logScale) {
                Eigen::VectorXd v(S);
                if (tree.taxon[node] >= 0) {
                    // A tip's vector has a 1 for every state that its code allows, so an ambiguous
                    // character sums over the possible states instead of choosing one.
                    const unsigned mask = m.masks[codes[tree.taxon[node]][j]];
                    for (int s = 0; s < S; s++)
                        v(s) = (mask >> s) & 1u ? 1.0 : 0.0;
                    // The library stores the tip row of "any state" as 0.999999999 (its
                    // projection on the stationary vector is exactly 1).
                    if (mask == (S == 32 ? ~0u : (1u << S) - 1u))
                        v *= 0.999999999;
                    return v;
                }
                // Starts from ones and multiplies in, child by child, the probability of the
                // child's data given the state at this node. The same code handles the root with
                // three children and inner nodes with two.
                v.setOnes();
                for (int child : tree.children[node]) {
                    Eigen::VectorXd w = down(child, logScale);
                    v = v.cwiseProduct(P(c, tree.length[child] * scale * m.rates[c]) * w);
                }
                // Without the division the entries shrink with each level and reach zero on large
                // trees. The largest entry is positive as long as some state can explain the data
                // below.
                const double largest = v.maxCoeff();
                v /= largest;
                logScale += log(largest);
                return v;
            };
            double logScale = 0.0;
            Eigen::VectorXd root = down(tree.root, logScale);
            double sum = 0.0;
            const std::vector<double> &pi = m.categoryPi.empty() ? m.pi : m.categoryPi[c];
            for (int s = 0; s < S; s++)
                sum += pi[s] * root(s);
            // The category weight goes inside the logarithm and the collected scaling is added
            // outside, so the value stays finite even when the likelihood itself is far below the
            // range of a double.
            logs[c] = log(m.weights[c] * sum) + logScale;
            largestLog = std::max(largestLog, logs[c]);
        }
        // Adds the categories after subtracting the largest logarithm, so that one term is exactly
        // 1. For logs of -1000 and -1001 this gives -1000 + log(1 + exp(-1)), about -999.687,
        // whereas exp(-1000) alone would already be zero.
        for (double l : logs)
            total += exp(l - largestLog);
        out[j] = largestLog + log(total);
    }
    return out;
}

// The oracle's model of a library partition, from the partition's exchangeabilities,
// frequencies and category rates.
PlainModel plainModelOf(const ellInstance *tr, const PartitionData *p) {
    // The rates and weights of the oracle follow the instance's rate model. Outside Gamma one
    // category at rate 1 is used, which fits an instance whose columns all have rate 1; the tests
    // that fit CAT categories replace model.rates for each category.
    std::vector<double> rates, weights;
    if (tr->rateHetModel == ELL_GAMMA) {
        rates.assign(p->gammaRates, p->gammaRates + 4);
        weights.assign(4, 0.25);
    } else {
        rates = {1.0};
        weights = {1.0};
    }
    // The highest tip code is the undetermined one, so its value plus one is the number of codes
    // in the mask table.
    PlainModel m = plainModel(p->substRates, p->frequencies, p->states, rates, weights, getBitVector(p->dataType),
                              getUndetermined(p->dataType) + 1);
    if (ell_is_lg4(p)) {
        // Every matrix keeps its own scale; lengths are in units of the mean of the four.
        double mean = 0.0;
        for (int c = 0; c < 4; c++) {
            // Just the normalised frequencies of this model are used. Its rate matrix has been
            // scaled to mean rate 1 on its own, which would lose the speed differences between the
            // four matrices, so the unscaled matrix is built again below.
            PlainModel one = plainModel(p->lg4SubstRates[c], p->lg4Frequencies[c], 20, rates, weights, bitVectorAA, 23);
            Eigen::MatrixXd q = Eigen::MatrixXd::Zero(20, 20);
            int k = 0;
            for (int i = 0; i < 20; i++)
                for (int j = i + 1; j < 20; j++, k++) {
                    q(i, j) = p->lg4SubstRates[c][k] * p->lg4Frequencies[c][j];
                    q(j, i) = p->lg4SubstRates[c][k] * p->lg4Frequencies[c][i];
                }
            for (int i = 0; i < 20; i++) {
                // The diagonal is still zero while the row is summed, so the sum covers the
                // off-diagonal rates only. The next line takes the frequency-weighted speed of the
                // matrix and adds a quarter of it to the common mean.
                q(i, i) = -q.row(i).sum();
                mean -= p->lg4Frequencies[c][i] * q(i, i) / 4.0;
            }
            m.categoryQ.push_back(q);
            m.categoryPi.push_back(one.pi);
        }
        // All four matrices are divided by the one mean. A matrix faster than the average stays
        // faster, which is what separates this model from four matrices that are normalised one by
        // one.
        for (Eigen::MatrixXd &q : m.categoryQ)
            q /= mean;
        m.weights.assign(p->lg4x_weights, p->lg4x_weights + 4);
    }
    return m;
}

// The tip codes of the library's columns, by taxon number (from the instance's rows).
std::vector<std::vector<int>> libraryCodes(const ellInstance *tr) {
    // The result is indexed by the number in the taxon's name and not by the library's tip number.
    // The oracle finds taxa by name, so it stays right when the Newick text lists the tips in
    // another order than the alignment.
    std::vector<std::vector<int>> codes(tr->mxtips, std::vector<int>(tr->originalCrunchedLength));
    for (int t = 1; t <= tr->mxtips; t++) {
        // tipSequences rows are by tip number, and tip t carries the name "t<number>".
        const int taxon = std::stoi(std::string(tr->nameList[t]).substr(1)) - 1;
        for (int j = 0; j < tr->originalCrunchedLength; j++)
            codes[taxon][j] = tr->tipSequences[t][j];
    }
    return codes;
}

// Covers the columns from lower up to but not including upper, the same half-open form as a
// partition's bounds. The vector site must be indexed by the instance's columns and not by those
// of a partition.
double weightedSum(const ellInstance *tr, const std::vector<double> &site, int lower, int upper) {
    double sum = 0.0;
    for (int j = lower; j < upper; j++)
        sum += tr->siteWeights[j] * site[j];
    return sum;
}

// ---------------------------------------------------------------------------------------
// Discrete Gamma
// ---------------------------------------------------------------------------------------

TEST(EllGamma, RatesMatchTheProgramsDiscreteGammaAndTheirKnownValues) {
    // Compares three sources: known values at shape 1, the program's own RateGamma over a wide
    // range of shapes, and the rule that the four rates sum to 4, that is, have mean 1. The last
    // argument of ellMakeGammaCats selects category means (0) or medians (1).
    double mean[4], median[4];
    ellMakeGammaCats(1.0, mean, 4, 0);
    ellMakeGammaCats(1.0, median, 4, 1);
    const double knownMean[4] = {0.136954, 0.476752, 1.000000, 2.386294};
    const double knownMedian[4] = {0.145784, 0.513132, 1.070831, 2.270253};
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(mean[i], knownMean[i], 5e-7);
        EXPECT_NEAR(median[i], knownMedian[i], 5e-7);
    }
    for (double alpha : {0.02, 0.1, 0.5, 1.0, 2.7, 50.0, 1000.0}) {
        SCOPED_TRACE(alpha);
        RateGamma program(4, alpha, false, nullptr);
        double rates[4], medians[4];
        ellMakeGammaCats(alpha, rates, 4, 0);
        ellMakeGammaCats(alpha, medians, 4, 1);
        double sum = 0.0, medianSum = 0.0;
        for (int i = 0; i < 4; i++) {
            // The tolerance is absolute for rates below 1 and relative above. A small shape gives
            // rates that are nearly zero, for which a purely relative bound would ask for more
            // digits than either computation has.
            EXPECT_NEAR(rates[i], program.getRate(i), 1e-6 * std::max(1.0, program.getRate(i)));
            sum += rates[i];
            medianSum += medians[i];
        }
        EXPECT_NEAR(sum, 4.0, 1e-6);
        EXPECT_NEAR(medianSum, 4.0, 1e-12);
    }
    double tiny[4];
    // At the smallest accepted shape nearly all of the rate falls into the top category. As the
    // rates must average 1 over four categories, that one comes close to 4 and the others close to
    // 0.
    ellMakeGammaCats(0.02, tiny, 4, 0);
    EXPECT_LT(tiny[2], 1e-6);
    EXPECT_NEAR(tiny[3], 4.0, 1e-5);
    // A death test runs the statement in a child process and matches the text of the failed
    // assertion, so the wording is part of the check. 0.02 was accepted just above; 0.019 lies
    // under the limit.
    EXPECT_DEATH(ellMakeGammaCats(0.019, tiny, 4, 0), "alfa >= ELL_ALPHA_MIN");
}

TEST(EllGamma, SpecialFunctionsAtTheirEdges) {
    // Zero is a valid upper limit with integral 0, while a negative limit or a shape of 0 is
    // reported by the value -1 and not by an assertion. Callers must therefore tell -1 from a
    // probability.
    EXPECT_EQ(IncompleteGamma(0.0, 2.0, LnGamma(2.0)), 0.0);
    EXPECT_EQ(IncompleteGamma(-1.0, 2.0, LnGamma(2.0)), -1.0);
    EXPECT_EQ(IncompleteGamma(1.0, 0.0, 0.0), -1.0);
    // P(1, x) = 1 - exp(-x), by the series below 1 and the continued fraction above.
    for (double x : {0.3, 2.5, 10.0})
        EXPECT_NEAR(IncompleteGamma(x, 1.0, LnGamma(1.0)), 1.0 - exp(-x), 1e-8);
    for (double x : {0.5, 1.0, 3.5, 7.0, 12.25})
        EXPECT_NEAR(LnGamma(x), std::lgamma(x), 1e-10);
    // At one half the approximation returns a tiny value near 1.49e-8 instead of an exact zero,
    // and the check pins that value down. A probability too close to 0 gives -9999, and PointChi2
    // reports unusable arguments with -1.
    EXPECT_NEAR(PointNormal(0.5), 1.49e-8, 1e-9);
    EXPECT_EQ(PointNormal(1e-21), -9999.0);
    EXPECT_NEAR(PointNormal(0.975), 1.959964, 1e-6);
    EXPECT_EQ(PointChi2(0.000001, 3.0), -1.0);
    EXPECT_EQ(PointChi2(0.5, 0.0), -1.0);
    // Chi-square with 2 degrees of freedom: the quantile is -2 ln(1 - p).
    for (double p : {0.1, 0.5, 0.9})
        EXPECT_NEAR(PointChi2(p, 2.0), -2.0 * log(1.0 - p), 1e-6);
    EXPECT_DEATH(LnGamma(0.0), "f != 0.0");
}

// ---------------------------------------------------------------------------------------
// Protein tables
// ---------------------------------------------------------------------------------------

TEST(EllProteinMatrices, ScalingAndTheFourMatrixSets) {
    // 190 is the number of pairs among 20 amino acids, 20 * 19 / 2. initProtMat scales a table so
    // that its largest entry is 10, whereas putWAG scales to a last entry of 1, so the two are
    // compared as ratios to entry 189.
    double wag[190], wagFreq[20], put[190];
    initProtMat(wagFreq, ELL_WAG, wag, 0);
    putWAG(put);
    double largest = 0.0;
    for (double r : wag)
        largest = std::max(largest, r);
    EXPECT_EQ(largest, 10.0);
    EXPECT_EQ(put[189], 1.0);
    for (int i = 0; i < 190; i++)
        EXPECT_NEAR(put[i] / put[189], wag[i] / wag[189], 1e-12 * wag[i] / wag[189]);
    double freqSum = 0.0;
    for (double f : wagFreq)
        freqSum += f;
    EXPECT_NEAR(freqSum, 1.0, 1e-6);

    // DAYHOFF and DCMUT keep their published zeros and differ in two frequencies only.
    double dayhoff[190], dayhoffFreq[20], dcmut[190], dcmutFreq[20];
    initProtMat(dayhoffFreq, 0, dayhoff, 0);
    initProtMat(dcmutFreq, 1, dcmut, 0);
    int zeros = 0;
    for (double r : dayhoff)
        zeros += (r == 0.0);
    EXPECT_GT(zeros, 0);
    EXPECT_DOUBLE_EQ(dayhoffFreq[8], 0.033618);
    EXPECT_DOUBLE_EQ(dcmutFreq[8], 0.033619);
    EXPECT_DOUBLE_EQ(dayhoffFreq[11], 0.080482);
    EXPECT_DOUBLE_EQ(dcmutFreq[11], 0.080481);
    int differ = 0;
    for (int i = 0; i < 20; i++)
        differ += dayhoffFreq[i] != dcmutFreq[i];
    EXPECT_EQ(differ, 2);

    double a[190], af[20], b[190], bf[20], c[190], cf[20];
    // The last argument selects one of the four matrices in a four-matrix set, so 2 and 3 must
    // give different tables. For a plain matrix such as WAG it has no effect, and entry 3 equals
    // the table read with 0 at the start.
    initProtMat(af, ELL_LG4M, a, 2);
    initProtMat(bf, ELL_LG4M, b, 3);
    initProtMat(cf, ELL_WAG, c, 3);
    EXPECT_NE(std::vector<double>(a, a + 190), std::vector<double>(b, b + 190));
    EXPECT_NE(std::vector<double>(af, af + 20), std::vector<double>(bf, bf + 20));
    EXPECT_EQ(std::vector<double>(c, c + 190), std::vector<double>(wag, wag + 190));
    // These two codes name no stored table: one stands for a choice to be made among matrices and
    // the other for rates that are estimated. Asking for their table ends in an assertion.
    for (int code : {ELL_AUTO, ELL_GTR})
        EXPECT_DEATH(initProtMat(af, code, a, 0), "Assertion");
}

// ---------------------------------------------------------------------------------------
// Eigen systems
// ---------------------------------------------------------------------------------------

TEST(EllEigen, TransitionProbabilitiesEqualTheMatrixExponential) {
    // A model with its exchangeabilities as upper triangle and its frequencies, which sum to 1.
    // The random ones are not tied to any real alphabet, so the decomposition is tested on
    // matrices without special structure.
    struct Case {
        int states;
        std::vector<double> rates;
        std::vector<double> pi;
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.2, 3.0);
    auto randomCase = [&](int n) {
        Case c{n, std::vector<double>(n * (n - 1) / 2), std::vector<double>(n)};
        double sum = 0.0;
        for (double &r : c.rates)
            r = u(rng);
        for (double &f : c.pi)
            sum += (f = u(rng));
        for (double &f : c.pi)
            f /= sum;
        return c;
    };
    std::vector<Case> cases = {randomCase(2), randomCase(4), randomCase(20)};
    double wagFreq[20];
    Case wag{20, std::vector<double>(190), std::vector<double>(20)};
    initProtMat(wagFreq, ELL_WAG, wag.rates.data(), 0);
    wag.pi.assign(wagFreq, wagFreq + 20);
    cases.push_back(wag);
    for (const Case &c : cases) {
        const int n = c.states;
        SCOPED_TRACE(n);
        // For two and four states the tip code is its own bit mask, so there are 2^n codes: 4 and
        // 16. The protein alphabet has too many states for that and uses a table of 23 codes.
        const unsigned *masks = (n == 20) ? bitVectorAA : bitVectorIdentity;
        const int codes = (n == 20) ? 23 : (n == 4 ? 16 : 4);
        // The rates and frequencies are copied because the case is const here, while initGeneric
        // takes plain pointers.
        std::vector<double> eign(n), ev(n * n), ei(n * n), tip(codes * n), rates = c.rates, pi = c.pi;
        double fracchange;
        initGeneric(n, masks, codes, &fracchange, eign.data(), ev.data(), ei.data(), pi.data(), rates.data(),
                    tip.data());
        Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(n, n);
        int k = 0;
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++, k++) {
                Q(i, j) = c.rates[k] * c.pi[j];
                Q(j, i) = c.rates[k] * c.pi[i];
            }
        double expected = 0.0;
        for (int i = 0; i < n; i++) {
            Q(i, i) = -(Q.row(i).sum());
            expected -= c.pi[i] * Q(i, i);
        }
        // The scale factor is the mean rate of the matrix before normalisation. It is what turns a
        // stored branch value into expected substitutions elsewhere in these tests, through
        // -log(z) * fracchange.
        EXPECT_NEAR(fracchange, expected, 1e-12 * expected);
        // The eigenvalue 0 belongs to the stationary state and is stored first, with right
        // eigenvector 1 and left eigenvector pi. Code that treats column 0 as the constant part
        // depends on this position.
        EXPECT_EQ(eign[0], 0.0);
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(ei[i * n], 1.0);
            EXPECT_NEAR(ev[i * n], c.pi[i], 1e-14);
        }
        for (double t : {0.01, 0.3, 2.0}) {
            const Eigen::MatrixXd P = (Q * t).exp();
            double worst = 0.0;
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++) {
                    double p = 0.0;
                    // Rebuilds the transition probability from state i to state j. The eigenvalues
                    // are stored with their sign reversed, hence the minus in the exponent. ev is
                    // read by row j as well, so the two arrays are both indexed by state first and
                    // eigenvalue second.
                    for (int l = 0; l < n; l++)
                        p += ei[i * n + l] * exp(-eign[l] * t) * ev[j * n + l];
                    worst = std::max(worst, fabs(p - P(i, j)));
                }
            EXPECT_LT(worst, 1e-12) << "t = " << t;
        }
        // The tip row of "no state" is zero; of "any state" the column sums, 1 clamped.
        if (n == 4) {
            for (int l = 0; l < 4; l++)
                EXPECT_EQ(tip[l], 0.0);
            EXPECT_EQ(tip[15 * 4], 0.999999999);
        }
    }
    // Equal rates and frequencies: scale factor 0.75, eigenvalues 0, 1, 1, 1 (after scaling
    // back by it the rate matrix has unit mean rate); frequencies 0.1 .. 0.4: 0.7.
    std::vector<double> eign(4), ev(16), ei(16), tip(64), ones(6, 1.0), equal(4, 0.25), f = {0.1, 0.2, 0.3, 0.4};
    double fracchange;
    initGeneric(4, bitVectorIdentity, 16, &fracchange, eign.data(), ev.data(), ei.data(), equal.data(), ones.data(),
                tip.data());
    // With all exchangeabilities 1 the factor is 1 minus the sum of the squared frequencies. Four
    // times 0.0625 gives 0.75; for 0.1 to 0.4 the squares 0.01, 0.04, 0.09 and 0.16 sum to 0.3 and
    // leave 0.7.
    EXPECT_NEAR(fracchange, 0.75, 1e-15);
    for (int l = 1; l < 4; l++)
        EXPECT_NEAR(eign[l], 1.0, 1e-14);
    initGeneric(4, bitVectorIdentity, 16, &fracchange, eign.data(), ev.data(), ei.data(), f.data(), ones.data(),
                tip.data());
    EXPECT_NEAR(fracchange, 0.7, 1e-15);
}

// ---------------------------------------------------------------------------------------
// Log-likelihoods on fixed trees against the plain pruning
// ---------------------------------------------------------------------------------------

struct OracleCase {
    const char *name;
    std::string partitionText;
    int rateHet;
    int taxa;
    int columns;
    std::string alphabet;
    std::string ambiguous;
    // Set for two-state data, whose rows are handed to the instance directly instead of through
    // PHYLIP text.
    bool binary;
};

// Carries no state of its own; it only ties the test body below to the list of cases.
class EllOracle : public ::testing::TestWithParam<OracleCase> {};

// Computes the total and all the column values with the plain pruning first, then asks the library
// for the same numbers in three ways: the likelihood at every branch, the per-site values of an
// evaluation, and the per-column values along a full traversal. A reversible model must give one
// value at all branches.
TEST_P(EllOracle, EveryBranchAndEveryColumnEqualsThePlainPruning) {
    const OracleCase &c = GetParam();
    const std::vector<std::string> rows = randomRows(c.taxa, c.columns, c.alphabet, 11, c.ambiguous);
    const std::string newick = randomTree(c.taxa, 5);
    std::unique_ptr<LibraryTree> lib(c.binary ? new LibraryTree(rows, c.partitionText, newick, c.rateHet)
                                              : new LibraryTree(phylip(rows), c.partitionText, newick, c.rateHet));
    ellInstance *tr = lib->tr;
    const PlainNewick plainTree(newick);
    const std::vector<std::vector<int>> codes = libraryCodes(tr);
    std::vector<double> expected(tr->originalCrunchedLength);
    double expectedTotal = 0.0;
    for (int m = 0; m < lib->pr->numberOfPartitions; m++) {
        // Partitions are pruned one at a time, because each has its own model and state masks. The
        // codes are cut to the partition's columns, so the result is indexed from 0 and is written
        // back at p->lower.
        const PartitionData *p = lib->pr->partitionData[m];
        std::vector<std::vector<int>> part(codes.size());
        for (size_t t = 0; t < codes.size(); t++)
            part[t].assign(codes[t].begin() + p->lower, codes[t].begin() + p->upper);
        // Partitions share the branch values; a partition's own scale factor against the
        // instance's turns a length into its expected substitutions.
        const double scale = lib->pr->numberOfPartitions > 1 ? p->fracchange / tr->fracchange : 1.0;
        std::vector<double> site = plainSiteLogLikelihoods(plainTree, plainModelOf(tr, p), part, p->width, scale);
        for (int j = 0; j < p->width; j++)
            expected[p->lower + j] = site[j];
        expectedTotal += weightedSum(tr, expected, p->lower, p->upper);
        if (p->ascBias) {
            // Conditioning on variable columns: minus W log(1 - P), P the probability of a
            // column with one state in every tip.
            const PlainModel model = plainModelOf(tr, p);
            // One artificial column per state, in which all the tips show that state. Summing
            // their probabilities gives the chance of a column that the ascertainment model would
            // not have recorded.
            std::vector<std::vector<int>> constant(codes.size(), std::vector<int>(p->states));
            for (int state = 0; state < p->states; state++) {
                int code = 0;
                // Looks up the tip code that stands for exactly this state. The oracle takes codes
                // and not states, and for most alphabets a state's code differs from its index.
                while (model.masks[code] != (1u << state))
                    code++;
                for (auto &row : constant)
                    row[state] = code;
            }
            double probability = 0.0, w = 0.0;
            for (double l : plainSiteLogLikelihoods(plainTree, model, constant, p->states, scale))
                probability += exp(l);
            for (int j = p->lower; j < p->upper; j++)
                w += tr->siteWeights[j];
            // Dividing each column's likelihood by 1 - P subtracts log(1 - P) once per original
            // column, and therefore the weights are summed and not the merged columns. With W =
            // 100 and P = 0.5 the total rises by about 69.3.
            expectedTotal -= w * log(1.0 - probability);
        }
    }
    // The start-up evaluation, then every branch with a full traversal where it starts at a
    // tip and a partial one elsewhere.
    EXPECT_NEAR(tr->likelihood, expectedTotal, 1e-10 * fabs(expectedTotal));
    for (nodeptr p : lib->branches()) {
        const double at = lib->evaluateAt(p);
        EXPECT_NEAR(at, expectedTotal, 1e-10 * fabs(expectedTotal)) << "branch " << p->number << "-" << p->back->number;
    }
    // Per-column values, both by the evaluation at a branch and along the full traversal.
    ellEvaluateLikelihood(tr, lib->pr, tr->start, true, true);
    for (int j = 0; j < tr->originalCrunchedLength; j++)
        EXPECT_NEAR(tr->perSiteLikelihoods[j], expected[j], 1e-11 * std::max(1.0, fabs(expected[j]))) << j;
    // The full-traversal evaluation of one column serves two states under CAT only.
    if (c.binary && c.rateHet == ELL_GAMMA)
        return;
    std::vector<double> perColumn(tr->originalCrunchedLength);
    perSiteLogLikelihoods(tr, lib->pr, perColumn.data());
    // In contrast to perSiteLikelihoods, these values already contain the column's weight, so the
    // expected value is multiplied by it here.
    for (int j = 0; j < tr->originalCrunchedLength; j++)
        EXPECT_NEAR(perColumn[j], tr->siteWeights[j] * expected[j], 1e-11 * std::max(1.0, fabs(perColumn[j]))) << j;
}

// The case name becomes part of the test's name through the generator at the end, so it must be
// unique in the list and consist of letters and digits. The number of columns in a case must agree
// with the range in its partition text.
INSTANTIATE_TEST_SUITE_P(
    Models, EllOracle,
    ::testing::Values(OracleCase{"DnaGamma", "DNA, p1 = 1-120\n", ELL_GAMMA, 9, 120, "ACGT", "NRY-", false},
                      OracleCase{"DnaCat", "DNA, p1 = 1-120\n", ELL_CAT, 9, 120, "ACGT", "NRY-", false},
                      OracleCase{"TwoDnaPartitions", "DNA, p1 = 1-50\nDNA, p2 = 51-120\n", ELL_GAMMA, 7, 120,
                                 "ACGT", "", false},
                      OracleCase{"ProteinWag", "WAG, p1 = 1-60\n", ELL_GAMMA, 7, 60, "ARNDCQEGHILKMFPSTWYV", "X", false},
                      OracleCase{"ProteinLgCat", "LGF, p1 = 1-60\n", ELL_CAT, 6, 60, "ARNDCQEGHILKMFPSTWYV", "BZ",
                                 false},
                      OracleCase{"Binary", "BIN, p1 = 1-80\n", ELL_GAMMA, 8, 80, "01", "", true},
                      // The four-matrix models with the data's frequencies: their stored
                      // frequency tables sum to 1 only within 2e-6, and the engine takes
                      // them as they are.
                      OracleCase{"Lg4m", "LG4MF, p1 = 1-50\n", ELL_GAMMA, 6, 50, "ARNDCQEGHILKMFPSTWYV", "X", false},
                      OracleCase{"Lg4x", "LG4XF, p1 = 1-50\n", ELL_GAMMA, 6, 50, "ARNDCQEGHILKMFPSTWYV", "", false},
                      OracleCase{"AscDna", "ASC_DNA, p1 = 1-100\n", ELL_GAMMA, 7, 100, "ACGT", "", false},
                      OracleCase{"AscBinaryCat", "ASC_BIN, p1 = 1-80\n", ELL_CAT, 8, 80, "01", "", true}),
    [](const ::testing::TestParamInfo<OracleCase> &info) { return std::string(info.param.name); });

} // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Newton-Raphson on branch values
// ---------------------------------------------------------------------------------------

struct NewtonCase {
    const char *name;
    std::string partitionText;
    int rateHet;
    int taxa;
    int columns;
    std::string alphabet;
    bool binary;
};

// As for the oracle cases, the fixture has no members; each test builds its own instance.
class EllNewton : public ::testing::TestWithParam<NewtonCase> {};

// The log-likelihood with p's branch at value z (every slot), by the evaluation at that branch.
double logLikelihoodAt(LibraryTree &lib, nodeptr p, double z) {
    // The value is written on both records of the branch, because either side may be read. All
    // slots get the same value, which makes the function usable with shared branch values. The
    // branch stays at z afterwards; withBranchScaled is the variant that puts it back.
    for (int i = 0; i < ELL_NUM_BRANCHES; i++)
        p->branchValue[i] = p->back->branchValue[i] = z;
    return lib.evaluateAt(p);
}

// Checks the analytic derivatives that drive Newton's method against differences of the
// log-likelihood itself, and then the point at which the method stops. Both are taken with respect
// to log z, the quantity passed to execCore.
TEST_P(EllNewton, DerivativesEqualCentralDifferencesAndTheStepEndsAtTheMaximum) {
    const NewtonCase &c = GetParam();
    const std::vector<std::string> rows = randomRows(c.taxa, c.columns, c.alphabet, 23);
    const std::string newick = randomTree(c.taxa, 9);
    std::unique_ptr<LibraryTree> lib(c.binary ? new LibraryTree(rows, c.partitionText, newick, c.rateHet)
                                              : new LibraryTree(phylip(rows), c.partitionText, newick, c.rateHet));
    ellInstance *tr = lib->tr;
    // A branch between two inner nodes and one at a tip.
    std::vector<nodeptr> branches = lib->branches();
    // By the order of branches(), the last entry joins two inner nodes and the first touches a
    // tip. Tips are stored as codes and not as vectors, so the two branches reach different
    // kernels.
    for (nodeptr p : {branches.back(), branches.front()}) {
        SCOPED_TRACE(p->number);
        const double start = p->branchValue[0];
        double z0[ELL_NUM_BRANCHES], result[ELL_NUM_BRANCHES];
        for (int i = 0; i < ELL_NUM_BRANCHES; i++)
            z0[i] = start;
        const double before = logLikelihoodAt(*lib, p, start);
        // Starts from the branch's present value and writes the improved one to result. It also
        // leaves the sum table that execCore reads further down, so this call has to come before
        // the derivative checks.
        makenewzGeneric(tr, lib->pr, p, p->back, z0, 10, result, false);
        // The sum table of the branch's two vectors now serves every trial value.
        for (double lz : {log(start), log(0.3), log(0.95)}) {
            SCOPED_TRACE(lz);
            // Central differences with one Richardson step (error of order h^4): the third
            // and fourth derivatives of many columns are large enough to spoil plain ones.
            const double h = 2e-3;
            auto f = [&](double x) { return logLikelihoodAt(*lib, p, exp(x)); };
            const double f0 = f(lz), fp = f(lz + h), fm = f(lz - h), fp2 = f(lz + h / 2), fm2 = f(lz - h / 2);
            // Combines the differences of step h and h / 2 as (4 D(h/2) - D(h)) / 3, which cancels
            // the error of order h^2. For x^3 at 0 the two are h^2 and h^2 / 4, and the
            // combination gives the exact derivative 0.
            const double first = (4 * (fp2 - fm2) / h - (fp - fm) / (2 * h)) / 3;
            const double second = (4 * (fp2 - 2 * f0 + fm2) / (h * h / 4) - (fp - 2 * f0 + fm) / (h * h)) / 3;
            // execCore works on the partitions marked here, so all are switched on. Newton's loop
            // may have cleared a mark for a partition that had converged.
            for (int m = 0; m < lib->pr->numberOfPartitions; m++)
                tr->td[0].executeModel[m] = 1;
            tr->td[0].parameterValues[0] = lz;
            double d1[ELL_NUM_BRANCHES], d2[ELL_NUM_BRANCHES];
            execCore(tr, lib->pr, d1, d2);
            EXPECT_NEAR(d1[0], first, 1e-6 * std::max(1.0, fabs(first)));
            EXPECT_NEAR(d2[0], second, 1e-6 * std::max(1.0, fabs(second)));
        }
        // The Newton result is a maximum along the branch.
        const double best = logLikelihoodAt(*lib, p, result[0]);
        EXPECT_GE(best, before - 1e-9);
        // At either end of the allowed range the best value may be a boundary and not a maximum,
        // and a neighbour could lie outside the range. The two-sided check is therefore limited to
        // results in the interior.
        if (result[0] < ELL_BRANCH_VALUE_MAX && result[0] > 1e-10) {
            EXPECT_GE(best, logLikelihoodAt(*lib, p, result[0] * 1.001) - 1e-9);
            EXPECT_GE(best, logLikelihoodAt(*lib, p, result[0] * 0.999) - 1e-9);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, EllNewton,
    ::testing::Values(NewtonCase{"DnaGamma", "DNA, p1 = 1-150\n", ELL_GAMMA, 8, 150, "ACGT", false},
                      NewtonCase{"DnaCat", "DNA, p1 = 1-150\n", ELL_CAT, 8, 150, "ACGT", false},
                      NewtonCase{"ProteinWag", "WAG, p1 = 1-60\n", ELL_GAMMA, 6, 60, "ARNDCQEGHILKMFPSTWYV", false},
                      NewtonCase{"BinaryCat", "BIN, p1 = 1-80\n", ELL_CAT, 7, 80, "01", true},
                      NewtonCase{"AscBinary", "ASC_BIN, p1 = 1-80\n", ELL_GAMMA, 7, 80, "01", true}),
    [](const ::testing::TestParamInfo<NewtonCase> &info) { return std::string(info.param.name); });

} // namespace

namespace {

// ---------------------------------------------------------------------------------------
// The worker pool: any number of threads and either column rule give the one-thread values
// ---------------------------------------------------------------------------------------

struct ThreadRun {
    // The results that must not depend on how the columns are spread over threads. perColumn stays
    // empty under fast scaling, and the comparison loop over it then does nothing.
    std::vector<double> branchLogl;  // at every branch
    std::vector<double> perColumn;   // along the full traversal
    double newton = 0.0;             // Newton result at the last branch
};

ThreadRun runWithThreads(const std::string &phylipText, const std::string &parts, const std::string &newick,
                         int rateHet, int threads, int fastScaling, int wholePartitions) {
    // The instance is local, so it is destroyed when the function returns. The next run can then
    // take the worker pool, which one instance at a time may hold.
    LibraryTree lib(phylipText, parts, newick, rateHet, threads, fastScaling, wholePartitions);
    ThreadRun run;
    for (nodeptr p : lib.branches())
        run.branchLogl.push_back(lib.evaluateAt(p));
    // Values per column are collected only without fast scaling, the setting in which
    // runWithThreads can ask for them.
    if (!fastScaling) {
        run.perColumn.resize(lib.tr->originalCrunchedLength);
        perSiteLogLikelihoods(lib.tr, lib.pr, run.perColumn.data());
    }
    nodeptr p = lib.branches().back();
    double z0[ELL_NUM_BRANCHES], result[ELL_NUM_BRANCHES];
    for (int i = 0; i < ELL_NUM_BRANCHES; i++)
        z0[i] = p->branchValue[i];
    makenewzGeneric(lib.tr, lib.pr, p, p->back, z0, 10, result, false);
    run.newton = result[0];
    return run;
}

// Takes the one-thread run as reference and repeats it with two and four threads, once with
// columns dealt out to all threads and once with whole partitions assigned to a thread. Sums are
// formed in another order then, hence relative tolerances instead of equality.
TEST(EllThreads, OneTwoAndFourThreadsGiveTheSameValues) {
    // Two DNA partitions and a protein partition, 11 taxa.
    const std::vector<std::string> dna = randomRows(11, 130, "ACGT", 31, "N-");
    const std::vector<std::string> aa = randomRows(11, 45, "ARNDCQEGHILKMFPSTWYV", 32, "X");
    std::vector<std::string> rows(11);
    for (int i = 0; i < 11; i++)
        rows[i] = dna[i] + aa[i];
    const std::string text = phylip(rows);
    // The ranges cover the joined rows: 130 DNA columns in two partitions and 45 protein columns
    // up to 175. With four threads and whole partitions there are more threads than partitions, so
    // a thread without any column is covered as well.
    const std::string parts = "DNA, a = 1-70\nDNA, b = 71-130\nWAG, c = 131-175\n";
    const std::string newick = randomTree(11, 13);
    for (int rateHet : {ELL_GAMMA, ELL_CAT})
        for (int fastScaling : {0, 1}) {
            SCOPED_TRACE(std::to_string(rateHet) + " fast scaling " + std::to_string(fastScaling));
            const ThreadRun one = runWithThreads(text, parts, newick, rateHet, 1, fastScaling, 0);
            for (int threads : {2, 4})
                for (int whole : {0, 1}) {
                    SCOPED_TRACE(std::to_string(threads) + " threads, whole partitions " + std::to_string(whole));
                    const ThreadRun many = runWithThreads(text, parts, newick, rateHet, threads, fastScaling, whole);
                    ASSERT_EQ(many.branchLogl.size(), one.branchLogl.size());
                    for (size_t b = 0; b < one.branchLogl.size(); b++)
                        EXPECT_NEAR(many.branchLogl[b], one.branchLogl[b], 1e-10 * fabs(one.branchLogl[b]));
                    for (size_t j = 0; j < one.perColumn.size(); j++)
                        EXPECT_NEAR(many.perColumn[j], one.perColumn[j], 1e-10 * std::max(1.0, fabs(one.perColumn[j])));
                    EXPECT_NEAR(many.newton, one.newton, 1e-10);
                }
        }
}

} // namespace

namespace {

// An 800-taxon caterpillar: a column's likelihood is far below the smallest double, so the
// vectors must be rescaled on the way up, with either way of counting the rescalings.
TEST(EllRescaling, ALongCaterpillarEqualsThePlainPruningInLogSpace) {
    // Long branches and many taxa push each column below the range of a double, while six columns
    // keep the plain pruning quick.
    const int taxa = 800, columns = 6;
    const std::vector<std::string> rows = randomRows(taxa, columns, "ACGT", 41);
    const std::string newick = caterpillar(taxa, 1.0);
    const PlainNewick plainTree(newick);
    for (int fastScaling : {0, 1}) {
        SCOPED_TRACE(fastScaling);
        LibraryTree lib(phylip(rows), "DNA, p1 = 1-6\n", newick, ELL_GAMMA, 1, fastScaling);
        ellInstance *tr = lib.tr;
        const std::vector<double> site =
            plainSiteLogLikelihoods(plainTree, plainModelOf(tr, lib.pr->partitionData[0]), libraryCodes(tr),
                                    tr->originalCrunchedLength);
        const double expected = weightedSum(tr, site, 0, tr->originalCrunchedLength);
        // The logarithm of the smallest positive double is about -744.4, so an average under -750
        // proves that an unscaled likelihood would have become zero. Without this check the test
        // could pass without any rescaling.
        ASSERT_LT(expected / columns, -750.0); // each column below the double range
        EXPECT_NEAR(tr->likelihood, expected, 1e-10 * fabs(expected));
        // A second branch, reached by a partial traversal, must agree too. The rescaling counts
        // then come from vectors that point in other directions than those of the start-up
        // evaluation.
        EXPECT_NEAR(lib.evaluateAt(lib.branches().back()), expected, 1e-10 * fabs(expected));
    }
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Against the program's likelihood tree
// ---------------------------------------------------------------------------------------

// The program's log-likelihood of the PHYLIP text on the Newick tree under the model.
double programLogLikelihood(const std::string &phylipText, const std::string &newick, const std::string &model) {
    // The program's settings are global to the process, so they are reset first; otherwise the
    // value could depend on which test ran before.
    phylotree_test::resetSettings();
    const std::string path = ell_test::ellTestPath("program.phy");
    {
        // The inner block closes the stream, which writes out the remaining text before the
        // alignment is read from the same path.
        std::ofstream out(path);
        out << phylipText;
    }
    InputType intype;
    // Reading an alignment reports on standard output. The report is captured and dropped to keep
    // the test output readable.
    testing::internal::CaptureStdout();
    std::unique_ptr<Alignment> aln(new Alignment(path.c_str(), nullptr, intype, ""));
    testing::internal::GetCapturedStdout();
    std::unique_ptr<PhyloTree> tree = phylotree_test::bindNewickTree(aln.get(), newick.c_str(), model.c_str());
    tree->clearAllPartialLH();
    const double logl = tree->computeLikelihood();
    tree.reset();
    return logl;
}

// Gives the same alignment, tree and model to both engines and compares the totals, first at one
// branch and then at all of them. The cases without setRates depend on the library's starting
// values: equal DNA exchangeabilities and shape 1, which the model names on the program's side
// spell out.
TEST(EllProgramOracle, FixedTreesEqualTheProgramsLikelihoodTree) {
    struct Case {
        const char *name;
        int taxa, columns;
        const char *alphabet;
        const char *partition;
        const char *programModel;
        bool setRates;
    };
    const Case cases[] = {
        {"dna", 100, 2000, "ACGT", "DNA, p1 = 1-2000\n", "GTR{1,2,1,1,2}+F+G4{1}", true},
        {"protein", 30, 500, "ARNDCQEGHILKMFPSTWYV", "LGF, p1 = 1-500\n", "LG+F+G4{1}", false},
        {"wag", 16, 150, "ARNDCQEGHILKMFPSTWYV", "WAGF, p1 = 1-150\n", "WAG+F+G4{1}", false},
        {"binary", 30, 300, "01", "BIN, p1 = 1-300\n", "GTR2+F+G4{1}", false},
        // Ascertainment: the random columns of 40 taxa are all variable.
        {"asc dna", 40, 400, "ACGT", "ASC_DNA, p1 = 1-400\n", "GTR{1,1,1,1,1}+F+ASC+G4{1}", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> rows = randomRows(c.taxa, c.columns, c.alphabet, 51);
        const std::string text = phylip(rows);
        const std::string newick = randomTree(c.taxa, 17);
        const bool binary = std::string(c.alphabet) == "01";
        std::unique_ptr<LibraryTree> own(binary ? new LibraryTree(rows, c.partition, newick)
                                                : new LibraryTree(text, c.partition, newick));
        LibraryTree &lib = *own;
        if (c.setRates) {
            // The library stores rates relative to the last one, so 2, 4, 2, 2, 4, 2 is the same
            // model as the program's 1, 2, 1, 1, 2 with the sixth rate fixed at 1. Giving doubled
            // values tests that division too.
            double rates[6] = {2, 4, 2, 2, 4, 2};
            ellSetSubstitutionMatrix(rates, 6, 0, lib.pr, lib.tr);
            // A new model leaves every stored vector stale: a full traversal renews them.
            lib.evaluate(lib.tr->start, true);
        }
        const double mine = lib.evaluateAt(lib.branches().back());
        const double program = programLogLikelihood(text, newick, c.programModel);
        EXPECT_NEAR(mine, program, 1e-8 * fabs(program));
        for (nodeptr p : lib.branches())
            EXPECT_NEAR(lib.evaluateAt(p), program, 1e-8 * fabs(program));
    }
}

// Every length of a Newick text multiplied by factor.
std::string scaledLengths(const std::string &newick, double factor) {
    // Copies the text up to and including each colon, writes the scaled number and goes on at the
    // character after the old one. With factor 2, "(t1:0.5,t2:0.25)" becomes "(t1:1,t2:0.5)".
    // Seventeen digits are enough to read a double back unchanged.
    std::string out;
    size_t pos = 0;
    for (size_t colon; (colon = newick.find(':', pos)) != std::string::npos;) {
        const size_t end = newick.find_first_of(",);", colon);
        char length[40];
        snprintf(length, sizeof length, "%.17g", std::stod(newick.substr(colon + 1, end - colon - 1)) * factor);
        out += newick.substr(pos, colon + 1 - pos) + length;
        pos = end;
    }
    return out + newick.substr(pos);
}

// The four-matrix model: the library ties matrix c to Gamma category c and keeps the four
// matrices' own speeds, lengths being in units of their mean, whereas the program's LG4M
// normalises every matrix to one substitution per unit time (a fused mixture sets each class
// to rate 1), so the two are different processes. The library's is the program's fused
// mixture of the same matrices under free rates: category c at its Gamma rate times matrix c's
// speed over the mean speed. The program rescales free rates to mean 1, which the lengths
// given to it take up.
TEST(EllProgramOracle, TheFourMatrixModelEqualsTheProgramsMatricesAtTheirOwnSpeeds) {
    const std::vector<std::string> rows = randomRows(12, 120, "ARNDCQEGHILKMFPSTWYV", 53, "X");
    const std::string text = phylip(rows);
    const std::string newick = randomTree(12, 29);
    struct Case {
        const char *partition;
        const char *frequencies; // the program's suffix of every class
        double tolerance;
    };
    // With the matrices' own frequency tables the library takes them as stored (they sum to 1
    // within 2e-6 only) and the program divides them by their sum, which moves the value by
    // about 4e-7 of itself here; with the data's frequencies both take the same vector.
    const Case cases[] = {{"LG4MF, p1 = 1-120\n", "+F", 1e-8}, {"LG4M, p1 = 1-120\n", "", 1e-6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.partition);
        LibraryTree lib(text, c.partition, newick);
        const PartitionData *p = lib.pr->partitionData[0];
        ASSERT_TRUE(ell_is_lg4(p));
        // Each matrix's expected substitutions per unit time, from its exchangeabilities and
        // frequencies as the library holds them.
        double speed[4], meanSpeed = 0.0;
        // The speed of a matrix is the sum over both directions of every pair, pi[i] * pi[j] *
        // rate twice. It is the mean rate that normalising the matrix would divide by.
        for (int m = 0; m < 4; m++) {
            const double *pi = p->lg4Frequencies[m];
            speed[m] = 0.0;
            int k = 0;
            for (int i = 0; i < 20; i++)
                for (int j = i + 1; j < 20; j++, k++)
                    speed[m] += 2.0 * pi[i] * pi[j] * p->lg4SubstRates[m][k];
            meanSpeed += speed[m] / 4.0;
        }
        EXPECT_NEAR(lib.tr->fracchange, meanSpeed, 1e-12 * meanSpeed);
        std::string classes, rates;
        double meanRate = 0.0;
        for (int m = 0; m < 4; m++) {
            // The library's process moves category m at its Gamma rate with matrix m at its own
            // speed. Since the program sets each class to rate 1, the speed must be carried by the
            // category's free rate instead.
            const double rate = p->gammaRates[m] * speed[m] / meanSpeed;
            meanRate += rate / 4.0;
            char item[96];
            // Builds a list such as LG4M1+F,LG4M2+F and so on, while the second snprintf builds
            // pairs of weight 0.25 and rate. Position m in both lists must mean the same category,
            // because the fused mixture pairs them in order.
            snprintf(item, sizeof item, "%sLG4M%d%s", m ? "," : "", m + 1, c.frequencies);
            classes += item;
            snprintf(item, sizeof item, "%s0.25,%.17g", m ? "," : "", rate);
            rates += item;
        }
        const std::string model = "MIX{" + classes + "}*R4{" + rates + "}";
        // The program divides the rates by their mean, and multiplying the lengths by that mean
        // cancels it: (rate / meanRate) * (length * meanRate) is the rate times the original
        // length.
        const double program = programLogLikelihood(text, scaledLengths(newick, meanRate), model);
        for (nodeptr b : lib.branches())
            EXPECT_NEAR(lib.evaluateAt(b), program, c.tolerance * fabs(program)) << model;
    }
}

} // namespace

namespace {

// With a branch value per partition, each slot holding the length in its own partition's
// scale, a DNA and a protein partition together give the sum of each alone.
TEST(EllPerPartitionBranches, ASetEqualsTheSumOfItsPartitionsAlone) {
    const std::vector<std::string> dna = randomRows(9, 90, "ACGT", 61);
    const std::vector<std::string> aa = randomRows(9, 40, "ARNDCQEGHILKMFPSTWYV", 62);
    std::vector<std::string> rows(9);
    for (int i = 0; i < 9; i++)
        rows[i] = dna[i] + aa[i];
    const std::string newick = randomTree(9, 19);
    // One instance at a time holds the process's worker pool: the partitions alone first.
    double dnaLogl, aaLogl, dnaNewton;
    {
        // Besides the likelihood, the Newton result for one branch is recorded. It is compared
        // below with slot 0 of the joint instance, where partition 0 is the same DNA data on the
        // same tree.
        LibraryTree dnaAlone(phylip(dna), "DNA, d = 1-90\n", newick);
        dnaLogl = dnaAlone.tr->likelihood;
        nodeptr q = dnaAlone.branches().back();
        double zd[ELL_NUM_BRANCHES] = {q->branchValue[0]}, rd[ELL_NUM_BRANCHES];
        makenewzGeneric(dnaAlone.tr, dnaAlone.pr, q, q->back, zd, 10, rd, false);
        dnaNewton = rd[0];
    }
    {
        LibraryTree aaAlone(phylip(aa), "WAG, p = 1-40\n", newick);
        aaLogl = aaAlone.tr->likelihood;
    }
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        // The final argument turns on one branch value per partition. It is applied in init,
        // before the alignment is loaded.
        LibraryTree both(phylip(rows), "DNA, d = 1-90\nWAG, p = 91-130\n", newick, ELL_GAMMA, threads, 0, 0, 1);
        ellInstance *tr = both.tr;
        for (nodeptr p : both.branches()) {
            // The values from the Newick text are in the joint scale. The length in substitutions
            // is recovered first and then written to slot m with partition m's own factor, so that
            // both partitions see the length they would have alone.
            const double length = -log(p->branchValue[0]) * tr->fracchange;
            for (int m = 0; m < 2; m++)
                p->branchValue[m] = p->back->branchValue[m] =
                    exp(-length / both.pr->partitionData[m]->fracchange);
        }
        // The branch values were written straight into the records, so none of the stored vectors
        // fits them any more, and a full traversal is needed here.
        const double together = both.evaluate(tr->start, true);
        const double sum = dnaLogl + aaLogl;
        EXPECT_NEAR(together, sum, 1e-10 * fabs(sum));
        // The DNA partition's share is checked by itself. The sum alone would not show errors in
        // the two partitions that cancel each other.
        EXPECT_NEAR(both.pr->partitionData[0]->partitionLH, dnaLogl, 1e-10 * fabs(sum));
        // Newton moves each slot on its own.
        nodeptr p = both.branches().back();
        double z0[ELL_NUM_BRANCHES] = {p->branchValue[0], p->branchValue[1]}, result[ELL_NUM_BRANCHES];
        makenewzGeneric(tr, both.pr, p, p->back, z0, 10, result, false);
        EXPECT_NEAR(result[0], dnaNewton, 1e-10);
    }
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Ancestral states
// ---------------------------------------------------------------------------------------

// The state probabilities at p from the subtree behind p, by summing over every state of
// every inner node of that subtree.
std::vector<double> bruteForceAncestral(const ellInstance *tr, const PlainModel &m, nodeptr p, int column) {
    const int S = m.states;
    // An edge leads from an inner node to a child that is either another inner node or a tip.
    // child = -1 marks the tip case, in which tip holds the number.
    struct Edge {
        int parent, child; // indices into the inner-node list, child -1 for a tip
        int tip;
        double length;
    };
    std::vector<nodeptr> inner = {p};
    std::vector<Edge> edges;
    for (size_t k = 0; k < inner.size(); k++) {
        // From the record p, the two subtrees behind the node are reached through the other two
        // records of its ring; the branch at p->back is left out. The list grows while the loop
        // runs, so each inner node found is expanded later in the same way.
        for (nodeptr c : {inner[k]->next->back, inner[k]->next->next->back}) {
            const double length = -log(c->branchValue[0]) * tr->fracchange;
            if (isTip(c->number, tr->mxtips)) {
                edges.push_back({static_cast<int>(k), -1, c->number, length});
            } else {
                // The child's index is the size of the list before the child is appended in the
                // next line, so these two lines must keep their order.
                edges.push_back({static_cast<int>(k), static_cast<int>(inner.size()), 0, length});
                inner.push_back(c);
            }
        }
    }
    std::vector<double> probs(S, 0.0);
    for (size_t c = 0; c < m.rates.size(); c++) {
        std::vector<Eigen::MatrixXd> P;
        for (const Edge &e : edges)
            P.push_back((m.Q * (e.length * m.rates[c])).exp());
        std::vector<int> state(inner.size(), 0);
        // S to the power of the number of inner nodes. A five-taxon tree has at most three, so
        // there are no more than 64 combinations; the cost grows too fast for larger trees.
        const long combinations = static_cast<long>(std::pow(S, inner.size()));
        for (long code = 0; code < combinations; code++) {
            // Reads the code as a number in base S whose digits are the states of the inner nodes.
            // With S = 4, code 27 gives the states 3, 2, 1, as 27 = 3 + 2 * 4 + 1 * 16.
            long rest = code;
            for (size_t k = 0; k < inner.size(); k++, rest /= S)
                state[k] = static_cast<int>(rest % S);
            double product = 1.0;
            for (size_t e = 0; e < edges.size(); e++) {
                const int from = state[edges[e].parent];
                if (edges[e].child >= 0) {
                    product *= P[e](from, state[edges[e].child]);
                } else {
                    const unsigned mask = m.masks[tr->tipSequences[edges[e].tip][column]];
                    double sum = 0.0;
                    for (int k = 0; k < S; k++)
                        if (mask & (1u << k))
                            sum += P[e](from, k);
                    product *= sum;
                }
            }
            // Node 0 of the list is p itself, so the product is credited to p's state. Neither the
            // state frequencies nor the category weights enter: these are likelihoods of the data
            // below p, and equal weights cancel when the values are divided by their total.
            probs[state[0]] += product;
        }
    }
    double total = 0.0;
    for (double v : probs)
        total += v;
    for (double &v : probs)
        v /= total;
    return probs;
}

// Runs over all inner nodes and two of the three directions at each, so that the subtree taken as
// lying below changes while the node stays the same.
TEST(EllAncestral, StateProbabilitiesEqualABruteForceSumOverInnerStates) {
    const std::vector<std::string> rows = randomRows(5, 40, "ACGT", 71, "R");
    const std::string newick = randomTree(5, 23);
    for (int threads : {1, 2})
        for (int rateHet : {ELL_GAMMA, ELL_CAT}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, rate model " + std::to_string(rateHet));
            LibraryTree lib(phylip(rows), "DNA, p1 = 1-40\n", newick, rateHet, threads);
            ellInstance *tr = lib.tr;
            const PlainModel model = plainModelOf(tr, lib.pr->partitionData[0]);
            const int n = tr->originalCrunchedLength;
            for (int node = tr->mxtips + 1; node < 2 * tr->mxtips - 1; node++)
                for (nodeptr p : {tr->nodep[node], tr->nodep[node]->next}) {
                    std::vector<double> probs(static_cast<size_t>(n) * 4);
                    // One place more than there are columns, because the library ends the string
                    // of states with a zero character.
                    std::vector<char> states(n + 1);
                    ellGetAncestralState(tr, lib.pr, p, probs.data(), states.data());
                    EXPECT_EQ(states[n], '\0');
                    for (int j = 0; j < n; j++) {
                        const std::vector<double> expected = bruteForceAncestral(tr, model, p, j);
                        int best = 0;
                        for (int l = 0; l < 4; l++) {
                            EXPECT_NEAR(probs[j * 4 + l], expected[l], 1e-10);
                            // A strict comparison leaves the first of several equal states as the
                            // best one, and the letter in states is checked against that choice.
                            if (expected[l] > expected[best])
                                best = l;
                        }
                        EXPECT_EQ(states[j], "ACGT"[best]);
                    }
                }
            // Sized for four categories of four states per column and filled with -1, which no
            // likelihood can be. Under CAT the request is refused, and the untouched marker shows
            // that nothing was written.
            std::vector<double> clv(static_cast<size_t>(n) * 16, -1.0);
            EXPECT_EQ(ellGetCLV(tr, lib.pr, tr->nodep[tr->mxtips + 1], 0, clv.data()), rateHet == ELL_GAMMA ? 1 : 0);
            if (rateHet == ELL_CAT) {
                EXPECT_EQ(clv[0], -1.0);
            }
        }
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Branch smoothing and model parameters
// ---------------------------------------------------------------------------------------

// The log-likelihood after scaling p's branch (every slot) by factor; the branch is put back.
double withBranchScaled(LibraryTree &lib, nodeptr p, double factor) {
    // All slots are saved one by one and restored exactly. Dividing by the factor instead would
    // not bring back the same bits, and not at all where the value had been cut at the maximum.
    double saved[ELL_NUM_BRANCHES];
    for (int i = 0; i < ELL_NUM_BRANCHES; i++)
        saved[i] = p->branchValue[i];
    // A branch value z falls as the length grows, so a factor above 1 shortens the branch. The
    // result is cut at the largest value that the library accepts.
    const double logl = logLikelihoodAt(lib, p, std::min(ELL_BRANCH_VALUE_MAX, saved[0] * factor));
    for (int i = 0; i < ELL_NUM_BRANCHES; i++)
        p->branchValue[i] = p->back->branchValue[i] = saved[i];
    // Evaluated again after the restore so that tr->likelihood belongs to the unchanged tree when
    // the caller goes on.
    lib.evaluateAt(p);
    return logl;
}

TEST(EllSmoothing, EveryBranchEndsAtItsMaximum) {
    const std::vector<std::string> rows = randomRows(10, 200, "ACGT", 81);
    LibraryTree lib(phylip(rows), "DNA, p1 = 1-200\n", randomTree(10, 29));
    const double before = lib.tr->likelihood;
    ellOptimizeBranchLengths(lib.tr, lib.pr, 64);
    const double after = lib.tr->likelihood;
    EXPECT_GT(after, before);
    // The value reported by the smoothing is compared with one computed from renewed vectors,
    // which shows that the branch values on the records are those behind the reported likelihood.
    EXPECT_NEAR(lib.evaluate(lib.tr->start, true), after, 1e-9 * fabs(after));
    for (nodeptr p : lib.branches()) {
        // With every other branch held still, moving one of them by one percent in either
        // direction must not help. The small margin allows for the threshold at which the
        // smoothing stops.
        EXPECT_LE(withBranchScaled(lib, p, 1.01), after + 1e-6);
        EXPECT_LE(withBranchScaled(lib, p, 0.99), after + 1e-6);
    }
    // Zero passes change nothing.
    const double z = lib.branches()[3]->branchValue[0];
    smoothTree(lib.tr, lib.pr, 0);
    EXPECT_EQ(lib.branches()[3]->branchValue[0], z);
}

TEST(EllSmoothing, ARegionEndsAtItsMaximumAndInitravRenewsTheVectors) {
    LibraryTree lib(phylip(randomRows(10, 200, "ACGT", 83)), "DNA, p1 = 1-200\n", randomTree(10, 31));
    const double before = lib.evaluate(lib.tr->start, true);
    nodeptr p = lib.tr->nodep[lib.tr->mxtips + 3];
    // The record of a tip has no region around it, and the call returns false. The same call on an
    // inner node returns true.
    EXPECT_FALSE(regionalSmooth(lib.tr, lib.pr, lib.tr->nodep[2], 4, 2));
    EXPECT_TRUE(regionalSmooth(lib.tr, lib.pr, p, 16, 1));
    const double after = lib.evaluate(lib.tr->start, true);
    EXPECT_GT(after, before);
    // The three branches of the node are at their maxima.
    const std::vector<nodeptr> region = {p, p->next, p->next->next};
    for (nodeptr q : region) {
        // Each trial is preceded by a full traversal, because the region's three branches share a
        // node and the previous trial has just rewritten one of them.
        lib.evaluate(lib.tr->start, true);
        EXPECT_LE(withBranchScaled(lib, q, 1.01), after + 1e-6);
        EXPECT_LE(withBranchScaled(lib, q, 0.99), after + 1e-6);
    }
    // After a topology change, renewing the vectors from both ends of a branch gives the value
    // of a full traversal there.
    nodeptr inner = lib.branches().back();
    // The interchange only relinks records, so the vectors at the two ends still describe the old
    // subtrees. initrav renews both sides, after which the partial evaluation at this branch gives
    // the right value.
    ellTopologyPerformNNI(lib.tr, inner, 1);
    EXPECT_EQ(initrav(lib.tr, lib.pr, inner), 1);
    EXPECT_EQ(initrav(lib.tr, lib.pr, inner->back), 1);
    ellEvaluateLikelihood(lib.tr, lib.pr, inner, false, false);
    const double renewed = lib.tr->likelihood;
    EXPECT_NEAR(renewed, lib.evaluate(lib.tr->start, true), 1e-10 * fabs(renewed));
}

TEST(EllModelOptimisation, RatesFrequenciesAndShapeEndAtAMaximum) {
    const std::vector<std::string> rows = randomRows(8, 300, "ACGT", 91, "", true);
    // Estimated frequencies ("X") as well as rates and the shape.
    LibraryTree lib(phylip(rows), "DNAX, p1 = 1-300\n", randomTree(8, 31));
    ellInstance *tr = lib.tr;
    PartitionData *p = lib.pr->partitionData[0];
    const double before = tr->likelihood;
    // Returns 1 on success. The threshold is much smaller than the margin of 0.01 used in the
    // checks below, so a failure there means a missed maximum and not an early stop.
    ASSERT_EQ(ellOptimizeModelParameters(tr, lib.pr, 0.001), 1);
    const double after = lib.evaluate(tr->start, true);
    EXPECT_GT(after, before);
    EXPECT_NEAR(after, tr->likelihood, 1e-9 * fabs(after));
    // The last exchangeability is the reference and stays at 1; only the ratios to it are free.
    // That is why the loop below varies the first five.
    EXPECT_EQ(p->substRates[5], 1.0);
    double sum = 0.0;
    for (int j = 0; j < 4; j++)
        sum += p->frequencies[j];
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // No single parameter moved by 2% improves the fit noticeably.
    const double alpha = p->alpha;
    EXPECT_LT(alpha, 100.0); // the columns' rates vary: the shape is finite
    for (double factor : {1.02, 1 / 1.02}) {
        // The trial value is kept between the limits of the shape, since the library accepts
        // nothing outside them.
        ellSetFixedAlpha(std::min(ELL_ALPHA_MAX, std::max(ELL_ALPHA_MIN, alpha * factor)), 0, lib.pr, tr);
        EXPECT_LE(lib.evaluate(tr->start, true), after + 0.01);
    }
    // The fitted shape goes back before the rates are tried, and the fitted rates go back after
    // the loop, so every trial differs from the optimum in one parameter alone.
    ellSetFixedAlpha(alpha, 0, lib.pr, tr);
    double rates[6];
    ellGetSubstitutionMatrix(lib.pr, 0, rates);
    for (int r = 0; r < 5; r++)
        for (double factor : {1.02, 1 / 1.02}) {
            double trial[6];
            memcpy(trial, rates, sizeof trial);
            trial[r] *= factor;
            ellSetSubstitutionMatrix(trial, 6, 0, lib.pr, tr);
            EXPECT_LE(lib.evaluate(tr->start, true), after + 0.01) << r;
        }
    ellSetSubstitutionMatrix(rates, 6, 0, lib.pr, tr);
    EXPECT_NEAR(lib.evaluate(tr->start, true), after, 1e-8 * fabs(after));
}

TEST(EllModelSettings, SymmetriesRateMatrixFrequenciesAndLinkageTexts) {
    // Each of the three partitions serves one part of the test: 0 the symmetry texts, 1 the fixed
    // rates and frequencies, 2 the equal model. The linkage texts at the end then need three
    // entries.
    LibraryTree lib(phylip(randomRows(6, 90, "ACGT", 95)), "DNA, a = 1-30\nDNA, b = 31-60\nDNA, c = 61-90\n",
                    randomTree(6, 35));
    // Rate classes: each value at most its index and at most one above the largest so far.
    struct SymmetryCase {
        const char *text;
        int result, error, nonGTR;
    };
    // The error code tells the broken rule. In the first text 5 follows a largest value of 3,
    // where 4 would be the limit; in the second, 2 stands at index 1; the next two have seven and
    // three entries instead of six. The last text repeats classes and therefore sets nonGTR.
    for (const SymmetryCase &c : std::vector<SymmetryCase>{{"0,1,2,3,1,5", 0, EINTR, 0},
                                                          {"0,2,1,0,0,0", 0, ENOENT, 0},
                                                          {"0,1,2,3,4,5,0", 0, EPERM, 0},
                                                          {"0,1,2", 0, EPERM, 0},
                                                          {"0,1,2,3,4,5", 1, 0, 0},
                                                          {"0,1,0,0,1,0", 1, 0, 1}}) {
        lib.pr->partitionData[0]->nonGTR = 0;
        // The library takes a writable character pointer, so every text is copied into a string of
        // its own instead of passing the literal.
        std::string text = c.text;
        errno = 0;
        EXPECT_EQ(ellSetSubstitutionRateMatrixSymmetries(&text[0], lib.pr, 0), c.result) << c.text;
        EXPECT_EQ(errno, c.error) << c.text;
        EXPECT_EQ(lib.pr->partitionData[0]->nonGTR, c.nonGTR) << c.text;
        if (c.result) {
            int values[6];
            ASSERT_EQ(sscanf(c.text, "%d,%d,%d,%d,%d,%d", &values[0], &values[1], &values[2], &values[3], &values[4],
                             &values[5]),
                      6);
            for (int i = 0; i < 6; i++)
                EXPECT_EQ(lib.pr->partitionData[0]->symmetryVector[i], values[i]);
        }
    }
    // Rates are stored relative to the last one.
    double rates[6] = {1, 2, 1, 1, 2, 2};
    // The last rate is 2, so all are halved and the list becomes 0.5, 1, 0.5, 0.5, 1, 1. Being
    // fixed, these rates are also taken out of the optimisation.
    ellSetFixedSubstitutionMatrix(rates, 6, 1, lib.pr, lib.tr);
    const double expectedRates[6] = {0.5, 1, 0.5, 0.5, 1, 1};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(lib.pr->partitionData[1]->substRates[i], expectedRates[i]);
    EXPECT_EQ(lib.pr->partitionData[1]->optimizeSubstitutionRates, 0);
    // The rate matrix against one built here from its definition, normalised to mean rate 1.
    const double pi[4] = {0.1, 0.2, 0.3, 0.4};
    ellSetFixedBaseFrequencies(const_cast<double *>(pi), 4, 1, lib.pr, lib.tr);
    double q[16];
    ASSERT_EQ(ellGetInstRateMatrix(lib.pr, 1, q), 1);
    // The stored rates written out as a symmetric table for the order A, C, G, T, so that entry
    // (0, 2) is the second rate and entry (2, 3) the last. The diagonal is not used.
    const double r[4][4] = {{0, 0.5, 1, 0.5}, {0.5, 0, 0.5, 1}, {1, 0.5, 0, 1}, {0.5, 1, 1, 0}};
    Eigen::Matrix4d Q;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++)
            Q(i, j) = i == j ? 0.0 : r[i][j] * pi[j];
        Q(i, i) = -Q.row(i).sum();
    }
    double mean = 0.0;
    for (int i = 0; i < 4; i++)
        mean -= pi[i] * Q(i, i);
    for (int k = 0; k < 16; k++)
        EXPECT_NEAR(q[k], Q(k / 4, k % 4) / mean, 1e-14);
    // Equal frequencies to be fitted, with equal rates: -1 on the diagonal and 1/3 elsewhere.
    EXPECT_EQ(ellSetOptimizeBaseFrequencies(2, lib.pr, lib.tr), 1);
    EXPECT_EQ(lib.pr->partitionData[2]->optimizeBaseFrequencies, 1);
    double ones[6] = {1, 1, 1, 1, 1, 1};
    ellSetSubstitutionMatrix(ones, 6, 2, lib.pr, lib.tr);
    ASSERT_EQ(ellGetInstRateMatrix(lib.pr, 2, q), 1);
    for (int k = 0; k < 16; k++)
        EXPECT_NEAR(q[k], k / 4 == k % 4 ? -1.0 : 1.0 / 3.0, 1e-14);
    errno = 0;
    // The list has the partitions 0 to 2, so index 3 is the first that is refused.
    EXPECT_EQ(ellSetOptimizeBaseFrequencies(3, lib.pr, lib.tr), 0);
    EXPECT_EQ(errno, EPERM);
    // The value of the tree follows the new models, as a full evaluation gives it.
    EXPECT_NEAR(lib.tr->likelihood, lib.evaluate(lib.tr->start, true), 1e-9 * fabs(lib.tr->likelihood));

    // Linkage texts: a refused text keeps the list there was.
    struct LinkCase {
        const char *text;
        int result;
        std::vector<std::vector<int>> groups;
    };
    for (const LinkCase &c : std::vector<LinkCase>{{"0,0,1", 1, {{0, 1}, {2}}},
                                                  {"1,0,0", 0, {{0, 1}, {2}}},
                                                  {"0,1", 0, {{0, 1}, {2}}},
                                                  {"0,1,0", 1, {{0, 2}, {1}}}}) {
        std::string text = c.text;
        errno = 0;
        // Partitions with the same number share a group, and numbers must start at 0 and rise by
        // one at first use. "0,1,0" therefore gives {0, 2} and {1}, while "1,0,0" starts wrongly
        // and "0,1" has one entry too few.
        EXPECT_EQ(ellLinkRates(&text[0], lib.pr), c.result) << c.text;
        if (!c.result) {
            EXPECT_EQ(errno, EPERM);
        }
        ASSERT_NE(lib.pr->rateList, nullptr);
        ASSERT_EQ(lib.pr->rateList->groupCount, static_cast<int>(c.groups.size())) << c.text;
        for (size_t g = 0; g < c.groups.size(); g++)
            EXPECT_EQ(std::vector<int>(lib.pr->rateList->ld[g].members,
                                       lib.pr->rateList->ld[g].members + lib.pr->rateList->ld[g].partitions),
                      c.groups[g]);
    }
    std::string three = "0,1,2";
    EXPECT_EQ(ellLinkAlphaParameters(&three[0], lib.pr), 1);
    EXPECT_EQ(lib.pr->alphaList->groupCount, 3);
    std::string one = "0,0,0";
    EXPECT_EQ(ellLinkFrequencies(&one[0], lib.pr), 1);
    EXPECT_EQ(lib.pr->freqList->groupCount, 1);
}

TEST(EllAncestral, AllVectorsArePrintedInPostOrder) {
    LibraryTree lib(phylip(randomRows(7, 40, "ACGT", 97)), "DNA, p1 = 1-40\n", randomTree(7, 37));
    std::vector<int> expected;
    // Visits both subtrees before the node itself and skips tips, so the list ends with the
    // neighbour of the start tip. The printed order must be the same.
    std::function<void(nodeptr)> walk = [&](nodeptr p) {
        if (isTip(p->number, lib.tr->mxtips))
            return;
        walk(p->next->back);
        walk(p->next->next->back);
        expected.push_back(p->number);
    };
    walk(lib.tr->start->back);
    ::testing::internal::CaptureStdout();
    computeAllAncestralVectors(lib.tr->start->back, lib.tr, lib.pr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Each node's block starts with its number alone on a line and ends with "number states".
    std::vector<int> printed;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        int number = 0;
        char states[128];
        // Only the closing line of a block has a number followed by a text that starts with a
        // letter and has one character per column. Lines with a number alone and lines of
        // probabilities fail one of the three conditions. The 40 columns fit into the buffer of
        // 128.
        if (sscanf(line.c_str(), "%d %127s", &number, states) == 2 && isalpha(static_cast<unsigned char>(states[0])) &&
            static_cast<int>(strlen(states)) == lib.tr->originalCrunchedLength)
            printed.push_back(number);
    }
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(static_cast<int>(printed.size()), lib.tr->mxtips - 2);
}

TEST(EllModelOptimisation, LinkedPartitionsThatDisagreeAreRefused) {
    const std::vector<std::string> rows = randomRows(6, 60, "ACGT", 93);
    LibraryTree lib(phylip(rows), "DNA, a = 1-30\nDNA, b = 31-60\n", randomTree(6, 33));
    int link[2] = {0, 0};
    // The list created with the partitions is released before it is replaced, and the new one then
    // belongs to the partition list.
    ellFreeLinkageList(lib.pr->rateList);
    lib.pr->rateList = initLinkageList(link, lib.pr);
    ASSERT_NE(lib.pr->rateList, nullptr);
    // The smallest possible step above 1. Linked partitions must agree bit for bit, and even this
    // difference makes the optimisation refuse to start, with the likelihood unchanged and the
    // list marked dirty.
    lib.pr->partitionData[1]->substRates[2] = std::nextafter(1.0, 2.0);
    const double before = lib.tr->likelihood;
    errno = 0;
    EXPECT_EQ(ellOptimizeModelParameters(lib.tr, lib.pr, 0.1), 0);
    EXPECT_EQ(errno, 4);
    EXPECT_EQ(lib.pr->dirty, 1);
    EXPECT_EQ(lib.tr->likelihood, before);
    // Linkage texts: 0, 0, 1 gives the groups {0, 1} and {2}; 1, 0, 0 is refused.
    int good[2] = {0, 1}, bad[2] = {1, 0};
    linkageList *ll = initLinkageList(good, lib.pr);
    ASSERT_NE(ll, nullptr);
    EXPECT_EQ(ll->groupCount, 2);
    ellFreeLinkageList(ll);
    errno = 0;
    EXPECT_EQ(initLinkageList(bad, lib.pr), nullptr);
    EXPECT_EQ(errno, EPERM);
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Vector recomputation
// ---------------------------------------------------------------------------------------

TEST(EllRecomputation, KeepingAFractionOfTheVectorsGivesTheSameValues) {
    const int taxa = 60;
    const std::string text = phylip(randomRows(taxa, 80, "ACGT", 101, "N"));
    const std::string newick = randomTree(taxa, 37);
    struct Values {
        std::vector<double> branches, perColumn;
        double newton;
    };
    // Builds a new instance with the given thread count and fraction and collects three kinds of
    // results. Fraction 0 turns recomputation off and gives the reference values.
    auto run = [&](int threads, float fraction) {
        LibraryTree lib(text, "DNA, p1 = 1-80\n", newick, ELL_GAMMA, threads, 0, 0, 0, fraction);
        Values v;
        for (nodeptr p : lib.branches())
            v.branches.push_back(lib.evaluateAt(p));
        v.perColumn.resize(lib.tr->originalCrunchedLength);
        perSiteLogLikelihoods(lib.tr, lib.pr, v.perColumn.data());
        // The tip branches fill the first 60 places, so index taxa + 5 is an inner branch, with
        // two vectors that may both have to be recomputed.
        nodeptr p = lib.branches()[taxa + 5];
        double z0[ELL_NUM_BRANCHES] = {p->branchValue[0]}, result[ELL_NUM_BRANCHES];
        makenewzGeneric(lib.tr, lib.pr, p, p->back, z0, 10, result, false);
        v.newton = result[0];
        if (fraction > 0.0f) {
            // The number of slots is cut down to a whole number after adding 1. With 58 inner
            // nodes a fraction of 0.2 gives 11.6 + 1, so 12 vectors, and a fraction of 0.5 gives
            // 30.
            EXPECT_EQ(static_cast<recompVectorsInfo *>(lib.tr->rvec)->numVectors,
                      static_cast<int>(static_cast<float>(taxa - 2) * fraction + 1.0f));
        }
        return v;
    };
    const Values all = run(1, 0.0f);
    for (int threads : {1, 2})
        for (float fraction : {0.2f, 0.5f, 0.9f}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, fraction " + std::to_string(fraction));
            const Values some = run(threads, fraction);
            for (size_t b = 0; b < all.branches.size(); b++)
                EXPECT_NEAR(some.branches[b], all.branches[b], 1e-10 * fabs(all.branches[b]));
            for (size_t j = 0; j < all.perColumn.size(); j++)
                EXPECT_NEAR(some.perColumn[j], all.perColumn[j], 1e-10 * std::max(1.0, fabs(all.perColumn[j])));
            EXPECT_NEAR(some.newton, all.newton, 1e-10);
        }
}

TEST(EllRecomputation, SlotBookkeeping) {
    ellInstanceAttributes attr{ELL_GAMMA, 0, 0, 1, 1, 1};
    ellInstance *tr = ellCreateInstance(&attr);
    // The instance has no alignment or tree. The slot table depends on the number of tips and the
    // fraction alone, so these two fields are set by hand: 98 inner nodes at 0.5 give 49 + 1 = 50
    // slots.
    tr->mxtips = 100;
    tr->vectorRecomFraction = 0.5f;
    allocRecompVectorsInfo(tr);
    recompVectorsInfo *v = static_cast<recompVectorsInfo *>(tr->rvec);
    EXPECT_EQ(v->numVectors, 50);
    // Unpinning a tip number or -1 changes nothing.
    std::vector<int> before(v->unpinnable, v->unpinnable + v->numVectors);
    unpinNode(v, 7, 100);
    unpinNode(v, -1, 100);
    EXPECT_EQ(std::vector<int>(v->unpinnable, v->unpinnable + v->numVectors), before);
    // Pinning: a fresh node takes the first empty slot, a pinned one keeps it.
    int slot;
    // The return value says whether the vector must be computed: 1 when the node has just received
    // a slot, 0 when its slot already holds it. The slot's index comes back through the pointer.
    EXPECT_EQ(getxVector(v, 101, &slot, 100), 1);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(getxVector(v, 101, &slot, 100), 0);
    EXPECT_EQ(slot, 0);
    // With every slot taken, the evictable node with the fewest tips below it loses its slot;
    // the lower inner index wins a tie.
    for (int n = 102; n < 151; n++)
        getxVector(v, n, &slot, 100);
    for (int n = 101; n < 151; n++) {
        // Subtree sizes are indexed by inner node, so node 101 is entry 0. Nodes 110 and 120 get
        // the smallest size, 3, and all the nodes are unpinned, since a pinned vector may not be
        // evicted.
        v->stlen[n - 101] = (n == 110 || n == 120) ? 3 : 10;
        unpinNode(v, n, 100);
    }
    EXPECT_EQ(getxVector(v, 151, &slot, 100), 1);
    // The slots were filled in node order from 101, so node 110 sat in slot 9. Its size ties with
    // that of node 120, and the lower index loses its place.
    EXPECT_EQ(slot, 9);
    EXPECT_EQ(v->iNode[110 - 101], ELL_NODE_UNPINNED);
    EXPECT_NE(v->iNode[120 - 101], ELL_NODE_UNPINNED);
    ellDestroyInstance(tr);
    for (float fraction : {0.1f, 1.0f}) {
        ellInstance *other = ellCreateInstance(&attr);
        other->mxtips = 100;
        other->vectorRecomFraction = fraction;
        // The assertion fires in the child process of the death test. The instance of this process
        // is left as it was and still has to be destroyed.
        EXPECT_DEATH(allocRecompVectorsInfo(other), "vectorRecomFraction");
        ellDestroyInstance(other);
    }
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Memory saving
// ---------------------------------------------------------------------------------------

// Sites undetermined in whole subtrees are left out of the vectors; values do not change.
TEST(EllMemorySaving, LeavingOutUndeterminedSitesGivesTheSameValues) {
    const int taxa = 14;
    std::vector<std::string> rows = randomRows(taxa, 150, "ACGT", 111, "N");
    std::vector<std::string> protein = randomRows(taxa, 60, "ARNDCQEGHILKMFPSTWYV", 112, "X");
    // Blocks of gaps in several taxa, so that whole subtrees are undetermined at some sites.
    for (int i = 0; i < taxa; i++)
        for (int j = 0; j < 150; j++)
            if ((i < 6 && j % 7 < 3) || (i >= 9 && j % 11 < 4))
                rows[i][j] = '-';
    for (int i = 0; i < taxa; i++)
        for (int j = 0; j < 60; j++)
            if (i % 3 == 0 && j % 5 < 2)
                protein[i][j] = '-';
    std::vector<std::string> all(taxa);
    for (int i = 0; i < taxa; i++)
        all[i] = rows[i] + protein[i];
    const std::string text = phylip(all);
    const std::string parts = "DNA, d = 1-150\nWAG, p = 151-210\n";
    const std::string newick = randomTree(taxa, 41);
    for (int rateHet : {ELL_GAMMA, ELL_CAT})
        for (int fastScaling : {0, 1}) {
            SCOPED_TRACE(std::to_string(rateHet) + " fast scaling " + std::to_string(fastScaling));
            auto run = [&](int saveMemory, int threads, std::vector<double> &newton) {
                LibraryTree lib(text, parts, newick, rateHet, threads, fastScaling, 0, 0, 0.0f, saveMemory);
                std::vector<double> values;
                for (nodeptr p : lib.branches()) {
                    values.push_back(lib.evaluateAt(p));
                    // The remaining slots are set to zero by the initialiser. With shared branch
                    // values slot 0 is the one that counts, and it alone is compared.
                    double z0[ELL_NUM_BRANCHES] = {p->branchValue[0]}, result[ELL_NUM_BRANCHES];
                    makenewzGeneric(lib.tr, lib.pr, p, p->back, z0, 10, result, false);
                    newton.push_back(result[0]);
                }
                if (saveMemory) {
                    // Some vector of the DNA partition is shorter than all sites.
                    const PartitionData *d = lib.pr->partitionData[0];
                    // Size in bytes of a vector that keeps all columns: columns times categories
                    // times four states times eight bytes per double.
                    const size_t whole = static_cast<size_t>(d->width) * (rateHet == ELL_GAMMA ? 4 : 1) * 4 * 8;
                    size_t shortest = whole;
                    for (int k = 0; k < taxa - 2; k++)
                        if (d->xSpaceVector[k] > 0)
                            shortest = std::min(shortest, d->xSpaceVector[k]);
                    EXPECT_LT(shortest, whole);
                }
                return values;
            };
            std::vector<double> newtonFull, newtonSaved;
            const std::vector<double> full = run(0, 1, newtonFull);
            for (int threads : {1, 2}) {
                newtonSaved.clear();
                const std::vector<double> saved = run(1, threads, newtonSaved);
                for (size_t b = 0; b < full.size(); b++) {
                    EXPECT_NEAR(saved[b], full[b], 1e-10 * fabs(full[b]));
                    EXPECT_NEAR(newtonSaved[b], newtonFull[b], 1e-10);
                }
            }
        }
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------
// NNI moves and the NNI search
// ---------------------------------------------------------------------------------------

std::string libraryNewick(LibraryTree &lib, bool lengths) {
    // Written from the neighbour of the start tip, so two trees with the same records give the
    // same text. lengths decides whether branch lengths are printed, which the comparison of
    // splits does not need.
    ellTreeToNewick(lib.tr->treeText, lib.tr, lib.pr, lib.tr->start->back, lengths, true, false, false, false, -2,
                    false, false);
    return std::string(lib.tr->treeText);
}

TEST(EllNni, AnNniTwiceGivesBackTheTreeAndTipsAreRefused) {
    LibraryTree lib(phylip(randomRows(8, 50, "ACGT", 121)), "DNA, p1 = 1-50\n", randomTree(8, 43));
    const std::string before = libraryNewick(lib, true);
    nodeptr inner = lib.branches().back();
    ASSERT_FALSE(isTip(inner->number, lib.tr->mxtips));
    ASSERT_FALSE(isTip(inner->back->number, lib.tr->mxtips));
    // The two swap types are the two other ways to pair the four subtrees around an inner branch.
    // Applying the same one again exchanges the same subtrees back, so text and lengths must
    // return exactly.
    for (int swap : {1, 2}) {
        EXPECT_EQ(ellTopologyPerformNNI(lib.tr, inner, swap), 1);
        // One split of the tree is replaced by another.
        const auto splits = ell_test::PlainTree(libraryNewick(lib, false)).splits();
        const auto original = ell_test::PlainTree(before).splits();
        EXPECT_NE(splits, original);
        int shared = 0;
        for (const auto &split : splits)
            shared += static_cast<int>(original.count(split));
        // An interchange changes the split of its own branch and no other, so all but one of the
        // original splits must still be present.
        EXPECT_EQ(shared, static_cast<int>(original.size()) - 1);
        EXPECT_EQ(ellTopologyPerformNNI(lib.tr, inner, swap), 1);
        EXPECT_EQ(libraryNewick(lib, true), before);
    }
    nodeptr tip = lib.tr->nodep[1];
    errno = 0;
    // The two calls name the same tip branch from its two ends. The error code tells them apart: 2
    // when the tip is behind the record, 1 when the record itself is the tip.
    EXPECT_EQ(ellTopologyPerformNNI(lib.tr, tip->back, 1), 0);
    EXPECT_EQ(errno, 2);
    errno = 0;
    EXPECT_EQ(ellTopologyPerformNNI(lib.tr, tip, 1), 0);
    EXPECT_EQ(errno, 1);
    EXPECT_EQ(libraryNewick(lib, true), before);
}

TEST(EllBestTrees, RecallRestoresTheTreeOfAClampedRankAndItsLikelihood) {
    LibraryTree lib(phylip(randomRows(8, 60, "ACGT", 131)), "DNA, p1 = 1-60\n", randomTree(8, 47));
    bestTreeList bt;
    // The structure is cleared before initBestTree sees it, so that it does not start from
    // undefined pointers or counts.
    memset(&bt, 0, sizeof bt);
    ASSERT_EQ(initBestTree(&bt, 20, 8), 20);
    std::vector<std::pair<double, std::string>> offered;
    const std::vector<nodeptr> branches = lib.branches();
    for (int k = 0; k < 3; k++) {
        // The first tree is offered as it is. The second has swap 1 at the last inner branch, and
        // the third adds swap 2 at the one before it, so three different topologies are saved
        // along with their values.
        if (k > 0)
            ellTopologyPerformNNI(lib.tr, branches[branches.size() - k], k);
        lib.evaluate(lib.tr->start, true);
        offered.emplace_back(lib.tr->likelihood, libraryNewick(lib, true));
        ASSERT_GT(saveBestTree(&bt, lib.tr, 1), 0);
    }
    ASSERT_EQ(bt.validCount, 3);
    std::sort(offered.begin(), offered.end(), std::greater<>());
    // Pairs of requested and delivered rank. Ranks start at 1; 0 is raised to 1 and 25 is lowered
    // to 3, the number of trees saved. After the reset the list is empty and the call returns 0.
    for (const auto &[rank, expected] : std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 2}, {25, 3}}) {
        EXPECT_EQ(recallBestTree(&bt, rank, lib.tr, lib.pr), expected);
        EXPECT_EQ(libraryNewick(lib, true), offered[expected - 1].second);
        EXPECT_NEAR(lib.tr->likelihood, offered[expected - 1].first, 1e-10 * fabs(offered[expected - 1].first));
    }
    resetBestTree(&bt);
    EXPECT_EQ(recallBestTree(&bt, 1, lib.tr, lib.pr), 0);
    freeBestTree(&bt);
}

// Every record's back link and branch values, to compare a restored tree bitwise.
std::vector<std::pair<nodeptr, std::vector<double>>> treeState(const ellInstance *tr) {
    // Walks the nodes by number and the ring of each node by next. restoreTreeState uses the same
    // walk, so the two must be changed together.
    std::vector<std::pair<nodeptr, std::vector<double>>> state;
    for (int i = 1; i <= 2 * tr->mxtips - 2; i++) {
        nodeptr p = tr->nodep[i];
        do {
            state.emplace_back(p->back, std::vector<double>(p->branchValue, p->branchValue + ELL_NUM_BRANCHES));
            p = p->next;
        } while (p != tr->nodep[i]);
    }
    return state;
}

TEST(EllRearrangeList, KeepsTheBestMovesInOrderWithinItsCapacity) {
    struct Case {
        // offered holds the likelihoods in the order of the calls, and kept and tags describe the
        // list afterwards, best first. The tag is the position of the offer counted from 1.
        int capacity;
        std::vector<double> offered;
        std::vector<double> kept;
        std::vector<int> tags; // swapType of the kept moves: equal values keep the older first
    };
    const std::vector<Case> cases = {
        {3, {-10, -5, -7, -1}, {-1, -5, -7}, {4, 2, 3}},
        {3, {-2, -2, -2, -2}, {-2, -2, -2}, {1, 2, 3}},
        {4, {-3, -1, -3}, {-1, -3, -3}, {2, 1, 3}},
        {1, {-4, -9, -2}, {-2}, {3}},
    };
    for (const Case &c : cases) {
        rearrangementList *list = ellCreateRearrangeList(c.capacity);
        for (size_t i = 0; i < c.offered.size(); i++) {
            rearrangementInfo info{};
            info.rearrangeType = ELL_REARRANGE_NNI;
            info.likelihood = c.offered[i];
            // The swap type has no meaning here. It only marks the entry, so that moves with equal
            // likelihood can be told apart afterwards.
            info.NNI.swapType = static_cast<int>(i) + 1;
            // In the first case the list is full after -10, -5, -7, and -1 then pushes out -10. In
            // the second, the fourth -2 is no better than the last entry and is dropped, so the
            // older moves stay.
            storeRearrangement(list, &info);
        }
        ASSERT_EQ(list->entryCount, static_cast<int>(c.kept.size()));
        for (size_t i = 0; i < c.kept.size(); i++) {
            EXPECT_EQ(list->rearr[i].likelihood, c.kept[i]);
            EXPECT_EQ(list->rearr[i].NNI.swapType, c.tags[i]);
        }
        ellDestroyRearrangeList(&list);
        EXPECT_EQ(list, nullptr);
    }
}

TEST(EllRearrangeList, SprMovesEqualTheTreeAfterTheMoveAndRollBackBitwise) {
    LibraryTree lib(phylip(randomRows(10, 80, "ACGT", 141)), "DNA, p1 = 1-80\n", randomTree(10, 53));
    // Good branch lengths come first, so that the values of the moves are compared with a tree
    // that is not improved by branch lengths alone.
    ellOptimizeBranchLengths(lib.tr, lib.pr, 8);
    const double L0 = lib.evaluate(lib.tr->start, true);
    const auto original = treeState(lib.tr);
    const auto originalSplits = ell_test::PlainTree(libraryNewick(lib, false)).splits();
    rearrangementList *list = ellCreateRearrangeList(500);
    int tried = 0;
    for (int node = lib.tr->mxtips + 1; node <= 2 * lib.tr->mxtips - 2; node++) {
        list->entryCount = 0;
        // The search reads the current likelihood from the instance. The evaluations of the
        // previous round have written to it, so it is set back to the value of the start tree.
        lib.tr->likelihood = L0;
        ellRearrangeSearch(lib.tr, lib.pr, ELL_REARRANGE_SPR, lib.tr->nodep[node], 1, 3, list);
        // The search leaves the tree as it was.
        ASSERT_TRUE(treeState(lib.tr) == original);
        for (int i = 1; i < list->entryCount; i++)
            EXPECT_GE(list->rearr[i - 1].likelihood, list->rearr[i].likelihood);
        for (int i = 0; i < list->entryCount; i++) {
            // A copy is committed, so the entry in the list stays as the search wrote it.
            rearrangementInfo move = list->rearr[i];
            // The last argument asks for a record of the move, which is what ellRearrangeRollback
            // needs afterwards. Each commit here is paired with one rollback, and so the extra
            // rollback at the end finds nothing and returns 0.
            ellRearrangeCommit(lib.tr, lib.pr, &move, 1);
            EXPECT_EQ(lib.tr->joinedBranchZ[0], move.SPR.joinedZ[0]);
            const double after = lib.evaluate(lib.tr->start, true);
            EXPECT_NEAR(after, move.likelihood, 1e-9 * fabs(after));
            EXPECT_NE(ell_test::PlainTree(libraryNewick(lib, false)).splits(), originalSplits);
            EXPECT_EQ(ellRearrangeRollback(lib.tr, lib.pr), 1);
            ASSERT_TRUE(treeState(lib.tr) == original);
            // Undoing a move relinks the records only; the vectors are renewed by the caller.
            EXPECT_NEAR(lib.evaluate(lib.tr->start, true), L0, 1e-10 * fabs(L0));
            tried++;
        }
    }
    // Guards against an empty test: without any move found, all the checks inside the loops would
    // have been skipped.
    EXPECT_GT(tried, 20);
    EXPECT_NEAR(lib.evaluate(lib.tr->start, true), L0, 1e-10 * fabs(L0));
    EXPECT_EQ(ellRearrangeRollback(lib.tr, lib.pr), 0);
    ellDestroyRearrangeList(&list);
}

// Runs the same node and radius through two routes, the list of moves and the in-place search that
// remembers its best move. Their best values must agree, and an improving move is then applied, so
// later nodes work on a changed tree.
TEST(EllSpr, TheBestRecordedMoveIsTheListsBestAndRestoringItGivesItsValue) {
    for (int smoothing : {0, 1}) {
        LibraryTree lib(phylip(randomRows(10, 80, "ACGT", 161)), "DNA, p1 = 1-80\n", randomTree(10, 59, 0.9));
        ellOptimizeBranchLengths(lib.tr, lib.pr, 8);
        lib.tr->insertionSmoothing = smoothing;
        int improved = 0;
        for (int node = 1; node <= 2 * lib.tr->mxtips - 2; node++) {
            // Taken anew for each node, because the previous node may have improved the tree.
            const double L0 = lib.evaluate(lib.tr->start, true);
            rearrangementList *list = ellCreateRearrangeList(1000);
            ellRearrangeSearch(lib.tr, lib.pr, ELL_REARRANGE_SPR, lib.tr->nodep[node], 1, 4, list);
            // Renews the vectors between the two searches, so that the second does not start from
            // what the first left behind.
            lib.evaluate(lib.tr->start, true);
            // Start and best value begin equal, and the best move of the node begins as unset.
            // After the search a best value above the start therefore means that an improving move
            // was found and recorded.
            lib.tr->rearrangeStartLikelihood = lib.tr->rearrangeBestLikelihood = L0;
            lib.tr->nodeBestLikelihood = ELL_LOGL_UNSET;
            ASSERT_EQ(rearrangeBIG(lib.tr, lib.pr, lib.tr->nodep[node], 1, 4), 1);
            if (list->entryCount == 0) {
                EXPECT_EQ(lib.tr->nodeBestLikelihood, ELL_LOGL_UNSET);
            } else {
                EXPECT_NEAR(lib.tr->nodeBestLikelihood, list->rearr[0].likelihood, 1e-9 * fabs(L0));
            }
            ellDestroyRearrangeList(&list);
            if (lib.tr->rearrangeBestLikelihood > lib.tr->rearrangeStartLikelihood) {
                const double expected = lib.tr->rearrangeBestLikelihood;
                restoreTreeFast(lib.tr, lib.pr);
                EXPECT_NEAR(lib.tr->likelihood, expected, 1e-9 * fabs(expected));
                EXPECT_NEAR(lib.evaluate(lib.tr->start, true), lib.tr->likelihood, 1e-9 * fabs(expected));
                EXPECT_GT(lib.tr->likelihood, L0);
                improved++;
            }
        }
        EXPECT_GT(improved, 0) << smoothing;
        // Radii that leave nothing to try.
        EXPECT_EQ(rearrangeBIG(lib.tr, lib.pr, lib.tr->nodep[lib.tr->mxtips + 1], 1, 0), 0);
        EXPECT_EQ(rearrangeBIG(lib.tr, lib.pr, lib.tr->nodep[lib.tr->mxtips + 1], 3, 2), 0);
    }
}

TEST(EllRearrangeList, NniMovesDoNotLoseAndRollbackUndoesTheLastCommitFirst) {
    LibraryTree lib(phylip(randomRows(9, 80, "ACGT", 151)), "DNA, p1 = 1-80\n", randomTree(9, 57));
    ellOptimizeBranchLengths(lib.tr, lib.pr, 8);
    const double L0 = lib.evaluate(lib.tr->start, true);
    const auto splits0 = ell_test::PlainTree(libraryNewick(lib, false)).splits();
    rearrangementList *list = ellCreateRearrangeList(50);
    // A branch that touches a tip has no interchange and gives no move.
    testNNIMoves(lib.tr, lib.pr, lib.tr->nodep[1], list);
    testNNIMoves(lib.tr, lib.pr, lib.tr->nodep[1]->back, list);
    EXPECT_EQ(list->entryCount, 0);
    ellRearrangeSearch(lib.tr, lib.pr, ELL_REARRANGE_NNI, lib.tr->nodep[lib.tr->mxtips + 1], 0, 8, list);
    ASSERT_GT(list->entryCount, 0);
    for (int i = 0; i < list->entryCount; i++) {
        const rearrangementInfo &m = list->rearr[i];
        // A move is judged with branch lengths fitted around it, and the entries must not fall
        // below the starting value. The margin is relative because the likelihood is a sum over
        // all columns.
        EXPECT_GE(m.likelihood, L0 - 1e-9 * fabs(L0));
        EXPECT_FALSE(isTip(m.NNI.originNode->number, lib.tr->mxtips));
        EXPECT_FALSE(isTip(m.NNI.originNode->back->number, lib.tr->mxtips));
        if (i > 0) {
            EXPECT_GE(list->rearr[i - 1].likelihood, m.likelihood);
        }
    }
    EXPECT_NEAR(lib.evaluate(lib.tr->start, true), L0, 1e-10 * fabs(L0));

    // An NNI, then an SPR on the new tree, both with records; undone in reverse order.
    rearrangementInfo nni = list->rearr[0];
    ellRearrangeCommit(lib.tr, lib.pr, &nni, 1);
    EXPECT_NEAR(lib.tr->likelihood, nni.likelihood, 1e-9 * fabs(nni.likelihood));
    lib.evaluate(lib.tr->start, true);
    const auto splits1 = ell_test::PlainTree(libraryNewick(lib, false)).splits();
    EXPECT_NE(splits1, splits0);
    // Setting the count to zero empties the list for reuse. The NNI entry was copied out before,
    // since the next search overwrites it.
    list->entryCount = 0;
    ellRearrangeSearch(lib.tr, lib.pr, ELL_REARRANGE_SPR, lib.tr->nodep[lib.tr->mxtips + 2], 1, 4, list);
    ASSERT_GT(list->entryCount, 0);
    rearrangementInfo spr = list->rearr[0];
    ellRearrangeCommit(lib.tr, lib.pr, &spr, 1);
    EXPECT_NE(ell_test::PlainTree(libraryNewick(lib, false)).splits(), splits1);
    // The records form a stack. The SPR was made on the tree after the NNI, and taking back the
    // NNI first would relink nodes that have since moved. After both, a third call finds no
    // record.
    EXPECT_EQ(ellRearrangeRollback(lib.tr, lib.pr), 1);
    EXPECT_EQ(ell_test::PlainTree(libraryNewick(lib, false)).splits(), splits1);
    EXPECT_EQ(ellRearrangeRollback(lib.tr, lib.pr), 1);
    EXPECT_EQ(ell_test::PlainTree(libraryNewick(lib, false)).splits(), splits0);
    EXPECT_EQ(ellRearrangeRollback(lib.tr, lib.pr), 0);
    ellDestroyRearrangeList(&list);
}

// The program's likelihood tree on the library's tree, lengths and GTR+G4 model.
double programValueOfLibraryTree(ellInstance *tr, partitionList *pr, const std::string &text) {
    // The model text is made from the library's fitted values, so both engines judge the same
    // parameters and not their own fits. Five DNA rates are enough, as the sixth is the reference
    // 1. The frequencies are taken from the data by +F.
    const PartitionData *p = pr->partitionData[0];
    char model[512];
    if (p->dataType == ELL_AA_DATA)
        snprintf(model, sizeof model, "LG+F+G4{%.17g}", p->alpha);
    else
        snprintf(model, sizeof model, "GTR{%.17g,%.17g,%.17g,%.17g,%.17g}+F+G4{%.17g}", p->substRates[0],
                 p->substRates[1], p->substRates[2], p->substRates[3], p->substRates[4], p->alpha);
    ellTreeToNewick(tr->treeText, tr, pr, tr->start->back, true, true, false, false, false, -2, false, false);
    return programLogLikelihood(text, std::string(tr->treeText), model);
}

double programValueOfLibraryTree(LibraryTree &lib, const std::string &text) {
    return programValueOfLibraryTree(lib.tr, lib.pr, text);
}

// Puts back the links and branch values saved by treeState, in the same order. It needs the nodes'
// rings and numbers to be as they were, which holds for moves that change only back pointers and
// values. Stored vectors are not touched, so a full evaluation has to follow.
void restoreTreeState(ellInstance *tr, const std::vector<std::pair<nodeptr, std::vector<double>>> &state) {
    size_t k = 0;
    for (int i = 1; i <= 2 * tr->mxtips - 2; i++) {
        nodeptr p = tr->nodep[i];
        do {
            p->back = state[k].first;
            std::copy(state[k].second.begin(), state[k].second.end(), p->branchValue);
            k++;
            p = p->next;
        } while (p != tr->nodep[i]);
    }
}

TEST(EllNniSteps, TrialsLeaveTheTreeAsItWasAndEachMoveGivesItsOwnValue) {
    // The two kinds differ in how many branches are fitted for a trial: the central one, or that
    // and its four neighbours. The listed moves carry the fitted values along.
    for (NNI_Type type : {NNI1, NNI5}) {
        LibraryTree lib(phylip(randomRows(10, 80, "ACGT", 171)), "DNA, p1 = 1-80\n", randomTree(10, 61));
        ellOptimizeBranchLengths(lib.tr, lib.pr, 8);
        const double L0 = lib.evaluate(lib.tr->start, true);
        const auto state = treeState(lib.tr);
        SearchInfo info;
        info.currentScore = L0;
        info.nniType = type;
        info.nniStep = 1;
        ellEvalAllNNIs(lib.tr, lib.pr, info);
        ASSERT_TRUE(treeState(lib.tr) == state);
        EXPECT_NEAR(lib.evaluate(lib.tr->start, true), L0, 1e-10 * fabs(L0));
        ASSERT_GT(info.improvingMoves.size(), 0u);
        std::set<int> branchesSeen;
        for (ellNNIMove move : info.improvingMoves) {
            EXPECT_GT(move.likelihood, L0 + 1e-6);
            // The pair of node numbers identifies the branch, and inserting it must succeed. So a
            // branch appears with at most one of its two interchanges, the better one.
            EXPECT_TRUE(branchesSeen.insert(move.branchNode->number * 1000 + move.branchNode->back->number).second);
            // The move applied with its values, evaluated from scratch.
            doOneNNI(lib.tr, lib.pr, move.branchNode, move.swapType, TOPO_ONLY);
            updateBranchLengthForNNI(lib.tr, lib.pr, move);
            EXPECT_NEAR(lib.evaluate(lib.tr->start, true), move.likelihood, 1e-9 * fabs(L0));
            restoreTreeState(lib.tr, state);
        }
        // Doing the same interchange twice gives back the topology; the values travel with
        // their subtrees.
        nodeptr p = info.improvingMoves[0].branchNode;
        for (int swap : {0, 1}) {
            // With TOPO_ONLY the interchange is made without any evaluation, and the return value
            // is 0 instead of a likelihood.
            EXPECT_EQ(doOneNNI(lib.tr, lib.pr, p, swap, TOPO_ONLY), 0.0);
            EXPECT_FALSE(treeState(lib.tr) == state);
            doOneNNI(lib.tr, lib.pr, p, swap, TOPO_ONLY);
            EXPECT_TRUE(treeState(lib.tr) == state);
        }
    }
}

TEST(EllNniSteps, AfterTheFirstStepOnlyTouchedBranchesAreTried) {
    LibraryTree lib(phylip(randomRows(10, 80, "ACGT", 171)), "DNA, p1 = 1-80\n", randomTree(10, 61));
    ellOptimizeBranchLengths(lib.tr, lib.pr, 8);
    const double L0 = lib.evaluate(lib.tr->start, true);
    SearchInfo info;
    info.settings.limited_nni = true;
    info.currentScore = L0;
    info.nniStep = 1;
    ellEvalAllNNIs(lib.tr, lib.pr, info);
    // A copy, because the list in info is cleared and filled again by the second step.
    const std::vector<ellNNIMove> all = info.improvingMoves;
    ASSERT_GE(all.size(), 2u);
    // Step 2 with no branch touched tries nothing; with the first move's neighbourhood touched
    // it finds exactly the moves of the first step that lie in it.
    info.nniStep = 2;
    info.improvingMoves.clear();
    ellEvalAllNNIs(lib.tr, lib.pr, info);
    EXPECT_TRUE(info.improvingMoves.empty());
    // Marks the surroundings of the first move as if it had just been applied. The tree itself has
    // not changed, so the second step must find again those moves of the first whose branches are
    // marked.
    for (const std::string &branch : getAffectedBranches(lib.tr, all[0].branchNode))
        info.touchedBranches.insert(branch);
    ellEvalAllNNIs(lib.tr, lib.pr, info);
    std::set<std::string> expected, found;
    for (const ellNNIMove &m : all)
        if (info.touchedBranches.count(getBranString(m.branchNode)))
            expected.insert(getBranString(m.branchNode));
    for (const ellNNIMove &m : info.improvingMoves)
        found.insert(getBranString(m.branchNode));
    EXPECT_EQ(found, expected);
    // Makes sure that the comparison above was not between two empty sets: the branch of the first
    // move belongs to its own neighbourhood.
    EXPECT_TRUE(found.count(getBranString(all[0].branchNode)));
}

TEST(EllNniSteps, InnerBranchesAreListedOnceAwayFromTheStart) {
    for (int n : {4, 9, 30}) {
        LibraryTree lib(phylip(randomRows(n, 20, "ACGT", 181)), "DNA, p1 = 1-20\n", randomTree(n, 63));
        std::vector<nodeptr> branches;
        ellGetAllInBran(lib.tr, branches);
        // An unrooted binary tree on n taxa has n - 3 inner branches, so with four taxa there is
        // one.
        ASSERT_EQ(static_cast<int>(branches.size()), n - 3);
        std::set<std::string> texts;
        for (nodeptr p : branches) {
            EXPECT_FALSE(isTip(p->number, n));
            EXPECT_FALSE(isTip(p->back->number, n));
            texts.insert(getBranString(p));
            // The name of a branch does not depend on the side it is read from. The set of touched
            // branches needs this, because a branch may be marked from one end and looked up from
            // the other.
            EXPECT_EQ(getBranString(p), getBranString(p->back));
        }
        EXPECT_EQ(static_cast<int>(texts.size()), n - 3);
        if (n == 4) {
            SearchInfo info;
            info.currentScore = lib.evaluate(lib.tr->start, true);
            info.nniStep = 1;
            ellEvalAllNNIs(lib.tr, lib.pr, info);
            EXPECT_LE(info.improvingMoves.size(), 1u);
        }
    }
}

TEST(EllNniSteps, StepsClimbFromARandomTreeAndTheProgramAgreesOnTheResult) {
    const std::string text = ell_test::readFile(ell_test::dataFile("mb_primates.phy"));
    // A random tree on the alignment's names (the parsimony tree admits no improving NNI).
    const ell_test::PlainAlignment names(text);
    std::string start = randomTree(static_cast<int>(names.names.size()), 73);
    // Replaces the generated names by those of the alignment. The colon belongs to the search
    // text, so "t1:" does not match the beginning of "t12:".
    for (size_t i = names.names.size(); i >= 1; i--) {
        const std::string from = "t" + std::to_string(i) + ":";
        for (size_t at = start.find(from); at != std::string::npos; at = start.find(from))
            start.replace(at, from.size(), names.names[i - 1] + ":");
    }
    LibraryTree lib(text, "DNA, p1 = 1-898\n", start);
    ellOptimizeBranchLengths(lib.tr, lib.pr, 16);
    const double initial = lib.evaluate(lib.tr->start, true);
    SearchInfo info;
    info.currentScore = initial;
    int applied = 0;
    // The limit of one step per taxon only ends the loop should the search keep finding moves;
    // normally it stops at the first step without an applied interchange.
    for (int step = 1; step <= lib.tr->mxtips; step++) {
        info.nniStep = step;
        info.improvingMoves.clear();
        const double score = ellDoNNISearch(lib.tr, lib.pr, info);
        EXPECT_GE(score, info.currentScore - 1e-6);
        // The next step compares its trials with this score, so it must be updated before the loop
        // goes on.
        info.currentScore = score;
        if (info.appliedNNIs == 0)
            break;
        applied += info.appliedNNIs;
    }
    EXPECT_GT(applied, 0);
    // The steps fit branches near the interchanges, and thorough smoothing afterwards brings the
    // remaining ones to their optimum before the two engines are compared.
    ellOptimizeBranchLengths(lib.tr, lib.pr, 64);
    const double final = lib.evaluate(lib.tr->start, true);
    EXPECT_GT(final, initial);
    const double program = programValueOfLibraryTree(lib, text);
    EXPECT_NEAR(final, program, 1e-6 * fabs(program));
}

TEST(EllRandomNni, FewerNnisThanABatchChangeExactlyThatManySplits) {
    // The interchanges are picked with the program's random generator. The fixed seed makes the
    // choice repeatable.
    init_random(5);
    for (int count : {1, 3, 5}) {
        LibraryTree lib(phylip(randomRows(40, 30, "ACGT", 191)), "DNA, p1 = 1-30\n", randomTree(40, 67));
        const auto before = ell_test::PlainTree(libraryNewick(lib, false)).splits();
        const double logl = ellDoRandomNNIs(lib.tr, lib.pr, count);
        const auto after = ell_test::PlainTree(libraryNewick(lib, false)).splits();
        int lost = 0;
        for (const auto &split : before)
            lost += !after.count(split);
        // Interchanges on branches that share no node each replace their own split.
        EXPECT_EQ(lost, count);
        EXPECT_NEAR(logl, lib.evaluate(lib.tr->start, true), 1e-9 * fabs(logl));
    }
    // Trees with fewer than five inner branches still end.
    LibraryTree small(phylip(randomRows(6, 30, "ACGT", 193)), "DNA, p1 = 1-30\n", randomTree(6, 69));
    // A tree of six taxa has three inner branches, too few for four disjoint interchanges. The
    // call has to return all the same; its value is not checked.
    ellDoRandomNNIs(small.tr, small.pr, 4);
}

TEST(EllNniHelpers, QuantilesQuartetsSortingAndComparison) {
    // The rank is 5% of the number of samples, cut down to a whole number: 19 samples give 0, 20
    // and 39 give 1, 40 gives 2. Rank 0 means too few samples, and the estimate is then 0.
    for (const auto &[n, expectedRank] : std::vector<std::pair<int, int>>{{19, 0}, {20, 1}, {39, 1}, {40, 2}, {100, 5}}) {
        SearchInfo info;
        for (int i = 0; i < n; i++)
            info.improvementSamples.insert(0.5 * i + 1.0);
        // Samples 1.0, 1.5, ...: the k-th largest is 1 + 0.5 (n - k).
        const double expected = expectedRank == 0 ? 0.0 : 1.0 + 0.5 * (n - expectedRank);
        EXPECT_EQ(estBestLoglImp(&info), expected) << n;
    }
    double a = 1.5, b = 1.5, c = 2.0;
    EXPECT_EQ(compareDouble(&a, &b), 0);
    EXPECT_EQ(compareDouble(&c, &a), 1);
    EXPECT_EQ(compareDouble(&a, &c), -1);

    std::mt19937 rng(3);
    std::vector<ellNNIMove> moves(200);
    // Two hundred moves with at most fifty different values, so the sort has to deal with many
    // equal keys. The bounds passed to it are inclusive, hence the size minus 1.
    for (auto &m : moves)
        m.likelihood = static_cast<double>(rng() % 50) - 100.0;
    std::vector<double> expected;
    for (const auto &m : moves)
        expected.push_back(m.likelihood);
    std::sort(expected.begin(), expected.end());
    quicksort_nni(moves.data(), 0, static_cast<int>(moves.size()) - 1);
    for (size_t i = 0; i < moves.size(); i++)
        EXPECT_EQ(moves[i].likelihood, expected[i]);

    LibraryTree lib(phylip(randomRows(8, 20, "ACGT", 197)), "DNA, p1 = 1-20\n", randomTree(8, 71));
    std::vector<nodeptr> branches;
    ellGetAllInBran(lib.tr, branches);
    for (nodeptr p : branches) {
        const std::string one = convertQuartet2String(p), other = convertQuartet2String(p->back);
        int v[6], w[6];
        ASSERT_EQ(sscanf(one.c_str(), "%d-%d-%d-%d-%d-%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 6);
        ASSERT_EQ(sscanf(other.c_str(), "%d-%d-%d-%d-%d-%d", &w[0], &w[1], &w[2], &w[3], &w[4], &w[5]), 6);
        // The six numbers are one pair for each end with the branch itself in the middle. Read
        // from the other side, the middle stays the same and the outer pairs change places.
        EXPECT_EQ(v[2], w[2]);
        EXPECT_EQ(v[3], w[3]);
        EXPECT_EQ(v[0], w[4]);
        EXPECT_EQ(v[1], w[5]);
        EXPECT_EQ(v[4], w[0]);
        // The neighbourhood: the two nodes, their four neighbours and those neighbours' own.
        const std::set<int> nodes = getAffectedNodes(lib.tr, p);
        for (int x : {v[0], v[1], v[2], v[3], v[4], v[5]})
            EXPECT_TRUE(nodes.count(x));
    }
}

// The first columns of a PHYLIP text, as PHYLIP text.
std::string firstColumns(const std::string &text, size_t columns) {
    // Cuts every row to its first columns and keeps the names, so a large data file can serve for
    // a quick case. The number of columns must not exceed that of the file.
    const ell_test::PlainAlignment aln(text);
    std::ostringstream out;
    out << aln.names.size() << " " << columns << "\n";
    for (size_t i = 0; i < aln.names.size(); i++)
        out << aln.names[i] << " " << aln.rows[i].substr(0, columns) << "\n";
    return out.str();
}

struct SprSearchCase {
    const char *name;
    const char *file;
    const char *partitionType;
    size_t columns;
    // The three switches are passed on as the library's flags: fitting the model during the
    // search, stopping by convergence of the trees, and skipping poor insertions by a cutoff.
    int estimateModel, convergence, cutoff;
};

class EllSprSearch : public ::testing::TestWithParam<SprSearchCase> {};

// Builds a parsimony tree, smooths it and starts the rearrangement search from there. The result
// must not be worse than the start, must be reported consistently, and must have the same value in
// the program's engine.
TEST_P(EllSprSearch, EndsAtOrAboveItsStartAndTheProgramAgreesOnTheResult) {
    const SprSearchCase &c = GetParam();
    const std::string text = firstColumns(ell_test::readFile(ell_test::dataFile(c.file)), c.columns);
    const std::string partition = std::string(c.partitionType) + ", p1 = 1-" + std::to_string(c.columns) + "\n";
    std::string start;
    {
        // The instance for the start tree lives in its own block, so it is gone before the one for
        // the search is created.
        ell_test::LoadedInstance pars(text, partition, 13);
        start = pars.startTree(13);
    }
    LibraryTree lib(text, partition, start);
    ellOptimizeBranchLengths(lib.tr, lib.pr, 64);
    const double initial = lib.evaluate(lib.tr->start, true);
    lib.tr->useSearchConvergence = c.convergence;
    lib.tr->useCutoff = c.cutoff;
    EXPECT_EQ(ellSprSearchAlgorithm(lib.tr, lib.pr, c.estimateModel), 0);
    const double reported = lib.tr->likelihood;
    const double final = lib.evaluate(lib.tr->start, true);
    EXPECT_NEAR(reported, final, 1e-8 * fabs(final));
    EXPECT_GE(final, initial - 1e-6);
    EXPECT_GE(lib.tr->bestRadius, 1);
    // The search switches insertion smoothing on at some point, and the flag is expected to be on
    // when it returns.
    EXPECT_EQ(lib.tr->insertionSmoothing, 1);
    EXPECT_TRUE(ell_test::PlainTree(libraryNewick(lib, false)).isBinary());
    const double program = programValueOfLibraryTree(lib, text);
    EXPECT_NEAR(final, program, 1e-6 * fabs(program));
}

INSTANTIATE_TEST_SUITE_P(Searches, EllSprSearch,
                         ::testing::Values(SprSearchCase{"Branches", "mb_primates.phy", "DNA", 898, 0, 0, 0},
                                           SprSearchCase{"ModelConvergenceCutoff", "mb_primates.phy", "DNA", 250, 1,
                                                         1, 1},
                                           SprSearchCase{"ProteinModel", "puzzle_globin.phy", "LGF", 128, 1, 0, 0}),
                         [](const ::testing::TestParamInfo<SprSearchCase> &info) { return info.param.name; });

TEST(EllSprSearchSmall, AFourTaxonTreeKeepsItsRadiusWithinTheTree) {
    const std::string rows = phylip(randomRows(4, 300, "ACGT", 211)), tree = randomTree(4, 75);
    double initial = 0.0;
    {
        // Radius 1 is all a four-taxon tree has: a larger one gives the same trials.
        LibraryTree lib(rows, "DNA, p1 = 1-300\n", tree);
        EXPECT_EQ(lib.tr->ntips, 4);
        ellOptimizeBranchLengths(lib.tr, lib.pr, 16);
        initial = lib.evaluate(lib.tr->start, true);
        bestTreeList bt;
        memset(&bt, 0, sizeof bt);
        initBestTree(&bt, 20, 4);
        // The candidate list uses storage from the caller: the array, its capacity of 50 and a
        // count that starts at 0. The array must outlive the call.
        candidateNodeEntry entries[50];
        candidateNodeList iList{entries, 50, 0};
        treeOptimizeRapid(lib.tr, lib.pr, 1, 30, &bt, &iList);
        // Four taxa give four tips and two inner nodes, so at most six nodes can be candidates
        // even though a radius of 30 was asked for.
        EXPECT_LE(iList.valid, 6);
        freeBestTree(&bt);
    }
    LibraryTree lib(rows, "DNA, p1 = 1-300\n", tree);
    ellOptimizeBranchLengths(lib.tr, lib.pr, 16);
    ellSprSearchAlgorithm(lib.tr, lib.pr, 0);
    EXPECT_GE(lib.evaluate(lib.tr->start, true), initial - 1e-6);
    EXPECT_EQ(lib.tr->bestRadius, 1);
}

// A sampling record for an instance; with replicates, random column counts that sum to the
// alignment's weight.
struct CoravelRecord {
    ellCoravelData data;
    int replicates;
    // Installs itself as the global sampling record for as long as it lives. Without replicates
    // the library keeps the per-site values of every tree, and with them it updates the replicates
    // instead.
    CoravelRecord(const ellInstance *tr, int reps, unsigned seed, double epsilon = 0.5) : replicates(reps) {
        data.numPatterns = tr->originalCrunchedLength;
        data.gbo_replicates = reps;
        data.coravel_epsilon = epsilon;
        data.treeIndex = ellHashInit(1000);
        if (reps > 0) {
            std::mt19937 rng(seed);
            int total = 0;
            for (int j = 0; j < data.numPatterns; j++)
                total += tr->siteWeights[j];
            // The arrays are allocated with calloc because they are released with free below,
            // while the strings need new[] and delete[]. Allocation and release must stay paired
            // in this way.
            data.bootSamples = static_cast<int **>(calloc(reps, sizeof(int *)));
            data.bootLogl = static_cast<double *>(calloc(reps, sizeof(double)));
            data.bootTies = static_cast<int *>(calloc(reps, sizeof(int)));
            data.bootTrees = new std::string[reps];
            for (int i = 0; i < reps; i++) {
                data.bootSamples[i] = static_cast<int *>(calloc(data.numPatterns, sizeof(int)));
                // Draws as many columns with replacement as the alignment has, so every replicate
                // sums to the same total weight. The draw picks merged columns with equal chance,
                // whatever their weights are.
                for (int draw = 0; draw < total; draw++)
                    data.bootSamples[i][rng() % data.numPatterns]++;
                // The lowest finite value, so the first tree offered to a replicate is better and
                // becomes its tree.
                data.bootLogl[i] = -std::numeric_limits<double>::max();
            }
        }
        ellCoravelDataPtr = &data;
    }
    ~CoravelRecord() {
        // The global pointer is cleared first, so that nothing refers to the record while its
        // arrays are being released.
        ellCoravelDataPtr = nullptr;
        // Entries without stored values are null, which free accepts, so both modes can use the
        // same loop.
        for (int k = 0; k < data.numSavedTrees; k++)
            free(data.treePatternLh[k]);
        free(data.treePatternLh);
        free(data.treels_logl);
        for (int i = 0; i < replicates; i++)
            free(data.bootSamples[i]);
        free(data.bootSamples);
        free(data.bootLogl);
        free(data.bootTies);
        delete[] data.bootTrees;
        ellHashDestroy(&data.treeIndex, free);
    }
};

// The state of NNI steps of a run that offers its trees to `replicates` replicates.
SearchInfo samplingSearch(int replicates, double score) {
    SearchInfo info;
    info.settings.online_bootstrap = true;
    info.settings.gbo_replicates = replicates;
    info.currentScore = score;
    info.nniStep = 1;
    return info;
}

// The first run records every evaluated tree with its per-site values. The second repeats the same
// evaluations with replicates, whose results are then recomputed here from those recorded values
// and the same random numbers.
TEST(EllBootstrapSampling, EveryEvaluatedTreeIsOfferedAndTheReplicatesFollowARecount) {
    const int replicates = 7;
    const double eps = 0.5;
    LibraryTree lib(phylip(randomRows(8, 60, "ACGT", 221)), "DNA, p1 = 1-60\n", randomTree(8, 77));
    ellOptimizeBranchLengths(lib.tr, lib.pr, 8);
    const double L0 = lib.evaluate(lib.tr->start, true);
    const auto state = treeState(lib.tr);
    // First without replicates: every tree's per-site values are kept.
    std::vector<std::vector<double>> perSite;
    std::vector<double> values;
    {
        CoravelRecord record(lib.tr, 0, 1, eps);
        SearchInfo info = samplingSearch(replicates, L0);
        ellEvalAllNNIs(lib.tr, lib.pr, info);
        // The start tree, then two trials per inner branch (five-branch trials evaluate once more).
        ASSERT_GE(record.data.numSavedTrees, 1 + 2 * (lib.tr->mxtips - 3));
        for (int k = 0; k < record.data.numSavedTrees; k++) {
            ASSERT_NE(record.data.treePatternLh[k], nullptr);
            perSite.emplace_back(record.data.treePatternLh[k], record.data.treePatternLh[k] + record.data.numPatterns);
            values.push_back(record.data.treels_logl[k]);
            double sum = 0.0;
            for (int j = 0; j < record.data.numPatterns; j++)
                sum += lib.tr->siteWeights[j] * perSite[k][j];
            EXPECT_NEAR(sum, values[k], 1e-9 * fabs(sum));
        }
        EXPECT_NEAR(values[0], L0, 1e-9 * fabs(L0));
    }
    // Puts links and branch values back so that the second run evaluates the same trees in the
    // same order; otherwise the recorded values would not belong to them.
    restoreTreeState(lib.tr, state);
    lib.evaluate(lib.tr->start, true);
    // Then the same evaluations with replicates, against a recount with the same random draws.
    CoravelRecord record(lib.tr, replicates, 2, eps);
    init_random(11);
    SearchInfo info = samplingSearch(replicates, L0);
    ellEvalAllNNIs(lib.tr, lib.pr, info);
    ASSERT_EQ(record.data.numSavedTrees, static_cast<int>(values.size()));
    std::vector<double> best(replicates, -std::numeric_limits<double>::max());
    std::vector<int> ties(replicates, 0);
    // The generator is seeded again with the same number. The recount then sees the same draws,
    // provided that it draws in exactly the same situations as the library does.
    init_random(11);
    for (size_t k = 0; k < perSite.size(); k++) {
        EXPECT_NEAR(record.data.treels_logl[k], values[k], 1e-9 * fabs(values[k]));
        EXPECT_EQ(record.data.treePatternLh[k], nullptr);
        for (int i = 0; i < replicates; i++) {
            double R = 0.0;
            for (int j = 0; j < record.data.numPatterns; j++)
                R += record.data.bootSamples[i][j] * perSite[k][j];
            // A random number is used only for a tie, that is within eps of the best. With eps 0.5
            // and a best of -100, a value of -99.4 wins outright, -100.3 wins with chance 1 /
            // (ties + 1), and -100.6 loses without a draw.
            if (R > best[i] + eps || (R > best[i] - eps && random_double() <= 1.0 / (ties[i] + 1))) {
                // Counts the ties before best is changed, because the distinction depends on the
                // old value. A clear win starts the count at 1 again. The best value itself never
                // falls, even if a slightly worse tree takes the place.
                ties[i] = R <= best[i] + eps ? ties[i] + 1 : 1;
                best[i] = std::max(best[i], R);
            }
        }
    }
    for (int i = 0; i < replicates; i++) {
        EXPECT_NEAR(record.data.bootLogl[i], best[i], 1e-9 * fabs(best[i]));
        EXPECT_EQ(record.data.bootTies[i], ties[i]);
        EXPECT_FALSE(record.data.bootTrees[i].empty());
        EXPECT_EQ(record.data.bootTrees[i].back(), ';');
    }
}

TEST(EllBootstrapSampling, TheCutoffAndTheIndexOfATreeSavedTwice) {
    LibraryTree lib(phylip(randomRows(6, 40, "ACGT", 223)), "DNA, p1 = 1-40\n", randomTree(6, 79));
    // The per-site values needed for saving a tree are requested with the fast scaling switched
    // off.
    lib.tr->fastScaling = 0;
    ellEvaluateLikelihood(lib.tr, lib.pr, lib.tr->start, true, true);
    const double L = lib.tr->likelihood;
    CoravelRecord record(lib.tr, 3, 3, 0.5);
    init_random(13);
    // A tree must exceed the cutoff by a margin that lies between 0.5e-4 and 2e-4. The first call
    // stays inside the margin and saves nothing; with the lower cutoff the next two calls save the
    // tree twice.
    record.data.loglCutoff = L - 0.5e-4;
    ellSaveCurrentTree(lib.tr, lib.pr, lib.tr->start);
    EXPECT_EQ(record.data.numSavedTrees, 0);
    record.data.loglCutoff = L - 2e-4;
    ellSaveCurrentTree(lib.tr, lib.pr, lib.tr->start);
    ellSaveCurrentTree(lib.tr, lib.pr, lib.tr->start);
    EXPECT_EQ(record.data.numSavedTrees, 2);
    EXPECT_GE(record.data.savedTreesCapacity, 2);
    // The tree text names taxa by ids from 0 and ends the text with ";".
    ellTree2StringREC(lib.tr->treeText, lib.tr, lib.pr, lib.tr->start->back, false, false, false, false, true, -2,
                      false, false);
    const std::string text = lib.tr->treeText;
    EXPECT_EQ(text.back(), ';');
    EXPECT_NE(text.find('0'), std::string::npos);
    // Six taxa have the ids 0 to 5, and no lengths are printed, so a 6 anywhere in the text would
    // mean that ids start at 1.
    EXPECT_EQ(text.find('6'), std::string::npos);
    void *index = nullptr;
    ASSERT_TRUE(ellHashSearch(record.data.treeIndex, text.c_str(), &index));
    // The same topology was saved twice, but the index has one entry, and it points to the first
    // of the two.
    EXPECT_EQ(*static_cast<int *>(index), 0);
    EXPECT_EQ(record.data.treeIndex->entries, 1u);
    // The pattern values and their weighted sum.
    std::vector<double> out(record.data.numPatterns);
    // Starts at a value other than zero to show that the function sets the sum and does not add to
    // what was there.
    double sum = 1.0;
    ellComputePatternLikelihood(lib.tr, out.data(), sum);
    EXPECT_NEAR(sum, L, 1e-9 * fabs(L));
    EXPECT_EQ(out[0], lib.tr->perSiteLikelihoods[0]);
}

TEST(EllNni, TheSearchClimbsFromAParsimonyTreeAndTheProgramAgreesOnTheResult) {
    const std::string text = ell_test::readFile(ell_test::dataFile("mb_primates.phy"));
    // The library's own parsimony start tree, with default branch values.
    std::string start;
    {
        ell_test::LoadedInstance pars(text, "DNA, p1 = 1-898\n", 5);
        start = pars.startTree(5);
    }
    LibraryTree lib(text, "DNA, p1 = 1-898\n", start);
    ellOptimizeBranchLengths(lib.tr, lib.pr, 16);
    const double initial = lib.tr->likelihood;
    double previous = initial;
    int rounds = 0;
    // The search makes its move inside the condition, and a result of 0 means that no interchange
    // improved the tree. The round limit only prevents an endless loop.
    while (ellNniSearch(lib.tr, lib.pr, 0) && rounds < 40) {
        rounds++;
        EXPECT_GE(lib.tr->likelihood, previous - 1e-6);
        previous = lib.tr->likelihood;
    }
    ellOptimizeBranchLengths(lib.tr, lib.pr, 64);
    const double final = lib.evaluate(lib.tr->start, true);
    EXPECT_GE(final, initial);
    const double program = programValueOfLibraryTree(lib, text);
    EXPECT_NEAR(final, program, 1e-6 * fabs(program));
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Transition matrices of a branch
// ---------------------------------------------------------------------------------------

TEST(EllTransitionMatrix, EqualsTheExponentialOfTheRateMatrixPerCategory) {
    for (int rateHet : {ELL_GAMMA, ELL_CAT}) {
        SCOPED_TRACE(rateHet);
        LibraryTree lib(phylip(randomRows(6, 40, "ACGT", 131)), "DNA, p1 = 1-40\n", randomTree(6, 47), rateHet);
        double rates[6] = {1.5, 3.0, 0.5, 0.8, 2.5, 1.0};
        ellSetSubstitutionMatrix(rates, 6, 0, lib.pr, lib.tr);
        const PartitionData *p = lib.pr->partitionData[0];
        const PlainModel model = plainModelOf(lib.tr, p);
        nodeptr branch = lib.branches()[2];
        // Turns the stored value of the branch into a length in expected substitutions, the unit
        // of the normalised matrix Q in the oracle.
        const double length = -log(branch->branchValue[0]) * lib.tr->fracchange;
        const int categories = rateHet == ELL_GAMMA ? 4 : p->numberOfCategories;
        for (int c = 0; c < categories; c++) {
            double out[16];
            ASSERT_EQ(ellGetTransitionMatrix(lib.tr, lib.pr, branch, 0, c, out), 1);
            const Eigen::MatrixXd P = (model.Q * (length * model.rates[c])).exp();
            for (int i = 0; i < 4; i++)
                for (int j = 0; j < 4; j++)
                    EXPECT_NEAR(out[i * 4 + j], P(i, j), 1e-12);
        }
        double untouched[16] = {7.0};
        // Categories count from 0, so the number of categories is the first index out of range.
        // The marker 7 in the output shows that a refused call writes nothing.
        EXPECT_EQ(ellGetTransitionMatrix(lib.tr, lib.pr, branch, 0, categories, untouched), 0);
        EXPECT_EQ(untouched[0], 7.0);
    }
    // Column 0 of every child matrix is 1; a branch value of 1e-15 or below is read as 1e-15.
    const double ei[4] = {5.0, 0.3, 5.0, -0.2}, eign[2] = {0.0, 1.5}, rate = 1.0;
    double left[4], right[4];
    buildChildMatrices(log(0.5), ell_log_branch_value(0.0), &rate, ei, eign, 1, left, right, 0, 1, 2);
    EXPECT_EQ(left[0], 1.0);
    EXPECT_EQ(left[2], 1.0);
    // The entry is exp(eigenvalue * rate * log z) times the eigenvector's entry: 0.5^1.5 * 0.3,
    // about 0.106.
    EXPECT_DOUBLE_EQ(left[1], pow(0.5, 1.5) * 0.3);
    // -34.5388 is the logarithm of 1e-15, the value that a branch value of 0 is raised to, so the
    // logarithm stays finite.
    EXPECT_DOUBLE_EQ(right[1], exp(1.5 * -34.538776394910684) * 0.3);
    EXPECT_EQ(ell_log_branch_value(1e-15), -34.538776394910684);
}

} // namespace

namespace {

// Requests the model set-up refuses before it touches anything.
TEST(EllInitModel, RefusedRequestsLeaveTheInstanceAlone) {
    const std::string text = phylip(randomRows(6, 30, "ACGT", 141));
    {
        // A 64-state partition has no state masks for its tip table.
        ell_test::LoadedInstance wide(text, "DNA, p1 = 1-30\n");
        wide.partitions->partitionData[0]->dataType = ELL_GENERIC_64;
        errno = 0;
        EXPECT_EQ(ellInitModel(wide.tr, wide.partitions), 0);
        EXPECT_EQ(errno, EINVAL);
        // The type is put back before the instance is destroyed, so the release sees the partition
        // as it was allocated.
        wide.partitions->partitionData[0]->dataType = ELL_DNA_DATA;
    }
    // One instance at a time holds the process's worker pool.
    LibraryTree holder(text, "DNA, p1 = 1-30\n", randomTree(6, 53));
    // Loaded without a model, so it does not hold the worker pool. The holder has it, and the
    // attempt to set up a second model is refused with EBUSY.
    ell_test::LoadedInstance other(text, "DNA, p1 = 1-30\n");
    errno = 0;
    EXPECT_EQ(ellInitModel(other.tr, other.partitions), 0);
    EXPECT_EQ(errno, EBUSY);
    const double before = holder.tr->likelihood;
    // Exact equality is intended: a full traversal of an undisturbed instance repeats the same
    // arithmetic.
    EXPECT_EQ(holder.evaluate(holder.tr->start, true), before);
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Four-matrix free rates, CAT rate categories and the automatic protein matrix
// ---------------------------------------------------------------------------------------

// The library's tree as Newick with every length at full precision: -log z times unit.
std::string exactNewick(const ellInstance *tr, double unit) {
    // Writes names from the instance and lengths with 17 digits, which read back as the same
    // doubles. libraryNewick would round the lengths, and the comparisons here are finer than
    // that.
    std::function<std::string(nodeptr)> below = [&](nodeptr p) {
        char length[64];
        snprintf(length, sizeof length, ":%.17g", -log(p->branchValue[0]) * unit);
        if (isTip(p->number, tr->mxtips))
            return std::string(tr->nameList[p->number]) + length;
        return "(" + below(p->next->back) + "," + below(p->next->next->back) + ")" + length;
    };
    // The start record is a tip, so its neighbour serves as the centre with three children: the
    // tip itself and the two subtrees behind the neighbour.
    nodeptr inner = tr->start->back;
    return "(" + below(tr->start) + "," + below(inner->next->back) + "," + below(inner->next->next->back) + ");";
}

// The plain pruning's log-likelihood of a one-partition instance as it stands; under CAT each
// column at its category's rate.
double plainLogLikelihood(const ellInstance *tr, const PartitionData *p, double unit) {
    const PlainNewick tree(exactNewick(tr, unit));
    const std::vector<std::vector<int>> codes = libraryCodes(tr);
    PlainModel model = plainModelOf(tr, p);
    if (tr->rateHetModel == ELL_GAMMA)
        return weightedSum(tr, plainSiteLogLikelihoods(tree, model, codes, tr->originalCrunchedLength), 0,
                           tr->originalCrunchedLength);
    double total = 0.0;
    // Prunes all columns once for each category at that category's rate and keeps the values of
    // the columns assigned to it. This is wasteful but simple, and every column is counted once.
    for (int k = 0; k < p->numberOfCategories; k++) {
        model.rates = {p->perSiteRates[k]};
        const std::vector<double> site = plainSiteLogLikelihoods(tree, model, codes, tr->originalCrunchedLength);
        for (int j = 0; j < tr->originalCrunchedLength; j++)
            if (tr->rateCategory[j] == k)
                total += tr->siteWeights[j] * site[j];
    }
    return total;
}

TEST(EllModelOptimisation, FourMatrixFreeRatesAndWeightsEndAtTheValueOfThePlainPruning) {
    const std::string protein = "ARNDCQEGHILKMFPSTWYV";
    // With the data's frequencies: the stored tables of the four matrices sum to 1 only within
    // 2e-6, which the plain pruning does not follow.
    LibraryTree lib(phylip(randomRows(6, 80, protein, 151, "", true)), "LG4XF, p1 = 1-80\n", randomTree(6, 57));
    ellInstance *tr = lib.tr;
    PartitionData *p = lib.pr->partitionData[0];
    const double before = tr->likelihood;
    // The factor is read before the fit. The oracle uses the fitted rates as they are, with a mean
    // that may have moved away from 1, so the lengths must be in the unscaled unit and not in that
    // of tr->fracchange, which is divided by that mean.
    const double unit = tr->baseFracchange;
    ASSERT_EQ(ellOptimizeModelParameters(tr, lib.pr, 0.1), 1);
    const double after = lib.evaluate(tr->start, true);
    EXPECT_GT(after, before + 0.1);
    // The rates and the weights moved away from their start (1/4 each, the Gamma rates of 1).
    double start[4];
    ellMakeGammaCats(1.0, start, 4, 0);
    double moved = 0.0;
    for (int k = 0; k < 4; k++)
        moved += fabs(p->gammaRates[k] - start[k]) + fabs(p->lg4x_weights[k] - 0.25);
    EXPECT_GT(moved, 1e-3);
    double sum = 0.0, exponentSum = 0.0, meanRate = 0.0;
    for (int k = 0; k < 4; k++) {
        sum += p->lg4x_weights[k];
        exponentSum += exp(p->lg4x_weightExponents[k]);
        meanRate += p->gammaRates[k] / 4.0;
    }
    EXPECT_NEAR(sum, 1.0, 1e-14);
    // The weights come from free exponents through exp(e) divided by the sum, which keeps them
    // positive and summing to 1 whatever the optimiser tries.
    for (int k = 0; k < 4; k++)
        EXPECT_NEAR(p->lg4x_weights[k], exp(p->lg4x_weightExponents[k]) / exponentSum, 1e-14);
    // Branch lengths are read in units of the mean rate.
    EXPECT_NEAR(tr->fracchange, tr->baseFracchange / meanRate, 1e-14 * tr->fracchange);
    // The value of the fitted rates, weights and branch values, by the plain pruning.
    EXPECT_NEAR(after, plainLogLikelihood(tr, p, unit), 1e-9 * fabs(after));
}

// The site's plain log-likelihood at every rate of the list, on the instance's tree (two or
// more partitions).
std::vector<double> plainSiteAtRates(const ellInstance *tr, const PartitionData *p, int column,
                                     const std::vector<double> &rates) {
    const PlainNewick tree(exactNewick(tr, tr->fracchange));
    std::vector<std::vector<int>> codes = libraryCodes(tr);
    // Reduces each taxon to the one column that is examined, so the pruning below runs over a
    // single column numbered 0.
    for (auto &row : codes)
        row = {row[column]};
    PlainModel model = plainModelOf(tr, p);
    // a partition's own scale factor against the instance's turns a length into substitutions
    const double scale = p->fracchange / tr->fracchange;
    std::vector<double> out;
    for (double r : rates) {
        model.rates = {r};
        out.push_back(plainSiteLogLikelihoods(tree, model, codes, 1, scale)[0]);
    }
    return out;
}

TEST(EllRateCategories, SiteRatesAreGridMaximaAndTheCategoriesGiveThePlainValue) {
    const std::string text = phylip(randomRows(9, 160, "ACGT", 153, "", true));
    const std::string newick = randomTree(9, 59);
    struct Run {
        double likelihood;
        std::vector<double> rates;
        std::vector<int> categories;
    };
    // Fits the categories on a new instance and returns what must not depend on the threads. The
    // expensive comparisons with the plain pruning are made just once, for the run in which check
    // is set.
    auto fit = [&](int threads, int wholePartitions, bool check) {
        LibraryTree lib(text, "DNA, a = 1-90\nDNA, b = 91-160\n", newick, ELL_CAT, threads, 0, wholePartitions);
        ellInstance *tr = lib.tr;
        const double initial = lib.evaluate(tr->start, true);
        optimizeRateCategories(tr, lib.pr, 4);
        Run run{lib.evaluate(tr->start, true), {tr->patternRates, tr->patternRates + tr->originalCrunchedLength},
                {tr->rateCategory, tr->rateCategory + tr->originalCrunchedLength}};
        EXPECT_GE(run.likelihood, initial);
        // The counter starts at 1, so one fit brings it to 2. Its value decides how the next
        // search for site rates steps.
        EXPECT_EQ(tr->rateCategoryInvocations, 2);
        if (!check)
            return run;
        // The first search steps down by 0.5 and up by 1 from rate 1, as long as a step gains
        // more than 1e-5: each site's rate is on that grid and no neighbour of it is better.
        for (int j = 0; j < tr->originalCrunchedLength; j++) {
            const double r = tr->patternRates[j];
            EXPECT_EQ(tr->patternRatesStored[j], r);
            // Counts the steps from 1 to the site's rate, which must be a whole number: 0.5 is one
            // step down and 3 is two steps up.
            const double steps = r < 1.0 ? (1.0 - r) / 0.5 : (r - 1.0) / 1.0;
            EXPECT_NEAR(steps, std::round(steps), 1e-12) << j;
            const int m = j < lib.pr->partitionData[0]->upper ? 0 : 1;
            std::vector<double> trial = {r, r + 1.0};
            if (r > 1.0)
                trial.push_back(r - 1.0);
            // The lower neighbour is tried only while it stays above the smallest rate. From 0.5
            // the next step would reach 0, so that neighbour is left out.
            if (r - 0.5 > 0.0001 && r <= 1.0)
                trial.push_back(r - 0.5);
            const std::vector<double> v = plainSiteAtRates(tr, lib.pr->partitionData[m], j, trial);
            // The gain of a neighbour is weighted like the library's own search does, since a
            // merged column counts as often as it occurs. A gain within the search's threshold is
            // allowed.
            for (size_t k = 1; k < v.size(); k++)
                EXPECT_LE(tr->siteWeights[j] * (v[k] - v[0]), 1e-5 + 1e-9)
                    << j << " " << trial[k];
        }
        double total = 0.0;
        for (int m = 0; m < 2; m++) {
            const PartitionData *p = lib.pr->partitionData[m];
            EXPECT_LE(p->numberOfCategories, 4);
            EXPECT_GE(p->numberOfCategories, 2);
            // Weighted mean rate 1 over all columns, the categories' rates kept apart by 0.001.
            for (int a = 0; a < p->numberOfCategories; a++)
                for (int b = a + 1; b < p->numberOfCategories; b++)
                    EXPECT_GT(fabs(p->perSiteRates[a] - p->perSiteRates[b]), 0.0005);
        }
        double rateSum = 0.0, weights = 0.0;
        for (int j = 0; j < tr->originalCrunchedLength; j++) {
            const PartitionData *p = lib.pr->partitionData[j < lib.pr->partitionData[0]->upper ? 0 : 1];
            // The mean is taken over the columns of both partitions together and with their
            // weights, so a single partition may have a mean other than 1.
            rateSum += tr->siteWeights[j] * p->perSiteRates[tr->rateCategory[j]];
            weights += tr->siteWeights[j];
        }
        EXPECT_NEAR(rateSum / weights, 1.0, 1e-12);
        // The plain pruning, partition by partition, each column at its category's rate.
        for (int m = 0; m < 2; m++) {
            const PartitionData *p = lib.pr->partitionData[m];
            const PlainNewick tree(exactNewick(tr, tr->fracchange));
            const std::vector<std::vector<int>> codes = libraryCodes(tr);
            std::vector<std::vector<int>> part(codes.size());
            for (size_t t = 0; t < codes.size(); t++)
                part[t].assign(codes[t].begin() + p->lower, codes[t].begin() + p->upper);
            PlainModel model = plainModelOf(tr, p);
            for (int k = 0; k < p->numberOfCategories; k++) {
                model.rates = {p->perSiteRates[k]};
                const std::vector<double> site =
                    plainSiteLogLikelihoods(tree, model, part, p->upper - p->lower, p->fracchange / tr->fracchange);
                for (int j = p->lower; j < p->upper; j++)
                    if (tr->rateCategory[j] == k)
                        total += tr->siteWeights[j] * site[j - p->lower];
            }
        }
        EXPECT_NEAR(run.likelihood, total, 1e-9 * fabs(total));
        return run;
    };
    const Run one = fit(1, 0, true);
    // The pool's threads search their own columns (cyclic shares or whole partitions) and
    // hand the rates back: the same rates, categories and value.
    for (int threads : {2, 4})
        for (int whole : {0, 1}) {
            SCOPED_TRACE(std::to_string(threads) + (whole ? " whole" : " cyclic"));
            const Run many = fit(threads, whole, false);
            // Rates and categories are compared for equality, because each site's search uses that
            // site's values alone and does not depend on which thread carries it out. The total is
            // a sum in another order and gets a tolerance.
            EXPECT_EQ(many.rates, one.rates);
            EXPECT_EQ(many.categories, one.categories);
            EXPECT_NEAR(many.likelihood, one.likelihood, 1e-10 * fabs(one.likelihood));
        }
}

TEST(EllRateCategories, TheCycleLoopFitsCategoriesThreeTimesAtMostAndOneCategoryDoesNothing) {
    const std::string text = phylip(randomRows(8, 120, "ACGT", 155, "", true));
    const std::string newick = randomTree(8, 61);
    {
        LibraryTree lib(text, "DNA, p1 = 1-120\n", newick, ELL_CAT);
        const double before = lib.tr->likelihood;
        ASSERT_EQ(ellOptimizeModelParameters(lib.tr, lib.pr, 0.01), 1);
        EXPECT_GT(lib.tr->likelihood, before);
        EXPECT_GE(lib.tr->rateCategoryInvocations, 2);
        // The counter starts at 1 and grows by one per fit, so a value of 4 stands for three fits.
        EXPECT_LE(lib.tr->rateCategoryInvocations, 4);
        EXPECT_NEAR(lib.evaluate(lib.tr->start, true), plainLogLikelihood(lib.tr, lib.pr->partitionData[0],
                                                                          lib.tr->fracchange),
                    1e-9 * fabs(lib.tr->likelihood));
    }
    LibraryTree lib(text, "DNA, p1 = 1-120\n", newick, ELL_CAT);
    // With one category there is nothing to sort the sites into. The fit is skipped, the counter
    // stays at 1 and the rate remains 1.
    lib.tr->requestedCategories = 1;
    ASSERT_EQ(ellOptimizeModelParameters(lib.tr, lib.pr, 0.01), 1);
    EXPECT_EQ(lib.tr->rateCategoryInvocations, 1);
    EXPECT_EQ(lib.pr->partitionData[0]->numberOfCategories, 1);
    EXPECT_EQ(lib.pr->partitionData[0]->perSiteRates[0], 1.0);
}

TEST(EllAutomaticProtein, TheBestMatrixByTheCriterionIsChosen) {
    struct Case {
        const char *alphabet;
        int columns, criterion;
        bool empirical; // the choice the scores below give on these data
    };
    // Five amino acids missing: the data's frequencies (those five raised to 0.001) win by
    // far. All twenty with few columns: BIC's penalty of 19 frequencies keeps the matrix's own.
    for (const Case &c : {Case{"ARNDCQEGHILKMFP", 60, 0, true}, Case{"ARNDCQEGHILKMFPSTWYV", 40, 1, false}}) {
        SCOPED_TRACE(c.criterion);
        const std::string text = phylip(randomRows(5, c.columns, c.alphabet, 157));
        const std::string newick = randomTree(5, 63);
        const std::string partition = "AUTO, p1 = 1-" + std::to_string(c.columns) + "\n";
        // Scores of every matrix with its own and with the data's frequencies, each from
        // default branch values smoothed as the choice does.
        std::vector<double> own(ELL_AUTO), data(ELL_AUTO), smoothed;
        {
            LibraryTree lib(text, partition, newick);
            PartitionData *p = lib.pr->partitionData[0];
            // The frequencies are read from the data, smoothed, and kept in a vector, since the
            // library's arrays are released two lines further on.
            double **frequencies = ellBaseFrequenciesInstance(lib.tr, lib.pr);
            smoothed.assign(frequencies[0], frequencies[0] + 20);
            ellEmpiricalFrequenciesDestroy(&frequencies, 1);
            smoothFrequencies(smoothed.data());
            for (double f : smoothed)
                EXPECT_GE(f, 0.001);
            for (int empirical : {0, 1})
                for (int j = 0; j < ELL_AUTO; j++) {
                    // The frequencies are written again for every trial, so that each starts from
                    // the same smoothed values. After a new model has been set, it is sent to the
                    // worker threads, and the branch values return to their defaults, so no matrix
                    // profits from the fit of the one before.
                    memcpy(p->empiricalFrequencies, smoothed.data(), 20 * sizeof(double));
                    p->autoProtModels = j;
                    p->protUseEmpiricalFreqs = empirical;
                    ellInitReversibleGTR(lib.tr, lib.pr, 0);
                    ellMasterBarrier(lib.tr, lib.pr, ELL_THREAD_COPY_RATES);
                    resetBranches(lib.tr);
                    lib.evaluate(lib.tr->start, true);
                    ellOptimizeBranchLengths(lib.tr, lib.pr, 16);
                    (empirical ? data : own)[j] = lib.tr->likelihood;
                }
        }
        const int bestOwn = static_cast<int>(std::max_element(own.begin(), own.end()) - own.begin());
        const int bestData = static_cast<int>(std::max_element(data.begin(), data.end()) - data.begin());
        // Free parameters for five taxa: 2 * 5 - 3 = 7 branch lengths and the shape. Using the
        // data's frequencies adds 19, as the twentieth follows from the sum.
        const int k = 2 * 5 - 3 + 1;
        const double n = c.columns;
        // Criterion 0 compares the likelihoods alone; criterion 1 is BIC. With 40 columns the 19
        // extra parameters cost 19 * log(40), about 70, so the data's frequencies must gain some
        // 35 units of log-likelihood. A tie goes to the data's frequencies in both.
        const bool empirical = c.criterion == 0
                                   ? !(own[bestOwn] > data[bestData])
                                   : !(-2 * data[bestData] + (k + 19) * log(n) > -2 * own[bestOwn] + k * log(n));
        // Confirms that the data lead to the intended choice, so that the two cases really cover
        // both outcomes.
        ASSERT_EQ(empirical, c.empirical);
        LibraryTree lib(text, partition, newick);
        lib.tr->proteinModelCriterion = c.criterion;
        const double start = lib.evaluate(lib.tr->start, true);
        autoProtein(lib.tr, lib.pr);
        const PartitionData *p = lib.pr->partitionData[0];
        EXPECT_GE(lib.tr->likelihood, start);
        EXPECT_EQ(p->protUseEmpiricalFreqs, empirical ? 1 : 0);
        EXPECT_EQ(p->autoProtModels, empirical ? bestData : bestOwn);
        // The model the partition ends with is the one named, with the frequencies it names.
        for (int i = 0; i < 20; i++)
            EXPECT_EQ(p->frequencies[i], empirical ? smoothed[i] : ellProteinFrequencies[p->autoProtModels][i]);
        EXPECT_NEAR(lib.evaluate(lib.tr->start, true), plainLogLikelihood(lib.tr, p, lib.tr->fracchange),
                    1e-9 * fabs(start));
    }
}

TEST(EllAutomaticProtein, SmoothingRaisesSmallFrequenciesAndLeavesOthersAlone) {
    std::vector<double> plain(20, 0.05), before = plain;
    smoothFrequencies(plain.data());
    EXPECT_EQ(plain, before);
    // Three values below the limit that sum to 0.0014. The other seventeen share the rest,
    // alternately a little below and above the average of about 0.0587.
    std::vector<double> small = {0.0, 0.0005, 0.0009};
    for (int i = 3; i < 20; i++)
        small.push_back((1.0 - 0.0014) / 17.0 * (i % 2 ? 0.9 : 1.1));
    const std::vector<double> original = small;
    smoothFrequencies(small.data());
    for (int i = 0; i < 20; i++) {
        EXPECT_GE(small[i], 0.001) << i;
        if (i < 3) {
            EXPECT_EQ(small[i], 0.001);
        } else {
            // What the small values gain must be taken from the others, so all of those shrink
            // while their order stays the same.
            EXPECT_LT(small[i], original[i]) << i;
        }
    }
    // The larger values keep their order.
    for (int i = 4; i < 20; i++)
        EXPECT_EQ(small[i] < small[i - 1], original[i] < original[i - 1]);
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------
// The search tree's NNI steps on its library instance
// ---------------------------------------------------------------------------------------

// A search tree on a data file whose library instance holds a model and a parsimony tree, a
// random one, or the given start tree.
struct SearchTreeWithModel {
    // Declared before the tree, so it is destroyed after it; the tree refers to this alignment. tr
    // is borrowed from the tree and must not be released here.
    std::unique_ptr<Alignment> aln;
    std::unique_ptr<MorvaneTree> tree;
    ellInstance *tr = nullptr;

    SearchTreeWithModel(const std::string &path, bool randomTree, const std::string &start = "") {
        InputType intype;
        testing::internal::CaptureStdout();
        aln.reset(new Alignment(path.c_str(), nullptr, intype, ""));
        testing::internal::GetCapturedStdout();
        tree.reset(new MorvaneTree(aln.get()));
        tree->initializeELL(Params::getInstance());
        tr = static_cast<ellInstance *>(tree->ell_instance);
        tree->computeELLParsimonyTree(5);
        // Each of these steps replaces the topology of the one before: parsimony first, then the
        // random tree if asked for, then the given start tree. The model is set up after the last
        // of them.
        if (randomTree)
            ellMakeRandomTree(tr);
        if (!start.empty()) {
            ellNewickTree *nt = ellNewickParseString(start.c_str());
            EXPECT_NE(nt, nullptr);
            ellTreeInitTopologyNewick(tr, nt, 0);
            ellNewickParseDestroy(&nt);
        }
        EXPECT_TRUE(ellInitModel(tr, tree->ell_partitions));
        ellOptimizeBranchLengths(tr, tree->ell_partitions, 16);
        // The search tree does not read the library's likelihood by itself. ellOptimizeNNI takes
        // its starting score from here, so this must be set again whenever a test changes the
        // model or the lengths.
        tree->curScore = tr->likelihood;
    }
};

TEST(EllSearchTreeNni, StepsClimbFromARandomTreeAndTheProgramAgreesOnTheResult) {
    phylotree_test::resetSettings();
    Params::getInstance().ran_seed = 5;
    const std::string path = ell_test::dataFile("mb_primates.phy");
    SearchTreeWithModel search(path, true);
    const double initial = search.tree->curScore;
    SearchInfo info;
    int count = -1, steps = -1;
    const double final = search.tree->ellOptimizeNNI(count, steps, info);
    EXPECT_GT(count, 0);
    EXPECT_GE(steps, 1);
    // One step per sequence is the most the search allows itself.
    EXPECT_LE(steps, static_cast<int>(search.aln->getNSeq()));
    EXPECT_EQ(count, info.totalAppliedNNIs);
    EXPECT_EQ(search.tr->likelihood, final);
    EXPECT_GT(final, initial);
    // The library's tree and branch values give that value, to the program's engine too.
    ellEvaluateLikelihood(search.tr, search.tree->ell_partitions, search.tr->start, true, false);
    EXPECT_NEAR(search.tr->likelihood, final, 1e-9 * fabs(final));
    const double program = programValueOfLibraryTree(search.tr, search.tree->ell_partitions,
                                                     ell_test::readFile(path));
    EXPECT_NEAR(final, program, 1e-6 * fabs(program));
    // A second call starts from an NNI-optimal tree: no move, the note, the same value.
    search.tree->curScore = final;
    testing::internal::CaptureStdout();
    const double again = search.tree->ellOptimizeNNI(count, steps, info);
    const std::string note = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(again, final);
    EXPECT_NE(note.find("NOTE: Tree is already NNI-optimized"), std::string::npos);
}

TEST(EllSearchTreeNni, TheSamplingRecordCountsEachLibraryColumnAsItsPattern) {
    phylotree_test::resetSettings();
    Params &params = Params::getInstance();
    params.ran_seed = 5;
    params.online_bootstrap = true;
    params.gbo_replicates = 3;
    init_random(17);
    SearchTreeWithModel search(ell_test::dataFile("mb_primates.phy"), false);
    MorvaneTree &tree = *search.tree;
    const size_t patterns = search.aln->getNPattern();
    // Replicate 0 takes every pattern as often as the alignment has it; the others count
    // patterns by their index.
    std::vector<std::vector<float>> counts(3, std::vector<float>(patterns));
    // The library may hold the columns in another order than the program's patterns. Replicate 0
    // repeats the pattern frequencies, which must come out as the library's column weights; the
    // other two have counts that vary with the index, so a wrong pairing changes their sums.
    for (size_t p = 0; p < patterns; p++) {
        counts[0][p] = static_cast<float>(search.aln->at(p).frequency);
        counts[1][p] = static_cast<float>(p % 3);
        counts[2][p] = static_cast<float>(p % 5 == 0 ? 2 : 0);
    }
    tree.boot_samples.clear();
    for (auto &c : counts)
        tree.boot_samples.push_back(c.data());
    // Set explicitly before the sampling data are created from the tree's fields.
    tree.logl_cutoff = 0.0;
    tree.ellInitCoravelData();
    ellCoravelData *d = ellCoravelDataPtr;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->numPatterns, search.tr->originalCrunchedLength);
    EXPECT_EQ(static_cast<size_t>(d->numPatterns), patterns);
    for (int j = 0; j < d->numPatterns; j++)
        EXPECT_EQ(d->bootSamples[0][j], search.tr->siteWeights[j]) << j;
    for (int b = 1; b < 3; b++) {
        long library = 0, program = 0;
        for (int j = 0; j < d->numPatterns; j++)
            library += d->bootSamples[b][j];
        for (size_t p = 0; p < patterns; p++)
            program += static_cast<long>(counts[b][p]);
        EXPECT_EQ(library, program) << b;
        EXPECT_EQ(d->bootLogl[b], -std::numeric_limits<double>::max());
    }
    // The NNI steps offer their trees to the replicates; each ends with a tree.
    SearchInfo info;
    int count = 0, steps = 0;
    search.tree->ellOptimizeNNI(count, steps, info);
    EXPECT_EQ(ellCoravelDataPtr, d);
    EXPECT_GT(d->numSavedTrees, 0);
    tree.boot_trees.assign(3, "");
    // Copies the replicates' trees from the library's record back to the search tree, and
    // therefore has to run before the record is destroyed.
    tree.ellConvertCoravelData2MorvaneTree();
    for (int b = 0; b < 3; b++) {
        EXPECT_FALSE(tree.boot_trees[b].empty()) << b;
        EXPECT_EQ(tree.boot_trees[b], d->bootTrees[b]);
    }
    tree.ellDestroyCoravelData();
    EXPECT_EQ(ellCoravelDataPtr, nullptr);
    tree.boot_samples.clear();
    phylotree_test::resetSettings();
}

} // namespace

namespace {

// Counting is switched on for one step. The counted texts are turned back into split sets, which
// shows that each is a neighbour of the start tree or the tree after the step, and that no
// topology was counted under two texts.
TEST(EllNniCounting, EveryTrialAndEveryStepTreeIsCountedByItsTopology) {
    phylotree_test::resetSettings();
    const int taxa = 9;
    const std::string text = phylip(randomRows(taxa, 150, "ACGT", 159));
    const std::string path = ell_test::ellTestPath("counting.phy");
    // The temporary stream is closed at the end of the statement, so the file is complete when the
    // alignment reads it.
    std::ofstream(path) << text;
    InputType intype;
    testing::internal::CaptureStdout();
    Alignment aln(path.c_str(), nullptr, intype, "");
    testing::internal::GetCapturedStdout();
    // The pointer is global and aln is local to this test, so it is cleared again before the test
    // returns. The counter is global as well and is emptied before and after.
    globalAlignment = &aln;
    MorvaneTree::ellTreeCounter.clear();
    LibraryTree lib(text, "DNA, p1 = 1-150\n", randomTree(taxa, 65));
    ellOptimizeBranchLengths(lib.tr, lib.pr, 8);
    const std::set<std::set<std::string>> startSplits = ell_test::PlainTree(libraryNewick(lib, false)).splits();
    SearchInfo info;
    info.settings.count_trees = true;
    info.nniStep = 1;
    info.currentScore = lib.tr->likelihood;
    ellDoNNISearch(lib.tr, lib.pr, info);
    const bool applied = !info.improvingMoves.empty();
    const std::set<std::set<std::string>> endSplits = ell_test::PlainTree(libraryNewick(lib, false)).splits();
    // Two trials at each of the taxa - 3 inner branches, and the tree after the step.
    int total = 0;
    std::set<std::set<std::set<std::string>>> topologies;
    for (const auto &entry : MorvaneTree::ellTreeCounter) {
        total += entry.second;
        // Canonical texts carry taxon ids from 0: the split sets in names again.
        std::string named;
        for (size_t i = 0; i < entry.first.size(); i++) {
            // Finds the first digit of a number, so that an id of several digits is taken as a
            // whole. The index is then moved to the last digit, since the loop adds one more.
            if (isdigit(static_cast<unsigned char>(entry.first[i])) &&
                (i == 0 || !isdigit(static_cast<unsigned char>(entry.first[i - 1])))) {
                size_t end = i;
                while (end < entry.first.size() && isdigit(static_cast<unsigned char>(entry.first[end])))
                    end++;
                named += aln.getSeqName(std::stoi(entry.first.substr(i, end - i)));
                i = end - 1;
            } else {
                named += entry.first[i];
            }
        }
        const std::set<std::set<std::string>> splits = ell_test::PlainTree(named).splits();
        topologies.insert(splits);
        // Each a neighbour of the start tree by one interchange, or the tree the step ended with.
        std::vector<std::set<std::string>> lost;
        // The split sets are ordered, which set_difference requires. A single lost split is what
        // one interchange causes; the tree after the step may differ by more, because several
        // interchanges can be applied together.
        std::set_difference(startSplits.begin(), startSplits.end(), splits.begin(), splits.end(),
                            std::back_inserter(lost));
        EXPECT_TRUE(lost.size() == 1 || splits == endSplits) << named;
    }
    // With nine taxa that is 2 * 6 + 1 = 13. The counts are summed and not the texts, since a tree
    // can be counted more than once.
    EXPECT_EQ(total, 2 * (taxa - 3) + 1);
    // One text per topology, and the step's tree among them.
    EXPECT_EQ(topologies.size(), MorvaneTree::ellTreeCounter.size());
    EXPECT_TRUE(topologies.count(endSplits));
    EXPECT_TRUE(applied);
    MorvaneTree::ellTreeCounter.clear();
    globalAlignment = nullptr;
    phylotree_test::resetSettings();
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------
// The searches against the program's own search
// ---------------------------------------------------------------------------------------

// A set the searches run on, and the fixed model every tree of it is judged under: the
// program's search climbs under it, the library's searches without a model fit climb under
// the same values, and every result is re-scored by the program with its lengths fitted.
struct SearchSet {
    // Used in the names of tests and files, so it must be unique and consist of letters and
    // digits.
    const char *name;
    const char *file;      // empty: the simulated 50-taxon set
    const char *partition; // the library's partition keyword
    const char *keyword;   // the search tree's model name
    const char *programModel;
    std::vector<double> rates; // the library's exchangeabilities (empty: the keyword's)
    double alpha;
};

std::string searchSetText(const SearchSet &set) {
    // An empty file name selects the simulation, which has a fixed seed, so all the searches on
    // this set see the same alignment.
    if (*set.file)
        return ell_test::readFile(ell_test::dataFile(set.file));
    simulated::SimulationSpec spec;
    spec.ntaxa = 50;
    spec.nsites = 300;
    spec.seed = 51;
    spec.mean_branch_length = 0.06;
    return simulated::simulateAlignment(spec).phylip();
}

// The program's value of a tree's topology under the set's model, its lengths fitted.
double programFittedValue(Alignment *aln, const std::string &newick, const char *model) {
    std::unique_ptr<PhyloTree> tree = phylotree_test::bindNewickTree(aln, newick.c_str(), model);
    tree->clearAllPartialLH();
    // Fits the branch lengths from the tree's own ones, so the result judges the topology and
    // hardly depends on the lengths a search left behind.
    return tree->optimizeAllBranches(100, 1e-6);
}

void useSetModel(const SearchSet &set, ellInstance *tr, partitionList *pr) {
    // An empty list keeps the rates that came with the partition's keyword, as for a protein
    // matrix. The rates are copied because the library takes a writable pointer.
    if (!set.rates.empty()) {
        std::vector<double> rates = set.rates;
        ellSetSubstitutionMatrix(rates.data(), static_cast<int>(rates.size()), 0, pr, tr);
    }
    ellSetFixedAlpha(set.alpha, 0, pr, tr);
    // The new rates and shape make all stored vectors stale, and the full traversal renews them
    // before any optimisation starts.
    ellEvaluateLikelihood(tr, pr, tr->start, true, false);
}

std::string libraryTreeText(ellInstance *tr, partitionList *pr) {
    ellTreeToNewick(tr->treeText, tr, pr, tr->start->back, true, true, false, false, false, -2, false, false);
    return std::string(tr->treeText);
}

// A set is named by its name in test output.
void PrintTo(const SearchSet &set, std::ostream *out) { *out << set.name; }

class EllSearchesAgainstTheProgram : public ::testing::TestWithParam<SearchSet> {};

// The program's search sets the mark first. Four searches with the library then start from one
// common parsimony tree, each in a block of its own so that its instance is gone before the next
// takes the worker pool. The resulting trees are collected and scored at the end by one measure.
TEST_P(EllSearchesAgainstTheProgram, EachEndsAtOrAboveItsStartAndWithinOneOfTheProgramsSearch) {
    const SearchSet &set = GetParam();
    const std::string text = searchSetText(set);
    const int columns = static_cast<int>(ell_test::PlainAlignment(text).rows[0].size());
    const std::string partition = std::string(set.partition) + ", p1 = 1-" + std::to_string(columns) + "\n";
    Alignment *aln = morvanetree_test::alignmentFromText(text, std::string("ell_search_") + set.name);

    double programBest;
    {
        Params &params = morvanetree_test::searchSettings(7);
        params.min_branch_length = 1e-6;
        params.numInitTrees = 10;
        params.num_top_init_trees = 5;
        params.num_sup_trees = 5;
        // A fixed number of iterations keeps the reference search short and independent of a
        // stopping rule.
        params.stop_condition = STOP_FIXED_ITERATIONS;
        params.min_iterations = 10;
        params.checkpoint_dump_interval = 0;
        Checkpoint checkpoint;
        morvanetree_run::openCheckpoint(checkpoint, "");
        std::unique_ptr<MorvaneTree> tree(new MorvaneTree(aln));
        testing::internal::CaptureStdout();
        programBest = morvanetree_run::searchWithTree(*tree, aln, set.programModel, morvanetree_test::modelsBlock(),
                                                      checkpoint);
        testing::internal::GetCapturedStdout();
    }
    // The search above has changed the global settings, and the library's runs must not inherit
    // them.
    phylotree_test::resetSettings();

    std::string start;
    {
        ell_test::LoadedInstance pars(text, partition, 13);
        start = pars.startTree(13);
    }
    // Likelihoods of one search are compared with each other, before and after. Between searches
    // they are not comparable, because one of them fits its own model, so the tree text is kept
    // for a common score.
    struct Outcome {
        const char *search;
        double initial, final;
        std::string tree;
    };
    std::vector<Outcome> outcomes;
    {
        // Rearrangements under the set's model.
        LibraryTree lib(text, partition, start);
        useSetModel(set, lib.tr, lib.pr);
        ellOptimizeBranchLengths(lib.tr, lib.pr, 64);
        const double initial = lib.evaluate(lib.tr->start, true);
        // The search ends once two cycles' trees differ in at most 1% of their splits, and
        // skips insertions whose first value falls far below the best.
        lib.tr->useSearchConvergence = 1;
        lib.tr->useCutoff = 1;
        EXPECT_EQ(ellSprSearchAlgorithm(lib.tr, lib.pr, 0), 0);
        outcomes.push_back(
            {"rearrangements", initial, lib.evaluate(lib.tr->start, true), libraryTreeText(lib.tr, lib.pr)});
    }
    {
        // The same rearrangements fitting the model as they go, from the library's own start
        // values: the topology they reach, scored under the set's model, must be as good.
        LibraryTree lib(text, partition, start);
        ellOptimizeBranchLengths(lib.tr, lib.pr, 64);
        const double initial = lib.evaluate(lib.tr->start, true);
        lib.tr->useSearchConvergence = 1;
        lib.tr->useCutoff = 1;
        EXPECT_EQ(ellSprSearchAlgorithm(lib.tr, lib.pr, 1), 0);
        outcomes.push_back({"rearrangements fitting the model", initial, lib.evaluate(lib.tr->start, true),
                            libraryTreeText(lib.tr, lib.pr)});
    }
    {
        LibraryTree lib(text, partition, start);
        useSetModel(set, lib.tr, lib.pr);
        ellOptimizeBranchLengths(lib.tr, lib.pr, 64);
        const double initial = lib.evaluate(lib.tr->start, true);
        // The work is done by the call in the loop's condition, so the body is empty. It ends when
        // no interchange improves the tree, or after the limit of rounds.
        for (int rounds = 0; ellNniSearch(lib.tr, lib.pr, 0) && rounds < 100; rounds++) {
        }
        ellOptimizeBranchLengths(lib.tr, lib.pr, 64);
        outcomes.push_back(
            {"interchanges", initial, lib.evaluate(lib.tr->start, true), libraryTreeText(lib.tr, lib.pr)});
    }
    {
        // The search tree's interchange steps on its own instance from the same start tree.
        const std::string path = ell_test::ellTestPath(std::string("search_") + set.name + ".phy");
        {
            std::ofstream out(path);
            out << text;
        }
        phylotree_test::resetSettings();
        Params::getInstance().ran_seed = 13;
        // The model name must be in the settings before the search tree sets up its library
        // instance, as the type of the partition follows from it.
        Params::getInstance().model_name = set.keyword;
        SearchTreeWithModel search(path, false, start);
        partitionList *pr = search.tree->ell_partitions;
        useSetModel(set, search.tr, pr);
        ellOptimizeBranchLengths(search.tr, pr, 16);
        // The constructor set this score under the library's own starting model. After the change
        // to the set's model it has to be taken again, or the steps would compare with a value
        // from another model.
        search.tree->curScore = search.tr->likelihood;
        const double initial = search.tree->curScore;
        SearchInfo info;
        int count = 0, steps = 0;
        testing::internal::CaptureStdout();
        const double final = search.tree->ellOptimizeNNI(count, steps, info);
        testing::internal::GetCapturedStdout();
        outcomes.push_back({"search tree's interchanges", initial, final, libraryTreeText(search.tr, pr)});
        globalAlignment = nullptr;
        phylotree_test::resetSettings();
    }
    for (const Outcome &o : outcomes) {
        SCOPED_TRACE(o.search);
        EXPECT_GE(o.final, o.initial - 1e-6);
        // The searches may end in different trees, so equality is not asked for. Each topology,
        // with its lengths fitted under the same model, may fall short of the program's best by at
        // most one unit of log-likelihood.
        EXPECT_GE(programFittedValue(aln, o.tree, set.programModel), programBest - 1.0) << o.tree;
    }
}

// The two descriptions of a model must agree: the program's text names five DNA rates and the
// shape, while the list for the library gives the same rates followed by the reference 1. For a
// protein set the list is empty and the keyword names the matrix.
INSTANTIATE_TEST_SUITE_P(
    Sets, EllSearchesAgainstTheProgram,
    ::testing::Values(SearchSet{"Primates", "mb_primates.phy", "DNA", "GTR", "GTR{2,8,1,1,12}+F+G4{0.3}",
                                {2, 8, 1, 1, 12, 1}, 0.3},
                      SearchSet{"Globin", "puzzle_globin.phy", "LG", "LG", "LG+G4{1}", {}, 1.0},
                      // The simulation's own model.
                      SearchSet{"FiftySimulatedTaxa", "", "DNA", "GTR", "GTR{1,4,0.7,1.3,3.5}+F+G4{0.5}",
                                simulated::gtrExchangeabilities(), 0.5}),
    [](const ::testing::TestParamInfo<SearchSet> &info) { return std::string(info.param.name); });

} // namespace
