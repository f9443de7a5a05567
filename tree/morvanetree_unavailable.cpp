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

// ---- perturbation (begin)
double MorvaneTree::doTreePerturbation() { unavailable("The tree perturbation"); }
std::string MorvaneTree::doRandomNNIs(bool) { unavailable("The random NNI perturbation"); }
std::string MorvaneTree::perturbStableSplits(double) { unavailable("The stable-split perturbation"); }
void MorvaneTree::getStableBranches(SplitIntMap &, double, Branches &, Node *, Node *) {
    unavailable("The stable-split perturbation");
}
void MorvaneTree::doIQP() { unavailable("The important-quartet perturbation"); }
void MorvaneTree::deleteLeaves(std::vector<PhyloNode *> &) { unavailable("The important-quartet perturbation"); }
void MorvaneTree::reinsertLeaves(std::vector<PhyloNode *> &) { unavailable("The important-quartet perturbation"); }
void MorvaneTree::assessQuartets(std::vector<RepresentLeafSet *> &, PhyloNode *, PhyloNode *) {
    unavailable("The important-quartet perturbation");
}
RepresentLeafSet *MorvaneTree::findRepresentLeaves(std::vector<RepresentLeafSet *> &, int, PhyloNode *) {
    unavailable("The important-quartet perturbation");
}
int MorvaneTree::assessQuartet(Node *, Node *, Node *, Node *) { unavailable("The important-quartet perturbation"); }
int MorvaneTree::assessQuartetParsimony(Node *, Node *, Node *, Node *) {
    unavailable("The important-quartet perturbation");
}
void MorvaneTree::initializeBonus(PhyloNode *, PhyloNode *) { unavailable("The important-quartet perturbation"); }
void MorvaneTree::raiseBonus(Neighbor *, Node *, double) { unavailable("The important-quartet perturbation"); }
double MorvaneTree::computePartialBonus(Node *, Node *) { unavailable("The important-quartet perturbation"); }
void MorvaneTree::findBestBonus(double &, std::vector<Node *> &, std::vector<Node *> &, Node *, Node *) {
    unavailable("The important-quartet perturbation");
}
double MorvaneTree::getProbDelete() { unavailable("The important-quartet perturbation"); }
// ---- perturbation (end)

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
