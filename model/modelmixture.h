// Mixture substitution models, and the creation of one substitution model from one model name
// together with the finders of the suffixes of model strings that the model factory, model
// selection, the pipeline and the tree search use.
//
// A mixture is a list of Markov components, each with a weight and a relative rate (its own
// rate scale); every site evolves under one component. The likelihood kernels see one model
// with several classes and read the components' eigen systems from one shared block: the
// eigenvalues of class i start at G(i) = g(0) + ... + g(i-1) and its three matrices at
// M(i) = n(0)g(0) + ... + n(i-1)g(i-1), g being the state count n rounded up to the kernels'
// vector width.
#ifndef MORVANE_MODEL_MODELMIXTURE_H
#define MORVANE_MODEL_MODELMIXTURE_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "model/modelmarkov.h"
#include "model/statefreq.h"
#include "phylo-yaml/statespace.h"

class ModelSubst;
class ModelsBlock;
class PhyloTree;

class ModelMixture : virtual public ModelMarkov, public std::vector<ModelMarkov *> {
public:
    // An empty reversible mixture for the tree (derived mixtures fill their components).
    explicit ModelMixture(PhyloTree *tree);
    // Reads the components from a MIX{...} list and/or a frequency-mixture list.
    ModelMixture(std::string caller_model_str, std::string subst_name, std::string class_list,
                 ModelsBlock *models_block, StateFreqType freq, std::string freq_params, PhyloTree *tree,
                 bool free_weights);
    virtual ~ModelMixture();

    // Reads the components (see the class comment of the factory for the grammar). Every
    // malformed list ends the run.
    void initMixture(std::string caller_model_str, std::string subst_name, std::string class_list,
                     ModelsBlock *models_block, StateFreqType freq, std::string freq_params, PhyloTree *tree,
                     bool free_weights);
    // Moves the components' eigen systems into the shared block.
    void initMem();

    // ---- optimisation -------------------------------------------------------------------

    virtual int getNDim() override;
    virtual double targetFunk(double x[]) override;
    virtual double optimizeParameters(double gradient_epsilon) override;
    // Warns once when a weight is below 1e-4; always false.
    virtual bool isUnstableParameters() override;
    virtual void setVariables(double *variables) override;
    virtual bool getVariables(double *variables) override;
    virtual void setBounds(double *lower_bound, double *upper_bound, bool *bound_check) override;

    // EM over weights and components on a working tree; returns the final log-likelihood.
    double optimizeWithEM(double gradient_epsilon);
    // Weight-only EM on fixed class likelihoods.
    double optimizeWeights();
    // BFGS over the exchangeabilities shared by all components.
    double optimizeLinkedSubst(double gradient_epsilon);
    // Codon data: every class gets its own speed, weighted mean 1. False on other data.
    bool rescale_codon_mix();
    // Initial frequencies of estimated-frequency components from random or block site sets.
    void estimateInitFreq1();
    void estimateInitFreq2();

    // ---- classes, names, report ---------------------------------------------------------

    virtual int getNDimFreq() override;
    virtual std::string getName() override;
    // "MIX{" + each component's name with parameters + ":" + its rate scale + ":" + its
    // weight, joined by "," + "}".
    virtual std::string getNameParams(bool show_fixed_params = false) override;
    virtual bool isMixture() override { return true; }
    virtual bool isMixtureSameQ() override;
    virtual bool containDNAerror() override;
    virtual double getDNAErrProb(int index) override;
    virtual int getNMixtures() override { return static_cast<int>(size()); }
    virtual void initFromClassMinusOne(double new_class_weight) override;
    virtual double getMixtureWeight(int cat) override { return prop[cat]; }
    virtual void setMixtureWeight(int cat, double weight) override { prop[cat] = weight; }
    virtual void setFixMixtureWeight(bool fix_prop) override { weights_fixed = fix_prop; }
    virtual ModelSubst *getMixtureClass(int cat) override;
    // Replaces (and deletes) component cat; the new one's eigen system moves into its block.
    virtual void setMixtureClass(int cat, ModelSubst *m) override;
    virtual void computeTransMatrix(double time, double *trans_matrix, int mixture = 0,
                                    int selected_row = -1) override;
    virtual void getQMatrix(double *q_mat, int mixture = 0) override;
    // Class `mixture`'s frequencies, or for a negative class the weighted sum over classes.
    virtual void getStateFrequency(double *state_freq, int mixture = 0) override;
    virtual void computeTipLikelihood(unsigned state, double *state_lk) override;
    virtual void computeTransDerv(double time, double *trans_matrix, double *trans_derv1, double *trans_derv2,
                                  int mixture = 0) override;
    virtual void decomposeRateMatrix() override;
    virtual void setOptimizeSteps(int optimize_steps) override { step_limit = optimize_steps; }
    virtual void writeInfo(std::ostream &out) override;
    virtual uint64_t getMemoryRequired() override;
    // At least two classes, every weight exactly 1.
    virtual bool isFused() override;
    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    virtual void adaptStateFrequency(double *freq) override;
    virtual void writeParameters(std::ostream &out) override;
    virtual void setCheckpoint(Checkpoint *checkpoint) override;
    virtual void setTree(PhyloTree *tree) override;

    // ---- fields -------------------------------------------------------------------------

    // Class weights, summing to 1 (all 1 when fused); aligned, owned.
    double *prop;
    bool weights_fixed;
    // Only the shared exchangeabilities are variables (inside optimizeLinkedSubst).
    bool linked_rates_only;
    // Iteration limit of the EM algorithms; 0: not set.
    int step_limit;
    // Cached answers: -1 not known yet, 0 no, 1 yes.
    int16_t dna_error_state;
    int16_t same_q_state;

protected:
    // Offsets of each class's eigen block (eigenvalues, matrices), by the current vector width.
    void eigenOffsets(std::vector<size_t> &value_offset, std::vector<size_t> &matrix_offset) const;
    // The variable count of component c as it sits in the mixture's vector (linked rates
    // counted in the first component only).
    int componentNDim(size_t c);
    // Whether the exchangeabilities are linked across the classes.
    bool linkedExchangeRates();
    // Divides every rate scale by the weighted mean T when |T - 1| > threshold (threshold < 0:
    // always); returns whether it rescaled.
    bool normaliseRateScales(double threshold);
    // The component's text in getName, in a form the mixture parser reads back.
    std::string componentName(size_t c);
    // The component's text in getNameParams, in a form the mixture parser reads back.
    std::string componentNameParams(size_t c, bool show_fixed_params);
    // The frequency suffix appended to each component's name by the list reader (may be empty).
    std::vector<std::string> appended_suffix;
    // isUnstableParameters has warned.
    bool unstable_warned;
    // The components' eigen arrays are blocks of the mixture's, laid out for this vector
    // width (0: not shared).
    int shared_width = 0;
};

// A new substitution model (owned by the caller) for model_str on the alignment of `tree`:
// the models-block definition or braced parameters after the name, "+FQ" / "+F{...}" inside a
// braced name, the sequencing-error suffix "+E" and the PoMo markers; the class comes from
// the name or the alignment's sequence type. Every failure ends the run.
ModelSubst *createModel(std::string model_str, ModelsBlock *models_block, StateFreqType freq_type,
                        std::string freq_params, PhyloTree *tree);

// The files of model parameters that createModel reads for model_str on data of `seq_type`
// (SEQ_UNKNOWN: on data of any type that knows no model of that name): the name left after
// the PoMo marker, the sequencing error and the braced parameters are taken out, when the class
// of the data type knows no model of that name. Nothing is read; a malformed string names none.
std::vector<std::string> modelFilesOfString(const std::string &model_str, ModelsBlock *models_block,
                                            PML::SeqType seq_type);

// The model string of each component of a mixture's list ("HKY:1:0.5,LG+FQ" gives HKY and
// LG), as the mixture builds its components from it.
std::vector<std::string> mixtureClassModels(const std::string &class_list);

// Stops with a fatal error naming the model and both data types when `name` is a built-in
// model of another data type than `seq_type` (LG on DNA, GY on protein, ...).
void checkModelDataType(const std::string &name, PML::SeqType seq_type);

// Position of the first "," at or after pos outside all braces, or the text's length.
std::string::size_type getNextModelPos(const std::string &text, std::string::size_type pos);

// Position of the first occurrence of a, or of b, that is not followed by a letter (the
// character two places on), whichever is smaller; npos when neither occurs.
std::string::size_type findSubStr(const std::string &str, const std::string &a, const std::string &b);
// "+P" / "*P": polymorphism-aware model.
std::string::size_type posPOMO(const std::string &str);
// "+R" / "*R": FreeRate.
std::string::size_type posRateFree(const std::string &str);
// "+H" / "*H": heterotachy.
std::string::size_type posRateHeterotachy(std::string str);
// The '}' that closes the brace open at pos, counting nested braces; npos when none.
std::string::size_type findCloseBracket(const std::string &str, std::string::size_type pos);

#endif
