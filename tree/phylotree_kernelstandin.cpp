// Temporary binders, used only until the kernel units define theirs (their definitions take
// precedence at link time): they install no likelihood kernel and the plain dot products.
#include "tree/phylotree.h"

#define MORVANE_STANDIN __attribute__((weak))

MORVANE_STANDIN void PhyloTree::setLikelihoodKernelSSE() {
    vector_size = 2;
    partialLikelihoodKernel = nullptr;
    likelihoodBranchKernel = nullptr;
    likelihoodFromBufferKernel = nullptr;
    likelihoodDervKernel = nullptr;
    likelihoodDervMixlenKernel = nullptr;
}
MORVANE_STANDIN void PhyloTree::setLikelihoodKernelAVX() {
    setLikelihoodKernelSSE();
    vector_size = 4;
}
MORVANE_STANDIN void PhyloTree::setLikelihoodKernelFMA() {
    setLikelihoodKernelSSE();
    vector_size = 4;
}
MORVANE_STANDIN void PhyloTree::setLikelihoodKernelPlain() {
    setLikelihoodKernelSSE();
    vector_size = 1;
}
MORVANE_STANDIN void PhyloTree::setDotProductSSE() { setDotProductPlain(); }
MORVANE_STANDIN void PhyloTree::setDotProductAVX() { setDotProductPlain(); }
MORVANE_STANDIN void PhyloTree::setDotProductFMA() { setDotProductPlain(); }
MORVANE_STANDIN void PhyloTree::setParsimonyKernelSSE() {
    partialParsimonyKernel = &PhyloTree::computePartialParsimonyFast;
    parsimonyBranchKernel = &PhyloTree::computeParsimonyBranchFast;
}
MORVANE_STANDIN void PhyloTree::setParsimonyKernelAVX() { setParsimonyKernelSSE(); }
