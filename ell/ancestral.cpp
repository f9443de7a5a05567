// Ancestral state probabilities of the library's likelihood mode: the partial vector of an
// inner node turned into per-site state probabilities.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ell/ell.h"
#include "ell/ell_internal.h"

namespace {

// The child matrices of a branch of length zero: column 0 is 1, the others the inverse
// eigenvectors.
void calc_diagp_Ancestral(const double *rptr, const double *EI, const double *EIGN, int numberOfCategories,
                          double *left, int numStates) {
    ELL_ASSERT("ell/ancestral", numStates <= 64);
    // Each category fills one block of states x states values, row by state and column by
    // eigenvector. With 4 states, category 2 and state 1 start at 2 * 16 + 1 * 4 = 36.
    for (int i = 0; i < numberOfCategories; i++)
        for (int l = 0; l < numStates; l++) {
            // The exponent below is multiplied by 0.0, so the exponential is 1 and the entry is
            // plain EI. Column 0 of EI is not read.
            left[i * numStates * numStates + l * numStates] = 1.0;
            for (int j = 1; j < numStates; j++)
                left[i * numStates * numStates + l * numStates + j] = exp(rptr[i] * EIGN[j] * 0.0) * EI[l * numStates + j];
        }
}

// The probabilities of every state at every site of a vector (K categories summed, or the
// site's own category under CAT), normalised per site; with perCategory each category alone.
void vector_probabilities(const ellInstance *tr, const PartitionData *p, const double *x, double *out,
                          bool perCategory) {
    const int s = p->states;
    const bool gamma = tr->rateHetModel == ELL_GAMMA;
    // K is the number of category vectors stored per site in x, while categories is the number of
    // matrix blocks built. Under CAT a site stores one vector, but the table still needs a block
    // for each rate category of the partition.
    const int K = gamma ? 4 : 1;
    const int categories = gamma ? 4 : p->numberOfCategories;
    const double *rates = gamma ? p->gammaRates : p->perSiteRates;
    std::vector<double> table(static_cast<size_t>(s) * s * categories), term(s);
    calc_diagp_Ancestral(rates, p->EI, p->EIGN, categories, table.data(), s);
    for (int i = 0; i < p->width; i++) {
        const int groups = perCategory ? K : 1;
        for (int g = 0; g < groups; g++) {
            double total = 0.0;
            for (int l = 0; l < s; l++) {
                double sum = 0.0;
                for (int c = 0; c < K; c++) {
                    if (perCategory && c != g)
                        continue;
                    // GAMMA uses the block of the category being summed; CAT looks up the block of
                    // the category this site was assigned to.
                    const int block = gamma ? c : p->siteCategory[i];
                    const double *v = x + (static_cast<size_t>(i) * K + c) * s;
                    for (int j = 0; j < s; j++)
                        sum += v[j] * table[(static_cast<size_t>(block) * s + l) * s + j];
                }
                // The raw sum is held back until total is known. Dividing by total makes the row
                // add up to 1, and a factor common to the site's whole vector cancels out.
                term[l] = sum;
                total += sum;
            }
            // Rows are packed by site, then by category. With 4 states under GAMMA and
            // perCategory, site 3 and category 2 start at (3 * 4 + 2) * 4 = 56; with categories
            // summed, site 3 starts at 12.
            double *row = out + (static_cast<size_t>(i) * groups + g) * s;
            for (int l = 0; l < s; l++)
                row[l] = term[l] / total;
        }
    }
}

char state_character(int dataType, int state) {
    // One string serves three alphabets: 20 amino acids from index 0, four bases from 20 and the
    // binary digits from 24. DNA state 2 gives letters[22], which is G. The order must match the
    // state order of the partition's frequencies and vectors.
    static const char letters[] = "ARNDCQEGHILKMFPSTWYVACGT01";
    switch (dataType) {
    case ELL_AA_DATA: return letters[state];
    case ELL_DNA_DATA: return letters[20 + state];
    case ELL_BINARY_DATA: return letters[24 + state];
    default: ELL_ASSERT("ell/ancestral", 0);
    }
    return '?';
}

// The most probable state's letter of one site, or '?' when the probabilities are uniform.
char site_character(const PartitionData *p, const double *probs) {
    const int s = p->states;
    // One state further than 1e-6 from 1/s is enough to make the site count as resolved.
    bool uniform = true;
    for (int l = 0; l < s; l++)
        if (!(fabs(probs[l] - 1.0 / s) < 1e-6))
            uniform = false;
    if (uniform)
        return '?';
    int best = 0;
    // The strict comparison keeps the lowest state on a tie, so 0.4, 0.4, 0.1, 0.1 in DNA gives A.
    for (int l = 1; l < s; l++)
        if (probs[l] > probs[best])
            best = l;
    return state_character(p->dataType, best);
}

} // namespace

// Works on this thread's own columns and only reads the node's partial vector, which must already
// be up to date. The result goes to ancestralBuffer, indexed by local column.
void newviewAncestralIterative(ellInstance *tr, partitionList *pr) {
    ELL_ASSERT("ell/ancestral", tr->td[0].count == 1);
    ELL_ASSERT("ell/ancestral", !tr->saveMemory);
    // Without recomputation, inner nodes map straight to slots because their numbers follow those
    // of the tips: with 10 tips, node 11 has slot 0. With recomputation the descriptor names the
    // slot that holds the vector at present.
    const int slot = tr->recomputation ? tr->td[0].ti[0].slot_p : tr->td[0].ti[0].pNumber - tr->mxtips - 1;
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        PartitionData *p = pr->partitionData[model];
        if (!tr->td[0].executeModel[model] || p->width <= 0)
            continue;
        const int K = tr->rateHetModel == ELL_GAMMA ? 4 : 1;
        // The vector must have its full padded length, since vector_probabilities finds a site by
        // plain multiplication and could not cope with columns left out.
        const size_t requiredLength = static_cast<size_t>(virtual_width(p->width)) * K * p->states * sizeof(double);
        ELL_ASSERT("ell/ancestral", requiredLength == p->xSpaceVector[slot]);
        vector_probabilities(tr, p, p->xVector[slot], p->ancestralBuffer, false);
    }
}

// Copies one thread's results into the master's array, turning its local column numbers back into
// alignment positions. Columns owned by others are left untouched.
void ell_gather_ancestral(ellInstance *master, ellInstance *tr, partitionList *pr, int tid) {
    size_t offset = 0;
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        const PartitionData *p = pr->partitionData[model];
        const int s = p->states;
        // k counts only owned columns, matching the dense order of ancestralBuffer. If a thread
        // owns columns 10 and 12 of a partition starting at 10, they are local columns 0 and 1 and
        // land at positions 0 and 2.
        int k = 0;
        for (int i = p->lower; i < p->upper; i++)
            if (ell_thread_owns_column(tr, pr, model, i, tid)) {
                for (int l = 0; l < s; l++)
                    master->ancestralProbs[offset + static_cast<size_t>(i - p->lower) * s + l] =
                        p->ancestralBuffer[static_cast<size_t>(k) * s + l];
                k++;
            }
        // The offset moves past the whole partition, owned or not, so that every thread computes
        // the same place for the next one.
        offset += static_cast<size_t>(p->upper - p->lower) * s;
    }
}

void ellUpdatePartialsAncestral(ellInstance *tr, partitionList *pr, nodeptr p) {
    if (isTip(p->number, tr->mxtips)) {
        printf("You are trying to compute the ancestral states on a tip node of the tree\n");
        ELL_ASSERT("ell/ancestral", 0);
    }
    // Returns before any job is started, so ancestralProbs keeps its earlier contents.
    if (tr->saveMemory) {
        printf("ancestral state implementation will not work with memory saving (SEVs) enabled!\n");
        printf("returning without computing anything ... \n");
        return;
    }
    // The full update comes first, so that p's vector is valid and faces away from p->back. The
    // partial traversal built afterwards then holds p alone, which the assertion on the count
    // confirms.
    ellUpdatePartials(tr, pr, p, false);
    const int numBranches = pr->perGeneBranchLengths ? pr->numberOfPartitions : 1;
    tr->td[0].count = 0;
    computeTraversal(tr, p, true, numBranches);
    // The flag is raised for the first job only; the gather step does not read the descriptor.
    tr->td[0].traversalHasChanged = 1;
    ELL_ASSERT("ell/ancestral", tr->td[0].count == 1);
    storeExecuteMaskInTraversalDescriptor(tr, pr);
    ellMasterBarrier(tr, pr, ELL_THREAD_NEWVIEW_ANCESTRAL);
    tr->td[0].traversalHasChanged = 0;
    // Gathering reads the ancestralBuffer contents that the previous job produces, so it needs a
    // barrier of its own after that job.
    ellMasterBarrier(tr, pr, ELL_THREAD_GATHER_ANCESTRAL);
}

// The caller provides both buffers; outSequence needs originalCrunchedLength + 1 characters
// because of the closing zero.
void ellGetAncestralState(ellInstance *tr, partitionList *pr, nodeptr p, double *outProbs, char *outSequence) {
    ellUpdatePartialsAncestral(tr, pr, p);
    size_t offset = 0;
    // site runs on across partitions, while offset counts values in ancestralProbs, where each
    // partition takes its columns times its states.
    int site = 0;
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        const PartitionData *part = pr->partitionData[model];
        const int s = part->states;
        for (int i = part->lower; i < part->upper; i++, site++) {
            const double *probs = tr->ancestralProbs + offset + static_cast<size_t>(i - part->lower) * s;
            for (int l = 0; l < s; l++)
                outProbs[static_cast<size_t>(site) * s + l] = probs[l];
            outSequence[site] = site_character(part, probs);
        }
        offset += static_cast<size_t>(part->upper - part->lower) * s;
    }
    outSequence[tr->originalCrunchedLength] = '\0';
}

// Prints whatever ancestralProbs holds from the last request; p supplies only the number in the
// output. Call it directly after ellUpdatePartialsAncestral for the same node.
void printAncestralState(nodeptr p, bool printStates, bool printProbs, ellInstance *tr, partitionList *pr) {
    std::string states;
    if (printProbs)
        printf("%d\n", p->number);
    size_t offset = 0;
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        const PartitionData *part = pr->partitionData[model];
        const int s = part->states;
        for (int i = part->lower; i < part->upper; i++) {
            const double *probs = tr->ancestralProbs + offset + static_cast<size_t>(i - part->lower) * s;
            if (printProbs) {
                for (int l = 0; l < s; l++)
                    printf("%f ", probs[l]);
                printf("\n");
            }
            // Letters are collected during the loop and printed after the probabilities, so the
            // two kinds of output do not mix.
            states += site_character(part, probs);
        }
        offset += static_cast<size_t>(part->upper - part->lower) * s;
    }
    if (printProbs)
        printf("\n");
    if (printStates)
        printf("%d %s\n", p->number, states.c_str());
}

int ellGetCLV(ellInstance *tr, partitionList *pr, nodeptr p, int partition, double *outProbs) {
    // Under CAT a site has no set of category vectors to report, so the request is refused and
    // outProbs is not written.
    if (tr->rateHetModel != ELL_GAMMA)
        return 0;
    const PartitionData *part = pr->partitionData[partition];
    // The vector is read as it stands, with no update here, so p must be an inner node whose
    // vector is current. outProbs receives width * 4 * states values, and each category's row adds
    // up to 1 by itself.
    vector_probabilities(tr, part, part->xVector[p->number - tr->mxtips - 1], outProbs, true);
    return 1;
}

void computeAllAncestralVectors(nodeptr p, ellInstance *tr, partitionList *pr) {
    if (isTip(p->number, tr->mxtips))
        return;
    // Only the two subtrees below p are visited; the side behind p->back is left out, and a tip as
    // p prints nothing.
    computeAllAncestralVectors(p->next->back, tr, pr);
    computeAllAncestralVectors(p->next->next->back, tr, pr);
    ellUpdatePartialsAncestral(tr, pr, p);
    printAncestralState(p, true, true, tr, pr);
}
