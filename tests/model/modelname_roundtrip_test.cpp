// The name a fitted model reports is a model string that builds the same model again: the
// model of every string below and the model of its reported name give the same likelihood
// on a fixed tree before any fitting (given and default values alike), and the name of the
// model built again is the same name.
#include "model/modelfactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model_test_support.h"
#include "tree/phylotree.h"

using namespace model_test;

namespace {

struct NamedTree {
    // a file without a directory is one of the test data
    NamedTree(const char *alignment, const std::string &tree_file, const std::string &model_name, ModelsBlock *block,
              const char *sequence_type) {
        const std::string data = MORVANE_TEST_DATA;
        InputType intype;
        const std::string path = std::string(alignment).find('/') == std::string::npos ? data + "/" + alignment
                                                                                        : std::string(alignment);
        aln.reset(new Alignment(path.c_str(), sequence_type, intype, ""));
        tree.reset(new PhyloTree());
        bool is_rooted = false;
        const std::string tree_path = tree_file.find('/') == std::string::npos ? data + "/" + tree_file : tree_file;
        tree->readTree(tree_path.c_str(), is_rooted);
        tree->setParams(&Params::getInstance());
        tree->setAlignment(aln.get());
        std::string name = model_name;
        tree->setModelFactory(new ModelFactory(Params::getInstance(), name, tree.get(), block));
        tree->initializeAllPartialLh();
    }
    double logl() {
        tree->clearAllPartialLH();
        return tree->computeLikelihood();
    }
    std::unique_ptr<Alignment> aln;
    std::unique_ptr<PhyloTree> tree;
};

struct NameCase {
    std::string model;
    std::string name; // the name reported for it
};

// n frequencies in braces that differ from state to state and from any model's own, written
// as a name gives them back
std::string givenFrequencies(int n) {
    std::vector<double> values;
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
        values.push_back(1.0 + (i * 7) % 11);
        sum += values.back();
    }
    std::ostringstream text;
    text.precision(10);
    text << "{";
    for (int i = 0; i < n; i++)
        text << (i ? "," : "") << values[i] / sum;
    text << "}";
    return text.str();
}

class ModelNameRoundTripTest : public ModelDefinitionsTest {
protected:
    void check(const char *alignment, const std::string &tree_file, const NameCase &c,
               const char *sequence_type = nullptr) {
        SCOPED_TRACE(c.model);
        NamedTree built(alignment, tree_file, c.model, block.get(), sequence_type);
        const std::string name = built.tree->getModelName();
        EXPECT_EQ(name, c.name);
        const double logl = built.logl();
        NamedTree again(alignment, tree_file, name, block.get(), sequence_type);
        EXPECT_EQ(again.tree->getModelName(), name);
        EXPECT_NEAR(again.logl(), logl, 1e-8 * std::fabs(logl));
    }
};

TEST_F(ModelNameRoundTripTest, DnaNamesKeepEqualFrequenciesGivenValuesAndMixtureWeights) {
    const NameCase cases[] = {
        // equal frequencies go unsaid only where the name means them by itself
        {"TPM2u+FQ+G4", "TPM2u+FQ+G4"},
        {"GTR+FQ+I+G4", "GTR+FQ+I+G4"},
        {"010010+FQ", "010010+FQ"},
        {"JC+F", "JC"},
        {"K2P+FQ+R2", "K2P+R2"},
        {"SYM", "SYM"},
        {"HKY+FO", "HKY+FO"},
        {"HKY+FRY+I", "HKY+FRY+I"},
        {"HKY+F1112", "HKY+F1112"},
        // user frequencies: "+FU" alone would name a definition U
        {"HKY+F{0.1,0.2,0.3,0.4}", "HKY+F{0.1,0.2,0.3,0.4}"},
        // given weights, rates and values of a mixture are part of its name
        {"MIX{JC:1:0.3,HKY:1:0.7}+G4", "MIX{JC:1:0.3,HKY:1:0.7}+G4"},
        {"MIX{JC:2,HKY}", "MIX{JC:2,HKY}"},
        {"MIX{GTR{1,2,3,4,5,6},HKY+FO}", "MIX{GTR{1,2,3,4,5,6},HKY+FO}"},
        {"MIX{HKY+FO{0.1,0.2,0.3,0.4},JC}", "MIX{HKY+FO{0.1,0.2,0.3,0.4},JC}"},
        // free weights: the list of the classes' names
        {"MIX{JC,HKY}+G4", "MIX{JC,HKY}+G4"},
        {"MIX{GTR+FQ,HKY+F}", "MIX{GTR+FQ,HKY+F}"},
        // given rate values are fixed: "+I" would name the free proportion. FreeRate values
        // as the model holds them: the rates scaled to a mean of 1 over all sites (by hand,
        // 0.3 * 0.5 + 0.7 * 1.5 = 1.2; with +I{0.2} the proportions take 0.8 of the sites)
        {"HKY+I{0.2}", "HKY+F+I{0.2}"},
        {"HKY+G{0.5}", "HKY+F+G4{0.5}"},
        {"HKY+I{0.2}+G8{0.5}", "HKY+F+I{0.2}+G8{0.5}"},
        {"HKY+I+G{0.5}", "HKY+F+I+G4{0.5}"},
        {"HKY+I{0.2}+G", "HKY+F+I{0.2}+G4"},
        {"HKY+R2{0.3,0.5,0.7,1.5}", "HKY+F+R2{0.3,0.4166666667,0.7,1.25}"},
        {"HKY+I{0.2}+R2{0.3,0.5,0.7,1.5}", "HKY+F+I{0.2}+R2{0.24,0.5208333333,0.56,1.5625}"},
        {"HKY+R3{0.2,0.3,0.5}", "HKY+F+R3{0.2,0.3,0.5}"},
        {"HKY+I+R2", "HKY+F+I+R2"},
    };
    for (const NameCase &c : cases)
        check("mb_primates.phy", "primates.tre", c);
}

TEST_F(ModelNameRoundTripTest, ProteinProfileMixturesKeepTheirDefinitions) {
    const NameCase cases[] = {
        // the fixed weights of the definition: the class list would fit them again
        {"LG+C10+G4", "LG+C10+G4"},
        {"C10", "C10+G4"},
        {"LG+C20+F", "LG+C20+F+G4"},
        {"LG+C10+FO", "LG+C10+FO+G4"},
        {"LG+FMIX{C10pi1:1:0.3,C10pi2:1:0.7}+G4", "LG+FMIX{C10pi1:1:0.3,C10pi2:1:0.7}+G4"},
        {"LG+FMIX{C10pi1,C10pi2}", "MIX{LG+FC10pi1,LG+FC10pi2}"},
        {"MIX{LG:1:0.2,WAG:1:0.8}", "MIX{LG:1:0.2,WAG:1:0.8}"},
        {"MIX{LG,WAG+F}+I+G4", "MIX{LG,WAG+F}+I+G4"},
        {"EX2", "EX2"},
        {"WAG+FO", "WAG+FO"},
        // given frequencies are not the matrix's own: "LG" alone would read back as those
        {"LG+F" + givenFrequencies(20), "LG+F" + givenFrequencies(20)},
        {"WAG+FU" + givenFrequencies(20) + "+G4", "WAG+F" + givenFrequencies(20) + "+G4"},
        // the profile's values from the definition: the model keeps no name for them
        {"LG+FC10pi1", "LG+F{0.4082573125,0.0081783015,0.0096285438,0.0069870889,0.0349388179,0.0075279735,"
                       "0.0097846653,0.1221613215,0.003915183,0.0125784287,0.0158338663,0.005967015,"
                       "0.0081313216,0.0061604332,0.0394155867,0.1682450664,0.0658132542,0.0018751587,"
                       "0.0041579747,0.0604426865}"},
        {"LG", "LG"},
        {"LG+F", "LG+F"},
        {"LG+FQ", "LG+FQ"},
    };
    for (const NameCase &c : cases)
        check("puzzle_globin.phy", "globin.tre", c);
}

TEST_F(ModelNameRoundTripTest, CodonNamesKeepGivenFrequencies) {
    const std::string tree_file = testing::TempDir() + "/ecp_names.tre";
    std::ofstream(tree_file) << "(Human_ECP,(Goril_ECP,Chimp_ECP),((Orang_ECP,(Orang_EDN,Chimp_EDN)),"
                                "(Macaq_ECP,Macaq2_ECP)));\n";
    const std::string given = givenFrequencies(61);
    const NameCase cases[] = {
        // the empirical model's own frequencies, and the counted ones of GY
        {"KOSI07", "KOSI07+FU"},
        {"KOSI07+FU+G4", "KOSI07+FU+G4"},
        {"ECMrest", "ECMrest+FU"},
        {"KOSI07_GY", "KOSI07_GY+FU"},
        {"GY", "GY+F"},
        {"GY+FU", "GY+F"},
        {"KOSI07+F1X4", "KOSI07+F1X4"},
        {"GY+F3X4", "GY+F3X4"},
        {"KOSI07+FQ", "KOSI07+FQ"},
        {"MG", "MG+F3X4"},
        {"MGK+F1X4", "MGK+F1X4"},
        // given values: "+FU" alone would read back as the model's own or counted ones
        {"KOSI07+F" + given, "KOSI07+F" + given},
        {"GY+FU" + given, "GY+F" + given},
        {"KOSI07_GY+F" + given + "+G4", "KOSI07_GY+F" + given + "+G4"},
        // MG takes nucleotide frequencies: codon values are not used
        {"MG+F" + given, "MG+F3X4"},
    };
    for (const NameCase &c : cases)
        check("ecp_cut.phy", tree_file, c, "CODON");
}

// n values in braces for a matrix's rates, all different
std::string givenRates(int n) {
    std::ostringstream text;
    text << "{";
    for (int i = 0; i < n; i++)
        text << (i ? "," : "") << 0.5 + (i * 13) % 17 * 0.25;
    text << "}";
    return text.str();
}

// values given in braces for the substitution part are kept as given where the model holds
// them fixed (or bounded): the name without them would build the free model
TEST_F(ModelNameRoundTripTest, DnaNamesKeepGivenSubstitutionValues) {
    const NameCase cases[] = {
        {"HKY{5.0}+G4", "HKY{5.0}+F+G4"},
        {"GTR{1,3,1,1,3}+G4", "GTR{1,3,1,1,3}+F+G4"},
        {"K80{3}+FQ", "K2P{3}"},
        {"TN{2,4}+F{0.1,0.2,0.3,0.4}", "TN{2,4}+F{0.1,0.2,0.3,0.4}"},
        {"HKY{5}+I{0.2}+G4{0.5}", "HKY{5}+F+I{0.2}+G4{0.5}"},
        // a "?" leaves its rate free, the others stay
        {"GTR{1,?,1,1,3}", "GTR{1,?,1,1,3}+F"},
        {"HKY{?}", "HKY+F"},
        {"HKY+E{0.01}", "HKY+F+E{0.01}"},
        {"6.7a{0.1,0.2,0.3,-0.1,0.05}", "6.7a{0.1,0.2,0.3,-0.1,0.05}"},
        // the frequencies follow from the given rates
        {"UNREST{1,2,3,4,5,6,7,8,9,1.5,2.5}",
         "UNREST{1,2,3,4,5,6,7,8,9,1.5,2.5}+F{0.3014682413,0.1404404724,0.07452920523,0.4835620811}"},
        {"MIX{HKY{4},JC}", "MIX{HKY{4},JC}"},
        {"MIX{HKY{4}+F{0.1,0.2,0.3,0.4}:1:0.3,GTR{1,2,3,4,5}:1:0.7}",
         "MIX{HKY{4}+F{0.1,0.2,0.3,0.4}:1:0.3,GTR{1,2,3,4,5}:1:0.7}"},
    };
    for (const NameCase &c : cases)
        check("mb_primates.phy", "primates.tre", c);
}

// a value drawn from a distribution is named by the value drawn (six significant digits, as
// the model writes its values): the distribution's name would draw another
TEST_F(ModelNameRoundTripTest, DrawnSubstitutionValuesAreNamedByTheirValues) {
    seedSharedStreamOnce(1);
    for (const char *model : {"HKY{uniform}+G4", "GTR{1,uniform,1,1,3}"}) {
        SCOPED_TRACE(model);
        NamedTree built("mb_primates.phy", "primates.tre", model, block.get(), nullptr);
        const std::string name = built.tree->getModelName();
        EXPECT_EQ(name.find("uniform"), std::string::npos) << name;
        EXPECT_EQ(name.find(std::string(model).substr(0, 4)), 0u) << name;
        const double logl = built.logl();
        NamedTree again("mb_primates.phy", "primates.tre", name, block.get(), nullptr);
        EXPECT_EQ(again.tree->getModelName(), name);
        EXPECT_NEAR(again.logl(), logl, 1e-6 * std::fabs(logl));
    }
}

TEST_F(ModelNameRoundTripTest, ProteinNamesKeepGivenExchangeabilities) {
    const std::string reversible = givenRates(189), general = givenRates(379);
    const NameCase cases[] = {
        {"GTR20" + reversible, "GTR20" + reversible + "+FO"},
        {"NONREV" + general, "NONREV" + general + "+FO"},
    };
    for (const NameCase &c : cases)
        check("puzzle_globin.phy", "globin.tre", c);
}

TEST_F(ModelNameRoundTripTest, CodonNamesKeepGivenRatios) {
    const std::string tree_file = testing::TempDir() + "/ecp_ratios.tre";
    std::ofstream(tree_file) << "(Human_ECP,(Goril_ECP,Chimp_ECP),((Orang_ECP,(Orang_EDN,Chimp_EDN)),"
                                "(Macaq_ECP,Macaq2_ECP)));\n";
    const NameCase cases[] = {
        {"GY{2.0,0.5}", "GY{2.0,0.5}+F"},
        {"GY{0.3}+F3X4", "GY{0.3}+F3X4"},
        {"MG{0.5}", "MG{0.5}+F3X4"},
        {"MGK{0.5,2}+F1X4", "MGK{0.5,2}+F1X4"},
        // a bound is part of the model as a value is
        {"GY{<0.8,2}", "GY{<0.8,2}+F"},
        {"KOSI07_GY{0.4,3}", "KOSI07_GY{0.4,3}+FU"},
    };
    for (const NameCase &c : cases)
        check("ecp_cut.phy", tree_file, c, "CODON");
    std::remove(tree_file.c_str());
}

TEST_F(ModelNameRoundTripTest, BinaryAndMorphologicalNamesKeepGivenValues) {
    const std::string dir = testing::TempDir();
    std::ofstream(dir + "/names.bin") << "5 12\na 010011010011\nb 011011010111\nc 110011000011\n"
                                         "d 100010011011\ne 100110011001\n";
    std::ofstream(dir + "/names.morph") << "5 12\na 012011020011\nb 011021010211\nc 210011000012\n"
                                           "d 200010012011\ne 100120012001\n";
    std::ofstream(dir + "/names5.tre") << "((a:0.1,b:0.2):0.1,(c:0.3,d:0.1):0.2,e:0.2);\n";
    const NameCase binary[] = {
        // given frequencies by their values: "+FU" alone would name a definition U
        {"GTR2+F{0.4,0.6}", "GTR2+F{0.4,0.6}"},
        {"GTR2", "GTR2+FO"},
    };
    for (const NameCase &c : binary)
        check((dir + "/names.bin").c_str(), dir + "/names5.tre", c, "BIN");
    const NameCase morphological[] = {
        {"GTRX{1,2,3}", "GTRX{1,2,3}+FQ"},
        {"MK{1,2,0.5}+F{0.2,0.3,0.5}", "MK{1,2,0.5}+F{0.2,0.3,0.5}"},
    };
    for (const NameCase &c : morphological)
        check((dir + "/names.morph").c_str(), dir + "/names5.tre", c, "MORPH");
    for (const char *file : {"/names.bin", "/names.morph", "/names5.tre"})
        std::remove((dir + file).c_str());
}

} // namespace
