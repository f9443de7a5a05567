// Draw speed of the random streams and of the built-in distribution pools.
#include <chrono>
#include <cstdio>

#include "utils/distributions.h"
#include "utils/random.h"

namespace {

template <typename Draw> void measure(const char *what, long count, Draw draw) {
    auto start = std::chrono::steady_clock::now();
    double sink = 0;
    for (long i = 0; i < count; i++)
        sink += draw();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-40s %8.2f ns/draw (checksum %.6g)\n", what, 1e9 * seconds / count, sink);
}

} // namespace

int main() {
    init_random(1);
    read_distributions();
    measure("random_double", 50000000, [] { return random_double(); });
    measure("random_int(1000)", 50000000, [] { return (double)random_int(1000); });
    measure("random_number_from_distribution", 5000000,
            [] { return random_number_from_distribution("Exponential_normal"); });
    finish_random();
    return 0;
}
