// The float dot products of one array with several at once: each must equal the unit's single
// product to the bit, since the replicates compare the scores against each other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "tree/kernels/phylokernel_units.h"

namespace {

// aligned_alloc wants a size that is a multiple of the alignment (a checked allocator returns
// null otherwise), so the array is rounded up to whole 64-byte lines.
struct AlignedArray {
    explicit AlignedArray(int n)
        : data(static_cast<float *>(std::aligned_alloc(64, (sizeof(float) * static_cast<size_t>(n) + 63) / 64 * 64))) {
        if (!data)
            throw std::bad_alloc();
    }
    ~AlignedArray() { std::free(data); }
    AlignedArray(AlignedArray &&o) noexcept : data(o.data) { o.data = nullptr; }
    AlignedArray(const AlignedArray &) = delete;
    float *data;
};

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Sequential sums: a product that no unit has, taken one array at a time.
float sequential_dot(float *x, float *y, int size) {
    float sum = 0.0f;
    for (int i = 0; i < size; ++i)
        sum += x[i] * y[i];
    return sum;
}

struct Unit {
    const char *name;
    const DotFloatsEntry *entry;
    bool runs;
};

std::vector<Unit> units() {
    __builtin_cpu_init();
    const bool avx = __builtin_cpu_supports("avx");
    return {{"sse2", &simd_sse2::dot_floats_entry, true},
            {"avx", &simd_avx::dot_floats_entry, avx},
            {"fma", &simd_fma::dot_floats_entry, avx && __builtin_cpu_supports("fma")},
            {"sequential", nullptr, true}};
}

TEST(DotFloats, EachProductOfSeveralIsTheSingleProductToTheBit) {
    std::mt19937 random(5);
    // pattern log-likelihoods against replicate counts, as the replicates' scores are
    std::uniform_real_distribution<float> logl(-30.0f, -0.01f);
    std::uniform_int_distribution<int> copies(0, 4);
    for (const Unit &unit : units()) {
        if (!unit.runs)
            continue;
        float (*dot)(float *, float *, int) = unit.entry ? unit.entry->dot : &sequential_dot;
        // widths of 4 and 8 lanes; counts below, at and past groups of four
        for (int size : {8, 16, 696}) {
            AlignedArray x(size);
            for (int i = 0; i < size; ++i)
                x.data[i] = logl(random);
            for (int count : {0, 1, 3, 4, 5, 8, 11, 16}) {
                std::vector<AlignedArray> rows;
                std::vector<float *> y;
                for (int k = 0; k < count; ++k) {
                    rows.emplace_back(size);
                    for (int i = 0; i < size; ++i)
                        rows.back().data[i] = static_cast<float>(copies(random));
                    y.push_back(rows.back().data);
                }
                std::vector<float> out(static_cast<size_t>(count) + 1, 12345.0f);
                dot_floats_as(dot, x.data, y.data(), count, size, out.data());
                for (int k = 0; k < count; ++k)
                    EXPECT_TRUE(same_bits(out[k], dot(x.data, y[k], size)))
                        << unit.name << " size " << size << " count " << count << " array " << k << ": "
                        << out[k] << " against " << dot(x.data, y[k], size);
                // nothing is written past the count
                EXPECT_EQ(out[count], 12345.0f) << unit.name;
            }
        }
    }
}

} // namespace
