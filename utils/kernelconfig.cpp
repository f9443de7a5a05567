#include "utils/kernelconfig.h"

#include <algorithm>

KernelConfig kernel_config_for(int level) {
    level = std::max(static_cast<int>(LK_X86), std::min(level, static_cast<int>(LK_AVX512)));
    KernelConfig config;
    config.level = static_cast<LikelihoodKernel>(level);
    config.unit = level >= LK_AVX_FMA ? KernelUnit::fma
                  : level >= LK_AVX   ? KernelUnit::avx
                  : level >= LK_SSE2  ? KernelUnit::sse2
                                      : KernelUnit::plain;
    // Levels 2 to 6 run the SSE2 kernels (two doubles), 7 the AVX kernels and 8 and 9 the
    // AVX+FMA kernels (four doubles; AVX-512 processors run those too); below 2 there are
    // no vector kernels.
    config.vector_size = level >= LK_AVX ? 4 : (level >= LK_SSE2 ? 2 : 1);
    // Padding and alignment follow the register width of the level, AVX-512 included, so
    // that buffers made at level 9 suit 512-bit code as well.
    config.pattern_padding = level >= LK_AVX512 ? 8 : (level >= LK_AVX ? 4 : 2);
    config.alignment = level >= LK_AVX512 ? 64 : (level >= LK_AVX ? 32 : 16);
    return config;
}

namespace {

KernelConfig &current_config() {
    static KernelConfig config = kernel_config_for(LK_SSE2);
    return config;
}

} // namespace

const KernelConfig &kernel_config() { return current_config(); }

void set_kernel_config(int level) { current_config() = kernel_config_for(level); }
