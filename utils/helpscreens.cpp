// Text of the help screens. Option lines use a fixed layout: two blanks, the option with its
// argument pattern padded to the option column, then the description; an option too wide for
// the column stands alone and its description follows on the next line at the description
// column, like every continuation line.
#include "utils/helpscreens.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "utils/banner.h"

namespace {

class HelpWriter {
public:
    // column: width of the option column (the description starts at column + 2).
    HelpWriter(std::ostream &out, int column) : out(out), column(column) {}

    void heading(const char *text) const { out << text << std::endl; }
    void line(const char *text) const { out << text << std::endl; }
    void blank() const { out << std::endl; }

    void option(const std::string &name, const char *description) const {
        std::string text = "  " + name;
        if (static_cast<int>(name.size()) < column) {
            text.append(column - name.size(), ' ');
        } else {
            out << text << std::endl;
            text.assign(column + 2, ' ');
        }
        out << text << description << std::endl;
    }

    // A further line of the last option's description.
    void more(const char *description) const {
        out << std::string(column + 2, ' ') << description << std::endl;
    }

private:
    std::ostream &out;
    int column;
};

const int OPTION_COLUMN = 21;
const int KELVAR_OPTION_COLUMN = 26;

void general_options(const HelpWriter &help) {
    help.heading("GENERAL OPTIONS:");
    help.option("-h, --help", "Print this help (--help: the full help)");
    help.option("-s FILE[,...,FILE]", "Alignment file(s): PHYLIP, FASTA, NEXUS, CLUSTAL or MSF");
    help.option("-s DIR", "Directory of alignment files, one file per partition");
    help.option("--seqtype STRING", "BIN, DNA, AA, CODON, MORPH, CRxx or CFxx");
    help.more("(default: detected from the alignment)");
    help.line("  -t FILE|PARS|RAND    Starting tree (default: 99 parsimony and BIONJ)");
    help.option("-o TAX[,...,TAX]", "Outgroup taxon (or list) to root the written trees");
    help.option("--prefix STRING", "Prefix of all output files");
    help.more("(default: the alignment or partition file name)");
    help.option("--seed NUM", "Random seed (default: microseconds of the start time)");
    help.option("--safe", "Safe likelihood kernel against numerical underflow");
    help.option("--mem NUM[G|M|%]", "Memory limit: gigabytes, megabytes or % of the RAM");
    help.more("(default: no limit)");
    help.option("--runs NUM", "Number of independent runs (default: 1)");
    help.option("-v, --verbose", "Print more messages (-vv, -vvv: still more)");
    help.option("-V, --version", "Print the version and end");
    help.option("--quiet", "Nothing on the console; the log file stays complete");
    help.option("-fconst f1,...,fN", "Add constant sites, fi of state i (N states), to the");
    help.more("alignment");
    help.option("--epsilon NUM", "Epsilon of model parameter optimisation (default: 0.01)");
    help.line("  -T NUM|AUTO          No. cores/threads or AUTO-detect (default: 1)");
    help.option("--threads-max NUM", "Maximal number of threads for -T AUTO (default: 10000)");
    help.blank();
}

void checkpoint_options(const HelpWriter &help) {
    help.heading("CHECKPOINT:");
    help.option("--redo", "Ignore the checkpoint and overwrite all output files");
    help.option("--redo-tree", "Keep the model selection of the checkpoint, redo only the");
    help.more("tree search");
    help.option("--undo", "Continue a finished run with changed or added options");
    help.line("  --cptime NUM         Minimum checkpoint interval (default: 60 sec and adapt)");
    help.blank();
}

void partition_options(const HelpWriter &help) {
    help.heading("PARTITION MODEL:");
    help.option("-p FILE|DIR", "NEXUS/RAxML partition file or directory of alignments;");
    help.more("edge-linked proportional partition model");
    help.option("-q FILE|DIR", "As -p, edge-linked equal partition model");
    help.option("-Q FILE|DIR", "As -p, edge-unlinked partition model");
    help.option("-S FILE|DIR", "As -p, a separate tree for every partition");
    help.option("--subsample NUM", "Analyse a random sample of NUM partitions");
    help.option("--subsample-seed NUM", "Random seed of --subsample");
    help.blank();
}

void lmap_options(const HelpWriter &help) {
    help.heading("LIKELIHOOD/QUARTET MAPPING:");
    help.option("--lmap NUM|ALL", "Likelihood mapping with NUM quartets (ALL: every one)");
    help.option("--lmclust FILE", "NEXUS file of the taxon clusters of likelihood mapping");
    help.option("--quartetlh", "Write the log-likelihoods of the quartets");
    help.blank();
}

void search_options(const HelpWriter &help) {
    help.heading("TREE SEARCH ALGORITHM:");
    help.line("  --ninit NUM          Number of initial parsimony trees (default: 100)");
    help.line("  --ntop NUM           Number of top initial trees (default: 20)");
    help.option("--nbest NUM", "Number of best trees kept during the search (default: 5)");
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
    help.blank();
}

void ufboot_options(const HelpWriter &help) {
    help.heading("ULTRAFAST BOOTSTRAP/JACKKNIFE:");
    help.option("-B, --coravel NUM", "Replicates of the ultrafast bootstrap Coravel (>=1000)");
    help.option("-J, --ufjack NUM", "Replicates of the ultrafast jackknife (>=1000)");
    help.option("--jack-prop NUM", "Proportion of sites kept by the jackknife (default: 0.5)");
    help.option("--sampling STRING", "GENE or GENESITE: resample partitions, then sites");
    help.more("(default: sites)");
    help.option("--boot-trees", "Write the bootstrap trees to .ufboot");
    help.option("--wbtl", "As --boot-trees, with branch lengths");
    help.line("  --nmax NUM           Maximum number of iterations (default: 1000)");
    help.option("--nstep NUM", "Iterations between convergence tests (default: 100)");
    help.line("  --bcor NUM           Minimum correlation coefficient (default: 0.99)");
    help.option("--beps NUM", "RELL epsilon for breaking ties (default: 0.5)");
    help.option("--bnni", "Optimise every bootstrap tree by NNI on its sample");
    help.blank();
}

void bootstrap_options(const HelpWriter &help) {
    help.heading("NON-PARAMETRIC BOOTSTRAP/JACKKNIFE:");
    help.option("-b, --boot NUM", "Replicates of the standard bootstrap, with consensus");
    help.more("tree and support on the ML tree");
    help.option("-j, --jack NUM", "Replicates of the standard jackknife");
    help.option("--jack-prop NUM", "Proportion of sites kept by the jackknife (default: 0.5)");
    help.option("--bcon NUM", "As -b, consensus tree only (no ML tree of the data)");
    help.option("--bonly NUM", "As -b, bootstrap trees only (no ML tree of the data)");
    help.option("--tbe", "Transfer bootstrap expectation as branch support");
    help.blank();
}

void branch_test_options(const HelpWriter &help) {
    help.heading("SINGLE BRANCH TEST:");
    help.option("--alrt NUM", "Replicates (>=1000) of the SH-like approximate likelihood");
    help.more("ratio test");
    help.option("--alrt 0", "Parametric approximate likelihood ratio test");
    help.option("--abayes", "Approximate Bayes test");
    help.option("--lbp NUM", "Replicates (>=1000) of the fast local bootstrap");
    help.blank();
}

void ostrel_options(const HelpWriter &help) {
    help.heading("OSTREL:");
    help.option("--use-nn-model", "Choose the model by neural networks instead");
    help.option("--nn-path-model FILE", "Network of the substitution model");
    help.more("(default: resnet_ostrel.onnx)");
    help.option("--nn-path-rates FILE", "Network of the rate heterogeneity");
    help.more("(default: hollin_alpha_lstm.onnx)");
    help.option("-m TESTONLY", "Standard model selection only (no FreeRate models)");
    help.option("-m TEST", "Standard model selection, then tree inference");
    help.option("-m OX", "Extended model selection with FreeRate models only");
    help.option("-m OXP", "Extended model selection, then tree inference");
    help.option("-m ...+LM", "Also test Lie-Markov models of every symmetry");
    help.option("-m ...+LMRY", "Also test Lie-Markov models with RY symmetry");
    help.option("-m ...+LMWS", "Also test Lie-Markov models with WS symmetry");
    help.option("-m ...+LMMK", "Also test Lie-Markov models with MK symmetry");
    help.option("-m ...+LMSS", "Also test strand-symmetric Lie-Markov models");
    help.option("--mset STRING", "Test only the models of raxml, phyml, mrbayes, beast1,");
    help.more("beast2 or modelomatic");
    help.option("--mset m1,...,mk", "Test only these substitution models");
    help.more("(non-reversible: only the non-reversible models)");
    help.option("--msub STRING", "Protein models of one source: nuclear, mitochondrial,");
    help.more("chloroplast or viral");
    help.option("--mfreq f1,...,fk", "Test only these state frequency types");
    help.option("--mrate r1,...,rk", "Test only these rate heterogeneity types");
    help.more("(default: AUTO)");
    help.line("  --cmin NUM           Min categories for FreeRate model [+R] (default: 2)");
    help.line("  --cmax NUM           Max categories for FreeRate model [+R] (default: 10)");
    help.line("  --merit AIC|AICc|BIC  Akaike|Bayesian information criterion (default: BIC)");
    help.option("--mtree", "Full tree search for every model tested");
    help.option("--madd m1,...,mk", "Further models to test besides the candidates");
    help.option("--mdef FILE", "NEXUS file of model definitions");
    help.option("--modelomatic", "Compare codon, protein and DNA models of coding data");
    help.blank();
}

void segmerle_options(const HelpWriter &help) {
    help.heading("SEGMERLE:");
    help.option("--merge", "Merge partitions into a better scheme (rclusterf)");
    help.option("--merge greedy|rcluster|rclusterf", "Algorithm of partition merging");
    help.option("--merge-model 1|all", "Models tried for merged partitions: the best one of");
    help.more("each partition (1, default) or all candidates");
    help.option("--merge-model m1,...,mk", "Models tried for merged partitions");
    help.option("--merge-rate 1|all", "Rate heterogeneity tried for merged partitions: the");
    help.more("best one of each partition (1, default) or all");
    help.option("--merge-rate r1,...,rk", "Rate heterogeneity types tried for merged partitions");
    help.option("--rcluster NUM", "Percentage of partition pairs examined (default: 10)");
    help.option("--rclusterf NUM", "As --rcluster, by the fast relaxed clustering");
    help.option("--rcluster-max NUM", "Maximal number of partition pairs examined");
    help.more("(default: 0, no maximum)");
    help.blank();
}

void substitution_options(const HelpWriter &help) {
    help.heading("SUBSTITUTION MODEL:");
    help.option("-m STRING", "Model name, e.g. GTR+F+I+G4 (default: chosen by Ostrel)");
    help.more("DNA: JC, F81, K80, HKY, TNe, TN, K81, K81u, TPM2, TPM2u,");
    help.more("     TPM3, TPM3u, TIMe, TIM, TIM2e, TIM2, TIM3e, TIM3, TVMe,");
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
    help.blank();
}

void frequency_options(const HelpWriter &help) {
    help.heading("STATE FREQUENCY:");
    help.option("-m ...+F", "Frequencies counted in the alignment");
    help.option("-m ...+FO", "Frequencies optimised by maximum likelihood");
    help.option("-m ...+FQ", "Equal frequencies");
    help.option("-m ...+FRY", "DNA: A+G and C+T each hold half of the frequency");
    help.option("-m ...+FWS", "DNA: A+T and C+G each hold half of the frequency");
    help.option("-m ...+FMK", "DNA: A+C and G+T each hold half of the frequency");
    help.option("-m ...+Fabcd", "DNA: ties of the A, C, G, T frequencies by four digits");
    help.more("(e.g. +F1221: A and T equal, C and G equal)");
    help.option("-m ...+FU", "Protein: the frequencies of the protein matrix");
    help.option("-m ...+F1x4", "Codon: one set of nucleotide frequencies for all three");
    help.more("codon positions");
    help.option("-m ...+F3x4", "Codon: nucleotide frequencies per codon position");
    help.blank();
}

void rate_options(const HelpWriter &help) {
    help.heading("RATE HETEROGENEITY AMONG SITES:");
    help.option("-m ...+I", "Proportion of invariable sites");
    help.option("-m ...+G[n]", "Discrete Gamma rates with n categories (default: 4)");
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
    help.blank();
}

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

void complex_options(const HelpWriter &help) {
    help.heading("COMPLEX MODELS:");
    help.option("-m \"MIX{m1,...,mK}\"", "Mixture of the substitution models m1 to mK");
    help.option("-m \"FMIX{f1,...fK}\"", "Mixture of the frequency vectors f1 to fK");
    help.option("--mix-opt", "Optimise the weights of the mixture classes");
    help.option("-m ...+ASC", "Ascertainment bias correction (no constant sites)");
    help.option("--tree-freq FILE", "Tree to estimate the site frequencies of a profile");
    help.more("mixture model on (posterior mean site frequencies)");
    help.option("--site-freq FILE", "File of site frequencies for the profile mixture model");
    help.option("--freq-max", "Site frequencies from the most likely class only");
    help.blank();
}

void topology_test_options(const HelpWriter &help) {
    help.heading("TREE TOPOLOGY TEST:");
    help.option("--trees FILE", "File of trees to evaluate (their log-likelihoods)");
    help.option("--test NUM", "Replicates (>=1000) of the RELL bootstrap for the KH,");
    help.more("SH and expected likelihood weight tests");
    help.option("--test-weight", "Also the weighted KH and SH tests");
    help.option("--test-au", "Also the approximately unbiased (AU) test");
    help.option("--sitelh", "Write the site log-likelihoods to .sitelh");
    help.blank();
}

void ancestral_options(const HelpWriter &help) {
    help.heading("ANCESTRAL STATE RECONSTRUCTION:");
    help.option("--ancestral", "Marginal ancestral states of the internal nodes to .state");
    help.option("--asr-min NUM", "Minimal probability of an ancestral state to be written");
    help.blank();
}

void symtest_options(const HelpWriter &help) {
    help.heading("TEST OF SYMMETRY:");
    help.option("--symtest", "Tests of symmetry, marginal and internal symmetry");
    help.option("--symtest-only", "Only the tests of symmetry, then stop");
    help.option("--symtest-remove-bad", "Remove the partitions that fail the test");
    help.option("--symtest-remove-good", "Remove the partitions that pass the test");
    help.option("--symtest-type MAR|INT", "Test that decides (default: SYM)");
    help.line("  --symtest-pval NUMER    P-value cutoff (default: 0.05)");
    help.option("--symtest-keep-zero", "Keep pairs with zero counts in the test");
    help.blank();
}

void concordance_options(const HelpWriter &help) {
    help.heading("CONCORDANCE FACTOR ANALYSIS:");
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
    help.blank();
}

void tavrin_options(const HelpWriter &help) {
    help.heading("ANALYSIS WITH TAVRIN ALGORITHM:");
    help.option("--tavrin", "Stand analysis of the species tree by Tavrin");
    help.option("-pr_ab_matrix FILE", "Presence-absence matrix of taxa in partitions");
    help.option("-s FILE", "Alignment (the partitions give the presence-absence)");
    help.option("-p FILE", "Partition file (the presence-absence of taxa)");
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
    help.blank();
}

void pathogen_options(const HelpWriter &help) {
    help.heading("GENOMIC EPIDEMIOLOGICAL ANALYSIS:");
    help.option("--pathogen", "Fast placement path for many closely related genomes,");
    help.more("when the data suit it");
    help.option("--pathogen-force", "As --pathogen, whatever the data look like");
    help.option("--alrt NUM", "SH-like approximate likelihood ratio test of branches");
    help.option("--sprta", "SPRTA support of the branches");
    help.option("--sprta-zero-branch", "SPRTA support also for branches of zero length");
    help.option("--sprta-other-places", "Write the other placements of each SPRTA branch");
    help.option("-T NUM", "Number of threads");
    help.blank();
}

void dating_options(const HelpWriter &help) {
    help.heading("TIME TREE RECONSTRUCTION:");
    help.option("--date FILE", "File of dates of tips or ancestral nodes");
    help.option("--date TAXNAME", "Take the dates from the taxon names: the text after");
    help.more("the last '|' of a name");
    help.option("--date-tip STRING", "Date of all tips: YYYY[-MM-DD]");
    help.option("--date-root STRING", "Date of the root: YYYY[-MM-DD]");
    help.option("--date-ci NUM", "Replicates for the confidence intervals of the dates");
    help.line("  --clock-sd NUM       Std-dev for lognormal relaxed clock (default: none)");
    help.option("--date-no-outgroup", "Leave the outgroup out of the dated tree");
    help.option("--date-outlier NUM", "Z-score above which nodes count as outliers");
    help.option("--date-options \"..\"", "Further options of the dating method");
    help.option("--dating STRING", "Dating method: LSD or mcmctree (default: LSD)");
    help.blank();
}

void consensus_options(const HelpWriter &help) {
    help.heading("CONSENSUS RECONSTRUCTION:");
    help.option("-t FILE", "File of the input trees of --con-tree and --con-net");
    help.option("--sup-min NUM", "Minimal split support in [0,1] (default: 0, majority");
    help.more("rule consensus at 0.5)");
    help.option("--burnin NUM", "Number of leading trees to ignore (default: 0)");
    help.option("--con-tree", "Consensus tree to .contree");
    help.option("--con-net", "Consensus network to .nex");
    help.option("--support FILE", "Target tree that receives the split supports of -t");
    help.option("--suptag STRING", "Node name (or ALL) whose support values are kept");
    help.blank();
}

void rf_options(const HelpWriter &help) {
    help.heading("TREE DISTANCE BY ROBINSON-FOULDS (RF) METRIC:");
    help.option("--tree-dist-all", "RF distances between all trees of -t to .rfdist");
    help.option("--tree-dist FILE", "RF distances between the trees of -t and of FILE");
    help.option("--tree-dist2 FILE", "As --tree-dist, also for trees on different taxa");
    help.blank();
}

void random_tree_options(const HelpWriter &help) {
    help.heading("GENERATING RANDOM TREES:");
    help.option("-r NUM", "Random Yule-Harding tree with NUM taxa");
    help.option("--rand UNI|CAT|BAL", "Uniform, caterpillar or balanced random tree");
    help.option("--rlen NUM NUM NUM", "Min, mean and max random branch length");
    help.more("(default: 0.001 0.1 0.999)");
    help.blank();
}

void miscellaneous_options(const HelpWriter &help) {
    help.heading("MISCELLANEOUS:");
    help.option("--keep-ident", "Keep identical sequences (default: remove them)");
    help.option("-blfix", "Keep the branch lengths of the input tree");
    help.option("-blscale", "Scale all branch lengths of the input tree by one factor");
    help.line("  -blmin               Min branch length for optimization (default 0: automatic)");
    help.line("  -blmax               Max branch length for optimization (default 10)");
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
    help.blank();
}

} // namespace

void print_kelvar_help(std::ostream &out) {
    const HelpWriter k(out, KELVAR_OPTION_COLUMN);
    k.blank();
    k.heading("KELVAR: ALIGNMENT SIMULATOR");
    k.line("Usage: morvane --kelvar <OUTPUT_PREFIX> [-m MODEL] [-t TREE] ...");
    k.option("--kelvar OUTPUT_PREFIX", "Simulate alignments; prefix of their files");
    k.option("-t TREE_FILEPATH", "Tree (Newick) to simulate along");
    k.option("--length LENGTH", "Length of the root sequence (default: 1000)");
    k.option("--num-alignments NUM", "Number of alignments to simulate (default: 1)");
    k.option("--seqtype STRING", "BIN, DNA, AA, CODON or MORPH{NUM_STATES}");
    k.more("(default: DNA). For morphological data, 0<NUM_STATES<=32");
    k.option("-m MODEL", "Model of evolution (default: HKY)");
    k.option("--mdef MODEL_FILE", "NEXUS file of model definitions");
    k.option("--fundi TAXA,PROPORTION", "Functional divergence model: the taxa and the");
    k.more("proportion of affected sites");
    k.option("--indel INS_RATE,DEL_RATE", "Insertion and deletion rates relative to the");
    k.more("substitution rate (default: 0,0)");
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
    k.line("The simulator's user manual is its section of the Morvane manual.");
    k.blank();
}

void usage_kelvar() { print_kelvar_help(std::cout); }

void print_help_screen(std::ostream &out, bool full_command) {
    const HelpWriter help(out, OPTION_COLUMN);
    printCopyright(out);
    out << "Usage: morvane [-s ALIGNMENT] [-p PARTITION] [-m MODEL] [-t TREE] ..." << std::endl << std::endl;
    general_options(help);
    checkpoint_options(help);
    partition_options(help);
    lmap_options(help);
    search_options(help);
    ufboot_options(help);
    bootstrap_options(help);
    branch_test_options(help);
    ostrel_options(help);
    segmerle_options(help);
    substitution_options(help);
    frequency_options(help);
    rate_options(help);
    pomo_options(help);
    complex_options(help);
    topology_test_options(help);
    ancestral_options(help);
    symtest_options(help);
    concordance_options(help);
    print_kelvar_help(out);
    tavrin_options(help);
    pathogen_options(help);
    dating_options(help);
    if (full_command) {
        consensus_options(help);
        rf_options(help);
        random_tree_options(help);
        miscellaneous_options(help);
    }
}

void usage_morvane(char *argv[], bool full_command) {
    print_help_screen(std::cout, full_command);
    std::cout.flush();
    std::exit(0);
}

void quickStartGuide() {
    printCopyright(std::cout);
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
    std::cout.flush();
    std::exit(0);
}

void usage(char *argv[]) {
    const HelpWriter help(std::cout, OPTION_COLUMN);
    printCopyright(std::cout);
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
    help.option("-k <num|min:max>", "Size of the optimal PD set(s)");
    help.option("-pp <prop|min:max>", "PD proportion of the optimal set(s), in [0,1]");
    help.option("-bud <budget>", "Budget of the set, with the taxon costs of -u");
    help.option("-u <file>", "Taxon costs for the budget");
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
    help.option("-lp, -lpbin", "Integer programme for an external solver");
    help.option("-exhaust", "Exhaustive search");
    help.blank();
    std::cout.flush();
    std::exit(0);
}
