// Mixture models: the component and frequency lists, weights and relative rates, the shared
// eigen storage, the likelihood of a real tree against a brute-force sum over inner states,
// names that parse back, checkpoints, the optimisers and the messages of bad lists.
#include "model/modelmixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model/rateheterogeneity.h"
#include "model_test_support.h"
#include "tree/phylotree.h"
#include "utils/checkpoint.h"
#include "utils/kernelconfig.h"
#include "utils/random.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tests/utils/regex_literal.h"

using namespace model_test;

namespace {

// Five leaves and three inner nodes, the outermost joining three branches. With four DNA states
// the brute-force sum therefore visits 4^3 = 64 assignments per pattern, which keeps it cheap
// enough to run for every model and kernel level.
const char FIVE_TAXA[] =
    "((Tarsius_syrichta:0.12,Lemur_catta:0.15):0.05,Homo_sapiens:0.08,(Pan:0.04,Gorilla:0.06):0.03);";

// Reads the whole file through its stream buffer. A file that cannot be opened gives an empty
// string here, so the failure shows up only later, when the text is used as a tree.
std::string file_text(const char *name) {
    std::ifstream in(phylotree_test::dataFile(name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Alignment *read_alignment(const char *name) { return phylotree_test::readAlignment(name); }

// The built-in definitions and one DNA frequency vector of our own.
ModelsBlock *models_block() {
    ModelsBlock *block = phylotree_test::modelsBlock();
    // The lookup keeps repeated calls from writing the entry again; bind_tree and several tests
    // call this function many times.
    if (!block->findModel("FA")) {
        NxsModel &fa = (*block)["FA"];
        fa.name = "FA";
        fa.definition = "0.1 0.2 0.3 0.4";
        fa.flag = NxsModel::FREQUENCY;
    }
    return block;
}

// A likelihood tree bound to the alignment and the model string at the run's kernel level.
std::unique_ptr<PhyloTree> bind_tree(Alignment *aln, const std::string &newick, const std::string &model_name) {
    // Called for its side effect alone: FA has to be in the block before the model string is
    // parsed, or strings such as FMIX{FA} would not resolve.
    models_block();
    return phylotree_test::bindNewickTree(aln, newick.c_str(), model_name.c_str(), Params::getInstance().lk_kernel);
}

double log_likelihood(PhyloTree &tree) {
    // The tests change weights, rates and frequencies between evaluations. Cached partial
    // likelihoods would still belong to the old values, so every evaluation starts from scratch.
    tree.clearAllPartialLH();
    return tree.computeLikelihood();
}

// Gives null when the tree's model is not a mixture, which is why several tests assert on the
// pointer before they use it.
ModelMixture *mixture_of(PhyloTree &tree) { return dynamic_cast<ModelMixture *>(tree.getModel()); }

// Sum over classes of weight times rate scale.
double weighted_mean_rate(ModelMixture &mix) {
    // For MIX{JC:2,HKY} the terms are 0.5 * 4/3 and 0.5 * 2/3, which add up to 1. The optimiser
    // tests use this sum to check that fitting keeps the mean rate at one.
    double mean = 0.0;
    for (int c = 0; c < mix.getNMixtures(); c++)
        mean += mix.prop[c] * mix.at(c)->total_subst_rate;
    return mean;
}

// ---- brute force ---------------------------------------------------------------------------

// Likelihood of one pattern on the tree for transition matrices P(t) and root frequencies,
// summed over every assignment of states to the inner nodes.
double pattern_likelihood_by_states(PhyloTree &tree, const Pattern &pattern, int nstates,
                                    const std::function<std::vector<double>(double)> &transition,
                                    const std::vector<double> &root_freq) {
    NodeVector inner;
    tree.getInternalNodes(inner);
    // Any inner node can serve as the root for a reversible model. Taking the first one gives it
    // index 0 in the state vector, and the root frequency lookup below relies on that.
    Node *root = inner[0];
    struct Edge {
        Node *parent, *child;
        std::vector<double> p;
    };
    std::vector<Edge> edges;
    // Walks away from the root and skips the neighbour it came from, so each branch is recorded
    // once, directed from parent to child. It is a std::function captured by reference because the
    // lambda calls itself.
    std::function<void(Node *, Node *)> collect = [&](Node *node, Node *dad) {
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad)
                continue;
            // The matrix is computed once per branch and reused for all state assignments. Rows
            // are the parent's state and columns the child's.
            edges.push_back({node, nei->node, transition(nei->length)});
            collect(nei->node, node);
        }
    };
    collect(root, nullptr);
    std::map<Node *, int> inner_index;
    for (size_t i = 0; i < inner.size(); i++)
        inner_index[inner[i]] = static_cast<int>(i);
    std::vector<int> state(inner.size(), 0);
    double total = 0.0;
    const int unknown = tree.aln->STATE_UNKNOWN;
    for (;;) {
        double product = root_freq[state[0]];
        for (const Edge &edge : edges) {
            const int from = state[inner_index[edge.parent]];
            if (edge.child->isLeaf()) {
                // A leaf's id is the position of its sequence in the pattern. Apart from the
                // unknown state, the code is used directly as a column, so it must be a plain
                // state below nstates.
                const int code = static_cast<int>(pattern[edge.child->id]);
                // An unknown character allows every state. The row of a transition matrix sums to
                // one, so the branch contributes a factor of 1 and can be left out.
                if (code == unknown)
                    continue;
                product *= edge.p[from * nstates + code];
            } else {
                product *= edge.p[from * nstates + state[inner_index[edge.child]]];
            }
        }
        total += product;
        // Counts through the assignments like an odometer with the first digit fastest. With four
        // states {3,3,1} becomes {0,0,2}: two digits wrap to zero and the third is raised. Once
        // the last digit wraps as well, k reaches the size and the sum is complete.
        size_t k = 0;
        while (k < state.size() && ++state[k] == nstates)
            state[k++] = 0;
        if (k == state.size())
            break;
    }
    return total;
}

// exp(Q_c r t) of class c from the class's own normalised rate matrix.
std::function<std::vector<double>(double)> class_transition(ModelSubst *component, double rate) {
    const int n = component->num_states;
    std::vector<double> q(n * n);
    // The matrix already contains the class's own rate scale, as the likelihood test verifies
    // separately. The rate argument is therefore just the rate of the heterogeneity category, and
    // passing the class scale too would count it twice.
    component->getQMatrix(q.data());
    // Everything is captured by value because the returned function outlives this call. Each use
    // then scales its own copy of the matrix, so branches do not affect one another.
    return [q, n, rate](double t) {
        std::vector<double> qt = q;
        for (double &x : qt)
            x *= rate * t;
        return expm(qt, n);
    };
}

// Fixture that gives each test a fresh alignment, default settings and the SSE2 kernel. Tests
// change global parameters and the kernel level freely, so both are put back before and after each
// one.
class MixtureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings are global to the process. They are reset before anything is built because
        // building a model reads them.
        resetSettings();
        verbose_mode = 0;
        phylotree_test::useKernelLevel(LK_SSE2);
        seedSharedStreamOnce(17);
        aln = read_alignment("mix_primates5.phy");
    }
    void TearDown() override {
        // A test may stop at a failed assertion while a wider kernel is active. Restoring the
        // level here keeps that from reaching the next test.
        set_kernel_config(LK_SSE2);
        resetSettings();
    }
    std::unique_ptr<PhyloTree> tree(const std::string &model) { return bind_tree(aln, FIVE_TAXA, model); }
    // The console and error output of building the model string's models.
    std::string buildOutput(std::string model) {
        // Builds the factory directly on a local tree instead of going through bind_tree, so that
        // the captured text covers model construction and not the reading of the tree.
        PhyloTree plain;
        std::stringstream in(FIVE_TAXA);
        bool rooted = false;
        plain.readTree(in, rooted);
        plain.setParams(&Params::getInstance());
        plain.setAlignment(aln);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ModelFactory factory(Params::getInstance(), model, &plain, models_block());
        // The model and the rate model are released by hand while the tree they were built on is
        // still alive, and before the captures are closed.
        delete factory.model;
        delete factory.site_rate;
        // Both captures have to be ended, even if one is empty, because a stream that is still
        // captured cannot be captured again. In the result the console text comes before the error
        // text.
        return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    }
    Alignment *aln;
};

// ---- reading the lists -----------------------------------------------------------------------

TEST_F(MixtureTest, ComponentListsGiveWeightsRatesAndNames) {
    {
        std::unique_ptr<PhyloTree> t = tree("MIX{JC,HKY}");
        ModelMixture *mix = mixture_of(*t);
        ASSERT_TRUE(mix);
        ASSERT_EQ(mix->getNMixtures(), 2);
        EXPECT_EQ(mix->prop[0], 0.5);
        EXPECT_EQ(mix->prop[1], 0.5);
        EXPECT_FALSE(mix->weights_fixed);
        EXPECT_EQ(mix->at(0)->total_subst_rate, 1.0);
        EXPECT_EQ(mix->at(1)->total_subst_rate, 1.0);
        EXPECT_EQ(mix->full_name, "MIX{JC,HKY}");
        // The short name stays empty because the mixture was written out as a list. A named
        // definition such as C20 reports its own name instead.
        EXPECT_EQ(mix->name, "");
        // HKY takes the list's uniform user-defined frequencies, which its bare name gives back
        EXPECT_EQ(mix->getName(), "MIX{JC,HKY}");
        // one weight variable besides HKY's kappa
        EXPECT_EQ(mix->getNDim(), 1 + mix->at(1)->getNDim());
        // With HKY's kappa and one weight there are two variables, so the limit is (2 + 1) * 100 =
        // 300 steps.
        EXPECT_EQ(mix->step_limit, (mix->getNDim() + 1) * 100);
    }
    {
        std::unique_ptr<PhyloTree> t = tree("MIX{JC:1:0.3,HKY:1:0.7}");
        ModelMixture *mix = mixture_of(*t);
        EXPECT_TRUE(mix->weights_fixed);
        EXPECT_DOUBLE_EQ(mix->prop[0], 0.3);
        EXPECT_DOUBLE_EQ(mix->prop[1], 0.7);
        // This setting overrides the rule that written weights are fixed. The weights become free,
        // yet they still start at the written values, as the check on 0.3 shows.
        Params::getInstance().optimize_mixmodel_weight = true;
        std::unique_ptr<PhyloTree> free_weights = tree("MIX{JC:1:0.3,HKY:1:0.7}");
        EXPECT_FALSE(mixture_of(*free_weights)->weights_fixed);
        EXPECT_DOUBLE_EQ(mixture_of(*free_weights)->prop[0], 0.3);
        Params::getInstance().optimize_mixmodel_weight = false;
    }
    {
        // T = 0.5 * 2 + 0.5 * 1: the scales become 4/3 and 2/3.
        std::unique_ptr<PhyloTree> t = tree("MIX{JC:2,HKY}");
        ModelMixture *mix = mixture_of(*t);
        EXPECT_NEAR(mix->at(0)->total_subst_rate, 4.0 / 3.0, 1e-15);
        EXPECT_NEAR(mix->at(1)->total_subst_rate, 2.0 / 3.0, 1e-15);
    }
    {
        // The commas inside GTR's braces belong to its rates and must not split the list, so this
        // is two classes and not six.
        std::unique_ptr<PhyloTree> t = tree("MIX{GTR{1,2,3,4,5},HKY}");
        EXPECT_EQ(mixture_of(*t)->getNMixtures(), 2);
        // A single class has nothing to share its weight with: the weight is 1 and fixed. One
        // class alone does not make the mixture a fused one either.
        std::unique_ptr<PhyloTree> one = tree("MIX{GTR}");
        EXPECT_TRUE(mixture_of(*one)->weights_fixed);
        EXPECT_EQ(mixture_of(*one)->prop[0], 1.0);
        EXPECT_FALSE(mixture_of(*one)->isFused());
    }
    {
        // The empirical item enters with (3) / 2 items: weights 1/3 and 2/3.
        std::unique_ptr<PhyloTree> t = tree("HKY+FMIX{empirical:1:1,FA:1:3}");
        ModelMixture *mix = mixture_of(*t);
        ASSERT_EQ(mix->getNMixtures(), 2);
        // The empirical item takes 3 / 2 = 1.5 in place of its written 1. Together with FA's 3 the
        // total is 4.5, so the weights are 1.5 / 4.5 and 3 / 4.5. Using the written numbers would
        // have given 1/4 and 3/4.
        EXPECT_NEAR(mix->prop[0], 1.0 / 3.0, 1e-15);
        EXPECT_NEAR(mix->prop[1], 2.0 / 3.0, 1e-15);
        EXPECT_EQ(mix->at(0)->name, "HKY+F");
        EXPECT_EQ(mix->at(1)->name, "HKY+FFA");
        EXPECT_EQ(mix->at(0)->getFreqType(), FREQ_EMPIRICAL);
        EXPECT_EQ(mix->at(1)->getFreqType(), FREQ_USER_DEFINED);
        EXPECT_NEAR(mix->at(1)->state_freq[3], 0.4, 1e-15);
        // +F after a frequency mixture adds an empirical item and frees the weights.
        std::unique_ptr<PhyloTree> with_f = tree("HKY+FMIX{FA}+F");
        EXPECT_EQ(mixture_of(*with_f)->getNMixtures(), 2);
        EXPECT_FALSE(mixture_of(*with_f)->weights_fixed);
        // The item added by the trailing +FO goes in front of the listed ones, so class 0 is the
        // estimated vector and FA moves to class 1.
        std::unique_ptr<PhyloTree> with_fo = tree("HKY+FMIX{FA:1:2}+FO");
        EXPECT_EQ(mixture_of(*with_fo)->at(0)->getFreqType(), FREQ_ESTIMATE);
    }
    {
        // Braces after +FO inside a class are its own frequencies.
        std::unique_ptr<PhyloTree> t = tree("MIX{HKY+FO{0.1,0.2,0.3,0.4},JC}");
        ModelMixture *mix = mixture_of(*t);
        EXPECT_EQ(mix->at(0)->getFreqType(), FREQ_USER_DEFINED);
        EXPECT_DOUBLE_EQ(mix->at(0)->state_freq[1], 0.2);
    }
    {
        // The weighted sum of the class frequencies.
        std::unique_ptr<PhyloTree> t = tree("MIX{HKY+F{0.1,0.2,0.3,0.4}:1:0.3,JC:1:0.7}");
        std::vector<double> f(4);
        // The index -1 asks for the whole mixture rather than one class. For the first state the
        // sum is 0.3 * 0.1 + 0.7 * 0.25 = 0.205.
        t->getModel()->getStateFrequency(f.data(), -1);
        const double first[4] = {0.1, 0.2, 0.3, 0.4};
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(f[i], 0.3 * first[i] + 0.7 * 0.25, 1e-15);
    }
    {
        // A small weight of a frequency item warns; the same weight on a class does not.
        EXPECT_NE(buildOutput("JC+FMIX{FA:1:0.0005,empirical}")
                      .find("Your input class weight 0.0005 is very small and may cause numerical issues"),
                  std::string::npos);
        // JC's weight here is as small as FA's above, but it stands in a class list and not in a
        // frequency list, so the text must be absent.
        const std::string said = buildOutput("MIX{JC:1:0.0005,HKY}");
        EXPECT_EQ(said.find("very small"), std::string::npos);
    }
}

TEST_F(MixtureTest, NamedDefinitionsKeepTheirName) {
    Alignment *protein = read_alignment("puzzle_globin.phy");
    const std::string globin = file_text("globin.tre");
    std::unique_ptr<PhyloTree> t = bind_tree(protein, globin, "C20");
    ModelMixture *mix = mixture_of(*t);
    ASSERT_TRUE(mix);
    EXPECT_EQ(mix->getName(), "C20");
    EXPECT_EQ(mix->getNMixtures(), 20);
    // Component names combine the base model with the frequency vector's name. The vectors are
    // numbered from 1 in the definition and the classes from 0, so class 4 carries pi5.
    EXPECT_EQ(mix->at(4)->name, "POISSON+FC20pi5");
    std::unique_ptr<PhyloTree> lg4m = bind_tree(protein, globin, "LG4M");
    EXPECT_EQ(mixture_of(*lg4m)->getName(), "LG4M");
    // In LG4M each class is tied to one rate category instead of being crossed with all of them.
    // The mixture and the factory both carry this as a flag, and the two must agree.
    EXPECT_TRUE(mixture_of(*lg4m)->isFused());
    EXPECT_TRUE(lg4m->getModelFactory()->fused_mixture);
}

// A model string that must end the program, with a piece of the text it has to print on the error
// stream.
struct FatalCase {
    const char *model;
    const char *message;
};

TEST_F(MixtureTest, BadListsEndWithTheirMessage) {
    const FatalCase cases[] = {
        {"MIX{JC:1:0}", "Mixture component weight is negative!"},
        {"MIX{JC:1:-1}", "Mixture component weight is negative!"},
        {"JC+FMIX{FA:1:0}", "Mixture component weight is negative!"},
        {"MIX{JC,,HKY}", "One model name in the mixture is empty."},
        {"MIX{,JC}", "One model name in the mixture is empty."},
        {"JC+FMIX{empirical,,FA}", "One frequency name in the mixture is empty."},
        {"JC+FMIX{empirical,empirical}", "Defining both empirical and optimize frequencies not allowed"},
        {"JC+FMIX{empirical,optimize}", "Defining both empirical and optimize frequencies not allowed"},
        {"JC+FMIX{NOSUCH}", "Frequency mixture name not found NOSUCH"},
        {"MIX{HKY+FNOSUCH}", "Frequency mixture name not found NOSUCH"},
        {"JC+FMIX{LG}", "Frequency mixture name does not corresponding to frequency model LG"},
        {"MIX{JC,UNREST}", "Model reversibility is not consistent"},
        {"JC+FMIX{}", "lists no frequency vector"},
    };
    for (const FatalCase &c : cases) {
        SCOPED_TRACE(c.model);
        // The statement runs in a child process, so the exit does not end the test run and changes
        // made there do not come back. The expected text is taken as a regular expression, so
        // messages with dots or plus signs go through literal first.
        EXPECT_EXIT(tree(c.model), ::testing::ExitedWithCode(2), literal(c.message));
    }
    // The line naming the class comes before the final message.
    EXPECT_EXIT(tree("MIX{JC,UNREST}"), ::testing::ExitedWithCode(2),
                "ERROR: Model UNREST has different reversible property");
    // A "+F{" without its "}" cannot come through the factory's brace check.
    std::unique_ptr<PhyloTree> t = tree("JC");
    EXPECT_EXIT(ModelMixture("MIX", "MIX", "HKY+F{0.25", models_block(), FREQ_UNKNOWN, "", t.get(), false),
                ::testing::ExitedWithCode(2), "The user defined frequency model is incorrect");
    // No ascertainment correction for mixtures.
    std::unique_ptr<PhyloTree> asc = tree("MIX{JC,HKY}");
    // The correction is switched on after the build, so the model string itself is accepted and
    // the refusal has to come from the optimiser.
    asc->getModelFactory()->asc_type = ASC_VARIANT;
    EXPECT_EXIT(asc->getModel()->optimizeParameters(0.1), ::testing::ExitedWithCode(2),
                literal("Mixture model +ASC is not supported yet. Contact author if needed."));
}

// ---- shared storage --------------------------------------------------------------------------

TEST_F(MixtureTest, EigenBlocksSitAtTheirOffsetsForEveryVectorWidth) {
    // A kernel level with the number of doubles in one of its vectors.
    struct Width {
        int level, width;
    };
    const Width widths[] = {{LK_SSE2, 2}, {LK_AVX, 4}, {LK_AVX512, 8}};
    Alignment *protein = read_alignment("puzzle_globin.phy");
    for (const Width &w : widths) {
        SCOPED_TRACE(w.width);
        // The level has to be set before the tree is bound, since the offsets checked below follow
        // from the vector width in force when the storage is laid out.
        set_kernel_config(w.level);
        for (Alignment *data : {aln, protein}) {
            const std::string model = data == aln ? "MIX{JC,HKY{2.5},GTR{1,2,3,4,5}}" : "MIX{LG,WAG,JTT}";
            std::unique_ptr<PhyloTree> t =
                bind_tree(data, data == aln ? std::string(FIVE_TAXA) : file_text("globin.tre"), model);
            ModelMixture *mix = mixture_of(*t);
            // Rounds the state count up to a whole number of vectors. Four states at width 8 give
            // (4 + 7) / 8 * 8 = 8, and twenty states give 27 / 8 * 8 = 24. At widths 2 and 4 both
            // counts are already multiples and stay as they are.
            const size_t n = data->num_states, g = (n + w.width - 1) / w.width * w.width;
            for (int c = 0; c < mix->getNMixtures(); c++) {
                // Classes hold pointers into the mixture's blocks rather than storage of their
                // own. Eigenvalues advance by g per class and the matrices by n * g, so a kernel
                // can reach any class from the start of the block.
                EXPECT_EQ(mix->at(c)->eigenvalues, mix->eigenvalues + c * g);
                EXPECT_EQ(mix->at(c)->eigenvectors, mix->eigenvectors + c * n * g);
                EXPECT_EQ(mix->at(c)->inv_eigenvectors, mix->inv_eigenvectors + c * n * g);
                EXPECT_EQ(mix->at(c)->inv_eigenvectors_transposed, mix->inv_eigenvectors_transposed + c * n * g);
                // A stand-alone model of the class decomposes to the same values.
                std::unique_ptr<ModelSubst> alone(createModel(mix->at(c)->name, models_block(),
                                                              mix->at(c)->getFreqType(), "", t.get()));
                if (ModelMarkov *markov = dynamic_cast<ModelMarkov *>(alone.get())) {
                    // The stand-alone model takes over the class's frequencies and rates before it
                    // is decomposed. Its own starting values could differ from those of the class,
                    // and the comparison would then mean nothing.
                    markov->setStateFrequency(mix->at(c)->state_freq);
                    markov->setRateMatrix(mix->at(c)->rates);
                    markov->decomposeRateMatrix();
                    for (size_t i = 0; i < n; i++)
                        EXPECT_NEAR(mix->eigenvalues[c * g + i], markov->eigenvalues[i], 1e-12);
                    for (size_t i = 0; i < n * n; i++)
                        EXPECT_NEAR(mix->inv_eigenvectors[c * n * g + i], markov->inv_eigenvectors[i], 1e-12);
                }
            }
        }
    }
    // Built at one width, read at another: the next decomposition lays the block out again.
    set_kernel_config(LK_SSE2);
    std::unique_ptr<PhyloTree> t = tree("MIX{JC,HKY{2.5},GTR{1,2,3,4,5}}");
    ModelMixture *mix = mixture_of(*t);
    set_kernel_config(LK_AVX512);
    mix->decomposeRateMatrix();
    // Four states are padded to 8 at this width, while the block was built with a stride of 4.
    // Class 2 therefore moves from offset 8 to 16 for the eigenvalues, and its matrices start at 2
    // * 4 * 8 = 64.
    EXPECT_EQ(mix->at(2)->eigenvalues, mix->eigenvalues + 2 * 8);
    EXPECT_EQ(mix->at(2)->eigenvectors, mix->eigenvectors + 2 * 4 * 8);
    set_kernel_config(LK_SSE2);
}

TEST_F(MixtureTest, ReplacingAClassMovesItsEigenSystemIntoTheBlock) {
    std::unique_ptr<PhyloTree> t = tree("MIX{JC,HKY{2.5}}");
    ModelMixture *mix = mixture_of(*t);
    const double before = log_likelihood(*t);
    EXPECT_FALSE(mix->isMixtureSameQ());
    ModelSubst *replacement = createModel("JC", models_block(), FREQ_EQUAL, "", t.get());
    // The mixture keeps the very pointer it is given, as the next check shows, and redirects its
    // eigen pointers into the shared block. The test does not delete the replacement itself.
    mix->setMixtureClass(1, replacement);
    EXPECT_EQ(mix->getMixtureClass(1), replacement);
    // At SSE2 the width is 2 and four states need no padding, so the second class starts at offset
    // 4.
    EXPECT_EQ(mix->at(1)->eigenvalues, mix->eigenvalues + 4);
    EXPECT_TRUE(mix->isMixtureSameQ());
    // The block must hold the decomposition of the new class before the likelihood is computed,
    // because the kernels read the eigen system from there.
    mix->decomposeRateMatrix();
    const double after = log_likelihood(*t);
    EXPECT_NE(before, after);
    std::unique_ptr<PhyloTree> reference = tree("MIX{JC,JC}");
    EXPECT_NEAR(after, log_likelihood(*reference), 1e-9);
    // Valid class indices here are 0 and 1, so 2 is the first one past the end and has to throw
    // instead of reading beyond the list.
    EXPECT_THROW(mix->getMixtureClass(2), std::out_of_range);
    EXPECT_THROW(mix->getDNAErrProb(5), std::out_of_range);
}

// ---- the likelihood of a real tree -----------------------------------------------------------

struct BruteCase {
    const char *model;
    int levels_checked;
};

// Compares the tree's likelihood with an independent sum that uses matrix exponentials and
// explicit inner states. Neither the eigen systems nor the partial likelihoods enter the expected
// value, so errors in them cannot cancel out.
TEST_F(MixtureTest, TreeLikelihoodIsTheWeightedSumOfClassLikelihoodsSiteBySite) {
    // The list covers weighted classes with different rates, classes crossed with rate categories,
    // a frequency mixture, and mixtures fused with gamma and with free rates.
    const char *models[] = {"MIX{JC:2:0.7,HKY{3}+F:1:0.3}", "MIX{JC,GTR{1,2,3,4,5}+FO}+G4{0.5}",
                            "HKY{2}+FMIX{empirical:1:1,FA:1:3}", "HKY{2}+F*G4{0.4}", "GTR{2,3,1,1,4}+F*R3"};
    std::vector<int> levels = {LK_X86, LK_SSE2};
    __builtin_cpu_init();
    // Running AVX or FMA instructions on a processor without them would kill the process, so this
    // level joins the list only when both are reported.
    if (__builtin_cpu_supports("avx") && __builtin_cpu_supports("fma"))
        levels.push_back(LK_AVX_FMA);
    for (const char *model : models) {
        for (int level : levels) {
            SCOPED_TRACE(std::string(model) + " level " + std::to_string(level));
            set_kernel_config(level);
            // The level is kept in two places: the kernel configuration, and the parameter that
            // bind_tree passes on. Both are set so that the tree is built and evaluated at the
            // same level.
            Params::getInstance().lk_kernel = level;
            std::unique_ptr<PhyloTree> t = tree(model);
            ModelMixture *mix = mixture_of(*t);
            ASSERT_TRUE(mix);
            RateHeterogeneity *rate = t->getRate();
            const bool fused = t->getModelFactory()->fused_mixture;
            const size_t npattern = aln->getNPattern();
            std::vector<double> pattern_lh(npattern + 16);
            t->clearAllPartialLH();
            const double total = t->computeLikelihood(pattern_lh.data());
            // class by class, each rate category (or the fused one) with its weight
            std::vector<double> expected(npattern, 0.0);
            const int nclass = mix->getNMixtures();
            std::vector<double> per_class(npattern * nclass, 0.0);
            for (int c = 0; c < nclass; c++) {
                ModelSubst *component = mix->getMixtureClass(c);
                std::vector<double> freq(4);
                component->getStateFrequency(freq.data());
                // the class's rate matrix runs at the class's rate scale
                std::vector<double> q(16);
                component->getQMatrix(q.data());
                // The mean substitution rate is minus the sum of frequency times diagonal entry,
                // and q[i * 5] is the diagonal of a 4 by 4 matrix. For JC at scale 1 each diagonal
                // entry is -1, so the sum is 4 * 0.25 * 1 = 1.
                double speed = 0.0;
                for (int i = 0; i < 4; i++)
                    speed -= freq[i] * q[i * 5];
                EXPECT_NEAR(speed, mix->at(c)->total_subst_rate, 1e-12);
                for (int k = 0; k < rate->getNRate(); k++) {
                    // In a fused mixture class c runs with category c alone. Four fused classes
                    // give 4 terms per pattern, while two classes crossed with four gamma
                    // categories give 2 * 4 = 8.
                    if (fused && k != c)
                        continue;
                    const double weight = mix->getMixtureWeight(c) * rate->getProp(k);
                    auto transition = class_transition(component, rate->getRate(k));
                    for (size_t ptn = 0; ptn < npattern; ptn++) {
                        const double lh = weight * pattern_likelihood_by_states(*t, aln->at(ptn), 4, transition, freq);
                        expected[ptn] += lh;
                        per_class[ptn * nclass + c] += lh;
                    }
                }
            }
            double sum = 0.0;
            for (size_t ptn = 0; ptn < npattern; ptn++) {
                EXPECT_NEAR(pattern_lh[ptn], std::log(expected[ptn]), 1e-9 * std::fabs(std::log(expected[ptn])))
                    << "pattern " << ptn;
                // Identical sites are stored as one pattern, so each logarithm counts as many
                // times as the pattern occurs in the alignment.
                sum += aln->at(ptn).frequency * std::log(expected[ptn]);
            }
            EXPECT_NEAR(total, sum, 1e-8 * std::fabs(sum));
            // The class likelihoods the EM starts from, with their weights.
            if (rate->getPInvar() == 0.0) {
                t->clearAllPartialLH();
                // Fills ptn_lh_cat with one row per pattern and one column per class, with the
                // rate categories already summed. The values are plain likelihoods that include
                // the class weights, whereas pattern_lh above holds logarithms.
                t->computePatternLhCat(WSL_MIXTURE);
                for (size_t ptn = 0; ptn < npattern; ptn++)
                    for (int c = 0; c < nclass; c++)
                        EXPECT_NEAR(t->ptn_lh_cat[ptn * nclass + c], per_class[ptn * nclass + c],
                                    1e-9 * per_class[ptn * nclass + c])
                            << "pattern " << ptn << " class " << c;
            }
        }
    }
}

// ---- names written back ----------------------------------------------------------------------

TEST_F(MixtureTest, FittedNamesParseBackToTheSameModelAndLikelihood) {
    // A model string, the data it applies to, and optional weights that move the mixture away from
    // its built state.
    struct Case {
        const char *model;
        bool protein;
        std::vector<double> weights; // set before the name is written (empty: as built)
    };
    const Case cases[] = {
        {"MIX{JC:2:0.7,HKY{3}+F:1:0.3}", false, {}},
        {"MIX{JC,HKY{2.5}+FQ,GTR{1,2,3,4,5}+FO}", false, {0.25, 0.35, 0.4}},
        {"HKY{2}+FMIX{empirical:1:1,FA:1:3}", false, {}},
        {"HKY{2}+FMIX{optimize,FA}", false, {0.6, 0.4}},
        {"HKY{2}+F*G4{0.4}", false, {}},
        {"HKY{2}+F*R4", false, {}},
        {"MIX{JC,HKY{2.5}+F}+I{0.1}+G4{0.7}", false, {0.45, 0.55}},
        {"C20", true, {}},
        {"LG4M", true, {}},
        {"LG4X", true, {}},
        {"EX2", true, {}},
    };
    Alignment *protein = read_alignment("puzzle_globin.phy");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        Alignment *data = c.protein ? protein : aln;
        const std::string newick = c.protein ? file_text("globin.tre") : FIVE_TAXA;
        std::unique_ptr<PhyloTree> t = bind_tree(data, newick, c.model);
        ModelMixture *mix = mixture_of(*t);
        for (size_t i = 0; i < c.weights.size(); i++)
            mix->setMixtureWeight(static_cast<int>(i), c.weights[i]);
        // Weights were changed behind the eigen storage, so it is brought up to date before the
        // name is written and the likelihood taken.
        mix->decomposeRateMatrix();
        const std::string name = t->getModelNameParams(true);
        const double lnl = log_likelihood(*t);
        std::unique_ptr<PhyloTree> again = bind_tree(data, newick, name);
        // Writing, parsing and writing again must give the same text. This catches a parameter
        // that is printed but not read back, even where the likelihood would hardly change.
        EXPECT_EQ(again->getModelNameParams(true), name);
        // The tolerance is wider than in the other tests because the parameters have passed
        // through printed text.
        EXPECT_NEAR(log_likelihood(*again), lnl, 1e-4);
        EXPECT_EQ(again->getModelFactory()->fused_mixture, t->getModelFactory()->fused_mixture);
    }
}

TEST_F(MixtureTest, NamesAndReportLines) {
    std::unique_ptr<PhyloTree> t = tree("MIX{JC,HKY{2.5}+FQ}");
    ModelMixture *mix = mixture_of(*t);
    mix->setMixtureWeight(0, 0.25);
    mix->setMixtureWeight(1, 0.75);
    // Each class is written as name, rate and weight. Both classes run at scale 1, so the middle
    // number is 1.
    EXPECT_EQ(mix->getNameParams(), "MIX{" + mix->at(0)->getNameParams() + ":1:0.25," +
                                        mix->at(1)->getNameParams() + ":1:0.75}");
    std::ostringstream info;
    mix->writeInfo(info);
    EXPECT_NE(info.str().find("Mixture weights: 0.25 0.75\n"), std::string::npos);

    // A star instead of a plus turns a single model into a mixture with one class per rate
    // category. Its report leaves out the line of mixture weights, which the ordinary mixtures
    // here do print.
    std::unique_ptr<PhyloTree> fused = tree("JC*G3");
    EXPECT_TRUE(mixture_of(*fused)->isFused());
    std::ostringstream fused_info;
    fused->getModel()->writeInfo(fused_info);
    EXPECT_EQ(fused_info.str().find("Mixture weights:"), std::string::npos);
    EXPECT_NE(fused->getModelName().find("*G3"), std::string::npos);

    std::unique_ptr<PhyloTree> one = tree("MIX{JC}");
    std::ostringstream one_info;
    one->getModel()->writeInfo(one_info);
    EXPECT_NE(one_info.str().find("Mixture weights: 1\n"), std::string::npos);
}

// ---- checkpoints -----------------------------------------------------------------------------

TEST_F(MixtureTest, CheckpointsRestoreNameAndLikelihood) {
    for (const char *model : {"MIX{JC,HKY+FO,GTR+F}", "MIX{JC:1:0.3,HKY:1:0.7}", "HKY*G4"}) {
        SCOPED_TRACE(model);
        std::unique_ptr<PhyloTree> t = tree(model);
        ModelMixture *mix = mixture_of(*t);
        // Move away from the start: weights and class parameters.
        if (!mix->weights_fixed) {
            // The three values sum to one and suit the first model of the list, which has three
            // classes.
            mix->setMixtureWeight(0, 0.2);
            mix->setMixtureWeight(1, 0.3);
            mix->setMixtureWeight(2, 0.5);
        }
        // Parameter vectors are indexed from 1 and slot 0 is unused, hence the extra element. The
        // two calls are easy to mix up: setVariables writes the model's values into the vector,
        // and getVariables takes them from the vector into the model.
        std::vector<double> x(mix->getNDim() + 1);
        mix->setVariables(x.data());
        // Free weights occupy the last entries, one fewer than there are classes. The loop stops
        // before them: with three classes the last two entries keep the weights set above, and
        // only class parameters are scaled.
        for (int i = 1; i <= mix->getNDim() - (mix->weights_fixed ? 0 : mix->getNMixtures() - 1); i++)
            x[i] *= 1.3;
        mix->getVariables(x.data());
        mix->decomposeRateMatrix();
        const std::string name = t->getModelNameParams(true);
        const double lnl = log_likelihood(*t);

        Checkpoint ckp;
        mix->setCheckpoint(&ckp);
        mix->saveCheckpoint();
        // The number of classes is part of the key, so checkpoints of mixtures of different sizes
        // can stand side by side. Starting from a model with one class fewer depends on that.
        const std::string prefix = "ModelMixture" + std::to_string(mix->getNMixtures()) + "!";
        // Fixed weights already follow from the model string, so they are not stored; only free
        // ones get an entry.
        EXPECT_EQ(ckp.count(prefix + "prop"), mix->weights_fixed ? 0u : 1u);
        bool component_struct = false;
        for (auto &entry : ckp)
            component_struct = component_struct || entry.first.rfind(prefix + "Component1!", 0) == 0;
        EXPECT_EQ(component_struct, mix->at(0)->getNDim() > 0 || ckp.size() > 1);

        // A second tree from the same string begins at the default start, so a matching name and
        // likelihood can only come from the checkpoint.
        std::unique_ptr<PhyloTree> fresh = tree(model);
        ModelMixture *restored = mixture_of(*fresh);
        restored->setCheckpoint(&ckp);
        restored->restoreCheckpoint();
        EXPECT_EQ(fresh->getModelNameParams(true), name);
        EXPECT_NEAR(log_likelihood(*fresh), lnl, 1e-6);
    }
}

TEST_F(MixtureTest, StartFromTheBestModelWithOneClassFewer) {
    std::unique_ptr<PhyloTree> t = tree("MIX{JC,JC,JC}");
    ModelMixture *mix = mixture_of(*t);
    Checkpoint ckp;
    // The entry imitates a finished run with two classes, stored under the name where a mixture of
    // three looks for its predecessor.
    ckp.put("BestOfTheKClass!ModelMixture2!prop", std::string("0.4, 0.6"));
    mix->setCheckpoint(&ckp);
    // The new class receives the given weight and the old ones share the rest in proportion: 0.4 *
    // 0.9 = 0.36, 0.6 * 0.9 = 0.54 and 0.1 for the third.
    mix->initFromClassMinusOne(0.1);
    EXPECT_NEAR(mix->prop[0], 0.36, 1e-15);
    EXPECT_NEAR(mix->prop[1], 0.54, 1e-15);
    EXPECT_NEAR(mix->prop[2], 0.1, 1e-15);

    std::unique_ptr<PhyloTree> one = tree("MIX{JC}");
    mixture_of(*one)->setCheckpoint(&ckp);
    // With one class there is no smaller mixture to start from, so the call leaves the weight at
    // 1.
    mixture_of(*one)->initFromClassMinusOne(0.1);
    EXPECT_EQ(mixture_of(*one)->prop[0], 1.0);
}

// ---- optimisation ----------------------------------------------------------------------------

TEST_F(MixtureTest, OptimisersNeverEndBelowTheirStartAndKeepTheMeanRate) {
    struct Case {
        const char *model;
        const char *algorithm;
        bool linked;
    };
    const Case cases[] = {
        {"MIX{JC:2,HKY+F}", "BFGS", false},
        {"MIX{JC:2,HKY+F}", "EM", false},
        {"MIX{HKY+FO,GTR+FO}", "EM", false},
        {"MIX{HKY+F,JC:3}+I+G4", "EM", false},
        {"HKY+F*G4", "BFGS", false},
        {"MIX{GTR+FO,GTR+FO}", "EM", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.algorithm);
        // The algorithm and the linking are read from the global parameters, so they are set for
        // each case before its tree is built.
        Params::getInstance().optimize_alg_qmix = c.algorithm;
        Params::getInstance().link_exchange_rates = c.linked;
        std::unique_ptr<PhyloTree> t = tree(c.model);
        ModelMixture *mix = mixture_of(*t);
        mix->setOptimizeSteps(5);
        const double start = log_likelihood(*t);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const double score = mix->optimizeParameters(0.01);
        const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
        // The likelihood is computed afresh after the fit. This shows that the returned score
        // belongs to the parameters left in the model, and not to an earlier step of the search.
        const double now = log_likelihood(*t);
        EXPECT_GT(now, start + 1e-3);
        EXPECT_NEAR(score, now, 1e-6);
        if (!mix->isFused()) {
            EXPECT_NEAR(weighted_mean_rate(*mix), 1.0, 1e-6);
        }
        double sum = 0.0;
        for (int k = 0; k < mix->getNMixtures(); k++)
            sum += mix->prop[k];
        if (!mix->isFused()) {
            EXPECT_NEAR(sum, 1.0, 1e-9);
        }
        if (c.linked) {
            // Classes may differ by a common factor in their rates, so each rate is compared
            // relative to the last of the six. Linked classes must agree in these ratios.
            for (int i = 0; i < 6; i++)
                EXPECT_NEAR(mix->at(0)->rates[i] / mix->at(0)->rates[5], mix->at(1)->rates[i] / mix->at(1)->rates[5],
                            1e-9);
        }
    }
    Params::getInstance().optimize_alg_qmix = "BFGS";
    Params::getInstance().link_exchange_rates = false;
}

TEST_F(MixtureTest, FixedMixturesHaveNothingToOptimise) {
    std::unique_ptr<PhyloTree> t = tree("MIX{JC:1:0.3,JC:2:0.7}");
    ModelMixture *mix = mixture_of(*t);
    EXPECT_EQ(mix->getNDim(), 0);
    const double before = log_likelihood(*t);
    // With no free parameter the optimiser returns 0.0, which is not a log-likelihood. A caller
    // has to check the number of dimensions before it treats the result as a score.
    EXPECT_EQ(mix->optimizeParameters(0.01), 0.0);
    EXPECT_EQ(log_likelihood(*t), before);
    EXPECT_FALSE(mix->isUnstableParameters());
}

TEST_F(MixtureTest, WeightOnlyEmClimbs) {
    std::unique_ptr<PhyloTree> t = tree("MIX{JC,HKY{4}+F}");
    ModelMixture *mix = mixture_of(*t);
    // A lopsided start leaves the EM room to climb. Only the weights are fitted here, while kappa
    // and the frequencies stay as they were built.
    mix->setMixtureWeight(0, 0.9);
    mix->setMixtureWeight(1, 0.1);
    const double start = log_likelihood(*t);
    const double score = mix->optimizeWeights();
    EXPECT_GT(score, start);
    EXPECT_NEAR(mix->prop[0] + mix->prop[1], 1.0, 1e-9);
    EXPECT_NEAR(score, log_likelihood(*t), 1e-9);
}

TEST_F(MixtureTest, InitialFrequenciesFromSiteBlocks) {
    // 120 sites, three estimated classes: blocks of 40 sites.
    Params::getInstance().init_nucl_freq = 2;
    std::unique_ptr<PhyloTree> t = tree("MIX{HKY+FO,HKY+FO,HKY+FO}");
    ModelMixture *mix = mixture_of(*t);
    for (int c = 0; c < 3; c++) {
        std::vector<double> count(4, 0.0);
        // Class c owns the sites from 40 * c up to 40 * (c + 1) - 1, so class 1 covers 40 to 79.
        // Each site leads through its pattern to the states of all sequences.
        for (int site = 40 * c; site < 40 * (c + 1); site++)
            for (int s = 0; s < aln->getNSeq(); s++)
                count[aln->at(aln->site_to_pattern[site])[s]] += 1.0;
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(mix->at(c)->state_freq[i] / (mix->at(c)->state_freq[0] + mix->at(c)->state_freq[1] +
                                                     mix->at(c)->state_freq[2] + mix->at(c)->state_freq[3]),
                        count[i] / (40.0 * aln->getNSeq()), 1e-12);
    }
    Params::getInstance().init_nucl_freq = 0;
}


TEST_F(MixtureTest, RandomSiteClassesShareTheCountsOfTheAlignment) {
    // Every class counts the states of its own random share of the sites.
    Params::getInstance().init_nucl_freq = 1;
    std::unique_ptr<PhyloTree> t = tree("MIX{HKY+FO,HKY+FO,HKY+FO}");
    ModelMixture *mix = mixture_of(*t);
    for (int c = 0; c < 3; c++) {
        double sum = 0.0;
        for (int i = 0; i < 4; i++)
            sum += mix->at(c)->state_freq[i];
        EXPECT_NEAR(sum, 1.0, 1e-12);
    }
    Params::getInstance().init_nucl_freq = 0;
    // the same draws give the same start
    finish_random();
    init_random(23);
    Params::getInstance().init_nucl_freq = 1;
    std::unique_ptr<PhyloTree> first = tree("MIX{HKY+FO,HKY+FO}");
    finish_random();
    init_random(23);
    std::unique_ptr<PhyloTree> second = tree("MIX{HKY+FO,HKY+FO}");
    Params::getInstance().init_nucl_freq = 0;
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(mixture_of(*first)->at(1)->state_freq[i], mixture_of(*second)->at(1)->state_freq[i]);
    // Without this check the comparison above would also pass if every class simply received the
    // same frequencies. The two classes have to differ in at least one state.
    bool differs = false;
    for (int i = 0; i < 4; i++)
        differs = differs || mixture_of(*first)->at(0)->state_freq[i] != mixture_of(*first)->at(1)->state_freq[i];
    EXPECT_TRUE(differs);
}

TEST_F(MixtureTest, CountsCachesAndMemory) {
    // Empirical frequencies of the data count once among the classes.
    std::unique_ptr<PhyloTree> t = tree("MIX{HKY+F,GTR+F,JC+FO}");
    ModelMixture *mix = mixture_of(*t);
    // Four frequencies have 4 - 1 = 3 degrees of freedom. HKY+F and GTR+F use the same empirical
    // vector, so the result is 3 and not 6, and the +FO class adds nothing to this count.
    EXPECT_EQ(mix->getNDimFreq(), 3);
    // The mixture's own share is (48 + 4) * 8 = 416 bytes, and the loop adds what each class
    // reports for itself.
    uint64_t memory = (3 * 16 + 4) * 8;
    for (int c = 0; c < 3; c++)
        memory += mix->at(c)->getMemoryRequired();
    EXPECT_EQ(mix->getMemoryRequired(), memory);
    EXPECT_FALSE(mix->containDNAerror());

    std::unique_ptr<PhyloTree> with_error = tree("MIX{JC,HKY+E{0.02}}");
    ModelMixture *error_mix = mixture_of(*with_error);
    EXPECT_TRUE(error_mix->containDNAerror());
    EXPECT_DOUBLE_EQ(error_mix->getDNAErrProb(1), 0.02);
    // A class without an error model reports zero, so the caller need not ask first which classes
    // have one.
    EXPECT_EQ(error_mix->getDNAErrProb(0), 0.0);

    std::unique_ptr<PhyloTree> same = tree("MIX{HKY+F,HKY+FO}");
    EXPECT_TRUE(mixture_of(*same)->isMixtureSameQ());

    // Two classes from the best single model: the first class restores it, the new one enters.
    Checkpoint ckp;
    std::unique_ptr<PhyloTree> single = tree("HKY+FO");
    std::vector<double> x(single->getModel()->getNDim() + 1);
    single->getModel()->setVariables(x.data());
    // Moves the first variable away from its start. Otherwise a class that was never restored
    // could look the same as one that was.
    x[1] = 3.5;
    single->getModel()->getVariables(x.data());
    single->getModel()->setCheckpoint(&ckp);
    // Entries saved between start and end of the struct get its name as a prefix, which is where
    // initFromClassMinusOne searches. The struct has to be closed before the checkpoint is handed
    // to the larger mixture.
    ckp.startStruct("BestOfTheKClass");
    single->getModel()->saveCheckpoint();
    ckp.endStruct();
    std::unique_ptr<PhyloTree> two = tree("MIX{HKY+FO,HKY+FO}");
    ModelMixture *grown = mixture_of(*two);
    grown->setCheckpoint(&ckp);
    grown->initFromClassMinusOne(0.25);
    EXPECT_DOUBLE_EQ(grown->prop[0], 0.75);
    EXPECT_DOUBLE_EQ(grown->prop[1], 0.25);
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(grown->at(0)->state_freq[i], single->getModel()->state_freq[i], 1e-9);
        // The added class does not copy the restored one. It begins with equal frequencies, so the
        // two classes differ from the start and the fit can pull them apart.
        EXPECT_EQ(grown->at(1)->state_freq[i], 0.25);
    }
    EXPECT_EQ(grown->at(0)->getNameParams(), single->getModel()->getNameParams());

    // A weight near zero warns once.
    grown->setMixtureWeight(0, 1.0 - 5e-5);
    grown->setMixtureWeight(1, 5e-5);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The second call repeats the first on unchanged weights to show that the warning is given
    // once. Both return false, so a tiny weight is reported without being treated as unstable.
    EXPECT_FALSE(grown->isUnstableParameters());
    EXPECT_FALSE(grown->isUnstableParameters());
    const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    const std::string warning = "The mixture model might be overfitting because some mixture weights are estimated "
                                "close to zero";
    ASSERT_NE(said.find(warning), std::string::npos);
    // The search resumes one character after the first match, so finding nothing means the warning
    // was printed exactly once.
    EXPECT_EQ(said.find(warning, said.find(warning) + 1), std::string::npos);
}


// The factory's joint fit of branch lengths, mixture and rate parameters, and its checkpoint.
TEST_F(MixtureTest, FactoryFitAndCheckpointOfMixtures) {
    for (const char *model : {"MIX{JC:2,HKY+F}+G4", "HKY+F*G4", "HKY+FMIX{empirical,FA}+I"}) {
        SCOPED_TRACE(model);
        std::unique_ptr<PhyloTree> t = tree(model);
        const double start = log_likelihood(*t);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const double score = t->getModelFactory()->optimizeParameters(0, false, 0.1);
        const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
        EXPECT_GT(score, start);
        // The factory changes branch lengths as well as model parameters, and its score has to
        // agree with a fresh evaluation of the tree it leaves behind.
        EXPECT_NEAR(log_likelihood(*t), score, 1e-6);
        ModelMixture *mix = mixture_of(*t);
        if (!mix->isFused()) {
            EXPECT_NEAR(weighted_mean_rate(*mix), 1.0, 1e-6);
        }

        Checkpoint ckp;
        t->getModelFactory()->setCheckpoint(&ckp);
        t->getModelFactory()->saveCheckpoint();
        std::unique_ptr<PhyloTree> fresh = bind_tree(aln, FIVE_TAXA, model);
        // the fitted branch lengths
        DoubleVector lengths;
        t->saveBranchLengths(lengths);
        // The test copies the lengths across by hand and restores the model parameters from the
        // checkpoint afterwards. Equal likelihoods need both.
        fresh->restoreBranchLengths(lengths);
        fresh->getModelFactory()->setCheckpoint(&ckp);
        fresh->getModelFactory()->restoreCheckpoint();
        EXPECT_EQ(fresh->getModelNameParams(true), t->getModelNameParams(true));
        EXPECT_NEAR(log_likelihood(*fresh), score, 1e-6);
    }
}


TEST_F(MixtureTest, LinkedExchangeRatesAreOneBlockOfTheVector) {
    Alignment *protein = read_alignment("puzzle_globin.phy");
    const std::string globin = file_text("globin.tre");
    std::unique_ptr<PhyloTree> t = bind_tree(protein, globin, "MIX{GTR20+FO,GTR20+FO}");
    ModelMixture *mix = mixture_of(*t);
    // Twenty states have 20 * 19 / 2 = 190 exchange rates, one of which is the reference, leaving
    // 189. The frequencies lose one to their sum, leaving 19.
    const int rates = 189, freqs = 19;
    EXPECT_EQ(mix->getNDim(), 2 * (rates + freqs) + 1);
    Params::getInstance().link_exchange_rates = true;
    const int ndim = mix->getNDim();
    // Linking takes effect at once, without rebuilding the mixture. The count drops from 2 * 208 +
    // 1 = 417 to 189 + 38 + 1 = 228, because the rates are counted once and the frequencies still
    // once per class.
    EXPECT_EQ(ndim, rates + 2 * freqs + 1);
    std::vector<double> lower(ndim + 1), upper(ndim + 1), x(ndim + 1);
    // setBounds needs a plain array of bool, which std::vector<bool> cannot provide. The empty
    // parentheses start every flag at false.
    std::unique_ptr<bool[]> check(new bool[ndim + 1]());
    mix->setBounds(lower.data(), upper.data(), check.get());
    for (int i = 1; i <= rates; i++) {
        EXPECT_EQ(upper[i], 100.0);
        EXPECT_TRUE(check[i]);
    }
    // The last entry is the one free weight. Its range reaches far above 1, so this variable is
    // not itself a proportion.
    EXPECT_EQ(lower[ndim], 0.001);
    EXPECT_EQ(upper[ndim], 1000.0);
    EXPECT_FALSE(check[ndim]);
    // The shared block reaches every class.
    mix->setVariables(x.data());
    x[1] = 7.5;
    x[rates] = 0.25;
    EXPECT_TRUE(mix->getVariables(x.data()));
    EXPECT_EQ(mix->at(0)->rates[0], 7.5);
    EXPECT_EQ(mix->at(1)->rates[0], 7.5);
    // Slots count from 1 and rates from 0, so x[189] arrives in rates[188], in the second class
    // just as in the first.
    EXPECT_EQ(mix->at(1)->rates[rates - 1], 0.25);
    // This flag narrows the variables to the shared rate block, without frequencies and weights,
    // so the rates can be handled on their own.
    mix->linked_rates_only = true;
    EXPECT_EQ(mix->getNDim(), rates);
    mix->linked_rates_only = false;
    Params::getInstance().link_exchange_rates = false;
}

} // namespace
