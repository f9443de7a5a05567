// Ancestral states: the joint reconstruction against the best of every assignment of inner
// states enumerated here (ambiguity codes and unknowns at the leaves), and the marginal calling
// rule on per-state buffers formed here by summing over the other inner states.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>

#include "tests/model/model_test_support.h"
#include "tests/tree/phylotree_fixtures.h"
#include "utils/alignedalloc.h"

using namespace phylotree_test;

namespace {

class PhyloTreeAncestralTest : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }
};

const int UNKNOWN = 18;
const int CODE_R = 8; // A or G

// Five DNA sequences on a fixed tree, HKY with unequal frequencies (and optional rate model).
struct SmallCase {
    SmallCase(const std::vector<std::vector<int>> &columns, const char *model_name) {
        aln = model_test::makeAlignment(PML::SEQ_DNA, 4, columns);
        tree = bindNewickTree(aln.get(), "((seq0:0.1,seq1:0.25):0.05,seq2:0.12,(seq3:0.3,seq4:0.15):0.07);",
                              model_name);
        tree->getInternalNodes(inner);
    }
    // P(t) of class 0
    std::vector<double> trans(double t) {
        std::vector<double> p(16);
        tree->getModel()->computeTransMatrix(t, p.data());
        return p;
    }
    std::vector<double> freq() {
        std::vector<double> f(4);
        tree->getModel()->getStateFrequency(f.data());
        return f;
    }
    // States a leaf code allows.
    static std::vector<int> allowed(int code) {
        if (code < 4)
            return {code};
        if (code == CODE_R)
            return {0, 2};
        if (code == UNKNOWN)
            return {0, 1, 2, 3};
        std::vector<int> states;
        for (int s = 0; s < 4; s++)
            if ((code - 3) & (1 << s))
                states.push_back(s);
        return states;
    }
    // The joint likelihood of one assignment of inner states (by node id) at one pattern, in
    // probability space, with branch lengths scaled by rate; the root leaf hangs on the node
    // next to it like any other leaf.
    double joint(size_t ptn, const std::map<int, int> &state, double rate) {
        Node *top = tree->root->neighbors[0]->node;
        double value = freq()[state.at(top->id)];
        std::function<void(Node *, Node *)> walk = [&](Node *node, Node *dad) {
            for (Neighbor *nei : node->neighbors) {
                if (nei->node == dad)
                    continue;
                std::vector<double> p = trans(nei->length * rate);
                int x = state.at(node->id);
                if (nei->node->isLeaf()) {
                    double sum = 0.0;
                    int id = nei->node->id; // the root leaf of a rooted tree has no sequence
                    for (int y : allowed(id < aln->getNSeq() ? static_cast<int>(aln->at(ptn)[id]) : UNKNOWN))
                        sum += p[x * 4 + y];
                    value *= sum;
                } else {
                    value *= p[x * 4 + state.at(nei->node->id)];
                    walk(nei->node, node);
                }
            }
        };
        walk(top, nullptr);
        return value;
    }
    // Every assignment of inner states.
    void forEachAssignment(const std::function<void(const std::map<int, int> &)> &visit) {
        size_t total = 1;
        for (size_t i = 0; i < inner.size(); i++)
            total *= 4;
        for (size_t code = 0; code < total; code++) {
            std::map<int, int> state;
            size_t rest = code;
            for (Node *node : inner) {
                state[node->id] = static_cast<int>(rest % 4);
                rest /= 4;
            }
            visit(state);
        }
    }
    std::unique_ptr<Alignment> aln;
    std::unique_ptr<PhyloTree> tree;
    NodeVector inner;
};

std::vector<std::vector<int>> random_columns(int count, unsigned seed) {
    std::mt19937 rng(seed);
    const int codes[] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 2, CODE_R, UNKNOWN, 5, 17};
    std::vector<std::vector<int>> columns;
    for (int c = 0; c < count; c++) {
        std::vector<int> column(5);
        for (int &v : column)
            v = codes[rng() % 14];
        columns.push_back(column);
    }
    columns.push_back({CODE_R, 0, 2, CODE_R, 0}); // R at leaves among A and G
    columns.push_back({UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN});
    return columns;
}

TEST_F(PhyloTreeAncestralTest, JointStatesAreTheBestAssignment) {
    for (bool rooted : {false, true}) {
        SCOPED_TRACE(rooted ? "rooted" : "unrooted");
        SmallCase c(random_columns(40, 7), "HKY{2}+F{0.1,0.2,0.3,0.4}");
        PhyloTree &tree = *c.tree;
        if (rooted) {
            tree.convertToRooted();
            tree.deleteAllPartialLh();
            tree.lh_slot_count = 0;
            tree.initializeAllPartialLh();
            c.inner.clear();
            tree.getInternalNodes(c.inner);
        }
        ASSERT_TRUE(tree.root->isLeaf());
        ASSERT_EQ(c.inner.size(), rooted ? 4u : 3u);
        for (Node *node : c.inner)
            ASSERT_TRUE(node->id >= tree.leafNum && node->id < tree.nodeNum);
        size_t nptn = c.aln->getNPattern();
        std::vector<int> result(c.inner.size() * nptn, -1);
        tree.computeJointAncestralSequences(result.data());
        int unique_checked = 0;
        for (size_t ptn = 0; ptn < nptn; ptn++) {
            std::map<int, int> found;
            for (Node *node : c.inner)
                found[node->id] = result[(node->id - tree.leafNum) * nptn + ptn];
            double best = -1.0, second = -1.0;
            std::map<int, int> best_state;
            c.forEachAssignment([&](const std::map<int, int> &state) {
                double v = c.joint(ptn, state, 1.0);
                if (v > best) {
                    second = best;
                    best = v;
                    best_state = state;
                } else if (v > second) {
                    second = v;
                }
            });
            EXPECT_NEAR(std::log(c.joint(ptn, found, 1.0)), std::log(best), 1e-12) << ptn;
            if (best - second > 1e-9 * best) {
                EXPECT_EQ(found, best_state) << ptn;
                unique_checked++;
            }
        }
        EXPECT_GT(unique_checked, 20);
        // every partial likelihood is to be recomputed: the tree still scores as before
        if (!rooted) {
            EXPECT_NEAR(tree.computeLikelihood(), PlainPruning(tree).logl(), 1e-9);
        }
    }
}

// The per-state buffer of the branch into node: per category c and node state x, the
// likelihood of the data with the node in x, weighted by the category, laid out in blocks of V.
std::vector<double> brute_force_buffer(SmallCase &c, Node *node) {
    PhyloTree &tree = *c.tree;
    RateHeterogeneity *rate = tree.getRate();
    size_t ncat = tree.getNumLikelihoodClasses();
    size_t V = tree.vector_size, nptn = c.aln->getNPattern();
    std::vector<double> buffer(get_safe_upper_limit(nptn) * ncat * 4, 0.0);
    for (size_t ptn = 0; ptn < nptn; ptn++)
        for (size_t cat = 0; cat < ncat; cat++)
            c.forEachAssignment([&](const std::map<int, int> &state) {
                int x = state.at(node->id);
                buffer[(ptn / V) * V * ncat * 4 + (cat * 4 + x) * V + ptn % V] +=
                    rate->getProp(cat) * c.joint(ptn, state, rate->getRate(cat));
            });
    return buffer;
}

TEST_F(PhyloTreeAncestralTest, MarginalPosteriorsSumToOneAndFollowTheCallingRule) {
    for (double min_prob : {0.0, 0.95}) {
        Params::getInstance().min_ancestral_prob = min_prob;
        SmallCase c(random_columns(25, 3), "HKY{2}+F{0.1,0.2,0.3,0.4}+G2{0.7}");
        PhyloTree &tree = *c.tree;
        ASSERT_EQ(tree.getNumLikelihoodClasses(), 2u);
        size_t nptn = c.aln->getNPattern();
        std::vector<double> pi = c.freq();
        int called = 0, unknown = 0;
        for (Node *node : c.inner) {
            std::vector<double> buffer = brute_force_buffer(c, node);
            std::vector<double> prob(nptn * 4);
            std::vector<int> states(nptn);
            tree.callMarginalAncestralStates(buffer.data(), 2, prob.data(), states.data());
            for (size_t ptn = 0; ptn < nptn; ptn++) {
                double *p = &prob[ptn * 4];
                EXPECT_NEAR(p[0] + p[1] + p[2] + p[3], 1.0, 1e-12);
                int best = static_cast<int>(std::max_element(p, p + 4) - p);
                bool sure = p[best] >= min_prob && p[best] > pi[best] + 1e-5;
                EXPECT_EQ(states[ptn], sure ? best : UNKNOWN) << ptn;
                (sure ? called : unknown)++;
            }
            // the column without data keeps the equilibrium frequencies and stays unknown
            size_t missing = nptn - 1;
            for (int x = 0; x < 4; x++)
                EXPECT_NEAR(prob[missing * 4 + x], pi[x], 1e-12);
            EXPECT_EQ(states[missing], UNKNOWN);
        }
        EXPECT_GT(called, 3);
        EXPECT_GT(unknown, 1);
    }
}

TEST_F(PhyloTreeAncestralTest, CallingRuleAtItsEdges) {
    SmallCase c({{0, 1, 2, 3, 0}, {1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}}, "HKY{2}+F{0.1,0.2,0.3,0.4}");
    PhyloTree &tree = *c.tree;
    size_t V = tree.vector_size;
    // one category; per pattern the posteriors given as buffer values
    const struct {
        double p[4];
        double min_prob;
        int expected;
    } cases[] = {
        {{0.94, 0.02, 0.02, 0.02}, 0.95, UNKNOWN}, // below -asr-min
        {{0.94, 0.02, 0.02, 0.02}, 0.0, 0},
        {{0.45, 0.45, 0.05, 0.05}, 0.0, 0},        // a tie goes to the first state
        {{0.05, 0.05, 0.5, 0.4}, 0.0, 2},
        {{0.1, 0.2, 0.3, 0.4}, 0.0, UNKNOWN},      // the equilibrium: nothing learnt
        {{0.1, 0.2, 0.3, 0.400005}, 0.0, UNKNOWN}, // not above it by 1e-5
    };
    for (auto &one : cases) {
        Params::getInstance().min_ancestral_prob = one.min_prob;
        std::vector<double> buffer(get_safe_upper_limit(3) * 4, 0.0);
        for (size_t ptn = 0; ptn < 3; ptn++)
            for (int x = 0; x < 4; x++)
                buffer[(ptn / V) * V * 4 + x * V + ptn % V] = one.p[x] * 3.0;
        std::vector<double> prob(12);
        std::vector<int> states(3);
        tree.callMarginalAncestralStates(buffer.data(), 1, prob.data(), states.data());
        EXPECT_EQ(states[1], one.expected) << one.p[0] << " " << one.min_prob;
        EXPECT_NEAR(prob[4], one.p[0] / (one.p[0] + one.p[1] + one.p[2] + one.p[3]), 1e-15);
    }
}

TEST_F(PhyloTreeAncestralTest, WriterRowsAndTheEndOfTheMarginalRun) {
    SmallCase c({{0, 1, 2, 3, 0}, {1, 1, 1, 1, 1}, {0, 1, 2, 3, 0}}, "HKY{2}+F{0.1,0.2,0.3,0.4}");
    PhyloTree &tree = *c.tree;
    double before = tree.computeLikelihood();
    double *prob = aligned_alloc<double>(8);
    int *states = aligned_alloc<int>(2);
    // two patterns: the first and third sites share one
    ASSERT_EQ(c.aln->getNPattern(), 2u);
    for (int i = 0; i < 8; i++)
        prob[i] = 0.125 * (i % 4 + 1) / 1.25;
    states[0] = 3;
    states[1] = UNKNOWN;
    PhyloNode *node = static_cast<PhyloNode *>(c.inner[0]);
    node->name = "Node2";
    std::ostringstream out;
    tree.writeMarginalAncestralState(out, node, prob, states);
    int p0 = c.aln->site_to_pattern[0], p1 = c.aln->site_to_pattern[1];
    auto row = [&](int site, int ptn) {
        std::ostringstream line;
        line << "Node2\t" << site << "\t" << c.aln->convertStateBackStr(states[ptn]);
        for (int x = 0; x < 4; x++)
            line << "\t" << prob[ptn * 4 + x];
        return line.str() + "\n";
    };
    EXPECT_EQ(out.str(), row(1, p0) + row(2, p1) + row(3, p0));
    EXPECT_EQ(c.aln->convertStateBackStr(3), "T");

    // the end frees both arrays and, when the switch was off, puts the reversible kernels back
    Params::getInstance().kernel_nonrev = true;
    tree.endMarginalAncestralState(false, prob, states);
    EXPECT_EQ(prob, nullptr);
    EXPECT_EQ(states, nullptr);
    EXPECT_FALSE(Params::getInstance().kernel_nonrev);
    EXPECT_EQ(tree.computeLikelihood(), before);
}

} // namespace
