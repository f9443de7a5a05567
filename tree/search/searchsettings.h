// The settings the tree search reads, taken once from the program's settings record where
// the pipeline builds the search tree and shared with the pools the search keeps.
#ifndef MORVANE_TREE_SEARCHSETTINGS_H
#define MORVANE_TREE_SEARCHSETTINGS_H

class Params;

struct SearchSettings {
    // The fields keep the names of the program's settings record.
    // Trees of the pool are read as rooted trees.
    bool is_rooted = false;
    // Capacity of a pool made without one of its own (-poplim).
    int max_pop_size = 1;
    // Parent trees handed out per refill (--nbest).
    int popSize = 1;
    // Pool trees a checkpoint keeps (--ntop); the search lowers it as it learns how many
    // start trees it climbs, and keeps this copy in step with the program's record.
    int num_top_init_trees = 1;
    // Prefix of the pool's tree files.
    const char *out_prefix = nullptr;

    static SearchSettings fromParams(const Params &params);
};

#endif
