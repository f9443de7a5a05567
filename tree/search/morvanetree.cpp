// State, construction and settings of the search tree.
#include "tree/search/morvanetree.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "model/modelfactory.h"
#include "model/partitionmodel.h"
#include "model/partitionmodelplen.h"
#include "tree/partitions/phylosupertree.h"
#include "tree/partitions/phylosupertreeplen.h"
#include "utils/alignedalloc.h"
#include "utils/kernelconfig.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"
#include "tree/plain/splitgraph.h"

namespace {
// Where a process that writes no files sends its search logs.
const std::string NO_FILE = "/dev/null";
// Set while new_quiet_search_tree makes a tree: the tree opens none of the run's per-tree log
// files (which opening would truncate).
thread_local bool quiet_construction = false;
} // namespace

MorvaneTree::MorvaneTree() : PhyloTree() { init(); }

MorvaneTree::MorvaneTree(Alignment *aln) : PhyloTree(aln) { init(); }

Params &MorvaneTree::searchParams() { return settingsSource(); }

void MorvaneTree::keepTopInitTreesInStep(int num_top_init_trees) {
    candidateTrees.settings.num_top_init_trees = num_top_init_trees;
    intermediateTrees.settings.num_top_init_trees = num_top_init_trees;
}

void MorvaneTree::init() {
    Params &settings = searchParams();
    run_start_wall_time();
    k_represent = 0;
    k_delete = 0;
    perturbation_mode = 0;
    sample_start = 0;
    sample_end = 0;
    logl_cutoff = 0.0;
    sample_lengths = false;
    len_scale = 10000.0;
    dist_matrix = nullptr;
    variance_matrix = nullptr;
    estimate_nni_cutoff = false;
    nni_cutoff = -1000000.0;
    best_tree_changed = false;
    std::string prefix = settings.out_prefix ? settings.out_prefix : "";
    treels_name = prefix + ".treels";
    treelh_name = prefix + ".treelh";
    sitelh_name = prefix + ".sitelh";
    // Search logs of the master only: with several processes every process
    // offers its trees, but only the master writes files; the other processes write their
    // lines nowhere, so that the master's files are not interleaved with theirs
    const bool writes_files = MPIHelper::getInstance().isMaster();
    if (settings.print_tree_lh && !quiet_construction) {
        openOutputOrFail(out_treelh, writes_files ? treelh_name : NO_FILE);
        openOutputOrFail(out_sitelh, writes_files ? sitelh_name : NO_FILE);
    }
    if (settings.write_intermediate_trees && !quiet_construction)
        openOutputOrFail(out_treels, writes_files ? treels_name : NO_FILE);
    on_refine_btree = false;
    contree_rfdist = -1;
    boot_consense_logl = 0.0;
    boot_correlation = 0.0;
    // A tree the pipeline has not given its settings yet keeps pools of the settings it was
    // made under; initSettings gives them the pipeline's.
    const SearchSettings search = SearchSettings::fromParams(settings);
    candidateTrees = CandidateSet(search);
    intermediateTrees = CandidateSet(search);
}

// Output files of the search never lose their lines silently: a file that cannot be opened
// ends the run.
void MorvaneTree::openOutputOrFail(std::ofstream &out, const std::string &name) {
    open_output_stream(out, name);
    if (!out.is_open())
        outError("Cannot write to file " + name);
}

void MorvaneTree::freeCoravelData() {
    for (SplitGraph *sg : boot_splits)
        delete sg;
    boot_splits.clear();
    if (!boot_samples.empty() && boot_samples[0])
        std::free(boot_samples[0]);
    boot_samples.clear();
}

MorvaneTree::~MorvaneTree() {
    // the workers are bound to this tree's model objects
    nni_workers.reset();
    freeCoravelData();
    // the tabu splits of the last perturbation are the tree's own
    for (auto &entry : nni_split_map)
        delete entry.first;
    nni_split_map.clear();
}

void MorvaneTree::setCheckpoint(Checkpoint *checkpoint) {
    PhyloTree::setCheckpoint(checkpoint);
    stop_rule.setCheckpoint(checkpoint);
    candidateTrees.setCheckpoint(checkpoint);
    for (SplitGraph *sg : boot_splits)
        sg->setCheckpoint(checkpoint);
}

int derive_min_iterations(const Params &params, int nseq) {
    int min_iterations = params.min_iterations;
    if (min_iterations != -1)
        return min_iterations;
    if (params.gbo_replicates > 0)
        return 100;
    if (params.stop_condition == STOP_UNSUCCESSFUL_ITERATIONS)
        min_iterations = 100 * nseq;
    else if (nseq < 100)
        min_iterations = 200;
    else
        min_iterations = 2 * nseq;
    if (params.iteration_multiple > 1)
        min_iterations = nseq * params.iteration_multiple;
    return min_iterations;
}

double derive_leaf_deletion_share(int nseq) {
    if (nseq <= 3)
        return 0.0;
    if (nseq == 4)
        return 0.25;
    if (nseq == 5)
        return 0.4;
    if (nseq <= 50)
        return 0.5;
    if (nseq < 100)
        return 0.3;
    if (nseq < 200)
        return 0.2;
    if (nseq < 400)
        return 0.1;
    return 0.05;
}

void coravel_sample_range(int replicates, int processes, int rank, int &start, int &end) {
    start = 0;
    end = replicates;
    if (processes > 1) {
        int chunk = (replicates + processes - 1) / processes;
        start = std::min(replicates, rank * chunk);
        end = std::min(replicates, start + chunk);
    }
}

size_t coravel_padded_patterns(size_t npatterns, int kernel_level) {
    // single-precision vectors: twice the doubles a pattern array is padded to
    const size_t multiple = 2 * static_cast<size_t>(kernel_config_for(kernel_level).pattern_padding);
    return (npatterns + multiple - 1) / multiple * multiple;
}

// Pool sizes below one would leave the search without a tree to perturb or keep.
void check_pool_settings(const Params &params) {
    if (params.num_sup_trees < 1)
        outError("--num-sup-trees must be at least 1");
    if (params.max_pop_size < 1)
        outError("-poplim must be at least 1");
    if (params.popSize < 1)
        outError("--nbest must be at least 1");
}

void MorvaneTree::initSettings(Params &params) {
    check_pool_settings(params);
    // Kernels and threads
    newton_branch_opt = params.optimize_by_newton;
    setLikelihoodKernel(static_cast<LikelihoodKernel>(params.lk_kernel));
    setNumThreads(num_threads > 0 ? num_threads : params.num_threads);
    // Pools
    const SearchSettings search = SearchSettings::fromParams(params);
    candidateTrees.setSettings(search);
    intermediateTrees.setSettings(search);
    candidateTrees.init(aln, 200);
    intermediateTrees.init(aln, 200000);
    // Iteration limits
    int nseq = aln->getNSeq();
    params.min_iterations = derive_min_iterations(params, nseq);
    if (params.gbo_replicates > 0)
        params.max_iterations = std::max({params.max_iterations, params.min_iterations, params.step_iterations});
    // Important-quartet sizes
    k_represent = params.k_representative;
    if (params.p_delete == -1.0)
        params.p_delete = derive_leaf_deletion_share(nseq);
    k_delete = static_cast<int>(std::ceil(leafNum * params.p_delete));
    stop_rule.initialize(params);
    perturbation_mode = params.orl_pars_mode;
    // Tree-saving mode
    if (params.write_intermediate_trees > 2 || params.gbo_replicates > 0)
        tree_save_mode = 1;
    if (params.gbo_replicates > 0 && perturbation_mode != 2)
        tree_save_mode = 2;
    if (!params.ml_nj_only && root)
        setRootNode(params.root, false);
    if (params.online_bootstrap && params.gbo_replicates > 0 && !isSuperTreeUnlinked())
        initCoravelSamples(params);
}

void MorvaneTree::initCoravelSamples(Params &params) {
    if (aln->getNSeq() < 4) {
        std::string reason;
        // the alignment may have had enough sequences before identical ones were set aside
        if (!removed_seq_names.empty())
            reason = " Only " + convertIntToString(aln->getNSeq()) + " sequences are distinct: " +
                     convertIntToString(static_cast<int>(removed_seq_names.size())) +
                     " are identical to another sequence.";
        outError("It makes no sense to perform bootstrap with less than 4 sequences." + reason);
    }
    std::string bootaln_name = std::string(params.out_prefix ? params.out_prefix : "") + ".bootaln";
    // Replicate alignments of the master only: every process draws the same
    // replicates, but only the master writes them
    const bool writes_bootaln = params.print_bootaln && MPIHelper::getInstance().isMaster();
    if (writes_bootaln) {
        std::ofstream emptied;
        open_output_stream(emptied, bootaln_name);
        if (!emptied.is_open())
            outError("Cannot write to file " + bootaln_name);
    }
    // Decided once here: a partition tree of separate topologies samples while the run turns
    // the bootstrap-tree output off for the partition searches, yet its trees are written
    // with lengths afterwards when the run asks for them.
    sample_lengths = params.print_coravel_trees == 2;
    GeneratorStream *saved_stream = randstream;
    randstream = nullptr;
    init_random(params.ran_seed);
    const int replicates = params.gbo_replicates;
    // Coravel restore: summaries restored from the checkpoint stay; only an
    // earlier block of samples is freed
    if (!boot_samples.empty() && boot_samples[0])
        std::free(boot_samples[0]);
    boot_samples.clear();
    boot_samples.resize(replicates);
    MPIHelper &mpi = MPIHelper::getInstance();
    coravel_sample_range(replicates, mpi.getNumProcesses(), mpi.getProcessID(), sample_start, sample_end);
    // a partitioned tree lays the patterns out partition after partition
    const size_t npatterns = getAlnNPattern();
    const size_t padded = coravel_padded_patterns(npatterns, params.lk_kernel);
    float *block = aligned_alloc<float>(static_cast<uint64_t>(replicates) * padded);
    std::fill(block, block + static_cast<size_t>(replicates) * padded, 0.0f);
    for (int i = 0; i < replicates; ++i)
        boot_samples[i] = block + static_cast<size_t>(i) * padded;
    if (!boot_trees.empty()) {
        std::cout << "CHECKPOINT: " << boot_trees.size() << " Coravel trees and " << boot_splits.size()
                  << " CoravelSplits restored" << std::endl;
    } else {
        boot_logl.assign(replicates, UNEVALUATED_SCORE);
        boot_orig_logl.assign(replicates, UNEVALUATED_SCORE);
        boot_trees.assign(replicates, "");
        boot_counts.assign(replicates, 0);
    }
    int saved_verbosity = verbose_mode;
    verbose_mode = VB_QUIET;
    std::vector<int> counts(npatterns);
    for (int i = 0; i < replicates; ++i) {
        if (params.print_bootaln) {
            Alignment *resampled = aln->isSuperAlignment() ? new SuperAlignment : new Alignment;
            // the same draws on every process, whether or not it writes the alignment
            resampled->createBootstrapAlignment(aln, &counts, params.bootstrap_spec);
            if (writes_bootaln)
                resampled->printAlignment(static_cast<InputType>(params.aln_output_format), bootaln_name.c_str(),
                                          true);
            delete resampled;
        } else {
            aln->createBootstrapAlignment(counts.data(), params.bootstrap_spec);
        }
        for (size_t p = 0; p < npatterns; ++p)
            boot_samples[i][p] = static_cast<float>(counts[p]);
    }
    verbose_mode = saved_verbosity;
    if (writes_bootaln)
        std::cout << "Bootstrap alignments printed to " << bootaln_name << std::endl;
    finish_random();
    randstream = saved_stream;
    on_refine_btree = false;
    if (params.coravel_nni_correction) {
        boot_samples_int.assign(replicates, std::vector<int>(padded, 0));
        for (int i = 0; i < replicates; ++i)
            for (size_t p = 0; p < npatterns; ++p)
                boot_samples_int[i][p] = static_cast<int>(boot_samples[i][p]);
    }
}

void MorvaneTree::initializeModel(Params &params, std::string model_name, ModelsBlock *models_block) {
    if (!getModelFactory()) {
        try {
            if (isSuperTree()) {
                auto *partitioned = static_cast<PhyloSuperTree *>(this);
                if (auto *shared = dynamic_cast<PhyloSuperTreePlen *>(this))
                    setModelFactory(new PartitionModelPlen(params, shared, models_block));
                else
                    setModelFactory(new PartitionModel(params, partitioned, models_block));
                partitioned->setModel(getModelFactory()->model);
                partitioned->followPartitionRooting();
            } else {
                setModelFactory(new ModelFactory(params, model_name, this, models_block));
            }
        } catch (std::string &error) {
            outError(error);
        } catch (const char *error) {
            outError(error);
        }
    }
    setModel(getModelFactory()->model);
    setRate(getModelFactory()->site_rate);
    getModelFactory()->setCheckpoint(getCheckpoint());
    if (aln->ordered_pattern.empty())
        aln->orderPatternByNumChars(PARSIMONY_VARIABLE_PATTERNS);
}

std::vector<std::string> MorvaneTree::getBestTrees(int numTrees) { return candidateTrees.getBestTreeStrings(numTrees); }

double MorvaneTree::getBestScore() { return candidateTrees.getBestScore(); }

MorvaneTree *new_quiet_search_tree(Alignment *aln) {
    return new_quiet_search_tree([aln] { return new MorvaneTree(aln); });
}

MorvaneTree *new_quiet_search_tree(const std::function<MorvaneTree *()> &make) {
    // every search tree made by `make` (the partitions' too) is quiet
    const bool outer = quiet_construction;
    quiet_construction = true;
    MorvaneTree *tree = make();
    quiet_construction = outer;
    return tree;
}
