// The light tree records of the transfer bootstrap, their Newick reader and writer. Nodes and
// branches are numbered depth first, left to right: the top node is 0 and the branch above
// node k has id k - 1. Every node except the top node has its parent in slot 0.
#ifndef MORVANE_TBE_TBETREE_H
#define MORVANE_TBE_TBETREE_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tbe/tbebitset.h"

struct tbe_node {
    bool has_name = false;
    std::string name;
    int id = 0;
    std::vector<int> neighbours; // node ids
    std::vector<int> br;         // branch ids, entry k joins to neighbours[k]
    int neighbour_count() const { return static_cast<int>(neighbours.size()); }
};

struct tbe_edge {
    int id = 0;
    int left = 0;  // parent node
    int right = 0; // child node
    double brlen = 1e-8;
    double support = 0.0;
    id_hash_table hashtbl1; // taxa on the right (child) side
    bool zero_length = false;
    bool has_support = false;
    int topo_depth = 0; // taxa on the lighter side
};

struct tbe_tree {
    std::vector<tbe_node> a_nodes;
    std::vector<tbe_edge> a_edges;
    int root = 0;
    int nb_taxa = 0;
    std::vector<std::string> taxon_names; // leaf names in text order
    bool is_leaf(int node) const { return a_nodes[node].neighbour_count() == 1 && node != root; }
};

// Non-white-space characters before the first ';' (or the end) plus one; 1 when the file
// cannot be opened.
long tell_size_of_one_tree(const char *file_name);
// The next tree of the file without white space; true when a ';' ended it.
bool copy_nh_stream_into_str(std::FILE *in, std::string &text);
// The tree of the text, or null when it is not a tree. The first tree read fills the shared
// table; later trees take their taxon ids from it.
std::unique_ptr<tbe_tree> complete_parse_nh(const std::string &text, std::vector<std::string> &taxname_lookup_table);
// The structure with names and lengths, or null.
std::unique_ptr<tbe_tree> parse_nh_string(const std::string &text);
// One Newick line: names, "%f" lengths, no top label.
void write_nh_tree(const tbe_tree &tree, std::string &out);

#endif
