/*
 * Feeds small NEXUS texts with a MODELS block to a ModelsBlock and checks what it stores, finds
 * and refuses. A helper wraps most texts, the fixture reads them, and the stored entries are then
 * queried by name through findModel and findMixModel. One block object can be read into more than
 * once and its entries add up, which is why a name that clashes across two reads is an error. Bad
 * input has to end in a syntax error with a given message.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "nclextra/modelsblock.h"
#include "tests/nclextra/nexus_input.h"

namespace {

using ModelsBlockTest = NexusInputTest;

std::string models_block(const std::string &commands) { return "#NEXUS\nBEGIN MODELS;\n" + commands + "\nEND;\n"; }

// The flag is compared as a whole value, not bit by bit, so a case must name every bit it expects.
// Zero means that neither PLAIN nor FREQUENCY is set.
struct DefinitionCase {
    const char *command;
    const char *name;
    const char *definition;
    int flag;
};

TEST_F(ModelsBlockTest, StoresDefinitionsVerbatimWithTheirFlags) {
    const DefinitionCase cases[] = {
        {"MODEL my_lg = LG+G4;", "my_lg", "LG+G4", 0},
        {"model Q1 =\n  0.1 0.2\n 0.3 [numbers only]  ;", "Q1", "0.1 0.2\n 0.3 [numbers only]", NxsModel::PLAIN},
        {"FREQUENCY F1 = 0.25 0.25 0.25 0.25;", "F1", "0.25 0.25 0.25 0.25", NxsModel::PLAIN | NxsModel::FREQUENCY},
        {"Frequency Fmix = FMIX{F1,F2};", "Fmix", "FMIX{F1,F2}", NxsModel::FREQUENCY},
        // MIX counts in upper case only
        {"MODEL lower = mix of nothing;", "lower", "mix of nothing", NxsModel::PLAIN},
        {"MODEL C10 = POISSON*G4;", "C10", "POISSON*G4", 0},
        {"MODEL m = 'quoted_text' {x};", "m", "'quoted_text' {x}", NxsModel::PLAIN},
    };
    for (const DefinitionCase &c : cases) {
        SCOPED_TRACE(c.command);
        ModelsBlock block;
        read(models_block(c.command), {&block});
        ASSERT_EQ(block.size(), 1u);
        NxsModel *model = block.findModel(c.name);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->name, c.name);
        EXPECT_EQ(model->definition, c.definition);
        EXPECT_EQ(model->flag, c.flag);
        // findMixModel hands out an entry only when PLAIN is clear. Fmix carries FREQUENCY alone
        // and is returned, while F1 carries PLAIN and FREQUENCY and gives null although findModel
        // finds it.
        EXPECT_EQ(block.findMixModel(c.name), (c.flag & NxsModel::PLAIN) ? nullptr : model);
    }
}

TEST_F(ModelsBlockTest, LooksNamesUpExactlyAndAccumulatesOverBlocks) {
    ModelsBlock block;
    // The first read takes its text from a string stream and ends before the output capture
    // starts, so the silence checked below covers only the second read and the report.
    std::istringstream builtin("#NEXUS\nBEGIN MODELS;\nMODEL LG4M = LG+G4;\nEND;\n");
    NxsReader reader;
    reader.Add(&block);
    MyToken token(builtin);
    reader.Execute(token);
    // an unknown command is skipped silently, and the block has nothing to report
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    read(models_block("MODEL user = JC;\nOTHER command skipped;"), {&block});
    std::ostringstream report;
    block.Report(report);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(report.str(), "");
    // One entry comes from each read; the OTHER command adds none.
    EXPECT_EQ(block.size(), 2u);
    EXPECT_NE(block.findModel("LG4M"), nullptr);
    EXPECT_EQ(block.findModel("lg4m"), nullptr);
    EXPECT_NE(block.findModel("user"), nullptr);
    EXPECT_EQ(block.findMixModel("absent"), nullptr);
}

struct ErrorCase {
    const char *text;
    const char *message;
};

TEST_F(ModelsBlockTest, RefusesBadBlocksWithTheirMessages) {
    const ErrorCase cases[] = {
        {"#NEXUS\nBEGIN MODELS x;\nEND;", "Expecting ';' after MODELS block name"},
        {"#NEXUS\nBEGIN MODELS;\nmodel abc = x;\nMODEL abc = y;\nEND;", "Duplicated model name abc"},
        {"#NEXUS\nBEGIN MODELS;\nMODEL abc x;\nEND;", "Expecting '=' after model name"},
        {"#NEXUS\nBEGIN MODELS;\nMODEL abc = x", "Expecting ';' to terminate MODEL command"},
        {"#NEXUS\nBEGIN MODELS;\nMODEL abc = x;\n", "Unexpected end of file encountered"},
        {"#NEXUS\nBEGIN MODELS;\nEND x;", "Expecting ';' to terminate the ENDBLOCK command, but found "},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.text);
        ModelsBlock block;
        expectSyntaxError(c.text, {&block}, c.message);
    }
}

TEST_F(ModelsBlockTest, AUserNameThatABuiltInTextDefinesIsRefused) {
    ModelsBlock block;
    read(models_block("MODEL LG4M = LG+G4;"), {&block});
    expectSyntaxError(models_block("MODEL LG4M = other;"), {&block}, "Duplicated model name LG4M", "user.nex");
}

} // namespace
