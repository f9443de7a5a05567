// Phylogenetic diversity under a food web: k species of maximal diversity (on a tree or a
// split network) such that every kept consumer keeps enough of its food.
#ifndef ZUR_ECOPD_H
#define ZUR_ECOPD_H

#include <istream>
#include <string>
#include <vector>

#include "tree/plain/mtree.h"
#include "utils/params.h"

class PDNetwork;

// A directed graph for the cycle test of a food web.
class Graph {
public:
    explicit Graph(int V) : V(V), adj(V) {}
    void addEdge(int v, int w) { adj[v].push_back(w); }
    bool isCyclic();

private:
    bool isCyclicUtil(int v, std::vector<bool> &visited, std::vector<bool> &on_path);
    int V;
    std::vector<std::vector<int>> adj;
};

class ECOpd : public MTree {
public:
    ECOpd() = default;
    ECOpd(const char *userTreeFile, bool &is_rooted) : MTree(userTreeFile, is_rooted) {}
    ~ECOpd() override = default;

    void readDAG(const char *infile);
    void readDAG(std::istream &in);
    void readInitialTaxa(const char *infile);
    void readInitialTaxa(std::istream &in);
    void detectMissingSpecies();
    void checkInitialTaxa();
    void synchronizeSpecies();
    void defineK(Params &params);

    int findPhyloID(const std::string &name) const;
    int findSpeciesIDname(const std::string &name) const;
    bool findTaxaDAG(int id) const;
    bool findSpeciesPhylo(int row) const;
    int findFoodWebID(int id) const;
    bool OUT_tree(int id) const;

    // ----- the programme and its results
    void getBranchOrdered(Node *node = nullptr, Node *dad = nullptr);
    void printECOlpRooted(const char *filename);
    void printECOlpUnrooted(const char *filename);
    // Appends the food-web part of a network programme.
    void printInfDAG(const char *filename, PDNetwork &net, Params &params);
    void dietConserved(const std::vector<double> &values);
    void printResults(const char *filename, const std::vector<double> &values, double score, Params &params,
                      double run_time);
    void printSubFoodWeb(const char *filename, const std::vector<double> &values);

    std::vector<std::string> missingOnPhylo, missingInFoodWeb, initialTaxa;
    int linksNUM = 0;
    std::vector<std::vector<double>> DAG;
    std::string phyloType;
    std::vector<Node *> branchStart, branchEnd;
    std::vector<int> missingOnPhyloIDs, missingInFoodWebIDs, foodWebToSpecies, chainLength;
    std::vector<std::string> foodWebNames, phyloNames;
    std::vector<std::string> speciesNames;
    bool weighted = false;
    int k = 0;
    double d = 0;
    int foodWebNUM = 0, TaxaNUM = 0, SpeciesNUM = 0;
    std::vector<double> dietPercent;
    int splitsNUM = 0;
    double totalSD = 0;

private:
    // The species with food, and their food species in id order.
    bool hasFood(int j) const;
    std::string viabilityLine(int j) const;
    void writeBoundsAndGenerals(std::ostream &out, bool tree);
    // The objective over the branches and the must-include taxa of a tree programme.
    void writeTreeHead(std::ostream &out);
};

#endif
