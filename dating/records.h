// Records of the least-squares dating code: the run's parameter record, the node records of a
// tree being dated, date constraints on internal nodes and rate groups.
#ifndef MORVANE_DATING_RECORDS_H
#define MORVANE_DATING_RECORDS_H

#include <string>
#include <vector>

namespace lsd {

class Date;

// A subtree root or end named in the rate-group text.
class Pair {
public:
    bool bracketed = false;
    std::string name;
    Pair() = default;
    Pair(bool isBracketed, const std::string &label) : bracketed(isBracketed), name(label) {}
};

class Subtree {
public:
    Pair *root = nullptr;
    std::vector<Pair *> tips;
    explicit Subtree(Pair *top = nullptr) : root(top) {}
};

// One rate group.
class Part {
public:
    std::string name;
    std::vector<Subtree *> subtrees;
    explicit Part(const std::string &groupName = "") : name(groupName) {}
};

// A temporal constraint on an internal node; shared between records, never owned by them.
class Date {
public:
    char type = 'p';
    double lowerBound = 0;
    double upperBound = 0;
    double date = 0;
    int nodeIndex = -1;
    std::string label;
    std::vector<int> tips;
    Date() = default;
    Date(const std::string &name, char constraint, double value, double lower, double upper,
         int node)
        : type(constraint), lowerBound(lower), upperBound(upper), date(value), nodeIndex(node),
          label(name) {}
};

// One node of a tree being dated; a tree is an array of pointers to nodes, internal nodes
// first (the root at index 0), then the tips. Branch i is the branch above node i.
class Node {
public:
    int parent = -1;
    double branchLength = 0;
    std::string label;
    double branchVariance = 0;
    double height = 0;
    double age = 0;
    std::vector<int> children;
    char constraintType = 'n';
    double lowerBound = 0;
    double upperBound = 0;
    double date = 0;
    double minBranchLength = 0;
    int rateGroup = 0;
    int status = 0;

    // Combines the constraint with the node's own; false (node unchanged) on a conflict.
    bool addConstraint(const Date *constraint);
};

// Parameter record of one dating run.
class Pr {
public:
    std::string inputTreesFile;
    std::string inputDateFile;
    std::string partitionFile;
    std::string bootstrapTreeFile;
    std::string outputFile;
    std::string nexusOutputFile;
    std::string newickOutputFile;
    double rootDateValue = 0;
    std::string rootDate;
    double tipsDateValue = 1;
    std::string tipsDate;
    int sequenceLength = 1000;
    int datasetNumber = 1;
    int bootstrapTreeCount = 0;
    std::string outgroupFile;
    std::string givenRateFile;
    std::string rootingMethod;
    bool rooted = false;
    bool withConstraints = true;
    int varianceMode = 1;
    bool withConfidenceIntervals = false;
    double varianceParameter = -1;
    double varianceParameterUsed = -1;
    double standardDeviationRelaxedClock = 0.2;
    double nullBlen = 0;
    double minSupport = -1;
    bool verbose = false;
    double rateLowerBound = 1e-10;
    int innerNodeCount = 0;
    int branchCount = 0;
    double minBlen = 0;
    double minExBlen = 0;
    double rate = 0;
    double round_time = -1;
    int inputDateFormat = 0;
    int outDateFormat = 0;
    double lowerStartRate = 0;
    double upperStartRate = 0;
    bool hasLowerBounds = false;
    bool hasUpperBounds = false;
    bool hasTwoDistinctDates = false;
    std::vector<double> rateMultipliers;
    std::vector<bool> rateGivenFlags{false};
    double objective = 0;
    int samplingNumberCI = 100;
    bool removeOutgroups = false;
    int samplingNumberOutlier = 10;
    double ZscoreOutlier = -1;
    bool splitExternalRates = false;
    std::vector<Part *> rateGroups;
    std::vector<Date *> innerDateConstraints;
    std::vector<int> outlierNodes;
    std::vector<std::string> warnings;
    std::vector<std::string> results;

    Pr() = default;
    // Copies every field of the source except the Newick output name, the node counts and the
    // objective; the rate multipliers only when the source has rate groups.
    void copy(const Pr *source);
};

// Status word of a node: 1 lower bound active, 2 upper bound active, 4 precedence constraint
// active, 8 fixed date, 16 mark.
bool lower(const Node *node);
bool upper(const Node *node);
bool tc(const Node *node);
bool leaf(const Node *node);
bool markLeaf(const Node *node);
bool limit(const Node *node);
void activeLower(Node *node);
void activeUpper(Node *node);
void activeTC(Node *node);
void activeMarkLeaf(Node *node);
void desactiveMarkLeaf(Node *node);
void desactiveTC(Node *node);
void desactiveLimit(Node *node);
void desactive(Node *node);
void initialize_status(const Pr *pr, Node **nodes);

// Releases the nodes 0..count-1 of an array and the array itself.
void freeNodes(Node **nodes, int count);

} // namespace lsd

#endif
