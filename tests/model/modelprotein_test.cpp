/*
 * Checks how a protein substitution model is built from a built-in name, inline rates or a
 * parameter file, and what it then reports, computes and saves. The tests create their models
 * through make, which joins the definitions in block to a 20-state test tree, and then inspect the
 * model's fields. Reversible rates are stored as an upper triangle whose largest value is 10,
 * while files and inline lists give the lower triangle, so upperIndex links the two. Refused input
 * ends the process with code 2; EXPECT_EXIT runs that call in a child process, so the test itself
 * goes on.
 */
#include "model/modelprotein.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "model/builtinmodels.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model_test_support.h"
#include "tests/tools/simulated_alignment.h"
#include "nclextra/myreader.h"
#include "utils/checkpoint.h"

using namespace model_test;

namespace {

// The model data folder next to the repository, when it is there.
std::string modelDataFolder() { return std::string(MORVANE_TEST_DATA) + "/../../../shared/data/models"; }

using simulated::readNumbersFile;

// Each name is used twice, as a key of the definition block and as the base name of a data file,
// so Q.PFAM also needs Q.PFAM.txt in the protein folder.
const char *const BUILTIN_NAMES[] = {"POISSON",  "DAYHOFF",   "DCMUT",    "JTT",      "MTREV",    "WAG",
                                     "RTREV",    "CPREV",     "VT",       "BLOSUM62", "MTMAM",    "LG",
                                     "MTART",    "MTZOA",     "PMB",      "HIVB",     "HIVW",     "JTTDCMUT",
                                     "FLU",      "MTMET",     "MTVER",    "MTINV",    "Q.PFAM",   "Q.PFAM_GB",
                                     "Q.LG",     "Q.BIRD",    "Q.INSECT", "Q.MAMMAL", "Q.PLANT",  "Q.YEAST"};

class ModelProteinTest : public ModelDefinitionsTest {
protected:
    std::unique_ptr<ModelProtein> make(const char *name, std::string params = "", StateFreqType freq = FREQ_UNKNOWN,
                                       std::string freq_params = "") {
        std::unique_ptr<ModelProtein> model(
            new ModelProtein(name, params, freq, freq_params, data.tree.get(), block.get()));
        // The tree gets a plain pointer while the caller owns the model, so with several models
        // alive the tree refers to the one made last.
        data.tree->model = model.get();
        return model;
    }

    TestData data{PML::SEQ_PROTEIN, 20};
};

// The upper-triangle index of the pair (row, col) of the lower triangle.
int upperIndex(int row, int col) { return col * (2 * 20 - col - 1) / 2 + (row - col - 1); }

TEST_F(ModelProteinTest, EveryBuiltInMatrixIsAvailable) {
    EXPECT_EQ(block->size(), 300u); // 86 model definitions and 214 frequency vectors
    for (const char *name : BUILTIN_NAMES) {
        NxsModel *definition = block->findModel(name);
        ASSERT_NE(definition, nullptr) << name;
        EXPECT_EQ(definition->flag, int(NxsModel::PLAIN)) << name;
        testing::internal::CaptureStdout();
        auto model = make(name);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(model->isReversible());
        EXPECT_EQ(model->num_params, 0);
        EXPECT_EQ(model->freq_type, FREQ_USER_DEFINED);
        EXPECT_EQ(*std::max_element(model->rates, model->rates + 190), 10.0) << name;
        double sum = 0.0;
        for (int i = 0; i < 20; i++)
            sum += model->state_freq[i];
        EXPECT_NEAR(sum, 1.0, 1e-7) << name;
    }
    std::vector<double> poisson(400);
    make("POISSON")->computeTransMatrix(0.5, poisson.data());
    // With 20 equal frequencies the probabilities have a closed form. For time 0.5, e is about
    // 0.591, which gives about 0.611 for staying in a state and 0.0205 for each particular change.
    double e = std::exp(-0.5 * 20 / 19);
    EXPECT_NEAR(poisson[0], (1 + 19 * e) / 20, 1e-12);
    EXPECT_NEAR(poisson[1], (1 - e) / 20, 1e-12);
}

TEST_F(ModelProteinTest, BuiltInMatricesAreTheDataFilesRescaled) {
    if (!std::ifstream(modelDataFolder() + "/protein/LG.txt")) {
        // in continuous integration the data are part of the set-up: missing is a failure
        const char *ci = std::getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << "model data folder not found: " << modelDataFolder();
        GTEST_SKIP() << "model data folder not found";
    }
    for (const char *name : BUILTIN_NAMES) {
        std::vector<double> values = readNumbersFile(modelDataFolder() + "/protein/" + name + ".txt");
        ASSERT_EQ(values.size(), 210u) << name;
        auto model = make(name);
        // The search stops at 190 because the last 20 values are frequencies, not rates.
        double max_rate = *std::max_element(values.begin(), values.begin() + 190);
        int k = 0;
        // k follows the file, row by row below the diagonal, whereas the model stores the rows
        // above it. The pair (2, 1) is the third value in the file, k = 2, but upperIndex gives 1
        // * 38 / 2 + 0 = 19.
        for (int row = 1; row < 20; row++)
            for (int col = 0; col < row; col++, k++)
                EXPECT_NEAR(model->rates[upperIndex(row, col)], values[k] * 10 / max_rate, 1e-12) << name;
        double sum = 0.0;
        for (int i = 0; i < 20; i++)
            sum += values[190 + i];
        // Vectors within 1e-7 of a distribution are kept as written (the nine published ones
        // that are further off are rescaled by the generator).
        double scale = std::fabs(sum - 1.0) >= 1e-7 ? sum : 1.0;
        for (int i = 0; i < 20; i++)
            EXPECT_NEAR(model->state_freq[i], values[190 + i] / scale, 1e-12) << name;
    }
}

TEST_F(ModelProteinTest, NamesAreLookedUpInUpperCase) {
    for (const char *name : {"lg", "Lg", "LG"}) {
        auto model = make(name);
        // The name keeps the case it was given in; only the lookup ignores case, so getNameParams
        // below returns lg as well.
        EXPECT_EQ(model->name, name);
        EXPECT_EQ(model->rates[0], make("LG")->rates[0]);
    }
    EXPECT_EQ(make("lg")->getNameParams(), "lg");
    EXPECT_EQ(make("LG", "", FREQ_EMPIRICAL)->getNameParams(), "LG+F");
    std::string estimated = make("WAG", "", FREQ_ESTIMATE)->getNameParams();
    EXPECT_EQ(estimated.substr(0, 8), "WAG+FO{0");
    EXPECT_EQ(std::count(estimated.begin(), estimated.end(), ','), 19);
}

TEST_F(ModelProteinTest, GeneralReversibleModel) {
    testing::internal::CaptureStdout();
    auto gtr20 = make("GTR20");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "WARNING: GTR20 model will estimate 189 substitution rates that might be overfitting!\n"
                   "WARNING: Please only use GTR20 with very large data and always test for model fit!\n");
    EXPECT_EQ(gtr20->num_params, 189);
    EXPECT_EQ(gtr20->freq_type, FREQ_EMPIRICAL);
    EXPECT_EQ(gtr20->getNDim(), 189);
    for (int k = 0; k < 190; k++)
        EXPECT_EQ(gtr20->rates[k], 10.0);

    // With linked models no overfitting warning is expected, so the captured output has to be
    // empty.
    Params::getInstance().link_model = true;
    testing::internal::CaptureStdout();
    make("gtr20");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    Params::getInstance().model_name_init = const_cast<char *>("LG");
    auto from_lg = make("GTR20");
    EXPECT_EQ(from_lg->rates[5], make("LG")->rates[5]);
    Params::getInstance().model_name_init = nullptr;

    Params::getInstance().gtr20_model = "NOSUCH";
    EXPECT_EXIT(make("GTR20"), ::testing::ExitedWithCode(2), "Unknown init model: NOSUCH");
}

TEST_F(ModelProteinTest, GeneralNonReversibleModelStartsFromLg) {
    testing::internal::CaptureStdout();
    auto nonrev = make("NONREV");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: NONREV model will estimate 379 substitution rates that might be overfitting!\n"),
              std::string::npos);
    EXPECT_FALSE(nonrev->isReversible());
    // Every ordered pair of states has its own rate, 20 * 19 = 380, and one serves as the
    // reference, which leaves 379. A reversible model has half as many pairs, hence 189.
    EXPECT_EQ(nonrev->num_params, 379);
    EXPECT_EQ(nonrev->freq_type, FREQ_ESTIMATE);
    auto lg = make("LG");
    for (int i = 0; i < 20; i++)
        EXPECT_NEAR(nonrev->state_freq[i], lg->state_freq[i], 1e-10);
    // A reversible matrix is a special case of the general one, so the starting model must
    // reproduce LG's transition probabilities and not only its frequencies.
    std::vector<double> p(400), q(400);
    nonrev->computeTransMatrix(0.3, p.data());
    lg->computeTransMatrix(0.3, q.data());
    for (int k = 0; k < 400; k++)
        EXPECT_NEAR(p[k], q[k], 1e-10);
}

TEST_F(ModelProteinTest, InlineRates) {
    std::ostringstream text;
    // The values run through 1 to 7 repeatedly, so the largest is 7. Commas separate them here and
    // slashes in the list further down; both have to be accepted.
    for (int k = 0; k < 189; k++)
        text << (k ? "," : "") << 1 + k % 7;
    auto inline_model = make("MYRATES", text.str());
    EXPECT_TRUE(inline_model->isReversible());
    // Rates given inline are fixed, so none is left to optimise. The frequencies are still
    // estimated, starting from 1 / 20 each.
    EXPECT_EQ(inline_model->num_params, 0);
    EXPECT_EQ(inline_model->freq_type, FREQ_ESTIMATE);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(inline_model->state_freq[i], 0.05);
    // The values follow the lower triangle, the last (Y-V) being 1; all scaled by 10 / 7.
    int k = 0;
    for (int row = 1; row < 20; row++)
        for (int col = 0; col < row; col++, k++) {
            double given = row == 19 && col == 18 ? 1.0 : 1 + k % 7;
            EXPECT_DOUBLE_EQ(inline_model->rates[upperIndex(row, col)], given * 10 / 7);
        }

    std::ostringstream nonrev_text;
    for (int k = 0; k < 379; k++)
        nonrev_text << (k ? "/" : "") << 0.5 + k % 3;
    auto nonrev = make("NONREV", nonrev_text.str());
    EXPECT_FALSE(nonrev->isReversible());
    EXPECT_EQ(nonrev->num_params, 0);
    // The largest value is 2.5, so 0.5, 1.5 and 2.5 become 2, 6 and 10. The 380th rate is not in
    // the text; it counts as 1 and becomes 4.
    for (int k = 0; k < 379; k++)
        EXPECT_DOUBLE_EQ(nonrev->rates[k], (0.5 + k % 3) * 10 / 2.5);
    EXPECT_DOUBLE_EQ(nonrev->rates[379], 10 / 2.5);

    // 190 values fit neither kind of model, while 379 and 189 are valid counts that contradict the
    // names GTR20 and NONREV. EXPECT_EXIT matches a regular expression, and the parentheses in the
    // first message would be read as a group, hence literal.
    struct Case {
        const char *name;
        int count;
        const char *message;
    } cases[] = {
        {"MYRATES", 190,
         "The number of model parameters of a protein model should be 189 (for revesible model) or 379 (for "
         "non-revesible model)!"},
        {"GTR20", 379, "The GTR20 requires 189 parameters. Please check and try again!"},
        {"NONREV", 189, "The NONREV requires 379 parameters. Please check and try again!"},
    };
    for (const Case &c : cases) {
        std::ostringstream values;
        for (int k = 0; k < c.count; k++)
            values << (k ? "," : "") << 1;
        EXPECT_EXIT(make(c.name, values.str()), ::testing::ExitedWithCode(2), literal(c.message)) << c.name;
    }
}

TEST_F(ModelProteinTest, UnknownAndUnusableNames) {
    // The first name is in lower case and stays unknown, since lookups use upper case, although
    // its body is that of WAG. The second is found, but its body is a compound instead of a
    // matrix. The text has to be built before the swap, while block still holds WAG.
    std::string file = writeTempFile("user_models.nex", "#NEXUS\nBEGIN MODELS;\nMODEL my_model = " +
                                                            block->findModel("WAG")->definition +
                                                            ";\nMODEL MYMIX = LG+G4;\nEND;\n");
    decltype(block) user_block(new ModelsBlock);
    {
        MyReader reader(file.c_str());
        reader.Add(user_block.get());
        MyToken token(reader.inf);
        reader.Execute(token);
    }
    // make takes its definitions from block, so this swap puts the user's in place; the second
    // swap brings the built-in ones back for the names checked after it.
    block.swap(user_block);
    EXPECT_EXIT(make("my_model"), ::testing::ExitedWithCode(2), "my_model is neither a known model nor a model file");
    EXPECT_EXIT(make("mymix"), ::testing::ExitedWithCode(2), "Invalid protein model name mymix");
    block.swap(user_block);
    for (int i = 0; i < NUM_MISSING_PROTEIN_MODELS; i++)
        EXPECT_EXIT(make(MISSING_PROTEIN_MODELS[i]), ::testing::ExitedWithCode(2),
                    literal(std::string("The numbers of the built-in protein model ") + MISSING_PROTEIN_MODELS[i] +
                            " are not included in this build"));
    EXPECT_EXIT(make("flavi"), ::testing::ExitedWithCode(2), "FLAVI are not included");

    // A matrix without any substitution cannot be scaled: refused, not turned into NaN rates.
    std::ostringstream zeros;
    for (int k = 0; k < 190; k++)
        zeros << "0 ";
    for (int k = 0; k < 20; k++)
        zeros << "0.05 ";
    std::string zero_file = writeTempFile("zero_protein.txt", zeros.str());
    EXPECT_EXIT(make(zero_file.c_str()), ::testing::ExitedWithCode(2), "Empty Q matrix");
}

TEST_F(ModelProteinTest, ParameterFiles) {
    std::ostringstream text;
    for (int row = 1; row < 20; row++) {
        for (int col = 0; col < row; col++)
            text << 1 + (row * col) % 5 << " ";
        text << "\n";
    }
    for (int i = 0; i < 20; i++)
        text << (i < 10 ? 0.06 : 0.04) << " ";
    std::string file = writeTempFile("protein_params.txt", text.str());
    testing::internal::CaptureStdout();
    auto model = make(file.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reading model parameters from file " + file + "\n");
    EXPECT_EQ(model->freq_type, FREQ_USER_DEFINED);
    // For row 7 and column 3 the file has 1 + 21 % 5 = 2, and its largest rate is 5, so the stored
    // rate is 2 * 10 / 5 = 4.
    EXPECT_DOUBLE_EQ(model->rates[upperIndex(7, 3)], (1 + 21 % 5) * 10.0 / 5);
    EXPECT_EQ(model->state_freq[0], 0.06);

    std::string short_file = writeTempFile("short_params.txt", "1 2 3\n");
    EXPECT_EXIT(make(short_file.c_str()), ::testing::ExitedWithCode(2),
                literal(short_file + ": Rate entries could not be read"));
    // This file is too short as well, so the sign has to be checked before the missing entries are
    // reported.
    std::string negative = writeTempFile("negative_params.txt", "1 -2 3\n");
    EXPECT_EXIT(make(negative.c_str()), ::testing::ExitedWithCode(2), "Negative rates found");
}

TEST_F(ModelProteinTest, TipLikelihoodsOfAmbiguityCodes) {
    auto model = make("LG");
    // Each code from 20 to 22 allows two states, and both get likelihood 1 because they are
    // alternatives, not shares of one probability. Code 23 allows every state.
    const int pairs[3][2] = {{2, 3}, {5, 6}, {9, 10}};
    double lk[20];
    for (int code = 20; code <= 22; code++) {
        model->computeTipLikelihood(code, lk);
        for (int i = 0; i < 20; i++)
            EXPECT_EQ(lk[i], i == pairs[code - 20][0] || i == pairs[code - 20][1] ? 1.0 : 0.0) << code;
    }
    model->computeTipLikelihood(23, lk);
    for (double x : lk)
        EXPECT_EQ(x, 1.0);
    model->computeTipLikelihood(4, lk);
    EXPECT_EQ(lk[4], 1.0);
    EXPECT_EQ(lk[3], 0.0);
}

TEST_F(ModelProteinTest, CheckpointHoldsFreeExchangeabilitiesOnly) {
    Checkpoint checkpoint;
    auto lg = make("LG");
    lg->setCheckpoint(&checkpoint);
    lg->saveCheckpoint();
    // A fixed matrix has no free rates, so nothing is written and the checkpoint is still empty
    // for the GTR20 models below.
    EXPECT_TRUE(checkpoint.empty());

    testing::internal::CaptureStdout();
    auto gtr20 = make("GTR20");
    auto restored = make("GTR20");
    testing::internal::GetCapturedStdout();
    // Both models start with all rates at 10, so other values are needed to show that restoring
    // works. These reach 11, above the usual maximum, and must come back without being rescaled.
    for (int k = 0; k < 190; k++)
        gtr20->rates[k] = 1.0 + k % 11;
    gtr20->setCheckpoint(&checkpoint);
    gtr20->saveCheckpoint();
    EXPECT_EQ(checkpoint.count("ModelProtein!rates"), 1u);
    restored->setCheckpoint(&checkpoint);
    restored->restoreCheckpoint();
    for (int k = 0; k < 190; k++)
        EXPECT_EQ(restored->rates[k], 1.0 + k % 11);
}

} // namespace
