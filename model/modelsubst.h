// The interface of every substitution model, and the equal-rates, equal-frequencies model
// (JC on any number of states) with closed-form transition probabilities. The likelihood
// tree, the kernels, the rate models, the model factory and the simulator talk to a
// substitution model only through these virtual operations.
//
// Matrices are n x n doubles in row-major order: entry (i, j), from state i to state j, sits
// at i * n + j.
#ifndef MORVANE_MODEL_MODELSUBST_H
#define MORVANE_MODEL_MODELSUBST_H

#include <cstdint>
#include <ostream>
#include <string>

#include "model/statefreq.h"
#include "utils/checkpoint.h"
#include "utils/optimization.h"

class PhyloTree;

// Largest rate-like value (exchangeabilities, rate-class rates, omega, kappa) a resumed run
// takes from its checkpoint; fitted values stay far below it.
const double CKP_MAX_RATE = 1e6;

class ModelSubst : public Optimization, public CheckpointFactory {
public:
    explicit ModelSubst(int nstates);

    // ---- parameters -----------------------------------------------------------------

    // Number of free parameters.
    virtual int getNDim() override { return 0; }
    // Number of frequency parameters counted from the data.
    virtual int getNDimFreq() { return 0; }
    virtual std::string getName() { return name; }
    // The model's part of a model string with its parameter values in braces.
    virtual std::string getNameParams(bool show_fixed_params = false) { return name; }
    virtual bool isReversible() { return true; }
    // Stores the flag and returns its previous value.
    virtual bool fixParameters(bool fixed);

    // ---- kinds of model -------------------------------------------------------------

    virtual bool isSiteSpecificModel() { return false; }
    virtual bool isMixture() { return false; }
    virtual bool isLieMarkov() { return false; }
    virtual bool isMixtureSameQ() { return false; }
    virtual bool containDNAerror() { return false; }
    virtual double getDNAErrProb(int index) { return 0.0; }
    virtual bool isPolymorphismAware() { return false; }

    // ---- mixture classes ------------------------------------------------------------

    virtual int getNMixtures() { return 1; }
    virtual void initFromClassMinusOne(double init_weight) {}
    virtual double getMixtureWeight(int cat) { return 1.0; }
    virtual void setMixtureWeight(int cat, double weight) {}
    virtual void setFixMixtureWeight(bool fix_prop) {}
    virtual ModelSubst *getMixtureClass(int cat) { return nullptr; }
    virtual void setMixtureClass(int cat, ModelSubst *m) {}

    // ---- rates and transition probabilities -----------------------------------------

    virtual int getNumRateEntries() { return num_states * (num_states - 1) / 2; }
    virtual void setNParams(int num_params) {}
    virtual int getNParams() { return 0; }
    virtual int getTransMatrixSize() { return num_states * num_states; }
    // The whole transition matrix for a branch of length time; mixture and selected_row are
    // not used here.
    virtual void computeTransMatrix(double time, double *trans_matrix, int mixture = 0, int selected_row = -1);
    virtual double computeTrans(double time, int state1, int state2);
    virtual double computeTrans(double time, int model_id, int state1, int state2);
    // One entry with its first and second derivative in time.
    virtual double computeTrans(double time, int state1, int state2, double &derv1, double &derv2);
    virtual double computeTrans(double time, int model_id, int state1, int state2, double &derv1, double &derv2);
    // The model serving a pattern.
    virtual int getPtnModelID(int ptn) { return 0; }
    // Writes 1.0 into the first getNumRateEntries() entries.
    virtual void getRateMatrix(double *rate_mat);
    // The n x n rate matrix: -1 on the diagonal, 1/(n-1) elsewhere.
    virtual void getQMatrix(double *q_mat, int mixture = 0);
    // Writes 1/n into every entry (not the stored state_freq).
    virtual void getStateFrequency(double *state_freq, int mixture = 0);
    virtual void setStateFrequency(double *state_freq);
    virtual StateFreqType getFreqType() { return FREQ_EQUAL; }
    virtual void setTree(PhyloTree *tree) {}
    // Likelihood vector of an observed state at a leaf: a unit vector for a definite state,
    // all ones for any other code.
    virtual void computeTipLikelihood(unsigned state, double *state_lk);
    // A new array of n * n doubles owned by the caller.
    virtual double *newTransMatrix();
    virtual void computeTransDerv(double time, double *trans_matrix, double *trans_derv1, double *trans_derv2,
                                  int mixture = 0);
    virtual void decomposeRateMatrix() {}
    virtual void setOptimizeSteps(int optimize_steps) {}
    // Returns the log-likelihood after optimisation; nothing to optimise here.
    virtual double optimizeParameters(double gradient_epsilon) { return 0.0; }
    virtual bool isUnstableParameters() { return false; }
    virtual void writeInfo(std::ostream &out) {}
    virtual void report(std::ostream &out) {}
    virtual double *getEigenvalues() const { return nullptr; }
    virtual double *getEigenvectors() const { return nullptr; }
    virtual double *getInverseEigenvectors() const { return nullptr; }
    virtual double *getInverseEigenvectorsTransposed() const { return nullptr; }
    // Bytes held by the model.
    virtual uint64_t getMemoryRequired() { return static_cast<uint64_t>(num_states) * sizeof(double); }
    virtual bool isFused() { return false; }
    virtual ModelSubst *getMutationModel() { return this; }

    // ---- checkpoint -----------------------------------------------------------------

    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;

    virtual ~ModelSubst();

    // ---- optimiser vector (1-based) -------------------------------------------------

    virtual void setVariables(double *variables) {}
    // Copies an optimiser vector back; true when anything changed.
    virtual bool getVariables(double *variables) { return false; }

    // Turns a tip likelihood vector (n values) into eigen coordinates for every mixture
    // class; state_lk must hold getNMixtures() * n values. The inverse eigenvectors of class
    // m start at m * stride * n, the stride being n rounded up to the kernel's vector width.
    void multiplyWithInvEigenvector(double *state_lk);

    // Number of character states; never changes.
    int num_states;
    // Short model name as used in model strings.
    std::string name;
    // Descriptive name for reports.
    std::string full_name;
    // Parameters held fixed: not optimised, not counted, not checkpointed.
    bool parameters_fixed;
    // State frequencies, num_states values, owned.
    double *state_freq;
    // How the frequencies are obtained.
    StateFreqType freq_type;
};

#endif
