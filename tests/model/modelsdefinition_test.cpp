// The built-in model definitions and the user's definition file.
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "model_test_support.h"

using namespace model_test;

namespace {

std::string modelDataFolder() { return std::string(MORVANE_TEST_DATA) + "/../../../shared/data/models"; }

// The data lines of a data file, comment lines skipped.
std::vector<std::string> dataLines(const std::string &path) {
    // A file that cannot be opened gives an empty list, which the size check on the profile files
    // turns into a failure.
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

// Reading stops at the first token that is not a number, and text without numbers gives an empty
// vector. Where both sides of a comparison pass through here, equal text gives equal doubles, so
// exact equality can be tested.
std::vector<double> numbers(const std::string &text) {
    std::istringstream in(text);
    std::vector<double> values;
    double v;
    while (in >> v)
        values.push_back(v);
    return values;
}

void countDefinitions(ModelsBlock &block, int &models, int &frequencies) {
    models = frequencies = 0;
    // The conditional yields a reference to one of the two counters, so each entry is counted
    // once, as a frequency vector or as a model.
    for (auto &entry : block)
        (entry.second.isFrequency() ? frequencies : models)++;
}

class ModelsDefinitionTest : public ::testing::Test {
protected:
    // Params::getInstance() is shared by the tests of the process, so a model_def_file left behind
    // by one would change what the next one reads.
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }
};

TEST_F(ModelsDefinitionTest, BuiltInBlockHoldsEveryDefinitionSilently) {
    testing::internal::CaptureStdout();
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(Params::getInstance()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    int models, frequencies;
    countDefinitions(*block, models, frequencies);
    EXPECT_EQ(models, 86);
    EXPECT_EQ(frequencies, 214);

    // Compound bodies as given, and flagged as compound so that aliases expand them.
    const struct {
        const char *name, *body;
    } bodies[] = {
        {"EX2", "MIX{BurEX2:0.672020808818762,ExpEX2:1.6413466609931}"},
        {"UL3", "MIX{Q1_UL3:0.484340397,Q2_UL3:0.492780514,Q3_UL3:1.15597274}"},
        {"LG4M", "MIX{LG4M1,LG4M2,LG4M3,LG4M4}*G4"},
        {"LG4", "MIX{LG4M1,LG4M2,LG4M3,LG4M4}*G4"},
        {"LG4X", "MIX{LG4X1,LG4X2,LG4X3,LG4X4}*R4"},
        {"CF4", "POISSON+FMIX{Fclass1,Fclass2,Fclass3,Fclass4}+F+G"},
        {"JTTCF4G", "JTT+FMIX{empirical,Fclass1,Fclass2,Fclass3,Fclass4}+G"},
    };
    for (const auto &b : bodies) {
        SCOPED_TRACE(b.name);
        NxsModel *definition = block->findMixModel(b.name);
        ASSERT_TRUE(definition);
        EXPECT_EQ(definition->definition, b.body);
    }
    // findMixModel answers for compound entries only: LG is a plain matrix, so it is null here
    // although findModel has it.
    EXPECT_FALSE(block->findMixModel("LG"));
    EXPECT_TRUE(block->findModel("LG"));
    EXPECT_TRUE(block->findModel("C60pi60")->isFrequency());

    // Profile mixtures name every class with rate 1 and its weight; the Opt forms no numbers.
    const std::string c10 = block->findModel("C10")->definition;
    // rfind with start position 0 can match only at the beginning, so this tests the prefix. Ten
    // classes are then separated by nine commas.
    EXPECT_EQ(c10.rfind("POISSON+G+FMIX{C10pi1:1:", 0), 0u);
    EXPECT_EQ(std::count(c10.begin(), c10.end(), ','), 9);
    EXPECT_NE(c10.find(",C10pi10:1:"), std::string::npos);
    EXPECT_EQ(block->findModel("C10Opt")->definition,
              "POISSON+G+FMIX{C10pi1,C10pi2,C10pi3,C10pi4,C10pi5,C10pi6,C10pi7,C10pi8,C10pi9,C10pi10}");
    EXPECT_NE(block->findModel("C20Test")->definition.find("C20pi1:1:0.089485,C20pi2:1:0.021281,"),
              std::string::npos);
    EXPECT_NE(block->findModel("C20Test")->definition.find("C20pi20:1:0.064031}"), std::string::npos);

    // Models without numbers here are known by name.
    for (const char *name : {"FLAVI", "NQ.PFAM", "NQ.YEAST", "EAL", "ELM"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(block->findModel(name));
        // The placeholder body keeps an entry for the name, so a lookup can tell a model without
        // numbers from an unknown one.
        EXPECT_EQ(block->findModel(name)->definition, MODEL_NOT_INCLUDED);
    }
}

TEST_F(ModelsDefinitionTest, BuiltInNumbersAreTheDataFilesNumbers) {
    const std::string folder = modelDataFolder();
    if (!std::ifstream(folder + "/profile/C20.txt").good())
        GTEST_SKIP() << "model data folder not found";
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(Params::getInstance()));
    // Line k of a profile file is the vector Cnpik / Fclassk.
    const struct {
        const char *file;
        const char *prefix;
        int count;
    } profiles[] = {{"C10", "C10pi", 10}, {"C20", "C20pi", 20}, {"C50", "C50pi", 50},
                    {"C60", "C60pi", 60}, {"CF4", "Fclass", 4}};
    for (const auto &p : profiles) {
        std::vector<std::string> lines = dataLines(folder + "/profile/" + p.file + ".txt");
        ASSERT_EQ(static_cast<int>(lines.size()), p.count);
        // Classes count from 1 but lines from 0, so C20pi3 is compared with lines[2].
        for (int k = 1; k <= p.count; k++) {
            NxsModel *definition = block->findModel(p.prefix + std::to_string(k));
            ASSERT_TRUE(definition) << p.prefix << k;
            EXPECT_EQ(numbers(definition->definition), numbers(lines[k - 1])) << p.prefix << k;
        }
    }
    // Weights of the profile mixtures, in class order.
    std::vector<double> weights = numbers(dataLines(folder + "/profile/C30.weights")[0]);
    const std::string c30 = block->findModel("C30")->definition;
    std::vector<double> read;
    // A class is written as name, rate 1 and weight, so the weight begins three characters after
    // the start of the match, and stod stops at the comma or brace behind it. Matches come in
    // class order, so two swapped weights would fail as well.
    for (std::string::size_type pos = c30.find(":1:"); pos != std::string::npos; pos = c30.find(":1:", pos + 1))
        read.push_back(std::stod(c30.substr(pos + 3)));
    EXPECT_EQ(read, weights);
    // A class matrix: 190 exchangeabilities and 20 frequencies, token for token.
    std::vector<double> lg4x2;
    // Line breaks carry no meaning here: the values of all lines are joined into one sequence of
    // 190 + 20 = 210 numbers.
    for (const std::string &line : dataLines(folder + "/mixture/LG4X2.txt"))
        for (double v : numbers(line))
            lg4x2.push_back(v);
    EXPECT_EQ(numbers(block->findModel("LG4X2")->definition), lg4x2);
    EXPECT_EQ(lg4x2.size(), 210u);
}

TEST_F(ModelsDefinitionTest, UserFileAddsDefinitionsAndIsCounted) {
    std::string file = writeTempFile("user_models.nex", "#nexus\nbegin models;\n"
                                                        "model MYMODEL = GTR+G4;\n"
                                                        "model MYOTHER = HKY{2}+I;\n"
                                                        "frequency MYFREQ = 0.1 0.2 0.3 0.4;\n"
                                                        "end;\n");
    // The setting is a plain pointer into file, so the string has to outlive the read.
    Params::getInstance().model_def_file = const_cast<char *>(file.c_str());
    testing::internal::CaptureStdout();
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(Params::getInstance()));
    // The counts cover built-in and user entries together: 86 + 2 models and 214 + 1 frequency
    // vectors.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Reading model definition file " + file + " ... 88 models and 215 frequency vectors loaded\n");
    EXPECT_EQ(block->findModel("MYMODEL")->definition, "GTR+G4");
    EXPECT_TRUE(block->findModel("MYFREQ")->isFrequency());
    Params::getInstance().model_def_file = nullptr;
}

TEST_F(ModelsDefinitionTest, MissingOrDuplicatingUserFilesAreRefused) {
    Params::getInstance().model_def_file = const_cast<char *>("/nonexistent/models.nex");
    EXPECT_EXIT(readModelsDefinition(Params::getInstance()), ::testing::ExitedWithCode(2),
                literal("File not found or incorrect input, pls check it again. /nonexistent/models.nex"));
    // The names are a matrix, a model without numbers and a frequency vector. The last one shows
    // that models and frequency vectors share one set of names, so a model statement can collide
    // with either kind.
    for (const char *name : {"LG", "FLAVI", "C20pi1"}) {
        SCOPED_TRACE(name);
        std::string file = writeTempFile(std::string("dup_") + name + ".nex",
                                         std::string("#nexus\nbegin models;\nmodel ") + name + " = JC;\nend;\n");
        Params::getInstance().model_def_file = const_cast<char *>(file.c_str());
        // The exit happens in a child process, so the loop carries on with the next name.
        EXPECT_EXIT(readModelsDefinition(Params::getInstance()), ::testing::ExitedWithCode(2),
                    std::string("Duplicated model name ") + literal(name));
    }
    Params::getInstance().model_def_file = nullptr;
}

} // namespace
