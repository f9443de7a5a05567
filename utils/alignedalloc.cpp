#include "utils/alignedalloc.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "utils/kernelconfig.h"
#include "utils/tools.h"

size_t aligned_alloc_alignment() { return kernel_config().alignment; }

namespace {
std::string to_decimal(unsigned __int128 value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value > 0);
    return digits;
}
} // namespace

void *aligned_alloc_bytes(uint64_t count, size_t element_size) {
    // The product is formed in 128 bits: a request whose byte count does not fit in size_t
    // fails like any other that cannot be satisfied, instead of wrapping round to a small one.
    unsigned __int128 bytes = static_cast<unsigned __int128>(count) * element_size;
    void *memory = nullptr;
    bool fits = bytes <= static_cast<unsigned __int128>(SIZE_MAX);
    if (!fits || posix_memalign(&memory, aligned_alloc_alignment(), static_cast<size_t>(bytes)) != 0 || !memory) {
        print_stacktrace(std::cerr, 63);
        outError("Not enough memory, allocation of " + to_decimal(bytes) + " bytes failed (bad_alloc)");
    }
    return memory;
}
