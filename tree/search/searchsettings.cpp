/*
 * Copies five search settings out of the parameter record; out_prefix is copied as a pointer, so
 * its text must outlive them.
 */
#include "tree/search/searchsettings.h"

#include "utils/params.h"

SearchSettings SearchSettings::fromParams(const Params &params) {
    SearchSettings s;
    s.is_rooted = params.is_rooted;
    s.max_pop_size = params.max_pop_size;
    s.popSize = params.popSize;
    s.num_top_init_trees = params.num_top_init_trees;
    s.out_prefix = params.out_prefix;
    return s;
}
