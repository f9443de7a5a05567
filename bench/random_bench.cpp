// Draw speed of the random streams and of the built-in distribution pools.
#include <cstdio>

#include "bench/bench_timing.h"
#include "utils/distributions.h"
#include "utils/random.h"

namespace {

using bench_timing::Clock;
using bench_timing::seconds_since;

// The draws are summed and the sum is printed, so the compiler cannot drop the loop as unused
// work. The time per draw includes the call and the addition. count must be above zero, because it
// is a divisor.
template <typename Draw> void measure(const char *what, long count, Draw draw) {
    auto start = Clock::now();
    double sink = 0;
    for (long i = 0; i < count; i++)
        sink += draw();
    double seconds = seconds_since(start);
    // For example, 0.5 s for 50000000 draws prints as 10.00 ns/draw.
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
