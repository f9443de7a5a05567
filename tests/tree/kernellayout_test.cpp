// The kernels' layout record: its counts against a plain computation from the model shape, and
// its scratch areas against the buffer it sizes: every area a kernel writes lies inside the
// buffer, starts on a whole vector, and no two areas that are in use at the same time overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tree/kernels/kernellayout.h"
#include "utils/kernelconfig.h"

namespace {

struct Area {
    std::string what;
    size_t begin, size;
};

// Areas that are in use at the same time must not share a double.
void expect_disjoint(const std::vector<Area> &areas, const std::string &context) {
    for (size_t i = 0; i < areas.size(); i++)
        for (size_t j = i + 1; j < areas.size(); j++) {
            const Area &a = areas[i], &b = areas[j];
            if (a.size == 0 || b.size == 0)
                continue;
            EXPECT_TRUE(a.begin + a.size <= b.begin || b.begin + b.size <= a.begin)
                << context << ": " << a.what << " [" << a.begin << ", " << a.begin + a.size << ") and " << b.what
                << " [" << b.begin << ", " << b.begin + b.size << ")";
        }
}

void expect_inside(const std::vector<Area> &areas, size_t total, size_t width, const std::string &context) {
    for (const Area &a : areas) {
        EXPECT_LE(a.begin + a.size, total) << context << ": " << a.what;
        EXPECT_EQ(a.begin % width, 0u) << context << ": " << a.what << " is not on a whole vector";
    }
}

size_t up(size_t n, size_t m) { return (n + m - 1) / m * m; }

} // namespace

TEST(KernelLayout, CountsAndAreasOfEveryKernelFamilyFitTheBuffer) {
    struct Case {
        const char *what;
        KernelModelShape shape;
    };
    auto shape = [](size_t nstates, size_t ncat, size_t nmix, bool fused, size_t unknown, size_t packets) {
        KernelModelShape s;
        s.nstates = nstates;
        s.ncat = ncat;
        s.nmixture = nmix;
        s.fused = fused;
        s.unknown = unknown;
        s.observed_patterns = 1001;
        s.sequences = 17;
        s.packets = packets;
        return s;
    };
    std::vector<Case> cases = {
        {"DNA +G4, one packet", shape(4, 4, 1, false, 4, 1)},
        {"DNA uniform, 16 packets", shape(4, 1, 1, false, 4, 16)},
        {"protein +G4, 8 packets", shape(20, 4, 1, false, 20, 8)},
        {"codon-sized, 3 categories", shape(61, 3, 1, false, 61, 4)},
        {"two-state mixture of 3, fused", shape(2, 3, 3, true, 2, 2)},
        {"DNA mixture of 4 x +G4", shape(4, 4, 4, false, 4, 6)},
    };
    // buffer saving, a non-reversible head, a per-class length fit, a wide node, ascertainment
    Case saved = cases[0];
    saved.what = "DNA +G4, buffer saved, node of 5 children";
    saved.shape.step_tables = false;
    saved.shape.max_children = 5;
    saved.shape.packets = 4;
    cases.push_back(saved);
    Case nonrev = cases[2];
    nonrev.what = "protein, non-reversible, per-class lengths";
    nonrev.shape.nonrev = true;
    nonrev.shape.mixlen = 6;
    cases.push_back(nonrev);
    Case asc = cases[1];
    asc.what = "DNA, Lewis's correction";
    asc.shape.unobserved_patterns = 4;
    asc.shape.asc_type = 1;
    cases.push_back(asc);

    for (int level : {0, 2, 7, 8, 9}) {
        set_kernel_config(level);
        const KernelConfig &config = kernel_config();
        const size_t pad = static_cast<size_t>(config.pattern_padding);
        for (const Case &c : cases) {
            const KernelModelShape &s = c.shape;
            for (size_t V : {size_t(1), size_t(2), size_t(4)}) {
                if (V > static_cast<size_t>(config.vector_size) && V != 1)
                    continue;
                const std::string context = std::string(c.what) + ", level " + std::to_string(level) + ", V " +
                                            std::to_string(V);
                const KernelLayout k = make_kernel_layout(config, s, V);
                // the counts, worked out plainly
                const size_t nclass = s.fused ? s.ncat : s.ncat * s.nmixture, block = nclass * s.nstates;
                EXPECT_EQ(k.nclass, nclass) << context;
                EXPECT_EQ(k.block, block) << context;
                EXPECT_EQ(k.stride, up(s.nstates, pad)) << context;
                EXPECT_EQ(k.padded_count, up(s.observed_patterns, V)) << context;
                EXPECT_EQ(k.total_count, up(s.observed_patterns, V) + s.unobserved_patterns) << context;
                EXPECT_EQ(k.group_count, up(k.total_count, V) / V) << context;
                EXPECT_EQ(k.asc_lewis, s.asc_type == 1 || s.asc_type == 3) << context;
                for (size_t cl = 0; cl < nclass; cl++) {
                    EXPECT_EQ(k.componentOf(cl), s.fused ? cl : cl / s.ncat) << context;
                    EXPECT_EQ(k.categoryOf(cl), cl % s.ncat) << context;
                }
                // the buffer does not depend on the kernel instance that carves it
                const size_t total = k.total();
                EXPECT_EQ(total, make_kernel_layout(config, s, 1).total()) << context;

                // A branch or derivative call: the factors, its tables and every slot's rows,
                // while the pending steps run in the slots' step areas.
                const size_t P = s.packets, tip_rows = s.nstates * s.nmixture * V;
                std::vector<Area> branch = {{"branch factors", k.factorRows(), block},
                                            {"branch leaf table", k.branchLeafTable(), (s.unknown + 1) * block}};
                std::vector<Area> derivative = {{"lh factors", k.dervFactorRow(0), block},
                                                {"df factors", k.dervFactorRow(1), block},
                                                {"ddf factors", k.dervFactorRow(2), block}};
                std::vector<Area> steps;
                for (size_t slot = 0; slot < P; slot++) {
                    const std::string n = " of slot " + std::to_string(slot);
                    branch.push_back({"branch rows" + n, k.branchRows(slot), block * V});
                    derivative.push_back({"tip rows" + n, k.dervTipRows(slot), tip_rows});
                    const size_t area = k.slotArea(slot);
                    steps.push_back({"step rows" + n, area, (2 * block + s.nstates) * V});
                    if (!s.step_tables) {
                        steps.push_back({"own factors" + n, area + k.ownFactors(),
                                         nclass * s.nstates * s.nstates * k.max_children});
                        steps.push_back({"own leaf tables" + n, area + k.ownLeafTables(),
                                         block * k.max_children * (s.unknown + 1)});
                        steps.push_back({"own exponentials" + n, area + k.ownExponentials(), s.nstates});
                    }
                    // the site kernels use the slot's area in place of the shared kernels
                    std::vector<Area> site = {{"site columns", area + k.siteColumns(), (4 * s.nstates + block) * V},
                                              {"site tip row", area + k.siteTipRow(), s.nstates * V},
                                              {"site lengths", area + k.siteLengths(), k.max_children * s.ncat}};
                    expect_disjoint(site, context + n);
                    for (const Area &a : site)
                        EXPECT_LE(a.begin + a.size, area + k.slotStride()) << context << ": " << a.what << n;
                    EXPECT_LE(k.siteLengths() + k.max_children * s.ncat, k.slotStride()) << context;
                }
                // The traversal's tables of a whole binary tree (at most one step per inner
                // node, two children each) and the exponentials of every slot.
                const size_t inner = s.sequences - 2;
                size_t cursor = k.stepsBegin();
                std::vector<Area> traversal;
                if (s.step_tables)
                    for (size_t step = 0; step < inner; step++) {
                        const size_t leaves = step < 2 ? 2 : 1;
                        traversal.push_back({"child factors " + std::to_string(step), cursor, k.stepFactors(2)});
                        cursor += k.stepFactors(2);
                        traversal.push_back({"leaf tables " + std::to_string(step), cursor, k.stepLeafTables(leaves)});
                        cursor += k.stepLeafTables(leaves);
                    }
                for (size_t slot = 0; slot < P; slot++)
                    traversal.push_back({"exponentials of slot " + std::to_string(slot),
                                         cursor + k.stepExponentials(slot), s.nstates * V});

                // The non-reversible branch and derivative kernels' matrices, tables and tip
                // rows, before the traversal's tables.
                std::vector<Area> nonrev;
                if (s.nonrev) {
                    nonrev = {{"nonrev matrices", 0, 3 * s.nstates * block},
                              {"nonrev leaf tables", k.nonrevTables(), 3 * (s.unknown + 1) * block}};
                    for (size_t slot = 0; slot < P; slot++)
                        nonrev.push_back({"nonrev tip rows of slot " + std::to_string(slot), k.nonrevTipRows(slot),
                                          3 * block * V});
                    for (const Area &a : nonrev)
                        EXPECT_LE(a.begin + a.size, k.stepsBegin()) << context << ": " << a.what;
                }
                for (std::vector<Area> *in_use : {&branch, &derivative, &nonrev}) {
                    std::vector<Area> all = *in_use;
                    all.insert(all.end(), steps.begin(), steps.end());
                    expect_disjoint(all, context);
                    expect_inside(all, total, V, context);
                }
                std::vector<Area> all = traversal;
                all.insert(all.end(), steps.begin(), steps.end());
                expect_disjoint(all, context);
                for (const Area &a : all)
                    EXPECT_LE(a.begin + a.size, total) << context << ": " << a.what;
            }
        }
    }
    set_kernel_config(LK_SSE2);
}

// Without buffer saving and with rows wider than the site kernels' columns, the buffer is the
// sum the allocator has always made: the kernels' head and traversal areas, and per slot two
// blocks and a row of states at the widest vector.
TEST(KernelLayout, BufferOfTheSharedKernelsIsTheirAreasAtTheWidestVector) {
    set_kernel_config(LK_AVX_FMA);
    KernelModelShape s;
    s.nstates = 20;
    s.ncat = 5;
    s.unknown = 20;
    s.sequences = 30;
    s.packets = 8;
    s.observed_patterns = 500;
    const KernelLayout k = make_kernel_layout(kernel_config(), s, 4);
    const size_t block = 100, P = 8, W = KernelLayout::widest_vector;
    auto pad = [](size_t n) { return up(n, 4); };
    const size_t expected = W * P * (20 + 2 * block) + 2 * W * P * block + pad(21 * block) + 2 * 21 * pad(block) +
                            pad(3 * 20 * block) + 30 * (pad(2 * block * 20) + pad(21 * block));
    EXPECT_EQ(k.total(), expected);
    set_kernel_config(LK_SSE2);
}
