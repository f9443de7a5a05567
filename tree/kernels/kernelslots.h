// The per-group sums of a derivative call, in storage of the calling thread reused from call
// to call (the tree's side of the reversible calls, tree/phylotree_dervside.cpp, and the
// non-reversible kernels).
#ifndef MORVANE_TREE_KERNELSLOTS_H
#define MORVANE_TREE_KERNELSLOTS_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace kernel_derv {

// Rows of the calling thread kept from call to call, `Rows` of them for each Kind: the kernel
// calls that use them are too short to pay for allocating them each time, and no two calls of
// one Kind run at once on a thread. Callers name them through the returned reference: a
// thread_local named in a packet loop's body would be the running thread's own.
template <class Kind, class T = double, int Rows = 1> std::vector<T> &kept_rows(int which = 0) {
    static thread_local std::vector<T> rows[Rows];
    return rows[which];
}

// Sums of one call: one slot per pattern group, added in group order afterwards, so the result
// is the same whichever thread ran which packet. The slots live in storage of the calling thread,
// reused from call to call: at a few thousand patterns allocating, zeroing and freeing six vectors
// per call cost as much as a good share of the call's own sums. One GroupSlots per thread at a time.
// The first `written` slots of df, ddf and lh are left as the last call left them: the caller
// writes each of them before the sums read it, or never reads it. Clearing them would cost more
// than allocating: the team's threads wrote them last, so every line would come back from another
// core's cache.
struct GroupSlots {
    GroupSlots(size_t groups, bool lewis, size_t written = 0)
        : df(storage(0)), ddf(storage(1)), lh(storage(2)), const_prob(storage(3)), const_df(storage(4)),
          const_ddf(storage(5)) {
        written = std::min(written, groups);
        zeroed(df, groups, written);
        zeroed(ddf, groups, written);
        zeroed(lh, groups, written);
        zeroed(const_prob, lewis ? groups : 0, 0);
        zeroed(const_df, lewis ? groups : 0, 0);
        zeroed(const_ddf, lewis ? groups : 0, 0);
    }
    GroupSlots(const GroupSlots &) = delete;
    GroupSlots &operator=(const GroupSlots &) = delete;
    // The packet bounds of a call (derivative, branch or from the buffer), in the same reused
    // storage: no two of these calls run at once on one thread.
    static std::vector<size_t> &bounds() {
        std::vector<size_t> &limits = kept_rows<struct PacketBounds, size_t>();
        limits.clear();
        return limits;
    }
    // The likelihood derivatives of the unobserved patterns under Holder's correction (which:
    // 0 the first, 1 the second), at least n values, in the same reused storage: every value
    // the correction reads is written by the call's packets first.
    static double *holder_rows(int which, size_t n) {
        std::vector<double> &rows = kept_rows<struct HolderRows, double, 2>(which);
        if (rows.size() < n)
            rows.resize(n);
        return rows.data();
    }
    // A slot is added to the running sum (slot + sum), from 0.0, in group order.
    static double total(const std::vector<double> &slots) {
        double sum = 0.0;
        for (double v : slots)
            sum = v + sum;
        return sum;
    }
    std::vector<double> &df, &ddf, &lh, &const_prob, &const_df, &const_ddf;

private:
    // n slots, those from `from` on +0.0 (all bits zero): one block clear, where a fill of the
    // vector's elements stores one double at a time
    static void zeroed(std::vector<double> &slots, size_t n, size_t from) {
        slots.resize(n);
        if (n > from)
            std::memset(slots.data() + from, 0, (n - from) * sizeof(double));
    }
    static std::vector<double> &storage(int which) { return kept_rows<GroupSlots, double, 6>(which); }
};

} // namespace kernel_derv

#endif
