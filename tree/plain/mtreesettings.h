// The settings a plain tree reads while it reads, writes and compares Newick text: the values
// of the program's settings record, taken over once when the tree is made.
#ifndef MORVANE_TREE_MTREESETTINGS_H
#define MORVANE_TREE_MTREESETTINGS_H

class Params;

struct MTreeSettings {
    // The fields keep the names of the program's settings record.
    // Shortest branch length of the run: the digits a written length keeps follow from it.
    double min_branch_length = 0.0;
    // Significant digits of a written branch length (below 1: ten).
    int numeric_precision = -1;
    // Name of the distribution branch lengths are drawn from as a tree is read (null: the
    // lengths of the text).
    const char *branch_distribution = nullptr;
    // Robinson-Foulds distances divided by the internal branches of the two trees.
    bool normalize_tree_dist = false;
    // The two alternative quartet trees of each internal branch, for the discordance report.
    bool print_df1_trees = false;

    static MTreeSettings fromParams(const Params &params);
};

#endif
