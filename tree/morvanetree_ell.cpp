// The search tree's bridge to the embedded likelihood library: the tree hands its alignment
// (PHYLIP text) and a partition text to a library instance, and asks it for randomised
// stepwise-addition parsimony trees, which come back as Newick text with sequence names.
#include "tree/morvanetree_ell.h"

#include <iostream>
#include <sstream>
#include <string>

#include "alignment/alignment.h"
#include "ell/ell.h"
#include "tree/morvanetree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// Longest name the library writes back whole into a tree text.
const size_t ELL_LONGEST_NAME = 999;

// The type word and the group of a data type in the partitioned text (-1: in no line).
int ell_group(PML::SeqType type) {
    switch (type) {
    case PML::SEQ_DNA:
        return 0;
    case PML::SEQ_CODON:
        return 1;
    case PML::SEQ_PROTEIN:
        return 2;
    default:
        return -1;
    }
}

size_t ell_columns(const EllPartitionSites &part) {
    return part.seq_type == PML::SEQ_CODON ? 3 * part.sites : part.sites;
}

void release_ell(PhyloTree &tree) {
    if (tree.ell_partitions)
        PhyloTree::myPartitionsDestroy(tree.ell_partitions);
    tree.ell_partitions = nullptr;
    if (tree.ell_alignment)
        ellAlignmentDataDestroy(static_cast<ellAlignmentData *>(tree.ell_alignment));
    tree.ell_alignment = nullptr;
    if (tree.ell_instance)
        ellDestroyInstance(static_cast<ellInstance *>(tree.ell_instance));
    tree.ell_instance = nullptr;
}

// Whether the record holds every name of the alignment whole, in order, short enough to be
// written back into a tree text.
bool names_read_whole(const ellAlignmentData *record, Alignment &aln) {
    if (!record || record->seqCount != static_cast<int>(aln.getNSeq()))
        return false;
    for (int i = 0; i < record->seqCount; i++) {
        const std::string &name = aln.getSeqName(i);
        if (name.size() > ELL_LONGEST_NAME || name != record->seqNames[i + 1])
            return false;
    }
    return true;
}

} // namespace

void write_ell_partition_text(std::ostream &out, const std::vector<EllPartitionSites> &partitions, bool partitioned) {
    if (!partitioned) {
        const EllPartitionSites &part = partitions.at(0);
        const bool dna = part.seq_type == PML::SEQ_DNA || part.seq_type == PML::SEQ_CODON;
        out << (dna ? "DNA" : "WAG") << ", p1 = 1-" << ell_columns(part) << std::endl;
        return;
    }
    for (int group = 0; group < 3; group++) {
        size_t start = 1;
        bool first = true;
        for (const EllPartitionSites &part : partitions) {
            const size_t width = ell_columns(part);
            if (ell_group(part.seq_type) == group) {
                if (first)
                    out << (group == 2 ? "WAG" : "DNA") << ", p" << group << " = ";
                else
                    out << ", ";
                out << start << "-" << start + width - 1;
                first = false;
            }
            start += width;
        }
        if (!first)
            out << std::endl;
    }
}

bool ell_supports_data(const std::vector<EllPartitionSites> &partitions) {
    for (const EllPartitionSites &part : partitions)
        if (ell_group(part.seq_type) < 0)
            return false;
    return !partitions.empty();
}

// The library's partition list as the program frees it: each partition's buffers and record,
// then the array and the list.
void PhyloTree::myPartitionsDestroy(partitionList *pl) {
    if (!pl)
        return;
    for (int i = 0; i < pl->numberOfPartitions; i++)
        ellPartitionDataFree(pl->partitionData[i]);
    free(pl->partitionData);
    free(pl);
}

// The partitions of this tree as (data type, sites).
static std::vector<EllPartitionSites> ell_partitions_of(MorvaneTree &tree) {
    if (tree.isSuperTree())
        outError("Partitioned analyses are not available in this build");
    return {{tree.aln->seq_type, tree.getAlnNSite()}};
}

void MorvaneTree::createELLPartition(Params &, std::ostream &out) {
    write_ell_partition_text(out, ell_partitions_of(*this), isSuperTree());
}

bool MorvaneTree::isInitializedELL() { return ell_instance != nullptr; }

void MorvaneTree::initializeELL(Params &params) {
    // A random start tree on data the library cannot hold starts from the program's own
    // parsimony tree, without an instance.
    if (params.start_tree == 3 && !ell_supports_data(ell_partitions_of(*this)))
        return;

    // 1. attributes
    ell_attributes.rateHetModel = ELL_GAMMA;
    ell_attributes.fastScaling = 0;
    ell_attributes.saveMemory = 0;
    ell_attributes.useRecom = 0;
    ell_attributes.randomNumberSeed = params.ran_seed;
    ell_attributes.numberOfThreads = params.num_threads > 0 ? params.num_threads : 1;

    // 2. a fresh instance
    release_ell(*this);
    ellInstanceAttributes attr{ell_attributes.rateHetModel, ell_attributes.fastScaling,
                               ell_attributes.saveMemory,   ell_attributes.useRecom,
                               ell_attributes.randomNumberSeed, ell_attributes.numberOfThreads};
    ellInstance *instance = ellCreateInstance(&attr);
    ASSERT(instance != nullptr);
    ell_instance = instance;

    // 3. the alignment as PHYLIP text
    std::ostringstream phylip;
    aln->printPhylip(phylip);
    const std::string text = phylip.str();
    ellAlignmentData *record = ellParsePHYLIPString(text.c_str(), static_cast<long>(text.size()));
    if (!names_read_whole(record, *aln)) {
        // The library's reader takes a name only as one plain word; without every name back
        // whole it cannot build trees of these taxa.
        ellAlignmentDataDestroy(record);
        release_ell(*this);
        std::cout << "NOTE: Sequence names cannot be read by the embedded library, using own parsimony start trees"
                  << std::endl;
        if (params.start_tree == 2)
            params.start_tree = 1;
        return;
    }
    ell_alignment = record;

    // 4. and 5. the partition text, checked against the alignment
    std::ostringstream partition_text;
    createELLPartition(params, partition_text);
    ellQueue parts = ellPartitionParseString(partition_text.str().c_str());
    if (!ellPartitionsValidate(parts, record)) {
        ellQueuePartitionsDestroy(&parts);
        outError("ellPartitionsValidate");
    }
    // 6. the partition list
    ell_partitions = ellPartitionsCommit(parts, record);
    ellQueuePartitionsDestroy(&parts);
    if (!ell_partitions)
        outError("ellPartitionsValidate");
    // 7. to 9. identical columns merged, taxa, rows
    ellAlignmentRemoveDups(record, ell_partitions);
    ellTreeInitTopologyForAlignment(instance, record);
    if (!ellLoadAlignment(instance, record, ell_partitions))
        outError("Incompatible tree/alignment combination");
}

std::string MorvaneTree::computeELLParsimonyTree(int seed) {
    ASSERT(ell_instance != nullptr && ell_partitions != nullptr);
    ellInstance *instance = static_cast<ellInstance *>(ell_instance);
    instance->seed = seed;
    ellComputeRandomizedStepwiseAdditionParsimonyTree(instance, ell_partitions, searchParams().spr_radius);
    resetBranches(instance);
    ellTreeToNewick(instance->treeText, instance, ell_partitions, instance->start->back, false, true, false, false,
                    false, -2, false, false);
    return std::string(instance->treeText);
}
