// Ultrafast bootstrap: the RELL update of the replicates with its cut-off, tolerance and
// near-tie draws; the convergence test and its schedule in a whole search; the replicate
// records in the checkpoint; supports, split files and bootstrap trees; and whole runs on a
// simulated set, killed and resumed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>
#include <tuple>

#include "alignment/alignment.h"
#include "tests/tree/morvanetree_loop_helpers.h"
#include "tree/plain/mtreeset.h"
#include "utils/gzstream.h"
#include "utils/mpihelper.h"
#include "utils/random.h"
#include "tree/plain/splitgraph.h"

using namespace morvanetree_test;

namespace {

// Twelve taxa, so the unrooted tree has 2*12-3 = 21 branches, 9 of them internal; later
// expectations rest on these counts. The first name, Tarsius_syrichta, is taxon 0, the leaf that
// sampled trees are rooted at.
const char *PRIMATES_TREE =
    "(Tarsius_syrichta,Lemur_catta,(Homo_sapiens,(Pan,(Gorilla,(Pongo,(Hylobates,(Macaca_fuscata,(M_mulatta,"
    "(M_fascicularis,(M_sylvanus,Saimiri_sciureus))))))))));";

using phylotree_test::primates;

// Settings of one test, writing its files under a prefix of its own (tests run in parallel).
Params &coravelSettings(int replicates, int seed = 11) {
    Params &params = searchSettings(seed);
    static std::string prefix;
    // out_prefix is a bare char pointer into this string, so the string is static to outlive the
    // call, and the pointer is taken again after each assignment because the buffer may move. A
    // test that calls this in a loop gets the same prefix each time, so its cases share their file
    // names.
    prefix = tempPath(std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_run");
    params.out_prefix = &prefix[0];
    // Zero switches the replicates off. Tests that pass 0 fill the replicate vectors themselves,
    // so what the tree holds is exactly what the test put there.
    params.gbo_replicates = replicates;
    return params;
}

std::string outputFile(const Params &params, const std::string &suffix) { return params.out_prefix + suffix; }

// A file that cannot be opened gives an empty list, not an error. Output still held in a writer's
// buffer is not seen, so callers flush the stream first.
std::vector<std::string> fileLines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The values are indexed by alignment pattern, not by site; sites that share a pattern share one
// entry.
std::vector<double> patternLogl(MorvaneTree &tree) {
    std::vector<double> logl(tree.aln->getNPattern());
    tree.computePatternLikelihood(logl.data());
    return logl;
}

// Every replicate row holds one copy of pattern 0 and nothing else, so that each RELL score is
// exactly the single-precision log-likelihood of that pattern, whatever the summation order.
double useFirstPatternOnly(MorvaneTree &tree) {
    // A row is longer than the pattern count because it is padded for the likelihood kernel. The
    // whole padded width is cleared, so that no leftover count in the tail can enter a sum.
    const size_t padded = coravel_padded_patterns(tree.aln->getNPattern(), Params::getInstance().lk_kernel);
    for (float *row : tree.boot_samples) {
        std::fill(row, row + padded, 0.0f);
        row[0] = 1.0f;
    }
    // The replicates are scored in single precision, so the double is rounded to float before it
    // is returned. Without the round trip, tests that compare scores with EXPECT_EQ would miss by
    // the rounding error.
    return static_cast<double>(static_cast<float>(patternLogl(tree)[0]));
}

// ---------------------------------------------------------------------------------------
// Sampling
// ---------------------------------------------------------------------------------------

TEST(MorvaneTreeCoravel, ReplicatesKeepTheResampledSumOfThePatternLogLikelihoods) {
    // Forty fresh replicates are offered one tree. None has a tree yet, so each must take it, with
    // a count of 1 and the original log-likelihood stored beside its own resampled score.
    Params &params = coravelSettings(40);
    SearchFixture f(primates(), PRIMATES_TREE, "HKY+G4", params);
    const double logl = f.logl();
    std::vector<double> ptn = patternLogl(*f.tree);
    f.tree->saveCurrentTree(logl);
    const size_t npatterns = f.aln->getNPattern();
    for (int i = 0; i < 40; ++i) {
        // The reference sum is built in double precision from the replicate's pattern counts. The
        // tolerance is relative: a sum of -5000 may differ by 0.1.
        double expected = 0.0;
        for (size_t p = 0; p < npatterns; ++p)
            expected += f.tree->boot_samples[i][p] * ptn[p];
        // single-precision products and sums
        EXPECT_NEAR(f.tree->boot_logl[i], expected, 2e-5 * std::fabs(expected)) << i;
        EXPECT_EQ(f.tree->boot_counts[i], 1);
        EXPECT_EQ(f.tree->boot_orig_logl[i], logl);
    }
    // The kept tree: taxon ids, no lengths, the same topology as the tree.
    const std::string kept = f.tree->boot_trees[0];
    // The kept string may hold digits, brackets and commas only as far as this search goes: a
    // colon would mean branch lengths and a lower-case letter would mean taxon names.
    EXPECT_EQ(kept.find_first_of(":abcdefghijklmnopqrstuvwxyz"), std::string::npos) << kept;
    EXPECT_EQ(f.tree->boot_trees, std::vector<std::string>(40, kept));
    // The constructor takes a non-const string reference, hence the cast. The leaves come back
    // with ids, and are given their names below so that the splits can be compared with those of
    // the named tree.
    MTree read(const_cast<std::string &>(kept), false);
    std::vector<std::string> names;
    for (int i = 0; i < (int)f.aln->getNSeq(); ++i)
        names.push_back(f.aln->getSeqName(i));
    NodeVector taxa;
    read.getTaxa(taxa);
    for (Node *leaf : taxa)
        leaf->name = names[leaf->id];
    EXPECT_EQ(namedSplits(read, names), namedSplits(*f.tree, names));
}

// Replicates compare and store trees as text, so the text must depend on the topology alone, not
// on how the input was ordered, rooted or given lengths.
TEST(MorvaneTreeCoravel, SampleFormIsOneStringPerTopologyRootedAtTheOutgroup) {
    Params &params = coravelSettings(4);
    // The same topology as PRIMATES_TREE with its subtrees turned round, the top node written in
    // another order and a few lengths added.
    const char *reordered =
        "((Homo_sapiens:0.3,(Pan,(Gorilla,(Pongo,(Hylobates,(Macaca_fuscata,(M_mulatta,(M_fascicularis,"
        "(Saimiri_sciureus,M_sylvanus))))))))):0.2,Lemur_catta,Tarsius_syrichta:0.01);";
    // Homo_sapiens and Lemur_catta change places here, so Tarsius_syrichta now pairs with
    // Homo_sapiens, which is a different split and must give a different string.
    const char *other = "(Tarsius_syrichta,Homo_sapiens,(Lemur_catta,(Pan,(Gorilla,(Pongo,(Hylobates,(Macaca_fuscata,"
                        "(M_mulatta,(M_fascicularis,(M_sylvanus,Saimiri_sciureus))))))))));";
    SearchFixture a(primates(), PRIMATES_TREE, "JC", params);
    SearchFixture b(primates(), reordered, "JC", params);
    SearchFixture c(primates(), other, "JC", params);
    const std::string sa = a.tree->sampleTreeString(), sb = b.tree->sampleTreeString();
    EXPECT_EQ(sa, sb);
    EXPECT_NE(sa, c.tree->sampleTreeString());
    // rooted at taxon 0, whose neighbour is the top node: the string opens with it
    EXPECT_EQ(sa.substr(0, 3), "(0,");
    EXPECT_EQ(a.tree->root->name, "Tarsius_syrichta");
    params.print_coravel_trees = 2;
    const std::string with_lengths = a.tree->sampleTreeString();
    // One colon for each branch of an unrooted binary tree: 2*12-3 = 21, leaves included.
    EXPECT_EQ(std::count(with_lengths.begin(), with_lengths.end(), ':'), 2 * 12 - 3) << with_lengths;
    std::regex lengths(":([0-9.e-]+)");
    for (std::sregex_iterator it(with_lengths.begin(), with_lengths.end(), lengths), end; it != end; ++it) {
        // What is left after dropping leading zeros, the decimal point and the exponent are the
        // significant digits. For example 0.012346 leaves 12346, five digits, and 1.5e-06 leaves
        // 15.
        std::string digits = std::regex_replace((*it)[1].str(), std::regex("^0\\.0*|\\.|e.*$"), "");
        EXPECT_LE(digits.size(), 6u) << (*it)[1];
    }
}

// The tolerance band is checked at both edges. A score more than 0.5 above the best replaces it
// and sets the count to 1; one within the band is a near-tie, decided by a draw; one at 0.5 below
// or lower leaves the replicate alone. A near-tie raises the count on replacement and keeps the
// higher of the two scores.
TEST(MorvaneTreeCoravel, CutOffAndToleranceDecideWhoTakesTheTree) {
    Params &params = coravelSettings(8);
    params.write_intermediate_trees = 1;
    SearchFixture f(primates(), PRIMATES_TREE, "JC", params);
    MorvaneTree &t = *f.tree;
    const double logl = f.logl();
    // With the rows reduced to one pattern, all replicates get the same known score r, so the
    // distance to each stored best can be set exactly.
    const double r = useFirstPatternOnly(t);

    // r - best against eps = 0.5; a near-tie of a replicate with count 0 always replaces.
    struct Case {
        double r_minus_best;
        int count_before;
        int count_after;
        bool keeps_best; // boot_logl stays the old best instead of r
        bool replaced;
    } cases[] = {{0.6, 5, 1, false, true},  {0.5, 0, 1, false, true}, {-0.2, 0, 1, true, true},
                 {-0.5, 0, 0, true, false}, {-0.7, 3, 3, true, false}, {0.5, 5, -1, false, true}};
    const int n = sizeof(cases) / sizeof(cases[0]);
    for (int i = 0; i < n; ++i) {
        // The stored best is placed relative to r: for the first case 0.6 below it, which is
        // beyond the tolerance of 0.5. The marks 7.0 and "old" show afterwards whether the
        // replicate was touched.
        t.boot_logl[i] = r - cases[i].r_minus_best;
        t.boot_counts[i] = cases[i].count_before;
        t.boot_orig_logl[i] = 7.0;
        t.boot_trees[i] = "old";
    }
    t.logl_cutoff = 0.0;
    t.saveCurrentTree(logl);
    for (int i = 0; i < n; ++i) {
        const Case &c = cases[i];
        const double best = r - c.r_minus_best;
        // With a count of 5 the draw replaces with probability 1/6, so both ends are accepted.
        // What must not happen is a reset of the count to 1, as a strict improvement would give.
        if (c.count_after == -1) {
            // r == best + eps is a near-tie, never a strict improvement: count 6 or unchanged
            if (t.boot_trees[i] == "old")
                EXPECT_EQ(t.boot_counts[i], 5);
            else
                EXPECT_EQ(t.boot_counts[i], 6);
            continue;
        }
        EXPECT_EQ(t.boot_counts[i], c.count_after) << i;
        EXPECT_EQ(t.boot_logl[i], c.keeps_best ? best : r) << i;
        EXPECT_EQ(t.boot_trees[i] != "old", c.replaced) << i;
        EXPECT_EQ(t.boot_orig_logl[i], c.replaced ? logl : 7.0) << i;
    }

    // The cut-off: 1 below it still sampled, beyond that not even logged.
    struct CutOff {
        // A cut-off of 0 means that none is set: even -1e9 is sampled. With a cut-off of -1000 the
        // bound is -1001 inclusive, so -1001 passes and -1001.5 does not.
        double cutoff, offered;
        bool sampled;
    } cutoffs[] = {{0.0, -1e9, true}, {-1000.0, -1001.0, true}, {-1000.0, -1001.5, false}};
    for (const CutOff &c : cutoffs) {
        // The replicates are emptied before each offer, so any tree that passes the cut-off is
        // taken. A replicate still without a tree then proves that the offer was turned away.
        std::fill(t.boot_logl.begin(), t.boot_logl.end(), UNEVALUATED_SCORE);
        std::fill(t.boot_trees.begin(), t.boot_trees.end(), "");
        t.logl_cutoff = c.cutoff;
        // The file is read through a second stream, so the log has to be flushed before both
        // counts, or lines still buffered would be counted for the wrong offer.
        t.out_treels.flush();
        const size_t lines_before = fileLines(outputFile(params, ".treels")).size();
        t.saveCurrentTree(c.offered);
        t.out_treels.flush();
        EXPECT_EQ(fileLines(outputFile(params, ".treels")).size(), lines_before + (c.sampled ? 1 : 0));
        EXPECT_EQ(t.boot_trees[0].empty(), !c.sampled) << c.offered;
        if (c.sampled) {
            EXPECT_EQ(t.boot_orig_logl[0], c.offered);
        }
    }
}

// A replacement with probability 1/(count+1) gives each of the equally good trees the same chance
// to be the one kept. The frequencies are measured at one thread and at four.
TEST(MorvaneTreeCoravel, NearTiesReplaceWithProbabilityOneOverCountPlusOne) {
    const int replicates = 6000;
    for (int threads : {1, 4}) {
        Params &params = coravelSettings(replicates, 5 + threads);
        params.num_threads = threads;
        SearchFixture f(primates(), PRIMATES_TREE, "JC", params);
        MorvaneTree &t = *f.tree;
        const double logl = f.logl();
        const double r = useFirstPatternOnly(t);
        // A stored best equal to r makes every offer an exact tie, so the outcome rests on the
        // draw alone. Counts start at 1, which puts the first round at probability 1/2.
        std::fill(t.boot_logl.begin(), t.boot_logl.end(), r);
        std::fill(t.boot_counts.begin(), t.boot_counts.end(), 1);
        std::map<int, std::pair<int, int>> tally; // count before -> (near-ties, replacements)
        for (int call = 0; call < 6; ++call) {
            std::vector<int> before = t.boot_counts;
            // The same tree is offered each time, so neither the tree string nor the score would
            // show a replacement. Clearing the original log-likelihood makes its return the sign
            // of one.
            std::fill(t.boot_orig_logl.begin(), t.boot_orig_logl.end(), 0.0);
            t.saveCurrentTree(logl);
            for (int i = 0; i < replicates; ++i) {
                const bool replaced = t.boot_orig_logl[i] == logl;
                tally[before[i]].first++;
                tally[before[i]].second += replaced;
                // only a replacement moves the count on
                EXPECT_EQ(t.boot_counts[i], before[i] + (replaced ? 1 : 0));
                EXPECT_EQ(t.boot_logl[i], r);
            }
        }
        // Expected shares are 1/2 at count 1 and 1/3 at count 2. Higher counts are reached by
        // fewer replicates and are left out, since the check asks for more than 2000 trials.
        for (int count : {1, 2}) {
            const double p = 1.0 / (count + 1);
            const double trials = tally[count].first;
            ASSERT_GT(trials, 2000);
            // The margin is four standard errors of a proportion. With p = 1/2 and 10000 trials it
            // is 4 * sqrt(0.25 / 10000) = 0.02.
            EXPECT_NEAR(tally[count].second / trials, p, 4 * std::sqrt(p * (1 - p) / trials))
                << "count " << count << " at " << threads << " threads";
        }
    }
}

// The near-tie decisions of a replicate do not depend on the thread that takes it: the same
// offered trees leave the same replicates at every thread count.
TEST(MorvaneTreeCoravel, NearTieDecisionsAreTheSameAtAnyThreadCount) {
    const int replicates = 1000;
    std::vector<int> counts_of_one_thread;
    for (int threads : {1, 2, 3, 4}) {
        // The seed is the same for each thread count and is set again here, so the four runs
        // differ in nothing but the number of threads.
        Params &params = coravelSettings(replicates, 17);
        params.num_threads = threads;
        SearchFixture f(primates(), PRIMATES_TREE, "JC", params);
        MorvaneTree &t = *f.tree;
        const double logl = f.logl();
        const double r = useFirstPatternOnly(t);
        std::fill(t.boot_logl.begin(), t.boot_logl.end(), r);
        std::fill(t.boot_counts.begin(), t.boot_counts.end(), 1);
        // the settings seed the main stream, the offsets' source, the same way every time
        for (int call = 0; call < 5; ++call)
            t.saveCurrentTree(logl);
        // The single-thread run is first in the list and supplies the reference that the later
        // runs are compared with.
        if (threads == 1)
            counts_of_one_thread = t.boot_counts;
        else
            EXPECT_EQ(t.boot_counts, counts_of_one_thread) << threads << " threads";
    }
    // and the counts moved: near-ties were decided both ways
    EXPECT_NE(std::count(counts_of_one_thread.begin(), counts_of_one_thread.end(), 1), replicates);
    // A count stays at 1 through five ties with probability (1/2)^5 = 1/32, so about 31 of the
    // 1000 replicates should still be there. None left, or all left, would mean that the draws are
    // not really deciding.
    EXPECT_NE(std::count(counts_of_one_thread.begin(), counts_of_one_thread.end(), 1), 0);
}

// The draws are uniform on [0, 1): the mean and the share below 1/3 over many pairs.
TEST(MorvaneTreeCoravel, NearTieDrawIsUniform) {
    double sum = 0;
    int below = 0;
    const int n = 200000;
    for (int k = 0; k < n; ++k) {
        // The two arguments run over 1000 by 200 values, so the 200000 pairs are all different and
        // the test covers variation in both.
        const double u = coravel_near_tie_draw(k % 1000, k / 1000);
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        sum += u;
        below += u < 1.0 / 3;
    }
    // A uniform draw has variance 1/12, so four standard errors of the mean come to about 0.0026.
    // For the share below 1/3 the variance is 1/3 * 2/3 = 2/9, which gives about 0.0042.
    EXPECT_NEAR(sum / n, 0.5, 4 * std::sqrt(1.0 / 12 / n));
    EXPECT_NEAR(below / double(n), 1.0 / 3, 4 * std::sqrt(2.0 / 9 / n));
}

// Writing the tree and site likelihood lines must not hang on there being replicates to update.
// The test covers a tree whose replicate range is empty and one with no replicates at all.
TEST(MorvaneTreeCoravel, EmptyRangeAndCoravelOffStillWriteTheLogLines) {
    for (bool coravel : {true, false}) {
        Params &params = coravelSettings(coravel ? 4 : 0);
        params.print_tree_lh = true;
        SearchFixture f(primates(), PRIMATES_TREE, "JC", params);
        MorvaneTree &t = *f.tree;
        const double logl = f.logl();
        std::vector<double> ptn = patternLogl(t);
        if (coravel)
            t.sample_start = t.sample_end = 2;
        // The tree is rooted away from taxon 0 beforehand so that re-rooting can be seen: sampling
        // moves the root to Tarsius_syrichta, while a tree without replicates keeps the root it
        // had.
        t.root = t.findNodeName("Homo_sapiens");
        // A copy of the generator is advanced by hand by the draws expected of the call. Equal
        // states afterwards show that the call used exactly that many random numbers, which keeps
        // the random stream the same for whatever follows.
        GeneratorStream expected = *randstream;
        if (coravel)
            random_int(1000, &expected); // the offset is drawn even without replicates to update
        t.saveCurrentTree(logl);
        EXPECT_EQ(randstream->state, expected.state);
        EXPECT_EQ(t.root->name, coravel ? "Tarsius_syrichta" : "Homo_sapiens");
        if (coravel) {
            EXPECT_EQ(t.boot_trees, std::vector<std::string>(4, ""));
        }
        t.out_treelh.flush();
        t.out_sitelh.flush();
        auto treelh = fileLines(outputFile(params, ".treelh"));
        auto sitelh = fileLines(outputFile(params, ".sitelh"));
        ASSERT_EQ(treelh.size(), 1u);
        ASSERT_EQ(sitelh.size(), 1u);
        EXPECT_NEAR(std::stod(treelh[0]), logl, 1e-8 * std::fabs(logl));
        // The label with its padding is ten characters long, and the values are read from the
        // tenth on.
        ASSERT_EQ(sitelh[0].rfind("Site_Lh   ", 0), 0u);
        std::istringstream values(sitelh[0].substr(10));
        std::vector<int> site_pattern;
        f.aln->getSitePatternIndex(site_pattern);
        // The line holds one value per site in alignment order, so a pattern that occurs at
        // several sites is printed once for each. The failed read after the loop shows that there
        // are no more values than sites.
        for (int ptn_index : site_pattern) {
            double v;
            ASSERT_TRUE(values >> v);
            EXPECT_NEAR(v, ptn[ptn_index], 1e-6 * std::fabs(ptn[ptn_index]));
        }
        double extra;
        EXPECT_FALSE(values >> extra);
    }
}

// A checksum of every replicate row.
uint64_t rowsChecksum(MorvaneTree &tree, size_t npatterns) {
    // Each step mixes in one count and then multiplies, so the result depends on the order of the
    // values as well as on the values. Unsigned overflow wraps, as the language defines. The
    // counts are whole numbers, so the cast from float loses nothing.
    uint64_t h = 1469598103934665603ull;
    for (float *row : tree.boot_samples)
        for (size_t p = 0; p < npatterns; ++p)
            h = (h ^ static_cast<uint64_t>(row[p])) * 1099511628211ull;
    return h;
}

// Resampling is shared out over threads, yet the rows must come out the same on one thread and on
// eight. A neighbouring seed has to give other rows, which shows that the checksum does tell them
// apart.
TEST(MorvaneTreeCoravel, ReplicateCountsDependOnlyOnTheSeed) {
    std::map<int, uint64_t> checksum;
    for (int threads : {1, 8}) {
        Params &params = coravelSettings(1000, 123);
        params.num_threads = threads;
        SearchFixture f(primates(), PRIMATES_TREE, "JC", params);
        checksum[threads] = rowsChecksum(*f.tree, f.aln->getNPattern());
        for (float *row : f.tree->boot_samples) {
            double sites = 0;
            for (size_t p = 0; p < (size_t)f.aln->getNPattern(); ++p)
                sites += row[p];
            // A replicate draws as many sites as the alignment has, with repeats, so its pattern
            // counts must add up to the number of sites. The sum of whole numbers in double is
            // exact, hence the plain equality.
            ASSERT_EQ(sites, f.aln->getNSite());
        }
    }
    EXPECT_EQ(checksum[1], checksum[8]);
    Params &params = coravelSettings(1000, 124);
    SearchFixture other(primates(), PRIMATES_TREE, "JC", params);
    EXPECT_NE(rowsChecksum(*other.tree, other.aln->getNPattern()), checksum[1]);
}

// ---------------------------------------------------------------------------------------
// Convergence test
// ---------------------------------------------------------------------------------------

double pearson(const std::vector<double> &x, const std::vector<double> &y) {
    // The means come from a first pass and the deviations from a second. The sums are not divided
    // by n because that factor cancels in the quotient. Empty input or a vector without spread
    // ends in 0/0, a NaN, which the callers have to deal with.
    const double n = x.size();
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
    }
    for (size_t i = 0; i < x.size(); ++i) {
        sxx += (x[i] - sx / n) * (x[i] - sx / n);
        syy += (y[i] - sy / n) * (y[i] - sy / n);
        sxy += (x[i] - sx / n) * (y[i] - sy / n);
    }
    return sxy / std::sqrt(sxx * syy);
}

// Where Pearson's coefficient is undefined, with no entries or a constant vector, the function
// must answer 1.0. Such cases carry that number directly; NAN in the table asks for the
// coefficient worked out by the reference above.
TEST(MorvaneTreeCoravel, CorrelationIsPearsonsCoefficient) {
    struct Case {
        std::vector<int> x, y;
        double expected; // NAN: Pearson's coefficient computed here
    } cases[] = {
        {{10, 20, 30}, {20, 40, 60}, 1.0},
        {{10, 20, 0}, {0, 20, 5}, NAN},
        {{5, 1, 7, 3, 9, 2}, {4, 2, 8, 1, 7, 5}, NAN},
        {{100, 3, 0, 999}, {1, 0, 400, 998}, NAN},
        {{}, {}, 1.0},           // no split at all
        {{7, 7, 7}, {1, 2, 3}, 1.0}, // no spread
        {{1, 2, 3}, {4, 4, 4}, 1.0},
    };
    for (Case &c : cases) {
        double expected =
            std::isnan(c.expected)
                ? pearson(std::vector<double>(c.x.begin(), c.x.end()), std::vector<double>(c.y.begin(), c.y.end()))
                : c.expected;
        EXPECT_NEAR(computeCorrelation(c.x, c.y), expected, 1e-12);
    }
}

// The death test matches the text of the failed assertion. The brackets are escaped because the
// pattern is a regular expression.
TEST(MorvaneTreeCoravelDeathTest, CorrelationOfVectorsOfDifferentLengthsIsAnInternalError) {
    std::vector<int> x{1, 2}, y{1};
    EXPECT_DEATH(computeCorrelation(x, y), "ix.size\\(\\) == iy.size\\(\\)");
}

// A summary over 8 taxa: splits given by their taxa, with counts; a trivial split is added so
// that the test sees it ignored.
SplitGraph *summary(const std::vector<std::pair<std::vector<int>, int>> &splits) {
    // The graph is allocated with new and its address goes into a tree's list of summaries.
    SplitGraph *sg = new SplitGraph;
    for (auto &entry : splits)
        sg->push_back(new Split(8, entry.second, entry.first));
    // The split of taxon 3 alone has the same high count, 1000, in each summary. If it were not
    // ignored, it would dominate both vectors and pull the coefficient towards 1.
    sg->push_back(new Split(8, 1000, IntVector{3}));
    return sg;
}

// The newest summary is compared with the one at index (m-1)/2: of three summaries that is the
// second, of five the third, and of two the first. Splits are matched by their taxa, not by their
// position, and one that is missing from a summary counts as 0 there.
TEST(MorvaneTreeCoravel, BootstrapCorrelationComparesTheNewestWithTheMiddleSummary) {
    coravelSettings(0);
    const std::vector<int> ab{0, 1}, cd{2, 3}, abc{0, 1, 2}, ef{4, 5};
    struct Case {
        std::vector<std::vector<std::pair<std::vector<int>, int>>> summaries;
        std::vector<double> x, y; // what the middle and the newest count; empty: coefficient given
        double expected;
    } cases[] = {
        {{{{ab, 10}, {cd, 20}}}, {}, {}, 0.0}, // one summary only
        {{{{ab, 10}, {cd, 20}, {abc, 30}}, {{ab, 10}, {cd, 20}, {abc, 30}}}, {}, {}, 1.0},
        {{{{ab, 10}, {cd, 20}, {abc, 30}}, {{abc, 60}, {ab, 20}, {cd, 40}}}, {}, {}, 1.0},
        {{{{ab, 10}, {cd, 20}}, {{cd, 20}, {ef, 5}}}, {10, 20, 0}, {0, 20, 5}, 0.0},
        {{{}, {}}, {}, {}, 1.0}, // no non-trivial split
        {{{{ab, 9}}, {{ab, 9}}}, {}, {}, 1.0},
        // three summaries: the middle is the second; five: the third
        {{{{ab, 1}, {cd, 50}}, {{ab, 10}, {cd, 20}, {abc, 3}}, {{ab, 11}, {cd, 19}, {abc, 30}}},
         {10, 20, 3}, {11, 19, 30}, 0.0},
        {{{{ab, 1}}, {{ab, 2}}, {{ab, 7}, {cd, 3}, {ef, 9}}, {{ab, 4}}, {{ab, 6}, {cd, 5}, {ef, 1}}},
         {7, 3, 9}, {6, 5, 1}, 0.0},
    };
    for (Case &c : cases) {
        MorvaneTree tree;
        for (auto &s : c.summaries)
            tree.boot_splits.push_back(summary(s));
        // x and y list the counts split by split, with a 0 for a split that one side lacks. For
        // {ab 10, cd 20} against {cd 20, ef 5} they are 10, 20, 0 and 0, 20, 5.
        const double expected = c.x.empty() ? c.expected : pearson(c.x, c.y);
        EXPECT_NEAR(tree.computeBootstrapCorrelation(), expected, 1e-12);
        // Computing the coefficient must leave the list of summaries as it was, since the search
        // goes on adding to it.
        EXPECT_EQ(tree.boot_splits.size(), c.summaries.size());
    }
}

// Quiet settings of a Coravel search from parsimony start trees.
void coravelSearchSettings(Params &params) {
    // These are common defaults. Tests that need a shorter schedule or fewer start trees override
    // single fields after this call, so the call has to come before their own assignments.
    params.start_tree = 1;
    params.numInitTrees = 10;
    params.num_top_init_trees = 5;
    params.checkpoint_dump_interval = 0;
    params.stop_condition = STOP_BOOTSTRAP_CORRELATION;
    params.step_iterations = 20;
    params.unsuccess_iteration = 20;
    params.min_iterations = 20;
    params.max_iterations = 200;
}

// One reconstruction as the pipeline drives it, keeping the tree for inspection.
struct CoravelRun {
    // Members are destroyed in reverse order, so the tree goes before the checkpoint it was run
    // with. Both are on the heap, so returning the struct by value does not move either object.
    std::unique_ptr<Checkpoint> checkpoint;
    std::unique_ptr<MorvaneTree> tree;
    std::string output;
    double score = 0;
};

CoravelRun runSearch(Alignment *aln, const std::string &model, const std::string &checkpoint_file = "") {
    CoravelRun run;
    run.checkpoint.reset(new Checkpoint);
    morvanetree_run::openCheckpoint(*run.checkpoint, checkpoint_file);
    // The number format of std::cout belongs to the whole process, so it is set here to keep a
    // format left by an earlier test out of the progress lines that are parsed later.
    std::cout.unsetf(std::ios::floatfield);
    std::cout.precision(3);
    testing::internal::CaptureStdout();
    run.tree.reset(new MorvaneTree(aln));
    run.score = morvanetree_run::searchWithTree(*run.tree, aln, model, modelsBlock(), *run.checkpoint);
    run.output = testing::internal::GetCapturedStdout();
    return run;
}

// The counts of the non-trivial splits of a summary, by the taxa on the side without taxon 0.
std::map<std::string, double> splitCounts(SplitGraph &sg) {
    std::map<std::string, double> counts;
    for (Split *sp : sg) {
        std::string side;
        // A split and its complement are the same split, so the side is turned until taxon 0 reads
        // '0'. Of five taxa, {0,1} and {2,3,4} both give the key "00111".
        bool flip = sp->containTaxon(0);
        for (int i = 0; i < sp->getNTaxa(); ++i)
            side += sp->containTaxon(i) != flip ? '1' : '0';
        // trivial() gives a negative value for a split with at least two taxa on both sides; the
        // others are left out of the map.
        if (sp->trivial() < 0)
            counts[side] = sp->getWeight();
    }
    return counts;
}

// An independent version of the comparison the tree makes. The vectors run over the union of both
// summaries' splits: first those of the middle one, then those found in the newest alone. Weights
// are cut to whole numbers because the tree's own correlation works on integers.
double summaryCorrelation(SplitGraph &middle, SplitGraph &newest) {
    auto a = splitCounts(middle), b = splitCounts(newest);
    std::vector<double> x, y;
    for (auto &e : a) {
        x.push_back(std::trunc(e.second));
        y.push_back(b.count(e.first) ? std::trunc(b[e.first]) : 0.0);
    }
    for (auto &e : b)
        if (!a.count(e.first)) {
            x.push_back(0.0);
            y.push_back(std::trunc(e.second));
        }
    if (x.empty())
        return 1.0;
    double r = pearson(x, y);
    // A NaN means that one of the vectors had no spread, for instance with a single split. It
    // counts as full agreement, as it does in computeCorrelation.
    return std::isnan(r) ? 1.0 : r;
}

// The iterations at which the search printed each kind of line, from its progress lines.
struct Schedule {
    // These hold iteration numbers in the order in which the lines were printed. correlations and
    // coefficients are filled together, so entry k of one belongs to entry k of the other.
    std::vector<int> cutoffs, correlations, improvements, new_split_lines;
    std::vector<double> coefficients;
    int not_converging_notes = 0;
    int start = -1; // the iteration counter when the search loop begins
    int completed = -1;
    bool warned = false;
};

Schedule readSchedule(const std::string &output) {
    Schedule s;
    // Most of the lines carry no iteration number and are booked under the latest progress line
    // read before them. The result is therefore right only when the search prints a progress line
    // for each iteration, which the caller gets by raising verbose_mode.
    int iteration = 0;
    std::istringstream in(output);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, std::regex("^Iteration (\\d+) / LogL")))
            iteration = std::stoi(m[1]);
        else if (std::regex_search(line, m, std::regex("^Number of iterations: (\\d+)$")))
            s.start = std::stoi(m[1]);
        else if (line.rfind("Log-likelihood cutoff on original alignment: ", 0) == 0)
            s.cutoffs.push_back(iteration);
        else if (std::regex_search(line, m, std::regex("^NOTE: Bootstrap correlation coefficient of split "
                                                       "occurrence frequencies: (\\S+)$"))) {
            s.correlations.push_back(iteration);
            s.coefficients.push_back(std::stod(m[1]));
        } else if (std::regex_search(line, m, std::regex("^BETTER TREE FOUND at iteration (\\d+)")))
            s.improvements.push_back(std::stoi(m[1]));
        else if (std::regex_search(line, std::regex("^\\d+ new splits compared to old boot_splits$")))
            s.new_split_lines.push_back(iteration);
        else if (line == "NOTE: Coravel does not converge, continue at least 10 more iterations")
            s.not_converging_notes++;
        else if (std::regex_search(line, m, std::regex("^TREE SEARCH COMPLETED AFTER (\\d+) ITERATIONS")))
            s.completed = std::stoi(m[1]);
        else if (line == "WARNING: bootstrap analysis did not converge. You should rerun with higher number of "
                         "iterations (-nm option)")
            s.warned = true;
    }
    return s;
}

// The first iteration after which the rule of the Coravel stop kind holds.
int expectedStop(const Schedule &s, double min_correlation, int unsuccessful, int max_iterations) {
    // The search state is rebuilt for each iteration i from what had been printed by then: the
    // latest coefficient and the latest improvement. Until the first coefficient the correlation
    // counts as 0, so a positive threshold cannot be met before that.
    for (int i = 1;; ++i) {
        double correlation = 0.0;
        int last = 0;
        for (size_t k = 0; k < s.correlations.size(); ++k)
            if (s.correlations[k] <= i)
                correlation = s.coefficients[k];
        for (int improved : s.improvements)
            if (improved <= i)
                last = std::max(last, improved);
        // Both comparisons are strict. With the last improvement at 12 and 10 unsuccessful
        // iterations allowed, the first stop is at 23; with a maximum of 30 the search ends at 31
        // at the latest. The second condition also makes sure that the loop ends.
        if ((correlation >= min_correlation && i > last + unsuccessful) || i > max_iterations)
            return i;
    }
}

// The multiples of step above first up to last.
std::vector<int> multiplesBetween(int step, int first, int last) {
    // For a step of 5, first 10 and last 23 the result is 15 and 20: first itself is left out,
    // last would be included.
    std::vector<int> result;
    for (int i = step; i <= last; i += step)
        if (i > first)
            result.push_back(i);
    return result;
}

// One case can converge; the other asks for a correlation of 1.01, which no coefficient reaches,
// so it has to run to its iteration limit, note the lack of convergence at each test and end with
// the warning.
TEST(MorvaneTreeLoop, CoravelSummariesCorrelationsAndStopFollowTheSchedule) {
    struct Case {
        double min_correlation;
        int max_iterations;
        bool converges;
    } cases[] = {{0.5, 80, true}, {1.01, 30, false}};
    for (const Case &c : cases) {
        Params &params = coravelSettings(1000, 17);
        coravelSearchSettings(params);
        // A step of 10 gives a correlation test at each multiple of 10 and a new summary at each
        // multiple of 5, twice as often.
        params.step_iterations = 10;
        params.min_iterations = 10;
        params.max_iterations = c.max_iterations;
        params.unsuccess_iteration = 10;
        params.min_correlation = c.min_correlation;
        // Without a line for each iteration, readSchedule could not tell at which iteration a
        // summary or test was printed.
        verbose_mode = VB_MED; // a progress line every iteration
        CoravelRun run = runSearch(primates(), "JC");
        verbose_mode = VB_QUIET;
        Schedule s = readSchedule(run.output);
        ASSERT_GT(s.completed, 0) << run.output.substr(0, 2000);
        ASSERT_GE(s.start, 0);
        EXPECT_EQ(s.cutoffs, multiplesBetween(5, s.start, s.completed));
        EXPECT_EQ(s.correlations, multiplesBetween(10, s.start, s.completed));
        // a coefficient is computed once two summaries exist, and once more after the loop
        std::vector<int> computed;
        // A test that comes when there is just one summary prints a coefficient but compares
        // nothing, so it has no line on new splits. If the loop starts at 7, summaries follow at
        // 10, 15 and 20, and the first comparison is at 20.
        for (int at : s.correlations)
            if (std::count_if(s.cutoffs.begin(), s.cutoffs.end(), [&](int k) { return k <= at; }) >= 2)
                computed.push_back(at);
        if (s.cutoffs.size() > 1)
            computed.push_back(s.completed);
        EXPECT_EQ(s.new_split_lines, computed);
        EXPECT_EQ(s.completed, expectedStop(s, c.min_correlation, 10, c.max_iterations));
        if (!c.converges) {
            // The limit is exceeded rather than reached: a maximum of 30 ends the search after
            // iteration 31.
            EXPECT_EQ(s.completed, c.max_iterations + 1);
            EXPECT_EQ(s.not_converging_notes, (int)s.correlations.size());
        }
        // The summaries kept, and the last coefficient recomputed from them here.
        MorvaneTree &tree = *run.tree;
        ASSERT_EQ(tree.boot_splits.size(), s.cutoffs.size());
        const size_t m = tree.boot_splits.size();
        // The reference is worked out from the summaries the tree still holds, so it checks the
        // tree's coefficient without relying on the rounded figure in the output.
        const double final_correlation = summaryCorrelation(*tree.boot_splits[(m - 1) / 2], *tree.boot_splits[m - 1]);
        EXPECT_NEAR(tree.computeBootstrapCorrelation(), final_correlation, 1e-12);
        EXPECT_EQ(s.warned, final_correlation < c.min_correlation);
        if (!c.converges) {
            EXPECT_TRUE(s.warned);
        }
        // each summary counts the trees of the replicates
        for (SplitGraph *sg : tree.boot_splits)
            for (Split *sp : *sg)
                EXPECT_LE(sp->getWeight(), 1000);
    }
}

// ---------------------------------------------------------------------------------------
// Checkpoint
// ---------------------------------------------------------------------------------------

// A tree without alignment holding B replicate entries.
void holdReplicates(MorvaneTree &tree, int replicates) {
    // The four vectors run in parallel, one entry per replicate, and must have the same length.
    // These values are those of a replicate that has not taken a tree: no string, the lowest score
    // and a count of 0.
    tree.boot_trees.assign(replicates, "");
    tree.boot_logl.assign(replicates, UNEVALUATED_SCORE);
    tree.boot_orig_logl.assign(replicates, UNEVALUATED_SCORE);
    tree.boot_counts.assign(replicates, 0);
}

// A resumed run must decide exactly as the uninterrupted one would, so scores have to survive the
// way through text without losing a bit. That is why they are compared with EXPECT_EQ and not with
// a tolerance.
TEST(MorvaneTreeCoravel, ReplicateRecordsRoundTripExactly) {
    Params &params = coravelSettings(3);
    (void)params;
    MorvaneTree tree;
    holdReplicates(tree, 3);
    // a record as written by hand restores exactly these values
    tree.readCoravelRecord(1, "3 -1234.567891 -1230.5 (0,1,(2,3));");
    EXPECT_EQ(tree.boot_counts[1], 3);
    EXPECT_EQ(tree.boot_logl[1], -1234.567891);
    EXPECT_EQ(tree.boot_orig_logl[1], -1230.5);
    EXPECT_EQ(tree.boot_trees[1], "(0,1,(2,3));");
    // records written and read again, the lowest double and a replicate without tree included
    struct Case {
        int count;
        double logl, orig_logl;
        std::string tree;
    } cases[] = {{0, UNEVALUATED_SCORE, UNEVALUATED_SCORE, ""},
                 {2, -0.1 - 1e-15, std::nextafter(-4321.0, 0.0), "(0,(1,2),3);"},
                 {17, -98765.43210987654, -3.0e-300, "(0,2,(1,3));"}};
    for (const Case &c : cases) {
        tree.boot_counts[0] = c.count;
        tree.boot_logl[0] = c.logl;
        tree.boot_orig_logl[0] = c.orig_logl;
        tree.boot_trees[0] = c.tree;
        std::string record = tree.coravelRecord(0);
        // Three spaces even when there is no tree: the record then ends in the space before the
        // empty last field.
        EXPECT_EQ(std::count(record.begin(), record.end(), ' '), 3) << record;
        holdReplicates(tree, 3);
        // An empty tree in the record has to overwrite what is there. A reader that skipped the
        // missing field would leave "stale" behind.
        tree.boot_trees[0] = "stale";
        tree.readCoravelRecord(0, record);
        EXPECT_EQ(tree.boot_counts[0], c.count);
        EXPECT_EQ(tree.boot_logl[0], c.logl) << record;
        EXPECT_EQ(tree.boot_orig_logl[0], c.orig_logl) << record;
        EXPECT_EQ(tree.boot_trees[0], c.tree);
    }
    tree.boot_counts[0] = 1;
    tree.boot_logl[0] = -2.5;
    tree.boot_orig_logl[0] = -3.5;
    tree.boot_trees[0] = "";
    EXPECT_EQ(tree.coravelRecord(0), "1 -2.5 -3.5 ");
}

TEST(MorvaneTreeCoravelDeathTest, ARecordThatDoesNotReadIsFatalNamingTheReplicate) {
    coravelSettings(0);
    // In turn: nothing at all, no number, a missing second score, a score that is not a number,
    // and a word too many after the tree. A record that lacks just the tree is different: it is
    // valid and stands for a replicate without one.
    const char *records[] = {"", "abc", "1 -2", "1 x -3 (0,1,(2,3));", "1 -2 -3 (0,1,(2,3)); extra"};
    for (const char *record : records) {
        MorvaneTree tree;
        holdReplicates(tree, 8);
        EXPECT_EXIT(tree.readCoravelRecord(5, record), testing::ExitedWithCode(2),
                    "checkpoint record of Coravel replicate 5 cannot be read")
            << record;
    }
}

TEST(MorvaneTreeCoravel, ListElementsCarryTheDigitsOfTheReplicateCount) {
    coravelSettings(0);
    // The width is that of the highest index, which is one less than the count: 1000 replicates
    // end at 999 and need three digits, 1001 end at 1000 and need four. Equal widths keep the keys
    // in numeric order when they are sorted as text.
    struct Case {
        int replicates;
        const char *first, *last;
    } cases[] = {{1000, "Coravel!000", "Coravel!999"}, {1001, "Coravel!0000", "Coravel!1000"}};
    for (const Case &c : cases) {
        MorvaneTree tree;
        holdReplicates(tree, c.replicates);
        tree.logl_cutoff = -1234.5;
        Checkpoint checkpoint;
        tree.saveCoravel(&checkpoint);
        // One entry for each replicate, plus the cut-off and the number of summaries.
        EXPECT_EQ(checkpoint.size(), (size_t)c.replicates + 2);
        EXPECT_EQ(checkpoint.count(c.first), 1u);
        EXPECT_EQ(checkpoint.count(c.last), 1u);
        EXPECT_EQ(checkpoint["Coravel!logl_cutoff"], "-1234.5");
        EXPECT_EQ(checkpoint["Coravel!boot_splits_size"], "0");
        EXPECT_EQ(checkpoint[c.first], "0 -1.7976931348623157e+308 -1.7976931348623157e+308 ");
    }
}

// The records are formatted on the kernels' team: each list element still holds its own
// replicate's record, on one thread and on four, for the whole list and for a range of it.
TEST(MorvaneTreeCoravel, RecordsFormattedSideBySideAreEachReplicatesOwn) {
    coravelSettings(0);
    const int replicates = 1000;
    MorvaneTree tree;
    holdReplicates(tree, replicates);
    for (int i = 0; i < replicates; ++i) {
        // Score and tree differ from one replicate to the next, so a record stored under the wrong
        // index would show. Sevenths and thirds mostly have no short decimal form, which puts the
        // number format to the test as well.
        tree.boot_counts[i] = i % 5;
        tree.boot_logl[i] = -1000.0 - i / 7.0;
        tree.boot_orig_logl[i] = -990.0 - i / 3.0;
        tree.boot_trees[i] = "(0,1,(2," + std::to_string(3 + i) + "));";
    }
    // replicate 0 was never taken
    tree.boot_trees[0] = "";
    tree.boot_logl[0] = tree.boot_orig_logl[0] = UNEVALUATED_SCORE;
    std::vector<std::string> expected;
    for (int i = 0; i < replicates; ++i)
        expected.push_back(std::to_string(tree.boot_counts[i]) + " " + exact_number_text(tree.boot_logl[i]) + " " +
                           exact_number_text(tree.boot_orig_logl[i]) + " " + tree.boot_trees[i]);
    for (int threads : {1, 4}) {
        tree.num_threads = threads;
        Checkpoint checkpoint;
        tree.saveCoravel(&checkpoint);
        EXPECT_EQ(checkpoint.size(), static_cast<size_t>(replicates) + 2) << threads;
        for (int i = 0; i < replicates; ++i) {
            char key[32];
            std::snprintf(key, sizeof(key), "Coravel!%03d", i);
            ASSERT_EQ(checkpoint[key], expected[static_cast<size_t>(i)]) << threads << " threads, " << key;
        }
        // The range is half open: 300 is in it, 750 is not, which makes 450 records. Equal bounds
        // give an empty list.
        const std::vector<std::string> range = tree.coravelRecords(300, 750);
        EXPECT_EQ(range, std::vector<std::string>(expected.begin() + 300, expected.begin() + 750)) << threads;
        EXPECT_TRUE(tree.coravelRecords(5, 5).empty()) << threads;
    }
}

TEST(MorvaneTreeCoravel, AWorkerRangeIsReadIntoTheSameReplicates) {
    Params &params = coravelSettings(1000);
    (void)params;
    MorvaneTree master;
    holdReplicates(master, 1000);
    Checkpoint message;
    // The two bounds tell the reader which replicates the message holds, from 500 up to but not
    // including 1000. Everything outside them must stay as it was.
    message["Coravel!sample_start"] = "500";
    message["Coravel!sample_end"] = "1000";
    // All indexes from 500 on have three digits, so the keys match the list's width without
    // padding. The quarters and halves are exact in the six decimals that to_string prints, so the
    // values can be compared exactly.
    for (int i = 500; i < 1000; ++i)
        message["Coravel!" + std::to_string(i)] = std::to_string(i % 7) + " " + std::to_string(-i - 0.25) + " " +
                                                  std::to_string(-i - 0.5) + " (0,1,(2," + std::to_string(i) + "));";
    master.restoreCoravel(&message);
    for (int i = 0; i < 1000; ++i) {
        if (i < 500) {
            EXPECT_EQ(master.boot_trees[i], "");
            EXPECT_EQ(master.boot_logl[i], UNEVALUATED_SCORE);
            continue;
        }
        EXPECT_EQ(master.boot_counts[i], i % 7);
        EXPECT_EQ(master.boot_logl[i], -i - 0.25);
        EXPECT_EQ(master.boot_orig_logl[i], -i - 0.5);
        EXPECT_EQ(master.boot_trees[i], "(0,1,(2," + std::to_string(i) + "));");
    }
    // an empty range changes nothing
    Checkpoint empty;
    // The message carries no records at all. With start equal to end the reader must not look for
    // one.
    empty["Coravel!sample_start"] = "300";
    empty["Coravel!sample_end"] = "300";
    master.restoreCoravel(&empty);
    EXPECT_EQ(master.boot_trees[300], "");
}

TEST(MorvaneTreeCoravel, TheTreeSavesItsReplicatesOnceReplicateZeroHasATree) {
    Params &params = coravelSettings(5);
    SearchFixture f(primates(), PRIMATES_TREE, "JC", params);
    // Until replicate 0 has a tree there is nothing worth resuming from, so the first save has to
    // leave out both the records and the summaries.
    f.tree->saveCheckpoint();
    EXPECT_FALSE(f.checkpoint->hasKeyPrefix("Coravel"));
    EXPECT_FALSE(f.checkpoint->hasKeyPrefix("CoravelSplit"));
    f.tree->saveCurrentTree(f.logl());
    f.tree->logl_cutoff = -4321.125;
    // The summary is built as the search would build it: count the splits of the kept trees, drop
    // the trivial ones and attach the checkpoint. Only then is it added to the tree's list, so
    // that the next save includes it.
    SplitGraph *sg = new SplitGraph;
    f.tree->summarizeBootstrap(*sg);
    sg->removeTrivialSplits();
    sg->setCheckpoint(f.checkpoint.get());
    f.tree->boot_splits.push_back(sg);
    f.tree->saveCheckpoint();
    std::string file = tempPath("coravel_saved.ckp");
    f.checkpoint->setFileName(file);
    f.checkpoint->dump(true);

    SearchFixture g(primates(), PRIMATES_TREE, "JC", params);
    g.checkpoint->setFileName(file);
    g.checkpoint->load();
    g.tree->restoreCheckpoint();
    EXPECT_EQ(g.tree->boot_trees, f.tree->boot_trees);
    EXPECT_EQ(g.tree->boot_logl, f.tree->boot_logl);
    EXPECT_EQ(g.tree->boot_orig_logl, f.tree->boot_orig_logl);
    EXPECT_EQ(g.tree->boot_counts, f.tree->boot_counts);
    EXPECT_EQ(g.tree->logl_cutoff, -4321.125);
    ASSERT_EQ(g.tree->boot_splits.size(), 1u);
    EXPECT_EQ(splitCounts(*g.tree->boot_splits[0]), splitCounts(*sg));
    // All five replicates hold the same tree of 12 taxa, so the summary has exactly its 12-3 = 9
    // internal branches.
    EXPECT_EQ((int)sg->size(), 12 - 3);
    testing::internal::CaptureStdout();
    // Settings are initialised after the restore here. They must report the restored replicates
    // and leave them in place instead of starting fresh ones.
    g.tree->initSettings(params);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CHECKPOINT: 5 Coravel trees and 1 CoravelSplits restored"), std::string::npos) << out;
    EXPECT_EQ(g.tree->boot_logl, f.tree->boot_logl);
}

TEST(MorvaneTreeCoravelDeathTest, ADamagedCheckpointRecordStopsTheRestore) {
    Params &params = coravelSettings(5);
    SearchFixture f(primates(), PRIMATES_TREE, "JC", params);
    f.tree->saveCurrentTree(f.logl());
    f.tree->saveCheckpoint();
    std::string key;
    // The key is looked up by a part of it, so the test does not depend on what else the stored
    // key contains. With five replicates the indexes have one digit, so the part fits replicate 3
    // alone.
    for (auto &entry : *f.checkpoint)
        if (entry.first.find("Coravel!3") != std::string::npos)
            key = entry.first;
    ASSERT_FALSE(key.empty());
    (*f.checkpoint)[key] = "1 -12.5";
    SearchFixture g(primates(), PRIMATES_TREE, "JC", params);
    *g.checkpoint = *f.checkpoint;
    EXPECT_EXIT(g.tree->restoreCheckpoint(), testing::ExitedWithCode(2), "Coravel replicate 3 cannot be read");
}

// ---------------------------------------------------------------------------------------
// Supports, split files and bootstrap trees
// ---------------------------------------------------------------------------------------

const char *SIX_TAXA = "6 12\nA ACGTACGTAAAA\nB ACGTACGTAAAC\nC ACGAACGTAACC\nD ACGAACGTACCC\n"
                       "E TCGAACCTACCC\nF TCGAACCTCCCC\n";

// Newick of the six taxa in taxon ids: AB|CD|EF, AB|CE|DF and AC|BD|EF.
const char *T1 = "(0,1,((2,3),(4,5)));";
const char *T2 = "(0,1,((2,4),(3,5)));";
const char *T3 = "(0,2,((1,3),(4,5)));";

// The splits of a tree by the names on the side without `names[0]`, with the labels of their
// branches.
std::map<std::string, std::string> labelledSplits(MTree &tree, const std::vector<std::string> &names) {
    std::map<std::string, std::string> labels;
    // Walks the tree away from the root and returns the leaf names found below a node. On the way
    // back it records each internal branch with the name of its far node, since that is where a
    // support label is kept.
    std::function<std::set<std::string>(Node *, Node *)> below = [&](Node *node, Node *dad) {
        std::set<std::string> leaves;
        if (node->isLeaf() && dad)
            leaves.insert(node->name);
        for (Neighbor *nei : node->neighbors)
            if (nei->node != dad) {
                auto sub = below(nei->node, node);
                leaves.insert(sub.begin(), sub.end());
                // Branches that end in a leaf are skipped: they carry the taxon's name, not a
                // label.
                if (!nei->node->isLeaf() && !node->isLeaf()) {
                    std::set<std::string> side = sub;
                    // A side that holds the first name is replaced by its complement, so the key
                    // does not depend on where the tree is rooted. The set keeps the names sorted;
                    // the branch to C and D gives "C,D,".
                    if (side.count(names[0])) {
                        side.clear();
                        for (auto &nm : names)
                            if (!sub.count(nm))
                                side.insert(nm);
                    }
                    std::string key;
                    for (auto &nm : side)
                        key += nm + ",";
                    labels[key] = nei->node->name;
                }
            }
        return leaves;
    };
    below(tree.root, nullptr);
    return labels;
}

// The support the summary gives a split found in `count` of `total` trees.
std::string expectedSupport(int count, int total) {
    // The frequency is rounded to four decimals first and to a whole percentage after that, and
    // the order matters. 993 of 998 is 0.99499, which becomes 0.9950 and then 100; rounding the
    // percentage directly would give 99.
    double frequency = std::round(static_cast<double>(count) / total * 1e4) / 1e4;
    std::ostringstream out;
    out << std::round(frequency * 100);
    return out.str();
}

// The total counts replicates that have a tree, so two empty ones leave 998 of 1000. The counts
// add up over the topologies: EF is in T1 and T3, hence 994 + 1 = 995 in the first case.
TEST(MorvaneTreeCoravel, SupportsAreRoundedPercentagesOverTheKeptTrees) {
    struct Case {
        std::vector<std::pair<const char *, int>> trees;
        int empty;
        int total;
        std::map<std::string, int> counts; // split (the names away from A) -> trees holding it
    } cases[] = {
        {{{T1, 994}, {T2, 5}, {T3, 1}}, 0, 1000, {{"C,D,E,F,", 999}, {"C,D,", 994}, {"E,F,", 995}}},
        {{{T1, 993}, {T2, 5}}, 2, 998, {{"C,D,E,F,", 998}, {"C,D,", 993}, {"E,F,", 993}}},
        {{{T1, 1}, {T2, 1}, {T3, 1}}, 0, 3, {{"C,D,E,F,", 2}, {"C,D,", 1}, {"E,F,", 2}}},
    };
    Alignment *aln = alignmentFromText(SIX_TAXA, "six_taxa");
    const std::vector<std::string> names{"A", "B", "C", "D", "E", "F"};
    for (Case &c : cases) {
        Params &params = coravelSettings(0);
        params.print_splits_file = true;
        SearchFixture f(aln, "((A,B),(C,D),(E,F));", "JC", params);
        MorvaneTree &t = *f.tree;
        for (auto &entry : c.trees)
            for (int k = 0; k < entry.second; ++k)
                t.boot_trees.push_back(entry.first);
        // The empty strings go in after the first tree, in the middle of the list, so that
        // skipping them is tested and not just stopping at the first.
        t.boot_trees.insert(t.boot_trees.begin() + 1, c.empty, "");
        t.tree_save_mode = 2;
        // a label from another test stays in front of the support
        Node *cd = t.findNodeName("C")->neighbors[0]->node;
        // A leaf has a single neighbour, the node above C. If D hangs on it too, it is the node of
        // the branch CD|ABEF and gets the earlier label; the expected result is then "80/"
        // followed by the new support.
        if (cd->findNeighbor(t.findNodeName("D")))
            cd->name = "80";
        testing::internal::CaptureStdout();
        t.summarizeBootstrap(params);
        std::string out = testing::internal::GetCapturedStdout();
        auto labels = labelledSplits(t, names);
        ASSERT_EQ(labels.size(), 3u);
        for (auto &entry : c.counts) {
            std::string expected = expectedSupport(entry.second, c.total);
            if (entry.first == "C,D,")
                expected = "80/" + expected;
            EXPECT_EQ(labels[entry.first], expected) << entry.first << " in " << entry.second << "/" << c.total;
        }
        // leaves keep their names
        EXPECT_TRUE(t.findNodeName("A") && t.findNodeName("F"));
        // star-dot file: frequencies with 4 decimals, trivial splits left out
        std::map<std::string, double> stardot;
        for (const std::string &line : fileLines(outputFile(params, ".splits"))) {
            std::istringstream in(line);
            std::string pattern;
            double weight;
            in >> pattern >> weight;
            stardot[pattern] = weight;
        }
        // "**...." keeps A,B on the side of taxon 0, i.e. the split AB|CDEF
        EXPECT_EQ(stardot["**...."], std::round(c.counts["C,D,E,F,"] * 1e4 / c.total) / 1e4);
        // The stars again mark the side of taxon 0, here A, B, E and F, which leaves C and D as
        // the dots.
        EXPECT_EQ(stardot["**..**"], std::round(c.counts["C,D,"] * 1e4 / c.total) / 1e4);
        // At least two dots and two stars in each pattern means that no split of a single taxon
        // was written.
        EXPECT_TRUE(std::all_of(stardot.begin(), stardot.end(), [](auto &e) {
            return std::count(e.first.begin(), e.first.end(), '.') > 1 &&
                   std::count(e.first.begin(), e.first.end(), '*') > 1;
        }));
        EXPECT_NE(out.find("Split supports printed to star-dot file " + outputFile(params, ".splits")),
                  std::string::npos);
        EXPECT_NE(out.find("Split supports printed to NEXUS file " + outputFile(params, ".splits.nex")),
                  std::string::npos);
        EXPECT_FALSE(fileExists(outputFile(params, ".suptree")));
    }
}

// The NEXUS split file's matrix: per split the taxa (1-based ids) on the side of taxon 1, with
// its weight.
std::map<std::set<int>, double> nexusSplits(const std::string &path) {
    // Rows count from the MATRIX line up to the closing semicolon. Each begins with the weight,
    // followed by taxon ids.
    std::map<std::set<int>, double> splits;
    bool matrix = false;
    int ntax = 0;
    std::smatch m;
    for (const std::string &line : fileLines(path)) {
        if (std::regex_search(line, m, std::regex("^DIMENSIONS ntax=(\\d+)")))
            ntax = std::stoi(m[1]);
        if (line == "MATRIX") {
            matrix = true;
            continue;
        }
        if (!matrix)
            continue;
        if (line == ";")
            break;
        std::istringstream in(line);
        double weight;
        in >> weight;
        std::set<int> taxa;
        // Reading ends at the first thing that is not a number, so punctuation at the end of a row
        // does no harm.
        for (int id; in >> id;)
            taxa.insert(id);
        // A row may list either side of the split. The side without taxon 1 is swapped for its
        // complement, which needs the taxon count read above: of six taxa, {5,6} becomes
        // {1,2,3,4}.
        if (!taxa.count(1)) {
            std::set<int> other;
            for (int id = 1; id <= ntax; ++id)
                if (!taxa.count(id))
                    other.insert(id);
            taxa = other;
        }
        splits[taxa] = weight;
    }
    return splits;
}

TEST(MorvaneTreeCoravel, DefaultFilesAndTheSupportTreeOfAPlainSearch) {
    Alignment *aln = alignmentFromText(SIX_TAXA, "six_taxa");
    // Both rounds write under the same prefix. Mode 2 has to come first, because the support tree
    // written by mode 0 would still be there and spoil the check that mode 2 writes none.
    for (int save_mode : {2, 0}) {
        Params &params = coravelSettings(0);
        SearchFixture f(aln, "((A,B),(C,D),(E,F));", "JC", params);
        f.tree->boot_trees = {T1, T2, T1, T1};
        f.tree->tree_save_mode = save_mode;
        testing::internal::CaptureStdout();
        f.tree->summarizeBootstrap(params);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(fileExists(outputFile(params, ".splits")));
        EXPECT_EQ(fileExists(outputFile(params, ".suptree")), save_mode == 0);
        if (save_mode == 0) {
            EXPECT_NE(out.find("Tree with assigned support written to " + outputFile(params, ".suptree")),
                      std::string::npos);
        }
        // NEXUS: every split with its percentage, the trivial ones included
        auto splits = nexusSplits(outputFile(params, ".splits.nex"));
        // Six leaf splits plus five others: T1 has AB, CD and EF, T2 has AB, CE and DF, and AB is
        // common to both.
        EXPECT_EQ(splits.size(), 6u + 5u);
        EXPECT_EQ(splits[(std::set<int>{1, 2})], 100);
        EXPECT_EQ(splits[(std::set<int>{1, 2, 3, 4})], 75); // EF in 3 of 4
        EXPECT_EQ(splits[(std::set<int>{1, 2, 3, 5})], 25); // DF in 1 of 4
        EXPECT_EQ(splits[(std::set<int>{1, 2, 3, 4, 5})], 100); // the leaf F
    }
}

TEST(MorvaneTreeCoravel, BootstrapTreesFileHoldsNamedTreesOfTheReplicates) {
    Alignment *aln = alignmentFromText(SIX_TAXA, "six_taxa");
    struct Case {
        int level;
        bool identical_removed;
    } cases[] = {{1, false}, {2, false}, {1, true}};
    // Level 1 writes topologies alone, level 2 writes lengths as well. Replicates without a tree
    // get no line: four entries with one empty give three lines, two entries with one empty give
    // one.
    for (const Case &c : cases) {
        Params &params = coravelSettings(0);
        params.print_coravel_trees = c.level;
        SearchFixture f(aln, "((A,B),(C,D),(E,F));", "JC", params);
        MorvaneTree &t = *f.tree;
        if (c.level == 2)
            t.boot_trees = {"(0:0.1,1:0.012346,((2:0.1,3:0.2):0.05,(4:0.3,5:0.123457):0.25):1.5e-06);", ""};
        else
            t.boot_trees = {T1, "", T2, T3};
        if (c.identical_removed) {
            // G was left out of the search as identical to B. The printed trees must show it
            // again, joined to B as a pair.
            t.removed_seq_names = {"G"};
            t.twin_seq_names = {"B"};
        }
        testing::internal::CaptureStdout();
        t.writeCoravelTrees(params);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Coravel trees printed to " + outputFile(params, ".coravel")), std::string::npos);
        auto lines = fileLines(outputFile(params, ".coravel"));
        ASSERT_EQ(lines.size(), c.level == 2 ? 1u : 3u);
        for (const std::string &line : lines) {
            EXPECT_EQ(line.find(':') != std::string::npos, c.level == 2) << line;
            for (const char *name : {"A", "B", "C", "D", "E", "F"})
                EXPECT_NE(line.find(name), std::string::npos) << line;
            // The taxon names have no digits, so without lengths any digit in the line would be a
            // taxon id that was not replaced by its name.
            EXPECT_EQ(line.find_first_of("012345") != std::string::npos, c.level == 2) << line;
            if (c.identical_removed) {
                EXPECT_TRUE(std::regex_search(line, std::regex("\\((B,G|G,B)\\)"))) << line;
            }
        }
        if (c.level == 2) {
            EXPECT_NE(lines[0].find("B:0.012346"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("F:0.123457"), std::string::npos) << lines[0];
        } else {
            // the topologies of the replicates, in their order
            std::vector<std::string> names{"A", "B", "C", "D", "E", "F"};
            const char *expected[] = {"((A,B),(C,D),(E,F));", "((A,B),(C,E),(D,F));", "((A,C),(B,D),(E,F));"};
            for (int k = 0; k < 3 && !c.identical_removed; ++k) {
                MTree read, want;
                std::istringstream a(lines[k]), b(expected[k]);
                bool rooted = false;
                read.readTree(a, rooted);
                want.readTree(b, rooted);
                EXPECT_EQ(namedSplits(read, names), namedSplits(want, names)) << lines[k];
            }
        }
    }
}

TEST(MorvaneTreeCoravelDeathTest, SummaryFilesThatCannotBeWrittenAreFatal) {
    Alignment *aln = alignmentFromText(SIX_TAXA, "six_taxa");
    Params &params = coravelSettings(0);
    params.print_coravel_trees = 1;
    SearchFixture f(aln, "((A,B),(C,D),(E,F));", "JC", params);
    f.tree->boot_trees = {T1, T2};
    f.tree->tree_save_mode = 2;
    // The folder does not exist, so opening a file under this prefix fails. The string is static
    // because the settings keep just a pointer into it.
    static std::string missing = tempPath("no_such_folder/run");
    params.out_prefix = &missing[0];
    // The statement runs in a child process, so its exit with code 2 does not end the test, and
    // the second check starts from the same tree.
    EXPECT_EXIT(f.tree->writeCoravelTrees(params), testing::ExitedWithCode(2),
                "Cannot write to file .*no_such_folder/run.coravel");
    EXPECT_EXIT(f.tree->summarizeBootstrap(params), testing::ExitedWithCode(2),
                "Cannot write to file .*no_such_folder/run.splits.nex");
}

// ---------------------------------------------------------------------------------------
// Whole runs on a simulated set
// ---------------------------------------------------------------------------------------

// A simulated set with strong signal on every branch (kept for the life of the process), and
// its true tree.
struct SimulatedSet {
    int ntaxa, nsites;
    double min_branch_length, gamma_shape;
    // Sets serve as map keys, so the order has to cover all four fields; leaving one out would
    // make two different sets share an entry.
    bool operator<(const SimulatedSet &o) const {
        return std::tie(ntaxa, nsites, min_branch_length, gamma_shape) <
               std::tie(o.ntaxa, o.nsites, o.min_branch_length, o.gamma_shape);
    }
};

simulated::SimulatedData &simulatedData(const SimulatedSet &set) {
    // Simulated once per set and then reused. Entries of a std::map stay where they are when
    // others are added, so the returned reference remains valid.
    static std::map<SimulatedSet, simulated::SimulatedData> kept;
    auto found = kept.find(set);
    if (found == kept.end()) {
        simulated::SimulationSpec spec;
        spec.ntaxa = set.ntaxa;
        spec.nsites = set.nsites;
        spec.seed = set.ntaxa;
        spec.mean_branch_length = 0.1;
        spec.min_branch_length = set.min_branch_length;
        spec.gamma_shape = set.gamma_shape;
        found = kept.emplace(set, simulated::simulateAlignment(spec)).first;
    }
    return found->second;
}

Alignment *simulatedAlignment(const SimulatedSet &set) {
    static std::map<SimulatedSet, Alignment *> kept;
    // The reference is to the map's own slot, which starts as a null pointer. Filling it here is
    // what keeps the alignment for later calls.
    Alignment *&aln = kept[set];
    if (!aln)
        aln = alignmentFromText(simulatedData(set).phylip(),
                                "coravel_sim" + std::to_string(set.ntaxa) + "_" + std::to_string(set.nsites));
    return aln;
}

// The model the DNA sets are simulated under, with all its parameters fixed.
std::string trueModel(const SimulatedSet &set) {
    std::ostringstream model;
    model << "GTR{";
    // The last exchangeability is not written, while all the frequencies are. Writing i + 1 on the
    // left avoids subtracting from an unsigned size, which would wrap for an empty list.
    for (size_t i = 0; i + 1 < simulated::gtrExchangeabilities().size(); ++i)
        model << (i ? "," : "") << simulated::gtrExchangeabilities()[i];
    model << "}+F{";
    for (size_t i = 0; i < simulated::gtrFrequencies().size(); ++i)
        model << (i ? "," : "") << simulated::gtrFrequencies()[i];
    model << "}+G4{" << set.gamma_shape << "}";
    return model.str();
}

// A Coravel search on a simulated set: the ML tree is the true tree, its supports are the
// split frequencies of the bootstrap trees counted here, every true split gets at least 95, and
// the NEXUS split file holds the same percentages.
void expectSupportsOfTheTrueTree(const SimulatedSet &set, const std::string &model, Params &params) {
    const int ntaxa = set.ntaxa;
    // Level 1 writes each replicate's tree with names and without lengths, which is what the
    // counting below reads back.
    params.print_coravel_trees = 1;
    Alignment *aln = simulatedAlignment(set);
    CoravelRun run = runSearch(aln, model);
    MorvaneTree &tree = *run.tree;
    std::vector<std::string> names;
    for (int i = 0; i < (int)aln->getNSeq(); ++i)
        names.push_back(aln->getSeqName(i));
    // The ML tree is the true tree.
    MTree truth;
    {
        std::istringstream in(simulatedData(set).tree_newick);
        bool rooted = false;
        truth.readTree(in, rooted);
    }
    EXPECT_EQ(namedSplits(tree, names), namedSplits(truth, names));

    testing::internal::CaptureStdout();
    tree.summarizeBootstrap(params);
    tree.writeCoravelTrees(params);
    testing::internal::GetCapturedStdout();
    // Split frequencies counted here from the bootstrap trees.
    auto lines = fileLines(outputFile(params, ".coravel"));
    // One line for each of the 1000 replicates: replicates without a tree are left out of the
    // file, so a lower number would mean that some took none.
    ASSERT_EQ(lines.size(), 1000u);
    std::map<std::string, int> counts;
    for (const std::string &line : lines) {
        MTree boot;
        std::istringstream in(line);
        bool rooted = false;
        boot.readTree(in, rooted);
        for (const std::string &split : namedSplits(boot, names))
            counts[split]++;
    }
    auto labels = labelledSplits(tree, names);
    // A binary unrooted tree has ntaxa - 3 internal branches, for example 17 for 20 taxa. Each
    // must have received a label.
    ASSERT_EQ(labels.size(), static_cast<size_t>(ntaxa - 3));
    for (auto &entry : labels) {
        EXPECT_EQ(entry.second, expectedSupport(counts[entry.first], 1000)) << entry.first;
        EXPECT_GE(std::stoi(entry.second), 95) << entry.first;
    }
    // The NEXUS split file holds the same percentages.
    auto nexus = nexusSplits(outputFile(params, ".splits.nex"));
    for (auto &entry : counts) {
        // This goes through all splits seen in the bootstrap trees, not just those of the ML tree.
        // Both sides are collected as 1-based ids, because nexusSplits files a split under the
        // side that holds taxon 1.
        std::set<int> side, other;
        for (size_t i = 0; i < names.size(); ++i)
            (entry.first.find(names[i] + ",") != std::string::npos ? side : other).insert(i + 1);
        double weight = side.count(1) ? nexus[side] : nexus[other];
        EXPECT_EQ(weight, std::stod(expectedSupport(entry.second, 1000))) << entry.first;
    }
}

TEST(MorvaneTreeLoop, CoravelSupportsOfTheSimulatedTwentyTaxaAreTheFrequenciesOfTheBootstrapTrees) {
    Params &params = coravelSettings(1000, 29);
    coravelSearchSettings(params);
    expectSupportsOfTheTrueTree({20, 2000, 0.05, 0.5}, "GTR+G4", params);
}

// A hundred taxa under the model they were simulated with (fitting it again would only take
// time), from fewer start trees.
TEST(MorvaneTreeLoop, CoravelSupportsOfTheSimulatedHundredTaxaAreTheFrequenciesOfTheBootstrapTrees) {
    Params &params = coravelSettings(1000, 31);
    coravelSearchSettings(params);
    params.numInitTrees = 4;
    params.num_top_init_trees = 2;
    const SimulatedSet set = {100, 1000, 0.1, 1.0};
    expectSupportsOfTheTrueTree(set, trueModel(set), params);
}

// The run of a child process for the resume test (a fresh process: the threading runtime of a
// forked copy cannot be relied on): a Coravel search with its checkpoint, whose trees, scores
// and supports go to the named file.
TEST(MorvaneTreeCoravelResumeChild, Reconstruct) {
    // The variable is set by runChild alone, so in an ordinary run of the test program this test
    // is skipped.
    const char *result_file = std::getenv("MORVANE_CHILD_RESULT");
    if (!result_file)
        GTEST_SKIP() << "runs only as the child of the resume test";
    Params &params = coravelSettings(1000, 41);
    coravelSearchSettings(params);
    params.step_iterations = 10;
    params.min_iterations = 10;
    params.max_iterations = 60;
    // Every dump is kept: the store then holds its interval of zero instead of spacing the
    // dumps by what one costs, and a run on a quiet machine still leaves checkpoints of its
    // replicates to be killed after.
    params.print_all_checkpoints = true;
    CoravelRun run = runSearch(primates(), "HKY", std::getenv("MORVANE_CHILD_CHECKPOINT"));
    // The log is written before the result, so whenever a complete result exists its log does too.
    std::ofstream(std::string(result_file) + ".log") << run.output;
    MorvaneTree &tree = *run.tree;
    testing::internal::CaptureStdout();
    tree.summarizeBootstrap(params);
    testing::internal::GetCapturedStdout();
    // The parent compares results as plain text, so whatever goes in must have one written form:
    // scores with all their digits and the tree with its taxa sorted.
    std::ofstream out(result_file);
    out << exact_number_text(run.score) << "\n" << tree.stop_rule.curIteration << "\n";
    tree.printTree(out, WT_SORT_TAXA | WT_NEWLINE);
    for (size_t i = 0; i < tree.boot_trees.size(); ++i)
        out << tree.coravelRecord(i) << "\n";
    out << tree.boot_splits.size() << "\n";
}

// Whether the checkpoint file holds the replicates' records (a run resumed from it goes on
// from stored replicates), and when it was last replaced.
bool checkpointHoldsReplicates(const std::string &file) {
    // The gzip stream also reads plain text, so it does not matter whether the checkpoint is
    // compressed.
    igzstream in(file.c_str());
    for (std::string line; std::getline(in, line);)
        if (line.find("Coravel") != std::string::npos)
            return true;
    return false;
}

std::filesystem::file_time_type checkpointTime(const std::string &file) {
    // The overload with an error code does not throw when the file is not there yet. The earliest
    // possible time is returned instead, so the first checkpoint written counts as a change.
    std::error_code missing;
    const auto time = std::filesystem::last_write_time(file, missing);
    return missing ? std::filesystem::file_time_type::min() : time;
}

// Runs the child; with kill_after_ms >= 0 it is killed once that long has passed and it has
// itself written a checkpoint that holds the replicates, so that every kill leaves the next
// child stored replicates to go on from, however loaded the machine is. True when the child
// ended on its own and well.
bool runChild(const std::string &checkpoint, int kill_after_ms, const std::string &result_file) {
    // Taken before the fork, so that a checkpoint left by an earlier child is not mistaken for one
    // by this child.
    const auto written_before = checkpointTime(checkpoint);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // Set after the fork, in the child's own environment, and handed on through execl. The
        // parent does not see them, so its own copy of the child test stays skipped.
        setenv("MORVANE_CHILD_RESULT", result_file.c_str(), 1);
        setenv("MORVANE_CHILD_CHECKPOINT", checkpoint.c_str(), 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // Starts the same test program afresh, limited to the one child test.
        execl("/proc/self/exe", "child", "--gtest_filter=MorvaneTreeCoravelResumeChild.Reconstruct", (char *)nullptr);
        // Reached only if execl fails. _exit leaves without running the exit handlers copied from
        // the parent, and 127 makes runChild return false.
        _exit(127);
    }
    int status = 0;
    if (kill_after_ms >= 0) {
        auto seen = written_before;
        for (;;) {
            // The child ended before it could be killed. WNOHANG keeps this a poll, and the status
            // has then been collected, so the function must return here and not wait again.
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            const bool due = std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kill_after_ms);
            const auto written = checkpointTime(checkpoint);
            if (due && written != seen) {
                // Remembered even if the file holds no replicates yet, so each version of the
                // checkpoint is opened and searched once, not at each turn of the loop.
                seen = written;
                if (checkpointHoldsReplicates(checkpoint)) {
                    kill(pid, SIGKILL);
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Collects the child, whether it ran freely or was just killed. After SIGKILL, WIFEXITED is
    // false, so the result is false.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The reference run fixes both the expected result and the time scale. After that, children with
// one common checkpoint are killed one after another, each going on from where the last one had
// saved, until one finishes.
TEST(MorvaneTreeResume, ACoravelRunKilledAndResumedEndsWithTheTreesAndSupportsOfTheUninterruptedRun) {
    const std::string reference = tempPath("coravel_reference.result"), reference_ckp = tempPath("coravel_reference.ckp");
    const std::string resumed = tempPath("coravel_resumed.result"), checkpoint = tempPath("coravel_killed.ckp");
    // A checkpoint left from an earlier run of this test would be resumed, and the reference would
    // then not be an uninterrupted run.
    for (const std::string &name : {reference, reference_ckp, resumed, checkpoint})
        std::remove(name.c_str());
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(runChild(reference_ckp, -1, reference));
    // Kill times are shares of this duration, which fits them to the speed of the machine: if the
    // reference takes 10 seconds, the first kill is due after 3.5.
    const int duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const std::string expected = fileText(reference);
    ASSERT_FALSE(expected.empty());
    // A child killed while it writes its result leaves part of it: only a child that ended on
    // its own gives the result compared.
    int kills = 0;
    bool finished = false;
    for (double share : {0.35, 0.45, 0.55, 0.65}) {
        std::remove(resumed.c_str());
        // The assignment is intended: true means that this child ended by itself, so its result is
        // complete and no further one is started.
        if ((finished = runChild(checkpoint, static_cast<int>(duration * share), resumed)))
            break;
        ++kills;
    }
    if (!finished) {
        std::remove(resumed.c_str());
        ASSERT_TRUE(runChild(checkpoint, -1, resumed));
    }
    // If the very first child had finished, nothing would have been resumed and equal results
    // would prove nothing.
    EXPECT_GE(kills, 1);
    EXPECT_EQ(fileText(resumed), expected);
    // the run that finished went on from stored replicates
    EXPECT_NE(fileText(resumed + ".log").find("CHECKPOINT: 1000 Coravel trees and "), std::string::npos);
}

} // namespace
