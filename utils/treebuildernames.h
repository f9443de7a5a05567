// What the command line knows of the distance-tree builders.
#ifndef MORVANE_UTILS_TREEBUILDERNAMES_H
#define MORVANE_UTILS_TREEBUILDERNAMES_H

#include <string>

// What the command line knows of the distance-tree builders: a -t or -starttree value that names
// one chooses it, and a run without one uses the default. The builders and their registry stand
// above run support (starttree/); the registry answers through this interface, handed to the
// parser by whoever reads the command line.
class TreeBuilderNames {
public:
    virtual ~TreeBuilderNames() = default;
    // Whether a builder stands under exactly this name (case-sensitive).
    virtual bool isTreeBuilder(const std::string &name) const = 0;
    // The builder of a run that names none.
    virtual std::string defaultTreeBuilder() const = 0;
};

#endif
