/*
 * Keeps the process-wide registry that maps names to tree builders, and the benchmark that runs
 * them one after another. The first call of getInstance fills the registry, and later lookups go
 * through the same map. The registry owns the builders entered in it, including replaced ones,
 * while the benchmark only borrows the pointers it copied when it was constructed.
 */
#include "starttree/starttree.h"

#include <omp.h>

#include <iostream>
#include <set>

#include "starttree/bionj2009adapter.h"
#include "starttree/boundingmatrix.h"
#include "starttree/builder.h"
#include "starttree/njmatrix.h"
#include "starttree/upgmamatrix.h"
#include "starttree/vectorizedmatrix.h"

namespace StartTree {

Factory &Factory::getInstance() {
    static Factory instance;
    if (instance.builders.empty()) {
        addBioNJ2009TreeBuilders(instance);
        addBioNJ2020TreeBuilders(instance);
        // The benchmark comes last because its constructor copies the list of builders: one
        // entered later would not be run, and this way the benchmark is not in its own list.
        instance.advertiseTreeBuilder(new BenchmarkingTreeBuilder(instance, "BENCHMARK", "Benchmark"));
    }
    return instance;
}

Factory::~Factory() {
    // A builder may stand under several names, or be replaced and entered again: each one is
    // deleted once.
    std::set<BuilderInterface *> deleted;
    // insert reports true only the first time a pointer is seen, so a builder entered under two
    // names is deleted at the first and skipped at the second. The same set then guards the
    // replaced list.
    for (auto &entry : builders)
        if (deleted.insert(entry.second).second)
            delete entry.second;
    builders.clear();
    for (BuilderInterface *builder : replaced)
        if (deleted.insert(builder).second)
            delete builder;
    replaced.clear();
}

BuilderInterface *Factory::getTreeBuilderByName(const std::string &name) { return getInstance().getBuilder(name); }

const std::string &Factory::getNameOfDefaultTreeBuilder() { return getInstance().defaultBuilderName; }

BuilderInterface *Factory::getBuilder(const std::string &name) {
    // Looked up with find, because operator[] would enter a null builder under each unknown name
    // that is asked for.
    auto found = builders.find(name);
    return found == builders.end() ? nullptr : found->second;
}

bool Factory::isTreeBuilder(const std::string &name) const {
    auto found = builders.find(name);
    // A name entered with a null builder does not count as a builder.
    return found != builders.end() && found->second != nullptr;
}

void Factory::advertiseTreeBuilder(BuilderInterface *builder) { addBuilder(builder->getName(), builder); }

BuilderInterface *Factory::addBuilder(const std::string &name, BuilderInterface *builder) {
    // A new name starts with a null slot, so nothing is set aside for it. Entering the same
    // pointer again under its name also leaves the replaced list alone. The registry takes
    // ownership of the builder in each case.
    BuilderInterface *&slot = builders[name];
    if (slot != nullptr && slot != builder)
        replaced.push_back(slot);
    slot = builder;
    return builder;
}

std::string Factory::getListOfTreeBuilders() const {
    std::string list;
    for (const auto &entry : builders)
        list += entry.first + ": " + entry.second->getDescription() + "\n";
    return list;
}

std::vector<BuilderInterface *> Factory::getBuilders() const {
    // A builder registered under two names appears twice in this list, and the benchmark would
    // then run it twice.
    std::vector<BuilderInterface *> list;
    for (const auto &entry : builders)
        if (!entry.first.empty())
            list.push_back(entry.second);
    return list;
}

void addBioNJ2009TreeBuilders(Factory &f) { f.advertiseTreeBuilder(new BIONJ2009Adapter()); }

void addBioNJ2020TreeBuilders(Factory &f) {
    f.advertiseTreeBuilder(new Builder<NJMatrix<float>>("NJ", "Neighbour Joining (Saitou, Nei [1987])"));
    f.advertiseTreeBuilder(new Builder<BoundingMatrix<float, NJMatrix<float>>>(
        "NJ-R", "Rapid Neighbour Joining (Simonsen, Mailund, Pedersen [2011])"));
    f.advertiseTreeBuilder(createVectorizedBuilder(VectorizedAlgorithm::NJ, "NJ-V",
                                                   "Vectorized Neighbour Joining (Saitou, Nei [1987])"));
    f.advertiseTreeBuilder(new Builder<BIONJMatrix<float>>("BIONJ", "BIONJ (Gascuel, Cong [2009])"));
    f.advertiseTreeBuilder(new Builder<BoundingMatrix<float, BIONJMatrix<float>>>(
        "BIONJ-R", "Rapid BIONJ (Saitou, Nei [1987], Gascuel [2009], Simonsen, Mailund, Pedersen [2011])"));
    f.advertiseTreeBuilder(
        createVectorizedBuilder(VectorizedAlgorithm::BIONJ, "BIONJ-V", "Vectorized BIONJ (Gascuel, Cong [2009])"));
    f.advertiseTreeBuilder(new Builder<UPGMA_Matrix<float>>("UPGMA", "UPGMA (Sokal, Michener [1958])"));
    f.advertiseTreeBuilder(
        createVectorizedBuilder(VectorizedAlgorithm::UPGMA, "UPGMA-V", "Vectorized UPGMA (Sokal, Michener [1958])"));
    // Named after neighbour joining, built with the bounded BIONJ matrix in double precision,
    // as its description says.
    f.advertiseTreeBuilder(new Builder<BoundingMatrix<double, BIONJMatrix<double>>>(
        "NJ-R-D", "Double precision Rapid BIONJ (Gascuel [2009], Simonsen, Mailund, Pedersen [2011])"));
    // The same matrix type as "NJ-R", but a separate builder object, so that both names can be
    // listed with their own descriptions.
    f.advertiseTreeBuilder(new Builder<BoundingMatrix<float, NJMatrix<float>>>(
        "RapidNJ", "Rapid Neighbour Joining (Simonsen, Mailund, Pedersen [2011]) (default)"));
    f.setNameOfDefaultTreeBuilder("RapidNJ");
}

void report_builder_times(const std::string &builderName, double wallTime, double cpuTime) {
    // Six significant digits for the times; afterwards the stream is left at three, whatever its
    // precision was before.
    std::cout.precision(6);
    std::cout << "Computing " << builderName << " tree took " << wallTime << " sec"
              << " (of wall-clock time) " << cpuTime << " sec"
              << " (of CPU time)" << std::endl;
    std::cout.precision(3);
}

void report_builder_out_of_memory(const std::string &builderName) {
    std::cerr << "Computing " << builderName << " tree failed: not enough memory" << std::endl;
}

BenchmarkingTreeBuilder::BenchmarkingTreeBuilder(Factory &registry, const char *builderName,
                                                 const char *builderDescription)
    : name(builderName), description(builderDescription) {
    builders = registry.getBuilders();
}

bool BenchmarkingTreeBuilder::constructTree(const std::string &distanceMatrixFilePath,
                                            const std::string &newickTreeFilePath) {
    // Without this test an empty list would count as a success, although no tree was written.
    if (builders.empty())
        return false;
    bool allSucceeded = true;
    // A failure does not stop the run. The builders share one output path, so a later one that
    // writes its tree replaces the file of an earlier one.
    for (BuilderInterface *builder : builders) {
        builder->setZippedOutput(zipOutput);
        if (!builder->constructTree(distanceMatrixFilePath, newickTreeFilePath))
            allSucceeded = false;
    }
    return allSucceeded;
}

bool BenchmarkingTreeBuilder::constructTreeInMemory(const std::vector<std::string> &sequenceNames,
                                                    const double *distanceMatrix,
                                                    const std::string &newickTreeFilePath) {
    // Read before the loop, because omp_set_num_threads changes what omp_get_max_threads returns.
    const int maxThreads = omp_get_max_threads();
    for (BuilderInterface *builder : builders) {
        double start = omp_get_wtime();
        omp_set_num_threads(1);
        // Silenced before the first build, so that a builder's own timing line does not break into
        // the row of times printed here.
        builder->beSilent();
        bool built = builder->constructTreeInMemory(sequenceNames, distanceMatrix, newickTreeFilePath);
        double elapsed = omp_get_wtime() - start;
        // The run on one thread decides whether the builder gets a line at all; the results of the
        // later runs are not looked at. With a maximum of 4 threads, a line holds four times, for
        // 1, 2, 3 and 4 threads.
        if (!built)
            continue;
        std::cout.precision(6);
        std::cout << builder->getName() << " \t" << elapsed;
        for (int threads = 2; threads <= maxThreads; ++threads) {
            omp_set_num_threads(threads);
            start = omp_get_wtime();
            builder->constructTreeInMemory(sequenceNames, distanceMatrix, newickTreeFilePath);
            std::cout << "\t" << omp_get_wtime() - start;
        }
        std::cout << std::endl;
    }
    return true;
}

} // namespace StartTree
