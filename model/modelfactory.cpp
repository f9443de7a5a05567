// The model factory's own state: the transition-matrix cache, the parameter count, the
// checkpoint and the starts from nested and smaller models.
#include "model/modelfactory.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/tools.h"

ModelFactory::ModelFactory()
    : model(nullptr), site_rate(nullptr), fused_mixture(false), trans_cache_allowed(false), trans_cache_on(false),
      continuous_gamma(false), asc_type(ASC_NONE), joint_optimization(false), sync_checkpoint(nullptr),
      freq_type(FREQ_UNKNOWN), optimize_mixture_weights(false) {}

ModelFactory::~ModelFactory() { clearTransCache(); }

ModelSettings ModelFactory::settingsFor(const PhyloTree *tree) const {
    return ModelSettings::of(tree ? tree->params : nullptr, settings);
}

ModelSettings model_settings_of(PhyloTree *tree) {
    if (!tree)
        return ModelSettings();
    if (ModelFactory *factory = tree->getModelFactory())
        return factory->settingsFor(tree);
    return ModelSettings::of(tree->params, ModelSettings());
}

// ---- small forwards ---------------------------------------------------------------------

bool ModelFactory::isReversible() { return model->isReversible(); }

bool ModelFactory::isUnstableParameters() { return model->isUnstableParameters(); }

double ModelFactory::computeTrans(double time, int state1, int state2) {
    return model->computeTrans(time, state1, state2);
}

double ModelFactory::computeTrans(double time, int state1, int state2, double &derv1, double &derv2) {
    return model->computeTrans(time, state1, state2, derv1, derv2);
}

// ---- transition-matrix cache -------------------------------------------------------------

void ModelFactory::startStoringTransMatrix() {
    if (trans_cache_allowed)
        trans_cache_on = true;
}

void ModelFactory::stopStoringTransMatrix() {
    if (!trans_cache_allowed)
        return;
    trans_cache_on = false;
    clearTransCache();
}

void ModelFactory::clearTransCache() {
    for (auto &entry : *this)
        delete[] entry.second;
    clear();
}

TransCacheKey ModelFactory::transCacheKey(double time, int mixture) const {
    // Lengths that round to the same micro-unit share an entry.
    const int32_t length_key = static_cast<int32_t>(static_cast<uint32_t>(std::llround(time * 1e6)));
    return (static_cast<TransCacheKey>(mixture) << 32) | static_cast<uint32_t>(length_key);
}

namespace {

// A block without derivatives has its first two dP/dt entries at exactly 0.0.
bool has_derivatives(const double *block, int matrix_size) {
    return !(block[matrix_size] == 0.0 && block[matrix_size + 1] == 0.0);
}

} // namespace

// Lookups and insertions are serialised by the critical section "trans_cache", since the
// traversal fills the cache from its parallel loop; the matrices are computed outside it.
// The P(t) part of a block is written before the block is inserted and never changes
// afterwards, so it is read without the lock; the derivative parts may be filled in later and
// are read and written under it.
void ModelFactory::computeTransMatrix(double time, double *trans_matrix, int mixture, int selected_row) {
    if (!trans_cache_allowed || !trans_cache_on || selected_row != -1 || model->isSiteSpecificModel()) {
        model->computeTransMatrix(time, trans_matrix, mixture, selected_row);
        return;
    }
    const int matrix_size = model->getTransMatrixSize();
    const TransCacheKey key = transCacheKey(time, mixture);
    double *block = nullptr;
#pragma omp critical(trans_cache)
    {
        auto found = find(key);
        if (found != end())
            block = found->second;
    }
    if (block) {
        memcpy(trans_matrix, block, sizeof(double) * matrix_size);
        return;
    }
    model->computeTransMatrix(time, trans_matrix, mixture, selected_row);
    double *new_block = new double[3 * matrix_size];
    memcpy(new_block, trans_matrix, sizeof(double) * matrix_size);
    new_block[matrix_size] = new_block[matrix_size + 1] = 0.0;
    bool inserted = false;
#pragma omp critical(trans_cache)
    inserted = emplace(key, new_block).second;
    if (!inserted)
        delete[] new_block; // another thread stored the same matrix first
}

void ModelFactory::computeTransDerv(double time, double *trans_matrix, double *trans_derv1, double *trans_derv2,
                                    int mixture) {
    if (!trans_cache_allowed || !trans_cache_on || model->isSiteSpecificModel()) {
        model->computeTransDerv(time, trans_matrix, trans_derv1, trans_derv2, mixture);
        return;
    }
    const int matrix_size = model->getTransMatrixSize();
    const size_t bytes = sizeof(double) * matrix_size;
    const TransCacheKey key = transCacheKey(time, mixture);
    double *block = nullptr;
    bool complete = false;
#pragma omp critical(trans_cache)
    {
        auto found = find(key);
        if (found != end()) {
            block = found->second;
            complete = has_derivatives(block, matrix_size);
            if (complete) {
                memcpy(trans_derv1, block + matrix_size, bytes);
                memcpy(trans_derv2, block + 2 * matrix_size, bytes);
            }
        }
    }
    if (complete) {
        memcpy(trans_matrix, block, bytes);
        return;
    }
    model->computeTransDerv(time, trans_matrix, trans_derv1, trans_derv2, mixture);
    double *new_block = block ? nullptr : new double[3 * matrix_size];
    if (new_block) {
        memcpy(new_block, trans_matrix, bytes);
        memcpy(new_block + matrix_size, trans_derv1, bytes);
        memcpy(new_block + 2 * matrix_size, trans_derv2, bytes);
    }
#pragma omp critical(trans_cache)
    {
        if (new_block) {
            auto result = emplace(key, new_block);
            if (!result.second) {
                block = result.first->second; // stored by another thread meanwhile
                delete[] new_block;
            }
        }
        if (block && !has_derivatives(block, matrix_size)) {
            memcpy(block + matrix_size, trans_derv1, bytes);
            memcpy(block + 2 * matrix_size, trans_derv2, bytes);
        }
    }
}

// ---- parameter count ----------------------------------------------------------------------

int ModelFactory::getNParameters(int brlen_type) {
    int count = model->getNDim() + model->getNDimFreq() + site_rate->getNDim();
    if (site_rate->getTree())
        count += site_rate->getTree()->getNBranchParameters(brlen_type);
    return count;
}

// ---- checkpoint -----------------------------------------------------------------------------

void ModelFactory::setCheckpoint(Checkpoint *checkpoint) {
    CheckpointFactory::setCheckpoint(checkpoint);
    model->setCheckpoint(checkpoint);
    site_rate->setCheckpoint(checkpoint);
}

void ModelFactory::startCheckpoint() { getCheckpoint()->startStruct("ModelFactory"); }

void ModelFactory::saveCheckpoint() {
    model->saveCheckpoint();
    site_rate->saveCheckpoint();
    startCheckpoint();
    endCheckpoint();
    CheckpointFactory::saveCheckpoint();
}

void ModelFactory::restoreCheckpoint() {
    model->restoreCheckpoint();
    site_rate->restoreCheckpoint();
    startCheckpoint();
    endCheckpoint();
}

// ---- starts from fitted relatives -----------------------------------------------------------

namespace {

// Bounds of the last class of a mixture name: the last ',' and the first '}' after it.
bool last_class_bounds(const std::string &name, std::string::size_type &comma, std::string::size_type &close) {
    comma = name.rfind(',');
    close = comma == std::string::npos ? std::string::npos : name.find('}', comma);
    return close != std::string::npos;
}

} // namespace

std::string ModelFactory::getLastQ(const std::string &name) {
    std::string::size_type comma, close;
    if (!last_class_bounds(name, comma, close))
        return name;
    return name.substr(comma + 1, close - comma - 1);
}

std::string ModelFactory::replaceLastQ(const std::string &name, const std::string &q) {
    std::string::size_type comma, close;
    if (!last_class_bounds(name, comma, close))
        return q;
    return name.substr(0, comma + 1) + q + name.substr(close);
}

namespace {

// The log-likelihood a model-selection entry begins with; false when the model was not fitted
// (selection prunes candidates, so a nested model may never have been fitted).
bool stored_log_likelihood(Checkpoint *checkpoint, const std::string &key, double &logl) {
    std::string value;
    if (!checkpoint->getString(key, value))
        return false;
    std::istringstream in(value);
    in >> logl;
    return true;
}

} // namespace

bool ModelFactory::initFromNestedModel(std::map<std::string, std::vector<std::string>> nest_network) {
    Checkpoint *checkpoint = getCheckpoint();
    const int num_classes = model->getNMixtures();
    const std::string name = model->getName();
    const std::string rate = site_rate->name;
    // The candidates to start from: the nested models, or for a mixture the mixture with its
    // last class replaced by each model nested in that class.
    const std::string looked_up = num_classes == 1 ? name : getLastQ(name);
    auto nested = nest_network.find(looked_up);
    if (nested == nest_network.end() || nested->second.empty())
        return false;
    std::string best;
    double best_logl = 0.0;
    for (const std::string &q : nested->second) {
        const std::string candidate = num_classes == 1 ? q : replaceLastQ(name, q);
        double logl = 0.0;
        if (!stored_log_likelihood(checkpoint, candidate + rate, logl))
            continue;
        if (best.empty() || logl > best_logl) {
            best = candidate;
            best_logl = logl;
        }
    }
    if (best.empty())
        return false;
    checkpoint->startStruct("OptModel");
    if (num_classes > 1 && checkpoint->getBool(best + rate + ".UnreliableParam")) {
        checkpoint->endStruct();
        return false;
    }
    checkpoint->startStruct(best + rate);
    model->restoreCheckpoint();
    site_rate->restoreCheckpoint();
    checkpoint->endStruct();
    checkpoint->endStruct();
    return true;
}

void ModelFactory::initFromClassMinusOne(double weight) {
    const int num_classes = model->getNMixtures();
    // The classes of the polymorphism-aware Gamma model are its rate categories, made from the
    // one PoMo model and the shape at every decomposition: no fit with a class fewer holds them.
    if (num_classes < 2 || model->isPolymorphismAware())
        return;
    model->initFromClassMinusOne(weight);
    Checkpoint *checkpoint = getCheckpoint();
    checkpoint->startStruct("BestOfTheKClass");
    if (num_classes > 2)
        checkpoint->startStruct("ModelMixture" + convertIntToString(num_classes - 1));
    site_rate->restoreCheckpoint();
    site_rate->getTree()->restoreCheckpoint();
    if (num_classes > 2)
        checkpoint->endStruct();
    checkpoint->endStruct();
}
