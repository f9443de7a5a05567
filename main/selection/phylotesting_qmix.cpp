// Q-mixture class selection (Tolvern): from the best one-class model, substitution classes are
// added one at a time while the criterion improves (or the likelihood-ratio test accepts),
// each step a small model selection of its own over the one-class-larger mixtures.
#include <omp.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>

#include "alignment/alignment.h"
#include "main/phyloanalysis.h"
#include "main/selection/phylotesting.h"
#include "model/modelmixture.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "tree/search/morvanetree.h"
#include "utils/banner.h"
#include "utils/mpihelper.h"
#include "utils/params.h"
#include "utils/stats.h"
#include "utils/tools.h"

namespace {

// The settings a class-addition step changes, given back on every way out of it.
struct StepSettings {
    // Held by reference, so the destructor writes into the caller's own Params; the object must
    // not outlive it.
    Params &params;
    std::string model_set, ratehet_set;
    explicit StepSettings(Params &p) : params(p), model_set(p.model_set), ratehet_set(p.ratehet_set) {}
    ~StepSettings() {
        params.model_set = model_set;
        params.ratehet_set = ratehet_set;
    }
};

// Reads a model's log-likelihood and parameter count from the first two fields of its checkpoint
// entry, ignoring whatever follows. A missing key returns false and leaves both outputs as they
// were.
bool stored_fit(ModelCheckpoint &model_info, const std::string &name, double &logl, int &df) {
    std::string entry;
    if (!model_info.getString(name, entry))
        return false;
    std::istringstream in(entry);
    return static_cast<bool>(in >> logl >> df);
}

// Best-model keys that a class-adding step may overwrite; the class-adding loop saves them after
// an accepted step and writes them back at the end.
const char *const KEPT_KEYS[] = {"best_model_AIC", "best_model_AICc", "best_model_BIC"};

} // namespace

// Counts commas, so "HKY" gives 1 and "MIX{HKY,GTR}" gives 2. The count holds as long as commas in
// the name do nothing but separate classes.
int getClassNum(const std::string &name) { return static_cast<int>(std::count(name.begin(), name.end(), ',')) + 1; }

// Builds the name of the mixture that has one class more: "HKY" with "GTR" becomes "MIX{HKY,GTR}",
// and adding "JC" to that gives "MIX{HKY,GTR,JC}".
void addModel(const std::string &mix, std::string &out, const std::string &class_model) {
    if (getClassNum(mix) == 1) {
        out = "MIX{" + mix + "," + class_model + "}";
        return;
    }
    out = mix;
    // The last brace is the mixture's own even if a class inside carries braces, so the new class
    // lands after the existing ones, and text behind the brace is kept.
    const size_t close = out.rfind('}');
    ASSERT(close != std::string::npos);
    out.insert(close, "," + class_model);
}

// Step 1 keeps the substitution model model_str and compares rate models; other steps keep the
// rate model in best_rate_name and compare mixtures of model_str plus one class. best_rate_name is
// therefore an input as well as an output, and model_str must be a different string from the two
// outputs, which are overwritten with the winner.
CandidateModel runModelSelection(Params &params, MorvaneTree &tree, ModelCheckpoint &model_info, int step,
                                 const std::string &model_str, std::string &best_subst_name,
                                 std::string &best_rate_name, NestNetwork &nest_network) {
    // a step is a selection of its own, entered from the class-adding loop
    const ModelSelectionSettings settings = ModelSelectionSettings::fromParams(params);
    const double start_cpu = getCPUTime();
    const double start_wall = omp_get_wtime();
    openModelCheckpoint(params, model_info);
    Checkpoint *run_checkpoint = tree.getCheckpoint();
    // The tree must point at model_info before the restore below, which reads from the tree's
    // current checkpoint. The qualified call restores the PhyloTree part alone, bypassing
    // overrides in derived trees. The run's own checkpoint is remembered so that it can be handed
    // back at the end.
    tree.setCheckpoint(&model_info);
    tree.PhyloTree::restoreCheckpoint();
    checkPartitionType(settings, model_info);
    std::unique_ptr<ModelsBlock> models_block(readModelsDefinition(params));
    const int classes = getClassNum(model_str);
    // Number of classes in the candidates, used in messages: from "MIX{HKY,GTR}" step 1 gives 2,
    // an adding step 3.
    const int k = step == 1 ? classes : classes + 1;
    checkSelectionMemory(tree, classes * params.max_rate_cats,
                         "NOTE: Tolvern " + convertIntToString(k) + "-class models requires ");
    // Must be created before either branch changes params; its destructor then also covers the
    // early return.
    StepSettings saved(params);
    CandidateModelSet candidates;
    candidates.nest_network = nest_network;
    Alignment *aln = tree.aln;
    if (step == 1) {
        params.model_set = model_str;
        StrVector rates;
        getRateHet(aln->seq_type, params.model_name, aln->invariant_site_fraction, params.ratehet_set, rates);
        expandCategoryCounts(params.min_rate_cats, params.max_rate_cats, rates, nullptr);
        for (const std::string &rate : rates)
            candidates.push_back(CandidateModel(model_str, rate, aln));
    } else {
        params.ratehet_set = best_rate_name;
        StrVector names, freqs;
        getModelSubst(aln->seq_type, aln->isStandardGeneticCode(), params.model_name, params.model_set,
                      params.model_subset, params.model_test_and_tree_nonrev, names);
        // Nothing to add: the tree gets its checkpoint back here because finishSelection is not
        // reached, and both output names stay unchanged. The caller's loop ends on the empty
        // substitution name.
        if (names.empty()) {
            tree.setCheckpoint(run_checkpoint);
            return CandidateModel();
        }
        getStateFreqs(aln->seq_type, params.state_freq_set, freqs);
        // An empty suffix keeps the inner loop running once, so each name still yields a
        // candidate. With 3 names and 2 frequency types there would be 6.
        if (freqs.empty())
            freqs.push_back("");
        for (const std::string &name : names)
            for (const std::string &freq : freqs) {
                std::string mixture;
                addModel(model_str, mixture, name + freq);
                candidates.push_back(CandidateModel(mixture, best_rate_name, aln));
            }
    }
    for (CandidateModel &candidate : candidates)
        candidate.mixture_step = step;
    candidates.keep_best_per_class = true;
    CandidateModel best = candidates.test(params, settings, &tree, model_info, models_block.get(),
                                          std::max(1, params.num_threads), 0, "", "", false, false);
    tree.aln->model_name = best.getName();
    best_subst_name = best.subst_name;
    best_rate_name = best.rate_name;
    models_block.reset();
    finishSelection(settings, tree, model_info, run_checkpoint);
    printSelectionTimes("Tolvern " + convertIntToString(k) + "-class models", start_cpu, start_wall);
    return best;
}

void optimiseQMixModel_method_update(Params &params, MorvaneTree &tree, ModelCheckpoint &model_info,
                                     std::string &best_model) {
    // state_freq_set is a plain char pointer, so the default needs static storage; the caller's
    // pointer is put back at the end.
    static char default_freq[] = "FO";
    char *saved_freq = params.state_freq_set;
    if (!params.state_freq_set)
        params.state_freq_set = default_freq;
    const int criterion_id = params.model_test_criterion;
    const std::string criterion = criterionName(criterion_id);
    StrVector names, freqs;
    getModelSubst(PML::SEQ_DNA, tree.aln->isStandardGeneticCode(), params.model_name, params.model_set,
                  params.model_subset, params.model_test_and_tree_nonrev, names);
    getStateFreqs(PML::SEQ_DNA, params.state_freq_set, freqs);
    NestNetwork network = generateNestNetwork(names, freqs);
    std::string subst, rate;
    // The first selection works on a copy, which leaves the generated network intact for the
    // class-adding steps.
    NestNetwork network_copy = network;
    runOstrel(params, tree, model_info, subst, rate, network_copy, true);
    double logl = 0.0, score = 0.0;
    int df = 0;
    // Fits are stored under the substitution and rate names joined together. This one-class fit is
    // the baseline for the first comparison.
    stored_fit(model_info, subst + rate, logl, df);
    model_info.get("best_score_" + criterion, score);
    std::cout << std::endl
              << "Model: " << subst << rate << "; df: " << df << "; loglike: " << logl << "; " << criterion
              << " score: " << score << std::endl;
    // Slots 0 to 2 follow KEPT_KEYS; slot 3 holds the best-model list of the chosen criterion.
    std::string kept[4];
    auto keep_keys = [&]() {
        for (int i = 0; i < 3; i++)
            model_info.getString(KEPT_KEYS[i], kept[i]);
        model_info.getBestModelList(criterion_id, kept[3]);
    };
    keep_keys();
    const bool ratio_test = params.opt_qmix_criteria == 1;
    std::cout << std::endl;
    if (ratio_test)
        std::cout << "Keep adding an additional class until the p-value from the likelihood ratio test > "
                  << params.opt_qmix_pthres << std::endl;
    else
        std::cout << "Keep adding an additional class until there is no better " << criterion << " value"
                  << std::endl;
    std::string best = subst;
    do {
        // The accepted mixture goes in as best while the winner comes out in subst, so a rejected
        // step cannot overwrite the accepted one.
        CandidateModel added = runModelSelection(params, tree, model_info, 4, best, subst, rate, network);
        std::cout << std::endl
                  << "Model: " << subst << rate << "; df: " << added.df << "; loglike: " << added.logl << "; "
                  << criterion << " score: " << added.getScore(criterion_id) << ";";
        bool keep;
        if (ratio_test) {
            // Twice the log-likelihood gain is tested against the number of added parameters.
            // Going from -5000 with 20 parameters to -4990 with 26 gives a statistic of 20 on 6
            // degrees of freedom, p about 0.003, which a threshold of 0.05 accepts.
            const double p = computePValueChiSquare(2 * (added.logl - logl), added.df - df);
            std::cout << " pvalue: " << p << "; ";
            keep = p <= params.opt_qmix_pthres;
        } else {
            // Lower scores are better, and a tie rejects the extra class.
            keep = added.getScore(criterion_id) < score;
        }
        std::cout << std::endl;
        if (!keep || added.subst_name.empty())
            break;
        // The accepted fit becomes the baseline of the next round. All of these values must move
        // together, or the next test would compare against a smaller mixture.
        df = added.df;
        logl = added.logl;
        score = added.getScore(criterion_id);
        best = subst;
        keep_keys();
    } while (getClassNum(best) < params.max_mix_cats);
    // A rejected last step has left its own winner in the checkpoint, so the entries of the last
    // accepted model are put back.
    model_info.putBestModelList(criterion_id, kept[3]);
    for (int i = 0; i < 3; i++)
        model_info.put(KEPT_KEYS[i], kept[i]);
    subst = best;
    // The rate model was chosen with one class and then held fixed while classes were added. This
    // optional pass keeps the final classes and chooses the rate again, updating rate for the name
    // built below.
    if (params.opt_rhas_again) {
        if (getClassNum(best) == 1)
            std::cout << std::endl
                      << "The optimal RHAS models with 1-class substitution models have already been estimated."
                      << std::endl
                      << std::endl;
        else
            runModelSelection(params, tree, model_info, 1, best, subst, rate, network);
    }
    best_model = best + rate;
    params.state_freq_set = saved_freq;
}

// Replaces the tree object through the reference parameter; other pointers to the old tree are
// invalid afterwards. Model names without the "MIX+OX" prefix return with nothing changed.
void optimiseQMixModel(Params &params, MorvaneTree *&tree, ModelCheckpoint &model_info) {
    if (params.model_name.rfind("MIX+OX", 0) != 0)
        return;
    // Must be read before the name is cleared. The exact name ends the run's work after selection,
    // while a longer one with this prefix leaves the iteration settings for what follows.
    const bool selection_only = params.model_name == "MIX+OX";
    const std::string given = params.model_name;
    params.model_name.clear();
    const std::string refusal = "Error! The option -m '" + given;
    if (MPIHelper::getInstance().getNumProcesses() > 1)
        outError(refusal + "' does not support MPI parallelization");
    if (tree->isSuperTree())
        outError(refusal + "' cannot work on data set with partitions");
    if (tree->aln->seq_type != PML::SEQ_DNA)
        outError(refusal + "' can only work on DNA data set");
    const std::string rule(68, '-');
    std::cout << rule << std::endl
              << "|                Optimizing Q-mixture model                        |" << std::endl
              << rule << std::endl;
    // Consensus, replicate and stopping settings are put aside during the selection and restored
    // before the new tree is set up.
    const int consensus = params.consensus_type;
    const int replicates = params.gbo_replicates;
    const int stop = params.stop_condition;
    params.consensus_type = 0;
    params.gbo_replicates = 0;
    params.stop_condition = STOP_UNSUCCESSFUL_ITERATIONS;
    std::string best_model;
    optimiseQMixModel_method_update(params, *tree, model_info, best_model);
    params.consensus_type = consensus;
    params.gbo_replicates = replicates;
    params.stop_condition = stop;
    const std::string short_rule(55, '-');
    std::cout << short_rule << std::endl
              << "  Best-fit Q-Mixture model: " << best_model << std::endl
              << short_rule << std::endl;
    params.model_name = best_model;
    tree->aln->model_name = best_model;
    // the chosen mixture gets a tree object of its own, as a run given that model would
    MorvaneTree *fresh;
    if (params.num_mixlen > 1 || posRateHeterotachy(best_model) != std::string::npos)
        fresh = new_mixlen_tree(tree->aln, params.num_mixlen > 1 ? params.num_mixlen : 0);
    else
        fresh = new MorvaneTree(tree->aln);
    // Everything the new tree takes from the old one, from checkpoint and constraints to the
    // topology, has to be taken before the old tree is deleted.
    fresh->setCheckpoint(tree->getCheckpoint());
    if (!tree->constraintTree.empty())
        fresh->constraintTree.readConstraint(tree->constraintTree);
    fresh->removed_seq_names = tree->removed_seq_names;
    fresh->twin_seq_names = tree->twin_seq_names;
    if (params.start_tree == 2 || params.start_tree == 3)
        fresh->initializeELL(params);
    fresh->setParams(&params);
    fresh->copyPhyloTree(tree);
    delete tree;
    tree = fresh;
    if (selection_only) {
        params.min_iterations = 0;
        model_selection_ran = true;
    }
}
