#include "starttree/starttree.h"

#include "utils/tools.h"

namespace StartTree {

namespace {

// A registered name whose algorithm is not part of this build.
class UnavailableBuilder : public BuilderInterface {
public:
    UnavailableBuilder(const char *name, const char *description) : name(name), description(description) {}
    bool constructTree(const std::string &, const std::string &) override { refuse(); }
    bool constructTreeInMemory(const std::vector<std::string> &, const double *, const std::string &) override {
        refuse();
    }
    const std::string &getName() override { return name; }
    const std::string &getDescription() override { return description; }

private:
    [[noreturn]] void refuse() {
        outError("Distance tree builder " + name + " is not available in this build");
        throw 0; // outError ends the run; keeps the compiler aware that nothing returns
    }
    std::string name;
    std::string description;
};

// Registration order of the builders; the default is "RapidNJ".
const char *const BUILDER_NAMES[][2] = {
    {"BIONJ2009", "The reference (2009) version of BIONJ (with OMP parallelization)"},
    {"NJ", "Neighbour Joining (Saitou, Nei [1987])"},
    {"NJ-R", "Rapid Neighbour Joining (Simonsen, Mailund, Pedersen [2011])"},
    {"NJ-V", "Vectorized Neighbour Joining (Saitou, Nei [1987])"},
    {"BIONJ", "BIONJ (Gascuel, Cong [2009])"},
    {"BIONJ-R", "Rapid BIONJ (Saitou, Nei [1987], Gascuel [2009], Simonsen et al. [2011])"},
    {"BIONJ-V", "Vectorized BIONJ (Gascuel, Cong [2009])"},
    {"UPGMA", "UPGMA (Sokal, Michener [1958])"},
    {"UPGMA-V", "Vectorized UPGMA (Sokal, Michener [1958])"},
    {"NJ-R-D", "Double precision Rapid Neighbour Joining"},
    {"RapidNJ", "Rapid Neighbour Joining (Simonsen, Mailund, Pedersen [2011]) (default)"},
    {"BENCHMARK", "Benchmark"}};

} // namespace

Factory &Factory::getInstance() {
    static Factory instance;
    if (instance.builders.empty()) {
        for (const auto &entry : BUILDER_NAMES)
            instance.advertiseTreeBuilder(new UnavailableBuilder(entry[0], entry[1]));
        instance.setNameOfDefaultTreeBuilder("RapidNJ");
    }
    return instance;
}

Factory::~Factory() {
    for (auto &entry : builders)
        delete entry.second;
    builders.clear();
}

BuilderInterface *Factory::getTreeBuilderByName(const std::string &name) { return getInstance().getBuilder(name); }

const std::string &Factory::getNameOfDefaultTreeBuilder() { return getInstance().defaultBuilderName; }

BuilderInterface *Factory::getBuilder(const std::string &name) {
    auto found = builders.find(name);
    return found == builders.end() ? nullptr : found->second;
}

void Factory::advertiseTreeBuilder(BuilderInterface *builder) {
    BuilderInterface *&slot = builders[builder->getName()];
    if (slot != builder)
        delete slot;
    slot = builder;
}

std::string Factory::getListOfTreeBuilders() const {
    std::string list;
    for (const auto &entry : builders)
        list += entry.first + ": " + entry.second->getDescription() + "\n";
    return list;
}

} // namespace StartTree
