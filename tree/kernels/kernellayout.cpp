/*
 * Fills a layout's stored counts from the configuration and model shape; the layout's offset and
 * size methods then compute from these.
 */
#include "tree/kernels/kernellayout.h"

KernelLayout make_kernel_layout(const KernelConfig &config, const KernelModelShape &shape, size_t vector_size) {
    KernelLayout k;
    k.nstates = shape.nstates;
    k.ncat = shape.ncat;
    k.nmixture = shape.nmixture;
    k.fused = shape.fused;
    k.nclass = k.fused ? k.ncat : k.ncat * k.nmixture;
    k.block = k.nclass * k.nstates;
    k.unknown = shape.unknown;
    // Must be set before the stride: padded() rounds to this field, which until here holds its
    // default of 1.
    k.padding = static_cast<size_t>(config.pattern_padding);
    k.stride = k.padded(k.nstates);
    k.vector_size = vector_size;
    k.observed_count = shape.observed_patterns;
    // With vectors of 4, 10 observed patterns pad to 12, so 3 unobserved ones start on a vector
    // boundary: 15 in total, 4 groups.
    k.padded_count = (k.observed_count + vector_size - 1) / vector_size * vector_size;
    k.total_count = k.padded_count + shape.unobserved_patterns;
    k.group_count = (k.total_count + vector_size - 1) / vector_size;
    k.asc_lewis = shape.asc_type == 1 || shape.asc_type == 3;
    k.asc_holder = shape.asc_type == 2 || shape.asc_type == 4;
    k.packets = shape.packets;
    k.sequences = shape.sequences;
    k.step_tables = shape.step_tables;
    k.nonrev = shape.nonrev;
    k.mixlen = shape.mixlen;
    k.max_children = std::max<size_t>(shape.max_children, 2);
    return k;
}
