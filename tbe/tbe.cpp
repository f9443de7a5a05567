// The transfer bootstrap expectation: transfer distances between every pair of branches of the
// reference tree and of a bootstrap tree, counted in two post-order passes, then the supports,
// the raw mean distances and a per-taxon transfer index.
#include "tbe/tbe.h"
#include "utils/inputfiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <unordered_map>

#include "utils/outputfile.h"
#include "utils/textposition.h"

namespace {

// Derives the support of each inner reference branch from its transfer distance to the nearest
// branch of each bootstrap tree that can be compared. main_tbe reads the files and hands the
// parsed reference and the bootstrap texts to tbe, which parses and compares those texts one at a
// time. For each tree the pass over the reference must run first, since it fills the terminal
// columns that boot_pass then sums upward. The trees share one TransferMatrices, with reference
// branch ids as rows and bootstrap branch ids as columns. The minima feed the supports, and
// species_to_move turns them into the taxa behind the per-taxon index.
[[noreturn]] void fatal(const std::string &message, const char *function) {
    Generic_Exit(__FILE__, __LINE__, function, message);
}

// The pattern must hold exactly one conversion, for a double; a result longer than 63 characters
// is cut to fit.
std::string format(const char *pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), pattern, value);
    return text;
}

// Every node but the root hangs from the branch recorded first on it.
void check_parent_branches(const tbe_tree &ref) {
    for (size_t x = 0; x < ref.a_nodes.size(); x++) {
        // The root has no branch above it, so its br[0] leads down to its first child and would
        // fail the test below.
        if (static_cast<int>(x) == ref.root || ref.a_nodes[x].br.empty())
            continue;
        // The climb in update_all_i_c_post_order_ref_tree follows br[0] towards the root, so a
        // wrong branch here would mark the wrong rows.
        if (ref.a_edges[ref.a_nodes[x].br[0]].right != static_cast<int>(x))
            fatal("Internal error: the branch above a node does not lead to it. Aborting.\n",
                  "update_i_c_post_order_ref_tree");
    }
}

// The closest bootstrap branch so far of every reference branch, from column f.
void update_minima(TransferMatrices &m, int f, const uint16_t *fi, const uint16_t *fc,
                   const std::vector<uint16_t> &right_sizes, uint16_t n) {
    for (size_t e = 0; e < right_sizes.size(); e++) {
        // H counts the taxa that lie below exactly one of the two branches: fc of them only below
        // f, and right_sizes - fi only below e. With 4 taxa below e, 5 below f and 3 shared, fc is
        // 2 and H is 2 + 4 - 3 = 3.
        const uint16_t H = static_cast<uint16_t>(fc[e] + right_sizes[e] - fi[e]);
        // A branch splits the taxa in two without saying which side is below, so matching e with
        // the other side of f is just as good and costs n - H. For n = 10, H = 8 becomes a
        // distance of 2.
        const uint16_t d = H <= n / 2 ? H : static_cast<uint16_t>(n - H);
        // The strict comparison keeps the first branch met among equally close ones, so the order
        // of the post-order pass decides which branch is recorded.
        if (d < m.min_dist[e]) {
            m.min_dist[e] = d;
            m.min_dist_boot_edge[e] = static_cast<uint16_t>(f);
        }
    }
}

// Fills the column of the branch above y from the columns of its children and updates the minima
// with it. The columns of the terminal branches must already hold this bootstrap tree's values.
void boot_pass(const tbe_tree &boot, int y, TransferMatrices &m, const std::vector<uint16_t> &right_sizes,
               uint16_t n) {
    const tbe_node &node = boot.a_nodes[y];
    const int f = node.br[0];
    const size_t rows = static_cast<size_t>(m.rows);
    // A column is a run of `rows` counts starting at f * rows: with 10 rows, branch 3 owns entries
    // 30 to 39.
    uint16_t *fi = &m.i_counts[static_cast<size_t>(f) * rows], *fc = &m.c_counts[static_cast<size_t>(f) * rows];
    // Slot 0 of a node below the root is its parent, so the children are slots 1 to nchild, and a
    // leaf has nchild = 0.
    const int nchild = node.neighbour_count() - 1;
    for (int k = 1; k <= nchild; k++)
        boot_pass(boot, node.neighbours[k], m, right_sizes, n);
    auto column = [&](std::vector<uint16_t> &counts, int k) { return &counts[static_cast<size_t>(node.br[k]) * rows]; };
    if (nchild == 2) {
        // an inner branch's column is the sum of the columns below it; with two below, the
        // minima are updated in the same sweep
        const uint16_t *i1 = column(m.i_counts, 1), *i2 = column(m.i_counts, 2);
        const uint16_t *c1 = column(m.c_counts, 1), *c2 = column(m.c_counts, 2);
        for (size_t e = 0; e < rows; e++) {
            // Adding is enough because the children's taxa are disjoint: a taxon below f is below
            // exactly one of them.
            const uint16_t i = static_cast<uint16_t>(i1[e] + i2[e]), c = static_cast<uint16_t>(c1[e] + c2[e]);
            fi[e] = i;
            fc[e] = c;
            const uint16_t H = static_cast<uint16_t>(c + right_sizes[e] - i);
            const uint16_t d = H <= n / 2 ? H : static_cast<uint16_t>(n - H);
            if (d < m.min_dist[e]) {
                m.min_dist[e] = d;
                m.min_dist_boot_edge[e] = static_cast<uint16_t>(f);
            }
        }
        return;
    }
    for (int k = 1; k <= nchild; k++) {
        const uint16_t *bi = column(m.i_counts, k), *bc = column(m.c_counts, k);
        // The first child overwrites the column instead of adding to it, because the column still
        // holds the counts of the tree compared before.
        if (k == 1) {
            std::copy(bi, bi + rows, fi);
            std::copy(bc, bc + rows, fc);
            continue;
        }
        for (size_t e = 0; e < rows; e++) {
            fi[e] = static_cast<uint16_t>(fi[e] + bi[e]);
            fc[e] = static_cast<uint16_t>(fc[e] + bc[e]);
        }
    }
    // A leaf reaches this point with both loops empty, so its column is used just as the reference
    // pass left it.
    update_minima(m, f, fi, fc, right_sizes, n);
}

} // namespace

TransferMatrices reset_matrices(int n, int m, int columns) {
    TransferMatrices matrices;
    matrices.rows = m;
    matrices.columns = columns;
    // The cast widens the product before it is formed: 40000 rows by 60000 columns would overflow
    // an int.
    matrices.i_counts.assign(static_cast<size_t>(m) * columns, 0);
    matrices.c_counts.assign(static_cast<size_t>(m) * columns, 0);
    // A transfer distance is at most n / 2, so starting at n makes the first column visited
    // replace the entry.
    matrices.min_dist.assign(m, static_cast<uint16_t>(n));
    matrices.min_dist_boot_edge.assign(m, 0);
    return matrices;
}

// The taxon id of a leaf's branch: the one member of the set below it, or -1.
int leaf_taxon(const tbe_edge &edge) {
    // Bit b of word w stands for id 64 * w + b, so bit 5 of word 1 gives 69. The test for a
    // nonzero word is needed because __builtin_ctzll is undefined for zero.
    const std::vector<uint64_t> &words = edge.hashtbl1.words;
    for (size_t w = 0; w < words.size(); w++)
        if (words[w])
            return static_cast<int>(w * 64) + __builtin_ctzll(words[w]);
    return -1;
}

// The column of a terminal bootstrap branch: its taxon lies below exactly the reference
// branches on the path from the reference leaf of that taxon up to the root. Both trees take
// their taxon ids from the same name table, so a taxon is found by its id.
void update_all_i_c_post_order_ref_tree(const tbe_tree &ref, const tbe_tree &boot, TransferMatrices &matrices) {
    check_parent_branches(ref);
    // Indexed by taxon id, each entry lists the reference leaves that carry the id; ids without a
    // leaf keep an empty list.
    std::vector<std::vector<int>> leaves;
    for (size_t x = 0; x < ref.a_nodes.size(); x++)
        if (static_cast<int>(x) != ref.root && ref.a_nodes[x].neighbour_count() == 1) {
            const int id = leaf_taxon(ref.a_edges[ref.a_nodes[x].br[0]]);
            if (id < 0)
                continue;
            if (static_cast<size_t>(id) >= leaves.size())
                leaves.resize(id + 1);
            leaves[id].push_back(static_cast<int>(x));
        }
    const size_t rows = static_cast<size_t>(matrices.rows);
    for (const tbe_edge &f : boot.a_edges) {
        if (boot.a_nodes[f.right].neighbour_count() != 1)
            continue;
        uint16_t *fi = &matrices.i_counts[static_cast<size_t>(f.id) * rows];
        uint16_t *fc = &matrices.c_counts[static_cast<size_t>(f.id) * rows];
        // The column starts as if the taxon lay below no reference branch, i = 0 and c = 1, and
        // the climb below flips the rows on the path. In each row i + c stays equal to the number
        // of taxa below f, here 1, and the sums in boot_pass preserve that.
        std::fill(fi, fi + rows, uint16_t(0));
        std::fill(fc, fc + rows, uint16_t(1));
        const int id = leaf_taxon(f);
        if (id < 0 || static_cast<size_t>(id) >= leaves.size())
            continue;
        // The climb goes from the leaf through the parent branches until the root; the bound on
        // steps ends it even if the links formed a cycle.
        for (int x : leaves[id])
            for (size_t steps = 0; x != ref.root && steps < ref.a_edges.size(); steps++) {
                const int e = ref.a_nodes[x].br[0];
                fi[e] = 1;
                fc[e] = 0;
                x = ref.a_edges[e].left;
            }
    }
}

void update_all_i_c_post_order_boot_tree(const tbe_tree &ref, const tbe_tree &boot, TransferMatrices &matrices) {
    // The sizes are copied into a flat array of 16-bit values so that the inner loops read them in
    // row order beside the counts.
    std::vector<uint16_t> right_sizes(ref.a_edges.size());
    for (size_t e = 0; e < ref.a_edges.size(); e++)
        right_sizes[e] = static_cast<uint16_t>(ref.a_edges[e].hashtbl1.num_items);
    const uint16_t n = static_cast<uint16_t>(ref.nb_taxa);
    // The root has no parent slot, so its children start at slot 0, and as no branch lies above
    // it, it has no column of its own.
    const tbe_node &top = boot.a_nodes[boot.root];
    for (int k = 0; k < top.neighbour_count(); k++)
        boot_pass(boot, top.neighbours[k], matrices, right_sizes, n);
    // Both trees hold the same taxa, so each terminal reference branch has a terminal bootstrap
    // branch with the same single taxon and a distance of 0. Anything else means that the counts
    // are wrong.
    for (const tbe_edge &e : ref.a_edges)
        if (ref.a_nodes[e.right].neighbour_count() == 1 && matrices.min_dist[e.id] != 0)
            fatal("Internal error: a terminal branch of the reference tree has no match. Aborting.\n",
                  "update_all_i_c_post_order_boot_tree");
}

std::vector<int> species_to_move(const tbe_edge &e, const tbe_edge &f, int d, int n) {
    const int narrower = std::min(e.hashtbl1.width, f.hashtbl1.width);
    // Ids from 0 to n - 1 are read from both sets below, so each set must be at least n wide.
    if (n > narrower) {
        fatal("Error in lookup_id: taxon ID " + std::to_string(narrower) + " is out of range. Aborting.",
              "species_to_move");
    }
    // the taxa on which the two sides differ, or those on which they agree, whichever are fewer
    const std::vector<uint64_t> &a = e.hashtbl1.words, &b = f.hashtbl1.words;
    const int nwords = (n + 63) / 64;
    int differing = 0;
    for (int w = 0; w < nwords; w++) {
        uint64_t x = a[w] ^ b[w];
        // Bits past the last taxon must not be counted. When n is a multiple of 64 the last word
        // is full, and the mask would come out as 0 and wipe it, hence the test on n % 64.
        if (w == nwords - 1 && n % 64)
            x &= (uint64_t(1) << (n % 64)) - 1;
        differing += __builtin_popcountll(x);
    }
    // With n = 10 and 8 differing taxa, the 2 on which the sides agree are taken. In a tie the
    // agreeing ones are taken, and the count is the same either way.
    const bool take_differing = differing < n - differing;
    std::vector<int> moved;
    moved.reserve(take_differing ? differing : n - differing);
    for (int k = 0; k < n; k++) {
        const bool differs = ((a[k / 64] ^ b[k / 64]) >> (k % 64)) & 1;
        if (differs == take_differing)
            moved.push_back(k);
    }
    // d comes from the counts in the matrices and the list from the bit sets, so this compares two
    // independent computations of one distance.
    if (static_cast<int>(moved.size()) != d) {
        fatal("Length of moved species array (" + std::to_string(moved.size()) +
                  ") is not equal to the minimum distance found (" + std::to_string(d) + ")",
              "species_to_move");
    }
    return moved;
}

void tbe(tbe_tree &ref, tbe_tree *raw, const std::vector<std::string> &boot_texts, std::vector<std::string> &table,
         std::string *stats, double cutoff, bool quiet) {
    const int n = ref.nb_taxa, m = static_cast<int>(ref.a_edges.size());
    // For a cutoff of 0.3 this is ceil(4.33) = 5, the smallest depth at which moving one taxon
    // stays within the cutoff: 1 / (5 - 1) = 0.25 passes, while 1 / (4 - 1) = 0.33 does not.
    const int depth_threshold = static_cast<int>(std::ceil(1.0 / cutoff + 1.0));
    std::vector<double> total(m, 0.0), taxon_index_sum(table.size(), 0.0);
    int compared = 0, skipped = 0;
    // In a tree of n leaves whose inner nodes have at least two children there are at most 2n - 2
    // branches, so these columns suffice for each bootstrap tree that passes the checks below.
    TransferMatrices matrices = reset_matrices(n, m, 2 * n - 2);
    for (size_t t = 0; t < boot_texts.size(); t++) {
        if (!quiet)
            std::fprintf(stderr, "New bootstrap tree : %d\n", static_cast<int>(t));
        // The filled table fixes the taxon ids, so both trees number their taxa alike. A taxon
        // that is not in the table ends the run inside this call, whereas a malformed text only
        // gives null and is skipped.
        std::unique_ptr<tbe_tree> boot = complete_parse_nh(boot_texts[t], table);
        if (!boot) {
            std::fprintf(stderr, "Not a correct NH tree (%d). Skipping.\n%s\n", static_cast<int>(t), boot_texts[t].c_str());
            skipped++;
            continue;
        }
        // nb_taxa comes from the commas in the text and taxon_names from the leaves read, so both
        // must equal n.
        if (boot->nb_taxa != n || static_cast<int>(boot->taxon_names.size()) != n) {
            std::fputs("This tree doesn't have the same number of taxa as the reference tree. Skipping.\n", stderr);
            skipped++;
            continue;
        }
        // the passes write every column before they read it: only the minima start afresh
        matrices.min_dist.assign(m, static_cast<uint16_t>(n));
        matrices.min_dist_boot_edge.assign(m, 0);
        // The order of these two calls matters: the second reads the terminal columns that the
        // first writes.
        update_all_i_c_post_order_ref_tree(ref, *boot, matrices);
        update_all_i_c_post_order_boot_tree(ref, *boot, matrices);
        std::vector<int> moves(table.size(), 0);
        int close_branch_count = 0;
        for (const tbe_edge &e : ref.a_edges) {
            if (ref.a_nodes[e.right].neighbour_count() == 1)
                continue;
            const int p = e.topo_depth, d = matrices.min_dist[e.id];
            const double norm = static_cast<double>(d) / (p - 1);
            // This runs before the depth and cutoff tests, so the size check in species_to_move
            // covers shallow and distant branches too.
            std::vector<int> moved = species_to_move(e, boot->a_edges[matrices.min_dist_boot_edge[e.id]], d, n);
            if (norm <= cutoff && p >= depth_threshold) {
                for (int k : moved)
                    moves[k]++;
                close_branch_count++;
            }
        }
        for (int e = 0; e < m; e++)
            total[e] += matrices.min_dist[e];
        // a tree without a close branch says nothing about which taxa move
        if (close_branch_count > 0)
            for (size_t k = 0; k < table.size(); k++)
                taxon_index_sum[k] += static_cast<double>(moves[k]) / close_branch_count;
        compared++;
    }
    if (skipped > 0)
        std::fprintf(stderr, "Skipped trees: %d\n", skipped);
    // With nothing compared there is no mean to form, so the labels stay as read and the
    // statistics stay empty.
    if (compared == 0)
        return;
    if (stats)
        *stats += "EdgeId\tDepth\tMeanMinDist\n";
    for (tbe_edge &e : ref.a_edges) {
        if (ref.a_nodes[e.right].neighbour_count() == 1)
            continue;
        // Skipped trees are left out of the mean. Distances 0, 1 and 2 over three trees give a
        // mean of 1, and at depth 5 a support of 1 - 1 / 4 = 0.75.
        const double mean = total[e.id] / compared;
        const int p = e.topo_depth;
        if (stats) {
            char line[128];
            std::snprintf(line, sizeof(line), "%d\t%d\t%f\n", e.id, p, mean);
            *stats += line;
        }
        if (p <= 1) // no lighter side to move taxa across: the label stays as read
            continue;
        const double support = 1.0 - mean / (p - 1);
        // A branch's label is the name of the node below it, which is where write_nh_tree looks
        // for it.
        tbe_node &right = ref.a_nodes[e.right];
        right.has_name = true;
        right.name = format("%.6f", support);
        e.support = support;
        if (raw) {
            char label[128];
            std::snprintf(label, sizeof(label), "%d|%.6f|%d", e.id, mean, p);
            // The raw tree was parsed from the same text as the reference, so equal branch ids
            // mean the same branch.
            tbe_node &copy = raw->a_nodes[raw->a_edges[e.id].right];
            copy.has_name = true;
            copy.name = label;
        }
    }
    if (stats) {
        *stats += "Taxon\ttIndex\n";
        // The index is a percentage averaged over the compared trees, including those without a
        // close branch. A taxon moved for 2 of 8 close branches in one tree and for none in a
        // second gets 100 * 0.25 / 2 = 12.5.
        for (size_t k = 0; k < table.size(); k++)
            *stats += table[k] + "\t" + format("%f", 100.0 * taxon_index_sum[k] / compared) + "\n";
    }
}

int main_tbe(const char *reference_file, const char *boot_file, const char *out_file, const char *raw_file,
             const char *stat_file, int quiet) {
    std::FILE *in = open_input_cfile(reference_file);
    if (!in) {
        fatal(std::string("File ") + reference_file + " not found or impossible to access media. Aborting.",
              "main_tbe");
    }
    // the tree readers take characters one by one and would stop at a NUL byte unseen
    for (const char *file : {reference_file, boot_file}) {
        const std::string nul = nul_byte_in_file(file);
        if (!nul.empty())
            fatal(nul, "main_tbe");
    }
    const long size = tell_size_of_one_tree(reference_file);
    // A bootstrap tree may be three times as long as the reference, and the reader stops the run
    // at about ten million characters, so the reference is held to a third of that.
    if (3 * size > 10000000) {
        fatal(std::string("Tree filesize for ") + reference_file +
                  " bigger than 3333333 bytes: are you sure it's a valid NH tree? Aborting.",
              "main_tbe");
    }
    std::string text;
    if (!copy_nh_stream_into_str(in, text)) {
        fatal("Unexpected EOF while parsing the reference tree! Aborting.", "main_tbe");
    }
    std::fclose(in);
    std::vector<std::string> table;
    std::unique_ptr<tbe_tree> ref = complete_parse_nh(text, table);
    if (!ref) // nothing to measure against
        fatal(std::string("The reference tree in ") + reference_file + " is not a syntactically correct NH tree.",
              "main_tbe");
    std::unique_ptr<tbe_tree> raw;
    if (raw_file) {
        // The copy has the same entries as the table, so the second parse gives the same taxon
        // ids.
        std::vector<std::string> same_table = table;
        raw = complete_parse_nh(text, same_table);
    }
    in = open_input_cfile(boot_file);
    if (!in) {
        fatal(std::string("File ") + boot_file + " not found or impossible to access media. Aborting.", "main_tbe");
    }
    // Only the first bootstrap tree is measured, since the count stops at the first semicolon.
    if (tell_size_of_one_tree(boot_file) > 3 * size) {
        fatal("error: size of one alternate tree bigger than three times the size of the ref tree! Aborting.",
              "main_tbe");
    }
    std::vector<std::string> boot_texts;
    // A last piece of text without a closing semicolon makes the call return false, so it is not
    // kept as a tree.
    while (copy_nh_stream_into_str(in, text))
        boot_texts.push_back(text);
    std::fclose(in);
    if (!quiet)
        std::fprintf(stderr, "Num trees: %d\n", static_cast<int>(boot_texts.size()));
    std::string stats;
    tbe(*ref, raw.get(), boot_texts, table, stat_file ? &stats : nullptr, 0.3, quiet);
    std::string tree_text, raw_text;
    // The trees are turned to text after tbe has put the supports into the node names.
    write_nh_tree(*ref, tree_text);
    if (raw)
        write_nh_tree(*raw, raw_text);
    if (stat_file)
        write_output_file(stat_file, [&](std::ostream &out) { out << stats; });
    write_output_file(out_file, [&](std::ostream &out) { out << tree_text; });
    if (raw_file)
        write_output_file(raw_file, [&](std::ostream &out) { out << raw_text; });
    return 0;
}
