// Allele-counts files and PoMo states: the settings of the model string, weighted and sampled
// coding of the counts, the messages of bad files, and the nearest PoMo state of a count
// combination.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tests/utils/reference_stream.h"
#include "tests/utils/scratch_folder.h"
#include "tests/utils/truncated_gzip.h"
#include "utils/gzstream.h"
#include "utils/params.h"
#include "utils/random.h"

namespace {

class CountsTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Params::getInstance().setDefaults();
        init_random(11);
        std::cout.precision(6);
    }
    void TearDown() override {
        finish_random();
        Params::getInstance().setDefaults();
        ScratchFolderTest::TearDown();
    }
    std::string write(const std::string &name, const std::string &text) {
        write_raw(path(name), text);
        return path(name);
    }
    // Reads with the counts reader directly; the console output is returned.
    std::string read(Alignment &aln, const std::string &file, const std::string &model) {
        aln.settings.model_name = model;
        testing::internal::CaptureStdout();
        aln.readCountsFormat(file.c_str(), nullptr);
        return testing::internal::GetCapturedStdout();
    }
};

// Lines 3 to 7 are data; line 5 has three bases in its first field and fails.
const std::string SAMPLE = "COUNTSFILE NPOP 3 NSITES 5\n"
                           "CHROM POS p1 p2 p3\n"
                           "chr1 1 0,3,0,1 1,0,0,0 0,0,5,0\n"
                           "chr1 2 0,3,0,1 0,3,0,1 0,0,0,0\n"
                           "chr1 3 1,1,1,0 0,1,0,0 0,1,0,0\n"
                           "chr1 4 0,0,2,0 0,0,2,0 0,0,2,0\n"
                           "chr1 5 10,0,1,0 1,0,30,0 0,3,0,1\n";

uint32_t packed(int b1, uint32_t c1, int b2, uint32_t c2) { return b1 | (c1 << 2) | (b2 << 16) | (c2 << 18); }

std::vector<PML::StateType> column(Alignment &aln, int site) {
    const Pattern &pat = aln[aln.site_to_pattern[site]];
    return std::vector<PML::StateType>(pat.begin(), pat.end());
}

// Reads a counts file in a process of its own (for the death tests).
void read_counts(const std::string &file, const std::string &model, const char *sequence_type = nullptr) {
    Params::getInstance().model_name = model;
    Alignment aln;
    try {
        aln.readCountsFormat(file.c_str(), sequence_type);
    } catch (std::string &message) {
        outError(message);
    }
    std::exit(0);
}

TEST_F(CountsTest, WeightedCodingRegistersCountCombinations) {
    Alignment aln;
    const std::string out = read(aln, write("w.cf", SAMPLE), "HKY+P");
    EXPECT_EQ(aln.seq_type, PML::SEQ_POMO);
    EXPECT_EQ(aln.num_states, 52);
    EXPECT_EQ(aln.pomo_virtual_pop_size, 9);
    EXPECT_EQ(aln.pomo_sampling_method, 0);
    EXPECT_EQ(aln.seq_names, (std::vector<std::string>{"p1", "p2", "p3"}));
    // Registered in order of first appearance; the failed line 5 still registers C 1.
    const std::vector<uint32_t> registered = {packed(1, 3, 3, 1), packed(0, 1, 0, 0), packed(2, 5, 0, 0),
                                              packed(1, 1, 0, 0), packed(2, 2, 0, 0), packed(0, 10, 2, 1),
                                              packed(0, 1, 2, 30)};
    EXPECT_EQ(aln.pomo_sampled_states, registered);
    for (size_t i = 0; i < registered.size(); i++)
        EXPECT_EQ(aln.pomo_state_index.at(registered[i]), (int)i);
    EXPECT_EQ(aln.STATE_UNKNOWN, 52 + 7);
    ASSERT_EQ(aln.getNSite(), 4);
    EXPECT_EQ(column(aln, 0), (std::vector<PML::StateType>{52, 53, 54}));
    EXPECT_EQ(column(aln, 1), (std::vector<PML::StateType>{52, 52, 59}));  // put aside, added last
    EXPECT_EQ(column(aln, 2), (std::vector<PML::StateType>{56, 56, 56}));
    EXPECT_EQ(column(aln, 3), (std::vector<PML::StateType>{57, 58, 52}));
    EXPECT_EQ(aln.site_to_pattern, (std::vector<int>{0, 3, 1, 2}));
    EXPECT_NE(out.find("\n" + std::string(70, '-') + "\nNumber of populations:     3\nNumber of sites:           5\n"
                       "---\nNormal sites:              3\nSites with unknown states: 1\n"
                       "Total sites read:          4\nFails:                     1\n---\n"
                       "Compound states:           7\n" +
                       std::string(70, '-') + "\n\nThe average number of samples is 5.53846\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("much larger"), std::string::npos);

    // The nearest PoMo state: C 3, T 1 with N = 9 is 6.75 -> 7 copies of C.
    EXPECT_EQ(aln.convertPomoState(52), 4u + 4 * 8 + 6);
    EXPECT_EQ(aln.convertPomoState(53), 0u);
    EXPECT_EQ(aln.convertPomoState(54), 2u);
    EXPECT_EQ(aln.convertPomoState(57), 19u);  // A 10, G 1: 90/11 -> 8
    EXPECT_EQ(aln.convertPomoState(58), 2u);   // A 1, G 30: 9/31 -> 0, the fixed state G
    EXPECT_EQ(aln.convertPomoState(17), 17u);
    EXPECT_EQ(aln.convertPomoState(59), 59u);
    // The column classification uses the final unknown code.
    EXPECT_EQ(aln[0].const_state, (uint8_t)(59 + 1));
    EXPECT_TRUE(aln[1].isConst());
    EXPECT_EQ(aln[1].const_state, 2);
    EXPECT_TRUE(aln[3].isConst());
    EXPECT_EQ(aln[3].const_state, 4 + 4 * 8 + 6);
}

// A sub-alignment of sequences and one of patterns keep the sampled-state table their
// patterns refer to: the columns convert to the PoMo states of the source.
TEST_F(CountsTest, DerivedAlignmentsKeepTheSampledStates) {
    Alignment aln;
    read(aln, write("d.cf", SAMPLE), "HKY+P");
    std::vector<int> seqs = {2, 0};
    Alignment sub;
    sub.extractSubAlignment(&aln, seqs, 0, 0, nullptr);
    std::vector<int> ptns = {0, 3};
    Alignment some;
    some.extractPatterns(&aln, ptns);
    for (Alignment *derived : {&sub, &some}) {
        EXPECT_EQ(derived->pomo_virtual_pop_size, 9);
        EXPECT_EQ(derived->pomo_sampled_states, aln.pomo_sampled_states);
    }
    ASSERT_EQ(sub.getNSite(), 4);
    for (int site = 0; site < 4; site++)
        for (size_t j = 0; j < seqs.size(); j++)
            EXPECT_EQ(sub.convertPomoState(column(sub, site)[j]), aln.convertPomoState(column(aln, site)[seqs[j]]))
                << "site " << site << ", sequence " << j;
    // patterns 0 and 3 of the source are its sites 0 and 1
    ASSERT_EQ(some.getNSite(), 2);
    for (int j = 0; j < 3; j++) {
        EXPECT_EQ(some.convertPomoState(column(some, 0)[j]), aln.convertPomoState(column(aln, 0)[j]));
        EXPECT_EQ(some.convertPomoState(column(some, 1)[j]), aln.convertPomoState(column(aln, 1)[j]));
    }
}

TEST_F(CountsTest, SampledCodingDrawsInFileOrder) {
    const int seed = 99;
    Alignment aln;
    finish_random();
    init_random(seed);
    read(aln, write("s.cf", SAMPLE), "HKY+P+S");
    EXPECT_EQ(aln.pomo_sampling_method, 2);
    EXPECT_EQ(aln.STATE_UNKNOWN, 52);
    EXPECT_TRUE(aln.pomo_sampled_states.empty());

    // The same draws, made independently: nine per field with two bases, in file order.
    ReferenceStream ref(seed);
    auto draw = [&](int b1, int c1, int b2, int c2) -> PML::StateType {
        int k = 0;
        for (int i = 0; i < 9; i++)
            k += ref.index(c1 + c2) < c1;
        if (k == 0)
            return b2;
        if (k == 9)
            return b1;
        const int pair = b1 == 0 ? b2 - 1 : b1 + b2;
        return 4 + pair * 8 + (k - 1);
    };
    const PML::StateType s0 = draw(1, 3, 3, 1);
    const PML::StateType s1a = draw(1, 3, 3, 1), s1b = draw(1, 3, 3, 1);
    const PML::StateType s3a = draw(0, 10, 2, 1), s3b = draw(0, 1, 2, 30), s3c = draw(1, 3, 3, 1);
    ASSERT_EQ(aln.getNSite(), 4);
    EXPECT_EQ(column(aln, 0), (std::vector<PML::StateType>{s0, 0, 2}));
    EXPECT_EQ(column(aln, 1), (std::vector<PML::StateType>{s1a, s1b, 52}));
    EXPECT_EQ(column(aln, 2), (std::vector<PML::StateType>{2, 2, 2}));
    EXPECT_EQ(column(aln, 3), (std::vector<PML::StateType>{s3a, s3b, s3c}));
}

TEST_F(CountsTest, ModelStringSettings) {
    const std::string one_site = "COUNTSFILE NPOP 1 NSITES 1\nCHROM POS p\nc 1 1,0,0,0\n";
    const struct {
        const char *model;
        int states;
        int method;
    } cases[] = {{"HKY+P+N7", 40, 0}, {"HKY+P+N10", 58, 0}, {"GTR+P+N2+WH", 10, 1}, {"HKY+P+N19+S", 112, 2},
                 {"HKY+P+WB", 52, 0}};
    for (const auto &c : cases) {
        Alignment aln;
        read(aln, write("one.cf", one_site), c.model);
        EXPECT_EQ(aln.num_states, c.states) << c.model;
        EXPECT_EQ(aln.pomo_sampling_method, c.method) << c.model;
    }
    const std::string file = write("one.cf", one_site);
    EXPECT_EXIT(read_counts(file, "HKY+P+N4"), ::testing::ExitedWithCode(2),
                "Custom virtual population size of PoMo not 2, 10 or any other odd number between 3 and 19.");
    EXPECT_EXIT(read_counts(file, "HKY+P+N21"), ::testing::ExitedWithCode(2), "Custom virtual population size");
    EXPECT_EXIT(read_counts(file, "HKY+P+WB+S"), ::testing::ExitedWithCode(2), "Multiple sampling methods specified.");
    EXPECT_EXIT(read_counts(file, "HKY+P", "DNA"), ::testing::ExitedWithCode(2), "Abort.");

    // A large virtual population for few samples.
    Alignment aln;
    const std::string out = read(aln, write("few.cf", SAMPLE), "HKY+P+N19");
    EXPECT_NE(out.find(std::string(70, '-') +
                       "\nWARNING: The virtual population size N is much larger than the average number of samples.\n"
                       "WARNING: This setting together with /weighted binomial/ sampling may be numerically "
                       "unstable.\n\n" +
                       std::string(70, '-') + "\n"),
              std::string::npos)
        << out;
}

TEST_F(CountsTest, CommentsAndGzip) {
    const std::string text = "# a comment\n#another\nCOUNTSFILE NPOP 3 NSITES 2 trailing words\n# between\n"
                             "Chrom Pos a b c\n#chr 1 1,0,0,0 0,1,0,0 0,0,1,0\nchr 2 0,0,0,4 0,0,0,4 0,0,0,4\n";
    const std::string file = path("c.cf.gz");
    {
        ogzstream out(file.c_str());
        out << text;
    }
    Alignment aln;
    read(aln, file, "HKY+P");
    EXPECT_EQ(aln.seq_names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(aln.getNSite(), 2);
}

TEST_F(CountsTest, BadFilesEndWithTheirMessage) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"COUNTSFILE NPOP 3\n", "Counts-File identification line could not be read."},
        {"COUNTS NPOP 3 NSITES 1\n", "Counts-File identification line could not be read."},
        {"COUNTSFILE NPOP 3 NSITES 0\n", "Number of sites is 0."},
        {"COUNTSFILE NPOP 1 NSITES 1\nchr POS p\n", "Unrecognized header field chr."},
        {"COUNTSFILE NPOP 1 NSITES 1\nCHROM Position p\n", "Unrecognized header field Position."},
        {"COUNTSFILE NPOP 2 NSITES 1\nCHROM POS p\n", "Number of populations in headerline doesn't match NPOP."},
        {"COUNTSFILE NPOP 1 NSITES 1\nCHROM POS p\nc 1 0,3,1\n", "Number of bases does not match on line 3."},
        {"COUNTSFILE NPOP 2 NSITES 2\nCHROM POS p q\nc 1 1,0,0,0 1,0,0,0\n\nc 2 1,0,0,0 1,0,0,0\n",
         "Number of species does not match on line 4."},
        {"COUNTSFILE NPOP 1 NSITES 3\nCHROM POS p\nc 1 1,0,0,0\nc 2 1,1,1,1\n", "Number of sites does not match NSITES."},
        {"COUNTSFILE NPOP 1 NSITES 2\nCHROM POS p\nc 1 1,1,1,0\nc 2 1,1,1,1\n", "No alignment columns"},
        {"COUNTSFILE NPOP 1 NSITES 1\nCHROM POS p\nc 1 1,-2,0,0\n", "Negative allele count on line 3."},
        {"COUNTSFILE NPOP 1 NSITES 1\nCHROM POS p\nc 1 1,x,0,0\n", "Expecting integer, but found \"x\" instead"},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string file = write("bad" + std::to_string(n++), c.text);
        EXPECT_EXIT(read_counts(file, "HKY+P"), ::testing::ExitedWithCode(2), c.message) << c.text;
    }
}

// A declared site count that the file does not hold asks for no storage of its own: the
// site map grows with the lines read, and the count is checked at the end.
TEST_F(CountsTest, HugeDeclaredSiteCountIsRefusedWithoutItsStorage) {
    for (const char *nsites : {"100000000", "2000000000"}) {
        SCOPED_TRACE(nsites);
        const std::string file = write("huge.cf", std::string("COUNTSFILE NPOP 3 NSITES ") + nsites +
                                                      "\nCHROM POS a b c\n1 1 0,1,0,0 1,0,0,0 0,0,1,0\n");
        Alignment aln;
        std::string message;
        try {
            read(aln, file, "HKY+P");
        } catch (const std::string &m) {
            testing::internal::GetCapturedStdout();
            message = m;
        }
        EXPECT_EQ(message, "Number of sites does not match NSITES.");
        EXPECT_LT(aln.site_to_pattern.capacity(), 1000u);
    }
}

// A compressed counts file cut off after a complete line is a read error, not fewer sites.
TEST_F(CountsTest, CutOffCompressedFileIsAReadError) {
    const std::string file = path("cut.cf.gz");
    ASSERT_TRUE(write_gzip_cut_after(file, "COUNTSFILE NPOP 3 NSITES 1\nCHROM POS a b c\nc 1 1,0,0,0 0,1,0,0 0,0,1,0\n",
                                     "c 2 1,0,0,0 0,1,0,0 0,0,1,0\n"));
    Alignment aln;
    bool failed = false;
    try {
        read(aln, file, "HKY+P");
    } catch (const std::ios::failure &) {
        testing::internal::GetCapturedStdout();
        failed = true;
    }
    EXPECT_TRUE(failed);
}

TEST_F(CountsTest, CountLimitDropsTheLine) {
    Alignment aln;
    const std::string out = read(aln,
                                 write("big.cf", "COUNTSFILE NPOP 1 NSITES 3\nCHROM POS p\nc 1 16384,0,0,0\n"
                                                 "c 2 16383,1,0,0\nc 3 0,20000,0,1\n"),
                                 "HKY+P");
    // a one-base and a two-base field over the limit both drop their line with a warning
    EXPECT_NE(out.find("WARNING: Pattern on line 3 exceeds count limit of 16384.\n"), std::string::npos);
    EXPECT_NE(out.find("WARNING: Pattern on line 5 exceeds count limit of 16384.\n"), std::string::npos);
    EXPECT_EQ(out.find("line 4 exceeds"), std::string::npos);
    EXPECT_EQ(aln.getNSite(), 1);
    EXPECT_EQ(aln.pomo_sampled_states, (std::vector<uint32_t>{packed(0, 16383, 1, 1)}));
}

TEST_F(CountsTest, ReadThroughTheAlignmentFile) {
    Params::getInstance().model_name = "HKY+P";
    const std::string file = write("f.cf", SAMPLE);
    InputType intype;
    testing::internal::CaptureStdout();
    Alignment aln(file.c_str(), nullptr, intype, "HKY+P");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(intype, IN_COUNTS);
    EXPECT_NE(out.find("Counts format (PoMo) detected\n"), std::string::npos);
    EXPECT_NE(out.find("NOTE: The composition test for PoMo only tests the proportion of fixed states!\n"),
              std::string::npos);
    EXPECT_EQ(aln.getNSeq(), 3);
    // Counting maps every registered combination to its nearest PoMo state.
    std::vector<unsigned> counts(52);
    aln.computeAbsoluteStateFreq(counts.data());
    EXPECT_EQ(counts[2], 5u);   // G 5, G 2 three times, A 1 G 30
    EXPECT_EQ(counts[0], 1u);   // A 1
    EXPECT_EQ(counts[19], 1u);  // A 10 G 1
    EXPECT_EQ(counts[42], 4u);  // C 3 T 1
}

TEST_F(CountsTest, NearestStateRoundsHalvesAwayFromZero) {
    // Expected states worked out by hand: e = c1 N / (c1 + c2), halves rounded up, then
    // 4 + pair (N - 1) + (e - 1), or a fixed state at e = 0 and e = N.
    const struct {
        int N;
        int b1;
        uint32_t c1;
        int b2;
        uint32_t c2;
        PML::StateType expected;
        const char *why;
    } cases[] = {
        {9, 0, 1, 1, 1, 8, "A 1 C 1: 4.5 -> 5 copies of A, 4 + 0 + 4"},
        {9, 2, 1, 3, 1, 48, "G 1 T 1: 4.5 -> 5, 4 + 5 x 8 + 4"},
        {2, 0, 3, 3, 1, 0, "A 3 T 1: 1.5 -> 2 = N, the fixed state A"},
        {2, 0, 1, 3, 3, 6, "A 1 T 3: 0.5 -> 1, 4 + 2 x 1 + 0"},
        {3, 0, 1, 2, 1, 7, "A 1 G 1: 1.5 -> 2, 4 + 1 x 2 + 1"},
        {10, 1, 1, 2, 1, 35, "C 1 G 1: exactly 5, 4 + 3 x 9 + 4"},
        {7, 1, 5, 0, 0, 1, "C alone: the fixed state C"},
    };
    for (const auto &c : cases) {
        Alignment aln;
        aln.seq_type = PML::SEQ_POMO;
        aln.pomo_virtual_pop_size = c.N;
        aln.num_states = 6 * c.N - 2;
        aln.pomo_sampled_states = {packed(3, 1, 0, 0), packed(c.b1, c.c1, c.b2, c.c2)};
        aln.STATE_UNKNOWN = aln.num_states + 2;
        EXPECT_EQ(aln.convertPomoState(aln.num_states + 1), c.expected) << c.why;
    }
}

TEST_F(CountsTest, StateFrequenciesOfNearestStates) {
    Alignment aln;
    read(aln, write("w.cf", SAMPLE), "HKY+P");
    // By hand from SAMPLE (N = 9): the entries map to C 7 T 2 (state 42) four times, A once,
    // G five times, A 8 G 1 (state 19) once, and one entry is unknown; 12 entries in all.
    std::vector<double> n(52, 0.0);
    n[42] = 4;
    n[0] = 1;
    n[2] = 5;
    n[19] = 1;
    const double unknown = 1, total = 12;
    std::vector<double> f(52, 1.0 / 52);
    for (int round = 0; round < 8; round++) {
        double sum = 0;
        for (double v : f)
            sum += v;
        for (int k = 0; k < 52; k++)
            f[k] = (n[k] + unknown * f[k] / sum) / total;
    }
    std::vector<double> freq(52);
    aln.computeStateFreq(freq.data());
    for (int k = 0; k < 52; k++)
        EXPECT_NEAR(freq[k], f[k], 1e-12 * std::max(1e-6, f[k])) << "state " << k;
    // The lower bound does not raise PoMo frequencies.
    Params::getInstance().keep_zero_freq = false;
    Params::getInstance().min_state_freq = 0.01;
    aln.computeStateFreq(freq.data());
    for (int k = 0; k < 52; k++)
        EXPECT_NEAR(freq[k], f[k], 1e-12) << "state " << k;
    EXPECT_LT(freq[1], 1e-8);
}

} // namespace
