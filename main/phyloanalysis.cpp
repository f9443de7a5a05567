// The analysis pipeline around the tree reconstruction: the entry of an ordinary analysis (data,
// tree object, preparations, the one road the options ask for, the report), the start of the
// reconstruction (outgroup, start-tree kind, distances, model selection), several independent
// runs, and the taxon pruning and consensus-tree evaluation around one search.
#include "main/phyloanalysis.h"

#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "alignment/superalignmentunlinked.h"
#include "main/selection/phylotesting.h"
#include "main/phylotesting_names.h"
#include "main/runfiles.h"
#include "main/assessment/topologytests.h"
#include "main/timetree.h"
#include "model/modelfactory.h"
#include "model/modelfactorymixlen.h"
#include "model/modelmixture.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model/rateheterogeneity.h"
#include "tree/concordancesettings.h"
#include "tree/search/morvanetree.h"
#include "tree/partitions/phylosupertree.h"
#include "tree/partitions/phylosupertreeplen.h"
#include "tree/partitions/phylosupertreeunlinked.h"
#include "tree/mixtures/phylotreemixlen.h"
#include "tree/partitions/supernode.h"
#include "utils/banner.h"
#include "main/resumecheck.h"
#include "utils/checkpoint.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/random.h"
#include "tree/plain/splitgraph.h"
#include "utils/tools.h"

double analysis_start_cpu_time = 0.0;
double analysis_start_wall_time = 0.0;

namespace {

std::string output_prefix(const Params &params) { return params.out_prefix ? params.out_prefix : ""; }

bool is_master() { return MPIHelper::getInstance().isMaster(); }

// Lengths in fixed notation, children ordered by taxon id, a line end: the consensus tree file.
const int CONSENSUS_TREE_FLAGS = WT_BR_LEN | WT_BR_LEN_FIXED_WIDTH | WT_SORT_TAXA | WT_NEWLINE;

bool has_tree_mixture(const Params &params) { return params.model_name.find("+T") != std::string::npos; }

bool has_heterotachy(const std::string &model_name) {
    return posRateHeterotachy(model_name) != std::string::npos;
}

// Partition trees keep one length per branch: a heterotachy model (+H) or a class count
// (-mixlen) of a partition would be fitted as the model without its classes and still counted,
// so both are refused before any fitting. `where` names the model's source in the message.
void refuse_class_lengths_of_partitions(const std::string &model, int mixlen, const std::string &where) {
    const std::string partitions = "partition models (-p, -q, -Q, -S): partition trees keep one length per branch";
    if (mixlen > 1)
        outError("One branch length per class (-mixlen) does not work with " + partitions);
    if (has_heterotachy(model))
        outError("Heterotachy models (+H) such as " + model + " (" + where + ") do not work with " + partitions);
}

// A data type the embedded library builds start trees for.
bool library_data_type(PML::SeqType type) { return type == PML::SEQ_DNA || type == PML::SEQ_PROTEIN; }

// The squared virtual population size of PoMo data; 1 for every other data type.
double pomo_scale(Alignment &aln) {
    if (aln.seq_type != PML::SEQ_POMO)
        return 1.0;
    double n = aln.pomo_virtual_pop_size;
    return n * n;
}

// The tree object of a run: partitioned, one length per rate class, or the plain search tree
// (the tree-object choice without tree mixtures, which several runs do not take).
MorvaneTree *new_search_tree(Params &params, Alignment *alignment) {
    if (alignment->isSuperAlignment()) {
        auto *partitioned = static_cast<SuperAlignment *>(alignment);
        for (Alignment *part : partitioned->partitions)
            refuse_class_lengths_of_partitions(part->model_name, 1, "partition " + part->name);
        switch (params.partition_type) {
        case PARTITION_EDGE_EQUAL:
        case PARTITION_EDGE_PROPORTIONAL:
            return new PhyloSuperTreePlen(partitioned, params.partition_type);
        case PARTITION_TOPOLOGY_UNLINKED:
            return new PhyloSuperTreeUnlinked(partitioned);
        default:
            return new PhyloSuperTree(partitioned, true);
        }
    }
    return new_unpartitioned_tree(params, alignment);
}

// -wsi: the tree labelled with the identity of each clade's sequences.
void write_sequence_identity_tree(Params &params, MorvaneTree &tree, Alignment *alignment) {
    if (!params.user_file)
        outError("Please supply a user tree file!");
    bool rooted = params.is_rooted;
    tree.readTree(params.user_file, rooted);
    if (!tree.rooted && !params.root)
        outError("Tree is unrooted, thus you have to specify a root with -o option");
    tree.setAlignment(alignment);
    if (!tree.rooted)
        tree.setRootNode(params.root);
    tree.computeSeqIdentityAlongTree();
    if (verbose_mode >= VB_MED)
        tree.drawTree(std::cout);
    std::string file = output_prefix(params) + ".seqident_tree";
    tree.printTree(file.c_str(), WT_BR_LEN);
    std::cout << "Tree with sequence identity printed to " << file << std::endl;
}

// Combinations that only an earlier version of the program offered.
bool asks_obsolete_feature(const Params &params) {
    return (params.gbo_replicates > 0 && params.user_file && params.second_tree) || params.bootlh_test > 0;
}

// The ordinary analysis: identical sequences aside, start, reconstruction(s), report,
// identical sequences back.
void run_ordinary_road(Params &params, MorvaneTree *&tree, Alignment *&alignment) {
    ModelCheckpoint *model_info = new ModelCheckpoint;
    alignment->checkGappySeq(params.remove_empty_seq);
    int removed = 0;
    if (params.remove_identical_seqs) {
        removed = tree->removeIdenticalSeqs(params);
        if (removed > 0 && is_master() && !(params.suppress_output_flags & SUPPRESS_UNIQUE_SEQUENCES)) {
            std::string file = output_prefix(params) + ".uniqueseq.phy";
            tree->aln->printAlignment(static_cast<InputType>(params.aln_output_format), file.c_str());
            std::cout << std::endl
                      << "For your convenience alignment with unique sequences printed to " << file << std::endl;
        }
    }
    // from here on the tree holds the alignment (identical-sequence removal may have replaced it)
    alignment = nullptr;
    startTreeReconstruction(params, tree, *model_info);
    if (params.num_runs == 1)
        runTreeReconstruction(params, tree);
    else
        runMultipleTreeReconstruction(params, tree->aln, tree);
    if (params.site_concordance_type != 0)
        tree->computeAllAncestralSiteConcordance(ConcordanceSettings::fromParams(params));
    if (is_master())
        reportPhyloAnalysis(params, *tree, *model_info);
    if (!tree->removed_seq_names.empty()) {
        tree->putBackIdenticalTaxa();
        tree->printResultTree("");
    }
    // On the final tree with every input sequence back, so that dates may name any of them.
    if (is_master() && params.dating_method == "LSD")
        doTimeTree(tree, DatingSettings::fromParams(params));
    delete model_info;
}

// Outgroup names of -o, comma-separated.
StrVector outgroup_names(const Params &params) {
    StrVector names;
    if (params.root)
        convert_string_vec(params.root, names, ',');
    return names;
}

} // namespace

// ------------------------------------------------------------------ settings checked up front

namespace {

// The tree kinds that have no single tree of their own: a mixture of trees (+T) and a partition
// model whose partitions keep their own topologies (-S); and the one tree whose branches carry
// one length per rate class (+H, -mixlen), which the per-branch analyses have no form for. The
// Verrin algorithm (--pathogen) builds its own tree and writes no more than that tree and its
// SH-aLRT and SPRTA supports: every other follow-up would be silently left out. A partitioned
// tree (any partition model) has no root of its own for the whole data; a tree without
// partitions has no partition trees to tabulate.
enum TreeKind : unsigned {
    TREE_MIXTURE = 1,
    SEPARATE_TOPOLOGIES = 2,
    CLASS_LENGTHS = 4,
    VERRIN_TREE = 8,
    PARTITIONED = 16,
    UNPARTITIONED = 32
};

bool has_separate_topologies(const Params &params) {
    return params.partition_file && params.partition_type == PARTITION_TOPOLOGY_UNLINKED;
}

bool has_class_lengths(const Params &params) {
    return !params.partition_file && (params.num_mixlen > 1 || has_heterotachy(params.model_name));
}

// An analysis that the run would do on top of the fit, with the option that asks for it (null
// when it is not asked for) and the tree kinds it needs a single tree for.
struct FollowUp {
    const char *what;
    bool plural;
    const char *(*asked)(const Params &);
    unsigned refused_for;
};

// Each of these works on the branches, the inner nodes or the topology of one tree, or, for the
// standard bootstrap and the simulator, refits and rebuilds one tree: a tree mixture holds
// several trees and an unlinked partition model none for the whole data, so they are refused
// here, before the data are read, instead of failing after the fit.
const FollowUp FOLLOW_UPS[] = {
    {"Several independent runs", true,
     [](const Params &p) -> const char * { return p.num_runs > 1 ? "--runs" : nullptr; },
     TREE_MIXTURE | SEPARATE_TOPOLOGIES | VERRIN_TREE},
    {"The branch table", false,
     [](const Params &p) -> const char * { return p.write_branches ? "--write-branches" : nullptr; },
     SEPARATE_TOPOLOGIES | VERRIN_TREE | UNPARTITIONED},
    {"The SH-like aLRT", false,
     [](const Params &p) -> const char * { return p.aLRT_replicates > 0 || p.aLRT_test ? "-alrt" : nullptr; },
     TREE_MIXTURE},
    {"The aBayes test", false,
     [](const Params &p) -> const char * { return p.aBayes_test ? "-abayes" : nullptr; }, TREE_MIXTURE | VERRIN_TREE},
    {"The local bootstrap", false,
     [](const Params &p) -> const char * { return p.localbp_replicates > 0 ? "-lbp" : nullptr; }, TREE_MIXTURE | VERRIN_TREE},
    {"Ancestral state reconstruction", false,
     [](const Params &p) -> const char * {
         return p.print_ancestral_sequence == 0 ? nullptr : p.print_ancestral_sequence == 2 ? "-asr-joint" : "-asr";
     },
     TREE_MIXTURE | SEPARATE_TOPOLOGIES | CLASS_LENGTHS | VERRIN_TREE},
    {"Site-specific rates", true,
     [](const Params &p) -> const char * {
         return (p.print_site_rate & 1) ? "-wsr" : (p.print_site_rate & 2) ? "--mlrate" : nullptr;
     },
     TREE_MIXTURE | VERRIN_TREE},
    {"The FunDi model", false,
     [](const Params &p) -> const char * {
         return !p.kelvar_fundi_taxa.empty() && !p.kelvar ? "--fundi" : nullptr;
     },
     TREE_MIXTURE | SEPARATE_TOPOLOGIES | CLASS_LENGTHS | VERRIN_TREE},
    {"The root-position test", false,
     [](const Params &p) -> const char * { return p.root_test ? "--root-test" : nullptr; },
     TREE_MIXTURE | SEPARATE_TOPOLOGIES | VERRIN_TREE | PARTITIONED},
    // each sets one length per branch, which a tree with one length per class does not have
    {"Least-squares branch lengths", true,
     [](const Params &p) -> const char * { return p.least_square_branch ? "-lsbran" : nullptr; },
     TREE_MIXTURE | SEPARATE_TOPOLOGIES | CLASS_LENGTHS | VERRIN_TREE},
    {"Parsimony branch lengths", true,
     [](const Params &p) -> const char * { return p.pars_branch_length ? "-parsbran" : nullptr; },
     TREE_MIXTURE | SEPARATE_TOPOLOGIES | CLASS_LENGTHS | VERRIN_TREE},
    {"Bayesian branch lengths", true,
     [](const Params &p) -> const char * { return p.bayes_branch_length ? "-bayesbran" : nullptr; },
     TREE_MIXTURE | SEPARATE_TOPOLOGIES | CLASS_LENGTHS | VERRIN_TREE},
    {"The branch-length file", false,
     [](const Params &p) -> const char * { return p.print_branch_lengths ? "-wbl" : nullptr; },
     TREE_MIXTURE | SEPARATE_TOPOLOGIES | VERRIN_TREE},
    {"Collapsing near-zero branches", false,
     [](const Params &p) -> const char * { return p.collapse_zero_branch ? "-czb" : nullptr; }, TREE_MIXTURE | VERRIN_TREE},
    {"Pattern mixtures per site", true,
     [](const Params &p) -> const char * { return p.print_trees_site_posterior ? "-wsptrees" : nullptr; },
     TREE_MIXTURE | SEPARATE_TOPOLOGIES | VERRIN_TREE},
    {"Ancestral site concordance factors", true,
     [](const Params &p) -> const char * {
         switch (p.site_concordance_type) {
         case 1:
             return "--ascf";
         case 2:
             return "--scfl";
         case 3:
             return "--scflg";
         default:
             return nullptr;
         }
     },
     TREE_MIXTURE | SEPARATE_TOPOLOGIES | CLASS_LENGTHS | VERRIN_TREE},
    {"The evaluation of user trees", false,
     [](const Params &p) -> const char * { return p.treeset_file.empty() ? nullptr : "-z"; },
     TREE_MIXTURE | SEPARATE_TOPOLOGIES | VERRIN_TREE},
    {"The standard bootstrap", false,
     [](const Params &p) -> const char * {
         return p.num_bootstrap_samples <= 0 ? nullptr : p.jackknife_prop != 0 ? "-j" : "-b";
     },
     TREE_MIXTURE | VERRIN_TREE},
    {"The ultrafast bootstrap", false,
     [](const Params &p) -> const char * { return p.gbo_replicates > 0 ? "-B" : nullptr; }, TREE_MIXTURE | VERRIN_TREE},
    {"Likelihood mapping", false,
     [](const Params &p) -> const char * { return p.lmap_num_quartets >= 0 ? "-lmap" : nullptr; },
     TREE_MIXTURE | SEPARATE_TOPOLOGIES | VERRIN_TREE},
    {"Simulating from the fit of an alignment", false,
     [](const Params &p) -> const char * { return p.kelvar ? "--kelvar" : nullptr; }, TREE_MIXTURE},
    {"Site log-likelihoods", true,
     [](const Params &p) -> const char * {
         switch (p.print_site_lh) {
         case WSL_NONE:
             return nullptr;
         case WSL_SITE:
             return "-wsl";
         case WSL_RATECAT:
             return "-wslr";
         case WSL_MIXTURE:
             return "-wslm";
         default:
             return "-wslmr";
         }
     },
     VERRIN_TREE},
    {"Site posterior probabilities", true,
     [](const Params &p) -> const char * {
         switch (p.print_site_prob) {
         case WSL_NONE:
             return nullptr;
         case WSL_RATECAT:
             return "-wspr";
         case WSL_MIXTURE:
             return "-wspm";
         default:
             return "-wspmr";
         }
     },
     VERRIN_TREE},
    {"Partition log-likelihoods", true,
     [](const Params &p) -> const char * { return p.print_partition_lh ? "-wpl" : nullptr; }, VERRIN_TREE},
    // least-squares dating dates one tree of the whole data; the MCMCTree export is dropped
    // with a warning where the tree is unrooted, which these kinds always are
    {"Least-squares dating", false,
     [](const Params &p) -> const char * { return p.dating_method == "LSD" ? "--dating LSD" : nullptr; },
     TREE_MIXTURE | SEPARATE_TOPOLOGIES},
    {"Dating", false,
     [](const Params &p) -> const char * {
         if (p.dating_method.empty())
             return nullptr;
         return p.dating_method == "LSD" ? "--dating LSD" : p.dating_method == "mcmctree" ? "--dating mcmctree" : "--dating";
     },
     VERRIN_TREE},
};

void refuse_follow_ups(const Params &params, TreeKind kind, const char *kind_text) {
    for (const FollowUp &follow_up : FOLLOW_UPS) {
        if (!(follow_up.refused_for & kind))
            continue;
        if (const char *option = follow_up.asked(params))
            outError(std::string(follow_up.what) + " (" + option + ") " + (follow_up.plural ? "do" : "does") +
                     " not work with " + kind_text);
    }
}

// A resampled partitioned alignment (-b, -nb, -B -wba) draws sites within each partition, or
// whole partitions with -bsam GENE or GENESITE; a block list or a SCALE= factor tells sites of
// one alignment and would stop the run only once the first replicate is drawn, after the fit.
// Without -wba the ultrafast bootstrap draws only pattern counts, which resample each
// partition's sites and take SCALE= per partition.
void refuse_partition_resampling_spec(const Params &params) {
    if (!params.partition_file || !params.bootstrap_spec)
        return;
    const std::string spec = params.bootstrap_spec;
    // Without -wba the ultrafast bootstrap draws pattern counts, which resample whole partitions
    // for any setting beginning with GENE (GENESITE ones with their sites); the replicate
    // alignments of -b, -nb and -B -wba take only the two exact words.
    const bool pattern_counts = params.gbo_replicates > 0 && !params.print_bootaln &&
                                params.num_bootstrap_samples == 0 && params.orl_pars_mode != 2;
    // the forms a single alignment reads: gene lengths, a scale factor, a block list
    const bool site_form = spec.compare(0, 5, "GENE,") == 0 || spec.compare(0, 9, "GENESITE,") == 0 ||
                           spec.compare(0, 6, "SCALE=") == 0 || std::isdigit(static_cast<unsigned char>(spec[0]));
    const bool gene = spec == "GENE" || spec == "GENESITE" ||
                      (pattern_counts && !site_form && spec.compare(0, 4, "GENE") == 0);
    const bool resampled = params.orl_pars_mode == 2 || params.num_bootstrap_samples > 0 || params.gbo_replicates > 0;
    // no -bsam at all: the replicates of partitions would stop on it, or ignore it
    if (resampled && !gene && !site_form)
        outError("Wrong -bsam, either -bsam GENE or -bsam GENESITE");
    // a partition tree of -nb needs its own partition in every bootstrap alignment, which
    // resampling whole partitions does not keep
    if (params.orl_pars_mode == 2 && spec.compare(0, 4, "GENE") == 0)
        outError("The bootstrap-alignment perturbation (-nb) of partitioned data does not work with -bsam " + spec);
    // each tree of separate topologies bootstraps its own partition's sites, so there are no
    // partitions to draw whole; found only once the first partition tree draws its replicates
    if (has_separate_topologies(params) && params.gbo_replicates > 0 && gene)
        outError("-bsam " + spec + " does not work with -B on unlinked partition trees (-S): each partition tree "
                 "resamples the sites of its own partition");
    if (gene)
        return;
    const char *option = nullptr;
    if (params.orl_pars_mode == 2)
        option = "-nb";
    else if (params.num_bootstrap_samples > 0)
        option = "-b";
    else if (params.gbo_replicates > 0 && params.print_bootaln)
        option = "-B -wba";
    if (option)
        outError("-bsam " + spec + " does not work with " + option + " on partitioned data (" +
                 partition_option(params) + "): partitions are resampled by site" +
                 (params.orl_pars_mode == 2 || has_separate_topologies(params) ? ""
                                                                               : ", or with -bsam GENE or GENESITE"));
}

} // namespace

const char *partition_option(const Params &params) {
    switch (params.partition_type) {
    case PARTITION_EDGE_EQUAL:
        return "-q";
    case PARTITION_EDGE_PROPORTIONAL:
        return "-p";
    case PARTITION_TOPOLOGY_UNLINKED:
        return "-S";
    default:
        return "-Q";
    }
}

void refuse_follow_ups_of_verrin(const Params &params) {
    refuse_follow_ups(params, VERRIN_TREE, "the Verrin algorithm (--pathogen)");
}

void check_analysis_settings(Params &params) {
    checkDatingSettings(DatingSettings::fromParams(params));
    // no analysis of the command line builds the site-rate model that reads this file: say so
    // rather than let the user believe the rates were used
    if (params.rate_file)
        outWarning(std::string("-mr ") + params.rate_file + " has no effect: no analysis reads a site-rate file");
    // a random tree would be drawn for the whole taxon set, which separate topologies lack
    if (has_separate_topologies(params) && params.start_tree == 3)
        outError("Random start trees (-t RANDOM) do not work with unlinked partition trees (-S)");
    if (params.num_runs > 1 && (params.suppress_output_flags & SUPPRESS_TREEFILE))
        outError("Suppress .treefile not allowed with -runs option");
    if (has_separate_topologies(params))
        refuse_follow_ups(params, SEPARATE_TOPOLOGIES, "unlinked partition trees (-S)");
    if (has_tree_mixture(params)) {
        // the trees of a mixture stay as read; a search (what -t asks for beside its start
        // trees, and -n) would search the mixture's own tree, which has no nodes
        if (params.user_file && params.min_iterations != 0)
            outError("Tree-mixture models (+T) keep the trees of their tree file: give it with -te, not with -t "
                     "or -n");
        refuse_follow_ups(params, TREE_MIXTURE, "tree-mixture models (+T)");
    }
    if (has_class_lengths(params))
        refuse_follow_ups(params, CLASS_LENGTHS, "one branch length per class (+H or -mixlen)");
    if (params.partition_file) {
        // partition trees keep one length per branch: a class count would be left out unseen
        refuse_class_lengths_of_partitions(params.model_name, params.num_mixlen, "the -m model");
        refuse_follow_ups(params, PARTITIONED, "partition models (-p, -q, -Q)");
    } else {
        refuse_follow_ups(params, UNPARTITIONED, "an alignment without partitions (it needs -p, -q or -Q)");
    }
    refuse_partition_resampling_spec(params);
    // the ultrafast bootstrap scores its replicates on the trees that the climbs evaluate on
    // the input; a climb on a bootstrap alignment offers it none
    if (params.orl_pars_mode == 2 && params.gbo_replicates > 0)
        outError("The bootstrap-alignment perturbation (-nb) does not work with the ultrafast bootstrap (-B)");
}

namespace {

// The concatenated alignment (-wca, -wpi) and the resampled alignments (-wba) are written in
// the -af format, which holds partitions of several data types only as PHYLIP: refused before
// the fit rather than after it.
void check_partitioned_alignment_outputs(const Params &params, Alignment &alignment) {
    if (!alignment.isSuperAlignment() || params.aln_output_format == IN_PHYLIP)
        return;
    const bool resampled = params.print_bootaln && (params.num_bootstrap_samples > 0 || params.gbo_replicates > 0);
    const char *option = params.print_partition_info ? "-wpi" : params.print_conaln ? "-wca" : resampled ? "-wba" : nullptr;
    if (option && static_cast<SuperAlignment &>(alignment).groupPartitionsByDataType().size() > 1)
        outError(std::string("Partitions of different data types can only be written in PHYLIP format: use -af phy "
                             "with ") +
                 option);
}

// Each tree of separate topologies runs its own ultrafast bootstrap, which a partition of
// fewer than 4 sequences cannot; found by that partition's search only after the start trees
// and replicate files are written.
void refuse_bootstrap_of_small_partition_trees(const Params &params, Alignment &alignment) {
    if (!has_separate_topologies(params) || params.gbo_replicates <= 0 || !params.online_bootstrap ||
        !alignment.isSuperAlignment())
        return;
    for (Alignment *part : static_cast<SuperAlignment &>(alignment).partitions)
        if (part->getNSeq() < 4)
            outError("It makes no sense to perform bootstrap with less than 4 sequences. Partition " + part->name +
                     " has " + convertIntToString(part->getNSeq()) +
                     ": -B with unlinked partition trees (-S) bootstraps each partition tree on its own");
}

// Discards what is written to it: the console and the log while a model is built only to see
// whether the factory takes its values.
class DiscardingBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char *, std::streamsize count) override { return count; }
};

// Whether the run builds the model of `name` as given: not a selection name (of models or of
// Q-mixture classes, whose candidates the selection checks before it writes anything), nor the
// names that other parts of the run turn into a model (a tree mixture, the homogeneity test),
// nor the default model.
bool builds_given_model(const std::string &name) {
    const auto begins = [&](const char *prefix) { return name.rfind(prefix, 0) == 0; };
    return !name.empty() && !begins("TEST") && !begins("OX") && !begins("MIX+OX") &&
           name.find("+T") == std::string::npos && name != "WHTEST";
}

// The model factory refuses values of the model string (a proportion of invariable sites, a
// Gamma shape, FreeRate weights and rates, exchange rates, frequencies, mixture weights, codon
// omega and kappa, ...) only when the model is built, after the start tree and the first
// checkpoint are written; a corrected command would then meet a checkpoint of another model.
// So each model of the run is built once now by the factory itself, on a tree without
// topology, and thrown away: a value it refuses stops the run before any output, with the
// factory's own message. Nothing of the trial stays: its console text is discarded, the random
// stream is put back, and the settings it may adjust are a copy.
void refuse_model_values_up_front(const Params &params, Alignment &alignment) {
    // per-site frequencies (-ft, -fs) build a set of models of another form
    if (params.tree_freq_file || params.site_freq_file)
        return;
    std::vector<std::pair<Alignment *, std::string>> models;
    if (alignment.isSuperAlignment()) {
        // a selection over partitions (a selection name, or partitions without a model when -m
        // names none) chooses their models itself: what the partitions name may not be built
        if (!params.model_name.empty() && !builds_given_model(params.model_name))
            return;
        for (Alignment *part : static_cast<SuperAlignment &>(alignment).partitions) {
            if (part->model_name.empty() && params.model_name.empty())
                return;
            models.emplace_back(part, part->model_name.empty() ? params.model_name : part->model_name);
        }
    } else {
        models.emplace_back(&alignment, alignment.model_name);
    }
    models.erase(std::remove_if(models.begin(), models.end(),
                                [](const std::pair<Alignment *, std::string> &model) {
                                    return !builds_given_model(model.second);
                                }),
                 models.end());
    if (models.empty())
        return;
    Params trial = params;
    DiscardingBuffer discard;
    std::streambuf *console = std::cout.rdbuf(&discard);
    const uint64_t stream_state = randstream ? randstream->state : 0;
    {
        std::unique_ptr<ModelsBlock> models_block(readModelsDefinition(trial));
        for (auto &model : models) {
            // a partition's tree keeps one length per branch; only an unpartitioned tree has classes
            std::unique_ptr<MorvaneTree> tree(new_quiet_search_tree([&] {
                return alignment.isSuperAlignment() ? new MorvaneTree(model.first)
                                                    : new_unpartitioned_tree(trial, model.first);
            }));
            tree->setParams(&trial);
            std::string name = model.second;
            ModelFilePartition named_by(alignment.isSuperAlignment() ? model.first->name : std::string());
            // the factory's own refusals, thrown or not, end the run as they would when it is built
            try {
                std::unique_ptr<ModelFactory> factory(
                    tree->isMixlen() ? new ModelFactoryMixlen(trial, name, tree.get(), models_block.get())
                                     : new ModelFactory(trial, name, tree.get(), models_block.get()));
            } catch (std::string &error) {
                outError(error);
            } catch (const char *error) {
                outError(error);
            }
        }
    }
    if (randstream)
        randstream->state = stream_state;
    std::cout.rdbuf(console);
}

} // namespace

void set_branch_length_bounds(Params &params, MorvaneTree &tree, Alignment &alignment) {
    const double pomo = pomo_scale(alignment);
    if (params.min_branch_length <= 0.0) {
        params.min_branch_length = 1e-6;
        const int nsite = alignment.getNSite();
        if (!tree.isSuperTree() && nsite > 99999) {
            params.min_branch_length = 0.1 / nsite;
            tree.num_precision =
                std::max(6, static_cast<int>(std::ceil(-std::log10(params.min_branch_length))) + 1);
            std::cout << "NOTE: minimal branch length is reduced to " << std::setprecision(12)
                      << params.min_branch_length << " for long alignment" << std::endl;
            std::cout.precision(3);
        }
        if (alignment.seq_type == PML::SEQ_POMO) {
            params.min_branch_length *= pomo;
            std::cout << "NOTE: minimal branch length is increased to " << std::setprecision(12)
                      << params.min_branch_length
                      << " because PoMo infers number of mutations and frequency shifts" << std::endl;
            std::cout.precision(3);
        }
    }
    if (alignment.seq_type == PML::SEQ_POMO) {
        params.max_branch_length *= pomo;
        std::cout << "NOTE: maximal branch length is increased to " << std::setprecision(1)
                  << params.max_branch_length << " because PoMo infers number of mutations and frequency shifts"
                  << std::endl;
        std::cout.precision(3);
    }
}

void enforce_verrin_for_sprta(Params &params) {
    if (params.verrin_compute_sprta && params.verrin_pathogen_mode != 1) {
        params.verrin_pathogen_mode = 1;
        outWarning("Enforce using Verrin tree search algorithm for computing SPRTA.");
    }
}

double distance_saturation_threshold(Alignment &alignment) {
    if (alignment.seq_type == PML::SEQ_POMO)
        return pomo_scale(alignment) * 9.0 * 0.99;
    return 8.91;
}

// ------------------------------------------------------------------ analysis entry

void runPhyloAnalysis(Params &params, Checkpoint *checkpoint) {
    check_analysis_settings(params);
    enforce_verrin_for_sprta(params);
    if (params.verrin_pathogen_mode != 0 && runVerrin(params, checkpoint))
        return;
    MorvaneTree *tree = nullptr;
    Alignment *alignment = nullptr;
    runPhyloAnalysis(params, checkpoint, tree, alignment);
    // the tree does not own its alignment; it may hold another one than it started with
    Alignment *held = tree ? tree->aln : alignment;
    delete tree;
    delete held;
}

void runPhyloAnalysis(Params &params, Checkpoint *checkpoint, MorvaneTree *&tree, Alignment *&alignment) {
    checkpoint->putBool("finished", false);
    checkpoint->setDumpInterval(params.checkpoint_dump_interval);
    // trees of -z that this run replaces with its own results (-redo on an earlier tree file)
    // are read now, before any result is written
    if (!params.treeset_file.empty()) {
        const std::vector<NamedOutput> outputs = run_output_files(params);
        if (std::any_of(outputs.begin(), outputs.end(),
                        [&](const NamedOutput &output) { return same_file(output.name, params.treeset_file); }))
            preloadTreeSet(params.treeset_file);
    }

    // data
    if (params.partition_file) {
        if (params.partition_type == PARTITION_TOPOLOGY_UNLINKED)
            alignment = new SuperAlignmentUnlinked(params, detectSeqTypeName);
        else
            alignment = new SuperAlignment(params, detectSeqTypeName);
    } else {
        alignment = createAlignment(params.aln_file, params.sequence_type, static_cast<InputType>(params.intype),
                                    params.model_name);
        if (params.freq_const_patterns) {
            const int before = alignment->getNSite();
            alignment->addConstPatterns(params.freq_const_patterns);
            std::cout << "INFO: " << alignment->getNSite() - before << " const sites added into alignment"
                      << std::endl;
        }
        if (params.tree_freq_file)
            prepareSiteFrequencyModel(params, checkpoint, alignment);
        if (params.site_freq_file)
            alignment->readSiteStateFreq(params.site_freq_file);
    }
    // what only fits no model: converting the alignment, -wsi, the obsolete features
    if (!params.compute_seq_identity_along_tree && !params.aln_output && !asks_obsolete_feature(params))
        refuse_model_values_up_front(params, *alignment);
    if (params.symtest != 0)
        doSymTest(alignment, params);
    if (params.print_aln_info) {
        std::string file = output_prefix(params) + ".alninfo";
        alignment->printSiteInfo(file.c_str());
        std::cout << "Alignment sites statistics printed to " << file << std::endl;
    }

    checkDatingInput(DatingSettings::fromParams(params), alignment->getSeqNames());
    check_partitioned_alignment_outputs(params, *alignment);
    refuse_bootstrap_of_small_partition_trees(params, *alignment);

    // converting partitioned data needs no tree
    if (alignment->isSuperAlignment() && params.aln_output && !params.compute_seq_identity_along_tree) {
        convertAlignment(params, alignment);
        checkpoint->putBool("finished", true);
        checkpoint->dump(true);
        return;
    }

    // tree object and its preparations
    tree = newMorvaneTree(params, alignment);
    tree->setCheckpoint(checkpoint);
    set_branch_length_bounds(params, *tree, *alignment);
    if (params.concatenate_aln) {
        Alignment *other = createAlignment(params.concatenate_aln, params.sequence_type,
                                           static_cast<InputType>(params.intype), params.model_name);
        std::cout << "Concatenating " << params.aln_file << " with " << params.concatenate_aln << " ..."
                  << std::endl;
        alignment->concatenateAlignment(other);
        delete other;
    }
    // nothing of a checkpoint reaches the run before it is known to be this analysis'
    check_resumed_run(params, *alignment, *checkpoint);
    if (params.constraint_tree_file) {
        if (tree->isTreeMix())
            outError("Constraint tree does not work with tree-mixture model");
        std::cout << "Reading constraint tree " << params.constraint_tree_file << "..." << std::endl;
        tree->constraintTree.readConstraint(params.constraint_tree_file, alignment->getSeqNames());
        if (params.start_tree == 2)
            params.start_tree = 1;
        if (params.start_tree == 0)
            outError("Constraint tree does not work with -t BIONJ");
        if (params.num_bootstrap_samples > 0 || params.gbo_replicates > 0)
            std::cout << "INFO: Constraint tree will be applied to ML tree and all bootstrap trees." << std::endl;
    }

    // exactly one analysis
    if (params.compute_seq_identity_along_tree) {
        if (tree->isTreeMix())
            outError("Computing sequence identity does not work with tree-mixture model");
        write_sequence_identity_tree(params, *tree, alignment);
    } else if (params.aln_output) {
        if (tree->isTreeMix())
            outError("Coverting alignment feature does not work with tree-mixture model");
        convertAlignment(params, tree);
        alignment = tree->aln; // a resampled copy replaces the alignment it was drawn from
    } else if (asks_obsolete_feature(params)) {
        outError("Obsolete feature");
    } else if (params.num_bootstrap_samples > 0) {
        if (alignment->getNSeq() < 4)
            outError("It makes no sense to perform bootstrap with less than 4 sequences.");
        runStandardBootstrap(params, alignment, tree);
    } else {
        run_ordinary_road(params, tree, alignment);
    }
    // the counts were gathered by the NNI evaluation of partitions with linked lengths
    if (verbose_mode >= VB_MED && (params.partition_type == PARTITION_EDGE_EQUAL ||
                                   params.partition_type == PARTITION_EDGE_PROPORTIONAL))
        if (auto *linked = dynamic_cast<PhyloSuperTreePlen *>(tree))
            linked->printNNIcasesNUM();

    // written to the file by the entry once the log holds the run's end: a run killed before
    // that is resumed (and writes the same files again), never left finished with a cut log
    checkpoint->putBool("finished", true);
}

MorvaneTree *new_mixlen_tree(Alignment *alignment, int classes) { return new PhyloTreeMixlen(alignment, classes); }

MorvaneTree *new_unpartitioned_tree(const Params &params, Alignment *alignment) {
    if (params.num_mixlen > 1)
        return new_mixlen_tree(alignment, params.num_mixlen);
    if (has_heterotachy(alignment->model_name))
        return new_mixlen_tree(alignment, 0);
    return new MorvaneTree(alignment);
}

MorvaneTree *newMorvaneTree(Params &params, Alignment *alignment) {
    // partitioned trees and trees with one length per rate class come before tree mixtures;
    // a mixture of trees cannot also keep one length per class (its trees have one each)
    const bool mixlen = params.num_mixlen > 1 || has_heterotachy(alignment->model_name);
    if (!alignment->isSuperAlignment() && mixlen && has_tree_mixture(params))
        outError("Tree-mixture model does not work with rate mixture");
    if (!alignment->isSuperAlignment() && has_tree_mixture(params))
        return new_tree_mixture(params, alignment);
    if (alignment->isSuperAlignment() && has_tree_mixture(params))
        return new_partitioned_tree_mixture(params, static_cast<SuperAlignment *>(alignment));
    return new_search_tree(params, alignment);
}

void convertAlignment(Params &params, MorvaneTree *tree) { convertAlignment(params, tree->aln); }

namespace {

// Writes a partitioned alignment as one file and, unless the file is NEXUS (which carries its
// own sets block), its scheme next to it in both forms.
void write_partitioned_alignment(Params &params, SuperAlignment &super, int exclude_sites) {
    const InputType format = static_cast<InputType>(params.aln_output_format);
    const bool mixed = super.groupPartitionsByDataType().size() > 1;
    if (mixed && format != IN_PHYLIP) {
        // one file per partition is the other way to write several data types
        if (!params.print_subaln)
            outError(MIXED_TYPES_OUTPUT_MESSAGE);
        super.printSubAlignments(params);
        return;
    }
    // the scheme counts every site of every partition
    if (params.aln_site_list || exclude_sites != 0)
        outError("Sites cannot be removed (-as, -nogap, -noconst) from a partitioned alignment: "
                 "its partition scheme would no longer match");
    super.printAlignment(format, params.aln_output, false, params.aln_site_list, exclude_sites,
                         params.ref_seq_name);
    if (params.print_subaln)
        super.printSubAlignments(params);
    if (format == IN_NEXUS)
        return;
    const std::string output = params.aln_output;
    super.printPartition((output + ".nex").c_str(), params.aln_output);
    super.printPartitionRaxml((output + ".partitions").c_str());
}

} // namespace

std::vector<NamedOutput> convertedAlignmentOutputs(const Params &params) {
    std::vector<NamedOutput> outputs;
    if (!params.aln_output)
        return outputs;
    const std::string name = params.aln_output;
    outputs.push_back({"-ao", name});
    // a partitioned alignment gets its scheme beside it
    if (params.partition_file && params.aln_output_format != IN_NEXUS) {
        outputs.push_back({"-ao", name + ".nex"});
        outputs.push_back({"-ao", name + ".partitions"});
    }
    return outputs;
}

void convertAlignment(Params &params, Alignment *&alignment) {
    // the files that partitions were read from, which the command line need not name
    if (alignment->isSuperAlignment()) {
        std::vector<std::string> sources;
        for (Alignment *part : static_cast<SuperAlignment *>(alignment)->partitions)
            if (!part->alignment_file.empty())
                sources.push_back(part->alignment_file);
        refuse_outputs_over_inputs(convertedAlignmentOutputs(params), sources);
    }
    if (params.num_bootstrap_samples > 0 || params.print_bootaln) {
        std::cout << "Creating " << (params.jackknife_prop != 0.0 ? "jackknife" : "bootstrap") << " alignment..."
                  << std::endl;
        Alignment *resampled = alignment->isSuperAlignment() ? new SuperAlignment : new Alignment;
        resampled->createBootstrapAlignment(alignment, nullptr, params.bootstrap_spec);
        delete alignment;
        alignment = resampled;
    }
    int exclude_sites = 0;
    if (params.aln_nogaps)
        exclude_sites |= 1;
    if (params.aln_no_const_sites)
        exclude_sites |= 2;
    const InputType format = static_cast<InputType>(params.aln_output_format);
    if (alignment->isSuperAlignment()) {
        write_partitioned_alignment(params, *static_cast<SuperAlignment *>(alignment), exclude_sites);
    } else if (params.gap_masked_aln) {
        InputType mask_type = IN_OTHER;
        std::unique_ptr<Alignment> mask(new Alignment(params.gap_masked_aln, params.sequence_type, mask_type,
                                                      params.model_name));
        std::unique_ptr<Alignment> masked(new Alignment);
        masked->createGapMaskedAlignment(mask.get(), alignment);
        masked->printAlignment(format, params.aln_output, false, params.aln_site_list, exclude_sites,
                               params.ref_seq_name);
        masked->printSiteGaps((std::string(params.gap_masked_aln) + ".sitegaps").c_str());
    } else {
        alignment->printAlignment(format, params.aln_output, false, params.aln_site_list, exclude_sites,
                                  params.ref_seq_name);
    }
}

// ------------------------------------------------------------------ start of reconstruction

void check_outgroup(Params &params, Alignment &alignment) {
    std::set<std::string> seen, repeated;
    for (const std::string &name : outgroup_names(params)) {
        if (alignment.getSeqID(name) < 0)
            outError("Alignment does not have specified outgroup taxon " + name);
        if (!seen.insert(name).second && repeated.insert(name).second)
            outWarning("Outgroup taxon " + name + " is given more than once");
    }
}

// A FunDi taxon that is not in the alignment would leave the FunDi fit without its central
// branch and end in a value of 0: refused before the analysis starts.
void check_fundi_taxa(const Params &params, Alignment &alignment) {
    for (const std::string &name : params.kelvar_fundi_taxa)
        if (alignment.getSeqID(name) < 0)
            outError("Alignment does not have specified FunDi taxon " + name);
    // the fit runs on one tree after the search: the partition trees have no FunDi form, and
    // what stops the fit there is refused before
    if (!params.kelvar_fundi_taxa.empty() && !params.kelvar && alignment.isSuperAlignment())
        outError("--fundi does not work with partition models (-q, -p, -Q or -S)");
    if (!params.kelvar_fundi_taxa.empty() && !params.kelvar && !alignment.isSuperAlignment()) {
        const std::string why = fundi_refusal(params, alignment, static_cast<int>(alignment.getNSeq()));
        if (!why.empty())
            outError(why);
    }
}

void settle_start_tree_kind(Params &params, MorvaneTree &tree) {
    if (params.start_tree != 2)
        return;
    bool library = !tree.isSuperTreeUnlinked();
    if (library && tree.isSuperTree()) {
        for (PhyloTree *part : static_cast<PhyloSuperTree &>(tree))
            library = library && library_data_type(part->aln->seq_type);
    } else if (library) {
        library = library_data_type(tree.aln->seq_type);
    }
    if (!library)
        params.start_tree = 1;
}

void startTreeReconstruction(Params &params, MorvaneTree *&tree, ModelCheckpoint &model_info) {
    check_outgroup(params, *tree->aln);
    check_fundi_taxa(params, *tree->aln);
    settle_start_tree_kind(params, *tree);
    // separate topologies build their start trees partition by partition
    if ((params.start_tree == 2 || params.start_tree == 3) && !tree->isSuperTreeUnlinked())
        tree->initializeELL(params);
    // A user's distance file is read and checked whatever the start tree, so that a malformed
    // one stops the run before any model work; least-squares NNI reads the matrix too.
    if (params.start_tree == 0 || params.least_square_branch || params.dist_file)
        computeInitialDist(params, *tree);
    tree->setParams(&params);
    analysis_start_cpu_time = getCPUTime();
    analysis_start_wall_time = omp_get_wtime();
    std::string best_subst_name, best_rate_name;
    std::map<std::string, StrVector> nest_network;
    runOstrel(params, *tree, model_info, best_subst_name, best_rate_name, nest_network, false);
    optimiseQMixModel(params, tree, model_info);
    if (params.dating_method == "mcmctree" && model_selection_ran) {
        tree->freeNode();
        tree->root = nullptr;
    }
}

void computeInitialDist(Params &params, MorvaneTree &tree) {
    if (params.dist_file)
        std::cout << "Reading distance matrix file " << params.dist_file << " ..." << std::endl;
    else
        std::cout << "Computing Jukes-Cantor distances..." << std::endl;
    const double longest = tree.computeDist(params, tree.aln, tree.dist_matrix, tree.variance_matrix);
    if (longest > distance_saturation_threshold(*tree.aln))
        outWarning("Some pairwise distances are too long (saturated)");
}

bool holds_user_distances(const Params &params, const MorvaneTree &tree) {
    return params.dist_file && tree.dist_matrix && tree.distance_file_path == params.dist_file;
}

void copy_user_distances(const Params &params, const MorvaneTree &from, MorvaneTree &to) {
    if (!holds_user_distances(params, from))
        return;
    const size_t cells = static_cast<size_t>(from.aln->getNSeq()) * from.aln->getNSeq();
    // a copy, not the same array: a run refines its matrix, and each tree frees its own; the
    // variances are the unit ones a reading of the file gives, whatever `from` made of its own
    if (!to.dist_matrix)
        to.dist_matrix = new double[cells];
    std::copy(from.dist_matrix, from.dist_matrix + cells, to.dist_matrix);
    if (!to.variance_matrix)
        to.variance_matrix = new double[cells];
    std::fill(to.variance_matrix, to.variance_matrix + cells, 1.0);
    to.distance_file_path = from.distance_file_path;
}

void computeMLDist(Params &params, MorvaneTree &tree, double begin_wallclock_time, double begin_cpu_time) {
    std::cout << "Computing ML distances based on estimated model parameters..." << std::endl;
    tree.decideDistanceFilePath(params);
    double *distances = nullptr, *variances = nullptr;
    const double longest = tree.computeDist(params, tree.aln, distances, variances);
    std::cout << "Computing ML distances took " << omp_get_wtime() - begin_wallclock_time
              << " sec (of wall-clock time) " << getCPUTime() - begin_cpu_time << " sec (of CPU time)" << std::endl;
    const size_t cells = static_cast<size_t>(tree.aln->getNSeq()) * tree.aln->getNSeq();
    // the tree keeps the matrices it has, so that whoever holds their addresses stays valid
    if (tree.dist_matrix) {
        std::copy(distances, distances + cells, tree.dist_matrix);
        delete[] distances;
    } else {
        tree.dist_matrix = distances;
    }
    if (tree.variance_matrix) {
        std::copy(variances, variances + cells, tree.variance_matrix);
        delete[] variances;
    } else {
        tree.variance_matrix = variances;
    }
    if (!params.dist_file)
        tree.printDistanceFile();
    if (longest > distance_saturation_threshold(*tree.aln))
        outWarning("Some pairwise ML distances are too long (saturated)");
}

void initializeParams(Params &params, MorvaneTree &tree) {
    if (!tree.root && !params.ml_nj_only)
        tree.computeInitialTree(static_cast<LikelihoodKernel>(params.lk_kernel));
    ASSERT(tree.aln);
    if (tree.aln->model_name == "WHTEST") {
        if (tree.aln->seq_type != PML::SEQ_DNA)
            outError("Test of homogeneity of models (WHTEST) only works for DNA");
        tree.aln->model_name = "GTR+G";
    }
}

// ------------------------------------------------------------------ several independent runs

namespace {

// "runLnL" keeps 17 significant digits, so that a resumed analysis compares the very values an
// uninterrupted one compares.
void put_run_likelihoods(Checkpoint &checkpoint, const std::vector<double> &values) {
    std::string text;
    for (size_t i = 0; i < values.size(); i++)
        text += (i > 0 ? ", " : "") + exact_number_text(values[i]);
    checkpoint.put("runLnL", text);
}

std::string run_trees_file(const Params &params) { return output_prefix(params) + ".runtrees"; }

// The best run's consensus tree, kept under "contree" of its struct, to the ".contree" file.
void write_best_run_consensus(Params &params, MorvaneTree *tree) {
    std::string consensus;
    const bool stored = tree->getCheckpoint()->get("contree", consensus);
    ASSERT(stored && "Couldn't restore contree");
    tree->checkCheckpointTree(*tree->getCheckpoint(), "contree", consensus);
    std::string kept = tree->getTreeString();
    tree->readTreeString(consensus);
    tree->setRootNode(params.root);
    tree->insertTaxa(tree->removed_seq_names, tree->twin_seq_names);
    std::string file = output_prefix(params) + ".contree";
    tree->printTree(file.c_str(), CONSENSUS_TREE_FLAGS);
    tree->readTreeString(kept);
    std::cout << "Consensus tree written to " << file << std::endl;
}

} // namespace

int run_seed(int start_seed, int run_index, int rank) { return start_seed + 1000 * run_index + rank; }

void runMultipleTreeReconstruction(Params &params, Alignment *alignment, MorvaneTree *tree) {
    ModelCheckpoint *model_info = new ModelCheckpoint;
    if (params.suppress_output_flags & SUPPRESS_TREEFILE)
        outError("Suppress .treefile not allowed with -runs option");
    Checkpoint *checkpoint = tree->getCheckpoint();
    std::vector<double> runLnL;
    const double lowest = std::numeric_limits<double>::lowest();
    if (checkpoint->getVectorChecked("runLnL", runLnL, lowest, 0.0)) {
        if (static_cast<int>(runLnL.size()) > params.num_runs)
            checkpoint->invalidValue("runLnL", "at most " + std::to_string(params.num_runs) + " log-likelihoods");
        std::cout << std::endl << "CHECKPOINT: " << runLnL.size() << " independent run(s) restored" << std::endl;
    } else if (is_master()) {
        std::ofstream out;
        open_output_stream(out, run_trees_file(params));
        if (!out)
            outError("Cannot write to file " + run_trees_file(params));
    }
    const double start_cpu = getCPUTime();
    const double start_wall = omp_get_wtime();
    int best = 0;
    for (size_t r = 1; r < runLnL.size(); r++)
        if (runLnL[r] > runLnL[best])
            best = static_cast<int>(r);
    const int start_seed = params.ran_seed;
    const int rank = MPIHelper::getInstance().getProcessID();
    for (int r = static_cast<int>(runLnL.size()); r < params.num_runs; r++) {
        checkpoint->startStruct("run" + convertIntToString(r + 1));
        params.ran_seed = run_seed(start_seed, r, rank);
        std::cout << std::endl
                  << "---> START RUN NUMBER " << r + 1 << " (seed: " << params.ran_seed << ")" << std::endl;
        checkpoint->put("seed", params.ran_seed);
        GeneratorStream *saved_stream = randstream;
        randstream = nullptr;
        init_random(params.ran_seed);

        MorvaneTree *run_tree = new_search_tree(params, alignment);
        if (!tree->constraintTree.empty())
            run_tree->constraintTree.readConstraint(tree->constraintTree);
        run_tree->setCheckpoint(checkpoint);
        run_tree->num_precision = tree->num_precision;
        // the user's distance file was read once for the analysis: every run starts from it
        copy_user_distances(params, *tree, *run_tree);
        // the reconstruction may put a new tree object in place of the one it gets
        runTreeReconstruction(params, run_tree);

        std::ostringstream text;
        run_tree->printTree(text, WT_BR_LEN);
        const double run_score = run_tree->getBestScore();
        if (is_master()) {
            // a run's line is never lost without a word
            std::ofstream out;
            open_output_stream(out, run_trees_file(params), std::ios::app);
            out << "[ lh=" << std::setprecision(10) << run_score << " ]" << text.str() << std::endl;
            if (!out)
                outError("Cannot write to file " + run_trees_file(params));
        }
        runLnL.push_back(run_score);
        const bool better = r == 0 || run_score > runLnL[best];
        if (is_master() && params.num_bootstrap_samples > 0 && params.compute_ml_tree && better) {
            std::string kept = run_tree->getTreeString();
            optimizeConTree(params, run_tree);
            run_tree->readTreeString(kept);
            run_tree->saveCheckpoint();
        }
        if (r > 0 && run_score > runLnL[best])
            best = r;
        delete run_tree;
        checkpoint->endStruct();
        put_run_likelihoods(*checkpoint, runLnL);
        checkpoint->dump(true);
        finish_random();
        randstream = saved_stream;
    }
    params.ran_seed = start_seed;

    std::cout << std::endl
              << "---> SUMMARIZE RESULTS FROM " << params.num_runs << " RUNS" << std::endl
              << std::endl
              << "Run " << best + 1 << " gave best log-likelihood: " << runLnL[best] << std::endl;

    // the analysis' tree takes the best run's state
    ModelsBlock *models_block = readModelsDefinition(params);
    tree->setParams(&params);
    // -nt AUTO has its count from the runs by now; a count still open means one thread
    tree->setNumThreads(std::max(1, params.num_threads));
    if (!tree->getModelFactory())
        tree->initializeModel(params, tree->aln->model_name, models_block);
    if (tree->getRate()->isHeterotachy() && !tree->isMixlen())
        ASSERT(0 && "Heterotachy tree not properly created");
    delete models_block;
    checkpoint->startStruct("run" + convertIntToString(best + 1));
    tree->restoreCheckpoint();
    tree->getModelFactory()->restoreCheckpoint();
    tree->curScore = runLnL[best];
    // Only the master holds every replicate tree of the best run and writes its files; the
    // other processes skip the bootstrap outputs as they skip every other file.
    if (is_master() && params.gbo_replicates > 0 && !tree->isSuperTreeUnlinked()) {
        if (params.print_splits_file) {
            std::string file = output_prefix(params) + ".splits";
            tree->boot_splits.back()->saveFile(file.c_str(), IN_OTHER, true);
            std::cout << "Split supports printed to star-dot file " << file << std::endl;
        }
        if (params.print_splits_nex_file) {
            std::string file = output_prefix(params) + ".splits.nex";
            tree->boot_splits.back()->saveFile(file.c_str(), IN_NEXUS, false);
            std::cout << "Split supports printed to NEXUS file " << file << std::endl;
        }
        if (params.print_coravel_trees)
            tree->writeCoravelTrees(params);
        write_best_run_consensus(params, tree);
    }
    checkpoint->endStruct();
    tree->printResultTree("");
    if (is_master()) {
        std::cout << "Total CPU time for " << params.num_runs << " runs: " << getCPUTime() - start_cpu
                  << " seconds." << std::endl
                  << "Total wall-clock time for " << params.num_runs << " runs: " << omp_get_wtime() - start_wall
                  << " seconds." << std::endl
                  << std::endl;
    }
    delete model_info;
}

// ------------------------------------------------------------------ taxon pruning and consensus

namespace {

// The pools of the search and the library's start trees hold the taxa of the alignment they
// were made for; after a pruning or a restoring they start again from the tree as it is now, so
// that no tree of the other taxon set reaches the search.
// The full alignment of a tree whose stable clades are pruned, until they are restored: the
// pruned tree works on an alignment of the remaining taxa.
std::map<const MorvaneTree *, Alignment *> &full_alignments() {
    static std::map<const MorvaneTree *, Alignment *> alignments;
    return alignments;
}

void follow_pruned_alignment(Params &params, MorvaneTree &tree) {
    tree.candidateTrees.clear();
    tree.intermediateTrees.clear();
    tree.candidateTrees.update(tree.getTreeString(), tree.curScore);
    if (tree.isInitializedELL())
        tree.initializeELL(params);
}

} // namespace

void pruneTaxa(Params &params, MorvaneTree &tree, double *pattern_lh, NodeVector &pruned_taxa,
               StrVector &linked_name) {
    if (params.aLRT_threshold <= 100 && (params.aLRT_replicates > 0 || params.localbp_replicates > 0)) {
        const double start = getCPUTime();
        std::cout << "Testing tree branches by SH-like aLRT with " << params.aLRT_replicates << " replicates..."
                  << std::endl;
        tree.setRootNode(params.root);
        tree.computePatternLikelihood(pattern_lh, &tree.curScore);
        const int low = tree.testAllBranches(params.aLRT_threshold, tree.curScore, pattern_lh,
                                             params.aLRT_replicates, params.localbp_replicates, params.aLRT_test,
                                             params.aBayes_test);
        tree.printResultTree("");
        std::cout << "  " << getCPUTime() - start << " sec." << std::endl
                  << low << " branches show low support values (<= " << params.aLRT_threshold << "%)" << std::endl
                  << "Collapsing stable clades..." << std::endl;
        // the pruned tree gets a matrix of its own; the full one stays with the caller, who
        // hands it back when the taxa are restored
        Alignment *full = tree.aln;
        const size_t cells = static_cast<size_t>(full->getNSeq()) * full->getNSeq();
        double *working = nullptr;
        if (tree.dist_matrix) {
            working = new double[cells];
            std::copy(tree.dist_matrix, tree.dist_matrix + cells, working);
        }
        tree.collapseStableClade(params.aLRT_threshold, pruned_taxa, linked_name, working);
        if (pruned_taxa.empty()) {
            delete[] working;
        } else {
            tree.dist_matrix = working;
            full_alignments()[&tree] = full;
        }
        std::cout << pruned_taxa.size() << " taxa were pruned from stable clades" << std::endl;
    }
    if (pruned_taxa.empty())
        return;
    std::cout << "Pruned alignment contains " << tree.aln->getNSeq() << " sequences and " << tree.aln->getNSite()
              << " sites and " << tree.aln->getNPattern() << " patterns" << std::endl;
    tree.initializeAllPartialLh();
    tree.parameterChanged(ModelChange::Topology);
    tree.curScore = tree.optimizeAllBranches(100, 0.001, 100);
    tree.optimizeNNI(true);
    std::cout << "Log-likelihood after optimizing partial tree: " << tree.curScore << std::endl;
    follow_pruned_alignment(params, tree);
}

void restoreTaxa(MorvaneTree *tree, double *saved_dist_mat, NodeVector &pruned_taxa, StrVector &linked_name) {
    if (pruned_taxa.empty())
        return;
    std::cout << "Restoring full tree..." << std::endl;
    auto full = full_alignments().find(tree);
    ASSERT(full != full_alignments().end());
    Alignment *pruned_alignment = tree->aln;
    tree->restoreStableClade(full->second, pruned_taxa, linked_name);
    full_alignments().erase(full);
    delete pruned_alignment;
    delete[] tree->dist_matrix;
    tree->dist_matrix = saved_dist_mat;
    tree->initializeAllPartialLh();
    tree->parameterChanged(ModelChange::Topology);
    tree->curScore = tree->optimizeAllBranches(100, 0.001, 100);
    tree->optimizeNNI(true);
    std::cout << "Log-likelihood    after reoptimizing full tree: " << tree->curScore << std::endl;
    follow_pruned_alignment(tree->params ? *tree->params : Params::getInstance(), *tree);
}

void optimizeConTree(Params &params, MorvaneTree *tree) {
    std::string file = output_prefix(params) + ".contree";
    // the consensus tree was written by the program, with the alignment's names however long
    ProgramMadeText own_text;
    DoubleVector distances;
    tree->computeRFDist(file.c_str(), distances);
    if (distances.empty())
        outError("No tree found in file " + file);
    tree->contree_rfdist = static_cast<int>(distances[0]);
    tree->readTreeFile(file);
    tree->initializeAllPartialLh();
    tree->fixNegativeBranch(false);
    tree->boot_consense_logl = tree->optimizeAllBranches(100, 0.001, 100);
    std::cout << "Log-likelihood of consensus tree: " << tree->boot_consense_logl << std::endl;
    tree->setRootNode(params.root);
    tree->insertTaxa(tree->removed_seq_names, tree->twin_seq_names);
    tree->MTree::printTree(file.c_str(), CONSENSUS_TREE_FLAGS);
    tree->getCheckpoint()->put("contree", tree->getTreeString());
}

SuperNeighbor *findRootedNeighbour(SuperNeighbor *neighbour, int partition) {
    if (!neighbour || neighbour->hasLink(partition))
        return neighbour;
    // breadth first; every record is visited once, so a partition without any linked record
    // ends the search instead of cycling through the tree for ever
    std::deque<SuperNeighbor *> queue{neighbour};
    std::vector<SuperNeighbor *> seen{neighbour};
    while (!queue.empty()) {
        SuperNeighbor *current = queue.front();
        queue.pop_front();
        for (Neighbor *next : current->node->neighbors) {
            SuperNeighbor *record = dynamic_cast<SuperNeighbor *>(next);
            if (!record || std::find(seen.begin(), seen.end(), record) != seen.end())
                continue;
            if (record->hasLink(partition))
                return record;
            seen.push_back(record);
            queue.push_back(record);
        }
    }
    return nullptr;
}
