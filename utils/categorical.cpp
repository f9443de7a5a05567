/*
 * Turns one uniform draw into a category index by adding probabilities until the running sum
 * passes the draw.
 */
#include "utils/categorical.h"

#include "utils/tools.h"

int random_int_multinomial(int n, const double *prob, GeneratorStream *rstream) {
    ASSERT(n > 0);
    const double draw = random_double(rstream);
    double sum = 0.0;
    for (int k = 0; k < n; k++) {
        sum += prob[k];
        if (sum > draw)
            return k;
    }
    return n - 1;
}

int random_int_multinomial(int n, const double *prob, int first, GeneratorStream *rstream) {
    ASSERT(first >= 0 && first < n);
    const double draw = random_double(rstream);
    double sum = prob[first];
    if (sum > draw)
        return first;
    for (int k = 0; k < n; k++) {
        if (k == first)
            continue;
        // With prob {0.2, 0.5, 0.3}, first 1 and draw 0.6, the sums are 0.5 and 0.7, giving 0.
        sum += prob[k];
        if (sum > draw)
            return k;
    }
    return first;
}
