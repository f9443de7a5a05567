// Analyses the pipeline can be asked for whose code is not part of this build. Each ends the
// run with a fatal error that names what is missing; none returns a made-up result. Whoever
// builds one of them deletes its stand-in here.
#include <cstdlib>
#include <string>

#include "main/phyloanalysis.h"
#include "utils/tools.h"

namespace {
[[noreturn]] void unavailable(const std::string &what) {
    outError(what + " is not available in this build");
    std::abort(); // outError does not return
}
} // namespace

MorvaneTree *new_mixlen_tree_unavailable(Alignment *, int) {
    unavailable("Trees with one branch length per rate class (-mixlen, +H)");
}
