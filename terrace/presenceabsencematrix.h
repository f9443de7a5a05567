// Taxon-by-locus presence table of the stand generator, its file format, overlap table and the
// choice of the initial tree's locus and of the taxon insertion order.
#ifndef MORVANE_TERRACE_PRESENCEABSENCEMATRIX_H
#define MORVANE_TERRACE_PRESENCEABSENCEMATRIX_H

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "tree/plain/node.h"

class SuperAlignment;
class TerraceTree;
class MTree;

typedef std::vector<int> IntVector;

class PresenceAbsenceMatrix {
public:
    PresenceAbsenceMatrix() = default;

    std::vector<IntVector> pr_ab_matrix;
    std::vector<std::string> taxa_names;
    std::vector<IntVector> overlap_matrix;
    int taxa_num = 0;
    int part_num = 0;
    int special_taxa_num = 0;
    int special_taxa_to_insert = 0;
    double missing_percent = 0.0;

    // Index of the first row named so, or -1.
    int findTaxonID(const std::string &name) const;

    // One locus per partition: present unless the taxon has no sequence in it.
    void get_from_alignment(const SuperAlignment &alignment);

    // Fatal error on a file that cannot be opened or holds a bad table.
    void read_pr_ab_matrix(const char *file_name);
    // Throws the message text of the first defect.
    void read_pr_ab_matrix(std::istream &in);

    // With matrix_only the output is exactly the file format; otherwise with row and column
    // sums for reading.
    void print_pr_ab_matrix(std::ostream &out, bool matrix_only) const;

    // One locus per tree; rows in order of first appearance.
    void get_from_subtrees(std::vector<TerraceTree *> &trees);

    double percent_missing();

    void getPartOverlapComplete();
    void print_overlap_matrix(std::ostream &out) const;

    // Appends the named rows (restricted to the listed loci when given) to the target.
    void getSubPrAbMatrix(const std::vector<std::string> &names, PresenceAbsenceMatrix *target,
                          const IntVector *loci = nullptr) const;
    void getSubPrAbMatrix(const NodeVector &taxa, PresenceAbsenceMatrix *target,
                          const IntVector *loci = nullptr) const;

    void extend_by_new_taxa(const std::string &name, const IntVector &row);
    void remove_taxon(const std::string &name);
    int get2PartOverlap(int i, int j, int cap) const;

    void init() { missing_percent = 0.0; }

    // The initial locus (or -1 with m > 0), the taxa of the initial tree and the others in
    // insertion order. Ends the run when a locus covers every taxon.
    int getINFO_init_tree_taxon_order(std::vector<std::string> &init_taxa,
                                      std::vector<std::string> &list_taxa_to_insert, int m);

    // Locus ordering by taxon overlap, offered beside the insertion order.
    void getPartOverlap(int part, const IntVector &parts, const IntVector &coverage, IntVector &overlaps) const;
    void orderPartByOverlap(IntVector &ordered_parts, const IntVector &coverage);
    void orderPartByOverlap_preceding(int k, IntVector &ordered_parts, const IntVector &group,
                                      const IntVector &coverage);
    void orderPartByOverlap_within(int k, IntVector &ordered_parts, const IntVector &group,
                                   const IntVector &coverage);
    void reordering(std::vector<std::pair<int, int>> &pairs, int begin, int end, const IntVector &coverage,
                    int level);
    // Row and name of each leaf's taxon move to the position of the leaf's id.
    void reorderAccordingToTree(const NodeVector &taxa_nodes);

    // Stable ascending lexicographic order of the taxa's lists.
    static void orderTaxaByCoverage(const IntVector &taxon_ids, const std::vector<IntVector> &lists,
                                    IntVector &ordered);

private:
    void print_trivial_terrace_report(int locus);
};

// Offered for symmetry with the sub-matrix operations; gives an empty matrix.
PresenceAbsenceMatrix *getSubMatrix(PresenceAbsenceMatrix *matrix, const std::vector<std::string> &names,
                                    MTree *tree);

#endif
