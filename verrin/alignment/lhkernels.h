// The small vector kernels on one-site likelihood arrays that the merges and the tree use.
// Every transition is first order in the branch length: P(t) = I + tQ.
#ifndef MORVANE_VERRIN_ALIGNMENT_LHKERNELS_H
#define MORVANE_VERRIN_ALIGNMENT_LHKERNELS_H

#include <cassert>

#include "verrin/alignment/seqregion.h"
#include "verrin/model/model.h"

namespace verrin {

// out[i] = in[i] + t * sum_j mat[i][j] * in[j]; returns the sum of out.
template <StateType num_states>
inline RealNumType updateLHwithMat(const RealNumType *mat_row, const RealNumType *in,
                                   SeqRegion::LHType &out, RealNumType t) {
    assert(mat_row);
    RealNumType sum = 0;
    for (StateType i = 0; i < num_states; ++i, mat_row += num_states) {
        RealNumType tot = 0;
        for (StateType j = 0; j < num_states; ++j) tot += mat_row[j] * in[j];
        out[i] = in[i] + t * tot;
        sum += out[i];
    }
    return sum;
}

// t * sum_j row[j] * in[j], or 0 when t <= 0 (no branch to cross).
template <StateType num_states>
inline RealNumType transitionTerm(const RealNumType *row, const RealNumType *in, RealNumType t) {
    if (t <= 0) return 0;
    RealNumType tot = 0;
    for (StateType j = 0; j < num_states; ++j) tot += row[j] * in[j];
    return t * tot;
}

// out[i] *= in[i] + t * sum_j mat[i][j] * in[j] (the transition term only when t > 0).
template <StateType num_states>
inline RealNumType updateMultLHwithMat(const RealNumType *mat_row, const RealNumType *in,
                                       SeqRegion::LHType &out, RealNumType t) {
    assert(mat_row);
    RealNumType sum = 0;
    for (StateType i = 0; i < num_states; ++i, mat_row += num_states) {
        out[i] *= in[i] + transitionTerm<num_states>(mat_row, in, t);
        sum += out[i];
    }
    return sum;
}

// out[i] = pi[i] * (in[i] + t * sum_j Q[i][j] * in[j]).
template <StateType num_states>
inline RealNumType updateLHwithModel(const ModelBase *model, const RealNumType *in, SeqRegion::LHType &out,
                                     RealNumType t) {
    assert(model);
    const RealNumType *mat_row = model->mutation_mat;
    RealNumType sum = 0;
    for (StateType i = 0; i < num_states; ++i, mat_row += num_states) {
        out[i] = model->root_freqs[i] * (in[i] + transitionTerm<num_states>(mat_row, in, t));
        sum += out[i];
    }
    return sum;
}

// out[i] *= 1 + t * row[i] for i = state, t * row[i] otherwise.
template <StateType num_states>
inline RealNumType applyStateTransition(SeqRegion::LHType &out, StateType state, const RealNumType *row,
                                        RealNumType t) {
    RealNumType sum = 0;
    for (StateType i = 0; i < num_states; ++i) {
        out[i] *= (i == state) ? 1 + t * row[i] : t * row[i];
        sum += out[i];
    }
    return sum;
}

inline RealNumType dotProduct(const RealNumType *a, const RealNumType *b) {
    RealNumType blocks[4] = {0, 0, 0, 0};
    for (int i = 0; i < 20; i += 4)
        for (int k = 0; k < 4; ++k) blocks[k] += a[i + k] * b[i + k];
    return (blocks[0] + blocks[1]) + (blocks[2] + blocks[3]);
}

} // namespace verrin

#endif
