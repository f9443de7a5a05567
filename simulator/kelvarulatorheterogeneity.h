// Simulators for models with site-rate heterogeneity or mixtures: every site gets a mixture
// class and a rate before the walk, and a child's state is drawn from the cumulative
// transition matrix of its site's class and rate category.
#ifndef MORVANE_SIMULATOR_KELVARULATORHETEROGENEITY_H
#define MORVANE_SIMULATOR_KELVARULATORHETEROGENEITY_H

#include <cstdint>
#include <vector>

#include "simulator/kelvarulator.h"
#include "utils/random.h"

class RateHeterogeneity;

class KelvarulatorHeterogeneity : public Kelvarulator {
public:
    // Takes the tree, settings and derived numbers of a plain simulator; the per-site arrays
    // start empty.
    explicit KelvarulatorHeterogeneity(Kelvarulator *simulator);

    void simulateASequenceFromBranchAfterInitVariables(int segment_start, ModelSubst *model, double *trans_matrix,
                                                       std::vector<uint16_t> &dad_seq_chunk,
                                                       std::vector<uint16_t> &node_seq_chunk, Node *node,
                                                       Neighbor *it, GeneratorStream *rstream,
                                                       const std::string &lengths) override;
    void initVariablesRateHeterogeneity(int sequence_length, bool from_set_up) override;
    // Inserted sites get a class, a rate category and states of their class.
    void insertNewSequenceForInsertionEvent(std::vector<uint16_t> &sequence, int position,
                                            std::vector<uint16_t> &new_sequence) override;
    // Event by event only without mixture classes and heterotachy: a site's leaving rate is
    // then its state's rate times its site rate.
    bool simulatesSubstitutionsByEvents() const override;
    void initVariables4RateMatrix(int segment_start, double &total_sub_rate, int &num_gaps,
                                  std::vector<double> &sub_rate_by_site, std::vector<uint16_t> &sequence) override;

    // Per site the mixture class: 0 without a mixture; when mimicking an input alignment drawn
    // from the posterior class probabilities of the site's pattern (pattern_ids), else from
    // the class weights.
    void intializeSiteSpecificModelIndex(int sequence_length, std::vector<int16_t> &model_index,
                                         const std::vector<int> &pattern_ids);
    void intSiteSpecificModelIndexPosteriorProb(int sequence_length, std::vector<int16_t> &model_index,
                                                const std::vector<int> &pattern_ids);
    // Once per simulator: the posterior mean state frequencies (ptn_state_freq) and the
    // cumulative posterior class probabilities (ptn_model_dis) of every input pattern.
    void extractPatternPosteriorFreqsAndModelProb();
    // Root states drawn from the posterior mean frequencies of every site's pattern.
    std::vector<uint16_t> regenerateSequenceMixtureModelPosteriorMean(int length, const std::vector<int> &pattern_ids);
    // One rate per site from a continuous Gamma distribution of the model's shape (mean 1).
    virtual void getSiteSpecificRatesContinuousGamma(std::vector<double> &rates, int sequence_length,
                                                     MinimalStandardEngine &generator);
    // pattern_ids: per site the input pattern it copies (used by posterior rates only).
    void getSiteSpecificRates(std::vector<int16_t> &rate_index, std::vector<double> &rates,
                              std::vector<int16_t> &model_index, int sequence_length,
                              const std::vector<int> &pattern_ids);
    // MEAN: each site takes its pattern's posterior mean rate; SAMPLING: a category drawn
    // from its pattern's posterior (rate 0 beyond 1 - p).
    void getSiteSpecificPosteriorRateHeterogeneity(std::vector<int16_t> &rate_index, std::vector<double> &rates,
                                                   int sequence_length, const std::vector<int> &pattern_ids);
    void getSiteSpecificRatesDiscrete(std::vector<int16_t> &rate_index, std::vector<double> &rates,
                                      int sequence_length);
    // Root states drawn from the frequencies of every site's class.
    std::vector<uint16_t> regenerateSequenceMixtureModel(int length, std::vector<int16_t> &model_index);
    // M x K blocks of cumulative S x S matrices for one branch.
    void intializeCachingAccumulatedTransMatrices(double *cache, int num_models, int num_rate_cats,
                                                  const std::vector<double> &lengths, double *trans_matrix,
                                                  ModelSubst *model);
    virtual uint16_t estimateStateFromAccumulatedTransMatrices(const double *cache, double site_rate, int site_index,
                                                               int num_rate_cats, uint16_t dad_state,
                                                               GeneratorStream *rstream);
    // A site's own transition row for rates that are not one of K categories.
    virtual uint16_t estimateStateFromOriginalTransMatrix(ModelSubst *model, int model_index, double site_rate,
                                                          double *trans_matrix, double branch_length,
                                                          uint16_t dad_state, int site_index,
                                                          GeneratorStream *rstream);

    RateHeterogeneity *rate_heterogeneity = nullptr;
    // Cumulative posterior category weights per input pattern (SAMPLING), K per row.
    std::vector<double> ptn_rate_dis;
    // Per input pattern: posterior mean state frequencies (S per row), the same made
    // cumulative, and the cumulative posterior class probabilities (M per row).
    std::vector<double> ptn_state_freq;
    std::vector<double> ptn_accumulated_state_freq;
    std::vector<double> ptn_model_dis;

protected:
    // The rate multiplier that a mixture gives class c (1 without one).
    double classRateScale(ModelSubst *model, int c);
    // Sites follow the posterior mean frequencies of their patterns (mixtures whose classes
    // share one rate matrix, frequencies in MEAN mode).
    bool posteriorMeanFrequencies() const;
    bool continuousGamma() const;
    // The generator of continuous Gamma rates: the first thread's engine of the run.
    MinimalStandardEngine &rateGenerator();
    MinimalStandardEngine fallback_generator;
};

// The same simulator for models with invariable sites: a site of rate 0 never changes.
class KelvarulatorHeterogeneityInvar : public KelvarulatorHeterogeneity {
public:
    KelvarulatorHeterogeneityInvar(Kelvarulator *simulator, double invariant_proportion);

    uint16_t estimateStateFromAccumulatedTransMatrices(const double *cache, double site_rate, int site_index,
                                                       int num_rate_cats, uint16_t dad_state,
                                                       GeneratorStream *rstream) override;
    uint16_t estimateStateFromOriginalTransMatrix(ModelSubst *model, int model_index, double site_rate,
                                                  double *trans_matrix, double branch_length, uint16_t dad_state,
                                                  int site_index, GeneratorStream *rstream) override;
    // Rate 0 with the invariable proportion, otherwise a Gamma draw divided by (1 - p).
    void getSiteSpecificRatesContinuousGamma(std::vector<double> &rates, int sequence_length,
                                             MinimalStandardEngine &generator) override;

    double invariant_proportion = 0;
};

#endif
