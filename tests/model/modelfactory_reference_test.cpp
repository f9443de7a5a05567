// The joint optimisation on real data: started from the parameters of three published
// reference log-likelihoods, optimising model, rate and branch parameters on the fixed
// topology never ends below the reference and ends at a stationary point.
#include "model/modelfactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "alignment/alignment.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model/rateheterogeneity.h"
#include "model_test_support.h"
#include "tree/phylotree.h"

using namespace model_test;

namespace {

struct ReferenceCase {
    const char *alignment;
    const char *tree;
    const char *model;
    double reference;
    double tolerance; // of the reference value itself
};

const ReferenceCase CASES[] = {
    {"paml_brown.phy", "brown.tre", "JC", -3051.271128, 1e-5},
    {"mb_primates.phy", "primates.tre", "HKY{6}+F{0.3241206030,0.3040201005,0.1055276382,0.2663316583}+G4{0.3}",
     -5767.163820, 1e-5},
    {"puzzle_globin.phy", "globin.tre", "LG+G4{1.0}", -1726.45627, 1e-4},
};

// A likelihood tree on one reference case with its factory attached (the tree owns all).
struct ReferenceTree {
    explicit ReferenceTree(const ReferenceCase &c, std::string model_name, ModelsBlock *block) {
        const std::string data = MORVANE_TEST_DATA;
        InputType intype;
        aln.reset(new Alignment((data + "/" + c.alignment).c_str(), nullptr, intype, ""));
        tree.reset(new PhyloTree());
        bool is_rooted = false;
        tree->readTree((data + "/" + c.tree).c_str(), is_rooted);
        tree->setParams(&Params::getInstance());
        tree->setAlignment(aln.get());
        ModelFactory *factory = new ModelFactory(Params::getInstance(), model_name, tree.get(), block);
        tree->setModelFactory(factory);
        tree->initializeAllPartialLh();
    }
    ~ReferenceTree() { tree.reset(); }
    ModelFactory *factory() { return tree->getModelFactory(); }
    double logl() {
        tree->clearAllPartialLH();
        return tree->computeLikelihood();
    }
    std::unique_ptr<Alignment> aln;
    std::unique_ptr<PhyloTree> tree;
};

// Largest |d logL / d x| per site over the free model and rate parameters, by central
// differences.
double largest_parameter_gradient(ReferenceTree &t) {
    ModelFactory *f = t.factory();
    const int ndim = f->getNDim();
    std::vector<double> x(ndim + 1);
    f->setVariables(x.data());
    double largest = 0.0;
    for (int k = 1; k <= ndim; k++) {
        const double h = 1e-5 * std::max(1.0, std::fabs(x[k]));
        double values[2];
        for (int side = 0; side < 2; side++) {
            std::vector<double> y = x;
            y[k] += side ? -h : h;
            f->getVariables(y.data());
            f->model->decomposeRateMatrix();
            values[side] = t.logl();
        }
        largest = std::max(largest, std::fabs(values[0] - values[1]) / (2 * h));
    }
    f->getVariables(x.data());
    f->model->decomposeRateMatrix();
    return largest / t.aln->getNSite();
}

class ModelFactoryReferenceTest : public ModelDefinitionsTest {};

TEST_F(ModelFactoryReferenceTest, OptimisationFromTheGivenParametersNeverEndsBelowTheReference) {
    Params::getInstance().optimize_from_given_params = true;
    for (const ReferenceCase &c : CASES) {
        SCOPED_TRACE(c.model);
        ReferenceTree t(c, c.model, block.get());
        EXPECT_NEAR(t.logl(), c.reference, c.tolerance * std::fabs(c.reference));
        testing::internal::CaptureStdout();
        const double logl = t.factory()->optimizeParameters(0, false, 0.001, 0.0001);
        testing::internal::GetCapturedStdout();
        EXPECT_GE(logl, c.reference - c.tolerance * std::fabs(c.reference));
        EXPECT_NEAR(t.logl(), logl, 1e-6 * std::fabs(logl));
        EXPECT_LT(largest_parameter_gradient(t), 1e-3);

        // The fitted string builds the same model again.
        const std::string fitted = t.factory()->model->getNameParams() + t.factory()->site_rate->getNameParams();
        Params::getInstance().optimize_from_given_params = false;
        ReferenceTree again(c, fitted, block.get());
        Params::getInstance().optimize_from_given_params = true;
        std::vector<double> lengths;
        t.tree->saveBranchLengths(lengths);
        again.tree->restoreBranchLengths(lengths);
        // Values given in braces are fixed, so the name shows them only when asked to.
        EXPECT_EQ(again.factory()->model->getNameParams(true) + again.factory()->site_rate->getNameParams(),
                  fitted);
        // Names carry six digits; the fixed frequencies (not at a stationary point) lose the
        // most, up to a few 1e-4 on a log-likelihood of thousands.
        EXPECT_NEAR(again.logl(), logl, 1e-7 * std::fabs(logl));
    }
}

TEST_F(ModelFactoryReferenceTest, ParameterCountIsModelFrequenciesRatesAndBranches) {
    const ReferenceCase &primates = CASES[1];
    const int branches = 2 * 12 - 3;
    const struct {
        const char *model;
        int count;
    } cases[] = {
        {"JC", branches},
        {"K2P+G4", 1 + 1 + branches},
        {"HKY+I+G4", 1 + 3 + 2 + branches},
        {"HKY+FO+I+G4", 1 + 3 + 2 + branches},
        {"HKY+FQ", 1 + branches},
        {"GTR+F+G8", 5 + 3 + 1 + branches},
        {"HKY{6}+F{0.3241206030,0.3040201005,0.1055276382,0.2663316583}+G4{0.3}", branches},
        {"TN+I", 2 + 3 + 1 + branches},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        ReferenceTree t(primates, c.model, block.get());
        EXPECT_EQ(t.factory()->getNParameters(0), c.count);
    }
}

} // namespace
