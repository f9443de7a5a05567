// The plain record the likelihood kernels work from: the layout of the tree's kernel data,
// pointers to the model's eigen system, the tip tables, the per-pattern arrays and the scratch
// buffer, and the traversal's list of pending steps, each of a kind and with its children in
// one shared array. The kernels read nothing else, so an instruction-set unit that compiles
// them needs the vector types and this header, not the tree, the model or the alignment; the
// tree fills the record before each traversal and calls through it.
//
// Every step kind is one way of carrying children across their branches: `reversible` the
// symmetric eigen system shared by every pattern, `site` one eigen system per pattern group.
// A new kind (a non-reversible model with full transition matrices per class and child) adds
// an entry to KernelStepKind, a kernel to KernelRecord::step_kernels and its own tables
// (KernelStep::child_factors holds whatever its kernel reads); nothing else changes.
#ifndef MORVANE_TREE_KERNELRECORD_H
#define MORVANE_TREE_KERNELRECORD_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tree/kernels/kernellayout.h"

// Rescaling of partial likelihoods: a pattern whose largest value falls below RESCALE_LIMIT
// is multiplied by RESCALE_FACTOR and its counter rises by one; each count contributes
// LOG_RESCALE_STEP (-256 ln 2) to the pattern's log-likelihood.
const double RESCALE_LIMIT = 8.636168555094445e-78;  // 2^-256
const double RESCALE_FACTOR = 1.157920892373162e+77; // 2^256
const double LOG_RESCALE_STEP = -177.445678223346;   // -256 ln 2

enum class KernelStepKind : uint8_t {
    reversible, // the shared model's eigen system: child factors U exp(L t), back through U^-1
    site,       // an eigen system per pattern group (site-specific models, rates per pattern)
    nonrev,     // full transition matrices per class and child, vectors in state space
};
constexpr size_t kernel_step_kinds = 3;

// A fatal condition a kernel met on whatever thread ran it. Kernels never stop the process:
// they record the first condition (and the least pattern it concerns) and go on with a
// saturated value; the thread that started the loop reports it once the loop has ended.
struct KernelStatus {
    enum Code : int { ok = 0, scale_overflow = 1 };
    int code = ok;
    size_t pattern = 0;

    void fail(Code what, size_t ptn) {
        int expected = ok;
        if (__atomic_compare_exchange_n(&code, &expected, int(what), false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            __atomic_store_n(&pattern, ptn, __ATOMIC_RELAXED);
            return;
        }
        size_t seen = __atomic_load_n(&pattern, __ATOMIC_RELAXED);
        while (ptn < seen && !__atomic_compare_exchange_n(&pattern, &seen, ptn, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
        }
    }
};

// Where a kernel reads the tip codes of a leaf: its converted sequence when the tree keeps
// one, else the code rows of the alignment's patterns (one pointer per pattern, a code per
// sequence); then padding, the unobserved ascertainment patterns (through the record's
// reader), padding.
struct KernelLeafReader {
    const void *context = nullptr;
    // The code of sequence `id` at observed pattern `index`, or (unobserved) at the index-th
    // unobserved pattern.
    int (*state)(const void *context, bool unobserved, size_t index, int id) = nullptr;
    // The codes of sequence `id` at the observed patterns [first, first + count): one call for
    // the lanes of a pattern group.
    void (*states)(const void *context, size_t first, size_t count, int id, int *codes) = nullptr;
};

struct LeafStates {
    const char *seq = nullptr;
    const uint32_t *const *pattern_codes = nullptr;
    int id = 0;
    const KernelLeafReader *reader = nullptr;
    size_t observed_count = 0, padded_count = 0, total_count = 0;
    int unknown = 0;

    // The codes of the `count` patterns from ptn (the lanes of a group), kept inline in the
    // kernels: observed patterns are plain array reads, no call.
    __attribute__((always_inline)) void group(size_t ptn, size_t count, int *codes) const {
        if (ptn + count <= observed_count) {
            if (!seq) {
                for (size_t k = 0; k < count; k++)
                    codes[k] = static_cast<int>(pattern_codes[ptn + k][id]);
                return;
            }
            for (size_t k = 0; k < count; k++)
                codes[k] = static_cast<int>(static_cast<signed char>(seq[ptn + k]));
            return;
        }
        for (size_t k = 0; k < count; k++)
            codes[k] = at(ptn + k);
    }

    __attribute__((always_inline)) int at(size_t ptn) const {
        if (ptn < observed_count)
            return seq ? static_cast<int>(static_cast<signed char>(seq[ptn])) : static_cast<int>(pattern_codes[ptn][id]);
        if (ptn < padded_count || ptn >= total_count)
            return unknown;
        return reader->state(reader->context, true, ptn - padded_count, id);
    }
};

// One child of a step's node, across the branch to it.
struct KernelChild {
    const double *partial_lh = nullptr;     // its partial likelihood towards the node (null at a leaf)
    const uint16_t *scale_counts = nullptr; // and its rescaling counts
    int leaf = -1;                          // a leaf's sequence number, -1 for an inner node
    // Per rate category, the rate times the branch's length as the step's kind uses it.
    const double *rate_lengths = nullptr;
    bool isLeaf() const { return leaf >= 0; }
};

// One pending partial likelihood: that of `partial_lh`, from children
// [first_child, first_child + child_count) of the record's child array, in neighbour order.
struct KernelStep {
    KernelStepKind kind = KernelStepKind::reversible;
    uint32_t first_child = 0, child_count = 0, leaf_count = 0;
    double *partial_lh = nullptr;
    uint16_t *scale_counts = nullptr;
    // The traversal's tables of the step (null when the buffer is saved: each packet builds
    // them in its own area).
    double *child_factors = nullptr;
    double *leaf_tables = nullptr;
};

// Points every child at its lengths: child k's rate categories start at k x (lengths per child).
inline void link_rate_lengths(std::vector<KernelChild> &children, const std::vector<double> &rate_lengths) {
    if (children.empty())
        return;
    const size_t per_child = rate_lengths.size() / children.size();
    for (size_t k = 0; k < children.size(); k++)
        children[k].rate_lengths = rate_lengths.data() + k * per_child;
}

struct KernelRecord;
// A step kernel over the patterns [begin, end) of one packet, in the scratch area of `slot`.
using KernelStepFunction = void (*)(const KernelRecord &record, const KernelStep &step, size_t begin, size_t end,
                                    int slot);

struct KernelRecord {
    KernelLayout layout;
    // The shared model: eigenvalues (a padded row per component), eigenvectors and inverse
    // (a padded block per component).
    const double *eval = nullptr, *evec = nullptr, *inv_evec = nullptr;
    // The per-pattern eigen systems of the site kind: the site-specific model set's joint block
    // (one system per pattern), or the shared model's eigenvalues times each pattern's rate,
    // with one group of lanes of eigenvectors serving every pattern group (pattern_rates).
    const double *site_eval = nullptr, *site_evec = nullptr, *site_inv_evec = nullptr;
    size_t site_matrix_step = 0; // doubles per pattern from one group's matrices to the next
    bool pattern_rates = false;
    const double *tip_state_lh = nullptr; // per state and component a row of nstates (site kind: per leaf)
    const double *ptn_invar_lh = nullptr;
    double *scratch = nullptr; // the tree's kernel scratch, carved by the layout
    // Where the step kernels' area of slot s begins: slot_begin + s x slot_stride doubles in
    // (the layout's slotArea, worked out once).
    size_t slot_begin = 0, slot_stride = 0;
    KernelLeafReader leaf_reader;
    const char *sequences = nullptr; // converted sequences, one row of `sequence_stride` per leaf, or null
    size_t sequence_stride = 0;
    size_t sequence_count = 0; // leaves with a sequence: the root leaf of a rooted tree has none
    // Without converted sequences: the code row of each observed pattern (code of leaf i at
    // pattern p: pattern_codes[p][i]), refreshed by the tree with the record.
    const uint32_t *const *pattern_codes = nullptr;
    // Packets run their pending steps chunk by chunk, or whole (a saved buffer builds the
    // step tables once per packet).
    bool whole_packets = false;
    const KernelStep *steps = nullptr;
    size_t step_count = 0;
    const KernelChild *children = nullptr;
    KernelStepFunction step_kernels[kernel_step_kinds] = {nullptr, nullptr, nullptr};
    KernelStatus *status = nullptr;

    // The reader of a leaf's tip codes over the pattern ranges of the layout.
    LeafStates leafStates(int leaf) const {
        LeafStates states;
        states.id = leaf;
        states.reader = &leaf_reader;
        states.unknown = static_cast<int>(layout.unknown);
        if (static_cast<size_t>(leaf) >= sequence_count)
            return states;
        states.seq = sequences ? sequences + static_cast<size_t>(leaf) * sequence_stride : nullptr;
        states.pattern_codes = pattern_codes;
        states.observed_count = layout.observed_count;
        states.padded_count = layout.padded_count;
        states.total_count = layout.total_count;
        return states;
    }
};

#endif
