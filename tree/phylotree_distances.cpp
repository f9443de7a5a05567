// Distances between the sequences of the likelihood tree's alignment: maximum-likelihood
// distances under the tree's models (one pairwise worker per thread), Jukes-Cantor corrected or
// observed distances from a compact copy of the alignment before a model exists, or a matrix
// read from the user's file; the distance file, and the distance start tree built from the
// matrix in memory by a builder of the registry.
#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "alignment/alignmentsummary.h"
#include "model/modelfactory.h"
#include "model/rateheterogeneity.h"
#include "starttree/starttree.h"
#include "tree/alignmentpairwise.h"
#include "tree/phylotree.h"
#include "utils/progress.h"
#include "utils/tools.h"

namespace {


// The distance given to a saturated pair.
const double SATURATED_DISTANCE = 9.0;

// The variance of one computed distance (d2: second derivative of the pair log-likelihood at
// the distance, -1 when none was computed).
double distance_variance(int variance_type, double d, double d2) {
    // Type 1 weights by the distance and type 2 by its square, so d = 0.3 gives 0.3 or 0.09. Type
    // 3 turns a second derivative of -4 into 0.25; the placeholder -1 gives 1.0, the same as the
    // ordinary weight, so callers can pass it without a separate flag.
    switch (variance_type) {
    case 1:
        return d;
    case 2:
        return d * d;
    case 3:
        // The inverse curvature of the log-likelihood; without a maximum to measure it at
        // (no second derivative) the ordinary weight.
        return d2 < 0.0 ? -1.0 / d2 : 1.0;
    case 4:
        return 0.0;
    default:
        return 1.0;
    }
}

// Upper triangle into the lower one, zero diagonal.
void mirror_upper_triangle(double *matrix, size_t n) {
    // Cell (i, j) lives at i * n + j. With n = 3 the entry at index 1 (row 0, column 1) is copied
    // to index 3. Whatever the lower half and the diagonal held before is lost, so callers needing
    // another diagonal value must set it afterwards.
    for (size_t i = 0; i < n; i++) {
        matrix[i * n + i] = 0.0;
        for (size_t j = i + 1; j < n; j++)
            matrix[j * n + i] = matrix[i * n + j];
    }
}

} // namespace

// Counts differing sites weighted by how often each column occurs. A site where either sequence is
// unknown never counts as a difference; its weight goes to unknownFrequency instead. With
// frequencies 5, 2, 1 and columns that are equal, different and half unknown, it returns 2 and
// adds 1 to unknownFrequency.
double hammingDistance(char unknown, const char *seq1, const char *seq2, size_t length, const int *frequencies,
                       int &unknownFrequency) {
    // The compiler vectorises the branch-free body into byte compares; the result is the sum
    // of the plain loop.
    double differences = 0.0;
    // Summed in a local because unknownFrequency is an int reference that might alias the
    // frequencies array; updating it inside the loop would force a store for each site.
    int unknown_sum = 0;
    for (size_t i = 0; i < length; i++) {
        const bool missing = seq1[i] == unknown || seq2[i] == unknown;
        unknown_sum += missing ? frequencies[i] : 0;
        differences += (!missing && seq1[i] != seq2[i]) ? frequencies[i] : 0;
    }
    // Added, not assigned: a caller wanting the count of a single pair must pass in a variable
    // that starts at zero.
    unknownFrequency += unknown_sum;
    return differences;
}

// ---------------------------------------------------------------- workers and the summary

void PhyloTree::prepareToComputeDistances() {
    // Sets up what the pair computations share: at least one worker for each thread OpenMP may
    // start, since the parallel loop indexes pairwise_workers by thread number, and in the
    // experimental mode a summary of the alignment. doneComputingDistances() is the matching
    // release.
    const int threads = std::max(1, omp_get_max_threads());
    while (static_cast<int>(pairwise_workers.size()) < threads)
        pairwise_workers.push_back(new AlignmentPairwise(this));
    // A borrowed summary belongs to someone else, so it is used as it is and neither deleted nor
    // rebuilt here.
    if (summary && summary_borrowed)
        return;
    delete summary;
    summary = nullptr;
    if (likelihoodSettings().experimental) {
        // Every column in alignment order, so that site i of the summary is pattern i.
        summary = new AlignmentSummary(aln, true, true);
        // The matrix made here is what the getConvertedSequence accessors below hand out; without
        // it hasMatrixOfConvertedSequences() stays false.
        summary->constructSequenceMatrix(false);
    }
}

// True only when a summary exists and its matrix was built. Having a summary alone is not enough,
// so check this before reading converted sequences.
bool PhyloTree::hasMatrixOfConvertedSequences() const { return summary && summary->sequence_matrix; }

size_t PhyloTree::getConvertedSequenceLength() const { return summary ? summary->kept_column_count : 0; }

// Returns a pointer into the summary's matrix, or null when there is none. The caller doesn't own
// it, and it dangles once an owned summary is deleted by doneComputingDistances().
const char *PhyloTree::getConvertedSequenceByNumber(int seq1) const {
    if (!hasMatrixOfConvertedSequences())
        return nullptr;
    // Each sequence takes one contiguous row of kept_column_count bytes: with 50 kept columns,
    // sequence 3 starts at offset 150. The cast keeps the product out of int arithmetic.
    return summary->sequence_matrix + static_cast<size_t>(seq1) * summary->kept_column_count;
}

// One weight for each kept column, in the same column order as the rows of the matrix. Null
// without a summary; otherwise the pointer lives only as long as the summary does.
const int *PhyloTree::getConvertedSequenceFrequencies() const {
    return summary ? summary->kept_frequencies.data() : nullptr;
}

const int *PhyloTree::getConvertedSequenceNonConstFrequencies() const {
    return summary ? summary->kept_nonconst_frequencies.data() : nullptr;
}

int PhyloTree::getSumOfFrequenciesForSitesWithConstantState(int state) const {
    return summary ? summary->getSumOfConstantSiteFrequenciesForState(state) : 0;
}

// Frees the workers and drops the summary, so pointers obtained through the accessors above must
// not be used after it. The next distance run has to call prepareToComputeDistances() again.
void PhyloTree::doneComputingDistances() {
    for (size_t i = 0; i < pairwise_workers.size(); i++) {
        AlignmentPairwise *worker = pairwise_workers[i];
        if (verbose_mode > VB_MED) {
            // A worker that got no pairs has zero cost calls, hence the guard against dividing by
            // zero.
            const double ratio = worker->costCalls ? static_cast<double>(worker->derivativeCalls) / worker->costCalls : 0.0;
            std::cout << "Processor " << i << " processed " << worker->pairsDone << " pairs, evaluating cost "
                      << worker->costCalls << " times, and finding " << worker->derivativeCalls << " derivatives "
                      << "( ratio " << ratio << " )" << std::endl;
        }
        delete worker;
    }
    pairwise_workers.clear();
    // Only an owned summary is deleted. The pointer and the borrowed flag are then reset in either
    // case, so a lender has to lend its summary again for another run.
    if (!summary_borrowed)
        delete summary;
    summary = nullptr;
    summary_borrowed = false;
}

// ---------------------------------------------------------------- one pair

double PhyloTree::computeDist(int seq1, int seq2, double initial_dist, double &d2l) {
    // Marks "no second derivative" for the returns below that never reach the optimiser;
    // distance_variance() relies on this value being set.
    d2l = -1.0;
    // Zero means that no starting estimate exists yet. Any other value is taken as the starting
    // point of the optimisation. If observed distances were requested, the observed value is final
    // here and is not optimised, even when a model exists.
    if (initial_dist == 0.0) {
        if (likelihoodSettings().compute_obs_dist)
            return aln->computeObsDist(seq1, seq2);
        initial_dist = aln->computeDist(seq1, seq2);
    }
    // Without both a model and site rates there is no likelihood to maximise, so the starting
    // estimate itself is the answer.
    if (!model_factory || !site_rate)
        return initial_dist;
    // A pair object local to the call, so this route doesn't touch the shared pairwise_workers.
    AlignmentPairwise pair(this, seq1, seq2);
    return pair.optimizeDist(initial_dist, d2l);
}

double PhyloTree::computeDist(int seq1, int seq2, double initial_dist) {
    double d2l;
    return computeDist(seq1, seq2, initial_dist, d2l);
}

// ---------------------------------------------------------------- matrices

double PhyloTree::computeDist(Params &run_params, Alignment *alignment, double *&distances, double *&variances) {
    // The tree adopts these parameters and this alignment for good, not just for this call; the
    // overloads called below read aln from the tree.
    params = &run_params;
    aln = alignment;
    const double begin = omp_get_wtime();
    // 64-bit arithmetic matters for the square: 50,000 sequences give 2.5 billion entries, more
    // than a 32-bit int can hold.
    const int64_t n = alignment->getNSeq();
    const int64_t entries = n * n;
    // A fresh matrix starts at zero distances and unit variances; a caller's matrix keeps its
    // entries, and gets unit variances when it came without any.
    const bool fresh = !distances || !variances;
    // Both arrays are passed by reference, so the caller receives any array allocated here and has
    // to release it with delete[]. The trailing parentheses zero the distances, which marks every
    // pair as having no estimate yet.
    if (!distances)
        distances = new double[entries]();
    if (!variances)
        variances = new double[entries];
    if (fresh) {
#pragma omp parallel for schedule(static)
        for (int64_t i = 0; i < entries; i++)
            variances[i] = 1.0;
    }
    double longest;
    // A user's file takes precedence over computing anything. Its path is remembered because
    // computeBioNJ() keeps distance_file_path unchanged in that case and may build from it.
    if (run_params.dist_file) {
        longest = alignment->readDist(run_params.dist_file, distances);
        distance_file_path = run_params.dist_file;
    } else if (run_params.experimental) {
        longest = computeDist_Experimental(distances, variances);
    } else {
        longest = computeDist(distances, variances);
    }
    if (verbose_mode > VB_MIN)
        std::cout << "Distance calculation time: " << omp_get_wtime() - begin << " seconds" << std::endl;
    return longest;
}

// Fills the upper triangle in parallel, one row per task, then mirrors it. Entries already in the
// matrix serve as starting values. Returns the largest distance, which is 0 for an empty matrix.
double PhyloTree::computeDist(double *distances, double *variances) {
    const double begin = omp_get_wtime();
    prepareToComputeDistances();
    const int64_t n = aln->getNSeq();
    const int variance_type = likelihoodSettings().ls_variance;
    std::streamsize saved_precision = std::cout.precision(6);
    initProgress(static_cast<double>(n) * (n - 1) / 2, "Calculating distance matrix", "calculated", "distance");
    // The failing pair reported is the first in row order, whichever thread met it.
    std::string failure;
    // Starting at n, beyond any valid index, makes the first failure caught compare as earlier
    // than "none".
    int64_t failed_row = n, failed_column = n;
    // A partitioned tree's own alignment and model do not describe the sites: its distance of a
    // pair sums the partitions' pair likelihoods, each under its partition's model.
    const bool over_partitions = isSuperTree();
#pragma omp parallel for schedule(dynamic, 1)
    // Row i has n - i - 1 pairs, so rows get shorter: with 4 sequences they hold 3, 2, 1 and 0
    // pairs. Handing them out one at a time keeps threads from idling as equal blocks of rows
    // would.
    for (int64_t i = 0; i < n; i++) {
        // One worker per thread means its internal state and counters need no locking.
        AlignmentPairwise *worker = pairwise_workers[omp_get_thread_num()];
        for (int64_t j = i + 1; j < n; j++) {
            const size_t index = static_cast<size_t>(i * n + j);
            // Both values enter with what the matrices hold and are passed on by reference or as
            // the starting distance. The variance slot is overwritten below once the result is
            // known.
            double d2 = variances[index];
            double d = distances[index];
            try {
                d = over_partitions ? computeDist(static_cast<int>(i), static_cast<int>(j), d, d2)
                                    : worker->recomputeDist(static_cast<int>(i), static_cast<int>(j), d, d2);
            } catch (const std::string &message) {
                // Exceptions never leave the parallel loop: the first one is reported after it.
#pragma omp critical(distance_failure)
                if (i < failed_row || (i == failed_row && j < failed_column)) {
                    failed_row = i;
                    failed_column = j;
                    failure = message + " between sequences " + aln->getSeqName(static_cast<int>(i)) + " and " +
                              aln->getSeqName(static_cast<int>(j));
                }
            }
            distances[index] = d;
            variances[index] = distance_variance(variance_type, d, d2);
        }
        // Counts the pairs of the finished row, failed ones included, so that the rows add up to
        // the n * (n - 1) / 2 announced to initProgress().
        trackProgress(static_cast<double>(n - i - 1));
    }
    doneProgress();
    if (!failure.empty()) {
        // The workers are released before the error is raised, since the normal release further
        // down comes after this point.
        doneComputingDistances();
        outError(failure);
    }
    mirror_upper_triangle(distances, static_cast<size_t>(n));
    mirror_upper_triangle(variances, static_cast<size_t>(n));
    // Mirroring has just zeroed this diagonal too; variances go back to one there, matching the
    // unit variances of a fresh matrix.
    for (int64_t i = 0; i < n; i++)
        variances[i * n + i] = 1.0;
    double longest = 0.0;
    for (int64_t i = 0; i < n * n; i++)
        longest = std::max(longest, distances[i]);
    doneComputingDistances();
    if (verbose_mode > VB_MIN)
        std::cout << omp_get_wtime() - begin << "s "
                  << "Longest distance was " << longest << std::endl;
    std::cout.precision(saved_precision);
    return longest;
}

// Fast route for the time before a model exists: it compares byte rows of the varying columns
// instead of optimising a likelihood per pair. Only pairs still at zero are computed. Once a model
// and rates are present it hands over to the likelihood version.
double PhyloTree::computeDist_Experimental(double *distances, double *variances) {
    if (model_factory && site_rate)
        return computeDist(distances, variances);
    const double begin = omp_get_wtime();
    const bool verbose = verbose_mode > VB_MIN;
    const int64_t n = aln->getNSeq();
    const int variance_type = likelihoodSettings().ls_variance;
    const bool observed = likelihoodSettings().compute_obs_dist;

    // Is there a pair still to compute (an off-diagonal zero)?
    if (verbose)
        std::cout << omp_get_wtime() - begin << "s "
                  << "Checking if distances already calculated..." << std::endl;
    // One slot per row, each written by the single thread that handles the row, so the maximum
    // needs no lock.
    std::vector<double> row_max(static_cast<size_t>(n), 0.0);
    bool work_needed = false;
#pragma omp parallel for schedule(static) reduction(|| : work_needed)
    for (int64_t i = 0; i < n; i++) {
        double largest = 0.0;
        for (int64_t j = 0; j < n; j++) {
            const double d = distances[i * n + j];
            if (i != j && d == 0.0)
                work_needed = true;
            largest = std::max(largest, d);
        }
        row_max[static_cast<size_t>(i)] = largest;
    }
    // With every off-diagonal entry already non-zero, both matrices are left exactly as they came,
    // variances included.
    if (!work_needed) {
        if (verbose)
            std::cout << omp_get_wtime() - begin << "s "
                      << "No work to do" << std::endl;
        return n > 0 ? *std::max_element(row_max.begin(), row_max.end()) : 0.0;
    }

    // A summary of the columns that tell sequences apart.
    if (verbose)
        std::cout << "Summarizing..." << std::endl;
    // Local to this call and freed on return; it is separate from the tree's summary member and
    // does not change what the accessors report.
    AlignmentSummary columns(aln, false, false);
    if (verbose)
        std::cout << "Summarizing found " << columns.kept_column_count
                  << " sites with variation (and non-zero frequency), and a state range of "
                  << (columns.max_state - columns.min_state + 1) << std::endl;
    const double denominator = static_cast<double>(columns.total_frequency) +
                               static_cast<double>(columns.total_nonconst_frequency) - aln->variant_site_count;
    if (verbose) {
        double kept = 0.0;
        for (int f : columns.kept_frequencies)
            kept += f;
        std::cout << "Maximum possible uncorrected length "
                  << (columns.total_nonconst_frequency ? kept / columns.total_nonconst_frequency : 0.0)
                  << " Denominator " << denominator << std::endl;
    }
    // At most 256 distinct states can be told apart in one byte. The range test comes first, so no
    // matrix is attempted for a wider range; if either test fails, the ordinary calculation takes
    // over.
    const bool matrix_built = columns.max_state - columns.min_state + 1 <= 256 &&
                              columns.constructSequenceMatrix(true);
    if (!matrix_built) {
        std::cout << "Falling back to stock distance calculation" << std::endl;
        double longest = computeDist(distances, variances);
        std::cout << "Done stock distance calculation" << std::endl;
        return longest;
    }
    if (verbose) {
        std::cout << "Constructing sequence-major matrix of states"
                  << " at " << columns.kept_column_count << " varying sites"
                  << " for " << n << " sequences" << std::endl;
        std::cout << "Determining distance matrix with unknown " << aln->STATE_UNKNOWN << std::endl;
    }

    // Observed or Jukes-Cantor distances of the pairs still at zero.
    const double s = aln->num_states;
    // For DNA, s = 4 and z = 4/3, the factor of the Jukes-Cantor formula d = -ln(1 - z * p) / z.
    const double z = s / (s - 1.0);
    const char unknown = static_cast<char>(aln->STATE_UNKNOWN);
    const size_t length = columns.kept_column_count;
    const int *frequencies = columns.kept_frequencies.data();
    initProgress(static_cast<double>(n) * (n - 1) / 2, "Calculating observed distances", "calculated", "distance");
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t i = 0; i < n; i++) {
        const char *row_i = columns.sequence_matrix + static_cast<size_t>(i) * length;
        double largest = 0.0;
        for (int64_t j = i + 1; j < n; j++) {
            const size_t index = static_cast<size_t>(i * n + j);
            // A non-zero entry supplied by the caller is kept. Identical sequences also read as
            // zero, so they are compared again and stay at zero.
            if (distances[index] == 0.0) {
                int unknown_frequency = 0;
                const char *row_j = columns.sequence_matrix + static_cast<size_t>(j) * length;
                const double h = hammingDistance(unknown, row_i, row_j, length, frequencies, unknown_frequency);
                double d = 0.0;
                // The second test keeps the divisor below positive; a pair with too few known
                // sites to compare keeps distance 0, as does a pair without differences.
                if (h > 0.0 && unknown_frequency < denominator) {
                    const double p = h / (denominator - unknown_frequency);
                    if (observed) {
                        d = p;
                    } else {
                        // With 4 states, p = 0.3 gives x = 0.6 and d = 0.51 * 0.75, about 0.38. At
                        // p = 0.75 or more x is no longer positive and the logarithm has no finite
                        // value, so the saturated distance stands in.
                        const double x = 1.0 - z * p;
                        d = x > 0.0 ? -std::log(x) / z : SATURATED_DISTANCE;
                    }
                }
                distances[index] = d;
            }
            // No second derivative on this path.
            variances[index] = distance_variance(variance_type, distances[index], -1.0);
            largest = std::max(largest, distances[index]);
        }
        row_max[static_cast<size_t>(i)] = std::max(largest, row_max[static_cast<size_t>(i)]);
        trackProgress(static_cast<double>(n - i - 1));
    }
    double longest = n > 0 ? *std::max_element(row_max.begin(), row_max.end()) : 0.0;
#pragma omp parallel for schedule(dynamic, 1)
    // Goes from the last row, which has nothing to copy, up to the first and longest. Each
    // iteration reads its own row right of the diagonal and writes its own column below it, so
    // threads never touch the same cell.
    for (int64_t r = 0; r < n; r++) {
        const int64_t i = n - 1 - r;
        distances[i * n + i] = 0.0;
        variances[i * n + i] = 1.0;
        for (int64_t j = i + 1; j < n; j++) {
            distances[j * n + i] = distances[i * n + j];
            variances[j * n + i] = variances[i * n + j];
        }
    }
    doneProgress();
    if (verbose)
        std::cout << "Longest distance was " << longest << std::endl;
    return longest;
}

// Chooses the name only and writes nothing. The .obsdist ending needs both the absence of a model
// and a request for observed distances; otherwise the name ends in .mldist.
void PhyloTree::decideDistanceFilePath(Params &run_params) {
    const std::string prefix = run_params.out_prefix ? run_params.out_prefix : "";
    distance_file_path = prefix + (!model_factory && run_params.compute_obs_dist ? ".obsdist" : ".mldist");
}

void PhyloTree::printDistanceFile() {
    if (!dist_matrix)
        outError("No distance matrix to write to " + distance_file_path);
    aln->printDist(distance_file_path.c_str(), dist_matrix);
    // Records the path after the write, so distance_file_written names a file that was actually
    // printed.
    distance_file_written = distance_file_path;
}

// Overwrites the whole matrix, unlike the experimental route, which keeps non-zero entries. The
// upper triangle is computed in parallel and mirrored afterwards.
double PhyloTree::computeObsDist(double *distances) {
    const int64_t n = aln->getNSeq();
    std::vector<double> row_max(static_cast<size_t>(n), 0.0);
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t i = 0; i < n; i++) {
        distances[i * n + i] = 0.0;
        for (int64_t j = i + 1; j < n; j++) {
            distances[i * n + j] = aln->computeObsDist(static_cast<int>(i), static_cast<int>(j));
            row_max[static_cast<size_t>(i)] = std::max(row_max[static_cast<size_t>(i)], distances[i * n + j]);
        }
    }
    mirror_upper_triangle(distances, static_cast<size_t>(n));
    return n > 0 ? *std::max_element(row_max.begin(), row_max.end()) : 0.0;
}

// Also switches the tree to the given parameters and alignment. A matrix allocated here belongs to
// the caller, who receives it through the reference.
double PhyloTree::computeObsDist(Params &run_params, Alignment *alignment, double *&distances) {
    params = &run_params;
    aln = alignment;
    const std::string prefix = run_params.out_prefix ? run_params.out_prefix : "";
    distance_file_path = prefix + ".obsdist";
    if (!distances) {
        const size_t n = alignment->getNSeq();
        distances = new double[n * n]();
    }
    return computeObsDist(distances);
}

// Shortens each distance to the shortest path through other sequences (Floyd-Warshall), so the
// triangle inequality holds afterwards. If i to j is 0.9 but i to k is 0.3 and k to j is 0.4, the
// entry becomes 0.7. The intermediate k must stay the outermost loop, or some longer paths would
// be missed. The cost grows with the cube of n.
double PhyloTree::correctDist(double *distances) {
    const size_t n = aln->getNSeq();
    for (size_t k = 0; k < n; k++)
        for (size_t i = 0; i < n; i++)
            for (size_t j = 0; j < n; j++) {
                const double through = distances[i * n + k] + distances[k * n + j];
                if (distances[i * n + j] > through)
                    distances[i * n + j] = through;
            }
    double longest = 0.0;
    for (size_t i = 0; i < n * n; i++)
        longest = std::max(longest, distances[i]);
    return longest;
}

// A non-positive alpha means equal rates and the logarithmic formula; a positive one uses the
// gamma form. With 4 states and dist 0.3, x is 0.6: the first gives about 0.38, alpha = 1 gives (1
// / 0.6 - 1) * 0.75 = 0.5. When x is not positive, dist goes on uncorrected.
double PhyloTree::JukesCantorCorrection(double dist, double alpha) {
    const double s = aln->num_states;
    const double z = s / (s - 1.0);
    const double x = 1.0 - z * dist;
    if (x > 0.0)
        dist = alpha <= 0.0 ? -std::log(x) / z : alpha * (std::pow(x, -1.0 / alpha) - 1.0) / z;
    if (aln->seq_type == PML::SEQ_POMO)
        dist *= static_cast<double>(aln->pomo_virtual_pop_size) * aln->pomo_virtual_pop_size;
    // The lower bound applies last, so identical sequences also get a positive length whenever the
    // minimum is positive.
    return std::max(dist, likelihoodSettings().min_branch_length);
}

// ---------------------------------------------------------------- the distance start tree

void PhyloTree::computeBioNJ(Params &run_params) {
    const std::string prefix = run_params.out_prefix ? run_params.out_prefix : "";
    const std::string tree_file = prefix + ".bionj";
    const bool user_file = run_params.dist_file != nullptr;
    // A matrix read from the user's file keeps that file as the one to build from.
    if (!user_file)
        decideDistanceFilePath(run_params);
    const std::string builder_name = run_params.start_tree_subtype_name.empty()
                                         ? StartTree::Factory::getNameOfDefaultTreeBuilder()
                                         : run_params.start_tree_subtype_name;
    StartTree::BuilderInterface *builder = StartTree::Factory::getTreeBuilderByName(builder_name);
    if (!builder)
        outError("Unknown distance tree builder " + builder_name);
    const bool verbose = verbose_mode > VB_MIN;
    // The names are collected in sequence order because row i of the matrix belongs to sequence i.
    std::vector<std::string> names;
    for (int i = 0; i < aln->getNSeq(); i++)
        names.push_back(aln->getSeqName(i));

    bool built_in_memory = false;
    // Two active levels let a parallel region inside the builder have its own threads although it
    // runs within the two-thread region below. The old limit is put back afterwards.
    const int saved_levels = omp_get_max_active_levels();
    omp_set_max_active_levels(2);
#pragma omp parallel num_threads(2)
    {
        const int thread = omp_get_thread_num();
        // Writing the file and building the tree run side by side. A matrix that came from the
        // user's file is not written out again.
        if (thread == 0 && !user_file && dist_matrix) {
            const double begin = omp_get_wtime();
            printDistanceFile();
            if (verbose) {
#pragma omp critical(io)
                std::cout << "Time taken to write distance file: " << omp_get_wtime() - begin << " seconds "
                          << std::endl;
            }
        } else if (thread == 1 && dist_matrix) {
            const double begin = omp_get_wtime();
            // Only thread 1 sets this flag, and it is read by others only after the barrier ending
            // the region. If OpenMP grants a single thread, this branch never runs and the flag
            // stays false.
            built_in_memory = builder->constructTreeInMemory(names, dist_matrix, tree_file);
            if (built_in_memory && verbose) {
#pragma omp critical(io)
                std::cout << "Computing " << builder->getName() << " tree"
                          << " (from in-memory) distance matrix took " << omp_get_wtime() - begin << " sec."
                          << std::endl;
            }
        }
    }
    omp_set_max_active_levels(saved_levels);

    // Falls back to the distance file when the tree was not built in memory. This must follow the
    // parallel region, because only then is the file thread 0 writes complete.
    if (!built_in_memory) {
        const double begin = omp_get_wtime();
        if (!builder->constructTree(distance_file_path, tree_file))
            outError("Could not build the " + builder->getName() + " tree from distance file " + distance_file_path);
        if (verbose)
            std::cout << "Constructing " << builder->getName() << " tree"
                      << " (from distance file " << distance_file_path << ") took " << omp_get_wtime() - begin
                      << " sec." << std::endl;
    }
    // Both values are taken before the tree file is read, since loading replaces the current tree
    // and may change whether it counts as rooted.
    const bool had_root = root != nullptr;
    const bool was_rooted = rooted;
    const double begin = omp_get_wtime();
    {
        // the builder wrote the alignment's names, however long
        ProgramMadeText own_text;
        readTreeFile(tree_file);
    }
    // a tree written with two children at the top reads as rooted: an unrooted run keeps its
    // tree unrooted, as its likelihood storage and its model expect
    stayUnrootedUnderModel(was_rooted);
    if (verbose)
        std::cout << "Loading tree (from file " << tree_file << ") took " << omp_get_wtime() - begin << " sec."
                  << std::endl;
    // A tree that was there before may have likelihood storage tied to its old nodes, so it is set
    // up anew for the loaded one; on a first load this step is skipped.
    if (had_root)
        initializeAllPartialLh();
}
