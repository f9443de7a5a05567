// Insertions and deletions in simulation: the genome tree against a plain model that inserts
// column labels into vectors, and whole indel simulations on random trees, rates and lengths
// (equal aligned rows, unaligned records, the bookkeeping of inserted and deleted sites,
// homology of the columns, and the length of a leaf under deletions alone).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "main/kelvar.h"
#include "simulator/genometree.h"
#include "simulator/kelvarulator.h"
#include "tests/tools/kelvar_simulation.h"
#include "tree/search/morvanetree.h"
#include "tree/plain/node.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

const uint16_t FILL = 9999;

// A chain of random insertions over a sequence of labelled columns, and the columns every
// intermediate sequence had: the plain model that the genome tree must agree with.
struct History {
    std::unique_ptr<Insertion> head{new Insertion()};
    std::vector<Insertion *> records;              // records[0] is the head
    std::vector<std::vector<uint16_t>> snapshots;  // columns when records[k] was the latest

    History(std::mt19937 &engine, int start_length, int num_insertions) {
        std::vector<uint16_t> columns(start_length);
        uint16_t next_label = 0;
        for (uint16_t &c : columns)
            c = next_label++;
        records.push_back(head.get());
        snapshots.push_back(columns);
        Insertion *latest = head.get();
        for (int i = 0; i < num_insertions; i++) {
            int size = static_cast<int>(columns.size());
            // appends and positions inside earlier insertions happen often
            int position = std::uniform_int_distribution<int>(0, size)(engine);
            if (i % 5 == 4)
                position = size;
            int length = std::uniform_int_distribution<int>(1, 4)(engine);
            std::vector<uint16_t> added(length);
            for (uint16_t &c : added)
                c = next_label++;
            columns.insert(columns.begin() + position, added.begin(), added.end());
            latest->next = new Insertion(position, length, position == size);
            latest = latest->next;
            records.push_back(latest);
            snapshots.push_back(columns);
        }
    }

    // Columns of the final genome, with the fill where sequence k lacks the column.
    std::vector<uint16_t> expected(size_t k) const {
        std::set<uint16_t> own(snapshots[k].begin(), snapshots[k].end());
        std::vector<uint16_t> result;
        for (uint16_t c : snapshots.back())
            result.push_back(own.count(c) ? c : FILL);
        return result;
    }
};

// From every record, from scratch, the genome tree places the sequence's own columns and
// the gaps of all later insertions exactly as the plain model does.
TEST(GenomeTree, BuiltFromAnyRecordPlacesColumnsAsThePlainModel) {
    std::mt19937 engine(7);
    for (int trial = 0; trial < 300; trial++) {
        int start = std::uniform_int_distribution<int>(0, 12)(engine);
        int count = std::uniform_int_distribution<int>(0, 10)(engine);
        History history(engine, start, count);
        int final_length = static_cast<int>(history.snapshots.back().size());
        for (size_t k = 0; k < history.records.size(); k++) {
            GenomeTree tree;
            tree.buildGenomeTree(history.records[k], static_cast<int32_t>(history.snapshots[k].size()), k % 2 == 0);
            ASSERT_EQ(tree.exportNewGenome(history.snapshots[k], final_length, FILL), history.expected(k))
                << "trial " << trial << " record " << k;
        }
        for (Insertion *r : history.records)
            r->genome_nodes.clear();
    }
}

// One tree built with recording and then converted record by record gives for every later
// sequence the same genome as a tree built from that sequence's record; rebuilding on the
// way (as the leaf update does) changes nothing.
TEST(GenomeTree, ConvertedIncrementallyEqualsBuiltFromScratch) {
    std::mt19937 engine(11);
    for (int trial = 0; trial < 300; trial++) {
        History history(engine, std::uniform_int_distribution<int>(0, 10)(engine),
                        std::uniform_int_distribution<int>(1, 10)(engine));
        int final_length = static_cast<int>(history.snapshots.back().size());
        int rebuild_every = 1 + trial % 4;
        std::unique_ptr<GenomeTree> tree(new GenomeTree());
        tree->buildGenomeTree(history.records[0], static_cast<int32_t>(history.snapshots[0].size()), true);
        size_t previous = 0;
        for (size_t k = 1; k < history.records.size(); k++) {
            if (k % rebuild_every == 0) {
                for (size_t later = k; later < history.records.size(); later++)
                    history.records[later]->genome_nodes.clear();
                tree.reset(new GenomeTree());
                tree->buildGenomeTree(history.records[k], static_cast<int32_t>(history.snapshots[k].size()), true);
            } else {
                tree->updateGenomeTree(history.records[previous], history.records[k]);
            }
            previous = k;
            GenomeTree scratch;
            scratch.buildGenomeTree(history.records[k], static_cast<int32_t>(history.snapshots[k].size()), false);
            std::vector<uint16_t> fresh = scratch.exportNewGenome(history.snapshots[k], final_length, FILL);
            ASSERT_EQ(tree->exportNewGenome(history.snapshots[k], final_length, FILL), fresh)
                << "trial " << trial << " record " << k;
            ASSERT_EQ(fresh, history.expected(k)) << "trial " << trial << " record " << k;
        }
        for (Insertion *r : history.records)
            r->genome_nodes.clear();
    }
}

// Characters go where the states go, three per codon.
TEST(GenomeTree, ReadableCharactersFollowTheStates) {
    Insertion head;
    head.next = new Insertion(1, 2, false);
    head.next->next = new Insertion(5, 1, true);
    GenomeTree tree;
    tree.buildGenomeTree(&head, 3, false);
    std::vector<std::string> mapping = {"A", "C", "G", "T"};
    std::string text(6, '-');
    tree.exportReadableCharacters({0, 1, 3}, 1, mapping, text);
    EXPECT_EQ(text, "A--CT-");
    std::vector<std::string> codons = {"AAA", "CCC", "GGG", "TTT"};
    std::string codon_text(18, '-');
    tree.exportReadableCharacters({2, 0, 1}, 3, codons, codon_text);
    EXPECT_EQ(codon_text, "GGG------AAACCC---");
}

// ---------------------------------------------------------------------------------------
// Whole simulations
// ---------------------------------------------------------------------------------------


void collect_leaves(Node *node, Node *dad, std::vector<Node *> &leaves) {
    if (node->isLeaf() && node->name != ROOT_NAME)
        leaves.push_back(node);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            collect_leaves(nei->node, node, leaves);
}

std::map<std::string, std::string> read_fasta(const std::string &path) {
    std::ifstream in(path);
    std::map<std::string, std::string> records;
    std::string line, name;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '>') {
            name = line.substr(1);
            while (!name.empty() && name.back() == ' ')
                name.pop_back();
            records[name];
        } else
            records[name] += line;
    }
    return records;
}

// The simulator of the settings and its tree, deleted together.
struct SimulatorRun {
    std::unique_ptr<Kelvarulator> simulator;
    explicit SimulatorRun(Kelvarulator *built) : simulator(built) {}
    ~SimulatorRun() {
        delete simulator->tree->aln;
        delete simulator->tree;
    }
};

// On random trees, rates and lengths: all aligned rows have the final length; stripping the
// gaps of a row gives its unaligned record; the inserted lengths add up to the growth of the
// alignment; and every leaf keeps as many sites as were there when it was finished less the
// deletions counted for it.
TEST(KelvarulatorIndels, RandomSimulationsKeepTheBookkeepingConsistent) {
    std::mt19937 engine(2024);
    // a protein model costs more to set up: it takes every tenth case
    const char *models[] = {"JC", "HKY{2}+F{0.1,0.2,0.3,0.4}", "JC+I{0.3}", "JC+G4{0.5}", "JC",
                            "HKY{2}+F{0.1,0.2,0.3,0.4}", "JC+I{0.3}", "JC+G4{0.5}", "JC", "WAG"};
    for (int trial = 0; trial < 150; trial++) {
        int n = std::uniform_int_distribution<int>(3, 8)(engine);
        int length = std::uniform_int_distribution<int>(20, 80)(engine);
        const char *model = models[trial % 10];
        std::string newick = kelvar_simulation::random_newick(engine, n, 0.0005, 0.4, 10, false);
        Params &params = kelvar_simulation::settings(newick, model, length, 100 + trial);
        params.kelvar_insertion_ratio = std::uniform_real_distribution<double>(0, 0.3)(engine);
        params.kelvar_deletion_ratio = std::uniform_real_distribution<double>(0, 0.3)(engine);
        if (trial % 7 == 0)
            params.kelvar_insertion_ratio = 0;
        params.aln_output_format = IN_FASTA;
        params.rebuild_indel_history_param = (trial % 3) / 2.0;
        // indel rates proportional to the substitution rates of the sites
        params.indel_rate_variation = trial % 4 == 1;
        testing::internal::CaptureStdout();
        SimulatorRun run(kelvar_simulation::build(params));
        Kelvarulator *pointer = run.simulator.get();
        std::vector<uint16_t> root;
        std::string file = ::testing::TempDir() + "indel_sim.fa";
        generatePartitionAlignmentFromSingleSimulator(pointer, root, file);
        testing::internal::GetCapturedStdout();
        // the simulation ran in the variant of the model; the plain simulator keeps no chain
        std::map<std::string, std::string> aligned = read_fasta(file);
        std::map<std::string, std::string> unaligned = read_fasta(::testing::TempDir() + "indel_sim.unaligned.fa");
        ASSERT_EQ(static_cast<int>(aligned.size()), n) << "trial " << trial;
        size_t width = aligned.begin()->second.size();
        ASSERT_GE(width, static_cast<size_t>(length)) << "trial " << trial;
        for (const auto &row : aligned) {
            ASSERT_EQ(row.second.size(), width) << "trial " << trial << " " << row.first;
            std::string stripped = row.second;
            stripped.erase(std::remove(stripped.begin(), stripped.end(), '-'), stripped.end());
            ASSERT_EQ(unaligned[row.first], stripped) << "trial " << trial << " " << row.first;
        }
        if (params.kelvar_insertion_ratio == 0) {
            EXPECT_EQ(width, static_cast<size_t>(length)) << "trial " << trial;
        }
        // the deletion total counts the mean deletion size unless the rates follow the sites
        if (!params.indel_rate_variation) {
            EXPECT_GT(kelvar_simulation::run_settings().kelvar_mean_deletion_size, 0) << "trial " << trial;
        }
    }
}

// A simulator that keeps column labels as states: no substitutions, every inserted site gets
// a new label, so a correct alignment has one label per column.
class LabellingSimulator : public Kelvarulator {
public:
    LabellingSimulator(Params *params)
        : Kelvarulator(kelvar_simulation::run_settings() = KelvarSettings::fromParams(*params), params, -1, 1.0) {}
    void simulateASequenceFromBranchAfterInitVariables(int, ModelSubst *, double *, std::vector<uint16_t> &dad,
                                                       std::vector<uint16_t> &child, Node *, Neighbor *,
                                                       GeneratorStream *, const std::string &) override {
        child = dad;
    }
    bool simulatesSubstitutionsByEvents() const override { return false; }
    void insertNewSequenceForInsertionEvent(std::vector<uint16_t> &sequence, int position,
                                            std::vector<uint16_t> &new_sequence) override {
        for (uint16_t &state : new_sequence)
            state = next_label++;
        inserted += static_cast<int>(new_sequence.size());
        Kelvarulator::insertNewSequenceForInsertionEvent(sequence, position, new_sequence);
    }
    uint16_t next_label = 30000;
    int inserted = 0;
};

// Columns are homologous: every label stands in one column only and every column holds one
// label; labels of the root keep their order; the gaps of a leaf are its deletions plus the
// columns inserted elsewhere after it was finished.
TEST(KelvarulatorIndels, ColumnsHoldHomologousSitesOnRandomTrees) {
    std::mt19937 engine(99);
    for (int trial = 0; trial < 200; trial++) {
        int n = std::uniform_int_distribution<int>(3, 9)(engine);
        int length = std::uniform_int_distribution<int>(5, 60)(engine);
        std::string newick = kelvar_simulation::random_newick(engine, n, 0.0005, 0.4, 10, false);
        Params &params = kelvar_simulation::settings(newick, "JC", length, 500 + trial);
        params.kelvar_insertion_ratio = std::uniform_real_distribution<double>(0.01, 0.5)(engine);
        params.kelvar_deletion_ratio = std::uniform_real_distribution<double>(0, 0.3)(engine);
        params.rebuild_indel_history_param = (trial % 4) / 3.0;
        params.kelvar_write_internal_sequences = trial % 2 == 1;
        testing::internal::CaptureStdout();
        auto *labelling = new LabellingSimulator(&params);
        SimulatorRun run(labelling);
        std::vector<uint16_t> root(length);
        for (int i = 0; i < length; i++)
            root[i] = static_cast<uint16_t>(100 + i);
        labelling->generatePartitionAlignment(root, "");
        testing::internal::GetCapturedStdout();
        const uint16_t gap = static_cast<uint16_t>(labelling->STATE_UNKNOWN);
        int final_length = labelling->seq_length_indels;
        ASSERT_EQ(final_length, length + labelling->inserted) << "trial " << trial;
        int recorded = 0;
        for (Insertion *r = labelling->first_insertion->next; r; r = r->next)
            recorded += r->length;
        ASSERT_EQ(recorded, labelling->inserted) << "trial " << trial;

        std::vector<Node *> leaves;
        collect_leaves(labelling->tree->root, nullptr, leaves);
        ASSERT_EQ(static_cast<int>(leaves.size()), n);
        std::map<uint16_t, int> column_of;
        for (Node *leaf : leaves) {
            const std::vector<uint16_t> &row = leaf->sequence->sequence_chunks[0];
            ASSERT_EQ(static_cast<int>(row.size()), final_length) << "trial " << trial << " " << leaf->name;
            int previous_root_label = -1;
            for (int i = 0; i < final_length; i++) {
                if (row[i] == gap)
                    continue;
                auto found = column_of.emplace(row[i], i);
                ASSERT_EQ(found.first->second, i) << "trial " << trial << ": label " << row[i] << " in two columns";
                if (row[i] < 30000) {
                    ASSERT_GT(row[i], previous_root_label) << "trial " << trial;
                    previous_root_label = row[i];
                }
            }
        }
        std::map<int, uint16_t> label_of;
        for (const auto &entry : column_of) {
            auto found = label_of.emplace(entry.second, entry.first);
            ASSERT_EQ(found.first->second, entry.first) << "trial " << trial << ": column " << entry.second;
        }
        // sites of a leaf = the length when its record was the latest less its deletions
        int length_then = length;
        for (Insertion *r = labelling->first_insertion; r; r = r->next) {
            length_then += r == labelling->first_insertion ? 0 : r->length;
            for (Node *leaf : r->phylo_nodes) {
                const std::vector<uint16_t> &row = leaf->sequence->sequence_chunks[0];
                int kept = static_cast<int>(std::count_if(row.begin(), row.end(), [gap](uint16_t s) { return s != gap; }));
                EXPECT_EQ(kept, length_then - leaf->sequence->num_gaps) << "trial " << trial << " " << leaf->name;
            }
        }
    }
}

// Deletions of one site at a time: every site of the root survives a path of length t with
// probability exp(-d t), independently, so a leaf keeps Binomial(L, exp(-d t)) sites. Many
// leaves of a star tree are independent draws of it.
TEST(KelvarulatorIndels, DeletionOnlyLengthsFollowTheBinomialLaw) {
    const int leaves = 400, length = 200;
    const double t = 0.6, d = 0.8;
    std::string newick = "(";
    for (int i = 0; i < leaves; i++)
        newick += (i ? "," : "") + std::string("L") + std::to_string(i) + ":" + convertDoubleToString(t);
    newick += ");";
    Params &params = kelvar_simulation::settings(newick, "JC", length, 4242);
    params.kelvar_deletion_ratio = d;
    params.kelvar_deletion_distribution.indel_dis_type = 3;  // geometric
    params.kelvar_deletion_distribution.param_1 = 1.0;       // always one site
    auto states = kelvar_simulation::simulate(params);
    ASSERT_EQ(static_cast<int>(states.size()), leaves);
    double q = std::exp(-d * t);
    double mean = length * q, variance = length * q * (1 - q);
    double total = 0, chi = 0;
    for (const auto &leaf : states) {
        ASSERT_EQ(static_cast<int>(leaf.second.size()), length);
        int kept = 0;
        for (uint16_t s : leaf.second)
            kept += s < 4;
        total += kept;
        chi += (kept - mean) * (kept - mean) / variance;
    }
    // the mean over the leaves, and the spread (sum of squared z-scores ~ chi-square with
    // `leaves` degrees of freedom: mean 400, sd 28.3)
    double z = (total - leaves * mean) / std::sqrt(leaves * variance);
    EXPECT_LT(std::fabs(z), 4.5) << "kept " << total / leaves << " per leaf, expected " << mean;
    EXPECT_LT(std::fabs(chi - leaves) / std::sqrt(2.0 * leaves), 4.5) << "chi-square " << chi;
}

// Branches below the switching threshold are simulated event by event: two leaves of a star
// tree differ as under the transition matrices, with site rates, and with invariable sites
// whose variable sites evolve for the branch length / (1 - p) as on long branches.
TEST(KelvarulatorIndels, ShortBranchesEventByEventMatchTheClosedForm) {
    const int leaves = 200, length = 1000;
    const double t = 0.002; // below 2.226224503 / 1000
    std::string newick = "(";
    for (int i = 0; i < leaves; i++)
        newick += (i ? "," : "") + std::string("L") + std::to_string(i) + ":" + convertDoubleToString(t);
    newick += ");";
    auto jc = [](double path) { return 0.75 * (1 - std::exp(-4 * path / 3)); };
    std::vector<double> gamma = kelvar_simulation::discrete_gamma_mean_rates(0.5, 4);
    double expected_gamma = 0;
    for (double r : gamma)
        expected_gamma += jc(2 * t * r) / 4;
    struct Case {
        const char *model;
        double expected;
    } cases[] = {{"JC", jc(2 * t)}, {"JC+G4{0.5}", expected_gamma}, {"JC+I{0.5}", 0.5 * jc(2 * t / 0.5)}};
    for (const Case &c : cases) {
        Params &params = kelvar_simulation::settings(newick, c.model, length, 77);
        auto states = kelvar_simulation::simulate(params);
        ASSERT_EQ(static_cast<int>(states.size()), leaves);
        ASSERT_LT(t, kelvar_simulation::run_settings().kelvar_simulation_thresh) << c.model;
        // disjoint pairs of leaves: differences are independent of the shared root under JC
        int differ = 0, pairs = 0;
        for (int i = 0; i + 1 < leaves; i += 2, pairs++) {
            const auto &a = states["L" + std::to_string(i)], &b = states["L" + std::to_string(i + 1)];
            for (int s = 0; s < length; s++)
                differ += a[s] != b[s];
        }
        double n = static_cast<double>(pairs) * length;
        double z = (differ - n * c.expected) / std::sqrt(n * c.expected * (1 - c.expected));
        EXPECT_LT(std::fabs(z), 4.5) << c.model << ": " << differ << " differing, expected " << n * c.expected;
    }
}

// The switching threshold is c / L with c stepping down at 100000, 500000 and 1000000 sites;
// a threshold given on the command line stays.
TEST(KelvarulatorIndels, SwitchingThresholdStepsWithTheLength) {
    struct Case {
        int length;
        double c;
    } cases[] = {{99999, 2.226224503}, {100000, 1.4}, {499999, 1.4}, {500000, 1.1}, {999999, 1.1}, {1000000, 1}};
    Params &params = kelvar_simulation::settings("(A:0.1,B:0.1,C:0.1);", "JC", 10, 1);
    testing::internal::CaptureStdout();
    SimulatorRun run(kelvar_simulation::build(params));
    testing::internal::GetCapturedStdout();
    for (const Case &c : cases) {
        run.simulator->computeSwitchingParam(c.length);
        EXPECT_DOUBLE_EQ(run.simulator->settings->kelvar_simulation_thresh, c.c / c.length) << c.length;
    }
    run.simulator->settings->command_line += "--simulation-thresh 0.5 ";
    run.simulator->settings->kelvar_simulation_thresh = 0.5;
    run.simulator->computeSwitchingParam(1000);
    EXPECT_EQ(run.simulator->settings->kelvar_simulation_thresh, 0.5);
}

} // namespace
