// Ascertainment-bias correction: which patterns the data cannot show because they were
// filtered to variable or informative sites (Alignment::getUnobservedConstPatterns).
#ifndef MORVANE_ALIGNMENT_ASCERTAINMENT_H
#define MORVANE_ALIGNMENT_ASCERTAINMENT_H

#include <vector>

#include "utils/tools.h"

// The correction named by a model-string suffix.
enum ASCType {
    ASC_NONE = 0,                // no correction
    ASC_VARIANT = 1,             // "+ASC": constant patterns are unobservable
    ASC_VARIANT_MISSING = 2,     // "+ASC_MIS": the same, with each pattern's missing data
    ASC_INFORMATIVE = 3,         // "+ASC_INF": parsimony-uninformative patterns
    ASC_INFORMATIVE_MISSING = 4  // informative sites with missing data
};

// Appends every subset of the list (bit k of the subset number selects element k), the empty
// subset first, each in list order. More than 30 elements end the run.
template <class T> void generateSubsets(std::vector<T> &input_set, std::vector<std::vector<T>> &subsets) {
    if (input_set.size() > 30)
        outError("Cannot work with more than 31 states");
    const unsigned int count = 1u << input_set.size();
    for (unsigned int mask = 0; mask < count; mask++) {
        std::vector<T> subset;
        for (size_t k = 0; k < input_set.size(); k++)
            if (mask & (1u << k))
                subset.push_back(input_set[k]);
        subsets.push_back(subset);
    }
}

#endif
