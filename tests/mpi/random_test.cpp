/*
 * Builds the per-thread random streams on every rank, compares the printed seed list and the first
 * stream's seed with values worked out from the rank, and then restores the changed settings.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "utils/mpihelper.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

#include "tests/utils/reference_stream.h"

// Every process seeds its per-thread streams from the seed, the thread index and its rank.
TEST(RandomStreamsMpi, PerThreadSeedsDependOnTheRank) {
    Params &params = Params::getInstance();
    int saved_seed = params.ran_seed, saved_verbose = verbose_mode;
    params.ran_seed = 100;
    verbose_mode = VB_DEBUG;
    int rank = MPIHelper::getInstance().getProcessID();
    int processors = countPhysicalCPUCores();
    testing::internal::CaptureStdout();
    init_multi_rstreams();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, seed_list_line(100, rank, processors)) << "rank " << rank;
    ASSERT_EQ((int)rstream_vec.size(), processors);
    // With the seed 100, rank 0 expects 101 for its first stream and rank 2 expects 2101.
    EXPECT_EQ(get_seed_rng(rstream_vec[0]), 101 + 1000 * rank);
    finish_multi_rstreams();
    params.ran_seed = saved_seed;
    verbose_mode = saved_verbose;
}
