// Ancestral states at the inner nodes of the likelihood tree. Joint form: the one assignment of
// states to all inner nodes that maximises the joint likelihood, by dynamic programming from
// the leaves to the node next to the root leaf and back. Marginal form: the set-up around the
// non-reversible kernels, the rule that calls a state from the per-state branch buffer, and
// the writer of the rows.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/alignedalloc.h"
#include "utils/tools.h"

// ---------------------------------------------------------------- marginal form

void PhyloTree::initMarginalAncestralState(std::ostream &, bool &orig_kernel_nonrev, double *&ptn_ancestral_prob,
                                           int *&ptn_ancestral_seq) {
    orig_kernel_nonrev = likelihoodSettings().kernel_nonrev;
    if (!orig_kernel_nonrev) {
        changeSetting(&Params::kernel_nonrev, true);
        setLikelihoodKernel(kernel_level);
        clearAllPartialLH();
    }
    if (!ancestral_lh_buffer)
        ancestral_lh_buffer = newPartialLh();
    size_t nptn = getAlnNPattern();
    ptn_ancestral_prob = aligned_alloc<double>(nptn * model->num_states);
    ptn_ancestral_seq = aligned_alloc<int>(nptn);
}

void PhyloTree::computeMarginalAncestralState(PhyloNeighbor *dad_branch, PhyloNode *dad, double *ptn_ancestral_prob,
                                              int *ptn_ancestral_seq) {
    // The branch kernel keeps the per-state terms of its upper end. On a rooted tree the node's
    // own rows come from the branch to its first child (the node is then that branch's upper
    // end); on an unrooted tree the inner end of the given branch is the node.
    PhyloNode *node = static_cast<PhyloNode *>(dad_branch->node);
    if (rooted && !node->isLeaf())
        for (Neighbor *nei : node->neighbors)
            if (static_cast<PhyloNeighbor *>(nei)->direction == AWAYFROM_ROOT) {
                dad_branch = static_cast<PhyloNeighbor *>(nei);
                dad = node;
                break;
            }
    computeLikelihoodBranch(dad_branch, dad, true);
    callMarginalAncestralStates(ancestral_lh_buffer, getNumLikelihoodClasses(), ptn_ancestral_prob, ptn_ancestral_seq);
}

void PhyloTree::callMarginalAncestralStates(const double *state_buffer, size_t ncat, double *ptn_ancestral_prob,
                                            int *ptn_ancestral_seq) {
    const size_t nstates = model->num_states;
    const size_t nptn = getAlnNPattern();
    const size_t V = vector_size > 0 ? vector_size : 1;
    const Params &settings = likelihoodSettings();
    std::vector<double> freq(nstates);
    model->getStateFrequency(freq.data(), 0);
    for (size_t ptn = 0; ptn < nptn; ptn++) {
        // block of V patterns: category, then state, then the block's patterns
        const double *block = state_buffer + (ptn / V) * V * ncat * nstates;
        size_t lane = ptn % V;
        double *prob = ptn_ancestral_prob + ptn * nstates;
        double sum = 0.0;
        for (size_t x = 0; x < nstates; x++) {
            double value = 0.0;
            for (size_t c = 0; c < ncat; c++)
                value += block[(c * nstates + x) * V + lane];
            prob[x] = value;
            sum += value;
        }
        size_t best = 0;
        for (size_t x = 0; x < nstates; x++) {
            prob[x] /= sum;
            if (prob[x] > prob[best])
                best = x;
        }
        // an unsure position stays unknown, never a guess
        bool called = prob[best] >= settings.min_ancestral_prob && prob[best] > freq[best] + 1e-5;
        ptn_ancestral_seq[ptn] = called ? static_cast<int>(best) : aln->STATE_UNKNOWN;
    }
}

void PhyloTree::writeMarginalAncestralState(std::ostream &out, PhyloNode *node, double *ptn_ancestral_prob,
                                            int *ptn_ancestral_seq) {
    size_t nsite = aln->getNSite();
    size_t nstates = model->num_states;
    for (size_t site = 0; site < nsite; site++) {
        int ptn = aln->site_to_pattern[site];
        out << node->name << "\t" << site + 1 << "\t"
            << aln->convertStateBackStr(static_cast<PML::StateType>(ptn_ancestral_seq[ptn]));
        double *prob = ptn_ancestral_prob + static_cast<size_t>(ptn) * nstates;
        for (size_t x = 0; x < nstates; x++)
            out << "\t" << prob[x];
        out << std::endl;
    }
}

void PhyloTree::endMarginalAncestralState(bool orig_kernel_nonrev, double *&ptn_ancestral_prob,
                                          int *&ptn_ancestral_seq) {
    if (!orig_kernel_nonrev) {
        changeSetting(&Params::kernel_nonrev, false);
        setLikelihoodKernel(kernel_level);
        clearAllPartialLH();
    }
    free(ptn_ancestral_seq);
    free(ptn_ancestral_prob);
    ptn_ancestral_seq = nullptr;
    ptn_ancestral_prob = nullptr;
    free(ancestral_lh_buffer);
    ancestral_lh_buffer = nullptr;
}

// ---------------------------------------------------------------- joint form

namespace {

// Sets of states behind the ambiguity codes of DNA and protein, as bit masks; 0 when the code
// is not an ambiguity of the sequence type.
unsigned ambiguity_mask(Alignment *aln, int code, int nstates) {
    if (nstates == 4 && code >= 4 && code <= 17)
        return static_cast<unsigned>(code - 3);
    if (nstates == 20) {
        if (code == 20)
            return 0xc;
        if (code == 21)
            return 0x60;
        if (code == 22)
            return 0x600;
    }
    return 0;
}

} // namespace

void PhyloTree::computeJointAncestralSequences(int *ancestral_seqs) {
    ASSERT(root->isLeaf());
    size_t nptn = getAlnNPattern();
    size_t nstates = model->num_states;
    std::vector<int> choices(nptn * nstates * static_cast<size_t>(leafNum));
    // the best log-likelihood of each inner node's subtree per parent state and pattern
    joint_best_lh.assign(static_cast<size_t>(nodeNum - leafNum) * nptn * nstates, 0.0);
    PhyloNeighbor *top = static_cast<PhyloNeighbor *>(root->neighbors[0]);
    computeAncestralLikelihood(top, nullptr, choices.data());
    computeAncestralState(top, nullptr, choices.data(), ancestral_seqs);
    clearAllPartialLH();
    joint_best_lh.clear();
    joint_best_lh.shrink_to_fit();
}

void PhyloTree::computeAncestralLikelihood(PhyloNeighbor *dad_branch, PhyloNode *dad, int *choices) {
    PhyloNode *node = static_cast<PhyloNode *>(dad_branch->node);
    if (node->isLeaf())
        return;
    const size_t nptn = getAlnNPattern();
    const size_t nstates = model->num_states;
    const int unknown = aln->STATE_UNKNOWN;
    const int nseq = aln->getNSeq();
    std::vector<PhyloNeighbor *> leaf_children, inner_children;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        if (nei->node->isLeaf())
            leaf_children.push_back(static_cast<PhyloNeighbor *>(nei));
        else
            inner_children.push_back(static_cast<PhyloNeighbor *>(nei));
    }
    for (PhyloNeighbor *child : inner_children)
        computeAncestralLikelihood(child, node, choices);

    // transition logarithms T[j][x]: parent state j, node state x (class 0 only)
    std::vector<double> trans(nstates * nstates), log_trans(nstates * nstates);
    if (dad) {
        model->computeTransMatrix(dad_branch->length, trans.data(), 0);
        for (size_t i = 0; i < nstates * nstates; i++)
            log_trans[i] = std::log(trans[i]);
    } else {
        std::vector<double> freq(nstates);
        model->getStateFrequency(freq.data(), 0);
        for (size_t j = 0; j < nstates; j++)
            for (size_t x = 0; x < nstates; x++)
                log_trans[j * nstates + x] = std::log(freq[x]);
    }

    // per leaf child and observable code: one log-probability per node state
    std::vector<std::vector<double>> leaf_tables;
    for (PhyloNeighbor *child : leaf_children) {
        std::vector<double> table(static_cast<size_t>(unknown + 1) * nstates, 0.0);
        model->computeTransMatrix(child->length, trans.data(), 0);
        for (int code = 0; code < unknown; code++) {
            unsigned mask = code < static_cast<int>(nstates) ? 1u << code : ambiguity_mask(aln, code, nstates);
            if (!mask)
                continue;
            for (size_t x = 0; x < nstates; x++) {
                double sum = 0.0;
                for (size_t y = 0; y < nstates; y++)
                    if (mask & (1u << y))
                        sum += trans[x * nstates + y];
                table[code * nstates + x] = std::log(sum);
            }
        }
        leaf_tables.push_back(std::move(table));
    }

    double *own = &joint_best_lh[static_cast<size_t>(node->id - leafNum) * nptn * nstates];
    int *own_choices = choices + static_cast<size_t>(node->id - leafNum) * nptn * nstates;
    std::vector<double> S(nstates);
    size_t parent_states = dad ? nstates : 1;
    for (size_t ptn = 0; ptn < nptn; ptn++) {
        for (size_t x = 0; x < nstates; x++)
            S[x] = 0.0;
        for (size_t k = 0; k < leaf_children.size(); k++) {
            // the root leaf of a rooted tree carries no sequence: it reads as unknown
            int id = leaf_children[k]->node->id;
            int code = id < nseq ? static_cast<int>(aln->at(ptn)[id]) : unknown;
            if (code > unknown)
                code = unknown;
            for (size_t x = 0; x < nstates; x++)
                S[x] += leaf_tables[k][code * nstates + x];
        }
        for (PhyloNeighbor *child : inner_children) {
            const double *below =
                &joint_best_lh[(static_cast<size_t>(child->node->id - leafNum) * nptn + ptn) * nstates];
            for (size_t x = 0; x < nstates; x++)
                S[x] += below[x];
        }
        for (size_t j = 0; j < parent_states; j++) {
            double best_value;
            const size_t best = best_sum_index(log_trans.data() + j * nstates, S.data(), nstates, best_value);
            own[ptn * nstates + j] = best_value;
            own_choices[ptn * nstates + j] = static_cast<int>(best);
        }
    }
}

void PhyloTree::computeAncestralState(PhyloNeighbor *dad_branch, PhyloNode *dad, int *choices, int *ancestral_seqs) {
    PhyloNode *node = static_cast<PhyloNode *>(dad_branch->node);
    if (node->isLeaf())
        return;
    const size_t nptn = getAlnNPattern();
    const size_t nstates = model->num_states;
    const int *own_choices = choices + static_cast<size_t>(node->id - leafNum) * nptn * nstates;
    int *own_states = ancestral_seqs + static_cast<size_t>(node->id - leafNum) * nptn;
    const int *parent_states = dad ? ancestral_seqs + static_cast<size_t>(dad->id - leafNum) * nptn : nullptr;
    for (size_t ptn = 0; ptn < nptn; ptn++)
        own_states[ptn] = own_choices[ptn * nstates + (parent_states ? parent_states[ptn] : 0)];
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            computeAncestralState(static_cast<PhyloNeighbor *>(nei), node, choices, ancestral_seqs);
}
