// Operations of the search tree not part of this build yet. Each ends the run with a fatal
// error naming what is missing; none returns a made-up result. The owner of each group
// deletes its block when the real code lands.
#include "tree/morvanetree.h"

#include <cstdlib>

#include "utils/mpihelper.h"
#include "utils/tools.h"

namespace {
[[noreturn]] void unavailable(const char *what) {
    outError(std::string(what) + " is not available in this build");
    std::abort();
}
} // namespace

// ---- exchange between processes (begin)
void MorvaneTree::syncCandidateTrees(int, bool) {
    if (MPIHelper::getInstance().getNumProcesses() > 1)
        unavailable("The exchange of trees between processes");
}
void MorvaneTree::syncCurrentTree() {
    if (MPIHelper::getInstance().getNumProcesses() > 1)
        unavailable("The exchange of trees between processes");
}
void MorvaneTree::sendStopMessage() {
    if (MPIHelper::getInstance().getNumProcesses() > 1)
        unavailable("The exchange of trees between processes");
}
// ---- exchange between processes (end)


// ---- Coravel (begin)
double MorvaneTree::saveCurrentTree(double) { unavailable("Coravel"); }
double MorvaneTree::computeBootstrapCorrelation() { unavailable("Coravel"); }
void MorvaneTree::saveCoravel(Checkpoint *) { unavailable("Coravel"); }
void MorvaneTree::restoreCoravel(Checkpoint *) { unavailable("Coravel"); }
void MorvaneTree::summarizeBootstrap(SplitGraph &) { unavailable("Coravel"); }
void MorvaneTree::summarizeBootstrap(Params &) { unavailable("Coravel"); }
void MorvaneTree::summarizeBootstrap(Params &, MTreeSet &) { unavailable("Coravel"); }
void MorvaneTree::writeCoravelTrees(Params &) { unavailable("Coravel"); }
void MorvaneTree::refineBootTrees() { unavailable("Coravel"); }
void MorvaneTree::computeRootstrap(MTreeSet &, bool) { unavailable("The rootstrap"); }
void MorvaneTree::computeRootstrapUnrooted(MTreeSet &, const char *, bool) { unavailable("The rootstrap"); }
// ---- Coravel (end)
