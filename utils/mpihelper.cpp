/*
 * Passes text, numbers and checkpoint stores between the processes of a run, with rank 0 as
 * master, and holds two builds of the same methods: one over MPI, one for a single process. init
 * must come first, since it sets the rank and process count that the other methods branch on.
 * Checkpoints travel as text: the store is dumped to a string, sent, and loaded into the
 * receiver's store. Broadcasts, scatters and gathers are collective, so all processes must reach
 * them in the same order or the run hangs.
 */
#include "utils/mpihelper.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "utils/checkpoint.h"
#include "utils/params.h"
#include "utils/tools.h"

#ifdef MORVANE_MPI
#include <mpi.h>
#endif

// The one instance is built on the first call and shared by all callers, so the rank and counters
// set by init are seen everywhere.
MPIHelper &MPIHelper::getInstance() {
    static MPIHelper instance;
    return instance;
}

// The entry lines of the store, as a checkpoint message carries them.
static std::string checkpoint_text(Checkpoint *ckp) {
    std::ostringstream ss;
    ckp->dump(ss);
    return ss.str();
}

// Merges a received checkpoint text into the store.
static void load_checkpoint_text(Checkpoint *ckp, const std::string &text) {
    std::istringstream ss(text);
    ckp->load(ss);
}

#ifdef MORVANE_MPI

// The class's own wildcard values are turned into those of the MPI library; a real rank or tag
// passes through unchanged.
static int mpi_source(int src) { return src == MPIHelper::ANY_SOURCE ? MPI_ANY_SOURCE : src; }
static int mpi_tag(int tag) { return tag == MPIHelper::ANY_TAG ? MPI_ANY_TAG : tag; }

void MPIHelper::init(int argc, char *argv[]) {
    int initialized = 0;
    MPI_Initialized(&initialized);
    // Preset to the level needed; the call that starts MPI, or the query below when MPI was
    // already running, overwrites it with the level really granted.
    int provided = MPI_THREAD_SERIALIZED;
    if (!initialized && MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided) != MPI_SUCCESS)
        outError("MPI initialization failed!");
    if (initialized)
        MPI_Query_thread(&provided);
    // The MPI standard orders the thread levels by value, so a plain comparison accepts this level
    // and the stronger one.
    if (provided < MPI_THREAD_SERIALIZED)
        outError("MPI initialization failed: the library does not support calls from several threads");
    MPI_Comm_size(MPI_COMM_WORLD, &processCount);
    MPI_Comm_rank(MPI_COMM_WORLD, &myRank);
    treesSentCount = 0;
    treesReceivedCount = 0;
    nniSearchCount = 0;
}

// MPI may be finalized only once, so a repeated call returns success without touching the library.
int MPIHelper::finalize() {
    int finalized = 0;
    MPI_Finalized(&finalized);
    if (finalized)
        return MPI_SUCCESS;
    return MPI_Finalize();
}

// Both seeds are broadcast from rank 0 through local copies, and only the other ranks write them
// back. Every process must call this, as a broadcast waits for its partners.
void MPIHelper::syncRandomSeed() {
    Params &params = Params::getInstance();
    int seed = params.ran_seed;
    MPI_Bcast(&seed, 1, MPI_INT, 0, MPI_COMM_WORLD);
    int subsample_seed = params.subsampling_seed;
    MPI_Bcast(&subsample_seed, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (!isMaster()) {
        params.ran_seed = seed;
        params.subsampling_seed = subsample_seed;
    }
}

// Each process gathers all host names and counts those equal to its own, itself included. With
// ranks 0 and 1 on one host and rank 2 on another, the results are 2, 2 and 1, and ranks 0 and 1
// each print the note.
int MPIHelper::countSameHost() {
    const int slot = 256;
    std::vector<char> own(slot, 0);
    int length = 0;
    char name[MPI_MAX_PROCESSOR_NAME + 1] = {0};
    MPI_Get_processor_name(name, &length);
    // At most 255 characters are copied into the zeroed slot, so each name stays zero-terminated
    // and the slots compare cleanly.
    std::memcpy(own.data(), name, static_cast<size_t>(std::min(length, slot - 1)));
    std::vector<char> all(static_cast<size_t>(slot) * processCount, 0);
    MPI_Allgather(own.data(), slot, MPI_CHAR, all.data(), slot, MPI_CHAR, MPI_COMM_WORLD);
    int count = 0;
    for (int i = 0; i < processCount; i++)
        if (std::strncmp(all.data() + static_cast<size_t>(i) * slot, own.data(), slot) == 0)
            count++;
    if (count > 1)
        std::cout << "NOTE: " << count << " processes are running on the same host " << own.data()
                  << std::endl;
    return count;
}

// Only looks for a waiting message without blocking; the message stays queued until one of the
// receive methods takes it.
bool MPIHelper::gotMessage() {
    if (getNumProcesses() == 1)
        return false;
    int flag = 0;
    MPI_Status status;
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &status);
    return flag != 0;
}

// A failed call ends the run: a lost or garbled message would leave the processes waiting
// for each other or working on different data.
static void check_mpi(int rc, const char *call) {
    if (rc != MPI_SUCCESS)
        outError(std::string("MPI call ") + call + " failed");
}

void MPIHelper::sendString(const std::string &str, int dest, int tag) {
    // The terminating zero travels with the text.
    check_mpi(MPI_Send(const_cast<char *>(str.c_str()), static_cast<int>(str.length()) + 1, MPI_CHAR, dest,
             tag, MPI_COMM_WORLD), "MPI_Send");
}

int MPIHelper::recvString(std::string &str, int src, int tag) {
    int got_tag = 0;
    return recvStringTag(str, src, tag, got_tag);
}

// The text length is unknown in advance, so the message is probed first and the buffer sized from
// it: "abc" arrives as 4 characters in a buffer of 5. The text is read up to its first zero, so a
// string with an embedded zero arrives cut short.
int MPIHelper::recvStringTag(std::string &str, int src, int tag, int &got_tag) {
    MPI_Status status;
    check_mpi(MPI_Probe(mpi_source(src), mpi_tag(tag), MPI_COMM_WORLD, &status), "MPI_Probe");
    int length = 0;
    check_mpi(MPI_Get_count(&status, MPI_CHAR, &length), "MPI_Get_count");
    std::vector<char> buffer(static_cast<size_t>(length) + 1, 0);
    // Source and tag come from the probe, not from the arguments: with wildcards, a second match
    // could pick a different message than the one measured.
    check_mpi(MPI_Recv(buffer.data(), length, MPI_CHAR, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD,
                       MPI_STATUS_IGNORE),
              "MPI_Recv");
    // The extra zero ends the text even when the sender's was missing.
    str = buffer.data();
    got_tag = status.MPI_TAG;
    return status.MPI_SOURCE;
}

void MPIHelper::barrier() { check_mpi(MPI_Barrier(MPI_COMM_WORLD), "MPI_Barrier"); }

void MPIHelper::broadcastInts(int *data, int count) {
    check_mpi(MPI_Bcast(data, count, MPI_INT, 0, MPI_COMM_WORLD), "MPI_Bcast");
}

void MPIHelper::broadcastChars(char *data, int count) {
    check_mpi(MPI_Bcast(data, count, MPI_CHAR, 0, MPI_COMM_WORLD), "MPI_Bcast");
}

// Rank r receives the count entries starting at r * count: with count 2, rank 1 gets all[2] and
// all[3]. The master's vector needs count entries per process; on other ranks it is ignored. The
// two vectors must be distinct, because own is overwritten before the scatter.
void MPIHelper::scatterInts(const std::vector<int> &all, std::vector<int> &own, int count) {
    own.assign(static_cast<size_t>(count), -1);
    check_mpi(MPI_Scatter(isMaster() ? all.data() : nullptr, count, MPI_INT, own.data(), count, MPI_INT, 0,
                          MPI_COMM_WORLD),
              "MPI_Scatter");
}

// Blocks land in rank order: with 2 values each from 3 processes, rank 2 fills all[4] and all[5].
// Every process must pass the same number of values, since the master uses its own size as the
// block length. Elsewhere all ends up empty.
void MPIHelper::gatherInts(const std::vector<int> &own, std::vector<int> &all) {
    const int count = static_cast<int>(own.size());
    all.assign(isMaster() ? own.size() * static_cast<size_t>(processCount) : 0, 0);
    check_mpi(MPI_Gather(own.data(), count, MPI_INT, all.data(), count, MPI_INT, 0, MPI_COMM_WORLD), "MPI_Gather");
}

void MPIHelper::gatherDoubles(const std::vector<double> &own, std::vector<double> &all) {
    const int count = static_cast<int>(own.size());
    all.assign(isMaster() ? own.size() * static_cast<size_t>(processCount) : 0, 0.0);
    check_mpi(MPI_Gather(own.data(), count, MPI_DOUBLE, all.data(), count, MPI_DOUBLE, 0, MPI_COMM_WORLD),
              "MPI_Gather");
}

void MPIHelper::sendInt(int value, int dest, int tag) {
    check_mpi(MPI_Send(&value, 1, MPI_INT, dest, tag, MPI_COMM_WORLD), "MPI_Send");
}

int MPIHelper::recvInt(int src, int tag) {
    int value = -1;
    check_mpi(MPI_Recv(&value, 1, MPI_INT, mpi_source(src), mpi_tag(tag), MPI_COMM_WORLD, MPI_STATUS_IGNORE),
              "MPI_Recv");
    return value;
}

bool MPIHelper::probeMessage(int &src, int &tag, bool wait) {
    // A lone process gets false even when asked to wait, as a blocking probe would have no other
    // sender to wait for.
    if (processCount == 1)
        return false;
    MPI_Status status;
    // Starts at 1 because the blocking probe reports no flag: once it returns, a message is there.
    // If the other probe finds nothing, src and tag keep their old values.
    int flag = 1;
    if (wait)
        check_mpi(MPI_Probe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &status), "MPI_Probe");
    else
        check_mpi(MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &status), "MPI_Iprobe");
    if (flag) {
        src = status.MPI_SOURCE;
        tag = status.MPI_TAG;
    }
    return flag != 0;
}

void MPIHelper::broadcastCheckpoint(Checkpoint *ckp) {
    std::string text;
    int length = 0;
    if (isMaster()) {
        text = checkpoint_text(ckp);
        length = static_cast<int>(text.length()) + 1;
    }
    // The length goes ahead of the text so that the receivers can size their buffers; it counts
    // the closing zero and so is at least 1.
    MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::vector<char> buffer(static_cast<size_t>(length) + 1, 0);
    if (isMaster())
        std::memcpy(buffer.data(), text.c_str(), static_cast<size_t>(length));
    MPI_Bcast(buffer.data(), length, MPI_CHAR, 0, MPI_COMM_WORLD);
    if (!isMaster())
        load_checkpoint_text(ckp, buffer.data());
}

void MPIHelper::gatherCheckpoint(Checkpoint *ckp) {
    std::string text = checkpoint_text(ckp);
    int length = static_cast<int>(text.length()) + 1;
    std::vector<int> lengths(isMaster() ? processCount : 0);
    // The master needs every length before it can lay out the receive buffer. The receiving
    // arguments matter only at the root, so the other ranks pass empty vectors.
    MPI_Gather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::vector<int> offsets;
    std::vector<char> all;
    if (isMaster()) {
        offsets.resize(processCount, 0);
        size_t total = 0;
        for (int i = 0; i < processCount; i++) {
            // Texts are packed end to end: lengths 5, 3 and 4 give offsets 0, 5 and 8 and a total
            // of 12.
            offsets[i] = static_cast<int>(total);
            total += lengths[i];
        }
        all.resize(total);
    }
    MPI_Gatherv(const_cast<char *>(text.c_str()), length, MPI_CHAR, all.data(), lengths.data(),
                offsets.data(), MPI_CHAR, 0, MPI_COMM_WORLD);
    if (!isMaster())
        return;
    // Every text ends with its own zero; the master's own entries are loaded again unchanged.
    for (int i = 0; i < processCount; i++)
        load_checkpoint_text(ckp, std::string(all.data() + offsets[i]));
}

#else // single-process build

void MPIHelper::init(int argc, char *argv[]) {
    (void)argc;
    (void)argv;
    processCount = 1;
    myRank = 0;
    treesSentCount = 0;
    treesReceivedCount = 0;
    nniSearchCount = 0;
}

int MPIHelper::finalize() { return 0; }

// With one process the master's seeds are already this process's.
void MPIHelper::syncRandomSeed() {}

int MPIHelper::countSameHost() { return 1; }

bool MPIHelper::gotMessage() { return false; }

// Point-to-point messages need a second process, which this build never has.
void MPIHelper::sendString(const std::string &str, int dest, int tag) {
    (void)str;
    (void)dest;
    (void)tag;
    // init sets the count to 1 in this build, so the condition is false whenever a message is sent
    // after it.
    ASSERT(processCount > 1);
}

int MPIHelper::recvString(std::string &str, int src, int tag) {
    (void)str;
    (void)src;
    (void)tag;
    ASSERT(processCount > 1);
    return 0;
}

// Reports the requested tag back, even a wildcard, then hands over to recvString and its
// assertion.
int MPIHelper::recvStringTag(std::string &str, int src, int tag, int &got_tag) {
    got_tag = tag;
    return recvString(str, src, tag);
}

// With one process the collectives leave the master's data as it is.
void MPIHelper::barrier() {}
void MPIHelper::broadcastInts(int *data, int count) { (void)data, (void)count; }
void MPIHelper::broadcastChars(char *data, int count) { (void)data, (void)count; }
// The only process takes the first block, the share rank 0 would get, so all must hold at least
// count entries.
void MPIHelper::scatterInts(const std::vector<int> &all, std::vector<int> &own, int count) {
    own.assign(all.begin(), all.begin() + count);
}
void MPIHelper::gatherInts(const std::vector<int> &own, std::vector<int> &all) { all = own; }
void MPIHelper::gatherDoubles(const std::vector<double> &own, std::vector<double> &all) { all = own; }

void MPIHelper::sendInt(int value, int dest, int tag) {
    (void)value, (void)dest, (void)tag;
    ASSERT(processCount > 1);
}

int MPIHelper::recvInt(int src, int tag) {
    (void)src, (void)tag;
    ASSERT(processCount > 1);
    return -1;
}

bool MPIHelper::probeMessage(int &src, int &tag, bool wait) {
    (void)src, (void)tag, (void)wait;
    return false;
}

// The master's store is the only one.
void MPIHelper::broadcastCheckpoint(Checkpoint *ckp) { (void)ckp; }

void MPIHelper::gatherCheckpoint(Checkpoint *ckp) { (void)ckp; }

#endif

// Shared by both builds; the dedicated tag lets recvCheckpoint pick out store texts from other
// messages.
void MPIHelper::sendCheckpoint(Checkpoint *ckp, int dest) {
    sendString(checkpoint_text(ckp), dest, CHECKPOINT_TAG);
}

// Entries are merged into the given store, and the sender's rank is returned, which tells the
// caller who answered when src is the wildcard.
int MPIHelper::recvCheckpoint(Checkpoint *ckp, int src) {
    std::string text;
    int source = recvString(text, src, CHECKPOINT_TAG);
    load_checkpoint_text(ckp, text);
    return source;
}
