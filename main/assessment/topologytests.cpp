// User-tree evaluation and the resampling tests of tree topologies. Every tree is optimised
// once on the data; the replicates only reweight its per-pattern log-likelihoods (RELL), so a
// replicate costs one dot product per tree.
#include "main/assessment/topologytests.h"

#include <omp.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <unordered_map>

#include "alignment/alignment.h"
#include "main/assessment/autest.h"
#include "model/modelfactory.h"
#include "tree/search/morvanetree.h"
#include "tree/partitions/phylosupertree.h"
#include "utils/alignedalloc.h"
#include "utils/gzstream.h"
#include "utils/outputfile.h"
#include "utils/random.h"
#include "utils/sorting.h"

namespace {

// Skips the text of one tree up to and including its ";" (or to the end of the input).
void skip_tree_text(std::istream &in) {
    char ch;
    while (in.get(ch))
        if (ch == ';')
            break;
}

// Skips white space; true when another tree follows.
bool another_tree_follows(std::istream &in) {
    in >> std::ws;
    // At the end of the input this leaves eofbit, and possibly failbit, set on the stream, which
    // is why countDistinctTrees clears the stream before it returns.
    return in.peek() != std::char_traits<char>::eof();
}

// Marks the smallest group of trees, taken by decreasing value, whose values sum beyond 0.95.
template <class Flag> void mark_confidence_set(std::vector<double> &values, std::vector<TreeInfo> &info, Flag flag) {
    // The flags are only ever set here, so the caller must reset them for all trees first.
    const int n = static_cast<int>(values.size());
    std::vector<int> order(n);
    sort_index(values.data(), values.data() + n, order.data());
    double sum = 0.0;
    for (int i = n - 1; i >= 0; i--) {
        // The tree that carries the sum past 0.95 is flagged before the check and so belongs to
        // the set. With values 0.6, 0.3, 0.08 and 0.02 the running sum goes 0.6, 0.9, 0.98, and
        // three trees are marked.
        sum += values[order[i]];
        info[order[i]].*flag = true;
        if (sum > 0.95)
            break;
    }
    // The loop above stops early, so the full sum is taken separately. The values must be shares
    // of one whole; a total off by more than 0.01 means that the caller normalised them wrongly.
    double total = 0.0;
    for (double v : values)
        total += v;
    if (std::fabs(total - 1.0) > 0.01)
        outError("Internal error: Wrong ", "evaluateTrees");
}

// A count above the observed difference D; ties count when D is 0, so that a tree tied with
// the best one (a duplicate, say) is not excluded.
bool exceeds(double value, double D) { return D == 0.0 ? value >= D : value > D; }

// Below this variance of the site log-likelihood differences two trees are the same tree
// evaluated twice (their sites differ by rounding only); their weight 1/sqrt(variance) would
// only magnify that rounding, so the pair is left out of the weighted tests.
const double SAME_TREE_VARIANCE = 1e-12;

bool branch_lengths_fixed(const TopologyTestSettings &settings) { return settings.fixed_branch_length != 0; }

// A std::string must not be built from a null pointer, so a missing prefix becomes the empty
// string and the output names are then just the suffixes.
std::string prefix_of(const TopologyTestSettings &settings) { return settings.out_prefix ? settings.out_prefix : ""; }

// Reads the next tree into the working tree and prepares it for the likelihood.
void load_tree(std::istream &in, const TopologyTestSettings &settings, MorvaneTree *tree) {
    tree->freeNode();
    // Whether a tree is rooted is its text's to say: an unrooted one is rooted below as a
    // user tree is, not at whichever node its text happens to start from.
    bool text_rooted = false;
    tree->readTree(in, text_rooted);
    // Looking for the alignment's first sequence is a cheap early check that the tree and the
    // alignment name the same taxa.
    const std::string first = tree->aln->getSeqName(0);
    if (!tree->findLeafName(first))
        outError("Taxon " + first + " not found in tree");
    // A reversible model is evaluated on an unrooted tree and a non-reversible one on a rooted
    // tree, so the tree is converted when it does not fit the model. The root of a rooted tree
    // counts as an extra leaf: with 4 sequences a rooted tree must have 5 leaves before
    // convertToUnrooted, an unrooted one 4 before convertToRooted.
    const bool reversible = tree->getModelFactory()->isReversible();
    const int nseq = static_cast<int>(tree->aln->getNSeq());
    if (tree->rooted && reversible) {
        if (static_cast<int>(tree->leafNum) != nseq + 1)
            outError("Tree does not have same number of taxa as alignment");
        tree->convertToUnrooted();
    } else if (!tree->rooted && !reversible) {
        if (static_cast<int>(tree->leafNum) != nseq)
            outError("Tree does not have same number of taxa as alignment");
        tree->convertToRooted();
    }
    // The alignment and the root are set after the conversion above, since that changes the nodes
    // of the tree.
    tree->setAlignment(tree->aln);
    tree->setRootNode(settings.root);
    // static_cast makes no check at run time, so the isSuperTree test is what justifies the cast.
    // The partition trees are derived from the whole tree and have to be mapped again for each
    // tree read.
    if (tree->isSuperTree())
        static_cast<PhyloSuperTree *>(static_cast<PhyloTree *>(tree))->mapTrees();
    tree->initializeAllPartialLh();
    tree->fixNegativeBranch(false);
}

// Fixed branch lengths take precedence: the tree is then scored as read, even when model
// optimisation is also requested. Otherwise either the model parameters are optimised and the
// likelihood is computed afterwards, or just the branch lengths are optimised and the score of
// that search is returned.
double score_tree(const TopologyTestSettings &settings, MorvaneTree *tree) {
    if (branch_lengths_fixed(settings))
        return tree->computeLikelihood();
    if (settings.topotest_optimize_model) {
        tree->getModelFactory()->optimizeParameters(0, false, settings.model_epsilon, 0.0001);
        return tree->computeLikelihood();
    }
    return tree->optimizeAllBranches(100, 0.001, 100);
}

// Estimates the memory of the tests from B replicates, N distinct trees and P patterns. It only
// reports and warns; the run goes on either way.
void warn_memory(int B, int N, size_t P, bool weighted) {
    const double W = weighted ? 1.0 : 0.0;
    // The outer factor 4 is the size of an int count, and each inner factor 2 makes it the 8 bytes
    // of a double. For B = 1000, N = 10, P = 500 without weighting this is 4 * (1000 * 520 + 2 *
    // (140 + 2000 + 500)) = 2101120 bytes, about 2 MB. The sum is done in double because B * P
    // could overflow an int.
    const double bytes = 4.0 * (B * (static_cast<double>(P) + 2.0 * N) +
                                2.0 * (N * ((N + static_cast<double>(P)) * W + 14) + 2.0 * B + P));
    std::cout << "Note: " << bytes / 1024 / 1024 << " MB of RAM required!" << std::endl;
    // Page count and page size are multiplied as doubles to get bytes, the unit of the estimate,
    // and 100000 bytes of that are held back as a margin.
    const double physical = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    if (physical - 100000 < bytes)
        outWarning("The required memory does not fit in RAM!");
}

// One row of pattern counts times per-pattern log-likelihoods, summed in pattern order.
double replicate_logl(const std::vector<int> &counts, const double *pattern_lh) {
    // The length comes from the counts, so padding at the end of pattern_lh is never read. The
    // array must hold at least counts.size() values in the same pattern order as the counts.
    double sum = 0.0;
    for (size_t p = 0; p < counts.size(); p++)
        sum += counts[p] * pattern_lh[p];
    return sum;
}

} // namespace

void computeReplicateLogls(const std::vector<std::vector<int>> &counts, const double *pattern_lh,
                           std::vector<double> &row) {
    // Entry 0 belongs to the observed counts, so it is the log-likelihood on the data as rebuilt
    // from the pattern values; the other entries are the resampled ones.
    row.resize(counts.size());
    for (size_t r = 0; r < counts.size(); r++)
        row[r] = replicate_logl(counts[r], pattern_lh);
}

// ------------------------------------------------------------------ distinct trees

int countDistinctTrees(std::istream &in, bool rooted, MorvaneTree *tree, IntVector &distinct_ids,
                       bool exclude_duplicates, const char *root_name) {
    // Maps the normalised text of each topology to the position of the first tree that had it.
    // Positions count from 0 and include duplicates: the trees A, B, A, C give the ids -1, -1, 0,
    // -1 and the result 3.
    std::unordered_map<std::string, int> seen;
    int position = 0;
    while (in.good() && another_tree_follows(in)) {
        if (exclude_duplicates) {
            // This overwrites the working tree, so a caller that still needs its topology must
            // save it beforehand, as evaluateTrees does.
            tree->freeNode();
            tree->readTree(in, rooted);
            tree->setAlignment(tree->aln);
            tree->setRootNode(root_name);
            std::ostringstream text;
            // The text serves as the key for comparison. It leaves out branch lengths, and the
            // common root together with the sorted taxa makes equal topologies print alike however
            // their input text was ordered.
            tree->printTree(text, WT_TAXON_ID | WT_SORT_TAXA);
            auto found = seen.find(text.str());
            if (found != seen.end()) {
                distinct_ids.push_back(found->second);
            } else {
                distinct_ids.push_back(-1);
                seen[text.str()] = position;
            }
        } else {
            skip_tree_text(in);
            distinct_ids.push_back(-1);
        }
        position++;
    }
    // Reaching the end has set the stream's state bits; they are cleared so that the caller can
    // seek back and read the trees a second time.
    in.clear();
    // When duplicates are kept, the size of the whole vector is the result, so distinct_ids has to
    // be empty on entry.
    return exclude_duplicates ? static_cast<int>(seen.size()) : static_cast<int>(distinct_ids.size());
}

int countDistinctTrees(const char *file_name, bool rooted, MorvaneTree *tree, IntVector &distinct_ids,
                       bool exclude_duplicates, const char *root_name) {
    igzstream in(file_name);
    if (!in.is_open())
        outError("Cannot read file ", file_name);
    const int count = countDistinctTrees(in, rooted, tree, distinct_ids, exclude_duplicates, root_name);
    if (in.bad())
        outError("Cannot read file ", file_name);
    return count;
}

// ------------------------------------------------------------------ replicates and tests

std::vector<std::vector<int>> drawTopologyTestReplicates(Alignment &aln, int replicates, const char *spec, int seed) {
    // The count vectors follow the layout of the per-pattern log-likelihoods: for a partitioned
    // alignment that is the partitions' patterns one after the other, not the patterns of the
    // concatenated alignment, so the length is taken from the observed frequencies themselves.
    std::vector<int> observed;
    aln.getPatternFreq(observed);
    const size_t nptn = observed.size();
    // All rows are allocated before the parallel part, and each thread writes only its own rows,
    // so no locking is needed. With zero replicates the table stays empty.
    std::vector<std::vector<int>> counts(replicates, std::vector<int>(nptn, 0));
    if (replicates > 0)
        counts[0] = observed;
#pragma omp parallel if (nptn > 10000)
    {
        // Each thread draws from its own stream. As both the seed and the block of replicates
        // depend on the thread number, the same seed gives the same replicates only with the same
        // number of threads.
        GeneratorStream *stream = nullptr;
        const int threads = omp_get_num_threads();
        const int thread = omp_get_thread_num();
        init_random(seed + thread, false, &stream);
        // Splits the replicates into contiguous blocks, the first `extra` threads taking one more.
        // For 10 replicates on 4 threads, share is 2 and extra is 2, which gives the ranges 0-3,
        // 3-6, 6-8 and 8-10, upper ends excluded.
        const int share = replicates / threads, extra = replicates % threads;
        const int begin = thread * share + std::min(thread, extra);
        const int end = begin + share + (thread < extra ? 1 : 0);
        for (int r = begin; r < end; r++) {
            // Replicate 0 keeps the observed counts set above and uses up no random numbers.
            if (r > 0)
                aln.createBootstrapAlignment(counts[r].data(), spec, stream);
        }
        finish_random(stream);
    }
    return counts;
}

void computeRellProportions(const std::vector<std::vector<double>> &rows, double epsilon,
                            std::vector<TreeInfo> &info) {
    // Needs at least one tree and one replicate: the first row is read at once, and the
    // proportions are divided by B.
    const size_t N = rows.size(), B = rows[0].size();
    // These hold the running winner of each replicate, starting with tree 0. The trees are then
    // taken one after the other, which also fixes the order of the random draws.
    std::vector<int> best(B, 0), ties(B, 1);
    std::vector<double> top(rows[0]);
    for (size_t t = 1; t < N; t++)
        for (size_t r = 0; r < B; r++) {
            // A tree beyond top + epsilon wins outright and resets the tie count. Within epsilon a
            // random draw decides, and since the draw stands after the range test, the main stream
            // advances only for near ties. With epsilon 0 an exact tie meets neither condition, so
            // the earlier tree stays and nothing is drawn.
            const double x = rows[t][r];
            if (x > top[r] + epsilon) {
                top[r] = x;
                best[r] = static_cast<int>(t);
                ties[r] = 1;
            } else if (x > top[r] - epsilon && random_double() <= 1.0 / (ties[r] + 1)) {
                ties[r]++;
                // The winner of a tie may lie slightly below the old top. Keeping the larger value
                // stops the threshold from sinking step by step through a series of near ties.
                top[r] = std::max(x, top[r]);
                best[r] = static_cast<int>(t);
            }
        }
    std::vector<double> proportion(N, 0.0);
    // Each replicate, the data at index 0 included, gives one win to exactly one tree, so the
    // proportions sum to 1 as mark_confidence_set demands. 730 wins out of 1000 become 0.73.
    for (size_t r = 0; r < B; r++)
        proportion[best[r]] += 1.0;
    for (size_t t = 0; t < N; t++) {
        proportion[t] /= static_cast<double>(B);
        info[t].rell_proportion = proportion[t];
        info[t].in_rell_set = false;
    }
    mark_confidence_set(proportion, info, &TreeInfo::in_rell_set);
}

namespace {
// Row t minus its mean over the replicates.
std::vector<std::vector<double>> centred(const std::vector<std::vector<double>> &rows) {
    // Works on a copy, as the uncentred rows are still needed by the other tests. Removing each
    // tree's mean imposes the null hypothesis that all trees are equally good, leaving only the
    // sampling variation around it.
    std::vector<std::vector<double>> c(rows);
    for (auto &row : c) {
        double mean = 0.0;
        for (double x : row)
            mean += x;
        mean /= static_cast<double>(row.size());
        for (double &x : row)
            x -= mean;
    }
    return c;
}
} // namespace

void computeKHAndSHTests(const std::vector<std::vector<double>> &rows, const std::vector<double> &orig,
                         std::vector<TreeInfo> &info) {
    // Needs at least two trees, because the best one is compared with a runner-up; evaluateTrees
    // skips the tests when only one distinct tree is left.
    const size_t N = rows.size(), B = rows[0].size();
    const std::vector<std::vector<double>> c = centred(rows);
    // The SH test measures a tree against the best centred value of the replicate, whichever tree
    // holds it. The maximum includes the tree itself, so the difference is never negative.
    std::vector<double> column_max(B, -DBL_MAX);
    for (size_t t = 0; t < N; t++)
        for (size_t r = 0; r < B; r++)
            column_max[r] = std::max(column_max[r], c[t][r]);
    // The strict comparison makes the earliest of several equally good trees the best one.
    size_t best = 0;
    for (size_t t = 1; t < N; t++)
        if (orig[t] > orig[best])
            best = t;
    // Starts from a tree that is certainly not the best, so that `second` is valid even if the
    // loop below changes nothing.
    size_t second = best == 0 ? 1 : 0;
    for (size_t t = 0; t < N; t++)
        if (t != best && orig[t] > orig[second])
            second = t;
    for (size_t t = 0; t < N; t++) {
        // KH compares a tree with the best one, and the best one with the runner-up. For the best
        // tree D is therefore zero or negative, and its SH p-value comes out as 1.
        const size_t other = t == best ? second : best;
        const double D = orig[other] - orig[t];
        int sh = 0, kh = 0;
        // A p-value is the share of replicates whose centred difference exceeds the observed one.
        // With log-likelihoods -1000 and -1003 the second tree has D = 3; if 40 of 1000 replicates
        // exceed 3, its p-value is 0.04. The SH count is at least the KH count, because column_max
        // is at least the value of the single rival.
        for (size_t r = 0; r < B; r++) {
            if (exceeds(column_max[r] - c[t][r], D))
                sh++;
            if (exceeds(c[other][r] - c[t][r], D))
                kh++;
        }
        info[t].sh_p = static_cast<double>(sh) / B;
        info[t].kh_p = static_cast<double>(kh) / B;
    }
}

void computeWeightedTests(const std::vector<std::vector<double>> &rows, const std::vector<double> &orig,
                          const std::vector<std::vector<double>> &weights, std::vector<TreeInfo> &info) {
    const size_t N = rows.size(), B = rows[0].size();
    const std::vector<std::vector<double>> c = centred(rows);
    for (size_t t = 0; t < N; t++) {
        // Finds the rival with the largest weighted lead over tree t, which need not be the tree
        // with the highest likelihood. If t has -1005, a rival at -1000 with weight 0.2 scores 1,
        // while one at -1002 with weight 1 scores 3 and becomes b. For the best tree every lead is
        // zero or negative, and the largest is still taken.
        double w_max = -DBL_MAX;
        int b = -1;
        for (size_t j = 0; j < N; j++) {
            if (j == t || weights[t][j] == 0.0)
                continue;
            const double w = (orig[j] - orig[t]) * weights[t][j];
            if (b < 0 || w > w_max) {
                w_max = w;
                b = static_cast<int>(j);
            }
        }
        if (b < 0) {
            // nothing to compare with: every other tree is indistinguishable from this one
            info[t].weighted_sh_p = info[t].weighted_kh_p = 1.0;
            continue;
        }
        int wsh = 0, wkh = 0;
        for (size_t r = 0; r < B; r++) {
            // The maximum runs over the same rivals as w_max, so the replicate statistic and the
            // observed one are comparable; pairs of weight 0 must be left out of both.
            double m = -DBL_MAX;
            for (size_t j = 0; j < N; j++)
                if (j != t && weights[t][j] != 0.0)
                    m = std::max(m, (c[j][r] - c[t][r]) * weights[t][j]);
            if (m > w_max)
                wsh++;
            // The weighted KH test looks at rival b alone. Its positive weight would multiply both
            // sides of the comparison, so it is dropped.
            if (c[b][r] - c[t][r] > orig[b] - orig[t])
                wkh++;
        }
        info[t].weighted_sh_p = static_cast<double>(wsh) / B;
        info[t].weighted_kh_p = static_cast<double>(wkh) / B;
    }
}

void computeExpectedLikelihoodWeights(const std::vector<std::vector<double>> &rows, std::vector<TreeInfo> &info) {
    const size_t N = rows.size(), B = rows[0].size();
    std::vector<double> weight(N, 0.0);
    for (size_t r = 0; r < B; r++) {
        // Subtracting the largest log-likelihood before exp makes the largest term 1. Without it,
        // values such as exp(-100000) would all underflow to 0 and the division would be 0 / 0.
        // For -1000 and -1002 the terms are 1 and 0.135, giving weights of about 0.88 and 0.12.
        double top = -DBL_MAX;
        for (size_t t = 0; t < N; t++)
            top = std::max(top, rows[t][r]);
        double sum = 0.0;
        for (size_t t = 0; t < N; t++)
            sum += std::exp(rows[t][r] - top);
        for (size_t t = 0; t < N; t++)
            weight[t] += std::exp(rows[t][r] - top) / sum;
    }
    // The weights of one replicate sum to 1, so their average over the B replicates does too,
    // which mark_confidence_set checks.
    for (size_t t = 0; t < N; t++) {
        weight[t] /= static_cast<double>(B);
        info[t].elw_weight = weight[t];
        info[t].in_elw_set = false;
    }
    mark_confidence_set(weight, info, &TreeInfo::in_elw_set);
}

// ------------------------------------------------------------------ evaluation

namespace {

// The text of a tree file; the evaluation reads the trees twice, and a gzip stream cannot seek
// back.
std::string read_tree_set(const std::string &tree_file) {
    if (!fileExists(tree_file))
        outError("File not found ", tree_file);
    igzstream in(tree_file.c_str());
    if (!in.is_open())
        outError("Cannot read file ", tree_file);
    // For an empty file the insertion sets failbit on `text`, but str() still returns the empty
    // string, and the evaluation then finds no trees.
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    if (in.bad())
        outError("Cannot read file ", tree_file);
    return text.str();
}

// The tree sets read ahead, by file name.
std::map<std::string, std::string> &preloaded_tree_sets() {
    // Created at the first call and kept until the program ends, so a set read ahead stays
    // available to later evaluations.
    static std::map<std::string, std::string> sets;
    return sets;
}

} // namespace

// The entry is found again only under exactly the same file name string; reading the same name
// ahead once more replaces the text.
void preloadTreeSet(const std::string &tree_file) { preloaded_tree_sets()[tree_file] = read_tree_set(tree_file); }

void evaluateTrees(std::string tree_file, const TopologyTestSettings &settings, MorvaneTree *tree,
                   std::vector<TreeInfo> &info, IntVector &distinct_ids) {
    std::cout << "Reading trees in " << tree_file << " ..." << std::endl;
    // A set read ahead takes precedence over the file on disk, even if the file has changed or
    // gone since. Its text is copied into the stream and the entry stays in place.
    const auto preloaded = preloaded_tree_sets().find(tree_file);
    std::stringstream text(preloaded != preloaded_tree_sets().end() ? preloaded->second : read_tree_set(tree_file));
    evaluateTrees(text, settings, tree, info, distinct_ids);
}

void evaluateTrees(std::istream &in, const TopologyTestSettings &settings, MorvaneTree *tree,
                   std::vector<TreeInfo> &info, IntVector &distinct_ids) {
    std::cout << std::endl;
    // Must be saved before countDistinctTrees, which may already read trees into the working tree.
    const std::string saved_tree = tree->getTreeString();
    // The trees are read twice, first to count them and then to evaluate them, so the stream has
    // to support seeking back to this position.
    const auto start = in.tellg();
    const int N = countDistinctTrees(in, settings.is_rooted, tree, distinct_ids, settings.distinct_trees,
                                     settings.root);
    in.clear();
    in.seekg(start);
    if (N < static_cast<int>(distinct_ids.size()))
        std::cout << "WARNING: " << distinct_ids.size() << " trees detected but only " << N
                  << " distinct trees will be evaluated" << std::endl;
    else
        std::cout << N << (settings.distinct_trees ? " distinct" : "") << " trees detected" << std::endl;
    // Without trees no output file is written and info is left as it was. The working tree needs
    // restoring only if the search for duplicates was on, since plain counting just skips the
    // text.
    if (N == 0) {
        if (settings.distinct_trees)
            tree->readTreeString(saved_tree);
        return;
    }
    const std::string prefix = prefix_of(settings);
    const std::string site_file = prefix + ".sitelh", part_file = prefix + ".partlh";
    // The header states the number of distinct trees, so it can be written only after the counting
    // pass and has to precede the rows added in the loop.
    if (settings.print_site_lh)
        write_output_file(site_file, [&](std::ostream &out) { out << N << " " << tree->getAlnNSite() << std::endl; });
    bool partition_lh = settings.print_partition_lh;
    if (partition_lh && !tree->isSuperTree()) {
        outWarning("-wpl does not work with non-partition model");
        partition_lh = false;
    }
    if (partition_lh)
        write_output_file(part_file, [&](std::ostream &out) {
            out << N << " " << static_cast<PhyloSuperTree *>(static_cast<PhyloTree *>(tree))->size() << std::endl;
        });
    const double wall_start = omp_get_wtime();

    const int B = settings.topotest_replicates;
    // A single distinct tree has nothing to be compared with, and computeKHAndSHTests could not
    // pick a runner-up, so all tests are then skipped.
    const bool testing = B != 0 && N != 1;
    // The per-pattern values of all trees are kept only for the tests that go back to them, the
    // pairwise variances and AU; the others need just the replicate log-likelihoods.
    const bool keep_rows = testing && (settings.do_weighted_test || settings.do_au_test);
    const size_t nptn = tree->getAlnNPattern(), padded = get_safe_upper_limit(nptn);
    std::vector<std::vector<int>> counts;
    std::vector<std::vector<double>> replicate_rows; // [tree][replicate]
    std::vector<double> orig;
    double *pattern_rows = nullptr; // with -zw or -au: one padded row per distinct tree
    if (testing) {
        warn_memory(B, N, nptn, settings.do_weighted_test);
        std::cout << "Creating " << B << " bootstrap replicates..." << std::endl;
        counts = drawTopologyTestReplicates(*tree->aln, B, settings.bootstrap_spec, settings.ran_seed);
        std::cout << "done" << std::endl;
        replicate_rows.assign(N, std::vector<double>(B, 0.0));
        orig.assign(N, 0.0);
        if (keep_rows) {
            // Row t starts at padded * t. The zero fill gives the entries between nptn and padded
            // a defined value that adds nothing to a sum.
            pattern_rows = aligned_alloc<double>(padded * N);
            std::fill(pattern_rows, pattern_rows + padded * N, 0.0);
        }
    }
    info.resize(N);
    double *pattern_lh = testing ? aligned_alloc<double>(padded) : nullptr;

    std::ostringstream trees_text, treelh_text;
    // all digits the tree file shows, so that a log-likelihood of a long alignment is not
    // cut to whole units
    treelh_text.precision(10);
    // k counts the trees of the file and t the distinct ones, which index info, orig and the
    // tables. With the ids -1, -1, 0, -1 the trees 1, 2 and 4 are stored at t = 0, 1 and 2.
    int t = 0;
    for (size_t k = 1; k <= distinct_ids.size(); k++) {
        std::cout << "Tree " << k;
        // A duplicate is not evaluated, but its text must still be consumed, or the next load_tree
        // would read the wrong tree.
        if (distinct_ids[k - 1] >= 0) {
            std::cout << " / identical to tree " << distinct_ids[k - 1] + 1 << std::endl;
            skip_tree_text(in);
            continue;
        }
        load_tree(in, settings, tree);
        // Scoring comes first because it may change branch lengths and model parameters; the
        // printed tree and the per-pattern values below have to belong to the optimised state.
        const double score = score_tree(settings, tree);
        tree->curScore = score;
        trees_text << "[ tree " << k << " lh=" << score << " ]";
        tree->printTree(trees_text, WT_BR_LEN | WT_NEWLINE);
        if (settings.print_tree_lh)
            treelh_text << score << std::endl;
        std::cout << " / LogL: " << score << std::endl;
        if (testing) {
            std::fill(pattern_lh, pattern_lh + padded, 0.0);
            tree->computePatternLikelihood(pattern_lh);
            if (keep_rows)
                std::copy(pattern_lh, pattern_lh + padded, pattern_rows + padded * t);
        }
        const std::string line_name = "Tree" + convertIntToString(static_cast<int>(k));
        if (settings.print_site_lh)
            printSiteLh(site_file.c_str(), tree, pattern_lh, true, line_name.c_str());
        if (partition_lh)
            printPartitionLh(part_file.c_str(), tree, pattern_lh, true, line_name.c_str());
        info[t].log_likelihood = score;
        if (testing) {
            orig[t] = score;
            // Reducing the pattern values to one number per replicate here lets pattern_lh be
            // reused for the next tree.
            computeReplicateLogls(counts, pattern_lh, replicate_rows[t]);
        }
        t++;
    }
    // Both passes must agree on the number of distinct trees, since the tables were sized by the
    // first and filled by the second.
    ASSERT(t == N);
    // Without tests the pointer is null, which free accepts; the same holds for pattern_rows
    // further down.
    free(pattern_lh);
    // The counts are no longer needed once every row is filled, and dropping them releases B times
    // nptn ints before the tests allocate their own tables.
    counts.clear();

    if (testing) {
        std::cout << "Performing RELL-BP test..." << std::endl;
        computeRellProportions(replicate_rows, settings.coravel_epsilon, info);
        std::cout << "Performing KH and SH test..." << std::endl;
        computeKHAndSHTests(replicate_rows, orig, info);
        if (settings.do_weighted_test) {
            std::cout << "Computing pairwise logl difference variance ..." << std::endl;
            // The variance is symmetric, so each pair is computed once and stored twice, and the
            // diagonal stays 0. A variance of 4 gives the weight 0.5.
            std::vector<std::vector<double>> weights(N, std::vector<double>(N, 0.0));
            for (int i = 0; i < N; i++)
                for (int j = i + 1; j < N; j++) {
                    const double v = tree->computeLogLDiffVariance(pattern_rows + padded * i, pattern_rows + padded * j);
                    weights[i][j] = weights[j][i] = v > SAME_TREE_VARIANCE ? 1.0 / std::sqrt(v) : 0.0;
                }
            std::cout << "Performing WKH and WSH test..." << std::endl;
            computeWeightedTests(replicate_rows, orig, weights, info);
        }
        std::cout << "Performing ELW test..." << std::endl;
        computeExpectedLikelihoodWeights(replicate_rows, info);
        if (settings.do_au_test) {
            std::cout << "Performing approximately unbiased (AU) test..." << std::endl;
            performAUTest(settings, tree, pattern_rows, info);
        }
    }
    free(pattern_rows);

    write_output_file(prefix + ".trees", [&](std::ostream &out) { out << trees_text.str(); });
    if (settings.print_tree_lh)
        write_output_file(prefix + ".treelh", [&](std::ostream &out) { out << treelh_text.str(); });
    // Brings back the tree saved on entry, as the loop has left the last evaluated tree in place.
    tree->readTreeString(saved_tree);
    std::cout << "Time for evaluating all trees: " << omp_get_wtime() - wall_start << " sec." << std::endl;
}

// ------------------------------------------------------------------ root-position table

void printTreeTestResults(std::vector<TreeInfo> &info, IntVector &distinct_ids, IntVector &branch_ids,
                          std::ostream &out, std::string out_file, const TopologyTestSettings &settings) {
    // Mirrors the condition under which evaluateTrees runs the tests, so that test columns appear
    // only when their fields have been filled.
    const bool tests = settings.topotest_replicates != 0 && info.size() > 1;
    out << "# Test results for rooting positions on every branch" << std::endl
        << "# This file can be read in MS Excel or in R with command:" << std::endl
        << "#    dat=read.csv('" << out_file << "',comment.char='#')" << std::endl
        << "# Columns are comma-separated with following meanings:" << std::endl
        << "#    ID:      Branch ID" << std::endl
        << "#    logL:    Log-likelihood of the tree rooted at this branch" << std::endl
        << "#    deltaL:  logL difference from the maximal logl" << std::endl;
    if (tests) {
        out << "#    bp-RELL: bootstrap proportion using RELL method (Kishino et al. 1990)" << std::endl
            << "#    p-KH:    p-value of one sided Kishino-Hasegawa test (1989)" << std::endl
            << "#    p-SH:    p-value of Shimodaira-Hasegawa test (2000)" << std::endl;
        if (settings.do_weighted_test)
            out << "#    p-WKH:   p-value of weighted KH test" << std::endl
                << "#    p-WSH:   p-value of weighted SH test." << std::endl;
        out << "#    c-ELW:   Expected Likelihood Weight (Strimmer & Rambaut 2002)" << std::endl;
        if (settings.do_au_test)
            out << "#    p-AU:    p-value of approximately unbiased (AU) test (Shimodaira 2002)" << std::endl;
    }
    // The order of the names here must match the order in which the rows below write their values,
    // including the optional columns.
    out << "ID,logL,deltaL";
    if (tests) {
        out << ",bp-RELL,p-KH,p-SH";
        if (settings.do_weighted_test)
            out << ",p-WKH,p-WSH";
        out << ",c-ELW";
        if (settings.do_au_test)
            out << ",p-AU";
    }
    out << std::endl;
    out.precision(10);
    // The best tree gets deltaL 0 and the others a positive distance: -1003.5 against a maximum of
    // -1000 gives 3.5.
    double max_logl = -DBL_MAX;
    for (const TreeInfo &record : info)
        max_logl = std::max(max_logl, record.log_likelihood);
    // info has one record per distinct tree while distinct_ids and branch_ids run over all trees
    // of the file, so `next` advances only on a printed row. For the ids -1, 0, -1 and the
    // branches 7, 8, 9, the rows are 7 with record 0 and 9 with record 1. Mismatched lengths make
    // at() throw.
    size_t next = 0;
    for (size_t j = 0; j < distinct_ids.size(); j++) {
        if (distinct_ids[j] != -1)
            continue;
        const TreeInfo &record = info.at(next++);
        out << branch_ids.at(j) << "," << record.log_likelihood << "," << max_logl - record.log_likelihood;
        if (tests) {
            out << "," << record.rell_proportion << "," << record.kh_p << "," << record.sh_p;
            if (settings.do_weighted_test)
                out << "," << record.weighted_kh_p << "," << record.weighted_sh_p;
            out << "," << record.elw_weight;
            if (settings.do_au_test)
                out << "," << record.au_p;
        }
        out << std::endl;
    }
    out << std::endl;
}

void printTreeTestResults(std::vector<TreeInfo> &info, IntVector &distinct_ids, IntVector &branch_ids,
                          std::string out_file, const TopologyTestSettings &settings) {
    write_output_file(out_file, [&](std::ostream &out) {
        printTreeTestResults(info, distinct_ids, branch_ids, out, out_file, settings);
    });
    std::cout << "Tree test results printed to " << out_file << std::endl;
}

void evaluateRootPositionTrees(Params &params, MorvaneTree &tree, IntVector &branch_ids, const std::string &trees_file,
                               const std::string &table_file) {
    // The settings are copied before params is changed below, so a request for partition
    // log-likelihoods still reaches evaluateTrees and triggers its warning.
    const TopologyTestSettings settings = TopologyTestSettings::fromParams(params);
    std::vector<TreeInfo> info;
    IntVector distinct_ids;
    evaluateTrees(trees_file, settings, &tree, info, distinct_ids);
    dropPartitionLhOfUnpartitionedTree(params, tree);
    printTreeTestResults(info, distinct_ids, branch_ids, table_file, settings);
}

void dropPartitionLhOfUnpartitionedTree(Params &params, PhyloTree &tree) {
    if (!tree.isSuperTree())
        params.print_partition_lh = false;
}

TopologyTestSettings TopologyTestSettings::fromParams(const Params &params) {
    // The text fields are plain pointers, so the strings behind them must outlive the returned
    // settings. A field added to the struct has to be copied here as well, or it silently keeps
    // its default.
    TopologyTestSettings s;
    s.out_prefix = params.out_prefix;
    s.root = params.root;
    s.is_rooted = params.is_rooted;
    s.distinct_trees = params.distinct_trees;
    s.fixed_branch_length = params.fixed_branch_length;
    s.topotest_optimize_model = params.topotest_optimize_model;
    s.model_epsilon = params.model_epsilon;
    s.print_site_lh = params.print_site_lh;
    s.print_partition_lh = params.print_partition_lh;
    s.print_tree_lh = params.print_tree_lh;
    s.topotest_replicates = params.topotest_replicates;
    s.do_weighted_test = params.do_weighted_test;
    s.do_au_test = params.do_au_test;
    s.bootstrap_spec = params.bootstrap_spec;
    s.ran_seed = params.ran_seed;
    s.coravel_epsilon = params.coravel_epsilon;
    s.lk_kernel = params.lk_kernel;
    return s;
}
