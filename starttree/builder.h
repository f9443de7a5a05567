// The builder that drives one matrix class: load, build (timed), write.
#ifndef MORVANE_STARTTREE_BUILDER_H
#define MORVANE_STARTTREE_BUILDER_H

#include <omp.h>

#include <new>
#include <string>
#include <vector>

#include "starttree/starttree.h"
#include "utils/banner.h"

namespace StartTree {

// Every call builds its own matrix of class M and discards it at the end; between calls only
// the two switches survive.
template <class M> class Builder : public BuilderInterface {
public:
    Builder(const char *builderName, const char *builderDescription)
        : name(builderName), description(builderDescription) {}

    void setZippedOutput(bool zipIt) override { zipOutput = zipIt; }

    bool constructTree(const std::string &distanceMatrixFilePath, const std::string &newickTreeFilePath) override {
        try {
            M matrix;
            if (!matrix.loadMatrixFromFile(distanceMatrixFilePath))
                return false;
            return buildAndWrite(matrix, newickTreeFilePath);
        } catch (const std::bad_alloc &) {
            reportOutOfMemory();
            return false;
        }
    }

    bool constructTreeInMemory(const std::vector<std::string> &sequenceNames, const double *distanceMatrix,
                               const std::string &newickTreeFilePath) override {
        try {
            M matrix;
            bool built = false;
            // One parallel region for loading and building.
            matrix.withTeam(
                [&] {
                    built = matrix.loadMatrix(sequenceNames, distanceMatrix) &&
                            buildAndWrite(matrix, newickTreeFilePath);
                },
                sequenceNames.size());
            return built;
        } catch (const std::bad_alloc &) {
            reportOutOfMemory();
            return false;
        }
    }

    const std::string &getName() override { return name; }
    const std::string &getDescription() override { return description; }
    void beSilent() override { silent = true; }

private:
    // Times the construction only (not loading or writing); CPU time is the user time of all
    // threads of the process.
    bool buildAndWrite(M &matrix, const std::string &newickTreeFilePath) {
        const double wallStart = omp_get_wtime();
        const double cpuStart = getCPUTime();
        if (!matrix.constructTree())
            return false;
        const double wallTime = omp_get_wtime() - wallStart;
        const double cpuTime = getCPUTime() - cpuStart;
        if (!silent)
            reportTimes(wallTime, cpuTime);
        matrix.setZippedOutput(zipOutput);
        return matrix.writeTreeFile(newickTreeFilePath);
    }
    void reportTimes(double wallTime, double cpuTime) const { report_builder_times(name, wallTime, cpuTime); }
    void reportOutOfMemory() const { report_builder_out_of_memory(name); }

    std::string name;
    std::string description;
    bool silent = false;
    bool zipOutput = false;
};

} // namespace StartTree

#endif
