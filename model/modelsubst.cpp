/*
 * Gives the equal-rates model in closed form for n states, plus defaults that richer models
 * override. The transition probabilities and their derivatives come from one exponential, e =
 * exp(-t n / (n-1)), and do not read state_freq, so setStateFrequency changes the stored array but
 * not these results. Saving writes this class's struct before the base part; restoring takes the
 * base part first and ends with a decomposition, so that models holding eigenvectors follow the
 * restored values.
 */
#include "model/modelsubst.h"

#include <cmath>
#include <vector>

#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/tools.h"

ModelSubst::ModelSubst(int nstates)
    : num_states(nstates), name("JC"), full_name("JC (Jukes and Cantor, 1969)"), parameters_fixed(false),
      state_freq(new double[nstates]), freq_type(FREQ_EQUAL) {
    for (int i = 0; i < num_states; i++)
        state_freq[i] = 1.0 / num_states;
}

ModelSubst::~ModelSubst() { delete[] state_freq; }

bool ModelSubst::fixParameters(bool fixed) {
    bool was_fixed = parameters_fixed;
    parameters_fixed = fixed;
    return was_fixed;
}

// JC closed form: with e = exp(-t n / (n-1)), P(i, i) = (1 + (n-1) e) / n and P(i, j) = (1 - e) / n.
void ModelSubst::computeTransMatrix(double time, double *trans_matrix, int mixture, int selected_row) {
    const int n = num_states;
    double e = exp(-time * n / (n - 1));
    double off_diagonal = (1.0 - e) / n;
    // The diagonal is what the row has left, so each row sums to 1: with n = 4 and e = 0.5 the
    // off-diagonal is 0.125 and the diagonal 1 - 3 * 0.125 = 0.625.
    double diagonal = 1.0 - (n - 1) * off_diagonal;
    // Diagonal entries lie n + 1 apart in row-major order: 0, 5, 10 and 15 for n = 4.
    for (int k = 0; k < n * n; k++)
        trans_matrix[k] = (k % (n + 1) == 0) ? diagonal : off_diagonal;
}

double ModelSubst::computeTrans(double time, int state1, int state2) {
    const int n = num_states;
    double e = exp(-time * n / (n - 1));
    return state1 == state2 ? (1.0 + (n - 1) * e) / n : (1.0 - e) / n;
}

double ModelSubst::computeTrans(double time, int model_id, int state1, int state2) {
    return computeTrans(time, state1, state2);
}

double ModelSubst::computeTrans(double time, int state1, int state2, double &derv1, double &derv2) {
    const int n = num_states;
    double e = exp(-time * n / (n - 1));
    if (state1 == state2) {
        // Differentiating e gives a factor -n / (n-1), which cancels the (n-1) / n in front of it.
        // At time 0 the first derivatives are the rate matrix itself: -1 here and 1 / (n-1) off
        // the diagonal.
        derv1 = -e;
        derv2 = n * e / (n - 1);
        return (1.0 + (n - 1) * e) / n;
    }
    derv1 = e / (n - 1);
    derv2 = -n * e / ((n - 1.0) * (n - 1.0));
    return (1.0 - e) / n;
}

double ModelSubst::computeTrans(double time, int model_id, int state1, int state2, double &derv1, double &derv2) {
    return computeTrans(time, state1, state2, derv1, derv2);
}

void ModelSubst::getRateMatrix(double *rate_mat) {
    int num_rates = getNumRateEntries();
    for (int i = 0; i < num_rates; i++)
        rate_mat[i] = 1.0;
}

void ModelSubst::getQMatrix(double *q_mat, int mixture) {
    const int n = num_states;
    // Each row sums to 0 and, with equal frequencies, the mean rate is 1, so branch lengths count
    // expected substitutions per site.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            q_mat[i * n + j] = (i == j) ? -1.0 : 1.0 / (n - 1);
}

void ModelSubst::getStateFrequency(double *state_frequency, int mixture) {
    for (int i = 0; i < num_states; i++)
        state_frequency[i] = 1.0 / num_states;
}

void ModelSubst::setStateFrequency(double *state_frequency) {
    for (int i = 0; i < num_states; i++)
        state_freq[i] = state_frequency[i];
}

void ModelSubst::computeTipLikelihood(unsigned state, double *state_lk) {
    if (state < static_cast<unsigned>(num_states)) {
        for (int i = 0; i < num_states; i++)
            state_lk[i] = 0.0;
        state_lk[state] = 1.0;
    } else {
        for (int i = 0; i < num_states; i++)
            state_lk[i] = 1.0;
    }
}

double *ModelSubst::newTransMatrix() { return new double[num_states * num_states]; }

void ModelSubst::computeTransDerv(double time, double *trans_matrix, double *trans_derv1, double *trans_derv2,
                                  int mixture) {
    const int n = num_states;
    double e = exp(-time * n / (n - 1));
    double off_diagonal = (1.0 - e) / n;
    double diagonal = 1.0 - (n - 1) * off_diagonal;
    double off_derv1 = e / (n - 1), off_derv2 = -n * e / ((n - 1.0) * (n - 1.0));
    double diag_derv1 = -e, diag_derv2 = n * e / (n - 1);
    for (int k = 0; k < n * n; k++) {
        bool on_diagonal = (k % (n + 1) == 0);
        trans_matrix[k] = on_diagonal ? diagonal : off_diagonal;
        trans_derv1[k] = on_diagonal ? diag_derv1 : off_derv1;
        trans_derv2[k] = on_diagonal ? diag_derv2 : off_derv2;
    }
}

// The method is virtual, so the save and restore below use the struct name of the derived class
// where it overrides this one.
void ModelSubst::startCheckpoint() { attachedCheckpoint->startStruct("ModelSubst"); }

namespace {

// Frequencies that are model parameters: estimated freely or under DNA ties.
bool estimated_frequencies(StateFreqType freq_type) {
    // The range test relies on the tied DNA types standing together in the enum, from FREQ_RY to
    // FREQ_1233.
    return freq_type == FREQ_ESTIMATE || (freq_type >= FREQ_RY && freq_type <= FREQ_1233);
}

} // namespace

void ModelSubst::saveCheckpoint() {
    startCheckpoint();
    if (estimated_frequencies(freq_type) && !parameters_fixed)
        attachedCheckpoint->putArray("state_freq", num_states, state_freq);
    endCheckpoint();
    CheckpointFactory::saveCheckpoint();
}

void ModelSubst::restoreCheckpoint() {
    CheckpointFactory::restoreCheckpoint();
    startCheckpoint();
    // The condition must stay the same as in saveCheckpoint, or a restore would look for an array
    // that was not written.
    if (estimated_frequencies(freq_type) && !parameters_fixed)
        attachedCheckpoint->getArrayChecked("state_freq", num_states, state_freq, 0.0, 1.0);
    endCheckpoint();
    decomposeRateMatrix();
}

void ModelSubst::multiplyWithInvEigenvector(double *state_lk) {
    const int n = num_states;
    const int num_classes = getNMixtures();
    double *inv_evec = getInverseEigenvectors();
    ASSERT(inv_evec);
    const int width = kernel_config().pattern_padding;
    // Rounds n up to a multiple of the vector width: 20 states with width 8 give 24, so class m
    // starts at m * 24 * 20. Inside a class the rows are read n apart.
    int stride = (n + width - 1) / width * width;
    // state_lk is both input and output, so the tip vector has to be copied before the results
    // overwrite it.
    std::vector<double> tip(state_lk, state_lk + n);
    for (int i = 0; i < num_classes * n; i++)
        state_lk[i] = 0.0;
    for (int m = 0; m < num_classes; m++) {
        const double *class_inv_evec = inv_evec + static_cast<size_t>(m) * stride * n;
        for (int i = 0; i < n; i++) {
            double sum = 0.0;
            for (int j = 0; j < n; j++)
                sum += class_inv_evec[i * n + j] * tip[j];
            state_lk[m * n + i] = sum;
        }
    }
}
