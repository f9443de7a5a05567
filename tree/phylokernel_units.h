// The derivative, from-buffer and site-model branch kernels of each instruction-set unit are
// compiled in a unit of their own (tree/phylokernelderv_*.cpp), beside the partial and branch
// kernels of tree/phylokernel_*.cpp, so that neither unit takes long to compile. Each binds
// its kernels into the tree for the kernel family the partial-likelihood binder chose. The
// 4-state and 20-state instances of both are compiled apart again (phylokernel4_*.cpp,
// phylokernel20_*.cpp, phylokernelderv4_*.cpp, phylokernelderv20_*.cpp); the binders' units
// keep the instances for any other state count.
#ifndef MORVANE_TREE_PHYLOKERNEL_UNITS_H
#define MORVANE_TREE_PHYLOKERNEL_UNITS_H

class PhyloTree;

void bind_derivative_kernels_plain(PhyloTree &tree, int family);
void bind_derivative_kernels_sse2(PhyloTree &tree, int family);
void bind_derivative_kernels_avx(PhyloTree &tree, int family);
void bind_derivative_kernels_fma(PhyloTree &tree, int family);

// The non-reversible kernels of each unit (tree/phylokernelnonrev_*.cpp).
void bind_nonrev_kernels_plain(PhyloTree &tree);
void bind_nonrev_kernels_sse2(PhyloTree &tree);
void bind_nonrev_kernels_avx(PhyloTree &tree);
void bind_nonrev_kernels_fma(PhyloTree &tree);

#endif
