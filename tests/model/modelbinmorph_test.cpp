/*
 * Checks the two-state and multistate models on alignments that have a state count but no columns,
 * so names, parameter counts, rates and matrices are tested rather than a fit. A test builds a
 * TestData, binds directly constructed models to its tree and compares their public fields and
 * texts. Transition matrices are held against a closed form for two states and against expm of a
 * reversibleQ matrix for four. Inputs that must be rejected run as death tests expecting exit code
 * 2.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "model/modelbin.h"
#include "model/modelmorphology.h"
#include "model_test_support.h"
#include "utils/checkpoint.h"

using namespace model_test;

namespace {

// Loads no model definitions, unlike ModelDefinitionsTest, because the model classes are
// constructed directly; the reset also selects the death-test style that the EXPECT_EXIT checks
// run under.
class BinaryAndMorphologyTest : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }
};

TEST_F(BinaryAndMorphologyTest, BinaryModels) {
    TestData data(PML::SEQ_BINARY, 2);
    ModelBIN jc2("JC2", "", FREQ_ESTIMATE, "", data.tree.get());
    // JC2 replaces the requested estimated frequencies with equal ones, which leaves nothing free.
    EXPECT_EQ(jc2.freq_type, FREQ_EQUAL);
    EXPECT_EQ(jc2.getNDim(), 0);
    EXPECT_EQ(jc2.num_params, 0);
    EXPECT_EQ(jc2.getNameParams(), "JC2+FQ");

    ModelBIN gtr2("GTR2", "", FREQ_UNKNOWN, "", data.tree.get());
    EXPECT_EQ(gtr2.freq_type, FREQ_ESTIMATE);
    // Two frequencies summing to one leave one free dimension; num_params stays 0 because it does
    // not count frequencies.
    EXPECT_EQ(gtr2.getNDim(), 1);
    EXPECT_EQ(gtr2.num_params, 0);
    EXPECT_EQ(gtr2.getNameParams(), "GTR2+FO{0.5,0.5}");

    ModelBIN user("GTR2", "", FREQ_USER_DEFINED, "0.3,0.7", data.tree.get());
    EXPECT_EQ(user.getNameParams(), "GTR2+FU{0.3,0.7}");
    // P_ij = pi_j + (delta_ij - pi_j) exp(-t / (2 pi_0 pi_1)).
    for (double t : {0.0, 0.2, 1.5}) {
        double p[4];
        user.computeTransMatrix(t, p);
        // For t = 0.2 this is exp(-0.2 / 0.42), about 0.621, so p[0] should be 0.3 + 0.7 * 0.621,
        // about 0.735.
        double e = std::exp(-t / (2 * 0.3 * 0.7));
        const double pi[2] = {0.3, 0.7};
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++)
                EXPECT_NEAR(p[i * 2 + j], pi[j] + ((i == j) - pi[j]) * e, 1e-12);
    }

    Checkpoint checkpoint;
    gtr2.state_freq[0] = 0.4, gtr2.state_freq[1] = 0.6;
    gtr2.setCheckpoint(&checkpoint);
    gtr2.saveCheckpoint();
    EXPECT_EQ(checkpoint["ModelBIN!state_freq"], "0.4, 0.6");
    EXPECT_EXIT(ModelBIN("BIN", "", FREQ_ESTIMATE, "", data.tree.get()), ::testing::ExitedWithCode(2),
                "BIN is neither a known model nor a model file");
}

TEST_F(BinaryAndMorphologyTest, OrderedStatesExchangeWithTheirNeighboursOnly) {
    TestData data(PML::SEQ_MORPH, 4);
    ModelMorphology ordered("ORDERED", "", FREQ_EQUAL, "", data.tree.get());
    // Upper-triangle order: the ones sit at the pairs (0,1), (1,2) and (2,3).
    const double expected[6] = {1, 0, 0, 1, 0, 1};
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(ordered.rates[k], expected[k]);
    EXPECT_EQ(ordered.num_params, 0);
    EXPECT_EQ(ordered.getNameParams(), "ORDERED");
    // The weighted row sums total 0.375 before scaling, so a neighbour rate becomes 0.25 / 0.375 =
    // 2/3.
    std::vector<double> q = reversibleQ({1, 0, 0, 1, 0, 1}, {0.25, 0.25, 0.25, 0.25});
    std::vector<double> p(16), reference = expm(scaled(q, 0.8), 4);
    ordered.computeTransMatrix(0.8, p.data());
    for (int k = 0; k < 16; k++)
        EXPECT_NEAR(p[k], reference[k], 1e-12);
    EXPECT_GT(p[3], 0.0); // reached through the intermediate states

    ModelMorphology mk("MK", "", FREQ_EQUAL, "", data.tree.get());
    EXPECT_EQ(mk.getNameParams(), "MK");
    EXPECT_EQ(mk.getName(), "MK+FQ");
    std::ostringstream nothing;
    mk.writeInfo(nothing);
    EXPECT_EQ(nothing.str(), "");
}

TEST_F(BinaryAndMorphologyTest, FreeRatesOfManyStates) {
    TestData data(PML::SEQ_MORPH, 5);
    testing::internal::CaptureStdout();
    ModelMorphology gtr("GTR", "", FREQ_ESTIMATE, "", data.tree.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: GTRX multistate model will estimate 9 substitution rates that might be overfitting!\n"
              "WARNING: Please only use GTRX with very large data and always test for model fit!\n");
    EXPECT_EQ(gtr.name, "GTRX");
    EXPECT_EQ(gtr.full_name, "GTR");
    // Five states have ten exchangeabilities, one of which is the fixed reference; the four extra
    // dimensions below are the free frequencies.
    EXPECT_EQ(gtr.num_params, 9);
    EXPECT_EQ(gtr.getNDim(), 9 + 4);
    EXPECT_EQ(gtr.getNameParams(), "GTRX{1,1,1,1,1,1,1,1,1,1}+FO{0.2,0.2,0.2,0.2,0.2}");
    gtr.fixParameters(true);
    EXPECT_EQ(gtr.getNDim(), 13); // the fixed flag is not consulted
    gtr.fixParameters(false);
    gtr.name = "GTRX+ASC";
    // The rates go in front of the suffix, and the frequency part is not written for this name.
    EXPECT_EQ(gtr.getNameParams(), "GTRX{1,1,1,1,1,1,1,1,1,1}+ASC");
    EXPECT_EQ(gtr.getName(), "GTRX+ASC");
    gtr.name = "GTRX";

    std::ostringstream info, parameters;
    gtr.writeInfo(info);
    EXPECT_EQ(info.str(), "Rate parameters: 1 1 1 1 1 1 1 1 1 1\nState frequencies: 0.2 0.2 0.2 0.2 0.2\n");
    gtr.writeParameters(parameters);
    // Frequencies come first, then nine rates: the reference rate that writeInfo prints is left
    // out.
    EXPECT_EQ(parameters.str(), "\t0.2\t0.2\t0.2\t0.2\t0.2\t1\t1\t1\t1\t1\t1\t1\t1\t1");

    Checkpoint checkpoint;
    // Differs from the start value 1, so the restored model can hold it only through the
    // checkpoint.
    gtr.rates[3] = 2.5;
    gtr.setCheckpoint(&checkpoint);
    gtr.saveCheckpoint();
    EXPECT_EQ(checkpoint.count("ModelMorph!rates"), 1u);
    EXPECT_EQ(checkpoint.count("ModelMorph!state_freq"), 1u);
    testing::internal::CaptureStdout();
    ModelMorphology restored("GTRX", "", FREQ_ESTIMATE, "", data.tree.get());
    testing::internal::GetCapturedStdout();
    restored.setCheckpoint(&checkpoint);
    restored.restoreCheckpoint();
    EXPECT_EQ(restored.rates[3], 2.5);
}

TEST_F(BinaryAndMorphologyTest, MorphologicalParameterFiles) {
    TestData data(PML::SEQ_MORPH, 4);
    // Lower triangle rows: (1,0) (2,0) (2,1) (3,0) (3,1) (3,2).
    std::string file = writeTempFile("morph.txt", "1\n2 3\n4 5 6\n0.1 0.2 0.3 0.4\n");
    ModelMorphology model(file.c_str(), "", FREQ_EQUAL, "", data.tree.get());
    // The frequencies at the end of the file override the FREQ_EQUAL argument.
    EXPECT_EQ(model.freq_type, FREQ_USER_DEFINED);
    EXPECT_EQ(model.num_params, 0);
    // Upper-triangle order (0,1) (0,2) (0,3) (1,2) (1,3) (2,3).
    const double expected[6] = {1, 2, 4, 3, 5, 6};
    // The file's third number, pair (2,1), moves to index 3, and its fourth, pair (3,0), to index
    // 2.
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(model.rates[k], expected[k]);
    EXPECT_EQ(model.state_freq[2], 0.3);

    std::string short_file = writeTempFile("morph_short.txt", "1\n2 3\n");
    EXPECT_EXIT(ModelMorphology(short_file.c_str(), "", FREQ_EQUAL, "", data.tree.get()),
                ::testing::ExitedWithCode(2), literal(short_file + ": Rate entries could not be read"));
    // Complete apart from the sign, so the negative rate is what stops the reading.
    std::string negative = writeTempFile("morph_negative.txt", "1\n-2 3\n4 5 6\n0.25 0.25 0.25 0.25\n");
    EXPECT_EXIT(ModelMorphology(negative.c_str(), "", FREQ_EQUAL, "", data.tree.get()),
                ::testing::ExitedWithCode(2), "Negative rates found");
}

} // namespace
