// Analyses that a tree reconstruction reaches but whose code is not part of this build yet.
// Each ends the run with a fatal error naming what is missing; none returns a made-up result.
// The owner of each analysis deletes its stand-in when the real code lands.
#include <cstdlib>
#include <string>

#include "alignment/alignment.h"
#include "tree/search/morvanetree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {
[[noreturn]] void unavailable(const std::string &what) {
    outError(what + " is not available in this build");
    std::abort(); // outError does not return
}
} // namespace

void writeUpperBoundNNIStatistics(Params &, MorvaneTree &) {
    unavailable("The upper-bound NNI statistic file (-upNNI)");
}
