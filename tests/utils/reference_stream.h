// The global random stream's recurrence written out independently for the tests: seed s
// gives the state (s AND 0x7fffffff) * 2^33 XOR 0x2bc6ffff8cfe166d, every step multiplies by
// 0x27bb2ee687b0b0fd and adds 3037000493 (in 128-bit arithmetic, reduced modulo 2^64), and the
// value is the state divided by 2^64.
#ifndef MORVANE_TESTS_UTILS_REFERENCE_STREAM_H
#define MORVANE_TESTS_UTILS_REFERENCE_STREAM_H

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

struct ReferenceStream {
    uint64_t state;
    explicit ReferenceStream(uint32_t seed) : state(((uint64_t)(seed & 0x7fffffffu) << 33) ^ 0x2bc6ffff8cfe166dULL) {}
    double next() {
        state = (uint64_t)((unsigned __int128)state * 0x27bb2ee687b0b0fdULL + 3037000493ULL);
        return (double)((long double)state / 18446744073709551616.0L);
    }
    // floor(n * u)
    int index(int n) { return (int)std::floor(n * next()); }
    // u redrawn while 0
    double positive() {
        double u;
        do
            u = next();
        while (u == 0);
        return u;
    }
};

// The line of per-thread seeds printed at debug verbosity for a seed, an MPI rank and a
// processor count.
inline std::string seed_list_line(int seed, int rank, int processors) {
    std::ostringstream line;
    line << "- Random seeds used:";
    for (int j = 0; j < 2 * processors; j++)
        line << " " << (int64_t)seed + j + 1000 * rank + 1;
    line << "\n";
    return line.str();
}

#endif
