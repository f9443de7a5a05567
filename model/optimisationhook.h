// What the model factory calls between the steps of its optimisation. Partition merging over
// MPI fills it (main/selection/phylotesting_mpi.h), so that the master keeps answering its workers
// while it optimises a model itself; the factory knows no more of the messaging than this.
#ifndef MORVANE_MODEL_OPTIMISATIONHOOK_H
#define MORVANE_MODEL_OPTIMISATIONHOOK_H

class OptimisationHook {
public:
    virtual ~OptimisationHook() = default;
    // Handles what other processes have sent meanwhile (every pending message when
    // all_pending); returns at once where there is nothing to serve.
    virtual void masterSyncOtherChkpts(bool all_pending) = 0;
};

#endif
