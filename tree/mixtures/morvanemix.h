// Tree mixtures: one alignment explained by K trees at once. Each site's likelihood is the
// weighted sum of its likelihoods under the member trees, the weights summing to 1. Towards
// the pipeline the mixture is one search tree: every request fans out to the member trees and
// their answers are combined. The mixture never evaluates a tree itself; it asks each member
// tree for its scaled pattern likelihoods and brings them to a common scale per pattern.
#ifndef MORVANE_TREE_MORVANEMIX_H
#define MORVANE_TREE_MORVANEMIX_H

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tree/search/morvanetree.h"
#include "utils/checkpoint.h"
#include "tree/mixtures/phylohmm.h"

class ModelSubst;
class RateHeterogeneity;

// Number of trees a run uses: the count after "+T" (or "+TR") in the model string checked
// against the trees of the user tree file. Fatal errors for a count of 1, fewer than two trees
// in the file or a count above the trees of the file.
int getTreeMixNum(Params &params);
// Occurrences of ch in the text file (line breaks not counted); 0 when it cannot be read.
int checkCharInFile(const char *path, char ch);
// Removes every space character (tabs stay).
void rmSpace(std::string &text);
// Appends to pieces the non-empty pieces of text between separators outside braces.
void separateStr(const std::string &text, std::vector<std::string> &pieces, char sep);
// The text names a rate-heterogeneity part: G, I or R alone or followed by a digit or '{'.
bool isRHS(const std::string &text);
// Splits a model text into its substitution part and its rate part ("E" when there is none).
void divideModelNSiteRate(const std::string &text, std::string &model, std::string &rate);

// Whether the cycles of a tree-mixture fit have converged after the cycles that gained
// `gains` (the last one last): the last cycle's steps each ended on their own test
// (blocks_converged), its gain is below epsilon, and the estimate of all gains still to come
// (a geometric series whose ratio is the larger of the last two ratios of gains) below
// epsilon / 10, or the gain is below epsilon / 100.
bool mixtureCyclesConverged(const std::vector<double> &gains, bool blocks_converged, double epsilon);

class MorvaneTreeMix : public MorvaneTree, public std::vector<MorvaneTree *> {
public:
    MorvaneTreeMix(Params &params, Alignment *aln);
    ~MorvaneTreeMix() override;

    // Added operations.
    virtual void showTree();
    virtual int getNParameters();

    bool isTreeMix() override { return true; }
    // The identical sequences are set aside from, and put back into, every member tree.
    int removeIdenticalSeqs(Params &params) override;
    void putBackIdenticalTaxa() override;
    int getNDim() override;
    void setRootNode(const char *my_root, bool whole_outgroup = false) override;
    void setParams(Params *aparams) override;
    void printTree(std::ostream &out, int brtype = WT_BR_LEN) override;
    void initializeAllPartialLh() override;
    void deleteAllPartialLh() override;
    void clearAllPartialLH(bool make_null = false) override;
    ModelSubst *getModel() override;
    RateHeterogeneity *getRate() override;
    ModelFactory *getModelFactory() override;
    uint64_t getMemoryRequired(size_t ncategory = 1, bool full_mem = false) override;
    uint64_t getMemoryRequiredThreaded(size_t ncategory = 1, bool full_mem = false) override;
    double treeLength(Node *node = nullptr, Node *dad = nullptr) override;
    double treeLengthInternal(double epsilon, Node *node = nullptr, Node *dad = nullptr) override;
    // The member trees' lengths one tree after another.
    void saveBranchLengths(DoubleVector &lenvec, int startid = 0, PhyloNode *node = nullptr,
                           PhyloNode *dad = nullptr) override;
    void restoreBranchLengths(DoubleVector &lenvec, int startid = 0, PhyloNode *node = nullptr,
                              PhyloNode *dad = nullptr) override;
    // One total length per member tree.
    void treeLengths(DoubleVector &lenvec, Node *node = nullptr, Node *dad = nullptr) override;
    void setCheckpoint(Checkpoint *checkpoint) override;
    void initSettings(Params &params) override;
    void setLikelihoodKernel(LikelihoodKernel lk) override;
    void changeLikelihoodKernel(LikelihoodKernel lk) override;
    // Every member tree runs with the mixture's full thread count, the trees one after another.
    void setNumThreads(int num_threads) override;

    // Model set-up (reads the "+T" suffix and the per-tree model texts).
    void initializeModel(Params &params, std::string model_name, ModelsBlock *models_block) override;
    void separateModel(std::string model_string);

    // Names, parameters, checkpoint and trees.
    std::string getModelName() override;
    std::string getModelNameParams(bool show_fixed = false) override;
    virtual void startCheckpoint() override;
    void saveCheckpoint() override;
    void restoreCheckpoint() override;
    void computeInitialTree(LikelihoodKernel kernel, std::istream *in = nullptr) override;
    void readTreeString(const std::string &tree_string) override;
    std::string getTreeString() override;
    void printResultTree(std::string suffix = "") override;
    std::vector<std::string> getBestTrees(int numTrees = 0) override;
    void drawTree(std::ostream &out, int brtype = WT_BR_SCALE | WT_INT_NODE, double zero_epsilon = 2e-6) override;

    // Likelihood.
    double computeLikelihood(double *pattern_lh = nullptr, bool save_log_value = true) override;
    void computePatternLikelihood(double *pattern_lh, double *cur_logl = nullptr, double *pattern_lh_cat = nullptr,
                                  SiteLoglType wsl = WSL_RATECAT) override;
    // Per tree the log of (likelihood under the tree times the tree's weight).
    void computeWeightedPatternLhCat(double *ptn_lh, double *ptn_lh_cat_log, SiteLoglType wsl) override;
    void computeSiteTreeLogLike(int tree);
    void getPostProb(double *out, bool recompute, int tree, bool times_freq);
    void computeFreqArray(double *out, bool recompute, int tree);
    void resetPtnOrigFreq();
    int getNumLhCat(SiteLoglType wsl) override;
    void computePatternProbabilityCategory(double *out, SiteLoglType wsl) override;
    void computeParsimony();
    void storeTree0RHAS();
    void copyRHASfrTree0(int tree);
    // A rate model's fit may leave its mean rate away from 1 (a FreeRate pass, a joint step on
    // invariable sites and Gamma): the rates go back to mean 1 and the branch lengths of the
    // trees that use them (tree -1: every tree) take up the factor, so the likelihood stays and
    // the values written (which rebuild the rates at mean 1) give it back.
    void rescaleSiteRates(RateHeterogeneity *rate, int tree);
    // The linked site-rate model fitted on the mixture's own likelihood. A rate model with
    // invariable sites refreshes its tree's invariable-site term, which the mixture does not
    // hold: it lends tree 0's (whose model it shares) for the fit.
    void optimizeLinkedSiteRate();
    // Tree t's own site-rate model fitted on tree t.
    void optimizeTreeSiteRate(int tree);
    // One fit of a site-rate model used by tree `tree` (-1: every tree).
    void fitSiteRate(RateHeterogeneity *rate, int tree, double gradient_epsilon);

    // Optimisation.
    std::string optimizeModelParameters(bool print_info = false, double logl_epsilon = 0.1) override;
    // The cycles of the fit from the parsimony weights and the trees fitted one by one, or
    // (from_current) from the state the mixture holds; average_lengths first gives the
    // branches of one split in several trees their weighted mean length. Returns the
    // log-likelihood.
    double fitMixture(bool print_info, double logl_epsilon, bool from_current, bool average_lengths);
    // fitMixture from the parsimony weights and, unless the weights are fixed, again from
    // equal weights; the better fit is kept. Returns its log-likelihood.
    double fitFromWeightStarts(bool print_info, double logl_epsilon);
    // The precision of the steps within a cycle of a fit to the tolerance logl_epsilon: one
    // for every tolerance, the tolerance itself (where finer) in the last refinement.
    double stepPrecision(double logl_epsilon) const;
    bool fine_steps = false;
    // A fitted state of the models, rates, lengths and weights, to come back to.
    struct MixtureFit {
        Checkpoint parts;
        std::vector<DoubleVector> lengths;
        DoubleVector weights;
        int categories = 0;
        double logl = -INFINITY;
    };
    void saveFit(MixtureFit &fit);
    // Brings back a saved state (and its number of rate categories); curScore its likelihood.
    void restoreFit(MixtureFit &fit);
    // The smaller candidate that the shared site-rate model contains: +G in +I+G, +Rk in
    // +I+Rk, +R(k-1) in +Rk (k >= 3).
    enum NestedStart { NESTED_NONE, NESTED_WITHOUT_INVARIANT, NESTED_FEWER_CATEGORIES };
    NestedStart nestedStart();
    // The fit of a mixture whose rate model contains a smaller one: the direct fit and the
    // fit from the smaller model's optimum, the better one kept.
    void fitWithNestedStart(bool print_info, double logl_epsilon);
    // The optimum of the mixture's model fitted alone on one of its trees: the model factory's
    // checkpoint of the fit and the tree with its lengths.
    struct SingleTreeOptimum {
        Checkpoint parameters;
        std::string tree;
        double logl = -INFINITY;
    };
    // Where the run provides them: the optimum of the substitution model with the rate part
    // `rate` ("" for none, "+G4", "+I+R2", as a model name writes it) alone on member tree
    // `tree`, false when there is none. With all its weight on one tree the mixture is that
    // tree's single model, so each optimum is a point of the mixture.
    std::function<bool(const std::string &rate, size_t tree, SingleTreeOptimum &optimum)> single_tree_optimum;
    // Whether the mixture holds its model alone on each tree: one model and one rate model for
    // all trees, free weights of their own, lengths of their own.
    bool holdsSingleTreeModels() const;
    // The mixture at tree t's single-tree optimum: the model and rates of that fit, tree t's
    // lengths from it, the other trees' lengths from their own optima, and every weight but
    // t's at the floor of the weight steps. False where the mixture holds no such point.
    bool embedSingleTreeOptimum(size_t t, std::vector<SingleTreeOptimum> &optima);
    // After the mixture's own fit: each single-tree optimum of its model is evaluated at its
    // embedding, the best point kept, so the fit never ends below a single tree's optimum;
    // the fit then goes on from the best of them with every other tree at the weight of one
    // site, and the better end is kept.
    void fitFromSingleTreeOptima(bool print_info, double logl_epsilon);
    // The rate part of the model whose single-tree optima fitFromSingleTreeOptima asks for:
    // the run's own, or that of the smaller model a nested fit is fitting. Where that holds
    // invariable sites at 0 (+Rk in +I+Rk), the rate part without them, placed at p_invar 0.
    std::string single_tree_rate;
    bool single_tree_rate_set = false;
    bool single_tree_without_invariant = false;
    // Puts into `settings` the run's own bound on the Gamma shape and optimisers of rate models,
    // which the mixture replaces with its own: the settings of the same model alone on a tree.
    void restoreRunRateSettings(Params &settings) const;
    // Sets the lengths of member tree t from a tree of the same topology, split by split.
    void setMemberLengths(size_t t, const std::string &tree_string);
    // Every tree's FreeRate model takes k categories.
    void setRateCategories(int k);
    // The trees' likelihood vectors made anew after their number of rate categories changed.
    void renewRateStorage();
    // Every tree's FreeRate model takes one category more: its largest category is split in
    // two halves of the same rate, so the likelihood stays.
    void splitLargestCategory();
    void optimizeTreesSeparately(bool print_info, double logl_epsilon, double gradient_epsilon);
    void optimizeTreeSeparately(int tree, bool print_info, double logl_epsilon, double gradient_epsilon);
    double optimizeAllBranches(int my_iterations = 100, double tolerance = 0.0001, int maxNRStep = 100) override;
    using PhyloTree::optimizeAllBranches;
    double optimizeAllBranchesOneTree(int tree, int loops, double tolerance, int newton_steps);
    double optimizeTreeWeightsByEM(double *buffer, double gradient_epsilon, int max_steps, bool &converged);
    double optimizeTreeWeightsByBFGS(double gradient_epsilon);
    double optimizeBranchLensByBFGS(double gradient_epsilon);
    void initializeTreeWeights();
    double targetFunk(double x[]) override;
    void setVariables(double *variables);
    void getVariables(double *variables);
    void setBounds(double *lower_bound, double *upper_bound, bool *bound_check);

    // Branch groups and weight groups.
    void computeBranchID();
    void getBranchLengths(std::vector<DoubleVector> &lengths);
    void setBranchLengths(std::vector<DoubleVector> &lengths);
    void checkBranchGrp();
    void checkWeightGrp();
    void setMinBranchLen(Params &params);

    // The mixture log-likelihood from the stored per-tree values and the current weights.
    double combineStoredLikelihood(double *pattern_lh = nullptr, bool save_log_value = true);

    // Member tree t, refusing an index outside 0..K-1.
    MorvaneTree *memberTree(int t);

    std::vector<int> ptn_tree_pars;
    DoubleVector weights;
    DoubleVector weight_group_values;
    DoubleVector weight_logs;
    DoubleVector ptn_tree_lh;
    DoubleVector ptn_tree_logl;
    std::vector<ModelSubst *> models;
    std::vector<RateHeterogeneity *> site_rates;
    std::vector<PhyloTree *> site_rate_trees;
    std::vector<std::vector<int>> weight_groups;
    bool weight_grouped = false;
    std::vector<std::vector<int>> branch_groups;
    std::vector<DoubleVector> branch_lens;
    bool pars_computed = false;
    bool models_linked = true;
    bool site_rates_linked = true;
    int optimize_target = 1;
    DoubleVector tree_ptn_lh;
    int max_opt_iterations = 10000;
    std::string model_str;
    std::vector<std::string> model_names;
    std::vector<std::string> site_rate_names;
    bool site_rate_given = false;
    bool branch_len_restricted = false;
    size_t ntree = 0;
    size_t npattern = 0;
    size_t nbranch = 0;
    std::vector<ModelSubst *> tree_models;
    std::vector<RateHeterogeneity *> tree_site_rates;
    bool weights_fixed = false;
    DoubleVector tree0_rate_params;
    // Per pattern: its site count f(p) and the common log scaling S(p) of the trees.
    DoubleVector mix_ptn_freq;
    DoubleVector mix_ptn_scale;

protected:
    // The per-pattern arrays of the mixture, sized and filled for the alignment.
    void bindPatterns(Alignment *alignment);
    // Reads the "+T" suffix of the model string; returns the model text before it.
    std::string readMixtureSuffix(std::string &model_string);
    // Evaluates tree t alone into its block of tree_ptn_lh (site rates from tree 0 when linked):
    // scaled likelihoods, or log-likelihoods with save_log_value.
    void evaluateMemberTree(int t, bool save_log_value = false);
    // Brings the rows of ptn_tree_lh to the common scale of each pattern.
    void gatherAndScale();
    // The parameters of the objective beyond models, rates and lengths: the tree weights.
    virtual int objectiveParameters(bool itemised);
    // The bounded BFGS minimiser over the variables of optimize_target; returns the log-likelihood.
    double runBoundedBFGS(double gradient_epsilon);
    // Gives the trees the alignment's pattern counts back when they hold expected counts.
    void useAlignmentCounts() {
        if (expected_counts)
            resetPtnOrigFreq();
    }
    // Tree pattern counts are the alignment's (false) or the expected counts (true).
    bool expected_counts = false;
    Params *mix_params = nullptr;
    // the run's own values of the settings the mixture replaces
    double run_min_gamma_shape = 0.0;
    std::string run_optimize_alg_gammai, run_optimize_alg_freerate, run_optimize_alg_mixlen;
    // The settings of the mixture: those of the record it was built with, else the tree's own.
    const Params &mixSettings() const { return mix_params ? *mix_params : likelihoodSettings(); }
};

// The tree mixture the pipeline creates for "+T": also a hidden Markov model over the sites
// whose categories are the member trees, so that a run can fit either objective. The
// checkpoint struct carries the number of trees, so a checkpoint of another number of trees
// is not found rather than misread; the HMM's own parameters are not saved (a resumed run
// starts them again).
class MorvaneTreeMixHmm : public MorvaneTreeMix {
public:
    enum Objective { OBJECTIVE_HMM = 0, OBJECTIVE_MAST = 1 };
    MorvaneTreeMixHmm(Params &params, Alignment *aln);
    int removeIdenticalSeqs(Params &params) override;
    bool isHMM() override;
    void startCheckpoint() override;
    int getNParameters() override;
    void initializeModel(Params &params, std::string model_name, ModelsBlock *models_block) override;
    double computeLikelihood(double *pattern_lh = nullptr, bool save_log_value = true) override;
    std::string optimizeModelParameters(bool print_info = false, double logl_epsilon = 0.1) override;

    void setSiteTypes();
    void initializeTransitModel(Params &params);
    // Re-evaluates every tree and refills the HMM's emissions from its pattern log-likelihoods.
    void computeLogLikelihoodSiteTree();
    // E-step of the HMM: each tree's pattern counts are the posterior shares of its sites.
    void computeHmmFreqArray();
    void setWeightToMarginalProb();
    void showParameters(std::ostream &out);
    // The ".hmm" and ".mprob" files; false when the file cannot be written.
    bool printResults(const std::string &file_name, int type, int *counts = nullptr);
    bool printMarginalProb(const std::string &file_name);
    std::string optimizeModelParamHMM(bool print_info, double logl_epsilon, bool average_lengths);
    std::string optimizeModelParamMAST(double logl_epsilon);
    void setAvgLenEachBranchGrp();
    // Passes over the branch groups ("+TR"), each group's common length by a one-dimensional
    // search, until a pass gains at most logl_epsilon or max_steps passes are made; returns the
    // last log-likelihood of the current objective.
    double optimizeAllBranchLensByBFGS(double gradient_epsilon, double logl_epsilon, int max_steps);
    // The common length of group i; returns the log-likelihood.
    double optimizeBranchGroup(int group, double gradient_epsilon);
    // The length of the first branch of group optimBranchGrp; 0 when it has none.
    double setSingleVariable();
    // Every branch of group optimBranchGrp takes the length x.
    void getSingleVariable(double x);
    // While a branch group is searched: minus the log-likelihood with the group at length x.
    double computeFunction(double x) override;

    int objectiveParameters(bool itemised) override;

    int objective = OBJECTIVE_MAST;
    // The branch group of the one-dimensional search, -1 outside it.
    int optimBranchGrp = -1;
    std::vector<int> site_types;
    std::unique_ptr<PhyloHmm> hmm;
};

#endif
