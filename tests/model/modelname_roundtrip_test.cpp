// The name a fitted model reports is a model string that builds the same model again: the
// model of every string below and the model of its reported name give the same likelihood
// on a fixed tree before any fitting (given and default values alike), and the name of the
// model built again is the same name.
#include "model/modelfactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "alignment/alignment.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model_test_support.h"
#include "tree/phylotree.h"

using namespace model_test;

namespace {

struct NamedTree {
    NamedTree(const char *alignment, const char *tree_file, const std::string &model_name, ModelsBlock *block) {
        const std::string data = MORVANE_TEST_DATA;
        InputType intype;
        aln.reset(new Alignment((data + "/" + alignment).c_str(), nullptr, intype, ""));
        tree.reset(new PhyloTree());
        bool is_rooted = false;
        tree->readTree((data + "/" + tree_file).c_str(), is_rooted);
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
    const char *model;
    const char *name; // the name reported for it
};

class ModelNameRoundTripTest : public ModelDefinitionsTest {
protected:
    void check(const char *alignment, const char *tree_file, const NameCase &c) {
        SCOPED_TRACE(c.model);
        NamedTree built(alignment, tree_file, c.model, block.get());
        const std::string name = built.tree->getModelName();
        EXPECT_EQ(name, c.name);
        const double logl = built.logl();
        NamedTree again(alignment, tree_file, name, block.get());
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
    };
    for (const NameCase &c : cases)
        check("puzzle_globin.phy", "globin.tre", c);
}

} // namespace
