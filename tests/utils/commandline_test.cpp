#include "utils/commandline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/statefreq.h"
#include "starttree/starttree.h"
#include "utils/morvaneerror.h"
#include "utils/optionvalues.h"

namespace {

using ::testing::_;
using ::testing::Eq;
using ::testing::ExitedWithCode;

// A writable argument vector (the parser keeps pointers into it and may shorten an
// argument in place) together with the settings parsed from it.
struct Parsed {
    std::vector<std::vector<char>> storage;
    std::vector<char *> argv;
    Params params;

    explicit Parsed(const std::vector<std::string> &args,
                    const TreeBuilderNames &builders = StartTree::Factory::getInstance()) {
        storage.emplace_back(std::vector<char>{'m', 'o', 'r', 'v', 'a', 'n', 'e', '\0'});
        for (const std::string &arg : args)
            storage.emplace_back(arg.c_str(), arg.c_str() + arg.size() + 1);
        for (auto &arg : storage)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        run_as_entry([&] {
            parseArg(static_cast<int>(storage.size()), argv.data(), params, builders);
        });
    }
};

std::unique_ptr<Parsed> parse(const std::vector<std::string> &args) { return std::make_unique<Parsed>(args); }

std::string text(const char *value) { return value ? value : "(null)"; }

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(ParamsRecord, NewRecordHoldsZerosUntilDefaultsAreWritten) {
    Params fresh;
    EXPECT_EQ(fresh.lk_kernel, 0);
    EXPECT_EQ(fresh.numInitTrees, 0);
    EXPECT_EQ(fresh.aln_file, nullptr);
    EXPECT_TRUE(fresh.model_set.empty());
    EXPECT_EQ(fresh.kelvar_insertion_distribution.param_1, -1.0);
    EXPECT_EQ(fresh.kelvar_deletion_distribution.param_2, -1.0);

    fresh.setDefaults();
    EXPECT_EQ(fresh.lk_kernel, LK_AVX_FMA);
    EXPECT_EQ(fresh.numInitTrees, 100);
    EXPECT_EQ(fresh.model_set, "ALL");
    EXPECT_EQ(fresh.kelvar_insertion_distribution.indel_dis_type, 1);
    EXPECT_EQ(fresh.kelvar_insertion_distribution.param_1, 1.7);
    EXPECT_EQ(fresh.kelvar_deletion_distribution.param_2, 100.0);
}

TEST_F(CommandLineTest, AlignmentAloneLeavesTheDefaults) {
    auto run = parse({"-s", "example.phy"});
    const Params &p = run->params;
    EXPECT_EQ(verbose_mode, VB_MIN);
    EXPECT_EQ(p.command_line, "-s example.phy ");
    EXPECT_EQ(p.out_prefix, p.aln_file); // the very same argument, not a copy
    EXPECT_EQ(p.aln_file, run->argv[2]);
    EXPECT_EQ(p.subsampling_seed, p.ran_seed);
    EXPECT_GE(p.ran_seed, 0);
    EXPECT_LT(p.ran_seed, 1000000);
    EXPECT_EQ(p.start_tree_subtype_name, "RapidNJ");
    EXPECT_EQ(p.num_threads, 1);
    EXPECT_EQ(p.lk_kernel, 8);
    EXPECT_EQ(p.checkpoint_dump_interval, 60);
    EXPECT_EQ(p.model_test_criterion, CRITERION_BIC);
    EXPECT_EQ(p.popSize, 5);
    EXPECT_EQ(p.num_top_init_trees, 20);
    EXPECT_EQ(p.nni_type, 3);
    EXPECT_TRUE(p.nni5);
    EXPECT_EQ(p.start_tree, 2);
    EXPECT_EQ(p.stop_condition, STOP_UNSUCCESSFUL_ITERATIONS);
    EXPECT_EQ(p.min_iterations, -1);
    EXPECT_EQ(p.max_iterations, 1000);
    EXPECT_EQ(p.partition_type, PARTITION_EDGE_UNLINKED);
    EXPECT_EQ(p.aln_output_format, IN_PHYLIP);
    EXPECT_EQ(p.intype, IN_OTHER);
    EXPECT_EQ(p.mcat_type, 5);
    EXPECT_EQ(p.aLRT_threshold, 101);
    EXPECT_EQ(p.lmap_num_quartets, -1);
    EXPECT_EQ(p.tree_max_count, 1000000);
    EXPECT_EQ(p.split_weight_threshold, -1000.0);
    EXPECT_EQ(p.nni_loglh_threshold, -1000000.0);
    EXPECT_EQ(p.min_state_freq, 0.0001);
    EXPECT_EQ(p.optimize_alg_freerate, "2-BFGS,EM");
    EXPECT_EQ(p.mcmc_iter, "20000, 100, 20000");
    EXPECT_EQ(p.nn_path_rates, "hollin_alpha_lstm.onnx");
    EXPECT_EQ(p.verrin_tree_format, "BIN");
    EXPECT_TRUE(p.treeset_file.empty());
    EXPECT_DOUBLE_EQ(p.rebuild_indel_history_param, 1.0 / 3.0);
    EXPECT_TRUE(p.experimental);
    EXPECT_TRUE(p.remove_identical_seqs);
    EXPECT_TRUE(p.compute_ml_tree);
    EXPECT_TRUE(p.gurobi_solver);
    EXPECT_FALSE(p.memcheck);
    EXPECT_EQ(p.suppress_list_of_sequences, 0.0);
    EXPECT_EQ(p.kelvar_sequence_length, 1000);
    EXPECT_EQ(p.k_representative, 4);
    EXPECT_EQ(NNI_MAX_NR_STEP, 10);
}

struct SettingsCase {
    const char *name;
    std::vector<std::string> args;
    std::function<void(const Parsed &)> check;
};

TEST_F(CommandLineTest, OptionsSetTheirSettings) {
    const std::vector<SettingsCase> cases = {
        {"second -s wins", {"-s", "a.phy", "-s", "b.phy"},
         [](const Parsed &r) { EXPECT_EQ(text(r.params.aln_file), "b.phy"); }},
        {"directory loses its trailing slash", {"-s", "data/"},
         [](const Parsed &r) {
             EXPECT_EQ(text(r.params.aln_file), "data");
             EXPECT_EQ(r.params.out_prefix, r.params.aln_file);
         }},
        {"partition directory gives the prefix", {"-s", "a.phy", "-q", "parts\\"},
         [](const Parsed &r) {
             EXPECT_EQ(text(r.params.out_prefix), "parts");
             EXPECT_EQ(text(r.params.aln_file), "a.phy");
             EXPECT_EQ(r.params.partition_type, PARTITION_EDGE_EQUAL);
             EXPECT_FALSE(r.params.opt_gammai);
             EXPECT_EQ(r.params.optimize_alg_gammai, "Brent");
         }},
        {"-pre keeps the alignment name", {"-s", "data/", "-pre", "run1"},
         [](const Parsed &r) {
             EXPECT_EQ(text(r.params.out_prefix), "run1");
             EXPECT_EQ(text(r.params.aln_file), "data/");
         }},
        {"bare arguments", {"t1.nwk", "t2.nwk", "t3.nwk"},
         [](const Parsed &r) {
             EXPECT_EQ(text(r.params.user_file), "t1.nwk");
             EXPECT_EQ(text(r.params.second_user_file), "t3.nwk");
             EXPECT_EQ(r.params.out_prefix, r.params.user_file);
         }},
        {"-S", {"-S", "p.nex"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.partition_type, PARTITION_TOPOLOGY_UNLINKED);
             EXPECT_TRUE(r.params.buffer_mem_save);
             EXPECT_FALSE(r.params.print_splits_nex_file);
             EXPECT_FALSE(r.params.remove_identical_seqs);
         }},
        {"-p then -M", {"-p", "p.nex", "-M"},
         [](const Parsed &r) { EXPECT_EQ(r.params.partition_type, PARTITION_EDGE_UNLINKED); }},
        {"--edge scale", {"-s", "a", "--edge", "scale"},
         [](const Parsed &r) { EXPECT_EQ(r.params.partition_type, PARTITION_EDGE_PROPORTIONAL); }},
        {"verbosity", {"-s", "a", "-vv"}, [](const Parsed &) { EXPECT_EQ(verbose_mode, VB_MAX); }},
        {"quiet", {"-s", "a", "-v", "--quiet"}, [](const Parsed &) { EXPECT_EQ(verbose_mode, VB_QUIET); }},
        {"negative seed", {"-s", "a", "-seed", "-17"}, [](const Parsed &r) { EXPECT_EQ(r.params.ran_seed, 17); }},
        {"-k range", {"-s", "a", "-k", "3:7:2"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.min_size, 3);
             EXPECT_EQ(r.params.sub_size, 7);
             EXPECT_EQ(r.params.step_size, 2);
             EXPECT_EQ(r.params.k_representative, 3);
         }},
        {"-k single", {"-s", "a", "-k", "5"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.sub_size, 5);
             EXPECT_EQ(r.params.min_size, 0);
         }},
        {"-rlen takes three values", {"-s", "a", "-rlen", "0.01", "0.2", "0.9", "-nogap"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.min_len, 0.01);
             EXPECT_EQ(r.params.mean_len, 0.2);
             EXPECT_EQ(r.params.max_len, 0.9);
             EXPECT_TRUE(r.params.aln_nogaps);
         }},
        {"-rbd normalises the rates", {"-s", "a", "-rbd", "{0.6/0.2}", "12"},
         [](const Parsed &r) {
             EXPECT_DOUBLE_EQ(r.params.birth_rate, 0.75);
             EXPECT_DOUBLE_EQ(r.params.death_rate, 0.25);
             EXPECT_EQ(r.params.sub_size, 12);
             EXPECT_EQ(r.params.tree_gen, BIRTH_DEATH_TREE);
         }},
        {"-rset", {"-s", "a", "-rset", "3", "sets.out"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.overlap, 3);
             EXPECT_EQ(text(r.params.taxa_sets_file), "sets.out");
             EXPECT_EQ(r.params.tree_gen, TAXA_SET);
         }},
        {"--rand NET", {"-s", "a", "--rand", "NET"},
         [](const Parsed &r) { EXPECT_EQ(r.params.tree_gen, CIRCULAR_SPLIT_GRAPH); }},
        {"--gtr20-model upper-cases", {"-s", "a", "--gtr20-model", "lg"},
         [](const Parsed &r) { EXPECT_EQ(r.params.gtr20_model, "LG"); }},
        {"--link-exchange-rates", {"-s", "a", "-m", "GTR20+G", "--link-exchange"},
         [](const Parsed &r) {
             EXPECT_TRUE(r.params.link_exchange_rates);
             EXPECT_EQ(r.params.reset_method, "const");
             EXPECT_EQ(r.params.optimize_alg_qmix, "EM");
         }},
        {"symmetry test type", {"-s", "a", "--symtest-type", "MAR"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.symtest_type, 1);
             EXPECT_EQ(r.params.symtest, 2);
         }},
        {"-zb accepts 1000", {"-s", "a", "-zb", "1000", "-au"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.topotest_replicates, 1000);
             EXPECT_TRUE(r.params.do_au_test);
         }},
        {"--scf and --gcf", {"-s", "a", "--scf", "100", "--gcf", "loci.nwk"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.consensus_type, CONSENSUS_CONCORDANCE);
             EXPECT_EQ(r.params.site_concordance, 100);
             EXPECT_EQ(r.params.treeset_file, "loci.nwk");
         }},
        {"concordance prefix from the tree", {"-t", "ref.nwk", "--gcf", "loci.nwk"},
         [](const Parsed &r) { EXPECT_EQ(text(r.params.out_prefix), "ref.nwk"); }},
        {"--merge before another option", {"--merge", "-s", "a"},
         [](const Parsed &r) { EXPECT_EQ(r.params.partition_merge, MERGE_RCLUSTERF); }},
        {"--merge at the end", {"-s", "a", "--merge"},
         [](const Parsed &r) { EXPECT_EQ(r.params.partition_merge, MERGE_RCLUSTERF); }},
        {"--merge kmeans", {"-s", "a", "--merge", "kmeans"},
         [](const Parsed &r) { EXPECT_EQ(r.params.partition_merge, MERGE_KMEANS); }},
        {"--merge rcluster lowers 100 percent", {"-s", "a", "-rcluster", "100", "--merge", "rcluster"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.partition_merge, MERGE_RCLUSTER);
             EXPECT_EQ(r.params.merge_rcluster_percent, 99.9999);
         }},
        {"-rcluster keeps 100 percent", {"-s", "a", "-rcluster", "100"},
         [](const Parsed &r) { EXPECT_EQ(r.params.merge_rcluster_percent, 100.0); }},
        {"-rcluster-max after -rcluster", {"-s", "a", "-rcluster", "20", "-rcluster-max", "50"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.partition_merge, MERGE_RCLUSTER);
             EXPECT_EQ(r.params.merge_rcluster_max, 50);
         }},
        {"-rcluster-max alone", {"-s", "a", "-rcluster-max", "50"},
         [](const Parsed &r) { EXPECT_EQ(r.params.partition_merge, MERGE_RCLUSTERF); }},
        {"--merge-model after greedy", {"-s", "a", "--merge", "greedy", "--merge-model", "ALL"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.partition_merge, MERGE_GREEDY);
             EXPECT_EQ(r.params.merge_models, "ALL");
         }},
        {"model LINK selects merging", {"-s", "a", "-m", "MFP+MERGE"},
         [](const Parsed &r) { EXPECT_EQ(r.params.partition_merge, MERGE_RCLUSTERF); }},
        {"-st MORPH with states", {"-s", "a", "-st", "MORPH{5}"},
         [](const Parsed &r) {
             EXPECT_EQ(text(r.params.sequence_type), "MORPH");
             EXPECT_EQ(r.params.kelvar_num_states_morph, 5);
         }},
        {"-st MORPH alone", {"-s", "a", "-st", "MORPH"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.sequence_type, r.argv[4]);
             EXPECT_EQ(r.params.kelvar_num_states_morph, 0);
         }},
        {"--score-diff ALL", {"-s", "a", "--score-diff", "ALL"},
         [](const Parsed &r) { EXPECT_EQ(r.params.score_diff_thres, -1.0); }},
        {"-cmin equal to -cmax", {"-s", "a", "-cmax", "3", "-cmin", "3"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.min_rate_cats, 3);
             EXPECT_EQ(r.params.max_rate_cats, 3);
         }},
        {"-tv_stop_h 0", {"-s", "a", "-tv_stop_h", "0"},
         [](const Parsed &r) { EXPECT_EQ(r.params.terrace_stop_time, 0.0); }},
        {"-starttree builder", {"-s", "a", "-starttree", "BIONJ"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.start_tree, 0);
             EXPECT_EQ(r.params.start_tree_subtype_name, "BIONJ");
         }},
        {"-starttree PARS", {"-s", "a", "-starttree", "PARS"},
         [](const Parsed &r) { EXPECT_EQ(r.params.start_tree, 1); }},
        {"-mset non-reversible", {"-s", "a", "-mset", "non-reversible"},
         [](const Parsed &r) { EXPECT_TRUE(r.params.model_test_and_tree_nonrev); }},
        {"-af upper-cases", {"-s", "a", "-af", "fasta"},
         [](const Parsed &r) { EXPECT_EQ(r.params.aln_output_format, IN_FASTA); }},
        {"--fundi", {"-s", "a", "--fundi", "t1,t2,0.3"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.kelvar_fundi_taxa, (std::vector<std::string>{"t1", "t2"}));
             EXPECT_EQ(r.params.kelvar_fundi_proportion, 0.3);
         }},
        {"--fundi estimate", {"-s", "a", "--fundi", "t1/estimate"},
         [](const Parsed &r) { EXPECT_EQ(r.params.kelvar_fundi_proportion, 0.0); }},
        {"--indel", {"-s", "a", "--indel", "0.1,0.2"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.kelvar_insertion_ratio, 0.1);
             EXPECT_EQ(r.params.kelvar_deletion_ratio, 0.2);
         }},
        {"--indel-size", {"-s", "a", "--indel-size", "POW{1.5/50},GEO{5}"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.kelvar_insertion_distribution.indel_dis_type, 1);
             EXPECT_EQ(r.params.kelvar_insertion_distribution.param_1, 1.5);
             EXPECT_EQ(r.params.kelvar_deletion_distribution.indel_dis_type, 3);
         }},
        {"--site-rate any case", {"-s", "a", "--site-rate", "sampling"},
         [](const Parsed &r) { EXPECT_EQ(r.params.kelvar_rate_heterogeneity, 1); }},
        {"-n fixes the iterations", {"-s", "a", "-n", "5"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.min_iterations, 5);
             EXPECT_EQ(r.params.stop_condition, STOP_FIXED_ITERATIONS);
         }},
        {"-sr above the default minimum", {"-s", "a", "-sr", "0"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.max_iterations, 0);
             EXPECT_EQ(r.params.stop_condition, STOP_BY_PREDICTION);
         }},
        {"-lmd 1", {"-s", "a", "-lmd", "1"}, [](const Parsed &r) { EXPECT_EQ(r.params.lambda, 1.0); }},
        {"-lk AVX", {"-s", "a", "-lk", "AVX"}, [](const Parsed &r) { EXPECT_EQ(r.params.lk_kernel, LK_AVX); }},
        {"-f letters", {"-s", "a", "-f", "RY"}, [](const Parsed &r) { EXPECT_EQ(r.params.freq_type, FREQ_RY); }},
        {"-f digits", {"-s", "a", "-f", "1221"}, [](const Parsed &r) { EXPECT_EQ(r.params.freq_type, FREQ_1221); }},
        {"-f digits renumbered", {"-s", "a", "-f", "2113"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.freq_type, FREQ_1223);
             EXPECT_STREQ(r.argv[4], "2113"); // the argument itself is left alone
         }},
        {"-ft after -wsf", {"-s", "a", "-wsf", "-ft", "t.nwk"},
         [](const Parsed &r) { EXPECT_EQ(r.params.print_site_state_freq, 1); }},
        {"-ft after -fmax", {"-s", "a", "-fmax", "-ft", "t.nwk"},
         [](const Parsed &r) { EXPECT_EQ(r.params.print_site_state_freq, 2); }},
        {"-alrt 0", {"-s", "a", "-alrt", "0"},
         [](const Parsed &r) {
             EXPECT_TRUE(r.params.aLRT_test);
             EXPECT_EQ(r.params.aLRT_replicates, 0);
         }},
        {"-aLRT", {"-s", "a", "-aLRT", "90", "1000"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.aLRT_threshold, 90);
             EXPECT_EQ(r.params.aLRT_replicates, 1000);
         }},
        {"-b 100", {"-s", "a", "-b", "100"},
         [](const Parsed &r) {
             EXPECT_TRUE(r.params.multi_tree);
             EXPECT_TRUE(r.params.compute_ml_tree);
             EXPECT_EQ(r.params.consensus_type, CONSENSUS_TREE);
             EXPECT_EQ(r.params.num_bootstrap_samples, 100);
             EXPECT_EQ(r.params.jackknife_prop, 0.0);
         }},
        {"-b 1 gives no consensus", {"-s", "a", "-b", "1"},
         [](const Parsed &r) {
             EXPECT_FALSE(r.params.compute_ml_tree);
             EXPECT_EQ(r.params.consensus_type, CONSENSUS_NONE);
         }},
        {"-bo", {"-s", "a", "-bo", "100"},
         [](const Parsed &r) {
             EXPECT_FALSE(r.params.compute_ml_tree);
             EXPECT_EQ(r.params.consensus_type, CONSENSUS_NONE);
         }},
        {"-bc 1", {"-s", "a", "-bc", "1"},
         [](const Parsed &r) {
             EXPECT_FALSE(r.params.compute_ml_tree);
             EXPECT_EQ(r.params.consensus_type, CONSENSUS_NONE);
         }},
        {"-j", {"-s", "a", "-j", "50"}, [](const Parsed &r) { EXPECT_EQ(r.params.jackknife_prop, 0.5); }},
        {"bit-set options accumulate", {"-s", "a", "-wsr", "--mlrate", "-cat_mean", "-cat_nolog", "-cat_site"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.print_site_rate, 3);
             EXPECT_EQ(r.params.mcat_type, 2);
         }},
        {"--show-lh", {"-s", "a", "--show-lh"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.fixed_branch_length, 1);
             EXPECT_EQ(r.params.min_iterations, 0);
             EXPECT_EQ(r.params.stop_condition, STOP_FIXED_ITERATIONS);
             EXPECT_FALSE(r.params.remove_identical_seqs);
             EXPECT_TRUE(r.params.ignore_checkpoint);
             EXPECT_EQ(verbose_mode, VB_DEBUG);
         }},
        {"-blscale", {"-s", "a", "-blscale"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.fixed_branch_length, 2);
             EXPECT_EQ(r.params.optimize_alg_gammai, "Brent");
         }},
        {"-hmmster without a tree mixture", {"-s", "a", "-hmmster{gm}"},
         [](const Parsed &r) {
             EXPECT_FALSE(r.params.treemix_hmm);
             EXPECT_TRUE(r.params.hmm_gamma_model);
             EXPECT_EQ(r.params.treemix_optimize_method, "hmm");
         }},
        {"-hmmster with a tree mixture", {"-s", "a", "-hmmster", "-m", "GTR+T"},
         [](const Parsed &r) { EXPECT_TRUE(r.params.treemix_hmm); }},
        {"terrace count needs partitions", {"-s", "a", "--terrace_tcount"},
         [](const Parsed &r) { EXPECT_FALSE(r.params.terrace_analysis_tcount); }},
        {"terrace count with partitions", {"-p", "p.nex", "--terrace_tcount"},
         [](const Parsed &r) { EXPECT_TRUE(r.params.terrace_analysis_tcount); }},
        {"--bnni without ultrafast bootstrap", {"-s", "a", "--bnni"},
         [](const Parsed &r) {
             EXPECT_FALSE(r.params.coravel_nni_correction);
             EXPECT_EQ(r.params.print_coravel_trees, 2);
         }},
        {"--bnni with ultrafast bootstrap", {"-s", "a", "-bb", "1000", "--bnni"},
         [](const Parsed &r) {
             EXPECT_TRUE(r.params.coravel_nni_correction);
             EXPECT_EQ(r.params.stop_condition, STOP_UNSUCCESSFUL_ITERATIONS);
         }},
        // Neighbours of refused values and combinations.
        {"OXP is not Ostrel only", {"-s", "a", "-m", "OXP", "-b", "100"},
         [](const Parsed &r) { EXPECT_EQ(r.params.num_bootstrap_samples, 100); }},
        {"tip and root dates together", {"-s", "a", "--date-tip", "2020", "--date-root", "1990"},
         [](const Parsed &r) { EXPECT_EQ(r.params.date_tip, "2020"); }},
        {"range ends", {"-s", "a", "-sc", "0.99", "-blmin", "0.1", "-blmax", "0.5", "-aLRT", "101", "0", "-lbp", "0"},
         [](const Parsed &r) {
             EXPECT_EQ(r.params.min_branch_length, 0.1);
             EXPECT_EQ(r.params.max_branch_length, 0.5);
             EXPECT_EQ(r.params.aLRT_threshold, 101);
         }},
        {"-nni_nr_step", {"-s", "a", "-nni_nr_step", "4"}, [](const Parsed &) { EXPECT_EQ(NNI_MAX_NR_STEP, 4); }},
        {"random tree for the simulator", {"--kelvar", "sim", "-s", "in/a.phy", "-r", "10"},
         [](const Parsed &r) {
             EXPECT_EQ(text(r.params.user_file), "in/sim.treefile");
             EXPECT_EQ(r.params.out_prefix, r.params.user_file);
         }},
    };
    for (const SettingsCase &c : cases) {
        SCOPED_TRACE(c.name);
        NNI_MAX_NR_STEP = 10;
        auto run = parse(c.args);
        c.check(*run);
    }
}

struct ErrorCase {
    std::vector<std::string> args;
    std::string message;
};

TEST_F(CommandLineTest, RefusalsEndTheRunWithTheirMessage) {
    const std::vector<ErrorCase> cases = {
        {{"-s", "a", "-xyz"}, "Invalid \"-xyz\" option."},
        {{"-s"}, "Use --aln, -s <alignment_file>"},
        {{"-s", "a", "-mset"}, "Use -mset <model_set>"},
        {{"-s", "a", "--models"}, "Use --models <model_set>"},
        {{"-s", "a", "--init-exchange"}, "Use --init-exchange <protein model name>"},
        {{"-s", "a", "-rlen", "0.1", "0.2"}, "Use -rlen <min_len> <mean_len> <max_len>"},
        {{"-s", "a", "-rset", "3"}, "Use -rset <overlap> <outfile>"},
        {{"-s", "a", "-aLRT", "90"}, "Use -aLRT <threshold%> <#replicates>"},
        {{"-s", "a", "-sup2"}, "Deprecated -sup2 option, please use --gcf --tree FILE"},
        {{"-s", "a", "--scf1"}, "--scf1 option does not exist. Do you mean --scfl?"},
        {{"-s", "a", "-ell"}, "-ell option is discontinued."},
        {{"-s", "a", "-seed", "-2147483648"}, "Use -seed <random_seed>"},
        {{"-s", "a", "-init_nucl_freq", "3"}, "Use -init_nucl_freq <0|1|2>"},
        {{"-s", "a", "-optalg_qmix", "NM"}, "Invalid option for -optalg_qmix : use 'BFGS' or 'EM'"},
        {{"-s", "a", "-pp", "1.5"}, "PD proportion must be between 0 and 1"},
        {{"-s", "a", "-rbd", "{0.4/0.6}", "10"}, "<death_rate> must be non-negative and less than <birth_rate>"},
        {{"-s", "a", "-rbd", "{0,0.6}", "10"}, "<birth_rate> must be positive"},
        {{"-s", "a", "-rbd", "0.4,0.1", "10"}, "Use -rbd {<birth_rate>,<death_rate>} <num_taxa>"},
        {{"-s", "a", "--rand", "YH"}, "wrong --rand option"},
        {{"-s", "a", "--scfl", "10", "--scf", "5"}, "Do not specify both --scf and --scfl"},
        {{"-s", "a", "--scfl", "10", "--gcf", "t"}, "Do not specify both --gcf and --scfl"},
        {{"-s", "a", "--gcf", "t", "--scfl", "10"}, "Do not specify --scf or --gcf with --scfl"},
        {{"-s", "a", "--scf", "10", "--ascf", "10"}, "Do not specify both --scf and --ascf"},
        {{"-s", "a", "--scf", "0"}, "Positive --scf please"},
        {{"-s", "a", "-zb", "999"}, "Please specify at least 1000 replicates"},
        {{"-s", "a", "--symtest-type", "ABC"}, "Use --symtest-type SYM|MAR|INT"},
        {{"-s", "a", "-tm", "-1"}, "tree_max_count must not be negative"},
        {{"-s", "a", "--edge", "linked"}, "Use --edge equal|scale|unlink"},
        {{"-s", "a", "-rcluster", "101"}, "rcluster percentage must be between 0 and 100"},
        {{"-s", "a", "-rcluster-max", "0"}, "rcluster-max must be between > 0"},
        {{"-s", "a", "-rcluster-max", "-3"}, "rcluster-max must be between > 0"},
        {{"-s", "a", "--rcluster-max", "-2147483648"}, "rcluster-max must be between > 0"},
        {{"-s", "a", "-rcluster", "-1"}, "rcluster percentage must be between 0 and 100"},
        {{"-s", "a", "-rclusterf", "nan"}, "rcluster percentage must be between 0 and 100"},
        {{"-s", "a", "--merge", "fast"}, "Use --merge [none|greedy|rcluster|rclusterf|kmeans]"},
        {{"-s", "a", "-tv_stop_h", "-1"},
         "Invalid value! Use -tv_stop_h <h> with h>0 to stop the run after h hours, or use h == 0 to turn off this "
         "stopping rule. Default: 7 days."},
        {{"-s", "a", "-tv_print_lim", "0"}, "Invalid value! Use -tv_print_lim <trees_num> with trees_num>0"},
        {{"-s", "a", "--fundi", "0.3"}, "Use --fundi taxa_1,...,taxa_n,proportion"},
        {{"-s", "a", "--fundi", "t1,1.5"}, "Proportion in FunDi model must be positive and not greater than 1"},
        {{"-s", "a", "--indel", "0.1"}, "Use --indel <INSERTION_RATE>,<DELETION_RATE>"},
        {{"-s", "a", "--indel", "0.1,-2"}, "<DELETION_RATE> must not be negative."},
        {{"-s", "a", "--indel", "nan,0"}, "Use --indel <INSERTION_RATE>,<DELETION_RATE>"},
        {{"-s", "a", "--branch-scale", "nan"}, "<SCALE> must be positive!"},
        {{"-s", "a", "--simulation-thresh", "nan"}, "<threshold> must be between 0 and 1. Please check and try again!"},
        {{"-s", "a", "--length-ratio", "nan"}, "<LENGTH_RATIO> must be greater than 1."},
        {{"-s", "a", "--rebuild-indel-history", "nan"}, "<proportion> must be between 0 and 1."},
        {{"-s", "a", "--mem-limit", "nan"}, "<FACTOR> must be in range (0,1]"},
        {{"-s", "a", "--fundi-init-rho", "nan"}, "Initial proportion in FunDi model must be positive and smaller than 1"},
        {{"-s", "a", "--fundi", "t1,nan"}, "Proportion in FunDi model must be positive and not greater than 1"},
        {{"-s", "a", "--indel-size", "GEO{nan},GEO{2}"}, "The indel-size parameter nan must be a finite number"},
        {{"-s", "a", "--indel-size", "POW{2},LAV{nan/10}"}, "The indel-size parameter nan must be a finite number"},
        {{"-s", "a", "--indel-size", "LAV{1.5/2000000000},GEO{2}"},
         "<int_max> of LAV{<double_a>/<int_max>} must be at most 10000000"},
        {{"-s", "a", "--indel-size", "{GEO{3}"},
         "Use --indel-size <INS_DIS>,<DEL_DIS>. Notes: <INS_DIS>,<DEL_DIS> could be names of user-defined "
         "distributions, or GEO{<mean>}, NB{<mean>[/<variance>]}, POW{<double_a>[/<int_max>]}, "
         "LAV{<double_a>/<int_max>}, which specifies Geometric, Negative Binomial, Zipfian, and Lavalette "
         "distribution, respectively."},
        {{"-s", "a", "--site-freq", "MEDIAN"}, "Use --site-freq MEAN/SAMPLING/MODEL"},
        {{"-s", "a", "-st", "MORPH{33}"},
         "Please use MORPH{<#STATE>} to specify the number of states for MORPH. <#STATE> should be between 1 and 32."},
        {{"-s", "a", "-st", "MORPH{0}"},
         "Please use MORPH{<#STATE>} to specify the number of states for MORPH. <#STATE> should be between 1 and 32."},
        {{"-s", "a", "-starttree", "bionj"}, "Invalid option, please use -starttree with BIONJ or PARS or ELLPARS"},
        {{"-s", "a", "-af", "clustal"}, "Unknown output format"},
        {{"-s", "a", "-pdel", "2"}, "Probability of deleting a leaf must be between 0 and 1"},
        {{"-s", "a", "-bb", "1000", "-n", "5"}, "Ultrafast bootstrap does not work with -n option"},
        {{"-s", "a", "-n", "5", "-bb", "1000"}, "Ultrafast bootstrap does not work with -fast, -te or -n option"},
        {{"-s", "a", "-nparam", "-1"}, "Number of parameter optimization iterations (-nparam) must be non negative"},
        {{"-s", "a", "--length-ratio", "1"}, "<LENGTH_RATIO> must be greater than 1."},
        {{"-s", "a", "-nr", "-0.5"}, "Wrong mean rate for MH model"},
        {{"-s", "a", "-lmd", "0"}, "Lambda must be in (0,1]"},
        {{"-s", "a", "-lmd", "1.01"}, "Lambda must be in (0,1]"},
        {{"-s", "a", "-lk"}, "-lk x86|SSE|AVX|FMA|AVX512"},
        {{"-s", "a", "-lk", "SSE2"}, "Incorrect -lk likelihood kernel option"},
        {{"-s", "a", "-safe-seq", "9"}, "Too small -safe-seq"},
        {{"-s", "a", "-f"}, "Use -f <c | o | u | q | ry | ws | mk | <digits>>"},
        {{"-s", "a", "-f", "12"}, "Use -f <c | o | u | q | ry | ws | mk | <digit><digit><digit><digit>>"},
        {{"-s", "a", "--min-freq", "0"}, "--min-freq must be positive"},
        {{"-s", "a", "--min-freq", "1"}, "--min-freq must be < 1.0"},
        {{"-s", "a", "-ft", "t", "-fs", "f"}, "Specifying both -fs and -ft not allowed"},
        {{"-s", "a", "-fs", "f", "-ft", "t"}, "Specifying both -fs and -ft not allowed"},
        {{"-s", "a", "--nrate", "0"}, "Wrong number of rate categories"},
        {{"-s", "a", "-cmin", "5", "-cmax", "2"}, "-cmin 5 must not be greater than -cmax 2"},
        {{"-s", "a", "-cmax", "3", "-cmin", "4"}, "-cmin 4 must not be greater than -cmax 3"},
        {{"-s", "a", "-cmin", "12"}, "-cmin 12 must not be greater than -cmax 10"},
        {{"-s", "a", "--score-diff", "nan"}, "Use --score-diff <score>"},
        {{"-s", "a", "-ms", "-5"}, "Use -ms <model_test_sample_size>"},
        {{"-s", "a", "-qmax", "1"}, "Wrong number of classes in mixture for -qmax. Must be at least 2"},
        {{"-s", "a", "-mrate-twice", "2"}, "Wrong option for -mrate-twice. Only 0 or 1 is allowed."},
        {{"-s", "a", "-a", "0"}, "Wrong gamma shape parameter (alpha)"},
        {{"-s", "a", "-hmm_min_stran", "1"}, "Wrong probability for -hmm_min_stran"},
        {{"-s", "a", "-tmix_opt_method", "em"}, "Wrong value for -tmix_opt_method"},
        {{"-s", "a", "-blmin", "0"}, "Zero -blmin is not allowed due to numerical problems"},
        {{"-s", "a", "-blmin", "-0.1"}, "Negative -blmin not allowed!"},
        {{"-s", "a", "-blmin", "0.2"}, "-blmin must be < 0.1"},
        {{"-s", "a", "-blmax", "0.4"}, "-blmax smaller than 0.5 is not allowed"},
        {{"-s", "a", "-n", "5", "-sr", "5"}, "Specified max iteration must be greater than min iteration"},
        {{"-s", "a", "-n", "5", "-nm", "3"}, "Specified max iteration must be greater than min iteration"},
        {{"-s", "a", "-sc", "0.5"}, "Stop confidence value must be in range (0.5,1)"},
        {{"-s", "a", "--runs", "0"}, "Positive --runs please"},
        {{"-s", "a", "-gthreads", "0"}, "Wrong number of threads"},
        {{"-s", "a", "-b", "0"}, "Wrong number of bootstrap samples"},
        {{"-s", "a", "-bc"}, "Use -bc <num_bootstrap_samples>"},
        {{"-s", "a", "-aLRT", "84", "1000"}, "aLRT threshold must be between 85 and 100"},
        {{"-s", "a", "-aLRT", "90", "999"}, "aLRT replicates must be at least 1000"},
        {{"-s", "a", "-alrt", "10"}, "aLRT replicates must be at least 1000"},
        {{"-s", "a", "-lbp", "999"}, "Local bootstrap (LBP) replicates must be at least 1000"},
        {{"-s", "a", "-asr-min", "1.5"}, "Minimum ancestral probability [-asr-min] must be between 0 and 1.0"},
        {{"-s", "a", "-ns", "0"}, "Wrong number of simulations for WH-test"},
        // Checks of the finished command line.
        {{"-s", "a", "-o", "t1", "-root"}, "Not allowed to specify both -o <taxon> and -root"},
        {{"-s", "a", "-q", "p", "-mtree"}, "-mtree not allowed with edge-linked partition model (-spp or -q)"},
        {{"-s", "a", "-au"}, "For AU test please specify number of bootstrap replicates via -zb option"},
        {{"-s", "a", "-b", "100", "-bb", "1000"},
         "Coravel (-bb) and standard bootstrap (-b) must not be specified together"},
        {{"-s", "a", "-m", "TESTONLY", "-b", "100"}, "Ostrel only cannot be combined with bootstrap analysis"},
        {{"-s", "a", "-m", "OX", "-bb", "1000"}, "Ostrel only cannot be combined with bootstrap analysis"},
        {{"-s", "a", "--runs", "2", "-z", "trees"}, "Can't combine --runs and -z options"},
        {{"-S", "p", "-g", "c.nwk"}, "-g constraint tree option does not work with -S yet."},
        {{"-S", "p", "-b", "100"}, "-b bootstrap option does not work with -S yet."},
        {{"-s", "a", "-m", "LG", "--link-exchange-rates"},
         "Must have either GTR or GTR20 as part of the model when using --link-exchange-rates."},
        {{"-s", "a", "--date-tip", "2020"}, "Both --date-root and --date-tip must be provided when --date file is absent"},
        {{"--kelvar", "sim", "-s", "a", "-ft", "t"},
         "Sorry! `-ft` (--site-freq) and `-fs` (--tree-freq) options are not fully supported in Kelvar. However, "
         "Kelvar can estimate posterior mean frequencies from the alignment. Please try again without `-ft` and "
         "`-fs` options!"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT(parse(c.args), ExitedWithCode(2), Eq("ERROR: " + c.message + "\n"));
    }
}

TEST_F(CommandLineTest, HelpAndVersionEndWithExitCodeZero) {
    const std::vector<std::vector<std::string>> cases = {{}, {"-h"}, {"-?"}, {"-hh"}, {"--help"}, {"-V"}, {"--version"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
        EXPECT_EXIT(parse(args), ExitedWithCode(0), _);
    }
}

// Builders of other names than the program's: the parser knows the builders only through the
// registry it is handed.
class TwoBuilders : public TreeBuilderNames {
public:
    bool isTreeBuilder(const std::string &name) const override { return name == "FASTNJ" || name == "SLOWNJ"; }
    std::string defaultTreeBuilder() const override { return "SLOWNJ"; }
};

TEST_F(CommandLineTest, BuilderNamesComeFromTheRegistryHandedIn) {
    const TwoBuilders builders;
    EXPECT_EQ(Parsed({"-s", "a"}, builders).params.start_tree_subtype_name, "SLOWNJ");
    for (const char *option : {"-t", "-starttree"}) {
        SCOPED_TRACE(option);
        Parsed chosen({"-s", "a", option, "FASTNJ"}, builders);
        EXPECT_EQ(chosen.params.start_tree, 0);
        EXPECT_EQ(chosen.params.start_tree_subtype_name, "FASTNJ");
    }
    // a name the registry does not hold is a tree file after -t and refused after -starttree
    Parsed file({"-s", "a", "-t", "BIONJ"}, builders);
    EXPECT_EQ(text(file.params.user_file), "BIONJ");
    EXPECT_EQ(file.params.start_tree_subtype_name, "SLOWNJ");
    EXPECT_EXIT(Parsed({"-s", "a", "-starttree", "BIONJ"}, builders), ExitedWithCode(2),
                Eq("ERROR: Invalid option, please use -starttree with BIONJ or PARS or ELLPARS\n"));
}

TEST_F(CommandLineTest, SimulatorNeedsATreeSource) {
    EXPECT_EXIT(parse({"--kelvar", "sim"}), ExitedWithCode(2),
                ::testing::StartsWith("ERROR: A tree filepath is a mandatory input to execute Kelvar"));
}

// Values that the options' own checks let through: NaN, and values outside a range that no
// option check guards. Each refusal names the option and the value.
TEST_F(CommandLineTest, TableOfValuesRefusesWhatTheOptionsLetThrough) {
    const std::vector<ErrorCase> cases = {
        {{"-s", "a", "-maxtime", "nan"}, "-maxtime nan must be a number above 0"},
        {{"-s", "a", "-maxtime", "0"}, "-maxtime 0 must be a number above 0"},
        {{"-s", "a", "-maxtime", "-1"}, "-maxtime -1 must be a number above 0"},
        {{"-s", "a", "-nni_nr_step", "0"}, "-nni_nr_step 0 must be an integer of at least 1"},
        {{"-s", "a", "-nni_nr_step", "-1"}, "-nni_nr_step -1 must be an integer of at least 1"},
        {{"-s", "a", "-bcor", "2"}, "-bcor 2 must be a number from 0 to 1"},
        {{"-s", "a", "--bcor", "-0.5"}, "--bcor -0.5 must be a number from 0 to 1"},
        {{"-s", "a", "-bcor", "nan"}, "-bcor nan must be a number from 0 to 1"},
        {{"-s", "a", "--alpha-min", "1000.5"}, "--alpha-min 1000.5 must be a number above 0 and at most 1000"},
        {{"-s", "a", "-amin", "1e308"}, "-amin 1e308 must be a number above 0 and at most 1000"},
        {{"-s", "a", "--alpha-min", "nan"}, "--alpha-min nan must be a number above 0 and at most 1000"},
        {{"-s", "a", "-beps", "nan"}, "-beps nan must be a number above 0"},
        {{"-s", "a", "-i", "nan"}, "-i nan must be a number of at least 0"},
        {{"-s", "a", "-sc", "nan"}, "-sc nan must be a number above 0.5 and below 1"},
        {{"-s", "a", "-hmm_min_stran", "nan"}, "-hmm_min_stran nan must be a number of at least 0 and below 1"},
        {{"-s", "a", "-eps", "nan"}, "-eps nan must be a number"},
        {{"-s", "a", "-mem", "nanG"}, "-mem nanG must be a number of at least 0"},
        // every number of an option that reads several, or several in one argument
        {{"-s", "a", "-rlen", "0.1", "0.2", "nan"}, "-rlen nan must be a number"},
        {{"-s", "a", "-pp", "0.2:nan"}, "-pp nan must be a number"},
        {{"-s", "a", "--mcmc-bds", "1,nan,0.5"}, "--mcmc-bds nan must be a number"},
        // the closed sets of optimiser names
        {{"-s", "a", "-optalg", "XYZ"},
         "Invalid option \"XYZ\" for -optalg : use 1-BFGS, 2-BFGS, BFGS, 1-BFGS-B, 2-BFGS-B, BFGS-B or EM (or a "
         "comma-separated list of them)"},
        {{"-s", "a", "-optalg", "2-BFGS,XYZ"},
         "Invalid option \"2-BFGS,XYZ\" for -optalg : use 1-BFGS, 2-BFGS, BFGS, 1-BFGS-B, 2-BFGS-B, BFGS-B or EM (or "
         "a comma-separated list of them)"},
        {{"-s", "a", "-optalg_treeweight", "em"}, "Invalid option \"em\" for -optalg_treeweight : use BFGS or EM"},
        // a random birth-death tree with a NaN rate
        {{"-rbd", "{nan,0.5}", "10"}, "<birth_rate> must be positive"},
        {{"-rbd", "{1,nan}", "10"}, "<death_rate> must be non-negative and less than <birth_rate>"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT(parse(c.args), ExitedWithCode(2), Eq("ERROR: " + c.message + "\n"));
    }
}

TEST_F(CommandLineTest, TableOfValuesKeepsTheValuesAtItsBounds) {
    const std::vector<SettingsCase> cases = {
        {"-bcor 0", {"-s", "a", "-bcor", "0"}, [](const Parsed &r) { EXPECT_EQ(r.params.min_correlation, 0.0); }},
        {"-bcor 1", {"-s", "a", "-bcor", "1"}, [](const Parsed &r) { EXPECT_EQ(r.params.min_correlation, 1.0); }},
        {"-maxtime 0.5", {"-s", "a", "-maxtime", "0.5"}, [](const Parsed &r) { EXPECT_EQ(r.params.maxtime, 0.5); }},
        {"--alpha-min 999.5", {"-s", "a", "--alpha-min", "999.5"},
         [](const Parsed &r) { EXPECT_EQ(r.params.min_gamma_shape, 999.5); }},
        {"-nni_nr_step 1", {"-s", "a", "-nni_nr_step", "1"}, [](const Parsed &) { EXPECT_EQ(NNI_MAX_NR_STEP, 1); }},
        {"-optalg 1-BFGS,EM", {"-s", "a", "-optalg", "1-BFGS,EM"},
         [](const Parsed &r) { EXPECT_EQ(r.params.optimize_alg_freerate, "1-BFGS,EM"); }},
        {"-optlen BFGS-B", {"-s", "a", "-optlen", "BFGS-B"},
         [](const Parsed &r) { EXPECT_EQ(r.params.optimize_alg_mixlen, "BFGS-B"); }},
        {"-nt auto", {"-s", "a", "-nt", "auto"}, [](const Parsed &r) { EXPECT_EQ(r.params.num_threads, 0); }},
        {"-lmap all", {"-s", "a", "-lmap", "all"}, [](const Parsed &r) { EXPECT_EQ(r.params.lmap_num_quartets, 0); }},
        {"-mem 10G", {"-s", "a", "-mem", "10G"},
         [](const Parsed &r) { EXPECT_EQ(r.params.max_mem_size, 10 * 1073741824.0); }},
        {"-k 3:6:1", {"-s", "a", "-k", "3:6:1"}, [](const Parsed &r) { EXPECT_EQ(r.params.sub_size, 6); }},
        {"--mcmc-bds 1, 0.5, 0.1", {"-s", "a", "--mcmc-bds", "1, 0.5, 0.1"},
         [](const Parsed &r) { EXPECT_EQ(r.params.mcmc_bds, "1, 0.5, 0.1"); }},
        {"--alpha-min 1000", {"-s", "a", "--alpha-min", "1000"},
         [](const Parsed &r) { EXPECT_EQ(r.params.min_gamma_shape, 1000.0); }},
    };
    for (const SettingsCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse(c.args);
        c.check(*parsed);
    }
    NNI_MAX_NR_STEP = 10; // the process-wide setting, for the tests that follow
}

TEST(OptionValueTable, RequirementTextFollowsTheBounds) {
    using K = NumberKind;
    struct Case {
        NumericOption rule;
        const char *text;
    };
    const Case cases[] = {
        {NumericOption({"-x"}, K::REAL), "a number"},
        {NumericOption({"-x"}, K::INTEGER).atLeast(1), "an integer of at least 1"},
        {NumericOption({"-x"}, K::REAL).above(0), "a number above 0"},
        {NumericOption({"-x"}, K::REAL).atLeast(0).atMost(1), "a number from 0 to 1"},
        {NumericOption({"-x"}, K::REAL).above(0.5).below(1), "a number above 0.5 and below 1"},
        {NumericOption({"-x"}, K::REAL).below(0), "a number below 0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.rule.requirement(), c.text);
    // NaN lies in no interval, not even the unbounded one
    EXPECT_FALSE(NumericOption({"-x"}, K::REAL).inRange(std::nan("")));
    EXPECT_TRUE(NumericOption({"-x"}, K::REAL).above(0).below(1).inRange(0.5));
    EXPECT_FALSE(NumericOption({"-x"}, K::REAL).above(0).below(1).inRange(1));
    EXPECT_TRUE(NumericOption({"-x"}, K::REAL).atLeast(0).atMost(1).inRange(1));
}

// Every option of the tables is one the parser knows, under every written form, and none
// accepts NaN (nor, for the word options, an unknown word).
TEST(OptionValueTable, EveryOptionIsKnownAndRefusesNaN) {
    std::vector<std::string> seen;
    auto known_once = [&](const std::string &name) {
        EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 0) << name << " is in the tables twice";
        seen.push_back(name);
        EXPECT_EXIT(parse({"-s", "a", name}), ExitedWithCode(2),
                    ::testing::Not(::testing::HasSubstr("Invalid \"" + name + "\" option.")))
            << name;
    };
    for (const NumericOption &option : numericOptions()) {
        for (const std::string &name : option.names)
            known_once(name);
        std::vector<std::string> args = {"-s", "a", option.names.front()};
        args.insert(args.end(), option.values, "nan");
        EXPECT_EXIT(parse(args), ExitedWithCode(2), ::testing::StartsWith("ERROR: ")) << option.names.front();
    }
    for (const WordOption &option : wordOptions()) {
        for (const std::string &name : option.names)
            known_once(name);
        EXPECT_EXIT(parse({"-s", "a", option.names.front(), "XYZ"}), ExitedWithCode(2),
                    ::testing::StartsWith("ERROR: Invalid option \"XYZ\""));
    }
}

} // namespace
