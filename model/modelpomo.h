// The polymorphism-aware model (PoMo): its states describe a virtual population of N
// individuals at one site. States 0-3 are the boundary states (all N individuals carry A, C,
// G or T); then, for the allele pairs (A,C), (A,G), (A,T), (C,G), (C,T), (G,T) in this order,
// N - 1 polymorphic states each with 1 .. N - 1 copies of the pair's first allele (6N - 2
// states). Boundary states mutate into their neighbouring polymorphic state at the rates of
// a four-state DNA mutation model; polymorphic states drift by one copy at a time (neutral
// Moran process). The heterozygosity scales the mutation rates so that the stationary share
// of polymorphic states is heterozygosity x H(N - 1).
//
// The rate array holds the full num_states x num_states rate matrix row by row with zeros on
// the diagonal; it is already normalised to mean rate 1 and is neither rescaled nor weighted
// by the frequencies again. Optimiser vectors are 1-based: the mutation model's variables,
// then the heterozygosity unless it is fixed.
#ifndef MORVANE_MODEL_MODELPOMO_H
#define MORVANE_MODEL_MODELPOMO_H

#include <ostream>
#include <string>

#include "model/modelmarkov.h"

// The harmonic number 1/1 + 1/2 + ... + 1/n (0 for n <= 0).
double harmonic(int n);

class ModelPoMo : virtual public ModelMarkov {
public:
    // model_name: the mutation model ("HKY", "GTR", "UNREST", a Lie-Markov name ...) with its
    // parameter text model_params and frequency setting; pomo_heterozygosity: empty (estimate
    // it), "EMP" (fix it to the data's estimate) or a number (fix it to that value).
    ModelPoMo(const char *model_name, std::string model_params, StateFreqType freq_type, std::string freq_params,
              PhyloTree *tree, std::string pomo_heterozygosity);
    virtual ~ModelPoMo();

    virtual void init(const char *model_name, std::string model_params, StateFreqType freq_type,
                      std::string freq_params, std::string pomo_heterozygosity);
    virtual std::string getName() override { return name; }
    // The mutation model with its parameters, "+P{heterozygosity}", "+N" and N, the sampling
    // suffix: a string that parses back to this model.
    virtual std::string getNameParams(bool show_fixed_params = false) override;
    virtual int getNDim() override;
    virtual int getNDimFreq() override;
    virtual void setBounds(double *lower_bound, double *upper_bound, bool *bound_check) override;
    virtual void writeInfo(std::ostream &out) override;
    virtual double targetFunk(double x[]) override;
    // The mutation model's and the heterozygosity together; never ends below its start.
    virtual double optimizeParameters(double gradient_epsilon) override;
    // A stationary frequency below eps.
    virtual bool isUnstableParameters() override;
    virtual bool isPolymorphismAware() override { return true; }
    virtual int getNumRateEntries() override { return n_alleles * (n_alleles - 1) / 2; }
    virtual void report(std::ostream &out) override;
    virtual void setCheckpoint(Checkpoint *checkpoint) override;
    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    virtual void decomposeRateMatrix() override;
    virtual void computeTransMatrix(double time, double *trans_matrix, int mixture = 0,
                                    int selected_row = -1) override;
    // P(time) of the class (and with derivatives Q P and Q Q P, else they stay untouched)
    // with every entry to its own relative precision (exponentialOfRateMatrix): for a
    // likelihood that reads single entries, where the rounding of the eigen decomposition
    // would swamp the probabilities of distant states.
    virtual void computeTransDervEntrywise(double time, double *trans_matrix, double *trans_derv1,
                                           double *trans_derv2, int mixture = 0);
    // P(time) = exp(Q time) of a full rate matrix (off-diagonal entries not negative, rows
    // summing to 0) with every entry to its own relative precision, so that the probability
    // of a state many steps away stays positive however small it is; with derv1 and derv2
    // also Q P and Q Q P.
    static void exponentialOfRateMatrix(const double *q, int n, double time, double *trans, double *derv1,
                                        double *derv2);
    virtual ModelSubst *getMutationModel() override { return mutation_model; }
    virtual void computeTipLikelihood(unsigned state, double *state_lk) override;
    virtual void setVariables(double *variables) override;
    virtual bool getVariables(double *variables) override;
    // The rates are built by updatePoMoStatesAndRateMatrix.
    virtual void setRates() override {}

    // ---- set-up ---------------------------------------------------------------------

    void init_mutation_model(const char *model_name, std::string model_params, StateFreqType freq_type,
                             std::string freq_params);
    void init_sampling_method();
    void init_boundary_frequencies();
    void init_fixed_parameters(std::string model_params, std::string pomo_heterozygosity);
    // The empirical allele frequencies of the data (normalised and clamped).
    void estimateEmpiricalBoundaryStateFreqs(double *freqs);
    // Divides by the sum, then clamps into [0.05, 0.95].
    void normalize_boundary_freqs(double *freqs);
    // States below 0.05 are raised to it, states above 0.95 lowered to it, the others scaled
    // to fill the rest, until every state is inside; one warning per clamped state.
    void check_boundary_freqs(double *freqs);
    // Watterson's estimate of the heterozygosity from the data.
    double estimateEmpiricalWattersonTheta();
    void set_heterozygosity_boundaries();
    void setInitialMutCoeff();
    // Scales the mutation rates so that the polymorphic share is heterozygosity x H(N - 1)
    // (times the scale).
    void normalizeMutationRates();
    void computeStateFreq();
    double computeSumFreqBoundaryStates();
    double computeSumFreqPolyStates();
    double computeSumFreqPolyStatesNoMut();
    double computeNormConst();
    // Rate from state1 to state2 before normalisation (mutation or drift).
    double computeProbBoundaryMutation(int state1, int state2);
    void updatePoMoStatesAndRateMatrix();
    // Boundary state: i = N, nt1 its allele, nt2 = -1; polymorphic: i copies of nt1.
    void decomposeState(int state, int &i, int &nt1, int &nt2);
    bool isBoundary(int state) { return state < 4; }
    bool isPolymorphic(int state) { return state > 3; }
    // Sets the scale of the mutation rates and normalises them again.
    void setScale(double new_scale);
    double getScale() { return scale; }

    // ---- report ---------------------------------------------------------------------

    void report_model_params(std::ostream &out, bool reset_scale);
    void rate_matrix_to_rates(const double *src, double *dst);
    void rate_matrix_to_exchangeabilities(const double *src, double *dst);

    // ---- fields ---------------------------------------------------------------------

    ModelMarkov *mutation_model;
    int N;
    // 4 x 4, row-major, normalised.
    double *mutation_rate_matrix;
    // The mutation model's own frequency array (not owned).
    double *boundary_freqs;
    double *boundary_freqs_emp;
    double eps;
    int n_alleles;
    bool fixed_heterozygosity;
    bool fixed_heterozygosity_usr;
    bool fixed_heterozygosity_emp;
    double heterozygosity;
    bool user_model_params;
    int n_allele_pairs;
    int sampling_method;
    double min_heterozygosity, max_heterozygosity;
    double scale;

protected:
    // The boundary frequencies scaled to sum 1 (the mutation model's own array unless they
    // are being estimated).
    const double *boundaryFrequencies();
    double boundary_in_proportion[4];
    // The storage of a non-reversible model (the mutation model is non-reversible).
    void makeNonReversible();
    // The full rate matrix Q (diagonal minus the row sums) of the current rates.
    void fullRateMatrix(double *q) const;
};

#endif
