// Partition merging spread over MPI processes. Process 0 (the master) hands a first job to
// every thread slot of every process, keeps the other jobs in a queue, evaluates jobs itself,
// and answers every worker's result with the worker's next job before it stores the result;
// the slots of one process talk to the master one at a time. A slot's messages carry its tag
// (process rank x threads + slot), so that every reply reaches the slot that asked.
//
// Messages are texts: a merge job as "part1 part2 len1 len2 # n1 a b .. # n2 c d .. #", a
// result as the entry lines of a checkpoint holding the subset's fits and the "pf_" keys below.
#ifndef MORVANE_MAIN_PHYLOTESTING_MPI_H
#define MORVANE_MAIN_PHYLOTESTING_MPI_H

#include <set>
#include <string>
#include <vector>

#include "model/optimisationhook.h"

class Checkpoint;
class ModelCheckpoint;
class Segmerle;

// One merge to evaluate: the two subsets (part1 < part2), their partitions and tree lengths.
// The empty job (part1 = part2 = -1) tells a slot that no work is left.
class MergeJob {
public:
    MergeJob() = default;
    MergeJob(int part1, int part2, const std::set<int> &set1, const std::set<int> &set2, double len1,
             double len2);
    void copyFrom(const MergeJob &other);
    bool isEmpty() const { return part1 == -1; }
    void toString(std::string &text) const;
    // Reads a text of toString, emptying the job first; a separator other than "#" is an
    // internal error.
    void loadString(std::string &text);

    int part1 = -1;
    int part2 = -1;
    std::set<int> set1;
    std::set<int> set2;
    double len1 = 0.0;
    double len2 = 0.0;
};

// The values of a vector of integer sets as they travel: each set's elements in increasing
// order followed by -1; and back (an empty set leaves nothing behind).
std::vector<int> flattenSets(const std::vector<std::set<int>> &sets);
std::vector<std::set<int>> unflattenSets(const std::vector<int> &values);
// Strings as they travel: each followed by one blank; and back (text after the last blank is
// dropped).
std::string joinStrings(const std::vector<std::string> &strings);
std::vector<std::string> splitStrings(const std::string &text);

// Protocol keys of a result message.
extern const char *const PF_NEED_NEXT;
extern const char *const PF_JOB_TYPE;
extern const char *const PF_DATA_NUM;
extern const char *const PF_TREE_ID;
extern const char *const PF_TREE_LEN;
extern const char *const PF_MODEL_NAME;
extern const char *const PF_SCORE;
extern const char *const PF_SET_NAME;
extern const char *const PF_DONE_BEFORE;
// Job types of a result message.
const int PF_PARTITION_JOB = 1;
const int PF_MERGE_JOB = 2;

// The messenger of one thread slot in one merging step. The model factory calls
// masterSyncOtherChkpts while it optimises, so that the master keeps serving its workers.
class SyncChkPoint : public OptimisationHook {
public:
    SyncChkPoint(Segmerle *finder, int slot);

    // Master, tag 0 only: handles every waiting message (all_pending) or waits for one and
    // handles it. Elsewhere returns at once.
    void masterSyncOtherChkpts(bool all_pending) override;
    // Worker: sends the result and, when need_next, waits for the next job: the returned id
    // for a partition result, the job written into mergeJob for a merge result. Empties the
    // checkpoint. On the master or with one process sends nothing and returns -1.
    int sendChkptToMaster(ModelCheckpoint &part_model_info, bool need_next, int job_type, MergeJob *mergeJob,
                          bool flag = false);
    // Master: the next queued job (-1 or the empty job when none is left); workers get -1 and
    // an unchanged job.
    int getNextJobID();
    void getNextMergeJob(MergeJob *job);
    // Master: accounts for one received result.
    void showResult(ModelCheckpoint &proc_model_info, int tag);

    void sendCheckpoint(Checkpoint *checkpoint, int dest, int tag);
    void recvAnyCheckpoint(Checkpoint *checkpoint, int &source, int &tag);
    // A message waits for the master's first slot; false with one process or on other slots.
    bool gotMessage(int &tag, int &source);
    void sendMergeJobToWorker(MergeJob &job, int dest, int tag);
    void recMergeJobFrMaster(MergeJob &job, int tag);

    // Collective: every other process's vector is replaced by the master's.
    void broadcastVecSetInt(std::vector<std::set<int>> &sets);
    void broadcastVecStr(std::vector<std::string> &strings);

    Segmerle *finder = nullptr;
    int tag = 0;

private:
    void handleOneMessage(int source, int msg_tag);
};

#endif
