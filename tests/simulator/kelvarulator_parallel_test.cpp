// Several threads on one alignment: the segment and cache geometry, the two output strategies
// (a writer thread placing chunks at computed positions, and per-thread files joined
// afterwards or left apart), agreement between the strategies on the same random streams, and
// the distribution of what several threads simulate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "main/kelvar.h"
#include "simulator/kelvarulator.h"
#include "tests/tools/kelvar_simulation.h"
#include "tree/search/morvanetree.h"
#include "tree/plain/node.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

const char *TEN_TAXA = "((T0:0.1,T1:0.2):0.05,((T2:0.3,T3:0.1):0.2,(T4:0.15,LongerName5:0.1):0.1):0.1,"
                       "((T6:0.2,T7:0.01):0.3,(T8:0.0005,T9:0.2):0.1):0.05);";

std::string temp_path(const std::string &name) { return ::testing::TempDir() + name; }

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string &path) { return std::ifstream(path).good(); }

struct ThreadRun {
    int threads = 1;
    int alg = 0; // 0 IM, 1 EM
    bool fasta = false;
    bool no_merge = false;
    double mem_limit = 0;
};

// The settings of a fixed-seed run, with the per-thread streams laid anew so that runs of the
// same seed draw the same numbers.
Params &run_settings(const std::string &newick, const std::string &model, int length, int seed, const ThreadRun &run) {
    Params &params = kelvar_simulation::settings(newick, model, length, seed);
    params.ran_seed = seed;
    params.num_threads = run.threads;
    params.kelvar_openmp_alg = run.alg;
    params.aln_output_format = run.fasta ? IN_FASTA : IN_PHYLIP;
    params.no_merge = run.no_merge;
    params.mem_limit_factor = run.mem_limit;
    finish_multi_rstreams();
    init_multi_rstreams();
    return params;
}

// One simulated alignment written to path; returns the simulator's leaves when kept in the tree.
kelvar_simulation::LeafStates simulate_to(Params &params, const std::string &path) {
    testing::internal::CaptureStdout();
    std::unique_ptr<Kelvarulator> simulator(kelvar_simulation::build(params));
    Kelvarulator *pointer = simulator.get();
    std::vector<uint16_t> root;
    generatePartitionAlignmentFromSingleSimulator(pointer, root, path);
    kelvar_simulation::LeafStates states;
    if (path.empty())
        kelvar_simulation::collect_leaf_states(simulator->tree->root, nullptr, states);
    testing::internal::GetCapturedStdout();
    delete simulator->tree->aln;
    delete simulator->tree;
    return states;
}

// Rows of a PHYLIP or FASTA alignment as (name, characters), checking the layout on the way.
std::vector<std::pair<std::string, std::string>> parse_alignment(const std::string &text, bool fasta,
                                                                 int expected_rows, int expected_columns) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::istringstream in(text);
    std::string line;
    if (!fasta) {
        std::getline(in, line);
        EXPECT_EQ(line, std::to_string(expected_rows) + " " + std::to_string(expected_columns));
        while (std::getline(in, line)) {
            size_t blank = line.find(' ');
            size_t start = line.find_first_not_of(' ', blank);
            EXPECT_NE(blank, std::string::npos) << line;
            if (blank == std::string::npos || start == std::string::npos)
                continue;
            rows.emplace_back(line.substr(0, blank), line.substr(start));
        }
    } else {
        while (std::getline(in, line)) {
            EXPECT_EQ(line[0], '>') << line;
            std::string name = line.substr(1, line.find(' ') - 1);
            std::string characters;
            std::getline(in, characters);
            rows.emplace_back(name, characters);
        }
    }
    EXPECT_EQ(static_cast<int>(rows.size()), expected_rows);
    for (auto &row : rows) {
        EXPECT_EQ(static_cast<int>(row.second.size()), expected_columns) << row.first;
        EXPECT_EQ(row.second.find_first_not_of("ACGT"), std::string::npos) << row.first;
    }
    return rows;
}

// Every test lays its own per-thread streams and frees them when it ends.
class KelvarParallel : public ::testing::Test {
protected:
    void TearDown() override { finish_multi_rstreams(); }
};
class KelvarParallelGeometry : public KelvarParallel {};
class KelvarParallelOutput : public KelvarParallel {};
class KelvarParallelStatistics : public KelvarParallel {};

std::unique_ptr<Kelvarulator> bare_simulator(Params &params) {
    testing::internal::CaptureStdout();
    std::unique_ptr<Kelvarulator> simulator(kelvar_simulation::build(params));
    testing::internal::GetCapturedStdout();
    return simulator;
}

void delete_tree(Kelvarulator *simulator) {
    delete simulator->tree->aln;
    delete simulator->tree;
}

TEST_F(KelvarParallelGeometry, ThreadCountsSegmentsAndCacheSlots) {
    Params &params = run_settings(TEN_TAXA, "JC", 100, 1, ThreadRun());
    if (rstream_vec.size() < 4)
        GTEST_SKIP() << "fewer than four per-thread streams on this machine";
    auto simulator = bare_simulator(params);
    struct Case {
        int threads, alg;
        bool store;
        double mem_limit;
        int simulating, slots_per_thread;
    } cases[] = {
        {1, 0, true, 0, 1, -1},  // one thread simulates, no writer and no cache
        {4, 0, true, 0, 3, 6},   // 2 x 3 slots for each of the 3 simulating threads: 18
        {4, 0, false, 0, 4, -1}, // sequences kept in the tree: every thread simulates
        {4, 1, true, 0, 4, -1},  // EM never has a writer thread
        {2, 0, true, 0.5, 1, 5}, // half of the 10 leaves per simulating thread
        {3, 0, true, 0.05, 2, 1},
    };
    for (const Case &c : cases) {
        simulator->settings->kelvar_openmp_alg = c.alg;
        simulator->initThreadCounts(c.threads, 100, c.store);
        EXPECT_EQ(simulator->num_threads, c.threads);
        EXPECT_EQ(simulator->num_simulating_threads, c.simulating) << c.threads << " " << c.alg;
        if (c.slots_per_thread < 0)
            continue;
        simulator->sizeChunkCache(10, c.mem_limit);
        EXPECT_EQ(simulator->cache_size_per_thread, c.slots_per_thread);
        EXPECT_EQ(simulator->seq_str_cache.size(), static_cast<size_t>(c.slots_per_thread * c.simulating));
        for (int t = 0; t < c.simulating; t++)
            EXPECT_EQ(simulator->cache_start_indexes[t], t * c.slots_per_thread);
    }
    // 103 sites on 3 simulating threads: 34, 34 and the remainder 35 (threads above the last
    // simulating one, the writer, report the last segment too)
    simulator->settings->kelvar_openmp_alg = 0;
    simulator->initThreadCounts(4, 103, true);
    int d = 103 / 3;
    EXPECT_EQ(simulator->segmentLength(0, 103, d), 34);
    EXPECT_EQ(simulator->segmentLength(1, 103, d), 34);
    EXPECT_EQ(simulator->segmentLength(2, 103, d), 35);
    EXPECT_EQ(simulator->segmentLength(3, 103, d), 35);
    // the merge of 10 rows by 4 threads: 2, 2, 2 and the rest
    int expected_first[] = {0, 2, 4, 6}, expected_count[] = {2, 2, 2, 4};
    for (int t = 0; t < 4; t++) {
        int first = -1, count = -1;
        Kelvarulator::mergeRowRange(10, 4, t, first, count);
        EXPECT_EQ(first, expected_first[t]);
        EXPECT_EQ(count, expected_count[t]);
    }
    delete_tree(simulator.get());
}

// Splitting the root into chunks and joining them again gives back the sequence in site order.
TEST_F(KelvarParallelGeometry, ChunksSplitWithTheRemainderLastAndJoinInOrder) {
    Params &params = run_settings(TEN_TAXA, "JC", 11, 1, ThreadRun());
    auto simulator = bare_simulator(params);
    simulator->num_simulating_threads = 3;
    Node *node = simulator->tree->root;
    std::vector<uint16_t> sites;
    for (int i = 0; i < 11; i++)
        sites.push_back(static_cast<uint16_t>(i % 4));
    node->sequence->sequence_chunks.assign(1, sites);
    simulator->separateSeqIntoChunks(node);
    const auto &chunks = node->sequence->sequence_chunks;
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], std::vector<uint16_t>(sites.begin(), sites.begin() + 3));
    EXPECT_EQ(chunks[1], std::vector<uint16_t>(sites.begin() + 3, sites.begin() + 6));
    EXPECT_EQ(chunks[2], std::vector<uint16_t>(sites.begin() + 6, sites.end()));
    simulator->mergeChunks(node);
    ASSERT_EQ(node->sequence->sequence_chunks.size(), 1u);
    EXPECT_EQ(node->sequence->sequence_chunks[0], sites);
    node->sequence->sequence_chunks.clear();
    simulator->mergeChunks(node);
    EXPECT_EQ(node->sequence->sequence_chunks.size(), 1u);
    delete_tree(simulator.get());
}

// The computed row geometry agrees with the file the single thread writes: header bytes, row
// bytes and name field bytes, for both formats.
TEST_F(KelvarParallelGeometry, RowPositionsMatchTheSingleThreadedFile) {
    for (bool fasta : {false, true}) {
        ThreadRun run;
        run.fasta = fasta;
        Params &params = run_settings(TEN_TAXA, "JC", 37, 5, run);
        std::string path = temp_path(fasta ? "geometry.fa" : "geometry.phy");
        simulate_to(params, path);
        std::string text = read_file(path);
        auto simulator = bare_simulator(params);
        simulator->rootTree();
        simulator->buildContinousIdsForTree(fasta ? IN_FASTA : IN_PHYLIP, 37);
        EXPECT_EQ(static_cast<int64_t>(text.size()),
                  simulator->starting_pos + 10 * simulator->output_line_length);
        std::vector<Node *> leaves;
        simulator->tree->getTaxa(leaves);
        for (Node *leaf : leaves) {
            if (leaf->name == ROOT_NAME)
                continue;
            int row = simulator->node_id_to_continuous_id[leaf->id];
            ASSERT_GE(row, 0);
            int64_t begin = simulator->starting_pos + row * simulator->output_line_length;
            std::string field = text.substr(begin, simulator->seq_name_length);
            EXPECT_EQ(field.compare(fasta ? 1 : 0, leaf->name.size(), leaf->name), 0) << field;
            EXPECT_EQ(text[begin + simulator->output_line_length - 1], '\n');
        }
        std::remove(path.c_str());
        delete_tree(simulator.get());
    }
}

// Every strategy and thread count writes a valid alignment of the right geometry with the rows
// in the single-threaded order, and leaves no per-thread or partial file behind.
TEST_F(KelvarParallelOutput, EveryStrategyWritesAValidAlignment) {
    if (rstream_vec.size() < 4 && (init_multi_rstreams(), rstream_vec.size() < 4))
        GTEST_SKIP() << "fewer than four per-thread streams on this machine";
    for (bool fasta : {false, true}) {
        std::string extension = fasta ? ".fa" : ".phy";
        std::string reference_path = temp_path("reference" + extension);
        ThreadRun single;
        single.fasta = fasta;
        simulate_to(run_settings(TEN_TAXA, "HKY{2}+F{0.1/0.2/0.3/0.4}+G4", 203, 9, single), reference_path);
        auto reference = parse_alignment(read_file(reference_path), fasta, 10, 203);
        for (int alg : {0, 1})
            for (int threads : {2, 4}) {
                ThreadRun run;
                run.threads = threads;
                run.alg = alg;
                run.fasta = fasta;
                std::string path = temp_path("parallel" + extension);
                simulate_to(run_settings(TEN_TAXA, "HKY{2}+F{0.1/0.2/0.3/0.4}+G4", 203, 9, run), path);
                SCOPED_TRACE("alg " + std::to_string(alg) + " threads " + std::to_string(threads));
                auto rows = parse_alignment(read_file(path), fasta, 10, 203);
                ASSERT_EQ(rows.size(), reference.size());
                for (size_t i = 0; i < rows.size(); i++)
                    EXPECT_EQ(rows[i].first, reference[i].first);
                EXPECT_FALSE(file_exists(path + ".writing"));
                for (int t = 1; t <= threads; t++)
                    EXPECT_FALSE(file_exists(temp_path("parallel_" + std::to_string(t) + extension)));
                std::remove(path.c_str());
            }
        std::remove(reference_path.c_str());
    }
}

// IM with a writer thread beside k simulating threads, EM with k threads and k threads keeping
// the sequences in the tree cut the same segments and draw from the same streams, so all three
// give the same alignment: the chunk positions, the merge and the joining of chunks agree.
TEST_F(KelvarParallelOutput, StrategiesOnTheSameSegmentsAgreeExactly) {
    if (rstream_vec.size() < 4 && (init_multi_rstreams(), rstream_vec.size() < 4))
        GTEST_SKIP() << "fewer than four per-thread streams on this machine";
    const std::string model = "GTR{1/2/1/1/3/1}+F{0.3/0.2/0.2/0.3}";
    for (bool fasta : {false, true})
        for (int k : {2, 3}) {
            std::string extension = fasta ? ".fa" : ".phy";
            ThreadRun im{k + 1, 0, fasta, false, 0.05};
            ThreadRun em{k, 1, fasta, false, 0};
            ThreadRun tree_only{k, 0, fasta, false, 0};
            std::string im_path = temp_path("agree_im" + extension), em_path = temp_path("agree_em" + extension);
            simulate_to(run_settings(TEN_TAXA, model, 1001, 17, im), im_path);
            simulate_to(run_settings(TEN_TAXA, model, 1001, 17, em), em_path);
            auto states = simulate_to(run_settings(TEN_TAXA, model, 1001, 17, tree_only), "");
            std::string im_text = read_file(im_path), em_text = read_file(em_path);
            EXPECT_EQ(im_text, em_text) << "k=" << k << " fasta=" << fasta;
            auto rows = parse_alignment(em_text, fasta, 10, 1001);
            const char bases[] = "ACGT";
            for (auto &row : rows) {
                std::string expected;
                for (uint16_t state : states[row.first])
                    expected += bases[state];
                EXPECT_EQ(row.second, expected) << row.first;
            }
            std::remove(im_path.c_str());
            std::remove(em_path.c_str());
        }
}

// With the internal sequences every node has a row, written as the walk reaches it: a node's
// row comes after its parent's, so the internal rows are not all behind the leaves.
TEST_F(KelvarParallelOutput, InternalSequencesComeInWalkOrder) {
    Params &params = run_settings(TEN_TAXA, "JC", 30, 3, ThreadRun());
    params.kelvar_write_internal_sequences = true;
    std::string path = temp_path("full.phy");
    testing::internal::CaptureStdout();
    std::unique_ptr<Kelvarulator> simulator(kelvar_simulation::build(params));
    Kelvarulator *pointer = simulator.get();
    std::vector<uint16_t> root;
    generatePartitionAlignmentFromSingleSimulator(pointer, root, path);
    testing::internal::GetCapturedStdout();
    params.kelvar_write_internal_sequences = false;
    MorvaneTree *tree = simulator->tree;
    std::map<std::string, int> row_of;
    std::istringstream in(read_file(path));
    std::string line;
    std::getline(in, line);
    int nodes = 0;
    std::function<void(Node *, Node *)> count = [&](Node *node, Node *dad) {
        nodes += node->name != ROOT_NAME;
        for (Neighbor *nei : node->neighbors)
            if (nei->node != dad)
                count(nei->node, node);
    };
    count(tree->root, nullptr);
    EXPECT_EQ(line, std::to_string(nodes) + " 30");
    for (int row = 0; std::getline(in, line); row++)
        row_of[line.substr(0, line.find(' '))] = row;
    ASSERT_EQ(static_cast<int>(row_of.size()), nodes);
    auto label = [](Node *node) { return node->name.empty() ? std::to_string(node->id) : node->name; };
    int checked = 0;
    std::function<void(Node *, Node *)> check = [&](Node *node, Node *dad) {
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad)
                continue;
            if (node->name != ROOT_NAME) {
                ASSERT_TRUE(row_of.count(label(node)) && row_of.count(label(nei->node))) << label(nei->node);
                EXPECT_LT(row_of[label(node)], row_of[label(nei->node)]) << label(nei->node);
                checked++;
            }
            check(nei->node, node);
        }
    };
    check(tree->root, nullptr);
    EXPECT_EQ(checked, nodes - 1);
    std::remove(path.c_str());
    delete_tree(simulator.get());
}

// Files left apart are complete alignments of their segments, each with its own header, and
// side by side they are the joined alignment.
TEST_F(KelvarParallelOutput, NoMergeLeavesOneAlignmentPerSegment) {
    if (rstream_vec.size() < 4 && (init_multi_rstreams(), rstream_vec.size() < 4))
        GTEST_SKIP() << "fewer than four per-thread streams on this machine";
    for (bool fasta : {false, true}) {
        std::string extension = fasta ? ".fa" : ".phy";
        std::string path = temp_path("apart" + extension), joined_path = temp_path("joined" + extension);
        simulate_to(run_settings(TEN_TAXA, "JC", 103, 23, ThreadRun{4, 1, fasta, true, 0}), path);
        simulate_to(run_settings(TEN_TAXA, "JC", 103, 23, ThreadRun{4, 1, fasta, false, 0}), joined_path);
        EXPECT_FALSE(file_exists(path));
        auto joined = parse_alignment(read_file(joined_path), fasta, 10, 103);
        std::vector<std::string> glued(joined.size());
        for (int t = 0; t < 4; t++) {
            std::string piece = temp_path("apart_" + std::to_string(t + 1) + extension);
            ASSERT_TRUE(file_exists(piece)) << piece;
            auto rows = parse_alignment(read_file(piece), fasta, 10, t == 3 ? 28 : 25);
            for (size_t i = 0; i < rows.size() && i < joined.size(); i++) {
                EXPECT_EQ(rows[i].first, joined[i].first);
                glued[i] += rows[i].second;
            }
            std::remove(piece.c_str());
        }
        for (size_t i = 0; i < joined.size(); i++)
            EXPECT_EQ(glued[i], joined[i].second);
        std::remove(joined_path.c_str());
    }
}

// Two taxa under JC on four threads, each strategy: the fraction of differing sites follows
// 3/4 (1 - exp(-4t/3)), as it does on one thread, and in every segment alike.
TEST_F(KelvarParallelStatistics, TwoTaxaUnderJukesCantorDifferAsOnOneThread) {
    if (rstream_vec.size() < 4 && (init_multi_rstreams(), rstream_vec.size() < 4))
        GTEST_SKIP() << "fewer than four per-thread streams on this machine";
    const int n = 60000;
    const double t = 0.5;
    double p = 0.75 * (1 - std::exp(-4 * t / 3));
    for (int alg : {0, 1}) {
        std::string path = temp_path("jc.phy");
        simulate_to(run_settings("(A:0.2,B:0.3);", "JC", n, 31 + alg, ThreadRun{4, alg, false, false, 0}), path);
        auto rows = parse_alignment(read_file(path), false, 2, n);
        ASSERT_EQ(rows.size(), 2u);
        const std::string &a = rows[0].second, &b = rows[1].second;
        int simulating = alg == 0 ? 3 : 4;
        int d = n / simulating;
        int total = 0;
        for (int s = 0; s < simulating; s++) {
            int begin = s * d, end = s == simulating - 1 ? n : begin + d;
            int differ = 0;
            for (int i = begin; i < end; i++)
                differ += a[i] != b[i];
            total += differ;
            int m = end - begin;
            double z = (differ - m * p) / std::sqrt(m * p * (1 - p));
            EXPECT_LT(std::fabs(z), 4.5) << "alg " << alg << " segment " << s;
        }
        double z = (total - n * p) / std::sqrt(n * p * (1 - p));
        EXPECT_LT(std::fabs(z), 4.5) << "alg " << alg;
        // distinct streams per segment: no two segments are copies of each other
        EXPECT_NE(a.substr(0, 100), a.substr(d, 100));
        std::remove(path.c_str());
    }
}

} // namespace
