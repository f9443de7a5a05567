/*
 * Checks a set of DNA models that share exchange rates but have their own state frequencies, by
 * comparing it with stand-alone models given the same numbers. makeSet builds the set and leaves
 * its slot count in slots, while reference builds the single model for one member. Tests about the
 * memory layout choose the kernel level and the tree's vector size before makeSet, because joining
 * the eigen memory there fixes the layout. Results are then compared through computeTrans, member
 * by member, and through the interleaved eigen arrays, slot by slot.
 */
#include "model/modelset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

#include "model/modeldna.h"
#include "model_test_support.h"
#include "utils/kernelconfig.h"
#include "utils/checkpoint.h"

using namespace model_test;

namespace {

const double RATES[6] = {1.4, 3.9, 0.6, 1.2, 4.4, 1.0};

class ModelSetTest : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }

    TestData data{PML::SEQ_DNA, 4};
    int slots = 0;

    // Frequencies of member c.
    static std::vector<double> rowFreq(int c) {
        // The division by the sum makes the four values add up to 1. Member 0 has 1, 2, 3, 1.5
        // with sum 7.5, so its first frequency is 0.1333; member 2 has 3, 2, 4, 1.5 with sum 10.5.
        std::vector<double> f = {1.0 + c, 2.0, 3.0 + 0.5 * c, 1.5};
        double sum = f[0] + f[1] + f[2] + f[3];
        for (double &x : f)
            x /= sum;
        return f;
    }

    // A stand-alone GTR model with the shared rates and the frequencies of member c.
    std::unique_ptr<ModelDNA> reference(int c) {
        std::unique_ptr<ModelDNA> model(new ModelDNA("GTR", "", FREQ_EMPIRICAL, "", data.tree.get()));
        model->setRateMatrix(const_cast<double *>(RATES));
        // The temporary vector lives until the end of this statement, so the pointer is valid for
        // the duration of the call and no longer.
        model->setStateFrequency(rowFreq(c).data());
        model->init(FREQ_USER_DEFINED);
        return model;
    }

    // The set as the model factory builds it.
    std::unique_ptr<ModelSet> makeSet(int members) {
        std::unique_ptr<ModelSet> set(new ModelSet("GTR", data.tree.get()));
        set->init(FREQ_EMPIRICAL);
        for (int c = 0; c < members; c++) {
            // Member 0 starts with another frequency type than the rest, but the steps below give
            // them all explicit frequencies and the user-defined type.
            ModelDNA *member = new ModelDNA("GTR", "", c == 0 ? FREQ_EMPIRICAL : FREQ_EQUAL, "", data.tree.get());
            member->setRateMatrix(const_cast<double *>(RATES));
            member->setStateFrequency(rowFreq(c).data());
            // The qualified name calls the base class version directly and bypasses virtual
            // dispatch, whereas reference goes through the ordinary init.
            member->ModelMarkov::init(FREQ_USER_DEFINED);
            set->push_back(member);
        }
        // Three patterns use just the first and the last member, and member 0 serves two of them.
        // The map has to be in place before the memory is joined, since slots are laid out by
        // pattern.
        set->pattern_model_map = {0, members - 1, 0};
        // Joining comes before the decomposition, so that the eigen systems computed next end up
        // in the joint block that the tests read.
        slots = set->joinEigenMemory();
        set->decomposeRateMatrix();
        return set;
    }

    // Goes through the members by index, so those that no pattern uses are checked too. Both forms
    // of computeTrans are compared, with and without derivatives, and t = 0 covers the case where
    // P is the identity.
    void expectMembersAgree(ModelSet &set) {
        for (int c = 0; c < static_cast<int>(set.size()); c++) {
            auto ref = reference(c);
            for (double t : {0.0, 0.1, 0.9})
                for (int i = 0; i < 4; i++)
                    for (int j = 0; j < 4; j++) {
                        double d1, d2, r1, r2;
                        double p = set.computeTrans(t, c, i, j, d1, d2);
                        double expected = ref->computeTrans(t, i, j, r1, r2);
                        EXPECT_NEAR(p, expected, 1e-13) << "member " << c;
                        EXPECT_NEAR(set.computeTrans(t, c, i, j), expected, 1e-13);
                        EXPECT_NEAR(d1, r1, 1e-13);
                        EXPECT_NEAR(d2, r2, 1e-13);
                    }
        }
    }
};

TEST_F(ModelSetTest, NamesAndCounts) {
    auto set = makeSet(3);
    EXPECT_EQ(set->name, "GTR+SSF");
    EXPECT_EQ(set->full_name, "GTR+site-specific state-frequency model (unpublished)");
    EXPECT_TRUE(set->isSiteSpecificModel());
    EXPECT_EQ(set->getTransMatrixSize(), 48);
    // Pattern 1 maps to members - 1, which is 2 for a set of three.
    EXPECT_EQ(set->getPtnModelID(1), 2);
    EXPECT_EQ(set->getNDim(), set->front()->getNDim());
    EXPECT_EQ(set->getMemoryRequired(), 8u * 4 * 13 + 3 * set->front()->getMemoryRequired());
    EXPECT_EQ(set->computeTrans(0.3, 1, 2), 0.0);
    std::ostringstream info, reference_info;
    set->writeInfo(info);
    set->front()->writeInfo(reference_info);
    EXPECT_EQ(info.str(), reference_info.str());
}

// Slot p of the joint block holds the member of pattern p, value k of lane j of a group at
// k * V + j; spare slots repeat the last pattern's member.
void expectSlotsFollowPatterns(ModelSet &set, const std::vector<int> &map, int slots, int V) {
    const int n = 4;
    for (int p = 0; p < slots; p++) {
        // The index is clamped to the last pattern: with three patterns and four slots, slot 3
        // reads map[2].
        const ModelMarkov *member = set.at(map[std::min<size_t>(p, map.size() - 1)]);
        // Integer division gives the first slot of the group. For V = 2, slot 3 has group 2 and
        // lane 1, so its eigenvalue 1 is at 2 * 4 + 1 * 2 + 1 = 11.
        const int group = p / V * V, lane = p % V;
        for (int k = 0; k < n; k++)
            EXPECT_EQ(set.eigenvalues[group * n + k * V + lane], member->eigenvalues[k]) << "slot " << p;
        for (int e = 0; e < n * n; e++) {
            EXPECT_EQ(set.eigenvectors[group * n * n + e * V + lane], member->eigenvectors[e]) << "slot " << p;
            EXPECT_EQ(set.inv_eigenvectors[group * n * n + e * V + lane], member->inv_eigenvectors[e]);
            EXPECT_EQ(set.inv_eigenvectors_transposed[group * n * n + e * V + lane],
                      member->inv_eigenvectors_transposed[e]);
        }
    }
}

TEST_F(ModelSetTest, PlainKernelsReadOneSlotPerPattern) {
    set_kernel_config(0);
    data.tree->vector_size = 1;
    auto set = makeSet(3);
    EXPECT_EQ(slots, 4); // three patterns, padded to 2
    expectMembersAgree(*set);
    expectSlotsFollowPatterns(*set, {0, 2, 0}, slots, 1);
}

TEST_F(ModelSetTest, AvxLanesHoldTheMembersOfTheirPatterns) {
    set_kernel_config(7);
    data.tree->vector_size = 4;
    auto set = makeSet(3);
    EXPECT_EQ(slots, 4);
    expectMembersAgree(*set);
    // Member 0 serves patterns 0 and 2: both lanes read it, lane 1 reads member 2.
    auto member2 = reference(2);
    auto member0 = reference(0);
    // Eigenvalue 1 of the first group fills entries 4 to 7, one per lane, so entry 5 belongs to
    // pattern 1 and entries 4 and 6 to patterns 0 and 2.
    EXPECT_NEAR(set->eigenvalues[1 * 4 + 1], member2->eigenvalues[1], 1e-15);
    EXPECT_NEAR(set->eigenvalues[1 * 4 + 0], member0->eigenvalues[1], 1e-15);
    EXPECT_NEAR(set->eigenvalues[1 * 4 + 2], member0->eigenvalues[1], 1e-15);
    expectSlotsFollowPatterns(*set, {0, 2, 0}, slots, 4);
}

TEST_F(ModelSetTest, Sse2GroupsOfTwo) {
    set_kernel_config(2);
    data.tree->vector_size = 2;
    // With five members the map is {0, 4, 0}, so four slots in two groups still suffice: the slot
    // count follows the patterns, not the members.
    auto set = makeSet(5);
    EXPECT_EQ(slots, 4);
    expectMembersAgree(*set);
    expectSlotsFollowPatterns(*set, {0, 4, 0}, slots, 2);
}

TEST_F(ModelSetTest, VectorsWiderThanTheBlockAreRefused) {
    // AVX slot count (4) with a tree of eight-pattern vectors: interleaving would run past the
    // block.
    set_kernel_config(7);
    data.tree->vector_size = 8;
    EXPECT_DEATH(makeSet(3), "does not divide the slot count");
}

TEST_F(ModelSetTest, SharedParametersChangeEveryMember) {
    set_kernel_config(7);
    data.tree->vector_size = 4;
    auto set = makeSet(3);
    // Variables are counted from 1, hence the extra element; v[2] therefore stands for rates[1].
    std::vector<double> v(set->getNDim() + 1);
    set->setVariables(v.data());
    // Writing back unchanged values reports false, and the edited value below reports true.
    EXPECT_FALSE(set->getVariables(v.data()));
    v[2] = 7.5;
    EXPECT_TRUE(set->getVariables(v.data()));
    for (ModelMarkov *member : *set)
        EXPECT_EQ(member->rates[1], 7.5);
    // The name with parameters shows the shared rates the members now hold.
    std::string with_params = set->getNameParams();
    EXPECT_EQ(with_params.substr(0, with_params.find('}') + 1), "GTR+SSF{1.4,7.5,0.6,1.2,4.4,1}");
    set->decomposeRateMatrix();
    // Every member follows the new rates: compare with a fresh model of member 1.
    auto ref = reference(1);
    // Writing to rates directly leaves the eigen system stale, so the reference must be decomposed
    // again before its P(t) is read.
    ref->rates[1] = 7.5;
    ref->decomposeRateMatrix();
    EXPECT_NEAR(set->computeTrans(0.4, 1, 0, 2), ref->computeTrans(0.4, 0, 2), 1e-13);
}

TEST_F(ModelSetTest, CheckpointKeepsTheSharedRates) {
    set_kernel_config(7);
    data.tree->vector_size = 4;
    auto set = makeSet(3);
    std::vector<double> v(set->getNDim() + 1);
    set->setVariables(v.data());
    v[1] = 2.25;
    v[4] = 0.35;
    set->getVariables(v.data());
    set->decomposeRateMatrix();
    Checkpoint checkpoint;
    set->setCheckpoint(&checkpoint);
    set->saveCheckpoint();

    auto restored = makeSet(3);
    restored->setCheckpoint(&checkpoint);
    // No decomposition is called after this, so the restore itself has to refresh the eigen block
    // for the comparison below to hold.
    restored->restoreCheckpoint();
    for (ModelMarkov *member : *restored) {
        EXPECT_EQ(member->rates[0], 2.25);
        EXPECT_EQ(member->rates[3], 0.35);
    }
    // The interleaved block follows the restored rates: each member against a fresh model.
    for (int c = 0; c < 3; c++) {
        auto ref = reference(c);
        ref->rates[0] = 2.25;
        ref->rates[3] = 0.35;
        ref->decomposeRateMatrix();
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                EXPECT_NEAR(restored->computeTrans(0.7, c, i, j), ref->computeTrans(0.7, i, j), 1e-13) << c;
    }
}

} // namespace
