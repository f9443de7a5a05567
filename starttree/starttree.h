// The registry of distance-tree builders: NJ, BIONJ and UPGMA in plain, bounded ("rapid") and
// vectorised variants turn a distance matrix into a Newick tree file, and are looked up by
// name. Every builder reports a problem as one line on the error stream and a false result.
#ifndef MORVANE_STARTTREE_STARTTREE_H
#define MORVANE_STARTTREE_STARTTREE_H

#include <map>
#include <string>
#include <vector>

#include "utils/treebuildernames.h"

namespace StartTree {

class BuilderInterface {
public:
    virtual ~BuilderInterface() = default;
    // Write the Newick file gzip-compressed or not.
    virtual void setZippedOutput(bool zipIt) = 0;
    // Reads a distance file (plain or gzip) and writes the Newick tree; true on success.
    virtual bool constructTree(const std::string &distanceMatrixFilePath, const std::string &newickTreeFilePath) = 0;
    // The same from n names and n x n row-major distances in memory.
    virtual bool constructTreeInMemory(const std::vector<std::string> &sequenceNames, const double *distanceMatrix,
                                       const std::string &newickTreeFilePath) = 0;
    virtual const std::string &getName() = 0;
    virtual const std::string &getDescription() = 0;
    // Switches off the console timing line (for good).
    virtual void beSilent() {}
};

// The registry is also what the command line asks whether a name is a builder's.
class Factory : public TreeBuilderNames {
public:
    // The process-wide registry, filled on first use.
    static Factory &getInstance();
    // The builder registered under exactly this name (case-sensitive), or null.
    static BuilderInterface *getTreeBuilderByName(const std::string &name);
    static const std::string &getNameOfDefaultTreeBuilder();

    BuilderInterface *getBuilder(const std::string &name);
    BuilderInterface *getBuilder(const char *name) { return getBuilder(std::string(name)); }
    size_t getBuilderCount() const { return builders.size(); }
    // Enters the builder under its own name, replacing an entry of that name.
    void advertiseTreeBuilder(BuilderInterface *builder);
    BuilderInterface *addBuilder(const std::string &name, BuilderInterface *builder);
    void setNameOfDefaultTreeBuilder(const std::string &name) { defaultBuilderName = name; }
    // One line per builder in name order: "<name>: <description>".
    std::string getListOfTreeBuilders() const;
    // The builders registered under a name that is not empty, in name order.
    std::vector<BuilderInterface *> getBuilders() const;

    bool isTreeBuilder(const std::string &name) const override;
    std::string defaultTreeBuilder() const override { return defaultBuilderName; }

    Factory(const Factory &) = delete;
    Factory &operator=(const Factory &) = delete;

private:
    Factory() = default;
    ~Factory() override;
    std::map<std::string, BuilderInterface *> builders; // owned
    std::string defaultBuilderName;
    // Builders whose entry was replaced: the benchmark may still hold them, so they live on
    // until the registry goes.
    std::vector<BuilderInterface *> replaced;
};

// Runs every builder of the registry at its construction (except unnamed ones) in name order.
class BenchmarkingTreeBuilder : public BuilderInterface {
public:
    BenchmarkingTreeBuilder(Factory &registry, const char *builderName, const char *builderDescription);
    void setZippedOutput(bool zipIt) override { zipOutput = zipIt; }
    // Each builder in turn writes the same output path; true only when every one succeeded.
    bool constructTree(const std::string &distanceMatrixFilePath, const std::string &newickTreeFilePath) override;
    // Times each builder with 1, 2, ... up to the thread count at entry, one line each
    // ("<name> \t<seconds>\t<seconds>..."); builders that fail are skipped. Silences them.
    bool constructTreeInMemory(const std::vector<std::string> &sequenceNames, const double *distanceMatrix,
                               const std::string &newickTreeFilePath) override;
    const std::string &getName() override { return name; }
    const std::string &getDescription() override { return description; }

private:
    std::string name;
    std::string description;
    std::vector<BuilderInterface *> builders; // not owned
    bool zipOutput = false;
};

// Registration of the reference BIONJ builder, and of the ten matrix builders (which also
// makes "RapidNJ" the default).
void addBioNJ2009TreeBuilders(Factory &f);
void addBioNJ2020TreeBuilders(Factory &f);

// "Computing <name> tree took <wall> sec (of wall-clock time) <cpu> sec (of CPU time)".
void report_builder_times(const std::string &builderName, double wallTime, double cpuTime);
void report_builder_out_of_memory(const std::string &builderName);

} // namespace StartTree

#endif
