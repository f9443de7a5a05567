// The name a fitted model reports is a model string that builds the same model again: the
// model of every string below and the model of its reported name give the same likelihood
// on a fixed tree before any fitting (given and default values alike), and the name of the
// model built again is the same name.
#include "model/modelfactory.h"

#include <gtest/gtest.h>

#include <cmath>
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
    // a tree_file without a directory is one of the test data
    NamedTree(const char *alignment, const std::string &tree_file, const std::string &model_name, ModelsBlock *block,
              const char *sequence_type) {
        const std::string data = MORVANE_TEST_DATA;
        InputType intype;
        aln.reset(new Alignment((data + "/" + alignment).c_str(), sequence_type, intype, ""));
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

} // namespace
