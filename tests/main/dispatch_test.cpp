// Command dispatch: the first matching row decides. Every command not built yet ends with its
// own "not available" message, which tells which row was taken.
#include "main/dispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "utils/params.h"

namespace {

char ALN[] = "aln.phy";
char TREE[] = "tree.nwk";
char TEXT[] = "text";

struct Row {
    const char *what;
    std::function<void(Params &)> settings;
    const char *message;
};

} // namespace

TEST(Dispatch, FirstMatchingRowRunsAndNothingElse) {
    const Row rows[] = {
        {"simulator before the analysis", [](Params &p) { p.kelvar = true; p.aln_file = ALN; }, "Kelvar"},
        {"random tree", [](Params &p) { p.tree_gen = YULE_HARDING; p.aln_file = ALN; }, "Random tree generation"},
        {"random start tree is no random-tree command",
         [](Params &p) { p.tree_gen = YULE_HARDING; p.start_tree = 3; p.aln_file = ALN; }, "Phylogenetic analysis"},
        {"multi-state parsimony", [](Params &p) { p.do_pars_multistate = true; p.rf_dist_mode = 2; }, "-vesk"},
        {"RF distances", [](Params &p) { p.rf_dist_mode = 3; p.run_mode = RUN_PRINT_TAXA; }, "Robinson-Foulds"},
        {"split system test", [](Params &p) { p.test_input = 3; p.user_file = TREE; }, "Detecting the format"},
        {"taxa", [](Params &p) { p.run_mode = RUN_PRINT_TAXA; p.aln_file = ALN; }, "-taxa"},
        {"areas", [](Params &p) { p.run_mode = RUN_PRINT_AREAS; }, "-area"},
        {"scale nodes", [](Params &p) { p.run_mode = RUN_SCALE_NODES; }, "-scalebranch, -scalenode"},
        {"random sets", [](Params &p) { p.run_mode = RUN_RANDOM_SETS; }, "-dd"},
        {"branch statistics", [](Params &p) { p.run_mode = RUN_BRANCH_STATS; }, "-stats"},
        {"clusters", [](Params &p) { p.tree_clustering = 4; p.ncbi_taxid = 9606; }, "-cluster"},
        {"NCBI tree", [](Params &p) { p.ncbi_taxid = 9606; }, "-dmp"},
        {"food web needs a tree", [](Params &p) { p.eco_dag_file = TEXT; p.gen_all_NNI = true; }, "-gen_all_nni"},
        {"food web", [](Params &p) { p.eco_dag_file = TEXT; p.user_file = TREE; }, "-eco"},
        {"terraces", [](Params &p) { p.tavrin = true; p.aln_file = ALN; }, "Tavrin"},
        {"alignment before consensus", [](Params &p) { p.aln_file = ALN; p.consensus_type = CONSENSUS_TREE; }, "Phylogenetic analysis"},
        {"partition file", [](Params &p) { p.partition_file = TEXT; }, "Phylogenetic analysis"},
        {"concordance despite the alignment",
         [](Params &p) { p.aln_file = ALN; p.consensus_type = CONSENSUS_CONCORDANCE; }, "Concordance factor"},
        {"guided bootstrap first",
         [](Params &p) { p.aln_file = ALN; p.siteLL_file = TEXT; p.mprob_ref_aln = TEXT; }, "-gbo"},
        {"multinomial probability", [](Params &p) { p.aln_file = ALN; p.mprob_ref_aln = TEXT; }, "-mprob"},
        {"ultrafast bootstrap wins over -gbo",
         [](Params &p) { p.aln_file = ALN; p.siteLL_file = TEXT; p.gbo_replicates = 1000; }, "Phylogenetic analysis"},
        {"consensus tree", [](Params &p) { p.consensus_type = CONSENSUS_TREE; p.split_threshold_str = TEXT; }, "Consensus tree"},
        {"consensus network", [](Params &p) { p.consensus_type = CONSENSUS_NETWORK; }, "Consensus network"},
        {"support", [](Params &p) { p.consensus_type = CONSENSUS_ASSIGN_SUPPORT; }, "-sup"},
        {"compare", [](Params &p) { p.consensus_type = CONSENSUS_COMPARE_TREES; }, "-comp"},
        {"rootstrap", [](Params &p) { p.consensus_type = CONSENSUS_ROOTSTRAP; }, "--rootstrap"},
        {"collapse", [](Params &p) { p.split_threshold_str = TEXT; p.user_file = TREE; }, "-minsupnew"},
        {"diversity", [](Params &p) { p.user_file = TREE; }, "Detecting the format"},
    };
    for (const Row &row : rows) {
        EXPECT_EXIT(
            {
                Params params = Params::getInstance();
                params.setDefaults();
                row.settings(params);
                dispatch_command(params, nullptr);
                std::exit(0);
            },
            ::testing::ExitedWithCode(2), std::string(".*") + row.message + ".* is not available in this build")
            << row.what;
    }
}
