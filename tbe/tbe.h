// Branch support by the transfer bootstrap expectation: for each inner branch of a reference
// tree, one minus its mean transfer index over the bootstrap trees, divided by the size of its
// lighter side minus one.
#ifndef MORVANE_TBE_TBE_H
#define MORVANE_TBE_TBE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tbe/tbetree.h"

// For one bootstrap tree: the counts of taxa below both branches (i) and below the bootstrap
// branch only (c), per reference branch e (rows) and bootstrap branch f (columns), and the
// closest bootstrap branch of every reference branch. Each column is stored whole, one after
// another: the pass over the bootstrap tree, which adds columns, reads and writes them in
// order.
struct TransferMatrices {
    int rows = 0, columns = 0;
    std::vector<uint16_t> i_counts, c_counts;
    std::vector<uint16_t> min_dist, min_dist_boot_edge;
    uint16_t &i(int e, int f) { return i_counts[static_cast<size_t>(f) * rows + e]; }
    uint16_t &c(int e, int f) { return c_counts[static_cast<size_t>(f) * rows + e]; }
};

TransferMatrices reset_matrices(int n, int m, int columns);
void update_all_i_c_post_order_ref_tree(const tbe_tree &ref, const tbe_tree &boot, TransferMatrices &matrices);
void update_all_i_c_post_order_boot_tree(const tbe_tree &ref, const tbe_tree &boot, TransferMatrices &matrices);

// The d taxa to move to turn reference branch e into bootstrap branch f.
std::vector<int> species_to_move(const tbe_edge &e, const tbe_edge &f, int d, int n);

// Compares every bootstrap text with the reference; assigns the supports (and the raw labels)
// and writes the statistics text when `stats` is given.
void tbe(tbe_tree &ref, tbe_tree *raw, const std::vector<std::string> &boot_texts, std::vector<std::string> &table,
         std::string *stats, double cutoff, bool quiet);

// The whole computation on files; raw_file and stat_file may be null. Every output is
// written completely once the computation is done. Returns 0.
int main_tbe(const char *reference_file, const char *boot_file, const char *out_file, const char *raw_file,
             const char *stat_file, int quiet);

#endif
