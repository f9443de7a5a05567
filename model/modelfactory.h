// The model factory of one likelihood tree: turns a model string into the substitution model
// and the site-rate model the tree evaluates, holds both (the tree owns and deletes them),
// optimises their parameters together with the branch lengths, caches transition matrices
// and saves and restores the models through the checkpoint.
#ifndef MORVANE_MODEL_MODELFACTORY_H
#define MORVANE_MODEL_MODELFACTORY_H

#include <cstdint>
#include <list>
#include <map>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "alignment/ascertainment.h"
#include "alignment/pattern.h"
#include "model/modelsettings.h"
#include "model/modelsubst.h"
#include "utils/checkpoint.h"
#include "utils/optimization.h"

class Params;
class PhyloTree;
class RateHeterogeneity;
// Only pointers here: the models block's header brings the whole NEXUS library, whose inline
// members every unit including it would compile again (seconds each under the sanitizers).
class ModelsBlock;

// Called between the optimisation steps (model/optimisationhook.h).
class OptimisationHook;

// The settings a model object bound to `tree` reads: the tree's own when it has them, else
// those of the tree's model factory, else the defaults.
ModelSettings model_settings_of(PhyloTree *tree);

// Key of a cached transition matrix: the mixture class in the high half, the branch length in
// micro-units (rounded to nearest, truncated to 32 bits) in the low half, so that classes of a
// mixture never share an entry.
typedef int64_t TransCacheKey;

// The transition-matrix cache: blocks of 3 n^2 doubles (P(t), dP/dt, d2P/dt2) owned by the
// factory.
typedef std::unordered_map<TransCacheKey, double *> TransMatrixCache;

// The shape of a rate part (+I, +Gk, +Rk, +I+Gk, +I+Rk, or none): whether it has invariable
// sites, its kind ('G' Gamma, 'R' FreeRate, 0 neither) and its category count.
struct RatePartShape {
    bool invar = false;
    char kind = 0;
    int ncat = 0;
};
// How a FreeRate model with one category more takes a fit's categories: the new category at
// the mean rate of the variable sites with 1/k of them (a start that moves away from the
// fit), the largest category in two halves at its rate (the fit's own point), or a tenth of
// the fastest category's sites at twice its rate (a small class of sites faster than any the
// fit has, which neither of the others leads to: two categories at one rate stay together).
enum class CategorySplit { Start, Exact, FastPart };
// The shape of a rate part written as a model-name suffix ("", "+I", "+G4", "+I+R3"); false
// for other rate parts and for given values.
bool parseRatePartShape(const std::string &rate_name, RatePartShape &shape);
// Why the polymorphism-aware model cannot take a rate part (ascertainment correction, FreeRate,
// frequency mixture, heterotachy), as the refusal says it; empty when it can.
std::string pomoRatePartRefusal(const std::string &rate_str);

class ModelFactory : public TransMatrixCache, public Optimization, public CheckpointFactory {
public:
    // Empty factory: no models, flags false, no correction, empty cache.
    ModelFactory();

    // Builds the substitution model and the site-rate model of `tree` from `model_name`. The
    // string may be rewritten (an empty one becomes the data type's default, "+GC" becomes
    // "+G"). Every malformed string ends the run with a fatal error.
    ModelFactory(Params &params, std::string &model_name, PhyloTree *tree, ModelsBlock *models_block);

    // The files of model parameters that the factory reads for `model_string` on data of
    // `seq_type` (SEQ_UNKNOWN: of any type), with the definitions of `models_block` and the
    // joint model of all partitions (-mj) when one is given: the substitution model's name, or
    // that of each component of a mixture, when no model of the data type has that name. The
    // same steps as the constructor's parse, which this shares; no model is built and nothing
    // is read or printed, and a malformed string names no file (the constructor refuses it).
    static std::vector<std::string> filesNamedIn(const std::string &model_string, ModelsBlock *models_block,
                                                 PML::SeqType seq_type = PML::SEQ_UNKNOWN,
                                                 const std::string &joint_model = "");

    // Frees the cached matrices; the models are the tree's.
    virtual ~ModelFactory();

    // ---- optimisation hooks -----------------------------------------------------------

    // Free parameters of the model plus those of the rate model.
    virtual int getNDim() override;
    // Objective of the joint BFGS: minus the log-likelihood at x (1-based).
    virtual double targetFunk(double x[]) override;

    // ---- checkpoint ---------------------------------------------------------------------

    // The factory, the model and the rate model all use the given store.
    virtual void setCheckpoint(Checkpoint *checkpoint) override;
    // Opens the struct "ModelFactory".
    virtual void startCheckpoint() override;
    // Model, then rate model, then the (empty) factory struct.
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;

    // ---- starts from fitted relatives ---------------------------------------------------

    // Takes over the parameters of the best fitted model nested in this one (listed in
    // `nest_network` and stored in the model-selection checkpoint); false when none is usable.
    virtual bool initFromNestedModel(std::map<std::string, std::vector<std::string>> nest_network);
    // Starts a k-class mixture from the stored best (k-1)-class fit.
    virtual void initFromClassMinusOne(double weight);
    // Starts the model at the fit of a model nested in it, saved in `fit` at its current
    // struct (the same substitution model, the rate part `nested`): the substitution model
    // takes its values, the rate model the point of the nested fit within its own parameters
    // (p_invar at its lower bound where the nested model has no invariable sites, FreeRate
    // categories at Gamma's rates and equal proportions, or one category split off). The
    // branch lengths are left to the caller. False, with nothing changed, when this rate model
    // holds no such point (another kind or count, fixed values, mixtures). `split` says how a
    // fit with one category fewer gives its categories (Exact: the nested fit's likelihood).
    bool initFromNestedFit(Checkpoint &fit, const RatePartShape &nested, CategorySplit split = CategorySplit::Start);

    // ---- small forwards -----------------------------------------------------------------

    virtual void writeInfo(std::ostream &out) {}
    virtual bool isReversible();
    virtual double computeTrans(double time, int state1, int state2);
    virtual double computeTrans(double time, int state1, int state2, double &derv1, double &derv2);

    // Number of free parameters for the information criteria: model, data frequencies, rate
    // model and branch lengths.
    virtual int getNParameters(int brlen_type);

    // ---- joint optimisation -------------------------------------------------------------

    // branch_mode: 0 optimise every branch, 1 keep branch lengths, 2 scale them by one
    // factor. Rounds of branch lengths then model and rate parameters until the gain is below
    // logl_epsilon; returns the final log-likelihood.
    virtual double optimizeParameters(int branch_mode, bool report = false, double logl_epsilon = 0.1,
                                      double param_epsilon = 0.0001);
    // Thorough +I+G search from several start values (falls back to optimizeParameters).
    virtual double optimizeParametersGammaInvar(int branch_mode, bool report = false, double logl_epsilon = 0.1,
                                                double param_epsilon = 0.0001);
    virtual bool isUnstableParameters();
    // Only the partition model has a mixture likelihood of its own.
    virtual double computeMixLh(std::string &best_name) { return 0.0; }
    // The model writes its parameters into x[1..m], the rate model into the entries after.
    virtual void setVariables(double *x);
    // The reverse; true when anything changed.
    virtual bool getVariables(double *x);

    // One model step then one rate step (or the joint BFGS); `round` is not used.
    double optimizeParametersOnly(int round, double param_epsilon, double start_logl);
    // One bounded BFGS over model and rate parameters together.
    double optimizeAllParameters(double param_epsilon);
    // The bounds of the joint vector: the model's entries, then the rate model's.
    void setJointBounds(double *lower, double *upper, bool *bound_check);
    // Takes the joint vector into the model and the rate model (estimated frequencies scaled
    // to sum one when asked); returns the log-likelihood.
    double installVariables(double *x, bool frequencies_to_one = false);
    // After the rounds have converged: every model and rate parameter in one BFGS held to a
    // tight gradient and restarted until flat, then the branches and a step along the pass's
    // displacement, while a pass gains more than a hundredth of logl_epsilon; kept when all
    // passes gain more than that. Returns the log-likelihood, never below cur_lh (a step that
    // loses is undone).
    double polishParameters(int branch_mode, double logl_epsilon, double cur_lh);
    // After a pass of the polish that went from (from, from_lengths) to (to, to_lengths) at
    // to_lh: steps further along that displacement while they gain. The point reached is left
    // installed and in `to`, `to_lengths`; returns its log-likelihood (never below to_lh).
    double extrapolatePass(const std::vector<double> &from, const std::vector<double> &from_lengths,
                           std::vector<double> &to, std::vector<double> &to_lengths,
                           const std::vector<double> &lower, const std::vector<double> &upper, double to_lh);
    // A FreeRate model of k >= 3 categories fitted once more along the chain of fewer
    // categories: 2 categories from their own start, each further one from the fit with one
    // less (`initFromCatMinusOne`, weight 1), as model selection starts them. The better of
    // that and the fit already made (fitted_lh, kept on a tie within logl_epsilon) stays.
    // Other models, fixed rates and fixed branch lengths return fitted_lh untouched.
    double optimizeFreeRateFromFewerCategories(int branch_mode, double logl_epsilon, double param_epsilon,
                                               double fitted_lh);
    // A FreeRate model with given proportions (its rates fitted) fitted once more from
    // spread start rates paired with the proportions in several ways: from equal start rates
    // categories can merge into one rate, and which optimum is reached would follow the order
    // the proportions were written in. The best fit stays (fitted_lh kept on a tie within
    // logl_epsilon); other models and fixed branch lengths return fitted_lh untouched.
    double optimizeFreeRateFromSpreadStarts(int branch_mode, double logl_epsilon, double param_epsilon,
                                            double fitted_lh);
    // A free two-category FreeRate model (with or without invariable sites) fitted once more
    // from a small class of fast sites, the rest slow, with the fit's other values: from the
    // Gamma start rates the two categories can stay close together in an optimum below it.
    // The better fit stays (fitted_lh kept on a tie within logl_epsilon); other models return
    // fitted_lh.
    double optimizeFreeRateFromFastClass(int branch_mode, double logl_epsilon, double param_epsilon,
                                         double fitted_lh);
    // An invariable-site model with Gamma or FreeRate categories fitted once more from its fit
    // with the invariable sites taken out (p_invar at its lower bound, the shape or the
    // categories kept): along the ridge of p_invar against the slow categories the first fit
    // can stop in an optimum below the model without invariable sites, nested in it. The better
    // fit stays (fitted_lh kept on a tie within logl_epsilon); other models return fitted_lh.
    double optimizeFromNoInvariableSites(int branch_mode, double logl_epsilon, double param_epsilon,
                                         double fitted_lh);
    // One +I+G run from the given start values: {p_invar, shape, log-likelihood}.
    std::vector<double> optimizeGammaInvWithInitValue(int branch_mode, double logl_epsilon, double param_epsilon,
                                                      double init_pinv, double init_alpha,
                                                      std::vector<double> &branch_lengths,
                                                      Checkpoint *model_checkpoint);

    // ---- transition matrices ------------------------------------------------------------

    // Switches the cache on when -mstore allows it.
    void startStoringTransMatrix();
    // Switches the cache off and frees it (when -mstore allows it).
    void stopStoringTransMatrix();
    // P(t) of mixture class `mixture` into p (n^2 doubles), from the cache when it is on and
    // the whole matrix is asked for (selected_row -1).
    void computeTransMatrix(double time, double *trans_matrix, int mixture = 0, int selected_row = -1);
    // P(t), dP/dt and d2P/dt2 (n^2 doubles each), from the cache when it is on.
    void computeTransDerv(double time, double *trans_matrix, double *trans_derv1, double *trans_derv2,
                          int mixture = 0);

    // ---- mixture names ------------------------------------------------------------------

    // The last class of a mixture name ("MIX{JC,HKY,GTR}" gives "GTR").
    static std::string getLastQ(const std::string &name);
    // The mixture name with its last class replaced by q.
    static std::string replaceLastQ(const std::string &name, const std::string &q);

    // ---- fields -------------------------------------------------------------------------

    // The substitution model (held, the tree owns it).
    ModelSubst *model;
    // The site-rate model (held, the tree owns it).
    RateHeterogeneity *site_rate;
    // The rate classes are fused with the mixture classes ("*G", "*R", "*H").
    bool fused_mixture;
    // -mstore: the cache may be used at all.
    bool trans_cache_allowed;
    // The cache is being filled now.
    bool trans_cache_on;
    // "+GC" was chosen: the simulator draws continuous Gamma rates.
    bool continuous_gamma;
    // A simulation without an alignment was given +I with no proportion (none in braces, no
    // -i), which it then simulates as none, saying so.
    bool invariant_proportion_unspecified = false;
    // Constant or uninformative patterns the ascertainment correction accounts for.
    std::vector<Pattern> unobservable_patterns;
    // ASCType of the correction.
    int asc_type;
    // -jointopt: one BFGS over model and rate parameters instead of alternating steps.
    bool joint_optimization;
    // The settings the factory was built with; a tree that carries its own settings is read
    // through those instead (settingsFor).
    ModelSettings settings;
    // The settings of a run on `tree`: the tree's own when it has them, else the factory's.
    ModelSettings settingsFor(const PhyloTree *tree) const;
    // MPI hook of partition merging (not owned): the master answers its workers' pending
    // messages while it optimises; a factory outside merging holds null.
    OptimisationHook *sync_checkpoint;
    // The substitution and site-rate models and the tree's branch lengths, saved into `into`
    // and `lengths`; restoreFit brings them back and returns the log-likelihood.
    void saveFit(Checkpoint &into, std::vector<double> &lengths);
    double restoreFit(Checkpoint &from, std::vector<double> &lengths);

protected:
    // Serves the MPI hook when one is set.
    void syncCheckpoints();
    // The model's and the rate model's parameter lines, and the scaled tree length in mode 2.
    void writeParameterInfo(int branch_mode, PhyloTree *tree);

private:
    // The two halves of the parsing constructor.
    void buildSubstitutionModel(Params &params, std::string &model_name, PhyloTree *tree,
                                ModelsBlock *models_block);
    void buildRateModel(Params &params, PhyloTree *tree, ModelsBlock *models_block);
    // The chosen "+F" piece: frequency type and text.
    void readFrequencySuffix(const std::string &piece, ModelsBlock *models_block);
    // One member model per site-frequency vector of the alignment.
    void buildSiteSpecificModel(Params &params, PhyloTree *tree, ModelsBlock *models_block);
    // "+ASC_INF", "+ASC_MIS" or "+ASC": the correction and its list of unobservable patterns.
    void readAscertainmentSuffix(Params &params, PhyloTree *tree);
    // Rate classes fused with the mixture classes: one class per rate category, weights fixed.
    void fuseMixtureWithRates(Params &params, PhyloTree *tree, ModelsBlock *models_block);
    // Frees every cached block and empties the map.
    void clearTransCache();
    TransCacheKey transCacheKey(double time, int mixture) const;

    // While a minimisation of targetFunk runs: the model's eigen decomposition is the one
    // targetFunk made from the parameters the model holds now. A point that moves only the
    // rate parameters or the tree-length factor then keeps it instead of decomposing the same
    // matrix again. Cleared before every minimisation, since other code changes the model in
    // between.
    bool decomposition_of_target = false;
    // While the polish of a fit on fixed branch lengths runs: every point of the joint vector
    // is taken with the category rates brought back to mean one. The vector moves p_invar
    // apart from the category rates, and lengths that cannot take up the factor would
    // otherwise score a point the model does not hold.
    bool rates_at_mean_one = false;
    // A model whose decomposition depends on its parameters alone, so that one made for the
    // same parameters is the same.
    bool keepsDecomposition();

    // Pieces of the model string that the second half of the constructor continues on.
    std::string model_str, rate_str, freq_params, model_name_given;
    StateFreqType freq_type;
    bool optimize_mixture_weights;
};

#endif
