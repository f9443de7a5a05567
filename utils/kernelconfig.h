// The one record of the likelihood-kernel configuration of the run: the instruction-set level
// after capping by the processor and by -lk, and what follows from it (doubles per kernel
// vector, the multiple per-pattern arrays are padded to, the alignment of kernel buffers).
// Everything that works out a vector width or an alignment reads it, so that the allocator,
// the models, the alignment and the kernels can never disagree.
#ifndef MORVANE_UTILS_KERNELCONFIG_H
#define MORVANE_UTILS_KERNELCONFIG_H

#include <cstddef>

#include "utils/params.h"

// The instruction-set units the kernels are compiled for, in the order of their levels: the
// one-lane instances (levels 0 and 1), SSE2 (2 to 6), AVX (7) and AVX with fused
// multiply-adds (8 and 9: AVX-512 processors run those too).
enum class KernelUnit { plain = 0, sse2 = 1, avx = 2, fma = 3 };

struct KernelConfig {
    LikelihoodKernel level; // 0 plain x86 ... 9 AVX-512, after capping
    KernelUnit unit;        // the instruction-set unit whose kernels run at the level
    int vector_size;        // doubles per vector of the likelihood kernels: 1, 2 or 4
    int pattern_padding;    // per-pattern arrays are padded to a multiple of this: 2, 4 or 8
    size_t alignment;       // bytes every kernel buffer starts on: 16, 32 or 64
};

// The record of the run. Until set_kernel_config is called it is the record of level 2
// (SSE2), which every x86-64 processor runs.
const KernelConfig &kernel_config();

// The record a level would give (levels outside 0 to 9 are clamped to that range), for code
// that works at a level of its own instead of the run's.
KernelConfig kernel_config_for(int level);

// Sets the record from a kernel level that has already been capped by the processor; levels
// outside 0 to 9 are clamped to that range. Called once at start-up, before any thread
// starts (tests may call it again between cases).
void set_kernel_config(int level);

#endif
