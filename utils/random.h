// The random-number streams of the program and the basic draws on them.
//
// Every random decision draws from a stream of the linear congruential generator of
// prng/lcg64.h. The global stream `randstream` is seeded once at start-up from the seed and
// the MPI rank; components that need a sequence of their own create a private stream and
// free it when done; the simulator uses one stream and one minimal-standard engine per
// processor. Draws that take an optional stream use the global stream when it is null.
//
// No stream has a lock: a stream is drawn from one thread at a time.
#ifndef MORVANE_UTILS_RANDOM_H
#define MORVANE_UTILS_RANDOM_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "prng/lcg64.h"

// Multiplicative linear congruential engine with multiplier 16807 and modulus 2^31 - 1.
typedef std::linear_congruential_engine<uint64_t, 16807, 0, 2147483647> MinimalStandardEngine;

// The global stream; null until init_random runs.
extern GeneratorStream *randstream;
// Per-thread generator streams and engines (thread i uses entry i); built by
// init_multi_rstreams.
extern std::vector<GeneratorStream *> rstream_vec;
extern std::vector<MinimalStandardEngine> generator_vec;

// Creates a stream from the seed (a negative seed is replaced by a clock-based one). With
// rstream the stream is stored there and the global stream stays; otherwise it becomes the
// global stream (the previous one is neither freed nor remembered). Returns the seed used.
int init_random(int seed, bool write_info = false, GeneratorStream **rstream = nullptr);

// Frees the given stream, or the global stream when none is given (the global reference is
// then cleared). Returns the number of streams still alive.
int finish_random(GeneratorStream *rstream = nullptr);

// A stream's whole state as one text, so that a resumed run draws what the uninterrupted run
// would have drawn.
std::string random_stream_text(const GeneratorStream &stream);
// Reads such a text into the stream; false, the stream unchanged, unless the text is exactly
// the state of a stream of the same numbering and generator.
bool read_random_stream_text(const std::string &text, GeneratorStream &stream);

// Builds one stream and one engine per processor from the seed setting, the thread index and
// the MPI rank.
void init_multi_rstreams();
// Frees every per-thread stream and empties rstream_vec; the engines stay.
void finish_multi_rstreams();

// The next value of the stream, uniform in [0, 1) (the generator may return exactly 1 once
// in about 2^54 draws; every scaling into an index below keeps the index below its bound).
double random_double(GeneratorStream *rstream = nullptr);

// Uniform in 0 ... n - 1 (0 for n = 0).
int random_int(int n, GeneratorStream *rstream = nullptr);
// Uniform in a ... b - 1 from the global stream; asserts b > a.
int random_int(int a, int b);

// Exponentially distributed with the given mean.
double random_double_exponential_distribution(double mean, GeneratorStream *rstream = nullptr);

// Two different indices in 0 ... size - 1 from the global stream.
void get2RandNumb(const int size, int &first, int &second);

// Counts of one bootstrap (jackknife proportion 0) or jackknife sample of n sites; the
// vector is resized to n entries.
void random_resampling(int n, double jackknife_prop, std::vector<int> &sample, GeneratorStream *rstream = nullptr);

#endif
