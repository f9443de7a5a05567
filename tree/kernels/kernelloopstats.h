// Counts and times of the likelihood kernels' packet loops, by kind of loop, inside and outside
// the whole-tree branch passes, on one thread or on the team: which loops the team clock sends
// to the team, how long each kind takes per call there and alone, and how many members of the
// team took part. A diagnostic build only: configure with
//   -DCMAKE_CXX_FLAGS=-DMORVANE_KERNEL_LOOP_STATS
// and the table is printed to standard error at exit. In every other build the macros below
// are empty and the loops run exactly as they do without them.
#ifndef MORVANE_TREE_KERNELLOOPSTATS_H
#define MORVANE_TREE_KERNELLOOPSTATS_H

#ifdef MORVANE_KERNEL_LOOP_STATS

#include <cstdio>
#include <mutex>

namespace kernel_loop_stats {

enum Family { other, step_tables, traversal, branch, derivative_refill, derivative, from_buffer, families };

// The kind of the loop the running thread is about to start, and whether it is inside a
// whole-tree branch pass.
inline thread_local Family current = other;
inline thread_local int pass_depth = 0;
// Members that ran packets of the running thread's last team loop (1 alone).
inline thread_local int last_members = 1;

struct Row {
    long count = 0, members = 0;
    double seconds = 0.0, work = 0.0;
};

struct Table {
    std::mutex lock;
    Row rows[families][2][2]; // family, inside a pass, on the team
    ~Table() {
        static const char *const names[families] = {"other",      "step tables", "traversal",  "branch",
                                                    "derv+refill", "derivative",  "from buffer"};
        std::fprintf(stderr, "%-12s %-4s %-5s %10s %10s %10s %12s %8s\n", "kernel loop", "pass", "team", "calls",
                     "seconds", "us/call", "madds/call", "members");
        for (int f = 0; f < families; f++)
            for (int pass = 0; pass < 2; pass++)
                for (int team = 0; team < 2; team++) {
                    const Row &r = rows[f][pass][team];
                    if (r.count == 0)
                        continue;
                    std::fprintf(stderr, "%-12s %-4s %-5s %10ld %10.3f %10.2f %12.0f %8.2f\n", names[f],
                                 pass ? "yes" : "no", team ? "yes" : "no", r.count, r.seconds,
                                 1e6 * r.seconds / double(r.count), r.work / double(r.count),
                                 double(r.members) / double(r.count));
                }
    }
};

inline Table &table() {
    static Table t;
    return t;
}

inline void record(int team, double work, double seconds) {
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Row &r = t.rows[current][pass_depth > 0][team > 1];
    r.count++;
    r.members += team > 1 ? last_members : 1;
    r.seconds += seconds;
    r.work += work;
    current = other; // a loop that names no kind counts as other
}

struct PassScope {
    PassScope() { ++pass_depth; }
    ~PassScope() { --pass_depth; }
    PassScope(const PassScope &) = delete;
    PassScope &operator=(const PassScope &) = delete;
};

} // namespace kernel_loop_stats

#define KERNEL_LOOP_KIND(kind) (kernel_loop_stats::current = kernel_loop_stats::kind)
#define KERNEL_LOOP_PASS_SCOPE kernel_loop_stats::PassScope kernel_loop_pass_scope
#else
#define KERNEL_LOOP_KIND(kind) ((void)0)
#define KERNEL_LOOP_PASS_SCOPE
#endif

#endif
