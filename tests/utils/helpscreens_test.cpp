// Help screens: section order, column layout, the options they list and the defaults they state.
#include "utils/helpscreens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "utils/params.h"

namespace {

// A final newline does not produce an extra empty element, so "a\n\nb\n" gives "a", "" and "b".
// Blank lines inside the text are kept, which matters because section headings are recognised by
// the blank line before them.
std::vector<std::string> split_lines(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Prints into a string stream, so the screen can be examined without touching standard output.
// Passing false gives the short form and true the full one, and each call prints the screen anew.
std::vector<std::string> lines_of(bool full) {
    std::ostringstream out;
    print_help_screen(out, full);
    return split_lines(out.str());
}

// A section heading follows a blank line and does not begin with a blank.
std::vector<std::string> headings(const std::vector<std::string> &lines) {
    std::vector<std::string> found;
    // Starting at 1 keeps lines[i - 1] in range, so the very first line can never count as a
    // heading. The emptiness test has to come before lines[i][0]. The usage line also follows the
    // heading pattern when a blank line precedes it, hence its exclusion by prefix.
    for (size_t i = 1; i < lines.size(); i++)
        if (lines[i - 1].empty() && !lines[i].empty() && lines[i][0] != ' ' && lines[i].rfind("Usage:", 0) != 0)
            found.push_back(lines[i]);
    return found;
}

// The order matters: the list is compared element by element with the headings found. The texts
// must match the printed headings exactly, including those that do not end in a colon.
const std::vector<std::string> SHORT_SECTIONS = {
    "GENERAL OPTIONS:", "CHECKPOINT:", "PARTITION MODEL:", "LIKELIHOOD/QUARTET MAPPING:",
    "TREE SEARCH ALGORITHM:", "ULTRAFAST BOOTSTRAP/JACKKNIFE:", "NON-PARAMETRIC BOOTSTRAP/JACKKNIFE:",
    "SINGLE BRANCH TEST:", "OSTREL:", "SEGMERLE:", "SUBSTITUTION MODEL:", "STATE FREQUENCY:",
    "RATE HETEROGENEITY AMONG SITES:", "POLYMORPHISM AWARE MODELS (PoMo):", "COMPLEX MODELS:",
    "TREE TOPOLOGY TEST:", "ANCESTRAL STATE RECONSTRUCTION:", "TEST OF SYMMETRY:",
    "CONCORDANCE FACTOR ANALYSIS:", "KELVAR: ALIGNMENT SIMULATOR", "ANALYSIS WITH TAVRIN ALGORITHM:",
    "GENOMIC EPIDEMIOLOGICAL ANALYSIS:", "TIME TREE RECONSTRUCTION:"};
const std::vector<std::string> FULL_ONLY_SECTIONS = {
    "CONSENSUS RECONSTRUCTION:", "TREE DISTANCE BY ROBINSON-FOULDS (RF) METRIC:", "GENERATING RANDOM TREES:",
    "MISCELLANEOUS:"};

// Every spelling the parser accepts, except the discontinued and misspelt ones that only end
// the run with their own message.
const std::vector<std::string> PARSER_SPELLINGS = {
    "-h", "--help", "-V", "-version", "--version", "-ho", "-?", "-hh", "-hhh", "-v0", "-v", "--verbose",
    "-vv", "-v2", "-vvv", "-v3", "-k", "-pre", "--prefix", "-pp", "-mk", "-bud", "-mb", "-o", "-optalg",
    "-optlen", "-optalg_gammai", "-optalg_treeweight", "-optalg_qmix", "-init_nucl_freq", "--init_nucl_freq",
    "--link-exchange-rates", "--link-exchange", "--gtr20-model", "--init-exchange", "--guess-multiplier",
    "--reset-method", "-root", "-rooted", "--root-dist", "--root-find", "--root-test", "-all", "--greedy",
    "-pr", "--pruning", "-e", "-if", "-nni_nr_step", "-ia", "-u", "-dd", "-ts", "-bound", "-blm", "-dist",
    "-d", "-djc", "-mlnj-only", "--mlnj-only", "-dobs", "-experimental", "--experimental",
    "--no-experimental", "-r", "-rs", "-rstar", "-ru", "-rbd", "-rcat", "-rbal", "--rand", "--keep-ident",
    "-keep-ident", "-rcsg", "-rpam", "-rlen", "--rlen", "-rzero", "-rset", "-rep", "-lim", "-noout", "-1out",
    "-oldout", "-nexout", "-exhaust", "-seed", "--seed", "-pdgain", "-sup", "--support", "-suptag",
    "--suptag", "--rootstrap", "--gcf", "--scf", "--ascf", "--bscf", "--scfl", "--scflg", "--scf-part",
    "--cf-verbose", "--cf-quartet", "--df-tree", "--qic", "-treew", "-con", "--con-tree", "-net", "--con-net",
    "-comp", "-stats", "-gbo", "-mprob", "-min", "-excl", "-endem", "-compl", "-cluster", "-taxa", "-area",
    "-scale", "-scaleg", "-scalebranch", "-scalenode", "-prec", "-lp", "-lpbin", "-qp", "-quiet", "--quiet",
    "-mult", "-bi", "--burnin", "-tm", "-minsup", "--sup-min", "-minsupnew", "-tw", "-czb", "--polytomy",
    "-swc", "-swa", "-swp", "-iwc", "--aln", "--msa", "-s", "--sequential", "--symtest", "--bisymtest",
    "--symtest-only", "--symtest-remove-bad", "--symtest-remove-good", "--symtest-keep-zero",
    "--symtest-type", "--symtest-pval", "--symstat", "--symtest-perm", "-z", "--trees", "-zb", "--test",
    "--estimate-model", "-zw", "--test-weight", "-au", "--test-au", "-sp", "-Q", "-spp", "-p", "--partition",
    "-spj", "-q", "-M", "-spu", "-S", "--edge", "-rcluster", "--rcluster", "-rclusterf", "--rclusterf",
    "-rcluster-max", "--rcluster-max", "--merge", "--merge-model", "--merge-rate", "--merge-log-rate",
    "--merge-normal-rate", "-keep_empty_seq", "--terrace_tcount", "--terrace", "--no-terrace", "-no_terrace",
    "--tavrin", "-tv_print", "-tv_print_lim", "-tv_print_induced", "-tv_print_m", "-tv_print_m_o",
    "-pr_ab_matrix", "-tv_query", "-tv_rm_leaves", "-tv_stop_i", "-tv_stop_t", "-tv_stop_h", "-tv_non_stop",
    "-m_only", "-gen_all_nni", "-sf", "-sm", "--fundi", "--fundi-init-rho", "--fundi-init-branch", "-ngs_gap",
    "--skip-checking-memory", "--no-unaligned", "--sub-level-mixture", "--branch-scale", "--site-rate",
    "--site-freq", "--indel", "--indel-size", "--write-all", "--only-unroot-tree", "--branch-distribution",
    "--simulation-thresh", "-st", "--seqtype", "-starttree", "-ao", "--out-alignment", "--out-aln", "-as",
    "-an", "-af", "--out-format", "-pathogen", "--pathogen", "-pathogen-force", "--pathogen-force", "--sprta",
    "-sprta", "--sprta-zero-branch", "-sprta-zero-branch", "--sprta-other-places", "-sprta-other-places",
    "--out-csv", "--out-tsv", "--figtree", "-am", "-ac", "-nogap", "-noconst", "-alninfo", "-spr", "-krep",
    "-pdel", "-pers", "--perturb", "-n", "-nparam", "-nb", "--model", "-m", "--length-ratio", "--init-model",
    "--loop-model", "--nonrev-model", "-nonrev-model", "-mset", "--mset", "--models", "-mexchange",
    "--mexchange", "-madd", "--madd", "-msub", "--msub", "--model-sub", "-mfreq", "--freqs", "-mrate",
    "--mrate", "--rates", "--score-diff", "-mdef", "--mdef", "--modelomatic", "-mredo", "--mredo",
    "--model-redo", "-mtree", "--mtree", "-mretree", "-msep", "-mwopt", "--mix-opt", "--opt-rate-mat",
    "-parallel-over-sites", "--parallel-over-sites", "-parallel-order-thread", "--parallel-order-thread",
    "-rl", "-nr", "-mstore", "-nni_lh", "-lmd", "-lk", "-safe", "--safe", "-safe-seq", "--kernel-nonrev",
    "-f", "--keep-zero-freq", "--min-freq", "--inc-zero-freq", "-fs", "-ft", "--tree-freq", "-fconst",
    "--nrate", "-cmin", "--cmin", "-cmax", "--cmax", "-start_subst", "--start_subst",
    "-skip-opt-combin-subst", "--skip-opt-combin-subst", "-qmax", "--qmax", "-mrate-twice", "--mrate-twice",
    "-lrt", "--lrt", "-a", "-amin", "--alpha-min", "-gmean", "--gamma-mean", "-gmedian", "--gamma-median",
    "-i", "-optfromgiven", "-hmmster", "-hmmster{sm}", "-hmmster{gm}", "-hmmster{tm}", "-hmm_min_stran",
    "-hmm_no_avg_brlen", "-tmix_opt_method", "-brent", "-jointopt", "-brent_ginvar", "-fixbr", "-blfix",
    "-blscale", "-blmin", "-blmax", "--show-lh", "-sr", "-nm", "--nmax", "-sc", "--runs", "-gurobi",
    "-gthreads", "-b", "--boot", "-j", "--jack", "-bo", "--bonly", "--bsam", "-bsam", "--sampling",
    "--subsample", "--subsample-seed", "--tbe", "--tbe-raw", "-bc", "--bcon", "-orlpars", "-orl", "-wct",
    "-wt", "--treels", "-wdt", "-wtc", "-wt2", "-wt3", "-wbl", "-wit", "--write-branches", "-rf_all",
    "--tree-dist-all", "-rf_adj", "-rf", "--tree-dist", "-rf1", "--tree-dist1", "-rf2", "--tree-dist2",
    "--normalize-dist", "-aLRT", "-alrt", "--alrt", "-abayes", "--abayes", "-lbp", "--lbp", "-wsl",
    "--sitelh", "-wpl", "--partlh", "-wmp", "-wslg", "-wslr", "-wslm", "-wslmr", "-wslrm", "-wspr", "-wspm",
    "-wspmr", "-wsprm", "-asr", "--ancestral", "-asr-min", "--asr-min", "-asr-joint", "-wsr", "--rate",
    "--mlrate", "-wsptrees", "-wsf", "--freq-max", "-fmax", "-wba", "-wbsf", "-wsa", "-wtl", "-wpi", "-wca",
    "-wsplits", "--no-splits.nex", "-ns", "-mr", "-cat_mean", "-cat_nolog", "-cat_site", "-vesk", "-pval",
    "-nnitest", "-anni", "-nnicut", "-nnichi2", "-nnicutval", "-nnisort", "-plog", "-dmp", "-dmplevel",
    "-dmprank", "-dmpignore", "-dmpname", "-eco", "-k%", "-diet", "-up", "-upNNI", "-upFrac", "-ecoR", "-bb",
    "-B", "--coravel", "-J", "--ufjack", "-beps", "--beps", "-wbt", "--wbt", "--boot-trees", "-wbtl",
    "--wbtl", "-bs", "-bmax", "-bcor", "--bcor", "--bnni", "-bnni", "-u2c_nni5", "-nstep", "--nstep", "-boff",
    "--jack-prop", "--robust-phy", "--robust-median", "-mem", "--mem", "--save-mem-buffer",
    "--no-save-mem-buffer", "-nodiff", "-treediff", "-norell", "-elw", "-noweight", "-nomore", "-bweight",
    "-bmore", "-gz", "-newheu", "-maxtime", "--ninit", "-ninit", "-fast", "--fast", "-fss", "--stable-thres",
    "-ff", "-tabu", "--adt-pert", "-memcheck", "--ntop", "-ntop", "--num-sup-trees", "-fixai",
    "--opt-gamma-inv", "--no-opt-gamma-inv", "--opt-gammai-fast", "--opt-gammai-kb", "--adaptive-eps",
    "--rand-alpha", "-eai", "-poplim", "--nbest", "-nbest", "-beststart", "-me", "--epsilon",
    "-fundi-epsilon", "--fundi-epsilon", "--ox-epsilon", "-pars_ins", "-allnni", "--allnni", "-snni",
    "-orlane", "--nstop", "-nstop", "-lsbran", "-tresk", "-parsbran", "-bayesbran", "-fivebran", "-nni5",
    "-onebran", "-nni1", "-nni-eval", "-bl-eval", "-smooth", "-lsnni", "-lsvar", "-eps", "-pb", "-x",
    "-sp_iter", "-qlm", "-bootlh", "-bootpart", "-AIC", "-AICc", "-AICC", "-merit", "--merit", "-ms", "-nt",
    "-c", "-T", "--threads", "-ntmax", "--threads-max", "--thread-model", "--thread-site", "-ct", "--sprrad",
    "--radius", "--mpcost", "-no_rescale_gamma_invar", "-wsi", "--no-seq-comp", "-t", "-te", "--tree",
    "--no-ml-tree", "--tree-fix", "-g", "-lmap", "--lmap", "-lmclust", "--lmclust", "-wql", "--quartetlh",
    "-mixlen", "--link-alpha", "--link-model", "--model-joint", "--link-partition", "--unlink-tree", "-redo",
    "--redo", "-tredo", "--tredo", "--redo-tree", "-undo", "--undo", "-cptime", "--cptime",
    "--all-checkpoint", "--no-log", "--no-treefile", "--no-morvane", "--no-outfiles", "--scaling-squaring",
    "--eigenlib", "--eigen", "--lie-markov", "--no-uniqueseq", "--dating", "--date", "--date-tip",
    "--date-root", "--date-no-outgroup", "--date-outgroup", "--date-ci", "--clock-sd", "--date-outlier",
    "--date-debug", "--suppress-list-of-sequences", "--suppress-zero-distance",
    "--suppress-duplicate-sequence", "--date-options", "--mcmc-clock", "--mcmc-bds", "--mcmc-iter",
    "--use-nn-model", "--nn-path-model", "--nn-path-rates", "-progress-bar", "--progress-bar", "-bar",
    "--kelvar", "--index-from-one", "--distribution", "--no-copy-gaps", "--single-output", "--length",
    "--rebuild-indel-history", "--keep-seq-order", "--mem-limit", "--delete-output", "--openmp-alg",
    "--no-merge", "--indel-rate-variation", "--num-alignments", "--root-seq", "--ref-seq", "-ref",
    "-aln-format", "--aln-format", "--tree-search", "-tree-search", "--shallow-tree-search",
    "-shallow-search", "--mutation", "-mut", "--replace-input-tree", "-rep-tree",
    "--output-multifurcating-tree", "-out-mul-tree", "--make-consistent", "-consistent",
};

// Strips blanks only, not tabs. Text that is empty or all blanks returns "" before the length is
// computed. For "  ab c " the first non-blank is at 2 and the last at 5, so 4 characters are taken
// and the inner blank survives.
std::string trimmed(const std::string &text) {
    const size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? "" : text.substr(start, text.find_last_not_of(' ') - start + 1);
}

// An option line: its spellings and its description, continuation lines joined by blanks.
struct OptionLine {
    // Kept in the order of the line and without argument patterns. option_lines stores at least
    // one per entry, so calling front() on it is valid.
    std::vector<std::string> spellings;
    std::string description;
};

// Option lines begin with two blanks and the option. The description starts right after the
// option column (21 characters, 26 in the simulator section), or after the first run of two
// blanks where a wider option pushes it further. Spellings are separated by ", ", each followed
// by its argument pattern.
std::vector<OptionLine> option_lines(const std::vector<std::string> &lines) {
    // The lines must include the section headings, because the column width is switched by meeting
    // them. Continuation lines are folded into the entry above them and produce no entry of their
    // own.
    std::vector<OptionLine> found;
    // The width is counted after the two leading blanks, so the option field covers indexes 2 to
    // 22 and a description starts at index 23. In the simulator section, with 26, it starts at
    // index 28.
    size_t column = 21;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        // The width changes on the exact heading text and stays until the next section's heading
        // resets it. If either heading is reworded, or another section is put between the two,
        // this switch and the identical one in the column test must follow.
        if (line == "KELVAR: ALIGNMENT SIMULATOR")
            column = 26;
        else if (line == "ANALYSIS WITH TAVRIN ALGORITHM:")
            column = 21;
        // The length test protects line[2]. Headings fail on the two leading blanks, while
        // continuation lines fail on the third one, so neither is taken for an option.
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ')
            continue;
        // This is the fallback for descriptions that do not start at the column. It finds nothing
        // when the option stands alone on its line, and the description then comes entirely from
        // the continuation lines.
        size_t gap = line.find("  ", 2);
        // An option of 20 characters leaves a single blank before its description, so a search for
        // two blanks would miss the border or hit a later pair inside the description. Here such
        // an option ends at index 21, index 22 is blank and index 23 starts the text; the backward
        // search from 22 finds 21, so gap becomes 22.
        if (line.size() > column + 2 && line[column + 1] == ' ' && line[column + 2] != ' ')
            gap = line.find_last_not_of(' ', column + 1) + 1;
        // Both cuts depend on gap: 2 is subtracted because the option starts at index 2, and
        // without a gap the rest of the line is all option and the description starts out empty.
        const std::string option = line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2);
        OptionLine entry;
        entry.description = gap == std::string::npos ? "" : trimmed(line.substr(gap));
        // Three leading blanks mark a continuation. An empty line or a line with two blanks ends
        // the description, so text never leaks in from the next option or section. The separator
        // is left out while the description is still empty, which avoids a leading blank when the
        // option stood alone. The outer loop visits these lines again and skips them.
        for (size_t j = i + 1; j < lines.size() && lines[j].compare(0, 3, "   ") == 0; j++)
            entry.description += (entry.description.empty() ? "" : " ") + trimmed(lines[j]);
        size_t start = 0;
        while (start <= option.size()) {
            // Only a comma followed by a blank separates spellings, so a comma inside an argument
            // pattern such as "A,B" does not split it.
            size_t comma = option.find(", ", start);
            const std::string spelling = option.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // Cutting at the first blank drops the argument pattern: "--merit AIC|AICc|BIC"
            // becomes "--merit". A spelling without an argument has no blank and is kept whole.
            entry.spellings.push_back(spelling.substr(0, spelling.find(' ')));
            if (comma == std::string::npos)
                break;
            // Skips the comma and its blank. The break above is essential: with no comma found,
            // npos + 2 would wrap round to 1 and the loop would scan the same text for ever.
            start = comma + 2;
        }
        found.push_back(entry);
    }
    return found;
}

// Being a set, it merges a spelling offered on several lines, so count() can only answer 0 or 1
// and the tests do not detect repeated option lines.
std::set<std::string> spellings_of(const std::vector<std::string> &lines) {
    std::set<std::string> found;
    for (const OptionLine &entry : option_lines(lines))
        found.insert(entry.spellings.begin(), entry.spellings.end());
    return found;
}

// The description of the first option line that offers the spelling.
std::string description_of(const std::vector<std::string> &lines, const std::string &spelling) {
    // Searches from the top, so an option listed in several sections is represented by its
    // earliest line. All lines are parsed again on each call.
    for (const OptionLine &entry : option_lines(lines))
        for (const std::string &s : entry.spellings)
            if (s == spelling)
                return entry.description;
    // The same empty result stands for an unknown spelling and for an option without a
    // description. Callers notice both through their own checks on the text.
    return "";
}

// The text after "(default: " (or "(default ") in the description, or "" when none.
std::string stated_default(const std::string &description) {
    // The form with the colon is tried over the whole description first, so it wins even when the
    // other form stands earlier in the text.
    for (const std::string &mark : {std::string("(default: "), std::string("(default ")}) {
        const size_t at = description.find(mark);
        // Everything after the mark is returned, closing parenthesis and later text included:
        // "(default: 0.05)" yields "0.05)". Callers must read just the beginning of the result.
        if (at != std::string::npos)
            return description.substr(at + mark.size());
    }
    return "";
}

std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

// Comparing whole vectors checks names, order and number at once. The full form must print the 23
// short sections first and the 4 extra ones after them, so a new section has to be entered in the
// matching list at its printed position.
TEST(HelpScreen, ShortFormHasTwentyThreeSectionsFullFormTwentySeven) {
    EXPECT_EQ(headings(lines_of(false)), SHORT_SECTIONS);
    std::vector<std::string> full = SHORT_SECTIONS;
    full.insert(full.end(), FULL_ONLY_SECTIONS.begin(), FULL_ONLY_SECTIONS.end());
    EXPECT_EQ(headings(lines_of(true)), full);
}

// Accepts two layouts: the description starts exactly at the column on the option's own line, or
// the option stands alone and the description starts at that column on the next line. The two
// lines named in wider are the exceptions.
TEST(HelpScreen, OptionLinesKeepTheColumns) {
    // Lines whose option of 20 characters is followed by two or more blanks.
    const std::vector<std::string> wider = {"  --merit AIC|AICc|BIC  ", "  --symtest-pval NUMER    "};
    const std::vector<std::string> lines = lines_of(true);
    int column = 21;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        if (line == "KELVAR: ALIGNMENT SIMULATOR")
            column = 26;
        else if (line == "ANALYSIS WITH TAVRIN ALGORITHM:")
            column = 21;
        if (line.size() < 3 || line[0] != ' ' || line[1] != ' ' || line[2] == ' ')
            continue;  // not an option line
        // The entries of wider are matched as prefixes, trailing blanks included. Both options
        // take 20 characters, so with two blanks after them the description cannot begin before
        // index 24, and the strict check at index 23 would reject them.
        bool is_wider = false;
        for (const std::string &w : wider)
            is_wider = is_wider || line.compare(0, w.size(), w) == 0;
        if (is_wider)
            continue;
        // Index of the first description character: 21 + 2 = 23, or 26 + 2 = 28 in the simulator
        // section.
        const size_t indent = column + 2;
        const std::string option = line.substr(2, column);
        // A blank followed by a non-blank at the border is not enough, since a description that
        // started too early may have a word beginning just there. The option field, stripped of
        // its padding, must therefore hold no double blank.
        const bool inline_description = line.size() > indent && line[indent - 1] == ' ' && line[indent] != ' ' &&
                                        option.substr(0, option.find_last_not_of(' ') + 1).find("  ") == std::string::npos;
        if (inline_description)
            continue;
        // Otherwise the option stands alone, too wide for the column, and its description
        // follows at the description column.
        EXPECT_EQ(line.find("  ", 2), std::string::npos) << line;
        // An option may stand alone only if it really fills the column. The line needs at least 22
        // characters, that is two blanks and 20 for the option, or 27 characters in the simulator
        // section.
        EXPECT_GE(line.size(), indent - 1) << line;
        // This has to be fatal, because the next check reads lines[i + 1].
        ASSERT_LT(i + 1, lines.size()) << line;
        // If the next line is empty, the search returns npos and the check fails, so an option
        // without any description is caught here too.
        EXPECT_EQ(lines[i + 1].find_first_not_of(' '), indent) << line;
    }
}

// Membership is compared in both directions, so adding or removing an option means changing the
// help text and PARSER_SPELLINGS together. Every spelling counts separately, aliases included.
TEST(HelpScreen, FullFormListsExactlyTheSpellingsTheParserAccepts) {
    const std::set<std::string> shown = spellings_of(lines_of(true));
    const std::set<std::string> accepted(PARSER_SPELLINGS.begin(), PARSER_SPELLINGS.end());
    for (const std::string &spelling : PARSER_SPELLINGS)
        EXPECT_EQ(shown.count(spelling), 1u) << "missing from the full help: " << spelling;
    // The other way round: no help line offers a spelling the parser would refuse.
    for (const std::string &spelling : shown)
        EXPECT_EQ(accepted.count(spelling), 1u) << "not an option: " << spelling;
    // The loop above already rejects these while they are absent from PARSER_SPELLINGS. Naming
    // them here keeps the test failing even if someone adds them to both the list and the help.
    for (const char *gone : {"-sup2", "--scf1", "-ell"})
        EXPECT_EQ(shown.count(gone), 0u) << gone;
    for (const OptionLine &entry : option_lines(lines_of(true)))
        EXPECT_FALSE(entry.description.empty()) << entry.spellings.front();
}

// Lines are compared as whole strings, so an option shown in both forms must have identical
// wording and line breaks in each. A description cannot be shortened for the short form alone.
TEST(HelpScreen, ShortFormIsTheEverydayPartOfTheFullForm) {
    const std::vector<std::string> short_lines = lines_of(false);
    const std::vector<std::string> full_lines = lines_of(true);
    // Every short line appears in the full help, in the same order.
    size_t at = 0;
    // Walks both screens once. The position in the full help only moves forward and steps past
    // each match, so a full line serves one short line at most; repeated lines, such as blank
    // ones, need as many partners in the same order.
    for (const std::string &line : short_lines) {
        while (at < full_lines.size() && full_lines[at] != line)
            at++;
        // Fatal, because once the position reaches the end every later short line would fail as
        // well and bury the one that matters.
        ASSERT_LT(at, full_lines.size()) << "not in the full help in this order: " << line;
        at++;
    }
    // Guards against the short form growing towards the full one. With 300 short lines, for
    // example, the full help needs at least 701.
    EXPECT_GT(full_lines.size(), short_lines.size() + 400);
    const std::set<std::string> short_spellings = spellings_of(short_lines);
    // These are all in PARSER_SPELLINGS, so the full help must offer them while the short one must
    // not. The check is per spelling: the short form may still show another spelling of the same
    // option.
    for (const char *rare : {"-bb", "-k", "--date-debug", "-starttree", "--fundi-init-rho", "-hh", "--aln", "-mredo",
                             "-nni_lh", "--link-exchange-rates", "-asr-joint", "--qic", "-m_only", "--tree-search"})
        EXPECT_EQ(short_spellings.count(rare), 0u) << rare;
    for (const char *everyday : {"-s", "-t", "-T", "--ninit", "-B", "--kelvar", "--tavrin", "--dating", "-mfreq"})
        EXPECT_EQ(short_spellings.count(everyday), 1u) << everyday;

    // The simulator section alone is the short one, without the rarer simulator options.
    std::ostringstream alone;
    // Without the second argument the simulator help comes in its short form; passing true below
    // adds the rarer options.
    print_kelvar_help(alone);
    const std::vector<std::string> alone_lines = split_lines(alone.str());
    // Makes the fixed indexes valid: element 1 here and the last but one further down.
    ASSERT_GT(alone_lines.size(), 3u);
    EXPECT_EQ(alone_lines[1], "KELVAR: ALIGNMENT SIMULATOR");
    // The heading just checked is among these lines, so option_lines switches to the wider column
    // although the section is printed alone.
    const std::set<std::string> alone_spellings = spellings_of(alone_lines);
    EXPECT_EQ(alone_spellings.count("--kelvar"), 1u);
    EXPECT_EQ(alone_spellings.count("--length-ratio"), 0u);
    std::ostringstream alone_full;
    print_kelvar_help(alone_full, true);
    EXPECT_EQ(spellings_of(split_lines(alone_full.str())).count("--length-ratio"), 1u);
    // The pointer to the simulator's manual stays the section's last line.
    for (const std::vector<std::string> &section : {alone_lines, split_lines(alone_full.str())})
        EXPECT_EQ(section[section.size() - 2], "The simulator's user manual is its section of the Morvane manual.");
}

// Ties the numbers and words in the help text to the values set in code. Changing a default in the
// settings therefore fails here until the help text states the new one.
TEST(HelpScreen, StatedDefaultsAreThoseOfTheSettingsRecord) {
    // Takes a copy and calls setDefaults on that, so the test does not reset the shared instance
    // itself.
    Params defaults = Params::getInstance();
    defaults.setDefaults();
    // Integer settings are converted to double so that one loop can compare them all. Any spelling
    // from the option's line works as the key, because description_of looks through all of them.
    const std::vector<std::pair<std::string, double>> numbers = {
        {"--ninit", defaults.numInitTrees},
        {"--ntop", defaults.num_top_init_trees},
        {"--nbest", defaults.popSize},
        {"--nstop", defaults.unsuccess_iteration},
        {"--perturb", defaults.perturbation_strength},
        {"--radius", defaults.spr_radius},
        {"--nmax", defaults.max_iterations},
        {"--nstep", defaults.step_iterations},
        {"--bcor", defaults.min_correlation},
        {"--beps", defaults.coravel_epsilon},
        {"--cmin", defaults.min_rate_cats},
        {"--cmax", defaults.max_rate_cats},
        {"--alpha-min", defaults.min_gamma_shape},
        {"--epsilon", defaults.model_epsilon},
        {"-T", defaults.num_threads},
        {"--threads-max", defaults.num_threads_max},
        {"--runs", defaults.num_runs},
        {"--cptime", defaults.checkpoint_dump_interval},
        {"--rcluster", defaults.merge_rcluster_percent},
        {"--rcluster-max", defaults.merge_rcluster_max},
        {"--symtest-pval", defaults.symtest_pcutoff},
        {"-blmin", defaults.min_branch_length},
        {"-blmax", defaults.max_branch_length},
        {"-safe-seq", defaults.numseq_safe_scaling},
        {"--root-dist", defaults.root_move_dist},
        {"-nni_nr_step", NNI_MAX_NR_STEP},
        {"-sc", defaults.stop_confidence},
        {"-nnicutval", defaults.nni_loglh_threshold},
        {"-maxtime", defaults.maxtime},
        {"--stable-thres", defaults.stable_thres},
        {"--num-sup-trees", defaults.num_sup_trees},
        {"-poplim", defaults.max_pop_size},
        {"-nni-eval", defaults.nni5_num_eval},
        {"-eps", defaults.loglh_epsilon},
        {"-x", defaults.iteration_multiple},
        {"-sp_iter", defaults.sp_iter},
        {"-bs", defaults.check_gbo_sample_size},
        {"-bmax", defaults.max_candidate_trees},
        {"-qlm", defaults.qlm_replicates},
        {"-bootlh", defaults.bootlh_test},
        {"--score-diff", defaults.score_diff_thres},
        {"--ox-epsilon", defaults.ostrel_epsilon},
        {"-ms", defaults.model_test_sample_size},
        {"--guess-multiplier", defaults.guess_multiplier},
        {"-nparam", defaults.num_param_iterations},
        {"--loop-model", defaults.model_opt_steps},
        {"-init_nucl_freq", defaults.init_nucl_freq},
        {"--min-freq", defaults.min_state_freq},
        {"-nr", defaults.mean_rate},
        {"-lmd", defaults.lambda},
        {"--nrate", defaults.num_rate_cats},
        {"-qmax", defaults.max_mix_cats},
        {"-mrate-twice", defaults.opt_rhas_again ? 1 : 0},
        {"-hmm_min_stran", defaults.hmm_min_stran},
        {"-mixlen", defaults.num_mixlen},
        {"--symtest-perm", defaults.symtest_shuffle},
        {"--burnin", defaults.tree_burnin},
        {"-tm", defaults.tree_max_count},
        {"-tw", defaults.split_weight_threshold},
        {"-rzero", defaults.num_zero_len},
        {"-rep", defaults.repeated_time},
        {"-mk", defaults.min_size},
        {"-blm", defaults.boundary_modifier},
        {"-lim", defaults.pd_limit},
        {"-krep", defaults.k_representative},
        {"-ns", defaults.whtest_simulations},
        {"-bl-eval", defaults.bl_num_eval},
        {"-smooth", defaults.num_smooth_iterations},
        {"--length", defaults.kelvar_sequence_length},
        {"--num-alignments", defaults.kelvar_dataset_num},
        {"--branch-scale", defaults.kelvar_branch_scale},
        {"--fundi-init-rho", defaults.kelvar_fundi_init_rho},
        {"--fundi-init-branch", defaults.kelvar_fundi_init_branch},
        {"--simulation-thresh", defaults.kelvar_simulation_thresh},
        {"--length-ratio", defaults.kelvar_length_ratio},
        {"--fundi-epsilon", defaults.fundi_epsilon},
    };
    // These maps turn numeric settings into the words the help uses. They are read with at(),
    // which throws for a value not listed, so a default changed to an unlisted value stops the
    // test instead of being compared with an empty word.
    const std::map<int, std::string> criteria = {{0, "AIC"}, {1, "AICc"}, {2, "BIC"}};
    const std::map<int, std::string> kernels = {{0, "x86"}, {2, "SSE"}, {7, "AVX"}, {8, "FMA"}, {9, "AVX512"}};
    const std::map<int, std::string> clocks = {{1, "EQUAL"}, {2, "IND"}, {3, "CORR"}};
    // These defaults are compared as text, so spelling, case and inner blanks count. The --rlen
    // entry joins three settings with single blanks: values of 1, 2.5 and 4 would have to be
    // stated as "1 2.5 4".
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"--nn-path-model", defaults.nn_path_model},
        {"--nn-path-rates", defaults.nn_path_rates},
        {"--mrate", defaults.ratehet_set},
        {"--gtr20-model", defaults.gtr20_model},
        {"--reset-method", defaults.reset_method},
        {"-start_subst", defaults.start_subst},
        {"-optalg", defaults.optimize_alg_freerate},
        {"-optalg_gammai", defaults.optimize_alg_gammai},
        {"-optlen", defaults.optimize_alg_mixlen},
        {"-optalg_treeweight", defaults.optimize_alg_treeweight},
        {"-optalg_qmix", defaults.optimize_alg_qmix},
        {"-tmix_opt_method", defaults.treemix_optimize_method},
        {"--mcmc-bds", defaults.mcmc_bds},
        {"--mcmc-iter", defaults.mcmc_iter},
        {"-aln-format", defaults.verrin_aln_format},
        {"--tree-search", defaults.verrin_tree_search},
        {"--merit", criteria.at(defaults.model_test_criterion)},
        {"-lk", kernels.at(defaults.lk_kernel)},
        {"--mcmc-clock", clocks.at(defaults.mcmc_clock)},
        {"--rlen", number(defaults.min_len) + " " + number(defaults.mean_len) + " " + number(defaults.max_len)},
    };

    const std::vector<std::string> lines = lines_of(true);
    for (const auto &c : numbers) {
        const std::string stated = stated_default(description_of(lines, c.first));
        // Fatal, so the first option without a stated default ends the test, and the remaining
        // numbers and all the texts go unchecked in that run.
        ASSERT_FALSE(stated.empty()) << c.first << ": no default stated";
        char *end = nullptr;
        // strtod reads the leading number and stops at the first character that does not belong to
        // it, so the closing parenthesis or a unit after the number does no harm.
        const double value = std::strtod(stated.c_str(), &end);
        // An unchanged end pointer means no number was read. strtod returns 0 in that case, which
        // would otherwise pass as correct for a setting whose default is 0.
        EXPECT_NE(end, stated.c_str()) << c.first << ": " << stated;
        // The tolerance scales with the expected value, so tiny defaults are compared as strictly
        // as large ones: for 1e-6 it is 1e-18. For an expected 0 it is 0, and the stated value
        // must be exactly 0.
        EXPECT_NEAR(value, c.second, 1e-12 * std::abs(c.second)) << c.first << ": " << stated;
    }
    for (const auto &c : texts) {
        const std::string stated = stated_default(description_of(lines, c.first));
        // Including the closing parenthesis rules out a mere prefix: for "AIC" the first 4
        // characters must be "AIC)", while a stated "AICc)" gives "AICc" and fails. An option with
        // no stated default yields "" and fails as well.
        EXPECT_EQ(stated.substr(0, c.second.size() + 1), c.second + ")") << c.first << ": " << stated;
    }
}

// Requires each of these descriptions to end in " to " and the file suffix. Adding anything after
// the suffix, even a full stop or a default, breaks the comparison.
TEST(HelpScreen, NamedOutputFilesAreThoseTheRunsWrite) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"--boot-trees", ".coravel"}, {"--treels", ".treels"},   {"--rate", ".rate"},
        {"--mlrate", ".mlrate"},      {"--sitelh", ".sitelh"},   {"--ancestral", ".state"},
        {"--con-tree", ".contree"},   {"--con-net", ".nex"},     {"--tree-dist-all", ".rfdist"},
        {"--partlh", ".partlh"},      {"-alninfo", ".alninfo"},
    };
    const std::vector<std::string> lines = lines_of(true);
    for (const auto &f : files) {
        const std::string description = description_of(lines, f.first);
        // The last occurrence is taken, as an earlier part of the description may mention another
        // file. Continuation lines are already joined by single blanks, so a line break between
        // "to" and the suffix does not matter.
        const size_t at = description.rfind(" to .");
        // Fatal because npos + 4 would wrap round to 3, and the next check would compare an
        // unrelated piece of the description.
        ASSERT_NE(at, std::string::npos) << f.first << ": " << description;
        // Skips the 4 characters of " to " and keeps the dot, so a description ending in "to
        // .rate" gives ".rate".
        EXPECT_EQ(description.substr(at + 4), f.second) << f.first;
    }
}
