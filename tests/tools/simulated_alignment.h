// Simulated alignments for tests and benchmarks: a random unrooted tree (taxa T1..Tn added one
// by one to a uniformly chosen branch, exponential branch lengths), then sequences evolved
// along it under GTR+G4 (DNA; also JC, K80, HKY or TN, with or without Gamma rates and
// invariable sites) or LG+G4 (protein) with a fixed seed. Everything is computed
// here, independently of the program's models: the transition matrices come from a symmetric
// eigen decomposition, the four Gamma categories are category means. The same seed gives the
// same tree and alignment on every machine (the generator draws its own uniforms from a
// 64-bit Mersenne twister).
//
// Usage: SimulationSpec spec; spec.ntaxa = 100; spec.nsites = 2000; SimulatedData d =
// simulateAlignment(spec); d.writePhylip(path); d.tree_newick is the true tree.
#ifndef MORVANE_TESTS_TOOLS_SIMULATED_ALIGNMENT_H
#define MORVANE_TESTS_TOOLS_SIMULATED_ALIGNMENT_H

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/tools/gamma_categories.h"

namespace simulated {

struct SimulationSpec {
    int ntaxa = 10;
    int nsites = 1000;
    bool protein = false;             // false: GTR+G4 (DNA); true: LG+G4
    std::string lg_file;              // the LG exchangeabilities and frequencies (protein only)
    uint64_t seed = 1;
    double mean_branch_length = 0.1;  // mean of the exponential branch lengths
    double min_branch_length = 0.001; // lengths are at least this
    double gamma_shape = 0.5;
    bool gamma = true;                // false: one rate for every variable site
    double invariant = 0.0;           // proportion of invariable sites (+I)
    std::string dna_model = "GTR";    // JC, K80, HKY, TN or GTR (DNA only)
};

// The fixed GTR model of the DNA sets: exchangeabilities AC AG AT CG CT GT and frequencies ACGT.
inline const std::vector<double> &gtrExchangeabilities() {
    static const std::vector<double> rates = {1.0, 4.0, 0.7, 1.3, 3.5, 1.0};
    return rates;
}
inline const std::vector<double> &gtrFrequencies() {
    static const std::vector<double> freqs = {0.3, 0.2, 0.22, 0.28};
    return freqs;
}

// An unrooted tree as an edge list over nodes 0..2n-3: leaves 0..n-1 (taxon i is "T" + (i+1)).
struct SimTree {
    int ntaxa = 0;
    std::vector<std::vector<std::pair<int, double>>> adjacency; // node -> (neighbour, length)

    std::string newick() const {
        std::ostringstream out;
        out << std::setprecision(10);
        // Rooted for printing at the inner node next to leaf 0.
        int start = adjacency[0][0].first;
        out << "(";
        bool first = true;
        for (auto &nb : adjacency[start]) {
            if (!first)
                out << ",";
            first = false;
            write(out, nb.first, start, nb.second);
        }
        out << ");";
        return out.str();
    }

    // The non-trivial splits as sorted bit strings over the taxa, each normalised so that taxon
    // 0 is on the '0' side.
    std::vector<std::string> splits() const {
        std::vector<std::string> result;
        for (int node = ntaxa; node < (int)adjacency.size(); ++node)
            for (auto &nb : adjacency[node]) {
                if (nb.first < ntaxa || nb.first < node)
                    continue;
                std::string side(ntaxa, '0');
                mark(side, nb.first, node);
                if (side[0] == '1')
                    for (char &c : side)
                        c = c == '1' ? '0' : '1';
                result.push_back(side);
            }
        std::sort(result.begin(), result.end());
        return result;
    }

private:
    void write(std::ostream &out, int node, int dad, double len) const {
        if (node < ntaxa) {
            out << "T" << node + 1 << ":" << len;
            return;
        }
        out << "(";
        bool first = true;
        for (auto &nb : adjacency[node]) {
            if (nb.first == dad)
                continue;
            if (!first)
                out << ",";
            first = false;
            write(out, nb.first, node, nb.second);
        }
        out << "):" << len;
    }
    void mark(std::string &side, int node, int dad) const {
        if (node < ntaxa) {
            side[node] = '1';
            return;
        }
        for (auto &nb : adjacency[node])
            if (nb.first != dad)
                mark(side, nb.first, node);
    }
};

struct SimulatedData {
    SimTree tree;
    std::string tree_newick;
    std::vector<std::string> names;
    std::vector<std::string> sequences;

    std::string phylip() const {
        std::ostringstream out;
        out << names.size() << " " << (sequences.empty() ? 0 : sequences[0].size()) << "\n";
        for (size_t i = 0; i < names.size(); ++i)
            out << names[i] << "  " << sequences[i] << "\n";
        return out.str();
    }
    void writePhylip(const std::string &path) const {
        std::ofstream out(path);
        out << phylip();
        if (!out)
            throw std::runtime_error("Cannot write " + path);
    }
};

class Generator {
public:
    explicit Generator(uint64_t seed) : engine(seed) {}
    double uniform() { return (engine() >> 11) * (1.0 / 9007199254740992.0); }
    int below(int n) { return std::min(n - 1, (int)(uniform() * n)); }
    double exponential(double mean) { return -mean * std::log(1.0 - uniform()); }
    int draw(const double *probabilities, int n) {
        double u = uniform(), sum = 0.0;
        for (int i = 0; i < n; ++i) {
            sum += probabilities[i];
            if (u < sum)
                return i;
        }
        return n - 1;
    }

private:
    std::mt19937_64 engine;
};

inline SimTree randomTree(int ntaxa, Generator &gen, double mean_len, double min_len) {
    if (ntaxa < 3)
        throw std::invalid_argument("a simulated tree needs at least 3 taxa");
    SimTree tree;
    tree.ntaxa = ntaxa;
    tree.adjacency.assign(2 * ntaxa - 2, {});
    auto length = [&]() { return std::max(min_len, gen.exponential(mean_len)); };
    auto link = [&](int a, int b, double len) {
        tree.adjacency[a].push_back({b, len});
        tree.adjacency[b].push_back({a, len});
    };
    auto unlink = [&](int a, int b) {
        for (int side = 0; side < 2; ++side) {
            auto &list = tree.adjacency[side ? b : a];
            int other = side ? a : b;
            for (size_t i = 0; i < list.size(); ++i)
                if (list[i].first == other) {
                    list.erase(list.begin() + i);
                    break;
                }
        }
    };
    int next_inner = ntaxa;
    std::vector<std::pair<int, int>> edges;
    // Star of the first three taxa.
    int centre = next_inner++;
    for (int i = 0; i < 3; ++i) {
        link(i, centre, length());
        edges.push_back({i, centre});
    }
    for (int taxon = 3; taxon < ntaxa; ++taxon) {
        int e = gen.below((int)edges.size());
        int a = edges[e].first, b = edges[e].second;
        unlink(a, b);
        int inner = next_inner++;
        link(a, inner, length());
        link(inner, b, length());
        link(taxon, inner, length());
        edges[e] = {a, inner};
        edges.push_back({inner, b});
        edges.push_back({taxon, inner});
    }
    return tree;
}

// Reversible rate matrix from exchangeabilities (strict lower triangle row by row, as in the
// LG file, or the GTR order AC AG AT CG CT GT for 4 states) and frequencies, scaled to one
// expected substitution per unit time.
struct ReversibleModel {
    int n = 0;
    std::vector<double> freqs;
    Eigen::MatrixXd eigenvectors; // of the symmetrised matrix
    Eigen::VectorXd eigenvalues;

    void build(const std::vector<double> &exch_lower, const std::vector<double> &pi);

    // P(t), row-major, rows summing to 1.
    std::vector<double> transition(double t) const;
};

// The numbers of a data file in reading order; '#' lines are comments.
inline std::vector<double> readNumbersFile(const std::string &path) {
    std::ifstream in(path);
    std::vector<double> values;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        double v;
        while (words >> v)
            values.push_back(v);
    }
    return values;
}

// Reads the 190 exchangeabilities and 20 frequencies of an amino-acid model file ('#' lines
// are comments).
inline void readProteinModel(const std::string &path, std::vector<double> &exch, std::vector<double> &freqs) {
    if (!std::ifstream(path))
        throw std::runtime_error("Cannot read " + path);
    const std::vector<double> values = readNumbersFile(path);
    if (values.size() < 210)
        throw std::runtime_error("Too few numbers in " + path);
    exch.assign(values.begin(), values.begin() + 190);
    freqs.assign(values.begin() + 190, values.begin() + 210);
    double sum = 0.0;
    for (double f : freqs)
        sum += f;
    for (double &f : freqs)
        f /= sum;
}

inline SimulatedData simulateAlignment(const SimulationSpec &spec) {
    Generator gen(spec.seed);
    SimulatedData data;
    data.tree = randomTree(spec.ntaxa, gen, spec.mean_branch_length, spec.min_branch_length);
    data.tree_newick = data.tree.newick();
    ReversibleModel model;
    std::string alphabet;
    if (spec.protein) {
        std::vector<double> exch, freqs;
        readProteinModel(spec.lg_file, exch, freqs);
        model.build(exch, freqs);
        alphabet = "ARNDCQEGHILKMFPSTWYV";
    } else {
        // GTR order AC AG AT CG CT GT into the strict lower triangle (CA, GA, GC, TA, TC, TG).
        std::vector<double> r = gtrExchangeabilities();
        std::vector<double> freqs = gtrFrequencies();
        if (spec.dna_model == "JC" || spec.dna_model == "K80")
            freqs = {0.25, 0.25, 0.25, 0.25};
        if (spec.dna_model == "JC")
            r = {1, 1, 1, 1, 1, 1};
        else if (spec.dna_model == "K80" || spec.dna_model == "HKY")
            r = {1, 4, 1, 1, 4, 1};
        else if (spec.dna_model == "TN")
            r = {1, 4, 1, 1, 2, 1};
        else if (spec.dna_model != "GTR")
            throw std::invalid_argument("unknown DNA model " + spec.dna_model);
        model.build({r[0], r[1], r[3], r[2], r[4], r[5]}, freqs);
        alphabet = "ACGT";
    }
    const int n = model.n;
    std::vector<double> rates = spec.gamma ? gammaCategoryMeans(spec.gamma_shape) : std::vector<double>{1.0};
    std::vector<int> site_cat(spec.nsites);
    for (int s = 0; s < spec.nsites; ++s)
        site_cat[s] = spec.gamma ? gen.below((int)rates.size()) : 0;
    // Invariable sites: rate 0, the variable ones scaled so that the mean rate stays 1.
    if (spec.invariant > 0.0) {
        for (double &rate : rates)
            rate /= 1.0 - spec.invariant;
        rates.push_back(0.0);
        for (int s = 0; s < spec.nsites; ++s)
            if (gen.uniform() < spec.invariant)
                site_cat[s] = (int)rates.size() - 1;
    }

    const SimTree &tree = data.tree;
    std::vector<std::vector<int>> states(tree.adjacency.size());
    int root = tree.ntaxa; // the first inner node
    states[root].resize(spec.nsites);
    for (int s = 0; s < spec.nsites; ++s)
        states[root][s] = gen.draw(model.freqs.data(), n);
    // Pre-order from the root; one matrix per (branch, category).
    std::vector<std::pair<int, int>> stack = {{root, -1}};
    while (!stack.empty()) {
        auto [node, dad] = stack.back();
        stack.pop_back();
        for (auto &nb : tree.adjacency[node]) {
            if (nb.first == dad)
                continue;
            std::vector<std::vector<double>> p(rates.size());
            for (size_t c = 0; c < rates.size(); ++c)
                p[c] = model.transition(nb.second * rates[c]);
            auto &child = states[nb.first];
            child.resize(spec.nsites);
            for (int s = 0; s < spec.nsites; ++s)
                child[s] = gen.draw(&p[site_cat[s]][states[node][s] * n], n);
            stack.push_back({nb.first, node});
        }
    }
    for (int i = 0; i < tree.ntaxa; ++i) {
        data.names.push_back("T" + std::to_string(i + 1));
        std::string seq(spec.nsites, 'A');
        for (int s = 0; s < spec.nsites; ++s)
            seq[s] = alphabet[states[i][s]];
        data.sequences.push_back(seq);
    }
    return data;
}

} // namespace simulated

#endif
