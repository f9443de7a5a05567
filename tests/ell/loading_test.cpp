// Loading an alignment into an instance: rows by name, state codes, empirical frequencies.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ell/ell.h"
#include "tests/ell/ell_fixture.h"

namespace {

// The instance numbers its tips in the order of the first alignment, so z, y and x become tips 1,
// 2 and 3. The second alignment lists x, y, z, so a load that went by row position would swap the
// x and z sequences and fail here.
TEST(EllLoad, RowsGoToTheTipOfTheirNameAndCharactersBecomeCodes) {
    // the instance's taxa in one order, the alignment in another
    ellInstanceAttributes attr{ELL_GAMMA, 0, 0, 0, 1, 1};
    ellInstance *tr = ellCreateInstance(&attr);
    const std::string taxa = "3 1\nz A\ny A\nx A\n";
    ellAlignmentData *order = ellParsePHYLIPString(taxa.c_str(), static_cast<long>(taxa.size()));
    ellTreeInitTopologyForAlignment(tr, order);
    // The taxa alignment is gone before the load, so the match by name has to rest on what the
    // instance itself holds.
    ellAlignmentDataDestroy(order);

    const std::string text = "3 4\nx ARNu\ny acgt\nz -?XO\n";
    ellAlignmentData *a = ellParsePHYLIPString(text.c_str(), static_cast<long>(text.size()));
    ellQueue q = ellPartitionParseString("DNA, p1 = 1-4\n");
    partitionList *pl = ellPartitionsCommit(q, a);
    ellQueuePartitionsDestroy(&q);
    // The checks below index into tipSequences, so a failed load has to end the test here.
    ASSERT_TRUE(ellLoadAlignment(tr, a, pl));
    EXPECT_EQ(tr->originalCrunchedLength, 4);
    // DNA codes are bit sets with A=1, C=2, G=4 and T=8. R is A or G, hence 1+4=5, the lower-case
    // u counts as T, and N, gap, ?, X and O set all four bits, 15.
    const unsigned char x[] = {1, 5, 15, 8}, y[] = {1, 2, 4, 8}, z[] = {15, 15, 15, 15};
    for (int j = 0; j < 4; j++) {
        // The first index is the tip number, which starts at 1, while the site index j starts at
        // 0.
        EXPECT_EQ(tr->tipSequences[3][j], x[j]) << j;
        EXPECT_EQ(tr->tipSequences[2][j], y[j]) << j;
        EXPECT_EQ(tr->tipSequences[1][j], z[j]) << j;
    }
    EXPECT_STREQ(tr->tipNames[1], "z");
    EXPECT_STREQ(tr->tipNames[3], "x");
    // The partitions are released through the instance, so the instance has to go last.
    ellPartitionsDestroy(tr, &pl);
    ellAlignmentDataDestroy(a);
    ellDestroyInstance(tr);
}

TEST(EllLoad, StateCodesOfEveryType) {
    // Characters and codes run in parallel. The loop below stops at the end of the string and
    // indexes codes unchecked, so a row needs at least as many codes as characters.
    struct Case {
        int dataType;
        const char *characters;
        std::vector<int> codes;
    } cases[] = {
        {ELL_DNA_DATA, "ACMGRSVTWYHKDBUNOX-?", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 8, 15, 15, 15, 15, 15}},
        {ELL_DNA_DATA, "acgtu", {1, 2, 4, 8, 8}},
        {ELL_DNA_DATA, "J*!", {15, 15, 15}},
        {ELL_AA_DATA, "ARNDCQEGHILKMFPSTWYVBZ", {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                               11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
        {ELL_AA_DATA, "X*-?", {22, 22, 22, 22}},
        {ELL_AA_DATA, "Jjou", {22, 22, 22, 22}},
        {ELL_BINARY_DATA, "01-?2", {1, 2, 3, 3, 3}},
    };
    // DNA and binary codes are bit sets, so an unknown character gets all bits, 15 or 3. Amino
    // acid codes are plain indices from 0, with B and Z at 20 and 21 and 22 for whatever else
    // appears here. The cast keeps the character value from being negative where char is signed.
    for (const Case &c : cases)
        for (size_t i = 0; c.characters[i]; i++)
            EXPECT_EQ(ell_state_code(c.dataType, static_cast<unsigned char>(c.characters[i])), c.codes[i])
                << c.dataType << " " << c.characters[i];
}

TEST(EllLoad, MismatchedAlignmentsAreRefused) {
    const std::string four = "4 2\na AC\nb AC\nc AC\nd AC\n";
    const std::string five = "5 2\na AC\nb AC\nc AC\nd AC\ne AC\n";
    const std::string renamed = "4 2\na AC\nb AC\nc AC\nq AC\n";
    // The first alignment differs in the number of rows; the second has the right number, but q is
    // no tip of the instance and d is missing. Both have the two columns the partition asks for,
    // so only the taxa can cause the refusal.
    for (const std::string *other : {&five, &renamed}) {
        ellInstanceAttributes attr{ELL_GAMMA, 0, 0, 0, 1, 1};
        ellInstance *tr = ellCreateInstance(&attr);
        ellAlignmentData *taxa = ellParsePHYLIPString(four.c_str(), static_cast<long>(four.size()));
        ellTreeInitTopologyForAlignment(tr, taxa);
        ellAlignmentData *a = ellParsePHYLIPString(other->c_str(), static_cast<long>(other->size()));
        ellQueue q = ellPartitionParseString("DNA, p1 = 1-2\n");
        partitionList *pl = ellPartitionsCommit(q, a);
        EXPECT_FALSE(ellLoadAlignment(tr, a, pl)) << *other;
        // A refusal must leave no half-loaded sequences behind.
        EXPECT_EQ(tr->tipSequences, nullptr);
        ellQueuePartitionsDestroy(&q);
        // The partition list still belongs to the caller after a refused load.
        ellPartitionsDestroy(tr, &pl);
        ellAlignmentDataDestroy(a);
        ellAlignmentDataDestroy(taxa);
        ellDestroyInstance(tr);
    }
}

// One column "A" / "N" of weight 1: each pass halves the share of C, G and T, since the "N"
// gives them weight in proportion to the current frequencies and the "A" gives them nothing.
TEST(EllFrequencies, EightPassesOfProportionalSharing) {
    ell_test::LoadedInstance loaded("2 1\na A\nb N\n", "DNA, p1 = 1-1\n");
    double **f = ellBaseFrequenciesInstance(loaded.tr, loaded.partitions);
    ASSERT_NE(f, nullptr);
    // The shares start at 1/4, and eight halvings give 1/4 / 256 = 1/1024. Seven passes would give
    // 1/512, so the value pins the exact number of passes.
    for (int s = 1; s < 4; s++)
        EXPECT_NEAR(f[0][s], 1.0 / 1024.0, 1e-15);
    EXPECT_NEAR(f[0][0], 1.0 - 3.0 / 1024.0, 1e-15);
    ellEmpiricalFrequenciesDestroy(&f, 1);
    EXPECT_EQ(f, nullptr);

    // The same numbers must come straight from the alignment's characters, without the codes
    // stored in the instance.
    double **g = ellBaseFrequenciesAlignment(loaded.alignment, loaded.partitions);
    ASSERT_NE(g, nullptr);
    for (int s = 0; s < 4; s++)
        EXPECT_NEAR(g[0][s], s ? 1.0 / 1024.0 : 1.0 - 3.0 / 1024.0, 1e-15);
    ellEmpiricalFrequenciesDestroy(&g, 1);
}

// A second computation: the fixed point iterated directly over counted state sets.
TEST(EllFrequencies, WeightedColumnsWithAmbiguitiesAgreeWithADirectIteration) {
    const std::string text = "4 6\na AAGTRC\nb ACGTNC\nc ACCTYC\nd GACTAC\n";
    ell_test::LoadedInstance loaded(text, "DNA, p1 = 1-6\n");
    double **f = ellBaseFrequenciesInstance(loaded.tr, loaded.partitions);
    ell_test::PlainAlignment plain(text);
    std::vector<double> freq(4, 0.25);
    // The pass count has to equal the library's eight, because the comparison is between equally
    // many steps and not between converged values.
    for (int pass = 0; pass < 8; pass++) {
        std::vector<double> sums(4, 0.0);
        // Sums are collected apart from freq so that every character in a pass is shared out by
        // the frequencies of the pass before.
        for (const auto &row : plain.rows)
            for (char ch : row) {
                const unsigned set = ell_test::dnaStateSet(ch);
                double total = 0;
                for (int s = 0; s < 4; s++)
                    if (set & (1u << s))
                        total += freq[s];
                // A character adds 1 in total, split over its possible states. In the first pass R
                // gives 0.25/0.5 = 0.5 to A and to G, and N gives 0.25 to each state.
                for (int s = 0; s < 4; s++)
                    if (set & (1u << s))
                        sums[s] += freq[s] / total;
            }
        // With 24 characters the sums add up to 24. After the first pass A has 6.75, so its
        // frequency becomes 6.75/24 = 0.28125.
        double all = sums[0] + sums[1] + sums[2] + sums[3];
        for (int s = 0; s < 4; s++)
            freq[s] = sums[s] / all;
    }
    // The tolerance is relative, so a small frequency is held to as many digits as a large one.
    for (int s = 0; s < 4; s++)
        EXPECT_NEAR(f[0][s], freq[s], 1e-12 * freq[s]) << s;
    ellEmpiricalFrequenciesDestroy(&f, 1);

    // binary partitions read their own characters in the alignment form
    ell_test::LoadedInstance binary(std::vector<std::string>{"011", "0-1"}, "BIN, p1 = 1-3\n");
    double **g = ellBaseFrequenciesAlignment(binary.alignment, binary.partitions);
    double **h = ellBaseFrequenciesInstance(binary.tr, binary.partitions);
    ASSERT_NE(g, nullptr);
    for (int s = 0; s < 2; s++)
        EXPECT_NEAR(g[0][s], h[0][s], 1e-15);
    // The rows hold two 0s, three 1s and a gap, so the first pass gives 2.5/6 against 3.5/6. If
    // all characters were read as unknown, the two shares would stay equal.
    EXPECT_GT(g[0][1], g[0][0]);
    ellEmpiricalFrequenciesDestroy(&g, 1);
    ellEmpiricalFrequenciesDestroy(&h, 1);
}

} // namespace
