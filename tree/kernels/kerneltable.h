// The kernels of one instance (vector width, numerical safety, state count, fused multiply-add)
// that the tree's side of a likelihood call runs through. That side plans the traversal, fills
// the kernel records, runs the packet loops and adds up their sums at baseline flags
// (tree/phylotree_kernelside.cpp, tree/phylotree_dervside.cpp); everything over vectors
// happens in these kernels, which the instruction-set unit of the instance compiles and hands
// over in this table (tree/kernels/kernelinstances.h).
#ifndef MORVANE_TREE_KERNELTABLE_H
#define MORVANE_TREE_KERNELTABLE_H

#include <cstddef>

#include "tree/kernels/kernelrecord.h"

struct KernelBranch;
struct KernelDerivative;
struct KernelFromBuffer;
struct KernelNonrevBranch;
struct KernelNonrevDerivative;

struct KernelTable {
    size_t vector_size = 1; // doubles per vector
    bool safe_numeric = true;
    bool fma = false; // the kernels' sums use fused multiply-adds, and the scalar ones follow
    // the step kernels of the instance, into a record
    void (*bind_steps)(KernelRecord &record) = nullptr;
    // the child factors and leaf tables of one step (before the packet loops)
    void (*step_tables)(const KernelRecord &record, const KernelStep &step, double *exp_scratch, double *factors,
                        double *tables) = nullptr;
    // the pending steps of the record over patterns [begin, end), in slot's scratch area
    void (*pending_steps)(const KernelRecord &record, size_t begin, size_t end, int slot) = nullptr;
    // one class's branch factors: row[x] = exp(eigenvalues[x] x t) x w
    void (*factor_row)(const double *eigenvalues, double t, double w, size_t nstates, double *row) = nullptr;
    // one class's derivative factors: v = rate x eigenvalue, lh = w exp(v t), df = v lh, ddf = v df
    void (*derivative_factor_row)(const double *eigenvalues, double rate, double t, double w, size_t nstates,
                                  double *lh, double *df, double *ddf) = nullptr;
    // the shared-model and the site-model branch kernels over patterns [begin, end)
    void (*branch_packet)(const KernelRecord &record, const KernelBranch &branch, size_t begin, size_t end,
                          int slot) = nullptr;
    void (*site_branch_packet)(const KernelRecord &record, const KernelBranch &branch, size_t begin,
                               size_t end) = nullptr;
    // the derivative buffer, the derivative sums and the log-likelihood from the buffer, for
    // one shared model [0] or one model per pattern [1]
    void (*buffer_packet[2])(const KernelDerivative &call, size_t begin, size_t end, int slot) = {};
    void (*derivative_packet[2])(const KernelDerivative &call, size_t begin, size_t end) = {};
    void (*from_buffer_packet[2])(const KernelFromBuffer &call, size_t begin, size_t end) = {};
    // the per-class gradient and Hessian of a tree with one length per class, their totals
    // over the packets' slots, and the derivatives by the current class's length
    void (*class_length_packet)(const KernelDerivative &call, size_t begin, size_t end, int packet) = nullptr;
    void (*class_length_totals)(const double *packet_sums, size_t packets, size_t k, double *gradient,
                                double *hessian) = nullptr;
    void (*current_class_packet)(const KernelDerivative &call, size_t begin, size_t end) = nullptr;
    // the lane sums of Holder's correction (tree/kernels/phylokernelcorrection.h): of the branch call
    // (plain sums), of the from-buffer call and of the derivative (the instance's sums)
    double (*holder_log)(double *pattern_lh, const double *unobserved, const double *pattern_freq,
                         size_t observed_count) = nullptr;
    double (*holder_log_fused)(double *pattern_lh, const double *unobserved, const double *pattern_freq,
                               size_t observed_count) = nullptr;
    void (*holder_derivative)(const double *unobserved, const double *holder_df, const double *holder_ddf,
                              const double *pattern_freq, size_t observed_count, double &gradient,
                              double &curvature) = nullptr;
    // the non-reversible instances (tree/kernels/phylokernelnonrev_calls.h): the step kernel, a leaf's
    // row of a class matrix's leaf table, the branch and the derivative packets
    void (*bind_nonrev_step)(KernelRecord &record) = nullptr;
    void (*nonrev_tip_row)(const double *matrix, const double *tip, size_t nstates, double *row) = nullptr;
    void (*nonrev_branch_packet)(const KernelNonrevBranch &call, const KernelBranch &outputs, size_t begin,
                                 size_t end, int slot) = nullptr;
    void (*nonrev_derivative_packet)(const KernelNonrevDerivative &call, size_t begin, size_t end,
                                     int slot) = nullptr;
};

// The dot products of one instruction-set unit.
struct DotProductTable {
    float (*dot_float)(float *x, float *y, int size) = nullptr;
    double (*dot_double)(double *x, double *y, int size) = nullptr;
};

#endif
