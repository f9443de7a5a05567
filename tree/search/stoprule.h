// When the tree search ends: the iteration counter, the iterations at which the best tree
// improved, and five kinds of rule (fixed iterations, prediction of the next improvement,
// unsuccessful iterations, Coravel convergence, wall-clock limit).
#ifndef MORVANE_TREE_STOPRULE_H
#define MORVANE_TREE_STOPRULE_H

#include <vector>

#include "utils/checkpoint.h"
#include "utils/params.h"

// Log-gamma by the Stirling series that the prediction of the stop rule is defined with.
double stop_rule_log_gamma(double x);

class StopRule : public CheckpointFactory {
public:
    StopRule();
    ~StopRule() override;

    // Copies the rule kind and its settings; restarts the wall clock. The counter, the
    // improvements, the prediction and the stop flag stay.
    void initialize(Params &params);
    bool meetStopCondition(int cur_iteration, double cur_correlation);
    // Records an improvement of the best score at this iteration; the prediction rule then
    // predicts anew.
    void addImprovedIteration(int iteration);
    // Seconds the search is estimated still to need.
    double getRemainingTime(int cur_iteration);
    // The next iterations of the Coravel split-summary check and correlation check.
    void getCoravelCountCheck(int &half_check, int &full_check);
    // The Coravel check step for this many processes: the step, doubled while twice it is
    // below the number of processes.
    static int coravelCheckStep(int step, int processes);
    // Point estimate of the end of improvements (0 with fewer than 4 of them) and, through
    // upper_time, its upper confidence bound.
    double predict(double &upper_time);
    void saveCheckpoint() override;
    void restoreCheckpoint() override;

    int curIteration;
    int stop_condition;
    double predict_confidence;
    int min_iteration;
    int max_iteration;
    int predicted_iteration;
    int unsuccess_iteration;
    double min_correlation;
    int step_iteration;
    double max_run_time;
    double start_real_time;
    bool should_stop;
    // Iterations of improvement, latest first.
    std::vector<double> time_vec;

private:
    // The iteration of the latest improvement, 0 before the first.
    int lastImprovedIteration() const;
    // Whether curIteration came from a checkpoint (checked against the limit when the
    // settings are taken).
    bool restored_iteration = false;
    // The warning about a prediction without a solution is given once.
    bool singular_warned = false;
};

#endif
