// Aligned storage for the likelihood, parsimony and kernel buffers: every buffer starts on
// the vector width of the chosen kernel level, so that aligned vector loads and stores are
// valid. Release the storage with the system's free.
#ifndef MORVANE_UTILS_ALIGNEDALLOC_H
#define MORVANE_UTILS_ALIGNEDALLOC_H

#include <cstddef>
#include <cstdint>

// Alignment in bytes of the run's kernel configuration (utils/kernelconfig.h): 64 at level 9
// (AVX-512), 32 for levels 7 and 8 (AVX, AVX with FMA), 16 below.
size_t aligned_alloc_alignment();

// Uninitialised storage of count elements of element_size bytes each; ends the run with
// a fatal error when the memory cannot be had.
void *aligned_alloc_bytes(uint64_t count, size_t element_size);

// Uninitialised storage for `size` elements of type T.
template <class T> T *aligned_alloc(uint64_t size) {
    return static_cast<T *>(aligned_alloc_bytes(size, sizeof(T)));
}

#endif
