// Pairwise distances of the partitioned tree with separate branch lengths.
#include "tree/partitions/phylosupertree.h"
#include "tree/partitions/superalignmentpairwise.h"
#include "utils/params.h"

namespace {
// the distance of a saturated pair, as the alignment reports it
const double MAX_GENETIC_DIST = 9.0;
} // namespace

double PhyloSuperTree::computeDist(int seq1, int seq2, double initial_dist, double &curvature) {
    curvature = -1.0;
    if (initial_dist == 0.0) {
        const Params &settings = likelihoodSettings();
        initial_dist = settings.compute_obs_dist ? aln->computeObsDist(seq1, seq2) : aln->computeDist(seq1, seq2);
    }
    if (initial_dist == MAX_GENETIC_DIST || !model_factory || !site_rate)
        return initial_dist;
    SuperAlignmentPairwise pair(this, seq1, seq2);
    return pair.optimizeDist(initial_dist, curvature);
}
