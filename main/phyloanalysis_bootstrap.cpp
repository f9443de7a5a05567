// The standard non-parametric bootstrap (or jackknife) of a whole analysis: every replicate
// resamples the alignment and runs a complete tree reconstruction on it; the replicate trees
// then give the consensus tree and the supports of the tree of the input alignment.
#include "main/phyloanalysis.h"

#include <omp.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "main/resumecheck.h"
#include "main/timetree.h"
#include "alignment/alignment.h"
#include "alignment/superalignment.h"
#include "model/modelmixture.h"
#include "tbe/tbe.h"
#include "tree/plain/mexttree.h"
#include "tree/search/morvanetree.h"
#include "tree/plain/mtreeset.h"
#include "tree/partitions/phylosupertree.h"
#include "tree/partitions/phylosupertreeplen.h"
#include "utils/banner.h"
#include "utils/checkpoint.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

// The branch tests that replicates do not run, kept aside and put back for the input alignment.
struct BranchTestSettings {
    int alrt_replicates;
    int localbp_replicates;
    bool alrt_test;
    bool abayes_test;

    explicit BranchTestSettings(Params &params)
        : alrt_replicates(params.aLRT_replicates), localbp_replicates(params.localbp_replicates),
          alrt_test(params.aLRT_test), abayes_test(params.aBayes_test) {}
    static void switchOff(Params &params) {
        params.aLRT_replicates = 0;
        params.localbp_replicates = 0;
        params.aLRT_test = false;
        params.aBayes_test = false;
    }
    void restore(Params &params) const {
        params.aLRT_replicates = alrt_replicates;
        params.localbp_replicates = localbp_replicates;
        params.aLRT_test = alrt_test;
        params.aBayes_test = abayes_test;
    }
};

// Labels of the run: every message names the resampling by the jackknife proportion.
struct ResamplingWords {
    const char *lower, *upper, *capital;
    explicit ResamplingWords(const Params &params) {
        bool jackknife = params.jackknife_prop != 0.0;
        lower = jackknife ? "jackknife" : "bootstrap";
        upper = jackknife ? "JACKKNIFE" : "BOOTSTRAP";
        capital = jackknife ? "Jackknife" : "Bootstrap";
    }
};

// The files of the replicates, named after the output prefix.
struct ReplicateFiles {
    std::string trees, alignments, logl;
    explicit ReplicateFiles(const std::string &prefix)
        : trees(prefix + ".boottrees"), alignments(prefix + ".bootaln"), logl(prefix + ".bootlh") {}
};

// Checkpoint key of the size of ".bootaln" after the finished replicates: replicate
// alignments span several lines in every format, so the file is cut back by its size.
const char BOOT_ALIGNMENT_BYTES[] = "bootAlnBytes";
// Checkpoint key of the run's random stream after the last finished replicate.
const char BOOT_RANDOM_STREAM[] = "bootRandomStream";

void create_empty_file(const std::string &name) {
    write_output_file(name, [](std::ostream &) {});
}

// Keeps the first `lines` lines of the file; a file that holds fewer cannot be resumed from.
void keep_first_lines(const std::string &name, int lines) {
    std::ifstream in(name, std::ios::binary);
    if (!in)
        outError("Cannot resume: " + name + " is missing");
    std::string kept, line;
    int count = 0;
    while (count < lines && std::getline(in, line)) {
        kept += line + "\n";
        count++;
    }
    in.close();
    if (count < lines)
        outError("Cannot resume: " + name + " holds " + convertIntToString(count) + " of the " +
                 convertIntToString(lines) + " finished replicates");
    write_output_file(name, [&](std::ostream &out) { out << kept; });
}

void keep_first_bytes(const std::string &name, long long bytes) {
    std::error_code error;
    long long size = static_cast<long long>(std::filesystem::file_size(name, error));
    if (error || size < bytes)
        outError("Cannot resume: " + name + " is shorter than its finished replicates");
    std::filesystem::resize_file(name, static_cast<std::uintmax_t>(bytes), error);
    if (error)
        outError("Cannot write to file ", name);
}

long long file_bytes(const std::string &name) {
    std::error_code error;
    auto size = std::filesystem::file_size(name, error);
    return error ? 0 : static_cast<long long>(size);
}

// On resume the replicate files hold exactly the finished replicates again: a replicate
// interrupted after writing its line but before the checkpoint runs again and must not
// appear twice.
void truncate_to_finished(const Params &params, const ReplicateFiles &files, Checkpoint &checkpoint, int finished) {
    keep_first_lines(files.trees, finished);
    if (params.print_bootaln) {
        long long bytes = 0;
        if (checkpoint.get(BOOT_ALIGNMENT_BYTES, bytes))
            keep_first_bytes(files.alignments, bytes);
    }
    if (params.print_tree_lh && params.jackknife_prop == 0.0 && finished > 0)
        keep_first_lines(files.logl, finished);
}

// The resampled alignment of replicate i, drawn from its own stream seeded with seed + i;
// the run's main stream continues untouched afterwards.
Alignment *draw_replicate_alignment(const Params &params, Alignment *source, int i, const ResamplingWords &words) {
    GeneratorStream *main_stream = randstream;
    init_random(params.ran_seed + i);
    std::cout << "Creating " << words.lower << " alignment (seed: " << params.ran_seed + i << ")..." << std::endl;
    Alignment *alignment = source->isSuperAlignment() ? new SuperAlignment : new Alignment;
    alignment->createBootstrapAlignment(source, nullptr, params.bootstrap_spec);
    finish_random();
    randstream = main_stream;
    return alignment;
}

// The tree of one replicate, of the analysis tree's kind; a partitioned one takes over the
// analysis tree's partition records.
MorvaneTree *new_replicate_tree(const Params &params, Alignment *alignment, MorvaneTree *analysis) {
    if (alignment->isSuperAlignment()) {
        auto *partitioned = static_cast<SuperAlignment *>(alignment);
        auto *source = static_cast<PhyloSuperTree *>(analysis);
        if (params.partition_type != PARTITION_EDGE_EQUAL && params.partition_type != PARTITION_EDGE_PROPORTIONAL)
            return new PhyloSuperTree(partitioned, source);
        auto *shared = new PhyloSuperTreePlen(partitioned, source);
        // a replicate of -q keeps the rates of the analysis fixed rather than estimating them
        shared->rates_fixed = params.partition_type == PARTITION_EDGE_EQUAL;
        return shared;
    }
    return new_unpartitioned_tree(params, alignment);
}

void write_replicate_files(Params &params, const ReplicateFiles &files, Alignment *source, Alignment *replicate,
                           int i) {
    // a jackknife replicate has fewer sites than the source: its multinomial probability
    // under the source's pattern frequencies is not defined, so no ".bootlh" is written
    if (params.print_tree_lh && params.jackknife_prop != 0.0 && i == 0)
        outWarning("Jackknife replicates have no multinomial probability: " + files.logl + " is not written");
    if (params.print_tree_lh && params.jackknife_prop == 0.0) {
        double prob;
        replicate->multinomialProb(*source, prob);
        write_output_file(files.logl, [&](std::ostream &out) { out << "0\t" << prob << std::endl; }, i > 0);
    }
    InputType format = static_cast<InputType>(params.aln_output_format);
    if (params.print_bootaln)
        replicate->printAlignment(format, files.alignments.c_str(), true);
    if (params.print_boot_site_freq) {
        std::string prefix = params.out_prefix;
        printSiteStateFreq((prefix + "." + convertIntToString(i) + ".bootsitefreq").c_str(), replicate);
        replicate->printAlignment(format, (prefix + "." + convertIntToString(i) + ".bootaln").c_str());
    }
}

// One replicate: resample, reconstruct, record the tree, checkpoint.
void run_replicate(Params &params, MorvaneTree *tree, Alignment *source, ModelCheckpoint &model_info,
                   const ReplicateFiles &files, int i, const ResamplingWords &words) {
    bool master = MPIHelper::getInstance().isMaster();
    std::cout << std::endl << "===> START " << words.upper << " REPLICATE NUMBER " << i + 1 << std::endl << std::endl;
    std::unique_ptr<Alignment> replicate(draw_replicate_alignment(params, source, i, words));
    MorvaneTree *boot_tree = new_replicate_tree(params, replicate.get(), tree);
    if (master)
        write_replicate_files(params, files, source, replicate.get(), i);
    if (!tree->constraintTree.empty())
        boot_tree->constraintTree.readConstraint(tree->constraintTree);
    boot_tree->setCheckpoint(tree->getCheckpoint());
    boot_tree->num_precision = tree->num_precision;

    runTreeReconstruction(params, boot_tree);

    std::ostringstream newick;
    boot_tree->printTree(newick, WT_BR_LEN);
    if (master)
        write_output_file(files.trees, [&](std::ostream &out) { out << newick.str() << std::endl; }, true);
    if (params.num_bootstrap_samples == 1)
        reportPhyloAnalysis(params, *boot_tree, model_info);
    delete boot_tree;
    replicate.reset();

    // the replicate's own search state goes; the run's record and the analysis it is stay
    Checkpoint *checkpoint = tree->getCheckpoint();
    Checkpoint analysis;
    checkpoint->transferSubCheckpoint(&analysis, std::string(ANALYSIS_STRUCT) + CKP_SEP);
    checkpoint->keepKeyPrefix("morvane");
    analysis.transferSubCheckpoint(checkpoint, "");
    checkpoint->put("bootSample", i + 1);
    // the replicates' searches draw from the run's stream one after the other: the next one
    // starts where this one left it, resumed or not
    if (randstream)
        checkpoint->put(BOOT_RANDOM_STREAM, random_stream_text(*randstream));
    checkpoint->putBool("finished", false);
    if (params.print_bootaln)
        checkpoint->put(BOOT_ALIGNMENT_BYTES, file_bytes(files.alignments));
    checkpoint->dump(true);
}

void compute_replicate_consensus(Params &params, Alignment *source, const ReplicateFiles &files,
                                 const ResamplingWords &words) {
    std::cout << std::endl
              << "===> COMPUTE CONSENSUS TREE FROM " << params.num_bootstrap_samples << " " << words.upper << " TREES"
              << std::endl
              << std::endl;
    // the consensus is drawn at the outgroup, else at the first sequence
    char *saved_root = params.root;
    std::string first_sequence = source->getSeqName(0);
    if (!params.root)
        params.root = &first_sequence[0];
    ProgramMadeText own_text;  // the replicate trees carry the alignment's names, however long
    computeConsensusTree(files.trees.c_str(), 0, 1000000, -1, params.split_threshold, nullptr, params.out_prefix,
                         nullptr, ConsensusSettings::fromParams(params), params);
    params.root = saved_root;
}

// Without the tree of the input alignment: the consensus tree, given its lengths on the input
// alignment without any search iteration, is the result.
void optimise_consensus_only(Params &params, MorvaneTree *&tree, ModelCheckpoint &model_info) {
    int saved_min_iterations = params.min_iterations;
    int saved_stop_condition = params.stop_condition;
    params.min_iterations = 0;
    params.stop_condition = 0;
    runTreeReconstruction(params, tree);
    params.min_iterations = saved_min_iterations;
    params.stop_condition = saved_stop_condition;
    tree->stop_rule.initialize(params);
    optimizeConTree(params, tree);
    reportPhyloAnalysis(params, *tree, model_info);
}

// Per taxon (numbered by `index`), whether it lies below node seen from dad; visit(child, taxa)
// is called for every inner node below with the taxa below it. Names outside the index (the
// root leaf of a rooted tree) count for none.
template <class Visit>
std::vector<bool> taxa_below(Node *node, Node *dad, const std::unordered_map<std::string, int> &index, Visit &visit) {
    std::vector<bool> taxa(index.size(), false);
    if (node->isLeaf()) {
        auto found = index.find(node->name);
        if (found != index.end())
            taxa[found->second] = true;
    }
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        std::vector<bool> below = taxa_below(nei->node, node, index, visit);
        if (!nei->node->isLeaf())
            visit(nei->node, below);
        for (size_t t = 0; t < taxa.size(); t++)
            taxa[t] = taxa[t] || below[t];
    }
    return taxa;
}

// The labels of the inner nodes of `from` go to the inner nodes of `to` that split the taxa
// the same way (the two trees have one topology, their nodes in another order).
void copy_clade_labels(MTree &from, MTree &to) {
    std::vector<std::string> names;
    from.getTaxaName(names);
    std::unordered_map<std::string, int> index;
    for (const std::string &name : names)
        if (name != ROOT_NAME)
            index.emplace(name, static_cast<int>(index.size()));
    // a side of a branch, in the form that does not hold taxon 0
    auto side = [](std::vector<bool> taxa) {
        if (!taxa.empty() && taxa[0])
            taxa.flip();
        return taxa;
    };
    std::map<std::vector<bool>, std::string> labels;
    auto collect = [&](Node *node, const std::vector<bool> &taxa) { labels[side(taxa)] = node->name; };
    taxa_below(from.root, nullptr, index, collect);
    auto assign = [&](Node *node, const std::vector<bool> &taxa) {
        auto found = labels.find(side(taxa));
        if (found != labels.end())
            node->name = found->second;
    };
    taxa_below(to.root, nullptr, index, assign);
}

void assign_replicate_supports(Params &params, MorvaneTree *tree, const ReplicateFiles &files,
                               ModelCheckpoint &model_info, const ResamplingWords &words) {
    // a tree with one length per class keeps them: the support assignment reads and writes one
    // length per branch, so the tree gets its own lengths back and only takes the supports
    const bool class_lengths = tree->isMixlen();
    const std::string ml_tree = class_lengths ? tree->getTreeString() : std::string();
    if (params.consensus_type == CONSENSUS_TREE && params.num_runs == 1)
        optimizeConTree(params, tree);
    std::cout << std::endl
              << "===> ASSIGN " << words.upper << " SUPPORTS TO THE TREE FROM ORIGINAL ALIGNMENT" << std::endl
              << std::endl;
    std::string treefile = std::string(params.out_prefix) + ".treefile";
    MExtTree supported;
    {
        ProgramMadeText own_text;  // the replicate trees and the tree file are the program's own
        assignBootstrapSupport(files.trees.c_str(), 0, 1000000, treefile.c_str(), false, treefile.c_str(),
                               params.out_prefix, supported, nullptr, ConsensusSettings::fromParams(params), params);
    }
    if (class_lengths) {
        tree->readTreeString(ml_tree);
        copy_clade_labels(supported, *tree);
    } else {
        tree->copyTree(&supported);
    }
    // the copied nodes get the tree's likelihood storage again before the report uses it
    tree->initializeAllPartialLh();
    tree->parameterChanged(ModelChange::Topology);
    // the tree file in its own form: the tree with the class lengths, then one tree per class
    if (class_lengths)
        tree->printResultTree();
    if (tree->rooted) {
        std::cout << "Computing rootstrap supports from " << params.num_bootstrap_samples << " bootstrap trees..."
                  << std::endl;
        std::string newick = tree->getTreeString();
        bool rooted = tree->rooted;
        ProgramMadeText own_text;
        MTreeSet trees(files.trees.c_str(), rooted, 0, params.num_bootstrap_samples);
        tree->computeRootstrap(trees, false);
        tree->readTreeString(newick);
    }
    reportPhyloAnalysis(params, *tree, model_info);
}

// Transfer supports of the final tree from the replicate trees: --tbe writes the tree and
// the statistics, --tbe-raw also the tree with the raw mean distances.
void add_transfer_supports(const Params &params, const ReplicateFiles &files) {
    const std::string prefix = params.out_prefix;
    const std::string out = prefix + ".tbe.tree", raw = prefix + ".tbe.rawtree", stat = prefix + ".tbe.stat";
    const bool with_raw = params.transfer_bootstrap == 2;
    std::cout << "Performing transfer bootstrap expectation..." << std::endl;
    main_tbe((prefix + ".treefile").c_str(), files.trees.c_str(), out.c_str(), with_raw ? raw.c_str() : nullptr,
             stat.c_str(), verbose_mode <= VB_MIN);
    std::cout << "TBE tree written to " << out << std::endl;
    if (with_raw)
        std::cout << "TBE raw tree written to " << raw << std::endl;
    std::cout << "TBE statistic written to " << stat << std::endl << std::endl;
}

void print_bootstrap_summary(const Params &params, const ReplicateFiles &files, double cpu_start, double wall_start,
                             const ResamplingWords &words) {
    std::cout << "Total CPU time for " << words.lower << ": " << getCPUTime() - cpu_start << " seconds." << std::endl;
    std::cout << "Total wall-clock time for " << words.lower << ": " << omp_get_wtime() - wall_start << " seconds."
              << std::endl
              << std::endl;
    std::cout << "Non-parametric " << words.lower << " results written to:" << std::endl;
    if (params.print_bootaln)
        std::cout << words.capital << " alignments:     " << files.alignments << std::endl;
    std::cout << "  " << words.capital << " trees:          " << files.trees << std::endl;
    if (params.consensus_type == CONSENSUS_TREE)
        std::cout << "  Consensus tree:           " << params.out_prefix << ".contree" << std::endl;
    std::cout << std::endl;
}

} // namespace

void runStandardBootstrap(Params &params, Alignment *, MorvaneTree *tree) {
    ModelCheckpoint model_info;
    BranchTestSettings branch_tests(params);
    BranchTestSettings::switchOff(params);
    if (params.suppress_output_flags & SUPPRESS_TREEFILE)
        outError("Suppress .treefile not allowed for standard bootstrap");
    const ResamplingWords words(params);
    const ReplicateFiles files(params.out_prefix);
    const bool master = MPIHelper::getInstance().isMaster();
    const int replicates = params.num_bootstrap_samples;

    Checkpoint *checkpoint = tree->getCheckpoint();
    int first = 0;
    if (checkpoint->getChecked("bootSample", first, 0, replicates)) {
        std::cout << "CHECKPOINT: " << first << " bootstrap analyses restored" << std::endl;
        std::string stream;
        if (randstream && checkpoint->getString(BOOT_RANDOM_STREAM, stream) &&
            !read_random_stream_text(stream, *randstream))
            checkpoint->invalidValue(BOOT_RANDOM_STREAM, "the state of this run's random stream");
        if (master)
            truncate_to_finished(params, files, *checkpoint, first);
    } else if (master) {
        create_empty_file(files.trees);
        if (params.print_bootaln)
            create_empty_file(files.alignments);
    }

    double cpu_start = getCPUTime();
    double wall_start = omp_get_wtime();
    startTreeReconstruction(params, tree, model_info);
    Alignment *source = tree->aln;

    for (int i = first; i < replicates; i++)
        run_replicate(params, tree, source, model_info, files, i, words);

    if (params.consensus_type == CONSENSUS_TREE && master)
        compute_replicate_consensus(params, source, files, words);

    if (!params.compute_ml_tree) {
        if (params.consensus_type == CONSENSUS_TREE && master)
            optimise_consensus_only(params, tree, model_info);
        else
            std::cout << std::endl;
    } else {
        std::cout << std::endl << "===> START ANALYSIS ON THE ORIGINAL ALIGNMENT" << std::endl << std::endl;
        branch_tests.restore(params);
        if (params.num_runs == 1)
            runTreeReconstruction(params, tree);
        else
            runMultipleTreeReconstruction(params, tree->aln, tree);
        if (master)
            assign_replicate_supports(params, tree, files, model_info, words);
        // the tree read back from the final .treefile, with every input sequence
        if (master && params.dating_method == "LSD")
            doTimeTree(tree, DatingSettings::fromParams(params));
    }

    if (params.transfer_bootstrap != 0 && master)
        add_transfer_supports(params, files);
    if (master)
        print_bootstrap_summary(params, files, cpu_start, wall_start, words);
}
