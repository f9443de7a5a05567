// Properties every substitution model must have, checked over every model name with random
// parameters and both eigen-decomposition families: P(0) = I, rows of P(t) summing to 1, the
// frequencies stationary under P(t), P(s) P(t) = P(s + t), derivatives matching finite
// differences, and the decomposition reproducing Q.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/modelbin.h"
#include "model/modeldna.h"
#include "model/modeldnaerror.h"
#include "model/modelmorphology.h"
#include "model/modelprotein.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model/modelunrest.h"
#include "model_test_support.h"

using namespace model_test;

namespace {

// One row of the table that both tests walk. The type and num_states size the test data, so they
// must agree with the model that create builds.
struct ModelCase {
    std::string label;
    PML::SeqType type;
    int num_states;
    // Returns a bare pointer from new. The caller owns it, which is why the tests wrap it in a
    // unique_ptr at once.
    std::function<ModelSubst *(PhyloTree *, ModelsBlock *)> create;
};

std::vector<ModelCase> allModels() {
    std::vector<ModelCase> cases;
    // The stored closures run after this function has returned, so name and freq are captured by
    // value. FREQ_UNKNOWN does not reach ModelDNA from here: it becomes FREQ_EMPIRICAL, so
    // dna("JC") asks for empirical frequencies while dna("GTR", FREQ_MK) passes its own choice on.
    auto dna = [&](const std::string &name, StateFreqType freq = FREQ_UNKNOWN) {
        cases.push_back({name, PML::SEQ_DNA, 4, [name, freq](PhyloTree *tree, ModelsBlock *) -> ModelSubst * {
                             return new ModelDNA(name.c_str(), "", freq == FREQ_UNKNOWN ? FREQ_EMPIRICAL : freq, "",
                                                 tree);
                         }});
    };
    for (const char *name : {"JC",  "F81",  "K2P",  "HKY",   "K3P",  "K3Pu", "TN",    "TNe",  "TPM2", "TPM2u", "TPM3",
                             "TPM3u", "TIM", "TIMe", "TIM2", "TIM2e", "TIM3", "TIM3e", "TVM", "TVMe", "SYM",   "GTR"})
        dna(name);
    dna("010010");
    dna("GTR", FREQ_ESTIMATE);
    dna("HKY", FREQ_1213);
    dna("GTR", FREQ_MK);
    cases.push_back({"HKY+EG", PML::SEQ_DNA, 4, [](PhyloTree *tree, ModelsBlock *) -> ModelSubst * {
                         return new ModelDNAError("HKY", "", FREQ_UNKNOWN, "", "+EG", tree);
                     }});
    cases.push_back({"UNREST", PML::SEQ_DNA, 4, [](PhyloTree *tree, ModelsBlock *) -> ModelSubst * {
                         return new ModelUnrest(tree, "", FREQ_UNKNOWN, "");
                     }});
    for (const char *name : {"POISSON",  "DAYHOFF", "DCMUT",  "JTT",       "MTREV", "WAG",     "RTREV",
                             "CPREV",    "VT",      "BLOSUM62", "MTMAM",   "LG",    "MTART",   "MTZOA",
                             "PMB",      "HIVB",    "HIVW",   "JTTDCMUT",  "FLU",   "MTMET",   "MTVER",
                             "MTINV",    "Q.PFAM",  "Q.PFAM_GB", "Q.LG",   "Q.BIRD", "Q.INSECT", "Q.MAMMAL",
                             "Q.PLANT",  "Q.YEAST", "GTR20",  "NONREV"}) {
        std::string model = name;
        // The protein constructor is the only one in the table that is given the models block; the
        // other closures ignore it.
        cases.push_back({model, PML::SEQ_PROTEIN, 20, [model](PhyloTree *tree, ModelsBlock *block) -> ModelSubst * {
                             return new ModelProtein(model.c_str(), "", FREQ_UNKNOWN, "", tree, block);
                         }});
    }
    for (const char *name : {"JC2", "GTR2"}) {
        std::string model = name;
        cases.push_back({model, PML::SEQ_BINARY, 2, [model](PhyloTree *tree, ModelsBlock *) -> ModelSubst * {
                             return new ModelBIN(model.c_str(), "", FREQ_ESTIMATE, "", tree);
                         }});
    }
    for (const char *name : {"MK", "ORDERED", "GTRX"}) {
        std::string model = name;
        cases.push_back({model, PML::SEQ_MORPH, 5, [model](PhyloTree *tree, ModelsBlock *) -> ModelSubst * {
                             return new ModelMorphology(model.c_str(), "", FREQ_ESTIMATE, "", tree);
                         }});
    }
    // Built from the state count alone, without a tree. It is a plain ModelSubst, so
    // checkDecomposition returns early for it and only the transition matrix checks apply.
    cases.push_back({"equal rates (7 states)", PML::SEQ_MORPH, 7,
                     [](PhyloTree *, ModelsBlock *) -> ModelSubst * { return new ModelSubst(7); }});
    return cases;
}

class AllModelsTest : public ModelDefinitionsTest {
protected:
    // The fixed seed makes failures repeatable, and gtest builds a new fixture for each test, so
    // both tests start from the same sequence. The draws run on from model to model: a case
    // inserted in the table changes the parameters of the cases after it.
    std::mt19937 random{1969};

    // Moves every free parameter to a random point inside its bounds.
    void randomise(ModelSubst &model) {
        int ndim = model.getNDim();
        // Must stay ahead of the cast below, which throws std::bad_cast for a model that is not a
        // ModelMarkov.
        if (ndim == 0)
            return;
        ModelMarkov &markov = dynamic_cast<ModelMarkov &>(model);
        // Parameters are numbered from 1 to ndim, so each array has one extra slot and index 0 is
        // not used.
        std::vector<double> v(ndim + 1), lower(ndim + 1), upper(ndim + 1);
        // A std::vector<bool> packs its bits and cannot hand out a bool pointer, hence the plain
        // array.
        std::unique_ptr<bool[]> check(new bool[ndim + 1]);
        // The direction is easy to misread: setVariables copies the model's parameters out into v,
        // and getVariables further down reads v back into the model.
        markov.setVariables(v.data());
        markov.setBounds(lower.data(), upper.data(), check.get());
        // The factor is exp(-0.7) to exp(0.7), about 0.50 to 2.01, so a rate of 1.0 lands between
        // 0.50 and 2.01 before it is clamped to its bounds. Scaling keeps the sign of a value.
        std::uniform_real_distribution<double> factor(-0.7, 0.7);
        for (int i = 1; i <= ndim; i++)
            v[i] = std::min(std::max(v[i] * std::exp(factor(random)), lower[i]), upper[i]);
        markov.getVariables(v.data());
        // The eigenvectors and eigenvalues have to be rebuilt from the new parameters before the
        // checks read them.
        markov.decomposeRateMatrix();
    }
};

// The result is stored row by row: entry i * n + j is the probability of going from state i to
// state j in time t.
std::vector<double> matrixAt(ModelSubst &model, double t) {
    std::vector<double> p(model.num_states * model.num_states);
    model.computeTransMatrix(t, p.data());
    return p;
}

// A failing ASSERT leaves only this helper, not the calling test, so the test goes on to its next
// step and the label has to say which model failed.
void checkTransitionMatrices(ModelSubst &model, const std::string &label) {
    const int n = model.num_states;
    std::vector<double> freq(n);
    model.getStateFrequency(freq.data());
    std::vector<double> identity = matrixAt(model, 0.0);
    // Steps of n + 1 hit the diagonal: for n = 4 these are entries 0, 5, 10 and 15.
    for (int k = 0; k < n * n; k++)
        ASSERT_NEAR(identity[k], k % (n + 1) == 0 ? 1.0 : 0.0, 1e-12) << label << " P(0) entry " << k;
    // The shortest time stays well above the step h used below, so t - h is still positive (0.02 -
    // 0.0001 = 0.0199).
    for (double t : {0.02, 0.3, 1.7}) {
        std::vector<double> p = matrixAt(model, t);
        for (int i = 0; i < n; i++) {
            // The two sums run in different directions: row adds up row i, while flow adds up
            // column i weighted by the frequency of the starting state j.
            double row = 0.0, flow = 0.0;
            for (int j = 0; j < n; j++) {
                row += p[i * n + j];
                flow += freq[j] * p[j * n + i];
            }
            ASSERT_NEAR(row, 1.0, 1e-11) << label << " t " << t << " row " << i;
            ASSERT_NEAR(flow, freq[i], 1e-11) << label << " t " << t << " pi P, state " << i;
        }
        // Chapman-Kolmogorov.
        const double s = 0.45;
        std::vector<double> ps = matrixAt(model, s), pst = matrixAt(model, s + t);
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                double product = 0.0;
                for (int k = 0; k < n; k++)
                    product += ps[i * n + k] * p[k * n + j];
                ASSERT_NEAR(product, pst[i * n + j], 1e-11) << label << " P(s)P(t), t " << t;
            }
        // Derivatives against central differences.
        std::vector<double> q(n * n), d1(n * n), d2(n * n);
        model.computeTransDerv(t, q.data(), d1.data(), d2.data());
        // The second difference divides by h * h = 1e-8, which magnifies rounding errors of 1e-16
        // to about 1e-8. A much smaller step would drown the result in rounding, a much larger one
        // in truncation error.
        const double h = 1e-4;
        std::vector<double> plus = matrixAt(model, t + h), minus = matrixAt(model, t - h);
        // The largest entry of each derivative sets its tolerance, so fast and slow models are
        // held to the same relative accuracy.
        double scale1 = 0.0, scale2 = 0.0;
        for (int k = 0; k < n * n; k++)
            scale1 = std::max(scale1, std::fabs(d1[k])), scale2 = std::max(scale2, std::fabs(d2[k]));
        for (int k = 0; k < n * n; k++) {
            // Here q is the transition matrix returned along with the derivatives, not the rate
            // matrix.
            ASSERT_NEAR(q[k], p[k], 1e-13) << label;
            ASSERT_NEAR(d1[k], (plus[k] - minus[k]) / (2 * h), 1e-6 * scale1) << label << " dP, t " << t;
            ASSERT_NEAR(d2[k], (plus[k] - 2 * p[k] + minus[k]) / (h * h), 1e-5 * scale2) << label << " d2P, t " << t;
            double e1, e2;
            // The single-entry call must agree with the whole matrix. For n = 4, k = 6 is row 1,
            // column 2.
            ASSERT_NEAR(model.computeTrans(t, k / n, k % n, e1, e2), p[k], 1e-12) << label;
            ASSERT_NEAR(e1, d1[k], 1e-12 * std::max(1.0, scale1)) << label;
        }
    }
}

void checkDecomposition(ModelSubst &model, const std::string &label) {
    const int n = model.num_states;
    ModelMarkov *markov = dynamic_cast<ModelMarkov *>(&model);
    if (!markov)
        return; // the closed-form base model keeps no decomposition
    std::vector<double> q(n * n);
    markov->getQMatrix(q.data());
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            double value;
            if (markov->isReversible()) {
                value = 0.0;
                for (int k = 0; k < n; k++)
                    value += markov->eigenvectors[i * n + k] * markov->eigenvalues[k] *
                             markov->inv_eigenvectors[k * n + j];
            } else {
                // The complex arrays are laid out the other way round from the real ones:
                // eigenvector k fills row k, and its inverse counterpart fills column k.
                std::complex<double> sum = 0.0;
                for (int k = 0; k < n; k++)
                    sum += markov->complex_eigenvectors[k * n + i] * markov->complex_eigenvalues[k] *
                           markov->complex_inv_eigenvectors[j * n + k];
                // Q is real, so complex eigenvalues come in conjugate pairs whose imaginary parts
                // cancel in the sum.
                value = sum.real();
                ASSERT_NEAR(sum.imag(), 0.0, 1e-10) << label;
            }
            ASSERT_NEAR(value, q[i * n + j], 1e-10) << label << " Q entry " << i << "," << j;
        }
}

TEST_F(AllModelsTest, TransitionMatricesAndDecompositionsOfEveryModel) {
    for (int method : {1, 2}) {
        for (const ModelCase &c : allModels()) {
            std::string label = c.label + " (decomposition " + std::to_string(method) + ")";
            SCOPED_TRACE(label);
            // Has to be set before create: for a model without free parameters randomise returns
            // early, and the decomposition checked is then the one made while building.
            Params::getInstance().matrix_exp_technique = method;
            TestData data(c.type, c.num_states);
            testing::internal::CaptureStdout(); // the overfitting warnings of the general models
            // Declared after data, so the model is destroyed first, while the tree it was given
            // still exists.
            std::unique_ptr<ModelSubst> model(c.create(data.tree.get(), block.get()));
            testing::internal::GetCapturedStdout();
            randomise(*model);
            checkTransitionMatrices(*model, label);
            // The non-reversible models decompose in complex form on the library path only.
            if (method == 1 || model->isReversible())
                checkDecomposition(*model, label);
        }
    }
}

TEST_F(AllModelsTest, CheckpointRestoresEveryModel) {
    for (const ModelCase &c : allModels()) {
        SCOPED_TRACE(c.label);
        TestData data(c.type, c.num_states);
        testing::internal::CaptureStdout();
        std::unique_ptr<ModelSubst> model(c.create(data.tree.get(), block.get()));
        // Only the first model is randomised. This one keeps its starting parameters until
        // restoreCheckpoint, so for a model with free parameters a match at the end has to come
        // from the checkpoint.
        std::unique_ptr<ModelSubst> restored(c.create(data.tree.get(), block.get()));
        testing::internal::GetCapturedStdout();
        randomise(*model);
        Checkpoint checkpoint;
        model->setCheckpoint(&checkpoint);
        model->saveCheckpoint();
        restored->setCheckpoint(&checkpoint);
        restored->restoreCheckpoint();
        std::vector<double> a = matrixAt(*model, 0.6), b = matrixAt(*restored, 0.6);
        for (size_t k = 0; k < a.size(); k++)
            ASSERT_NEAR(a[k], b[k], 1e-8) << c.label << " entry " << k;
        EXPECT_EQ(model->getNameParams(), restored->getNameParams()) << c.label;
    }
}

} // namespace
