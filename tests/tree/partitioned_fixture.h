// A partitioned tree over the primates alignment cut into partitions (site ranges, taxon
// subsets, a model each) with its partition model, and plain trees over the same sites with
// the absent taxa as rows of unknown characters, which leaves the likelihood of the others
// unchanged: the partitioned results are checked against those.
#ifndef MORVANE_TESTS_TREE_PARTITIONED_FIXTURE_H
#define MORVANE_TESTS_TREE_PARTITIONED_FIXTURE_H

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "model/partitionmodel.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tests/tree/supertree_fixtures.h"
#include "tests/utils/scratch_folder.h"
#include "tree/partitions/phylosupertree.h"

namespace partitioned_test {

using namespace phylotree_test;

using supertree_test::readRows;
using supertree_test::Rows;

// A partition: its model, kept taxa and site range [begin, end).
struct Part {
    std::string model;
    std::set<std::string> taxa;
    int begin, end;
};

inline std::string treeText() {
    std::ifstream in(dataFile("primates.tre"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::set<std::string> allTaxa(const Rows &rows) {
    std::set<std::string> all;
    for (auto &row : rows)
        all.insert(row.first);
    return all;
}

inline std::set<std::string> without(std::set<std::string> taxa, std::initializer_list<const char *> gone) {
    for (const char *name : gone)
        taxa.erase(name);
    return taxa;
}

class PartitionedTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        resetSettings();
        rows = readRows(dataFile("mb_primates.phy"));
    }
    void TearDown() override {
        tree.reset();
        super.reset();
        Params::getInstance().setDefaults();
        ScratchFolderTest::TearDown();
    }

    // PHYLIP text of the sites; absent taxa as unknown characters when `fill` is set, rows
    // limited to `only` when given.
    std::string phylip(const Part &spec, bool fill, const std::set<std::string> *only = nullptr) {
        std::ostringstream out;
        int n = 0;
        for (auto &row : rows)
            n += (!only || only->count(row.first)) && (fill || spec.taxa.count(row.first));
        out << n << " " << (spec.end - spec.begin) << "\n";
        for (auto &row : rows) {
            if (only && !only->count(row.first))
                continue;
            bool present = spec.taxa.count(row.first) > 0;
            if (present || fill)
                out << row.first << " "
                    << (present ? row.second.substr(spec.begin, spec.end - spec.begin)
                                : std::string(spec.end - spec.begin, '?'))
                    << "\n";
        }
        return out.str();
    }

    Alignment *readText(const std::string &name, const std::string &text) {
        write_raw(path(name), text);
        InputType intype;
        testing::internal::CaptureStdout();
        Alignment *aln = new Alignment(path(name).c_str(), nullptr, intype, "");
        testing::internal::GetCapturedStdout();
        return aln;
    }

    // The partitioned tree on the primates tree with its partition model; returns what the
    // model printed while it was built.
    std::string build(const std::vector<Part> &specs, int threads = 1, const std::string &newick = treeText()) {
        std::vector<Alignment *> parts;
        for (size_t i = 0; i < specs.size(); i++) {
            parts.push_back(readText("part" + std::to_string(i) + ".phy", phylip(specs[i], false)));
            parts.back()->name = "p" + std::to_string(i);
            parts.back()->model_name = specs[i].model;
        }
        testing::internal::CaptureStdout();
        super.reset(new SuperAlignment(parts));
        tree.reset(new PhyloSuperTree(super.get(), false));
        testing::internal::GetCapturedStdout();
        tree->setParams(&Params::getInstance());
        readNewick(*tree, newick.c_str());
        tree->setAlignment(super.get());
        tree->mapTrees();
        testing::internal::CaptureStdout();
        model = new PartitionModel(Params::getInstance(), tree.get(), modelsBlock());
        std::string printed = testing::internal::GetCapturedStdout();
        tree->setModelFactory(model);
        tree->setModel(model->model);
        tree->setRate(model->site_rate);
        tree->setLikelihoodKernel(LK_SSE2);
        tree->setNumThreads(threads);
        tree->initializeAllPartialLh();
        return printed;
    }

    double optimise(double logl_epsilon = 0.01) {
        testing::internal::CaptureStdout();
        double logl = model->optimizeParameters(1, false, logl_epsilon, 0.0001);
        testing::internal::GetCapturedStdout();
        return logl;
    }

    // A plain tree on the full primates tree over the sites of spec, absent taxa unknown.
    std::unique_ptr<PhyloTree> alone(const Part &spec, std::unique_ptr<Alignment> &aln) {
        aln.reset(readText("alone.phy", phylip(spec, true)));
        std::unique_ptr<PhyloTree> plain(new PhyloTree);
        readNewick(*plain, treeText().c_str());
        bindTree(*plain, aln.get(), spec.model.c_str());
        return plain;
    }

    Rows rows;
    std::unique_ptr<SuperAlignment> super;
    std::unique_ptr<PhyloSuperTree> tree;
    PartitionModel *model = nullptr; // owned by the tree
};

} // namespace partitioned_test

#endif
