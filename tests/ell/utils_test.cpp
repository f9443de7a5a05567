// The library instance, its random numbers, node rings, branch values and stack.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "ell/ell.h"

namespace {

// Checks the library's low-level parts against values worked out independently in the tests. Tree
// tests create an instance, let ellTreeInitDefaults lay out the node records, and then follow or
// change ring pointers, flags and branch values directly. That order matters, because nodep is
// read only after the layout call. The random generator, stack and lookup tables are exercised
// without an instance.
ellInstance *makeInstance(int rateHetModel) {
    ellInstanceAttributes attr{rateHetModel, 0, 0, 0, 12345, 1};
    return ellCreateInstance(&attr);
}

TEST(EllInstance, RateModelDecidesCategoriesAndUnknownModelsAreRefused) {
    // A refused model yields a null pointer, so there is nothing to destroy for these two calls.
    EXPECT_EQ(makeInstance(2), nullptr);
    EXPECT_EQ(makeInstance(-1), nullptr);
    ellInstance *cat = makeInstance(ELL_CAT);
    ellInstance *gamma = makeInstance(ELL_GAMMA);
    ASSERT_NE(cat, nullptr);
    ASSERT_NE(gamma, nullptr);
    EXPECT_EQ(cat->maxCategories, 25);
    EXPECT_EQ(gamma->maxCategories, 4);
    EXPECT_EQ(gamma->seed, 12345);
    EXPECT_DOUBLE_EQ(gamma->searchEpsilon, 0.01);
    EXPECT_EQ(gamma->moveHistory, nullptr);
    ellDestroyInstance(cat);
    ellDestroyInstance(gamma);
}

// The generator is a multiplicative congruential one modulo 2^32; the test multiplies with
// 64-bit unsigned arithmetic instead of the library's digits.
TEST(EllRandum, FollowsTheCongruenceModulo2To32) {
    // The multiplier is written as two base-4096 digits, 406 and 1549, which make 1664525.
    // Starting from seed 1, the first product is the multiplier itself.
    const uint64_t M = 406 * 4096 + 1549;
    long long seed = 1;
    EXPECT_DOUBLE_EQ(randum(&seed), 1664525.0 / 4294967296.0);
    EXPECT_EQ(seed, 1664525);
    EXPECT_EQ(M, 1664525u);

    for (long long start : {7LL, 123456789LL, 4294967295LL, -5LL, (1LL << 40) + 3}) {
        long long s = start;
        // Only the low 32 bits of a start value count: -5 acts as 4294967291 and 2^40 + 3 acts as
        // 3.
        uint64_t expected = static_cast<uint64_t>(start) & 0xffffffffu;
        for (int i = 0; i < 1000; i++) {
            // The product can't overflow: expected is below 2^32 and M below 2^21, so it stays
            // under 2^53.
            expected = (expected * M) & 0xffffffffu;
            const double r = randum(&s);
            ASSERT_EQ(static_cast<uint64_t>(s), expected) << "start " << start << " step " << i;
            ASSERT_DOUBLE_EQ(r, static_cast<double>(expected) / 4294967296.0);
            ASSERT_GE(r, 0.0);
            ASSERT_LT(r, 1.0);
        }
    }
    // The low 32 bits are zero, and a purely multiplicative generator never leaves zero. Such a
    // seed yields 0.0 on every draw.
    long long zero = 1LL << 32;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(randum(&zero), 0.0);
    EXPECT_EQ(zero, 0);
}

TEST(EllTreeDefaults, RingsAndTablesOfFourTips) {
    ellInstance *tr = makeInstance(ELL_GAMMA);
    ellTreeInitDefaults(tr, 4);
    EXPECT_EQ(tr->mxtips, 4);
    EXPECT_EQ(tr->treeStringLength, 386 * 4 + 256);
    EXPECT_EQ(tr->nodep[0], nullptr);
    EXPECT_EQ(tr->fracchange, -1.0);
    EXPECT_EQ(tr->likelihood, ELL_LOGL_UNSET);
    for (int i = 1; i <= 4; i++) {
        EXPECT_EQ(tr->nodep[i], tr->nodeStorage + (i - 1));
        EXPECT_EQ(tr->nodep[i]->next, tr->nodep[i]);
        EXPECT_EQ(tr->nodep[i]->number, i);
        EXPECT_EQ(tr->nodep[i]->x, 0);
    }
    for (int j = 5; j <= 7; j++) {
        // The 4 tip records come first, then three records per inner node, so node 6 starts at
        // record 4 + 3 = 7.
        noderec *r1 = tr->nodeStorage + 4 + 3 * (j - 5);
        noderec *r2 = r1 + 1, *r3 = r1 + 2;
        // The table points to the third record, and the ring runs r1, r3, r2, r1. The x flag
        // starts on r1, so nodep[j] is not the oriented record at first.
        EXPECT_EQ(tr->nodep[j], r3) << "node " << j;
        EXPECT_EQ(r1->next, r3);
        EXPECT_EQ(r3->next, r2);
        EXPECT_EQ(r2->next, r1);
        EXPECT_EQ(r1->x, 1);
        EXPECT_EQ(r1->xBips, 1);
        EXPECT_EQ(r2->x + r3->x, 0);
        for (noderec *r : {r1, r2, r3}) {
            EXPECT_EQ(r->number, j);
            EXPECT_EQ(r->back, nullptr);
        }
    }
    ellDestroyInstance(tr);
}

TEST(EllBranches, LengthsClampValuesAndSettingWritesOneRecord) {
    ellInstance *tr = makeInstance(ELL_GAMMA);
    ellTreeInitDefaults(tr, 4);
    tr->fracchange = 2.5;
    nodeptr p = tr->nodep[1], q = tr->nodep[5];
    hookupDefault(p, q);
    EXPECT_EQ(p->back, q);
    EXPECT_EQ(q->back, p);
    EXPECT_DOUBLE_EQ(q->branchValue[0], ELL_BRANCH_VALUE_DEFAULT);

    struct Case {
        double z, expected;
    } cases[] = {{1.0, -std::log(0.999999) * 2.5}, {0.0, -std::log(1e-15) * 2.5}, {0.5, std::log(2.0) * 2.5}};
    // Values are clamped before the logarithm: 1.0 gives a tiny positive length instead of zero,
    // and 0.0 gives about 34.54 * 2.5 = 86.3 instead of infinity. 0.5 passes unchanged.
    for (const Case &c : cases) {
        p->branchValue[3] = c.z;
        EXPECT_NEAR(ellGetBranchLength(tr, p, 3), c.expected, 1e-12 * c.expected) << "z " << c.z;
    }

    // A marker to show that the setter leaves the opposite record alone. A caller who wants both
    // directions to agree must set both.
    q->branchValue[2] = 0.7;
    ellSetBranchLength(tr, p, 2, 1.0);
    EXPECT_NEAR(p->branchValue[2], std::exp(-1.0 / 2.5), 1e-15);
    EXPECT_EQ(q->branchValue[2], 0.7);
    // Length 0 would give exp(0) = 1, so the stored value is capped at the maximum.
    ellSetBranchLength(tr, p, 2, 0.0);
    EXPECT_EQ(p->branchValue[2], ELL_BRANCH_VALUE_MAX);
    ellDestroyInstance(tr);
}

TEST(EllBranches, OrientationFollowsTheXFlag) {
    ellInstance *tr = makeInstance(ELL_GAMMA);
    ellTreeInitDefaults(tr, 4);
    // nodep[5] is r3, and two steps round the ring lead through r2 to r1, which holds the flag.
    nodeptr r3 = tr->nodep[5], r1 = r3->next->next;
    ASSERT_EQ(r1->x, 1);
    EXPECT_EQ(ellGetOrientedNodePointer(tr, r3), r1);
    // A tip is returned as it is, although its x flag is 0 after the default set-up.
    EXPECT_EQ(ellGetOrientedNodePointer(tr, tr->nodep[2]), tr->nodep[2]);
    // Moves the flag to r3 and clears it on r1, so one record of the ring stays oriented.
    getxnode(r3);
    EXPECT_EQ(r3->x, 1);
    EXPECT_EQ(r1->x, 0);
    EXPECT_EQ(ellGetOrientedNodePointer(tr, r1), r3);
    ellDestroyInstance(tr);
}

TEST(EllRandomSubtree, RefusesTreesOfFewerThanFourTips) {
    ellInstance *tr = makeInstance(ELL_GAMMA);
    ellTreeInitDefaults(tr, 3);
    // Three tips form a star without an inner branch, and the refusal is reported as null.
    EXPECT_EQ(ellGetRandomSubtree(tr), nullptr);
    ellDestroyInstance(tr);
}

TEST(EllStack, LastInFirstOutWithoutOwningItems) {
    // A null head is the empty stack, so push, pop and clear take its address to be able to change
    // it.
    ellStack stack = nullptr;
    int a = 1, b = 2, c = 3;
    EXPECT_EQ(ellStackPop(&stack), nullptr);
    EXPECT_EQ(ellStackSize(&stack), 0);
    ASSERT_TRUE(ellStackPush(&stack, &a));
    ASSERT_TRUE(ellStackPush(&stack, &b));
    ASSERT_TRUE(ellStackPush(&stack, &c));
    EXPECT_EQ(ellStackPop(&stack), &c);
    EXPECT_EQ(ellStackSize(&stack), 2);
    EXPECT_EQ(ellStackPop(&stack), &b);
    // Item a is still on the stack here. It is a local variable, so clearing may release only the
    // stack's own entries.
    ellStackClear(&stack);
    EXPECT_EQ(stack, nullptr);
    EXPECT_EQ(a, 1);
}

TEST(EllTables, StateBitTables) {
    // Bits follow the letter order ARNDCQE..., so N and D are bits 2 and 3, giving 0xc, and Q and
    // E are bits 5 and 6, giving 0x60.
    EXPECT_EQ(bitVectorAA[20], 0xcu);     // B: N or D
    EXPECT_EQ(bitVectorAA[21], 0x60u);    // Z: Q or E
    EXPECT_EQ(bitVectorAA[22], 0xfffffu); // any amino acid
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(bitVectorAA[i], 1u << i);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(bitVectorIdentity[i], static_cast<unsigned>(i));
    // Each bit set in the high half places a copy of the low half in its own group of four bits.
    // 255 therefore fills all 16 bits, while 15 has an empty high half and gives 0.
    EXPECT_EQ(bitVectorSecondary[255], 0xffffu);
    EXPECT_EQ(bitVectorSecondary[15], 0u);
    // high half 0b0101 (bits 0 and 2), low half 3: 3 + (3 << 8)
    EXPECT_EQ(bitVectorSecondary[0x53], 3u + (3u << 8));
    EXPECT_EQ(bitVector32[32], 0xffffffffu);
    EXPECT_EQ(pLengths[ELL_DNA_DATA].undetermined, 15);
    // For amino acids this is a position in inverseMeaning, where index 22 is '-', not a bit mask
    // like the 0xfffff in the table above.
    EXPECT_EQ(pLengths[ELL_AA_DATA].undetermined, 22);
    EXPECT_EQ(pLengths[ELL_BINARY_DATA].undetermined, 3);
    EXPECT_STREQ(pLengths[ELL_AA_DATA].inverseMeaning, "ARNDCQEGHILKMFPSTWYVBZ-");
}

} // namespace
