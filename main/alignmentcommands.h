// The stand-alone alignment commands of the entry: the guided bootstrap (-gbo) and the
// multinomial probability of one alignment under another (-mprob).
#ifndef MORVANE_MAIN_ALIGNMENTCOMMANDS_H
#define MORVANE_MAIN_ALIGNMENTCOMMANDS_H

#include "utils/params.h"

// Reads the alignment and its site log-likelihoods and writes the pattern information
// (".patInfo"), the alignment of the expected pattern counts (".gbo") and its log
// multinomial probability (".gbo.logP").
void guidedBootstrap(Params &params);
// Writes the log multinomial probability of the -s alignment's pattern counts under the
// pattern frequencies of the -mprob alignment (".mprob").
void computeMulProb(Params &params);

#endif
