// Loading an alignment into an instance: rows by taxon name, characters replaced by the
// library's state codes; empirical base frequencies; teardown of a partition list.
#include "ell/ell.h"
#include "ell/ell_internal.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Each table has an entry for all 256 byte values, so an unsigned char indexes it without a range
// check.
struct code_tables {
    unsigned char binary[256];
    unsigned char dna[256];
    unsigned char protein[256];
};

void set_both_cases(unsigned char *table, char c, unsigned char code) {
    table[static_cast<unsigned char>(toupper(c))] = code;
    table[static_cast<unsigned char>(tolower(c))] = code;
}

// Every character without its own code is its type's undetermined code, so an ambiguity
// letter the tables do not list (protein "J", for one) means "any state", never an invalid code.
code_tables make_code_tables() {
    code_tables t;
    // The default is the union of the states: binary 3 is 1 + 2 and DNA 15 is 1 + 2 + 4 + 8. The
    // protein default 22 is simply the number after the last listed code. memset can write these
    // values because an entry is one byte.
    memset(t.binary, 3, sizeof(t.binary));
    memset(t.dna, 15, sizeof(t.dna));
    memset(t.protein, 22, sizeof(t.protein));
    t.binary[static_cast<unsigned char>('0')] = 1;
    t.binary[static_cast<unsigned char>('1')] = 2;
    // The order of the letters is the encoding: position plus one is a bit set with A=1, C=2, G=4,
    // T=8. M stands at index 2 and gets 3 = A|C; D stands at index 12 and gets 13 = A|G|T. Moving
    // a letter changes its meaning.
    const char *dna = "ACMGRSVTWYHKDB";
    for (int i = 0; dna[i]; i++)
        set_both_cases(t.dna, dna[i], static_cast<unsigned char>(i + 1));
    // U shares T's code, so RNA and DNA rows compare equal.
    set_both_cases(t.dna, 'U', 8);
    // Protein codes are plain ordinals, not bit sets: A is 0, V is 19, and the ambiguity letters B
    // and Z are 20 and 21. Which states a code allows has to be looked up in the type's bit
    // vector.
    const char *protein = "ARNDCQEGHILKMFPSTWYVBZ";
    for (int i = 0; protein[i]; i++)
        set_both_cases(t.protein, protein[i], static_cast<unsigned char>(i));
    return t;
}

// Built during static initialisation and constant afterwards, so threads can read it without
// locking. Static initialisers in other source files must not rely on it, as their order relative
// to this one is not fixed.
const code_tables CODES = make_code_tables();

} // namespace

unsigned char ell_state_code(int dataType, unsigned char character) {
    switch (dataType) {
    case ELL_BINARY_DATA:
        return CODES.binary[character];
    case ELL_DNA_DATA:
        return CODES.dna[character];
    case ELL_AA_DATA:
        return CODES.protein[character];
    default:
        // The condition is false whenever this branch is reached, so the assertion reports an
        // unknown data type; the return only satisfies the compiler's need for a value.
        ELL_ASSERT("ell/utils", dataType == ELL_BINARY_DATA || dataType == ELL_DNA_DATA || dataType == ELL_AA_DATA);
        return 0;
    }
}

// Converts in place, so it must run once per loaded set of characters: a second run would take the
// codes for characters, and DNA code 1, not being a listed letter, would turn into 15. Columns
// that belong to no partition keep their raw characters.
void ellBaseSubstitute(ellInstance *tr, partitionList *partitions) {
    for (int model = 0; model < partitions->numberOfPartitions; model++) {
        PartitionData *partition = partitions->partitionData[model];
        const int dataType = partition->dataType;
        ELL_ASSERT("ell/utils", dataType == ELL_BINARY_DATA || dataType == ELL_DNA_DATA || dataType == ELL_AA_DATA);
        for (int i = 1; i <= tr->mxtips; i++)
            for (int j = partition->lower; j < partition->upper; j++)
                tr->tipSequences[i][j] = ell_state_code(dataType, tr->tipSequences[i][j]);
    }
}

int ellLoadAlignment(ellInstance *tr, ellAlignmentData *alignmentData, partitionList *partitions) {
    // A differing taxon count is refused before anything in the instance is touched.
    if (tr->mxtips != alignmentData->seqCount)
        return 0;
    const int n = tr->mxtips, columns = alignmentData->seqLength;
    free(tr->siteWeights);
    // Asking for at least one element keeps an empty alignment from calling malloc(0), which may
    // return null.
    tr->siteWeights = static_cast<int *>(malloc((columns > 0 ? columns : 1) * sizeof(int)));
    memcpy(tr->siteWeights, alignmentData->columnWeights, columns * sizeof(int));
    tr->originalCrunchedLength = columns;
    // Zeroed, so every column starts in rate category 0. The three double arrays below hold no
    // values until something writes them.
    tr->rateCategory = static_cast<int *>(calloc(columns > 0 ? columns : 1, sizeof(int)));
    tr->perSiteLikelihoods = static_cast<double *>(malloc((columns > 0 ? columns : 1) * sizeof(double)));
    tr->patternRates = static_cast<double *>(malloc((columns > 0 ? columns : 1) * sizeof(double)));
    tr->patternRatesStored = static_cast<double *>(malloc((columns > 0 ? columns : 1) * sizeof(double)));
    // Tips are numbered from 1, hence n + 1 pointers; slot 0 keeps the address of the shared
    // block.
    tr->tipSequences = static_cast<unsigned char **>(malloc((n + 1) * sizeof(unsigned char *)));
    // One block holds the rows, each with a closing zero byte. With 3 taxa and 4 columns it has 15
    // bytes; row 2 starts at byte 5 and its zero is byte 9. Rows must not be freed one by one,
    // only the block through slot 0.
    unsigned char *block = static_cast<unsigned char *>(malloc(static_cast<size_t>(n) * (columns + 1)));
    tr->tipSequences[0] = block;
    for (int i = 1; i <= n; i++) {
        tr->tipSequences[i] = block + static_cast<size_t>(i - 1) * (columns + 1);
        tr->tipSequences[i][columns] = 0;
    }
    for (int i = 1; i <= n; i++) {
        void *item = nullptr;
        // An unknown name undoes the allocations made after the weights and clears their pointers;
        // the new site weights and column count stay in the instance.
        if (!ellHashSearch(tr->nameHash, alignmentData->seqNames[i], &item)) {
            free(tr->tipSequences[0]);
            free(tr->tipSequences);
            tr->tipSequences = nullptr;
            free(tr->rateCategory);
            free(tr->perSiteLikelihoods);
            free(tr->patternRates);
            free(tr->patternRatesStored);
            tr->rateCategory = nullptr;
            tr->perSiteLikelihoods = tr->patternRates = tr->patternRatesStored = nullptr;
            return 0;
        }
        const nodeptr tip = static_cast<nodeptr>(item);
        // The row is stored under the tip's number, not its place in the alignment: if the third
        // sequence belongs to tip 1, it lands in row 1.
        memcpy(tr->tipSequences[tip->number], alignmentData->seqRows[i], columns);
    }
    // Has to wait until the rows are all copied, because it rewrites the columns of every tip.
    ellBaseSubstitute(tr, partitions);
    // Only the pointer array is released. The names are the hash table's own keys, so tipNames is
    // valid no longer than nameHash.
    free(tr->tipNames);
    tr->tipNames = static_cast<char **>(calloc(n + 1, sizeof(char *)));
    for (unsigned int b = 0; b < tr->nameHash->size; b++)
        for (ellHashItem *e = tr->nameHash->table[b]; e; e = e->next)
            tr->tipNames[static_cast<nodeptr>(e->data)->number] = e->key;
    return 1;
}

// The result points into the shared table pLengths and is not the caller's to free. A partition
// whose states or maxTipStates is still -1 has not been set up and is refused.
const partitionLengths *getPartitionLengths(PartitionData *p) {
    const int dataType = p->dataType;
    ELL_ASSERT("ell/utils", dataType >= 0 && dataType < ELL_MAX_MODEL);
    ELL_ASSERT("ell/utils", p->states != -1 && p->maxTipStates != -1);
    return &pLengths[dataType];
}

// The vector is indexed by state code and yields the set of states that code allows, one bit per
// state.
const unsigned int *getBitVector(int dataType) {
    ELL_ASSERT("ell/utils", dataType >= 0 && dataType < ELL_MAX_MODEL);
    return pLengths[dataType].bitVector;
}

int getUndetermined(int dataType) {
    ELL_ASSERT("ell/utils", dataType >= 0 && dataType < ELL_MAX_MODEL);
    return pLengths[dataType].undetermined;
}

// Under CAT a site is computed with the single rate of its category; under Gamma with four rates,
// the same four that changeModelParameters asks ellMakeGammaCats for.
int discreteRateCategories(int rateHetModel) {
    ELL_ASSERT("ell/utils", rateHetModel == ELL_CAT || rateHetModel == ELL_GAMMA);
    return rateHetModel == ELL_CAT ? 1 : 4;
}

// ---------------------------------------------------------------------------------------
// Empirical frequencies
// ---------------------------------------------------------------------------------------

namespace {

// Eight rounds of sharing each character's weight among its possible states in proportion
// to the current frequencies. code(row, column) gives the state code.
template <typename CodeOf>
void empirical_frequencies(double *frequencies, int states, const unsigned int *bitVector, int rows, int lower,
                           int upper, const int *weights, CodeOf code) {
    double *sums = static_cast<double *>(malloc(states * sizeof(double)));
    for (int l = 0; l < states; l++)
        frequencies[l] = 1.0 / states;
    // Binary example with weight 6 of "0", 2 of "1" and 2 that may be either: from 0.5/0.5 the
    // first round gives sums 7 and 3, so 0.7/0.3; the second gives 7.4 and 2.6, so 0.74/0.26,
    // moving towards 0.75/0.25.
    for (int k = 1; k <= 8; k++) {
        for (int l = 0; l < states; l++)
            sums[l] = 0.0;
        for (int i = 1; i <= rows; i++)
            for (int j = lower; j < upper; j++) {
                const unsigned int set = bitVector[code(i, j)];
                // An empty set would leave total at zero and divide by it below.
                ELL_ASSERT("ell/utils", set > 0);
                double total = 0.0;
                for (int l = 0; l < states; l++)
                    if (set & mask32[l])
                        total += frequencies[l];
                for (int l = 0; l < states; l++)
                    if (set & mask32[l])
                        sums[l] += weights[j] * frequencies[l] / total;
            }
        double all = 0.0;
        for (int l = 0; l < states; l++)
            all += sums[l];
        for (int l = 0; l < states; l++)
            frequencies[l] = sums[l] / all;
    }
    free(sums);
}

bool frequencies_supported(int dataType) {
    return dataType == ELL_BINARY_DATA || dataType == ELL_DNA_DATA || dataType == ELL_AA_DATA;
}

} // namespace

// Reads tipSequences as state codes, so ellLoadAlignment must have succeeded first. The caller
// owns the result, one array of states doubles per partition, and releases it with
// ellEmpiricalFrequenciesDestroy and the same partition count.
double **ellBaseFrequenciesInstance(ellInstance *tr, partitionList *partitions) {
    const int models = partitions->numberOfPartitions;
    double **frequencies = static_cast<double **>(calloc(models, sizeof(double *)));
    for (int model = 0; model < models; model++) {
        PartitionData *partition = partitions->partitionData[model];
        if (!frequencies_supported(partition->dataType)) {
            errno = EPERM;
            // Passing model as the count frees the arrays filled so far; the entry for the refused
            // partition was not allocated.
            ellEmpiricalFrequenciesDestroy(&frequencies, model);
            return nullptr;
        }
        frequencies[model] = static_cast<double *>(malloc(partition->states * sizeof(double)));
        empirical_frequencies(frequencies[model], partition->states, getBitVector(partition->dataType), tr->mxtips,
                              partition->lower, partition->upper, tr->siteWeights,
                              [tr](int i, int j) { return tr->tipSequences[i][j]; });
    }
    return frequencies;
}

// Binary partitions read their characters through the binary table, DNA and protein ones
// through theirs.
double **ellBaseFrequenciesAlignment(ellAlignmentData *alignmentData, partitionList *partitions) {
    const int models = partitions->numberOfPartitions;
    double **frequencies = static_cast<double **>(calloc(models, sizeof(double *)));
    for (int model = 0; model < models; model++) {
        PartitionData *partition = partitions->partitionData[model];
        const int dataType = partition->dataType;
        if (!frequencies_supported(dataType)) {
            errno = EPERM;
            ellEmpiricalFrequenciesDestroy(&frequencies, model);
            return nullptr;
        }
        frequencies[model] = static_cast<double *>(malloc(partition->states * sizeof(double)));
        // The alignment still holds characters, so each is translated as it is read and the
        // alignment itself stays unchanged.
        empirical_frequencies(frequencies[model], partition->states, getBitVector(dataType), alignmentData->seqCount,
                              partition->lower, partition->upper, alignmentData->columnWeights,
                              [alignmentData, dataType](int i, int j) {
                                  return ell_state_code(dataType, alignmentData->seqRows[i][j]);
                              });
    }
    return frequencies;
}

// Takes the address of the caller's pointer so that it can be set to null, which makes a second
// call do nothing.
void ellEmpiricalFrequenciesDestroy(double ***empiricalFrequencies, int models) {
    if (!*empiricalFrequencies)
        return;
    for (int i = 0; i < models; i++)
        free((*empiricalFrequencies)[i]);
    free(*empiricalFrequencies);
    *empiricalFrequencies = nullptr;
}

// ---------------------------------------------------------------------------------------
// Teardown
// ---------------------------------------------------------------------------------------

void ellPartitionDataFree(PartitionData *partition) {
    if (!partition)
        return;
    // The likelihood buffers are not among these; they have to be released before this call, while
    // the structure still exists.
    free(partition->wgt);
    free(partition->empiricalFrequencies);
    free(partition->parsVect);
    free(partition->partitionName);
    free(partition);
}

void ellPartitionsDestroy(ellInstance *tr, partitionList **partitions) {
    if (!*partitions)
        return;
    // Worker threads and linkage lists exist only once a model was set up.
    if (tr && tr->threadID == 0 && tr == ell_pool_owner()) {
        // The workers are told to leave and are stopped before the lists and buffers below are
        // freed, as they could otherwise still be using them.
        ellMasterBarrier(tr, *partitions, ELL_THREAD_EXIT_GRACEFULLY);
        ellStopPthreads(tr);
    }
    if (tr && tr->threadID == 0) {
        ellFreeLinkageList((*partitions)->alphaList);
        ellFreeLinkageList((*partitions)->freqList);
        ellFreeLinkageList((*partitions)->rateList);
        (*partitions)->alphaList = (*partitions)->freqList = (*partitions)->rateList = nullptr;
    }
    // Releasing the likelihood buffers needs the instance's tip count, so with a null instance
    // only the members known to ellPartitionDataFree are released.
    for (int model = 0; model < (*partitions)->numberOfPartitions; model++) {
        if (tr && (*partitions)->partitionData[model])
            ell_free_likelihood_buffers((*partitions)->partitionData[model], tr->mxtips);
        ellPartitionDataFree((*partitions)->partitionData[model]);
    }
    free((*partitions)->partitionData);
    free(*partitions);
    *partitions = nullptr;
    if (tr) {
        free(tr->y_ptr);
        tr->y_ptr = nullptr;
    }
}
