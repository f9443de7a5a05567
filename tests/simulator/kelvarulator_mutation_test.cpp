// Predefined mutations: their text forms and files, and simulations in which every listed
// mutation is present at its node and inherited below it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "main/kelvar.h"
#include "simulator/kelvarulator.h"
#include "simulator/predefinedmutations.h"
#include "tests/tools/kelvar_simulation.h"
#include "tree/plain/mtree.h"
#include "tree/search/morvanetree.h"
#include "tree/plain/node.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

Alignment *shell(PML::SeqType type) {
    Alignment *aln = new Alignment();
    aln->seq_type = type;
    if (type == PML::SEQ_DNA)
        aln->num_states = 4;
    else if (type == PML::SEQ_PROTEIN)
        aln->num_states = 20;
    else
        aln->initCodon("");
    aln->computeUnknownState();
    return aln;
}

std::string write_file(const std::string &name, const std::string &text) {
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Old state, position and new state of one mutation text, 0- and 1-based, DNA and codons.
TEST(PredefinedMutations, ParsesStatesAndPositions) {
    std::unique_ptr<Alignment> dna(shell(PML::SEQ_DNA)), codon(shell(PML::SEQ_CODON));
    std::unique_ptr<Alignment> protein(shell(PML::SEQ_PROTEIN));
    struct Case {
        Alignment *aln;
        const char *text;
        int from;
        int old_state, position, new_state;
    } cases[] = {
        {dna.get(), "A0C", 0, 0, 0, 1},
        {dna.get(), "G12T", 0, 2, 12, 3},
        {dna.get(), "A1C", 1, 0, 0, 1},
        {dna.get(), "A0C", 1, 0, 99, 1}, // 1-based 0 is the last site
        {protein.get(), "W7Y", 0, 17, 7, 18},
    };
    for (const Case &c : cases) {
        Substitution mutation(c.text, c.aln, 100, c.from);
        EXPECT_EQ(mutation.getOldState(), c.old_state) << c.text;
        EXPECT_EQ(mutation.getPosition(), c.position) << c.text;
        EXPECT_EQ(mutation.getNewState(), c.new_state) << c.text;
    }
    // codon positions are nucleotide numbers: 3, 4 and 5 name codon 1
    for (const char *text : {"AAA3GGG", "AAA4GGG", "AAA5GGG"}) {
        Substitution mutation(text, codon.get(), 100, 0);
        EXPECT_EQ(mutation.getPosition(), 1) << text;
        int errors = 0;
        std::ostringstream report;
        EXPECT_EQ(mutation.getOldState(), codon->getCodonStateTypeFromSites(0, 0, 0, "", 0, report, errors));
    }
}

// Lists split at commas when they hold one, else at slashes; spaces vanish; "{}" is empty.
TEST(PredefinedMutations, SplitsListsAtTheirSeparator) {
    std::unique_ptr<Alignment> dna(shell(PML::SEQ_DNA));
    struct Case {
        const char *text;
        std::vector<int> positions;
    } cases[] = {
        {"{A12G / C30T}", {12, 30}},
        {"{A1C,G2T,T3A}", {1, 2, 3}},
        {"{ A1C ,\tG2T , }", {1, 2}},
        {"{}", {}},
    };
    for (const Case &c : cases) {
        Substitutions list(c.text, dna.get(), 100, 0);
        std::vector<int> positions;
        for (const Substitution &m : list)
            positions.push_back(m.getPosition());
        EXPECT_EQ(positions, c.positions) << c.text;
    }
}

// Malformed mutations and lists are fatal errors that name the problem.
TEST(PredefinedMutations, RejectsMalformedText) {
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"{A12G,C30T/G40A}", "30T/G40"},
        {"{AC}", "Failed to parse the predefined mutation: 'AC'"},
        {"{N5A}", "The old state is invalid."},
        {"{A5-}", "The new state is invalid."},
        {"{A-2C}", "Position must be positive!"},
        {"A1C}", "List of predefined mutations must start with"},
        {"{A1C", "List of predefined mutations must end with"},
        {"{", "It should start with . and end with"},
        {"{M4K}", "The old state is invalid."}, // a protein letter in DNA
    };
    for (const Case &c : cases)
        EXPECT_EXIT(
            {
                std::unique_ptr<Alignment> dna(shell(PML::SEQ_DNA));
                Substitutions list(c.text, dna.get(), 100, 0);
            },
            ::testing::ExitedWithCode(2), c.message)
            << c.text;
}

// File lines: names upper-cased, tabs and spaces as separators, CRLF line ends, empty lines
// skipped; short lines or lines without a list are format errors.
TEST(PredefinedMutations, ReadsMutationFiles) {
    std::string path = write_file("mutations.txt", "taxonA A12G,C30T\r\n\r\n  Inner7\t\tG3T/T4A  \nn1 A1C");
    auto entries = readMutations(path);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"TAXONA", "A12G,C30T"}, {"INNER7", "G3T/T4A"}, {"N1", "A1C"}};
    EXPECT_EQ(entries, expected);
    for (const char *bad : {"x b1\n", "taxonA\n", "   \n"}) {
        std::string file = write_file("bad_mutations.txt", bad);
        EXPECT_EXIT(readMutations(file), ::testing::ExitedWithCode(2), "Expected format should be") << bad;
    }
    EXPECT_EXIT(readMutations(::testing::TempDir() + "no_such_file.txt"), ::testing::ExitedWithCode(2),
                "File not found: ");
    // a folder opens as a file and fails only when read
    EXPECT_EXIT(readMutations(::testing::TempDir()), ::testing::ExitedWithCode(2), "File not found: ");
}


struct Mutation {
    int position, old_state, new_state;
};

typedef std::map<std::pair<Node *, Node *>, std::vector<Mutation>> EdgeMutations;

const std::vector<Mutation> *on_edge(EdgeMutations &edges, Node *a, Node *b) {
    auto found = edges.find(std::make_pair(std::min(a, b), std::max(a, b)));
    return found == edges.end() ? nullptr : &found->second;
}

// The root takes the old state of the first mutation naming a site, in pre-order over the
// branches of the walk and list order within a branch.
void first_old_states(Node *node, Node *dad, EdgeMutations &edges, std::map<int, int> &root) {
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        if (const std::vector<Mutation> *list = on_edge(edges, node, nei->node))
            for (const Mutation &m : *list)
                root.emplace(m.position, m.old_state);
        first_old_states(nei->node, node, edges, root);
    }
}

// Every branch applies its list in order on the way down.
void expected_states(Node *node, Node *dad, std::map<int, int> states, EdgeMutations &edges,
                     std::map<std::string, std::map<int, int>> &out) {
    if (dad)
        if (const std::vector<Mutation> *list = on_edge(edges, node, dad))
            for (const Mutation &m : *list)
                states[m.position] = m.new_state;
    if (node->isLeaf() && node->name != ROOT_NAME)
        out[node->name] = states;
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            expected_states(nei->node, node, states, edges, out);
}

void find_named(Node *node, Node *dad, std::map<std::string, std::pair<Node *, Node *>> &found) {
    if (!node->name.empty())
        found.emplace(node->name, std::make_pair(dad, node));
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            find_named(nei->node, node, found);
}

// On random trees with random mutations on random branches (several at one site, some on
// the same branch), every leaf shows at each locked site the new state of the last mutation
// on its path, or the root's state; random substitutions never touch a locked site.
TEST(PredefinedMutations, EveryMutationIsPresentAtItsNodeAndInheritedBelow) {
    std::mt19937 engine(31);
    const char bases[] = "ACGT";
    for (int trial = 0; trial < 150; trial++) {
        int n = std::uniform_int_distribution<int>(3, 8)(engine);
        int length = std::uniform_int_distribution<int>(5, 40)(engine);
        // a mixture's sites each follow their own class on the event-by-event branches
        const char *models[] = {"JC+G4{0.7}", "JC", "JC+I{0.2}", "MIX{JC,HKY{3}}"};
        const char *model = trial % 4 == 3 ? models[3] : models[trial % 3];
        std::string newick = kelvar_simulation::random_newick(engine, n, 0.01, 0.6, 0, true);
        Params &params = kelvar_simulation::settings(newick, model, length, 700 + trial);
        params.include_pre_mutations = true;
        std::vector<std::string> names;
        for (int i = 0; i < n; i++)
            names.push_back("T" + std::to_string(i));
        for (int i = 0; i < n - 3; i++)
            names.push_back("I" + std::to_string(i));
        std::map<std::string, std::vector<Mutation>> by_node;
        std::ostringstream file;
        int num_sites = std::uniform_int_distribution<int>(1, 4)(engine);
        std::vector<int> sites;
        for (int k = 0; k < num_sites; k++)
            sites.push_back(std::uniform_int_distribution<int>(0, length - 1)(engine));
        for (const std::string &name : names) {
            if (std::uniform_int_distribution<int>(0, 2)(engine) != 0)
                continue;
            int count = std::uniform_int_distribution<int>(1, 3)(engine);
            std::string list;
            for (int k = 0; k < count; k++) {
                Mutation m{sites[std::uniform_int_distribution<int>(0, num_sites - 1)(engine)],
                           std::uniform_int_distribution<int>(0, 3)(engine),
                           std::uniform_int_distribution<int>(0, 3)(engine)};
                by_node[name].push_back(m);
                list += (k ? "," : "") + std::string(1, bases[m.old_state]) + std::to_string(m.position) +
                        std::string(1, bases[m.new_state]);
            }
            // names in any case
            std::string shown = name;
            if (trial % 2)
                shown[0] = static_cast<char>(std::tolower(shown[0]));
            file << shown << " " << list << "\n";
        }
        std::string path = write_file("tree_mutations.txt", file.str());


        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        std::unique_ptr<Kelvarulator> simulator(kelvar_simulation::build(params));
        MorvaneTree *tree = simulator->tree;
        addMutations2Tree(readMutations(path), tree);
        std::vector<bool> mask(simulator->expected_num_sites, false);
        getLockedSites(tree->root, nullptr, mask, tree->aln, 0);
        simulator->site_locked_vec = mask;
        // the mutations of a name belong to the branch above it from the tree's root
        std::map<std::string, std::pair<Node *, Node *>> named;
        find_named(tree->root, nullptr, named);
        EdgeMutations edges;
        // in file order: two names of one branch (the stored-from leaf and its neighbour)
        // leave the later list on it
        for (const std::string &name : names) {
            auto entry = by_node.find(name);
            if (entry == by_node.end())
                continue;
            auto ends = named.at(entry->first);
            // the leaf the tree is stored from: its one branch
            if (!ends.first)
                ends.first = ends.second->neighbors[0]->node;
            edges[std::make_pair(std::min(ends.first, ends.second), std::max(ends.first, ends.second))] =
                    entry->second;
        }
        Kelvarulator *pointer = simulator.get();
        std::vector<uint16_t> root;
        generatePartitionAlignmentFromSingleSimulator(pointer, root, "");
        // the walk ran from the simulator's root (a leaf added above the tree when unrooted)
        std::map<int, int> root_states;
        first_old_states(tree->root, nullptr, edges, root_states);
        std::map<std::string, std::map<int, int>> expected;
        expected_states(tree->root, nullptr, root_states, edges, expected);
        kelvar_simulation::LeafStates states;
        kelvar_simulation::collect_leaf_states(tree->root, nullptr, states);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(static_cast<int>(states.size()), n);
        for (auto &leaf : expected)
            for (auto &site : leaf.second)
                ASSERT_EQ(states[leaf.first][site.first], site.second)
                    << "trial " << trial << " leaf " << leaf.first << " site " << site.first << "\n"
                    << newick << "\n" << file.str();
        delete tree->aln;
        delete tree;
    }
}

// A mutation beyond the sequence and a node not in the tree are errors, not silently lost.
TEST(PredefinedMutations, UnplaceableMutationsAreErrors) {
    EXPECT_EXIT(
        {
            Params &params = kelvar_simulation::settings("(A:0.1,B:0.2,C:0.3);", "JC", 10, 1);
            std::unique_ptr<Kelvarulator> simulator(kelvar_simulation::build(params));
            addMutations2Tree({{"B", "A10C"}}, simulator->tree);
            std::vector<bool> mask(10, false);
            getLockedSites(simulator->tree->root, nullptr, mask, simulator->tree->aln, 0);
        },
        ::testing::ExitedWithCode(2), "Position exceeds the sequence length 10");
    EXPECT_EXIT(
        {
            Params &params = kelvar_simulation::settings("(A:0.1,B:0.2,C:0.3);", "JC", 10, 1);
            std::unique_ptr<Kelvarulator> simulator(kelvar_simulation::build(params));
            addMutations2Tree({{"D", "A1C"}}, simulator->tree);
        },
        ::testing::ExitedWithCode(2), "Node D is not found in the tree.");
}

} // namespace
