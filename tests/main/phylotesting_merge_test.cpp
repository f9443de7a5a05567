// Partition merging: the work estimate, candidate pairs and compatible merges, subset names,
// the start parameters of a merged subset, the per-partition rows of a finished selection and
// the mean tree length of shared-length partitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "main/selection/phylotesting.h"
#include "main/selection/phylotesting_merge.h"
#include "tests/alignment/alignment_fixtures.h"
#include "tree/partitions/phylosupertree.h"
#include "utils/params.h"

namespace {

// A DNA partition of three sequences with `sites` columns.
Alignment *dna_part(const std::string &name, int sites) {
    std::vector<std::string> rows = {std::string(sites, 'A'), std::string(sites, 'A'), std::string(sites, 'C')};
    for (int i = 0; i < sites; i += 3)
        rows[1][static_cast<size_t>(i)] = 'G';
    Alignment *aln = alignment_from_rows(rows, "DNA", {"a", "b", "c"}).release();
    aln->name = name;
    return aln;
}

Alignment *protein_part(const std::string &name) {
    Alignment *aln = alignment_from_rows({"WRKL", "WRKM", "WRKA"}, "AA", {"a", "b", "c"}).release();
    aln->name = name;
    return aln;
}

std::string pair_text(const std::vector<SubsetPair> &pairs) {
    std::string text;
    for (const SubsetPair &pair : pairs)
        text += "(" + std::to_string(pair.subset1) + "," + std::to_string(pair.subset2) + ")";
    return text;
}

class MergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        params = &Params::getInstance();
        saved_percent = params->merge_rcluster_percent;
        saved_max = params->merge_rcluster_max;
        saved_criterion = params->model_test_criterion;
        saved_blmin = params->min_branch_length;
    }
    void TearDown() override {
        params->merge_rcluster_percent = saved_percent;
        params->merge_rcluster_max = saved_max;
        params->model_test_criterion = saved_criterion;
        params->min_branch_length = saved_blmin;
    }
    // what merging reads of the run's settings as they stand
    ModelSelectionSettings settings() const { return ModelSelectionSettings::fromParams(*params); }
    Params *params = nullptr;
    double saved_percent = 0.0, saved_blmin = 0.0;
    int saved_max = 0, saved_criterion = 0;
};

ModelPair scored_pair(int a, int b, double score) {
    ModelPair pair;
    pair.score = score;
    pair.part1 = a;
    pair.part2 = b;
    pair.merged_set = {a, b};
    return pair;
}

TEST_F(MergeTest, WorkEstimateOfTheAlgorithms) {
    struct Case {
        int n;
        double percentage;
        int max_pairs;
        long long expected;
    };
    // the relaxed estimate counts n, the first pass's pairs (capped), then a share of each
    // smaller scheme; greedy counts every pair of every pass
    auto independent = [](int n, double percentage, int max_pairs) {
        const double p = percentage / 100.0;
        long long pairs = std::llround(n * (n - 1) * p / 2.0);
        if (p < 1.0 && pairs > max_pairs)
            pairs = max_pairs;
        long long total = n + pairs;
        for (int i = n - 2; i >= 1; i--)
            total += std::max<long long>(1, std::llround(i * p));
        return total;
    };
    const Case cases[] = {{10, 10, 100, 23}, {4, 100, 6, 4 + 6 + 2 + 1}, {1, 10, 10, 1}, {30, 10, 5, 30 + 5 + 4 + 10 + 20 + 12}};
    for (const Case &c : cases) {
        EXPECT_EQ(estimateMergeWork(c.n, c.percentage, c.max_pairs), c.expected) << c.n << " " << c.percentage;
        EXPECT_EQ(estimateMergeWork(c.n, c.percentage, c.max_pairs), independent(c.n, c.percentage, c.max_pairs));
    }
}

TEST_F(MergeTest, CompatiblePairsJobsAndJoinedLists) {
    ModelPairSet set;
    set.insertPair(scored_pair(1, 2, 100.5));
    set.insertPair(scored_pair(2, 3, 101.0));
    set.insertPair(scored_pair(0, 1, 100.0));
    std::vector<ModelPair> chosen = set.getCompatiblePairs(2);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].part1, 0);
    EXPECT_EQ(chosen[1].part1, 2);
    EXPECT_EQ(set.getCompatiblePairs(1).size(), 1u);
    // equal scores keep their insertion order
    ModelPairSet ties;
    ties.insertPair(scored_pair(3, 4, 7.0));
    ties.insertPair(scored_pair(0, 1, 7.0));
    EXPECT_EQ(ties.getCompatiblePairs(1)[0].part1, 3);

    std::vector<SubsetPair> pairs = {{0, 1, 0.0}, {2, 3, 0.0}};
    mergePairs(pairs, {{2, 3, 0.0}, {1, 4, 0.0}});
    EXPECT_EQ(pair_text(pairs), "(0,1)(2,3)(1,4)");

    std::vector<SubsetJob> jobs = {{0, 5.0}, {1, 9.0}, {2, 5.0}, {3, 1.0}};
    std::sort(jobs.begin(), jobs.end(), compareJob);
    EXPECT_EQ(jobs[0].first, 1);
    EXPECT_EQ(jobs[1].first, 0);
    EXPECT_EQ(jobs[2].first, 2);
    EXPECT_EQ(jobs[3].first, 3);
}

TEST_F(MergeTest, ClosestPairsOfOneDataKind) {
    std::vector<Alignment *> parts;
    for (int i = 0; i < 10; i++)
        parts.push_back(dna_part("g" + std::to_string(i), 6));
    SuperAlignment super(parts);
    std::vector<std::set<int>> sets;
    std::vector<double> lengths;
    for (int i = 0; i < 10; i++) {
        sets.push_back({i});
        lengths.push_back(0.1 * (i + 1) * (i + 1));
    }
    params->merge_rcluster_max = 100;
    struct Case {
        double percentage;
        int max_pairs;
        size_t expected;
    };
    // 45 pairs: 10 percent keeps 4.5 rounded away from zero; the maximum caps; 100 keeps all
    for (const Case &c : {Case{10, 100, 5}, Case{10, 3, 3}, Case{100, 100, 45}, Case{0.1, 100, 1}}) {
        params->merge_rcluster_percent = c.percentage;
        params->merge_rcluster_max = c.max_pairs;
        std::vector<SubsetPair> pairs = findClosestPairs(settings(), &super, lengths, sets, false);
        EXPECT_EQ(pairs.size(), c.expected) << c.percentage << " " << c.max_pairs;
    }
    // the kept pairs are the closest ones: lengths 0.1 i^2 are closest at the small end
    params->merge_rcluster_percent = 10;
    params->merge_rcluster_max = 100;
    EXPECT_EQ(pair_text(findClosestPairs(settings(), &super, lengths, sets, false)), "(0,1)(1,2)(2,3)(0,2)(3,4)");
    // in log lengths the large end is closest: ln(100/81) is the smallest ratio
    std::vector<SubsetPair> logged = findClosestPairs(settings(), &super, lengths, sets, true);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(pair_text({logged[0]}), "(8,9)");
    EXPECT_NEAR(logged[0].distance, std::log(100.0 / 81.0), 1e-12);
    // a length of 0 counts as the minimum branch length
    params->min_branch_length = 1e-4;
    std::vector<double> with_zero = lengths;
    with_zero[0] = 0.0;
    params->merge_rcluster_percent = 100;
    std::vector<SubsetPair> all = findClosestPairs(settings(), &super, with_zero, sets, true);
    EXPECT_NEAR(all[0].distance, std::fabs(std::log(1e-4) - std::log(0.4)), 1e-12);
    // index order without a cut
    EXPECT_EQ(all[0].subset1, 0);
    EXPECT_EQ(all[1].subset2, 2);

    // a DNA subset and a protein subset are never paired
    SuperAlignment mixed({dna_part("d1", 6), protein_part("p1"), dna_part("d2", 6)});
    std::vector<SubsetPair> kinds = findClosestPairs(settings(), &mixed, {0.1, 0.2, 0.3}, {{0}, {1}, {2}}, false);
    EXPECT_EQ(pair_text(kinds), "(0,2)");
}

TEST_F(MergeTest, SubsetNamesLengthsAndStartParameters) {
    std::unique_ptr<SuperAlignment> super(new SuperAlignment({dna_part("p0", 300), dna_part("p1", 100),
                                                              dna_part("p2", 30), dna_part("p3", 60)}));
    PhyloSuperTree tree(super.get(), false);
    EXPECT_EQ(getSubsetName(&tree, {3, 0}), "p0+p3");
    EXPECT_EQ(getSubsetAlnLength(&tree, {3, 0}), 360);

    Checkpoint info;
    info.put("p0!RateGamma!gamma_shape", 0.4);
    info.put("p1!RateGamma!gamma_shape", 0.8);
    info.put("p0!RateGammaInvar!p_invar", 0.2);
    info.put("p1!RateGammaInvar!p_invar", 0.6);
    info.put("p0!RateInvar!p_invar", 0.1); // the other subset lacks it
    Checkpoint merged;
    merged.put("RateGammaInvar!p_invar", 0.33); // already there: kept
    transferModelParameters(&tree, info, merged, {0}, {1});
    double shape = 0.0, invar = 0.0;
    ASSERT_TRUE(merged.get("RateGamma!gamma_shape", shape));
    EXPECT_NEAR(shape, 0.75 * 0.4 + 0.25 * 0.8, 1e-12);
    EXPECT_NEAR(shape, 0.5, 1e-12);
    ASSERT_TRUE(merged.get("RateGammaInvar!p_invar", invar));
    EXPECT_EQ(invar, 0.33);
    EXPECT_FALSE(merged.hasKey("RateInvar!p_invar"));
    EXPECT_FALSE(merged.hasKey("RateGammaInvar!gamma_shape"));

    // two shapes at the lower bound (30 and 60 sites, where the plain weighted sum rounds
    // below it) start the merge at that bound, which the restore accepts
    info.put("p2!RateGamma!gamma_shape", 0.02);
    info.put("p3!RateGamma!gamma_shape", 0.02);
    Checkpoint at_bound;
    transferModelParameters(&tree, info, at_bound, {2}, {3});
    ASSERT_TRUE(at_bound.get("RateGamma!gamma_shape", shape));
    EXPECT_EQ(shape, 0.02);

    // the entries of one subset move out without their prefix and back under it
    Checkpoint part;
    extractModelInfo("p0", info, part);
    EXPECT_TRUE(part.hasKey("RateGamma!gamma_shape"));
    EXPECT_FALSE(part.hasKey("p1!RateGamma!gamma_shape"));
    part.put("extra", 1);
    replaceModelInfo("p0", info, part);
    EXPECT_TRUE(info.hasKey("p0!extra"));
}

TEST_F(MergeTest, PerPartitionRowsOfAFinishedSelection) {
    params->model_test_criterion = CRITERION_BIC;
    std::unique_ptr<SuperAlignment> super(
        new SuperAlignment({dna_part("p0", 30), dna_part("p1", 60), dna_part("p2", 90)}));
    PhyloSuperTree tree(super.get(), false);
    ModelCheckpoint info;
    info.put("p0!best_model_BIC", "HKY+F");
    info.put("p0!HKY+F", "-100 9 0.5");
    info.put("p1!best_model_BIC", "JC");
    info.put("p1!JC", "-200 3 0.25");
    CandidateModelSet set;
    // the third partition has no best model: false, with the first two listed
    EXPECT_FALSE(info.getOrderedModels(&tree, params->model_test_criterion, set));
    ASSERT_EQ(set.size(), 2u);
    info.put("p2!best_model_BIC", "GTR+F+G4");
    info.put("p2!GTR+F+G4", "-300.5 14 1.5");
    ASSERT_TRUE(info.getOrderedModels(&tree, params->model_test_criterion, set));
    ASSERT_EQ(set.size(), 3u);
    const double logl[] = {-100, -200, -300.5};
    const int df[] = {9, 3, 14};
    const int sites[] = {30, 60, 90};
    for (int i = 0; i < 3; i++) {
        // each row is scored with its own partition's sites
        const double n = sites[i];
        EXPECT_NEAR(set[i].AIC_score, -2 * logl[i] + 2 * df[i], 1e-9);
        EXPECT_NEAR(set[i].AICc_score, -2 * logl[i] + 2 * df[i] + 2.0 * df[i] * (df[i] + 1) / (n - df[i] - 1), 1e-9);
        EXPECT_NEAR(set[i].BIC_score, -2 * logl[i] + df[i] * std::log(n), 1e-9);
        EXPECT_EQ(set[i].AIC_weight, 1.0);
    }
    EXPECT_EQ(set[2].getName(), "GTR+F+G4");
}

TEST_F(MergeTest, MeanTreeLengthOfRatedPartitions) {
    const double mean = meanPartitionTreeLength({0.5, 1.5}, {100, 300});
    EXPECT_NEAR(mean, (100 * 0.5 + 300 * 1.5) / 400.0, 1e-12);
    EXPECT_NEAR(mean, 1.25, 1e-12);
    EXPECT_NEAR(0.5 / mean, 0.4, 1e-12);
    EXPECT_NEAR(1.5 / mean, 1.2, 1e-12);
}

TEST_F(MergeTest, HistoryOfTheMerges) {
    // p1 with p2 (scheme score 120.5), then with p3 (118.25)
    const std::string first = mergeHistory("p1", "p2", 1, 120.5);
    EXPECT_EQ(schemeHistory({mergeHistory(first, "p3", 2, 118.25)}), "((p1,p2)1:120.5,p3)2:118.25");
    // nothing merged: every partition inside one pair of parentheses
    EXPECT_EQ(schemeHistory({"p1", "p2", "p3"}), "(p1,p2,p3)");
    EXPECT_EQ(schemeHistory({first, "p3"}), "((p1,p2)1:120.5,p3)");
    // six significant digits
    EXPECT_EQ(mergeHistory("a", "b", 3, 10305.364), "(a,b)3:10305.4");
}

TEST_F(MergeTest, JoinedPartitionTextsAndHowTheyAreWritten) {
    struct Member {
        const char *name, *sites, *file, *type;
    };
    struct Case {
        std::vector<Member> members;
        const char *name, *sites, *file, *type;
        bool one_charset;
    };
    const Case cases[] = {
        {{{"a", "1-100", "x.phy", "DNA"}, {"b", "101-250", "x.phy", "DNA"}}, "a+b", "1-100, 101-250", "x.phy", "DNA", true},
        {{{"a", "1-10", "x.phy", "DNA"}, {"b", "1-20", "y.phy", "CODON"}}, "a+b", "1-10, 1-20", "x.phy,y.phy", "__NA__",
         false},
        // the separator belongs to the part appended
        {{{"a", "", "x.phy", ""}, {"b", "1-50", "x.phy", ""}}, "a+b", ", 1-50", "x.phy", "", false},
        {{{"a", "1-50", "", ""}, {"b", "", "", ""}}, "a+b", "1-50", "", "", false},
        {{{"a", "1-5", "", "DNA"}, {"b", "6-9", "", ""}}, "a+b", "1-5, 6-9", "", "DNA", false},
    };
    for (const Case &c : cases) {
        std::vector<std::unique_ptr<Alignment>> owned;
        std::vector<Alignment *> members;
        for (const Member &m : c.members) {
            owned.emplace_back(dna_part(m.name, 3));
            owned.back()->sites = m.sites;
            owned.back()->alignment_file = m.file;
            owned.back()->seq_type_name = m.type;
            members.push_back(owned.back().get());
        }
        std::unique_ptr<Alignment> joined(dna_part("ignored", 3));
        SuperAlignment::joinPartitionTexts(joined.get(), members);
        SCOPED_TRACE(c.sites);
        EXPECT_EQ(joined->name, c.name);
        EXPECT_EQ(joined->sites, c.sites);
        EXPECT_EQ(joined->alignment_file, c.file);
        EXPECT_EQ(joined->seq_type_name, c.type);
        EXPECT_EQ(SuperAlignment::writtenAsOneCharset(joined.get()), c.one_charset);
        EXPECT_EQ(SuperAlignment::schemeItemNames(joined.get()), c.one_charset ? "a_b" : "a b");
        if (!c.one_charset) {
            // each member keeps its own file, type and sites
            std::string expected;
            for (const Member &m : c.members)
                expected += std::string("  charset ") + m.name + " = " + (*m.file ? std::string(m.file) + ": " : "") +
                            (*m.type ? std::string(m.type) + "," + (*m.sites ? " " : "") : "") + m.sites + ";\n";
            EXPECT_EQ(SuperAlignment::memberCharsets(joined.get()), expected);
        }
    }
}

} // namespace
