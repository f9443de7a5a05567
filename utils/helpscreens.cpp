// Text of the help screens. Option lines use a fixed layout: two blanks, the option with its
// argument pattern padded to the option column, then the description; an option too wide for
// the column stands alone and its description follows on the next line at the description
// column, like every continuation line.
//
// Each section first lists its everyday options (the short help); the full help adds the
// remaining options of the section's topic and the further spellings of the options above.
#include "utils/helpscreens.h"

#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <string>

#include "utils/banner.h"
#include "utils/morvaneerror.h"

namespace {

// One option line; a '\n' in the description starts a continuation line.
struct HelpEntry {
    // Holds the option text as printed, without the two leading blanks and without padding, since
    // option() adds both. Its length decides the layout, so alternative spellings and the argument
    // pattern count too. The pointers are borrowed: the entries here point to string literals,
    // which live for the whole run, so nothing is copied or freed by the struct.
    const char *option;
    // Must not be null. An entry with its comma left out, such as {"-x" "text"}, still compiles:
    // the two literals are joined into the first member and this one stays null, and options()
    // then builds a std::string from it, which the library does not allow. Inside a description
    // the same joining is wanted, as it lets a long text run over several source lines while only
    // '\n' breaks the printed one.
    const char *description;
};

// Lays out names and descriptions in two columns. It keeps no text between calls: each method
// writes straight to the stream, so the printed order is the call order, and two writers with
// different columns can share one stream, as they do in print_help_screen. Nothing is wrapped
// automatically. A line breaks where the description has a '\n' or where the caller uses more(),
// so whoever edits a text has to watch its width.
class HelpWriter {
public:
    // column: width of the option column (the description starts at column + 2).
    HelpWriter(std::ostream &out, int column) : out(out), column(column) {}

    // Writes at the left edge and adds no empty line before or after. std::endl also flushes, so
    // the help is out before the functions that throw right after printing leave.
    void heading(const char *text) const { out << text << std::endl; }
    // Prints a finished line and knows nothing of the column. A caller that passes an option line
    // here counts the blanks itself: "  --ninit NUM" needs ten more, since 2 + 11 + 10 = 23 is
    // where option() starts a description at column 21. Lines written this way do not move when
    // the column constant changes, so they have to be spaced again by hand.
    void line(const char *text) const { out << text << std::endl; }
    // The section functions call this last, so the next heading is set off whatever section comes
    // next. A new section should do the same, because heading() brings no empty line of its own.
    void blank() const { out << std::endl; }

    // Prints the name, then the first description line beside or below it, then the remaining
    // lines through more(). With column 21, "--seed NUM" has 10 characters and gets 11 blanks, so
    // its description starts at offset 2 + 10 + 11 = 23. An empty description still prints the
    // name and its padding.
    void option(const std::string &name, const std::string &description) const {
        std::string text = "  " + name;
        // The comparison is strict so that at least one blank separates name and description. At
        // column 21, "--symtest-remove-bad" has 20 characters and shares its line with one blank
        // between; "--symtest-remove-good" has 21, would touch the description, and therefore
        // takes the other branch. The cast keeps both sides signed.
        if (static_cast<int>(name.size()) < column) {
            // The subtraction is done in the unsigned type of size(), so it depends on the test
            // above. For a 22-character name at column 21 it would wrap to an enormous count, and
            // append would throw std::length_error instead of padding.
            text.append(column - name.size(), ' ');
        } else {
            // The name goes out alone, then text is refilled with blanks as wide as a padded name:
            // 23 at column 21, 28 at column 26. From here on both branches are alike, and the code
            // below puts the first description line after whatever text holds.
            out << text << std::endl;
            text.assign(column + 2, ' ');
        }
        // Without a '\n' this is npos; substr(0, npos) is then the whole description and the loop
        // below does not run, so a one-line description needs no case of its own.
        size_t end = description.find('\n');
        out << text << description.substr(0, end) << std::endl;
        // Each pass starts one past the newline found before, so the loop moves forward and ends.
        // For "a\nb\nc" end is 1 and "a" is already printed; the first pass has start 2 and end 3
        // and prints "b"; the second has start 4 and end npos, prints "c" and stops. A '\n' at the
        // very end gives one more line of blanks, as start then equals the length, which substr
        // still accepts.
        while (end != std::string::npos) {
            const size_t start = end + 1;
            end = description.find('\n', start);
            // substr takes a length, not an end position. In "ab\ncde\nf" the middle piece has
            // start 3 and end 6, so its length is 3. The last piece has no closing newline and
            // passes npos, meaning up to the end. Two newlines in a row give length 0 and so a
            // line of blanks.
            more(description.substr(start, end == std::string::npos ? std::string::npos : end - start));
        }
    }

    // Sends the entries through option() in the order given, so a table and single calls look the
    // same. The list is read only during the call, which lets callers write it in place. Because a
    // whole table is one statement, the sections put it under `if (full)` without braces; a second
    // statement meant for the full help would need them, or it would print in the short help too.
    void options(std::initializer_list<HelpEntry> entries) const {
        for (const HelpEntry &entry : entries)
            option(entry.option, entry.description);
    }

    // A further line of the last option's description.
    void more(const std::string &description) const {
        // Nothing ties this line to an option, so the call has to come directly after the option()
        // or line() it continues. Blanks at the start of the description add to the indent: the
        // model lists begin with five and so start at offset 28 instead of 23. A '\n' is not
        // handled here; the text after it would start at the left edge, which is why option() cuts
        // its description up first.
        out << std::string(column + 2, ' ') << description << std::endl;
    }

private:
    // A reference, so the stream has to outlive the writer. The writers here are locals of the
    // printing functions, and their stream is either std::cout or the caller's argument, which
    // both last longer. Writing through it changes no member, so the methods can be const.
    std::ostream &out;
    // Names of at most column - 1 characters share a line with their description. The two leading
    // blanks are not counted in it, which is why the blank prefixes use column + 2. It is also
    // used as a count of blanks, so it must not be negative.
    int column;
};

// Puts descriptions at offset 23, which leaves 57 characters on an 80-column terminal. Raising it
// would let longer names share their line but shorten that room, and the descriptions are broken
// by hand for the present value.
const int OPTION_COLUMN = 21;
// Wider because many simulator options carry long argument patterns. "--indel INS_RATE,DEL_RATE"
// has 25 characters and just fits with one blank, while at 21 it would stand alone. Descriptions
// start at offset 28, leaving 52 characters on an 80-column terminal, so a text moved here from
// the main help may have to be broken again.
const int KELVAR_OPTION_COLUMN = 26;

// Shows the pattern of the sections with a `full` parameter: heading, everyday options, the
// further table only when `full` is set, then the closing empty line in both forms. All names,
// ranges and defaults are plain literals. Nothing is read from the real settings, so a default or
// spelling that changes where options are handled has to be changed here by hand as well.
void general_options(const HelpWriter &help, bool full) {
    help.heading("GENERAL OPTIONS:");
    help.option("-h, --help", "Print this help (--help: the full help)");
    help.option("-s FILE[,...,FILE]", "Alignment file(s): PHYLIP, FASTA, NEXUS, CLUSTAL or MSF");
    help.option("-s DIR", "Directory of alignment files, one file per partition");
    help.option("--seqtype STRING", "BIN, DNA, AA, CODON, MORPH, CRxx or CFxx");
    help.more("(default: detected from the alignment)");
    // Spaced by hand to match option(): two blanks, 17 characters of option and four blanks put
    // the description at offset 23.
    help.line("  -t FILE|PARS|RAND    Starting tree (default: 99 parsimony and BIONJ)");
    help.option("-o TAX[,...,TAX]", "Outgroup taxon (or list) to root the written trees");
    help.option("--prefix STRING", "Prefix of all output files");
    help.more("(default: the alignment or partition file name)");
    help.option("--seed NUM", "Random seed (default: microseconds of the start time)");
    help.option("--safe", "Safe likelihood kernel against numerical underflow");
    // The text is written by stream insertion, not as a printf format, so '%' stands for itself
    // and must not be doubled. The same goes for the -mem and -k% entries further down.
    help.option("--mem NUM[G|M|%]", "Memory limit: gigabytes, megabytes or % of the RAM");
    help.more("(default: no limit)");
    help.option("--runs NUM", "Number of independent runs (default: 1)");
    help.option("-v, --verbose", "Print more messages (-vv, -vvv: still more)");
    help.option("-V, --version", "Print the version and end");
    help.option("--quiet", "Nothing on the console; the log file stays complete");
    // The list holds one count per state of the alphabet, so its length depends on the data type.
    // For DNA, with N = 4, "-fconst 10,20,30,40" adds 10 + 20 + 30 + 40 = 100 constant sites.
    help.option("-fconst f1,...,fN", "Add constant sites, fi of state i (N states), to the");
    help.more("alignment");
    help.option("--epsilon NUM", "Epsilon of model parameter optimisation (default: 0.01)");
    help.line("  -T NUM|AUTO          No. cores/threads or AUTO-detect (default: 1)");
    help.option("--threads-max NUM", "Maximal number of threads for -T AUTO (default: 10000)");
    // The "Same as" entries name their everyday option only as text, so renaming an option above
    // means editing the entries that point to it. For the layout, take the -lk entry: its name has
    // 26 characters and stands alone, and the '\n' in its description adds a continuation line, so
    // it prints as three lines.
    if (full)
        help.options({
            {"-version", "Same as -V"},
            {"-ho, -?", "Print the short help"},
            {"-hh, -hhh", "Print the full help"},
            {"-v0", "Fewest messages (verbosity 0)"},
            {"-vv, -v2", "More messages (verbosity 3)"},
            {"-vvv, -v3", "Most messages (verbosity 4)"},
            {"-pre STRING", "Same as --prefix"},
            {"-experimental, --experimental", "Switch the experimental features on (default)"},
            {"--no-experimental", "Switch the experimental features off"},
            {"-seed NUM", "Same as --seed"},
            {"-quiet", "Same as --quiet"},
            {"--aln, --msa FILE", "Same as -s"},
            {"--sequential", "Read PHYLIP alignments in the sequential format"},
            {"-sf FILE", "File of NGS data as input"},
            {"-sm FILE", "File of mapped NGS reads as input"},
            {"-ngs_gap", "Do not ignore the gaps of NGS data"},
            {"-st STRING", "Same as --seqtype"},
            {"-lk x86|SSE|AVX|FMA|AVX512", "Likelihood kernel, capped by the processor\n(default: FMA)"},
            {"-safe", "Same as --safe"},
            {"-safe-seq NUM", "Sequence count (at least 10) from which the safe\nkernel is used (default: 2000)"},
            {"--kernel-nonrev", "Non-reversible likelihood kernels"},
            {"-mem NUM[G|M|%]", "Same as --mem"},
            {"--save-mem-buffer", "Save buffer memory (the default under -S)"},
            {"--no-save-mem-buffer", "Do not save buffer memory"},
            {"-memcheck", "Check the memory use during the run"},
            {"-me NUM", "Same as --epsilon"},
            {"-nt, -c, --threads NUM|AUTO", "Same as -T"},
            {"-ntmax NUM", "Same as --threads-max"},
            {"--thread-model", "Parallelise over models instead of sites"},
            {"--thread-site", "Parallelise over sites (default)"},
            {"-te FILE", "As -t; a tree file is used unchanged, without tree\nsearch"},
            {"--tree FILE|PARS|RAND", "Same as -t"},
            {"--suppress-list-of-sequences", "Do not list the sequences"},
            {"--suppress-zero-distance", "No warnings about zero distances"},
            {"--suppress-duplicate-sequence", "No notes about identical sequences"},
            {"-progress-bar, --progress-bar, -bar", "Show a progress bar on the console"},
        });
    help.blank();
}

// The everyday options differ in what they keep from an earlier run: --redo discards the whole
// checkpoint, --redo-tree keeps the model selection, and --undo builds on a finished run. The
// wording should keep these three apart, since the first overwrites the output files.
void checkpoint_options(const HelpWriter &help, bool full) {
    help.heading("CHECKPOINT:");
    help.option("--redo", "Ignore the checkpoint and overwrite all output files");
    // This description has 57 characters and ends exactly at 23 + 57 = 80, so the last two words
    // go on a line of their own. Adding even one word here means moving the break.
    help.option("--redo-tree", "Keep the model selection of the checkpoint, redo only the");
    help.more("tree search");
    help.option("--undo", "Continue a finished run with changed or added options");
    help.line("  --cptime NUM         Minimum checkpoint interval (default: 60 sec and adapt)");
    if (full)
        help.options({
            {"-mredo, --mredo, --model-redo", "Redo the model selection, ignoring its checkpoint"},
            {"-redo", "Same as --redo"},
            {"-tredo, --tredo", "Same as --redo-tree"},
            {"-undo", "Same as --undo"},
            {"-cptime NUM", "Same as --cptime"},
            {"--all-checkpoint", "Keep every checkpoint dump"},
        });
    help.blank();
}

// The four everyday file options differ in how partitions share the tree: -q gives them the same
// branch lengths, -p the same lengths up to a factor per partition, -Q their own lengths on one
// topology, and -S a tree each. The entries after -p say "As -p" for the kinds of file they take,
// so -p has to stay first.
void partition_options(const HelpWriter &help, bool full) {
    help.heading("PARTITION MODEL:");
    help.option("-p FILE|DIR", "NEXUS/RAxML partition file or directory of alignments;");
    help.more("edge-linked proportional partition model");
    help.option("-q FILE|DIR", "As -p, edge-linked equal partition model");
    help.option("-Q FILE|DIR", "As -p, edge-unlinked partition model");
    help.option("-S FILE|DIR", "As -p, a separate tree for every partition");
    help.option("--subsample NUM", "Analyse a random sample of NUM partitions");
    help.option("--subsample-seed NUM", "Random seed of --subsample");
    // The --edge entry offers the three branch-length choices of -q, -p and -Q through one option.
    // Its description is two adjacent literals that become one string before option() looks for
    // the '\n'. The name has 25 characters and stands alone, so the entry takes three lines.
    if (full)
        help.options({
            {"-sp FILE|DIR", "Same as -Q"},
            {"-spp, --partition FILE|DIR", "Same as -p"},
            {"-spj FILE|DIR", "Same as -q"},
            {"-M", "Edge-unlinked branch lengths (as -Q) for the given\npartition file"},
            {"-spu FILE|DIR", "Same as -S"},
            {"--edge equal|scale|unlink", "Branch lengths of the partitions: equal (as -q),\n"
                                          "proportional (as -p) or unlinked (as -Q)"},
            {"-wsa", "Write the sub-alignments of the partitions"},
            {"-wpi", "Write the partition information and the concatenated\nalignment"},
            {"-wca", "Write the concatenated alignment"},
            {"--link-alpha", "Link the Gamma shapes across partitions"},
            {"--link-model", "Link the models across partitions"},
            {"--model-joint, --link-partition MODEL", "One joint model of all partitions (links the models)"},
            {"--unlink-tree", "A separate tree for every partition (as -S)"},
        });
    help.blank();
}

void lmap_options(const HelpWriter &help, bool full) {
    help.heading("LIKELIHOOD/QUARTET MAPPING:");
    // ALL grows quickly with the number of taxa, as each set of four is a quartet: 10 taxa have
    // 210 quartets, 100 taxa have 3,921,225. A chosen NUM keeps the work bounded for larger
    // alignments.
    help.option("--lmap NUM|ALL", "Likelihood mapping with NUM quartets (ALL: every one)");
    help.option("--lmclust FILE", "NEXUS file of the taxon clusters of likelihood mapping");
    help.option("--quartetlh", "Write the log-likelihoods of the quartets");
    if (full)
        help.options({
            {"-lmap NUM|ALL", "Same as --lmap"},
            {"-lmclust FILE", "Same as --lmclust"},
            {"-wql", "Same as --quartetlh"},
        });
    help.blank();
}

// Several everyday options here go through line() with hand-counted blanks, mixed with option()
// calls. They look alike in the output because each of those lines also starts its description at
// offset 23.
void search_options(const HelpWriter &help, bool full) {
    help.heading("TREE SEARCH ALGORITHM:");
    help.line("  --ninit NUM          Number of initial parsimony trees (default: 100)");
    help.line("  --ntop NUM           Number of top initial trees (default: 20)");
    help.option("--nbest NUM", "Number of best trees kept during the search (default: 5)");
    // -n and --nstop are two different stopping rules: a fixed number of iterations against a
    // number of iterations in a row of tries that bring no improvement. The default is given as
    // the name of the other option rather than as a number, so the two entries have to be kept in
    // step.
    help.option("-n NUM", "Fixed number of iterations (default: stop by --nstop)");
    help.line("  --nstop NUM          Number of unsuccessful iterations to stop (default: 100)");
    help.line("  --perturb NUM        Perturbation strength for randomized NNI (default: 0.5)");
    help.line("  --radius NUM         Radius for parsimony SPR search (default: 6)");
    help.option("--allnni", "Thorough NNI search over all branches");
    help.option("-g FILE", "Topological constraint tree file (Newick)");
    help.option("--fast", "Fast search: two start trees and coarser epsilons");
    help.option("--polytomy", "Collapse branches of zero length into polytomies");
    help.option("--tree-fix", "Keep the starting tree: no tree search");
    help.option("--treels", "Write the locally optimal trees to .treels");
    help.option("--show-lh", "Compute the log-likelihood of the input tree and stop");
    help.option("--terrace", "Check whether the final tree lies on a terrace");
    // Longest table of the sections that have a short form. The -starttree entry shows the largest
    // layout here: its 29-character name stands alone and its three joined literals hold two '\n',
    // which makes four printed lines. Entries marked (default), such as -snni or -newheu, describe
    // what happens when no switch of that group is given.
    if (full)
        help.options({
            {"--root-dist NUM", "Maximum distance of a root move (default: 2)"},
            {"--root-find", "Search for the best root position"},
            {"--root-test", "Test every root position"},
            {"-nni_nr_step NUM", "Maximal Newton-Raphson steps per NNI branch\n(default: 10)"},
            {"-czb", "Same as --polytomy"},
            {"--terrace_tcount", "Terrace analysis by enumeration after the search\n(partition models only)"},
            {"--no-terrace", "No terrace check and no terrace analysis"},
            {"-no_terrace", "As --no-terrace, also without terrace-aware data\nstructures"},
            {"-gen_all_nni", "Generate all NNI trees"},
            {"-starttree BIONJ|PARS|ELLPARS", "Start tree by a distance-tree builder (BIONJ, ...),\n"
                                              "by parsimony (PARS) or by the embedded parsimony\n"
                                              "library (ELLPARS, default)"},
            {"-pers NUM", "Same as --perturb"},
            {"-nni_lh", "Write the log-likelihoods of the NNI trees"},
            {"-sr NUM", "Stop by prediction, after at most NUM iterations"},
            {"-sc NUM", "Confidence of the stop prediction, in (0.5,1)\n(default: 0.95)"},
            {"-orlpars", "Parsimony mode of the earlier search algorithm"},
            {"-orl", "The earlier search algorithm"},
            {"-wct", "Write the candidate trees"},
            {"-wt", "Same as --treels"},
            {"-wdt", "Write the distinct intermediate trees"},
            {"-wtc", "As --treels, with the tree log-likelihoods"},
            {"-wt2", "As -wtc, all intermediate trees (level 2)"},
            {"-wt3", "As -wtc, all intermediate trees (level 3)"},
            {"-wit", "Write the initial tree"},
            {"-nnitest", "Test the NNIs"},
            {"-anni", "Approximate NNIs"},
            {"-nnicut", "Estimate the log-likelihood cut-off of NNIs"},
            {"-nnichi2", "Log-likelihood cut-off of NNIs at -2.705"},
            {"-nnicutval NUM", "Log-likelihood cut-off of NNIs, negative\n(default: -1000000)"},
            {"-nnisort", "Sort the NNIs"},
            {"-newheu", "The new search heuristic (default)"},
            {"-maxtime NUM", "Stop the search after NUM minutes (default: 1000000)"},
            {"-ninit NUM", "Same as --ninit"},
            {"-fast", "Same as --fast"},
            {"-fss", "Switch the fss variant of the search on"},
            {"--stable-thres NUM", "Support above which a split counts as stable\n(default: 0.9)"},
            {"-ff", "Switch the ff variant of the search on"},
            {"-tabu", "Tabu search over the candidate trees (with -fss)"},
            {"--adt-pert", "Adapt the perturbation strength to the stable splits"},
            {"-ntop NUM", "Same as --ntop"},
            {"--num-sup-trees NUM", "Number of trees that judge the stable splits\n(default: 20)"},
            {"-poplim NUM", "Maximal size of the candidate tree set (default: 20)"},
            {"-nbest NUM", "Same as --nbest"},
            {"-beststart FILE", "Binary alignment file of the start trees"},
            {"-pars_ins", "Start trees by parsimony insertion"},
            {"-allnni", "Same as --allnni"},
            {"-snni", "The current NNI search (default)"},
            {"-orlane", "The earlier NNI search from one distance tree"},
            {"-nstop NUM", "Same as --nstop"},
            {"-fivebran, -nni5", "Optimise the five branches around an NNI (default)"},
            {"-onebran, -nni1", "Optimise only the central branch of an NNI"},
            {"-nni-eval NUM", "Evaluations per five-branch NNI (default: 1)"},
            {"-lsnni", "Least-squares NNI"},
            {"-eps NUM", "Log-likelihood epsilon of the search (default: 0.001)"},
            {"-pb", "Switch the pb variant of the search on"},
            {"-x NUM", "Iteration multiple (default: 1)"},
            {"-sp_iter NUM", "Number of sp iterations (default: 0)"},
            {"--sprrad NUM", "Same as --radius"},
            {"--mpcost FILE", "Sankoff cost matrix file for parsimony"},
            {"--no-ml-tree", "No maximum-likelihood tree search"},
        });
    help.blank();
}

void ufboot_options(const HelpWriter &help, bool full) {
    help.heading("ULTRAFAST BOOTSTRAP/JACKKNIFE:");
    help.option("-B, --coravel NUM", "Replicates of the ultrafast bootstrap Coravel (>=1000)");
    help.option("-J, --ufjack NUM", "Replicates of the ultrafast jackknife (>=1000)");
    // The same entry stands in the non-parametric section, because both kinds of jackknife use the
    // proportion. Text and default have to agree in the two places. At 0.5, an alignment of 1000
    // sites keeps 500 in each replicate.
    help.option("--jack-prop NUM", "Proportion of sites removed by jackknife (default: 0.5)");
    help.option("--sampling STRING", "GENE or GENESITE: resample partitions, then sites");
    help.more("(default: sites)");
    help.option("--boot-trees", "Write the bootstrap trees to .coravel");
    help.option("--wbtl", "As --boot-trees, with branch lengths");
    // Hand-spaced like --bcor below: 2 + 10 + 11 = 23. The value bounds the run, while --nstep
    // sets how often convergence is tested within that bound, so the two defaults are best read
    // together.
    help.line("  --nmax NUM           Maximum number of iterations (default: 1000)");
    help.option("--nstep NUM", "Iterations between convergence tests (default: 100)");
    help.line("  --bcor NUM           Minimum correlation coefficient (default: 0.99)");
    help.option("--beps NUM", "RELL epsilon for breaking ties (default: 0.5)");
    help.option("--bnni", "Optimise every bootstrap tree by NNI on its sample");
    // Opposite switches are listed side by side with the mark (default) on the one that holds when
    // neither is given: -nodiff and -treediff, -noweight and -bweight, -nomore and -bmore. If such
    // a default is turned round, the mark has to move to the other entry.
    if (full)
        help.options({
            {"-gbo FILE", "Site log-likelihood file for the guided bootstrap"},
            {"--bsam, -bsam STRING", "Same as --sampling"},
            {"-nm NUM", "Same as --nmax"},
            {"-bb NUM", "Same as -B"},
            {"-beps NUM", "Same as --beps"},
            {"-wbt, --wbt", "Same as --boot-trees"},
            {"-wbtl", "Same as --wbtl"},
            {"-bs NUM", "Sample size from which the supports are tested\n(default: 0)"},
            {"-bmax NUM", "Maximal number of candidate trees (default: 0, no\nlimit)"},
            {"-bcor NUM", "Same as --bcor"},
            {"-bnni", "Same as --bnni"},
            {"-u2c_nni5", "Five-branch NNI for --bnni"},
            {"-nstep NUM", "Same as --nstep"},
            {"-boff", "Do not update the supports during the search"},
            {"-nodiff", "Keep identical candidate trees (default)"},
            {"-treediff", "Keep distinct candidate trees only"},
            {"-norell", "Do not use the RELL method"},
            {"-elw", "Expected-likelihood weights"},
            {"-noweight", "Unweighted bootstrap (default)"},
            {"-nomore", "One tree per replicate (default)"},
            {"-bweight", "Weighted bootstrap"},
            {"-bmore", "Several trees per replicate"},
        });
    help.blank();
}

void bootstrap_options(const HelpWriter &help, bool full) {
    help.heading("NON-PARAMETRIC BOOTSTRAP/JACKKNIFE:");
    help.option("-b, --boot NUM", "Replicates of the standard bootstrap, with consensus");
    help.more("tree and support on the ML tree");
    help.option("-j, --jack NUM", "Replicates of the standard jackknife");
    help.option("--jack-prop NUM", "Proportion of sites removed by jackknife (default: 0.5)");
    // The three bootstrap options step down in what they produce. -b gives bootstrap trees, a
    // consensus tree and support on the tree of the data; --bcon leaves out the tree of the data;
    // --bonly leaves out the consensus too. Both texts lean on the -b entry, so that one has to
    // come before them.
    help.option("--bcon NUM", "As -b, consensus tree only (no ML tree of the data)");
    help.option("--bonly NUM", "As -b, bootstrap trees only (no ML tree of the data)");
    help.option("--tbe", "Transfer bootstrap expectation as branch support");
    if (full)
        help.options({
            {"-nb NUM", "NUM bootstrap replicates of the earlier parsimony\nmode"},
            {"-bo NUM", "Same as --bonly"},
            {"--tbe-raw", "As --tbe, the raw transfer values"},
            {"-bc NUM", "Same as --bcon"},
            {"-wba", "Write the bootstrap alignments"},
            {"-wbsf", "Write the site frequencies of the bootstrap\nalignments"},
            {"-qlm NUM", "Replicates of the -qlm bootstrap test (default: 0)"},
            {"-bootlh NUM", "Replicates of the bootstrap log-likelihoods\n(default: 0)"},
            {"-bootpart l1,...,lk", "Partition lengths of -bootlh"},
        });
    help.blank();
}

void branch_test_options(const HelpWriter &help, bool full) {
    help.heading("SINGLE BRANCH TEST:");
    help.option("--alrt NUM", "Replicates (>=1000) of the SH-like approximate likelihood");
    help.more("ratio test");
    // Zero gets an entry of its own because it selects another method, the parametric test,
    // instead of asking for no replicates. Any text about the range of --alrt must therefore keep
    // 0 apart from the values of 1000 and more.
    help.option("--alrt 0", "Parametric approximate likelihood ratio test");
    help.option("--abayes", "Approximate Bayes test");
    help.option("--lbp NUM", "Replicates (>=1000) of the fast local bootstrap");
    // -aLRT and -alrt differ in more than case. The first takes two numbers, threshold before
    // replicates, as in "-aLRT 85 1000"; the second takes only the replicates and is another
    // spelling of --alrt.
    if (full)
        help.options({
            {"-aLRT NUM NUM", "SH-aLRT support threshold (85 to 100) and replicates\n(0 or >=1000)"},
            {"-alrt NUM", "Same as --alrt"},
            {"-abayes", "Same as --abayes"},
            {"-lbp NUM", "Same as --lbp"},
        });
    help.blank();
}

void ostrel_options(const HelpWriter &help, bool full) {
    help.heading("OSTREL:");
    help.option("--use-nn-model", "Choose the model by neural networks instead");
    help.option("--nn-path-model FILE", "Network of the substitution model");
    help.more("(default: resnet_ostrel.onnx)");
    help.option("--nn-path-rates FILE", "Network of the rate heterogeneity");
    help.more("(default: hollin_alpha_lstm.onnx)");
    // The two families are not named in parallel. TEST goes on to tree inference and needs the
    // suffix ONLY to stop after the selection, whereas OX stops by itself and needs the P to go
    // on. Copying the wording from one family to the other would turn the meaning round.
    help.option("-m TESTONLY", "Standard model selection only (no FreeRate models)");
    help.option("-m TEST", "Standard model selection, then tree inference");
    help.option("-m OX", "Extended model selection (with FreeRate models) only");
    help.option("-m OXP", "Extended model selection, then tree inference");
    help.option("-m ...+LM", "Also test Lie-Markov models of every symmetry");
    help.option("-m ...+LMRY", "Also test Lie-Markov models with RY symmetry");
    help.option("-m ...+LMWS", "Also test Lie-Markov models with WS symmetry");
    help.option("-m ...+LMMK", "Also test Lie-Markov models with MK symmetry");
    help.option("-m ...+LMSS", "Also test strand-symmetric Lie-Markov models");
    help.option("--mset STRING", "Test only the models of raxml, phyml, mrbayes, beast1,");
    help.more("beast2 or modelomatic");
    // --mset has two entries because its argument is either the name of a program, standing for
    // the set of models it offers, or a comma-separated list of models. The word non-reversible is
    // a third form and is mentioned only in the continuation line.
    help.option("--mset m1,...,mk", "Test only these substitution models");
    help.more("(non-reversible: only the non-reversible models)");
    help.option("--msub STRING", "Protein models of one source: nuclear, mitochondrial,");
    help.more("chloroplast or viral");
    // The frequency-set option is spelt -mfreq or --freqs; a double-dash -mfreq does not exist.
    help.option("-mfreq f1,...,fk", "Test only these state frequency types");
    help.option("--mrate r1,...,rk", "Test only these rate heterogeneity types");
    help.more("(default: AUTO)");
    help.line("  --cmin NUM           Min categories for FreeRate model [+R] (default: 2)");
    help.line("  --cmax NUM           Max categories for FreeRate model [+R] (default: 10)");
    // Written by line() with two blanks after a name of 20 characters, so the description starts
    // at offset 2 + 20 + 2 = 24. option() would leave one blank and start it at 23.
    help.line("  --merit AIC|AICc|BIC  Akaike|Bayesian information criterion (default: BIC)");
    help.option("--mtree", "Full tree search for every model tested");
    help.option("--madd m1,...,mk", "Further models to test besides the candidates");
    help.option("--mdef FILE", "NEXUS file of model definitions");
    help.option("--modelomatic", "Compare codon, protein and DNA models of coding data");
    // The --score-diff entry is easiest to read with numbers: at the default of 10, a model
    // scoring 12 worse is skipped while one scoring 8 worse is still tested, and "all" removes the
    // limit. Its description is one string made of two literals; only the '\n' between them breaks
    // the printed line.
    if (full)
        help.options({
            {"--nonrev-model, -nonrev-model", "Select among the non-reversible models only"},
            {"-mset, --models STRING", "Same as --mset"},
            {"-mexchange, --mexchange STRING", "Same as --mset"},
            {"-madd m1,...,mk", "Same as --madd"},
            {"-msub, --model-sub STRING", "Same as --msub"},
            {"--freqs f1,...,fk", "Same as -mfreq"},
            {"-mrate, --rates r1,...,rk", "Same as --mrate"},
            {"--score-diff NUM|all", "Score difference beyond which worse models are\n"
                                     "skipped (default: 10; all: test every model)"},
            {"-mdef FILE", "Same as --mdef"},
            {"-mtree", "Same as --mtree"},
            {"-mretree", "Search the tree again with the best model"},
            {"-msep", "Test the rate heterogeneity models separately"},
            {"-parallel-over-sites, --parallel-over-sites", "Parallelise the model selection over sites\n"
                                                            "instead of models"},
            {"-parallel-order-thread, --parallel-order-thread", "Order the candidate models by thread"},
            {"-cmin NUM", "Same as --cmin"},
            {"-cmax NUM", "Same as --cmax"},
            {"--ox-epsilon NUM", "Log-likelihood epsilon of the model selection\n(default: 0.1)"},
            {"-AIC", "Akaike information criterion"},
            {"-AICc, -AICC", "Corrected Akaike information criterion"},
            {"-merit AIC|AICc|BIC", "Same as --merit"},
            {"-ms NUM", "Sample size of the criteria (default: 0, the number\nof sites)"},
        });
    help.blank();
}

void segmerle_options(const HelpWriter &help, bool full) {
    help.heading("SEGMERLE:");
    help.option("--merge", "Merge partitions into a better scheme (rclusterf)");
    // At 33 characters this name cannot share its line. The plain --merge above is the same option
    // without an argument, and its description names the algorithm used then, rclusterf, so a
    // change of that default belongs in the entry above and not here.
    help.option("--merge greedy|rcluster|rclusterf", "Algorithm of partition merging");
    // One option with two entries, since its argument is either a keyword (1 or all) or a list of
    // names. The keyword form has 19 characters and shares its line; the list form has 23 and
    // stands alone. --merge-rate below follows the same scheme.
    help.option("--merge-model 1|all", "Models tried for merged partitions: the best one of");
    help.more("each partition (1, default) or all candidates");
    help.option("--merge-model m1,...,mk", "Models tried for merged partitions");
    help.option("--merge-rate 1|all", "Rate heterogeneity tried for merged partitions: the");
    help.more("best one of each partition (1, default) or all");
    help.option("--merge-rate r1,...,rk", "Rate heterogeneity types tried for merged partitions");
    // The value is a percentage of pairs, and pairs grow with the square of the partitions: 100
    // partitions form 4950 pairs, of which 10 percent are 495. --rcluster-max is instead an
    // absolute number, where 0 means no maximum and not that no pair is examined.
    help.option("--rcluster NUM", "Percentage of partition pairs examined (default: 10)");
    help.option("--rclusterf NUM", "As --rcluster, by the fast relaxed clustering");
    help.option("--rcluster-max NUM", "Maximal number of partition pairs examined");
    help.more("(default: 0, no maximum)");
    if (full)
        help.options({
            {"-rcluster NUM", "Same as --rcluster"},
            {"-rclusterf NUM", "Same as --rclusterf"},
            {"-rcluster-max NUM", "Same as --rcluster-max"},
            {"--merge-log-rate", "Merge by the logarithms of the rates (default)"},
            {"--merge-normal-rate", "Merge by the rates themselves"},
        });
    help.blank();
}

// The names of the models are listed here as text only; a model that is added or removed elsewhere
// has to be edited in by hand. The long list belongs to the single -m entry, so it is written by
// more() calls that must stay together directly below it.
void substitution_options(const HelpWriter &help, bool full) {
    help.heading("SUBSTITUTION MODEL:");
    help.option("-m STRING", "Model name, e.g. GTR+F+I+G4 (default: chosen by Ostrel)");
    // Each group starts with its label at offset 23, and the lines that continue a group begin
    // with five blanks, so they start at 28. That extra indent is what sets a new group off from
    // the rest of the one before.
    help.more("DNA: JC, F81, K80, HKY, TNe, TN, K81, K81u, TPM2, TPM2u,");
    help.more("     TPM3, TPM3u, TIMe, TIM, TIM2e, TIM2, TIM3e, TIM3, TVMe,");
    // The six digits stand for the exchange rates in the usual order AC, AG, AT, CG, CT, GT, and
    // equal digits mean equal rates. In 010010 the second and fifth digits are 1, so AG and CT,
    // the two transitions, share one rate and the four transversions share another, which is the
    // rate pattern of HKY.
    help.more("     TVM, SYM, GTR, or a 6-digit code such as 010010 (HKY)");
    help.more("Protein: LG, WAG, JTT, Q.pfam, Q.bird, Q.mammal, Q.insect,");
    help.more("     Q.plant, Q.yeast, JTTDCMut, DCMut, VT, PMB, Blosum62,");
    help.more("     Dayhoff, mtREV, mtART, mtZOA, mtMet, mtVer, mtInv, mtMAM,");
    help.more("     HIVb, HIVw, FLU, rtREV, cpREV, GTR20, NONREV");
    help.more("Protein mixture: C10, C20, C30, C40, C50, C60, EX2, EX3, EHO,");
    help.more("     UL2, UL3, EX_EHO, LG4M, LG4X, CF4");
    help.more("Binary: JC2, GTR2");
    help.more("Empirical codon: KOSI07, SCHN05");
    help.more("Mechanistic codon: GY, MG, MGK, GY0K, GY1KTS, GY1KTV, GY2K,");
    help.more("     MG1KTS, MG1KTV, MG2K");
    help.more("Semi-empirical codon: XX_YY, XX empirical and YY mechanistic");
    help.more("     (e.g. KOSI07_GY1KTV)");
    help.more("Morphology/SNP: MK, ORDERED, GTRX");
    help.more("Lie Markov DNA: 1.1, 2.2b, 3.3a, ..., 12.12, optionally");
    help.more("     preceded by RY, WS or MK (e.g. RY6.6)");
    help.more("Non-reversible: STRSYM, UNREST (DNA), NONREV (protein)");
    help.more("Otherwise: name of a file with the user model's parameters");
    if (full)
        help.options({
            {"--gtr20-model, --init-exchange NAME", "Protein model that initialises the GTR20 rates\n"
                                                    "(default: POISSON)"},
            {"--guess-multiplier NUM", "Multiplier of the guessed initial rates\n(default: 0.75)"},
            {"--reset-method const|random", "Reset of the rates (default: random)"},
            {"-nparam NUM", "Maximal passes of parameter optimisation\n(default: 100)"},
            {"--model STRING", "Same as -m"},
            {"--init-model FILE", "File with an initial model"},
            {"--loop-model NUM", "Passes of the model and tree optimisation loop\n(default: 10)"},
            {"--opt-rate-mat", "Optimise the rate matrix"},
            {"-mstore", "Store the transition matrices"},
            {"-optfromgiven", "Start the optimisation from the given parameters"},
        });
    help.blank();
}

// The suffixes listed with -m are parts of a model name, not options of their own; the dots stand
// for the model they are added to, as in GTR+F. The -f entry of the full table offers most of the
// same choices as a separate option, with a letter in place of the suffix.
void frequency_options(const HelpWriter &help, bool full) {
    help.heading("STATE FREQUENCY:");
    help.option("-m ...+F", "Frequencies counted in the alignment");
    help.option("-m ...+FO", "Frequencies optimised by maximum likelihood");
    help.option("-m ...+FQ", "Equal frequencies");
    // The letters are the usual nucleotide codes: R is A or G, Y is C or T. Frequencies A 0.3, G
    // 0.2, C 0.1 and T 0.4 fit, since 0.3 + 0.2 = 0.5 and 0.1 + 0.4 = 0.5. +FWS and +FMK below put
    // the same condition on the pairs A+T with C+G and A+C with G+T.
    help.option("-m ...+FRY", "DNA: A+G and C+T each hold half of the frequency");
    help.option("-m ...+FWS", "DNA: A+T and C+G each hold half of the frequency");
    help.option("-m ...+FMK", "DNA: A+C and G+T each hold half of the frequency");
    // Equal digits tie frequencies together. Under +F1221, A and T could both be 0.3 and C and G
    // both 0.2, as 2 x 0.3 + 2 x 0.2 = 1, which leaves only one value free to vary.
    help.option("-m ...+Fabcd", "DNA: ties of the A, C, G, T frequencies by four digits");
    help.more("(e.g. +F1221: A and T equal, C and G equal)");
    help.option("-m ...+FU", "Protein: the frequencies of the protein matrix");
    // The two codon choices differ in the number of free values: +F1x4 has one set of four
    // frequencies summing to 1, so 3 are free, while +F3x4 has such a set for each of the three
    // positions, so 3 x 3 = 9 are free.
    help.option("-m ...+F1x4", "Codon: one set of nucleotide frequencies for all three");
    help.more("codon positions");
    help.option("-m ...+F3x4", "Codon: nucleotide frequencies per codon position");
    if (full)
        help.options({
            {"-init_nucl_freq, --init_nucl_freq 0|1|2", "Initial nucleotide frequencies by mode 0, 1 or 2\n(default: 0)"},
            {"-f c|o|u|q|ry|ws|mk|abcd", "Frequencies counted (c), optimised (o), of the\n"
                                         "matrix (u), equal (q), as +FRY, +FWS, +FMK, or\n"
                                         "tied by four digits as +Fabcd"},
            {"--keep-zero-freq", "Keep zero state frequencies (default)"},
            {"--min-freq NUM", "Minimal state frequency (default: 0.0001)"},
            {"--inc-zero-freq", "Do not keep zero state frequencies"},
        });
    help.blank();
}

// Square brackets, as in +G[n], mean that the number may be left out, and the default of 4 then
// applies. +Hn has none because no default is given for the number of classes. The 4 is repeated
// in the --nrate entry of the full table and in the PoMo section, so a new default touches several
// texts.
void rate_option_help(const HelpWriter &help, bool full) {
    help.heading("RATE HETEROGENEITY AMONG SITES:");
    help.option("-m ...+I", "Proportion of invariable sites");
    help.option("-m ...+G[n]", "Discrete Gamma rates with n categories (default: 4)");
    // '+' and '*' differ in how rates meet mixture classes. With four classes, +G4 combines each
    // class with each category and gives 4 x 4 = 16 combinations, while *G4 fuses class and
    // category into pairs and gives 4. The *R and *H entries below are meant in the same way.
    help.option("-m ...*G[n]", "As +G, the categories fused with the mixture classes");
    help.option("-m ...+I+G[n]", "Invariable sites and discrete Gamma rates");
    help.option("-m ...+R[n]", "FreeRate model with n categories (default: 4)");
    help.option("-m ...*R[n]", "As +R, the categories fused with the mixture classes");
    help.option("-m ...+I+R[n]", "Invariable sites and FreeRate model");
    help.option("-m ...+Hn", "Heterotachy: n classes with their own branch lengths");
    help.option("-m ...*Hn", "As +H, the classes fused with the mixture classes");
    help.line("  --alpha-min NUM      Min Gamma shape parameter for site rates (default: 0.02)");
    help.option("--gamma-median", "Median instead of mean of each Gamma category");
    help.option("--rate", "Write the empirical Bayesian site rates to .rate");
    help.option("--mlrate", "Write the maximum-likelihood site rates to .mlrate");
    // Some defaults in this table are methods and not numbers, such as "estimated" for -a and -i:
    // leaving the option out means the value is fitted, and giving it fixes the value. The texts
    // should keep saying so, since a number there would be misread as a fixed starting value.
    if (full)
        help.options({
            {"-optalg STRING", "Optimiser of the FreeRate model: 1-BFGS, 2-BFGS or EM\n"
                               "(default: 2-BFGS,EM)"},
            {"-optalg_gammai Brent|BFGS|EM", "Optimiser of +I+G (default: EM)"},
            {"-rl", "Switch the site rates of the MH model off"},
            {"-nr NUM", "Mean rate of the site-specific rate (MH) model\n(default: 1)"},
            {"-lmd NUM", "Lambda of the rate model, in (0,1] (default: 1)"},
            {"--nrate NUM", "Number of rate categories (default: 4)"},
            {"-a NUM", "Fixed Gamma shape (default: estimated)"},
            {"-amin NUM", "Same as --alpha-min"},
            {"-gmean, --gamma-mean", "Mean of each Gamma category (default)"},
            {"-gmedian", "Same as --gamma-median"},
            {"-i NUM", "Fixed proportion of invariable sites\n(default: estimated)"},
            {"-jointopt", "Optimise model and rate parameters jointly"},
            {"-brent_ginvar", "Optimise model and rate parameters one after the\nother (default)"},
            {"-wsr", "Same as --rate"},
            {"-mr FILE", "Site rate file"},
            {"-cat_mean", "Category rates by their mean"},
            {"-cat_nolog", "Category rates without logarithm"},
            {"-cat_site", "Category rates not per site"},
            {"-fixai FILE", "File of fixed pairs of Gamma shape and invariable\nproportion"},
            {"--opt-gamma-inv", "Optimise +I+G by the joint routine (default)"},
            {"--no-opt-gamma-inv", "Optimise +I+G without the joint routine"},
            {"--opt-gammai-fast", "Faster joint optimisation of +I+G"},
            {"--opt-gammai-kb", "Joint optimisation of +I+G, branch lengths fixed"},
            {"--adaptive-eps", "Adapt the optimisation epsilon"},
            {"--rand-alpha", "Random starting Gamma shape"},
            {"-eai", "Switch the eai variant of the +I+G optimisation on"},
            {"-no_rescale_gamma_invar", "Do not rescale the Gamma rates under +I"},
        });
    help.blank();
}

// Takes no `full` flag because it has no further entries, so print_help_screen prints it alike in
// both forms. If it ever gains rarer options, it needs the parameter and the table under `if
// (full)` like its neighbours.
void pomo_options(const HelpWriter &help) {
    help.heading("POLYMORPHISM AWARE MODELS (PoMo):");
    help.option("-s FILE", "Allele counts file (.cf) as input");
    help.option("-m ...+P", "Polymorphism-aware model on top of the DNA model");
    help.option("-m ...+N<POPSIZE>", "Virtual population size (default: 9)");
    help.option("-m ...+WB", "Weighted binomial sampling of the counts (default)");
    help.option("-m ...+WH", "Weighted hypergeometric sampling of the allele counts");
    help.option("-m ...+S", "Sample the allele counts at random");
    help.option("-m ...+G[n]", "Discrete Gamma rates with n categories (default: 4)");
    help.blank();
}

void complex_options(const HelpWriter &help, bool full) {
    help.heading("COMPLEX MODELS:");
    // The escaped quotes are part of the printed text and count toward the width: 19 characters,
    // so two blanks follow. They are shown because shells such as bash expand an unquoted {m1,m2}
    // into separate words, and the model name would not arrive in one piece.
    help.option("-m \"MIX{m1,...,mK}\"", "Mixture of the substitution models m1 to mK");
    help.option("-m \"FMIX{f1,...fK}\"", "Mixture of the frequency vectors f1 to fK");
    help.option("--mix-opt", "Optimise the weights of the mixture classes");
    help.option("-m ...+ASC", "Ascertainment bias correction (no constant sites)");
    help.option("--tree-freq FILE", "Tree to estimate the site frequencies of a profile");
    help.more("mixture model on (posterior mean site frequencies)");
    // The site frequency file is read by -fs; --site-freq belongs to the simulator.
    help.option("-fs FILE", "File of site frequencies for the profile mixture model");
    help.option("--freq-max", "Site frequencies from the most likely class only");
    // The default of -lrt is another method, not a value: without the option, classes are added by
    // information criterion, and giving a p-value switches to the likelihood-ratio test. Entries
    // with braces in the name, such as -hmmster{gm}, show them as literal characters to be typed,
    // unlike the square brackets used elsewhere for optional parts.
    if (full)
        help.options({
            {"-optlen BFGS|EM", "Optimiser of mixture branch lengths (default: EM)"},
            {"-optalg_treeweight BFGS|EM", "Optimiser of the tree weights (default: EM)"},
            {"-optalg_qmix BFGS|EM", "Optimiser of the Q-mixture weights (default: BFGS)"},
            {"--link-exchange-rates, --link-exchange", "Link the exchange rates across the mixture classes"},
            {"-mwopt", "Same as --mix-opt"},
            {"-ft FILE", "Same as --tree-freq"},
            {"-start_subst, --start_subst MODEL", "Substitution model the mixture search starts from\n"
                                                  "(default: GTR+FO)"},
            {"-skip-opt-combin-subst, --skip-opt-combin-subst", "Do not test combined substitution models"},
            {"-qmax, --qmax NUM", "Maximal classes of a Q-mixture (default: 10)"},
            {"-mrate-twice, --mrate-twice 0|1", "Re-optimise the rate heterogeneity after each class\n"
                                                "(default: 0)"},
            {"-lrt, --lrt NUM", "Add mixture classes by likelihood-ratio test at\n"
                                "this p-value (default: by information criterion)"},
            {"-hmmster, -hmmster{sm}", "Tree mixture as hidden Markov model, one model"},
            {"-hmmster{gm}", "As -hmmster, the Gamma variant (gm)"},
            {"-hmmster{tm}", "As -hmmster, the tree variant (tm)"},
            {"-hmm_min_stran NUM", "Minimal same-category transition probability of\n"
                                   "the hidden Markov model, in [0,1) (default: 0)"},
            {"-hmm_no_avg_brlen", "Do not average the branch lengths of the hidden\nMarkov model"},
            {"-tmix_opt_method STRING", "Optimisation of tree mixtures: hmm, hmm2mast, mast,\n"
                                        "mast2hmm or hmast (default: mast)"},
            {"-wsf", "Write the site state frequencies"},
            {"-fmax", "Same as --freq-max"},
            {"-mixlen NUM", "Branch-length classes of heterotachy trees\n(default: 1)"},
        });
    help.blank();
}

void topology_test_options(const HelpWriter &help, bool full) {
    help.heading("TREE TOPOLOGY TEST:");
    help.option("--trees FILE", "File of trees to evaluate (their log-likelihoods)");
    // Sets the number of replicates and brings the basic tests. --test-weight and --test-au take
    // no number and say "Also" because they add tests to these, so they make sense to a reader
    // only after this entry.
    help.option("--test NUM", "Replicates (>=1000) of the RELL bootstrap for the KH,");
    help.more("SH and expected likelihood weight tests");
    help.option("--test-weight", "Also the weighted KH and SH tests");
    help.option("--test-au", "Also the approximately unbiased (AU) test");
    help.option("--sitelh", "Write the site log-likelihoods to .sitelh");
    if (full)
        help.options({
            {"-z FILE", "Same as --trees"},
            {"-zb NUM", "Same as --test"},
            {"--estimate-model", "Estimate the model again for every tree"},
            {"-zw", "Same as --test-weight"},
            {"-au", "Same as --test-au"},
            {"-wsl", "Same as --sitelh"},
        });
    help.blank();
}

void ancestral_options(const HelpWriter &help, bool full) {
    help.heading("ANCESTRAL STATE RECONSTRUCTION:");
    help.option("--ancestral", "Marginal ancestral states of the internal nodes to .state");
    // The value is a threshold on a probability: at 0.95, a state reconstructed with probability
    // 0.9 falls below it and does not count as good enough to be written.
    help.option("--asr-min NUM", "Minimal probability of an ancestral state to be written");
    if (full)
        help.options({
            {"-asr", "Same as --ancestral"},
            {"-asr-min NUM", "Same as --asr-min"},
            {"-asr-joint", "Joint ancestral states of the internal nodes"},
        });
    help.blank();
}

void symtest_options(const HelpWriter &help, bool full) {
    help.heading("TEST OF SYMMETRY:");
    help.option("--symtest", "Tests of symmetry, marginal and internal symmetry");
    help.option("--symtest-only", "Only the tests of symmetry, then stop");
    help.option("--symtest-remove-bad", "Remove the partitions that fail the test");
    help.option("--symtest-remove-good", "Remove the partitions that pass the test");
    // SYM, the choice that applies without the option, is named only in the description and not in
    // the argument pattern, which lists the two alternatives. With 22 characters the name stands
    // alone on its line.
    help.option("--symtest-type MAR|INT", "Test that decides (default: SYM)");
    help.line("  --symtest-pval NUMER    P-value cutoff (default: 0.05)");
    help.option("--symtest-keep-zero", "Keep pairs with zero counts in the test");
    if (full)
        help.options({
            {"--bisymtest", "Tests of symmetry after the analysis"},
            {"--symstat", "Write the test statistics"},
            {"--symtest-perm NUM", "Number of permutations (default: 1)"},
        });
    help.blank();
}

void concordance_options(const HelpWriter &help, bool full) {
    help.heading("CONCORDANCE FACTOR ANALYSIS:");
    // -t, -s and -p are listed again here for what they supply to this analysis. They also have
    // entries in other sections: -s, for one, appears under the general options, PoMo, Tavrin and
    // the simulator. A change to how one of them is written has to be carried through all of these
    // places.
    help.option("-t FILE", "Reference tree for the concordance factors");
    help.option("--gcf FILE", "Gene trees for the gene concordance factors");
    help.option("--df-tree", "Write the discordant trees of each branch");
    help.option("--scf NUM", "Quartets per branch for the site concordance factors");
    help.option("--scfl NUM", "As --scf, by likelihood");
    help.option("-s FILE", "Alignment of the site concordance factors");
    help.option("-p FILE|DIR", "Partition file or directory of the site concordance");
    help.more("factors");
    help.option("--cf-verbose", "Write the concordance factors of every partition");
    help.option("--cf-quartet", "Write the site concordance factors of every quartet");
    // --bscf and --scf-part are further spellings of options above, while --ascf and --scflg are
    // variants that compute something different and so are described from their nearest relative
    // with "As".
    if (full)
        help.options({
            {"--ascf NUM", "As --scf, by ancestral states"},
            {"--bscf NUM", "Same as --scfl"},
            {"--scflg NUM", "As --scfl, partition by partition"},
            {"--scf-part", "Same as --cf-verbose"},
            {"--qic", "Quartet internode certainty"},
        });
    help.blank();
}

void tavrin_options(const HelpWriter &help, bool full) {
    help.heading("ANALYSIS WITH TAVRIN ALGORITHM:");
    help.option("--tavrin", "Stand analysis of the species tree by Tavrin");
    help.option("-pr_ab_matrix FILE", "Presence-absence matrix of taxa in partitions");
    help.option("-s FILE", "Alignment (the partitions give the presence-absence)");
    help.option("-p FILE", "Partition file (the presence-absence of taxa)");
    // The three stopping rules are separate, and each is switched off by 0, so 0 does not mean
    // stopping at once. The defaults are 1,000,000 trees, 10,000,000 intermediate trees and 168
    // hours, which is seven days. -tv_non_stop stands for all three switched off, so the run may
    // go on until the whole stand is generated.
    help.option("-tv_stop_t NUM", "Stop after NUM trees of the stand (0: rule off)");
    help.more("(default: 1000000)");
    help.option("-tv_stop_i NUM", "Stop after NUM intermediate trees (0: rule off)");
    help.more("(default: 10000000)");
    help.option("-tv_stop_h NUM", "Stop after NUM hours (0: rule off) (default: 168)");
    help.option("-tv_non_stop", "No stopping rule: generate the whole stand");
    help.option("-tv_query FILE", "Trees to check for membership of the stand");
    help.option("-tv_print", "Write the trees of the stand");
    help.option("-tv_print_lim NUM", "Write at most NUM trees of the stand");
    help.option("-tv_print_induced", "Write the induced partition trees");
    help.option("-tv_print_m", "Write the presence-absence matrix");
    help.option("-tv_rm_leaves NUM", "Remove NUM leaves and insert them again as the start");
    if (full)
        help.options({
            {"-tv_print_m_o", "Write the overlap of the partitions"},
            {"-m_only", "Write only the presence-absence matrix"},
        });
    help.blank();
}

void pathogen_options(const HelpWriter &help, bool full) {
    help.heading("GENOMIC EPIDEMIOLOGICAL ANALYSIS:");
    help.option("--pathogen", "Fast placement path for many closely related genomes,");
    help.more("when the data suit it");
    // Differs from --pathogen only in who decides: the plain form leaves it to the data whether
    // the fast path is taken, this one takes it in any case. The two descriptions depend on each
    // other and should be edited together.
    help.option("--pathogen-force", "As --pathogen, whatever the data look like");
    help.option("--alrt NUM", "SH-like approximate likelihood ratio test of branches");
    help.option("--sprta", "SPRTA support of the branches");
    help.option("--sprta-zero-branch", "SPRTA support also for branches of zero length");
    help.option("--sprta-other-places", "Write the other placements of each SPRTA branch");
    // Shows only the numeric form, while the general section also offers AUTO for the same option.
    help.option("-T NUM", "Number of threads");
    if (full)
        help.options({
            {"-pathogen", "Same as --pathogen"},
            {"-pathogen-force", "Same as --pathogen-force"},
            {"-sprta", "Same as --sprta"},
            {"-sprta-zero-branch", "Same as --sprta-zero-branch"},
            {"-sprta-other-places", "Same as --sprta-other-places"},
            {"-aln-format, --aln-format STRING", "Alignment format: FERROW, PHYLIP, FASTA or AUTO\n"
                                                 "(default: AUTO)"},
            {"--tree-search, -tree-search STRING", "Tree search: FAST, NORMAL or EXHAUSTIVE\n"
                                                   "(default: NORMAL)"},
            {"--shallow-tree-search, -shallow-search", "Shallow tree search"},
            {"--replace-input-tree, -rep-tree", "Replace the input tree"},
            {"--output-multifurcating-tree, -out-mul-tree", "Write multifurcating trees (default: binary)"},
            {"--make-consistent, -consistent", "Make the input and output trees consistent"},
        });
    help.blank();
}

void dating_options(const HelpWriter &help, bool full) {
    help.heading("TIME TREE RECONSTRUCTION:");
    // --date has two entries because its argument is either a file or the fixed word TAXNAME. In
    // the second case the date is what follows the last '|': for a taxon called a|b|c it is read
    // from c and not from b|c.
    help.option("--date FILE", "File of dates of tips or ancestral nodes");
    help.option("--date TAXNAME", "Take the dates from the taxon names: the text after");
    help.more("the last '|' of a name");
    // The brackets enclose month and day together, so the pattern allows a bare year or a complete
    // date but not a year with a month alone. --date-root uses the same pattern.
    help.option("--date-tip STRING", "Date of all tips: YYYY[-MM-DD]");
    help.option("--date-root STRING", "Date of the root: YYYY[-MM-DD]");
    help.option("--date-ci NUM", "Replicates for the confidence intervals of the dates");
    // No fixed value: without --clock-sd the dating method uses its own.
    help.line("  --clock-sd NUM       Std-dev for lognormal relaxed clock (default: method's)");
    help.option("--date-no-outgroup", "Leave the outgroup out of the dated tree");
    help.option("--date-outlier NUM", "Z-score above which nodes count as outliers");
    // The printed quotes tell the user to pass several options as one argument; without them the
    // shell would split the text at its blanks.
    help.option("--date-options \"..\"", "Further options of the dating method");
    help.option("--dating STRING", "Dating method: LSD or mcmctree (default: LSD)");
    // The three numbers of --mcmc-iter work together. After the burn-in one sample is kept every f
    // iterations until there are n, so the defaults come to 20000 + 100 x 20000 = 2,020,000
    // iterations. Raising f or n by a factor therefore lengthens the run almost by that factor.
    if (full)
        help.options({
            {"--date-outgroup", "Keep the outgroup in the dated tree (default)"},
            {"--date-debug", "Debugging output of the dating"},
            {"--mcmc-clock EQUAL|IND|CORR", "Clock of mcmctree: equal rates, independent or\n"
                                            "correlated rates (default: CORR)"},
            {"--mcmc-bds b,d,s", "Birth rate, death rate and sampling fraction of\n"
                                 "mcmctree (default: 1,1,0.5)"},
            {"--mcmc-iter b,f,n", "Burn-in, sample frequency and number of samples of\n"
                                  "mcmctree (default: 20000, 100, 20000)"},
        });
    help.blank();
}

// Has no `full` flag: print_help_screen calls it only for the full help, so the section as a whole
// is left out of the short one. The same holds for the three sections that follow it.
void consensus_options(const HelpWriter &help) {
    help.heading("CONSENSUS RECONSTRUCTION:");
    help.option("-t FILE", "File of the input trees of --con-tree and --con-net");
    // The support is given as a fraction in [0,1], not as a percentage, and 0 sets no lower bound.
    // The default and the majority-rule value share one parenthesis that runs on into the next
    // call, so both lines have to be edited as one text.
    help.option("--sup-min NUM", "Minimal split support in [0,1] (default: 0, majority");
    help.more("rule consensus at 0.5)");
    help.option("--burnin NUM", "Number of leading trees to ignore (default: 0)");
    help.option("--con-tree", "Consensus tree to .contree");
    help.option("--con-net", "Consensus network to .nex");
    help.option("--support FILE", "Target tree that receives the split supports of -t");
    help.option("--suptag STRING", "Node name (or ALL) whose support values are kept");
    // Printed without a test, as this code is reached only when the full help is asked for. The
    // entries are still kept apart from the ones above, so the everyday options come first here
    // too.
    help.options({
        {"-sup FILE", "Same as --support"},
        {"-suptag STRING", "Same as --suptag"},
        {"--rootstrap FILE", "Rootstrap supports from the trees of FILE"},
        {"-treew FILE", "File of tree weights"},
        {"-con", "Same as --con-tree"},
        {"-net", "Same as --con-net"},
        {"-cluster FILE", "Cluster the trees by the taxon order of FILE"},
        {"-mult", "The input holds several trees"},
        {"-bi NUM", "Same as --burnin"},
        {"-tm NUM", "Maximal number of trees read (default: 1000000)"},
        {"-minsup NUM", "Same as --sup-min"},
        {"-minsupnew t1/.../tk", "Several split support thresholds"},
        {"-tw NUM", "Minimal split weight (default: -1000)"},
        {"-swc", "Split weights summarised by count (default: sum)"},
        {"-swa", "Split weights summarised by average"},
        {"-swp", "Split weights summarised by product"},
        {"-wsplits", "Write the splits file"},
        {"--no-splits.nex", "Do not write the .splits.nex file"},
    });
    help.blank();
}

void rf_options(const HelpWriter &help) {
    help.heading("TREE DISTANCE BY ROBINSON-FOULDS (RF) METRIC:");
    help.option("--tree-dist-all", "RF distances between all trees of -t to .rfdist");
    help.option("--tree-dist FILE", "RF distances between the trees of -t and of FILE");
    help.option("--tree-dist2 FILE", "As --tree-dist, also for trees on different taxa");
    // The options differ mainly in how many pairs they compare. For 50 trees, --tree-dist-all
    // covers 50 x 49 / 2 = 1225 different pairs and -rf_adj only the 49 neighbouring ones.
    // --tree-dist against a file of 20 trees gives 50 x 20 = 1000 distances, whereas --tree-dist1
    // pairs trees by their position in the two inputs.
    help.options({
        {"-comp FILE", "Compare the trees of -t with those of FILE"},
        {"-rf_all", "Same as --tree-dist-all"},
        {"-rf_adj", "RF distances between adjacent trees of -t"},
        {"-rf FILE", "Same as --tree-dist"},
        {"-rf1, --tree-dist1 FILE", "As --tree-dist, only trees at the same position"},
        {"-rf2 FILE", "Same as --tree-dist2"},
        {"--normalize-dist", "Normalised tree distances"},
    });
    help.blank();
}

void random_tree_options(const HelpWriter &help) {
    help.heading("GENERATING RANDOM TREES:");
    help.option("-r NUM", "Random Yule-Harding tree with NUM taxa");
    help.option("--rand UNI|CAT|BAL", "Uniform, caterpillar or balanced random tree");
    help.option("--rlen NUM NUM NUM", "Min, mean and max random branch length");
    // These defaults are also written in the -rlen entry of print_kelvar_help and must match it.
    // The three numbers are separate arguments in the order minimum, mean, maximum, not a
    // comma-separated list.
    help.more("(default: 0.001 0.1 0.999)");
    // -rbd shows its rates in braces before the number of taxa and names the rates used when they
    // are left out, 0.8 for birth and 0.2 for death. Most other entries repeat the idea of -r for
    // another tree shape or set a detail of the trees generated.
    help.options({
        {"-rs FILE", "Random tree on the taxa of an alignment"},
        {"-rstar NUM", "Star tree with NUM taxa"},
        {"-ru NUM", "Uniform random tree with NUM taxa"},
        {"-rbd {b,d} NUM", "Birth-death tree with birth rate b, death rate d and\n"
                           "NUM taxa (default rates: 0.8 and 0.2)"},
        {"-rcat NUM", "Caterpillar tree with NUM taxa"},
        {"-rbal NUM", "Balanced tree with NUM taxa"},
        {"-rcsg NUM", "Random circular split network with NUM taxa"},
        {"-rpam NUM", "Number of splits of a random split network"},
        {"-rlen NUM NUM NUM", "Same as --rlen"},
        {"-rzero NUM", "Number of branches of zero length (default: 0)"},
        {"-rset NUM FILE", "Random tree set with NUM overlapping taxa to FILE"},
        {"-rep NUM", "Number of repetitions (default: 1)"},
    });
    help.blank();
}

// Collects what fits no other section and is printed only in the full help, so its large table
// needs no test. Two entries show the limits of the layout: "-k NUM|MIN:MAX[:STEP]" has exactly 21
// characters and therefore stands alone, and the description of -lsvar holds two '\n' and so fills
// three lines.
void miscellaneous_options(const HelpWriter &help) {
    help.heading("MISCELLANEOUS:");
    help.option("--keep-ident", "Keep identical sequences (default: remove them)");
    help.option("-blfix", "Keep the branch lengths of the input tree");
    help.option("-blscale", "Scale all branch lengths of the input tree by one factor");
    help.line("  -blmin               Min branch length for optimization (default 0: automatic)");
    help.line("  -blmax               Max branch length for optimization (default 10)");
    // The names are built from parts: wsl is the site log-likelihood and wsp the site posterior
    // probability, followed by r for rate category, m for mixture class, or both. With 3 classes
    // and 4 categories, the combined forms deal with 3 x 4 = 12 values per site, so their files
    // are the largest of the group.
    help.option("-wslr", "Site log-likelihoods per rate category");
    help.option("-wslm", "Site log-likelihoods per mixture class");
    help.option("-wslmr", "Site log-likelihoods per mixture class and rate category");
    help.option("-wspr", "Site posterior probabilities per rate category");
    help.option("-wspm", "Site posterior probabilities per mixture class");
    help.option("-wspmr", "Site posterior probabilities per class and category");
    help.option("--partlh", "Partition log-likelihoods to .partlh");
    help.option("--no-outfiles", "No log, tree or report file");
    help.option("--eigenlib", "Eigen library for the matrix exponential (the default)");
    help.option("-alninfo", "Write the alignment statistics to .alninfo");
    // Phylogenetic diversity, distances, outputs and the rarer switches.
    help.options({
        {"-k NUM|MIN:MAX[:STEP]", "Size of the optimal phylogenetic diversity (PD)\nset(s)"},
        {"-pp NUM|MIN:MAX[:STEP]", "PD proportion of the optimal set(s), in [0,1]"},
        {"-mk NUM", "Minimal size of the PD sets (default: 0)"},
        {"-bud NUM|MIN:MAX[:STEP]", "Budget of the PD sets, with the taxon costs of -u"},
        {"-mb NUM", "Minimal budget of the PD sets"},
        {"-root, -rooted", "The tree is rooted"},
        {"-all", "All optimal PD sets, not only one"},
        {"--greedy", "Greedy algorithm for the PD sets"},
        {"-pr, --pruning", "Pruning algorithm for the PD sets"},
        {"-e FILE", "Branch scales and taxon weights"},
        {"-if FILE", "Taxa that every PD set includes"},
        {"-ia FILE", "Boundaries of the areas"},
        {"-u FILE", "Taxon costs for the budget"},
        {"-dd NUM", "PD distribution of random sets of NUM taxa"},
        {"-ts FILE", "Taxon sets (areas) to compute the PD of"},
        {"-bound FILE", "Boundary file"},
        {"-blm NUM", "Boundary modifier (default: 1)"},
        {"-dist, -d FILE", "Distance matrix file"},
        {"-djc", "No JC distances"},
        {"-mlnj-only, --mlnj-only", "Only the maximum-likelihood distances and NJ tree"},
        {"-dobs", "Observed distances"},
        {"-keep-ident", "Same as --keep-ident"},
        {"-lim NUM", "Maximal number of optimal sets per size\n(default: 100)"},
        {"-noout", "No output file of the PD sets (default)"},
        {"-1out", "One output file per PD set"},
        {"-oldout", "PD sets in the earlier output format"},
        {"-nexout", "PD sets in NEXUS format"},
        {"-exhaust", "Exhaustive search for the PD sets"},
        {"-pdgain", "Compute the PD gain"},
        {"-stats", "Statistics of the branches"},
        {"-mprob FILE", "Reference alignment of -mprob"},
        {"-min", "Minimal instead of maximal PD sets"},
        {"-excl", "Exclusive PD"},
        {"-endem", "Endemic PD"},
        {"-compl AREA", "Complementary PD of the area"},
        {"-taxa", "Print the taxa"},
        {"-area", "Print the areas"},
        {"-scale NUM", "Scaling factor (default: none)"},
        {"-scaleg NUM", "Gene scale factor (default: none)"},
        {"-scalebranch NUM", "Scale the branch lengths by NUM"},
        {"-scalenode NUM", "Scale the node values by NUM"},
        {"-prec NUM", "Number of digits in the outputs"},
        {"-lp", "Integer programme (GLPK, or gurobi_cl when installed)"},
        {"-lpbin", "Integer programme with 0/1 variables from the start"},
        {"-qp", "Quadratic boundary terms (needs gurobi_cl)"},
        {"-iwc", "Test of the input (mode 3)"},
        {"-keep_empty_seq", "Keep empty sequences"},
        {"-ao, --out-alignment, --out-aln FILE", "Write the alignment to FILE"},
        {"-as FILE", "Site list of the written alignment"},
        {"-an NAME", "Reference sequence name"},
        {"--out-csv", "Tables as comma-separated values"},
        {"--out-tsv", "Tables as tab-separated values"},
        {"--figtree", "Extended Newick with annotations"},
        {"-am FILE", "Gap-masked alignment"},
        {"-ac FILE", "Alignment to concatenate"},
        {"-nogap", "Remove the gappy sites from the written alignment"},
        {"-noconst", "Remove the constant sites from the written alignment"},
        {"-spr", "Quadratic programming for the PD sets"},
        {"-krep NUM", "k of the representative sets (default: 4)"},
        {"-pdel NUM", "Probability of deleting a leaf, in [0,1]"},
        {"-brent", "Brent instead of Newton branch-length optimisation"},
        {"-fixbr", "Same as -blfix"},
        {"-gurobi", "Use gurobi_cl when installed (the default)"},
        {"-gthreads NUM", "Threads of gurobi_cl"},
        {"-wbl", "Write the branch lengths"},
        {"--write-branches", "Write the branch file"},
        {"-wpl", "Same as --partlh"},
        {"-wmp", "Write the marginal probabilities"},
        {"-wslg", "Same as -wslr"},
        {"-wslrm", "Same as -wslmr"},
        {"-wsprm", "Same as -wspmr"},
        {"-wsptrees", "Write the posterior of every tree and site"},
        {"-wtl", "Write the tree log-likelihoods"},
        {"-ns NUM", "Simulations of the WH test (default: 1000)"},
        {"-vesk", "Multi-state parsimony run"},
        {"-pval FILE", "File of gene p-values"},
        {"-plog", "The p-values of -pval are logarithms"},
        {"-dmp NUM", "NCBI taxon id to extract"},
        {"-dmplevel, -dmprank RANK", "Taxonomic rank"},
        {"-dmpignore RANKS", "Taxonomic ranks to ignore"},
        {"-dmpname FILE", "NCBI names dump"},
        {"-eco FILE", "Food web file"},
        {"-k% NUM", "Food-web set size as percentage of the taxa"},
        {"-diet MIN:MAX[:STEP]", "Diet percentage(s) of the food-web analysis"},
        {"-up", "Upper bound of the food-web analysis"},
        {"-upNNI", "Upper bound of the food-web analysis, with NNI"},
        {"-upFrac NUM", "Upper-bound fraction of the food-web analysis"},
        {"-ecoR NUM", "Run number of the food-web analysis"},
        {"--robust-phy NUM", "Robust likelihood: keep this proportion of the best\nsites"},
        {"--robust-median", "Median likelihood of the sites"},
        {"-lsbran", "Least-squares branch lengths"},
        {"-tresk", "Analytic approximation of branch lengths"},
        {"-parsbran", "Parsimony branch lengths"},
        {"-bayesbran", "Bayesian branch lengths"},
        {"-bl-eval NUM", "Branch-length optimisation traversals (default: 1)"},
        {"-smooth NUM", "Smoothing passes over the tree (default: 1)"},
        {"-lsvar o|ft|fm|st|p", "Least-squares variance: ordinary, first Taylor,\n"
                                "Fitch-Margoliash, second Taylor or Pauplin\n(default: o)"},
        {"-ct", "Count the tree topologies"},
        {"-wsi", "Sequence identity along the tree"},
        {"--no-seq-comp", "No compositional test of the sequences"},
        {"--no-log", "No log file"},
        {"--no-treefile", "No tree file"},
        {"--no-morvane", "No report file"},
        {"--scaling-squaring", "Scaling and squaring for the matrix exponential"},
        {"--eigen", "Eigen decomposition for the matrix exponential"},
        {"--lie-markov", "Lie-Markov technique for the matrix exponential"},
        {"--no-uniqueseq", "No file of the unique sequences"},
    });
    help.blank();
}

} // namespace

// Prints the simulator's help to any stream and returns normally, which lets it serve two callers:
// usage_kelvar, for the short form on the console, and print_help_screen, which embeds it with its
// own stream and form. It makes its own writer because its column is wider; since writers hold no
// text back, the change of writer does not disturb the order of the output.
void print_kelvar_help(std::ostream &out, bool full_command) {
    const HelpWriter k(out, KELVAR_OPTION_COLUMN);
    // Unlike the other sections this one also starts with an empty line, which sets it off when it
    // is printed alone. Inside the main help it follows the empty line that closes the concordance
    // section, so two empty lines appear there.
    k.blank();
    k.heading("KELVAR: ALIGNMENT SIMULATOR");
    k.line("Usage: morvane --kelvar <OUTPUT_PREFIX> [-m MODEL] [-t TREE] ...");
    k.option("--kelvar OUTPUT_PREFIX", "Simulate alignments; prefix of their files");
    k.option("-t TREE_FILEPATH", "Tree (Newick) to simulate along");
    // This is the length at the root only. Once --indel gives rates above 0, insertions and
    // deletions along the tree can make the other sequences longer or shorter than this.
    k.option("--length LENGTH", "Length of the root sequence (default: 1000)");
    k.option("--num-alignments NUM", "Number of alignments to simulate (default: 1)");
    // The braces are typed as shown, for example MORPH{4}, and the number of states must lie
    // between 1 and 32. The default differs from the main help, where the type is detected: a
    // simulation may have no alignment to detect it from.
    k.option("--seqtype STRING", "BIN, DNA, AA, CODON or MORPH{NUM_STATES}");
    k.more("(default: DNA). For morphological data, 0<NUM_STATES<=32");
    // The model option is spelt -m or --model (there is no --m).
    k.option("-m MODEL", "Model of evolution (default: HKY)");
    k.option("--mdef MODEL_FILE", "NEXUS file of model definitions");
    k.option("--fundi TAXA,PROPORTION", "Functional divergence model: the taxa and the");
    k.more("proportion of affected sites");
    // Both rates are measured against substitutions. With "--indel 0.1,0.05", about 10 insertions
    // and 5 deletions are expected for every 100 substitutions. The default 0,0 means that no gaps
    // arise.
    k.option("--indel INS_RATE,DEL_RATE", "Insertion and deletion rates relative to the");
    k.more("substitution rate (default: 0,0)");
    // A comma separates the insertion from the deletion distribution, so the parameters inside the
    // braces are separated by a slash: in POW{1.7/100}, a is 1.7 and max is 100. The name has 28
    // characters and stands alone even with the wider column.
    k.option("--indel-size INS_DIS,DEL_DIS", "Size distributions of insertions and deletions:");
    k.more("GEO{mean}, NB{mean[/variance]}, POW{a[/max]},");
    k.more("LAV{a/max} or a user distribution");
    k.more("(default: POW{1.7/100})");
    k.option("--sub-level-mixture", "Choose the mixture class per substitution");
    k.more("instead of per site");
    k.option("--no-unaligned", "Do not write the sequences without gaps");
    k.option("--root-seq FILE,SEQ_NAME", "Root sequence taken from an alignment");
    k.option("-s FILE", "Alignment to estimate the model and tree from");
    k.option("--no-copy-gaps", "Do not copy the gaps of the input alignment");
    k.option("--site-freq OPTION", "Site frequencies of mixture models:");
    k.more("MEAN (default), or SAMPLING, or MODEL");
    k.option("--site-rate OPTION", "Site rates of rate heterogeneity:");
    k.more("MEAN (default), or SAMPLING, or MODEL");
    // Second form of -t, for a generated tree instead of a file. An example is RANDOM{yh,50} for
    // 50 taxa; bd carries its two rates in inner braces, as in RANDOM{bd{0.1,0.05},50}. The name
    // has 25 characters, the most that column 26 lets share a line.
    k.option("-t RANDOM{MODEL,NUM_TAXA}", "Random tree; MODEL yh, u, cat, bal or");
    k.more("bd{birth_rate,death_rate}");
    k.option("-rlen MIN MEAN MAX", "Min, mean and max random branch length");
    k.more("(default: 0.001 0.1 0.999)");
    k.option("-p FILE", "Partition file, edge-linked proportional");
    k.option("-q FILE", "Partition file, edge-linked equal");
    k.option("-Q FILE", "Partition file, edge-unlinked");
    k.option("--distribution FILE", "File of user-defined distributions");
    k.option("--branch-distribution DIS", "Distribution to draw the branch lengths from");
    k.option("--branch-scale SCALE", "Factor on every branch length (default: 1)");
    k.option("--single-output", "Write all alignments into one file");
    k.option("--write-all", "Also write the sequences of the internal nodes");
    k.option("--seed NUM", "Random seed number (default: CPU clock)");
    k.option("-gz", "Compress the output alignments with gzip");
    k.option("-af phy|fasta", "Set the output format (default: phylip)");
    // These descriptions break earlier than those of the main help because they start five
    // characters further right. The two "Same as" entries refer to -af and --root-seq above.
    if (full_command)
        k.options({
            {"--fundi-init-rho NUM", "Initial FunDi proportion, in (0,1)\n(default: 0.5)"},
            {"--fundi-init-branch NUM", "Initial FunDi branch length, in (0,10)\n(default: 0)"},
            {"--skip-checking-memory", "Skip the memory check"},
            {"--only-unroot-tree", "Only unroot the tree"},
            {"--simulation-thresh NUM", "Threshold between the two simulation\nstrategies (default: 0.001)"},
            {"--out-format phy|fasta", "Same as -af"},
            {"--length-ratio NUM", "Ratio of the mean indel length to the\nsequence length limit (default: 2)"},
            {"-fundi-epsilon, --fundi-epsilon NUM", "Epsilon of the FunDi optimisation\n(default: 0.000001)"},
            {"--index-from-one", "Number the sites from one"},
            {"--rebuild-indel-history NUM", "Proportion of the indel history rebuilt\n(default: 1/3)"},
            {"--keep-seq-order", "Keep the order of the input sequences"},
            {"--mem-limit NUM", "Memory limit factor, in (0,1]"},
            {"--delete-output", "Delete earlier outputs"},
            {"--openmp-alg IM|EM", "Algorithm of the threads (default: IM)"},
            {"--no-merge", "Do not merge the outputs of the threads"},
            {"--indel-rate-variation", "Indel rates vary across sites"},
            {"--ref-seq, -ref FILE,SEQ_NAME", "Same as --root-seq"},
            {"--mutation, -mut FILE", "File of predefined mutations"},
        });
    k.line("The simulator's user manual is its section of the Morvane manual.");
    k.blank();
}

// Always the short form, and it returns to its caller. usage_morvane, quickStartGuide and usage
// leave by an exception instead, so code placed after a call to this function does run, and ending
// the program is up to the caller.
void usage_kelvar() { print_kelvar_help(std::cout, false); }

// Writes the whole help to the given stream and returns, which keeps it usable for streams other
// than the console; ending the run is left to usage_morvane. The sections share one writer and
// leave no state behind, so their order can be changed freely as far as the output goes. Texts
// that refer to another section, such as the model default "chosen by Ostrel", are the only links
// between them.
void print_help_screen(std::ostream &out, bool full_command) {
    const HelpWriter help(out, OPTION_COLUMN);
    // Gets the same stream as the sections, so the banner stays in front of the help wherever that
    // is sent.
    printCopyright(out);
    // The second std::endl gives the empty line before the first heading, which the sections rely
    // on the text before them to supply.
    out << "Usage: morvane [-s ALIGNMENT] [-p PARTITION] [-m MODEL] [-t TREE] ..." << std::endl << std::endl;
    general_options(help, full_command);
    checkpoint_options(help, full_command);
    partition_options(help, full_command);
    lmap_options(help, full_command);
    search_options(help, full_command);
    ufboot_options(help, full_command);
    bootstrap_options(help, full_command);
    branch_test_options(help, full_command);
    ostrel_options(help, full_command);
    segmerle_options(help, full_command);
    substitution_options(help, full_command);
    frequency_options(help, full_command);
    rate_option_help(help, full_command);
    pomo_options(help);
    complex_options(help, full_command);
    topology_test_options(help, full_command);
    ancestral_options(help, full_command);
    symtest_options(help, full_command);
    concordance_options(help, full_command);
    // Passes the stream and not `help`, since this section needs the wider column and makes a
    // writer for it.
    print_kelvar_help(out, full_command);
    tavrin_options(help, full_command);
    pathogen_options(help, full_command);
    dating_options(help, full_command);
    // These four sections have no short form, so the test stands here and not inside them. A new
    // section belongs in this block only if none of its options should appear in the short help.
    if (full_command) {
        consensus_options(help);
        rf_options(help);
        random_tree_options(help);
        miscellaneous_options(help);
    }
}

// Console version of print_help_screen that also ends the run. It does not return normally, so
// anything the caller has to do must come before the call.
void usage_morvane(char *argv[], bool full_command) {
    print_help_screen(std::cout, full_command);
    // Leaving by an exception instead of std::exit lets the destructors of the callers' local
    // objects run on the way to the handler. The help is already flushed at this point, as its
    // lines end with std::endl.
    throw MorvaneError::finished();
}

// Prints a short list of worked commands and then leaves by the same exception as usage_morvane,
// so it does not return to its caller either.
void quickStartGuide() {
    printCopyright(std::cout);
    // A single chain of literals, laid out by hand without HelpWriter: text that continues an item
    // starts after three blanks, under the first word behind the number, and commands start after
    // five. The option names used in the examples are plain text, so a renamed option has to be
    // corrected here too.
    std::cout
        << "Command-line examples (replace 'morvane3 ...' by actual path to executable):" << std::endl
        << std::endl
        << "1. Infer a maximum-likelihood tree, the model chosen automatically:" << std::endl
        << "     morvane3 -s example.phy" << std::endl
        << std::endl
        << "2. Choose the best-fit model only, without tree inference:" << std::endl
        << "     morvane3 -s example.phy -m OX" << std::endl
        << "   (use '-m TEST' for the standard model selection)" << std::endl
        << std::endl
        << "3. Model selection, tree search, ultrafast bootstrap and SH-aLRT test of the" << std::endl
        << "   branches:" << std::endl
        << "     morvane3 -s example.phy --alrt 1000 -B 1000" << std::endl
        << std::endl
        << "4. Edge-linked proportional partition model, models chosen per partition:" << std::endl
        << "     morvane3 -s example.phy -p example.nex" << std::endl
        << "   (replace '-p' by '-Q' for edge-unlinked model)" << std::endl
        << std::endl
        << "5. Find the best partition scheme by merging partitions:" << std::endl
        << "     morvane3 -s example.phy -p example.nex -m OX+MERGE" << std::endl
        << "   (use '-m TESTMERGEONLY' to merge with the standard model selection)" << std::endl
        << std::endl
        << "6. Find the best partition scheme, then infer the tree with ultrafast" << std::endl
        << "   bootstrap:" << std::endl
        << "     morvane3 -s example.phy -p example.nex -m OXP+MERGE -B 1000" << std::endl
        << std::endl
        << "7. Use 4 CPU cores to speed up computation: add '-T 4' option" << std::endl
        << std::endl
        << "8. Polymorphism-aware model on allele counts:" << std::endl
        << "     morvane3 -s counts_file.cf -m HKY+P+G" << std::endl
        << std::endl
        << "To show all available options: run 'morvane3 -h'" << std::endl
        << std::endl
        << "Tutorial and manual: see README.md of the Morvane distribution." << std::endl;
    // Thrown only after the last std::endl has flushed the guide. Statements added below it would
    // not be reached.
    throw MorvaneError::finished();
}

// Separate help for the phylogenetic diversity functions, in one form only. It writes to std::cout
// itself and ends by throwing. argv must hold at least the program name, because argv[0] is
// printed as a C string and must not be null.
void usage(char *argv[]) {
    const HelpWriter help(std::cout, OPTION_COLUMN);
    printCopyright(std::cout);
    // Uses the name the program was started with, while the other help texts have a fixed name.
    // Both files are positional; the brackets mark the output file as optional.
    std::cout << "Usage: " << argv[0] << " [OPTIONS] <file_name> [<output_file>]" << std::endl;
    help.heading("GENERAL OPTIONS:");
    help.option("-h", "Print this help");
    help.option("-V", "Print the version and end");
    help.option("-pre <prefix>", "Prefix of the output files");
    help.option("-seed <number>", "Random seed");
    help.option("-v", "Print more messages");
    help.blank();
    help.heading("OPTIONS FOR PHYLOGENETIC DIVERSITY (PD):");
    help.option("<file_name>", "Tree (Newick) or split network (NEXUS) file");
    // -k, -pp and -bud are three ways to say how large a set may be: by number of taxa, by the
    // share of the total diversity it should reach, or by cost. The last one needs the costs read
    // by -u, so those two entries belong together.
    help.option("-k <num|min:max>", "Size of the optimal PD set(s)");
    help.option("-pp <prop|min:max>", "PD proportion of the optimal set(s), in [0,1]");
    help.option("-bud <budget>", "Budget of the set, with the taxon costs of -u");
    help.option("-u <file>", "Taxon costs for the budget");
    // The description differs on purpose from the -o entry of the general options: there the taxon
    // is an outgroup for rooting the written trees, here it is also a member of every set. The two
    // texts should not be merged.
    help.option("-o <taxon>", "Taxon that must be in every set (root of the tree)");
    help.option("-root", "Tree is rooted");
    help.option("-all", "All optimal PD sets, not only one");
    help.option("-min", "Minimal instead of maximal PD sets");
    help.option("--greedy", "Greedy algorithm");
    help.option("-pr, --pruning", "Pruning algorithm");
    help.option("-e <file>", "Weights of the taxa to scale the branches with");
    help.option("-if <file>", "Taxa that must be in every set");
    help.option("-ts <file>", "Taxon sets (areas) to compute PD of");
    help.option("-dd <sample_size>", "PD distribution of random sets of this size");
    help.option("-lp, -lpbin", "Integer programme (GLPK, or gurobi_cl when installed)");
    help.option("-exhaust", "Exhaustive search");
    help.blank();
    // The only way out of the function, reached after both blocks have been printed and flushed.
    throw MorvaneError::finished();
}
