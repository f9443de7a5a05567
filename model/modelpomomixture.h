// The polymorphism-aware model with discrete Gamma rate categories: each category is the PoMo
// model whose mutation rates are multiplied by the category's rate before the rate matrix is
// normalised (its own ratio of mutation to drift, mean rate 1), weighted by the Gamma
// proportions. The likelihood code sees a mixture with one plain component per category,
// each holding that category's stationary frequencies and eigen system.
#ifndef MORVANE_MODEL_MODELPOMOMIXTURE_H
#define MORVANE_MODEL_MODELPOMOMIXTURE_H

#include <ostream>
#include <string>
#include <vector>

#include "model/modelmixture.h"
#include "model/modelpomo.h"

class RateHeterogeneity;

// ModelPoMo and ModelMixture override many of the same virtual functions of their shared
// ModelMarkov base, so each of those needs its final overrider here, even where it only
// chooses one base's version; the declarations below restate them for that reason.
class ModelPoMoMixture : public ModelPoMo, public ModelMixture {
public:
    // The first six arguments are those of ModelPoMo; ratehet_text is the Gamma piece of the
    // model name ("+G", "+G6", "+G4{0.5}").
    ModelPoMoMixture(const char *model_name, std::string model_params, StateFreqType freq_type,
                     std::string freq_params, PhyloTree *tree, std::string pomo_heterozygosity,
                     std::string ratehet_text);
    virtual ~ModelPoMoMixture();

    virtual std::string getName() override { return ModelPoMo::getName(); }
    // The PoMo name with its parameters, then the Gamma piece with its shape.
    virtual std::string getNameParams(bool show_fixed_params = false) override;
    // 1: the Gamma shape only; 2: the PoMo parameters only; 0: both.
    virtual int getNDim() override;
    virtual int getNDimFreq() override { return ModelPoMo::getNDimFreq(); }
    virtual void setBounds(double *lower_bound, double *upper_bound, bool *bound_check) override;
    virtual void writeInfo(std::ostream &out) override { ModelPoMo::writeInfo(out); }
    virtual double targetFunk(double x[]) override;
    // The objective of the shape search (mode 1): minus the log-likelihood at this shape.
    virtual double computeFunction(double shape) override;
    virtual bool isUnstableParameters() override;
    virtual void report(std::ostream &out) override;
    virtual void setCheckpoint(Checkpoint *checkpoint) override;
    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    // Every category in turn into the first block, copied out to its own.
    virtual void decomposeRateMatrix() override;
    virtual void computeTransMatrix(double time, double *trans_matrix, int mixture = 0,
                                    int selected_row = -1) override;
    // From the full rate matrix of the category (the components hold only its decomposition).
    virtual void computeTransDervEntrywise(double time, double *trans_matrix, double *trans_derv1,
                                           double *trans_derv2, int mixture = 0) override;
    virtual void computeTipLikelihood(unsigned state, double *state_lk) override {
        ModelPoMo::computeTipLikelihood(state, state_lk);
    }
    virtual void setVariables(double *variables) override;
    virtual bool getVariables(double *variables) override;
    // The PoMo parameters first, then the Gamma shape; never ends below its start.
    virtual double optimizeParameters(double gradient_epsilon) override;
    virtual int get_num_states_total() override { return num_states * getNMixtures(); }

    RateHeterogeneity *ratehet;
    int opt_mode;

private:
    const double *categoryRateMatrix(int mixture) const;
    // The full rate matrix of every category, one after the other, as of the last
    // decomposition.
    std::vector<double> category_rate_matrices;
};

#endif
