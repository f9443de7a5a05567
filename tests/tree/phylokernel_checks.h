// Shared pieces of the likelihood-kernel tests: a likelihood tree whose storage, model and rates
// are set up by the test (random reversible models with their own symmetric eigen
// decomposition, several rate categories, two-class mixtures), and an oracle: plain pruning in
// state space with P(t) from a Taylor series of the rate matrix, in log space, with no
// eigenbasis and no rescaling. Each instruction-set test file includes it.
#ifndef MORVANE_TESTS_TREE_PHYLOKERNEL_CHECKS_H
#define MORVANE_TESTS_TREE_PHYLOKERNEL_CHECKS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tests/model/model_test_support.h"
#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace kernel_checks {

// Kernel levels this processor runs: plain, SSE2, AVX and AVX with FMA.
inline std::vector<int> levels_here() {
    std::vector<int> levels = {0, 2};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx"))
        levels.push_back(7);
    if (__builtin_cpu_supports("avx") && __builtin_cpu_supports("fma"))
        levels.push_back(8);
    return levels;
}

// The settings every kernel test starts from.
inline void reset_settings() {
    Params::getInstance().setDefaults();
    Params::getInstance().robust_phy_keep = 1.0;
    Params::getInstance().robust_median = 0.0;
    Params::getInstance().buffer_mem_save = false;
    verbose_mode = 1;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

inline double *zeroed(size_t n) {
    void *p = nullptr;
    if (posix_memalign(&p, 64, std::max<size_t>(n, 8) * sizeof(double)) != 0)
        std::abort();
    std::memset(p, 0, std::max<size_t>(n, 8) * sizeof(double));
    return static_cast<double *>(p);
}

using model_test::expm;

// Eigen decomposition of a symmetric matrix by cyclic Jacobi rotations: a = V diag(w) V^T,
// column i of V (row-major) the eigenvector of w[i].
inline void jacobi(std::vector<double> a, int n, std::vector<double> &w, std::vector<double> &v) {
    v.assign(n * n, 0.0);
    for (int i = 0; i < n; i++)
        v[i * n + i] = 1.0;
    for (int sweep = 0; sweep < 100; sweep++) {
        double off = 0.0;
        for (int p = 0; p < n; p++)
            for (int q = p + 1; q < n; q++)
                off += a[p * n + q] * a[p * n + q];
        if (off < 1e-30)
            break;
        for (int p = 0; p < n; p++)
            for (int q = p + 1; q < n; q++) {
                double apq = a[p * n + q];
                if (std::fabs(apq) < 1e-300)
                    continue;
                double theta = (a[q * n + q] - a[p * n + p]) / (2 * apq);
                double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < n; k++) {
                    double akp = a[k * n + p], akq = a[k * n + q];
                    a[k * n + p] = c * akp - s * akq;
                    a[k * n + q] = s * akp + c * akq;
                }
                for (int k = 0; k < n; k++) {
                    double apk = a[p * n + k], aqk = a[q * n + k];
                    a[p * n + k] = c * apk - s * aqk;
                    a[q * n + k] = s * apk + c * aqk;
                }
                for (int k = 0; k < n; k++) {
                    double vkp = v[k * n + p], vkq = v[k * n + q];
                    v[k * n + p] = c * vkp - s * vkq;
                    v[k * n + q] = s * vkp + c * vkq;
                }
            }
    }
    w.resize(n);
    for (int i = 0; i < n; i++)
        w[i] = a[i * n + i];
}

// One reversible rate matrix with its symmetric decomposition.
struct ReversibleQ {
    int n;
    std::vector<double> q, freq, eval, evec, inv_evec;
    ReversibleQ(int nstates, std::mt19937_64 &engine) : n(nstates) {
        std::uniform_real_distribution<double> u(0.2, 1.0);
        freq.resize(n);
        double total = 0;
        for (double &f : freq)
            total += (f = u(engine));
        for (double &f : freq)
            f /= total;
        std::vector<double> s(n * n, 0.0);
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++)
                s[i * n + j] = s[j * n + i] = u(engine);
        q.assign(n * n, 0.0);
        double rate = 0;
        for (int i = 0; i < n; i++) {
            double row = 0;
            for (int j = 0; j < n; j++)
                if (j != i)
                    row += q[i * n + j] = s[i * n + j] * freq[j];
            q[i * n + i] = -row;
            rate += freq[i] * row;
        }
        for (double &x : q)
            x /= rate;
        std::vector<double> b(n * n), v;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                b[i * n + j] = std::sqrt(freq[i]) * q[i * n + j] / std::sqrt(freq[j]);
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++)
                b[i * n + j] = b[j * n + i] = 0.5 * (b[i * n + j] + b[j * n + i]);
        jacobi(b, n, eval, v);
        evec.resize(n * n);
        inv_evec.resize(n * n);
        for (int x = 0; x < n; x++)
            for (int i = 0; i < n; i++) {
                evec[x * n + i] = v[x * n + i] / std::sqrt(freq[x]);
                inv_evec[i * n + x] = v[x * n + i] * std::sqrt(freq[x]);
            }
    }
};

// A model of one or more reversible components, laid out as the kernels read them.
class TestModel : public ModelSubst {
public:
    TestModel(int nstates, int ncomponents, std::mt19937_64 &engine, size_t stride)
        : ModelSubst(nstates), stride(stride) {
        for (int m = 0; m < ncomponents; m++)
            components.emplace_back(nstates, engine);
        weights.assign(ncomponents, 1.0 / ncomponents);
        if (ncomponents == 2)
            weights = {0.35, 0.65};
        const size_t n = nstates;
        eval_block = zeroed(ncomponents * stride);
        evec_block = zeroed(ncomponents * stride * n);
        inv_block = zeroed(ncomponents * stride * n);
        for (int m = 0; m < ncomponents; m++) {
            std::copy(components[m].eval.begin(), components[m].eval.end(), eval_block + m * stride);
            std::copy(components[m].evec.begin(), components[m].evec.end(), evec_block + m * stride * n);
            std::copy(components[m].inv_evec.begin(), components[m].inv_evec.end(), inv_block + m * stride * n);
        }
    }
    ~TestModel() override {
        free(eval_block);
        free(evec_block);
        free(inv_block);
    }
    int getNMixtures() override { return static_cast<int>(components.size()); }
    double getMixtureWeight(int m) override { return weights[m]; }
    double *getEigenvalues() const override { return eval_block; }
    double *getEigenvectors() const override { return evec_block; }
    double *getInverseEigenvectors() const override { return inv_block; }
    void getStateFrequency(double *out, int m) override {
        std::copy(components[m].freq.begin(), components[m].freq.end(), out);
    }

    std::vector<ReversibleQ> components;
    std::vector<double> weights;
    size_t stride;
    double *eval_block, *evec_block, *inv_block;
};

// A site-specific model set: one reversible model per pattern (members padded with copies of
// the last), its eigen data interleaved in groups of the vector width.
class TestSiteModel : public ModelSubst {
public:
    TestSiteModel(int nstates, size_t patterns, size_t padded, int width, std::mt19937_64 &engine)
        : ModelSubst(nstates) {
        for (size_t p = 0; p < patterns; p++)
            members.emplace_back(nstates, engine);
        while (members.size() < padded)
            members.push_back(members.back());
        const size_t n = nstates, V = width;
        eval_block = zeroed(padded * n);
        evec_block = zeroed(padded * n * n);
        inv_block = zeroed(padded * n * n);
        for (size_t p = 0; p < padded; p++) {
            size_t g = p / V, j = p % V;
            for (size_t i = 0; i < n; i++)
                eval_block[g * V * n + i * V + j] = members[p].eval[i];
            for (size_t x = 0; x < n * n; x++) {
                evec_block[g * V * n * n + x * V + j] = members[p].evec[x];
                inv_block[g * V * n * n + x * V + j] = members[p].inv_evec[x];
            }
        }
    }
    ~TestSiteModel() override {
        free(eval_block);
        free(evec_block);
        free(inv_block);
    }
    bool isSiteSpecificModel() override { return true; }
    double *getEigenvalues() const override { return eval_block; }
    double *getEigenvectors() const override { return evec_block; }
    double *getInverseEigenvectors() const override { return inv_block; }
    std::vector<ReversibleQ> members;
    double *eval_block, *evec_block, *inv_block;
};

// Rate categories with given rates and proportions (and the invariable proportion they leave).
class TestRates : public RateHeterogeneity {
public:
    TestRates(std::vector<double> r, double p_invar) : rates(std::move(r)), pinv(p_invar) {}
    int getNRate() override { return static_cast<int>(rates.size()); }
    double getRate(int c) override { return rates[c]; }
    double getProp(int) override { return (1.0 - pinv) / rates.size(); }
    double getPInvar() override { return pinv; }
    std::vector<double> rates;
    double pinv;
};

// Rates of their own for the patterns: 1 the site-specific form (isSiteSpecificRate), 2 the
// clustered form (a category per pattern, getPtnCat; its one category's getRate is not a rate
// the kernels may use). Padding and unobserved patterns have rate 1.
class TestPatternRates : public TestRates {
public:
    TestPatternRates(int kind, size_t patterns) : TestRates({kind == 2 ? 2.5 : 1.0}, 0.0), kind(kind) {
        for (size_t p = 0; p < patterns; p++)
            pattern_rates.push_back(0.15 + 0.4 * static_cast<double>((p * 5) % 7));
    }
    bool isSiteSpecificRate() override { return kind == 1; }
    int getPtnCat(int ptn) override { return kind == 2 ? static_cast<int>(ptn % 7) : -1; }
    double getPtnRate(int ptn) override { return pattern_rates.at(ptn); }
    int kind;
    std::vector<double> pattern_rates;
};

// What a test case varies.
struct KernelCase {
    int nstates = 4;
    int ncat = 4;
    double pinv = 0.0;
    int ncomponents = 1;
    bool fused = false;
    bool safe = false;
    int asc_type = 0;
    int npatterns = 23; // distinct random columns asked for (duplicates merge)
    std::string newick = "((seq0:0.12,seq1:0.21,seq2:0.15):0.05,((seq3:0.3,seq4:0.08):0.1,(seq5:0.1,seq6:0.2):0.07,"
                         "seq7:0.11):0.2,(seq8:0.25,(seq9:0.1,seq10:0.3):0.15):0.09);";
    int nseq = 11;
    unsigned seed = 7;
    double length_scale = 1.0;
    bool site_model = false; // one reversible model per pattern ("+SSF" layout)
    int pattern_rates = 0;   // rates of the patterns' own (TestPatternRates)
};

inline KernelCase with_pattern_rates(KernelCase s, int kind) {
    s.pattern_rates = kind;
    return s;
}

// The cases every kernel family is checked on: 4 and 20 states plain and safe, with and
// without +I, the generic kernels for 2, 7 and 61 states, two-class mixtures fused and not, and
// both ascertainment corrections (Holder's plain and safe).
inline std::vector<KernelCase> standard_cases() {
    return {
        // states, categories, +I, components, fused, safe, correction, patterns
        {4, 4, 0.0},
        {4, 4, 0.2, 1, false, true},
        {4, 1, 0.3},
        {20, 4, 0.0, 1, false, false, 0, 13},
        {20, 4, 0.1, 1, false, false, 0, 13},
        {20, 2, 0.1, 1, false, true, 0, 13},
        {2, 3, 0.0, 1, false, true, 0, 17},
        {7, 3, 0.0, 1, false, true, 0, 17},
        {61, 1, 0.0, 1, false, true, 0, 9},
        {4, 2, 0.0, 2},
        {4, 2, 0.0, 2, true, true},
        {4, 4, 0.0, 1, false, false, 1},
        {4, 4, 0.0, 1, false, false, 2, 21},
        {4, 4, 0.0, 1, false, true, 2},
        with_pattern_rates({4, 1, 0.0}, 1),
        with_pattern_rates({4, 1, 0.0, 1, false, true}, 2),
        with_pattern_rates({20, 1, 0.0, 1, false, false, 0, 13}, 2),
        with_pattern_rates({7, 1, 0.0, 1, false, true, 0, 17}, 1),
    };
}

inline std::string describe(const KernelCase &s) {
    std::ostringstream out;
    out << s.nstates << " states, " << s.ncat << " categories" << (s.pinv > 0 ? " +I" : "") << ", "
        << s.ncomponents << " components" << (s.fused ? " fused" : "") << (s.safe ? ", safe" : ", plain")
        << (s.asc_type ? ", ASC " + std::to_string(s.asc_type) : "") << (s.site_model ? ", site model" : "")
        << (s.pattern_rates ? ", pattern rates " + std::to_string(s.pattern_rates) : "");
    return out.str();
}

// The unknown code of a test alignment: a few ambiguous codes above the single states.
inline int unknown_code(int nstates) { return nstates + (nstates <= 20 ? 3 : 0); }

// Tip likelihood vector of a code: single states, then ambiguous codes covering a fixed subset
// of states, then the unknown code (all ones).
inline std::vector<double> tip_vector(int code, int nstates) {
    std::vector<double> v(nstates, 0.0);
    if (code < nstates) {
        v[code] = 1.0;
        return v;
    }
    if (code >= unknown_code(nstates)) {
        std::fill(v.begin(), v.end(), 1.0);
        return v;
    }
    for (int x = 0; x < nstates; x++)
        v[x] = ((x * 7 + code * 3) % 3 == 0 || x == code % nstates) ? 1.0 : 0.0;
    return v;
}

// A likelihood tree whose buffers, model and rates are set up here.
class KernelTree : public PhyloTree {
public:
    KernelTree(const KernelCase &s, int level) : setup(s), level(level) {
        set_kernel_config(level);
        Params::getInstance().kernel_nonrev = false;
        std::mt19937_64 engine(s.seed);
        // alignment
        alignment.reset(new Alignment());
        alignment->num_states = s.nstates;
        alignment->STATE_UNKNOWN = unknown_code(s.nstates);
        for (int i = 0; i < s.nseq; i++)
            alignment->addSeqName("seq" + std::to_string(i));
        std::uniform_int_distribution<int> state(0, s.nstates - 1), coin(0, 9);
        std::vector<Pattern> columns;
        for (int site = 0; site < s.npatterns; site++) {
            Pattern pat(s.nseq, 1);
            int base = state(engine);
            for (int i = 0; i < s.nseq; i++) {
                int r = coin(engine);
                pat[i] = r < 5 ? base : (r < 8 ? state(engine) : (r == 8 ? alignment->STATE_UNKNOWN : s.nstates + coin(engine) % 3));
                if (static_cast<int>(pat[i]) > alignment->STATE_UNKNOWN)
                    pat[i] = alignment->STATE_UNKNOWN;
            }
            columns.push_back(pat);
        }
        // A few sites twice, so that frequencies differ.
        columns.push_back(columns[0]);
        columns.push_back(columns[1]);
        columns.push_back(columns[1]);
        alignment->site_to_pattern.resize(columns.size());
        for (size_t site = 0; site < columns.size(); site++) {
            bool gaps_only = false;
            alignment->addPatternLazy(columns[site], static_cast<int>(site), 1, gaps_only);
        }
        // tree
        std::istringstream in(s.newick);
        bool is_rooted = false;
        readTree(in, is_rooted);
        setAlignment(alignment.get());
        if (s.length_scale != 1.0)
            scaleLengths(s.length_scale);
        // model
        const size_t stride = get_padding(s.nstates);
        TestModel *m = new TestModel(s.nstates, s.ncomponents, engine, stride);
        std::vector<double> rates;
        for (int c = 0; c < s.ncat; c++)
            rates.push_back(0.25 + 1.5 * c / std::max(1, s.ncat - 1) + 0.1 * c * c);
        TestRates *r = s.pattern_rates ? new TestPatternRates(s.pattern_rates, alignment->size())
                                       : new TestRates(rates, s.pinv);
        ModelFactory *f = new ModelFactory();
        f->model = m;
        f->site_rate = r;
        f->fused_mixture = s.fused;
        f->asc_type = s.asc_type;
        model_factory = f;
        model = m;
        site_rate = r;
        test_model = m;
        test_rates = r;
        if (s.site_model) {
            vector_width = level >= 7 ? 4 : (level >= 2 ? 2 : 1);
            site = new TestSiteModel(s.nstates, alignment->size(), get_padding(alignment->size()), vector_width, engine);
            delete m;
            test_model = nullptr;
            model = site;
            f->model = site;
        }
        buildUnobserved();
        safe_numeric = s.safe;
        num_threads = 1;
        packet_count = 1;
        allocate();
        bind(level);
    }

    static size_t get_padding(size_t n) {
        size_t unit = kernel_config().pattern_padding;
        return (n + unit - 1) / unit * unit;
    }

    void scaleLengths(double factor) {
        for (Node *node : allNodes())
            for (Neighbor *nei : node->neighbors)
                nei->length *= factor;
    }

    std::vector<Node *> allNodes() {
        std::vector<Node *> out;
        std::vector<Node *> todo = {root};
        std::map<Node *, bool> seen;
        while (!todo.empty()) {
            Node *n = todo.back();
            todo.pop_back();
            if (seen[n])
                continue;
            seen[n] = true;
            out.push_back(n);
            for (Neighbor *nei : n->neighbors)
                todo.push_back(nei->node);
        }
        return out;
    }

    // Every direction of the tree (records of all nodes).
    std::vector<std::pair<PhyloNeighbor *, PhyloNode *>> allDirections() {
        std::vector<std::pair<PhyloNeighbor *, PhyloNode *>> out;
        for (Node *n : allNodes())
            for (Neighbor *nei : n->neighbors)
                out.push_back({static_cast<PhyloNeighbor *>(nei), static_cast<PhyloNode *>(n)});
        return out;
    }

    void bind(int level) {
        vector_width = level >= 7 ? 4 : (level >= 2 ? 2 : 1);
        if (level >= 8)
            setLikelihoodKernelFMA();
        else if (level == 7)
            setLikelihoodKernelAVX();
        else if (level >= 2)
            setLikelihoodKernelSSE();
        else
            setLikelihoodKernelPlain();
    }

    size_t classes() const { return setup.fused ? setup.ncat : setup.ncat * setup.ncomponents; }
    size_t observed() const { return alignment->size(); }
    size_t paddedObserved() const { return (observed() + vector_width - 1) / vector_width * vector_width; }
    size_t totalPatterns() const { return paddedObserved() + model_factory->unobservable_patterns.size(); }

    void buildUnobserved() {
        std::vector<Pattern> &u = model_factory->unobservable_patterns;
        u.clear();
        const int n = setup.nstates;
        if (setup.asc_type == 1) {
            for (int s = 0; s < n; s++)
                u.push_back(Pattern(setup.nseq, 1)), std::fill(u.back().begin(), u.back().end(), s);
        } else if (setup.asc_type == 2) {
            size_t run = get_padding(alignment->size());
            for (int s = 0; s < n; s++)
                for (size_t q = 0; q < run; q++) {
                    Pattern p(setup.nseq, 1);
                    for (int i = 0; i < setup.nseq; i++)
                        p[i] = (q < alignment->size() && static_cast<int>((*alignment)[q][i]) < n) ? s : alignment->STATE_UNKNOWN;
                    u.push_back(p);
                }
        }
    }

    void allocate() {
        const size_t n = setup.nstates, block = classes() * n;
        const int V = 4; // room for the widest vector
        size_t patterns = (observed() + 7) / 8 * 8 + model_factory->unobservable_patterns.size() + 8;
        patterns = (patterns + 7) / 8 * 8;
        allocated_patterns = patterns;
        std::vector<std::pair<PhyloNeighbor *, PhyloNode *>> dirs = allDirections();
        size_t unknown = alignment->STATE_UNKNOWN;
        size_t tip_size = get_padding((unknown + 1) * setup.ncomponents * n) + 8;
        size_t inner = 0;
        for (auto &d : dirs)
            inner += d.first->node->isLeaf() ? 0 : 1;
        central_partial_lh = zeroed(inner * patterns * block + tip_size);
        central_scale_count = static_cast<uint16_t *>(static_cast<void *>(zeroed(inner * patterns * classes() / 4 + 8)));
        size_t slot = 0;
        for (auto &d : dirs) {
            PhyloNeighbor *nei = d.first;
            nei->computed_bits = 0;
            nei->partial_lh = nullptr;
            nei->scale_counts = nullptr;
            if (nei->node->isLeaf())
                continue;
            nei->partial_lh = central_partial_lh + slot * patterns * block;
            nei->scale_counts = central_scale_count + slot * patterns * classes();
            slot++;
        }
        tip_state_lh = central_partial_lh + inner * patterns * block;
        if (site) {
            // Per leaf: padded patterns x nstates, group by group, lane by lane.
            free(central_partial_lh);
            size_t padded = get_padding(observed());
            central_partial_lh = zeroed(inner * patterns * block + setup.nseq * padded * n + 8);
            slot = 0;
            for (auto &d : dirs)
                if (!d.first->node->isLeaf())
                    d.first->partial_lh = central_partial_lh + slot++ * patterns * block;
            tip_state_lh = central_partial_lh + inner * patterns * block;
            const size_t V = vector_width;
            for (int leaf = 0; leaf < setup.nseq; leaf++)
                for (size_t p = 0; p < padded; p++) {
                    std::vector<double> tip = tip_vector(stateOf(p, leaf), static_cast<int>(n));
                    const std::vector<double> &inv = site->members[p].inv_evec;
                    for (size_t i = 0; i < n; i++) {
                        double sum = 0;
                        for (size_t x = 0; x < n; x++)
                            sum += inv[i * n + x] * tip[x];
                        tip_state_lh[leaf * padded * n + (p - p % V) * n + i * V + p % V] = sum;
                    }
                }
        }
        for (size_t s = 0; s <= unknown && !site; s++) {
            std::vector<double> tip = tip_vector(static_cast<int>(s), static_cast<int>(n));
            for (int m = 0; m < setup.ncomponents; m++) {
                const std::vector<double> &inv = test_model->components[m].inv_evec;
                for (size_t i = 0; i < n; i++) {
                    double sum = 0;
                    for (size_t x = 0; x < n; x++)
                        sum += inv[i * n + x] * tip[x];
                    tip_state_lh[(s * setup.ncomponents + m) * n + i] = sum;
                }
            }
        }
        tip_tables_computed = 1;
        ptn_lh = zeroed(patterns);
        ptn_lh_scale = zeroed(patterns);
        ptn_lh_cat = zeroed(patterns * classes());
        ptn_freq = zeroed(patterns);
        ptn_invar_lh = zeroed(patterns);
        robust_site_lh = zeroed(alignment->getNSite() + 8);
        for (size_t p = 0; p < observed(); p++)
            ptn_freq[p] = (*alignment)[p].frequency;
        if (setup.pinv > 0 && !site)
            for (size_t p = 0; p < patterns; p++) {
                double sum = 0;
                for (int m = 0; m < setup.ncomponents; m++)
                    for (size_t x = 0; x < n; x++) {
                        bool fits = true;
                        for (int i = 0; i < setup.nseq && fits; i++)
                            fits = tip_vector(stateOf(p, i), static_cast<int>(n))[x] > 0;
                        if (fits)
                            sum += test_model->weights[m] * test_model->components[m].freq[x];
                    }
                ptn_invar_lh[p] = setup.pinv * sum;
            }
        (void)V;
        scratch_doubles = getBufferPartialLhSize();
        kernel_scratch = zeroed(scratch_doubles + 64);
    }

    // Leaf i's code at pattern p (padding and unobserved patterns included), for the oracle.
    int stateOf(size_t p, int i) const {
        if (p < observed())
            return (*alignment)[p][i];
        if (p < paddedObserved() || p >= totalPatterns())
            return alignment->STATE_UNKNOWN;
        return model_factory->unobservable_patterns[p - paddedObserved()][i];
    }

    void clearComputed() {
        for (auto &d : allDirections())
            d.first->computed_bits = 0;
    }

    // Every loop then runs on all the threads, whatever its size.
    void setThreads(int threads, int packets) {
        num_threads = threads;
        packet_count = packets;
        thread_work_threshold = 0.0;
        free(kernel_scratch);
        scratch_doubles = getBufferPartialLhSize();
        kernel_scratch = zeroed(scratch_doubles + 64);
    }

    // The memory-saving mode (-mem): `slots` partial-likelihood vectors in the tree's slot pool,
    // handed to the inner directions as the traversal needs them and taken back from the
    // smallest subtrees; the tip table moves behind the slots.
    void useMemorySlots(int slots) {
        Params::getInstance().lh_mem_save = 1;
        const size_t n = setup.nstates, tip_size = get_padding((alignment->STATE_UNKNOWN + 1) * setup.ncomponents * n) + 8;
        double *pool = zeroed(slots * getPartialLhSize() + tip_size);
        std::copy(tip_state_lh, tip_state_lh + tip_size, pool + slots * getPartialLhSize());
        free(central_partial_lh);
        free(central_scale_count);
        central_partial_lh = pool;
        tip_state_lh = pool + slots * getPartialLhSize();
        central_scale_count = static_cast<uint16_t *>(static_cast<void *>(zeroed(slots * getScaleNumSize() / 4 + 8)));
        for (auto &d : allDirections()) {
            d.first->partial_lh = nullptr;
            d.first->scale_counts = nullptr;
            d.first->computed_bits = 0;
        }
        lh_slot_pool.init(this, slots);
    }

    // The run's kernel configuration is process-wide and the tree's buffers were sized under
    // its own level's: a test that keeps trees of several levels alive switches back to a
    // tree's level before running its kernels.
    void useOwnLevel() const { set_kernel_config(level); }

    double branchLh(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern = true) {
        useOwnLevel();
        return (this->*branch_lh_kernel)(dad_branch, dad, log_per_pattern);
    }

    KernelCase setup;
    int level;
    std::unique_ptr<Alignment> alignment;
    TestModel *test_model;
    TestSiteModel *site = nullptr;
    TestRates *test_rates;
    size_t allocated_patterns = 0;
    size_t scratch_doubles = 0;
    int vector_width = 1;
};

// One class's likelihood across a branch of transition matrix P, between the conditional
// likelihoods a (far end) and b (near end): the sum over x of freq[x] b[x] (P a)[x].
inline double across_branch(const std::vector<double> &P, const std::vector<double> &freq, const double *a,
                            const double *b, int n) {
    double sum = 0;
    for (int x = 0; x < n; x++) {
        double pa = 0;
        for (int y = 0; y < n; y++)
            pa += P[x * n + y] * a[y];
        sum += freq[x] * b[x] * pa;
    }
    return sum;
}

// Conditional likelihoods in state space by plain pruning, in log space: per direction,
// pattern and class a vector normalised to largest entry 1 and its log scale.
class Oracle {
public:
    // Transition matrices by length and class (and pattern for site models): they depend on
    // nothing else, so oracles of one tree at other branch lengths may share them.
    using MatrixCache = std::map<std::pair<double, size_t>, std::vector<double>>;

    explicit Oracle(KernelTree &t, MatrixCache *shared = nullptr)
        : tree(t), n(t.setup.nstates), nclass(t.classes()), matrices(shared ? *shared : own_matrices) {}

    struct Value {
        std::vector<double> v;     // [p][c][x]
        std::vector<double> scale; // [p][c], log
    };

    int componentOf(size_t c) const { return tree.setup.fused ? static_cast<int>(c) : static_cast<int>(c / tree.setup.ncat); }
    int categoryOf(size_t c) const { return static_cast<int>(c % tree.setup.ncat); }

    // The rate matrix of class c at pattern p.
    const ReversibleQ &qOf(size_t c, size_t p) const {
        return tree.site ? tree.site->members[p] : tree.test_model->components[componentOf(c)];
    }
    double weightOf(size_t c) const { return tree.site ? 1.0 : tree.test_model->weights[componentOf(c)]; }

    // The rate of class c at pattern p: the pattern's own when the rate model gives one.
    double rateOf(size_t c, size_t p) const {
        if (tree.setup.pattern_rates)
            return p < tree.observed() ? tree.test_rates->getPtnRate(static_cast<int>(p)) : 1.0;
        return tree.test_rates->getRate(categoryOf(c));
    }

    const std::vector<double> &transition(double t, size_t c, size_t p) {
        const double time = t * rateOf(c, p);
        auto key = std::make_pair(time, c + (tree.site ? 1000 * (p + 1) : 0));
        auto it = matrices.find(key);
        if (it != matrices.end())
            return it->second;
        const ReversibleQ &q = qOf(c, p);
        std::vector<double> a(q.q);
        for (double &x : a)
            x *= time;
        return matrices[key] = expm(a, n);
    }

    // The subtree behind nei->node seen from dad.
    const Value &of(PhyloNeighbor *nei, Node *dad) {
        auto it = memo.find(nei);
        if (it != memo.end())
            return it->second;
        const size_t patterns = tree.totalPatterns();
        Value val;
        val.v.assign(patterns * nclass * n, 1.0);
        val.scale.assign(patterns * nclass, 0.0);
        Node *node = nei->node;
        if (node->isLeaf()) {
            for (size_t p = 0; p < patterns; p++) {
                std::vector<double> tip = tip_vector(tree.stateOf(p, node->id), n);
                for (size_t c = 0; c < nclass; c++)
                    std::copy(tip.begin(), tip.end(), val.v.begin() + (p * nclass + c) * n);
            }
        } else {
            for (Neighbor *child : node->neighbors) {
                if (child->node == dad)
                    continue;
                const Value &cv = of(static_cast<PhyloNeighbor *>(child), node);
                for (size_t c = 0; c < nclass; c++) {
                    for (size_t p = 0; p < patterns; p++) {
                        const std::vector<double> &P = transition(child->length, c, p);
                        const double *in = cv.v.data() + (p * nclass + c) * n;
                        double *out = val.v.data() + (p * nclass + c) * n;
                        for (int x = 0; x < n; x++) {
                            double sum = 0;
                            for (int y = 0; y < n; y++)
                                sum += P[x * n + y] * in[y];
                            out[x] *= sum;
                        }
                        val.scale[p * nclass + c] += cv.scale[p * nclass + c];
                    }
                }
            }
            for (size_t pc = 0; pc < patterns * nclass; pc++) {
                double *row = val.v.data() + pc * n;
                double mx = *std::max_element(row, row + n);
                if (mx > 0) {
                    for (int x = 0; x < n; x++)
                        row[x] /= mx;
                    val.scale[pc] += std::log(mx);
                }
            }
        }
        return memo[nei] = val;
    }

    // Per-pattern log-likelihood across the branch dad -- nei->node (without the invariable
    // term when with_invar is false): log of sum_c w_c sum_x pi_x A(x) (P B)(x) + invar.
    double patternLogLh(PhyloNeighbor *nei, Node *dad, size_t p, bool with_invar = true) {
        Node *node = nei->node;
        PhyloNeighbor *back = static_cast<PhyloNeighbor *>(node->findNeighbor(dad));
        const Value &a = of(nei, dad), &b = of(back, node);
        std::vector<double> terms, logs;
        double top = -INFINITY;
        for (size_t c = 0; c < nclass; c++) {
            const ReversibleQ &q = qOf(c, p);
            const std::vector<double> &P = transition(nei->length, c, p);
            const double sum =
                across_branch(P, q.freq, a.v.data() + (p * nclass + c) * n, b.v.data() + (p * nclass + c) * n, n);
            double w = tree.test_rates->getProp(categoryOf(c)) * weightOf(c);
            double l = std::log(w * sum) + a.scale[p * nclass + c] + b.scale[p * nclass + c];
            logs.push_back(l);
            top = std::max(top, l);
        }
        if (with_invar && tree.ptn_invar_lh[p] > 0) {
            logs.push_back(std::log(tree.ptn_invar_lh[p]));
            top = std::max(top, logs.back());
        }
        double total = 0;
        for (double l : logs)
            total += std::exp(l - top);
        return top + std::log(total);
    }

    double treeLogLh(PhyloNeighbor *nei, Node *dad) {
        double lnl = 0;
        for (size_t p = 0; p < tree.observed(); p++)
            lnl += tree.ptn_freq[p] * patternLogLh(nei, dad, p);
        return lnl;
    }

    KernelTree &tree;
    int n;
    size_t nclass;
    std::map<PhyloNeighbor *, Value> memo;
    MatrixCache own_matrices;
    MatrixCache &matrices;
};

// The largest deviation, relative to the largest entry of its pattern and class, of every
// computed internal direction from the oracle (carried back to state space and unscaled).
inline double worstPartialDeviation(KernelTree &tree, Oracle &oracle, size_t *checked = nullptr) {
    const size_t n = tree.setup.nstates, nclass = tree.classes(), block = nclass * n, V = tree.vector_width;
    double worst = 0;
    size_t count = 0;
    for (auto &d : tree.allDirections()) {
        PhyloNeighbor *nei = d.first;
        if (nei->node->isLeaf() || !(nei->computed_bits & 1))
            continue;
        count++;
        const Oracle::Value &want = oracle.of(nei, d.second);
        for (size_t p = 0; p < tree.totalPatterns(); p++)
            for (size_t c = 0; c < nclass; c++) {
                std::vector<double> U = oracle.qOf(c, p).evec;
                unsigned k = tree.setup.safe ? nei->scale_counts[p * nclass + c] : nei->scale_counts[p];
                double factor = std::exp(LOG_RESCALE_STEP * k - want.scale[p * nclass + c]);
                for (size_t x = 0; x < n; x++) {
                    double sum = 0;
                    for (size_t i = 0; i < n; i++)
                        sum += U[x * n + i] * nei->partial_lh[(p - p % V) * block + V * (c * n + i) + p % V];
                    double dev = std::fabs(sum * factor - want.v[(p * nclass + c) * n + x]);
                    worst = std::max(worst, dev);
                }
            }
    }
    if (checked)
        *checked = count;
    return worst;
}

// Log-likelihood of one pattern by plain pruning from the root under the rate matrix q with
// frequencies freq, every branch length times rate (DNA codes: single states, masks 3 + m, 18
// unknown).
inline double pruned_pattern_logl(PhyloTree &tree, const Pattern &pattern, const std::vector<double> &q,
                           const std::vector<double> &freq, double rate) {
    const int n = 4;
    std::function<std::vector<double>(Node *, Node *)> below = [&](Node *node, Node *dad) {
        std::vector<double> v(n, 1.0);
        if (node->isLeaf()) {
            const int code = pattern[node->id];
            for (int s = 0; s < n; s++)
                v[s] = code < n ? (code == s ? 1.0 : 0.0) : (code == 18 ? 1.0 : double((code - 3) >> s & 1));
            if (dad)
                return v;
        }
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad)
                continue;
            std::vector<double> child = below(nei->node, node);
            std::vector<double> p = model_test::expm(model_test::scaled(q, nei->length * rate), n);
            for (int x = 0; x < n; x++) {
                double sum = 0;
                for (int y = 0; y < n; y++)
                    sum += p[x * n + y] * child[y];
                v[x] *= sum;
            }
        }
        return v;
    };
    std::vector<double> at_root = below(tree.root, nullptr);
    double lh = 0;
    for (int x = 0; x < n; x++)
        lh += freq[x] * at_root[x];
    return std::log(lh);
}

} // namespace kernel_checks

#endif
