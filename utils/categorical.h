// Draws of one category from a list of probabilities, by one uniform draw against the running
// sum of the probabilities.
#ifndef MORVANE_UTILS_CATEGORICAL_H
#define MORVANE_UTILS_CATEGORICAL_H

#include "utils/random.h"

// The first index whose running sum of prob[0 .. n - 1] exceeds a uniform draw, or n - 1
// when none does (probabilities that add up to less than one). Draws from rstream, or from
// the global stream when it is null.
int random_int_multinomial(int n, const double *prob, GeneratorStream *rstream = nullptr);

// As above, with category `first` tried first: returned when its probability alone exceeds
// the draw; otherwise the other categories are added in index order, and `first` is the
// answer when no sum exceeds the draw.
int random_int_multinomial(int n, const double *prob, int first, GeneratorStream *rstream = nullptr);

#endif
