// The partition model: construction of the partition factories and the linking of models and
// the Gamma shape, parameter counts, the checkpoint of all partitions, the joint optimisation
// of linked parameters and the mixture-based log-likelihood.
#include "model/partitionmodel.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <set>

#include "model/modelmarkov.h"
#include "model/rategamma.h"
#include "model/rateheterogeneity.h"
#include "tree/mixtures/morvanemix.h"
#include "tree/partitions/phylosupertree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// Keeps the fixed-parameters flag of a model off for the lifetime of the guard.
class Unfixed {
public:
    // fixParameters returns the previous flag, which the destructor puts back; a model that was
    // already free therefore stays free. The guard matters because fixed models leave their
    // parameters out of counts and checkpoints.
    explicit Unfixed(ModelSubst *model) : model_(model), was_fixed_(model->fixParameters(false)) {}
    ~Unfixed() { model_->fixParameters(was_fixed_); }
    Unfixed(const Unfixed &) = delete;
    Unfixed &operator=(const Unfixed &) = delete;

private:
    ModelSubst *model_;
    bool was_fixed_;
};

// Errors thrown during construction as a std::string or a C string are handed to outError, so the
// loop over the partitions needs no handler for them.
ModelFactory *new_partition_factory(Params &params, std::string &model_name, PhyloTree *tree,
                                    ModelsBlock *models_block) {
    ModelFilePartition named_by(tree->aln->name);
    try {
        return new ModelFactory(params, model_name, tree, models_block);
    } catch (std::string &error) {
        outError(error);
    } catch (const char *error) {
        outError(error);
    }
    return nullptr;
}

} // namespace

// A linked shape of -1 means that there is none: the parameter count and the report test for a
// value above 0.
PartitionModel::PartitionModel() : ModelFactory(), linked_alpha(-1.0), gamma_invar_active(false) {}

PartitionModel::PartitionModel(Params &params, PhyloSuperTree *tree, ModelsBlock *models_block) : PartitionModel() {
    settings = ModelSettings::fromParams(params);
    trans_cache_allowed = params.store_trans_matrix;
    joint_optimization = params.optimize_model_rate_joint;
    // This model is a placeholder for the whole alignment; the partitions hold the models that are
    // fitted. optimizeLinkedModels points the member at a linked model for the time of its
    // optimisation.
    model = new ModelSubst(tree->aln->num_states);
    site_rate = new RateHeterogeneity();
    // superTree() finds the partition tree through site_rate, so this must come before any call
    // that uses it, such as poolLinkedFrequencies at the end of the constructor.
    site_rate->setTree(tree);
    partition_values.assign(tree->size(), 0.0);
    if (params.link_alpha) {
        // the partitions' own optimisation keeps a given shape fixed, so a linked shape moves
        // only in the joint step; it starts at 1 when no shape is given
        params.gamma_shape = std::fabs(params.gamma_shape);
        // The absolute value was also written back to params, so the partition factories built
        // below are given the same starting shape: -1 becomes 1, and 0.5 stays 0.5.
        linked_alpha = params.gamma_shape;
    }
    // there is no divergence-matrix start of a partitioned model: say so before any partition
    // is built rather than after
    if (params.model_name_init && std::strcmp(params.model_name_init, "DIVMAT") == 0)
        outError("--init-model DIVMAT is not supported for partition models");
    const int whole_taxa = tree->aln->getNSeq();
    for (PhyloTree *part : *tree) {
        ASSERT(!part->getModelFactory());
        // A partition's own model name goes before the global one. The factory takes the name by
        // non-const reference, so each partition works on a copy.
        std::string model_name = part->aln->model_name.empty() ? params.model_name : part->aln->model_name;
        if (part->isTreeMix()) {
            // a mixture of trees builds the models of its member trees itself
            static_cast<MorvaneTreeMix *>(part)->initializeModel(params, model_name, models_block);
            continue;
        }
        ModelFactory *factory = new_partition_factory(params, model_name, part, models_block);
        part->setModelFactory(factory);
        part->setModel(factory->model);
        part->setRate(factory->site_rate);
        ModelSubst *part_model = factory->model;
        if (params.link_model) {
            // the partition's own optimisation leaves a linked model alone
            part_model->fixParameters(true);
            // Models are linked by name, and the first partition with a name supplies the
            // representative. Names A, B, A give two entries, A from the first partition and B
            // from the second. The map borrows these models; the partitions keep them.
            const std::string name = part_model->getName();
            bool known = false;
            for (auto &entry : linked_model_map)
                known = known || entry.first == name;
            if (!known)
                linked_model_map.emplace_back(name, part_model);
            // Linked models skip the correction for absent taxa below, because
            // poolLinkedFrequencies includes it in the pooled counts.
            continue;
        }
        const int part_taxa = part->aln->getNSeq();
        if (part_taxa < whole_taxa && params.partition_type != PARTITION_TOPOLOGY_UNLINKED &&
            part_model->freq_type == FREQ_EMPIRICAL && part->aln->seq_type != PML::SEQ_CODON) {
            // the partition's frequencies as if its absent taxa were rows of missing data
            size_t extra = static_cast<size_t>(whole_taxa - part_taxa) * part->aln->getNSite();
            // With 10 taxa in the whole alignment, 8 in this partition and 500 sites, extra is 2 *
            // 500 = 1000 cells of missing data.
            part->aln->computeStateFreq(part_model->state_freq, extra);
            // The frequencies have just changed, so a decomposition made while the factory was
            // built no longer fits them.
            part_model->decomposeRateMatrix();
        }
    }
    // Needs the models of all partitions in place, since it looks them up by name across the tree.
    // Without linked models its loop has nothing to do.
    poolLinkedFrequencies(tree);
}

PartitionModel::~PartitionModel() { linked_model_map.clear(); }

PhyloSuperTree *PartitionModel::superTree() { return static_cast<PhyloSuperTree *>(site_rate->getTree()); }

// Indices come out in ascending order, and the names are compared at the time of the call. A
// linked model whose name changed would drop out of its group.
std::vector<int> PartitionModel::partitionsOfModel(const std::string &name) {
    std::vector<int> parts;
    PhyloSuperTree *tree = superTree();
    for (size_t i = 0; i < tree->size(); i++)
        if (tree->at(i)->getModel()->getName() == name)
            parts.push_back(static_cast<int>(i));
    return parts;
}

void PartitionModel::poolLinkedFrequencies(PhyloSuperTree *tree) {
    const int whole_taxa = tree->aln->getNSeq();
    const bool separate_topologies = tree->params && tree->params->partition_type == PARTITION_TOPOLOGY_UNLINKED;
    for (auto &entry : linked_model_map) {
        const std::string &name = entry.first;
        // Frequencies of other types, such as equal or user-given ones, do not come from the
        // counts and are left as they are.
        if (entry.second->freq_type != FREQ_EMPIRICAL && entry.second->freq_type != FREQ_ESTIMATE)
            continue;
        std::vector<int> parts = partitionsOfModel(name);
        std::vector<size_t> sum;
        for (int i : parts) {
            Alignment *part_aln = tree->at(i)->aln;
            if (part_aln->seq_type == PML::SEQ_CODON)
                outError("Linking codon models not supported");
            if (part_aln->seq_type == PML::SEQ_POMO)
                outError("Linking POMO models not supported");
            // One counter per state code from 0 up to and including STATE_UNKNOWN, hence the extra
            // element.
            std::vector<size_t> counts(static_cast<size_t>(part_aln->STATE_UNKNOWN) + 1, 0);
            // Absent taxa count as rows of missing data, unless the partitions have separate
            // topologies.
            size_t extra = separate_topologies ? 0
                                               : static_cast<size_t>(whole_taxa - part_aln->getNSeq()) *
                                                     part_aln->getNSite();
            part_aln->countStates(counts.data(), extra);
            if (sum.empty())
                sum.assign(counts.size(), 0);
            // The counts can be added only if the partitions use the same set of state codes.
            ASSERT(sum.size() == counts.size());
            // Adding counts rather than averaging frequencies lets longer partitions weigh more. A
            // state seen 100 times in 200 cells and 100 times in 800 gets 200 / 1000 = 0.2, not
            // the mean of 0.5 and 0.125.
            for (size_t s = 0; s < counts.size(); s++)
                sum[s] += counts[s];
        }
        std::cout << "Linking " << name << " model across " << parts.size() << " partitions" << std::endl;
        Alignment *first = tree->at(parts.front())->aln;
        std::vector<double> freq(first->num_states);
        first->convertCountToFreq(sum.data(), freq.data());
        std::streamsize saved = std::cout.precision(8);
        std::cout << "Mean state frequencies:";
        for (double f : freq)
            std::cout << " " << f;
        std::cout << std::endl;
        std::cout.precision(saved);
        for (int i : parts) {
            ModelSubst *part_model = tree->at(i)->getModel();
            // Markov models take the frequencies through adaptStateFrequency; other models store
            // them directly. Either way the decomposition has to follow.
            if (auto *markov = dynamic_cast<ModelMarkov *>(part_model))
                markov->adaptStateFrequency(freq.data());
            else
                part_model->setStateFrequency(freq.data());
            part_model->decomposeRateMatrix();
        }
    }
}

// ---------------------------------------------------------------- questions of the whole

bool PartitionModel::isReversible() {
    for (PhyloTree *part : *superTree())
        if (!part->getModelFactory()->isReversible())
            return false;
    return true;
}

bool PartitionModel::isUnstableParameters() {
    for (PhyloTree *part : *superTree())
        if (part->getModelFactory()->isUnstableParameters())
            return true;
    return false;
}

// Sums the partitions' own parameters, then adds the linked ones once. Linked models are held
// fixed inside their partitions, so the guard must free the representative before it is asked.
// With 5 free rates and 3 counted frequencies it adds 8, however many partitions share it.
int PartitionModel::getNParameters(int brlen_type) {
    int count = 0;
    for (PhyloTree *part : *superTree())
        count += part->isTreeMix() ? static_cast<MorvaneTreeMix *>(part)->getNParameters()
                                   : part->getModelFactory()->getNParameters(brlen_type);
    if (linked_alpha > 0)
        count++;
    for (auto &entry : linked_model_map) {
        Unfixed guard(entry.second);
        count += entry.second->getNDim() + entry.second->getNDimFreq();
    }
    return count;
}

bool PartitionModel::isLinkedModel() {
    PhyloSuperTree *tree = superTree();
    return (tree->params && tree->params->link_alpha) || !linked_model_map.empty();
}

void PartitionModel::reportLinkedModel(std::ostream &out) {
    if (linked_alpha > 0)
        out << "Linked alpha across partitions: " << linked_alpha << std::endl;
    for (auto &entry : linked_model_map) {
        out << "Linked model " << entry.first << ": " << std::endl;
        entry.second->report(out);
    }
}

// ---------------------------------------------------------------- checkpoint

void PartitionModel::setCheckpoint(Checkpoint *checkpoint) {
    CheckpointFactory::setCheckpoint(checkpoint);
    model->setCheckpoint(checkpoint);
    site_rate->setCheckpoint(checkpoint);
    for (PhyloTree *part : *superTree())
        part->getModelFactory()->setCheckpoint(checkpoint);
}

void PartitionModel::startCheckpoint() { getCheckpoint()->startStruct("PartitionModel"); }

void PartitionModel::saveCheckpoint() {
    Checkpoint *checkpoint = getCheckpoint();
    startCheckpoint();
    checkpoint->put("linked_alpha", linked_alpha);
    for (auto &entry : linked_model_map) {
        checkpoint->startStruct(entry.first);
        {
            // a fixed model does not save its rates
            Unfixed guard(entry.second);
            // Saving the representative is enough, because the partitions linked to it hold the
            // same values. They go under the model's name, apart from the structs named after the
            // partitions.
            entry.second->saveCheckpoint();
        }
        checkpoint->endStruct();
    }
    for (PhyloTree *part : *superTree()) {
        checkpoint->startStruct(part->aln->name);
        part->getModelFactory()->saveCheckpoint();
        checkpoint->endStruct();
    }
    endCheckpoint();
    CheckpointFactory::saveCheckpoint();
}

void PartitionModel::restoreCheckpoint() {
    CheckpointFactory::restoreCheckpoint();
    Checkpoint *checkpoint = getCheckpoint();
    startCheckpoint();
    checkpoint->get("linked_alpha", linked_alpha);
    PhyloSuperTree *tree = superTree();
    for (PhyloTree *part : *tree) {
        checkpoint->startStruct(part->aln->name);
        part->getModelFactory()->restoreCheckpoint();
        checkpoint->endStruct();
    }
    // the linked values override what each partition's own struct held
    for (auto &entry : linked_model_map) {
        checkpoint->startStruct(entry.first);
        // The single saved copy is read into each partition of the group. The guard is needed here
        // as well, because a fixed model skips its parameters when it restores.
        for (int i : partitionsOfModel(entry.first)) {
            ModelSubst *part_model = tree->at(i)->getModel();
            Unfixed guard(part_model);
            part_model->restoreCheckpoint();
        }
        checkpoint->endStruct();
    }
    endCheckpoint();
}

// ---------------------------------------------------------------- optimisation

double PartitionModel::optimizeParameters(int fixed_len, bool write_info, double logl_epsilon,
                                          double gradient_epsilon) {
    PhyloSuperTree *tree = superTree();
    const int n = static_cast<int>(tree->size());
    const int max_rounds = tree->params ? tree->params->model_opt_steps : 10;
    // With no rounds allowed the parameters stay untouched and only the current likelihood is
    // computed.
    if (max_rounds <= 0)
        return tree->evaluateTree();
    double logl = 0.0;
    double previous = std::numeric_limits<double>::lowest();
    // The tolerance is shared out, so that the partitions' errors together stay near the requested
    // one: 0.1 over 20 partitions gives 0.005 each. The gradient tolerance is divided by 10 at
    // most.
    const double part_logl_epsilon = logl_epsilon / std::max(n, 1);
    const double part_gradient_epsilon = gradient_epsilon / std::max(1, std::min(n, 10));
    std::vector<double> part_logl(n, 0.0);
    for (int round = 1; round <= max_rounds; round++) {
        tree->computePartitionOrder();
#pragma omp parallel for schedule(dynamic, 1) if (tree->num_threads > 1)
        for (int j = 0; j < n; j++) {
            // cost_order turns the position in the schedule into a partition index. Each partition
            // writes its own slot of part_logl, so the results need no lock; only the printing
            // below does.
            int i = tree->cost_order[j];
            PhyloTree *part = tree->at(i);
            ModelFactory *factory = part->getModelFactory();
            bool info = write_info && verbose_mode >= VB_MED;
            if (part->isTreeMix()) {
                // every fit of a mixture of trees leaves its tree-mixture log-likelihood as its score
                auto *mixture = static_cast<MorvaneTreeMix *>(part);
                mixture->optimizeModelParameters(info, part_logl_epsilon);
                part_logl[i] = mixture->curScore;
                continue;
            }
            // The flag is set by optimizeParametersGammaInvar, which reuses this whole loop and
            // changes only the call made for each partition.
            part_logl[i] = gamma_invar_active ? factory->optimizeParametersGammaInvar(
                                                    fixed_len, info, part_logl_epsilon, part_gradient_epsilon)
                                              : factory->optimizeParameters(fixed_len, info, part_logl_epsilon,
                                                                            part_gradient_epsilon);
            if (write_info) {
#pragma omp critical(partition_lock)
                std::cout << "Partition " << part->aln->name << " / Model: " << part->getModelName()
                          << " / df: " << factory->getNParameters(fixed_len) << " / LogL: " << part_logl[i]
                          << std::endl;
            }
        }
        // added in partition order, so the total does not depend on the threads
        logl = 0.0;
        for (int i = 0; i < n; i++)
            logl += part_logl[i];
        // Without linked parameters the partitions do not depend on each other here, so a second
        // round is not needed.
        if (!(tree->params && tree->params->link_alpha) && linked_model_map.empty())
            break;
        const bool progress = verbose_mode >= VB_MED || write_info;
        if (progress)
            std::cout << round << ". Log-likelihood: " << logl << std::endl;
        if (tree->params && tree->params->link_alpha)
            logl = optimizeLinkedAlpha(write_info, gradient_epsilon);
        if (!linked_model_map.empty()) {
            // a step that loses is undone: the linked parameters go back to where they were
            std::vector<std::vector<double>> saved;
            // Records the linked parameters before the joint step. The vectors are 1-based, hence
            // the extra element, and the guard is needed because a fixed model may report no free
            // parameters.
            for (auto &entry : linked_model_map) {
                Unfixed guard(entry.second);
                saved.emplace_back(entry.second->getNDim() + 1, 0.0);
                entry.second->setVariables(saved.back().data());
            }
            double before = logl;
            logl = optimizeLinkedModels(write_info, gradient_epsilon);
            // A loss of up to 0.1 is tolerated as numerical noise; a larger one brings the
            // snapshot back.
            if (logl < before - 0.1) {
                outWarning("Linked-model optimisation lowered the log-likelihood from " +
                           convertDoubleToString(before) + " to " + convertDoubleToString(logl) +
                           "; its parameters are restored");
                for (size_t m = 0; m < linked_model_map.size(); m++)
                    for (int i : partitionsOfModel(linked_model_map[m].first)) {
                        // The snapshot came from the representative but goes into each partition
                        // of the group, as each has a model object of its own. The decompositions
                        // must be renewed before the tree is told of the change and evaluated
                        // again.
                        ModelSubst *part_model = tree->at(i)->getModel();
                        Unfixed guard(part_model);
                        part_model->getVariables(saved[m].data());
                        part_model->decomposeRateMatrix();
                    }
                tree->parameterChanged(ModelChange::SubstitutionRates);
                logl = tree->evaluateTree();
            }
        }
        if (progress)
            std::cout << round << ". Log-likelihood: " << logl << std::endl;
        // Stops once a round gains less than ten times the tolerance: with 0.01, a gain below 0.1
        // ends the loop, and so does a loss. In the first round previous is the lowest double, so
        // the test cannot end the loop there.
        if (logl - previous < 10 * logl_epsilon)
            break;
        previous = logl;
    }
    if (verbose_mode >= VB_MED || write_info)
        std::cout << "Optimal log-likelihood: " << logl << std::endl;
    if (write_info && verbose_mode < VB_MED)
        for (auto &entry : linked_model_map)
            entry.second->writeInfo(std::cout);
    return logl;
}

double PartitionModel::optimizeParametersGammaInvar(int fixed_len, bool write_info, double logl_epsilon,
                                                    double gradient_epsilon) {
    // The flag must be back to false before an ordinary optimisation starts, or that one would
    // also take the +I+G path.
    gamma_invar_active = true;
    double logl = optimizeParameters(fixed_len, write_info, logl_epsilon, gradient_epsilon);
    gamma_invar_active = false;
    return logl;
}

// The function minimised for the linked shape. It also has side effects: linked_alpha takes the
// trial value, and the Gamma partitions evaluate themselves at it, so the last call decides which
// shape they are left with.
double PartitionModel::computeFunction(double shape) {
    linked_alpha = shape;
    PhyloSuperTree *tree = superTree();
    tree->computePartitionOrder();
    const int n = static_cast<int>(tree->size());
    std::vector<double> values(n, 0.0);
#pragma omp parallel for schedule(dynamic, 1) if (tree->num_threads > 1)
    for (int j = 0; j < n; j++) {
        int i = tree->cost_order[j];
        RateHeterogeneity *rate = tree->at(i)->getRate();
        // Partitions without Gamma rates do not depend on the shape and contribute 0. The sum is
        // therefore not the likelihood of the whole tree, which optimizeLinkedAlpha asks for
        // separately.
        if (rate->isGammaRate())
            values[i] = rate->computeFunction(shape);
    }
    double total = 0.0;
    for (int i = 0; i < n; i++)
        total += values[i];
    // A sum of exactly 0 is taken as the sign that no partition contributed.
    if (total == 0.0)
        outError("No partition has Gamma rate heterogeneity!");
    return total;
}

double PartitionModel::optimizeLinkedAlpha(bool write_info, double gradient_epsilon) {
    if (write_info)
        std::cout << "Optimizing linked gamma shape..." << std::endl;
    PhyloSuperTree *tree = superTree();
    const double lower = tree->params ? tree->params->min_gamma_shape : 0.02;
    // The start has to lie inside the bounds: with a lower bound of 0.02, a linked shape of 0.01
    // starts at 0.02.
    const double start = std::min(std::max(linked_alpha, lower), MAX_GAMMA_SHAPE);
    const double tolerance = std::max(gradient_epsilon, 0.001);
    double negative_logl = 0.0, ferror = 0.0;
    double shape = minimizeOneDimen(lower, start, MAX_GAMMA_SHAPE, tolerance, &negative_logl, &ferror);
    double found = -negative_logl;
    continueShapePastBound(*this, MAX_GAMMA_SHAPE, tolerance, shape, found);
    // every Gamma partition holds the optimum, not the minimiser's last trial point
    computeFunction(shape);
    double logl = tree->evaluateTree();
    if (write_info) {
        std::cout << "Linked alpha across partitions: " << linked_alpha << std::endl;
        std::cout << "Linked alpha log-likelihood: " << logl << std::endl;
    }
    return logl;
}

// Optimises one linked model at a time. The optimiser's callbacks, getNDim, setVariables,
// getVariables and targetFunk, read the member model, so it is pointed at the linked model first
// and put back afterwards.
double PartitionModel::optimizeLinkedModels(bool write_info, double gradient_epsilon) {
    ModelSubst *saved_model = model;
    PhyloSuperTree *tree = superTree();
    for (auto &entry : linked_model_map) {
        model = entry.second;
        std::vector<int> parts = partitionsOfModel(entry.first);
        // The whole group is freed, not just the representative, because the optimum is written
        // into every partition of the group.
        for (int i : parts)
            tree->at(i)->getModel()->fixParameters(false);
        optimizeLinkedModel(write_info, gradient_epsilon);
        // Fixed again, so that the next round of separate partition fits leaves the linked values
        // alone.
        for (int i : parts)
            tree->at(i)->getModel()->fixParameters(true);
        if (getCheckpoint()) {
            // Written after each linked model, so a run that stops here keeps the models finished
            // so far. The flags are already back on; saveCheckpoint lifts the representative's
            // flag itself.
            saveCheckpoint();
            getCheckpoint()->dump();
        }
        model = saved_model;
    }
    return tree->evaluateTree();
}

double PartitionModel::optimizeLinkedModel(bool write_info, double gradient_epsilon) {
    const int ndim = getNDim();
    // The 0 returned here is not a likelihood. optimizeLinkedModels ignores the result and
    // evaluates the tree once all linked models are done.
    if (ndim == 0)
        return 0.0;
    if (write_info)
        std::cout << "Optimizing linked " << model->getName() << " parameters across all partitions (" << ndim
                  << " free parameters)" << std::endl;
    if (verbose_mode >= VB_MAX)
        std::cout << "Optimizing " << model->name << " model parameters..." << std::endl;
    auto *markov = dynamic_cast<ModelMarkov *>(model);
    if (!markov)
        outError("Linking " + model->getName() + " models across partitions is not supported");
    std::vector<double> variables(ndim + 1), lower(ndim + 1), upper(ndim + 1);
    // An array of bool rather than a vector, because std::vector<bool> cannot hand out a bool
    // pointer. The empty parentheses set the entries to false.
    std::unique_ptr<bool[]> bound_check(new bool[ndim + 1]());
    setVariables(variables.data());
    markov->setBounds(lower.data(), upper.data(), bound_check.get());
    // The minimiser calls targetFunk of this object, so each trial vector is evaluated over all
    // partitions that share the model.
    double score = minimizeMultiDimen(variables.data(), ndim, lower.data(), upper.data(), bound_check.get(),
                                      std::max(gradient_epsilon, 0.0001));
    // Writes the final vector into every linked partition, since the minimiser's last trial need
    // not have been its best point.
    bool changed = getVariables(variables.data());
    PhyloSuperTree *tree = superTree();
    std::vector<int> parts = partitionsOfModel(model->getName());
    // Estimated frequencies are rescaled in each partition, so the decompositions must be renewed
    // even when getVariables reports no change.
    if (model->isReversible() && model->freq_type == FREQ_ESTIMATE) {
        for (int i : parts)
            if (auto *part_markov = dynamic_cast<ModelMarkov *>(tree->at(i)->getModel()))
                part_markov->scaleStateFreq(true);
    } else if (!changed) {
        // Nothing changed, so the decompositions still hold and the score, a negative
        // log-likelihood, only needs its sign turned.
        return -score;
    }
    // The order matters: new decompositions first, then the notice that the tree's earlier
    // likelihoods are out of date, then the evaluation.
    for (int i : parts)
        tree->at(i)->getModel()->decomposeRateMatrix();
    tree->parameterChanged(ModelChange::SubstitutionRates);
    return tree->evaluateTree();
}

int PartitionModel::getNDim() { return model->getNDim(); }

// The representative alone fills the vector, as the linked partitions share its values;
// getVariables below spreads a vector over all of them.
void PartitionModel::setVariables(double *x) { model->setVariables(x); }

bool PartitionModel::getVariables(double *x) {
    bool changed = false;
    PhyloSuperTree *tree = superTree();
    for (int i : partitionsOfModel(model->getName()))
        changed = tree->at(i)->getModel()->getVariables(x) || changed;
    return changed;
}

// Objective of the joint optimisation: the sum of the linked partitions' own target functions at
// the same vector. Partitions with other models do not depend on it and stay out of the sum.
double PartitionModel::targetFunk(double x[]) {
    const std::string name = model->getName();
    PhyloSuperTree *tree = superTree();
    tree->computePartitionOrder();
    const int n = static_cast<int>(tree->size());
    // Clears the values of the previous call, so that partitions skipped below count as 0; the
    // resize covers a changed number of partitions.
    std::fill(partition_values.begin(), partition_values.end(), 0.0);
    partition_values.resize(n, 0.0);
#pragma omp parallel for schedule(dynamic, 1) if (tree->num_threads > 1)
    for (int j = 0; j < n; j++) {
        int i = tree->cost_order[j];
        ModelSubst *part_model = tree->at(i)->getModel();
        if (part_model->getName() != name)
            continue;
        Unfixed guard(part_model);
        // Each iteration works on the model of its own partition and writes its own slot. The sum
        // is taken afterwards in partition order, so it does not depend on the thread schedule.
        partition_values[i] = part_model->targetFunk(x);
    }
    double total = 0.0;
    for (int i = 0; i < n; i++)
        total += partition_values[i];
    if (total == 0.0)
        outError("No partition has model " + name);
    return total;
}

// ---------------------------------------------------------------- mixture likelihood

namespace {

// The log of the equilibrium probability of an absent taxon's code: a definite state weighs
// its frequency; an ambiguity weighs the states it stands for; missing data weighs 1.
double absent_taxon_log_weight(Alignment *aln, int code, const double *freq) {
    const int nstates = aln->num_states;
    if (code < nstates)
        return std::log(freq[code]);
    // Missing data allows every state, whose frequencies sum to 1, and log 1 is 0.
    if (code == aln->STATE_UNKNOWN)
        return 0.0;
    std::vector<double> appearance(nstates, 0.0);
    aln->getAppearance(static_cast<PML::StateType>(code), appearance.data());
    double sum = 0.0;
    // Sums the frequencies of the states the code allows: for DNA, R stands for A or G, so
    // frequencies of 0.3 and 0.2 give log 0.5.
    for (int s = 0; s < nstates; s++)
        if (appearance[s] > 0.0)
            sum += freq[s];
    return std::log(sum);
}

} // namespace

// Treats the partitions as classes of a mixture: a site's likelihood is the weighted sum of its
// likelihoods under every partition's tree and model, and the logs are added over all sites. A
// return value of 1.0 means that there is no result, since a log-likelihood of discrete data does
// not exceed 0; note then gives the reason, except for an empty tree.
double PartitionModel::computeMixLh(std::string &note) {
    PhyloSuperTree *tree = superTree();
    const int n = static_cast<int>(tree->size());
    if (n == 0)
        return 1.0;
    // the mixture compares every site under every partition's model: only partitions of one
    // data type and state count can be compared
    for (int k = 1; k < n; k++) {
        Alignment *a = tree->at(0)->aln, *b = tree->at(k)->aln;
        if (a->seq_type != b->seq_type || a->num_states != b->num_states) {
            note = "NOTE: Mixture-based log-likelihood conversion is skipped: partitions " + a->name + " and " +
                   b->name + " differ in data type";
            return 1.0;
        }
    }
    double total_sites = 0.0;
    for (PhyloTree *part : *tree)
        total_sites += part->aln->getNSite();
    std::vector<double> log_weight(n);
    std::vector<std::vector<std::string>> names(n);
    std::vector<std::set<std::string>> name_sets(n);
    for (int k = 0; k < n; k++) {
        // The weight is the partition's share of the sites: 300 and 700 sites give log 0.3 and log
        // 0.7.
        log_weight[k] = std::log(tree->at(k)->aln->getNSite() / total_sites);
        tree->at(k)->getTaxaName(names[k]);
        name_sets[k].insert(names[k].begin(), names[k].end());
    }
    const ModelSettings current = settingsFor(tree);
    const int whole_taxa = static_cast<int>(tree->aln->getNSeq());
    double total = 0.0;
    bool failed = false;
    for (int j = 0; j < n && !failed; j++) {
        Alignment *aln_j = tree->at(j)->aln;
        const size_t nsite = aln_j->getNSite();
        // One row per partition model k and one column per site of partition j; each thread fills
        // only the rows of its own k.
        std::vector<std::vector<double>> values(n, std::vector<double>(nsite, 0.0));
#pragma omp parallel for schedule(static) if (tree->num_threads > 1)
        for (int k = 0; k < n; k++) {
            PhyloTree *tree_k = tree->at(k);
            std::vector<int> common, absent;
            // Splits the taxa of partition j by whether tree k has them. The ids are rows of
            // partition j's alignment.
            for (const std::string &name : names[j])
                (name_sets[k].count(name) ? common : absent).push_back(aln_j->getSeqID(name));
            // An unrooted tree needs at least three taxa. A parallel loop cannot be left early, so
            // the failure is recorded and the outer loop stops after it; the lock guards the
            // shared flag and note.
            if (common.size() < 3) {
#pragma omp critical(partition_lock)
                {
                    failed = true;
                    note = "NOTE: Mixture-based log-likelihood conversion is skipped due to too much missing "
                           "data: at least one of the partitions " +
                           aln_j->name + " and " + tree_k->aln->name + " show missing data in " +
                           std::to_string(whole_taxa - static_cast<int>(common.size())) + " sequences.";
                }
                continue;
            }
            std::unique_ptr<Alignment> sub;
            Alignment *data = aln_j;
            if (!absent.empty()) {
                // Tree k cannot place the taxa it lacks, so they are cut from the data here and
                // weighed separately below.
                sub.reset(new Alignment);
                sub->extractSubAlignment(aln_j, common, 0);
                data = sub.get();
            }
            // A copy takes the other partition's data, so that tree k keeps its own alignment and
            // likelihood arrays.
            std::unique_ptr<PhyloTree> eval(new PhyloTree);
            if (static_cast<int>(tree_k->leafNum) > static_cast<int>(common.size())) {
                std::set<std::string> keep;
                for (int id : common)
                    keep.insert(aln_j->getSeqName(id));
                std::vector<Node *> leaves;
                tree_k->getTaxa(leaves);
                // One byte per leaf, indexed by leaf id; leaves that partition j does not have
                // keep 0 and are dropped from the copy.
                std::string mask(tree_k->leafNum, '\0');
                for (Node *leaf : leaves)
                    mask[leaf->id] = keep.count(leaf->name) ? 1 : 0;
                eval->copyTree(tree_k, mask);
            } else {
                eval->copyTree(tree_k);
            }
            eval->setParams(tree_k->params);
            eval->setAlignment(data);
            eval->setRootNode(current.root);
            // The factory is only lent by tree k, with its fitted model and rates. The alignment,
            // factory, kernel and thread count must all be set before the likelihood arrays are
            // initialised.
            eval->setModelFactory(tree_k->getModelFactory());
            eval->newton_branch_opt = current.optimize_by_newton;
            eval->setLikelihoodKernel(tree_k->kernel_level);
            eval->setNumThreads(tree_k->num_threads);
            eval->initializeAllPartialLh();
            std::vector<double> ptn_logl(data->getNPattern());
            eval->computeLikelihood(ptn_logl.data());
            std::vector<double> freq(tree_k->getModel()->num_states);
            tree_k->getModel()->getStateFrequency(freq.data());
            for (size_t i = 0; i < nsite; i++) {
                // Two pattern maps are in use: the likelihoods follow the patterns of the reduced
                // data, while the absent taxa's states must be read from the full column of
                // partition j.
                double value = ptn_logl[data->site_to_pattern[i]];
                const Pattern &column = aln_j->at(aln_j->site_to_pattern[i]);
                // Adding the logs treats each absent taxon as an independent draw from the model's
                // equilibrium frequencies. This keeps the values for different k comparable, as
                // each then accounts for all taxa of partition j.
                for (int row : absent)
                    value += absent_taxon_log_weight(aln_j, column[row], freq.data());
                values[k][i] = value;
            }
            // the factory is tree k's: detach it before the copy goes
            eval->setModelFactory(nullptr);
        }
        if (failed)
            break;
        for (size_t i = 0; i < nsite; i++) {
            // The largest term is taken out before exponentiating, because exp(-1000) is already 0
            // in a double. Terms of -1000 and -1001 give a sum of 1 + 0.368, and the site adds
            // -1000 + 0.313 = -999.687.
            double most = -std::numeric_limits<double>::infinity();
            for (int k = 0; k < n; k++)
                most = std::max(most, values[k][i] + log_weight[k]);
            double sum = 0.0;
            for (int k = 0; k < n; k++)
                sum += std::exp(values[k][i] + log_weight[k] - most);
            total += most + std::log(sum);
        }
    }
    return failed ? 1.0 : total;
}
