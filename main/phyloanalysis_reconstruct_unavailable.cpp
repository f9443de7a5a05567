// Analyses that a tree reconstruction reaches but whose code is not part of this build yet.
// Each ends the run with a fatal error naming what is missing; none returns a made-up result.
// The owner of each analysis deletes its stand-in when the real code lands.
#include <cstdlib>
#include <string>

#include "alignment/alignment.h"
#include "tree/morvanetree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {
[[noreturn]] void unavailable(const std::string &what) {
    outError(what + " is not available in this build");
    std::abort(); // outError does not return
}
} // namespace

void doLikelihoodMapping(MorvaneTree &) { unavailable("Likelihood mapping (-lmap)"); }

void computeLoglFromUserInputGAMMAInvar(Params &, MorvaneTree &) {
    unavailable("The evaluation of given Gamma shape and invariable-site pairs (-fixai)");
}

void exhaustiveSearchGAMMAInvar(Params &, MorvaneTree &) {
    unavailable("The grid evaluation of Gamma shape and invariable-site pairs (-eai)");
}

void WHTest(Params &, MorvaneTree &) { unavailable("The WH test of model homogeneity (WHTEST)"); }


void exportMCMCTreeDerivatives(Params &, MorvaneTree &) {
    unavailable("The gradient and Hessian export for MCMCTree (--dating mcmctree)");
}

void writeUpperBoundNNIStatistics(Params &, MorvaneTree &) {
    unavailable("The upper-bound NNI statistic file (-upNNI)");
}

// Without any of its options the step does nothing, as the real one does.
void runApproximateBranchLengths(Params &params, MorvaneTree &) {
    if ((params.least_square_branch && params.fixed_branch_length == 0) || params.pars_branch_length || params.bayes_branch_length)
        unavailable("The approximation of branch lengths (-lsbran, -parsbran, -bayesbran)");
}
