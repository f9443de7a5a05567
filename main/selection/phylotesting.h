// Model selection (Ostrel): candidate models, their evaluation and scores, the candidate set
// with its sequential and parallel testing loops, the model checkpoint that keeps every fit,
// the fast tree the candidates are fitted on, and the entries the pipeline calls.
#ifndef MORVANE_MAIN_PHYLOTESTING_H
#define MORVANE_MAIN_PHYLOTESTING_H

#include <cfloat>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "main/phylotesting_names.h"
#include "main/selection/modelselectionsettings.h"
#include "utils/checkpoint.h"

class Alignment;
class ModelsBlock;
class MorvaneTree;
class Params;
class PhyloTree;
class CandidateModelSet;

typedef std::map<std::string, StrVector> NestNetwork;

// The one lock of model selection and partition merging: the shared model checkpoint, the
// candidate flags, the job queues and the progress lines. No model fitting runs inside it.
#define MODEL_SELECTION_LOCK _Pragma("omp critical(model_checkpoint)")

// "AIC", "AICc", "BIC" for 0, 1, 2; empty otherwise.
std::string criterionName(int criterion);

// The results of model selection, stored in the output prefix followed by ".model.gz".
class ModelCheckpoint : public Checkpoint {
public:
    // The value stored under "best_model_", "best_model_list_" or "best_tree_" followed by
    // the criterion's name; false, with the output unchanged, when absent.
    bool getBestModel(int criterion, std::string &name);
    bool getBestModelList(int criterion, std::string &list);
    bool getBestTree(int criterion, std::string &tree);
    void putBestModelList(int criterion, const std::string &list);
    // The candidates of a finished selection under the criterion, ranked, with scores and
    // normalised weights.
    bool getOrderedModels(PhyloTree *tree, int criterion, CandidateModelSet &set);
};

// The three information criteria of a fit with df free parameters on n sites.
void computeInformationScores(double logl, int df, int n, double &AIC, double &AICc, double &BIC);

// Every rate part with a category marker (+R, *R, +H, *H) not followed by a count becomes the
// part with min_cats (-cmin) categories, followed by copies with min_cats + 1 to max_cats
// (-cmax) categories. With `flags` (one per rate part, kept in step) the added copies are
// flagged waiting, so that a parallel loop fits each count after the one before. True when
// any part was expanded.
bool expandCategoryCounts(int min_cats, int max_cats, StrVector &rates, std::vector<int> *flags);
// The score of criterion 0, 1 or 2; 0 for any other value.
double computeInformationScore(double logl, int df, int n, int criterion);

// Bits of CandidateModel::flags.
enum CandidateFlag {
    MF_SAMPLE_SIZE_TRIPLE = 1,
    MF_IGNORED = 2,
    MF_RUNNING = 4,
    MF_WAITING = 8,
    MF_DONE = 16,
    // named by the user with -madd: fitted whatever the score filters and the runs of
    // category counts leave out
    MF_USER_ADDED = 32
};

class CandidateModel {
public:
    explicit CandidateModel(int flags = 0);
    CandidateModel(const std::string &subst, const std::string &rate, Alignment *aln, int flags = 0);

    std::string getName() const { return subst_name + rate_name; }
    // the name the candidate was generated with, before evaluation normalised it
    std::string generatedName() const { return orig_subst_name + orig_rate_name; }
    void computeICScores(int sample_size);
    double getScore(int criterion) const;
    bool hasFlag(int flag) const { return (flags & flag) != 0; }
    void setFlag(int flag) { flags |= flag; }

    bool restoreCheckpoint(Checkpoint *checkpoint);
    bool restoreCheckpointRminus1(Checkpoint *checkpoint, const CandidateModel &model);
    // Fits the candidate on a fresh tree; returns the fitted tree, or empty when the
    // candidate was already stored in info_checkpoint.
    std::string evaluate(Params &params, ModelCheckpoint &info_checkpoint, ModelCheckpoint &param_checkpoint,
                         ModelsBlock *models_block, int &num_threads, int brlen_type);
    // Rounds the fit's numbers as the model checkpoint keeps them and stores the row's entry
    // there; returns fitted_tree.
    std::string store_entry(ModelCheckpoint &info_checkpoint, const std::string &fitted_tree);
    // Sets the parts to the usual model of the alignment; returns its number of sites.
    unsigned int getUsualModel(Alignment *alignment, const ModelSelectionSettings &settings);

    std::string set_name;
    std::string subst_name;
    std::string orig_subst_name;
    std::string rate_name;
    std::string orig_rate_name;
    double logl = 0.0;
    int df = 0;
    double tree_len = 0.0;
    std::string tree;
    double AIC_score = DBL_MAX, AICc_score = DBL_MAX, BIC_score = DBL_MAX;
    double AIC_weight = 0.0, AICc_weight = 0.0, BIC_weight = 0.0;
    bool AIC_conf = false, AICc_conf = false, BIC_conf = false;
    NestNetwork nest_network;
    int mixture_step = 0;
    Alignment *aln = nullptr;
    void *sync_point = nullptr;
    int flags = 0;
    // Called by evaluate before the fit is compared with the fitted candidates nested in it;
    // the parallel loop waits there for those fits and puts them into the checkpoint the
    // candidate was started from.
    std::function<void()> await_nested;
    // Set by evaluate when the row's fit is not the one the candidates after it start from:
    // the state they start from (the parameter checkpoint otherwise).
    std::shared_ptr<ModelCheckpoint> handed_on;
    // Where the loop keeps every model's fit on its tree (fitModelFromStarts), shared by all
    // candidates, and the tree they start from; without a store the candidate is fitted
    // from the values the loop hands it.
    ModelCheckpoint *fit_store = nullptr;
    std::string fit_start_tree;
};

// The fit of one model on one tree, as fitModelFromStarts keeps it.
struct ModelFit {
    std::string name;
    double logl = 0.0;
    int df = 0;
    double tree_len = 0.0;
    // the tree with the fitted branch lengths
    std::string tree;
    // the model factory's and the tree's checkpoint of the fit
    Checkpoint parameters;
};

// What a fit is made on: the alignment, the tree it starts from (topology and lengths), the
// branch-length mode, and the store that keeps the fits (under "Fits", by tree and model).
struct ModelFitRequest {
    Params *params = nullptr;
    Alignment *aln = nullptr;
    ModelsBlock *models_block = nullptr;
    ModelCheckpoint *cache = nullptr;
    std::string start_tree;
    int brlen_type = 0;
    int num_threads = 1;
    double epsilon = 0.1;
    void *sync_point = nullptr;
    ModelFitRequest() = default;
    // the fits on `start_tree` (with its lengths) in the branch mode `brlen_type`, kept in `cache`
    ModelFitRequest(Params *params, Alignment *aln, ModelsBlock *models_block, ModelCheckpoint *cache,
                    std::string start_tree, int brlen_type, int num_threads, double epsilon)
        : params(params), aln(aln), models_block(models_block), cache(cache), start_tree(std::move(start_tree)),
          brlen_type(brlen_type), num_threads(num_threads), epsilon(epsilon) {}
    // the stored fit of the model under this name, if any
    bool stored(const std::string &name, ModelFit &fit) const;
};

// Fits a model on the request's tree from a fixed set of starts, keeps the best and stores it:
// its own start (with the spread and fast-class starts of FreeRate), and the optimum of every
// free model one step below it: the rate part with a parameter group less (+I+Rk: +Rk,
// +I+R(k-1), +I+Gk; +Rk: +R(k-1), +Gk; +I+Gk: +Gk, +I; +Gk, +I: none), and for DNA the
// matrices nested in it (the standard network) with the same rate part, each fitted through
// this function. So a model's optimum depends on the model and the tree only, never on which
// other models were fitted before it. A mixture of models (MIX{...}) starts from itself with
// its last class taken out, at its optimum, with a new last class of weight 1/k and of 0.01;
// heterotachy (+Hk, +I+Hk) from +H(k-1) with its heaviest class split in two and, with
// invariable sites, from +Hk (with none, and with those of the plain +I fit). Ending below one
// of them, or below the single model held (one matrix repeated; every class the same
// lengths), it goes on from its best end and then takes that model's optimum, its own point.
// A model stored already is read back; a mixture of rate classes or of trees is not fitted
// here (false).
bool fitModelFromStarts(ModelFitRequest &request, const std::string &model_name, ModelFit &fit);
// The run's own fit of its model (-m MODEL, on the user tree or the start tree) through
// fitModelFromStarts, installed in the tree, which then keeps it (model_fitted_from_starts);
// false, with the tree untouched, for a model fitted another way or restored.
bool fitRunModelFromStarts(Params &params, MorvaneTree &tree, ModelsBlock *models_block, double epsilon);
// After the final fit on the final tree: the model fitted through fitModelFromStarts on the
// final lengths held fixed, as a rescoring of the written tree fits it. Where that ends above
// the final fit by more than the model epsilon, the final fit goes on from it (lengths free)
// and the tree keeps the better end (true when it moved).
bool fitFinalModelFromStarts(Params &params, MorvaneTree &tree, ModelsBlock *models_block);
// The key under which the fits on a start tree (with its lengths) and branch mode are stored.
std::string fitStoreKey(const std::string &start_tree, int brlen_type);
// The tree a selection's candidates start from: the one first stored in the model checkpoint
// (kept under its own key, since every row stores its own fitted tree in its place).
std::string selectionStartTree(ModelCheckpoint &model_info);

// The log-likelihood and the parameter count of the codon frequencies given the amino acids:
// added to protein candidates fitted to translated codon data.
double computeAdapter(Alignment *codon_aln, Alignment *aa_aln, int &df);

class CandidateModelSet : public std::vector<CandidateModel> {
public:
    // Appends the candidates of the alignment; returns the largest category count.
    int generate(Params &params, Alignment *aln, bool separate_rate, bool merge_phase);
    // The candidates of --modelomatic on codon data: the codon candidates, then the protein
    // candidates of the translated alignment (their log-likelihood and parameter count start
    // at the adapter's), then the DNA candidates of the codon positions (scored on the codon
    // count). Returns the two translated alignments, which the candidates point to.
    std::vector<Alignment *> generateAcrossDataTypes(Params &params, Alignment *codon_aln, bool merge_phase,
                                                     bool print);
    // The criterion and the pruning filters are those of settings.
    CandidateModel test(Params &params, const ModelSelectionSettings &settings, PhyloTree *tree,
                        ModelCheckpoint &model_info, ModelsBlock *models_block, int num_threads, int brlen_type,
                        const std::string &set_name, const std::string &in_model_name,
                        bool merge_phase, bool build_candidates);
    CandidateModel evaluateAll(Params &params, const ModelSelectionSettings &settings, PhyloTree *tree,
                               ModelCheckpoint &model_info,
                               ModelsBlock *models_block, int num_threads, int brlen_type,
                               const std::string &in_model_name, bool merge_phase, bool write_info);
    int getNextModel();
    int getLowerKModel(int i);
    int getHigherKModel(int i);
    void filterRates(const ModelSelectionSettings &settings, int finished_model);
    void filterSubst(const ModelSelectionSettings &settings, int finished_model);
    // Flags candidate i ignored by a pruning rule, unless the user added it.
    void pruneCandidate(size_t i);
    int getBestModelID(int criterion);
    // A done candidate before i with candidate i's model name, or -1. The factory builds
    // some different requests as one model (JC+F is JC: its frequencies stay equal), and such
    // a candidate is skipped rather than listed and weighted twice.
    int findDoneNamesake(int i) const;
    // Flags ignored the candidates after i in i's run of category counts (i+1, i+2, ... while
    // their generated names share i's up to its category marker).
    void ignoreHigherCounts(int i);
    // The earlier candidates of the same substitution part and alignment whose rate parts are
    // nested in candidate i's (as generated).
    std::vector<int> earlierNested(int i);
    // The rate gate H and the substitution gate G of the filters.
    void computeGates(const Params &params, bool merge_phase, int &rate_gate, int &subst_gate);

    void *sync_point = nullptr;
    NestNetwork nest_network;
    bool keep_best_per_class = false;
    int last_taken = -1;
    // getNextModel hands out no candidate from this index on (the parallel loop holds the
    // candidates behind a filter gate until the filter has run); -1 for none held back
    int held_from = -1;
};

// Whether the rate-type code b names a model nested in the model of code a.
bool isRateTypeNested(const std::string &code_a, const std::string &code_b);
// The nested-model network of DNA models.
NestNetwork generateNestNetwork(StrVector model_names, StrVector freq_names);

// The name under which the model factory builds a chosen candidate again. A DNA name without
// a frequency part has equal frequencies only where its model's name implies them (JC+G4,
// SYM+R2); others name theirs ("HKY+FQ+G4"). The factory reads the plain name alike, and
// a plain DNA name gets "+FQ" after its substitution model all the same.
std::string handOverModelName(const std::string &name, PML::SeqType seq_type);

// One console row of the testing table.
void printCandidateRow(std::ostream &out, int index, const CandidateModel &model);

// The fast tree of model selection under the usual model; stored in the model checkpoint.
std::string computeFastMLTree(Params &params, const ModelSelectionSettings &settings, Alignment *aln,
                              ModelCheckpoint &model_info, ModelsBlock *models_block, int &num_threads,
                              int brlen_type, std::string dist_file);
// The site-weighted mean of the partitions' tree lengths: the length of a tree whose
// partitions have shared lengths and a rate each.
double meanPartitionTreeLength(const std::vector<double> &lengths, const std::vector<double> &weights);
// Copies the chosen model's parameters and the tree into the run checkpoint; for partitioned
// data each partition's under the partition model's struct, with the partition rates of
// shared lengths scaled per partition.
void transferOstrelParameters(PhyloTree *tree, Checkpoint *target, const ModelSelectionSettings &settings);

// Set once model selection has chosen a model for the run; the report and the MCMCTree export
// read it.
extern bool model_selection_ran;

// The entry of model selection, called by the pipeline before the tree search.
void runOstrel(Params &params, MorvaneTree &tree, ModelCheckpoint &model_info, std::string &best_subst_name,
               std::string &best_rate_name, NestNetwork &nest_network, bool keep_best_per_class);
// Selection of the number of classes of a Q-mixture model, when the model string asks for it;
// the tree object is replaced by one for the chosen mixture.
void optimiseQMixModel(Params &params, MorvaneTree *&tree, ModelCheckpoint &model_info);
// The class-adding loop; best_model receives the chosen mixture with its rate part.
void optimiseQMixModel_method_update(Params &params, MorvaneTree &tree, ModelCheckpoint &model_info,
                                     std::string &best_model);
// One step of it: step 1 tries the rate parts of model_str, step 4 the mixtures with one
// class more; returns the best candidate.
CandidateModel runModelSelection(Params &params, MorvaneTree &tree, ModelCheckpoint &model_info, int step,
                                 const std::string &model_str, std::string &best_subst_name,
                                 std::string &best_rate_name, NestNetwork &nest_network);
// Number of classes of a mixture name (its commas plus one).
int getClassNum(const std::string &name);
// mix with class_model added as its last class.
void addModel(const std::string &mix, std::string &out, const std::string &class_model);

// Pieces shared by the selection entries: the model checkpoint file opened (and loaded unless
// -mredo), the stored partition type checked, the memory estimate, the closing time lines.
void openModelCheckpoint(Params &params, ModelCheckpoint &model_info);
void checkPartitionType(const ModelSelectionSettings &settings, ModelCheckpoint &model_info);
void checkSelectionMemory(MorvaneTree &tree, int categories, const std::string &note_start);
void printSelectionTimes(const std::string &what, double start_cpu, double start_wall);
// The end of a selection: the best-fit line, the finished model checkpoint written, the chosen
// parameters handed to the run checkpoint, which the tree is attached to again.
void finishSelection(const ModelSelectionSettings &settings, MorvaneTree &tree, ModelCheckpoint &model_info,
                     Checkpoint *run_checkpoint);

#endif
