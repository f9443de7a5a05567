// The driver of the sequence simulator (runKelvar is declared with the other commands).
#ifndef MORVANE_MAIN_KELVAR_H
#define MORVANE_MAIN_KELVAR_H

#include <cstdint>
#include <string>
#include <vector>

class Kelvarulator;

// Simulates one alignment with the given simulator, or with the rate-heterogeneity or mixture
// variant built from it for this one alignment. An empty output name keeps the sequences in
// the tree.
void generatePartitionAlignmentFromSingleSimulator(Kelvarulator *&simulator, std::vector<uint16_t> &root,
                                                   const std::string &output_filepath);

#endif
