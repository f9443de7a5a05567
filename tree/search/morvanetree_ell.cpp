// The search tree's bridge to the embedded likelihood library: the tree hands its alignment
// (PHYLIP text) and a partition text to a library instance, and asks it for randomised
// stepwise-addition parsimony trees, which come back as Newick text with sequence names.
#include "tree/search/morvanetree_ell.h"

#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "alignment/alignment.h"
#include "alignment/superalignment.h"
#include "ell/ell.h"
#include "tree/search/ellcoravel.h"
#include "tree/search/ellnni.h"
#include "tree/search/morvanetree.h"
#include "tree/plain/mtree.h"
#include "tree/partitions/phylosupertree.h"
#include "utils/banner.h"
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

// An instance of the library with its own alignment record and partition list, loaded from the
// PHYLIP and partition texts of a tree.
struct EllLoaded {
    ellInstance *instance = nullptr;
    ellAlignmentData *record = nullptr;
    partitionList *partitions = nullptr;

    void release() {
        // with the instance, the list also gives back a model's buffers and worker pool
        if (partitions)
            ellPartitionsDestroy(instance, &partitions);
        if (record)
            ellAlignmentDataDestroy(record);
        if (instance)
            ellDestroyInstance(instance);
        *this = EllLoaded();
    }
};

void release_ell(PhyloTree &tree) {
    EllLoaded held{static_cast<ellInstance *>(tree.ell_instance), static_cast<ellAlignmentData *>(tree.ell_alignment),
                   tree.ell_partitions};
    held.release();
    tree.ell_instance = nullptr;
    tree.ell_alignment = nullptr;
    tree.ell_partitions = nullptr;
}

// Whether the record holds every name given whole, in order, short enough to be written back
// into a tree text.
bool names_read_whole(const ellAlignmentData *record, const std::vector<std::string> &names) {
    if (!record || record->seqCount != static_cast<int>(names.size()))
        return false;
    for (int i = 0; i < record->seqCount; i++) {
        const std::string &name = names[i];
        if (name.size() > ELL_LONGEST_NAME || name != record->seqNames[i + 1])
            return false;
    }
    return true;
}

// Whether the library's PHYLIP reader gives the name back whole. Its lexer ends a name that
// begins with a digit at the first "-" (as in 7LESS_DROME_845-932) and takes none of "/",
// "(", "+", ":" or non-ASCII letters; the program reads all of these.
bool library_reads_name(const std::string &name) {
    if (name.empty() || name.size() > ELL_LONGEST_NAME)
        return false;
    // the first token of the name as the PHYLIP reader lexes a row
    init_lexan(name.c_str(), static_cast<long>(name.size()));
    lex_table_amend_phylip();
    lexToken token;
    get_token(&token);
    lex_table_restore();
    const bool word = token.tokenType == ELL_TOKEN_STRING || token.tokenType == ELL_TOKEN_NUMBER ||
                      token.tokenType == ELL_TOKEN_FLOAT;
    return word && token.len == static_cast<long>(name.size());
}

} // namespace

EllNames::EllNames(Alignment &aln) {
    const int nseq = static_cast<int>(aln.getNSeq());
    std::set<std::string> taken;
    for (int i = 0; i < nseq; i++)
        taken.insert(aln.getSeqName(i));
    for (int i = 0; i < nseq; i++) {
        const std::string &name = aln.getSeqName(i);
        overlong = overlong || name.size() > ELL_LONGEST_NAME;
        if (library_reads_name(name)) {
            library.push_back(name);
            continue;
        }
        // a plain word the library reads, unlike every name of the alignment
        std::string stand_in = "ELLTAXON" + std::to_string(i + 1);
        while (taken.count(stand_in))
            stand_in += "_";
        taken.insert(stand_in);
        library.push_back(stand_in);
        own_name[stand_in] = name;
    }
}

std::string EllNames::phylipText(const std::string &phylip, Alignment &aln) const {
    if (own_name.empty())
        return phylip;
    // rows after the header line, each beginning with its name
    std::istringstream in(phylip);
    std::ostringstream out;
    std::string line;
    int row = -1;
    while (std::getline(in, line)) {
        if (row >= 0 && row < static_cast<int>(library.size())) {
            const std::string &name = aln.getSeqName(row);
            if (line.compare(0, name.size(), name) == 0)
                line = library[row] + line.substr(name.size());
        }
        out << line << "\n";
        row++;
    }
    return out.str();
}

std::string EllNames::treeText(const std::string &newick) const {
    if (own_name.empty())
        return newick;
    // every label between the Newick delimiters that is a stand-in gets its own name back
    std::string out;
    size_t start = 0;
    const char *delimiters = "(),:;";
    while (start < newick.size()) {
        size_t end = newick.find_first_of(delimiters, start);
        if (end == std::string::npos)
            end = newick.size();
        const std::string label = newick.substr(start, end - start);
        auto found = own_name.find(label);
        out += found == own_name.end() ? label : newick_label(found->second);
        if (end < newick.size())
            out += newick[end];
        start = end + 1;
    }
    return out;
}

namespace {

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

void write_ell_likelihood_partition_text(std::ostream &out, const std::vector<EllPartitionSites> &partitions) {
    if (partitions.size() > ELL_NUM_BRANCHES)
        outError("Number of partitions exceeds ELL limit, please increase ELL_NUM_BRANCHES constant in ell");
    size_t start = 1;
    for (size_t i = 0; i < partitions.size(); i++) {
        const EllPartitionSites &part = partitions[i];
        std::string keyword;
        if (part.seq_type == PML::SEQ_DNA || part.seq_type == PML::SEQ_CODON) {
            keyword = "DNA";
        } else if (part.seq_type == PML::SEQ_PROTEIN) {
            // the matrix of the model name, without its rate and frequency suffixes
            std::string matrix = part.model_name.substr(0, part.model_name.find('+'));
            for (char &c : matrix)
                c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            keyword = "WAG";
            for (const char *known : protModels)
                if (matrix == known)
                    keyword = matrix;
        } else {
            outError("ELL only works with DNA/protein alignments");
        }
        const size_t width = ell_columns(part);
        out << keyword << ", p" << i + 1 << " = " << start << "-" << start + width - 1 << std::endl;
        start += width;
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
static std::vector<EllPartitionSites> ell_partitions_of(MorvaneTree &tree, const std::string &model_name = "") {
    if (!tree.isSuperTree())
        return {{tree.aln->seq_type, tree.getAlnNSite(),
                 tree.aln->model_name.empty() ? model_name : tree.aln->model_name}};
    // the partitions in the order their columns follow each other in the whole alignment
    std::vector<EllPartitionSites> partitions;
    for (PhyloTree *part : static_cast<PhyloSuperTree &>(tree))
        partitions.push_back({part->aln->seq_type, static_cast<size_t>(part->aln->getNSite()), part->aln->model_name});
    return partitions;
}

void MorvaneTree::createELLPartition(Params &params, std::ostream &out, bool likelihood_mode) {
    if (likelihood_mode)
        write_ell_likelihood_partition_text(out, ell_partitions_of(*this, params.model_name));
    else
        write_ell_partition_text(out, ell_partitions_of(*this), isSuperTree());
}

bool MorvaneTree::isInitializedELL() { return ell_instance != nullptr; }

// Creates an instance from the attributes and loads the texts into it: parse, partitions
// checked and committed, identical columns merged, taxa, rows. Returns false, with nothing
// left behind, when the PHYLIP text does not give back every name of aln whole.
static bool load_ell(const ellInstanceAttributes &attributes, const std::string &phylip, const EllNames &names,
                     const std::function<std::string()> &partition_text, EllLoaded &loaded) {
    ellInstanceAttributes attr = attributes;
    loaded.instance = ellCreateInstance(&attr);
    ASSERT(loaded.instance != nullptr);
    ellAlignmentData *record = ellParsePHYLIPString(phylip.c_str(), static_cast<long>(phylip.size()));
    if (!names_read_whole(record, names.library)) {
        // The library's reader takes a name only as one plain word; without every name back
        // whole it cannot build trees of these taxa.
        ellAlignmentDataDestroy(record);
        loaded.release();
        return false;
    }
    loaded.record = record;
    ellQueue parts = ellPartitionParseString(partition_text().c_str());
    if (!ellPartitionsValidate(parts, record)) {
        ellQueuePartitionsDestroy(&parts);
        outError("ellPartitionsValidate");
    }
    loaded.partitions = ellPartitionsCommit(parts, record);
    ellQueuePartitionsDestroy(&parts);
    if (!loaded.partitions)
        outError("ellPartitionsValidate");
    ellAlignmentRemoveDups(record, loaded.partitions);
    ellTreeInitTopologyForAlignment(loaded.instance, record);
    if (!ellLoadAlignment(loaded.instance, record, loaded.partitions))
        outError("Incompatible tree/alignment combination");
    return true;
}

static std::string phylip_text(Alignment &aln) {
    std::ostringstream phylip;
    // partitioned data as the library reads it: the partitions end to end
    if (aln.isSuperAlignment())
        static_cast<SuperAlignment &>(aln).printCombinedAlignment(phylip);
    else
        aln.printPhylip(phylip);
    return phylip.str();
}

static ellInstanceAttributes attributes_of(const PhyloTree &tree) {
    const auto &a = tree.ell_attributes;
    return ellInstanceAttributes{a.rateHetModel, a.fastScaling,      a.saveMemory,
                                 a.useRecom,     a.randomNumberSeed, a.numberOfThreads};
}

// The randomised stepwise-addition parsimony tree of an instance from seed: Newick with
// sequence names and without branch lengths.
//
// The tree depends on the seed and the loaded data alone, not on the trees the instance built
// before. What a build leaves behind is which ring record of each inner node the node table
// points at (and stale links and flags, all rewritten before they are read); every build
// takes its inner nodes from that table, but the three records of a ring are
// interchangeable (each ring is the same three-cycle and the parsimony code looks at node
// numbers only to tell tips from inner nodes and to index per-node storage), so any start
// leads to the same topology and the same text. Fresh instances on several threads therefore
// build exactly the trees of one instance used in turn.
static std::string ell_parsimony_tree(ellInstance *instance, partitionList *partitions, int seed, int spr_radius) {
    instance->seed = seed;
    ellComputeRandomizedStepwiseAdditionParsimonyTree(instance, partitions, spr_radius);
    resetBranches(instance);
    ellTreeToNewick(instance->treeText, instance, partitions, instance->start->back, false, true, false, false,
                    false, -2, false, false);
    return std::string(instance->treeText);
}

void MorvaneTree::initializeELL(Params &params) {
    // A random start tree on data the library cannot hold starts from the program's own
    // parsimony tree, without an instance.
    if (params.start_tree == 3 && !ell_supports_data(ell_partitions_of(*this)))
        return;

    // Attributes
    ell_attributes.rateHetModel = ELL_GAMMA;
    ell_attributes.fastScaling = 0;
    ell_attributes.saveMemory = 0;
    ell_attributes.useRecom = 0;
    ell_attributes.randomNumberSeed = params.ran_seed;
    ell_attributes.numberOfThreads = params.num_threads > 0 ? params.num_threads : 1;

    // A fresh instance with the alignment and the partitions
    release_ell(*this);
    auto partition_text = [&]() {
        std::ostringstream out;
        createELLPartition(params, out);
        return out.str();
    };
    EllLoaded loaded;
    const EllNames names(*aln);
    if (names.overlong) {
        // the program's tree reader would not take such a name back from a tree text
        std::cout << "NOTE: A sequence name is longer than the " << ELL_LONGEST_NAME
                  << " characters of a name in the embedded library's trees, using own parsimony start trees"
                  << std::endl;
        if (params.start_tree == 2)
            params.start_tree = 1;
        return;
    }
    if (!load_ell(attributes_of(*this), names.phylipText(phylip_text(*aln), *aln), names, partition_text, loaded)) {
        // the names reach the library as words it reads: what is left is the sequence text
        std::cout << "NOTE: The alignment text cannot be read by the embedded library, using own parsimony start "
                     "trees"
                  << std::endl;
        if (params.start_tree == 2)
            params.start_tree = 1;
        return;
    }
    ell_instance = loaded.instance;
    ell_alignment = loaded.record;
    ell_partitions = loaded.partitions;
}

std::string MorvaneTree::computeELLParsimonyTree(int seed) {
    ASSERT(ell_instance != nullptr && ell_partitions != nullptr);
    return EllNames(*aln).treeText(ell_parsimony_tree(static_cast<ellInstance *>(ell_instance), ell_partitions,
                                                      seed, searchParams().spr_radius));
}

int ell_start_tree_instances(int threads, int trees, size_t taxa, size_t columns, int states) {
    if (threads <= 1 || trees <= 1)
        return 1;
    // In units of about half a nanosecond (measured on DNA and protein, 8 to 500 taxa): a tree
    // costs taxa^2 x columns x states (every taxon tried at every branch, the SPR passes within
    // the radius, one bit per site and state), loading an instance about 80 x taxa x columns
    // (the PHYLIP text parsed, columns merged, rows coded), and a thread about 4e6 to start and
    // to wait for the others. A further instance is loaded only when each thread's share of
    // the trees is worth four loads and that start, so small data stay on the tree's own.
    const double n = static_cast<double>(taxa);
    const double work = static_cast<double>(trees) * n * n * static_cast<double>(columns) * states;
    const double per_instance = 4.0 * 80.0 * n * static_cast<double>(columns) + 4e6;
    const double paying = std::floor(work / per_instance);
    int instances = paying < threads ? static_cast<int>(paying) : threads;
    if (instances > trees)
        instances = trees;
    return instances < 1 ? 1 : instances;
}

std::vector<std::string> MorvaneTree::buildELLParsimonyStartTrees(int nParTrees, int seed_base, int instances) {
    ASSERT(ell_instance != nullptr && ell_partitions != nullptr);
    std::vector<std::string> trees(nParTrees > 0 ? nParTrees : 0);
    if (instances > nParTrees)
        instances = nParTrees;
    const EllNames names(*aln);
    if (instances <= 1) {
        for (int i = 0; i < nParTrees; i++)
            trees[i] = names.treeText(ell_parsimony_tree(static_cast<ellInstance *>(ell_instance), ell_partitions,
                                                         seed_base + i + 1, searchParams().spr_radius));
        return trees;
    }
    Params &params = searchParams();
    const int radius = params.spr_radius;
    // The texts are made once; each further thread parses them into an instance of its own,
    // as initializeELL loaded the tree's.
    const std::string phylip = names.phylipText(phylip_text(*aln), *aln);
    std::ostringstream partition_out;
    createELLPartition(params, partition_out);
    const std::string partition_text = partition_out.str();
    const ellInstanceAttributes attributes = attributes_of(*this);
    ellInstance *own_instance = static_cast<ellInstance *>(ell_instance);
    // Each build picks its kernels from the processor level: detected here, before the threads
    // read it.
    instrset_detect();
#pragma omp parallel num_threads(instances)
    {
        EllLoaded loaded;
        ellInstance *instance = own_instance;
        partitionList *partitions = ell_partitions;
        if (omp_get_thread_num() != 0) {
            const bool names_whole = load_ell(attributes, phylip, names, [&]() { return partition_text; }, loaded);
            // the tree's instance took the same texts
            ASSERT(names_whole && loaded.instance->mxtips == own_instance->mxtips &&
                   loaded.instance->originalCrunchedLength == own_instance->originalCrunchedLength);
            instance = loaded.instance;
            partitions = loaded.partitions;
        }
#pragma omp for schedule(dynamic, 1)
        for (int i = 0; i < nParTrees; i++)
            trees[i] = names.treeText(ell_parsimony_tree(instance, partitions, seed_base + i + 1, radius));
        loaded.release();
    }
    return trees;
}

// ------------------------------------------------------------ the library's likelihood mode

double MorvaneTree::ellOptimizeNNI(int &nni_count, int &nni_steps, SearchInfo &searchinfo) {
    ASSERT(ell_instance != nullptr && ell_partitions != nullptr);
    ellInstance *instance = static_cast<ellInstance *>(ell_instance);
    Params &params = searchParams();
    if (params.online_bootstrap && params.gbo_replicates > 0)
        ellInitCoravelData();
    searchinfo.settings = EllNNISettings::fromParams(params);
    // the counting of distinct trees reads the library's trees back against the alignment
    const bool sets_alignment = globalAlignment == nullptr;
    if (sets_alignment)
        globalAlignment = aln;
    searchinfo.totalAppliedNNIs = 0;
    searchinfo.currentScore = curScore;
    const int maxSteps = static_cast<int>(aln->getNSeq());
    nni_steps = 0;
    for (int step = 1; step <= maxSteps; step++) {
        searchinfo.nniStep = step;
        searchinfo.improvingMoves.clear();
        nni_steps = step;
        searchinfo.currentScore = ellDoNNISearch(instance, ell_partitions, searchinfo);
        if (searchinfo.appliedNNIs == 0)
            break;
        searchinfo.totalAppliedNNIs += searchinfo.appliedNNIs;
    }
    if (nni_steps == maxSteps && searchinfo.appliedNNIs != 0)
        outWarning("NNI search needs unusual large number of steps (" + convertIntToString(maxSteps) +
                   ") to converge!");
    if (searchinfo.totalAppliedNNIs == 0)
        std::cout << "NOTE: Tree is already NNI-optimized" << std::endl;
    if (sets_alignment)
        globalAlignment = nullptr;
    nni_count = searchinfo.totalAppliedNNIs;
    instance->likelihood = searchinfo.currentScore;
    return searchinfo.currentScore;
}

void MorvaneTree::ellInitCoravelData() {
    ASSERT(ell_instance != nullptr && ell_alignment != nullptr);
    ellInstance *instance = static_cast<ellInstance *>(ell_instance);
    Params &params = searchParams();
    const bool sampling = params.online_bootstrap && params.gbo_replicates > 0;
    if (!ellCoravelDataPtr) {
        ellCoravelData *d = new (std::nothrow) ellCoravelData();
        if (!d)
            outError("Not enough dynamic memory!");
        ellCoravelDataPtr = d;
        if (sampling) {
            // A library column is a set of identical columns of the alignment: its count in a
            // replicate is that of the alignment's pattern of the same columns.
            const ellAlignmentData *merged = static_cast<const ellAlignmentData *>(ell_alignment);
            const EllNames names(*aln);
            const std::string text = names.phylipText(phylip_text(*aln), *aln);
            ellAlignmentData *sites = ellParsePHYLIPString(text.c_str(), static_cast<long>(text.size()));
            ASSERT(sites && sites->seqCount == merged->seqCount);
            auto column_text = [](const ellAlignmentData *a, int j) {
                std::string column;
                for (int i = 1; i <= a->seqCount; i++)
                    column += static_cast<char>(a->seqRows[i][j]);
                return column;
            };
            std::map<std::string, int> library_column;
            for (int j = 0; j < merged->seqLength; j++)
                library_column[column_text(merged, j)] = j;
            std::vector<int> site_pattern;
            aln->getSitePatternIndex(site_pattern);
            std::vector<int> pattern_of(merged->seqLength, -1);
            for (int s = 0; s < sites->seqLength && s < static_cast<int>(site_pattern.size()); s++) {
                auto found = library_column.find(column_text(sites, s));
                ASSERT(found != library_column.end());
                pattern_of[found->second] = site_pattern[s];
            }
            ellAlignmentDataDestroy(sites);
            const int replicates = params.gbo_replicates;
            d->gbo_replicates = replicates;
            d->coravel_epsilon = params.coravel_epsilon;
            d->treeIndex = ellHashInit(static_cast<unsigned int>(std::max(1000, 10 * replicates)));
            d->bootSamples = static_cast<int **>(calloc(replicates, sizeof(int *)));
            d->bootLogl = static_cast<double *>(malloc(replicates * sizeof(double)));
            d->bootTies = static_cast<int *>(calloc(replicates, sizeof(int)));
            d->bootTrees = new (std::nothrow) std::string[replicates];
            if (!d->treeIndex || !d->bootSamples || !d->bootLogl || !d->bootTies || !d->bootTrees)
                outError("Not enough dynamic memory!");
            for (int b = 0; b < replicates; b++) {
                d->bootSamples[b] = static_cast<int *>(calloc(merged->seqLength > 0 ? merged->seqLength : 1,
                                                              sizeof(int)));
                if (!d->bootSamples[b])
                    outError("Not enough dynamic memory!");
                for (int j = 0; j < merged->seqLength; j++)
                    d->bootSamples[b][j] =
                        pattern_of[j] >= 0 && static_cast<size_t>(b) < boot_samples.size() && boot_samples[b]
                            ? static_cast<int>(boot_samples[b][pattern_of[j]])
                            : 0;
                d->bootLogl[b] = -std::numeric_limits<double>::max();
            }
        }
        d->searchUpdateCount = 0;
    }
    ellCoravelDataPtr->searchTreeCount = static_cast<int>(candidateTrees.size());
    ellCoravelDataPtr->loglCutoff = logl_cutoff;
    ellCoravelDataPtr->numPatterns = instance->originalCrunchedLength;
}

void MorvaneTree::ellConvertCoravelData2MorvaneTree() {
    ellCoravelData *d = ellCoravelDataPtr;
    if (!d || !d->bootTrees)
        return;
    const int replicates = std::min(searchParams().gbo_replicates, static_cast<int>(boot_trees.size()));
    for (int b = 0; b < replicates; b++)
        boot_trees[b] = d->bootTrees[b];
}

void MorvaneTree::ellDestroyCoravelData() {
    ellCoravelData *d = ellCoravelDataPtr;
    if (!d)
        return;
    const int replicates = searchParams().gbo_replicates;
    if (d->treeIndex)
        ellHashDestroy(&d->treeIndex, free);
    if (d->treePatternLh)
        for (int i = 0; i < d->numSavedTrees; i++)
            free(d->treePatternLh[i]);
    free(d->treePatternLh);
    free(d->treels_logl);
    if (d->bootSamples)
        for (int b = 0; b < replicates; b++)
            free(d->bootSamples[b]);
    free(d->bootSamples);
    free(d->bootLogl);
    free(d->bootTies);
    delete[] d->bootTrees;
    delete d;
    ellCoravelDataPtr = nullptr;
}
