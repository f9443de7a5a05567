/*
 * Checks the random streams value by value against ReferenceStream, which computes the same
 * recurrence separately. Stream and reference have to be advanced in step: one draw too many or
 * too few on either side shifts the comparisons that follow. Many tests go through the global
 * pointer randstream, which init_random sets and finish_random frees and resets to null, while
 * private streams are passed as an extra pointer argument. Where a rare draw such as 0 or 1.0 is
 * needed, the test writes the state that leads to it directly into the stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

#include "tests/utils/reference_stream.h"

namespace {

// The state whose successor is the given one, so that a test can place any value next.
uint64_t predecessor(uint64_t successor) {
    const uint64_t a = 0x27bb2ee687b0b0fdULL;
    // An odd number is its own inverse modulo 8, so this start is right in its lowest 3 bits. Each
    // pass doubles that: 6, 12, 24, 48, then 96 bits, which covers all 64.
    uint64_t inverse = a;
    for (int i = 0; i < 6; i++)
        inverse *= 2 - a * inverse;
    // The step multiplies and then adds, so the addend comes off first. Unsigned wrap-around is
    // the modulo 2^64 that is wanted; predecessor(3037000493) is 0.
    return (successor - 3037000493ULL) * inverse;
}

class RandomStreams : public ::testing::Test {
protected:
    void SetUp() override {
        saved_verbose = verbose_mode;
        // At VB_MED init_random prints a description of the stream; the lowest level keeps it out
        // of the output unless a test raises the level itself.
        verbose_mode = VB_MIN;
    }
    void TearDown() override {
        verbose_mode = saved_verbose;
        // A test may end with its global stream still open. One that has already freed it leaves
        // null here, so the stream is not freed twice.
        if (randstream)
            finish_random();
    }
    int saved_verbose = 1;
};

TEST_F(RandomStreams, GlobalStreamDrawsFollowTheSeed) {
    for (int seed : {1, 100, 2024, 2147483647}) {
        EXPECT_EQ(init_random(seed), seed);
        ReferenceStream ref(seed);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(random_double(), (double)ref.next()) << "seed " << seed;
        // n = 1 can only give 0, yet ref.index(1) takes a draw, so random_int(1) must take one too
        // or the later values of n would no longer match.
        for (int n : {1, 2, 7, 1000, 123456789})
            EXPECT_EQ(random_int(n), ref.index(n)) << "seed " << seed << " n " << n;
        // The upper bound is exclusive: the result is 10 + floor(10 * u), from 10 to 19.
        EXPECT_EQ(random_int(10, 20), 10 + ref.index(10));
        long double u = ref.next();
        EXPECT_NEAR(random_double_exponential_distribution(0.1), -0.1 * std::log((double)u), 1e-15);
        finish_random();
    }
}

TEST_F(RandomStreams, PrivateStreamsLeaveTheGlobalStreamAlone) {
    init_random(7);
    ReferenceStream global(7), own(99);
    EXPECT_EQ(random_double(), (double)global.next());
    GeneratorStream *global_before = randstream;
    GeneratorStream *mine = nullptr;
    EXPECT_EQ(init_random(99, false, &mine), 99);
    ASSERT_NE(mine, nullptr);
    // With a pointer to fill, init_random stores the new stream there and must leave the global
    // pointer as it was.
    EXPECT_EQ(randstream, global_before);
    EXPECT_EQ(random_double(mine), (double)own.next());
    EXPECT_EQ(random_int(50, mine), own.index(50));
    finish_random(mine);
    EXPECT_EQ(randstream, global_before);
    EXPECT_EQ(random_double(), (double)global.next());

    // Save, replace, free, restore: the reproducible-block pattern of the callers.
    GeneratorStream *saved = randstream;
    // This overwrites the global pointer without freeing the stream behind it, which saved still
    // refers to and which is drawn from again below.
    init_random(5);
    EXPECT_NE(randstream, saved);
    finish_random();
    EXPECT_EQ(randstream, nullptr);
    randstream = saved;
    EXPECT_EQ(random_double(), (double)global.next());
}

TEST_F(RandomStreams, AnnouncementAndDescription) {
    testing::internal::CaptureStdout();
    // The announcement depends on the second argument alone: it is printed even though the
    // verbosity is at its minimum here.
    init_random(3, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "(Using parallel linear congruential random-number streams)\n");
    finish_random();
    verbose_mode = VB_MED;
    testing::internal::CaptureStdout();
    init_random(3, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n64 bit Linear Congruential Generator with Prime Addend\n"
              "\n \tseed = 3, stream_number = 0\tparameter = 0\n\n");
    finish_random();
    // A private stream is never described.
    GeneratorStream *mine = nullptr;
    testing::internal::CaptureStdout();
    init_random(3, false, &mine);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    finish_random(mine);
}

TEST_F(RandomStreams, NegativeSeedIsReplacedByAClockSeed) {
    int seed = init_random(-1);
    EXPECT_GE(seed, 0);
    EXPECT_EQ(get_seed_rng(randstream), seed);
    // The returned seed is enough to repeat the run, although it was taken from the clock.
    ReferenceStream ref(seed);
    EXPECT_EQ(random_double(), (double)ref.next());
}

TEST_F(RandomStreams, SmallRangesAndTheRangeAssertion) {
    init_random(11);
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(random_int(1), 0);
        EXPECT_EQ(random_int(0), 0);
        int first, second;
        // Two distinct numbers below 2 can only be 0 and 1 in some order. Independent draws would
        // collide about half the time, so a hundred rounds would expose them.
        get2RandNumb(2, first, second);
        EXPECT_NE(first, second);
        EXPECT_TRUE((first == 0 || first == 1) && (second == 0 || second == 1));
    }
    // The range from 5 up to but excluding 5 is empty. The expected text is that of assert, so the
    // check needs a build with assertions enabled.
    EXPECT_DEATH(random_int(5, 5), "Assertion `b > a' failed");
}

TEST_F(RandomStreams, DrawOfExactlyOneStaysBelowEveryBound) {
    init_random(1);
    // The next draw is 2^64 - 1, which converts to exactly 1.0.
    randstream->state = predecessor(UINT64_MAX);
    // floor(10 * 1.0) would be 10, one past the range, so the result has to be clamped to 9. The
    // draw also advances the state, which is why it is set again before each check.
    EXPECT_EQ(random_int(10), 9);
    randstream->state = predecessor(UINT64_MAX);
    EXPECT_EQ(random_int(3, 8), 7);
    randstream->state = predecessor(UINT64_MAX);
    int first, second;
    get2RandNumb(6, first, second);
    EXPECT_EQ(first, 5);
    // The second number must differ from the first, which took 5, so 0 to 4 remain.
    EXPECT_TRUE(second >= 0 && second < 5) << second;
    randstream->state = predecessor(UINT64_MAX);
    std::vector<int> counts;
    random_resampling(4, 0.0, counts);
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0), 4);
    // The forced draw of 1.0 has to be counted at the last site, index 3, and not one past the end
    // of counts.
    EXPECT_GE(counts[3], 1);

    // The draw after the clamped one is the recurrence's next value.
    randstream->state = predecessor(UINT64_MAX);
    EXPECT_EQ(random_double(), 1.0);
    // The product needs 128 bits; the cast to uint64_t on the next line then reduces it modulo
    // 2^64.
    unsigned __int128 next = (unsigned __int128)UINT64_MAX * 0x27bb2ee687b0b0fdULL + 3037000493ULL;
    EXPECT_EQ(random_double(), (double)((long double)(uint64_t)next / 18446744073709551616.0L));
}

TEST_F(RandomStreams, ExponentialRedrawsAZeroDeviate) {
    init_random(1);
    randstream->state = predecessor(0); // the next draw is exactly 0
    unsigned __int128 after = 3037000493ULL; // successor of state 0
    double u = (double)((long double)(uint64_t)after / 18446744073709551616.0L);
    // The logarithm of 0 would make the result infinite, so a second draw is taken. With u =
    // 3037000493 / 2^64, about 1.65e-10, the value is about 2.25.
    double value = random_double_exponential_distribution(0.1);
    EXPECT_TRUE(std::isfinite(value));
    EXPECT_DOUBLE_EQ(value, -0.1 * std::log(u));
}

TEST_F(RandomStreams, BootstrapAndJackknifeSamples) {
    // Bootstrap: n draws with replacement, counts at floor(u * n).
    GeneratorStream *mine = nullptr;
    init_random(2024, false, &mine);
    ReferenceStream ref(2024);
    std::vector<int> counts, expected(10, 0);
    random_resampling(10, 0.0, counts, mine);
    for (int i = 0; i < 10; i++)
        expected[ref.index(10)]++;
    EXPECT_EQ(counts, expected);
    finish_random(mine);

    // Jackknife with p = 0.5: sweeps over the sites until five are kept.
    for (int seed : {1, 17, 333}) {
        init_random(seed, false, &mine);
        ReferenceStream jref(seed);
        std::vector<int> jack, want(10, 0);
        random_resampling(10, 0.5, jack, mine);
        int kept = 0;
        // A site that is already kept takes no draw, because the first condition fails before
        // next() is called, and the sweep stops at the fifth kept site. Both affect how many draws
        // are used.
        while (kept < 5)
            for (int s = 0; s < 10 && kept < 5; s++)
                if (want[s] == 0 && jref.next() >= 0.5L) {
                    want[s] = 1;
                    kept++;
                }
        EXPECT_EQ(jack, want) << "seed " << seed;
        EXPECT_EQ(std::accumulate(jack.begin(), jack.end(), 0), 5);
        // The stream is left exactly where the reference stopped.
        EXPECT_EQ(random_double(mine), (double)jref.next());
        finish_random(mine);
    }

    init_random(1);
    // Keeping 5% of ten sites leaves half a site, which counts as none, so the program exits with
    // code 2. The statement runs in a child process.
    EXPECT_EXIT(
        {
            std::vector<int> none;
            random_resampling(10, 0.95, none);
        },
        ::testing::ExitedWithCode(2), "Jackknife sample size is zero");
}

TEST_F(RandomStreams, PerThreadStreamsAndEnginesFromSeedAndRank) {
    Params &params = Params::getInstance();
    int saved_seed = params.ran_seed;
    params.ran_seed = 100;
    verbose_mode = VB_DEBUG;
    int processors = countPhysicalCPUCores();
    testing::internal::CaptureStdout();
    init_multi_rstreams();
    std::string out = testing::internal::GetCapturedStdout();
    // Checks the helper by hand before relying on it: 100 + 0 + 1000 * 2 + 1 = 2101, and four
    // processors give eight seeds, the first half for the streams and the second for the engines.
    EXPECT_EQ(seed_list_line(100, 2, 4), "- Random seeds used: 2101 2102 2103 2104 2105 2106 2107 2108\n");
    EXPECT_EQ(out, seed_list_line(100, 0, processors));

    ASSERT_EQ((int)rstream_vec.size(), processors);
    ASSERT_EQ((int)generator_vec.size(), processors);
    for (int i = 0; i < processors; i++) {
        EXPECT_EQ(get_seed_rng(rstream_vec[i]), 101 + i);
        ReferenceStream ref(101 + i);
        EXPECT_EQ(random_double(rstream_vec[i]), (double)ref.next());
        // Engine j starts from seed P + j: x1 = seed * 16807 mod (2^31 - 1).
        uint64_t seed = 101 + processors + i;
        // The 64-bit type keeps the product from overflowing before the modulo. With 4 processors,
        // engine 0 has seed 105 and x1 = 1764735.
        uint64_t x1 = seed * 16807 % 2147483647ULL;
        uint64_t x2 = x1 * 16807 % 2147483647ULL;
        EXPECT_EQ(generator_vec[i](), x1);
        EXPECT_EQ(generator_vec[i](), x2);
    }
    finish_multi_rstreams();
    EXPECT_TRUE(rstream_vec.empty());
    // Only the streams are released; the engines stay in their vector.
    EXPECT_EQ((int)generator_vec.size(), processors);
    params.ran_seed = saved_seed;
}

TEST_F(RandomStreams, PerThreadSeedsBeyondTheIntRangeStayReproducible) {
    // Seed setting 2^31 - 1 makes every per-thread seed 2^31 or more: the streams keep the
    // low 31 bits of their seed, as every stream does, instead of a clock seed.
    Params &params = Params::getInstance();
    int saved_seed = params.ran_seed;
    params.ran_seed = 2147483647;
    int processors = countPhysicalCPUCores();
    init_multi_rstreams();
    ASSERT_EQ((int)rstream_vec.size(), processors);
    for (int i = 0; i < processors; i++) {
        uint64_t seed = 2147483647ULL + i + 1;
        // The first seed is 2^31, whose low 31 bits are 0, so stream 0 reports seed 0, stream 1
        // reports 1, and so on.
        EXPECT_EQ(get_seed_rng(rstream_vec[i]), (int)(seed & 0x7fffffff));
        ReferenceStream ref((uint32_t)seed);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(random_double(rstream_vec[i]), ref.next());
    }
    finish_multi_rstreams();
    params.ran_seed = saved_seed;
}

} // namespace
