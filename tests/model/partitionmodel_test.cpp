// The partition model on a partitioned tree with separate lengths: linked fits against the
// unpartitioned fit of the same data, unlinked fits against each partition fitted alone
// (absent taxa as rows of unknown characters, which changes neither the likelihood nor the
// empirical frequencies' meaning), pooled frequencies, parameter counts, the checkpoint and
// the mixture-based log-likelihood against a log-sum-exp computed here from per-site values.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "model/modelmarkov.h"
#include "model/partitionmodel.h"
#include "model/rateheterogeneity.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tests/utils/scratch_folder.h"
#include "tree/phylosupertree.h"

using namespace phylotree_test;

namespace {

typedef std::vector<std::pair<std::string, std::string>> Rows;

Rows readRows(const std::string &file) {
    std::ifstream in(file);
    int nseq = 0, nsite = 0;
    in >> nseq >> nsite;
    Rows rows(nseq);
    for (auto &row : rows)
        in >> row.first >> row.second;
    return rows;
}

// A partition: its model, kept taxa and site range [begin, end).
struct Part {
    std::string model;
    std::set<std::string> taxa;
    int begin, end;
};

std::string treeText() {
    std::ifstream in(dataFile("primates.tre"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> allTaxa(const Rows &rows) {
    std::set<std::string> all;
    for (auto &row : rows)
        all.insert(row.first);
    return all;
}

std::set<std::string> without(std::set<std::string> taxa, std::initializer_list<const char *> gone) {
    for (const char *name : gone)
        taxa.erase(name);
    return taxa;
}

class PartitionModelTest : public ScratchFolderTest {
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
    std::string build(const std::vector<Part> &specs, int threads = 1) {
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
        readNewick(*tree, treeText().c_str());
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

TEST_F(PartitionModelTest, LinkedFitOfTwoCopiesIsTwiceTheUnpartitionedFit) {
    Params &params = Params::getInstance();
    params.link_model = true;
    params.link_alpha = true;
    const std::string name = "GTR+F+G4";
    auto all = allTaxa(rows);
    std::vector<Part> specs = {{name, all, 0, 898}, {name, all, 0, 898}};
    std::string printed = build(specs);
    EXPECT_DOUBLE_EQ(model->linked_alpha, 1.0);
    ASSERT_EQ(model->linked_model_map.size(), 1u);
    EXPECT_NE(printed.find("Linking GTR+F model across 2 partitions"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Mean state frequencies:"), std::string::npos);
    EXPECT_TRUE(model->isLinkedModel());

    std::unique_ptr<Alignment> whole_aln;
    std::unique_ptr<PhyloTree> whole = alone(specs[0], whole_aln);
    // pooling two copies of the data gives the data's own frequencies
    std::vector<double> pooled(4), own(4);
    tree->at(1)->getModel()->getStateFrequency(pooled.data());
    whole->getModel()->getStateFrequency(own.data());
    for (int s = 0; s < 4; s++)
        EXPECT_NEAR(pooled[s], own[s], 1e-12);

    double logl = optimise(0.0001);
    EXPECT_NEAR(logl, tree->computeLikelihood(), 1e-8 * std::fabs(logl));
    // both partitions carry the one linked parameter set and the linked shape
    ModelSubst *m0 = tree->at(0)->getModel(), *m1 = tree->at(1)->getModel();
    const int ndim = [&] {
        m0->fixParameters(false);
        int d = m0->getNDim();
        m0->fixParameters(true);
        return d;
    }();
    ASSERT_EQ(ndim, 5);
    std::vector<double> x0(ndim + 1), x1(ndim + 1);
    for (auto pair : {std::make_pair(m0, &x0), std::make_pair(m1, &x1)}) {
        pair.first->fixParameters(false);
        pair.first->setVariables(pair.second->data());
        pair.first->fixParameters(true);
    }
    EXPECT_EQ(x0, x1);
    EXPECT_GT(x0[1], 0.0);
    EXPECT_DOUBLE_EQ(tree->at(0)->getRate()->getGammaShape(), model->linked_alpha);
    EXPECT_DOUBLE_EQ(tree->at(1)->getRate()->getGammaShape(), model->linked_alpha);
    EXPECT_NE(model->linked_alpha, 1.0);

    // the unpartitioned tree at the same parameters scores half the partitioned total
    whole->getModel()->fixParameters(false);
    ASSERT_TRUE(whole->getModel()->getVariables(x0.data()));
    whole->getModel()->decomposeRateMatrix();
    whole->clearAllPartialLH();
    double half = -whole->getRate()->computeFunction(model->linked_alpha);
    EXPECT_NEAR(logl, 2 * half, 1e-8 * std::fabs(logl));

    // and fitting it alone reaches the same optimum
    Params::getInstance().gamma_shape = -1.0;
    std::unique_ptr<Alignment> fit_aln;
    std::unique_ptr<PhyloTree> fit = alone(specs[0], fit_aln);
    testing::internal::CaptureStdout();
    double fitted = fit->getModelFactory()->optimizeParameters(1, false, 0.001, 0.0001);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(logl, 2 * fitted, 0.2);
    // the shape and one linked model are counted once each
    EXPECT_EQ(model->getNParameters(1),
              tree->at(0)->getModelFactory()->getNParameters(1) + tree->at(1)->getModelFactory()->getNParameters(1) +
                  1 + 5 + 3);
}

TEST_F(PartitionModelTest, UnlinkedFitIsTheSumOfEachPartitionFittedAlone) {
    auto all = allTaxa(rows);
    std::vector<Part> specs = {{"GTR+F+G4", all, 0, 400},
                               {"HKY+F+I", without(all, {"Homo_sapiens", "Lemur_catta", "M_mulatta"}), 400, 898}};
    std::string printed = build(specs);
    EXPECT_TRUE(model->linked_model_map.empty());
    EXPECT_DOUBLE_EQ(model->linked_alpha, -1.0);
    EXPECT_FALSE(model->isLinkedModel());
    EXPECT_EQ(printed.find("Linking"), std::string::npos);
    int sum_params = 0;
    for (PhyloTree *part : *tree)
        sum_params += part->getModelFactory()->getNParameters(1);
    EXPECT_EQ(model->getNParameters(1), sum_params);

    // the partition lacking taxa counts their cells as missing data, as a filled row does
    std::unique_ptr<Alignment> aln1;
    std::unique_ptr<PhyloTree> alone1 = alone(specs[1], aln1);
    std::vector<double> got(4), want(4);
    tree->at(1)->getModel()->getStateFrequency(got.data());
    alone1->getModel()->getStateFrequency(want.data());
    for (int s = 0; s < 4; s++)
        EXPECT_NEAR(got[s], want[s], 1e-12);
    std::unique_ptr<Alignment> aln0;
    std::unique_ptr<PhyloTree> alone0 = alone(specs[0], aln0);
    EXPECT_NEAR(tree->computeLikelihood(), alone0->computeLikelihood() + alone1->computeLikelihood(), 1e-6);

    double logl = optimise(0.0002);
    testing::internal::CaptureStdout();
    double expected = alone0->getModelFactory()->optimizeParameters(1, false, 0.0001, 0.0001) +
                      alone1->getModelFactory()->optimizeParameters(1, false, 0.0001, 0.0001);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(logl, expected, 0.01);

    // the same fit on several threads: bitwise the same
    tree.reset();
    build(specs, 4);
    EXPECT_EQ(optimise(0.0002), logl);
}

TEST_F(PartitionModelTest, LinkingCountsEachModelOnceAndPoolsOnlyCountedFrequencies) {
    Params::getInstance().link_model = true;
    auto all = allTaxa(rows);
    std::vector<Part> specs = {{"GTR+F", all, 0, 300},
                               {"GTR+F", all, 300, 600},
                               {"HKY+F", all, 600, 898},
                               {"K80", all, 0, 100}};
    std::string printed = build(specs);
    ASSERT_EQ(model->linked_model_map.size(), 3u);
    EXPECT_EQ(model->linked_model_map[0].first, "GTR+F");
    EXPECT_EQ(model->linked_model_map[1].first, "HKY+F");
    EXPECT_NE(printed.find("Linking GTR+F model across 2 partitions"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Linking HKY+F model across 1 partitions"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Linking K80"), std::string::npos) << printed;
    // the GTR+F frequencies come from sites 0..600 together
    std::unique_ptr<Alignment> both;
    std::unique_ptr<PhyloTree> plain = alone({"GTR+F", all, 0, 600}, both);
    std::vector<double> got(4), want(4);
    plain->getModel()->getStateFrequency(want.data());
    for (int p : {0, 1}) {
        tree->at(p)->getModel()->getStateFrequency(got.data());
        for (int s = 0; s < 4; s++)
            EXPECT_NEAR(got[s], want[s], 1e-12);
    }
    // each linked model is counted once: GTR 5, HKY 1, K80 1, plus 3 counted frequencies
    // for each +F model
    int partitions = 0;
    for (PhyloTree *part : *tree)
        partitions += part->getModelFactory()->getNParameters(0);
    EXPECT_EQ(model->getNParameters(0), partitions + (5 + 3) + (1 + 3) + 1);
}

TEST_F(PartitionModelTest, CheckpointRestoresLinkedModelsOverThePartitions) {
    Params::getInstance().link_model = true;
    auto all = allTaxa(rows);
    std::vector<Part> specs = {{"GTR+F", all, 0, 400}, {"GTR+F", all, 400, 898}};
    build(specs);
    Checkpoint checkpoint;
    model->setCheckpoint(&checkpoint);
    optimise();
    ModelSubst *linked = model->linked_model_map[0].second;
    linked->fixParameters(false);
    std::vector<double> fitted(6), moved(6, 0.5), back(6);
    linked->setVariables(fitted.data());
    model->saveCheckpoint();
    std::string value;
    EXPECT_TRUE(checkpoint.getString("PartitionModel!linked_alpha", value));
    // both partitions drift away, and the restore takes the linked values
    for (PhyloTree *part : *tree) {
        part->getModel()->fixParameters(false);
        part->getModel()->getVariables(moved.data());
        part->getModel()->fixParameters(true);
    }
    model->restoreCheckpoint();
    for (PhyloTree *part : *tree) {
        part->getModel()->fixParameters(false);
        part->getModel()->setVariables(back.data());
        part->getModel()->fixParameters(true);
        for (int i = 1; i <= 5; i++)
            EXPECT_NEAR(back[i], fitted[i], 1e-12 * fitted[i]);
    }
}

TEST_F(PartitionModelTest, LinkedShapeWithoutGammaPartitionsIsAnError) {
    Params::getInstance().link_alpha = true;
    auto all = allTaxa(rows);
    build({{"JC", all, 0, 400}, {"K80", all, 400, 898}});
    EXPECT_EXIT(optimise(), testing::ExitedWithCode(2), "No partition has Gamma rate heterogeneity!");
}

// log f of a taxon's character as the mixture likelihood weighs a taxon absent from a tree.
double absentWeight(char c, const std::vector<double> &f) {
    switch (c) {
    case 'A': return std::log(f[0]);
    case 'C': return std::log(f[1]);
    case 'G': return std::log(f[2]);
    case 'T': return std::log(f[3]);
    case '-': case '?': case 'N': return 0.0;
    default: ADD_FAILURE() << "unexpected character " << c; return 0.0;
    }
}

TEST_F(PartitionModelTest, MixtureLikelihoodIsTheLogSumExpOfEverySiteUnderEveryPartition) {
    auto all = allTaxa(rows);
    std::vector<Part> specs = {{"JC", all, 0, 400},
                               {"HKY{4}+F{0.3,0.3,0.1,0.3}+G4{0.5}",
                                without(all, {"Homo_sapiens", "Lemur_catta", "M_mulatta"}), 400, 898}};
    build(specs);
    std::string note;
    double mix = model->computeMixLh(note);
    EXPECT_TRUE(note.empty()) << note;

    // V[k][i]: site i of partition j on tree k's topology and lengths under model k, over the
    // taxa both share (tree k's other taxa as unknown rows), plus the equilibrium weights of
    // partition j's taxa that tree k lacks
    const double weight[2] = {400.0 / 898, 498.0 / 898};
    double expected = 0.0;
    for (int j = 0; j < 2; j++) {
        const int nsite = specs[j].end - specs[j].begin;
        std::vector<std::vector<double>> v(2, std::vector<double>(nsite));
        for (int k = 0; k < 2; k++) {
            Part common = specs[j];
            common.taxa.clear();
            for (const std::string &t : specs[j].taxa)
                if (specs[k].taxa.count(t))
                    common.taxa.insert(t);
            std::unique_ptr<Alignment> aln(readText("mix.phy", phylip(common, true, &specs[k].taxa)));
            PhyloTree plain;
            std::ostringstream newick;
            newick.precision(17);
            tree->at(k)->printTree(newick, WT_BR_LEN);
            readNewick(plain, newick.str().c_str());
            bindTree(plain, aln.get(), specs[k].model.c_str());
            std::vector<double> ptn(aln->getNPattern());
            plain.computeLikelihood();
            plain.computePatternLikelihood(ptn.data());
            std::vector<double> f(4);
            plain.getModel()->getStateFrequency(f.data());
            for (int i = 0; i < nsite; i++) {
                v[k][i] = ptn[aln->site_to_pattern[i]];
                for (auto &row : rows)
                    if (specs[j].taxa.count(row.first) && !common.taxa.count(row.first))
                        v[k][i] += absentWeight(row.second[specs[j].begin + i], f);
            }
        }
        for (int i = 0; i < nsite; i++) {
            double a = v[0][i] + std::log(weight[0]), b = v[1][i] + std::log(weight[1]);
            double m = std::max(a, b);
            expected += m + std::log(std::exp(a - m) + std::exp(b - m));
        }
    }
    EXPECT_NEAR(mix, expected, 1e-8 * std::fabs(expected));

    // one partition: the weight is 1 and the value is its log-likelihood
    tree.reset();
    build({{specs[1].model, all, 400, 898}});
    EXPECT_NEAR(model->computeMixLh(note), tree->computeLikelihood(), 1e-8 * std::fabs(mix));
}

TEST_F(PartitionModelTest, MixtureLikelihoodOfDisjointTaxaIsSkippedWithANote) {
    auto all = allTaxa(rows);
    std::set<std::string> first, second;
    for (const std::string &t : all)
        (first.size() < all.size() / 2 ? first : second).insert(t);
    // each tree needs a fourth taxon for the whole tree to hold both
    build({{"JC", first, 0, 400}, {"JC", second, 400, 898}});
    std::string note;
    EXPECT_EQ(model->computeMixLh(note), 1.0);
    EXPECT_NE(note.find("NOTE: Mixture-based log-likelihood conversion is skipped due to too much missing data: "
                        "at least one of the partitions p0 and p1 show missing data in"),
              std::string::npos)
        << note;
}

} // namespace
