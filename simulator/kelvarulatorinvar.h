// The simulator for a model whose only site-rate component is a proportion of invariable
// sites: every site is invariable (rate 0) or variable (rate 1), and variable sites evolve
// faster by 1 / (1 - p) so that the mean rate over all sites stays 1.
#ifndef MORVANE_SIMULATOR_KELVARULATORINVAR_H
#define MORVANE_SIMULATOR_KELVARULATORINVAR_H

#include <cstdint>
#include <vector>

#include "simulator/kelvarulator.h"

class KelvarulatorInvar : public Kelvarulator {
public:
    // Takes the tree, settings and derived numbers of a plain simulator.
    KelvarulatorInvar(Kelvarulator *simulator, double invariant_proportion);

    // Draws every site's rate again, so each walk of the tree gets its own invariable sites.
    void initVariablesRateHeterogeneity(int sequence_length, bool from_set_up) override;
    void simulateASequenceFromBranchAfterInitVariables(int segment_start, ModelSubst *model, double *trans_matrix,
                                                       std::vector<uint16_t> &dad_seq_chunk,
                                                       std::vector<uint16_t> &node_seq_chunk, Node *node,
                                                       Neighbor *it, GeneratorStream *rstream,
                                                       const std::string &lengths) override;

    // Inserted sites get their own rates before their states are inserted.
    void insertNewSequenceForInsertionEvent(std::vector<uint16_t> &sequence, int position,
                                            std::vector<uint16_t> &new_sequence) override;

    // L rates, each 0 with probability p and 1 otherwise, on the process-wide stream.
    void initSiteSpecificRates(std::vector<double> &rates, int sequence_length);

    double invariant_proportion = 0;
};

// The simulator for the tree's site rates and mixture, built from the plain one for one
// alignment: nullptr when the plain one serves (no rate part, no mixture). An unspecified
// proportion of invariable sites becomes 0, with a warning.
Kelvarulator *createRateVariant(Kelvarulator *simulator);

#endif
