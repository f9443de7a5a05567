// Stand generation (Tavrin) against the terrace library on one species tree and matrix whose
// terrace holds 10^5 to 10^6 trees: the time per tree of each, both writing every tree.
// Usage: terrace_bench
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "terrace/terrace.h"
#include "terracount/lib/parser.h"
#include "terracount/lib/terrace.h"

namespace {

// A caterpillar on t0 .. t(n-1) and three loci: t0 and every third taxon.
struct Input {
    std::string newick;
    std::string matrix;
};

// For n = 5 the subtree text grows from t2 to (t2,t3) to ((t2,t3),t4), and the tree becomes
// (t0,t1,((t2,t3),t4));. The loop starts at 3 because t0, t1 and t2 are placed by hand.
Input make_input(int n) {
    std::string rest = "t2";
    for (int i = 3; i < n; i++)
        rest = "(" + rest + ",t" + std::to_string(i) + ")";
    std::string newick = "(t0,t1," + rest + ");";
    std::ostringstream matrix;
    matrix << n << " 3\n";
    // Row t0 is 1 1 1, so one taxon is present at every locus; any other taxon has a single 1, in
    // column i % 3. For example, t4 gives 0 1 0.
    for (int i = 0; i < n; i++) {
        matrix << "t" << i;
        for (int j = 0; j < 3; j++)
            matrix << " " << (i == 0 || i % 3 == j ? 1 : 0);
        matrix << "\n";
    }
    return {newick, matrix.str()};
}

// Rewrites the matrix text for the library, which reads the bits before the name: the row "t4 0 1
// 0" becomes "010 t4", while the header line is copied unchanged. Fills names as a second result,
// which print_terrace needs later.
terraces::supertree_data library_data(const Input &input, terraces::name_map &names) {
    std::istringstream in(input.matrix);
    std::string text;
    std::getline(in, text);
    std::ostringstream table;
    table << text << "\n";
    std::string name;
    while (in >> name) {
        std::string bits, bit;
        for (int j = 0; j < 3; j++) {
            in >> bit;
            bits += bit;
        }
        table << bits << " " << name << "\n";
    }
    std::istringstream table_in(table.str());
    terraces::named_bitmatrix matrix = terraces::parse_bitmatrix(table_in);
    names = matrix.names;
    // The tree is parsed with the index map of the matrix, so leaf numbers and matrix rows refer
    // to the same taxa. The matrix must therefore be parsed first.
    terraces::tree tree = terraces::parse_nwk(input.newick, matrix.indices);
    return terraces::create_supertree_data(tree, matrix.matrix);
}

double run_tavrin(const Input &input, unsigned &trees) {
    // Console output goes to a local buffer during the run. The old buffer must be put back before
    // this function returns, or std::cout would keep a pointer to a destroyed object.
    std::streambuf *console = std::cout.rdbuf();
    std::ostringstream quiet;
    std::cout.rdbuf(quiet.rdbuf());
    TerraceTree species;
    std::istringstream tree_in(input.newick);
    bool rooted = false;
    species.readTree(tree_in, rooted);
    auto *matrix = new PresenceAbsenceMatrix();
    std::istringstream matrix_in(input.matrix);
    matrix->read_pr_ab_matrix(matrix_in);
    auto *initial = new Terrace(species, matrix);
    std::vector<std::string> init_taxa, insert;
    initial->matrix->getINFO_init_tree_taxon_order(init_taxa, insert, 0);
    auto *sub = new PresenceAbsenceMatrix();
    // The starting tree and its matrix are both cut down to init_taxa, so they cover the same
    // taxa; the taxa in insert are added during generation.
    initial->matrix->getSubPrAbMatrix(init_taxa, sub);
    TerraceTree start;
    start.copyTree_byTaxonNames(initial, init_taxa);
    auto *stand = new Terrace(start, sub);
    // The largest 32-bit unsigned value, far above the tree counts aimed at here, so neither count
    // limit ends the run early.
    stand->stop_stand_trees = stand->stop_intermediate_trees = 4294967295u;
    stand->stop_cpu_seconds = -1;
    stand->stand_trees_stream.open("/dev/null");
    std::vector<Terrace *> pairs;
    // The returned seconds start here, after parsing and the building of the starting terrace, and
    // cover linking as well as generation.
    const auto begin = bench_timing::Clock::now();
    stand->linkTrees(true, false);
    stand->create_Top_Low_Part_Tree_Pairs(pairs, initial);
    stand->fillbrNodes();
    stand->matrix->special_taxa_num = initial->matrix->special_taxa_num;
    stand->matrix->special_taxa_to_insert = initial->matrix->special_taxa_to_insert;
    // A separate copy, so changes made through the pointer leave insert as it was.
    std::vector<std::string> remaining = insert;
    stand->generateTerraceTrees(initial, pairs, insert, 0, &remaining);
    double seconds = bench_timing::seconds_since(begin);
    std::cout.rdbuf(console);
    trees = stand->stand_trees_num;
    return seconds;
}

} // namespace

int main() {
    int n = 9;
    terraces::name_map names;
    terraces::index size = 0;
    // Stops at the first n from 9 whose terrace reaches 100000 trees. Counting is enough for this
    // search, so no tree is written until the size is settled.
    for (; n < 30; n++) {
        size = terraces::count_terrace(library_data(make_input(n), names));
        if (size >= 100000)
            break;
    }
    Input input = make_input(n);
    std::printf("terrace of %llu trees on %d taxa (caterpillar, three loci)\n", (unsigned long long)size, n);

    terraces::supertree_data data = library_data(input, names);
    std::ofstream sink("/dev/null");
    terraces::index listed = 0;
    double library = bench_timing::fastest_of(3, [&](int) { listed = terraces::print_terrace(data, names, sink); });
    std::printf("%-40s %10.3f us/tree (%llu trees)\n", "library print_terrace", 1e6 * library / listed,
                (unsigned long long)listed);

    unsigned generated = 0;
    double tavrin = bench_timing::fastest_of(3, [&](int) { run_tavrin(input, generated); });
    std::printf("%-40s %10.3f us/tree (%u trees)\n", "Tavrin stand generation", 1e6 * tavrin / generated, generated);
    // Each time is divided by its own tree count before the two are compared.
    std::printf("Tavrin / library time per tree: %.2f (aim: at most 10)\n",
                (tavrin / generated) / (library / listed));
    return 0;
}
