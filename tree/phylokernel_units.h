// The derivative, from-buffer and site-model branch kernels of each instruction-set unit are
// compiled in a unit of their own (tree/phylokernelderv_*.cpp), beside the partial and branch
// kernels of tree/phylokernel_*.cpp, so that neither unit takes long to compile. Each binds
// its kernels into the tree for the kernel family the partial-likelihood binder chose. The
// 4-state and 20-state instances of both are compiled apart again (phylokernel4_*.cpp,
// phylokernel20_*.cpp, phylokernelderv4_*.cpp, phylokernelderv20_*.cpp); the binders' units
// keep the instances for any other state count.
#ifndef MORVANE_TREE_PHYLOKERNEL_UNITS_H
#define MORVANE_TREE_PHYLOKERNEL_UNITS_H

//
// The entry points of the units built with AVX or FMA instructions lie in the namespace of
// their vector types, as everything else those units define: no other unit can define the
// same symbol, so the linker never gives baseline code a copy built with those instructions.
// The tree's own members that choose them (setLikelihoodKernelAVX, ...) are baseline code
// (tree/phylotree_kernels.cpp). An instruction-set unit includes its vector types before this
// header, so its own namespace is first declared inline there.

class PhyloTree;

void bind_derivative_kernels_plain(PhyloTree &tree, int family);
void bind_derivative_kernels_sse2(PhyloTree &tree, int family);

// The non-reversible kernels of each unit (tree/phylokernelnonrev_*.cpp).
void bind_nonrev_kernels_plain(PhyloTree &tree);
void bind_nonrev_kernels_sse2(PhyloTree &tree);

namespace simd_avx {
void bind_likelihood_unit(PhyloTree &tree);              // tree/phylokernel_avx.cpp
void bind_dot_product_unit(PhyloTree &tree);             // tree/phylokernel_avx.cpp
void bind_derivative_unit(PhyloTree &tree, int family);  // tree/phylokernelderv_avx.cpp
void bind_nonrev_unit(PhyloTree &tree);                  // tree/phylokernelnonrev_avx.cpp
void bind_parsimony_unit(PhyloTree &tree);               // tree/phylotreepars_avx.cpp
} // namespace simd_avx

namespace simd_fma {
void bind_likelihood_unit(PhyloTree &tree);              // tree/phylokernel_fma.cpp
void bind_dot_product_unit(PhyloTree &tree);             // tree/phylokernel_fma.cpp
void bind_derivative_unit(PhyloTree &tree, int family);  // tree/phylokernelderv_fma.cpp
void bind_nonrev_unit(PhyloTree &tree);                  // tree/phylokernelnonrev_fma.cpp
} // namespace simd_fma

#endif
