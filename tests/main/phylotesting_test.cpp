// Model selection: the name lists built from the options, the information criteria and
// weights, candidate generation and the nested-model network, the pruning of the testing
// loop and the adapter term of translated codon data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "main/selection/phylotesting.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tree/search/morvanetree.h"
#include "utils/params.h"

using namespace morvanetree_test;

namespace {

class PhylotestingTest : public ::testing::Test {
protected:
    void SetUp() override { params = &searchSettings(); }
    // what the selection reads of the run's settings as they stand
    ModelSelectionSettings settings() const { return ModelSelectionSettings::fromParams(*params); }
    Params *params = nullptr;
};

std::string joined(const StrVector &names) {
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : " ") + (name.empty() ? std::string("-") : name);
    return text;
}

Alignment *readAlignment(const std::string &text, const std::string &name, const char *type = nullptr) {
    std::string path = tempPath(name + ".phy");
    std::ofstream(path) << text;
    InputType intype;
    testing::internal::CaptureStdout();
    Alignment *aln = new Alignment(path.c_str(), type, intype, "");
    testing::internal::GetCapturedStdout();
    return aln;
}

// Four DNA sequences with constant and variable sites.
const char *SMALL_DNA = "4 12\nA ACGTACGTACGT\nB ACGTACGAACGT\nC ACGAACGTTCGT\nD ACGTTCGTACGA\n";

TEST_F(PhylotestingTest, InformationCriteriaFollowTheirFormulas) {
    struct Case {
        double logl;
        int df, n;
    } cases[] = {{-1000, 10, 100}, {-1000, 10, 10}, {-1000, 10, 12}, {-5432.1, 25, 898}, {-3.5, 0, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        double aic, aicc, bic;
        computeInformationScores(c.logl, c.df, c.n, aic, aicc, bic);
        const double ref_aic = -2 * c.logl + 2 * c.df;
        const int m = std::max(c.n - c.df - 1, 1);
        EXPECT_NEAR(aic, ref_aic, 1e-9 * std::fabs(ref_aic));
        EXPECT_NEAR(aicc, ref_aic + 2.0 * c.df * (c.df + 1) / m, 1e-9 * std::fabs(ref_aic));
        EXPECT_NEAR(bic, -2 * c.logl + c.df * std::log(double(c.n)), 1e-9 * std::fabs(ref_aic));
        EXPECT_DOUBLE_EQ(computeInformationScore(c.logl, c.df, c.n, 0), aic);
        EXPECT_DOUBLE_EQ(computeInformationScore(c.logl, c.df, c.n, 1), aicc);
        EXPECT_DOUBLE_EQ(computeInformationScore(c.logl, c.df, c.n, 2), bic);
        EXPECT_EQ(computeInformationScore(c.logl, c.df, c.n, 5), 0.0);
    }
    double aic, aicc, bic;
    computeInformationScores(-1000, 10, 100, aic, aicc, bic);
    EXPECT_NEAR(aic, 2020, 1e-9);
    EXPECT_NEAR(aicc, 2022.4719101, 1e-6);
    EXPECT_NEAR(bic, 2046.0517019, 1e-6);
    computeInformationScores(-1000, 10, 12, aic, aicc, bic);
    EXPECT_NEAR(aicc, 2240, 1e-9);
    EXPECT_EQ(criterionName(0), "AIC");
    EXPECT_EQ(criterionName(1), "AICc");
    EXPECT_EQ(criterionName(2), "BIC");
    EXPECT_EQ(criterionName(3), "");
}

TEST_F(PhylotestingTest, SubstitutionNamesFromTheOptions) {
    struct Case {
        PML::SeqType type;
        const char *set;
        const char *subset;
        const char *expected;
    } cases[] = {
        {PML::SEQ_DNA, "raxml", nullptr, "GTR"},
        {PML::SEQ_PROTEIN, "raxml", nullptr,
         "LG WAG JTT JTTDCMUT DCMUT VT PMB BLOSUM62 DAYHOFF MTREV MTART MTZOA MTMAM HIVB HIVW FLU RTREV CPREV"},
        {PML::SEQ_DNA, "GTR,HKY,XYZ", nullptr, "HKY GTR XYZ"},
        {PML::SEQ_PROTEIN, "WAG,LG", nullptr, "WAG LG"},
        {PML::SEQ_DNA, "+XYZ", nullptr,
         "XYZ JC F81 K80 HKY TNE TN K81 K81U TPM2 TPM2U TPM3 TPM3U TIME TIM TIM2E TIM2 TIM3E TIM3 TVME TVM SYM GTR"},
        {PML::SEQ_CODON, "1", nullptr, "GY+F3X4"},
        {PML::SEQ_DNA, "1", nullptr, "GTR"},
        {PML::SEQ_PROTEIN, "ALL", "mitochondrial", "MTREV MTART MTZOA MTMET MTVER MTINV MTMAM"},
        {PML::SEQ_BINARY, "", nullptr, "GTR2 JC2"},
        {PML::SEQ_MORPH, "+ORD", nullptr, "ORD MK"},
        // the table's SCHN05 has no numbers in this build; a list the user writes keeps it
        {PML::SEQ_CODON, "", nullptr, "GY MGK MG KOSI07"},
        {PML::SEQ_CODON, "+GY2K", nullptr, "GY2K GY MGK MG KOSI07"},
        {PML::SEQ_CODON, "GY,SCHN05", nullptr, "GY SCHN05"},
        {PML::SEQ_MULTISTATE, "", nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        StrVector names;
        getModelSubst(c.type, true, "", c.set, c.subset, params->model_test_and_tree_nonrev, names);
        EXPECT_EQ(joined(names), c.expected);
    }
    // a "+" list adds the user's names to the protein table, which leaves out FLAVI as the
    // table alone does; FLAVI named by the user stays
    StrVector table, plus, plus_flavi;
    getModelSubst(PML::SEQ_PROTEIN, true, "", "", nullptr, params->model_test_and_tree_nonrev, table);
    getModelSubst(PML::SEQ_PROTEIN, true, "", "+WAG2", nullptr, params->model_test_and_tree_nonrev, plus);
    getModelSubst(PML::SEQ_PROTEIN, true, "", "+FLAVI", nullptr, params->model_test_and_tree_nonrev, plus_flavi);
    EXPECT_EQ(std::count(table.begin(), table.end(), "FLAVI"), 0);
    EXPECT_EQ(joined(plus), "WAG2 " + joined(table));
    EXPECT_EQ(joined(plus_flavi), "FLAVI " + joined(table));
    StrVector codon;
    getModelSubst(PML::SEQ_CODON, false, "", "", nullptr, params->model_test_and_tree_nonrev, codon);
    EXPECT_EQ(joined(codon), "GY MGK MG");
    // Lie-Markov names from the lists pass the mixing test
    params->model_test_and_tree_nonrev = true;
    StrVector lie;
    getModelSubst(PML::SEQ_DNA, true, "", "liemarkov", nullptr, params->model_test_and_tree_nonrev, lie);
    EXPECT_EQ(lie.size(), 6u + 3 * 31);
    StrVector with_lm;
    getModelSubst(PML::SEQ_DNA, true, "GTR+LMSS", "", nullptr, params->model_test_and_tree_nonrev, with_lm);
    EXPECT_EQ(with_lm.size(), 22u + 11);
}

TEST_F(PhylotestingTest, BadModelSetsStop) {
    StrVector names;
    EXPECT_EXIT(getModelSubst(PML::SEQ_PROTEIN, true, "", "", "xyz", params->model_test_and_tree_nonrev, names),
                ::testing::ExitedWithCode(2),
                "Wrong -msub option");
    EXPECT_EXIT(getModelSubst(PML::SEQ_DNA, true, "", "GTR,12.12", nullptr, params->model_test_and_tree_nonrev, names),
                ::testing::ExitedWithCode(2),
                "Add an option '--nonrev-model' when using non-reversible models in Ostrel.");
    params->model_test_and_tree_nonrev = true;
    EXPECT_EXIT(getModelSubst(PML::SEQ_DNA, true, "", "GTR,12.12", nullptr, params->model_test_and_tree_nonrev, names),
                ::testing::ExitedWithCode(2),
                "The input models cannot contain reversible and non-reversible models");
    EXPECT_EXIT(getStateFreqs(PML::SEQ_CODON, "FULL", names), ::testing::ExitedWithCode(2),
                "The option -mfreq FULL cannot be applied to this data type");
    EXPECT_EXIT(getStateFreqs(PML::SEQ_BINARY, "complete", names), ::testing::ExitedWithCode(2),
                "The option -mfreq COMPLETE cannot be applied to this data type");
}

TEST_F(PhylotestingTest, FrequencyAndRateSuffixes) {
    struct FreqCase {
        PML::SeqType type;
        const char *set;
        const char *expected;
    } freq_cases[] = {
        {PML::SEQ_DNA, nullptr, "+FQ +F"},
        {PML::SEQ_PROTEIN, nullptr, "- +F"},
        {PML::SEQ_CODON, nullptr, "+F3X4 +F1X4 +F -"},
        {PML::SEQ_DNA, "F,FO,FQ", "+F +FQ +FO"},
        {PML::SEQ_DNA, "FULL", "+FQ +F +FO"},
        {PML::SEQ_PROTEIN, "FULL", "- +F +FQ +FO +C10 +C20 +C30 +C40 +C50 +C60"},
        {PML::SEQ_BINARY, nullptr, ""},
    };
    for (const FreqCase &c : freq_cases) {
        SCOPED_TRACE(c.expected);
        StrVector names;
        getStateFreqs(c.type, c.set, names);
        EXPECT_EQ(joined(names), c.expected);
    }
    struct RateCase {
        PML::SeqType type;
        const char *model;
        double invariant;
        const char *set;
        const char *expected;
    } rate_cases[] = {
        {PML::SEQ_DNA, "TEST", 0.3, "AUTO", "- +I +G +I+G"},
        {PML::SEQ_DNA, "", 0.3, "AUTO", "- +I +G +I+G +R +I+R"},
        {PML::SEQ_DNA, "TEST", 0.0, "AUTO", "- +ASC +G +ASC+G"},
        {PML::SEQ_DNA, "TESTNEW", 0.0, "AUTO", "- +ASC +G +ASC+G +R +ASC+R"},
        {PML::SEQ_PROTEIN, "", 0.0, "1", "+G"},
        {PML::SEQ_DNA, "", 0.3, "1", "+I+G"},
        {PML::SEQ_DNA, "", 0.0, "1", "+ASC+G"},
        {PML::SEQ_DNA, "", 1.0, "AUTO", "-"},
        {PML::SEQ_DNA, "", std::nan(""), "AUTO", "- +I +G +I+G +R +I+R"},
        {PML::SEQ_POMO, "", 0.0, "AUTO", "- +G"},
        // rate parts PoMo refuses leave the list (with a warning) before anything is fitted
        {PML::SEQ_POMO, "TESTONLY", 0.0, "G4,R2", "+G4"},
        {PML::SEQ_POMO, "", 0.2, "E,I,I+R3,H2,G,ASC", "- +I +G"},
        {PML::SEQ_DNA, "TEST", 0.3, "E,I,G", "- +I +G"},
        {PML::SEQ_DNA, "TEST", 0.3, "ALL,R4", "- +I +G +I+G +R4"},
        {PML::SEQ_DNA, "TEST", 0.3, "G8,I", "+I +G8"},
        {PML::SEQ_DNA, "TESTASC", 0.3, "AUTO", "+ASC +ASC+G"},
    };
    for (const RateCase &c : rate_cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.set);
        StrVector names;
        getRateHet(c.type, c.model, c.invariant, c.set, names);
        EXPECT_EQ(joined(names), c.expected);
    }
    StrVector none;
    EXPECT_EXIT(getRateHet(PML::SEQ_POMO, "TESTONLY", 0.0, "R2,R3", none), ::testing::ExitedWithCode(2),
                "PoMo does not yet support free rate models");
}

TEST_F(PhylotestingTest, DataTypeOfAModelName) {
    struct Case {
        const char *name;
        PML::SeqType type;
        int result;
        const char *keyword;
    } cases[] = {{"lg", PML::SEQ_PROTEIN, 2, "AA"},   {"C20", PML::SEQ_PROTEIN, 2, "AA"},
                 {"GTR", PML::SEQ_DNA, 1, "DNA"},     {"12.12", PML::SEQ_DNA, 1, "DNA"},
                 {"MG94", PML::SEQ_CODON, 1, "CODON"}, {"KOSI07", PML::SEQ_CODON, 2, "CODON"},
                 {"GTR2", PML::SEQ_BINARY, 1, "BIN"}, {"mk", PML::SEQ_MORPH, 1, "MORPH"},
                 {"NOSUCH", PML::SEQ_UNKNOWN, 1, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PML::SeqType type;
        EXPECT_EQ(detectSeqType(c.name, type), c.result);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(detectSeqTypeName(c.name), c.keyword);
    }
    // names outside the candidate tables, as partition definitions give them
    const char *other_names[][2] = {{"ORDERED", "MORPH"}, {"K2P", "DNA"},   {"k3p", "DNA"},    {"TPM1", "DNA"},
                                    {"TN93", "DNA"},      {"ECMK07", "CODON"}, {"ECMrest", "CODON"},
                                    {"ECMS05", "CODON"},  {"Poisson", "AA"}, {"Q.LG", "AA"},   {"NQ.pfam", "AA"},
                                    {"LG4X1", "AA"},      {"", ""},          {"K2PX", ""}};
    for (const auto &name : other_names)
        EXPECT_EQ(detectSeqTypeName(name[0]), name[1]) << name[0];
    EXPECT_STREQ(getSeqTypeName(PML::SEQ_PROTEIN), "protein");
    EXPECT_STREQ(getSeqTypeName(PML::SEQ_UNKNOWN), "unknown");
    EXPECT_EQ(convertSeqTypeToSeqTypeName(PML::SEQ_MULTISTATE), "");
}

TEST_F(PhylotestingTest, GenerationOrdersAndCounts) {
    std::unique_ptr<Alignment> aln(readAlignment(SMALL_DNA, "small"));
    ASSERT_GT(aln->invariant_site_fraction, 0.0);
    params->model_name = "OXP";
    {
        CandidateModelSet set;
        EXPECT_EQ(set.generate(*params, aln.get(), false, false), 10);
        ASSERT_EQ(set.size(), 968u);
        int waiting = 0;
        for (size_t r = 0; r < 22; r++)
            waiting += set[r].hasFlag(MF_WAITING);
        EXPECT_EQ(waiting, 16);
        EXPECT_EQ(set[0].getName(), "JC+FQ");
        EXPECT_EQ(set[4].getName(), "JC+FQ+R2");
        EXPECT_EQ(set[12].getName(), "JC+FQ+R10");
        EXPECT_EQ(set[13].getName(), "JC+FQ+I+R2");
        EXPECT_EQ(set[22].getName(), "F81+F"); // JC with free frequencies
        EXPECT_EQ(set.back().getName(), "GTR+F+I+R10");
    }
    params->model_name = "TEST";
    params->model_set = "JC,HKY,GTR";
    params->ratehet_set = "+R";
    params->min_rate_cats = 3;
    params->max_rate_cats = 5;
    {
        CandidateModelSet set;
        EXPECT_EQ(set.generate(*params, aln.get(), false, false), 5);
        ASSERT_EQ(set.size(), 6u * 3);
        EXPECT_EQ(set[0].getName(), "JC+FQ+R3");
        EXPECT_FALSE(set[0].hasFlag(MF_WAITING));
        EXPECT_TRUE(set[1].hasFlag(MF_WAITING));
        EXPECT_EQ(set[2].getName(), "JC+FQ+R5");
        EXPECT_EQ(set[3].getName(), "F81+F+R3");
    }
    // the AUTO order: the first name with every rate part, then the others with the first
    params->model_set = "AUTO";
    params->ratehet_set = "E,I,G";
    params->state_freq_set = const_cast<char *>("F");
    {
        CandidateModelSet set;
        set.generate(*params, aln.get(), false, false);
        ASSERT_EQ(set.size(), 22u * 3);
        EXPECT_EQ(set[0].getName(), "F81+F");
        EXPECT_EQ(set[1].getName(), "F81+F+I");
        EXPECT_EQ(set[2].getName(), "F81+F+G");
        EXPECT_EQ(set[3].getName(), "F81+F");
        EXPECT_EQ(set[23].getName(), "GTR+F");
        EXPECT_EQ(set[24].getName(), "F81+F+I");
        int rate_gate, subst_gate;
        set.computeGates(*params, false, rate_gate, subst_gate);
        EXPECT_EQ(rate_gate, 66); // only the AUTO rate set has a rate gate
        EXPECT_EQ(subst_gate, 23);
    }
    // separate testing, extra models
    params->model_set = "JC,GTR";
    params->ratehet_set = "E,G,R2";
    params->model_test_separate_rate = true;
    params->model_extra_set = const_cast<char *>("C10,C20");
    {
        CandidateModelSet set;
        set.generate(*params, aln.get(), params->model_test_separate_rate, false);
        StrVector names;
        for (const CandidateModel &c : set)
            names.push_back(c.subst_name + "|" + c.rate_name + (c.hasFlag(MF_USER_ADDED) ? "|user" : ""));
        EXPECT_EQ(joined(names), "F81+F| GTR+F| |+G |+R2 C10||user C20||user");
    }
    params->model_extra_set = nullptr;
    params->state_freq_set = nullptr;
}

// A named DNA model is its exchangeabilities and its frequencies: a name with a frequency
// suffix is the model of the table with that pattern and those frequencies, so every such pair
// is one candidate under one name.
TEST_F(PhylotestingTest, DnaCandidatesAreNamedByTheirModel) {
    struct Case {
        const char *name, *freq, *expected;
    };
    const Case cases[] = {
        {"JC", "+F", "F81+F"},      {"K80", "+F", "HKY+F"},     {"K2P", "+FO", "HKY+FO"},
        {"TNe", "+F", "TN+F"},      {"K81", "+F", "K3Pu+F"},    {"TPM3", "+F", "TPM3u+F"},
        {"TIM2e", "+F", "TIM2+F"},  {"SYM", "+FO", "GTR+FO"},   {"jc", "+F", "F81+F"},
        {"HKY", "+FQ", "K2P"},      {"F81", "+FQ", "JC"},       {"GTR", "+FQ", "SYM"},
        {"TPM2u", "+FQ", "TPM2"},   {"TIM3", "+FQ", "TIM3e"},   {"K81u", "+FQ", "K3P"},
        // the named model already has those frequencies, or no suffix keeps its own
        {"JC", "+FQ", "JC+FQ"},     {"HKY", "+F", "HKY+F"},     {"GTR", "+FO", "GTR+FO"},
        {"JC", "", "JC"},           {"HKY", "", "HKY"},
        // names outside the table, or with given values, as they are
        {"HKY{2.0}", "+FQ", "HKY{2.0}+FQ"}, {"12.12", "+F", "12.12+F"}, {"010010", "+F", "010010+F"},
        // an -mset item with its own frequency part keeps it, whatever the list adds
        {"HKY+FQ", "+F", "K2P"},    {"GTR+FQ", "", "SYM"},      {"TN+FQ", "+FO", "TNe"},
        {"TIM+FQ", "+F", "TIMe"},   {"HKY+F", "+FQ", "HKY+F"},  {"K80+F", "", "HKY+F"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dnaCandidateSubst(c.name, c.freq), c.expected) << c.name << c.freq;
    // with JC, K80 and HKY under both suffixes: four models, each once, F81+F among them
    params->model_name = "TESTONLY";
    params->model_set = "JC,K80,HKY";
    params->ratehet_set = "E";
    std::unique_ptr<Alignment> aln(readAlignment(SMALL_DNA, "small"));
    CandidateModelSet set;
    set.generate(*params, aln.get(), false, false);
    StrVector names;
    for (const CandidateModel &c : set)
        names.push_back(c.getName());
    EXPECT_EQ(joined(names), "JC+FQ F81+F K80+FQ HKY+F K2P HKY+F");
}

// One expansion serves candidate generation, which flags the added counts waiting and reports
// the category maximum, and the rate step of Q-mixtures, which wants neither.
TEST_F(PhylotestingTest, CategoryCountsOfRateParts) {
    params->min_rate_cats = 2;
    params->max_rate_cats = 4;
    struct Case {
        StrVector rates;
        const char *expanded;
        const char *flags; // one digit per part: 1 waiting
        bool any;
    } cases[] = {
        {{"", "+I", "+G"}, "- +I +G", "000", false},
        {{"+R"}, "+R2 +R3 +R4", "011", true},
        {{"", "+I+R", "+G"}, "- +I+R2 +I+R3 +I+R4 +G", "00110", true},
        {{"+R", "*H"}, "+R2 +R3 +R4 *H2 *H3 *H4", "011011", true},
        {{"+R4", "+I+R"}, "+R4 +I+R2 +I+R3 +I+R4", "0011", true}, // a given count stays
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expanded);
        StrVector with_flags = c.rates, without = c.rates;
        std::vector<int> flags(c.rates.size(), 0);
        EXPECT_EQ(expandCategoryCounts(params->min_rate_cats, params->max_rate_cats, with_flags, &flags), c.any);
        EXPECT_EQ(expandCategoryCounts(params->min_rate_cats, params->max_rate_cats, without, nullptr), c.any);
        EXPECT_EQ(joined(with_flags), c.expanded);
        EXPECT_EQ(without, with_flags);
        std::string flag_digits;
        for (int f : flags)
            flag_digits += f == MF_WAITING ? '1' : '0';
        EXPECT_EQ(flag_digits, c.flags);
    }
    // generation: the category maximum grows to -cmax only when a part was expanded
    std::unique_ptr<Alignment> aln(readAlignment(SMALL_DNA, "small_cats"));
    params->model_name = "TEST";
    params->model_set = "JC";
    params->num_rate_cats = 4;
    params->max_rate_cats = 6;
    for (const char *rates : {"E,G", "E,R"}) {
        SCOPED_TRACE(rates);
        params->ratehet_set = rates;
        CandidateModelSet set;
        const bool expanded = std::string(rates).find('R') != std::string::npos;
        EXPECT_EQ(set.generate(*params, aln.get(), false, false), expanded ? 6 : 4);
        int waiting = 0;
        for (const CandidateModel &c : set)
            waiting += c.hasFlag(MF_WAITING);
        EXPECT_EQ(waiting, expanded ? 2 * 4 : 0); // +R3..+R6 for JC+FQ and JC+F
    }
}

TEST_F(PhylotestingTest, NestedModelNetwork) {
    EXPECT_TRUE(isRateTypeNested("123450", "010010"));
    EXPECT_FALSE(isRateTypeNested("010010", "123450"));
    EXPECT_EXIT(isRateTypeNested("12345", "010010"), ::testing::ExitedWithCode(2),
                "Incorrect DNA model rate type code: 12345");
    StrVector names, freqs;
    getModelSubst(PML::SEQ_DNA, true, "", "ALL", nullptr, params->model_test_and_tree_nonrev, names);
    getStateFreqs(PML::SEQ_DNA, nullptr, freqs);
    NestNetwork network = generateNestNetwork(names, freqs);
    EXPECT_EQ(joined(network["GTR+F"]), "TVM+F TIM3+F TIM2+F TIM+F");
    EXPECT_EQ(joined(network["TIM+F"]), "K3Pu+F TN+F");
    EXPECT_EQ(joined(network["HKY+F"]), "F81+F");
    // the keys are the fitted models' names: GTR with equal frequencies is GTR+FQ, not GTR
    EXPECT_EQ(joined(network["F81+FQ"]), "JC");
    EXPECT_EQ(joined(network["GTR+FQ"]), "SYM");
    EXPECT_EQ(joined(network["SYM"]), "TVM+FQ TIM3+FQ TIM2+FQ TIM+FQ");
    EXPECT_TRUE(network["JC"].empty());
    EXPECT_TRUE(network["F81+F"].empty());
    // a name outside the DNA table neither stops the network nor joins it
    NestNetwork with_unknown = generateNestNetwork({"XYZ", "HKY", "GTR"}, {"+F"});
    EXPECT_EQ(joined(with_unknown["GTR+F"]), "HKY+F");
}

// Done candidates with the given BIC scores (criterion 2) on names "S+<rate>".
CandidateModelSet scoredSet(const std::vector<std::pair<std::string, std::string>> &names,
                            const std::vector<double> &scores) {
    CandidateModelSet set;
    for (size_t i = 0; i < names.size(); i++) {
        CandidateModel model(names[i].first, names[i].second, nullptr);
        if (i < scores.size()) {
            model.BIC_score = scores[i];
            model.setFlag(MF_DONE);
        }
        set.push_back(model);
    }
    return set;
}

TEST_F(PhylotestingTest, PruningOfTheTestingLoop) {
    params->model_test_criterion = CRITERION_BIC;
    params->score_diff_thres = 10;
    // rate filter: best of the first substitution part is 1000; +G (1008) is kept, +I (1011) not
    CandidateModelSet set = scoredSet({{"A", ""}, {"A", "+I"}, {"A", "+G"}, {"B", ""}, {"B", "+I"}, {"B", "+G"}},
                                      {1000, 1011, 1008});
    set.filterRates(settings(), 2);
    EXPECT_FALSE(set[3].hasFlag(MF_IGNORED));
    EXPECT_TRUE(set[4].hasFlag(MF_IGNORED));
    EXPECT_FALSE(set[5].hasFlag(MF_IGNORED));
    // the filter waits while a candidate of the first part is neither done nor ignored
    CandidateModelSet waiting = scoredSet({{"A", ""}, {"A", "+I"}, {"B", "+I"}}, {1000});
    waiting.filterRates(settings(), 1);
    EXPECT_FALSE(waiting[2].hasFlag(MF_IGNORED));
    // "all" switches the filters off
    params->score_diff_thres = -1;
    set = scoredSet({{"A", ""}, {"A", "+I"}, {"B", "+I"}}, {1000, 2000});
    set.filterRates(settings(), 1);
    set.filterSubst(settings(), 1);
    EXPECT_FALSE(set[2].hasFlag(MF_IGNORED));
    // the filters read the record they are given, not the run's settings
    params->score_diff_thres = 10;
    ModelSelectionSettings no_pruning = settings();
    no_pruning.score_diff_thres = -1;
    set = scoredSet({{"A", ""}, {"A", "+I"}, {"B", "+I"}}, {1000, 2000});
    set.filterRates(no_pruning, 1);
    EXPECT_FALSE(set[2].hasFlag(MF_IGNORED));
    set.filterRates(settings(), 1);
    EXPECT_TRUE(set[2].hasFlag(MF_IGNORED));
    // substitution filter over the first rate part
    params->score_diff_thres = 10;
    set = scoredSet({{"A", ""}, {"B", ""}, {"C", ""}, {"A", "+G"}, {"B", "+G"}, {"C", "+G"}}, {1000, 1005, 1030});
    set.filterSubst(settings(), 2);
    EXPECT_TRUE(set[2].hasFlag(MF_IGNORED));
    EXPECT_FALSE(set[3].hasFlag(MF_IGNORED));
    EXPECT_FALSE(set[4].hasFlag(MF_IGNORED));
    EXPECT_TRUE(set[5].hasFlag(MF_IGNORED));
    // neighbours in a run of category counts
    set = scoredSet({{"A", "+G"}, {"A", "+R2"}, {"A", "+R3"}, {"A", "+R4"}, {"A", "+I+R2"}}, {1, 2, 3});
    EXPECT_EQ(set.getLowerKModel(2), 1);
    EXPECT_EQ(set.getLowerKModel(1), -1);
    EXPECT_EQ(set.getLowerKModel(4), -1);
    EXPECT_EQ(set.getHigherKModel(1), 2);
    EXPECT_EQ(set.getHigherKModel(3), -1);
    // a run ends by the names the candidates were generated with: the evaluated candidate has
    // been renamed (JC+FQ+R3 is fitted as JC+R3) while the waiting ones have not
    set = scoredSet({{"JC+FQ", "+R2"}, {"JC+FQ", "+R3"}, {"JC+FQ", "+R4"}, {"JC+FQ", "+R5"}, {"JC+FQ", "+I+R2"}},
                    {1, 2});
    set[1].subst_name = "JC";
    set.ignoreHigherCounts(1);
    EXPECT_FALSE(set[1].hasFlag(MF_IGNORED));
    EXPECT_TRUE(set[2].hasFlag(MF_IGNORED));
    EXPECT_TRUE(set[3].hasFlag(MF_IGNORED));
    EXPECT_FALSE(set[4].hasFlag(MF_IGNORED));
    // a candidate added with -madd is fitted whatever the filters and the category runs leave
    // out: its empty rate part scored badly and it shares a run's prefix
    set = scoredSet({{"HKY", ""}, {"HKY", "+G"}, {"HKY", "+R2"}, {"HKY", "+R3"}, {"GTR", ""}, {"HKY+R3", ""},
                     {"HKY+R4", ""}, {"LG", ""}},
                    {1100, 1000, 1001});
    for (size_t i = 5; i < set.size(); i++)
        set[i].setFlag(MF_USER_ADDED);
    set.filterRates(settings(), 2);
    set.filterSubst(settings(), 2);
    set.ignoreHigherCounts(2);
    EXPECT_TRUE(set[3].hasFlag(MF_IGNORED));
    EXPECT_TRUE(set[4].hasFlag(MF_IGNORED));
    for (size_t i = 5; i < set.size(); i++)
        EXPECT_FALSE(set[i].hasFlag(MF_IGNORED)) << set[i].getName();
    // equal scores: the earlier candidate is the best
    set = scoredSet({{"A", ""}, {"B", ""}, {"C", ""}}, {7, 5, 5});
    EXPECT_EQ(set.getBestModelID(CRITERION_BIC), 1);
    EXPECT_EQ(CandidateModelSet().getBestModelID(CRITERION_BIC), -1);
}

TEST_F(PhylotestingTest, HandingOutCandidates) {
    CandidateModelSet empty;
    EXPECT_EQ(empty.getNextModel(), -1);
    CandidateModelSet set = scoredSet({{"A", ""}, {"A", "+I"}, {"A", "+R2"}, {"A", "+R3"}}, {});
    set[0].setFlag(MF_IGNORED);
    set[3].setFlag(MF_WAITING);
    EXPECT_EQ(set.getNextModel(), 1);
    EXPECT_EQ(set.getNextModel(), 2);
    EXPECT_EQ(set.getNextModel(), -1);
    EXPECT_TRUE(set[1].hasFlag(MF_RUNNING));
    // nothing is handed out from a held-back index on, until the hold is lifted
    CandidateModelSet gated = scoredSet({{"A", ""}, {"A", "+I"}, {"B", ""}, {"B", "+I"}}, {});
    gated.held_from = 2;
    EXPECT_EQ(gated.getNextModel(), 0);
    EXPECT_EQ(gated.getNextModel(), 1);
    EXPECT_EQ(gated.getNextModel(), -1);
    gated.held_from = -1;
    EXPECT_EQ(gated.getNextModel(), 2);
    EXPECT_EQ(gated.getNextModel(), 3);
    EXPECT_EQ(gated.getNextModel(), -1);
}

TEST_F(PhylotestingTest, RankedModelsAndWeights) {
    params->model_test_criterion = CRITERION_AIC;
    std::unique_ptr<Alignment> aln(readAlignment(SMALL_DNA, "weights"));
    MorvaneTree tree(aln.get());
    ModelCheckpoint info;
    // scores 100, 102, 110 under AIC: log-likelihoods for df 1
    const double scores[] = {100, 102, 110};
    const char *names[] = {"M1", "M2", "M3"};
    for (int i = 0; i < 3; i++)
        info.put(names[i], std::to_string(-(scores[i] - 2) / 2) + " 1 0.5");
    CandidateModelSet set;
    EXPECT_FALSE(info.getOrderedModels(&tree, params->model_test_criterion, set));
    info.putBestModelList(params->model_test_criterion, "M1 M2 M3");
    std::string stored_list;
    EXPECT_TRUE(info.getString("best_model_list_AIC", stored_list));
    info.put("best_score_AIC", 100.0);
    info.put("best_score_AICc", 0.0);
    info.put("best_score_BIC", 0.0);
    ASSERT_TRUE(info.getOrderedModels(&tree, params->model_test_criterion, set));
    ASSERT_EQ(set.size(), 3u);
    const double sum = 1 + std::exp(-1.0) + std::exp(-5.0);
    const double expected[] = {1 / sum, std::exp(-1.0) / sum, std::exp(-5.0) / sum};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(set[i].AIC_weight, expected[i], 1e-8);
        EXPECT_EQ(set[i].AIC_conf, expected[i] > 0.05);
    }
    EXPECT_NEAR(set[0].AIC_weight, 0.7275, 5e-5);
    EXPECT_NEAR(set[1].AIC_weight, 0.2676, 5e-5);
    EXPECT_NEAR(set[2].AIC_weight, 0.0049, 5e-5);
    // candidates of several data types were scored on the codon count, kept with them: the
    // ranking takes it, not the site count of the alignment the tree took
    info.put("sample_size", 7);
    ASSERT_TRUE(info.getOrderedModels(&tree, params->model_test_criterion, set));
    EXPECT_NEAR(set[0].BIC_score, 98 + std::log(7.0), 1e-9);
    EXPECT_NEAR(set[0].AICc_score, 100 + 2.0 * 2 / 5, 1e-9);
    info.erase("sample_size");
    // the entry of a model fitted with a full tree search carries its tree, which is not read
    info.put("M4", "-10 3 1.5 (A,B,(C,D));");
    CandidateModel m4("M4", "", aln.get());
    ASSERT_TRUE(m4.restoreCheckpoint(&info));
    EXPECT_EQ(m4.logl, -10);
    EXPECT_EQ(m4.df, 3);
    EXPECT_EQ(m4.tree_len, 1.5);
    // the version with one category fewer
    info.put("GTR+F+I+R4", "-5000 30 2");
    CandidateModel r5("GTR+F", "+I+R5", aln.get()), r4;
    ASSERT_TRUE(r4.restoreCheckpointRminus1(&info, r5));
    EXPECT_EQ(r4.getName(), "GTR+F+I+R4");
    EXPECT_EQ(r4.logl, -5000);
    CandidateModel r2("GTR+F", "+I+R2", aln.get());
    EXPECT_FALSE(r4.restoreCheckpointRminus1(&info, r2));
    std::string best;
    EXPECT_FALSE(info.getBestModel(params->model_test_criterion, best));
    info.put("best_model_AIC", "M1");
    EXPECT_TRUE(info.getBestModel(params->model_test_criterion, best));
    EXPECT_EQ(best, "M1");
    // the keys follow the criterion asked for, whatever the run's settings say
    info.put("best_model_BIC", "M2");
    EXPECT_TRUE(info.getBestModel(CRITERION_BIC, best));
    EXPECT_EQ(best, "M2");
}

TEST_F(PhylotestingTest, AdapterOfTranslatedCodons) {
    // codons GCT x3, GCC x1 (both alanine) and AAA x4 (lysine); the third sequence is missing
    std::unique_ptr<Alignment> codons(
        readAlignment("3 12\nS1 GCTGCTAAAAAA\nS2 GCTGCCAAAAAA\nS3 ------------\n", "codons", "CODON"));
    ASSERT_EQ(codons->seq_type, PML::SEQ_CODON);
    std::unique_ptr<Alignment> amino(codons->convertCodonToAA());
    int df = 0;
    const double logl = computeAdapter(codons.get(), amino.get(), df);
    EXPECT_NEAR(logl, 3 * std::log(0.75) + std::log(0.25), 1e-10);
    EXPECT_NEAR(logl, -2.2493406, 1e-7);
    EXPECT_EQ(df, 1);
}

TEST_F(PhylotestingTest, MixtureNamesGrowByOneClass) {
    EXPECT_EQ(getClassNum("GTR+FO"), 1);
    EXPECT_EQ(getClassNum("MIX{GTR+FO,HKY+FO,JC}"), 3);
    std::string two, three;
    addModel("GTR+FO", two, "HKY+FO");
    EXPECT_EQ(two, "MIX{GTR+FO,HKY+FO}");
    addModel(two, three, "TN+FO");
    EXPECT_EQ(three, "MIX{GTR+FO,HKY+FO,TN+FO}");
    EXPECT_EQ(getClassNum(three), 3);
}

TEST_F(PhylotestingTest, ChosenNamesBuildTheFittedFrequencies) {
    struct Case {
        const char *name;
        PML::SeqType type;
        const char *expected;
    };
    const Case cases[] = {
        {"HKY", PML::SEQ_DNA, "HKY+FQ"},
        {"GTR+I+G4", PML::SEQ_DNA, "GTR+FQ+I+G4"},
        {"GTR+F+I+G4", PML::SEQ_DNA, "GTR+F+I+G4"},
        {"TIM2+FO*R3", PML::SEQ_DNA, "TIM2+FO*R3"},
        {"K2P*G4", PML::SEQ_DNA, "K2P+FQ*G4"},
        {"MIX{HKY,GTR}+G4", PML::SEQ_DNA, "MIX{HKY,GTR}+G4"},
        {"LG+G4", PML::SEQ_PROTEIN, "LG+G4"},
        {"", PML::SEQ_DNA, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(handOverModelName(c.name, c.type), c.expected) << c.name;
}

} // namespace
