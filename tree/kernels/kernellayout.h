// The shape of one tree's likelihood-kernel data: the counts every kernel call works with and
// where each kernel family finds its working areas in the tree's scratch buffer. It is made
// from the run's kernel configuration and the model's shape alone, so the allocator that makes
// the buffer and the kernels that carve it read one record and cannot disagree.
//
// The scratch buffer, in doubles from its start:
//   branch and derivative factors: one row of `block` per class set, padded (three for the
//     derivatives: the likelihood, first and second derivative factors);
//   the branch kernel's leaf table after the first row, then one row area per slot; the
//     derivative kernels' tip rows after the three factor rows, one area per slot;
//   from stepsBegin(): the traversal's per-step child factors and leaf tables (unless the
//     buffer is saved), then one area of the traversal's exponentials per slot;
//   the last packets() x slotStride(V) doubles: one area per slot of the step kernels (rows
//     of gathered leaves and running products; under buffer saving also the step's own factors
//     and tables; for the site-model kernels their working columns).
// A slot is the number of the team member running a packet, so no two packets running at
// once share an area.
#ifndef MORVANE_TREE_KERNELLAYOUT_H
#define MORVANE_TREE_KERNELLAYOUT_H

#include <algorithm>
#include <cstddef>

#include "utils/kernelconfig.h"

// What a layout is made from: the alignment's and the model's shape as the tree has them.
struct KernelModelShape {
    size_t nstates = 0;             // states of the alignment
    size_t ncat = 1;                // rate categories
    size_t nmixture = 1;            // mixture components
    bool fused = false;             // each rate category belongs to one component
    size_t unknown = 0;             // the unknown state's code: tip tables have unknown + 1 rows
    size_t observed_patterns = 0;   // patterns of the alignment
    size_t unobserved_patterns = 0; // ascertainment patterns after them
    int asc_type = 0;               // 1, 3: Lewis's correction; 2, 4: Holder's
    size_t sequences = 0;           // sequences of the alignment: bounds the traversal's tables
    size_t packets = 1;             // slots of the kernels' packet loops
    bool step_tables = true;        // the traversal keeps every step's factors and leaf tables
    bool nonrev = false;            // non-reversible kernels: areas of their own before the steps
    size_t mixlen = 0;              // classes of a per-class length fit (0: none)
    size_t max_children = 2;        // most children a node of the tree has
};

struct KernelLayout {
    // The widest vector (in doubles) any kernel instance may run; the buffer is sized for it.
    static constexpr size_t widest_vector = 8;

    size_t nstates = 0, ncat = 1, nmixture = 1;
    size_t nclass = 1;  // rate categories, times mixture components unless fused
    size_t block = 0;   // doubles of one pattern's partial likelihood: nclass x nstates
    size_t unknown = 0; // the unknown state's code
    size_t stride = 0;  // an eigen row of the model, padded: component m's eigenvalues start at m x stride
    bool fused = false;
    size_t padding = 1;        // per-pattern arrays and areas are padded to this multiple
    size_t vector_size = 1;    // doubles per vector of the kernel instance the counts are for
    size_t observed_count = 0; // patterns of the alignment
    size_t padded_count = 0;   // rounded up to whole vectors
    size_t total_count = 0;    // and the unobserved ascertainment patterns after them
    size_t group_count = 0;    // vector groups of the whole pattern axis
    bool asc_lewis = false, asc_holder = false;
    size_t packets = 1;
    size_t sequences = 0;
    bool step_tables = true, nonrev = false;
    size_t mixlen = 0;
    size_t max_children = 2;

    // Class c uses mixture component componentOf(c) and rate category categoryOf(c).
    size_t componentOf(size_t c) const { return fused ? c : c / ncat; }
    size_t categoryOf(size_t c) const { return c % ncat; }

    // Forced inline, as branchRows below: the step-kernel units, built with other instruction
    // sets, call them and must not emit a copy the linker could pick for baseline callers.
    __attribute__((always_inline)) size_t padded(size_t count) const {
        return (count + padding - 1) / padding * padding;
    }

    // Branch factors (and the first of the three derivative factor rows).
    size_t factorRows() const { return 0; }
    // The derivative factor row k (0: likelihood, 1: first, 2: second derivative).
    size_t dervFactorRow(size_t k) const { return k * padded(block); }
    // The branch kernel's leaf table: a row of `block` per state, the unknown state's last.
    size_t branchLeafTable() const { return padded(block); }
    // The branch kernel's gathered leaf rows of one slot (block vectors).
    __attribute__((always_inline)) size_t branchRows(size_t slot) const {
        return padded(block) + padded((unknown + 1) * block) + slot * block * vector_size;
    }
    // The derivative kernels' gathered tip rows of one slot (nstates x nmixture vectors).
    size_t dervTipRows(size_t slot) const { return 3 * padded(block) + slot * nstates * nmixture * vector_size; }

    // The non-reversible branch and derivative kernels' areas, before the step tables: three
    // sets of class matrices (value, first and second derivative), three leaf tables of a row
    // of `block` per state, then three blocks of gathered tip rows per slot.
    // (forced inline too: the non-reversible units call both)
    __attribute__((always_inline)) size_t nonrevTables() const { return padded(3 * nstates * block); }
    __attribute__((always_inline)) size_t nonrevTipRows(size_t slot) const {
        return nonrevTables() + padded(3 * (unknown + 1) * block) + slot * 3 * block * vector_size;
    }
    size_t nonrevHead() const { return nonrevTipRows(packets) + padded(1); }

    // Where the traversal's per-step tables begin.
    size_t stepsBegin() const {
        size_t head = vector_size * block * packets + padded(block) * (unknown + 2);
        if (nonrev)
            head = std::max(head, nonrevHead());
        return head;
    }
    // One step's child factors: a matrix per class and child.
    size_t stepFactors(size_t children) const { return padded(nclass * nstates * nstates * children); }
    // One step's leaf tables: a row of `block` per state and leaf child.
    size_t stepLeafTables(size_t leaves) const { return padded(block * leaves * (unknown + 1)); }
    // The traversal's exponentials of one slot (after the step tables).
    size_t stepExponentials(size_t slot) const { return slot * nstates * vector_size; }

    // The areas of one slot of the step kernels, in order: the shared kernels' rows (two
    // blocks of gathered leaves or running products, and a row of nstates); under buffer
    // saving the step's own child factors, leaf tables and exponentials; the site-model
    // kernels use the slot from its start for their working columns instead.
    size_t stepRowsSize(size_t width) const { return (2 * block + nstates) * width; }
    size_t ownFactors() const { return stepRowsSize(vector_size); }
    size_t ownLeafTables() const { return ownFactors() + stepFactors(max_children); }
    size_t ownExponentials() const { return ownLeafTables() + stepLeafTables(max_children); }
    // The site-model kernels' columns: two children's weighted columns, their product, a
    // spare, the running product (block), a leaf's tip row; then the children's lengths.
    size_t siteColumns() const { return 0; }
    size_t siteTipRow() const { return (4 * nstates + block) * vector_size; }
    size_t siteLengths() const { return siteTipRow() + nstates * vector_size; }

    size_t slotSize(size_t width) const {
        size_t shared = stepRowsSize(width);
        if (!step_tables)
            shared += stepFactors(max_children) + stepLeafTables(max_children) + padded(nstates);
        const size_t site = (5 * nstates + block) * width + max_children * ncat;
        return round_to(std::max(shared, site), widest_vector);
    }
    // Doubles from one slot's area to the next, for the kernel instance of the layout.
    size_t slotStride() const { return slotSize(vector_size); }
    // The first double of a slot's area.
    size_t slotArea(size_t slot) const { return total() - packets * slotStride() + slot * slotStride(); }

    // The doubles of the whole buffer: enough for any kernel instance up to the widest vector.
    size_t total() const {
        size_t size = 2 * widest_vector * packets * block + padded((unknown + 1) * block) +
                      2 * (unknown + 1) * padded(block) + padded(3 * nstates * block);
        if (step_tables)
            size += sequences * (padded(2 * block * nstates) + padded((unknown + 1) * block));
        if (mixlen > 0) {
            const size_t m = std::max(ncat, mixlen);
            size += widest_vector * m * (m + packets * (m + 3) + 1);
        }
        if (nonrev) // the non-reversible kernels' areas at the widest vector
            size += padded(3 * nstates * block) + padded(3 * (unknown + 1) * block) +
                    (packets + 1) * 3 * block * widest_vector + padded(1);
        return size + packets * slotSize(widest_vector);
    }

private:
    static size_t round_to(size_t count, size_t multiple) { return (count + multiple - 1) / multiple * multiple; }
};

// The layout of a model shape for the kernel instance of `vector_size` doubles per vector,
// with the padding of the run's configuration.
KernelLayout make_kernel_layout(const KernelConfig &config, const KernelModelShape &shape, size_t vector_size);

#endif
