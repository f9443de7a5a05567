// The entry of model selection: the decision whether a run selects its model, the model
// checkpoint, the fast tree the candidates are fitted on, the testing loop, and the hand-over
// of the chosen model and its parameters to the tree search.
#include <omp.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "alignment/alignment.h"
#include "main/phyloanalysis.h"
#include "main/selection/phylotesting.h"
#include "main/selection/phylotesting_merge.h"
#include "model/modelfactory.h"
#include "model/modelfactorymixlen.h"
#include "model/modelmixture.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "alignment/superalignment.h"
#include "tree/search/morvanetree.h"
#include "tree/partitions/phylosupertree.h"
#include "tree/partitions/phylosupertreeplen.h"
#include "tree/partitions/phylosupertreeunlinked.h"
#include "utils/banner.h"
#include "utils/mpihelper.h"
#include "utils/params.h"
#include "utils/tools.h"

bool model_selection_ran = false;

namespace {

bool model_string_selects(const Params &params, MorvaneTree &tree) {
    const std::string &model = params.model_name;
    if (model.empty() && tree.isSuperTree()) {
        // a scheme in which every partition names its model is taken as given
        if (!params.model_joint.empty())
            return false;
        for (PhyloTree *part : static_cast<PhyloSuperTree &>(tree))
            if (part->aln->model_name.empty())
                return true;
        return false;
    }
    // data without candidate models (multi-state characters) keep the factory's default
    if (model.empty())
        return params.model_joint.empty() &&
               !getUsualModelSubst(tree.aln->seq_type, params.model_test_and_tree_nonrev).empty();
    return starts_with(model, "TEST") || starts_with(model, "OX");
}

// The comma-separated items of a text, empty ones included.
StrVector split_items(const std::string &text) {
    StrVector items;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

bool model_string_selection_only(const std::string &model) {
    return contains(model, "ONLY") || (starts_with(model, "OX") && !starts_with(model, "OXP"));
}

// The model-selection name a run with shared branch lengths (-q) selects under: the OX names,
// whose default candidates include FreeRate, become their TEST forms (OX+MERGE too: the merged
// scheme is tested again with the full candidate set), and an empty name becomes TEST.
std::string shared_lengths_selection_name(const std::string &model) {
    if (starts_with(model, "OX")) {
        const bool search = starts_with(model, "OXP");
        return (search ? "TEST" : "TESTONLY") + model.substr(search ? 3 : 2);
    }
    return model.empty() ? "TEST" : model;
}

// The kind of a model that the partition trees cannot fit, or null. With shared branch lengths
// (-q) a FreeRate model's category rates do not keep mean 1 on their own, and folding the
// factor into the lengths would unshare them. Under every partition model a heterotachy model
// has no class lengths to fit: partition trees keep one length per branch (and with -q its
// classes would give the shared branches lengths of their own).
const char *unfittable_on_partitions(const std::string &model, bool shared_lengths) {
    if (shared_lengths && posRateFree(model) != std::string::npos)
        return "FreeRate (+R)";
    if (posRateHeterotachy(model) != std::string::npos)
        return "heterotachy (+H)";
    return nullptr;
}

// Whether an item of a user rate list (-mrate, --merge-rate) names a model the partition trees
// cannot fit.
bool rate_list_asks_unfittable(const std::string &rate_set, bool shared_lengths) {
    for (std::string item : split_items(rate_set)) {
        std::transform(item.begin(), item.end(), item.begin(), ::toupper);
        if (!item.empty() && item[0] != '+' && item[0] != '*')
            item = "+" + item;
        if (unfittable_on_partitions(item, shared_lengths))
            return true;
    }
    return false;
}

// The candidates every partition and merged subset will be tested with, built as the selection
// will build them; a candidate that the partition trees cannot fit would stop the run (or be
// fitted without its classes) only after the fast tree and the partition fits, so the
// combination is refused here, naming the option that asked for it.
void refuse_unfittable_partition_candidates(const Params &params, PhyloSuperTree &tree) {
    const bool shared = params.partition_type == PARTITION_EDGE_EQUAL;
    Params probe_params = params;
    if (shared)
        probe_params.model_name = shared_lengths_selection_name(params.model_name);
    // the first fits of a merging run use the merging candidates; the full set is used
    // without merging, and after merging unless --merge-model is "all"
    const bool merging = params.partition_merge != MERGE_NONE && tree.size() > 1;
    const bool full_set = !merging || !same_name_ignoring_case(params.merge_models, "ALL");
    for (PhyloTree *part : tree) {
        for (const bool merge_phase : {false, true}) {
            if (merge_phase ? !merging : !full_set)
                continue;
            CandidateModelSet probe;
            probe.generate(probe_params, part->aln, params.model_test_separate_rate, merge_phase);
            for (const CandidateModel &candidate : probe) {
                const char *kind = unfittable_on_partitions(candidate.getName(), shared);
                if (!kind)
                    continue;
                const std::string &rate_set = merge_phase ? params.merge_rates : params.ratehet_set;
                std::string option = "-m " + params.model_name;
                if (candidate.hasFlag(MF_USER_ADDED))
                    option = std::string("-madd ") + params.model_extra_set;
                else if (rate_list_asks_unfittable(rate_set, shared))
                    option = (merge_phase ? "--merge-rate " : "-mrate ") + rate_set;
                outError(std::string(partition_option(params)) + " cannot be combined with " + option + ": " + kind +
                         " models such as " + candidate.getName() +
                         (posRateHeterotachy(candidate.getName()) != std::string::npos
                              ? " cannot be fitted on partition trees, which keep one length per branch"
                              : " cannot be fitted with branch lengths shared by all partitions (use -p instead of "
                                "-q)"));
            }
        }
    }
}

} // namespace

// ------------------------------------------------------------------ shared pieces

// The memory the candidates need with `categories` rate categories; stops when it reaches
// the physical memory.
void checkSelectionMemory(MorvaneTree &tree, int categories, const std::string &note_start) {
    const uint64_t bytes = tree.getMemoryRequiredThreaded(static_cast<size_t>(categories));
    std::cout << note_start << (bytes >> 20) << " MB RAM!" << std::endl;
    if (bytes >= physicalMemoryBytes())
        outError("Memory required exceeds your computer RAM size!");
}

// Names the model checkpoint file, loads it unless -mredo, and says when it restored.
void openModelCheckpoint(Params &params, ModelCheckpoint &model_info) {
    model_info.setFileName(std::string(params.out_prefix ? params.out_prefix : "") + ".model.gz");
    model_info.setDumpInterval(params.checkpoint_dump_interval);
    if (!params.model_test_again) {
        const bool loaded = model_info.load();
        std::cout << std::endl;
        if (loaded && !model_info.empty())
            std::cout << "NOTE: Restoring information from model checkpoint file " << model_info.getFileName()
                      << std::endl;
    } else {
        std::cout << std::endl;
    }
}

void checkPartitionType(const ModelSelectionSettings &settings, ModelCheckpoint &model_info) {
    int stored;
    if (model_info.get("partition_type", stored)) {
        if (stored != settings.partition_type)
            outError("Mismatch partition type between checkpoint and partition file command option\nRerun with "
                     "-mredo to ignore .model.gz checkpoint file");
    } else {
        model_info.put("partition_type", settings.partition_type);
    }
}

void finishSelection(const ModelSelectionSettings &settings, MorvaneTree &tree, ModelCheckpoint &model_info,
                     Checkpoint *run_checkpoint) {
    std::cout << "Best-fit model: " << tree.aln->model_name << " chosen according to "
              << criterionName(settings.model_test_criterion) << std::endl;
    // the fits' parameter copies only served the starts of later fits
    model_info.eraseKeyPrefix("OptModel");
    model_info.dump(true);
    transferOstrelParameters(&tree, run_checkpoint, settings);
    tree.setCheckpoint(run_checkpoint);
    std::cout << std::endl << "All model information printed to " << model_info.getFileName() << std::endl;
}

void printSelectionTimes(const std::string &what, double start_cpu, double start_wall) {
    const double cpu = getCPUTime() - start_cpu;
    const double wall = omp_get_wtime() - start_wall;
    std::cout << "CPU time for " << what << ": " << cpu << " seconds (" << convert_time(cpu) << ")" << std::endl;
    std::cout << "Wall-clock time for " << what << ": " << wall << " seconds (" << convert_time(wall) << ")"
              << std::endl;
}

// ------------------------------------------------------------------ fast tree

std::string computeFastMLTree(Params &params, const ModelSelectionSettings &settings, Alignment *aln,
                              ModelCheckpoint &model_info, ModelsBlock *models_block, int &num_threads,
                              int brlen_type, std::string dist_file) {
    CandidateModel usual;
    usual.getUsualModel(aln, settings);
    StrVector subst_names, rate_names;
    if (aln->isSuperAlignment()) {
        // one item per partition, empty items included
        subst_names = split_items(usual.subst_name);
        rate_names = split_items(usual.rate_name);
    } else {
        subst_names = {usual.subst_name};
        rate_names = {usual.rate_name};
    }
    ASSERT(subst_names.size() == rate_names.size());
    MorvaneTree *tree;
    StrVector saved_model_names;
    if (aln->isSuperAlignment()) {
        auto *super = static_cast<SuperAlignment *>(aln);
        if (brlen_type == PARTITION_TOPOLOGY_UNLINKED)
            tree = new PhyloSuperTreeUnlinked(super);
        else if (brlen_type != PARTITION_EDGE_UNLINKED)
            tree = new PhyloSuperTreePlen(super, brlen_type);
        else
            tree = new PhyloSuperTree(super, false);
        for (size_t i = 0; i < super->partitions.size(); i++) {
            saved_model_names.push_back(super->partitions[i]->model_name);
            super->partitions[i]->model_name = subst_names[i] + rate_names[i];
        }
    } else if (posRateHeterotachy(usual.rate_name) != std::string::npos) {
        tree = new_mixlen_tree(aln, 0);
    } else {
        tree = new MorvaneTree(aln);
    }
    if (params.constraint_tree_file)
        tree->constraintTree.readConstraint(params.constraint_tree_file, aln->getSeqNames());
    if ((params.start_tree == 2 || params.start_tree == 3) && !tree->isInitializedELL())
        tree->initializeELL(params);
    tree->setParams(&params);
    tree->setLikelihoodKernel(static_cast<LikelihoodKernel>(params.lk_kernel));
    tree->newton_branch_opt = params.optimize_by_newton;
    tree->setNumThreads(num_threads);
    tree->setCheckpoint(&model_info);
    tree->distance_file_path = dist_file;
    tree->computeInitialTree(static_cast<LikelihoodKernel>(params.lk_kernel));
    // A given tree of fixed topology (-te) is where the candidates are fitted, its lengths as
    // given: the tree the model fitted by itself with that tree starts from, so that a row and
    // the model alone are one fit. (Otherwise the candidates start from the tree of the fast
    // search below.)
    if (!aln->isSuperAlignment() && params.user_file && params.min_iterations == 0 &&
        !model_info.hasKey("fit_start_tree"))
        model_info.put("fit_start_tree", tree->getTreeString());
    if (model_info.hasKeyPrefix("PhyloTree"))
        tree->PhyloTree::restoreCheckpoint();
    tree->initializeModel(params, usual.getName(), models_block);
    tree->getModelFactory()->restoreCheckpoint();
    num_threads = tree->ensureNumberOfThreadsIsSet(&params);
    tree->initializeAllPartialLh();
    const double saved_epsilon = params.model_epsilon;
    params.model_epsilon = params.ostrel_epsilon;
    std::cout << "Perform fast likelihood tree search using " << subst_names[0] << rate_names[0] << " model..."
              << std::endl;
    std::string tree_string;
    const bool restored = model_info.getBool("finishedFastMLTree");
    if (restored) {
        tree->curScore = tree->evaluateTree();
        tree_string = tree->getTreeString();
        std::cout << "CHECKPOINT: Tree restored, LogL: " << tree->curScore << std::endl;
    } else {
        const double start = omp_get_wtime();
        const bool saved_gamma_invar = params.opt_gammai;
        params.opt_gammai = false;
        tree_string = tree->optimizeModelParameters(false, 50 * params.model_epsilon);
        if (tree->isMixlen())
            tree_string = static_cast<ModelFactoryMixlen *>(tree->getModelFactory())->sortClassesByTreeLength();
        if (params.start_tree != 4 && !params.user_file) {
            std::cout << "Perform nearest neighbor interchange..." << std::endl;
            tree->doNNISearch(true);
            tree_string = tree->getTreeString();
        }
        params.opt_gammai = saved_gamma_invar;
        tree->PhyloTree::saveCheckpoint();
        tree->getModelFactory()->saveCheckpoint();
        model_info.putBool("finishedFastMLTree", true);
        model_info.dump();
        std::cout << "Time for fast ML tree search: " << omp_get_wtime() - start << " seconds" << std::endl
                  << std::endl;
    }
    params.model_epsilon = saved_epsilon;
    if (aln->isSuperAlignment()) {
        auto *partitioned = static_cast<PhyloSuperTree *>(tree);
        auto *super = static_cast<SuperAlignment *>(aln);
        // Shared lengths: the search moved every partition length by its own steps, a few
        // units in the last place away from the whole length times the partition rate. The
        // partition trees are stored as the stored whole tree and rates give them, which is
        // what a resumed run restores, so that both go on from the same numbers.
        if (brlen_type == PARTITION_EDGE_EQUAL || brlen_type == PARTITION_EDGE_PROPORTIONAL)
            tree->readTreeString(tree->getTreeString());
        // A restored fast tree finds its partition entries stored by the run that computed it,
        // and the candidate fits of that run may have replaced some since: those stay, as an
        // uninterrupted run has them.
        for (PhyloTree *part : *partitioned) {
            Checkpoint fast;
            fast.startStruct(part->aln->name);
            Checkpoint *saved = part->getCheckpoint();
            part->setCheckpoint(&fast);
            part->getModelFactory()->setCheckpoint(&fast);
            part->PhyloTree::saveCheckpoint();
            part->getModelFactory()->saveCheckpoint();
            part->setCheckpoint(saved);
            fast.endStruct();
            fast.transferSubCheckpoint(&model_info, part->aln->name + CKP_SEP, !restored);
        }
        for (size_t i = 0; i < super->partitions.size(); i++)
            super->partitions[i]->model_name = saved_model_names[i];
    } else {
        tree->PhyloTree::saveCheckpoint();
        tree->getModelFactory()->saveCheckpoint();
    }
    delete tree;
    return tree_string;
}

double meanPartitionTreeLength(const std::vector<double> &lengths, const std::vector<double> &weights) {
    double sum = 0.0, total_weight = 0.0;
    for (size_t i = 0; i < lengths.size(); i++) {
        sum += weights[i] * lengths[i];
        total_weight += weights[i];
    }
    return sum / total_weight;
}

void transferOstrelParameters(PhyloTree *tree, Checkpoint *target, const ModelSelectionSettings &settings) {
    Checkpoint *source = tree->getCheckpoint();
    if (!tree->isSuperTree()) {
        source->transferSubCheckpoint(target, "Model");
        source->transferSubCheckpoint(target, "Rate");
        source->transferSubCheckpoint(target, "PhyloTree");
        return;
    }
    auto *partitioned = static_cast<PhyloSuperTree *>(tree);
    const int type = settings.partition_type;
    const bool shared = type == PARTITION_EDGE_EQUAL || type == PARTITION_EDGE_PROPORTIONAL;
    target->startStruct(shared ? "PartitionModelPlen" : "PartitionModel");
    std::vector<double> rates, weights;
    for (PhyloTree *part : *partitioned) {
        const std::string &name = part->aln->name;
        source->transferSubCheckpoint(target, name + CKP_SEP + "Model");
        source->transferSubCheckpoint(target, name + CKP_SEP + "Rate");
        if (type != PARTITION_EDGE_PROPORTIONAL)
            continue;
        source->startStruct(name);
        CandidateModel fitted;
        auto *info = static_cast<ModelCheckpoint *>(source);
        bool stored = info->getBestModel(settings.model_test_criterion, fitted.subst_name);
        stored = stored && fitted.restoreCheckpoint(source);
        ASSERT(stored);
        source->endStruct();
        rates.push_back(fitted.tree_len);
        double sites = part->aln->getNSite();
        if (partitioned->codon_mixed && part->aln->seq_type == PML::SEQ_CODON)
            sites *= 3;
        weights.push_back(sites);
    }
    if (type == PARTITION_EDGE_PROPORTIONAL) {
        const double mean = meanPartitionTreeLength(rates, weights);
        tree->PhyloTree::restoreCheckpoint();
        tree->scaleLength(mean / tree->treeLength());
        tree->PhyloTree::saveCheckpoint();
        for (double &rate : rates)
            rate /= mean;
        if (!target->hasKey("part_rates"))
            target->putVector("part_rates", rates);
    }
    target->endStruct();
    source->transferSubCheckpoint(target, "PhyloTree");
}

// ------------------------------------------------------------------ entry

void runOstrel(Params &params, MorvaneTree &tree, ModelCheckpoint &model_info, std::string &best_subst_name,
               std::string &best_rate_name, NestNetwork &nest_network, bool keep_best_per_class) {
    if (contains(params.model_name, "+T"))
        return;
    if (nest_network.empty() && tree.aln->seq_type == PML::SEQ_DNA) {
        StrVector model_names, freq_names;
        getModelSubst(tree.aln->seq_type, tree.aln->isStandardGeneticCode(), params.model_name, params.model_set,
                      params.model_subset, params.model_test_and_tree_nonrev, model_names);
        getStateFreqs(tree.aln->seq_type, params.state_freq_set, freq_names);
        nest_network = generateNestNetwork(model_names, freq_names);
    }
    const bool selection_only = model_string_selection_only(params.model_name);
    // whether to select is decided on the name as given: with -q too, a scheme in which every
    // partition names its model is taken as given
    if (!model_string_selects(params, tree))
        return;
    // the candidate lists are built once before anything is written, so that a bad option
    // stops the run without a model checkpoint file
    int categories = 1;
    if (tree.isSuperTree()) {
        for (PhyloTree *part : static_cast<PhyloSuperTree &>(tree)) {
            CandidateModelSet probe;
            categories = std::max(categories, probe.generate(params, part->aln, params.model_test_separate_rate, false));
        }
    } else {
        CandidateModelSet probe;
        categories = probe.generate(params, tree.aln, params.model_test_separate_rate, false);
    }
    if (tree.isSuperTree())
        refuse_unfittable_partition_candidates(params, static_cast<PhyloSuperTree &>(tree));
    model_selection_ran = true;
    // What the selection reads while it runs; the rewrites of -m and of the score filter
    // below go into both, as later stages read them from the run's settings.
    ModelSelectionSettings settings = ModelSelectionSettings::fromParams(params);
    const double start_cpu = getCPUTime();
    const double start_wall = omp_get_wtime();
    openModelCheckpoint(params, model_info);
    if (!MPIHelper::getInstance().isMaster())
        model_info.setFileName("");
    Checkpoint *run_checkpoint = tree.getCheckpoint();
    tree.setCheckpoint(&model_info);
    tree.PhyloTree::restoreCheckpoint();
    checkPartitionType(settings, model_info);
    std::unique_ptr<ModelsBlock> models_block(readModelsDefinition(params));
    if (params.use_nn_model || !params.ml_tree_search) {
        if (params.use_nn_model)
            outError("Neural-network model selection is not available in this build");
        tree.computeInitialTree(static_cast<LikelihoodKernel>(params.lk_kernel));
        if (tree.isSuperTree()) {
            for (PhyloTree *part : static_cast<PhyloSuperTree &>(tree)) {
                model_info.startStruct(part->aln->name);
                Checkpoint *saved = part->getCheckpoint();
                part->setCheckpoint(&model_info);
                part->PhyloTree::saveCheckpoint();
                part->setCheckpoint(saved);
                model_info.endStruct();
            }
        } else {
            tree.PhyloTree::saveCheckpoint();
        }
    } else {
        computeFastMLTree(params, settings, tree.aln, model_info, models_block.get(), params.num_threads,
                          settings.partition_type, tree.distance_file_path);
        // every process must fit the candidates on one tree and choose one model: the others
        // take the master's fast tree and model
        if (MPIHelper::getInstance().getNumProcesses() > 1)
            MPIHelper::getInstance().broadcastCheckpoint(&model_info);
        tree.PhyloTree::restoreCheckpoint();
    }
    if (settings.model_name == "OX1" || settings.model_name == "OX-all") {
        params.score_diff_thres = settings.score_diff_thres = -1;
        std::cout << "Ostrel 1 is activated" << std::endl;
    }
    if (tree.isSuperTree() && settings.partition_type == PARTITION_EDGE_EQUAL) {
        // shared lengths have no FreeRate candidates
        const std::string replaced = shared_lengths_selection_name(settings.model_name);
        if (starts_with(settings.model_name, "OX"))
            std::cout << "NOTE: Since -q option does not support +R model, model option is changed from "
                      << settings.model_name << " to " << replaced << "." << std::endl;
        params.model_name = settings.model_name = replaced;
    }
    checkSelectionMemory(tree, categories, "NOTE: Ostrel requires ");
    if (tree.isSuperTree()) {
        auto &partitioned = static_cast<PhyloSuperTree &>(tree);
        const size_t partitions_before = partitioned.size();
        {
            Segmerle engine(&params, &partitioned, &model_info, models_block.get(), params.num_threads);
            engine.test_PartitionModel();
        }
        const bool merged = partitioned.size() != partitions_before;
        partitioned.mapTrees();
        std::string names;
        for (PhyloTree *part : partitioned)
            names += (names.empty() ? "" : ",") + part->aln->model_name;
        tree.aln->model_name = names;
        models_block.reset();
        model_info.eraseKeyPrefix("OptModel");
        model_info.dump(true);
        // the stored fast tree belongs to the scheme before merging: the search starts from
        // the tree as it is now, unless the run checkpoint already holds one
        if (!run_checkpoint->hasKeyPrefix("PhyloTree")) {
            tree.setCheckpoint(run_checkpoint);
            tree.PhyloTree::saveCheckpoint();
            tree.setCheckpoint(&model_info);
        }
        StrVector own_tree_keys;
        for (const auto &entry : *run_checkpoint)
            if (entry.first.rfind("PhyloTree", 0) == 0)
                own_tree_keys.push_back(entry.first);
        transferOstrelParameters(&tree, run_checkpoint, settings);
        if (merged) {
            // nor does any other tree entry of the fast tree (its start tree, say): a tree of
            // the unmerged scheme does not fit the merged one (bootstrap replicates restore it)
            StrVector stale;
            for (const auto &entry : *run_checkpoint)
                if (entry.first.rfind("PhyloTree", 0) == 0 &&
                    std::find(own_tree_keys.begin(), own_tree_keys.end(), entry.first) == own_tree_keys.end())
                    stale.push_back(entry.first);
            for (const std::string &key : stale)
                run_checkpoint->erase(key);
        }
        tree.setCheckpoint(run_checkpoint);
        std::cout << std::endl << "All model information printed to " << model_info.getFileName() << std::endl;
        analysis_start_cpu_time = start_cpu;
        analysis_start_wall_time = start_wall;
        printSelectionTimes("Ostrel", start_cpu, start_wall);
        if (selection_only)
            params.min_iterations = 0;
        return;
    }
    CandidateModelSet candidates;
    candidates.nest_network = nest_network;
    candidates.keep_best_per_class = keep_best_per_class;
    CandidateModel best;
    const int threads = std::max(1, params.num_threads);
    if (params.openmp_by_model)
        best = candidates.evaluateAll(params, settings, &tree, model_info, models_block.get(), threads, 0, "", false,
                                      true);
    else
        best = candidates.test(params, settings, &tree, model_info, models_block.get(), threads, 0, "", "", false,
                               true);
    tree.aln->model_name = best.getName();
    best_subst_name = best.subst_name;
    best_rate_name = best.rate_name;
    std::string score;
    model_info.getString("best_model_AIC", score);
    std::cout << "Akaike Information Criterion:           " << score << std::endl;
    model_info.getString("best_model_AICc", score);
    std::cout << "Corrected Akaike Information Criterion: " << score << std::endl;
    model_info.getString("best_model_BIC", score);
    std::cout << "Bayesian Information Criterion:         " << score << std::endl;
    models_block.reset();
    finishSelection(settings, tree, model_info, run_checkpoint);
    // the search builds the model from this name: it must say the fitted frequencies
    tree.aln->model_name = handOverModelName(tree.aln->model_name, tree.aln->seq_type);
    analysis_start_cpu_time = start_cpu;
    analysis_start_wall_time = start_wall;
    printSelectionTimes("Ostrel", start_cpu, start_wall);
    if (selection_only) {
        params.min_iterations = 0;
        model_selection_ran = true;
    }
}
