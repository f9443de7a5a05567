// The packet loops of the likelihood kernels and the small pieces of a call that both sides
// share: the tree's side at baseline flags (tree/phylotree_kernelside.cpp) and the
// instruction-set units. Everything here has internal linkage, so that each unit has its own
// copy, compiled with its own flags.
#ifndef MORVANE_TREE_KERNELLOOPS_H
#define MORVANE_TREE_KERNELLOOPS_H

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "tree/kernels/kernellayout.h"
#include "tree/kernels/kernelloopstats.h"
#include "tree/kernels/kernelrecord.h"
#include "tree/kernels/kernelslots.h"
#include "tree/kernels/phylokernelbranch.h"
#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/spinteam.h"
#include "utils/tools.h"

namespace {

inline size_t rounded_up(size_t count, size_t multiple) { return (count + multiple - 1) / multiple * multiple; }

// Multiply-adds of a packet loop over `patterns` patterns of `block` values each: every
// pending step carries two or more children across their branches and returns to the eigen
// basis (about 3 x nstates per value), and the loop's own work costs `own` per value.
inline double kernel_work(size_t patterns, size_t block, size_t nstates, size_t steps, double own) {
    return static_cast<double>(patterns) * static_cast<double>(block) * (3.0 * nstates * steps + own);
}

// The most packets per thread a team's loop is cut into, and the fewest: a member that comes
// late to a loop has the back of its block taken by the others, so even a loop of one chunk
// per thread waits for a quarter of a share at most.
constexpr size_t team_loop_packets = 8, team_min_packets = 4;

// The packets of one loop: a single packet over the whole pattern axis when one thread runs
// the loop alone. A team's loop is cut into equal packets, as many per thread as give each
// packet two chunks, within team_min_packets and team_loop_packets: every kind of loop then
// splits the pattern axis at the same thread boundaries, so the patterns a thread wrote in one
// call are those it reads in the next, from its own cache; a thread whose core the system
// shares with other work has its later packets taken by the others, so the loop waits for one
// small packet at most. A packet's values are those of its own patterns and every sum has one
// slot per pattern group, so only the bookkeeping changes.
inline int loop_packets(PhyloTree &tree, size_t V, std::vector<size_t> &limits, int team) {
    if (team == 1 && limits.size() > 2) {
        limits = {limits.front(), limits.back()};
    } else if (team > 1) {
        const size_t padded = limits.back(), groups = padded / V;
        const size_t block = tree.getNumLikelihoodClasses() * static_cast<size_t>(tree.aln->num_states);
        // the chunk of the step kernels (step_chunk)
        const size_t chunk = std::max(V, 4096 / block / V * V);
        const size_t per_thread = padded / (static_cast<size_t>(team) * 2 * chunk);
        limits.clear();
        // a held team's members already wait for the loop: one packet each (a late one's is taken)
        const size_t per_member =
            HeldTeam::current() ? 1 : std::max<size_t>(team_min_packets, std::min(team_loop_packets, per_thread));
        const size_t packets = static_cast<size_t>(team) * per_member;
        for (size_t k = 0; k <= packets; k++)
            limits.push_back(k * groups / packets * V);
    }
    return static_cast<int>(limits.size()) - 1;
}
template <class VectorClass> inline int loop_packets(PhyloTree &tree, std::vector<size_t> &limits, int team) {
    return loop_packets(tree, VectorClass::size(), limits, team);
}

// The packets of a team's loop, in one contiguous block per member: a member takes its own
// packets from the front of its block, and a member done with its own takes those of another
// block from the back. Front and back of a block share one word, so a packet is claimed once;
// each block has a cache line of its own, so a member claiming its own packets never touches a
// line that another member writes.
class PacketBlocks {
public:
    PacketBlocks(int members, int packets) : count(members), blocks(new Block[members]) {
        for (int m = 0; m < members; m++) {
            const uint64_t first = static_cast<uint64_t>(static_cast<long>(packets) * m / members);
            const uint64_t last = static_cast<uint64_t>(static_cast<long>(packets) * (m + 1) / members);
            blocks[m].range.store(first << 32 | last, std::memory_order_relaxed);
        }
    }
    // Every packet member m runs: its own in order, then the others' not yet begun. A member
    // beyond the blocks (a held team larger than the loop) has none of its own.
    template <class Body> void runMember(int m, Body &body) {
        if (m >= count) {
            for (int k = 0; k < count; k++)
                for (int packet; (packet = takeBack(blocks[k])) >= 0;)
                    body(packet, m);
            return;
        }
        for (int packet; (packet = takeFront(blocks[m])) >= 0;)
            body(packet, m);
        for (int k = 1; k < count; k++) {
            Block &other = blocks[(m + k) % count];
            for (int packet; (packet = takeBack(other)) >= 0;)
                body(packet, m);
        }
    }

private:
    struct alignas(64) Block {
        std::atomic<uint64_t> range; // first packet not begun << 32 | one past the last
    };
    static int takeFront(Block &block) {
        uint64_t range = block.range.load(std::memory_order_relaxed);
        while ((range >> 32) < (range & 0xffffffffu))
            if (block.range.compare_exchange_weak(range, range + (uint64_t(1) << 32), std::memory_order_relaxed))
                return static_cast<int>(range >> 32);
        return -1;
    }
    static int takeBack(Block &block) {
        uint64_t range = block.range.load(std::memory_order_relaxed);
        while ((range >> 32) < (range & 0xffffffffu))
            if (block.range.compare_exchange_weak(range, range - 1, std::memory_order_relaxed))
                return static_cast<int>((range & 0xffffffffu) - 1);
        return -1;
    }
    int count;
    std::unique_ptr<Block[]> blocks;
};

// The packet loop of every kernel: body(packet, slot), on the process's spin team (no OpenMP
// region per loop: its start and end cost as much as a tenth of a short call). Member t of the
// team owns the contiguous packets [t P / team, (t + 1) P / team), so with loop_packets' equal
// cut a thread keeps the same pattern range across the steps of a call and across calls of
// every kind, and its slice of the partial likelihoods stays in its own cache. A member done
// with its own packets takes those not yet begun of the others, the last first: a thread that
// the system holds back delays the call by a small packet at most. One loop per call: the
// pending partial steps and the work that follows them run in the same packet. A packet's
// values do not depend on the thread that runs it. `slot` is the running member's number (0
// alone): it selects the per-packet scratch area, which no two packets running at once then
// share (packet_count, the number of areas, is at least the team).
//
// done(k), on the calling thread, says that packets 0 .. k - 1 are done, for rising k ending at
// `packets`: on a held team after each member's part, as soon as it and those before it are
// done, so that what reads the packets in order afterwards (a sum in pattern order) runs while
// the calling thread waits for the later parts; elsewhere once, after the loop.
struct NoPacketsDone {
    void operator()(int) const {}
};
template <class Body, class Done = NoPacketsDone>
inline void run_packets(int team, int packets, Body body, Done done = Done()) {
    if (team <= 1 || packets <= 1) {
        for (int packet = 0; packet < packets; packet++)
            body(packet, 0);
        done(packets);
        return;
    }
    if (HeldTeam *held = HeldTeam::current()) {
        // The team held for a run of loops (a Newton solve, a pass over the branches): no
        // dispatch of its own, and member m's part is the same contiguous packets in every loop
        // of the run, run by member m (or, while it has not come, by the calling thread in its
        // place), so the patterns a member wrote are those it reads next.
        const long parts = held->members();
        held->loop(
            [&](int member, int) {
                const int first = static_cast<int>(packets * member / parts);
                const int last = static_cast<int>(packets * (member + 1L) / parts);
                for (int packet = first; packet < last; packet++)
                    body(packet, member);
            },
            [&](int member) { done(static_cast<int>(packets * (member + 1L) / parts)); });
        return;
    }
    team = std::min(team, packets);
    PacketBlocks blocks(team, packets);
#ifdef MORVANE_KERNEL_LOOP_STATS
    std::atomic<int> members_in{0};
#endif
    SpinTeam::shared().run(team, [&](int member, int members) {
#ifdef MORVANE_KERNEL_LOOP_STATS
        members_in.fetch_add(1, std::memory_order_relaxed);
#endif
        if (members == 1) {
            // the team was taken (another thread's loop, or a loop inside one): all of it here
            for (int packet = 0; packet < packets; packet++)
                body(packet, 0);
            return;
        }
        blocks.runMember(member, body);
    });
#ifdef MORVANE_KERNEL_LOOP_STATS
    kernel_loop_stats::last_members = members_in.load();
#endif
    done(packets);
}

// The same, timed on the tree's team clock (loops of `work` multiply-adds).
template <class Body, class Done = NoPacketsDone>
inline void run_packets(PhyloTree::KernelTeamClock &clock, double work, int team, int packets, Body body,
                        Done done = Done()) {
    // the clock times the loop alone, as it did before the loop told what was done
#ifdef MORVANE_KERNEL_LOOP_STATS
    const double start = omp_get_wtime();
    const bool held = HeldTeam::current() != nullptr;
    if (held)
        run_packets(team, packets, body, done);
    else
        run_packets(team, packets, body);
    const double seconds = omp_get_wtime() - start;
    kernel_loop_stats::record(team, work, seconds);
    if ((!clock.untimed || team > 1) && !held)
        clock.record(team, work, seconds);
    if (!held)
        done(packets);
#else
    if (HeldTeam::current()) {
        // a held team's loops are not the clock's to judge: their team was chosen for the run
        run_packets(team, packets, body, done);
        return;
    }
    if (clock.untimed && team <= 1) {
        run_packets(team, packets, body, done);
        return;
    }
    const double start = omp_get_wtime();
    run_packets(team, packets, body);
    clock.record(team, work, omp_get_wtime() - start);
    done(packets);
#endif
}

// A loop of `work` multiply-adds over the packets of limits (vectors of V patterns): on the team
// the tree's clock gives that work, cut as loop_packets cuts it, and timed on the clock.
template <class Body>
inline void run_packet_loop(PhyloTree &tree, size_t V, std::vector<size_t> &limits, double work, Body body) {
    const int team = tree.team_clock.team(tree.num_threads, tree.thread_work_threshold, work);
    const int packets = loop_packets(tree, V, limits, team);
    run_packets(tree.team_clock, work, team, packets, body);
}

// The reader of a leaf's tip codes over the pattern ranges of a layout (that of the tree's
// last traversal, for the same vector width).
inline LeafStates leaf_states(PhyloTree &tree, const KernelLayout &layout, int leaf_id) {
    ASSERT(tree.kernel_record.layout.vector_size == layout.vector_size);
    ASSERT(tree.kernel_record.sequences || tree.kernel_record.pattern_codes ||
           static_cast<size_t>(leaf_id) >= tree.kernel_record.sequence_count);
    return tree.kernel_record.leafStates(leaf_id);
}

// Per-pattern likelihoods stored without their logarithm are only asked for where no robust
// mode and no ascertainment correction needs the logarithms.
inline void check_plain_pattern_lh(const Params &settings, bool asc_lewis, bool asc_holder) {
    ASSERT(!(settings.robust_phy_keep < 1.0));
    ASSERT(!(settings.robust_median));
    ASSERT(!asc_holder);
    ASSERT(!asc_lewis);
}

// The per-group sums of one branch call, where a KernelBranch writes them, and the tree's
// per-pattern arrays as that branch's outputs.
struct GroupSums {
    GroupSums(PhyloTree &tree, const KernelLayout &shape, bool log_per_pattern, KernelBranch &branch)
        : V(shape.vector_size), padded_count(shape.padded_count), group_lh(kept(0)), group_const(kept(1)) {
        group_lh.assign(rounded_up(shape.total_count, shape.vector_size) / shape.vector_size, 0.0);
        group_const.assign(shape.asc_lewis ? group_lh.size() : 0, 0.0);
        branch.pattern_freq = tree.ptn_freq;
        branch.log_per_pattern = log_per_pattern;
        branch.pattern_lh = tree.ptn_lh;
        branch.pattern_scale = tree.ptn_lh_scale;
        branch.class_lh = tree.ptn_lh_cat;
        branch.group_lh = group_lh.data();
        branch.group_const = group_const.data();
    }
    // The sums of the slots in group order: the result does not depend on the packets.
    void totals(double &tree_lh, double &all_prob_const) const {
        for (size_t g = 0; g < padded_count / V; g++)
            tree_lh += group_lh[g];
        for (size_t g = padded_count / V; g < group_const.size(); g++)
            all_prob_const += group_const[g];
    }

    GroupSums(const GroupSums &) = delete;
    GroupSums &operator=(const GroupSums &) = delete;

    size_t V, padded_count;
    std::vector<double> &group_lh, &group_const;

private:
    // The slots live in storage of the calling thread, kept from call to call (one GroupSums
    // per thread at a time): a branch call is too short to pay for allocating them each time.
    static std::vector<double> &kept(int which) { return kernel_derv::kept_rows<GroupSums, double, 2>(which); }
};

} // namespace

#endif
