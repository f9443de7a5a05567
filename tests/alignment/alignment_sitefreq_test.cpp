// Site lists and the site-specific state-frequency file: rows, sharing of equal rows between
// sites of one pattern, regrouping of the patterns and the messages of bad files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tests/alignment/alignment_fixtures.h"
#include "tests/utils/scratch_folder.h"
#include "tests/utils/truncated_gzip.h"
#include "utils/gzstream.h"
#include "utils/params.h"

namespace {

// Checks how site lists are parsed and how a file of per-site state frequencies becomes a set of
// shared rows and, where needed, a finer grouping of patterns. The fixture builds a three-site DNA
// alignment; its read helper writes text to a scratch file, passes it to readSiteStateFreq and
// hands back the console text and the regrouped flag. Reading changes the alignment, so tests that
// read several good files rebuild it in between. Bad input must end the process with code 2, which
// is checked in a child process.
class SiteFreqTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        // In this style the child starts the test program afresh and repeats the test up to its
        // own exit check, so the statements before such a check must be repeatable.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Params is one shared instance for the whole process, so settings left by an earlier test
        // would carry over without this reset.
        Params::getInstance().setDefaults();
        // Sites 1 and 3 hold the same column.
        aln = alignment_from_rows({"ACA", "CAC", "GGG"}, "DNA");
    }
    std::string read(const std::string &text, bool *regrouped = nullptr) {
        write_raw(path("sf"), text);
        testing::internal::CaptureStdout();
        // The flag goes through a local because callers that only want the text leave the pointer
        // null.
        const bool r = aln->readSiteStateFreq(path("sf").c_str());
        if (regrouped)
            *regrouped = r;
        // Ends the capture. Only one stdout capture may be open at a time, so the next read would
        // abort if this were left out.
        return testing::internal::GetCapturedStdout();
    }
    std::unique_ptr<Alignment> aln;
};

// Used inside the exit checks. The capture is never collected because the call is expected to end
// the process; it keeps progress text off the console, while the expected message is matched on
// stderr.
void read_site_freq(Alignment *aln, const std::string &file) {
    testing::internal::CaptureStdout();
    aln->readSiteStateFreq(file.c_str());
}

TEST(SiteList, ItemsRangesStepsAndErrors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Twelve sites make 12 the last valid number and 13 the first one refused.
    std::unique_ptr<Alignment> aln = alignment_from_rows({std::string(12, 'A'), std::string(12, 'C')}, "DNA");
    // Specs count sites from 1 and the results from 0. A step keeps every nth site of the range,
    // so 1-10 with step 3 names 1, 4, 7 and 10, giving 0, 3, 6 and 9. Order and repeats are kept,
    // as 3,1,3 shows, and a trailing comma adds nothing.
    const struct {
        const char *spec;
        std::vector<int> sites;
    } cases[] = {{"5", {4}},
                 {"1-10\\3", {0, 3, 6, 9}},
                 {"10-.", {9, 10, 11}},
                 {"1,3 5", {0, 2, 4}},
                 {"2 - 4", {1, 2, 3}},
                 {"3,1,3", {2, 0, 2}},
                 {"1-2,", {0, 1}}};
    for (const auto &c : cases) {
        // The dummy entry proves that results are appended. If the call emptied the vector first,
        // the erase below would remove a real site and the comparison would fail.
        std::vector<int> sites = {-7};
        extractSiteID(aln.get(), c.spec, sites);
        sites.erase(sites.begin());
        EXPECT_EQ(sites, c.sites) << c.spec;
    }
    std::vector<int> sites;
    // Site 20 lies beyond the twelve sites of the alignment and is accepted because the limit is
    // given as 30 here. In the next call the last argument lets 40 through with no limit given.
    extractSiteID(aln.get(), "20", sites, false, 30);
    extractSiteID(aln.get(), "40", sites, false, 0, true);
    EXPECT_EQ(sites, (std::vector<int>{19, 39}));
    sites.clear();
    // Each three positions give one codon index: 1-6 becomes 0 and 1, and 10-12 becomes 3.
    extractSiteID(aln.get(), "1-6,10-12", sites, true, 0, true);  // nucleotide positions of codons
    EXPECT_EQ(sites, (std::vector<int>{0, 1, 3}));

    const struct {
        const char *spec;
        const char *message;
    } bad[] = {{"13", "Too large site ID"},       {"0", "Negative site ID"},
               {"5-3", "Wrong range"},            {"5-4", "Wrong range"},
               {"1-4\\0", "Wrong step size"},
               {"x", "Expecting integer, but found \"x\" instead"},
               {"1-y", "Expecting integer, but found \"y\" instead"},
               {"1-4\\", "Expecting integer, but found \"\" instead"}};
    for (const auto &b : bad)
        EXPECT_EXIT(extractSiteID(aln.get(), b.spec, sites), ::testing::ExitedWithCode(2), b.message) << b.spec;
    // The range holds five positions, which is not a whole number of codons. The brackets are
    // escaped because the expected message is a regular expression.
    EXPECT_EXIT(extractSiteID(aln.get(), "1-5", sites, true, 0, true), ::testing::ExitedWithCode(2),
                "Range 1-5 length is not multiple of 3 \\(necessary for codon data\\)");

    // Four codons: positions are nucleotides 1 to 12, and the dot runs to the last of them.
    std::unique_ptr<Alignment> codons = alignment_from_rows({"ATGAAATTTCCC", "ATGAAGTTCCCA"}, "CODON");
    // The length is counted in codons, although the specs below count nucleotides.
    ASSERT_EQ(codons->getNSite(), 4);
    // 0-5 and 0-2 have lengths 6 and 3, so it is the zero start that stops them and not the length
    // rule. In the last case the dot stands for 12, which makes 13-. a reversed range.
    const struct {
        const char *spec;
        const char *message;
    } codon_bad[] = {{"0-5", "Negative site ID"}, {"0-2", "Negative site ID"}, {"5-4", "Wrong range"},
                     {"13-.", "Wrong range"}};
    for (const auto &b : codon_bad)
        EXPECT_EXIT(extractSiteID(codons.get(), b.spec, sites), ::testing::ExitedWithCode(2), b.message) << b.spec;
    // No codon flag is passed here; the CODON alignment alone makes the positions nucleotides. 4-.
    // covers 4 to 12, which are codons 1, 2 and 3 counted from 0.
    const struct {
        const char *spec;
        std::vector<int> sites;
    } codon_cases[] = {{"1-.", {0, 1, 2, 3}}, {"4-.", {1, 2, 3}}, {"4-9,10-.", {1, 2, 3}}};
    for (const auto &c : codon_cases) {
        sites.clear();
        extractSiteID(codons.get(), c.spec, sites);
        EXPECT_EQ(sites, c.sites) << c.spec;
    }
}

TEST_F(SiteFreqTest, EqualRowsOfOnePatternAreShared) {
    // Starts with the opposite of the expected value, so that the call itself must have set it.
    bool regrouped = true;
    // The row of site 3 is broken over two lines and the file has no final newline: values are
    // separated by any white space, not by line.
    const std::string out =
        read("1 0.1 0.2 0.3 0.4\n2 0.25 0.25 0.25 0.25\n3 0.1 0.2\n0.3 0.4", &regrouped);
    EXPECT_FALSE(regrouped);
    EXPECT_EQ(out, "\nReading site-specific state frequency file " + path("sf") +
                       " ...\n2 distinct per-site state frequency vectors detected\n");
    // Entries are row numbers into site_state_freq, one for each site. Site 3 reuses row 0, so the
    // third line of values adds no row.
    EXPECT_EQ(aln->site_freq_index, (std::vector<int>{0, 1, 0}));
    ASSERT_EQ(aln->site_state_freq.size(), 2u);
    EXPECT_DOUBLE_EQ(aln->site_state_freq[0][3], 0.4);
    EXPECT_EQ(aln->getNPattern(), 2);
}

TEST_F(SiteFreqTest, DifferentRowsSplitAPattern) {
    bool regrouped = false;
    // The last value differs from site 1 by only 0.00001, which is enough to make a separate row
    // and to part sites 1 and 3.
    const std::string out = read("1 0.1 0.2 0.3 0.4\n2 0.25 0.25 0.25 0.25\n3 0.1 0.2 0.3 0.39999\n", &regrouped);
    // 0.99999 is within 1e-4 of 1 and stays as read.
    EXPECT_TRUE(regrouped);
    EXPECT_NE(out.find("Regrouping alignment sites...\n3 distinct"), std::string::npos) << out;
    EXPECT_EQ(aln->site_freq_index, (std::vector<int>{0, 1, 2}));
    EXPECT_DOUBLE_EQ(aln->site_state_freq[2][3], 0.39999);
    // Grouped by row: sites 1, 2 and 3 each have their own pattern now.
    EXPECT_EQ(aln->getNPattern(), 3);
    EXPECT_EQ(aln->site_to_pattern, (std::vector<int>{0, 1, 2}));
    for (const Pattern &pat : *aln)
        EXPECT_EQ(pat.frequency, 1);
}

TEST_F(SiteFreqTest, RowsThatDifferWithoutAComparisonStillSplitAPattern) {
    // Sites 1 and 3 share a pattern; the entries reach them in ways that skip the single-site
    // comparison (a range naming site 3, or site 3 before site 1).
    const struct {
        const char *text;
        bool regroup;
        int patterns;
    } cases[] = {{"1 0.1 0.2 0.3 0.4\n2-3 0.25 0.25 0.25 0.25\n", true, 3},
                 {"3 0.1 0.2 0.3 0.4\n1 0.4 0.3 0.2 0.1\n2 0.25 0.25 0.25 0.25\n", true, 3},
                 // Equal values under different rows need no split.
                 {"1 0.1 0.2 0.3 0.4\n2,3 0.1 0.2 0.3 0.4\n", false, 2}};
    for (const auto &c : cases) {
        // A fresh alignment for each case, since an earlier split would leave three patterns
        // behind.
        aln = alignment_from_rows({"ACA", "CAC", "GGG"}, "DNA");
        bool regrouped = !c.regroup;
        const std::string out = read(c.text, &regrouped);
        EXPECT_EQ(regrouped, c.regroup) << c.text;
        EXPECT_EQ(out.find("Regrouping alignment sites...") != std::string::npos, c.regroup) << out;
        EXPECT_EQ(aln->getNPattern(), c.patterns) << c.text;
        // Every pattern's sites carry rows of equal values.
        for (int site = 0; site < 3; site++)
            for (int other = 0; other < 3; other++)
                if (aln->site_to_pattern[site] == aln->site_to_pattern[other]) {
                    // Values are compared rather than row numbers, because sites of one pattern
                    // may point to different rows that hold the same numbers.
                    for (int k = 0; k < 4; k++)
                        EXPECT_EQ(aln->site_state_freq[aln->site_freq_index[site]][k],
                                  aln->site_state_freq[aln->site_freq_index[other]][k])
                            << c.text;
                }
    }
}

TEST_F(SiteFreqTest, GzipCompressedFileIsRead) {
    const std::string file = path("sf.gz");
    {
        // The inner block closes the stream before the read; until then the compressed data may
        // not be complete on disk.
        ogzstream out(file.c_str());
        out << "1-2 0.1 0.2 0.3 0.4\n3 0.1 0.2 0.3 0.4\n";
    }
    testing::internal::CaptureStdout();
    aln->readSiteStateFreq(file.c_str());
    testing::internal::GetCapturedStdout();
    // Two separate entries with equal values end in one row, because site 3 has the same pattern
    // as site 1.
    EXPECT_EQ(aln->site_freq_index, (std::vector<int>{0, 0, 0}));
    ASSERT_EQ(aln->site_state_freq.size(), 1u);
    EXPECT_DOUBLE_EQ(aln->site_state_freq[0][2], 0.3);
}

TEST_F(SiteFreqTest, RangesNormalisationAndDefaults) {
    read("1-3 0.25 0.25 0.25 0.25\n");
    EXPECT_EQ(aln->site_freq_index, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(aln->site_state_freq.size(), 1u);

    aln = alignment_from_rows({"ACA", "CAC", "GGG"}, "DNA");
    // The sums are 1.0005 and 1.01. Both rows are rescaled, but only the larger deviation is
    // reported, and the warning repeats the range as it was written in the file.
    std::string out = read("1 0.1 0.2 0.3 0.4005\n2-3 0.1 0.2 0.3 0.41\n");
    EXPECT_EQ(out.find("WARNING: Frequencies of site 1 "), std::string::npos);
    EXPECT_NE(out.find("WARNING: Frequencies of site 2-3 do not sum up to 1 and will be normalized\n"),
              std::string::npos);
    EXPECT_DOUBLE_EQ(aln->site_state_freq[0][3], 0.4005 / 1.0005);
    EXPECT_DOUBLE_EQ(aln->site_state_freq[1][0], 0.1 / 1.01);

    aln = alignment_from_rows({"ACA", "CAC", "GGG"}, "DNA");
    bool regrouped = false;
    // Only site 2 has a row. Sites 1 and 3 are left to the default and share one extra entry,
    // numbered after the row that was read.
    out = read("2 0.1 0.2 0.3 0.4\n", &regrouped);
    EXPECT_TRUE(regrouped);
    EXPECT_NE(out.find("2 unspecified sites will get default frequencies\nRegrouping alignment sites...\n"
                       "2 distinct per-site state frequency vectors detected\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(aln->site_freq_index, (std::vector<int>{1, 0, 1}));
    // A null row marks the default frequencies, so code that follows site_freq_index has to test
    // the pointer before using it.
    EXPECT_EQ(aln->site_state_freq[1], nullptr);
    // The number of patterns stays at two, but they are renumbered by row: site 2 has row 0 and so
    // takes pattern 0. That renumbering is why the flag is true.
    EXPECT_EQ(aln->site_to_pattern, (std::vector<int>{1, 0, 1}));
}

TEST_F(SiteFreqTest, BadFilesStopTheRun) {
    // The first row sums to 1, so it is refused for its zero alone. A word in place of a number
    // and a row that is too short give the same message. Site 2 is named again by the range 1-2,
    // and site 4 lies past the three sites.
    const struct {
        const char *text;
        const char *message;
    } cases[] = {{"1 0.2 0.2 0.6 0\n", "Frequencies must be strictly positive and smaller than 1"},
                 {"1 1 0.2 0.3 0.4\n", "Frequencies must be strictly positive and smaller than 1"},
                 {"1 0.2 x 0.3 0.4\n", "Frequencies must be strictly positive and smaller than 1"},
                 {"1 0.1 0.2 0.3\n", "Frequencies must be strictly positive and smaller than 1"},
                 {"2 0.1 0.2 0.3 0.4\n1-2 0.1 0.2 0.3 0.4\n", "Duplicated site ID"},
                 {"4 0.1 0.2 0.3 0.4\n", "Too large site ID"}};
    int n = 0;
    for (const auto &c : cases) {
        const std::string file = path("bad" + std::to_string(n++));
        write_raw(file, c.text);
        EXPECT_EXIT(read_site_freq(aln.get(), file), ::testing::ExitedWithCode(2), c.message) << c.text;
    }
    EXPECT_EXIT(read_site_freq(aln.get(), path("missing")), ::testing::ExitedWithCode(2),
                "File not found or incorrect input, pls check it again\\. .*/missing");
    // a compressed file cut off after a complete row is a read error, not fewer rows
    const std::string cut = path("cut.gz");
    // Must succeed before the next check means anything: a file that was never written would be
    // reported with the same message and path.
    ASSERT_TRUE(write_gzip_cut_after(cut, "1 0.1 0.2 0.3 0.4\n", "2-3 0.1 0.2 0.3 0.4\n"));
    EXPECT_EXIT(read_site_freq(aln.get(), cut), ::testing::ExitedWithCode(2),
                "File not found or incorrect input, pls check it again\\. .*/cut\\.gz");
}

TEST(Regrouping, IdenticalSitesInDifferentGroupsSplit) {
    // Columns ACG, CAG, ACG, CAG.
    std::unique_ptr<Alignment> aln = alignment_from_rows({"ACAC", "CACA", "GGGG"}, "DNA");
    ASSERT_EQ(aln->getNPattern(), 2);
    // One group number for each site, in site order.
    std::vector<int> groups = {1, 0, 0, 1};
    aln->regroupSitePattern(2, groups);
    // Group 0 first (sites 2 and 3), then group 1 (sites 1 and 4).
    EXPECT_EQ(aln->getNPattern(), 4);
    // Patterns are numbered group by group and by site within a group: site 2 gets 0, site 3 gets
    // 1, site 1 gets 2 and site 4 gets 3.
    EXPECT_EQ(aln->site_to_pattern, (std::vector<int>{2, 0, 1, 3}));
    // After the split a column no longer names a single pattern, as ACG now occurs twice, so a
    // lookup by column must not survive.
    EXPECT_TRUE(aln->pattern_lookup.empty());
    for (const Pattern &pat : *aln)
        EXPECT_EQ(pat.frequency, 1);
}

} // namespace
