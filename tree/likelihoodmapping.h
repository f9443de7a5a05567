// Likelihood mapping: quartets of sequences placed in the triangle of their three topologies'
// posterior weights, counted per corner and per area, overall and per sequence; the clusters
// that restrict the quartets, and the drawings of the triangle.
#ifndef MORVANE_TREE_LIKELIHOODMAPPING_H
#define MORVANE_TREE_LIKELIHOODMAPPING_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class MSetsBlock;
struct GeneratorStream;

// Up to four clusters A..D of sequences (alignment indices) and an ignored one (index 4).
struct QuartetGroups {
    int clusterCount = 0;        // clusters A..D read; 0 without a cluster file
    int clusterSizes[5] = {0, 0, 0, 0, 0};
    int64_t uniqueQuarts = 0;    // distinct quartets the cluster mode allows
    std::string clusterNames[5];
    std::vector<int> clusterMembers[5];
};

// One quartet: its sequences, the log-likelihoods and weights of its three topologies, its
// basin (best topology) and its area of the seven-area division.
struct QuartetInfo {
    int seqIDs[4] = {0, 0, 0, 0};
    double lh[3] = {0, 0, 0};
    double weight[3] = {0, 0, 0};
    int corner = 0;
    int area = 0;
};

// Per sequence: quartets containing it per area (0..6) and per corner (7..9).
struct SeqQuartetInfo {
    int64_t counts[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// The positions of a quartet in topology k's tree; the first two form one side.
extern const int kQuartetTopology[3][4];

// The number of distinct quartets the clusters allow; fatal when a cluster is too small.
int64_t likelihoodMappingUniqueQuartets(const QuartetGroups &groups);
// Every allowed quartet, in the fixed enumeration order (as many as uniqueQuarts).
void enumerateLikelihoodMappingQuartets(const QuartetGroups &groups, std::vector<QuartetInfo> &quartets);
// One quartet drawn at random from the clusters: four distinct sequences.
void sampleLikelihoodMappingQuartet(const QuartetGroups &groups, QuartetInfo &quartet, GeneratorStream *rstream);
// Weights from the three log-likelihoods, then corner and area.
void classifyQuartet(QuartetInfo &quartet);

// The clusters of a RAxML-style file "(a,b,c)A,(d,e)B;", one taxon set per cluster.
void readGroupNewick(const char *file, MSetsBlock *sets);

// The drawings: head and first triangle, then one dot per quartet (likelihoodMappingSvgDot,
// likelihoodMappingEpsDot), then the two triangles with the percentages.
void initsvg(std::ostream &out, const QuartetGroups &groups);
void finishsvg(std::ostream &out, const std::vector<SeqQuartetInfo> &info, int totals_index, long num_quartets);
void initeps(std::ostream &out, const QuartetGroups &groups);
void finisheps(std::ostream &out, const std::vector<SeqQuartetInfo> &info, int totals_index, long num_quartets);
void likelihoodMappingSvgDot(std::ostream &out, const QuartetInfo &quartet);
void likelihoodMappingEpsDot(std::ostream &out, const QuartetInfo &quartet);

#endif
