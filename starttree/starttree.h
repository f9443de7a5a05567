// The registry of distance-tree builders, looked up by name. This build registers the names
// only; building a tree from a distance matrix is not available yet and ends the run with a
// fatal error naming the builder.
#ifndef MORVANE_STARTTREE_STARTTREE_H
#define MORVANE_STARTTREE_STARTTREE_H

#include <map>
#include <string>
#include <vector>

namespace StartTree {

class BuilderInterface {
public:
    virtual ~BuilderInterface() = default;
    // Reads a distance file and writes the Newick tree; true on success.
    virtual bool constructTree(const std::string &distanceMatrixFilePath, const std::string &newickTreeFilePath) = 0;
    virtual bool constructTreeInMemory(const std::vector<std::string> &sequenceNames, const double *distanceMatrix,
                                       const std::string &newickTreeFilePath) = 0;
    virtual const std::string &getName() = 0;
    virtual const std::string &getDescription() = 0;
    virtual void beSilent() {}
};

class Factory {
public:
    static Factory &getInstance();
    // The builder registered under exactly this name (case-sensitive), or null.
    static BuilderInterface *getTreeBuilderByName(const std::string &name);
    static const std::string &getNameOfDefaultTreeBuilder();

    BuilderInterface *getBuilder(const std::string &name);
    size_t getBuilderCount() const { return builders.size(); }
    void advertiseTreeBuilder(BuilderInterface *builder);
    void setNameOfDefaultTreeBuilder(const std::string &name) { defaultBuilderName = name; }
    // One line per builder in name order: "<name>: <description>".
    std::string getListOfTreeBuilders() const;

    Factory(const Factory &) = delete;
    Factory &operator=(const Factory &) = delete;

private:
    Factory() = default;
    ~Factory();
    std::map<std::string, BuilderInterface *> builders;
    std::string defaultBuilderName;
};

} // namespace StartTree

#endif
