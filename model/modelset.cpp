#include "model/modelset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>

#include "tree/phylotree.h"
#include "utils/alignedalloc.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/tools.h"

ModelSet::ModelSet(const char *model_name, PhyloTree *tree) : ModelMarkov(tree, true, true) {
    name = std::string(model_name) + "+SSF";
    full_name = std::string(model_name) + "+site-specific state-frequency model (unpublished)";
}

ModelSet::~ModelSet() {
    // Every member owns its own decomposition; the joint block is the set's and goes with it.
    for (auto it = rbegin(); it != rend(); ++it)
        delete *it;
    clear();
}

// The width of the tree's installed kernels; a tree whose kernels are not chosen yet (width 0)
// reads the slots one by one, like the plain kernels.
int ModelSet::vectorSize() const {
    return phylo_tree && phylo_tree->vector_size > 1 ? static_cast<int>(phylo_tree->vector_size) : 1;
}

// One slot per alignment pattern (the kernels read slot p for pattern p), rounded up to the
// run's padding. A set without a pattern map has one slot per member.
int ModelSet::slotCount() const {
    const int width = kernel_config().pattern_padding;
    int patterns = pattern_model_map.empty() ? static_cast<int>(size()) : static_cast<int>(pattern_model_map.size());
    return (patterns + width - 1) / width * width;
}

// Slot `to` of the joint block receives the decomposition of member `from` (not interleaved).
void ModelSet::copySlot(int from, int to) {
    const size_t n = num_states;
    const ModelMarkov *member = at(from);
    std::memcpy(eigenvalues + to * n, member->eigenvalues, n * sizeof(double));
    std::memcpy(eigenvectors + to * n * n, member->eigenvectors, n * n * sizeof(double));
    std::memcpy(inv_eigenvectors + to * n * n, member->inv_eigenvectors, n * n * sizeof(double));
    std::memcpy(inv_eigenvectors_transposed + to * n * n, member->inv_eigenvectors_transposed, n * n * sizeof(double));
}

int ModelSet::joinEigenMemory() {
    const size_t n = num_states;
    const int slots = slotCount();
    free(eigenvalues);
    free(eigenvectors);
    free(inv_eigenvectors);
    free(inv_eigenvectors_transposed);
    eigenvalues = aligned_alloc<double>(slots * n);
    eigenvectors = aligned_alloc<double>(slots * n * n);
    inv_eigenvectors = aligned_alloc<double>(slots * n * n);
    inv_eigenvectors_transposed = aligned_alloc<double>(slots * n * n);
    return slots;
}

void ModelSet::decomposeRateMatrix() {
    for (ModelMarkov *member : *this)
        member->decomposeRateMatrix();
    if (empty())
        return;
    const int V = vectorSize();
    const int slots = slotCount();
    // Groups of V slots must lie inside the block, whose slot count follows the kernel level.
    ASSERT(slots % V == 0 && "vector width of the tree does not divide the slot count");
    // Slot p serves pattern p: it holds the member of the pattern's frequency row, so that a
    // member serving several patterns is read right wherever they lie; the padding slots
    // repeat the last pattern's member.
    const int members = static_cast<int>(size());
    for (int p = 0; p < slots; p++) {
        int member = p;
        if (!pattern_model_map.empty())
            member = pattern_model_map[std::min<size_t>(p, pattern_model_map.size() - 1)];
        copySlot(std::min(member, members - 1), p);
    }
    if (V == 1)
        return;

    // Interleave every group of V slots: value k of lane j at k * V + j within the group.
    const size_t n = num_states;
    std::vector<double> lanes(V * n * n);
    auto interleave = [&](double *group, size_t values_per_lane) {
        std::memcpy(lanes.data(), group, V * values_per_lane * sizeof(double));
        for (int lane = 0; lane < V; lane++)
            for (size_t k = 0; k < values_per_lane; k++)
                group[k * V + lane] = lanes[lane * values_per_lane + k];
    };
    for (int first = 0; first < slots; first += V) {
        interleave(eigenvalues + first * n, n);
        interleave(eigenvectors + first * n * n, n * n);
        interleave(inv_eigenvectors + first * n * n, n * n);
        interleave(inv_eigenvectors_transposed + first * n * n, n * n);
    }
}

double ModelSet::computeTrans(double time, int model_id, int state1, int state2) {
    double derv1, derv2;
    return computeTrans(time, model_id, state1, state2, derv1, derv2);
}

double ModelSet::computeTrans(double time, int model_id, int state1, int state2, double &derv1, double &derv2) {
    return at(model_id)->computeTrans(time, state1, state2, derv1, derv2);
}

double ModelSet::computeTrans(double time, int state1, int state2) { return 0.0; }

double ModelSet::computeTrans(double time, int state1, int state2, double &derv1, double &derv2) { return 0.0; }

void ModelSet::computeTransMatrix(double time, double *trans_matrix, int mixture, int selected_row) {
    ASSERT(0 && "a site-specific model set has no single transition matrix");
}

void ModelSet::computeTransDerv(double time, double *trans_matrix, double *trans_derv1, double *trans_derv2,
                                int mixture) {
    ASSERT(0 && "a site-specific model set has no single transition matrix");
}

int ModelSet::getTransMatrixSize() { return num_states * num_states * static_cast<int>(size()); }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
int ModelSet::getPtnModelID(int ptn) {
    ASSERT(ptn >= 0 && ptn < pattern_model_map.size());
    ASSERT(pattern_model_map[ptn] >= 0 && pattern_model_map[ptn] < size());
    return pattern_model_map[ptn];
}
#pragma GCC diagnostic pop

void ModelSet::writeInfo(std::ostream &out) {
    if (empty())
        return;
    if (verbose_mode < VB_DEBUG) {
        front()->writeInfo(out);
        return;
    }
    for (size_t i = 0; i < size(); i++) {
        out << "Partition " << i + 1 << ":" << std::endl;
        at(i)->writeInfo(out);
    }
}

std::string ModelSet::getNameParams(bool show_fixed_params) {
    if (empty())
        return ModelMarkov::getNameParams(show_fixed_params);
    std::ostringstream retname;
    retname << name;
    if (!parameters_fixed)
        writeValueList(retname, front()->rates, front()->getNumRateEntries());
    getNameParamsFreq(retname);
    return retname.str();
}

void ModelSet::saveCheckpoint() {
    ModelMarkov::saveCheckpoint();
    if (empty())
        return;
    // The members share their rates and take their frequencies from the alignment, so one
    // member's values stand for all.
    front()->setCheckpoint(attachedCheckpoint);
    front()->saveCheckpoint();
}

void ModelSet::restoreCheckpoint() {
    ModelMarkov::restoreCheckpoint();
    if (empty())
        return;
    for (ModelMarkov *member : *this) {
        member->setCheckpoint(attachedCheckpoint);
        member->restoreCheckpoint();
    }
    // Each member decomposed into its own slot; the kernels need the interleaved layout.
    decomposeRateMatrix();
}

uint64_t ModelSet::getMemoryRequired() {
    uint64_t n = num_states;
    uint64_t memory = 8 * n * (3 * n + 1);
    for (ModelMarkov *member : *this)
        memory += member->getMemoryRequired();
    return memory;
}

int ModelSet::getNDim() {
    ASSERT(size());
    return front()->getNDim();
}

void ModelSet::setVariables(double *variables) {
    ASSERT(size());
    front()->setVariables(variables);
}

bool ModelSet::getVariables(double *variables) {
    ASSERT(size());
    bool changed = false;
    for (ModelMarkov *member : *this)
        changed |= member->getVariables(variables);
    return changed;
}
