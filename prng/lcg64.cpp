/*
 * Runs families of 64-bit congruential streams whose records live in malloc memory. init_rng
 * checks its arguments, takes the prime addend from getprime and sets the starting state; each
 * get_rn call steps the state once before reading it. spawn_rng builds children through init_rng,
 * with stream numbers kept apart by spawn_offset, and pack_rng and unpack_rng carry a stream
 * through a byte buffer. NGENS counts records from init_rng or unpack_rng until free_rng, while
 * the registry holds addresses only and is separate from that count.
 */
#include "prng/lcg64.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

const char GENTYPE[] = "0064 bit Linear Congruential Generator with Prime Addend";

const uint64_t PARAMLIST[3] = {0x27bb2ee687b0b0fdULL, 0x2c6fe96ee78b6955ULL, 0x369dea0f31a53f85ULL};

std::atomic<int> NGENS{0};

namespace {

const uint64_t INIT_SEED_MASK = 0x2bc6ffff8cfe166dULL;

// Bytes of the packed type text (with its terminating zero).
const int GENTYPE_BYTES = sizeof(GENTYPE);
static_assert(sizeof(GENTYPE) == 57, "packed streams begin with 57 bytes of type text");

// Smallest prime addend; the walk down the primes stops below it.
const unsigned int SMALLEST_PRIME = 55109;

// Every allocation of the generator goes through here: none for a size of 0, and a message
// with the place of the request when memory runs out.
void *allocate(size_t size, const char *file, int line) {
    if (size == 0)
        return nullptr;
    void *memory = std::malloc(size);
    if (!memory)
        std::fprintf(stderr, "\nmemory allocation failure in file: %s at line number: %d\n", file, line);
    return memory;
}

#define GENERATOR_ALLOCATE(size) allocate((size), __FILE__, __LINE__)

// The state after `steps` steps of x -> multiplier * x + addend (mod 2^64), by repeated
// squaring of the affine map; equal to stepping one by one.
uint64_t advance_state(uint64_t state, uint64_t multiplier, uint64_t addend, uint64_t steps) {
    // The totals describe the steps already applied; multiplier and addend describe one block of
    // 1, 2, 4, ... steps. For 3 steps both rounds apply, giving m^3 and a * (m^2 + m + 1).
    uint64_t total_multiplier = 1, total_addend = 0;
    while (steps > 0) {
        if (steps & 1) {
            total_multiplier *= multiplier;
            total_addend = total_addend * multiplier + addend;
        }
        // Doubling the block needs the old multiplier, so the addend goes first: m * (m * x + a) +
        // a = m^2 * x + (m + 1) * a.
        addend = (multiplier + 1) * addend;
        multiplier *= multiplier;
        steps >>= 1;
    }
    return total_multiplier * state + total_addend;
}

// Odd primes from 3 to 55103, for trial division; filled on the first lookup that needs them.
std::vector<unsigned int> primes;

// Sieve of Eratosthenes below SMALLEST_PRIME. The bound is enough for the addends, which lie below
// 3037000499, since 55109 squared is 3037001881. The prime 2 is left out because getprime tests
// odd numbers only.
void fill_primes() {
    if (!primes.empty())
        return;
    std::vector<char> composite(SMALLEST_PRIME, 0);
    for (unsigned int i = 2; i < SMALLEST_PRIME; i++) {
        if (composite[i])
            continue;
        if (i > 2)
            primes.push_back(i);
        for (unsigned int j = i * i; j < SMALLEST_PRIME; j += i)
            composite[j] = 1;
    }
}

// n has to be odd, as 2 is not tried. Stopping once p * p exceeds n is enough, because a composite
// n has a prime factor no larger than its square root.
bool is_prime_by_trial_division(unsigned int n) {
    for (unsigned int p : primes) {
        if ((uint64_t)p * p > n)
            break;
        if (n % p == 0)
            return false;
    }
    return true;
}

// Big-endian field writers and readers of packed streams.
char *put_uint(char *p, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; i--)
        *p++ = (char)((value >> (8 * i)) & 0xff);
    return p;
}

const char *get_uint(const char *p, uint64_t &value, int bytes) {
    value = 0;
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended over the
    // bytes already read.
    for (int i = 0; i < bytes; i++)
        value = (value << 8) | (unsigned char)*p++;
    return p;
}

const char *get_int32(const char *p, int &value) {
    uint64_t v;
    p = get_uint(p, v, 4);
    value = (int)(uint32_t)v;
    return p;
}

// Registry of stream references: 8 buckets of singly linked lists.
struct RegistryNode {
    GeneratorStream *reference;
    RegistryNode *next;
};

const int REGISTRY_BUCKETS = 8;
RegistryNode *registry[REGISTRY_BUCKETS];

int registry_bucket(const GeneratorStream *gen) {
    return (int)(((uintptr_t)gen / 4) % REGISTRY_BUCKETS);
}

} // namespace

// A request that ends within the first 1000 positions is copied from prime_list; others start at a
// table entry and search downwards. prime_array needs room for `need` entries, and a smaller
// result leaves the rest unset.
int getprime(int need, unsigned int *prime_array, int offset) {
    if (need < 1) {
        std::fprintf(stderr, "WARNING: Number of primes needed = %d < 1; None returned\n", need);
        return 0;
    }
    if (offset < 0) {
        std::fprintf(stderr, "WARNING: Offset of prime = %d < 1; None returned\n", offset);
        return 0;
    }
    if ((long long)need + offset <= 1000) {
        std::memcpy(prime_array, prime_list + offset, need * sizeof(unsigned int));
        return need;
    }
    fill_primes();
    if (offset > MAX_STREAMS) {
        std::fprintf(stderr, "WARNING: generator has branched maximum number of times;\n"
                             "independence of generators no longer guaranteed");
        offset = offset % MAX_STREAMS;
    }
    unsigned int start;
    int skip;
    if (offset > 999) {
        // Offset 12345 gives beyond = 11346: the walk starts at entry 1000, which is position
        // 10999, and skips 1346 primes to reach 12345.
        int beyond = offset - 999;
        start = prime_list[beyond / 10000 + 999];
        skip = beyond % 10000;
    } else {
        start = prime_list[offset];
        skip = 0;
    }
    int obtained = 0;
    for (unsigned int n = start;; n -= 2) {
        if (is_prime_by_trial_division(n)) {
            if (skip > 0) {
                skip--;
            } else {
                prime_array[obtained++] = n;
                if (obtained == need)
                    break;
            }
        }
        if (n < SMALLEST_PRIME)
            break;
    }
    if (obtained < need)
        std::fprintf(stderr, "ERROR: Insufficient number of primes: needed %d, obtained %d\n", need, obtained);
    return obtained;
}

// The prime is fetched before the record is allocated, so a refusal has nothing to release. malloc
// runs no constructor, so the fields are set by hand here and in unpack_rng; a new field has to be
// added to both.
GeneratorStream *init_rng(int gennum, int total_gen, int seed, int param) {
    if (total_gen <= 0) {
        std::fprintf(stderr, "WARNING - init_rng: Total_gen <= 0. Default value of 1 used for total_gen\n");
        total_gen = 1;
    }
    if (gennum >= MAX_STREAMS)
        std::fprintf(stderr,
                     "WARNING - init_rng: gennum: %d > maximum number of independent streams: %d\n"
                     "\tIndependence of streams cannot be guranteed.\n",
                     gennum, MAX_STREAMS);
    if (gennum < 0 || gennum >= total_gen) {
        std::fprintf(stderr, "ERROR - init_rng: gennum %d out of range [%d,%d).\n", gennum, 0, total_gen);
        return nullptr;
    }
    if (param < 0 || param >= NPARAMS) {
        std::fprintf(stderr, "WARNING - init_rng: parameter not valid. Using Default parameter.\n");
        param = 0;
    }

    unsigned int prime = 0;
    // Only a stream number past the last prime addend finds none; such a stream is refused
    // rather than left with an undefined addend.
    if (getprime(1, &prime, gennum) != 1)
        return nullptr;

    GeneratorStream *gen = static_cast<GeneratorStream *>(GENERATOR_ALLOCATE(sizeof(GeneratorStream)));
    if (!gen)
        return nullptr;
    gen->gentype = GENTYPE;
    gen->stream_number = gennum;
    gen->nstreams = total_gen;
    gen->init_seed = seed & 0x7fffffff;
    gen->parameter = param;
    gen->narrays = 0;
    gen->array_sizes = nullptr;
    gen->arrays = nullptr;
    // Numbers 0 to total_gen - 1 belong to this family, so children start one family size further
    // on.
    gen->spawn_offset = total_gen;
    gen->prime = prime;
    gen->multiplier = PARAMLIST[param];
    // The stream number fills bits 0 to 30 and the seed bits 33 to 63. They do not overlap and the
    // XOR is reversible, so different pairs give different states at this point.
    gen->state = ((uint64_t)gennum | ((uint64_t)(uint32_t)gen->init_seed << 33)) ^ INIT_SEED_MASK;
    // Moves stream k on by 127 * k steps of its own recurrence, 381 for stream 3; multiplier and
    // prime must already be set.
    if (gennum > 0)
        gen->state = advance_state(gen->state, gen->multiplier, gen->prime, 127ULL * (uint64_t)gennum);
    NGENS++;
    return gen;
}

double get_rn_dbl(GeneratorStream *gen) {
    gen->state = gen->state * gen->multiplier + gen->prime;
    return (double)gen->state * 0x1p-64;
}

int get_rn_int(GeneratorStream *gen) {
    gen->state = gen->state * gen->multiplier + gen->prime;
    // Takes the top 31 bits, because modulo a power of two the low bits of such a generator repeat
    // with much shorter periods.
    return (int)(gen->state >> 33);
}

float get_rn_flt(GeneratorStream *gen) { return (float)get_rn_dbl(gen); }

// Child i gets the number stream_number + spawn_offset * i. When stream 1 of a family of 4 spawns
// 2 children, they become streams 5 and 9 and all three end with spawn_offset 12, so their next
// children (13, 17, 21) do not collide. Only as many list entries as the return value says are
// set.
int spawn_rng(GeneratorStream *gen, int nspawned, GeneratorStream ***newgens, int checkid) {
    if (nspawned <= 0) {
        std::fprintf(stderr, "WARNING - spawn_rng: nspawned <= 0. Default value of 1 used for nspawned\n");
        nspawned = 1;
    }
    GeneratorStream **children =
        static_cast<GeneratorStream **>(GENERATOR_ALLOCATE(nspawned * sizeof(GeneratorStream *)));
    *newgens = children;
    if (!children)
        return 0;
    int made = 0;
    for (int i = 1; i <= nspawned; i++) {
        // Stream numbers are 32-bit: a child number past that range wraps and is refused by
        // init_rng as out of range.
        long long wide = (long long)gen->stream_number + (long long)gen->spawn_offset * i;
        int child_number = (int)(uint32_t)wide;
        int family_size = (int)(uint32_t)(wide + 1);
        int seed = gen->init_seed;
        // getprime reduces offsets past this bound, so addends repeat there; the changed seed
        // gives the child another starting state.
        if (child_number > MAX_STREAMS)
            seed ^= child_number;
        GeneratorStream *child = init_rng(child_number, family_size, seed, gen->parameter);
        if (!child)
            break;
        child->spawn_offset = (nspawned + 1) * gen->spawn_offset;
        children[made++] = child;
    }
    // Changed only after the loop, which needs the old offset for each child.
    gen->spawn_offset *= made + 1;
    if (checkid)
        for (int i = 0; i < made; i++)
            addID(children[i]);
    return made;
}

// Leaves the registry alone: a stream entered with addID stays listed until deleteID. Null
// releases nothing and returns the current count.
int free_rng(GeneratorStream *gen) {
    if (!gen)
        return NGENS;
    std::free(gen->array_sizes);
    std::free(gen->arrays);
    std::free(gen);
    return --NGENS;
}

// The layout is 57 bytes of type text, seven 4-byte fields and two 8-byte fields: 57 + 28 + 16 =
// 101. Numbers are written big-endian, whatever the byte order of the machine. unpack_rng reads
// the fields in the same order, so the two must change together.
int pack_rng(GeneratorStream *gen, char **buffer) {
    char *packed = static_cast<char *>(GENERATOR_ALLOCATE(PACKED_STREAM_SIZE));
    *buffer = packed;
    if (!packed)
        return 0;
    std::memcpy(packed, GENTYPE, GENTYPE_BYTES);
    char *p = packed + GENTYPE_BYTES;
    p = put_uint(p, (uint32_t)gen->stream_number, 4);
    p = put_uint(p, (uint32_t)gen->nstreams, 4);
    p = put_uint(p, (uint32_t)gen->init_seed, 4);
    p = put_uint(p, (uint32_t)gen->parameter, 4);
    p = put_uint(p, (uint32_t)gen->narrays, 4);
    p = put_uint(p, (uint32_t)gen->spawn_offset, 4);
    p = put_uint(p, gen->prime, 4);
    p = put_uint(p, gen->state, 8);
    put_uint(p, gen->multiplier, 8);
    return PACKED_STREAM_SIZE;
}

// Reads PACKED_STREAM_SIZE bytes with no length to go by, so the caller must supply them all.
// State, multiplier and prime come from the buffer, so the copy continues where the packed stream
// stood.
GeneratorStream *unpack_rng(const char *packed) {
    if (std::strcmp(packed, GENTYPE) != 0) {
        std::fprintf(stderr, "ERROR: Unpacked ' %.24s ' instead of ' %s '\n", packed, GENTYPE);
        return nullptr;
    }
    GeneratorStream *gen = static_cast<GeneratorStream *>(GENERATOR_ALLOCATE(sizeof(GeneratorStream)));
    if (!gen)
        return nullptr;
    const char *p = packed + GENTYPE_BYTES;
    uint64_t wide;
    gen->gentype = GENTYPE;
    p = get_int32(p, gen->stream_number);
    p = get_int32(p, gen->nstreams);
    p = get_int32(p, gen->init_seed);
    p = get_int32(p, gen->parameter);
    p = get_int32(p, gen->narrays);
    p = get_int32(p, gen->spawn_offset);
    p = get_uint(p, wide, 4);
    gen->prime = (unsigned int)wide;
    p = get_uint(p, gen->state, 8);
    get_uint(p, gen->multiplier, 8);
    gen->array_sizes = nullptr;
    gen->arrays = nullptr;
    NGENS++;
    return gen;
}

int get_seed_rng(GeneratorStream *gen) { return gen->init_seed; }

int print_rng(GeneratorStream *gen) {
    // The description leaves out the two leading digits of the type text.
    std::printf("\n%s\n", GENTYPE + 2);
    std::printf("\n \tseed = %d, stream_number = %d\tparameter = %d\n\n", gen->init_seed, gen->stream_number,
                gen->parameter);
    return 1;
}

int make_new_seed() {
    // Mixed into every seed so that two calls within one clock tick still differ.
    static uint32_t mixer = 57569;
    std::time_t now = std::time(nullptr);
    std::tm *t = std::localtime(&now);
    uint32_t a = ((uint32_t)t->tm_sec << 26) + ((uint32_t)t->tm_min << 20) + ((uint32_t)t->tm_hour << 15) +
                 ((uint32_t)t->tm_mday << 10) + ((uint32_t)t->tm_mon << 6);
    uint32_t b = ((uint32_t)t->tm_year << 13) + ((uint32_t)t->tm_wday << 10) + ((uint32_t)t->tm_yday << 1) +
                 (uint32_t)t->tm_isdst;
    uint32_t mixed = a ^ b ^ (uint32_t)std::clock();
    // mixer and i stay below 2^16, so the products fit 32 unsigned bits. The first call gives i =
    // 4369 and j = 30583, and j feeds the next call.
    uint32_t i = (mixer * 61166u) % 65535u;
    uint32_t j = (i * 44782u) % 65535u;
    mixer = j;
    return (int)(((i << 16) ^ j ^ mixed) & 0x7fffffffu);
}

// Does not look for duplicates, so a stream added twice needs two deletions.
GeneratorStream *addID(GeneratorStream *gen) {
    if (!gen)
        return nullptr;
    RegistryNode *node = static_cast<RegistryNode *>(GENERATOR_ALLOCATE(sizeof(RegistryNode)));
    if (!node)
        return nullptr;
    int bucket = registry_bucket(gen);
    node->reference = gen;
    node->next = registry[bucket];
    registry[bucket] = node;
    return gen;
}

GeneratorStream *checkID(GeneratorStream *gen) {
    if (!gen)
        return nullptr;
    for (RegistryNode *node = registry[registry_bucket(gen)]; node; node = node->next)
        if (node->reference == gen)
            return gen;
    std::fprintf(stderr, "ERROR: Invalid generator ID %p\n", (void *)gen);
    return nullptr;
}

// Releases the list node, not the stream, which still has to go to free_rng.
GeneratorStream *deleteID(GeneratorStream *gen) {
    if (!gen)
        return nullptr;
    // link addresses the pointer that leads to the node, so the head of a bucket is unlinked like
    // any other node.
    for (RegistryNode **link = &registry[registry_bucket(gen)]; *link; link = &(*link)->next) {
        if ((*link)->reference == gen) {
            RegistryNode *node = *link;
            *link = node->next;
            std::free(node);
            return gen;
        }
    }
    std::fprintf(stderr, "ERROR: Invalid generator ID %p\n", (void *)gen);
    return nullptr;
}
