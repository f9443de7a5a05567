// A stand: a species tree with its induced locus trees, the presence-absence matrix, the links
// that map each branch of the species tree onto a branch of every locus tree, and the state of
// stand generation (counters, stopping thresholds, stand-tree output).
#ifndef MORVANE_TERRACE_TERRACE_H
#define MORVANE_TERRACE_TERRACE_H

#include <fstream>
#include <string>
#include <vector>

#include "terrace/presenceabsencematrix.h"
#include "terrace/terracetree.h"

// Links three layers of trees so that the branches open to a taxon can be looked up instead of
// searched for. A stand branch record has one image slot per locus, and a locus record lists the
// stand records mapped onto it. The same class also serves as a pair: a complete locus tree
// holding one induced tree, so its only slot is 0. Generation runs on a linked stand, takes pairs
// from create_Top_Low_Part_Tree_Pairs and then recurses in generateTerraceTrees. The induced
// trees, image slots and pairs must share one locus order.
class Terrace : public TerraceTree {
public:
    Terrace() = default;
    Terrace(const char *tree_file, bool is_rooted, const char *matrix_file);
    Terrace(TerraceTree &tree, PresenceAbsenceMatrix *m);
    explicit Terrace(std::vector<TerraceTree *> trees);
    Terrace(TerraceTree &tree, PresenceAbsenceMatrix *m, std::vector<TerraceTree *> trees);
    ~Terrace() override;

    // Entry i belongs to locus i, the index also used for slot i of a stand record's
    // link_neighbors and for pair i during generation.
    std::vector<TerraceTree *> induced_trees;
    PresenceAbsenceMatrix *matrix = nullptr;
    std::vector<std::string> stand_tree_texts;
    // Raised by extendNewTaxon and lowered by remove_one_taxon; getNextTaxon derives the current
    // branch count from it.
    int taxa_num = 0;
    int part_num = 0;
    int leaves_removed_num = 0;
    Terrace *initial_terrace = nullptr;
    std::vector<std::string> saved_taxa_names;
    unsigned int stand_trees_num = 0;
    // Goes up on every insertion and is taken back when that insertion completes a tree, so a
    // finished tree counts only in stand_trees_num.
    unsigned int intermediate_trees_num = 0;
    unsigned int dead_ends_num = 0;
    std::string stand_trees_file;
    std::ofstream stand_trees_stream;
    bool write_stand_trees = true;
    // Zero means no cap. A positive value limits the trees written, while generation and counting
    // go on.
    int out_trees_limit = 0;
    unsigned int stop_stand_trees = 1000000;
    unsigned int stop_intermediate_trees = 10000000;
    // CPU time, not elapsed time; -1 switches the limit off. The default is 7 days of 86400
    // seconds.
    int stop_cpu_seconds = 604800;

    void init();
    void set_part_trees(std::vector<TerraceTree *> &trees);
    void get_part_trees();
    void unset_part_trees();
    void cleanAllLinkNeighboursAndTaxa(bool clean_induced_part);
    void clearEmptyBranchAndTaxaINFO(Node *node = nullptr, Node *dad = nullptr);

    void linkTrees(bool back_branch_map, bool back_map_lowtop);
    void linkTree(int part, NodeVector &part_taxa, bool back_branch_map, bool back_map_lowtop,
                  Node *node = nullptr, Node *dad = nullptr);
    void linkBranch(int part, TerraceNeighbor *nei, TerraceNeighbor *dad_nei, bool back_branch_map,
                    bool back_map_lowtop);
    void update_map(int part, NodeVector &part_taxa, bool back_branch_map, bool back_map_lowtop, Node *node,
                    Node *dad = nullptr);
    void relinkALL(std::vector<Terrace *> &part_tree_pairs);

    // Generation.
    void create_Top_Low_Part_Tree_Pairs(std::vector<Terrace *> &part_tree_pairs, Terrace *terrace);
    void generateTerraceTrees(Terrace *terrace, std::vector<Terrace *> &part_tree_pairs,
                              std::vector<std::string> &list_taxa_to_insert, int taxon_to_insert,
                              std::vector<std::string> *ordered_taxa_to_insert);
    std::string getNextTaxon(std::vector<Terrace *> &part_tree_pairs, std::vector<std::string> *ordered_taxa,
                             NodeVector &node1_vec, NodeVector &node2_vec);
    void getAllowedBranches(const std::string &taxon_name, std::vector<Terrace *> &part_tree_pairs,
                            NodeVector &node1_vec, NodeVector &node2_vec);
    void extendNewTaxon(const std::string &node_name, Node *node_1_branch, Node *node_2_branch,
                        std::vector<Terrace *> &part_tree_pairs);
    void remove_one_taxon(const std::string &taxon_name, std::vector<Terrace *> &part_tree_pairs);

    // Reports.
    void printInfo(std::ostream &out);
    [[noreturn]] void write_summary_generation();
    // Does not return, so a threshold hit deep in the recursion ends the run without unwinding the
    // insertions made so far.
    [[noreturn]] void write_warning_stop(int type);
    void write_terrace_trees_to_file();
    void renameTaxa();
    // Diagnostics of the links: images of every branch (-1: every locus), back links, all.
    void printMapInfo(int partition = -1);
    void printBackMapInfo();
    void print_ALL_DATA(std::vector<Terrace *> &part_tree_pairs);

    // Query check.
    bool check_two_trees(MTree *query_tree);

private:
    void copy_parent_tree(TerraceTree &tree);
    void map_record(int part, TerraceNeighbor *from, TerraceNeighbor *onto, bool back_branch_map,
                    bool back_map_lowtop);
    void resolve_pending(int part, TerraceNode *start, bool back_branch_map, bool back_map_lowtop);
    void link_leaf_branch(int part, Node *node, Node *dad, bool back_branch_map, bool back_map_lowtop);
};

#endif
