// The command line of the verrin tool: what accepted options store in the parameter record.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "utils/morvaneerror.h"
#include "verrin/ferrow/driver.h"
#include "verrin/utils/tools.h"

namespace verrin {
namespace {

// Feeds made-up command lines to parseArg and looks at the outcome. The helper builds an argument
// vector, parses it into a fresh Params through run_as_entry and returns the record, so cases do
// not influence one another through it. Accepted options are checked by a table of predicates on
// that record. Refused ones end the process inside the helper, so they run as death tests that
// match the exit status and message.
Params parsed(std::vector<std::string> args) {
    // Takes the place of the program name in argv[0], so the cases list just the options.
    args.insert(args.begin(), "verrin");
    std::vector<char *> argv;
    // The pointers lead into the strings of args, so args must not grow or be reordered from here
    // on.
    for (std::string &arg : args) argv.push_back(&arg[0]);
    Params params;
    run_as_entry([&] { parseArg(static_cast<int>(argv.size()), argv.data(), params); });
    return params;
}

TEST(VerrinDriver, OptionsFillTheRecord) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const Params &)> holds;
        // Printed when the predicate fails, as a lambda has no readable form of its own.
        const char *what;
    };
    // Several values are not stored as typed. An epsilon of 0.1 is kept as its half, 0.05; auto
    // threads become 0; seed -5 becomes 5. The reference option splits at the first comma alone,
    // so r.fa,chr,1 gives r.fa and chr,1. A value may begin with a dash, as -x after -m does.
    const std::vector<Case> cases = {
        {{"-s", "a.fer"}, [](const Params &p) { return p.aln_path == "a.fer" && p.sub_model_str == "DEFAULT"; }, "-s"},
        {{"-diff", "a.fer", "-pre", "out"}, [](const Params &p) { return p.aln_path == "a.fer" && p.output_prefix == "out"; }, "-diff -pre"},
        {{"-aln", "a", "--epsilon", "0.1"}, [](const Params &p) { return p.alrt_half_epsilon == 0.05; }, "--epsilon"},
        {{"-aln", "a", "-nt", "auto"}, [](const Params &p) { return p.num_threads == 0; }, "-nt auto"},
        {{"-aln", "a", "-T", "-3"}, [](const Params &p) { return p.num_threads == -3; }, "-T negative"},
        {{"-aln", "a", "--seed", "-5"}, [](const Params &p) { return p.random_seed == 5; }, "--seed"},
        {{"-aln", "a", "-ref", "r.fa,chr,1"}, [](const Params &p) { return p.ref_path == "r.fa" && p.ref_seqname == "chr,1"; }, "-ref"},
        {{"-aln", "a", "--sprta", "--sprta-zero-branch"},
         [](const Params &p) { return p.compute_sprta && p.sprta_zero_branch && p.sprta_less_info_seqs; }, "--sprta-zero-branch"},
        {{"-aln", "a", "--out-mul-tree", "--blfix", "-no-reroot"},
         [](const Params &p) { return p.tree_format_str == "MUL" && p.fixed_blengths && !p.allow_rerooting; }, "flags"},
        {{"-aln", "a", "--failure-limit", "7", "-fail-limit-stree", "2"},
         [](const Params &p) { return p.failure_limit == 7 && p.failure_limit_subtree == 2; }, "failure limits"},
        {{"-aln", "a", "-m", "-x", "-st", "aa", "--format", "ferrow"},
         [](const Params &p) { return p.sub_model_str == "-x" && p.seq_type_str == "aa" && p.aln_format_str == "ferrow"; },
         "values kept as given"},
        {{"-aln", "a", "--max-subs", "0.1", "--mean-subs", "0.05", "--thresh-prob", "1e-6"},
         [](const Params &p) { return p.max_subs == 0.1 && p.mean_subs == 0.05 && p.threshold_prob == 1e-6; }, "numbers"},
        {{"-aln", "a", "-out-test", "t.txt"}, [](const Params &p) { return std::string(p.output_testing) == "t.txt"; }, "-out-test"},
    };
    // The -v option writes to this global and not to the record, so it has to be put back for
    // later tests.
    const int saved = verbose_mode;
    for (const Case &c : cases) EXPECT_TRUE(c.holds(parsed(c.args))) << c.what;
    parsed({"-aln", "a", "-v", "max"});
    EXPECT_EQ(verbose_mode, VB_MAX);
    verbose_mode = saved;
}

TEST(VerrinDriverDeathTest, RefusalsEndWithStatusTwo) {
    EXPECT_EXIT(parsed({"-aln", "a", "--sprta-zero-branch"}), testing::ExitedWithCode(2),
                "Unable to compute SPRTA supports for branches with a length of zero");
    EXPECT_EXIT(parsed({"-aln", "a", "--sprta-less-info-seqs"}), testing::ExitedWithCode(2),
                "Unable to print SPRTA supports for less-informative sequences");
    // A typed 0 is refused although auto is stored as 0.
    EXPECT_EXIT(parsed({"-aln", "a", "-nt", "0"}), testing::ExitedWithCode(2), "At least 1 thread please");
    EXPECT_EXIT(parsed({"-aln", "a", "--replicates", "0"}), testing::ExitedWithCode(2), "<NUM_REPLICATES> must be positive!");
    EXPECT_EXIT(parsed({"-aln", "a", "--min-sup-alt", "-1"}), testing::ExitedWithCode(2), "Use --min-sup-alt <MIN_SUPPORT>");
    EXPECT_EXIT(parsed({"-h"}), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace verrin
