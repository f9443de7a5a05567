// A checkpoint is resumed only into the analysis that wrote it. The run records what its
// results depend on (the alignment, the model, the bootstrap settings, the number of runs)
// in its checkpoint; a later start over that checkpoint compares and refuses a difference
// before any saved state reaches the run, so a resume never mixes two analyses.
#ifndef MORVANE_MAIN_RESUMECHECK_H
#define MORVANE_MAIN_RESUMECHECK_H

#include <cstdint>
#include <string>

class Alignment;
class Checkpoint;
class Params;

// Struct of the checkpoint that records the analysis.
extern const char ANALYSIS_STRUCT[];

// Hash of the alignment's taxon names, in order.
uint64_t taxon_names_hash(Alignment &alignment);
// Hash of the alignment's columns, site by site.
uint64_t sequences_hash(Alignment &alignment);

// Compares the analysis with the one recorded in the checkpoint, if any, and ends the run
// naming every difference; then records this analysis. With --undo (a finished run continued
// with changed options) only the alignment must be the same.
void check_resumed_run(const Params &params, Alignment &alignment, Checkpoint &checkpoint);

#endif
