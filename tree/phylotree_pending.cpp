// Operations of the likelihood tree still being written.
#include "tree/phylotree.h"

#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "utils/tools.h"

namespace {
// Stops the program whenever one of these tree operations is called: each method hands a feature
// name to this helper, which reports it through outError and then aborts. The abort keeps the
// noreturn promise, which is why the methods need no return value.
[[noreturn]] void pending(const char *what) {
    outError(std::string(what) + " is not available in this build");
    std::abort();
}
} // namespace

int PhyloTree::wrapperFixNegativeBranch(bool) { pending("Branch-length repairs"); }
double PhyloTree::computeFundiLikelihood() { pending("FunDi"); }
double PhyloTree::optimizeFundiModel() { pending("FunDi"); }
void PhyloTree::fixOneNegativeBranch(double, Neighbor *, Node *) { pending("Branch-length repairs"); }
int PhyloTree::fixNegativeBranch(bool, Node *, Node *) { pending("Branch-length repairs"); }
double PhyloTree::targetFunk(double[]) { pending("FunDi"); }
double PhyloTree::optimizeTreeLengthScaling(double, double &, double, double) {
    pending("Tree-length scaling");
}
