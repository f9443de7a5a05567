// Partition merging spread over MPI processes: the messages of the master and its workers, the
// first assignment of a pass's jobs, the evaluation loops of every process and the master's
// service and timing tables.
#include "main/selection/phylotesting_mpi.h"

#include <omp.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>

#include "main/selection/phylotesting_merge.h"
#include "tree/partitions/phylosupertree.h"
#include "utils/banner.h"
#include "utils/checkpoint.h"
#include "utils/mpihelper.h"
#include "utils/params.h"
#include "utils/tools.h"

// This key lacks the "pf_" prefix of the others, so drop_protocol_keys erases it separately. A new
// protocol key that starts with "pf_" is erased along with the rest; any other spelling needs its
// own erase there.
const char *const PF_NEED_NEXT = "need_nextJobID";
const char *const PF_JOB_TYPE = "pf_job_type";
const char *const PF_DATA_NUM = "pf_data_num";
const char *const PF_TREE_ID = "pf_tree_id";
const char *const PF_TREE_LEN = "pf_tree_len";
const char *const PF_MODEL_NAME = "pf_model_name";
const char *const PF_SCORE = "pf_score";
const char *const PF_SET_NAME = "pf_set_name";
const char *const PF_DONE_BEFORE = "pf_done_before";

// ------------------------------------------------------------------ merge job

MergeJob::MergeJob(int part1_, int part2_, const std::set<int> &set1_, const std::set<int> &set2_, double len1_,
                   double len2_)
    : part1(part1_), part2(part2_), set1(set1_), set2(set2_), len1(len1_), len2(len2_) {}

void MergeJob::copyFrom(const MergeJob &other) { *this = other; }

// Writes one line: parts, lengths, then each set as its size followed by its members, with "#"
// between the sections. Parts 0 and 2 with lengths 0.5 and 1.25 and sets {0,3} and {2} give "0 2
// 0.5 1.25 # 2 0 3 # 1 2 #". Lengths keep ten significant digits. loadString reads the fields in
// this same order, so the two change together.
void MergeJob::toString(std::string &text) const {
    std::ostringstream out;
    out << std::setprecision(10) << part1 << " " << part2 << " " << len1 << " " << len2 << " # " << set1.size()
        << " ";
    for (int part : set1)
        out << part << " ";
    out << "# " << set2.size() << " ";
    for (int part : set2)
        out << part << " ";
    out << "#";
    text = out.str();
}

// Starts from a fresh job because read_set only inserts: members of the job held before would
// otherwise stay in the sets.
void MergeJob::loadString(std::string &text) {
    *this = MergeJob();
    std::istringstream in(text);
    auto read_set = [&in](std::set<int> &set) {
        size_t count = 0;
        in >> count;
        // The leading count tells where the set ends, so an empty set is read as 0 and no members.
        for (size_t k = 0; k < count; k++) {
            int part = 0;
            in >> part;
            set.insert(part);
        }
    };
    std::string sep1, sep2, sep3;
    in >> part1 >> part2 >> len1 >> len2 >> sep1;
    // The separators show that reading is still in step with the text. Once an extraction fails,
    // the later ones leave their targets alone, so a truncated text leaves a separator empty and
    // fails one of these checks.
    ASSERT(sep1 == "#");
    read_set(set1);
    in >> sep2;
    ASSERT(sep2 == "#");
    read_set(set2);
    in >> sep3;
    ASSERT(sep3 == "#");
}

// ------------------------------------------------------------------ flat forms

std::vector<int> flattenSets(const std::vector<std::set<int>> &sets) {
    std::vector<int> values;
    for (const std::set<int> &set : sets) {
        values.insert(values.end(), set.begin(), set.end());
        // -1 closes each set, which works because partition indices are never negative: {0,2},{1}
        // becomes 0 2 -1 1 -1.
        values.push_back(-1);
    }
    return values;
}

// Inverse of flattenSets for non-empty sets. A set is opened by its first value and not by the -1
// before it, so the final -1 adds no empty set at the end; for the same reason an empty set leaves
// no trace in the result.
std::vector<std::set<int>> unflattenSets(const std::vector<int> &values) {
    std::vector<std::set<int>> sets;
    bool open = false;
    for (int value : values) {
        if (value == -1) {
            open = false;
            continue;
        }
        if (!open)
            sets.emplace_back();
        open = true;
        sets.back().insert(value);
    }
    return sets;
}

// Puts a space after every string, the last included, which is what splitStrings relies on. The
// strings themselves must hold no space, or they come back in pieces; an empty string survives as
// two spaces in a row, or as one at the start.
std::string joinStrings(const std::vector<std::string> &strings) {
    std::string text;
    for (const std::string &str : strings)
        text += str + " ";
    return text;
}

// Takes the text up to each space as one string. Anything after the last space is not returned, so
// the text has to end with a space, as joinStrings leaves it.
std::vector<std::string> splitStrings(const std::string &text) {
    std::vector<std::string> strings;
    size_t start = 0;
    for (size_t pos = text.find(' '); pos != std::string::npos; pos = text.find(' ', start)) {
        strings.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    return strings;
}

// ------------------------------------------------------------------ messenger

SyncChkPoint::SyncChkPoint(Segmerle *finder_, int slot) : finder(finder_), tag(finder_->base_tag + slot) {}

// The checkpoint travels as its text dump, and recvAnyCheckpoint loads it from the same form at
// the other end.
void SyncChkPoint::sendCheckpoint(Checkpoint *checkpoint, int dest, int msg_tag) {
    std::ostringstream out;
    checkpoint->dump(out);
    MPIHelper::getInstance().sendString(out.str(), dest, msg_tag);
}

// Takes a message from any process and slot. On return source and msg_tag are those of the message
// actually received, so a reply sent with them reaches the slot that is waiting for it.
void SyncChkPoint::recvAnyCheckpoint(Checkpoint *checkpoint, int &source, int &msg_tag) {
    std::string text;
    source = MPIHelper::getInstance().recvStringTag(text, MPIHelper::ANY_SOURCE, MPIHelper::ANY_TAG, msg_tag);
    std::istringstream in(text);
    checkpoint->load(in);
}

bool SyncChkPoint::gotMessage(int &msg_tag, int &source) {
    MPIHelper &mpi = MPIHelper::getInstance();
    // Tag 0 belongs to the first slot of process 0, since tags are threads * process + slot. Every
    // other slot gets false here and leaves the incoming messages alone.
    if (mpi.getNumProcesses() == 1 || tag > 0)
        return false;
    return mpi.probeMessage(source, msg_tag, false);
}

void SyncChkPoint::sendMergeJobToWorker(MergeJob &job, int dest, int msg_tag) {
    std::string text;
    job.toString(text);
    MPIHelper::getInstance().sendString(text, dest, msg_tag);
}

void SyncChkPoint::recMergeJobFrMaster(MergeJob &job, int msg_tag) {
    std::string text;
    MPIHelper::getInstance().recvString(text, 0, msg_tag);
    job.loadString(text);
}

// Sends a worker's result to the master and, with need_next, blocks until the next job arrives. A
// partition job comes back as the returned id, -1 when none is left; a merge job is written into
// *mergeJob and the return value stays -1. On the master, or with a single process, it does
// nothing and returns -1.
int SyncChkPoint::sendChkptToMaster(ModelCheckpoint &part_model_info, bool need_next, int job_type,
                                    MergeJob *mergeJob, bool flag) {
    (void)flag;
    MPIHelper &mpi = MPIHelper::getInstance();
    if (mpi.isMaster() || mpi.getNumProcesses() == 1)
        return -1;
    part_model_info.putBool(PF_NEED_NEXT, need_next);
    part_model_info.put(PF_JOB_TYPE, job_type);
    part_model_info.put(PF_DATA_NUM, std::string("single"));
    int next = -1;
    // one slot of a process talks to the master at a time: the reply must reach the slot that
    // sent the result
    MODEL_SELECTION_LOCK
    {
        sendCheckpoint(&part_model_info, 0, tag);
        if (need_next) {
            // The master answers on the tag the result came with. With 4 threads, slot 1 of
            // process 2 sends and listens on tag 4 * 2 + 1 = 9.
            if (job_type == PF_PARTITION_JOB) {
                next = mpi.recvInt(0, tag);
            } else {
                ASSERT(mergeJob != nullptr);
                recMergeJobFrMaster(*mergeJob, tag);
            }
        }
    }
    // The fits are gone from the caller's checkpoint after this, so whatever it still needs of
    // them must be read before the call.
    part_model_info.clear();
    return next;
}

int SyncChkPoint::getNextJobID() {
    if (!MPIHelper::getInstance().isMaster())
        return -1;
    int id = -1;
    // The test and the increment of next_job stay under one lock: the master's own slots and the
    // thread serving the workers draw from the same queue, and an id must go out once.
    MODEL_SELECTION_LOCK
    if (finder->next_job < static_cast<int>(finder->part_job_queue.size()))
        id = finder->part_job_queue[static_cast<size_t>(finder->next_job++)];
    return id;
}

// Fills *job with a copy of the next queued merge, or with an empty job when the queue is used up,
// which ends the slot that receives it. The queued object stays owned by the queue. On a worker
// *job is left as it was.
void SyncChkPoint::getNextMergeJob(MergeJob *job) {
    if (!MPIHelper::getInstance().isMaster())
        return;
    MODEL_SELECTION_LOCK
    {
        if (finder->next_job < static_cast<int>(finder->merge_job_queue.size()))
            job->copyFrom(*finder->merge_job_queue[static_cast<size_t>(finder->next_job++)]);
        else
            *job = MergeJob();
    }
}

// The master's first slot serves while it computes, from inside the model factory; with
// several candidates fitted at once two of its threads may get there together, and MPI is
// entered by one thread at a time.
static std::mutex service_guard;

// Serves the workers from the master's tag 0 slot; for other slots and processes it returns at
// once. With all_pending it handles what has already arrived and never waits for more; without it,
// it blocks until one message comes and handles that one, so it may be called only while a result
// is still due.
void SyncChkPoint::masterSyncOtherChkpts(bool all_pending) {
    MPIHelper &mpi = MPIHelper::getInstance();
    if (!mpi.isMaster() || mpi.getNumProcesses() == 1 || tag > 0)
        return;
    if (all_pending) {
        // A thread that finds another one serving goes back to its computation, as the holder of
        // the lock keeps on until no message is pending.
        std::unique_lock<std::mutex> lock(service_guard, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        int source = 0, msg_tag = 0;
        while (gotMessage(msg_tag, source))
            handleOneMessage(source, msg_tag);
        return;
    }
    std::lock_guard<std::mutex> lock(service_guard);
    int source = 0, msg_tag = 0;
    mpi.probeMessage(source, msg_tag, true);
    handleOneMessage(source, msg_tag);
}

// Receives one result, answers the sender if it asked for more work, and then stores the result.
// Every message taken here must carry a job type, since that decides the form of the reply.
void SyncChkPoint::handleOneMessage(int source, int msg_tag) {
    ModelCheckpoint proc_model_info;
    recvAnyCheckpoint(&proc_model_info, source, msg_tag);
    std::string key = PF_JOB_TYPE;
    int job_type = 0;
    ASSERT(proc_model_info.get(key, job_type));
    bool need_next = false;
    proc_model_info.getBool(PF_NEED_NEXT, need_next);
    // the worker gets its next job before the result is stored: it never waits for that
    if (need_next) {
        if (job_type == PF_PARTITION_JOB) {
            // An exhausted queue is answered too, with -1 here and with an empty job for merges:
            // the worker's slot is blocked in its receive until something comes.
            MPIHelper::getInstance().sendInt(getNextJobID(), source, msg_tag);
        } else {
            MergeJob job;
            getNextMergeJob(&job);
            sendMergeJobToWorker(job, source, msg_tag);
        }
    }
    showResult(proc_model_info, msg_tag);
}

// Unpacks the protocol fields and passes the result on to the engine. All of them are read first
// because showPartitionResult and showMergeResult erase these keys before storing the fits.
void SyncChkPoint::showResult(ModelCheckpoint &proc_model_info, int msg_tag) {
    ModelCheckpoint &part_model_info = proc_model_info;
    std::string key = PF_DATA_NUM;
    std::string data_num, model_name, set_name;
    int job_type = 0, tree_id = 0;
    double tree_len = 0.0, score = 0.0;
    bool done_before = false;
    ASSERT(part_model_info.getString(key, data_num));
    key = PF_JOB_TYPE;
    ASSERT(part_model_info.get(key, job_type));
    key = PF_TREE_LEN;
    ASSERT(part_model_info.get(key, tree_len));
    key = PF_MODEL_NAME;
    ASSERT(part_model_info.getString(key, model_name));
    // A partition result is identified by its index and carries its score; a merge result is
    // identified by the subset's name and tells whether it was known before.
    if (job_type == PF_PARTITION_JOB) {
        key = PF_TREE_ID;
        ASSERT(part_model_info.get(key, tree_id));
        key = PF_SCORE;
        ASSERT(part_model_info.get(key, score));
        finder->showPartitionResult(part_model_info, tree_id, tree_len, model_name, score, msg_tag);
    } else {
        key = PF_SET_NAME;
        ASSERT(part_model_info.getString(key, set_name));
        key = PF_DONE_BEFORE;
        ASSERT(part_model_info.getBool(key, done_before));
        finder->showMergeResult(part_model_info, tree_len, model_name, set_name, done_before, msg_tag);
    }
}

// Every process must call this together. The master's sets replace those of the others, and its
// own stay untouched.
void SyncChkPoint::broadcastVecSetInt(std::vector<std::set<int>> &sets) {
    MPIHelper &mpi = MPIHelper::getInstance();
    std::vector<int> values;
    if (mpi.isMaster())
        values = flattenSets(sets);
    // The length goes first so that the receivers can size their buffer. All processes then hold
    // the same n, so they agree on skipping the second broadcast when it is 0.
    int n = static_cast<int>(values.size());
    mpi.broadcastInts(&n, 1);
    values.resize(static_cast<size_t>(n));
    if (n > 0)
        mpi.broadcastInts(values.data(), n);
    if (!mpi.isMaster())
        sets = unflattenSets(values);
}

void SyncChkPoint::broadcastVecStr(std::vector<std::string> &strings) {
    MPIHelper &mpi = MPIHelper::getInstance();
    std::string text;
    if (mpi.isMaster())
        text = joinStrings(strings);
    // Counts the closing zero as well, since the receivers build their string from a plain char
    // pointer. {"A","BC"} is joined to "A BC ", 5 characters, so 6 are sent.
    int m = static_cast<int>(text.size()) + 1;
    mpi.broadcastInts(&m, 1);
    std::vector<char> buffer(static_cast<size_t>(m) + 1, '\0');
    if (mpi.isMaster())
        std::copy(text.begin(), text.end(), buffer.begin());
    if (m > 0)
        mpi.broadcastChars(buffer.data(), m);
    if (!mpi.isMaster())
        strings = splitStrings(std::string(buffer.data()));
}

// ------------------------------------------------------------------ engine side

Segmerle::~Segmerle() { clearMergeQueue(); }

// The queue owns its jobs. A slot works on copies of them, so freeing them here does not touch a
// job in evaluation.
void Segmerle::clearMergeQueue() {
    for (MergeJob *job : merge_job_queue)
        delete job;
    merge_job_queue.clear();
}

// Deals the first jobs to the slots of all processes and leaves the rest in part_job_queue.
// Scatter and broadcasts are collective, so every process has to call it, though only the master's
// job list is read.
int Segmerle::partjobAssignment(const std::vector<SubsetJob> &jobs, std::vector<int> &own_ids) {
    MPIHelper &mpi = MPIHelper::getInstance();
    const int procs = mpi.getNumProcesses();
    const int threads = std::max(1, num_threads);
    std::vector<int> slots;
    part_job_queue.clear();
    next_job = 0;
    if (mpi.isMaster()) {
        // One entry per slot, grouped by process so that the scatter hands each process its block
        // of `threads` entries; -1 marks a slot without a job.
        slots.assign(static_cast<size_t>(procs) * static_cast<size_t>(threads), -1);
        size_t k = 0;
        auto give = [&](int p, int s) {
            if (k < jobs.size())
                slots[static_cast<size_t>(p * threads + s)] = jobs[k++].first;
        };
        // Here a process gets a single job, in slot 0, and run_slots then gives that job all the
        // threads of the process.
        if (params->parallel_over_sites) {
            for (int p = 0; p < procs; p++)
                give(p, 0);
        } else if (params->parallel_order_thread) {
            for (int p = 0; p < procs; p++)
                for (int s = 0; s < threads; s++)
                    give(p, s);
        } else {
            // Goes round the processes before filling a second slot. With 2 processes, 2 threads
            // and jobs a to e, process 0 gets a and c, process 1 gets b and d, and e is queued;
            // the branch above would give a and b to process 0.
            for (int s = 0; s < threads; s++)
                for (int p = 0; p < procs; p++)
                    give(p, s);
        }
        for (; k < jobs.size(); k++)
            part_job_queue.push_back(jobs[k].first);
    }
    std::vector<int> mine;
    mpi.scatterInts(slots, mine, threads);
    int queued = static_cast<int>(part_job_queue.size());
    mpi.broadcastInts(&queued, 1);
    part_job_queue.resize(static_cast<size_t>(queued));
    if (queued > 0)
        mpi.broadcastInts(part_job_queue.data(), queued);
    own_ids.clear();
    for (int id : mine) {
        // The slots of a process are filled from 0 upwards, so nothing follows the first -1.
        if (id == -1)
            break;
        own_ids.push_back(id);
    }
    return static_cast<int>(own_ids.size());
}

// Merge jobs vary in size, so they go out as single messages and not by a scatter. The caller owns
// the objects put in own_jobs; the master keeps the remaining jobs in merge_job_queue.
int Segmerle::mergejobAssignment(const std::vector<SubsetJob> &jobs, std::vector<MergeJob *> &own_jobs) {
    MPIHelper &mpi = MPIHelper::getInstance();
    const int procs = mpi.getNumProcesses();
    const int threads = std::max(1, num_threads);
    const int rank = mpi.getProcessID();
    clearMergeQueue();
    next_job = 0;
    own_jobs.clear();
    SyncChkPoint messenger(this, 0);
    if (!mpi.isMaster()) {
        // A worker waits for exactly one message per slot, so the master has to send an empty job
        // even to a slot that gets no work.
        for (int s = 0; s < threads; s++) {
            MergeJob job;
            messenger.recMergeJobFrMaster(job, rank * threads + s);
            if (!job.isEmpty())
                own_jobs.push_back(new MergeJob(job));
        }
        return static_cast<int>(own_jobs.size());
    }
    size_t k = 0;
    // Builds the next job with its own copies of both sets, which lets a worker evaluate it from
    // the message alone. Past the end of the list it gives an empty job.
    auto next = [&]() {
        if (k >= jobs.size())
            return MergeJob();
        const SubsetPair &pair = candidate_pairs[static_cast<size_t>(jobs[k++].first)];
        return MergeJob(pair.subset1, pair.subset2, gene_sets[static_cast<size_t>(pair.subset1)],
                        gene_sets[static_cast<size_t>(pair.subset2)], lenvec[static_cast<size_t>(pair.subset1)],
                        lenvec[static_cast<size_t>(pair.subset2)]);
    };
    auto keep = [&]() {
        if (k < jobs.size())
            own_jobs.push_back(new MergeJob(next()));
    };
    auto send = [&](int p, int s, bool empty) {
        // An empty message takes nothing off the job list; the slots after the first get one when
        // parallel_over_sites is set.
        MergeJob job = empty ? MergeJob() : next();
        messenger.sendMergeJobToWorker(job, p, p * threads + s);
    };
    if (params->parallel_over_sites) {
        keep();
        for (int p = 1; p < procs; p++)
            for (int s = 0; s < threads; s++)
                send(p, s, s > 0);
    } else if (params->parallel_order_thread) {
        for (int s = 0; s < threads; s++)
            keep();
        for (int p = 1; p < procs; p++)
            for (int s = 0; s < threads; s++)
                send(p, s, false);
    } else {
        for (int s = 0; s < threads; s++) {
            keep();
            for (int p = 1; p < procs; p++)
                send(p, s, false);
        }
    }
    while (k < jobs.size())
        merge_job_queue.push_back(new MergeJob(next()));
    return static_cast<int>(own_jobs.size());
}

// Evaluates one partition, delivers the result and returns the next partition for this slot, or
// -1. A worker delivers by message; the master stores directly, draws its next job from the queue
// and then serves the workers that have reported meanwhile.
int Segmerle::computeBestModelforOnePartitionMPI(int job_id, int threads, bool need_next, SyncChkPoint &messenger,
                                                 double &run, double &wait) {
    const double start = omp_get_wtime();
    ModelCheckpoint part_model_info;
    CandidateModel best = evaluatePartition(job_id, threads, part_model_info, &messenger);
    const double score = best.getScore(settings.model_test_criterion);
    MODEL_SELECTION_LOCK
    evaluated_here.insert(job_id);
    const double wait_start = omp_get_wtime();
    int next = -1;
    if (MPIHelper::getInstance().isWorker()) {
        part_model_info.put(PF_TREE_ID, job_id);
        part_model_info.put(PF_TREE_LEN, best.tree_len);
        part_model_info.put(PF_MODEL_NAME, best.getName());
        part_model_info.put(PF_SCORE, score);
        next = messenger.sendChkptToMaster(part_model_info, need_next, PF_PARTITION_JOB, nullptr);
    } else {
        showPartitionResult(part_model_info, job_id, best.tree_len, best.getName(), score, messenger.tag);
        next = need_next ? messenger.getNextJobID() : -1;
        messenger.masterSyncOtherChkpts(true);
    }
    const double end = omp_get_wtime();
    // Everything after the evaluation counts as waiting, storing included. With a start at 10, the
    // evaluation over at 70 and the end at 72, wait is 2 and run is 72 - 10 - 2 = 60.
    wait = end - wait_start;
    run = end - start - wait;
    return next;
}

// The merge counterpart of computeBestModelforOnePartitionMPI. The job is input and output: on
// return *job holds the next merge for this slot, or an empty job that ends its loop.
void Segmerle::getBestModelForOneMergeMPI(MergeJob *job, int threads, bool need_next, SyncChkPoint &messenger,
                                          double &run, double &wait) {
    const double start = omp_get_wtime();
    // A reference to the caller's job, which the exchange below overwrites, so nothing may read
    // cur_pair after that point.
    const MergeJob &cur_pair = *job;
    ASSERT(cur_pair.part1 < cur_pair.part2);
    std::set<int> merged_set = cur_pair.set1;
    merged_set.insert(cur_pair.set2.begin(), cur_pair.set2.end());
    const std::string set_name = getSubsetName(in_tree, merged_set);
    ModelCheckpoint part_model_info;
    bool done_before = false;
    CandidateModel best = evaluateMerge(cur_pair.set1, cur_pair.set2, cur_pair.len1, cur_pair.len2, set_name,
                                        threads, part_model_info, done_before, &messenger);
    const double wait_start = omp_get_wtime();
    if (MPIHelper::getInstance().isWorker()) {
        // For a merge known before, only the protocol fields put in below are sent:
        // showMergeResult stores no fits for it.
        if (done_before)
            part_model_info.clear();
        part_model_info.put(PF_TREE_LEN, best.tree_len);
        part_model_info.put(PF_MODEL_NAME, best.getName());
        part_model_info.put(PF_SET_NAME, set_name);
        part_model_info.putBool(PF_DONE_BEFORE, done_before);
        messenger.sendChkptToMaster(part_model_info, need_next, PF_MERGE_JOB, job);
        if (!need_next)
            *job = MergeJob();
    } else {
        showMergeResult(part_model_info, best.tree_len, best.getName(), set_name, done_before, messenger.tag);
        if (need_next)
            messenger.getNextMergeJob(job);
        else
            *job = MergeJob();
        messenger.masterSyncOtherChkpts(true);
    }
    const double end = omp_get_wtime();
    wait = end - wait_start;
    run = end - start - wait;
}

namespace {

// The protocol keys stay out of the model checkpoint: a resumed run reads it as its own.
void drop_protocol_keys(ModelCheckpoint &part_model_info) {
    part_model_info.eraseKeyPrefix("pf_");
    part_model_info.eraseKeyPrefix(PF_NEED_NEXT);
}

// The evaluation loop of one process: a slot per first job, each slot taking jobs until the
// master has none left. Candidate testing runs on one thread when several slots share the
// process, else on all of them.
template <typename Job, typename Evaluate, typename Done>
void run_slots(Segmerle &engine, int threads, std::vector<Job> &first, std::vector<double> &run,
               std::vector<double> &wait, std::vector<int> &parts, Evaluate evaluate, Done done) {
    // Holds at most one first job per thread, and run, wait and parts need an entry for each. Slot
    // i writes only to entry i, so these vectors need no lock.
    const int count = static_cast<int>(first.size());
    const int test_threads = count > 1 ? 1 : threads;
#pragma omp parallel for schedule(dynamic, 1) if (count > 1)
    for (int i = 0; i < count; i++) {
        // The messenger's tag is base_tag + i, so base_tag must be set for this process before the
        // loop starts.
        SyncChkPoint messenger(&engine, i);
        Job job = first[static_cast<size_t>(i)];
        while (!done(job)) {
            double job_run = 0.0, job_wait = 0.0;
            evaluate(job, test_threads, messenger, job_run, job_wait);
            run[static_cast<size_t>(i)] += job_run;
            wait[static_cast<size_t>(i)] += job_wait;
            parts[static_cast<size_t>(i)]++;
        }
    }
}

} // namespace

// After its own slots the master collects the results still on their way.
static void finish_master_step(Segmerle &engine, int first_jobs, std::vector<double> &final_step) {
    if (!MPIHelper::getInstance().isMaster())
        return;
    // Slot 0 gives the master tag 0. With a higher tag masterSyncOtherChkpts would return at once
    // and the loop below would spin without receiving anything.
    SyncChkPoint server(&engine, 0);
    const double start = omp_get_wtime();
    for (;;) {
        int done;
        MODEL_SELECTION_LOCK
        done = engine.jobs_done;
        if (done >= engine.total_jobs)
            break;
        // Waiting here is sound only because jobs_done below total_jobs means that a worker's
        // result is still to come; a job counted in total_jobs but never handed out would block
        // the master for good.
        server.masterSyncOtherChkpts(false);
    }
    // Every slot of the master has been idle during the collection, so each one that had a first
    // job is charged the full time.
    const double elapsed = omp_get_wtime() - start;
    for (int s = 0; s < first_jobs; s++)
        final_step[static_cast<size_t>(s)] += elapsed;
}

void Segmerle::getBestModelforPartitionsMPI(int threads, const std::vector<int> &own_ids, std::vector<double> &run,
                                            std::vector<double> &wait, std::vector<double> &final_step,
                                            std::vector<int> &parts, double &cpu, double &wall) {
    // A worker without jobs has nothing to report and leaves its times as they are. The master
    // goes on in any case, as it is the one to collect the results.
    if (own_ids.empty() && MPIHelper::getInstance().isWorker())
        return;
    const double cpu_start = getCPUTime();
    const double wall_start = omp_get_wtime();
    std::vector<int> first = own_ids;
    run_slots(
        *this, threads, first, run, wait, parts,
        [&](int &job, int test_threads, SyncChkPoint &messenger, double &job_run, double &job_wait) {
            job = computeBestModelforOnePartitionMPI(job, test_threads, true, messenger, job_run, job_wait);
        },
        [](int job) { return job == -1; });
    finish_master_step(*this, static_cast<int>(own_ids.size()), final_step);
    cpu = getCPUTime() - cpu_start;
    wall = omp_get_wtime() - wall_start;
}

void Segmerle::getBestModelforMergesMPI(int threads, std::vector<MergeJob *> &own_jobs, std::vector<double> &run,
                                        std::vector<double> &wait, std::vector<double> &final_step,
                                        std::vector<int> &parts, double &cpu, double &wall) {
    const double cpu_start = getCPUTime();
    const double wall_start = omp_get_wtime();
    run_slots(
        *this, threads, own_jobs, run, wait, parts,
        [&](MergeJob *job, int test_threads, SyncChkPoint &messenger, double &job_run, double &job_wait) {
            // The pointer stays the same while the job behind it is replaced, so each object in
            // own_jobs serves its slot for the whole pass and is freed by runMasterWorkerPass.
            getBestModelForOneMergeMPI(job, test_threads, true, messenger, job_run, job_wait);
        },
        [](const MergeJob *job) { return job->isEmpty(); });
    finish_master_step(*this, static_cast<int>(own_jobs.size()), final_step);
    cpu = getCPUTime() - cpu_start;
    wall = omp_get_wtime() - wall_start;
}

void Segmerle::showPartitionResult(ModelCheckpoint &part_model_info, int tree_id, double tree_len,
                                   const std::string &model_name, double score, int tag) {
    // an id from a message is checked against the partitions before anything is stored
    const std::string name = in_tree->at(static_cast<size_t>(tree_id))->aln->name;
    drop_protocol_keys(part_model_info);
    // The master's slots and its serving thread both come here. Printing, storing and counting
    // happen under one lock, with jobs_done raised last, so finish_master_step sees the full count
    // only after the last result is in the model checkpoint.
    MODEL_SELECTION_LOCK
    {
        done_schemes++;
        printProgress(model_name, score, tree_len, name, false, tag);
        replaceModelInfo(name, *model_info, part_model_info);
        model_info->dump(false);
        jobs_done++;
    }
}

void Segmerle::showMergeResult(ModelCheckpoint &part_model_info, double tree_len, const std::string &model_name,
                               const std::string &set_name, bool done_before, int tag) {
    drop_protocol_keys(part_model_info);
    // A merge that was known before is neither stored nor printed, but it still raises jobs_done:
    // otherwise finish_master_step would wait for a result that has already come.
    MODEL_SELECTION_LOCK
    {
        if (!done_before) {
            replaceModelInfo(set_name, *model_info, part_model_info);
            model_info->dump(false);
            done_schemes++;
            // the merge's scheme score comes with the pass's outcome, after every result is in
            printProgress(model_name, std::nan(""), tree_len, set_name, true, tag);
        }
        jobs_done++;
    }
}

void Segmerle::printTimingTables(int threads, const std::vector<double> &run, const std::vector<double> &wait,
                                 const std::vector<double> &final_step, const std::vector<int> &parts,
                                 const std::vector<int> &first_jobs, const std::vector<double> &cpu,
                                 const std::vector<double> &wall) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(3);
    out << std::endl << "\tproc\tthres\trun time\twait time\tfinal-step time\tnumber-parts" << std::endl;
    for (size_t p = 0; p < first_jobs.size(); p++)
        for (int j = 0; j < first_jobs[p]; j++) {
            // The gathered vectors hold `threads` entries per process, whether used or not: with 4
            // threads, slot 1 of process 2 is at 2 * 4 + 1 = 9. Only slots that had a first job
            // get a row.
            const size_t at = p * static_cast<size_t>(threads) + static_cast<size_t>(j);
            out << "\t" << p << "\t" << j << "\t" << run[at] << "\t" << wait[at] << "\t" << final_step[at] << "\t"
                << parts[at] << std::endl;
        }
    out << std::endl << "\tproc\tcpu_time\twall_time" << std::endl;
    for (size_t p = 0; p < cpu.size(); p++)
        out << "\t" << p << "\t" << cpu[p] << "\t" << wall[p] << std::endl;
    std::cout << out.str() << std::endl;
}

// Every process runs this for the same step, as the assignment, the barrier and the gathers are
// collective and must be met in the same order. `threads` has to equal num_threads, by which the
// assignments lay out the slots; otherwise tags and table positions would no longer match.
void Segmerle::runMasterWorkerPass(int step, int threads, const std::vector<SubsetJob> &jobs) {
    MPIHelper &mpi = MPIHelper::getInstance();
    evaluated_here.clear();
    std::vector<int> own_ids;
    std::vector<MergeJob *> own_jobs;
    const int first_jobs =
        step == 1 ? partjobAssignment(jobs, own_ids) : mergejobAssignment(jobs, own_jobs);
    // Gives each process its own range of tags, starting at 0 on the master; that zero is how the
    // messenger recognises the slot that serves.
    base_tag = threads * mpi.getProcessID();
    const size_t slots = static_cast<size_t>(threads);
    std::vector<double> run(slots, 0.0), wait(slots, 0.0), final_step(slots, 0.0);
    std::vector<int> parts(slots, 0);
    double cpu = 0.0, wall = 0.0;
    // For merges the check on first_jobs may skip the master as well. It takes the first job of
    // the list in each kind of assignment, so if it has none, no worker has one and there is
    // nothing to collect.
    if (step == 1)
        getBestModelforPartitionsMPI(threads, own_ids, run, wait, final_step, parts, cpu, wall);
    else if (first_jobs > 0)
        getBestModelforMergesMPI(threads, own_jobs, run, wait, final_step, parts, cpu, wall);
    // The objects were reused for all jobs of their slots and are freed only now, after every slot
    // has ended.
    for (MergeJob *job : own_jobs)
        delete job;
    mpi.barrier();
    std::vector<double> all_wall, all_cpu, all_run, all_wait, all_final;
    std::vector<int> all_first, all_parts;
    // Each process contributes one value or `threads` values, also when it had no job, so that the
    // master can find an entry from process and slot alone.
    mpi.gatherDoubles({wall}, all_wall);
    mpi.gatherDoubles({cpu}, all_cpu);
    mpi.gatherInts({first_jobs}, all_first);
    mpi.gatherInts(parts, all_parts);
    mpi.gatherDoubles(run, all_run);
    mpi.gatherDoubles(wait, all_wait);
    mpi.gatherDoubles(final_step, all_final);
    if (mpi.isMaster() && total_jobs > 0)
        printTimingTables(threads, all_run, all_wait, all_final, all_parts, all_first, all_cpu, all_wall);
}
