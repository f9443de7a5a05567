// The stand-alone alignment commands of the entry: the multi-state parsimony lengths of a
// tree (-vesk), the guided bootstrap (-gbo) and the multinomial probability of one alignment
// under another (-mprob).
#ifndef MORVANE_MAIN_ALIGNMENTCOMMANDS_H
#define MORVANE_MAIN_ALIGNMENTCOMMANDS_H

#include "utils/params.h"

// Prints the parsimony score of the -t tree on the -s alignment under linear costs (|i - j|
// between ordered states, "total length: "), the mean cost of a change (that length over the
// unit-cost score, "mean length: ") and the unit-cost score ("Parsimony score is: ").
void doParsMultiState(Params &params);
// Reads the alignment and its site log-likelihoods and writes the pattern information
// (".patInfo"), the alignment of the expected pattern counts (".gbo") and its log
// multinomial probability (".gbo.logP").
void guidedBootstrap(Params &params);
// Writes the log multinomial probability of the -s alignment's pattern counts under the
// pattern frequencies of the -mprob alignment (".mprob").
void computeMulProb(Params &params);

#endif
