// Distances of the likelihood tree: maximum-likelihood distances checked against a pair
// log-likelihood computed here from the model's transition matrices, the Jukes-Cantor closed
// form, the distance and variance matrices, the compact-copy path before a model exists, the
// distance file and the distance start tree.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "model/modelsubst.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/alignmentpairwise.h"

using namespace phylotree_test;

namespace {

class PhyloTreeDistancesTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        Params::getInstance().min_branch_length = 1e-6;
    }
    void TearDown() override {
        resetSettings();
        omp_set_num_threads(1);
    }
};

// Pair counts over the patterns where both sequences hold a definite state.
std::vector<double> pairCounts(Alignment &aln, int a, int b) {
    const int n = aln.num_states;
    std::vector<double> counts(n * n, 0.0);
    for (size_t p = 0; p < aln.size(); p++) {
        int x = aln[p][a], y = aln[p][b];
        if (x < n && y < n)
            counts[x * n + y] += aln[p].frequency;
    }
    return counts;
}

// log L(t) of the pair: sum of n_xy log(sum_c w_c P(t r_c)_xy + p_inv [x == y]), up to the
// frequency term, which does not depend on t.
double pairLogLikelihood(PhyloTree &tree, const std::vector<double> &counts, double t) {
    const int n = tree.aln->num_states;
    RateHeterogeneity *rate = tree.getRate();
    std::vector<double> sum(n * n, 0.0), p(n * n);
    for (int c = 0; c < rate->getNRate(); c++) {
        tree.getModel()->computeTransMatrix(t * rate->getRate(c), p.data());
        for (int j = 0; j < n * n; j++)
            sum[j] += rate->getProp(c) * p[j];
    }
    for (int x = 0; x < n; x++)
        sum[x * n + x] += rate->getPInvar();
    double logl = 0.0;
    for (int j = 0; j < n * n; j++)
        if (counts[j] > 0)
            logl += counts[j] * std::log(sum[j]);
    return logl;
}

struct Matrices {
    double *dist = nullptr, *var = nullptr;
    ~Matrices() {
        delete[] dist;
        delete[] var;
    }
};

// Every ML distance is a maximum of the pair log-likelihood: not below its values at
// d(1 +- 1e-4) unless it lies at a bound.
void expectMaximisingDistances(PhyloTree &tree, const double *dist, double upper) {
    Alignment &aln = *tree.aln;
    const int nseq = aln.getNSeq();
    const double lower = Params::getInstance().min_branch_length;
    int interior = 0;
    for (int i = 0; i < nseq; i++)
        for (int j = i + 1; j < nseq; j++) {
            double d = dist[i * nseq + j];
            EXPECT_EQ(d, dist[j * nseq + i]);
            ASSERT_GE(d, lower);
            ASSERT_LE(d, upper);
            std::vector<double> counts = pairCounts(aln, i, j);
            double at = pairLogLikelihood(tree, counts, d);
            double slack = 1e-12 * std::fabs(at);
            if (d * (1 + 1e-4) < upper) {
                EXPECT_GE(at + slack, pairLogLikelihood(tree, counts, d * (1 + 1e-4))) << i << " " << j << " d=" << d;
            }
            if (d * (1 - 1e-4) > lower) {
                EXPECT_GE(at + slack, pairLogLikelihood(tree, counts, d * (1 - 1e-4))) << i << " " << j << " d=" << d;
                interior++;
            }
        }
    EXPECT_GT(interior, 0);
}

TEST_F(PhyloTreeDistancesTest, MaximumLikelihoodDistancesMaximiseThePairLikelihood) {
    Params &params = Params::getInstance();
    for (int c : {1, 2}) { // HKY+G4 on DNA, LG+G4 on protein
        for (bool newton : {true, false}) {
            SCOPED_TRACE(std::string(referenceCases()[c].name) + (newton ? " Newton" : " Brent"));
            BoundTree t(referenceCases()[c], LK_SSE2);
            t.tree->newton_branch_opt = newton;
            Matrices m;
            double longest = t.tree->computeDist(params, t.aln, m.dist, m.var);
            expectMaximisingDistances(*t.tree, m.dist, 9.0);
            const int n = t.aln->getNSeq();
            EXPECT_EQ(longest, *std::max_element(m.dist, m.dist + n * n));
            for (int i = 0; i < n; i++)
                EXPECT_EQ(m.dist[i * n + i], 0.0);
        }
    }
}

TEST_F(PhyloTreeDistancesTest, JukesCantorDistancesFollowTheClosedForm) {
    Params &params = Params::getInstance();
    BoundTree t(referenceCases()[0], LK_SSE2); // JC, uniform rates
    Matrices m;
    t.tree->computeDist(params, t.aln, m.dist, m.var);
    const int n = t.aln->getNSeq();
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            std::vector<double> counts = pairCounts(*t.aln, i, j);
            double same = 0, total = 0;
            for (int x = 0; x < 4; x++)
                for (int y = 0; y < 4; y++) {
                    total += counts[x * 4 + y];
                    same += x == y ? counts[x * 4 + y] : 0;
                }
            double p = 1 - same / total;
            double expected = -0.75 * std::log(1 - 4 * p / 3);
            EXPECT_NEAR(m.dist[i * n + j], expected, params.min_branch_length) << i << " " << j;
        }
}

// Variances by type: 1 d, 2 d^2, 3 minus the inverse second derivative of the pair
// log-likelihood (1 without one, under Brent), 4 zero, 0 one.
TEST_F(PhyloTreeDistancesTest, VariancesFollowTheirType) {
    Params &params = Params::getInstance();
    for (int type = 0; type <= 4; type++) {
        for (bool newton : {true, false}) {
            if (type != 3 && !newton)
                continue;
            SCOPED_TRACE("type " + std::to_string(type) + (newton ? " Newton" : " Brent"));
            params.ls_variance = type;
            BoundTree t(referenceCases()[1], LK_SSE2);
            t.tree->newton_branch_opt = newton;
            Matrices m;
            t.tree->computeDist(params, t.aln, m.dist, m.var);
            const int n = t.aln->getNSeq();
            for (int i = 0; i < n; i++)
                for (int j = i + 1; j < n; j++) {
                    double d = m.dist[i * n + j], v = m.var[i * n + j];
                    EXPECT_EQ(v, m.var[j * n + i]);
                    double expected = 1.0;
                    if (type == 1)
                        expected = d;
                    else if (type == 2)
                        expected = d * d;
                    else if (type == 4)
                        expected = 0.0;
                    else if (type == 3 && newton) {
                        // central second difference of the pair log-likelihood at d
                        std::vector<double> counts = pairCounts(*t.aln, i, j);
                        double h = 1e-4 * d;
                        double d2 = (pairLogLikelihood(*t.tree, counts, d + h) - 2 * pairLogLikelihood(*t.tree, counts, d) +
                                     pairLogLikelihood(*t.tree, counts, d - h)) /
                                    (h * h);
                        expected = -1.0 / d2;
                        EXPECT_NEAR(v, expected, 1e-3 * expected) << i << " " << j;
                        continue;
                    }
                    EXPECT_DOUBLE_EQ(v, expected) << i << " " << j;
                }
        }
    }
}

TEST_F(PhyloTreeDistancesTest, SameMatrixAtEveryThreadCount) {
    Params &params = Params::getInstance();
    std::vector<std::vector<double>> results;
    for (int threads : {1, 2, 8}) {
        omp_set_num_threads(threads);
        BoundTree t(referenceCases()[2], LK_SSE2);
        Matrices m;
        t.tree->computeDist(params, t.aln, m.dist, m.var);
        const int n = t.aln->getNSeq();
        results.emplace_back(m.dist, m.dist + n * n);
        results.back().insert(results.back().end(), m.var, m.var + n * n);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

// Five sequences: s1 a copy of s0, s2 different from s0 at every site, s3 all gaps, s4 a few
// differences from s0.
const char *EDGE_ALIGNMENT = "5 24\n"
                             "s0 ACGTACGTACGTACGTACGTACGT\n"
                             "s1 ACGTACGTACGTACGTACGTACGT\n"
                             "s2 CATGCATGCATGCATGCATGCATG\n"
                             "s3 ------------------------\n"
                             "s4 ACGTACGTTCGTACGAACGTACGC\n";

struct EdgeCase {
    EdgeCase(const char *model_name = "JC") {
        std::string file = ::testing::TempDir() + "distance_edges.phy";
        std::ofstream(file) << EDGE_ALIGNMENT;
        InputType intype;
        testing::internal::CaptureStdout();
        aln.reset(new Alignment(file.c_str(), nullptr, intype, ""));
        std::string newick = "(s0,s1,(s2,(s3,s4)));";
        tree.reset(new PhyloTree(newick, aln.get(), false));
        tree->setParams(&Params::getInstance());
        if (model_name) {
            std::string name = model_name;
            ModelFactory *factory = new ModelFactory(Params::getInstance(), name, tree.get(), modelsBlock());
            tree->setLikelihoodKernel(LK_SSE2);
            tree->setNumThreads(1);
            tree->setModelFactory(factory);
        }
        testing::internal::GetCapturedStdout();
    }
    double at(const Matrices &m, int i, int j) { return m.dist[i * 5 + j]; }
    std::unique_ptr<Alignment> aln;
    std::unique_ptr<PhyloTree> tree;
};

TEST_F(PhyloTreeDistancesTest, PairEdgeCases) {
    Params &params = Params::getInstance();
    for (bool experimental : {true, false}) {
        SCOPED_TRACE(experimental ? "converted sequences" : "alignment patterns");
        params.experimental = experimental;
        EdgeCase e;
        Matrices m;
        e.tree->computeDist(params, e.aln.get(), m.dist, m.var);
        // identical: at (or next to) the lower bound
        EXPECT_LE(e.at(m, 0, 1), 10 * params.min_branch_length);
        EXPECT_GE(e.at(m, 0, 1), params.min_branch_length);
        // different everywhere: the upper bound
        EXPECT_NEAR(e.at(m, 0, 2), 9.0, 1e-6);
        // no data: somewhere within the bounds
        EXPECT_GE(e.at(m, 0, 3), params.min_branch_length);
        EXPECT_LE(e.at(m, 0, 3), 9.0);
        // 3 differences in 24 sites under JC
        EXPECT_NEAR(e.at(m, 0, 4), -0.75 * std::log(1 - 4 * (3.0 / 24) / 3), 1e-6);
    }
    {
        // observed distances without optimisation
        params.compute_obs_dist = true;
        EdgeCase e;
        Matrices m;
        e.tree->computeDist(params, e.aln.get(), m.dist, m.var);
        EXPECT_DOUBLE_EQ(e.at(m, 0, 4), 3.0 / 24);
        EXPECT_DOUBLE_EQ(e.at(m, 0, 2), 1.0);
        EXPECT_EQ(e.at(m, 0, 1), 0.0);
        params.compute_obs_dist = false;
    }
    {
        // without a model the Jukes-Cantor start is the answer
        EdgeCase e(nullptr);
        EXPECT_DOUBLE_EQ(e.tree->computeDist(0, 4, 0.0), e.aln->computeDist(0, 4));
        EXPECT_EQ(e.tree->computeDist(0, 4, 0.25), 0.25);
        AlignmentPairwise pair(e.tree.get());
        double d2 = 0;
        EXPECT_EQ(pair.recomputeDist(0, 4, 0.0, d2), e.aln->computeDist(0, 4));
        EXPECT_EQ(d2, -1.0);
    }
}

// Before a model exists: Jukes-Cantor (or observed) distances from the compact copy, pairs
// already known kept, zeros computed again.
TEST_F(PhyloTreeDistancesTest, CompactCopyPathBeforeAModel) {
    Params &params = Params::getInstance();
    for (bool observed : {false, true}) {
        SCOPED_TRACE(observed ? "observed" : "Jukes-Cantor");
        params.compute_obs_dist = observed;
        EdgeCase e(nullptr);
        Matrices m;
        double longest = e.tree->computeDist(params, e.aln.get(), m.dist, m.var);
        EXPECT_EQ(e.at(m, 0, 1), 0.0);                              // identical
        EXPECT_EQ(e.at(m, 0, 2), observed ? 1.0 : 9.0);             // saturated
        EXPECT_EQ(e.at(m, 0, 3), 0.0);                              // nothing shared
        const double p = 3.0 / 24;
        EXPECT_DOUBLE_EQ(e.at(m, 0, 4), observed ? p : -0.75 * std::log(1 - 4 * p / 3));
        EXPECT_DOUBLE_EQ(e.at(m, 4, 0), e.at(m, 0, 4));
        EXPECT_EQ(longest, observed ? 1.0 : 9.0);
        // a second pass keeps the known entries and computes the zeros again
        m.dist[0 * 5 + 4] = m.dist[4 * 5 + 0] = 0.5;
        m.dist[0 * 5 + 1] = m.dist[1 * 5 + 0] = 0.0;
        e.tree->computeDist(params, e.aln.get(), m.dist, m.var);
        EXPECT_EQ(e.at(m, 0, 4), 0.5);
        EXPECT_EQ(e.at(m, 0, 1), 0.0);
        EXPECT_EQ(e.at(m, 0, 2), observed ? 1.0 : 9.0);
    }
    params.compute_obs_dist = false;
    // the same Jukes-Cantor values as the alignment's own, on real data
    BoundTree t(referenceCases()[0], LK_SSE2);
    PhyloTree bare;
    bare.copyTree(t.tree.get());
    bare.setAlignment(t.aln);
    Matrices m;
    bare.computeDist(params, t.aln, m.dist, m.var);
    const int n = t.aln->getNSeq();
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            EXPECT_NEAR(m.dist[i * n + j], t.aln->computeJCDist(i, j), 1e-12) << i << " " << j;
}

TEST_F(PhyloTreeDistancesTest, JukesCantorCorrectionAndHelpers) {
    EdgeCase e(nullptr);
    PhyloTree &tree = *e.tree;
    const double z = 4.0 / 3;
    EXPECT_DOUBLE_EQ(tree.JukesCantorCorrection(0.2, 0.0), -std::log(1 - z * 0.2) / z);
    EXPECT_DOUBLE_EQ(tree.JukesCantorCorrection(0.2, 0.5), 0.5 * (std::pow(1 - z * 0.2, -1 / 0.5) - 1) / z);
    EXPECT_EQ(tree.JukesCantorCorrection(0.8, 0.0), 0.8); // saturated: the uncorrected value
    EXPECT_EQ(tree.JukesCantorCorrection(0.0, 0.0), Params::getInstance().min_branch_length);

    // observed-distance matrix: the alignment's own proportions, named ".obsdist"
    Params &params = Params::getInstance();
    std::string prefix = ::testing::TempDir() + "observed";
    std::vector<char> prefix_text(prefix.begin(), prefix.end());
    prefix_text.push_back('\0');
    params.out_prefix = prefix_text.data();
    double *observed = nullptr;
    double longest = tree.computeObsDist(params, e.aln.get(), observed);
    EXPECT_EQ(tree.distance_file_path, prefix + ".obsdist");
    double largest = 0;
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++) {
            double expected = i == j ? 0.0 : e.aln->computeObsDist(i, j);
            EXPECT_EQ(observed[i * 5 + j], expected) << i << " " << j;
            largest = std::max(largest, expected);
        }
    EXPECT_EQ(longest, largest);
    delete[] observed;
    params.out_prefix = nullptr;

    // triangle correction against the shortest paths of a small graph worked out by hand
    double d[25] = {0, 1, 5, 9, 2,  //
                    1, 0, 1, 9, 9,  //
                    5, 1, 0, 1, 9,  //
                    9, 9, 1, 0, 1,  //
                    2, 9, 9, 1, 0};
    double shortest[25] = {0, 1, 2, 3, 2, //
                           1, 0, 1, 2, 3, //
                           2, 1, 0, 1, 2, //
                           3, 2, 1, 0, 1, //
                           2, 3, 2, 1, 0};
    EXPECT_EQ(tree.correctDist(d), 3.0);
    for (int i = 0; i < 25; i++)
        EXPECT_EQ(d[i], shortest[i]) << i;

    // weighted Hamming distance against the plain loop, across the 32-site blocks
    std::vector<char> a(100), b(100);
    std::vector<int> freq(100);
    int expected_unknown = 0;
    double expected = 0;
    for (int i = 0; i < 100; i++) {
        a[i] = static_cast<char>(i % 5 == 0 ? 18 : i % 4);
        b[i] = static_cast<char>(i % 7 == 0 ? 18 : (i * 3) % 4);
        freq[i] = 1 + i % 3;
        if (a[i] == 18 || b[i] == 18)
            expected_unknown += freq[i];
        else if (a[i] != b[i])
            expected += freq[i];
    }
    int unknown = 0;
    EXPECT_EQ(hammingDistance(18, a.data(), b.data(), 100, freq.data(), unknown), expected);
    EXPECT_EQ(unknown, expected_unknown);
}

std::string slurp(const std::string &file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(PhyloTreeDistancesTest, DistanceFileAndStartTree) {
    Params &params = Params::getInstance();
    const std::string prefix = ::testing::TempDir() + "distances_start";
    std::vector<char> prefix_text(prefix.begin(), prefix.end());
    prefix_text.push_back('\0');
    params.out_prefix = prefix_text.data();
    std::remove((prefix + ".mldist").c_str());
    std::remove((prefix + ".bionj").c_str());
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    tree.computeDist(params, t.aln, tree.dist_matrix, tree.variance_matrix);
    testing::internal::CaptureStdout();
    tree.computeBioNJ(params);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(tree.getDistanceFileWritten(), prefix + ".mldist");
    // the file holds the matrix
    const int n = t.aln->getNSeq();
    std::vector<double> back(n * n);
    std::ifstream in(prefix + ".mldist");
    t.aln->readDist(in, back.data());
    for (int i = 0; i < n * n; i++)
        EXPECT_NEAR(back[i], tree.dist_matrix[i], 1e-6);
    // the start tree: every taxon once, read into the tree
    EXPECT_EQ(tree.leafNum, n);
    std::string newick = slurp(prefix + ".bionj");
    for (int i = 0; i < n; i++)
        EXPECT_NE(newick.find(t.aln->getSeqName(i)), std::string::npos);
    EXPECT_TRUE(std::isfinite(t.logl()));

    // a user's matrix: read, nothing written, the start tree built from it
    std::remove((prefix + ".mldist").c_str());
    std::string user = ::testing::TempDir() + "user.dist";
    std::ofstream out(user);
    t.aln->printDist(out, tree.dist_matrix);
    out.close();
    std::vector<char> user_text(user.begin(), user.end());
    user_text.push_back('\0');
    params.dist_file = user_text.data();
    PhyloTree reader;
    reader.copyTree(t.tree.get());
    reader.setAlignment(t.aln);
    testing::internal::CaptureStdout();
    reader.computeDist(params, t.aln, reader.dist_matrix, reader.variance_matrix);
    reader.computeBioNJ(params);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(reader.distance_file_path, user);
    EXPECT_FALSE(std::ifstream(prefix + ".mldist").good());
    EXPECT_EQ(reader.leafNum, n);

    // no matrix and no file to build from: a fatal error, not a tree from nothing
    params.dist_file = nullptr;
    std::remove((prefix + ".mldist").c_str());
    PhyloTree empty;
    empty.copyTree(t.tree.get());
    empty.setAlignment(t.aln);
    EXPECT_EXIT(empty.computeBioNJ(params), ::testing::ExitedWithCode(2), "Could not build the .* tree from distance file");

    // file names
    params.compute_obs_dist = true;
    PhyloTree bare;
    bare.decideDistanceFilePath(params);
    EXPECT_EQ(bare.distance_file_path, prefix + ".obsdist");
    tree.decideDistanceFilePath(params);
    EXPECT_EQ(tree.distance_file_path, prefix + ".mldist");
    params.out_prefix = nullptr;
}


// A model whose transition probabilities are all zero.
class ZeroTransitionModel : public ModelSubst {
public:
    ZeroTransitionModel() : ModelSubst(4) {}
    void computeTransMatrix(double, double *p, int, int) override { std::fill(p, p + 16, 0.0); }
    void computeTransDerv(double, double *p, double *d1, double *d2, int) override {
        std::fill(p, p + 16, 0.0);
        std::fill(d1, d1 + 16, 0.0);
        std::fill(d2, d2 + 16, 0.0);
    }
};

// A pair whose counts meet a zero probability: the run ends naming both sequences, whichever
// thread met it.
TEST_F(PhyloTreeDistancesTest, ZeroTransitionProbabilityIsFatalNamingThePair) {
    Params &params = Params::getInstance();
    for (bool newton : {true, false}) {
        omp_set_num_threads(newton ? 4 : 1);
        EdgeCase e;
        e.tree->newton_branch_opt = newton;
        ModelSubst *own = e.tree->getModel();
        ZeroTransitionModel zero;
        e.tree->getModelFactory()->model = &zero;
        e.tree->setModel(&zero);
        Matrices m;
        EXPECT_EXIT(e.tree->computeDist(params, e.aln.get(), m.dist, m.var), ::testing::ExitedWithCode(2),
                    "Negative transition probability between sequences s0 and s1");
        e.tree->getModelFactory()->model = own;
        e.tree->setModel(own);
    }
}

} // namespace
