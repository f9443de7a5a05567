/*
 * Checks a 64-bit linear congruential generator against arithmetic redone here: the recurrence in
 * wide integers, primes by trial division and a sieve, and a modular inverse. Streams come from
 * init_rng, unpack_rng or spawn_rng; most are held in a smart pointer that hands them back through
 * free_rng, while spawned ones are released by hand together with the arrays that list them. The
 * global count NGENS is shared by all the tests, so it is compared with a value read earlier in
 * the same test, not with a fixed number. Warnings and errors are captured and, with one
 * exception, compared as whole texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "prng/lcg64.h"

namespace {

typedef unsigned __int128 u128;

const uint64_t MASK = 0x2bc6ffff8cfe166dULL;
// Indexed by the parameter passed to init_rng; entry 0 is also what an invalid parameter falls
// back to.
const uint64_t MULTIPLIERS[3] = {0x27bb2ee687b0b0fdULL, 0x2c6fe96ee78b6955ULL, 0x369dea0f31a53f85ULL};

// One step of the recurrence in 128-bit arithmetic, reduced modulo 2^64.
uint64_t step(uint64_t state, uint64_t multiplier, uint64_t addend) {
    // The largest product plus the largest addend still fits: (2^64 - 1)^2 + 2^64 - 1 is below
    // 2^128, so nothing is lost before the reduction.
    u128 wide = (u128)state * multiplier + addend;
    return (uint64_t)(wide & (u128)UINT64_MAX);
}

// Dividing by 2^64 changes just the exponent, so the quotient adds no rounding error of its own
// before the callers narrow it to double.
long double to_unit(uint64_t state) { return (long double)state / 18446744073709551616.0L; }

bool is_prime(uint64_t n) {
    // Settles 0, 1 and the even numbers, with 2 the one prime among them, so the loop below can
    // try odd divisors alone.
    if (n < 2 || n % 2 == 0)
        return n == 2;
    for (uint64_t d = 3; d * d <= n; d += 2)
        if (n % d == 0)
            return false;
    return true;
}

// Primes in [low, high] by a small sieve, highest first.
std::vector<uint64_t> primes_between_descending(uint64_t low, uint64_t high) {
    // flag[k] stands for the number low + k; low must not exceed high, or the unsigned size wraps.
    std::vector<char> flag(high - low + 1, 1);
    for (uint64_t d = 2; d * d <= high; d++) {
        // First multiple of d that is inside the range and not below d * d, so a prime d never
        // strikes itself out. With low = 10 and d = 3 this is max(9, 12) = 12.
        uint64_t start = std::max(d * d, (low + d - 1) / d * d);
        for (uint64_t m = start; m <= high; m += d)
            flag[m - low] = 0;
    }
    std::vector<uint64_t> result;
    // Compares before it decrements, so n runs from high down to low inclusive and the loop ends
    // correctly even for low = 0, where n >= low would always hold.
    for (uint64_t n = high + 1; n-- > low;)
        if (flag[n - low] && n > 1)
            result.push_back(n);
    return result;
}

// Multiplicative inverse of an odd number modulo 2^64 (Newton iteration).
uint64_t inverse(uint64_t a) {
    // An odd a satisfies a * a = 1 modulo 8, so x = a is already right in its low 3 bits. Each
    // round doubles that: 6, 12, 24, 48, 96, so six rounds are more than enough for 64. An even a
    // has no inverse.
    uint64_t x = a;
    for (int i = 0; i < 6; i++)
        x *= 2 - a * x;
    return x;
}

// unique_ptr skips its deleter for a null pointer, so a refused init_rng never leads to a free_rng
// call.
struct StreamDeleter {
    void operator()(GeneratorStream *gen) const { free_rng(gen); }
};
typedef std::unique_ptr<GeneratorStream, StreamDeleter> StreamPtr;

} // namespace

TEST(Lcg64, SequencesFollowTheRecurrenceForEverySeedAndParameter) {
    struct Case {
        int seed;
        int parameter;
    } cases[] = {{0, 0}, {1, 0}, {12345, 0}, {0x7fffffff, 0}, {987654, 1}, {42, 2}};
    for (const Case &c : cases) {
        StreamPtr gen(init_rng(0, 1, c.seed, c.parameter));
        ASSERT_TRUE(gen);
        // The seed's low 31 bits land in bits 33 to 63 and its top bit is shifted out. Stream
        // number 0 adds nothing to the low bits.
        uint64_t state = ((uint64_t)(uint32_t)c.seed << 33) ^ MASK;
        for (int i = 0; i < 6; i++) {
            // Stepping comes before the comparison because a draw returns the state after the
            // step; the starting state itself is never output.
            state = step(state, MULTIPLIERS[c.parameter], 3037000493ULL);
            long double expected = to_unit(state);
            double got = get_rn_dbl(gen.get());
            EXPECT_EQ(got, (double)expected) << "seed " << c.seed << " draw " << i;
        }
        // The integer and float forms come from the same states.
        state = step(state, MULTIPLIERS[c.parameter], 3037000493ULL);
        // The top 31 bits of the state, so the value is never negative as an int.
        EXPECT_EQ(get_rn_int(gen.get()), (int)(state >> 33));
        state = step(state, MULTIPLIERS[c.parameter], 3037000493ULL);
        // Narrowed through double on purpose: rounding straight from long double to float can
        // differ in the last bit.
        EXPECT_EQ(get_rn_flt(gen.get()), (float)(double)to_unit(state));
        EXPECT_EQ(get_seed_rng(gen.get()), c.seed);
    }
}

TEST(Lcg64, SeedZeroStartsFromTheMaskAlone) {
    StreamPtr gen(init_rng(0, 1, 0, 0));
    EXPECT_EQ(gen->state, MASK);
    EXPECT_EQ(gen->prime, 3037000493u);
    EXPECT_EQ(gen->multiplier, MULTIPLIERS[0]);
    // Unsigned multiplication wraps modulo 2^64 by itself, which gives a second route to the
    // recurrence that does not use step().
    uint64_t first = MASK * MULTIPLIERS[0] + 3037000493ULL;
    EXPECT_EQ(get_rn_dbl(gen.get()), std::ldexp((double)first, -64));
}

TEST(Lcg64, SeedBit31IsMaskedAndSameSeedRepeats) {
    StreamPtr a(init_rng(0, 1, 5, 0));
    // The same seed as stream a except for bit 31, which must change neither the reported seed nor
    // the draws.
    StreamPtr b(init_rng(0, 1, (int)(5u | 0x80000000u), 0));
    StreamPtr c(init_rng(0, 1, 5, 0));
    StreamPtr d(init_rng(0, 1, 6, 0));
    EXPECT_EQ(get_seed_rng(b.get()), 5);
    bool differs = false;
    for (int i = 0; i < 20; i++) {
        double va = get_rn_dbl(a.get());
        EXPECT_EQ(va, get_rn_dbl(b.get()));
        EXPECT_EQ(va, get_rn_dbl(c.get()));
        differs |= va != get_rn_dbl(d.get());
    }
    EXPECT_TRUE(differs);
}

TEST(Lcg64, LaterStreamNumbersStartFurtherAlongTheirOwnRecurrence) {
    // Stream 3 of 4 uses the fourth prime and starts 381 steps after its raw state.
    StreamPtr gen(init_rng(3, 4, 777, 0));
    ASSERT_TRUE(gen);
    EXPECT_EQ(gen->prime, 3037000427u);
    EXPECT_EQ(gen->spawn_offset, 4);
    // The stream number fills the low bits and the seed starts at bit 33; both are combined before
    // the mask is applied.
    uint64_t state = (3ULL | (777ULL << 33)) ^ MASK;
    for (int i = 0; i < 381; i++)
        state = step(state, MULTIPLIERS[0], 3037000427ULL);
    EXPECT_EQ(gen->state, state);
    // A large stream number jumps far ahead: same result as stepping one by one.
    StreamPtr far(init_rng(2000, 2001, 9, 1));
    ASSERT_TRUE(far);
    // Takes the addend from the stream itself, so this half tests the jump of 127 * 2000 = 254000
    // steps and not the choice of prime.
    uint64_t prime = far->prime;
    state = (2000ULL | (9ULL << 33)) ^ MASK;
    for (int i = 0; i < 127 * 2000; i++)
        state = step(state, MULTIPLIERS[1], prime);
    EXPECT_EQ(far->state, state);
}

TEST(Lcg64, PrimeAddendsAreTheDescendingPrimesBelowTheSquareRootOf2To63) {
    // The first addends, and the table's head, by an independent primality test.
    unsigned int first[4];
    ASSERT_EQ(getprime(4, first, 0), 4);
    EXPECT_EQ(first[0], 3037000493u);
    EXPECT_EQ(first[1], 3037000453u);
    EXPECT_EQ(first[2], 3037000429u);
    EXPECT_EQ(first[3], 3037000427u);
    for (uint64_t n = 3037000499ULL; n > prime_list[0]; n--)
        EXPECT_FALSE(is_prime(n)) << n;
    // The last i is 888, so each pair compared lies in the head of the table, where neighbouring
    // entries are consecutive primes.
    for (int i = 0; i < 999; i += 111) {
        EXPECT_TRUE(is_prime(prime_list[i]));
        for (uint64_t n = prime_list[i] - 1; n > prime_list[i + 1]; n--)
            ASSERT_FALSE(is_prime(n)) << n;
    }

    // Strided entries: 10000 primes apart, checked by a sieve between neighbours.
    for (int i : {999, 1000, 15611}) {
        // The sieve range includes both entries, so a distance of 10000 primes shows up as 10001
        // values.
        std::vector<uint64_t> between = primes_between_descending(prime_list[i + 1], prime_list[i]);
        EXPECT_EQ(between.size(), 10001u) << "entry " << i;
    }
    EXPECT_EQ(prime_list[1000], 3036762997u);

    // Lookups beyond the head walk down from a table entry.
    std::vector<uint64_t> below999 = primes_between_descending(prime_list[999] - 2000, prime_list[999]);
    unsigned int walked[3];
    // Positions and table indexes part ways after 999. Position 998 is entry 998, position 999 is
    // entry 999 (below999[0]), but position 1000 is the next smaller prime, below999[1], and not
    // prime_list[1000].
    ASSERT_EQ(getprime(3, walked, 998), 3);
    EXPECT_EQ(walked[0], prime_list[998]);
    EXPECT_EQ(walked[1], below999[0]);
    EXPECT_EQ(walked[2], below999[1]);
    unsigned int one;
    ASSERT_EQ(getprime(1, &one, 1000), 1);
    EXPECT_EQ(one, below999[1]);
    std::vector<uint64_t> below1000 = primes_between_descending(3036762997ULL - 2000, 3036762997ULL);
    // Entry 1000 sits 10000 primes after entry 999, at position 10999, so seven further is
    // below1000[7].
    ASSERT_EQ(getprime(1, &one, 10999 + 7), 1);
    EXPECT_EQ(one, below1000[7]);

    // The last addend is 55109; one position further there is none.
    ASSERT_EQ(getprime(1, &one, 146138717), 1);
    EXPECT_EQ(one, 55109u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(getprime(1, &one, 146138718), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Insufficient number of primes: needed 1, obtained 0\n");
}

TEST(Lcg64, BadArgumentsGiveMessagesAndNoCrash) {
    unsigned int p;
    struct Case {
        int need, offset;
        const char *message;
    } prime_cases[] = {{0, 0, "WARNING: Number of primes needed = 0 < 1; None returned\n"},
                       {1, -3, "WARNING: Offset of prime = -3 < 1; None returned\n"}};
    for (const Case &c : prime_cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(getprime(c.need, &p, c.offset), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }

    // Both refusals share one capture, so the order of the messages is checked too. A stream
    // number equal to the total is already out of range.
    testing::internal::CaptureStderr();
    EXPECT_EQ(init_rng(2, 2, 1, 0), nullptr);
    EXPECT_EQ(init_rng(-1, 2, 1, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR - init_rng: gennum 2 out of range [0,2).\nERROR - init_rng: gennum -1 out of range [0,2).\n");

    testing::internal::CaptureStderr();
    // Unlike a bad stream number, a bad total and a bad parameter are replaced, by 1 and 0, and a
    // usable stream still comes back.
    StreamPtr corrected(init_rng(0, 0, 1, 7));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING - init_rng: Total_gen <= 0. Default value of 1 used for total_gen\n"
              "WARNING - init_rng: parameter not valid. Using Default parameter.\n");
    ASSERT_TRUE(corrected);
    EXPECT_EQ(corrected->nstreams, 1);
    EXPECT_EQ(corrected->parameter, 0);
    EXPECT_EQ(corrected->multiplier, MULTIPLIERS[0]);
}

TEST(Lcg64, PackUnpackRoundTripsAndContinuesTheSequence) {
    StreamPtr gen(init_rng(0, 1, 31337, 2));
    // Moves the state away from its starting value, so a copy rebuilt from the seed alone would
    // fail the comparisons below.
    for (int i = 0; i < 5; i++)
        get_rn_dbl(gen.get());
    int alive = NGENS.load();
    char *buffer = nullptr;
    // pack_rng allocates the buffer and the caller releases it with free; the return value is its
    // size in bytes.
    ASSERT_EQ(pack_rng(gen.get(), &buffer), 101);
    EXPECT_EQ(std::string(buffer), "0064 bit Linear Congruential Generator with Prime Addend");
    EXPECT_EQ(buffer[56], '\0');
    // Big-endian fields: seed at bytes 65..68, state at 85..92.
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(buffer);
    // Read as unsigned bytes, so none is sign-extended. 31337 is 0x7A69, giving 0, 0, 0x7A, 0x69.
    EXPECT_EQ((bytes[65] << 24) | (bytes[66] << 16) | (bytes[67] << 8) | bytes[68], 31337);
    uint64_t packed_state = 0;
    for (int i = 85; i < 93; i++)
        packed_state = (packed_state << 8) | bytes[i];
    EXPECT_EQ(packed_state, gen->state);

    StreamPtr copy(unpack_rng(buffer));
    // Freed before the copy is used, so the copy must not depend on the buffer.
    std::free(buffer);
    ASSERT_TRUE(copy);
    EXPECT_EQ(NGENS.load(), alive + 1);
    EXPECT_EQ(copy->gentype, gen->gentype);
    EXPECT_EQ(copy->stream_number, gen->stream_number);
    EXPECT_EQ(copy->nstreams, gen->nstreams);
    EXPECT_EQ(copy->init_seed, 31337);
    EXPECT_EQ(copy->parameter, 2);
    EXPECT_EQ(copy->spawn_offset, gen->spawn_offset);
    EXPECT_EQ(copy->prime, gen->prime);
    EXPECT_EQ(copy->multiplier, gen->multiplier);
    EXPECT_EQ(copy->arrays, nullptr);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(get_rn_dbl(copy.get()), get_rn_dbl(gen.get()));

    const char other[] = "0032 bit Multiplicative Lagged Fibonacci Generator";
    testing::internal::CaptureStderr();
    // The error quotes just the first 24 characters of the foreign header, the last being a space,
    // hence the two spaces before the closing quote.
    EXPECT_EQ(unpack_rng(other), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Unpacked ' 0032 bit Multiplicative  ' instead of ' "
              "0064 bit Linear Congruential Generator with Prime Addend '\n");
    EXPECT_EQ(NGENS.load(), alive + 1);
}

TEST(Lcg64, SpawnedChildrenTakeSpacedStreamNumbersAndJoinTheRegistry) {
    StreamPtr parent(init_rng(0, 1, 100, 0));
    GeneratorStream **children = nullptr;
    // Child k gets the parent's number plus k times its spawn offset, here 0 + 1 * k. The offset
    // is then multiplied by the number of children plus one, 1 * 3 = 3, so later children get
    // other numbers. The final 1 registers the children for checkID.
    ASSERT_EQ(spawn_rng(parent.get(), 2, &children, 1), 2);
    EXPECT_EQ(parent->spawn_offset, 3);
    uint64_t primes[3] = {3037000493ULL, 3037000453ULL, 3037000429ULL};
    for (int k = 1; k <= 2; k++) {
        GeneratorStream *child = children[k - 1];
        EXPECT_EQ(child->stream_number, k);
        EXPECT_EQ(child->nstreams, k + 1);
        EXPECT_EQ(child->spawn_offset, 3);
        EXPECT_EQ(child->init_seed, 100);
        uint64_t state = ((uint64_t)k | (100ULL << 33)) ^ MASK;
        for (int i = 0; i < 127 * k; i++)
            state = step(state, MULTIPLIERS[0], primes[k]);
        EXPECT_EQ(child->state, state);
        EXPECT_EQ(checkID(child), child);
    }
    // Children of the first child: numbers 1 + 3 = 4 and 1 + 6 = 7.
    GeneratorStream **grandchildren = nullptr;
    testing::internal::CaptureStderr();
    // A final argument of 0 leaves the grandchild unregistered, which is why checkID rejects it
    // below.
    ASSERT_EQ(spawn_rng(children[0], 0, &grandchildren, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING - spawn_rng: nspawned <= 0. Default value of 1 used for nspawned\n");
    EXPECT_EQ(grandchildren[0]->stream_number, 4);
    EXPECT_EQ(children[0]->spawn_offset, 6);

    // Takes the child out of the registry without destroying it; its memory is released by
    // free_rng further down.
    EXPECT_EQ(deleteID(children[0]), children[0]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkID(children[0]), nullptr);
    EXPECT_EQ(checkID(grandchildren[0]), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // Tests for a prefix: rfind with position 0 can match at the start alone, and the rest of the
    // message is left open.
    EXPECT_EQ(err.rfind("ERROR: Invalid generator ID ", 0), 0u) << err;
    EXPECT_EQ(checkID(nullptr), nullptr);
    deleteID(children[1]);
    int alive = NGENS.load();
    // free_rng returns how many streams remain alive.
    EXPECT_EQ(free_rng(grandchildren[0]), alive - 1);
    free_rng(children[0]);
    free_rng(children[1]);
    // The pointer arrays are allocations separate from the streams they list, so they need their
    // own free.
    std::free(grandchildren);
    std::free(children);
}

TEST(Lcg64, DescriptionAndClockSeeds) {
    StreamPtr gen(init_rng(0, 1, 8, 0));
    testing::internal::CaptureStdout();
    EXPECT_EQ(print_rng(gen.get()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n64 bit Linear Congruential Generator with Prime Addend\n"
              "\n \tseed = 8, stream_number = 0\tparameter = 0\n\n");
    // Two calls back to back are likely to see nearly the same clock reading, yet must give
    // different seeds.
    int a = make_new_seed();
    int b = make_new_seed();
    EXPECT_GE(a, 0);
    EXPECT_GE(b, 0);
    EXPECT_NE(a, b);
}

// A double has 53 significant bits, so (2^64 - 1) / 2^64 rounds up to 1.0 and the upper end of the
// output range is included. The starting state solves state * multiplier + addend = 2^64 - 1,
// using the inverse of the multiplier.
TEST(Lcg64, DoubleIsExactlyOneForTheHighestStates) {
    StreamPtr gen(init_rng(0, 1, 1, 0));
    // Choose the state whose successor is 2^64 - 1.
    gen->state = (UINT64_MAX - 3037000493ULL) * inverse(MULTIPLIERS[0]);
    EXPECT_EQ(get_rn_dbl(gen.get()), 1.0);
    EXPECT_EQ(gen->state, UINT64_MAX);
}

TEST(Lcg64, StreamCountStaysExactWhenThreadsCreateStreams) {
    int alive = NGENS.load();
    int peak_seen = 0;
#pragma omp parallel for reduction(max : peak_seen)
    // A lost update to NGENS would leave the final count off the baseline. Each pass reads the
    // count while its own stream is alive, so the peak has to exceed that baseline; the max
    // reduction gives each thread a private peak. Without OpenMP the loop runs serially and the
    // same checks apply.
    for (int i = 0; i < 4000; i++) {
        GeneratorStream *gen = init_rng(0, 1, i, 0);
        peak_seen = std::max(peak_seen, NGENS.load());
        free_rng(gen);
    }
    EXPECT_EQ(NGENS.load(), alive);
    EXPECT_GT(peak_seen, alive);
}
