// The partition model on a partitioned tree with separate lengths: linked fits against the
// unpartitioned fit of the same data, unlinked fits against each partition fitted alone
// (absent taxa as rows of unknown characters, which changes neither the likelihood nor the
// empirical frequencies' meaning), pooled frequencies, parameter counts, the checkpoint and
// the mixture-based log-likelihood against a log-sum-exp computed here from per-site values.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main/phylotesting_names.h"
#include "model/modelmarkov.h"
#include "model/rateheterogeneity.h"
#include "tests/tree/partitioned_fixture.h"

namespace {

using namespace partitioned_test;
typedef PartitionedTest PartitionModelTest;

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

namespace {

// The fitted partition models as a partition file: read back, it gives the same partitions,
// sites, fitted models and tree lengths.
TEST_F(PartitionModelTest, BestModelFileReadsBackAsThePartitionFile) {
    auto all = allTaxa(rows);
    build({{"HKY+F+G4", all, 0, 400}, {"JC", all, 400, 898}});
    super->partitions[0]->name = "first+gene";
    super->partitions[0]->sites = "1-300,301-400";
    super->partitions[0]->seq_type_name = "DNA";
    super->partitions[1]->sites = "401-898";
    for (Alignment *part : super->partitions)
        part->alignment_file.clear();
    optimise();
    const std::string written = path("best.nex");
    testing::internal::CaptureStdout();
    tree->printBestPartitionParams(written.c_str());
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Partition information was printed to " + written), std::string::npos);
    std::ifstream in(written);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("  charset first_gene = DNA, 1-300 301-400;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  charset p1 = 401-898;\n"), std::string::npos) << text;

    std::string aln_file = dataFile("mb_primates.phy");
    Params &params = Params::getInstance();
    params.aln_file = &aln_file[0];
    std::string part_file = written;
    params.partition_file = &part_file[0];
    testing::internal::CaptureStdout();
    SuperAlignment back(params, detectSeqTypeName);
    testing::internal::GetCapturedStdout();
    params.aln_file = params.partition_file = nullptr;
    ASSERT_EQ(back.partitions.size(), 2u);
    EXPECT_EQ(back.partitions[0]->name, "first_gene");
    for (int i = 0; i < 2; i++) {
        Alignment *read = back.partitions[i], *orig = super->partitions[i];
        EXPECT_EQ(read->getNSite(), orig->getNSite());
        EXPECT_EQ(read->model_name, tree->at(i)->getModelNameParams(true));
        EXPECT_NEAR(read->tree_length, tree->at(i)->treeLength(), 1e-5 * tree->at(i)->treeLength());
        for (int s = 0; s < orig->getNSite(); s += 37)
            EXPECT_EQ(read->at(read->site_to_pattern[s]), orig->at(orig->site_to_pattern[s])) << "site " << s;
    }
}

} // namespace
