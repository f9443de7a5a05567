// Derived partitioned alignments and statistics: pattern views, replicates drawn from the same
// stream as here, sub-alignments, identical taxa, distances, divergence counts, symmetry tests,
// the parsimony order and writing the whole alignment.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "alignment/symtest.h"
#include "tests/alignment/alignment_fixtures.h"
#include "tests/alignment/superalignment_test_support.h"
#include "utils/params.h"
#include "utils/random.h"

namespace {

// Builds a named partition. release() hands the raw pointer to the caller; in this file each
// result goes straight into a SuperAlignment constructor.
Alignment *part(std::vector<std::string> rows, const char *type, std::vector<std::string> names,
                const std::string &name) {
    Alignment *aln = alignment_from_rows(rows, type, names).release();
    aln->name = name;
    return aln;
}

// Three DNA partitions over five taxa; t5 only in the last, t4 not in the second.
struct Fixture {
    // rows[i][r] belongs to the taxon names[i][r]. The partitions have 10, 5 and 6 sites, and the
    // second lists its taxa in reverse (t3, t2, t1), so mixing up a taxon's number with its row
    // inside a partition shows as wrong text.
    std::vector<std::vector<std::string>> rows = {
        {"ACGTACGTAA", "ACGTTCGTAA", "ACCTTCGGAA", "TCGTACGTCA"},
        {"GGCAT", "GGCTT", "GACTA"},
        {"ACGTTT", "ACGATT", "TTGATT", "ACGTTA", "CCGTTA"}};
    std::vector<std::vector<std::string>> names = {
        {"t1", "t2", "t3", "t4"}, {"t3", "t2", "t1"}, {"t1", "t2", "t3", "t4", "t5"}};
    std::unique_ptr<SuperAlignment> make() const {
        std::vector<Alignment *> parts;
        for (size_t i = 0; i < rows.size(); i++)
            parts.push_back(part(rows[i], "DNA", names[i], "g" + std::to_string(i)));
        return std::unique_ptr<SuperAlignment>(new SuperAlignment(parts));
    }
    // A row of a partition as it reads after drawing each site as often as counts says.
    static std::string drawn(const std::string &row, const std::vector<int> &counts) {
        // Repeated draws stay together at the place of their site: row ACG with counts 2, 0, 1
        // gives AAG. counts needs an entry for each site of the row.
        std::string text;
        for (size_t s = 0; s < row.size(); s++)
            text += std::string(counts[s], row[s]);
        return text;
    }
};

class DerivedTest : public PartitionTest {
protected:
    void TearDown() override {
        finish_random();
        PartitionTest::TearDown();
    }
    // The program's global stream, started afresh from the seed (the old one freed).
    static void restart_global_stream(int seed) {
        // Restarting with one seed repeats the same sequence of draws. The tests rely on it: they
        // draw by hand, restart, and let the code under test draw, which agrees only if both ask
        // for the same draws in the same order.
        finish_random();
        init_random(seed);
    }
};

TEST_F(DerivedTest, PatternViewsAreLaidEndToEnd) {
    auto super = Fixture().make();
    // The starting value tells appending from replacing: -7 must still stand first afterwards,
    // whereas freq further down starts as 1, 2, 3 and must lose those values.
    std::vector<int> index = {-7};
    super->getSitePatternIndex(index);
    std::vector<int> expected = {-7};
    int offset = 0;
    std::vector<int> freq_expected;
    for (Alignment *p : super->partitions) {
        for (int ptn : p->site_to_pattern)
            expected.push_back(ptn + offset);
        for (const Pattern &pat : *p)
            freq_expected.push_back(pat.frequency);
        offset += p->getNPattern();
    }
    EXPECT_EQ(index, expected);
    std::vector<int> freq = {1, 2, 3};
    super->getPatternFreq(freq);
    EXPECT_EQ(freq, freq_expected);
    // offset now holds the total number of patterns, the length that the overload writing to a
    // plain array has to fill. That overload cannot resize the buffer, and a skipped entry would
    // remain -1.
    std::vector<int> array(offset, -1);
    super->getPatternFreq(array.data());
    EXPECT_EQ(array, freq_expected);

    // With no partitions, appending adds nothing (the 4 stays), the distance and the
    // log-likelihood are zero, and the bootstrap call clears its vector instead of leaving the old
    // 9.
    SuperAlignment empty;
    empty.init();
    std::vector<int> none = {4};
    empty.getSitePatternIndex(none);
    EXPECT_EQ(none, std::vector<int>{4});
    EXPECT_EQ(empty.computeDist(0, 0), 0.0);
    EXPECT_EQ(empty.computeUnconstrainedLogL(), 0.0);
    std::vector<int> boot = {9};
    empty.createBootstrapAlignment(boot, nullptr);
    EXPECT_TRUE(boot.empty());
    double logl = 0.0;
    for (Alignment *p : super->partitions)
        logl += p->computeUnconstrainedLogL();
    EXPECT_DOUBLE_EQ(super->computeUnconstrainedLogL(), logl);
}

TEST_F(DerivedTest, ReplicatesEqualDrawsFromTheSameStream) {
    Fixture fx;
    auto super = fx.make();
    const int seed = 4242;
    // the counts of the source patterns come laid out partition after partition, whatever the
    // vector held before (a vector reused from the previous replicate, say)
    std::vector<size_t> offsets;
    size_t total = 0;
    for (Alignment *p : super->partitions) {
        offsets.push_back(total);
        total += p->getNPattern();
    }
    // Three entries too long and full of sevens: a call that adds to the vector, or fills it
    // without resizing, cannot produce the expected counts.
    const std::vector<int> stale(total + 3, 7);
    for (double jackknife : {0.0, 0.4}) {
        SCOPED_TRACE(jackknife);
        Params::getInstance().jackknife_prop = jackknife;
        // GENE: a partition drawn c times becomes one partition of c times its sites
        restart_global_stream(seed);
        std::vector<int> genes;
        random_resampling(3, jackknife, genes);
        restart_global_stream(seed);
        SuperAlignment gene;
        std::vector<int> gene_freq = stale;
        gene.createBootstrapAlignment(super.get(), &gene_freq, "GENE");
        // The vector keeps slots for the patterns of partitions that were not drawn. With genes =
        // 2, 0, 1 the first partition's frequencies double, the second's become 0 and the third's
        // stay.
        std::vector<int> gene_expected(total, 0);
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < super->partitions[i]->getNPattern(); k++)
                gene_expected[offsets[i] + k] = genes[i] * super->partitions[i]->at(k).frequency;
        EXPECT_EQ(gene_freq, gene_expected);
        size_t next = 0;
        for (int i = 0; i < 3; i++) {
            // An undrawn partition leaves no empty one behind in the result, so next advances only
            // for partitions drawn at least once.
            if (genes[i] == 0)
                continue;
            ASSERT_LT(next, gene.partitions.size());
            Alignment *p = gene.partitions[next++];
            EXPECT_EQ(p->name, "g" + std::to_string(i));
            for (int r = 0; r < p->getNSeq(); r++) {
                std::string expected;
                for (int c = 0; c < genes[i]; c++)
                    expected += fx.rows[i][r];
                EXPECT_EQ(row_text(p, r), expected);
            }
            for (size_t k = 0; k < p->size(); k++)
                EXPECT_EQ(p->at(k).frequency % genes[i], 0);
        }
        EXPECT_EQ(next, gene.partitions.size());

        // GENESITE: one site resample per draw, named after the draw
        if (jackknife == 0.0) {
            restart_global_stream(seed);
            // site_draws[i][d] holds the site counts of draw d of partition i. The drawing order
            // has to match the code under test: first the partition counts, then site counts
            // partition by partition and draw by draw.
            std::vector<std::vector<std::vector<int>>> site_draws(3);
            std::vector<int> counts;
            random_resampling(3, jackknife, counts);
            for (int i = 0; i < 3; i++)
                for (int d = 0; d < counts[i]; d++) {
                    std::vector<int> sites;
                    random_resampling(static_cast<int>(fx.rows[i][0].size()), jackknife, sites);
                    site_draws[i].push_back(sites);
                }
            restart_global_stream(seed);
            SuperAlignment genesite;
            std::vector<int> genesite_freq = stale;
            genesite.createBootstrapAlignment(super.get(), &genesite_freq, "GENESITE");
            // The draws of one partition fall into the same slots: a site's count is added to the
            // source pattern it belongs to, so two draws with 1 and 3 copies of a site add 4 to
            // its pattern.
            std::vector<int> genesite_expected(total, 0);
            for (int i = 0; i < 3; i++)
                for (const std::vector<int> &sites : site_draws[i])
                    for (size_t s = 0; s < sites.size(); s++)
                        genesite_expected[offsets[i] + super->partitions[i]->site_to_pattern[s]] += sites[s];
            EXPECT_EQ(genesite_freq, genesite_expected);
            next = 0;
            for (int i = 0; i < 3; i++)
                for (int d = 0; d < counts[i]; d++) {
                    Alignment *p = genesite.partitions.at(next++);
                    EXPECT_EQ(p->name, "g" + std::to_string(i) + "." + std::to_string(d));
                    for (int r = 0; r < p->getNSeq(); r++)
                        EXPECT_EQ(row_text(p, r), Fixture::drawn(fx.rows[i][r], site_draws[i][d]));
                }
            EXPECT_EQ(next, genesite.partitions.size());
        }

        // sites within partitions: every partition keeps its taxa and size
        restart_global_stream(seed);
        // Without a spec there is one site resample per partition and no draw of partitions before
        // it, so the stream is read in partition order from its first value.
        std::vector<std::vector<int>> site_counts(3);
        for (int i = 0; i < 3; i++)
            random_resampling(static_cast<int>(fx.rows[i][0].size()), jackknife, site_counts[i]);
        restart_global_stream(seed);
        SuperAlignment sites;
        std::vector<int> drawn_freq = stale;
        sites.createBootstrapAlignment(super.get(), &drawn_freq, nullptr);
        EXPECT_EQ(sites.taxa_index, super->taxa_index);
        EXPECT_EQ(sites.getSeqNames(), super->getSeqNames());
        ASSERT_EQ(sites.partitions.size(), 3u);
        // freq_at runs over the flat vector across the partition loop; ending exactly at its size
        // shows that the three extra stale entries are gone.
        size_t freq_at = 0;
        for (int i = 0; i < 3; i++) {
            for (int r = 0; r < sites.partitions[i]->getNSeq(); r++)
                EXPECT_EQ(row_text(sites.partitions[i], r), Fixture::drawn(fx.rows[i][r], site_counts[i]));
            // the counts of each source pattern, partition after partition
            Alignment *source = super->partitions[i];
            std::vector<int> per_pattern(source->getNPattern(), 0);
            for (size_t s = 0; s < site_counts[i].size(); s++)
                per_pattern[source->site_to_pattern[s]] += site_counts[i][s];
            for (int count : per_pattern)
                EXPECT_EQ(drawn_freq.at(freq_at++), count);
        }
        EXPECT_EQ(freq_at, drawn_freq.size());
    }
    Params::getInstance().jackknife_prop = 0.0;
}

// Covers the overload that writes just pattern frequencies into a caller's array, drawing from a
// stream passed in. The expected numbers come from the same draws made here on a stream of the
// same seed.
TEST_F(DerivedTest, FrequencyReplicatesEqualDrawsFromTheSameStream) {
    auto super = Fixture().make();
    size_t total = 0;
    std::vector<size_t> offsets;
    for (Alignment *p : super->partitions) {
        offsets.push_back(total);
        total += p->getNPattern();
    }
    // genes says whether partitions are drawn, sites whether sites are drawn within them. GENEX
    // behaves as GENE in this overload, while the overload that builds an alignment refuses it at
    // the end of the test.
    struct Case {
        const char *spec;
        bool genes, sites;
    } cases[] = {{"GENE", true, false}, {"GENEX", true, false}, {"GENESITE", true, true}, {nullptr, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spec ? c.spec : "sites");
        GeneratorStream *stream = nullptr;
        init_random(99, false, &stream);
        std::vector<int> expected(total, 0);
        if (c.genes) {
            std::vector<int> counts;
            random_resampling(3, 0.0, counts, stream);
            for (int i = 0; i < 3; i++) {
                Alignment *p = super->partitions[i];
                for (int d = 0; d < counts[i]; d++) {
                    if (!c.sites) {
                        // A partition drawn several times adds its frequencies as often, hence +=
                        // instead of an assignment; an undrawn one leaves zeros.
                        for (int k = 0; k < p->getNPattern(); k++)
                            expected[offsets[i] + k] += p->at(k).frequency;
                        continue;
                    }
                    std::vector<int> sites;
                    random_resampling(p->getNSite(), 0.0, sites, stream);
                    for (int s = 0; s < p->getNSite(); s++)
                        expected[offsets[i] + p->site_to_pattern[s]] += sites[s];
                }
            }
        } else {
            for (int i = 0; i < 3; i++)
                super->partitions[i]->createBootstrapAlignment(expected.data() + offsets[i], nullptr, stream);
        }
        finish_random(stream);
        init_random(99, false, &stream);
        // Filled with 5 so that an entry the call forgets to set, or merely adds to, differs from
        // the expected count.
        std::vector<int> got(total, 5);
        super->createBootstrapAlignment(got.data(), c.spec, stream);
        finish_random(stream);
        EXPECT_EQ(got, expected);
    }
    // The threadsafe style starts the test program anew for the child and runs it up to the
    // checked statement, instead of just forking a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SuperAlignment boot;
    EXPECT_EXIT(boot.createBootstrapAlignment(super.get(), nullptr, "GENEX"), ::testing::ExitedWithCode(2),
                "Wrong -bsam, either -bsam GENE or -bsam GENESITE");
}

TEST_F(DerivedTest, SubAlignmentKeepsPartitionsWithEnoughTaxa) {
    auto super = Fixture().make();
    // t5 and t4 (rows 4 and 3): t4 is in partitions 0 and 2, t5 only in 2
    std::vector<int> taxa = {4, 3};
    std::vector<int> kept;
    SuperAlignment sub;
    // The 2 is the least number of requested taxa a partition must hold. The first partition has
    // t4 alone, the second neither, the third both, so partition 2 remains.
    sub.extractSubAlignment(super.get(), taxa, 0, 2, &kept);
    EXPECT_EQ(kept, std::vector<int>{2});
    EXPECT_EQ(sub.getSeqNames(), (std::vector<std::string>{"t5", "t4"}));
    ASSERT_EQ(sub.partitions.size(), 1u);
    EXPECT_EQ(row_text(sub.partitions[0], 0), "CCGTTA");
    // taxa_index is addressed by taxon, then partition, and gives the row there: t5 is row 0 and
    // t4 row 1 of the one partition left.
    EXPECT_EQ(sub.taxa_index, (std::vector<std::vector<int>>{{0}, {1}}));
    EXPECT_EQ(sub.partitions[0]->name, "g2");
    // with no minimum every partition stays, an empty one included
    kept.clear();
    SuperAlignment all;
    all.extractSubAlignment(super.get(), taxa, 0, 0, &kept);
    EXPECT_EQ(kept, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(all.partitions[1]->getNSeq(), 0);
}

TEST_F(DerivedTest, IdenticalTaxaAcrossPartitions) {
    // first is named t1, t2 and so on in row order; second carries its own names so that taxa can
    // be absent. removed and targets run in parallel: a removed taxon and the one it equals. notes
    // counts the messages about identical taxa that were kept all the same.
    struct Case {
        const char *what;
        std::vector<std::string> first, second;
        std::vector<std::string> second_names;
        std::string protect;
        bool keep_two;
        std::vector<std::string> removed, targets;
        int notes;
        bool warns;
    } cases[] = {
        // t2 = t1 everywhere; t3 equals t1 in g0 but is absent from g1; t4 differs in g1 (then not)
        {"presence counts", {"AC", "AC", "AC", "AC", "GG"}, {"TT", "TT", "TG"}, {"t1", "t2", "t4"}, "", false,
         {"t2"}, {"t1"}, 0, false},
        {"protected taxon stays", {"AC", "AC", "AC", "AC", "GG"}, {"TT", "TT", "TT"}, {"t1", "t2", "t4"}, "t2",
         false, {"t4"}, {"t1"}, 0, false},
        {"all identical keep three", {"AC", "AC", "AC", "AC"}, {"TT", "TT", "TT", "TT"}, {"t1", "t2", "t3", "t4"}, "",
         false, {"t2"}, {"t1"}, 2, true},
        {"keep two", {"AC", "AC", "AC", "AC", "AC", "GG"}, {"TT", "TT", "TT", "TT", "TT", "CC"},
         {"t1", "t2", "t3", "t4", "t5", "t6"}, "", true, {"t3", "t4", "t5"}, {"t1", "t1", "t1"}, 1, true},
    };
    // With four identical taxa, t2 goes while t3 and t4 stay with a note each, which leaves three
    // sequences. With keep_two, five equal taxa leave t1 and t2, so there are three removals and
    // one note; t6 differs and is untouched.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> first_names;
        for (size_t i = 0; i < c.first.size(); i++)
            first_names.push_back("t" + std::to_string(i + 1));
        SuperAlignment super({part(c.first, "DNA", first_names, "g0"), part(c.second, "DNA", c.second_names, "g1")});
        std::vector<std::string> removed, targets;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Alignment *result = super.removeIdenticalSeq(c.protect, c.keep_two, removed, targets);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(targets, c.targets);
        int notes = 0;
        for (size_t at = out.find("but kept for subsequent analysis"); at != std::string::npos;
             at = out.find("but kept for subsequent analysis", at + 1))
            notes++;
        EXPECT_EQ(notes, c.notes) << out;
        EXPECT_EQ((out + err).find("Your alignment contains too many identical sequences!") != std::string::npos,
                  c.warns);
        ASSERT_NE(result, &super);
        ASSERT_TRUE(result->isSuperAlignment());
        // After a removal the result is a separate alignment and the test takes over its
        // ownership; the cast relies on the assertion before it.
        std::unique_ptr<SuperAlignment> reduced(static_cast<SuperAlignment *>(result));
        EXPECT_EQ(reduced->getNSeq(), super.getNSeq() - static_cast<int>(c.removed.size()));
        for (const std::string &name : c.removed)
            EXPECT_EQ(reduced->getSeqID(name), -1);
        EXPECT_EQ(reduced->partitions.size(), 2u);
    }
    // nothing identical: the alignment itself
    auto super = Fixture().make();
    std::vector<std::string> removed, targets;
    // Here the result is the object that super already owns, so it is compared but not wrapped in
    // a second owner, which would free it twice.
    EXPECT_EQ(super->removeIdenticalSeq("", false, removed, targets), super.get());
}

TEST_F(DerivedTest, DistancesOverSharedPartitions) {
    Fixture fx;
    auto super = fx.make();
    // plain counting over the partitions that hold both taxa
    auto observed = [&](const std::string &a, const std::string &b) {
        // Counts are pooled over sites before dividing, not averaged over partitions. For t1 and
        // t2 the partitions differ at 1 of 10, 2 of 5 and 1 of 6 sites, giving 4 / 21, about 0.19.
        double compared = 0, differ = 0;
        for (size_t i = 0; i < fx.rows.size(); i++) {
            int ra = -1, rb = -1;
            for (size_t r = 0; r < fx.names[i].size(); r++) {
                if (fx.names[i][r] == a)
                    ra = static_cast<int>(r);
                if (fx.names[i][r] == b)
                    rb = static_cast<int>(r);
            }
            if (ra < 0 || rb < 0)
                continue;
            for (size_t s = 0; s < fx.rows[i][ra].size(); s++) {
                compared++;
                differ += fx.rows[i][ra][s] != fx.rows[i][rb][s];
            }
        }
        return compared == 0 ? 9.0 : differ / compared;
    };
    for (int a = 0; a < super->getNSeq(); a++)
        for (int b = 0; b < super->getNSeq(); b++) {
            const double p = observed(super->getSeqName(a), super->getSeqName(b));
            EXPECT_NEAR(super->computeObsDist(a, b), p, 1e-15);
            // Jukes-Cantor distance, -3/4 ln(1 - 4p/3). For p = 4/21 the argument is about 0.746
            // and d about 0.22. From p = 3/4 on the logarithm has no finite value, and the
            // distance expected is 9.0.
            const double x = 1.0 - 4.0 / 3.0 * p;
            const double d = x <= 0 ? 9.0 : -0.75 * std::log(x);
            EXPECT_NEAR(super->computeDist(a, b), d, 1e-12 * std::max(1.0, d));
        }
    // two taxa without a shared partition
    SuperAlignment apart({part({"ACGT", "ACGA", "ACGC"}, "DNA", {"a", "b", "c"}, "x"),
                          part({"ACGT", "ACGA", "ACGC"}, "DNA", {"d", "e", "f"}, "y")});
    // Both partitions carry the same rows under other names, so 9.0 here comes from having no site
    // to compare, not from the letters.
    EXPECT_EQ(apart.computeObsDist(0, 3), 9.0);
    EXPECT_EQ(apart.computeDist(0, 3), 9.0);
}

TEST_F(DerivedTest, DivergenceCountsAddUpOverPartitions) {
    Fixture fx;
    auto super = fx.make();
    // per column: same-state pairs on the diagonal, different-state pairs off it; states are
    // counted once per distinct column of a partition
    const std::string dna = "ACGT";
    double pairs[16] = {0}, states[4] = {0};
    for (size_t i = 0; i < fx.rows.size(); i++) {
        std::set<std::string> columns;
        for (size_t s = 0; s < fx.rows[i][0].size(); s++) {
            std::string column;
            for (const std::string &row : fx.rows[i])
                column += row[s];
            // insert reports true only for a column text not yet in the set, so a column that
            // occurs three times feeds pairs three times but states once.
            const bool first_time = columns.insert(column).second;
            for (size_t r = 0; r < fx.rows[i].size(); r++) {
                const int x = static_cast<int>(dna.find(fx.rows[i][r][s]));
                if (first_time)
                    states[x]++;
                // Each pair of rows is visited once. A column A, A, T adds 1 to AA and 2 to both
                // AT and TA, which keeps the table symmetric.
                for (size_t q = r + 1; q < fx.rows[i].size(); q++) {
                    const int y = static_cast<int>(dna.find(fx.rows[i][q][s]));
                    pairs[x * 4 + y]++;
                    if (x != y)
                        pairs[y * 4 + x]++;
                }
            }
        }
    }
    double got_pairs[16], got_states[4];
    super->computeDivergenceMatrix(got_pairs, got_states, false);
    for (int k = 0; k < 16; k++)
        EXPECT_DOUBLE_EQ(got_pairs[k], pairs[k]) << k;
    for (int k = 0; k < 4; k++)
        EXPECT_DOUBLE_EQ(got_states[k], states[k]);
    // Normalising divides each row of the table by its own sum and the state counts by their
    // total, so the result is checked against the raw counts gathered above.
    super->computeDivergenceMatrix(got_pairs, got_states, true);
    double sum = states[0] + states[1] + states[2] + states[3];
    for (int k = 0; k < 4; k++) {
        EXPECT_NEAR(got_states[k], states[k] / sum, 1e-15);
        const double row = pairs[k * 4] + pairs[k * 4 + 1] + pairs[k * 4 + 2] + pairs[k * 4 + 3];
        for (int j = 0; j < 4; j++)
            EXPECT_NEAR(got_pairs[k * 4 + j], pairs[k * 4 + j] / row, 1e-15);
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SuperAlignment mixed({part({"ACGT", "ACGA", "ACGC"}, "DNA", {"a", "b", "c"}, "nt"),
                          part({"WRKL", "WRKM", "WRKL"}, "AA", {"a", "b", "c"}, "aa")});
    EXPECT_EXIT(mixed.computeDivergenceMatrix(got_pairs, got_states, true), ::testing::ExitedWithCode(2),
                "partition nt has 4 and partition aa has 20");
}

TEST_F(DerivedTest, SymmetryTestsKeepPartitionOrder) {
    auto super = Fixture().make();
    for (bool with_stream : {false, true}) {
        SCOPED_TRACE(with_stream);
        // The 2 passed below is the first slot to write, so three partitions use slots 2 to 4 of
        // five. The final loop compares slots 0 and 1 as well, which neither run should touch.
        std::vector<SymTestResult> sym(5), marsym(5), intsym(5);
        std::vector<SymTestStat> stats;
        GeneratorStream *stream = nullptr;
        if (with_stream)
            init_random(7, false, &stream);
        // ties between equally divergent pairs draw from the global stream
        restart_global_stream(11);
        super->doSymTest(2, sym, marsym, intsym, stream, &stats);
        // the same tests partition after partition, drawing from a stream of the same seed
        std::vector<SymTestResult> esym(5), emarsym(5), eintsym(5);
        std::vector<SymTestStat> expected;
        GeneratorStream *again = nullptr;
        if (with_stream)
            init_random(7, false, &again);
        // The run made by hand needs both sources at their starts: the global one for ties and, if
        // used, a second stream with the seed of the first.
        restart_global_stream(11);
        for (size_t i = 0; i < super->partitions.size(); i++) {
            std::vector<SymTestStat> own;
            super->partitions[i]->doSymTest(2 + i, esym, emarsym, eintsym, again, &own);
            for (SymTestStat &s : own)
                s.part = static_cast<int>(i);
            expected.insert(expected.end(), own.begin(), own.end());
        }
        ASSERT_EQ(stats.size(), expected.size());
        for (size_t k = 0; k < stats.size(); k++) {
            EXPECT_EQ(stats[k].part, expected[k].part);
            EXPECT_EQ(stats[k].seq1, expected[k].seq1);
            EXPECT_EQ(stats[k].seq2, expected[k].seq2);
        }
        for (size_t k = 0; k < 5; k++) {
            EXPECT_EQ(sym[k].included_pairs, esym[k].included_pairs);
            EXPECT_EQ(sym[k].pvalue_maxdiv, esym[k].pvalue_maxdiv);
        }
        if (stream) {
            finish_random(stream);
            finish_random(again);
        }
    }
}

TEST_F(DerivedTest, ParsimonyOrderWidensPartitionPatterns) {
    auto super = Fixture().make();
    super->orderPatternByNumChars(4);
    EXPECT_EQ(super->parsimony_site_count, super->informative_site_count);
    size_t at = 0;
    for (size_t i = 0; i < super->partitions.size(); i++) {
        Alignment *p = super->partitions[i];
        for (const Pattern &pat : p->ordered_pattern) {
            // The combined list is the partitions' ordered lists one after another, with at
            // running through it across partitions. A wide pattern has one state per taxon of the
            // whole alignment; t5, missing from the first partition, gets that partition's unknown
            // state.
            const Pattern &wide = super->ordered_pattern.at(at++);
            EXPECT_EQ(wide.frequency, pat.frequency);
            for (int t = 0; t < super->getNSeq(); t++) {
                const int row = super->taxa_index[t][i];
                EXPECT_EQ(wide[t], row < 0 ? p->STATE_UNKNOWN : pat[row]);
            }
        }
    }
    EXPECT_EQ(at, super->ordered_pattern.size());
    // With unlinked topologies no common order over the partitions is kept, and the list filled
    // before must be emptied again.
    super->settings.partition_type = PARTITION_TOPOLOGY_UNLINKED;
    super->orderPatternByNumChars(4);
    EXPECT_TRUE(super->ordered_pattern.empty());
}

TEST_F(DerivedTest, WritingTheWholeAlignment) {
    auto super = Fixture().make();
    std::ostringstream nexus;
    super->printAlignment(IN_NEXUS, nexus, "x.nex");
    // The ranges are positions in the joined alignment: lengths 10, 5 and 6 end at 10, 15 and 21.
    EXPECT_NE(nexus.str().find("end;\n\nbegin sets;\n  charset g0 = 1-10;\n  charset g1 = 11-15;\n"
                               "  charset g2 = 16-21;\nend;\n"),
              std::string::npos)
        << nexus.str();
    std::ostringstream fasta;
    super->printAlignment(IN_FASTA, fasta, "x.fa");
    // t1 is the last row of the second partition, GACTA, so joining goes by name. The 29
    // characters are 4 for the name line, 21 sites, a line end and the 3 that start the next name.
    EXPECT_EQ(fasta.str().substr(0, 29), ">t1\nACGTACGTAAGACTAACGTTT\n>t2");

    SuperAlignment mixed({part({"ACGT", "ACGA", "ACGC"}, "DNA", {"a", "b", "c"}, "nt"),
                          part({"WRKL", "WRKM", "WRKL"}, "AA", {"a", "b", "c"}, "aa")});
    std::ostringstream phylip;
    mixed.printAlignment(IN_PHYLIP, phylip, "x.phy");
    EXPECT_EQ(phylip.str(), "3 8\na          ACGTWRKL\nb          ACGAWRKM\nc          ACGCWRKL\n");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::ostringstream other;
    EXPECT_EXIT(mixed.printAlignment(IN_FASTA, other, "x.fa"), ::testing::ExitedWithCode(2),
                literal("Partitions of different data types can only be written in PHYLIP format (or one file per "
                        "partition with -wsa)"));
}

} // namespace
