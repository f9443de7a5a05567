// Random shuffle that draws from the program's own random streams, so that a run with a
// given seed repeats exactly.
#ifndef MORVANE_UTILS_SHUFFLE_H
#define MORVANE_UTILS_SHUFFLE_H

#include <utility>

#include "utils/random.h"

// Fisher-Yates from the back: element i is swapped with a uniform position in 0 .. i, for
// i = n-1 down to 1. A null stream draws from the global one.
template <class RandomIterator>
void my_random_shuffle(RandomIterator first, RandomIterator last, GeneratorStream *rstream = nullptr) {
    int n = static_cast<int>(last - first);
    for (int i = n - 1; i > 0; i--) {
        int j = random_int(i + 1, rstream);
        std::swap(first[i], first[j]);
    }
}

#endif
