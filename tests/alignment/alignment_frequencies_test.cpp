// State counts and frequencies: appearance sets, counting over patterns, the 8-round
// expectation-maximisation over ambiguous codes checked against hand-computed rounds, the
// lower bound, codon frequencies and the absent-state check.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tests/alignment/alignment_fixtures.h"
#include "utils/distributions.h"
#include "utils/params.h"
#include "utils/random.h"

namespace {

// Checks an alignment's state counts and frequencies against values worked out separately in each
// test from the same rows. Alignments are built in memory, and results come back through plain
// arrays that the caller must size, so small helpers wrap the common calls. Several tests alter
// the process-wide Params object, and the fixture sets it to its defaults before and after each
// test so that no change leaks into the next. Error paths end the process, so they are run as
// death tests that expect exit code 2 and a message.
class FrequencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This style starts the test binary afresh for each death test instead of only forking,
        // which matters because OpenMP threads may already be running and a forked child could
        // hang on their locks.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Params::getInstance().setDefaults();
    }
    void TearDown() override { Params::getInstance().setDefaults(); }
};

// Computes afresh on every call, so a test can change aln.settings between two calls and compare
// the results.
std::vector<double> state_freq(Alignment &aln) {
    std::vector<double> freq(aln.num_states);
    aln.computeStateFreq(freq.data());
    return freq;
}

const std::vector<std::string> ONLY_A = {"AAAA", "AAAA", "AAAA"};

// Codon frequencies of a simulation without alignment from the user's text.
void simulated_codon_freq(StateFreqType type, const char *freq_params) {
    // One codon per sequence. As a statement of EXPECT_EXIT this body runs in the child process,
    // so the change to Params below does not reach the parent.
    const std::vector<std::string> rows = {"AAC", "AAA", "AAC"};
    std::unique_ptr<Alignment> aln = alignment_from_rows(rows, "CODON");
    Params::getInstance().kelvar = true;
    std::vector<double> codon_freq(aln->num_states), nt(12);
    aln->computeCodonFreq(type, codon_freq.data(), nt.data(), freq_params);
}

// The tolerance is absolute (1e-12) for expected values up to 1 and relative above that. A size
// mismatch ends only this helper, not the calling test.
void expect_near_all(const std::vector<double> &actual, const std::vector<double> &expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t k = 0; k < actual.size(); k++)
        EXPECT_NEAR(actual[k], expected[k], 1e-12 * std::max(1.0, std::fabs(expected[k]))) << "state " << k;
}

// Each code is expanded in two forms, as a row of 0.0 and 1.0 and as a bit set, and both must
// agree with the letters listed for it.
TEST_F(FrequencyTest, AppearanceOfEveryCode) {
    std::unique_ptr<Alignment> dna = alignment_from_rows({"ACGT", "ACGT", "ACGT"}, "DNA");
    const std::map<char, std::string> sets = {{'R', "AG"}, {'Y', "CT"}, {'S', "CG"}, {'W', "AT"}, {'K', "GT"},
                                              {'M', "AC"}, {'B', "CGT"}, {'D', "AGT"}, {'H', "ACT"},
                                              {'V', "ACG"}, {'A', "A"}, {'-', "ACGT"}};
    for (const auto &kv : sets) {
        const PML::StateType code = dna->convertState(kv.first);
        double row[4];
        StateBitset bits;
        dna->getAppearance(code, row);
        dna->getAppearance(code, bits);
        for (int b = 0; b < 4; b++) {
            // The position in "ACGT" is the state number: for R, b = 2 gives G, which is found in
            // "AG", so entry 2 is 1.0 and its bit is set.
            const bool member = kv.second.find("ACGT"[b]) != std::string::npos;
            EXPECT_EQ(row[b], member ? 1.0 : 0.0) << kv.first << " base " << b;
            EXPECT_EQ(bits.test(b), member) << kv.first;
        }
    }
    // all() demands every bit of the set, however wide it is, and not just the four DNA states.
    StateBitset unknown_bits;
    dna->getAppearance(18, unknown_bits);
    EXPECT_TRUE(unknown_bits.all());

    // The two-state protein codes must set exactly two of the 20 entries. Code 20 sets 2 and 3,
    // which are N and D in the state order.
    std::unique_ptr<Alignment> prot = alignment_from_rows({"ARND", "ARND", "ARND"}, "AA");
    const struct {
        PML::StateType code;
        int a, b;
    } pairs[] = {{20, 2, 3}, {21, 5, 6}, {22, 9, 10}};
    for (const auto &p : pairs) {
        std::vector<double> row(20);
        prot->getAppearance(p.code, row.data());
        for (int k = 0; k < 20; k++)
            EXPECT_EQ(row[k], (k == p.a || k == p.b) ? 1.0 : 0.0) << p.code << " " << k;
    }
    // In contrast to DNA code 18, protein code 24 gives an empty set.
    StateBitset none;
    prot->getAppearance(24, none);
    EXPECT_TRUE(none.none());
}

// The second and last columns are both all A, so a count that ignored how often a pattern occurs
// would come out too low.
TEST_F(FrequencyTest, CountsOverAllSitesWithAnyThreadCount) {
    const std::vector<std::string> rows = {"AACGTRRN-A", "AACGTAAC-A", "CACGTYRN-A", "GACGTRAC-A"};
    std::unique_ptr<Alignment> aln = alignment_from_rows(rows, "DNA");
    std::vector<size_t> expected(19, 0);
    for (const std::string &r : rows)
        for (char c : r)
            expected[aln->convertState(c)]++;
    // The second argument of countStates is a number of extra characters that is added to entry 18
    // and to no other.
    expected[18] += 50;
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        // Starting from 7 instead of 0 shows that countStates overwrites the array and does not
        // add to what is there.
        std::vector<size_t> counts(19, 7);
        aln->countStates(counts.data(), 50);
        EXPECT_EQ(counts, expected) << threads << " threads";
    }
    // The thread count outlives the test, so without this later tests would run with 8 threads.
    omp_set_num_threads(omp_get_num_procs());
}

// Every round starts from the current frequencies, the first from equal ones, and shares out each
// ambiguous character in their proportion. The rounds stop at eight without waiting for
// convergence, so the hand-written loops must run exactly as many.
TEST_F(FrequencyTest, AmbiguityIsSpreadByEightRoundsOfEM) {
    // Only A and R (= A or G): C and T stay 0; G shrinks every round but stays positive.
    {
        std::unique_ptr<Alignment> aln = alignment_from_rows({"AAAAAR", "AAAARR", "AAAAAA"}, "DNA");
        // Round one splits the 3 R evenly: A gets 16.5 of 18 and G 1.5 of 18. Round two gives G
        // only 3 * 1.5 / 18 = 0.25 of 18.
        const double nA = 15, nR = 3;
        double fA = 0.25, fG = 0.25, previous_g = 1.0;
        for (int round = 0; round < 8; round++) {
            const double a = nA + nR * fA / (fA + fG), g = nR * fG / (fA + fG);
            fA = a / (nA + nR);
            fG = g / (nA + nR);
            EXPECT_LT(fG, previous_g);
            previous_g = fG;
        }
        EXPECT_GT(fG, 0.0);
        expect_near_all(state_freq(*aln), {fA, 0.0, fG, 0.0});
    }
    // Definite states and N: the N count follows the current frequencies.
    {
        const std::vector<std::string> rows = {"AACGTNNNAA", "ACCGTNNAAA", "ACCGGNAAAA"};
        std::unique_ptr<Alignment> aln = alignment_from_rows(rows, "DNA");
        std::map<char, double> n;
        for (const std::string &r : rows)
            for (char c : r)
                n[c]++;
        const double definite = n['A'] + n['C'] + n['G'] + n['T'], u = n['N'];
        std::vector<double> f(4, 0.25);
        // N covers all four states and f sums to 1, so the share of state k is simply u * f[k]. No
        // other entry is read, which is why f can be updated in place.
        for (int round = 0; round < 8; round++)
            for (int k = 0; k < 4; k++)
                f[k] = (n["ACGT"[k]] + u * f[k]) / (definite + u);
        expect_near_all(state_freq(*aln), f);
        // With 13 A among 24 definite characters and 6 N, each round cuts the distance to 13/24 to
        // a fifth (6/30). Eight rounds leave less than 1e-6, which is small but not zero.
        EXPECT_NE(state_freq(*aln)[0], n['A'] / definite);  // close to the plain share, not equal
        EXPECT_NEAR(state_freq(*aln)[0], n['A'] / definite, 1e-2);
    }
    // Only gaps: equal frequencies.
    {
        // With no definite character to pull them apart, the starting frequencies reproduce
        // themselves in each round.
        std::unique_ptr<Alignment> aln = alignment_from_rows({"----", "----", "----"}, "DNA");
        expect_near_all(state_freq(*aln), {0.25, 0.25, 0.25, 0.25});
    }
    // Protein B (N or D) split by the current frequencies of N and D.
    {
        std::unique_ptr<Alignment> aln = alignment_from_rows({"NNNDB", "ANNDB", "ANDDB"}, "AA");
        const double nA = 2, nN = 6, nD = 4, nB = 3, total = 15;
        // All 20 states start at 1/20. Round one splits the 3 B evenly, so N becomes 7.5/15 and D
        // 5.5/15; from then on N takes the larger part.
        double fA = 0.05, fN = 0.05, fD = 0.05;
        for (int round = 0; round < 8; round++) {
            const double a = nA, n = nN + nB * fN / (fN + fD), d = nD + nB * fD / (fN + fD);
            fA = a / total;
            fN = n / total;
            fD = d / total;
        }
        std::vector<double> expected(20, 0.0);
        expected[0] = fA;
        expected[2] = fN;
        expected[3] = fD;
        expect_near_all(state_freq(*aln), expected);
    }
}

// The rows hold 28 A and 2 C. G and T are raised from 0 to 0.01 each, and the 0.02 this adds is
// taken from A alone, so the sum stays 1 and C keeps 2/30.
TEST_F(FrequencyTest, LowerBoundTakesTheExcessFromTheLargestState) {
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AAAAAAAAAC", "AAAAAAAAAC", "AAAAAAAAAA"}, "DNA");
    std::vector<double> freq = state_freq(*aln);
    EXPECT_EQ(freq[2], 0.0);  // kept by default
    aln->settings.keep_zero_freq = false;
    aln->settings.min_state_freq = 0.01;
    freq = state_freq(*aln);
    EXPECT_DOUBLE_EQ(freq[1], 2.0 / 30);
    EXPECT_DOUBLE_EQ(freq[2], 0.01);
    EXPECT_DOUBLE_EQ(freq[3], 0.01);
    EXPECT_NEAR(freq[0], 28.0 / 30 - 0.02, 1e-15);
    // Equal maxima: the first one gives up the excess.
    double tie[4] = {0.5, 0.5, 0.0, 0.0};
    // Works in place with the bound of 0.01 set above: two zeros are raised, so the first 0.5
    // drops to 0.48.
    aln->convfreq(tie);
    EXPECT_DOUBLE_EQ(tie[0], 0.48);
    EXPECT_DOUBLE_EQ(tie[1], 0.5);
}

// Here ambiguous and unknown characters are left out, not shared out as in computeStateFreq. The
// counts per sequence lie in rows of four, at sequence * 4 + state.
TEST_F(FrequencyTest, PlainCountsPerStateAndSequence) {
    const std::vector<std::string> rows = {"AACRN-", "ACCGTT", "GGGGTA"};
    std::unique_ptr<Alignment> aln = alignment_from_rows(rows, "DNA");
    std::vector<unsigned> abs(4), per_seq(3 * 4);
    aln->computeAbsoluteStateFreq(abs.data());
    aln->countStatePerSequence(per_seq.data());
    std::vector<unsigned> expected_abs(4, 0), expected_per_seq(12, 0);
    for (size_t i = 0; i < rows.size(); i++)
        for (char c : rows[i]) {
            const size_t k = std::string("ACGT").find(c);
            if (k == std::string::npos)
                continue;
            expected_abs[k]++;
            expected_per_seq[i * 4 + k]++;
        }
    EXPECT_EQ(abs, expected_abs);
    EXPECT_EQ(per_seq, expected_per_seq);
    // Sequence 1 has R, N and a gap among its six characters, which leaves A, A and C.
    EXPECT_EQ(aln->countProperChar(0), 3);
    EXPECT_EQ(aln->countProperChar(1), 6);

    // Per sequence: the same rounds as for the whole alignment, one sequence at a time.
    std::vector<double> freq(12);
    // Fills one row of four per sequence, so the third sequence starts at index 8.
    aln->computeStateFreqPerSequence(freq.data());
    // Sequence 3 has only definite states: its frequencies are its plain shares.
    expect_near_all(std::vector<double>(freq.begin() + 8, freq.end()), {1.0 / 6, 0.0, 4.0 / 6, 1.0 / 6});
    // Sequence 1: A A C, R (A or G), N and - (unknown).
    double fA = 0.25, fC = 0.25, fG = 0.25, fT = 0.25;
    for (int round = 0; round < 8; round++) {
        // R is divided between A and G by their ratio, while the two unknowns go to all states by
        // frequency. Round one gives 3, 1.5, 1 and 0.5, which add up to the 6 characters. All four
        // are computed before any is stored because the R share needs the old fA and fG.
        const double a = 2 + fA / (fA + fG) + 2 * fA, c = 1 + 2 * fC, g = fG / (fA + fG) + 2 * fG, t = 2 * fT;
        fA = a / 6;
        fC = c / 6;
        fG = g / 6;
        fT = t / 6;
    }
    expect_near_all(std::vector<double>(freq.begin(), freq.begin() + 4), {fA, fC, fG, fT});
}

TEST_F(FrequencyTest, CodonFrequenciesFromTheData) {
    // Codons AAC AAC ACG / AAA CCC --- / AAC TTT ACG.
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AACAACACG", "AAACCC---", "AACTTTACG"}, "CODON");
    // The gap codon of the second sequence is absent here, so shares are taken over 8 codons and
    // not 9.
    std::vector<std::string> codons = {"AAC", "AAC", "ACG", "AAA", "CCC", "AAC", "TTT", "ACG"};
    std::vector<double> codon_freq(aln->num_states), nt(12);
    // A codon's number reads its bases as base-4 digits with A, C, G, T as 0 to 3: AAC is 1 and
    // ACG is 6. codon_to_state turns that number into a state, and codon_table goes the other way.
    auto state_of = [&](const std::string &c) {
        return aln->codon_to_state[16 * std::string("ACGT").find(c[0]) + 4 * std::string("ACGT").find(c[1]) +
                                   std::string("ACGT").find(c[2])];
    };
    // F1X4: one pool of nucleotides (AAC adds twice to A and once to C).
    std::vector<double> pool(4, 0.0);
    // The 24 nucleotides are 11 A, 8 C, 2 G and 3 T.
    for (const std::string &c : codons)
        for (char b : c)
            pool[std::string("ACGT").find(b)]++;
    aln->computeCodonFreq(FREQ_F1X4, codon_freq.data(), nt.data());
    double sum = 0;
    for (int k = 0; k < 4; k++)
        sum += pool[k];
    // F1X4 still fills all 12 entries, with the same four values at each codon position.
    for (int k = 0; k < 12; k++)
        EXPECT_NEAR(nt[k], pool[k % 4] / sum, 1e-14) << k;
    double total = 0;
    std::vector<double> product(aln->num_states);
    for (int s = 0; s < aln->num_states; s++) {
        const int codon = aln->codon_table[s];
        // The divisions and remainders recover the three bases. For AAC, number 1, they give 0, 0,
        // 1 and the product 11 * 11 * 8. Dividing by the total over the states makes the
        // frequencies sum to 1.
        product[s] = pool[codon / 16] * pool[(codon / 4) % 4] * pool[codon % 4];
        total += product[s];
    }
    for (int s = 0; s < aln->num_states; s++)
        EXPECT_NEAR(codon_freq[s], product[s] / total, 1e-14);

    // F3X4: one pool per codon position.
    std::vector<std::vector<double>> position(3, std::vector<double>(4, 0.0));
    // The first position has A in six of the 8 codons, so nt[0] is 0.75, while the second has A in
    // only four, so nt[4] is 0.5.
    for (const std::string &c : codons)
        for (int p = 0; p < 3; p++)
            position[p][std::string("ACGT").find(c[p])]++;
    aln->computeCodonFreq(FREQ_F3X4, codon_freq.data(), nt.data());
    for (int p = 0; p < 3; p++)
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(nt[4 * p + k], position[p][k] / 8, 1e-14);
    total = 0;
    for (int s = 0; s < aln->num_states; s++) {
        const int codon = aln->codon_table[s];
        product[s] = position[0][codon / 16] * position[1][(codon / 4) % 4] * position[2][codon % 4];
        total += product[s];
    }
    for (int s = 0; s < aln->num_states; s++)
        EXPECT_NEAR(codon_freq[s], product[s] / total, 1e-14);

    // Empirical: plain codon shares.
    aln->computeCodonFreq(FREQ_EMPIRICAL, codon_freq.data(), nt.data());
    EXPECT_DOUBLE_EQ(codon_freq[state_of("AAC")], 3.0 / 8);
    EXPECT_DOUBLE_EQ(codon_freq[state_of("ACG")], 2.0 / 8);
    // An unseen codon keeps a frequency of exactly zero in the empirical type.
    EXPECT_DOUBLE_EQ(codon_freq[state_of("GGG")], 0.0);

    // Codons of gaps only: no frequency to divide by, for the empirical type as for F1X4.
    std::unique_ptr<Alignment> gaps = alignment_from_rows({"---NNN", "------", "...---"}, "CODON");
    for (StateFreqType type : {FREQ_EMPIRICAL, FREQ_ESTIMATE, FREQ_F1X4})
        EXPECT_EXIT(gaps->computeCodonFreq(type, codon_freq.data(), nt.data()), ::testing::ExitedWithCode(2),
                    "Sum of all state frequencies must be greater than zero!")
            << type;

    EXPECT_EXIT(aln->computeCodonFreq(FREQ_F3X4C, codon_freq.data(), nt.data()), ::testing::ExitedWithCode(2),
                "F3X4C not yet implemented. Contact authors if you really need it.");
    EXPECT_EXIT(aln->computeCodonFreq(FREQ_EQUAL, codon_freq.data(), nt.data()), ::testing::ExitedWithCode(2),
                "Unsupported codon frequency");
}

TEST_F(FrequencyTest, CodonFrequenciesOfASimulationWithoutAlignment) {
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AACAAC", "AAACCC", "AACTTT"}, "CODON");
    // this alignment's record, and the global one for the alignments the helper makes
    aln->settings.kelvar = true;
    aln->settings.kelvar_inference_mode = false;
    Params::getInstance().kelvar = true;
    Params::getInstance().kelvar_inference_mode = false;
    std::vector<double> codon_freq(aln->num_states), nt(12);

    // The four numbers are divided by their sum of 10, giving 0.1 to 0.4, repeated for each codon
    // position.
    aln->computeCodonFreq(FREQ_F1X4, codon_freq.data(), nt.data(), "1/2/3/4");
    for (int k = 0; k < 12; k++)
        EXPECT_NEAR(nt[k], (k % 4 + 1) / 10.0, 1e-15);
    // The values are kept for one later call only, which is why the pointer must be null again
    // after the next one.
    ASSERT_NE(aln->kept_nt_freq, nullptr);
    aln->computeCodonFreq(FREQ_F1X4, codon_freq.data(), nt.data(), "");  // consumes the kept copy
    EXPECT_NEAR(nt[3], 0.4, 1e-15);
    EXPECT_EQ(aln->kept_nt_freq, nullptr);

    read_distributions();
    // A fixed seed makes the random draws below the same in every run.
    init_random(7);
    std::vector<double> first(12), second(12), third(12);
    // The first call draws frequencies and keeps them, the second takes the kept ones, and the
    // third draws again. This holds only because the F1X4 copy was used up earlier.
    aln->computeCodonFreq(FREQ_F3X4, codon_freq.data(), first.data());
    aln->computeCodonFreq(FREQ_F3X4, codon_freq.data(), second.data());
    aln->computeCodonFreq(FREQ_F3X4, codon_freq.data(), third.data());
    EXPECT_EQ(first, second);
    EXPECT_NE(first, third);
    for (int p = 0; p < 3; p++)
        EXPECT_NEAR(first[4 * p] + first[4 * p + 1] + first[4 * p + 2] + first[4 * p + 3], 1.0, 1e-12);

    // Three numbers are given where four are needed, then four where twelve are. The message is
    // matched as a regular expression, hence the escaped plus sign.
    EXPECT_EXIT(simulated_codon_freq(FREQ_F1X4, "0.1,0.2,0.7"), ::testing::ExitedWithCode(2),
                "To use F1X4, please specify 4 frequencies by \\+F1X4");
    EXPECT_EXIT(simulated_codon_freq(FREQ_F3X4, "1,2,3,4"), ::testing::ExitedWithCode(2),
                "To use F3X4, please specify 12 frequencies");
}

TEST_F(FrequencyTest, AbsentAndRareStates) {
    std::unique_ptr<Alignment> ac = alignment_from_rows({"AACC", "ACCA", "AAAC"}, "DNA");
    testing::internal::CaptureStdout();
    // The return value is the number of absent states, here G and T.
    EXPECT_EQ(ac->checkAbsentStates("alignment"), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "NOTE: State(s) G, T not present in alignment and thus removed from Markov process to prevent "
              "numerical problems\n");

    // One G among 30000 characters: 1/30000 is at or below 1e-4.
    std::vector<std::string> rows(3, std::string(10000, 'A'));
    // The rows end up with 19999 A, 5000 C, 5000 T and one G, so no state is absent and the result
    // is 0 despite the warning.
    rows[1].replace(0, 5000, std::string(5000, 'C'));
    rows[2].replace(0, 5000, std::string(5000, 'T'));
    rows[2][9999] = 'G';
    std::unique_ptr<Alignment> rare = alignment_from_rows(rows, "DNA");
    testing::internal::CaptureStdout();
    EXPECT_EQ(rare->checkAbsentStates("partition p1"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: States(s) G rarely appear in partition p1 and may cause numerical problems\n");

    EXPECT_EXIT(alignment_from_rows(ONLY_A, "DNA")->checkAbsentStates("alignment"), ::testing::ExitedWithCode(2),
                "Only one state is observed in alignment");
    // With this set, an alignment of a single state is accepted and the three absent states are
    // reported. It must come after the death test above, which needs the default.
    Params::getInstance().fixed_branch_length = 1;
    std::unique_ptr<Alignment> only_a = alignment_from_rows({"AAAA", "AAAA", "AAAA"}, "DNA");
    testing::internal::CaptureStdout();
    EXPECT_EQ(only_a->checkAbsentStates("alignment"), 3);
    // Ends the capture, which has to happen before another can start; the text itself is not
    // checked.
    testing::internal::GetCapturedStdout();
}

} // namespace
