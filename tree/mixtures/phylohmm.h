// A hidden Markov model over the sites of an alignment: the hidden states are K categories
// (in a tree mixture, the member trees), the emissions the per-site log-likelihoods under each
// category, the transitions given by a ModelHmm. Everything is in natural-log space, sums of
// exponentials taken around their first maximum, with no rescaling.
#ifndef MORVANE_TREE_PHYLOHMM_H
#define MORVANE_TREE_PHYLOHMM_H

#include <ostream>
#include <string>
#include <vector>

#include "utils/optimization.h"

class PhyloHmm;

// log(sum exp(v[i])) around the first maximum; v[0] when there is one value.
double logSumExp(const double *v, int m);

// The simple transition model: keep the category with probability p, enter each other one
// with (1 - p) / (K - 1).
class ModelHmm : public Optimization {
public:
    explicit ModelHmm(int ncat);
    ~ModelHmm() override = default;

    double computeFunction(double x) override;
    int getNDim() override { return 1; }

    virtual std::string getName() { return "SM"; }
    virtual std::string getFullName() { return "Simple Model"; }
    virtual void initialize_transitLog();
    virtual double optimizeParameters(double gradient_epsilon);
    // The K x K log matrix of the step from site s - 1 to site s (s = 1 .. n - 1).
    virtual double *getTransitLog(int site) { return transit_log.data(); }
    virtual void showParameters(std::ostream &out);
    virtual int getNParameters() { return 1; }
    virtual void computeLogTransits();
    virtual double optimizeParametersByEM();

    void setPhyloHmm(PhyloHmm *hmm) { phylo_hmm = hmm; }

    double prob_same_cat = 0.9999;
    int ncat;
    int ncat_sq;
    PhyloHmm *phylo_hmm = nullptr;
    std::vector<double> transit_log;
    // lower bound of the same-category probability (-hmm_min_stran)
    double min_same_cat = 0.0;
};

// The general reversible model: a symmetric K x K weight matrix, each row normalised.
class ModelHmmGm : public ModelHmm {
public:
    explicit ModelHmmGm(int ncat);
    std::string getName() override { return "GRM"; }
    std::string getFullName() override { return "General Reversible Model"; }
    int getNDim() override { return ndim; }
    int getNParameters() override { return ndim; }
    void initialize_transitLog() override;
    void computeLogTransits() override;
    double optimizeParametersByEM() override;
    void showParameters(std::ostream &out) override;
    virtual void setVariables(double *variables);
    virtual void getVariables(double *variables);
    virtual void setBounds(double *lower, double *upper, bool *fixed);
    virtual void computeNormalizedTransits();

    int ndim;
    std::vector<double> transit;
    std::vector<double> transit_normalized;
};

// The site-type dependent model: one same-category probability per unordered pair of site
// types of neighbouring sites.
class ModelHmmTm : public ModelHmm {
public:
    ModelHmmTm(int ncat, int ntype, const int *site_types, int nsite, const std::string *type_names);
    std::string getName() override { return "TM"; }
    std::string getFullName() override { return "Site-Type dependent Model"; }
    int getNDim() override { return ntrans; }
    int getNParameters() override { return ntrans; }
    void initialize_transitLog() override;
    double *getTransitLog(int site) override;
    void computeLogTransits() override;
    double optimizeParametersByEM() override;
    void showParameters(std::ostream &out) override;
    virtual void setVariables(double *variables);
    virtual void getVariables(double *variables);
    virtual void setBounds(double *lower, double *upper, bool *fixed);
    virtual void computeNormalizedTransits();

    std::vector<double> same_cat_probs;
    int ntype;
    int ntrans;
    int nsite;
    std::vector<double> transit;
    std::vector<double> transit_normalized;
    std::vector<int> site_transit_id;
    std::vector<std::string> transit_names;
};

class PhyloHmm {
public:
    PhyloHmm(int nsite, int ncat);
    ~PhyloHmm();
    PhyloHmm(const PhyloHmm &) = delete;
    PhyloHmm &operator=(const PhyloHmm &) = delete;

    double computeBackLike();
    double computeBackLikeArray();
    double computeFwdLikeArray();
    void computeMarginalProb(std::ostream *out = nullptr);
    void computeMarginalTransitProb();
    double computeMaxPath();
    double optimizeProbEM();
    double optimizeParameters(double gradient_epsilon);
    void showSiteCatMaxLike(std::ostream &out, int type = 0, int *counts = nullptr);

    // E[s][k]: the emission of site s (alignment order) under category k.
    double &emission(int site, int cat) { return site_like_cat[static_cast<size_t>(nsite - 1 - site) * ncat + cat]; }

    int nsite;
    int ncat;
    ModelHmm *model_hmm = nullptr; // owned
    std::vector<double> prob;
    std::vector<double> prob_log;
    std::vector<double> site_like_cat; // rows in reverse site order
    std::vector<int> max_path;
    double best_score = 0.0;
    double max_path_logl = 0.0;
    std::vector<double> work_rows;
    std::vector<int> path_back;
    std::vector<double> back_like_array;
    std::vector<double> fwd_like_array;
    std::vector<double> marginal_prob;
    std::vector<double> marginal_transit_prob;
};

#endif
