// Partition merging (Segmerle): a model per partition of a partitioned analysis and, when asked,
// merges of partitions while the information criterion of the whole scheme improves; the
// subsets' names and lengths, the rebuilt scheme, and the moves of subset results between the
// run's model checkpoint and a checkpoint of one subset.
#ifndef MORVANE_MAIN_PHYLOTESTING_MERGE_H
#define MORVANE_MAIN_PHYLOTESTING_MERGE_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "main/selection/phylotesting.h"
#include "main/selection/phylotesting_mpi.h"
#include "utils/mpihelper.h"

class ModelsBlock;
class Params;
class PhyloSuperTree;
class SuperAlignment;

// A candidate merge of two current subsets, subset1 < subset2.
struct SubsetPair {
    int subset1 = 0;
    int subset2 = 0;
    double distance = 0.0;
};

// Orders pairs by increasing distance.
bool comparePairs(const SubsetPair &a, const SubsetPair &b);

// An evaluated merge: the scheme score with it applied and the merged subset's best model.
struct ModelPair {
    double score = 0.0;
    int part1 = 0;
    int part2 = 0;
    double lnl = 0.0;
    int df = 0;
    double tree_len = 0.0;
    std::set<int> merged_set;
    std::string set_name;
    std::string model_name;
};

// Evaluated merges by increasing score; equal scores keep their insertion order.
class ModelPairSet : public std::multimap<double, ModelPair> {
public:
    void insertPair(const ModelPair &pair) { insert(std::make_pair(pair.score, pair)); }
    // Up to num pairs, best first, no two sharing a subset.
    std::vector<ModelPair> getCompatiblePairs(int num) const;
};

// (job id, cost): a partition index or a candidate-pair index.
typedef std::pair<int, double> SubsetJob;
// The more expensive job first; equal costs by increasing id.
bool compareJob(const SubsetJob &a, const SubsetJob &b);

// The names of the subset's partitions in index order joined by "+".
std::string getSubsetName(PhyloSuperTree *tree, const std::set<int> &subset);
// The sites of the subset's partitions.
int getSubsetAlnLength(PhyloSuperTree *tree, const std::set<int> &subset);
// Puts each partition tree's alignment back into the partitioned alignment where model
// selection gave the tree a new one.
void fixPartitions(PhyloSuperTree *tree);
// Replaces the tree's partitions by one per subset, with the given model names.
void mergePartitions(PhyloSuperTree *tree, std::vector<std::set<int>> &subsets, StrVector &model_names);

// The entries under "set_name!" copied into part_model_info without that prefix, and back.
void extractModelInfo(const std::string &set_name, Checkpoint &model_info, Checkpoint &part_model_info);
void replaceModelInfo(const std::string &set_name, Checkpoint &model_info, Checkpoint &part_model_info);
// Starts a merged subset's Gamma shape and invariable proportion at the site-weighted means of
// the two subsets' fitted values, where both have them and the merged subset has none yet.
void transferModelParameters(PhyloSuperTree *in_tree, Checkpoint &model_info, Checkpoint &part_model_info,
                             const std::set<int> &set1, const std::set<int> &set2);

// The pairs of subsets closest in length: for each subset its nearest other one, then the
// remaining pairs by increasing distance, up to the run's percentage and maximum.
std::vector<SubsetPair> findClosestPairs(const ModelSelectionSettings &settings, SuperAlignment *aln,
                                         const std::vector<double> &lenvec,
                                         const std::vector<std::set<int>> &gene_sets, bool use_log);
// Appends the pairs of `extra` not yet in `pairs`.
void mergePairs(std::vector<SubsetPair> &pairs, const std::vector<SubsetPair> &extra);

// The best model of one subset of the tree's partitions, fitted on their concatenated
// alignment and the tree restricted to their taxa (scaled to start_length when positive, and
// started from the two parts' rate parameters when set1 and set2 are given); its fits are left
// in part_model_info.
CandidateModel fit_subset(Params &params, const ModelSelectionSettings &settings, PhyloSuperTree *in_tree,
                          SuperAlignment *partitioned_aln, const std::set<int> &subset, const std::string &set_name,
                          ModelCheckpoint &model_info, ModelCheckpoint &part_model_info, ModelsBlock *models_block,
                          int tree_threads, int test_threads, double start_length, const std::set<int> *set1,
                          const std::set<int> *set2, SyncChkPoint *messenger = nullptr);
// Clusters the partitions into k subsets by tree length; appends the subsets and their best
// models and returns the criterion score of that scheme.
double doKmeansClustering(Params &params, const ModelSelectionSettings &settings, PhyloSuperTree *in_tree, int k,
                          const std::vector<double> &lenvec, ModelCheckpoint &model_info, ModelsBlock *models_block,
                          int num_threads, std::vector<std::set<int>> &gene_sets, StrVector &model_names);

// The merge history of a subset made of a and b in merge step `step`, giving the scheme the
// score `score`; and of a whole scheme.
std::string mergeHistory(const std::string &a, const std::string &b, int step, double score);
std::string schemeHistory(const StrVector &subset_trees);

// The estimated number of evaluations of a merging run over n partitions.
long long estimateMergeWork(int n, double percentage, int max_pairs);

class Segmerle {
public:
    Segmerle(Params *params, PhyloSuperTree *tree, ModelCheckpoint *model_info, ModelsBlock *models_block,
             int num_threads);

    // Selects every partition's model and merges partitions as the run asks; afterwards the
    // tree holds the final scheme and every partition alignment names its best model.
    void test_PartitionModel();
    // One evaluation pass: 1 over the partitions, 2 over the candidate merges.
    void getBestModel(int step);

    void getBestModelforPartitionsNoMPI(int threads, std::vector<SubsetJob> &jobs);
    void getBestModelforMergesNoMPI(int threads, std::vector<SubsetJob> &jobs);
    // Takes the merges already stored in the model checkpoint off the job list.
    void retreiveAnsFrChkpt(std::vector<SubsetJob> &jobs, int step);
    // One pass over several processes: the master hands out the jobs and stores every
    // result (phylotesting_mpi.cpp), then gives the pass's fits to every process, and every
    // process takes the pass's outcome from its model checkpoint in list order, so that all
    // of them go on with the same scheme.
    void getBestModelDistributed(int step, int threads, std::vector<SubsetJob> &jobs);

    // The master/worker pass over MPI processes (phylotesting_mpi.cpp). The first assignment
    // of partition jobs fills own_ids with this process's first job per slot; of merge jobs
    // own_jobs (owned by the caller). Both return the number of own first jobs.
    int partjobAssignment(const std::vector<SubsetJob> &jobs, std::vector<int> &own_ids);
    int mergejobAssignment(const std::vector<SubsetJob> &jobs, std::vector<MergeJob *> &own_jobs);
    void getBestModelforPartitionsMPI(int threads, const std::vector<int> &own_ids, std::vector<double> &run,
                                      std::vector<double> &wait, std::vector<double> &final_step,
                                      std::vector<int> &parts, double &cpu, double &wall);
    void getBestModelforMergesMPI(int threads, std::vector<MergeJob *> &own_jobs, std::vector<double> &run,
                                  std::vector<double> &wait, std::vector<double> &final_step,
                                  std::vector<int> &parts, double &cpu, double &wall);
    int computeBestModelforOnePartitionMPI(int job_id, int threads, bool need_next, SyncChkPoint &messenger,
                                           double &run, double &wait);
    void getBestModelForOneMergeMPI(MergeJob *job, int threads, bool need_next, SyncChkPoint &messenger,
                                    double &run, double &wait);
    void showPartitionResult(ModelCheckpoint &part_model_info, int tree_id, double tree_len,
                             const std::string &model_name, double score, int tag);
    void showMergeResult(ModelCheckpoint &part_model_info, double tree_len, const std::string &model_name,
                         const std::string &set_name, bool done_before, int tag);
    // Evaluates one partition, or one merge of set1 and set2 (done_before when the model
    // checkpoint holds it already); the fits are left in part_model_info.
    CandidateModel evaluatePartition(int part, int test_threads, ModelCheckpoint &part_model_info,
                                     SyncChkPoint *messenger);
    CandidateModel evaluateMerge(const std::set<int> &set1, const std::set<int> &set2, double len1, double len2,
                                 const std::string &set_name, int test_threads, ModelCheckpoint &part_model_info,
                                 bool &done_before, SyncChkPoint *messenger);
    ~Segmerle();
    // The name of the partition (step 1) or merged subset (step 2) a job evaluates.
    std::string jobName(int step, const SubsetJob &job);
    // The protocol of one pass: first assignment, evaluation and service, timing tables.
    void runMasterWorkerPass(int step, int threads, const std::vector<SubsetJob> &jobs);

    int subset_brlen_type = 0;
    bool will_merge = false;
    SuperAlignment *partitioned_aln = nullptr;
    ModelCheckpoint *model_info = nullptr;
    std::vector<double> subset_lnl;
    std::vector<int> subset_df;
    std::vector<double> lenvec;
    double scheme_lnl = 0.0;
    int scheme_df = 0;
    double start_time = 0.0;
    long long total_schemes = 0;
    long long done_schemes = 0;
    std::vector<SubsetPair> candidate_pairs;
    std::vector<std::set<int>> gene_sets;
    PhyloSuperTree *in_tree = nullptr;
    unsigned long long num_sites = 0;
    Params *params = nullptr;
    // what the selection reads of params while merging, taken when the engine is made
    ModelSelectionSettings settings;
    double inf_score = 0.0;
    ModelPairSet improving_pairs;
    ModelsBlock *models_block = nullptr;
    int num_threads = 0;
    int num_processes = 1;
    int total_jobs = 0;
    int jobs_done = 0;
    int next_job = 0;
    std::vector<int> part_job_queue;
    std::vector<MergeJob *> merge_job_queue;
    int base_tag = 0;
    // the jobs of the current pass that this process evaluated
    std::set<int> evaluated_here;

private:
    // the model name each partition had in the partition definition, by partition name
    std::map<std::string, std::string> defined_models;
    void run();
    void resetTotals();
    double partitionCost(int part) const;
    // The scheme's score with subsets a and b replaced by a merged one.
    double mergedScore(int a, int b, double lnl, int df) const;
    void printProgress(const std::string &model, double score, double tree_len, const std::string &name,
                       bool merge_line, int tag = -1);
    void clearMergeQueue();
    void printTimingTables(int threads, const std::vector<double> &run, const std::vector<double> &wait,
                           const std::vector<double> &final_step, const std::vector<int> &parts,
                           const std::vector<int> &first_jobs, const std::vector<double> &cpu,
                           const std::vector<double> &wall);
    void writeBestScheme();
    // Set while the evaluations of a pass run their tree searches one process at a time.
    std::unique_ptr<MPIHelper::LocalRun> searchesOnOwn() const;
};

#endif
