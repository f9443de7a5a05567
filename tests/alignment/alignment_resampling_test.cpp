// Resampled alignments: every form is replayed against draws taken from the random streams
// directly, in the order the resampling scheme makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tests/alignment/alignment_fixtures.h"
#include "tests/alignment/derived_checks.h"
#include "utils/gslwrapper.h"
#include "utils/params.h"
#include "utils/random.h"

namespace {

// The code under test and the replay start from this same seed; the comparisons depend on both
// making the same draws in the same order.
const int SEED = 12345;

class Resampling : public ::testing::Test {
protected:
    void SetUp() override {
        // The jackknife share is process-wide. It is zeroed before the source is built and again
        // in TearDown, since a leftover 0.5 would turn the next test's bootstrap into a jackknife.
        Params::getInstance().jackknife_prop = 0.0;
        // Eleven sites; columns 0, 4 and 7 are equal, and so are 1 and 9.
        aln = alignment_from_rows({"AACGTACATAG", "ACCGTTCACCG", "AGCTTGCAGGG", "ATCATACACTG"}, "DNA");
        columns = site_columns(*aln);
    }
    void TearDown() override {
        Params::getInstance().jackknife_prop = 0.0;
        // A test may have closed the global stream already, or stopped early with it open, so it
        // is closed only if it exists.
        if (randstream)
            finish_random();
    }
    // The columns of the listed source sites.
    std::vector<std::string> columns_of(const std::vector<int> &sites) const {
        // Results are compared as column texts because a resampled alignment may number its
        // patterns differently from the source.
        std::vector<std::string> result;
        for (int site : sites)
            result.push_back(columns[site]);
        return result;
    }
    // The per-pattern counts of the listed source sites.
    std::vector<int> pattern_counts(const std::vector<int> &sites) const {
        // The index is the source's pattern number, and patterns that were not drawn keep a zero.
        // Sites 1 and 9 share a pattern, so drawing both adds 2 to one entry.
        std::vector<int> counts(aln->getNPattern(), 0);
        for (int site : sites)
            counts[aln->site_to_pattern[site]]++;
        return counts;
    }
    // Full resample from the global stream seeded with SEED.
    void resample(Alignment &boot, std::vector<int> *freq, const char *spec) {
        // Closes the stream left by an earlier call, which allows several resamples in one test.
        if (randstream)
            finish_random();
        init_random(SEED);
        boot.createBootstrapAlignment(aln.get(), freq, spec);
        finish_random();
        // Leaves a fresh stream at the first draw. The caller must replay from it straight away,
        // as any other draw in between would shift the sequence.
        init_random(SEED);
    }
    std::unique_ptr<Alignment> aln;
    std::vector<std::string> columns;
};

// Sites of a plain bootstrap from the current global stream, in source order.
std::vector<int> bootstrap_sites(int n) {
    // Draws are tallied first and then expanded, so the sites come out sorted: draws 4, 0, 4 give
    // sites 0, 4, 4.
    std::vector<int> count(n, 0);
    for (int i = 0; i < n; i++)
        count[random_int(n)]++;
    std::vector<int> sites;
    for (int i = 0; i < n; i++)
        sites.insert(sites.end(), count[i], i);
    return sites;
}

// Gene resampling (whole genes, or sites within genes) from the current global stream.
std::vector<int> gene_sites(const std::vector<int> &lengths, bool within) {
    // Offsets of the genes in the alignment: lengths 3, 2, 4 start at 0, 3 and 5.
    std::vector<int> starts;
    int total = 0;
    for (int length : lengths) {
        starts.push_back(total);
        total += length;
    }
    std::vector<int> sites;
    for (size_t g = 0; g < lengths.size(); g++) {
        // As many genes are drawn as are listed, with replacement, so the total length can change:
        // drawing the gene of length 4 three times gives 12 sites. Each gene draw comes directly
        // before the site draws for that gene.
        const int gene = random_int((int)lengths.size());
        // Only the within form draws here; a whole gene copies its sites in order and costs a
        // single draw.
        for (int k = 0; k < lengths[gene]; k++)
            sites.push_back(within ? starts[gene] + random_int(lengths[gene]) : starts[gene] + k);
    }
    return sites;
}

TEST_F(Resampling, PlainBootstrapFollowsTheDraws) {
    Alignment boot;
    std::vector<int> freq;
    resample(boot, &freq, nullptr);
    // Reads the stream that resample() has just seeded again, so it must come before any other
    // draw.
    const std::vector<int> sites = bootstrap_sites(11);
    EXPECT_EQ(site_columns(boot), columns_of(sites));
    EXPECT_EQ(freq, pattern_counts(sites));
    EXPECT_EQ(boot.getNSite(), 11);
    expect_finished(boot);
    EXPECT_EQ(boot.seq_names, aln->seq_names);
}

TEST_F(Resampling, JackknifeTakesDistinctSitesInSourceOrder) {
    Params::getInstance().jackknife_prop = 0.5;
    Alignment boot;
    resample(boot, nullptr, nullptr);
    // Sweeps over the sites until floor(0.5 * 11) = 5 are taken, each when a draw is >= 0.5.
    std::vector<int> taken(11, 0);
    int chosen = 0;
    // A taken site is skipped before the draw is made, so it uses up no random number. The sweep
    // also stops as soon as the fifth site is taken; drawing past that point would break the
    // match.
    while (chosen < 5)
        for (int site = 0; site < 11 && chosen < 5; site++)
            if (!taken[site] && random_double() >= 0.5) {
                taken[site] = 1;
                chosen++;
            }
    std::vector<int> sites;
    // The order of selection is dropped and the sites are listed in source order.
    for (int site = 0; site < 11; site++)
        if (taken[site])
            sites.push_back(site);
    EXPECT_EQ(site_columns(boot), columns_of(sites));
    expect_finished(boot);
}

TEST_F(Resampling, GeneAndBlockSpecificationsFollowTheDraws) {
    struct Case {
        const char *spec;
        std::vector<int> lengths;
        // Lengths 3, 2, 4 cover only 9 of the 11 sites, so the last two can never be drawn. The
        // single gene of length 11 can only reproduce the source.
        bool within;
    } genes[] = {{"GENE,3,2,4", {3, 2, 4}, false}, {"GENESITE,3,2,4", {3, 2, 4}, true}, {"GENE,11", {11}, false}};
    for (const Case &c : genes) {
        Alignment boot;
        std::vector<int> freq;
        resample(boot, &freq, c.spec);
        const std::vector<int> sites = gene_sites(c.lengths, c.within);
        EXPECT_EQ(site_columns(boot), columns_of(sites)) << c.spec;
        EXPECT_EQ(freq, pattern_counts(sites)) << c.spec;
        expect_finished(boot);
    }
    // Blocks 0-1 (3 draws), 2-4 (2 draws) and 5-10 (1 draw).
    Alignment boot;
    std::vector<int> freq;
    // The numbers are pairs of block length and draws. The lengths add up to 11, but the result
    // has 3 + 2 + 1 = 6 sites.
    resample(boot, &freq, "2,3,3,2,6,1");
    std::vector<int> sites;
    for (int d = 0; d < 3; d++)
        sites.push_back(random_int(2));
    for (int d = 0; d < 2; d++)
        sites.push_back(2 + random_int(3));
    sites.push_back(5 + random_int(6));
    EXPECT_EQ(site_columns(boot), columns_of(sites));
    EXPECT_EQ(freq, pattern_counts(sites));
    expect_finished(boot);
}

TEST_F(Resampling, GeneOfTheSpecificationDrawnTwice) {
    // GENE,3,2 on 5 sites drawing gene 0 twice gives sites 0, 1, 2, 0, 1, 2.
    std::unique_ptr<Alignment> five = alignment_from_rows({"ACGTA", "ACGTT", "AGGTA"}, "DNA");
    const std::vector<std::string> source = site_columns(*five);
    // Looks for a seed whose first two draws are both gene 0, which about one seed in four gives,
    // so the test does not rest on one fixed random sequence.
    for (int seed = 1; seed < 200; seed++) {
        init_random(seed);
        const bool twice = random_int(2) == 0 && random_int(2) == 0;
        finish_random();
        if (!twice)
            continue;
        // Seeding again puts the stream back before the two draws just inspected, so the resample
        // sees the same values.
        init_random(seed);
        Alignment boot;
        boot.createBootstrapAlignment(five.get(), nullptr, "GENE,3,2");
        finish_random();
        // The result has six sites, one more than the source: the specified lengths limit the
        // source, not the resampled alignment.
        EXPECT_EQ(site_columns(boot),
                  (std::vector<std::string>{source[0], source[1], source[2], source[0], source[1], source[2]}));
        return;
    }
    FAIL() << "no seed draws gene 0 twice";
}

TEST_F(Resampling, SiteSpecificFrequenciesFollowTheirPatterns) {
    // The row of the pattern of site 0 is null: its sites keep the model's own frequencies.
    const int null_ptn = aln->site_to_pattern[0];
    // There is one row per pattern, and its first value, 0.1 * p, marks which source pattern it
    // came from.
    for (int p = 0; p < aln->getNPattern(); p++)
        aln->site_state_freq.push_back(p == null_ptn ? nullptr : new double[4]{0.1 * p, 0.2, 0.3, 0.4});
    Alignment boot;
    resample(boot, nullptr, nullptr);
    const std::vector<int> sites = bootstrap_sites(11);
    ASSERT_EQ(boot.site_state_freq.size(), boot.size());
    // Rows are looked up by the patterns of the new alignment, so the site index has to equal its
    // new site map.
    EXPECT_EQ(boot.site_freq_index, boot.site_to_pattern);
    int null_sites = 0;
    for (size_t k = 0; k < sites.size(); k++) {
        const int source_ptn = aln->site_to_pattern[sites[k]];
        // Site k of the result comes from the k-th replayed source site, so its row must carry the
        // mark of that site's source pattern.
        const double *row = boot.site_state_freq[boot.site_to_pattern[k]];
        if (source_ptn == null_ptn) {
            EXPECT_EQ(row, nullptr);
            null_sites++;
        } else {
            ASSERT_NE(row, nullptr);
            // Both sides come from the same expression, so an unchanged copy matches exactly.
            EXPECT_EQ(row[0], 0.1 * source_ptn);
        }
    }
    // Without such a site the null branch above would never run and the test would pass without
    // checking it.
    EXPECT_GT(null_sites, 0) << "the seed must draw a site of the null row";
}

TEST_F(Resampling, FrequencyOnlyFormsDrawFromTheGivenStream) {
    // Two streams with one seed: the code draws from the first, the replay from the second. They
    // run on across the three calls below, so one draw too many or too few in any form also upsets
    // the forms after it.
    GeneratorStream *stream = nullptr;
    GeneratorStream *replay = nullptr;
    std::vector<int> counts(aln->getNPattern());
    // More patterns than one per 8 sites: one draw per site.
    init_random(SEED, false, &stream);
    init_random(SEED, false, &replay);
    aln->createBootstrapAlignment(counts.data(), nullptr, stream);
    std::vector<int> sites;
    {
        std::vector<int> count(11, 0);
        for (int i = 0; i < 11; i++)
            count[random_int(11, replay)]++;
        for (int i = 0; i < 11; i++)
            sites.insert(sites.end(), count[i], i);
    }
    EXPECT_EQ(counts, pattern_counts(sites));
    // SCALE=0.5 draws 5.5 rounded away from zero, 6 sites.
    aln->createBootstrapAlignment(counts.data(), "SCALE=0.5", stream);
    sites.clear();
    // Sites are added in draw order without sorting, since only the counts per pattern are
    // compared.
    for (int d = 0; d < 6; d++)
        sites.push_back(random_int(11, replay));
    EXPECT_EQ(counts, pattern_counts(sites));
    // Genes within sites, from the stream.
    aln->createBootstrapAlignment(counts.data(), "GENESITE,5,6", stream);
    sites.clear();
    // Two genes are listed, so two are drawn. Gene 0 covers sites 0 to 4 and gene 1 covers 5 to
    // 10, which gives between 10 and 12 sites.
    for (int g = 0; g < 2; g++) {
        const int gene = random_int(2, replay);
        const int start = gene == 0 ? 0 : 5, length = gene == 0 ? 5 : 6;
        for (int k = 0; k < length; k++)
            sites.push_back(start + random_int(length, replay));
    }
    EXPECT_EQ(counts, pattern_counts(sites));
    finish_random(stream);
    finish_random(replay);

    // The vector form draws from the global stream.
    init_random(SEED);
    // Passed in empty: the call itself has to give it one entry per pattern.
    std::vector<int> from_vector;
    aln->createBootstrapAlignment(from_vector);
    finish_random();
    init_random(SEED);
    EXPECT_EQ(from_vector, pattern_counts(bootstrap_sites(11)));
}

TEST_F(Resampling, FewPatternsDrawOneMultinomialVector) {
    // 24 sites in 3 patterns (at most one per 8 sites).
    std::unique_ptr<Alignment> few =
        alignment_from_rows({"AAAAAAAAAAAACCCCCCCCGGGG", "AAAAAAAAAAAACCCCCCCCGGGG", "AAAAAAAAAAAACCCCCCCCTTTT"}, "DNA");
    // Three patterns on 24 sites is exactly one per 8, the largest number that still takes the
    // multinomial path. The fixture's own alignment has 8 patterns on 11 sites and draws site by
    // site.
    ASSERT_EQ(few->getNPattern(), 3);
    GeneratorStream *stream = nullptr, *replay = nullptr;
    init_random(SEED, false, &stream);
    init_random(SEED, false, &replay);
    std::vector<int> counts(3);
    few->createBootstrapAlignment(counts.data(), nullptr, stream);
    // The weights are the pattern frequencies, in pattern order. They need not add up to 1,
    // because the multinomial draw normalises them.
    const double weights[3] = {12, 8, 4};
    unsigned int expected[3];
    gsl_ran_multinomial(3, 24, weights, expected, replay);
    EXPECT_EQ(counts, (std::vector<int>{(int)expected[0], (int)expected[1], (int)expected[2]}));
    EXPECT_EQ(counts[0] + counts[1] + counts[2], 24);
    finish_random(stream);
    finish_random(replay);
}

TEST_F(Resampling, ShufflePermutesTheSiteMap) {
    // Copied before the shuffle, because the replay has to start from the unshuffled map.
    std::vector<int> map = aln->site_to_pattern;
    init_random(SEED);
    aln->shuffleAlignment();
    finish_random();
    init_random(SEED);
    // Swaps run from the last site down, and each partner is drawn from the positions up to and
    // including i. The first draw is therefore out of 11 and the last out of 2; running upwards
    // would use other ranges.
    for (int i = (int)map.size() - 1; i > 0; i--)
        std::swap(map[i], map[random_int(i + 1)]);
    EXPECT_EQ(aln->site_to_pattern, map);
}

TEST_F(Resampling, ResamplingIntoItselfStartsFromTheSource) {
    init_random(SEED);
    // Source and target are the same object, so the expected columns must come from the copy taken
    // in SetUp; the alignment no longer holds them after this call.
    aln->createBootstrapAlignment(aln.get(), nullptr, nullptr);
    finish_random();
    init_random(SEED);
    EXPECT_EQ(site_columns(*aln), columns_of(bootstrap_sites(11)));
    expect_finished(*aln);
}

TEST_F(Resampling, BadSpecificationsEndTheRun) {
    // The flag selects the overload. SCALE=0.5 is valid for the frequency-only form but is read as
    // a bad integer by the full one. The length cases add up to 12, one more than the 11 sites.
    struct Case {
        const char *spec;
        bool frequency_only;
        double jackknife;
        std::string message;
    } cases[] = {
        {"5,10,3", false, 0.0, "Bootstrap specification length is not divisible by 2"},
        {"5,10,3", true, 0.0, "Bootstrap specification length is not divisible by 2"},
        {"GENE,4,8", false, 0.0, "Sum of lengths exceeded alignment length"},
        {"GENESITE,12", true, 0.0, "Sum of lengths exceeded alignment length"},
        {"6,2,6,2", false, 0.0, "Sum of lengths exceeded alignment length"},
        {"GENE,3,0", false, 0.0, "Gene lengths in bootstrap specification must be positive"},
        {"4,0", true, 0.0, "Block lengths and sizes in bootstrap specification must be positive"},
        {"-2,3", false, 0.0, "Block lengths and sizes in bootstrap specification must be positive"},
        {"GENE,3,x", false, 0.0, "Expecting integer, but found \"x\" instead"},
        {"SCALE=0.5", false, 0.0, "Expecting integer, but found \"SCALE=0.5\" instead"},
        {"SCALE=half", true, 0.0, "Expecting floating-point number, but found \"half\" instead"},
        {"blocks", true, 0.0, "-bsam not allowed for non-partition model"},
        {"GENE,3,2", false, 0.5, "Unsupported jackknife with sampling GENE,3,2"},
        {"GENE,3,2", true, 0.5, "Unsupported jackknife with GENE,3,2"},
    };
    init_random(SEED);
    // EXPECT_EXIT runs the call in a child process, so a run that ends there leaves the alignment
    // and the stream unchanged for the next case.
    for (const Case &c : cases) {
        // the source's record for the frequency-only draw, the global one for the copy made here
        Params::getInstance().jackknife_prop = c.jackknife;
        aln->settings.jackknife_prop = c.jackknife;
        std::vector<int> counts(aln->getNPattern());
        Alignment boot;
        if (c.frequency_only) {
            EXPECT_EXIT(aln->createBootstrapAlignment(counts.data(), c.spec, nullptr), ::testing::ExitedWithCode(2),
                        literal(c.message))
                << c.spec;
        } else {
            EXPECT_EXIT(boot.createBootstrapAlignment(aln.get(), nullptr, c.spec), ::testing::ExitedWithCode(2),
                        literal(c.message))
                << c.spec;
        }
    }
    // Both settings return to zero so that the last check cannot end on a jackknife message
    // instead.
    Params::getInstance().jackknife_prop = 0.0;
    aln->settings.jackknife_prop = 0.0;
    // A single frequency row for eight patterns ends the run, whereas one row per pattern is
    // accepted in the site-specific test above.
    aln->site_state_freq.push_back(new double[4]{0.25, 0.25, 0.25, 0.25});
    Alignment boot;
    EXPECT_EXIT(boot.createBootstrapAlignment(aln.get(), nullptr, nullptr), ::testing::ExitedWithCode(2),
                "Unsupported bootstrap feature, pls contact the developers");
}

} // namespace
