// The kernels on full transition matrices: the log-likelihood of a rooted tree under an
// unrestricted model against scalar pruning in log space with P(t) from Eigen's matrix
// exponential of the model's Q and the root frequencies at the root; the same value from every
// branch and either end; derivatives against central differences; every instruction-set
// instance and thread count; and, under --kernel-nonrev, the reversible kernels' values.
#include <gtest/gtest.h>
#include <omp.h>

#include <unsupported/Eigen/MatrixFunctions>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "tests/model/model_test_support.h"
#include "tests/tree/phylotree_fixtures.h"

using namespace phylotree_test;

namespace {

const char *PRIMATES_ROOTED =
    "(((Tarsius_syrichta:0.3,Lemur_catta:0.2,Saimiri_sciureus:0.25):0.1,((((Homo_sapiens:0.05,Pan:0.06):0.03,"
    "Gorilla:0.06):0.09,Pongo:0.15):0.06,Hylobates:0.18):0.13):0.07,(((Macaca_fuscata:0.016,M_mulatta:0.022):0.035,"
    "M_fascicularis:0.056):0.044,M_sylvanus:0.075):0.29);";
const char *UNREST_G4 = "UNREST{0.3,1.2,0.4,0.7,0.9,2.5,1.9,0.5,0.8,0.6,3.1,1}+G4{0.6}";

// Scalar pruning: per pattern and category the vectors of every node from P(t) = exp(Q t)
// (Eigen), rescaled by their largest entry with the logarithms kept, joined at the top node
// (below the root of a rooted tree, next to the first leaf of an unrooted one) with the
// frequencies of the category's component; a fused mixture pairs category c with component c
// only. The invariable-site term beside them, and Lewis's ascertainment correction over the
// model's unobservable patterns.
class RootedOracle {
public:
    explicit RootedOracle(PhyloTree &tree) : tree(tree), aln(*tree.aln), n(aln.num_states) {}

    double patternLog(size_t ptn) {
        std::vector<int> codes(aln.getNSeq());
        for (size_t i = 0; i < codes.size(); i++)
            codes[i] = aln[ptn][i];
        return codesLog(codes);
    }
    // log L of the column whose leaf with id i has code codes[i]
    double codesLog(const std::vector<int> &codes) {
        RateHeterogeneity *rates = tree.getRate();
        ModelSubst *model = tree.getModel();
        const int ncat = rates->getNRate(), nmix = model->getNMixtures();
        const bool fused = tree.getModelFactory()->fused_mixture && model->isMixture();
        std::vector<double> logs;
        for (int m = 0; m < nmix; m++) {
            std::vector<double> freq(n);
            model->getStateFrequency(freq.data(), m);
            component = m;
            for (int c = 0; c < ncat; c++) {
                if (fused && c != m)
                    continue;
                double log_scale = 0.0;
                Node *top = tree.root->neighbors[0]->node;
                std::vector<double> v =
                    conditional(top, tree.rooted ? tree.root : nullptr, codes, rates->getRate(c), log_scale);
                double lh = 0.0;
                for (int x = 0; x < n; x++)
                    lh += freq[x] * v[x];
                logs.push_back(std::log(lh) + log_scale + std::log(rates->getProp(c) * model->getMixtureWeight(m)));
            }
        }
        const double pinv = rates->getPInvar();
        if (pinv > 0) {
            std::vector<double> freq(n), tip(n);
            model->getStateFrequency(freq.data());
            double invariant = 0.0;
            for (int x = 0; x < n; x++) {
                double term = freq[x];
                for (int code : codes) {
                    model->computeTipLikelihood(code, tip.data());
                    term *= tip[x];
                }
                invariant += term;
            }
            if (invariant > 0)
                logs.push_back(std::log(pinv * invariant));
        }
        double largest = *std::max_element(logs.begin(), logs.end()), sum = 0.0;
        for (double l : logs)
            sum += std::exp(l - largest);
        return largest + std::log(sum);
    }
    // The vector of `node` facing away from `dad` (its own record's direction), for pattern
    // ptn and one rate; log_scale gathers the logarithms of the rescalings.
    std::vector<double> direction(Node *node, Node *dad, size_t ptn, double rate, double &log_scale) {
        std::vector<int> codes(aln.getNSeq());
        for (size_t i = 0; i < codes.size(); i++)
            codes[i] = aln[ptn][i];
        component = 0;
        return conditional(node, dad, codes, rate, log_scale);
    }
    double logl() {
        double total = 0.0;
        for (size_t ptn = 0; ptn < aln.size(); ptn++)
            total += aln[ptn].frequency * patternLog(ptn);
        ModelFactory *factory = tree.getModelFactory();
        if (factory->unobservable_patterns.empty())
            return total;
        double unobserved = 0.0;
        for (const Pattern &pattern : factory->unobservable_patterns) {
            std::vector<int> codes(pattern.begin(), pattern.end());
            unobserved += std::exp(codesLog(codes));
        }
        return total - aln.getNSite() * std::log(1.0 - unobserved);
    }

private:
    const Eigen::MatrixXd &transition(double t) {
        auto key = std::make_pair(component, t);
        auto found = cache.find(key);
        if (found != cache.end())
            return found->second;
        std::vector<double> q(n * n);
        tree.getModel()->getQMatrix(q.data(), component);
        Eigen::MatrixXd Q =
            Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(q.data(), n, n);
        return cache[key] = (Q * t).exp();
    }
    std::vector<double> conditional(Node *node, Node *dad, const std::vector<int> &codes, double rate,
                                    double &log_scale) {
        std::vector<double> v(n, 1.0);
        if (node->isLeaf()) {
            tree.getModel()->computeTipLikelihood(codes[node->id], v.data());
            return v;
        }
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad)
                continue;
            if (tree.rooted && nei->node == tree.root) {
                // the root side ends in the root's frequencies; its branch does not count
                std::vector<double> freq(n);
                tree.getModel()->getStateFrequency(freq.data(), component);
                for (int x = 0; x < n; x++)
                    v[x] *= freq[x];
                continue;
            }
            std::vector<double> child = conditional(nei->node, node, codes, rate, log_scale);
            const Eigen::MatrixXd &P = transition(nei->length * rate);
            // towards the root the process runs from the neighbour to this node
            const bool toward_root = static_cast<PhyloNeighbor *>(nei)->direction == TOWARD_ROOT;
            for (int x = 0; x < n; x++) {
                double sum = 0.0;
                for (int y = 0; y < n; y++)
                    sum += (toward_root ? P(y, x) : P(x, y)) * child[y];
                v[x] *= sum;
            }
        }
        double largest = *std::max_element(v.begin(), v.end());
        for (double &x : v)
            x /= largest;
        log_scale += std::log(largest);
        return v;
    }
    PhyloTree &tree;
    Alignment &aln;
    int n, component = 0;
    std::map<std::pair<int, double>, Eigen::MatrixXd> cache;
};

// An unrooted caterpillar over the alignment's sequences, every branch of its own length.
std::string caterpillar(Alignment &aln) {
    const int n = aln.getNSeq();
    std::string text = aln.getSeqName(n - 1) + ":0.11";
    for (int k = n - 2; k >= 2; k--)
        text = "(" + aln.getSeqName(k) + ":" + std::to_string(0.02 + 0.01 * (k % 7)) + "," + text + "):0.05";
    return "(" + aln.getSeqName(0) + ":0.13," + aln.getSeqName(1) + ":0.07," + text + ");";
}

// Every (dad, dad_branch) pair of the tree, both directions of every branch.
std::vector<std::pair<PhyloNode *, PhyloNeighbor *>> all_directions(PhyloTree &tree) {
    std::vector<std::pair<PhyloNode *, PhyloNeighbor *>> out;
    NodeVector nodes;
    tree.getAllNodesInSubtree(tree.root, nullptr, nodes);
    for (Node *node : nodes)
        for (Neighbor *nei : node->neighbors)
            out.push_back({static_cast<PhyloNode *>(node), static_cast<PhyloNeighbor *>(nei)});
    return out;
}

struct NonrevKernelTest : ::testing::Test {
    // The kernels run on their own team; the matrix products of the models and of the oracle
    // (61 and 52 states) would each open an OpenMP team, which on a loaded machine costs more
    // than the products.
    void SetUp() override {
        resetSettings();
        omp_threads = omp_get_max_threads();
        omp_set_num_threads(1);
    }
    void TearDown() override {
        resetSettings();
        omp_set_num_threads(omp_threads);
    }
    int omp_threads = 1;
    std::unique_ptr<PhyloTree> rootedTree(int level, bool safe, const char *model = UNREST_G4) {
        useKernelLevel(level);
        Params::getInstance().lk_safe_scaling = safe;
        std::unique_ptr<PhyloTree> tree =
            bindNewickTree(readAlignment("mb_primates.phy"), PRIMATES_ROOTED, model, level);
        EXPECT_TRUE(tree->rooted);
        EXPECT_FALSE(tree->getModel()->isReversible());
        return tree;
    }
};

double relative(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

// Columns of `nseq` random states of an alignment of the type (for DNA some unknown when
// `unknown` is set), none of them constant when `variable` is set.
std::unique_ptr<Alignment> random_alignment(PML::SeqType type, int states, int nseq, int columns, bool variable,
                                            bool unknown, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::uniform_int_distribution<int> code(0, unknown ? states : states - 1);
    std::vector<std::vector<int>> out;
    while (static_cast<int>(out.size()) < columns) {
        std::vector<int> column(nseq);
        for (int &c : column)
            c = code(engine) == states ? 18 : code(engine) % states;
        bool constant = std::all_of(column.begin(), column.end(), [&](int c) { return c == column[0]; });
        if (!variable || !constant)
            out.push_back(column);
    }
    return model_test::makeAlignment(type, states, out);
}
std::unique_ptr<Alignment> random_dna(int nseq, int columns, bool variable, bool unknown, unsigned seed) {
    return random_alignment(PML::SEQ_DNA, 4, nseq, columns, variable, unknown, seed);
}

// `count` rates drawn between 0.1 and 3, as the text between a model's braces.
std::string random_rates(int count, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> rate(0.1, 3.0);
    std::string text;
    for (int k = 0; k < count; k++)
        text += (k ? "," : "") + std::to_string(rate(engine));
    return text;
}

// Allele counts of six populations seq0 .. seq5 at `sites` sites, ten draws each, about one
// entry in five polymorphic and some missing, read as a counts file (52 states for +P).
std::unique_ptr<Alignment> random_counts(int sites, unsigned seed) {
    const std::string path = testing::TempDir() + "/nonrev_kernel_counts.cf";
    std::ofstream out(path);
    out << "COUNTSFILE NPOP 6 NSITES " << sites << "\nCHROM POS";
    for (int p = 0; p < 6; p++)
        out << " seq" << p;
    out << "\n";
    std::mt19937_64 engine(seed);
    std::uniform_int_distribution<int> base(0, 3), draws(1, 9), kind(0, 9);
    for (int site = 1; site <= sites; site++) {
        const int major = base(engine), minor = (major + 1 + base(engine) % 3) % 4;
        out << "chr " << site;
        for (int p = 0; p < 6; p++) {
            int counts[4] = {0, 0, 0, 0};
            const int k = kind(engine);
            if (k < 2) {
                counts[major] = draws(engine);
                counts[minor] = 10 - counts[major];
            } else if (k < 9) {
                counts[k < 7 ? major : minor] = 10;
            }
            out << " " << counts[0] << "," << counts[1] << "," << counts[2] << "," << counts[3];
        }
        out << "\n";
    }
    out.close();
    Params::getInstance().model_name = "UNREST+P";
    std::unique_ptr<Alignment> aln(new Alignment());
    testing::internal::CaptureStdout();
    aln->readCountsFormat(path.c_str(), nullptr);
    testing::internal::GetCapturedStdout();
    return aln;
}
Alignment *lysozyme_codons() {
    static std::unique_ptr<Alignment> aln;
    if (!aln) {
        InputType intype;
        testing::internal::CaptureStdout();
        aln.reset(new Alignment(dataFile("paml_lysozymeSmall.phy").c_str(), "CODON", intype, ""));
        testing::internal::GetCapturedStdout();
    }
    return aln.get();
}

// A non-reversible mutation model under the polymorphism-aware model.
const char *UNREST_POMO = "UNREST{0.3,1.2,0.4,0.7,0.9,2.5,1.9,0.5,0.8,0.6,3.1,1}+P";

const char *SIX_ROOTED = "((seq0:0.1,seq1:0.2):0.05,((seq2:0.1,seq3:0.3):0.08,(seq4:0.15,seq5:0.12):0.04):0.06);";
// Rooted with multifurcations: three leaves under one node, leaves and inner nodes mixed under
// another of four children.
const char *MULTIFURCATING_ROOTED = "((seq0:0.1,seq1:0.2,seq2:0.15):0.05,(seq3:0.1,(seq4:0.2,seq5:0.1):0.07,seq6:0.3,"
                                    "(seq7:0.12,seq8:0.05):0.09):0.06);";

TEST_F(NonrevKernelTest, RootedTreeMatchesScalarPruningAtEveryLevel) {
    std::unique_ptr<Alignment> variable = random_dna(6, 45, true, false, 3);
    // morphological states under unrestricted random rate matrices
    std::unique_ptr<Alignment> seven = random_alignment(PML::SEQ_MORPH, 7, 6, 40, false, false, 13);
    std::unique_ptr<Alignment> three = random_alignment(PML::SEQ_MORPH, 3, 6, 40, false, false, 17);
    const std::string unrest7 = "UNREST{" + random_rates(42, 19) + "}+G4{0.6}";
    const std::string unrest3 = "UNREST{" + random_rates(6, 23) + "}+G4{0.4}";
    std::unique_ptr<Alignment> counts = random_counts(24, 43);
    std::unique_ptr<Alignment> nine = random_dna(9, 37, false, true, 61);
    std::unique_ptr<Alignment> binary = random_alignment(PML::SEQ_BINARY, 2, 6, 30, false, false, 67);
    // forced: a reversible model under --kernel-nonrev (the codon case: no codon model is
    // non-reversible), on the tree unrooted; every_level false: the one-lane reference and the
    // widest level only, as set for safety, without buffer saving
    struct Case {
        Alignment *aln;
        const char *newick, *model;
        bool forced = false, every_level = true;
    } cases[] = {
        {nine.get(), MULTIFURCATING_ROOTED, UNREST_G4},
        {binary.get(), SIX_ROOTED, "UNREST{2.5,1}+G4{0.5}"},
        {lysozyme_codons(),
         "((Hsa_Human:0.05,Hla_gibbon:0.07):0.04,((Cgu_Can_colobus:0.1,Pne_langur:0.08):0.03,(Mmu_rhesus:0.06,"
         "(Ssc_squirrelM:0.09,Cja_marmoset:0.11):0.05):0.02):0.06);",
         "GY+G4{0.8}", true, false},
        {seven.get(), SIX_ROOTED, unrest7.c_str()},
        {counts.get(), SIX_ROOTED, UNREST_POMO},
        {three.get(), SIX_ROOTED, unrest3.c_str()},
        {readAlignment("mb_primates.phy"), PRIMATES_ROOTED,
         "MIX{UNREST{0.3,1.2,0.4,0.7,0.9,2.5,1.9,0.5,0.8,0.6,3.1,1},UNREST{2.0,0.5,1.5,0.2,1.1,0.7,0.4,2.2,0.9,1.3,0.6,1}}"
         "*G{0.6}"},
        {readAlignment("mb_primates.phy"), PRIMATES_ROOTED, UNREST_G4},
        {readAlignment("mb_primates.phy"), PRIMATES_ROOTED,
         "UNREST{0.3,1.2,0.4,0.7,0.9,2.5,1.9,0.5,0.8,0.6,3.1,1}+I{0.25}+G4{0.6}"},
        {readAlignment("mb_primates.phy"), PRIMATES_ROOTED,
         "MIX{UNREST{0.3,1.2,0.4,0.7,0.9,2.5,1.9,0.5,0.8,0.6,3.1,1},UNREST{2.0,0.5,1.5,0.2,1.1,0.7,0.4,2.2,0.9,1.3,0.6,1}}"
         "+G4{0.6}"},
        {readAlignment("puzzle_globin.phy"),
         "((HBB_HUMAN:0.1,HBB_HORSE:0.15):0.2,((HBA_HUMAN:0.05,HBA_HORSE:0.06):0.16,(MYG_PHYCA:0.9,"
         "(GLB5_PETMA:0.34,LGB2_LUPLU:1.2):0.3):0.1):0.2);",
         "NONREV+G4{0.8}"},
        {variable.get(), SIX_ROOTED,
         "UNREST{0.3,1.2,0.4,0.7,0.9,2.5,1.9,0.5,0.8,0.6,3.1,1}+ASC+G4{0.6}"},
    };
    for (const Case &c : cases)
        for (int level : availableLevels())
            for (bool safe : {false, true})
                for (bool save_buffer : {false, true}) {
                    // the 61-state kernels are safe whatever the setting
                    if (!c.every_level &&
                        ((level != int(LK_X86) && level != availableLevels().back()) || safe || save_buffer))
                        continue;
                    SCOPED_TRACE(std::string(c.model) + " level " + std::to_string(level) + (safe ? " safe" : "") +
                                 (save_buffer ? " saved buffer" : "") + " on " + c.newick);
                    useKernelLevel(level);
                    Params::getInstance().lk_safe_scaling = safe;
                    Params::getInstance().buffer_mem_save = save_buffer;
                    Params::getInstance().kernel_nonrev = c.forced;
                    std::unique_ptr<PhyloTree> tree = bindNewickTree(c.aln, c.newick, c.model, level);
                    // a reversible model leaves the tree unrooted: the frequencies enter at dad
                    ASSERT_EQ(tree->rooted, !c.forced);
                    ASSERT_EQ(tree->getModel()->isReversible(), c.forced);
                    ASSERT_TRUE(tree->usesNonrevKernels());
                    RootedOracle oracle(*tree);
                    const double expected = oracle.logl();
                    tree->clearAllPartialLH();
                    EXPECT_LE(relative(tree->computeLikelihood(), expected), 1e-12) << expected;
                    if (tree->getModelFactory()->unobservable_patterns.empty()) {
                        std::vector<double> lh(tree->aln->size());
                        tree->computePatternLikelihood(lh.data());
                        for (size_t p = 0; p < lh.size(); p += 7)
                            EXPECT_LE(relative(lh[p], oracle.patternLog(p)), 1e-12) << "pattern " << p;
                    }
                    // the same value from either end of every branch
                    for (auto &[dad, branch] : all_directions(*tree)) {
                        tree->clearAllPartialLH();
                        EXPECT_LE(relative(tree->computeLikelihoodBranch(branch, dad, true), expected), 1e-12)
                            << dad->id << " -> " << branch->node->id;
                    }
                    // the length of the root leaf's branch does not enter the likelihood
                    if (!tree->rooted)
                        continue;
                    PhyloNeighbor *root_branch = static_cast<PhyloNeighbor *>(tree->root->neighbors[0]);
                    PhyloNeighbor *back = static_cast<PhyloNeighbor *>(root_branch->node->findNeighbor(tree->root));
                    root_branch->length = back->length = 0.7;
                    tree->clearAllPartialLH();
                    EXPECT_LE(
                        relative(tree->computeLikelihoodBranch(root_branch, static_cast<PhyloNode *>(tree->root), true),
                                 expected),
                        1e-12);
                }
}

// The records towards the root hold the vectors of the root's side: the joint probability of
// that side's data and the state at the record's far end, through transposed matrices and the
// root's frequencies. Each stored entry times 2^(-256 count) against the oracle's vector, to
// 1e-12 of the pattern's largest entry, on a tree with multifurcations.
TEST_F(NonrevKernelTest, RecordsTowardTheRootHoldTheRootSideVectors) {
    std::unique_ptr<Alignment> aln = random_dna(9, 37, false, true, 71);
    for (int level : availableLevels())
        for (bool safe : {false, true}) {
            SCOPED_TRACE("level " + std::to_string(level) + (safe ? " safe" : ""));
            useKernelLevel(level);
            Params::getInstance().lk_safe_scaling = safe;
            std::unique_ptr<PhyloTree> tree = bindNewickTree(aln.get(), MULTIFURCATING_ROOTED, UNREST_G4, level);
            ASSERT_TRUE(tree->rooted);
            RootedOracle oracle(*tree);
            const size_t V = tree->vector_size, n = 4, nclass = tree->getRate()->getNRate(), block = nclass * n;
            int checked = 0;
            for (auto &[node, record] : all_directions(*tree)) {
                PhyloNode *far = static_cast<PhyloNode *>(record->node);
                if (record->direction != TOWARD_ROOT || far->isLeaf())
                    continue;
                checked++;
                tree->clearAllPartialLH();
                tree->computeLikelihoodBranch(record, node, true);
                ASSERT_NE(record->partial_lh, nullptr);
                for (size_t ptn = 0; ptn < aln->size(); ptn++) {
                    std::vector<double> expected(block), stored(block);
                    for (size_t c = 0; c < nclass; c++) {
                        double log_scale = 0.0;
                        std::vector<double> v =
                            oracle.direction(far, node, ptn, tree->getRate()->getRate(static_cast<int>(c)), log_scale);
                        const int count = record->scale_counts[tree->safe_numeric ? ptn * nclass + c : ptn];
                        for (size_t x = 0; x < n; x++) {
                            expected[c * n + x] = v[x] * std::exp(log_scale);
                            const double entry = record->partial_lh[(ptn - ptn % V) * block + (c * n + x) * V + ptn % V];
                            stored[c * n + x] = std::ldexp(entry, -256 * count);
                        }
                    }
                    const double largest = *std::max_element(expected.begin(), expected.end());
                    for (size_t i = 0; i < block; i++)
                        ASSERT_NEAR(stored[i], expected[i], 1e-12 * largest)
                            << "record " << node->id << " -> " << far->id << " pattern " << ptn << " entry " << i;
                }
            }
            // the records of the nine leaves and of the four inner nodes below the top one
            EXPECT_EQ(checked, 13);
        }
}

// Safe derivatives equalise the classes on the counts of both sides together: with the counts
// of one side's even classes and the other side's odd classes raised by 30 (per side (30, 0,
// ...) and (0, 30, ...)), every class of a pattern is 2^(-7680) of its value, the derivatives
// are those of before and the log-likelihood drops by 7680 ln 2 per site. Equalised per side,
// every class would vanish.
TEST_F(NonrevKernelTest, SafeDerivativesEqualiseOnTheCountsOfBothSides) {
    for (int level : availableLevels()) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::unique_ptr<PhyloTree> tree = rootedTree(level, true);
        ASSERT_TRUE(tree->safe_numeric);
        PhyloNode *dad = nullptr;
        PhyloNeighbor *branch = nullptr;
        for (auto &[from, record] : all_directions(*tree))
            if (!from->isLeaf() && !record->node->isLeaf() && from != tree->root->neighbors[0]->node &&
                record->node != tree->root->neighbors[0]->node) {
                dad = from;
                branch = record;
                break;
            }
        ASSERT_NE(branch, nullptr);
        PhyloNeighbor *back = static_cast<PhyloNeighbor *>(branch->node->findNeighbor(dad));
        tree->clearAllPartialLH();
        const double logl = tree->computeLikelihoodBranch(branch, dad, true);
        double df = 0, ddf = 0;
        tree->computeLikelihoodDerv(branch, dad, &df, &ddf);
        const size_t nclass = tree->getRate()->getNRate(), K = 30;
        for (size_t ptn = 0; ptn < tree->aln->size(); ptn++)
            for (size_t c = 0; c < nclass; c++)
                (c % 2 ? back : branch)->scale_counts[ptn * nclass + c] += K;
        double df_raised = 0, ddf_raised = 0;
        tree->computeLikelihoodDerv(branch, dad, &df_raised, &ddf_raised);
        EXPECT_LE(relative(df_raised, df), 1e-12) << df;
        EXPECT_LE(relative(ddf_raised, ddf), 1e-12) << ddf;
        const double drop = tree->aln->getNSite() * 256.0 * K * std::log(2.0);
        EXPECT_LE(relative(tree->computeLikelihoodBranch(branch, dad, true), logl - drop), 1e-12);
    }
}

// A caterpillar of 2000 leaves with long branches: the partial likelihoods are rescaled many
// times over, with one counter per pattern or per pattern and category.
TEST_F(NonrevKernelTest, DeepCaterpillarMatchesTheLogSpaceValue) {
    const int nseq = 2000;
    std::unique_ptr<Alignment> aln = random_dna(nseq, 12, false, true, 11);
    std::string newick = "seq" + std::to_string(nseq - 1) + ":0.9";
    for (int k = nseq - 2; k >= 1; k--)
        newick = "(seq" + std::to_string(k) + ":" + std::to_string(0.6 + 0.1 * (k % 5)) + "," + newick + "):0.8";
    newick = "(seq0:0.7," + newick + ");";
    for (bool safe : {false, true}) {
        SCOPED_TRACE(safe ? "safe" : "not safe");
        const int level = availableLevels().back();
        useKernelLevel(level);
        Params::getInstance().lk_safe_scaling = safe;
        Params::getInstance().numseq_safe_scaling = 1 << 30; // not safe by the leaf count
        std::unique_ptr<PhyloTree> tree = bindNewickTree(aln.get(), newick.c_str(), UNREST_G4, level);
        ASSERT_TRUE(tree->rooted);
        EXPECT_EQ(tree->safe_numeric, safe);
        RootedOracle oracle(*tree);
        const double expected = oracle.logl();
        tree->clearAllPartialLH();
        EXPECT_LE(relative(tree->computeLikelihood(), expected), 1e-10) << expected;
    }
}

TEST_F(NonrevKernelTest, DerivativesMatchCentralDifferences) {
    std::unique_ptr<Alignment> variable = random_dna(6, 45, true, false, 3);
    std::unique_ptr<Alignment> three = random_alignment(PML::SEQ_MORPH, 3, 6, 40, false, false, 17);
    const std::string unrest3 = "UNREST{" + random_rates(6, 23) + "}+G4{0.4}";
    std::unique_ptr<Alignment> counts = random_counts(12, 47);
    // every_level: all instances, else the one-lane reference and the widest (the 52-state
    // matrix exponentials dominate the run)
    struct Case {
        Alignment *aln;
        const char *newick, *model;
        bool every_level;
    } cases[] = {
        {readAlignment("mb_primates.phy"), PRIMATES_ROOTED, UNREST_G4, true},
        {variable.get(), SIX_ROOTED, "UNREST{0.3,1.2,0.4,0.7,0.9,2.5,1.9,0.5,0.8,0.6,3.1,1}+ASC+G4{0.6}", true},
        {three.get(), SIX_ROOTED, unrest3.c_str(), true},
        {counts.get(), SIX_ROOTED, UNREST_POMO, false},
    };
    for (const Case &c : cases)
        for (int level : availableLevels())
            for (bool safe : {false, true}) {
                if (!c.every_level && level != int(LK_X86) && level != availableLevels().back())
                    continue;
                SCOPED_TRACE(std::string(c.model) + " level " + std::to_string(level) + (safe ? " safe" : ""));
                useKernelLevel(level);
                Params::getInstance().lk_safe_scaling = safe;
                std::unique_ptr<PhyloTree> tree = bindNewickTree(c.aln, c.newick, c.model, level);
                ASSERT_FALSE(tree->getModel()->isReversible());
                int checked_leaf = 0, checked_inner = 0;
                for (auto &[dad, branch] : all_directions(*tree)) {
                    PhyloNode *node = static_cast<PhyloNode *>(branch->node);
                    if (dad == tree->root || node == tree->root)
                        continue;
                    const bool leaf = dad->isLeaf() || node->isLeaf();
                    if ((leaf && checked_leaf >= 3) || (!leaf && checked_inner >= 3))
                        continue;
                    (leaf ? checked_leaf : checked_inner)++;
                    PhyloNeighbor *back = static_cast<PhyloNeighbor *>(node->findNeighbor(dad));
                    const double t = branch->length;
                    auto at = [&](double length) {
                        branch->length = back->length = length;
                        tree->clearAllPartialLH();
                        return tree->computeLikelihoodBranch(branch, dad, true);
                    };
                    double df = 0, ddf = 0;
                    at(t);
                    tree->computeLikelihoodDerv(branch, dad, &df, &ddf);
                    const double h = 1e-5;
                    const double f0 = at(t), fp = at(t + h), fm = at(t - h);
                    const double first = (fp - fm) / (2 * h);
                    // second difference, Richardson-extrapolated from steps 2H and H
                    const double H = 1e-3;
                    auto second = [&](double s) { return (at(t + s) - 2 * f0 + at(t - s)) / (s * s); };
                    const double curvature = (4 * second(H) - second(2 * H)) / 3;
                    at(t);
                    EXPECT_LE(std::fabs(df - first), 1e-6 * std::max(1.0, std::fabs(first))) << node->id;
                    EXPECT_LE(std::fabs(ddf - curvature), 1e-6 * std::max(1.0, std::fabs(curvature))) << node->id;
                }
                EXPECT_EQ(checked_leaf, 3);
                EXPECT_EQ(checked_inner, 3);
            }
}

// The branches below the root of a rooted tree: the root's frequencies enter at their upper
// end, and both orientations of each (dad the top node or the child) give the same
// derivatives, against central differences of the scalar pruning's log-likelihood.
const char *BROWN_ROOTED = "(((Human:0.05,Chimpanzee:0.06):0.03,Gorilla:0.07):0.05,(Orangutan:0.2,Gibbon:0.3):0.05);";
// UNREST+G4 at the values PAML's baseml fitted to paml_brown.phy (its log-likelihood there,
// with the root on the branch above Orangutan and Gibbon at length 0, is -2615.544974)
const char *BROWN_UNREST_G4 = "UNREST{7.341601,41.76508,3.383739,9.132637,1,87.57815,143.0655,0.3442827,0.001436506,"
                              "0.001436506,132.6663,0.001436506}+G4{0.19453}";

struct RootCase {
    const char *alignment, *newick, *model;
};
const RootCase ROOT_CASES[] = {
    {"paml_brown.phy", BROWN_ROOTED, BROWN_UNREST_G4},
    {"mb_primates.phy", PRIMATES_ROOTED, UNREST_G4},
};

// The (dad, record) pairs of the branches below the root, in both orientations.
std::vector<std::pair<PhyloNode *, PhyloNeighbor *>> root_branches(PhyloTree &tree) {
    std::vector<std::pair<PhyloNode *, PhyloNeighbor *>> out;
    PhyloNode *top = static_cast<PhyloNode *>(tree.root->neighbors[0]->node);
    for (Neighbor *nei : top->neighbors) {
        if (nei->node == tree.root)
            continue;
        PhyloNode *child = static_cast<PhyloNode *>(nei->node);
        out.push_back({top, static_cast<PhyloNeighbor *>(nei)});
        out.push_back({child, child->findNeighbor(top)});
    }
    return out;
}

void set_length(PhyloTree &tree, PhyloNode *dad, PhyloNeighbor *branch, double length) {
    branch->length = branch->node->findNeighbor(dad)->length = length;
    tree.clearAllPartialLH();
}

TEST_F(NonrevKernelTest, RootBranchDerivativesMatchCentralDifferences) {
    for (const RootCase &c : ROOT_CASES)
        for (int level : {int(LK_X86), availableLevels().back()})
            for (bool safe : {false, true}) {
                SCOPED_TRACE(std::string(c.alignment) + " level " + std::to_string(level) + (safe ? " safe" : ""));
                useKernelLevel(level);
                Params::getInstance().lk_safe_scaling = safe;
                std::unique_ptr<PhyloTree> tree = bindNewickTree(readAlignment(c.alignment), c.newick, c.model, level);
                ASSERT_TRUE(tree->rooted);
                RootedOracle oracle(*tree);
                const auto branches = root_branches(*tree);
                ASSERT_EQ(branches.size(), 4u);
                for (auto &[dad, branch] : branches) {
                    const double t = branch->length;
                    auto at = [&](double length) {
                        set_length(*tree, dad, branch, length);
                        return oracle.logl();
                    };
                    const double h = 1e-5, H = 1e-3, f0 = at(t);
                    const double first = (at(t + h) - at(t - h)) / (2 * h);
                    auto second = [&](double s) { return (at(t + s) - 2 * f0 + at(t - s)) / (s * s); };
                    const double curvature = (4 * second(H) - second(2 * H)) / 3;
                    set_length(*tree, dad, branch, t);
                    double df = 0, ddf = 0;
                    tree->computeLikelihoodDerv(branch, dad, &df, &ddf);
                    EXPECT_LE(std::fabs(df - first), 1e-6 * std::max(1.0, std::fabs(first))) << dad->id;
                    EXPECT_LE(std::fabs(ddf - curvature), 1e-6 * std::max(1.0, std::fabs(curvature))) << dad->id;
                }
            }
}

// The largest value of f on [lo, hi]: a grid, then golden sections around its best point.
std::pair<double, double> brute_maximum(const std::function<double(double)> &f, double lo, double hi) {
    const int steps = 100;
    int best = 0;
    double best_value = -HUGE_VAL;
    for (int k = 0; k <= steps; k++) {
        const double value = f(lo + (hi - lo) * k / steps);
        if (value > best_value) {
            best_value = value;
            best = k;
        }
    }
    double a = lo + (hi - lo) * std::max(0, best - 1) / steps, b = lo + (hi - lo) * std::min(steps, best + 1) / steps;
    const double g = (std::sqrt(5.0) - 1) / 2;
    double x1 = b - g * (b - a), x2 = a + g * (b - a), f1 = f(x1), f2 = f(x2);
    while (b - a > 1e-9) {
        if (f1 < f2) {
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = a + g * (b - a);
            f2 = f(x2);
        } else {
            b = x2;
            x2 = x1;
            f2 = f1;
            x1 = b - g * (b - a);
            f1 = f(x1);
        }
    }
    const double x = (a + b) / 2, value = f(x);
    return value > best_value ? std::make_pair(x, value) : std::make_pair(lo + (hi - lo) * best / steps, best_value);
}

// After the whole-tree passes no branch below the root, and no position of the root between
// its two children (their sum kept), is better by a brute-force search on the scalar
// pruning's log-likelihood.
TEST_F(NonrevKernelTest, RootBranchesReachTheBruteForceOptimum) {
    for (const RootCase &c : ROOT_CASES) {
        SCOPED_TRACE(c.alignment);
        const int level = availableLevels().back();
        useKernelLevel(level);
        std::unique_ptr<PhyloTree> tree = bindNewickTree(readAlignment(c.alignment), c.newick, c.model, level);
        const double min_len = Params::getInstance().min_branch_length;
        testing::internal::CaptureStdout();
        tree->optimizeAllBranches(100, 1e-5, 100);
        testing::internal::GetCapturedStdout();
        RootedOracle oracle(*tree);
        const double reached = (tree->clearAllPartialLH(), oracle.logl());
        PhyloNode *top = static_cast<PhyloNode *>(tree->root->neighbors[0]->node);
        std::vector<PhyloNeighbor *> below;
        for (Neighbor *nei : top->neighbors)
            if (nei->node != tree->root)
                below.push_back(static_cast<PhyloNeighbor *>(nei));
        ASSERT_EQ(below.size(), 2u);
        for (PhyloNeighbor *branch : below) {
            const double t = branch->length;
            auto [best_t, best] = brute_maximum(
                [&](double length) {
                    set_length(*tree, top, branch, length);
                    return oracle.logl();
                },
                min_len, 1.0);
            set_length(*tree, top, branch, t);
            EXPECT_LE(best - reached, 1e-6) << branch->node->id;
            EXPECT_NEAR(t, best_t, 1e-4) << branch->node->id;
        }
        const double total = below[0]->length + below[1]->length, first = below[0]->length;
        auto [best_split, best] = brute_maximum(
            [&](double length) {
                set_length(*tree, top, below[0], length);
                set_length(*tree, top, below[1], total - length);
                return oracle.logl();
            },
            min_len, total - min_len);
        set_length(*tree, top, below[0], first);
        set_length(*tree, top, below[1], total - first);
        EXPECT_LE(best - reached, 1e-6);
        EXPECT_NEAR(first, best_split, 1e-4);
        if (std::string(c.alignment) == "paml_brown.phy") {
            EXPECT_NEAR(reached, -2615.544974, 1e-5);
        }
    }
}

// A leaf branch far beyond stationarity (1e10, 1e300): the leaf's state is drawn from the
// stationary distribution whatever its parent's, so the log-likelihood is the closed form
// sum over sites of log(sum_x pi_x tip(x)) plus that of the tree with the leaf unknown
// (scalar pruning at ordinary lengths), reversible and non-reversible models alike.
TEST_F(NonrevKernelTest, VeryLongLeafBranchGivesTheStationaryLimit) {
    const char *models[] = {BROWN_UNREST_G4, "UNREST", "GTR{2,3,1,1,4}+F{0.1,0.2,0.3,0.4}+G4{0.5}",
                            "HKY{3}+F{0.3,0.3,0.1,0.3}", "12.12{0.1,0.2,-0.1,0.3,0.05,0.1,-0.2,0.1,0.1,0.2,0.3}"};
    Alignment *aln = readAlignment("paml_brown.phy");
    for (const char *model : models)
        for (double length : {1e10, 1e300})
            for (int level : {int(LK_X86), availableLevels().back()})
                // the matrix exponential by scaling and squaring, the library's eigen solvers,
                // the program's own
                for (int technique : {0, 1, 2}) {
                    SCOPED_TRACE(std::string(model) + " length " + std::to_string(length) + " level " +
                                 std::to_string(level) + " technique " + std::to_string(technique));
                    useKernelLevel(level);
                    Params::getInstance().matrix_exp_technique = technique;
                    std::unique_ptr<PhyloTree> tree = bindNewickTree(aln, BROWN_ROOTED, model, level);
                    Node *human = tree->findNodeName("Human");
                    ASSERT_TRUE(human);
                    RootedOracle oracle(*tree);
                    const int n = aln->num_states;
                    std::vector<double> freq(n), tip(n);
                    tree->getModel()->getStateFrequency(freq.data());
                    double expected = 0.0;
                    for (size_t ptn = 0; ptn < aln->size(); ptn++) {
                        std::vector<int> codes(aln->getNSeq());
                        for (size_t i = 0; i < codes.size(); i++)
                            codes[i] = (*aln)[ptn][i];
                        tree->getModel()->computeTipLikelihood(codes[human->id], tip.data());
                        double stationary = 0.0;
                        for (int x = 0; x < n; x++)
                            stationary += freq[x] * tip[x];
                        codes[human->id] = aln->STATE_UNKNOWN;
                        expected += (*aln)[ptn].frequency * (oracle.codesLog(codes) + std::log(stationary));
                    }
                    PhyloNeighbor *branch = static_cast<PhyloNeighbor *>(human->neighbors[0]);
                    branch->length = branch->node->findNeighbor(human)->length = length;
                    tree->clearAllPartialLH();
                    EXPECT_LE(relative(tree->computeLikelihood(), expected), 1e-10) << expected;
                }
}

TEST_F(NonrevKernelTest, InstancesAgreeAndThreadCountsAreBitwiseEqual) {
    std::unique_ptr<PhyloTree> plain = rootedTree(LK_X86, false);
    const double reference = plain->computeLikelihood();
    for (int level : availableLevels()) {
        std::unique_ptr<PhyloTree> tree = rootedTree(level, false);
        EXPECT_LE(relative(tree->computeLikelihood(), reference), 1e-12) << level;
    }
    const int level = availableLevels().back();
    std::vector<double> values;
    for (int threads : {1, 2, 8}) {
        std::unique_ptr<PhyloTree> tree = rootedTree(level, false);
        tree->setNumThreads(threads);
        tree->clearAllPartialLH();
        values.push_back(tree->computeLikelihood());
        double df = 0, ddf = 0;
        PhyloNeighbor *branch = static_cast<PhyloNeighbor *>(tree->root->neighbors[0]->node->neighbors[1]);
        tree->computeLikelihoodDerv(branch, static_cast<PhyloNode *>(tree->root->neighbors[0]->node), &df, &ddf);
        values.push_back(df);
        values.push_back(ddf);
    }
    for (size_t k = 3; k < values.size(); k++)
        EXPECT_EQ(values[k], values[k % 3]) << k;
    // protein: the step tables of 20 states are made on the team (a team member a step)
    std::vector<double> protein;
    for (int threads : {1, 2, 8}) {
        useKernelLevel(level);
        std::unique_ptr<PhyloTree> tree = bindNewickTree(
            readAlignment("puzzle_globin.phy"),
            "((HBB_HUMAN:0.1,HBB_HORSE:0.15):0.2,((HBA_HUMAN:0.05,HBA_HORSE:0.06):0.16,(MYG_PHYCA:0.9,"
            "(GLB5_PETMA:0.34,LGB2_LUPLU:1.2):0.3):0.1):0.2);",
            "NONREV+G4{0.8}", level);
        tree->setNumThreads(threads);
        tree->thread_work_threshold = 1.0; // a team for every loop, however small
        tree->clearAllPartialLH();
        protein.push_back(tree->computeLikelihood());
    }
    EXPECT_EQ(protein[1], protein[0]);
    EXPECT_EQ(protein[2], protein[0]);
}

// A reversible seven-state rate matrix of random rates and frequencies, as a model parameter
// file (the lower triangle row by row, then the frequencies); its path.
std::string random_reversible_seven_state_file() {
    const std::string path = testing::TempDir() + "/nonrev_kernel_seven_states.txt";
    std::ofstream out(path);
    std::mt19937_64 engine(31);
    std::uniform_real_distribution<double> draw(0.2, 3.0);
    for (int row = 1; row < 7; row++) {
        for (int col = 0; col < row; col++)
            out << draw(engine) << " ";
        out << "\n";
    }
    std::vector<double> freq(7);
    double sum = 0;
    for (double &f : freq)
        sum += f = draw(engine);
    for (double f : freq)
        out << f / sum << " ";
    out << "\n";
    return path;
}

// --kernel-nonrev on reversible models: the reversible kernels' values and fitted lengths, and
// pattern values equal to scalar pruning.
TEST_F(NonrevKernelTest, ForcedOnReversibleModelsGivesTheReversibleValues) {
    std::unique_ptr<Alignment> binary = random_alignment(PML::SEQ_BINARY, 2, 8, 60, false, false, 29);
    std::unique_ptr<Alignment> variable = random_dna(7, 60, true, false, 53);
    std::unique_ptr<Alignment> seven = random_alignment(PML::SEQ_MORPH, 7, 7, 50, false, false, 37);
    const std::string user_seven = random_reversible_seven_state_file() + "+G4{0.9}";
    // fit: whether the fitted lengths are compared too; codons at the widest level only (the
    // one-lane fit of 61 states takes seconds)
    struct Case {
        Alignment *aln;
        const char *model;
        bool fit;
    } cases[] = {
        {readAlignment("mb_primates.phy"), "JC", true},
        {readAlignment("mb_primates.phy"), "GTR{1.5,3.2,0.7,1.1,4.5}+F{0.3,0.3,0.1,0.3}+I{0.2}+G4{0.5}", true},
        {readAlignment("mb_primates.phy"), "MIX{JC,HKY{3.0}}+G4{0.5}", true},
        {readAlignment("mb_primates.phy"), "MIX{JC,HKY{3.0}}*G{0.5}", true},
        {readAlignment("puzzle_globin.phy"), "LG+G4{0.8}", true},
        {readAlignment("mb_cynmix_morph.phy"), "MK+G4{0.7}", true},
        {seven.get(), user_seven.c_str(), true},
        {binary.get(), "GTR2+G4{0.7}", true},
        {variable.get(), "HKY{2.5}+F{0.3,0.2,0.2,0.3}+ASC+G4{0.6}", true},
        {lysozyme_codons(), "GY+G4{0.8}", true},
    };
    // the one-lane reference and the widest level (the levels agree with each other above)
    for (const Case &c : cases)
        for (int level : {int(LK_X86), availableLevels().back()}) {
            SCOPED_TRACE(std::string(c.model) + " level " + std::to_string(level));
            useKernelLevel(level);
            Alignment *aln = c.aln;
            std::vector<double> oracle_lh;
            struct Values {
                double logl;
                std::vector<double> pattern_lh, derivatives, lengths;
            };
            auto evaluate = [&](bool forced) {
                Values out;
                Params::getInstance().kernel_nonrev = forced;
                std::unique_ptr<PhyloTree> tree = bindNewickTree(aln, caterpillar(*aln).c_str(), c.model, level);
                NodeVector nodes1, nodes2;
                tree->getBranches(nodes1, nodes2);
                EXPECT_EQ(tree->usesNonrevKernels(), forced);
                EXPECT_TRUE(tree->getModel()->isReversible());
                tree->clearAllPartialLH();
                out.logl = tree->computeLikelihood();
                out.pattern_lh.assign(aln->size(), 0.0);
                tree->computePatternLikelihood(out.pattern_lh.data());
                if (forced) {
                    RootedOracle oracle(*tree);
                    for (size_t p = 0; p < aln->size(); p++)
                        oracle_lh.push_back(oracle.patternLog(p));
                    EXPECT_LE(relative(out.logl, oracle.logl()), 1e-10);
                }
                // a leaf branch and the inner branches next to it, from both ends
                for (size_t k = 0; k < std::min<size_t>(nodes1.size(), 3); k++)
                    for (bool flip : {false, true}) {
                        PhyloNode *dad = static_cast<PhyloNode *>(flip ? nodes2[k] : nodes1[k]);
                        Node *other = flip ? nodes1[k] : nodes2[k];
                        PhyloNeighbor *branch = static_cast<PhyloNeighbor *>(dad->findNeighbor(other));
                        tree->clearAllPartialLH();
                        tree->computeLikelihoodBranch(branch, dad, true);
                        double df = 0, ddf = 0;
                        tree->computeLikelihoodDerv(branch, dad, &df, &ddf);
                        out.derivatives.push_back(df);
                        out.derivatives.push_back(ddf);
                    }
                if (c.fit && (aln != lysozyme_codons() || level == availableLevels().back())) {
                    tree->optimizeAllBranches(2, 1e-8);
                    for (size_t k = 0; k < nodes1.size(); k++)
                        out.lengths.push_back(nodes1[k]->findNeighbor(nodes2[k])->length);
                }
                Params::getInstance().kernel_nonrev = false;
                return out;
            };
            const Values reversible = evaluate(false), forced = evaluate(true);
            EXPECT_LE(relative(forced.logl, reversible.logl), 1e-10);
            for (size_t p = 0; p < reversible.pattern_lh.size(); p++) {
                ASSERT_LE(relative(forced.pattern_lh[p], reversible.pattern_lh[p]), 1e-10) << "pattern " << p;
                if (aln != variable.get()) { // +ASC: compared as a whole, the correction included
                    ASSERT_LE(relative(forced.pattern_lh[p], oracle_lh[p]), 1e-10) << "pattern " << p;
                }
            }
            for (size_t k = 0; k < reversible.derivatives.size(); k++)
                EXPECT_NEAR(forced.derivatives[k], reversible.derivatives[k],
                            1e-8 * std::max(1.0, std::fabs(reversible.derivatives[k])))
                    << (k % 2 ? "ddf " : "df ") << k / 2;
            ASSERT_EQ(forced.lengths.size(), reversible.lengths.size());
            for (size_t k = 0; k < reversible.lengths.size(); k++)
                EXPECT_NEAR(forced.lengths[k], reversible.lengths[k], 1e-6 * std::max(1.0, reversible.lengths[k]))
                    << "branch " << k;
        }
}

// Marginal ancestral states against a sum over every assignment of states to the inner nodes:
// the joint probability of an assignment is the root's frequency times the transition along
// every branch (from the end nearer the top node), per rate category weighted by its share.
struct BruteForceAncestors {
    explicit BruteForceAncestors(PhyloTree &tree) : tree(tree), n(tree.aln->num_states) {
        top = tree.rooted ? tree.root->neighbors[0]->node : inner_first(tree);
        collect(top, nullptr);
    }
    // posterior[p][x] of one inner node
    std::vector<std::vector<double>> posteriors(Node *node) {
        const size_t nptn = tree.aln->size();
        std::vector<std::vector<double>> out(nptn, std::vector<double>(n, 0.0));
        std::vector<double> freq(n);
        tree.getModel()->getStateFrequency(freq.data());
        RateHeterogeneity *rates = tree.getRate();
        const size_t slot = std::find(inner.begin(), inner.end(), node) - inner.begin();
        for (size_t p = 0; p < nptn; p++) {
            double total = 0.0;
            for (int c = 0; c < rates->getNRate(); c++) {
                std::vector<std::vector<double>> P;
                for (auto &e : edges) {
                    P.emplace_back(n * n);
                    tree.getModel()->computeTransMatrix(e.length * rates->getRate(c), P.back().data());
                }
                std::vector<int> state(inner.size(), 0);
                for (size_t assignment = 0; assignment < std::pow(n, inner.size()); assignment++) {
                    size_t code = assignment;
                    for (int &s : state) {
                        s = static_cast<int>(code % n);
                        code /= n;
                    }
                    double joint = rates->getProp(c) * freq[state[0]];
                    for (size_t k = 0; k < edges.size() && joint > 0; k++) {
                        const int from = state[edges[k].parent];
                        if (edges[k].child >= 0) {
                            joint *= P[k][from * n + state[edges[k].child]];
                        } else {
                            std::vector<double> tip(n);
                            tree.getModel()->computeTipLikelihood((*tree.aln)[p][edges[k].leaf], tip.data());
                            double sum = 0.0;
                            for (int y = 0; y < n; y++)
                                sum += P[k][from * n + y] * tip[y];
                            joint *= sum;
                        }
                    }
                    out[p][state[slot]] += joint;
                    total += joint;
                }
            }
            for (double &v : out[p])
                v /= total;
        }
        return out;
    }
    std::vector<Node *> inner;

private:
    struct Edge {
        int parent, child, leaf;
        double length;
    };
    static Node *inner_first(PhyloTree &tree) {
        NodeVector nodes;
        tree.getInternalNodes(nodes);
        return nodes[0];
    }
    void collect(Node *node, Node *dad) {
        const int me = static_cast<int>(inner.size());
        inner.push_back(node);
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad || (nei->node == tree.root && tree.rooted))
                continue;
            if (nei->node->isLeaf()) {
                edges.push_back({me, -1, nei->node->id, nei->length});
            } else {
                const int child = static_cast<int>(inner.size());
                edges.push_back({me, child, -1, nei->length});
                collect(nei->node, node);
            }
        }
    }
    PhyloTree &tree;
    int n;
    Node *top;
    std::vector<Edge> edges;
};

TEST_F(NonrevKernelTest, MarginalAncestralStatesEqualABruteForceSum) {
    std::mt19937_64 engine(5);
    std::uniform_int_distribution<int> code(0, 4);
    std::vector<std::vector<int>> columns(40, std::vector<int>(6));
    for (auto &column : columns)
        for (int &c : column)
            c = code(engine) == 4 ? 18 : code(engine) % 4; // some unknowns
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_DNA, 4, columns);
    struct Case {
        const char *newick, *model;
        bool rooted;
    } cases[] = {
        {SIX_ROOTED, UNREST_G4, true},
        {"(seq0:0.1,seq1:0.2,((seq2:0.1,seq3:0.3):0.08,(seq4:0.15,seq5:0.12):0.04):0.06);",
         "GTR{1.5,3.2,0.7,1.1,4.5}+F{0.3,0.2,0.1,0.4}+G4{0.5}", false},
    };
    for (const Case &c : cases)
        for (int level : {int(LK_X86), availableLevels().back()}) {
            SCOPED_TRACE(std::string(c.model) + " level " + std::to_string(level));
            useKernelLevel(level);
            std::unique_ptr<PhyloTree> tree = bindNewickTree(aln.get(), c.newick, c.model, level);
            ASSERT_EQ(tree->rooted, c.rooted);
            const double before = tree->computeLikelihood();
            BruteForceAncestors brute(*tree);
            bool orig_kernel_nonrev = false;
            double *prob = nullptr;
            int *seq = nullptr;
            std::ostringstream unused;
            tree->initMarginalAncestralState(unused, orig_kernel_nonrev, prob, seq);
            for (Node *node : brute.inner) {
                // the call of the ".state" writer: the branch from the node's first neighbour
                PhyloNode *dad = static_cast<PhyloNode *>(node->neighbors[0]->node);
                tree->computeMarginalAncestralState(dad->findNeighbor(node), dad, prob, seq);
                const std::vector<std::vector<double>> expected = brute.posteriors(node);
                for (size_t p = 0; p < expected.size(); p++)
                    for (int x = 0; x < 4; x++)
                        ASSERT_NEAR(prob[p * 4 + x], expected[p][x], 1e-12) << "node " << node->id << " pattern " << p;
            }
            tree->endMarginalAncestralState(orig_kernel_nonrev, prob, seq);
            EXPECT_EQ(prob, nullptr);
            EXPECT_EQ(tree->usesNonrevKernels(), !c.rooted ? false : true);
            tree->clearAllPartialLH();
            EXPECT_LE(relative(tree->computeLikelihood(), before), 1e-13);
        }
}

// FunDi on the central branch: (1 - rho) L + rho X Y per pattern, X and Y the two sides' sums
// of the root frequencies times their vectors, formed here from the oracle's vectors.
TEST_F(NonrevKernelTest, FundiMixesTheTwoSidesIndependentTerm) {
    std::mt19937_64 engine(9);
    std::uniform_int_distribution<int> code(0, 3);
    std::vector<std::vector<int>> columns(30, std::vector<int>(6));
    for (auto &column : columns)
        for (int &c : column)
            c = code(engine);
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_DNA, 4, columns);
    const char *newick = "(seq0:0.1,seq1:0.2,((seq2:0.1,seq3:0.3):0.08,(seq4:0.15,seq5:0.12):0.04):0.06);";
    for (double rho : {0.0, 0.3, 1.0}) {
        SCOPED_TRACE("rho " + std::to_string(rho));
        Params::getInstance().kernel_nonrev = true;
        std::unique_ptr<PhyloTree> tree = bindNewickTree(aln.get(), newick, "HKY{2.5}+F{0.3,0.2,0.1,0.4}", LK_SSE2);
        Params::getInstance().kelvar_fundi_proportion = rho;
        // the central branch: between the cherry (seq2, seq3) and the node above it
        Node *a = tree->findNodeName("seq2")->neighbors[0]->node, *b = nullptr;
        for (Neighbor *nei : a->neighbors)
            if (!nei->node->isLeaf())
                b = nei->node;
        PhyloNeighbor *branch = static_cast<PhyloNeighbor *>(a->findNeighbor(b));
        tree->fundi_active = true;
        tree->clearAllPartialLH();
        const double fundi = tree->computeLikelihoodBranch(branch, static_cast<PhyloNode *>(a), true);
        tree->fundi_active = false;
        tree->clearAllPartialLH();
        std::vector<double> plain(aln->size());
        tree->computeLikelihoodBranch(branch, static_cast<PhyloNode *>(a), true);
        std::copy(tree->ptn_lh, tree->ptn_lh + aln->size(), plain.begin());
        // X and Y: each side alone, rooted at its end of the central branch with the frequencies
        std::vector<double> freq(4);
        tree->getModel()->getStateFrequency(freq.data());
        auto side = [&](Node *node, Node *dad, size_t p) {
            std::function<std::vector<double>(Node *, Node *)> down = [&](Node *v, Node *d) {
                std::vector<double> out(4, 1.0);
                if (v->isLeaf()) {
                    tree->getModel()->computeTipLikelihood((*aln)[p][v->id], out.data());
                    return out;
                }
                for (Neighbor *nei : v->neighbors) {
                    if (nei->node == d)
                        continue;
                    std::vector<double> child = down(nei->node, v), P(16);
                    tree->getModel()->computeTransMatrix(nei->length, P.data());
                    for (int x = 0; x < 4; x++) {
                        double sum = 0;
                        for (int y = 0; y < 4; y++)
                            sum += P[x * 4 + y] * child[y];
                        out[x] *= sum;
                    }
                }
                return out;
            };
            std::vector<double> v = down(node, dad);
            double sum = 0;
            for (int x = 0; x < 4; x++)
                sum += freq[x] * v[x];
            return sum;
        };
        double expected = 0.0;
        for (size_t p = 0; p < aln->size(); p++) {
            const double mixed = (1 - rho) * std::exp(plain[p]) + rho * side(a, b, p) * side(b, a, p);
            expected += (*aln)[p].frequency * std::log(mixed);
        }
        EXPECT_LE(relative(fundi, expected), 1e-12);
        Params::getInstance().kernel_nonrev = false;
    }
}

} // namespace
