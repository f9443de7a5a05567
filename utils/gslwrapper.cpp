#include "utils/gslwrapper.h"

#include <gsl/gsl_rng.h>

#include "utils/random.h"

namespace {

// A GSL generator type whose deviates come from one of the program's streams. Its state is
// just the stream reference; seeding does nothing, since the stream is seeded already.
struct StreamState {
    GeneratorStream *stream;
};

void stream_set(void *, unsigned long) {}

unsigned long stream_get(void *state) {
    return (unsigned long)random_int(0x7fffffff, static_cast<StreamState *>(state)->stream);
}

double stream_get_double(void *state) { return random_double(static_cast<StreamState *>(state)->stream); }

const gsl_rng_type STREAM_RNG_TYPE = {"morvane-stream", 0x7ffffffeUL, 0, sizeof(StreamState), &stream_set,
                                      &stream_get, &stream_get_double};

// A GSL generator that lives on the caller's stack and draws from the stream.
struct StreamRng {
    StreamState state;
    gsl_rng rng;
    explicit StreamRng(GeneratorStream *stream) : state{stream} {
        rng.type = &STREAM_RNG_TYPE;
        rng.state = &state;
    }
};

} // namespace

unsigned int gsl_ran_binomial(double p, unsigned int n, GeneratorStream *rstream) {
    StreamRng source(rstream);
    return gsl_ran_binomial(&source.rng, p, n);
}

void gsl_ran_multinomial(size_t K, unsigned int N, const double p[], unsigned int n[], GeneratorStream *rstream) {
    StreamRng source(rstream);
    gsl_ran_multinomial(&source.rng, K, N, p, n);
}
