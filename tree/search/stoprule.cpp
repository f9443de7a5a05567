/*
 * Decides when the tree search ends and estimates how long it still needs. Improvements are
 * recorded newest first in time_vec, which the unsuccessful-iteration, correlation and prediction
 * rules all read through its first element or as a whole. Under the prediction rule each new
 * improvement recomputes predicted_iteration, which the stop test and the time estimate then use.
 * A checkpoint is restored before initialize, because initialize checks the restored counter
 * against the iteration limit.
 */
#include "tree/search/stoprule.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "utils/eigendecomposition.h"
#include "utils/mpihelper.h"
#include "utils/stats.h"
#include "utils/tools.h"

double stop_rule_log_gamma(double x) { return ln_gamma(x); }

namespace {

// The inverse of the n x n matrix by the LU decomposition of the eigen solver. False when a
// row holds no non-zero entry: the matrix has no inverse and inv is left as it was.
bool invert_matrix(std::vector<std::vector<double>> &a, std::vector<std::vector<double>> &inv) {
    int n = static_cast<int>(a.size());
    for (auto &row : a) {
        double largest = 0.0;
        for (double v : row)
            largest = std::max(largest, std::fabs(v));
        if (largest == 0.0)
            return false;
    }
    inv.assign(n, std::vector<double>(n, 0.0));
    // The solver takes arrays of row pointers, so these point straight into the vectors' own
    // storage; neither matrix may be resized while they are in use.
    std::vector<double *> rows(n), inv_rows(n);
    for (int i = 0; i < n; i++) {
        rows[i] = a[i].data();
        inv_rows[i] = inv[i].data();
    }
    EigenDecomposition solver;
    solver.luinverse(rows.data(), inv_rows.data(), n);
    return true;
}

} // namespace

StopRule::StopRule()
    : curIteration(0), stop_condition(0), predict_confidence(0.95), min_iteration(0), max_iteration(0),
      predicted_iteration(0), unsuccess_iteration(100), min_correlation(0.99), step_iteration(100),
      max_run_time(-1.0), start_real_time(omp_get_wtime()), should_stop(false) {}

StopRule::~StopRule() = default;

void StopRule::initialize(Params &params) {
    stop_condition = params.stop_condition;
    predict_confidence = params.stop_confidence;
    min_iteration = params.min_iterations;
    max_iteration = params.max_iterations;
    min_correlation = params.min_correlation;
    unsuccess_iteration = params.unsuccess_iteration;
    step_iteration = params.step_iterations;
    // The setting is in minutes while omp_get_wtime counts seconds: 0.5 becomes 30.
    max_run_time = params.maxtime * 60.0;
    start_real_time = omp_get_wtime();
    // A run stops once it is past its last iteration, so a later restored count is not of
    // this run's search.
    if (restored_iteration && max_iteration > 0 && curIteration > max_iteration + 1 && getCheckpoint()) {
        getCheckpoint()->startStruct("StopRule");
        // With max_iteration 100 a restored count of 101 is accepted and 102 is reported.
        getCheckpoint()->invalidValue("curIteration", "an integer from 0 to " + std::to_string(max_iteration + 1));
    }
}

int StopRule::lastImprovedIteration() const { return time_vec.empty() ? 0 : static_cast<int>(time_vec[0]); }

bool StopRule::meetStopCondition(int cur_iteration, double cur_correlation) {
    // The flag overrides every rule, including an unknown one that would otherwise never stop.
    if (should_stop)
        return true;
    int last = lastImprovedIteration();
    switch (stop_condition) {
    case STOP_FIXED_ITERATIONS:
        return cur_iteration >= min_iteration;
    case STOP_BY_PREDICTION:
        // Zero means no prediction yet, so the minimum alone decides.
        if (predicted_iteration == 0)
            return cur_iteration > min_iteration;
        return cur_iteration > predicted_iteration;
    case STOP_UNSUCCESSFUL_ITERATIONS:
        // The window restarts with each improvement: last 40 and a window of 100 let iteration 140
        // go on and stop at 141.
        return cur_iteration > last + unsuccess_iteration;
    case STOP_BOOTSTRAP_CORRELATION:
        // Convergence alone is not enough; the tree must also have gone a full window without
        // improving. Otherwise only the iteration limit ends the search.
        if (cur_correlation >= min_correlation && cur_iteration > last + unsuccess_iteration)
            return true;
        return cur_iteration > max_iteration;
    case STOP_WALL_TIME:
        return omp_get_wtime() - start_real_time >= max_run_time;
    default:
        return false;
    }
}

void StopRule::addImprovedIteration(int iteration) {
    // Inserting at the front keeps the newest first, the order that lastImprovedIteration and
    // predict depend on.
    time_vec.insert(time_vec.begin(), static_cast<double>(iteration));
    if (stop_condition != STOP_BY_PREDICTION)
        return;
    double upper = 0.0;
    // Without a new prediction the earlier predicted_iteration stays in force.
    if (predict(upper) == 0.0)
        return;
    // bounded in floating point first: a far bound does not fit an integer
    double bounded = std::min(static_cast<double>(max_iteration), std::trunc(upper));
    // The minimum is applied last and wins over the maximum. With limits 50 and 200, an upper
    // bound of 320.7 gives 200 and one of 30.2 gives 50.
    predicted_iteration = static_cast<int>(std::max(static_cast<double>(min_iteration), bounded));
}

// Optimal linear estimation of an endpoint: the estimate is a weighted sum of the improvement
// iterations, with weights from the inverse of a matrix of gamma quotients. upper_time is written
// only on success.
double StopRule::predict(double &upper_time) {
    int k = static_cast<int>(time_vec.size());
    if (k < 4)
        return 0.0;
    const std::vector<double> &t = time_vec;
    double mu = 0.0;
    // The first entry is skipped because its distance to itself is zero, the last because its
    // logarithm would be zero. For 100, 60, 40, 20 the sum is log(80/40) + log(80/60), about
    // 0.981, and mu about 0.327.
    for (int i = 1; i < k - 1; i++)
        mu += std::log((t[0] - t[k - 1]) / (t[0] - t[i]));
    mu /= (k - 1);

    // The matrix is symmetric, so the lower half fills both. Gamma quotients are formed as
    // differences of logarithms, since the gamma values themselves soon overflow.
    std::vector<std::vector<double>> lmat(k, std::vector<double>(k));
    for (int i = 0; i < k; i++)
        for (int j = 0; j <= i; j++)
            lmat[i][j] = lmat[j][i] =
                std::exp(stop_rule_log_gamma(2 * mu + i + 1) + stop_rule_log_gamma(mu + j + 1) -
                         stop_rule_log_gamma(mu + i + 1) - stop_rule_log_gamma(j + 1));
    std::vector<std::vector<double>> inv;
    bool inverted = invert_matrix(lmat, inv);
    double total = 0.0;
    std::vector<double> row_sums(k, 0.0);
    if (inverted)
        for (int i = 0; i < k; i++) {
            for (int j = 0; j < k; j++)
                row_sums[i] += inv[i][j];
            total += row_sums[i];
        }
    // Dividing each row sum by the total makes the weights add up to one. After a failed inversion
    // the estimate stays 0 and is rejected below.
    double estimate = 0.0;
    for (int i = 0; inverted && i < k; i++)
        estimate += row_sums[i] / total * t[i];
    double alpha = 1.0 - predict_confidence;
    // Continuing the example with confidence 0.95: the power is about 1.099, so the bound is 100 +
    // 80 / 0.099, about 907.
    double upper = t[0] + (t[0] - t[k - 1]) / (std::pow(-std::log(alpha) / k, -mu) - 1.0);
    // A singular matrix, or one whose weights overflow, gives no prediction: the search runs
    // on under the other bounds of the rule.
    if (!inverted || !std::isfinite(estimate) || !std::isfinite(upper) || estimate == 0.0) {
        if (!singular_warned)
            outWarning("The stop rule cannot predict the end of improvements from the " + std::to_string(k) +
                       " improvements so far (singular matrix); the search goes on");
        singular_warned = true;
        return 0.0;
    }
    upper_time = upper;
    return estimate;
}

// Multiplies the iterations left to the rule's target by the mean time per iteration so far; the
// wall-time rule needs no such estimate.
double StopRule::getRemainingTime(int cur_iteration) {
    double elapsed = omp_get_wtime() - start_real_time;
    int last = lastImprovedIteration();
    int target;
    switch (stop_condition) {
    case STOP_FIXED_ITERATIONS:
        target = min_iteration;
        break;
    case STOP_BY_PREDICTION:
        target = predicted_iteration == 0 ? min_iteration : predicted_iteration;
        break;
    case STOP_UNSUCCESSFUL_ITERATIONS:
        target = last + unsuccess_iteration;
        break;
    case STOP_BOOTSTRAP_CORRELATION: {
        // Rounds up to a multiple of the step, where the next full check falls: with step 100,
        // iteration 101 gives 200 and 100 stays 100.
        int step_multiple = ((cur_iteration + step_iteration - 1) / step_iteration) * step_iteration;
        target = std::max(step_multiple, last + unsuccess_iteration);
        break;
    }
    case STOP_WALL_TIME:
        // Turns negative once the limit has passed.
        return max_run_time - elapsed;
    default:
        return 0.0;
    }
    // The current iteration counts as unfinished, hence the minus one: target 150 at iteration 51
    // after 100 seconds gives 99 * 100 / 50 = 198 seconds.
    return (target - cur_iteration) * elapsed / (cur_iteration - 1);
}

// Step 100 with 450 processes becomes 200, then 400, and stops as 800 is not below 450. The step
// must be positive, or doubling would never end the loop.
int StopRule::coravelCheckStep(int step, int processes) {
    while (2 * step < processes)
        step *= 2;
    return step;
}

void StopRule::getCoravelCountCheck(int &half_check, int &full_check) {
    int step = coravelCheckStep(step_iteration, MPIHelper::getInstance().getNumProcesses());
    int half = step / 2;
    // Both results lie strictly after curIteration, even when it is itself a multiple: at 100 with
    // step 100 they are 150 and 200. The step must be at least 2 so that half is not zero.
    half_check = half * (curIteration / half + 1);
    full_check = step * (curIteration / step + 1);
}

void StopRule::saveCheckpoint() {
    Checkpoint *checkpoint = getCheckpoint();
    ASSERT(checkpoint);
    checkpoint->startStruct("StopRule");
    checkpoint->put("curIteration", curIteration);
    std::ostringstream start;
    // Seventeen significant digits let a double be read back exactly.
    start.precision(17);
    start << start_real_time;
    checkpoint->put("start_real_time", start.str());
    checkpoint->putVector("time_vec", time_vec);
    checkpoint->endStruct();
    CheckpointFactory::saveCheckpoint();
}

void StopRule::restoreCheckpoint() {
    CheckpointFactory::restoreCheckpoint();
    Checkpoint *checkpoint = getCheckpoint();
    ASSERT(checkpoint);
    checkpoint->startStruct("StopRule");
    // the iteration limit is known only once the settings are taken (initialize checks it)
    const int last = std::numeric_limits<int>::max();
    // The same upper limit bounds time_vec below, so lastImprovedIteration can convert its entries
    // to int without overflow.
    restored_iteration = checkpoint->getChecked("curIteration", curIteration, 0, last);
    checkpoint->getChecked("start_real_time", start_real_time, std::numeric_limits<double>::lowest(),
                           std::numeric_limits<double>::max());
    // the iterations that improved the tree
    checkpoint->getVectorChecked("time_vec", time_vec, 0.0, last);
    checkpoint->endStruct();
}
