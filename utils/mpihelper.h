// Process-wide access to MPI: rank, number of processes, the master's random seeds, and
// texts and checkpoint stores moved between processes. In the single-process build it
// behaves as a run of one process. The header stays free of MPI types so that the rest of
// the program never includes MPI itself.
//
// Messages travel on the world communicator as characters: a text with its terminating
// zero; a checkpoint as its entry lines (no header line) with tag 1. Collective operations
// (syncRandomSeed, countSameHost, broadcastCheckpoint, gatherCheckpoint) are called by every
// process in the same order, from one thread per process.
#ifndef MORVANE_UTILS_MPIHELPER_H
#define MORVANE_UTILS_MPIHELPER_H

#include <string>
#include <vector>

class Checkpoint;

class MPIHelper {
public:
    // Wildcards of recvString and recvCheckpoint.
    static const int ANY_SOURCE = -1;
    static const int ANY_TAG = -1;
    // Tag of every checkpoint message.
    static const int CHECKPOINT_TAG = 1;

    static MPIHelper &getInstance();

    // Starts MPI (fatal error "MPI initialization failed!" when it cannot), records rank
    // and process count and zeroes the counters. Partition merging talks to the master from
    // several threads of a process, one at a time: a library granting less than serialised
    // thread support is a fatal error.
    void init(int argc, char *argv[]);
    // Ends MPI; returns MPI's result (0 in the single-process build).
    int finalize();

    // Inside a LocalRun the process counts as rank 0 of a run of one for the code that splits
    // work between processes; isMaster and isWorker keep the real rank, so that only the
    // master writes files.
    int getProcessID() const { return localDepth > 0 ? 0 : myRank; }
    int getNumProcesses() const { return localDepth > 0 ? 1 : processCount; }
    bool isMaster() const { return myRank == 0; }
    bool isWorker() const { return myRank != 0; }

    // While one lives, a tree search on this process runs as it would in a run of one
    // process: no trees are exchanged and the start trees are those of rank 0. Every process
    // that runs the same search then finds what one process finds. No collective call nor
    // message may be made inside it. Created and destroyed on the thread that runs the
    // search.
    class LocalRun {
    public:
        LocalRun() { ++MPIHelper::getInstance().localDepth; }
        ~LocalRun() { --MPIHelper::getInstance().localDepth; }
        LocalRun(const LocalRun &) = delete;
        LocalRun &operator=(const LocalRun &) = delete;
    };

    // Counters kept by the tree search.
    int getNumTreeSent() const { return treesSentCount; }
    int getNumTreeReceived() const { return treesReceivedCount; }
    int getNumNNISearch() const { return nniSearchCount; }
    void increaseTreeSent(int inc = 1) { treesSentCount += inc; }
    void increaseTreeReceived(int inc = 1) { treesReceivedCount += inc; }
    void increaseNNISearch(int inc = 1) { nniSearchCount += inc; }

    // Every process takes the master's random seed and sub-sample seed (settings record).
    void syncRandomSeed();
    // Number of processes whose processor name equals this one's, itself included; prints
    // a note when above 1.
    int countSameHost();
    // Whether a message from any source with any tag is waiting (false with one process).
    bool gotMessage();

    void sendString(const std::string &str, int dest, int tag);
    // Receives one text message matching source and tag (either may be a wildcard); the
    // text is what precedes the first zero character. Returns the sender's rank.
    int recvString(std::string &str, int src = ANY_SOURCE, int tag = ANY_TAG);

    void sendCheckpoint(Checkpoint *ckp, int dest);
    // Receives a checkpoint message and merges it into the store; returns the sender.
    int recvCheckpoint(Checkpoint *ckp, int src = ANY_SOURCE);
    // The master's entries are merged into every other process's store.
    void broadcastCheckpoint(Checkpoint *ckp);
    // Every process's entries are merged into the master's store.
    void gatherCheckpoint(Checkpoint *ckp);

    // Collective primitives (partition merging, simulation). Every return code is checked: a
    // failed call is a fatal error naming it. Collectives are rooted at the master; in the
    // single-process build they act on the one process.
    void barrier();
    void broadcastInts(int *data, int count);
    void broadcastChars(char *data, int count);
    // The master's `all` (count values per process, in rank order) cut into each process's
    // `own` (resized to count).
    void scatterInts(const std::vector<int> &all, std::vector<int> &own, int count);
    // Every process's `own` (all of one length) joined in rank order into the master's `all`.
    void gatherInts(const std::vector<int> &own, std::vector<int> &all);
    void gatherDoubles(const std::vector<double> &own, std::vector<double> &all);
    void sendInt(int value, int dest, int tag);
    int recvInt(int src, int tag);
    // Whether a message is waiting (wait false), or waits for one (wait true); gives the
    // waiting message's source and tag.
    bool probeMessage(int &src, int &tag, bool wait);
    // recvString that also gives the received message's tag.
    int recvStringTag(std::string &str, int src, int tag, int &got_tag);

    MPIHelper(const MPIHelper &) = delete;
    MPIHelper &operator=(const MPIHelper &) = delete;

private:
    MPIHelper() = default;

    int myRank = 0;
    int processCount = 0;
    int treesSentCount = 0;
    int treesReceivedCount = 0;
    int nniSearchCount = 0;
    int localDepth = 0;
};

#endif
