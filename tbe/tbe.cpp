// The transfer bootstrap expectation: transfer distances between every pair of branches of the
// reference tree and of a bootstrap tree, counted in two post-order passes, then the supports,
// the raw mean distances and a per-taxon transfer index.
#include "tbe/tbe.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "utils/outputfile.h"

namespace {

[[noreturn]] void fatal(const std::string &message, const char *function) {
    std::fputs(message.c_str(), stderr);
    Generic_Exit(__FILE__, __LINE__, function, 1);
}

std::string format(const char *pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), pattern, value);
    return text;
}

void ref_pass(const tbe_tree &ref, int parent, int x, const tbe_tree &boot, TransferMatrices &m,
              const std::vector<int> &boot_terminals) {
    const tbe_node &node = ref.a_nodes[x];
    const int e = node.br[0];
    if (ref.a_edges[e].right != x)
        fatal("Internal error: the branch above a node does not lead to it. Aborting.\n", "update_i_c_post_order_ref_tree");
    if (node.neighbour_count() == 1) {
        for (int f : boot_terminals) {
            const bool same = boot.a_nodes[boot.a_edges[f].right].name == node.name;
            m.i(e, f) = same ? 1 : 0;
            m.c(e, f) = same ? 0 : 1;
        }
        return;
    }
    for (int f : boot_terminals) {
        m.i(e, f) = 0;
        m.c(e, f) = 1;
    }
    for (int k = 1; k < node.neighbour_count(); k++) {
        const int child = node.neighbours[k], below = node.br[k];
        ref_pass(ref, x, child, boot, m, boot_terminals);
        for (int f : boot_terminals) {
            m.i(e, f) = m.i(e, f) | m.i(below, f);
            m.c(e, f) = m.c(e, f) & m.c(below, f);
        }
    }
    (void)parent;
}

void boot_pass(const tbe_tree &ref, const tbe_tree &boot, int y, TransferMatrices &m) {
    const tbe_node &node = boot.a_nodes[y];
    const int f = node.br[0];
    const int m_ref = static_cast<int>(ref.a_edges.size());
    if (node.neighbour_count() > 1) {
        for (int e = 0; e < m_ref; e++)
            m.i(e, f) = m.c(e, f) = 0;
        for (int k = 1; k < node.neighbour_count(); k++) {
            boot_pass(ref, boot, node.neighbours[k], m);
            const int below = node.br[k];
            for (int e = 0; e < m_ref; e++) {
                m.i(e, f) += m.i(e, below);
                m.c(e, f) += m.c(e, below);
            }
        }
    }
    const uint16_t n = static_cast<uint16_t>(ref.nb_taxa);
    for (int e = 0; e < m_ref; e++) {
        const uint16_t H = static_cast<uint16_t>(m.c(e, f) + ref.a_edges[e].hashtbl1.num_items - m.i(e, f));
        const uint16_t d = H <= n / 2 ? H : static_cast<uint16_t>(n - H);
        if (d < m.min_dist[e]) {
            m.min_dist[e] = d;
            m.min_dist_boot_edge[e] = static_cast<uint16_t>(f);
        }
    }
}

} // namespace

TransferMatrices reset_matrices(int n, int m, int columns) {
    TransferMatrices matrices;
    matrices.columns = columns;
    matrices.i_counts.assign(static_cast<size_t>(m) * columns, 0);
    matrices.c_counts.assign(static_cast<size_t>(m) * columns, 0);
    matrices.min_dist.assign(m, static_cast<uint16_t>(n));
    matrices.min_dist_boot_edge.assign(m, 0);
    return matrices;
}

void update_all_i_c_post_order_ref_tree(const tbe_tree &ref, const tbe_tree &boot, TransferMatrices &matrices) {
    std::vector<int> terminals;
    for (const tbe_edge &f : boot.a_edges)
        if (boot.a_nodes[f.right].neighbour_count() == 1)
            terminals.push_back(f.id);
    const tbe_node &top = ref.a_nodes[ref.root];
    for (int k = 0; k < top.neighbour_count(); k++)
        ref_pass(ref, ref.root, top.neighbours[k], boot, matrices, terminals);
}

void update_all_i_c_post_order_boot_tree(const tbe_tree &ref, const tbe_tree &boot, TransferMatrices &matrices) {
    const tbe_node &top = boot.a_nodes[boot.root];
    for (int k = 0; k < top.neighbour_count(); k++)
        boot_pass(ref, boot, top.neighbours[k], matrices);
    for (const tbe_edge &e : ref.a_edges)
        if (ref.a_nodes[e.right].neighbour_count() == 1 && matrices.min_dist[e.id] != 0)
            fatal("Internal error: a terminal branch of the reference tree has no match. Aborting.\n",
                  "update_all_i_c_post_order_boot_tree");
}

std::vector<int> species_to_move(const tbe_edge &e, const tbe_edge &f, int d, int n) {
    std::vector<int> differing, agreeing;
    for (int k = 0; k < n; k++)
        (lookup_id(e.hashtbl1, k) != lookup_id(f.hashtbl1, k) ? differing : agreeing).push_back(k);
    std::vector<int> &moved = differing.size() < agreeing.size() ? differing : agreeing;
    if (static_cast<int>(moved.size()) != d) {
        std::fprintf(stderr, "Length of moved species array (%d) is not equal to the minimum distance found (%d)\n",
                     static_cast<int>(moved.size()), d);
        Generic_Exit(__FILE__, __LINE__, "species_to_move", 1);
    }
    return moved;
}

void tbe(tbe_tree &ref, tbe_tree *raw, const std::vector<std::string> &boot_texts, std::vector<std::string> &table,
         std::string *stats, double cutoff, bool quiet) {
    const int n = ref.nb_taxa, m = static_cast<int>(ref.a_edges.size());
    const int depth_threshold = static_cast<int>(std::ceil(1.0 / cutoff + 1.0));
    std::vector<double> total(m, 0.0), taxon_index_sum(table.size(), 0.0);
    int compared = 0, skipped = 0;
    for (size_t t = 0; t < boot_texts.size(); t++) {
        if (!quiet)
            std::fprintf(stderr, "New bootstrap tree : %d\n", static_cast<int>(t));
        std::unique_ptr<tbe_tree> boot = complete_parse_nh(boot_texts[t], table);
        if (!boot) {
            std::fprintf(stderr, "Not a correct NH tree (%d). Skipping.\n%s\n", static_cast<int>(t), boot_texts[t].c_str());
            skipped++;
            continue;
        }
        if (boot->nb_taxa != n || static_cast<int>(boot->taxon_names.size()) != n) {
            std::fputs("This tree doesn't have the same number of taxa as the reference tree. Skipping.\n", stderr);
            skipped++;
            continue;
        }
        TransferMatrices matrices = reset_matrices(n, m, 2 * n - 2);
        update_all_i_c_post_order_ref_tree(ref, *boot, matrices);
        update_all_i_c_post_order_boot_tree(ref, *boot, matrices);
        std::vector<int> moves(table.size(), 0);
        int close_branch_count = 0;
        for (const tbe_edge &e : ref.a_edges) {
            if (ref.a_nodes[e.right].neighbour_count() == 1)
                continue;
            const int p = e.topo_depth, d = matrices.min_dist[e.id];
            const double norm = static_cast<double>(d) / (p - 1);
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
    if (compared == 0)
        return;
    if (stats)
        *stats += "EdgeId\tDepth\tMeanMinDist\n";
    for (tbe_edge &e : ref.a_edges) {
        if (ref.a_nodes[e.right].neighbour_count() == 1)
            continue;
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
        tbe_node &right = ref.a_nodes[e.right];
        right.has_name = true;
        right.name = format("%.6f", support);
        e.support = support;
        if (raw) {
            char label[128];
            std::snprintf(label, sizeof(label), "%d|%.6f|%d", e.id, mean, p);
            tbe_node &copy = raw->a_nodes[raw->a_edges[e.id].right];
            copy.has_name = true;
            copy.name = label;
        }
    }
    if (stats) {
        *stats += "Taxon\ttIndex\n";
        for (size_t k = 0; k < table.size(); k++)
            *stats += table[k] + "\t" + format("%f", 100.0 * taxon_index_sum[k] / compared) + "\n";
    }
}

int main_tbe(const char *reference_file, const char *boot_file, const char *out_file, const char *raw_file,
             const char *stat_file, int quiet) {
    std::FILE *in = std::fopen(reference_file, "r");
    if (!in) {
        std::fprintf(stderr, "File %s not found or impossible to access media. Aborting.\n", reference_file);
        Generic_Exit(__FILE__, __LINE__, "main_tbe", 1);
    }
    const long size = tell_size_of_one_tree(reference_file);
    if (3 * size > 10000000) {
        std::fprintf(stderr, "Tree filesize for %s bigger than %d bytes: are you sure it's a valid NH tree? Aborting.\n",
                     reference_file, 3333333);
        Generic_Exit(__FILE__, __LINE__, "main_tbe", 1);
    }
    std::string text;
    if (!copy_nh_stream_into_str(in, text)) {
        std::fputs("Unexpected EOF while parsing the reference tree! Aborting.\n", stderr);
        Generic_Exit(__FILE__, __LINE__, "main_tbe", 1);
    }
    std::fclose(in);
    std::vector<std::string> table;
    std::unique_ptr<tbe_tree> ref = complete_parse_nh(text, table);
    if (!ref) // nothing to measure against
        Generic_Exit(__FILE__, __LINE__, "main_tbe", 1);
    std::unique_ptr<tbe_tree> raw;
    if (raw_file) {
        std::vector<std::string> same_table = table;
        raw = complete_parse_nh(text, same_table);
    }
    in = std::fopen(boot_file, "r");
    if (!in) {
        std::fprintf(stderr, "File %s not found or impossible to access media. Aborting.\n", boot_file);
        Generic_Exit(__FILE__, __LINE__, "main_tbe", 1);
    }
    if (tell_size_of_one_tree(boot_file) > 3 * size) {
        std::fputs("error: size of one alternate tree bigger than three times the size of the ref tree! Aborting.\n",
                   stderr);
        Generic_Exit(__FILE__, __LINE__, "main_tbe", 1);
    }
    std::vector<std::string> boot_texts;
    while (copy_nh_stream_into_str(in, text))
        boot_texts.push_back(text);
    std::fclose(in);
    if (!quiet)
        std::fprintf(stderr, "Num trees: %d\n", static_cast<int>(boot_texts.size()));
    std::string stats;
    tbe(*ref, raw.get(), boot_texts, table, stat_file ? &stats : nullptr, 0.3, quiet);
    std::string tree_text, raw_text;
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
