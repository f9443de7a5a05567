// A split system kept as bit masks over at most 16 taxa, independent of the network classes
// under test, and its loading into a network.
#ifndef TESTS_ZUR_PLAIN_NETWORK_H
#define TESTS_ZUR_PLAIN_NETWORK_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tree/plain/msplitsblock.h"
#include "tree/plain/mzurblock.h"
#include "zur/pdnetwork.h"

// Bit t of a mask stands for taxon t. Entry s of sides and of weights describe the same split, so
// the two vectors must grow together; costs is indexed by taxon instead.
struct PlainNetwork {
    int n = 0;
    std::vector<uint32_t> sides;
    std::vector<double> weights;
    std::vector<int> cycle;
    std::vector<int> costs;

    // Needs n below 32, because shifting a 32-bit value by 32 is undefined. For n = 4 the result
    // is binary 1111.
    uint32_t full() const { return (1u << n) - 1; }

    // A split counts when the set has taxa on both of its sides. With n = 4 and side 0011, set
    // 0101 has taxon 0 inside and taxon 2 outside, so the weight is added. An empty set or a
    // single taxon scores 0.
    double diversity(uint32_t set) const {
        double sum = 0;
        for (size_t s = 0; s < sides.size(); s++)
            if ((set & sides[s]) && (set & ~sides[s] & full()))
                sum += weights[s];
        return sum;
    }

    int cost(uint32_t set) const {
        int sum = 0;
        for (int t = 0; t < n; t++)
            if (set >> t & 1)
                sum += costs[t];
        return sum;
    }

    // Trivial splits and random intervals of a random cycle. Whole weights make ties common.
    static PlainNetwork circular(int n, bool whole, std::mt19937 &rng) {
        PlainNetwork net;
        net.n = n;
        for (int t = 0; t < n; t++)
            net.cycle.push_back(t);
        std::shuffle(net.cycle.begin(), net.cycle.end(), rng);
        std::uniform_real_distribution<double> real(0.05, 2.0);
        std::uniform_int_distribution<int> integer(0, 3), coin(0, 1), cost(1, 3);
        // A whole weight may be 0 for an interval, while the trivial splits below get at least 1.
        auto weight = [&] { return whole ? static_cast<double>(integer(rng)) : real(rng); };
        for (int t = 0; t < n; t++) {
            net.sides.push_back(1u << t);
            net.weights.push_back(whole ? 1 + integer(rng) : real(rng));
            net.costs.push_back(cost(rng));
        }
        // Every start and length has its own coin toss. For n = 5, start 3 with length 3 wraps to
        // positions 3, 4, 0 and is dropped; its complement, positions 1 and 2, has its own chance
        // at start 1 with length 2. Below four taxa the length loop is empty.
        for (int a = 0; a < n; a++)
            for (int len = 2; len <= n - 2; len++) {
                if (!coin(rng))
                    continue;
                uint32_t side = 0;
                for (int i = 0; i < len; i++)
                    side |= 1u << net.cycle[(a + i) % n];
                // each interval once: the side without the cycle's first taxon
                if (side & (1u << net.cycle[0]))
                    continue;
                net.sides.push_back(side);
                net.weights.push_back(weight());
            }
        return net;
    }

    // Every set meeting `keep`, with its diversity, best first.
    template <class Keep>
    std::vector<std::pair<double, uint32_t>> enumerate(Keep keep) const {
        // Walks all 2^n masks, the empty set included. Sets of equal diversity end up in no
        // defined order.
        std::vector<std::pair<double, uint32_t>> all;
        for (uint32_t set = 0; set <= full(); set++)
            if (keep(set))
                all.push_back({diversity(set), set});
        std::sort(all.begin(), all.end(), [](auto &a, auto &b) { return a.first > b.first; });
        return all;
    }
};

inline void load(PDNetwork &net, const PlainNetwork &plain, bool with_cycle) {
    // Has to come first, since the labels, cycle and costs are written into the network's blocks.
    net.createBlocks();
    for (int t = 0; t < plain.n; t++)
        add_taxon_label(net.taxa, "t" + std::to_string(t));
    for (size_t s = 0; s < plain.sides.size(); s++) {
        Split *sp = new Split(plain.n, plain.weights[s]);
        for (int t = 0; t < plain.n; t++)
            if (plain.sides[s] >> t & 1)
                sp->addTaxon(t);
        net.push_back(sp);
    }
    if (with_cycle)
        net.splitsBlock->cycle = plain.cycle;
    net.zurBlock->costs.assign(plain.costs.begin(), plain.costs.end());
}

// Reverses the bit loop in load, so a split can be compared with the masks of a PlainNetwork.
// Holds for at most 32 taxa.
inline uint32_t mask_of(const Split &sp) {
    uint32_t mask = 0;
    for (int t = 0; t < sp.getNTaxa(); t++)
        if (sp.containTaxon(t))
            mask |= 1u << t;
    return mask;
}

#endif
