// When the search stops: the five rule kinds, the prediction of the end of improvements
// against a plain evaluation of its formulas, the remaining-time estimate, the Coravel check
// iterations and the checkpoint round trip.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tree/search/stoprule.h"
#include "utils/checkpoint.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

StopRule make_rule(int kind, int min_iteration, int max_iteration, int nstop, double maxtime_minutes = 1000000,
                   double confidence = 0.95) {
    Params params;
    params.setDefaults();
    params.stop_condition = kind;
    params.min_iterations = min_iteration;
    params.max_iterations = max_iteration;
    params.unsuccess_iteration = nstop;
    params.maxtime = maxtime_minutes;
    params.stop_confidence = confidence;
    params.min_correlation = 0.99;
    params.step_iterations = 100;
    StopRule rule;
    rule.initialize(params);
    return rule;
}

// The prediction's formulas, evaluated plainly: log-gamma of the C library and an inverse by
// Gauss-Jordan elimination with full pivoting.
struct PlainPrediction {
    double mu, estimate, upper;
};

// Expects the iterations newest first, as time_vec keeps them, with t[0] larger than the other
// entries; an equal one in the middle would make the fraction below divide by zero.
PlainPrediction plain_prediction(const std::vector<double> &t, double confidence) {
    int k = static_cast<int>(t.size());
    double mu = 0;
    // The newest and the oldest entry are left out: the newest would divide by zero and the oldest
    // would add log(1) = 0. For 50, 40, 20, 10 the sum is log(40/10) + log(40/30) = 1.674, and
    // divided by 3 it gives mu = 0.558.
    for (int i = 1; i < k - 1; i++)
        mu += std::log((t[0] - t[k - 1]) / (t[0] - t[i]));
    mu /= k - 1;
    std::vector<std::vector<double>> a(k, std::vector<double>(2 * k, 0.0));
    for (int i = 0; i < k; i++) {
        for (int j = 0; j < k; j++) {
            // The formula depends on which index is larger, so ordering them makes the matrix
            // symmetric. At i = j = 0 it reduces to gamma(2 mu + 1).
            int hi = std::max(i, j), lo = std::min(i, j);
            a[i][j] = std::exp(std::lgamma(2 * mu + hi + 1) + std::lgamma(mu + lo + 1) - std::lgamma(mu + hi + 1) -
                               std::lgamma(lo + 1.0));
        }
        // The right half starts as the identity and receives the same row operations, so it ends
        // as the inverse.
        a[i][k + i] = 1;
    }
    // Column swaps reorder the unknowns; this remembers which original unknown each position
    // stands for.
    std::vector<int> column(k);
    for (int j = 0; j < k; j++)
        column[j] = j;
    for (int p = 0; p < k; p++) {
        int br = p, bc = p;
        for (int r = p; r < k; r++)
            for (int c = p; c < k; c++)
                if (std::fabs(a[r][c]) > std::fabs(a[br][bc]))
                    br = r, bc = c;
        std::swap(a[p], a[br]);
        if (bc != p) {
            for (int r = 0; r < k; r++)
                std::swap(a[r][p], a[r][bc]);
            std::swap(column[p], column[bc]);
        }
        // A copy is needed: the loop below turns a[p][p] into 1, and the entries after it would
        // then be divided by 1 instead of the pivot.
        double pivot = a[p][p];
        for (double &v : a[p])
            v /= pivot;
        for (int r = 0; r < k; r++)
            if (r != p) {
                double f = a[r][p];
                for (int c = 0; c < 2 * k; c++)
                    a[r][c] -= f * a[p][c];
            }
    }
    // rows of the right half belong to the permuted unknowns
    std::vector<std::vector<double>> inv(k, std::vector<double>(k));
    for (int p = 0; p < k; p++)
        for (int c = 0; c < k; c++)
            inv[column[p]][c] = a[p][k + c];
    double total = 0;
    std::vector<double> row(k, 0.0);
    for (int i = 0; i < k; i++) {
        for (int j = 0; j < k; j++)
            row[i] += inv[i][j];
        total += row[i];
    }
    double estimate = 0;
    // The weights sum to 1, but some can be negative, which is how the estimate can lie beyond the
    // newest entry: 72.75 for a history ending at 50.
    for (int i = 0; i < k; i++)
        estimate += row[i] / total * t[i];
    // With four entries and confidence 0.95 the base is 2.996 / 4 = 0.749 and its power 1.17506,
    // so the bound is 50 + 40 / 0.17506 = 278.49. A base of 1 or more would leave no positive
    // denominator.
    double upper = t[0] + (t[0] - t[k - 1]) / (std::pow(-std::log(1 - confidence) / k, -mu) - 1);
    return {mu, estimate, upper};
}

TEST(StopRuleTest, LogGammaSeriesFollowsTheGammaFunction) {
    for (double x : {0.3, 1.0, 1.5, 2.0, 3.7, 6.999, 7.0, 12.25, 50.0, 300.5}) {
        double reference = std::lgamma(x);
        // The tolerance never falls below 1e-9, since the logarithm is 0 at x = 1 and x = 2, where
        // a purely relative one would demand exact equality.
        EXPECT_NEAR(stop_rule_log_gamma(x), reference, 1e-9 * std::max(1.0, std::fabs(reference))) << x;
    }
}

TEST(StopRuleTest, EachKindStopsWhereItsRuleSays) {
    struct Case {
        const char *name;
        int kind, min_iteration, max_iteration, nstop;
        std::vector<int> improvements; // in the order found
        double correlation;
        int last_running; // the rule holds from the next iteration on
    };
    // With nstop 100 a last improvement at 40 allows 140. Coravel needs the correlation and 100
    // iterations after 200, or else runs to the maximum. A prediction needs four improvements,
    // falls back to the minimum of 77 without them, and is clamped between minimum and maximum.
    // The fixed kind already stops at its number, so 4 is the last to run for 5.
    std::vector<Case> cases = {
        {"unsuccessful after 1, 5, 40", 2, 0, 1000, 100, {1, 5, 40}, 0, 140},
        {"unsuccessful, no improvement", 2, 0, 1000, 100, {}, 0, 100},
        {"fixed -n 5", 0, 5, 1000, 100, {3}, 0, 4},
        {"Coravel converged", 3, 100, 1000, 100, {50, 200}, 0.995, 300},
        {"Coravel not converged", 3, 100, 1000, 100, {50, 200}, 0.98, 1000},
        {"prediction with three improvements", 1, 77, 1000, 100, {10, 20, 40}, 0, 77},
        {"prediction made", 1, 0, 1000, 100, {10, 20, 40, 50}, 0, 278},
        {"prediction above the maximum", 1, 0, 200, 100, {10, 20, 40, 50}, 0, 200},
        {"prediction below the minimum", 1, 300, 1000, 100, {10, 20, 40, 50}, 0, 300},
        {"unknown kind", 7, 0, 10, 1, {}, 0, 100000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StopRule rule = make_rule(c.kind, c.min_iteration, c.max_iteration, c.nstop);
        for (int i : c.improvements)
            rule.addImprovedIteration(i);
        for (int i = std::max(1, c.last_running - 3); i <= c.last_running; i++)
            EXPECT_FALSE(rule.meetStopCondition(i, c.correlation)) << i;
        // Kind 7 has no stopping point, so the boundary check is skipped for it and 100000 is
        // merely a high iteration that still runs.
        EXPECT_TRUE(c.kind == 7 || rule.meetStopCondition(c.last_running + 1, c.correlation));
        rule.should_stop = true;
        EXPECT_TRUE(rule.meetStopCondition(1, 0));
    }
}

TEST(StopRuleTest, PredictionFollowsItsFormulas) {
    StopRule rule = make_rule(1, 0, 1000, 100);
    for (int i : {10, 20, 40, 50})
        rule.addImprovedIteration(i);
    ASSERT_EQ(rule.time_vec, (std::vector<double>{50, 40, 20, 10}));
    double upper = -1;
    double estimate = rule.predict(upper);
    PlainPrediction plain = plain_prediction(rule.time_vec, 0.95);
    EXPECT_NEAR(plain.mu, 0.5580, 5e-5);
    EXPECT_NEAR(estimate, 72.75, 5e-3);
    EXPECT_NEAR(upper, 278.49, 5e-3);
    EXPECT_NEAR(estimate, plain.estimate, 1e-8 * plain.estimate);
    EXPECT_NEAR(upper, plain.upper, 1e-12 * plain.upper);
    // The bound is truncated, not rounded up: 278.49 gives 278.
    EXPECT_EQ(rule.predicted_iteration, 278);

    // longer histories and another confidence
    StopRule longer = make_rule(1, 0, 100000, 100, 1000000, 0.8);
    for (int i : {2, 3, 7, 12, 30, 31, 58, 90, 140})
        longer.addImprovedIteration(i);
    double longer_upper = 0;
    double longer_estimate = longer.predict(longer_upper);
    PlainPrediction longer_plain = plain_prediction(longer.time_vec, 0.8);
    EXPECT_NEAR(longer_estimate, longer_plain.estimate, 1e-8 * std::fabs(longer_plain.estimate));
    EXPECT_NEAR(longer_upper, longer_plain.upper, 1e-12 * longer_plain.upper);
    EXPECT_EQ(longer.predicted_iteration, static_cast<int>(longer_plain.upper));

    // fewer than four improvements: no estimate, the bound untouched
    StopRule short_history = make_rule(1, 0, 1000, 100);
    for (int i : {10, 20, 40})
        short_history.addImprovedIteration(i);
    double untouched = 12345;
    EXPECT_EQ(short_history.predict(untouched), 0.0);
    EXPECT_EQ(untouched, 12345);
    EXPECT_EQ(short_history.predicted_iteration, 0);
}

TEST(StopRuleTest, SingularPredictionWarnsOnceAndTheSearchGoesOn) {
    // two improvements recorded at the same latest iteration leave the matrix without an inverse
    StopRule rule = make_rule(1, 60, 1000, 100);
    // Results go into locals and are checked after the capture ends, because gtest prints failures
    // to standard output, where the capture would swallow them.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The fourth entry equals the third, so t[0] - t[1] is 0 and mu is not finite.
    for (int i : {10, 20, 40, 40})
        rule.addImprovedIteration(i);
    int after_first = rule.predicted_iteration;
    // Without a prediction the minimum of 60 decides: iteration 60 still runs and 61 stops.
    bool stop60 = rule.meetStopCondition(60, 0), stop61 = rule.meetStopCondition(61, 0);
    // With 55 as the newest entry the two 40s do no harm, as only differences from the newest are
    // divisors; the bound comes to about 177. A second 55 makes such a difference zero again.
    rule.addImprovedIteration(55);
    int after_valid = rule.predicted_iteration;
    rule.addImprovedIteration(55);
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(after_first, 0);
    EXPECT_FALSE(stop60);
    EXPECT_TRUE(stop61);
    // a singular history after a valid one keeps the last prediction
    EXPECT_GT(after_valid, 60);
    EXPECT_EQ(rule.predicted_iteration, after_valid);
    size_t first = out.find("WARNING: ");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("WARNING: ", first + 1), std::string::npos) << out;
    EXPECT_NE(out.find("singular"), std::string::npos) << out;
    // a later history with an inverse predicts again
    rule.addImprovedIteration(70);
    PlainPrediction plain = plain_prediction(rule.time_vec, 0.95);
    EXPECT_EQ(rule.predicted_iteration, std::max(60, std::min(1000, static_cast<int>(plain.upper))));
    EXPECT_GT(rule.predicted_iteration, 0);
}

TEST(StopRuleTest, RemainingTimeScalesTheElapsedTimeToTheTarget) {
    struct Case {
        int kind, min_iteration, nstop;
        std::vector<int> improvements;
        int iteration;
        int target;
    };
    std::vector<Case> cases = {
        {0, 500, 100, {}, 21, 500},
        {1, 300, 100, {10}, 21, 300},
        {1, 0, 100, {10, 20, 40, 50}, 61, 278},
        {2, 0, 100, {5, 40}, 41, 140},
        {3, 0, 100, {30}, 250, 300},  // the next multiple of the step
        {3, 0, 100, {350}, 351, 450}, // the unsuccessful bound
        {3, 0, 100, {10}, 200, 200},  // an iteration on a multiple of the step
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        StopRule rule = make_rule(c.kind, c.min_iteration, 1000, c.nstop);
        for (int i : c.improvements)
            rule.addImprovedIteration(i);
        // the elapsed time is dominated by a start set an hour back
        rule.start_real_time = omp_get_wtime() - 3600;
        // An iteration is taken to cost the elapsed time over the finished iterations, one less
        // than the current number. For kind 0 at 21 that is 3600 / 20 = 180 seconds, times 479
        // left, or 86220.
        double expected = (c.target - c.iteration) * 3600.0 / (c.iteration - 1);
        // The relative part absorbs the moments that pass after the start was set; the 1e-9
        // matters when target and iteration are equal and the expected time is 0.
        EXPECT_NEAR(rule.getRemainingTime(c.iteration), expected, 1e-3 * std::fabs(expected) + 1e-9);
    }
    StopRule timed = make_rule(4, 0, 1000, 100, 90);
    timed.start_real_time = omp_get_wtime() - 3600;
    // Kind 4 does not scale by iterations: 90 minutes are 5400 seconds, less the 3600 elapsed.
    EXPECT_NEAR(timed.getRemainingTime(30), 1800, 1.0);
}

TEST(StopRuleTest, CoravelChecksComeAtTheNextMultiples) {
    StopRule rule = make_rule(3, 100, 1000, 100);
    int half = 0, full = 0;
    rule.curIteration = 0;
    rule.getCoravelCountCheck(half, full);
    EXPECT_EQ(half, 50);
    EXPECT_EQ(full, 100);
    rule.curIteration = 250;
    rule.getCoravelCountCheck(half, full);
    EXPECT_EQ(half, 300);
    EXPECT_EQ(full, 300);
    rule.curIteration = 299;
    rule.getCoravelCountCheck(half, full);
    EXPECT_EQ(half, 300);
    EXPECT_EQ(full, 300);
    // many processes: the step grows until twice it reaches their number
    EXPECT_EQ(StopRule::coravelCheckStep(100, 1), 100);
    EXPECT_EQ(StopRule::coravelCheckStep(100, 200), 100);
    // The growth is by doubling: 2 * 100 is below 300, so the step becomes 200; for 401 even 2 *
    // 200 falls short, so it becomes 400.
    EXPECT_EQ(StopRule::coravelCheckStep(100, 300), 200);
    EXPECT_EQ(StopRule::coravelCheckStep(100, 401), 400);
}

TEST(StopRuleTest, CheckpointRoundTripAndAResumedWallClock) {
    StopRule rule = make_rule(4, 1000000, 1000, 100, 10);
    for (int i : {3, 17, 250})
        rule.addImprovedIteration(i);
    rule.curIteration = 300;
    // The fraction gives the exact comparison after the restore its point: the start time has to
    // be written with enough digits to read back as the same double.
    rule.start_real_time = omp_get_wtime() - 7200.123456789;
    Checkpoint checkpoint;
    rule.setCheckpoint(&checkpoint);
    rule.saveCheckpoint();
    EXPECT_EQ(checkpoint["StopRule!time_vec"], "250, 17, 3");
    EXPECT_EQ(checkpoint["StopRule!curIteration"], "300");

    StopRule restored;
    restored.setCheckpoint(&checkpoint);
    restored.restoreCheckpoint();
    EXPECT_EQ(restored.curIteration, 300);
    EXPECT_EQ(restored.start_real_time, rule.start_real_time);
    EXPECT_EQ(restored.time_vec, rule.time_vec);
    // restored two hours into a run limited to ten minutes: the limit counts from the resume
    EXPECT_TRUE(restored.meetStopCondition(300, 0) || restored.stop_condition != 4);
    Params params;
    params.setDefaults();
    params.stop_condition = 4;
    params.maxtime = 10;
    // Initializing after the restore restarts the clock: with the start still two hours back, a
    // limit of 600 seconds would stop the search at once. The restored progress has to survive
    // this call.
    restored.initialize(params);
    EXPECT_FALSE(restored.meetStopCondition(301, 0));
    EXPECT_EQ(restored.curIteration, 300);
    EXPECT_EQ(restored.time_vec, rule.time_vec);
    EXPECT_EQ(restored.max_run_time, 600);

    // missing keys leave the members as they were
    Checkpoint empty;
    StopRule untouched;
    untouched.curIteration = 5;
    untouched.time_vec = {4};
    untouched.setCheckpoint(&empty);
    untouched.restoreCheckpoint();
    EXPECT_EQ(untouched.curIteration, 5);
    EXPECT_EQ(untouched.time_vec, std::vector<double>{4});
}

TEST(StopRuleTest, InitializeCopiesTheSettingsAndKeepsTheProgress) {
    StopRule rule;
    EXPECT_EQ(rule.unsuccess_iteration, 100);
    EXPECT_EQ(rule.max_run_time, -1);
    // These four members hold progress rather than settings, and initialize must leave them alone
    // so that it can follow a restore.
    rule.curIteration = 42;
    rule.time_vec = {40, 2};
    rule.predicted_iteration = 77;
    rule.should_stop = true;
    Params params;
    params.setDefaults();
    params.stop_condition = 3;
    params.stop_confidence = 0.9;
    params.min_iterations = 11;
    params.max_iterations = 1234;
    params.min_correlation = 0.97;
    params.unsuccess_iteration = 55;
    params.step_iterations = 60;
    params.maxtime = 2.5;
    rule.initialize(params);
    EXPECT_EQ(rule.stop_condition, 3);
    EXPECT_EQ(rule.predict_confidence, 0.9);
    EXPECT_EQ(rule.min_iteration, 11);
    EXPECT_EQ(rule.max_iteration, 1234);
    EXPECT_EQ(rule.min_correlation, 0.97);
    EXPECT_EQ(rule.unsuccess_iteration, 55);
    EXPECT_EQ(rule.step_iteration, 60);
    EXPECT_EQ(rule.max_run_time, 150);
    EXPECT_EQ(rule.curIteration, 42);
    EXPECT_EQ(rule.time_vec, (std::vector<double>{40, 2}));
    EXPECT_EQ(rule.predicted_iteration, 77);
    EXPECT_TRUE(rule.should_stop);
}

} // namespace
