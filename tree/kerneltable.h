// The kernels of one instance (vector width, numerical safety, state count, fused multiply-add)
// that the tree's side of a likelihood call runs through. That side plans the traversal, fills
// the kernel records, runs the packet loops and adds up their sums at baseline flags
// (tree/phylotree_kernelside.cpp); everything over vectors happens in these kernels, which
// the instruction-set unit of the instance compiles and hands over in this table.
#ifndef MORVANE_TREE_KERNELTABLE_H
#define MORVANE_TREE_KERNELTABLE_H

#include <cstddef>

#include "tree/kernelrecord.h"

struct KernelBranch;

struct KernelTable {
    size_t vector_size = 1; // doubles per vector
    // the child factors and leaf tables of one step (before the packet loops)
    void (*step_tables)(const KernelRecord &record, const KernelStep &step, double *exp_scratch, double *factors,
                        double *tables) = nullptr;
    // the pending steps of the record over patterns [begin, end), in slot's scratch area
    void (*pending_steps)(const KernelRecord &record, size_t begin, size_t end, int slot) = nullptr;
    // one class's branch factors: row[x] = exp(eigenvalues[x] x t) x w
    void (*factor_row)(const double *eigenvalues, double t, double w, size_t nstates, double *row) = nullptr;
    // the shared-model branch kernel over patterns [begin, end)
    void (*branch_packet)(const KernelRecord &record, const KernelBranch &branch, size_t begin, size_t end,
                          int slot) = nullptr;
    // the lane sums of Holder's correction (tree/phylokernelcorrection.h)
    double (*holder_log)(double *pattern_lh, const double *unobserved, const double *pattern_freq,
                         size_t observed_count) = nullptr;
};

#endif
