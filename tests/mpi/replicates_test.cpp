// The ultrafast bootstrap under several processes, run on every rank at once: every process
// draws the same replicate rows from the seed alone, whatever the process count, the thread
// count or the state of its own random stream; the replicates are shared out in contiguous
// ranges; a worker sends its range in the worker form of the replicate records with its
// current tree and the master takes it in; only the master writes files.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/mpi/primates_search.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tree/search/morvanetree.h"
#include "utils/checkpoint.h"
#include "utils/mpihelper.h"
#include "utils/params.h"
#include "utils/random.h"

namespace {

using morvanetree_test::SearchFixture;
using mpi_test::primates;
using mpi_test::processes;
using mpi_test::rank;

// Settings of a run of `replicates` Coravel replicates whose files go under a prefix of this
// rank (the ranks share one temporary folder).
Params &coravel_settings(int replicates, int seed, const std::string &name) {
    Params &params = morvanetree_test::searchSettings(seed);
    static std::string prefix;
    prefix = morvanetree_test::tempPath(name + "_rank" + std::to_string(rank()));
    params.out_prefix = &prefix[0];
    params.gbo_replicates = replicates;
    return params;
}

// The values of every rank, gathered on every rank.
template <typename T> std::vector<T> all_ranks(T value, MPI_Datatype type) {
    std::vector<T> values(processes());
    MPI_Allgather(&value, 1, type, values.data(), 1, type, MPI_COMM_WORLD);
    return values;
}

// FNV-1a over the counts of every row, in replicate order.
uint64_t rows_checksum(const std::vector<std::vector<int>> &rows) {
    uint64_t h = 1469598103934665603ull;
    for (const std::vector<int> &row : rows)
        for (int count : row)
            h = (h ^ static_cast<uint64_t>(count)) * 1099511628211ull;
    return h;
}

// The replicate rows of a search tree as integers; the zero padding up to the padded row
// length is checked on the way.
std::vector<std::vector<int>> rows_of(MorvaneTree &tree) {
    const size_t npatterns = tree.aln->getNPattern();
    const size_t padded = coravel_padded_patterns(npatterns, Params::getInstance().lk_kernel);
    std::vector<std::vector<int>> rows;
    for (float *row : tree.boot_samples) {
        rows.emplace_back(row, row + npatterns);
        for (size_t p = npatterns; p < padded; ++p)
            EXPECT_EQ(row[p], 0.0f) << "padding of replicate " << rows.size() - 1;
    }
    return rows;
}

// What one process alone draws from the seed: for each replicate in turn, the sites resampled
// with replacement from a fresh stream seeded with the seed, counted by their pattern.
std::vector<std::vector<int>> rows_of_seed(Alignment *aln, int seed, int replicates) {
    GeneratorStream *stream = nullptr;
    init_random(seed, false, &stream);
    std::vector<int> site_pattern;
    aln->getSitePatternIndex(site_pattern);
    std::vector<std::vector<int>> rows;
    for (int i = 0; i < replicates; ++i) {
        std::vector<int> site_count;
        random_resampling(aln->getNSite(), aln->settings.jackknife_prop, site_count, stream);
        std::vector<int> row(aln->getNPattern(), 0);
        for (size_t s = 0; s < site_pattern.size(); ++s)
            row[site_pattern[s]] += site_count[s];
        rows.push_back(row);
    }
    finish_random(stream);
    return rows;
}

TEST(CoravelProcesses, ReplicateRowsDependOnlyOnTheSeed) {
    const int B = 1000;
    Alignment *aln = primates();
    const std::vector<std::vector<int>> expected = rows_of_seed(aln, 123, B);
    const uint64_t expected_checksum = rows_checksum(expected);
    struct Case {
        int seed, threads;
        bool alignments_written; // -wba draws whole alignments instead of counts
    };
    const Case cases[] = {{123, 1, false}, {123, 8, false}, {123, 1, true}, {124, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + ", " + std::to_string(c.threads) + " threads" +
                     (c.alignments_written ? ", -wba" : ""));
        Params &params = coravel_settings(B, c.seed, "rows");
        params.num_threads = c.threads;
        params.print_bootaln = c.alignments_written;
        // the run's own stream has moved on by a different amount on every rank
        for (int k = 0; k < 7 * rank() + 3; ++k)
            random_int(1000);
        SearchFixture fixture(aln, mpi_test::primatesTree(), "JC", params);
        const std::vector<std::vector<int>> rows = rows_of(*fixture.tree);
        ASSERT_EQ(rows.size(), static_cast<size_t>(B));
        const uint64_t checksum = rows_checksum(rows);
        const std::vector<unsigned long long> checksums =
            all_ranks<unsigned long long>(checksum, MPI_UNSIGNED_LONG_LONG);
        if (c.seed == 123) {
            for (int i = 0; i < B; ++i)
                ASSERT_EQ(rows[i], expected[i]) << "replicate " << i << " on rank " << rank();
            for (int r = 0; r < processes(); ++r)
                EXPECT_EQ(checksums[r], expected_checksum) << "rank " << r;
        } else {
            for (int r = 0; r < processes(); ++r) {
                EXPECT_NE(checksums[r], expected_checksum) << "rank " << r;
                EXPECT_EQ(checksums[r], checksums[0]) << "rank " << r;
            }
        }
    }
}

// Contiguous ranges of ceil(B / P) replicates in rank order, the last one shorter, empty
// ranges at the end when there are fewer replicates than processes.
TEST(CoravelProcesses, ReplicateRangesTileTheReplicatesInRankOrder) {
    const int P = processes();
    for (int B : {1000, 1001, 2}) {
        SCOPED_TRACE(std::to_string(B) + " replicates");
        Params &params = coravel_settings(B, 5, "ranges");
        SearchFixture fixture(primates(), mpi_test::primatesTree(), "JC", params);
        const std::vector<int> starts = all_ranks<int>(fixture.tree->sample_start, MPI_INT);
        const std::vector<int> ends = all_ranks<int>(fixture.tree->sample_end, MPI_INT);
        const int chunk = (B + P - 1) / P;
        int next = 0;
        for (int r = 0; r < P; ++r) {
            EXPECT_EQ(starts[r], next) << "rank " << r;
            EXPECT_EQ(ends[r], std::min(B, next + chunk)) << "rank " << r;
            next = ends[r];
        }
        EXPECT_EQ(next, B);
        if (P == 3 && B == 1000) {
            EXPECT_EQ(starts, (std::vector<int>{0, 334, 668}));
            EXPECT_EQ(ends, (std::vector<int>{334, 668, 1000}));
        }
        // every process still draws every replicate
        EXPECT_EQ(fixture.tree->boot_samples.size(), static_cast<size_t>(B));
    }
}

// The values a rank puts into replicate i, so that the master can tell whose they are; the
// scores need all 17 digits to read back.
struct Record {
    int count;
    double logl, orig_logl;
    std::string tree;
};

Record filled_record(int i, int owner) {
    return {1 + (i + owner) % 5, -1000.0 - i - 1.0 / 3.0 - owner, std::nextafter(-900.0 - i, 0.0),
            "(0,1,(2," + std::to_string(3 + (i + owner) % 9) + "));"};
}

void hold_replicates(MorvaneTree &tree, int replicates) {
    tree.boot_trees.assign(replicates, "");
    tree.boot_logl.assign(replicates, UNEVALUATED_SCORE);
    tree.boot_orig_logl.assign(replicates, UNEVALUATED_SCORE);
    tree.boot_counts.assign(replicates, 0);
}

Record parsed_record(const std::string &text) {
    Record r;
    std::istringstream in(text);
    in >> r.count >> r.logl >> r.orig_logl >> r.tree;
    return r;
}

void expect_record(MorvaneTree &tree, int i, const Record &want) {
    EXPECT_EQ(tree.boot_counts[i], want.count) << "replicate " << i;
    EXPECT_EQ(tree.boot_logl[i], want.logl) << "replicate " << i;
    EXPECT_EQ(tree.boot_orig_logl[i], want.orig_logl) << "replicate " << i;
    EXPECT_EQ(tree.boot_trees[i], want.tree) << "replicate " << i;
}

std::string element_key(int i) {
    char key[32];
    std::snprintf(key, sizeof key, "Coravel!%03d", i);
    return key;
}

// A worker writes its range and the records of that range only, numbered as in the master's
// list; the master writes the cut-off, the summary count and every record; the master reads
// each worker's records into the same replicates and leaves the others alone.
TEST(CoravelProcesses, WorkersSendTheirRangeInTheWorkerFormAndTheMasterTakesItIn) {
    const int B = 1000, P = processes();
    coravel_settings(B, 11, "records");
    const int chunk = (B + P - 1) / P;
    MorvaneTree tree;
    hold_replicates(tree, B);
    tree.sample_start = std::min(B, rank() * chunk);
    tree.sample_end = std::min(B, tree.sample_start + chunk);
    for (int i = tree.sample_start; i < tree.sample_end; ++i) {
        Record r = filled_record(i, rank());
        tree.boot_counts[i] = r.count;
        tree.boot_logl[i] = r.logl;
        tree.boot_orig_logl[i] = r.orig_logl;
        tree.boot_trees[i] = r.tree;
    }
    tree.logl_cutoff = -1234.5;
    Checkpoint saved;
    tree.saveCoravel(&saved);
    MPIHelper &mpi = MPIHelper::getInstance();
    if (rank() != 0) {
        EXPECT_EQ(saved.size(), static_cast<size_t>(tree.sample_end - tree.sample_start) + 2);
        EXPECT_EQ(saved["Coravel!sample_start"], std::to_string(tree.sample_start));
        EXPECT_EQ(saved["Coravel!sample_end"], std::to_string(tree.sample_end));
        EXPECT_EQ(saved.count("Coravel!logl_cutoff"), 0u);
        EXPECT_EQ(saved.count("Coravel!boot_splits_size"), 0u);
        for (int i = tree.sample_start; i < tree.sample_end; ++i) {
            ASSERT_EQ(saved.count(element_key(i)), 1u) << element_key(i);
            Record r = parsed_record(saved[element_key(i)]), want = filled_record(i, rank());
            EXPECT_EQ(r.count, want.count);
            EXPECT_EQ(r.logl, want.logl) << saved[element_key(i)];
            EXPECT_EQ(r.orig_logl, want.orig_logl) << saved[element_key(i)];
            EXPECT_EQ(r.tree, want.tree);
        }
        // a worker with an empty range writes both range keys and no record
        Checkpoint empty;
        tree.sample_start = tree.sample_end = B;
        tree.saveCoravel(&empty);
        EXPECT_EQ(empty.size(), 2u);
        EXPECT_EQ(empty["Coravel!sample_start"], std::to_string(B));
        EXPECT_EQ(empty["Coravel!sample_end"], std::to_string(B));
        mpi.sendCheckpoint(&saved, 0);
        mpi.sendCheckpoint(&empty, 0);
    } else {
        EXPECT_EQ(saved.size(), static_cast<size_t>(B) + 2);
        EXPECT_EQ(saved["Coravel!logl_cutoff"], "-1234.5");
        EXPECT_EQ(saved["Coravel!boot_splits_size"], "0");
        EXPECT_EQ(saved.count(element_key(0)), 1u);
        EXPECT_EQ(saved.count(element_key(B - 1)), 1u);
        for (int m = 0; m < 2 * (P - 1); ++m) {
            Checkpoint message;
            mpi.recvCheckpoint(&message);
            tree.restoreCoravel(&message);
        }
        for (int i = 0; i < B; ++i)
            expect_record(tree, i, filled_record(i, i / chunk));
        EXPECT_EQ(tree.logl_cutoff, -1234.5);
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

// In the exchange of the search: the current tree of a worker carries the replicates it
// updated, which the master merges, and the reply carries the master's cut-off.
TEST(CoravelProcesses, CurrentTreesCarryTheWorkersReplicatesAndRepliesTheCutOff) {
    const int B = 1000, P = processes();
    Params &params = coravel_settings(B, 17, "exchange");
    SearchFixture fixture(primates(), mpi_test::primatesTree(), "JC", params);
    MorvaneTree &tree = *fixture.tree;
    tree.candidateTrees.clear();
    tree.candidateTrees.maxCandidates = 200;
    tree.stop_rule.stop_condition = STOP_FIXED_ITERATIONS;
    tree.stop_rule.min_iteration = 1000000;
    tree.pending_best_update.assign(P, false);
    const double logl = fixture.logl();
    tree.curScore = logl;
    tree.saveCurrentTree(logl);
    for (int i = 0; i < B; ++i)
        ASSERT_EQ(tree.boot_trees[i].empty(), i < tree.sample_start || i >= tree.sample_end) << "replicate " << i;

    MPIHelper &mpi = MPIHelper::getInstance();
    testing::internal::CaptureStdout();
    if (rank() != 0) {
        tree.syncCurrentTree();
        EXPECT_EQ(tree.logl_cutoff, -4321.25);
        // the records this worker holds, for the master to compare with what it merged, once
        // the master has taken every current tree
        MPI_Barrier(MPI_COMM_WORLD);
        Checkpoint own;
        tree.saveCoravel(&own);
        mpi.sendCheckpoint(&own, 0);
    } else {
        tree.logl_cutoff = -4321.25;
        for (int w = 1; w < P; ++w)
            tree.syncCurrentTree();
        MPI_Barrier(MPI_COMM_WORLD);
        for (int i = 0; i < B; ++i)
            EXPECT_FALSE(tree.boot_trees[i].empty()) << "replicate " << i << " never reached the master";
        for (int w = 1; w < P; ++w) {
            Checkpoint own;
            const int sender = mpi.recvCheckpoint(&own);
            int start = 0, end = 0;
            own.startStruct("Coravel");
            own.get("sample_start", start);
            own.get("sample_end", end);
            own.endStruct();
            for (int i = start; i < end; ++i)
                EXPECT_EQ(tree.coravelRecord(i), own[element_key(i)]) << "replicate " << i << " of " << sender;
        }
    }
    testing::internal::GetCapturedStdout();
    MPI_Barrier(MPI_COMM_WORLD);
}

bool file_exists(const std::string &name) { return std::ifstream(name).good(); }

size_t lines_of(const std::string &name) {
    std::ifstream in(name);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n++;
    return n;
}

// The search logs and the replicate alignments are written by the master alone.
TEST(CoravelProcesses, OnlyTheMasterWritesTheSearchLogsAndTheReplicateAlignments) {
    const int B = 1000;
    Params &params = coravel_settings(B, 3, "logs");
    params.print_tree_lh = true;
    params.write_intermediate_trees = 1;
    params.print_bootaln = true;
    const std::string prefix = params.out_prefix;
    {
        SearchFixture fixture(primates(), mpi_test::primatesTree(), "JC", params);
        fixture.tree->saveCurrentTree(fixture.logl());
    }
    for (const char *suffix : {".treels", ".treelh", ".sitelh", ".bootaln"})
        EXPECT_EQ(file_exists(prefix + suffix), rank() == 0) << prefix + suffix;
    if (rank() == 0) {
        EXPECT_EQ(lines_of(prefix + ".treels"), 1u);
        EXPECT_EQ(lines_of(prefix + ".treelh"), 1u);
        EXPECT_EQ(lines_of(prefix + ".sitelh"), 1u);
        EXPECT_EQ(lines_of(prefix + ".bootaln"), static_cast<size_t>(B) * 13);
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

} // namespace
