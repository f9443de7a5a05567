// The reference (2009) form of BIONJ in single precision, as a self-contained builder: its own
// reader of plain distance files (several matrices per file, one tree line each), its own
// working arrays, and branch lengths written with eight decimals.
#ifndef MORVANE_STARTTREE_BIONJ2009ADAPTER_H
#define MORVANE_STARTTREE_BIONJ2009ADAPTER_H

#include <string>
#include <vector>

#include "starttree/starttree.h"

class BIONJ2009Adapter : public StartTree::BuilderInterface {
public:
    BIONJ2009Adapter();
    // Only warns when asked for gzip output: the output stays plain.
    void setZippedOutput(bool zipIt) override;
    // Builds one tree line per matrix of the input; false for a gzip input name, an input or
    // output that cannot be opened, an input that does not begin with a count, and a matrix no
    // tree can be built from.
    bool constructTree(const std::string &distanceMatrixFilePath, const std::string &newickTreeFilePath) override;
    // Not supported: false, and nothing written.
    bool constructTreeInMemory(const std::vector<std::string> &sequenceNames, const double *distanceMatrix,
                               const std::string &newickTreeFilePath) override;
    const std::string &getName() override { return name; }
    const std::string &getDescription() override { return description; }

private:
    std::string name;
    std::string description;
};

#endif
