// A data race on purpose: OpenMP threads increment one counter without synchronisation. The
// ThreadSanitizer pass expects a report from this program; if none comes, the pass no longer
// sees races in OpenMP threads and its silence on the real tests means nothing.
#include <gtest/gtest.h>

#include <omp.h>

namespace {

long shared_counter = 0;

TEST(PlantedRace, UnsynchronisedCounter) {
#pragma omp parallel num_threads(4)
    {
        for (int i = 0; i < 1000; i++)
            shared_counter++;
    }
    EXPECT_GT(shared_counter, 0);
}

} // namespace
