// Parallel 64-bit linear congruential generator with prime addend.
//
// A stream advances by state = state * multiplier + prime (mod 2^64). The stream number picks
// the prime addend (stream k uses the k-th prime below 3037000499, counting down), the
// parameter picks one of three multipliers, and the seed fixes the starting state, so that
// streams of different numbers or seeds give different sequences while a given stream and
// seed always repeat the same one.
//
// The interface is a plain C-style one: streams are created and freed explicitly and passed
// by pointer; bad arguments give a message on standard error and a null or corrected result,
// never the end of the process.
#ifndef MORVANE_PRNG_LCG64_H
#define MORVANE_PRNG_LCG64_H

#include <atomic>
#include <cstdint>

// The record of one stream.
struct GeneratorStream {
    const char *gentype;  // always GENTYPE
    int stream_number;    // selects the prime addend
    int nstreams;         // size of the family the stream was created in
    int init_seed;        // seed given at creation, low 31 bits
    int parameter;        // 0, 1 or 2: selects the multiplier
    int narrays;          // always 0: this generator keeps no arrays
    int *array_sizes;     // always null
    int **arrays;         // always null
    int spawn_offset;     // distance between the stream numbers of this stream's children
    unsigned int prime;   // the additive constant
    uint64_t state;       // current state
    uint64_t multiplier;  // the multiplicative constant
};

// Generator type text, stored in every stream and at the start of every packed stream.
extern const char GENTYPE[];

// The multipliers for parameter 0, 1 and 2.
extern const uint64_t PARAMLIST[3];
const int NPARAMS = 3;

// Bound on stream numbers; larger prime offsets are reduced modulo it.
const int MAX_STREAMS = 146138719;

// Number of streams alive. Private streams are created inside parallel loops, so the count
// is atomic.
extern std::atomic<int> NGENS;

// Lookup table of the prime addends: entries 0 ... 999 are the first 1000 primes of the
// descending list, entry 999 + j is the prime 10000 * j positions below entry 999.
const int PRIME_LIST_SIZE = 15613;
extern const unsigned int prime_list[PRIME_LIST_SIZE];

// Size in bytes of a packed stream.
const int PACKED_STREAM_SIZE = 101;

// Creates stream `gennum` of a family of `total_gen` streams; null on a bad stream number.
GeneratorStream *init_rng(int gennum, int total_gen, int seed, int param);

// The next value of the stream as a double in [0, 1] (exactly 1 only for the 2^10 states
// nearest to 2^64), as a 31-bit non-negative integer, and as a float.
double get_rn_dbl(GeneratorStream *gen);
int get_rn_int(GeneratorStream *gen);
float get_rn_flt(GeneratorStream *gen);

// Creates `nspawned` children of the stream into a newly allocated list (owned by the caller,
// released with free()); with checkid set every child joins the registry. Returns the number
// of children created.
int spawn_rng(GeneratorStream *gen, int nspawned, GeneratorStream ***newgens, int checkid);

// Releases the stream; returns the number of streams still alive.
int free_rng(GeneratorStream *gen);

// Writes the stream into a newly allocated buffer of PACKED_STREAM_SIZE bytes (owned by the
// caller, released with free()); returns its length, or 0 when nothing could be packed.
int pack_rng(GeneratorStream *gen, char **buffer);

// A new stream equal to the packed one, or null when the buffer holds another generator type.
GeneratorStream *unpack_rng(const char *packed);

int get_seed_rng(GeneratorStream *gen);

// Prints the stream's description on standard output; returns 1.
int print_rng(GeneratorStream *gen);

// A 31-bit seed made from the calendar time and the processor clock.
int make_new_seed();

// Registry of stream references (used by spawn_rng's check flag).
GeneratorStream *addID(GeneratorStream *gen);
GeneratorStream *checkID(GeneratorStream *gen);
GeneratorStream *deleteID(GeneratorStream *gen);

// Fills prime_array with `need` prime addends starting at position `offset` of the
// descending list; returns the number delivered.
int getprime(int need, unsigned int *prime_array, int offset);

#endif
