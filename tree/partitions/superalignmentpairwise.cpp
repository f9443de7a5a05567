// Pairwise distances over the partitions of a partitioned tree.
#include "tree/partitions/superalignmentpairwise.h"

#include "tree/partitions/phylosupertreeplen.h"

// Rows are translated per partition through taxa_index; two sequences that share no partition
// leave both lists empty, so the value and both derivatives come out as 0.
SuperAlignmentPairwise::SuperAlignmentPairwise(PhyloSuperTree *tree, int seq1, int seq2) {
    ownerTree = tree;
    firstSequence = static_cast<uint32_t>(seq1);
    secondSequence = static_cast<uint32_t>(seq2);
    SuperAlignment *super = tree->superAln();
    part_pairs.reserve(tree->size());
    part_ids.reserve(tree->size());
    for (size_t p = 0; p < tree->size(); p++) {
        int i1 = super->taxa_index[seq1][p];
        int i2 = super->taxa_index[seq2][p];
        // A negative index means the partition lacks that sequence. Skipping it makes k differ
        // from the partition number: with partition 1 of three skipped, part_ids is {0, 2}.
        if (i1 < 0 || i2 < 0)
            continue;
        part_pairs.push_back(new AlignmentPairwise(tree->at(p), i1, i2));
        part_ids.push_back(static_cast<int>(p));
    }
}

// The pairs were allocated by the constructor and belong to this object alone.
SuperAlignmentPairwise::~SuperAlignmentPairwise() {
    for (AlignmentPairwise *pair : part_pairs)
        delete pair;
    part_pairs.clear();
}

double SuperAlignmentPairwise::computeFunction(double d) {
    double total = 0.0;
    for (AlignmentPairwise *pair : part_pairs)
        total += pair->computeFunction(d);
    return total;
}

void SuperAlignmentPairwise::computeFuncDerv(double d, double &df, double &ddf) {
    df = ddf = 0.0;
    for (AlignmentPairwise *pair : part_pairs) {
        double d1 = 0.0, d2 = 0.0;
        pair->computeFuncDerv(d, d1, d2);
        df += d1;
        ddf += d2;
    }
}

// Keeps a pointer to the tree's own records, so later rate changes take effect here, and the tree
// must outlive this object.
SuperAlignmentPairwisePlen::SuperAlignmentPairwisePlen(PhyloSuperTreePlen *tree, int seq1, int seq2)
    : SuperAlignmentPairwise(tree, seq1, seq2), part_records(&tree->part_records) {}

double SuperAlignmentPairwisePlen::computeFunction(double d) {
    double total = 0.0;
    for (size_t k = 0; k < part_pairs.size(); k++)
        total += part_pairs[k]->computeFunction(d * (*part_records)[part_ids[k]].rate);
    return total;
}

void SuperAlignmentPairwisePlen::computeFuncDerv(double d, double &df, double &ddf) {
    df = ddf = 0.0;
    for (size_t k = 0; k < part_pairs.size(); k++) {
        const double rate = (*part_records)[part_ids[k]].rate;
        double d1 = 0.0, d2 = 0.0;
        part_pairs[k]->computeFuncDerv(d * rate, d1, d2);
        // With rate 2 and d 0.1 the pair is evaluated at 0.2, its slope counts twice and its
        // curvature four times.
        df += rate * d1;
        ddf += rate * rate * d2;
    }
}
