// Randomised stepwise-addition parsimony trees: informative columns packed into bit
// vectors (one bit per site, one row per state), taxa added in random order at their
// cheapest position, then SPR passes within a radius until a pass brings nothing.
//
// Vectors are reused whenever a node's xPars flag says it faces the direction asked for, even
// after the subtree behind it changed; the trees built from a seed depend on this.
#include "ell/ell.h"

#include <climits>
#include <initializer_list>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <emmintrin.h>

#include "ell/parsimony_kernels.h"
#include "utils/banner.h"
#include "utils/kernelconfig.h"

namespace {

// One step of the kernels: 128 bits, as two 64-bit words.
const int WORDS_PER_BLOCK = 4;
const int MAX_STATES = 32;

// Whether this thread's tree builds run the 256-bit kernels; chosen from the run's kernel
// level when a build lays out its vectors (both kernels give the same counts and vectors).
thread_local bool vector_kernels = false;

inline uint64_t *row64(PartitionData *partition, int number, int state) {
    const size_t words = static_cast<size_t>(partition->parsimonyLength);
    return reinterpret_cast<uint64_t *>(partition->parsVect +
                                        (static_cast<size_t>(number) * partition->states + state) * words);
}

// Tip numbers are 1 .. maxTips, inner ones above (the library's isTip, inlined into the
// traversals).
inline bool tip_number(int number, int maxTips) { return number <= maxTips; }

// Set bits of a word, by parallel sums within the word (the baseline instruction set has no
// population-count instruction).
inline unsigned int popcount64(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return static_cast<unsigned int>((v * 0x0101010101010101ull) >> 56);
}

// Moves the xPars flag of p's ring to p.
void getxnodeLocal(nodeptr p) {
    if (p->xPars)
        return;
    ELL_ASSERT("ell/parsimony", p->next->xPars || p->next->next->xPars || p->xPars);
    if (p->next->xPars) {
        p->next->xPars = 0;
    } else {
        p->next->next->xPars = 0;
    }
    p->xPars = 1;
}

// Appends the groups that bring p's vector to face p->back, children first; vectors of
// children already facing p are reused unless full is set.
void computeTraversalInfoParsimony(nodeptr p, int *ti, int *counter, int maxTips, bool full) {
    nodeptr q = p->next->back, r = p->next->next->back;
    getxnodeLocal(p);
    if (!tip_number(q->number, maxTips) && (!q->xPars || full))
        computeTraversalInfoParsimony(q, ti, counter, maxTips, full);
    if (!tip_number(r->number, maxTips) && (!r->xPars || full))
        computeTraversalInfoParsimony(r, ti, counter, maxTips, full);
    ti[*counter] = p->number;
    ti[*counter + 1] = q->number;
    ti[*counter + 2] = r->number;
    *counter += 4;
}

// One partition of a node update: p = intersection of the children where it is not empty,
// their union elsewhere; returns the number of sites of the second kind. S is the state count
// when it is known at compile time (0: take `states`).
template <int S>
unsigned int newview_partition(PartitionData *partition, int pNumber, int qNumber, int rNumber, int states) {
    if (S)
        states = S;
    const int words64 = partition->parsimonyLength / 2;
    const uint64_t *left[MAX_STATES], *right[MAX_STATES];
    uint64_t *this_one[MAX_STATES];
    for (int k = 0; k < states; k++) {
        left[k] = row64(partition, qNumber, k);
        right[k] = row64(partition, rNumber, k);
        this_one[k] = row64(partition, pNumber, k);
    }
    uint64_t inter[MAX_STATES][2], uni[MAX_STATES][2];
    unsigned int cost = 0;
    for (int i = 0; i < words64; i += 2) {
        uint64_t any0 = 0, any1 = 0;
        for (int k = 0; k < states; k++) {
            const uint64_t l0 = left[k][i], l1 = left[k][i + 1], r0 = right[k][i], r1 = right[k][i + 1];
            inter[k][0] = l0 & r0;
            inter[k][1] = l1 & r1;
            uni[k][0] = l0 | r0;
            uni[k][1] = l1 | r1;
            any0 |= inter[k][0];
            any1 |= inter[k][1];
        }
        const uint64_t none0 = ~any0, none1 = ~any1;
        for (int k = 0; k < states; k++) {
            this_one[k][i] = inter[k][0] | (uni[k][0] & none0);
            this_one[k][i + 1] = inter[k][1] | (uni[k][1] & none1);
        }
        cost += popcount64(none0) + popcount64(none1);
    }
    return cost;
}

// Sites of one 128-bit block (64-bit words i and i+1) where the two vectors share no state.
template <int S>
inline unsigned int disjoint_sites(const uint64_t *const *left, const uint64_t *const *right, int i, int states) {
    if (S)
        states = S;
    uint64_t any0 = 0, any1 = 0;
    for (int k = 0; k < states; k++) {
        any0 |= left[k][i] & right[k][i];
        any1 |= left[k][i + 1] & right[k][i + 1];
    }
    return popcount64(~any0) + popcount64(~any1);
}

unsigned int newview_partition_any(PartitionData *partition, int pNumber, int qNumber, int rNumber) {
    switch (partition->states) {
    case 2:
        return newview_partition<2>(partition, pNumber, qNumber, rNumber, 2);
    case 4:
        return newview_partition<4>(partition, pNumber, qNumber, rNumber, 4);
    case 20:
        return newview_partition<20>(partition, pNumber, qNumber, rNumber, 20);
    default:
        return newview_partition<0>(partition, pNumber, qNumber, rNumber, partition->states);
    }
}

void newviewParsimonyIterativeFast(ellInstance *tr, partitionList *pr) {
    int *ti = tr->parsimonyTraversal;
    const int count = ti[0];
    if (vector_kernels) {
        // each partition's groups in one pass, the costs gathered in the groups' unread entry
        for (int index = 4; index < count; index += 4)
            ti[index + 3] = 0;
        for (int model = 0; model < pr->numberOfPartitions; model++) {
            PartitionData *partition = pr->partitionData[model];
            simd_avx::ell_pars_newview_groups_avx(ti, count, reinterpret_cast<uint64_t *>(partition->parsVect),
                                                  partition->states, partition->parsimonyLength / 2);
        }
        for (int index = 4; index < count; index += 4)
            tr->parsimonyScore[ti[index]] = static_cast<unsigned int>(ti[index + 3]) +
                                            tr->parsimonyScore[ti[index + 2]] + tr->parsimonyScore[ti[index + 1]];
        return;
    }
    for (int index = 4; index < count; index += 4) {
        const int pNumber = ti[index], qNumber = ti[index + 1], rNumber = ti[index + 2];
        unsigned int totalScore = 0;
        for (int model = 0; model < pr->numberOfPartitions; model++)
            totalScore += newview_partition_any(pr->partitionData[model], pNumber, qNumber, rNumber);
        tr->parsimonyScore[pNumber] = totalScore + tr->parsimonyScore[rNumber] + tr->parsimonyScore[qNumber];
    }
}

// The score of the branch between the nodes of entries 1 and 2; stops as soon as the running
// sum reaches the best score, which it then cannot beat.
unsigned int evaluateParsimonyIterativeFast(ellInstance *tr, partitionList *pr) {
    const int *ti = tr->parsimonyTraversal;
    const int pNumber = ti[1], qNumber = ti[2];
    if (ti[0] > 4)
        newviewParsimonyIterativeFast(tr, pr);
    unsigned int sum = tr->parsimonyScore[pNumber] + tr->parsimonyScore[qNumber];
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        PartitionData *partition = pr->partitionData[model];
        const int states = partition->states;
        const int words64 = partition->parsimonyLength / 2;
        if (vector_kernels) {
            sum = simd_avx::ell_pars_disjoint_avx(row64(partition, qNumber, 0), row64(partition, pNumber, 0), states,
                                                  words64, sum, tr->bestParsimony);
            if (sum >= tr->bestParsimony)
                return sum;
            continue;
        }
        const uint64_t *left[MAX_STATES], *right[MAX_STATES];
        for (int k = 0; k < states; k++) {
            left[k] = row64(partition, qNumber, k);
            right[k] = row64(partition, pNumber, k);
        }
        for (int i = 0; i < words64; i += 2) {
            switch (states) {
            case 4:
                sum += disjoint_sites<4>(left, right, i, 4);
                break;
            case 20:
                sum += disjoint_sites<20>(left, right, i, 20);
                break;
            default:
                sum += disjoint_sites<0>(left, right, i, states);
            }
            if (sum >= tr->bestParsimony)
                return sum;
        }
    }
    return sum;
}

// Node update of p (p always recomputed, its children only when needed).
void newviewParsimony(ellInstance *tr, partitionList *pr, nodeptr p) {
    if (tip_number(p->number, tr->mxtips))
        return;
    int *ti = tr->parsimonyTraversal;
    int counter = 4;
    computeTraversalInfoParsimony(p, ti, &counter, tr->mxtips, false);
    ti[0] = counter;
    newviewParsimonyIterativeFast(tr, pr);
}

unsigned int evaluate_branch(ellInstance *tr, partitionList *pr, nodeptr p, bool full) {
    nodeptr q = p->back;
    int *ti = tr->parsimonyTraversal;
    int counter = 4;
    ti[1] = p->number;
    ti[2] = q->number;
    if (full) {
        if (!tip_number(p->number, tr->mxtips))
            computeTraversalInfoParsimony(p, ti, &counter, tr->mxtips, full);
        if (!tip_number(q->number, tr->mxtips))
            computeTraversalInfoParsimony(q, ti, &counter, tr->mxtips, full);
    } else {
        if (!tip_number(p->number, tr->mxtips) && !p->xPars)
            computeTraversalInfoParsimony(p, ti, &counter, tr->mxtips, full);
        if (!tip_number(q->number, tr->mxtips) && !q->xPars)
            computeTraversalInfoParsimony(q, ti, &counter, tr->mxtips, full);
    }
    ti[0] = counter;
    return evaluateParsimonyIterativeFast(tr, pr);
}

// ---------------------------------------------------------------------------------------
// Stepwise addition
// ---------------------------------------------------------------------------------------

void insertParsimony(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q) {
    nodeptr r = q->back;
    hookupDefault(p->next, q);
    hookupDefault(p->next->next, r);
    newviewParsimony(tr, pr, p);
}

// x (with the new tip behind it) tried between c and c->back without touching branch values.
void testInsertParsimony(ellInstance *tr, partitionList *pr, nodeptr c, nodeptr x) {
    nodeptr r = c->back;
    x->next->back = c;
    c->back = x->next;
    x->next->next->back = r;
    r->back = x->next->next;

    int *ti = tr->parsimonyTraversal;
    int counter = 4;
    ti[1] = x->number;
    ti[2] = x->back->number;
    computeTraversalInfoParsimony(x, ti, &counter, tr->mxtips, false);
    ti[0] = counter;
    const unsigned int mp = evaluateParsimonyIterativeFast(tr, pr);
    if (mp < tr->bestParsimony) {
        tr->bestParsimony = mp;
        tr->insertNode = c;
    }
    c->back = r;
    r->back = c;
}

void buildSimpleTreeRecursive(ellInstance *tr, partitionList *pr, nodeptr c, nodeptr x) {
    testInsertParsimony(tr, pr, c, x);
    if (!tip_number(c->number, tr->mxtips) && tr->parsimonyScore[c->number] > 0) {
        buildSimpleTreeRecursive(tr, pr, c->next->back, x);
        buildSimpleTreeRecursive(tr, pr, c->next->next->back, x);
    }
}

// ---------------------------------------------------------------------------------------
// SPR
// ---------------------------------------------------------------------------------------

void removeNodeParsimony(nodeptr p) {
    nodeptr q = p->next->back, r = p->next->next->back;
    hookupDefault(q, r);
    p->next->back = p->next->next->back = nullptr;
}

void testInsertSPR(ellInstance *tr, partitionList *pr, nodeptr c, nodeptr x) {
    nodeptr r = c->back;
    hookupDefault(x->next, c);
    hookupDefault(x->next->next, r);
    newviewParsimony(tr, pr, x);
    const unsigned int mp = evaluate_branch(tr, pr, x->next->next, false);
    if (mp < tr->bestParsimony) {
        tr->bestParsimony = mp;
        tr->insertNode = c;
        tr->removeNode = x;
    }
    hookupDefault(c, r);
    x->next->back = x->next->next->back = nullptr;
}

void addTraverseParsimony(ellInstance *tr, partitionList *pr, nodeptr x, nodeptr c, int mintrav, int maxtrav) {
    if (--mintrav <= 0)
        testInsertSPR(tr, pr, c, x);
    if (!tip_number(c->number, tr->mxtips) && --maxtrav > 0) {
        addTraverseParsimony(tr, pr, x, c->next->back, mintrav, maxtrav);
        addTraverseParsimony(tr, pr, x, c->next->next->back, mintrav, maxtrav);
    }
}

bool has_inner_neighbour(ellInstance *tr, nodeptr node) {
    return !tip_number(node->next->back->number, tr->mxtips) || !tip_number(node->next->next->back->number, tr->mxtips);
}

// Prunes x from between its two neighbours, walks the insertion points behind each inner one
// of them, and puts x back.
void prune_and_try_insertions(ellInstance *tr, partitionList *pr, nodeptr x, int mintrav, int maxtrav) {
    const int n = tr->mxtips;
    nodeptr x1 = x->next->back, x2 = x->next->next->back;
    removeNodeParsimony(x);
    for (nodeptr side : {x1, x2})
        if (!tip_number(side->number, n)) {
            addTraverseParsimony(tr, pr, x, side->next->back, mintrav, maxtrav);
            addTraverseParsimony(tr, pr, x, side->next->next->back, mintrav, maxtrav);
        }
    hookupDefault(x->next, x1);
    hookupDefault(x->next->next, x2);
    newviewParsimony(tr, pr, x);
}

void rearrangeParsimony(ellInstance *tr, partitionList *pr, nodeptr p, int mintrav, int maxtrav) {
    if (maxtrav > tr->ntips - 3)
        maxtrav = tr->ntips - 3;
    if (maxtrav < 1)
        return;
    nodeptr q = p->back;
    const int n = tr->mxtips;

    if (!tip_number(p->number, n)) {
        nodeptr p1 = p->next->back, p2 = p->next->next->back;
        if (!tip_number(p1->number, n) || !tip_number(p2->number, n))
            prune_and_try_insertions(tr, pr, p, mintrav, maxtrav);
    }

    if (!tip_number(q->number, n)) {
        nodeptr q1 = q->next->back, q2 = q->next->next->back;
        if ((!tip_number(q1->number, n) && has_inner_neighbour(tr, q1)) ||
            (!tip_number(q2->number, n) && has_inner_neighbour(tr, q2)))
            prune_and_try_insertions(tr, pr, q, mintrav > 2 ? mintrav : 2, maxtrav);
    }
}

void restoreTreeRearrangeParsimony(ellInstance *tr, partitionList *pr) {
    removeNodeParsimony(tr->removeNode);
    insertParsimony(tr, pr, tr->removeNode, tr->insertNode);
}

// Rewrites the inner entries of the node table in pre-order from start->back, each with the
// record through which the walk entered its node.
void reorder_inner(ellInstance *tr, nodeptr p, int *count, char *seen) {
    if (tip_number(p->number, tr->mxtips))
        return;
    ELL_ASSERT("ell/parsimony", p->number > tr->mxtips && p->number < 2 * tr->mxtips && !seen[p->number]);
    seen[p->number] = 1;
    tr->nodep[(*count)++] = p;
    reorder_inner(tr, p->next->back, count, seen);
    reorder_inner(tr, p->next->next->back, count, seen);
}

void nodeRectifierPars(ellInstance *tr) {
    tr->start = tr->nodep[1];
    tr->rooted = 0;
    char *seen = static_cast<char *>(calloc(2 * tr->mxtips, 1));
    int count = tr->mxtips + 1;
    reorder_inner(tr, tr->start->back, &count, seen);
    free(seen);
}

// The rows of tip `number` from the state set of each site (bit). Sets of up to eight states
// are packed as bytes, whose bit k the byte-sign mask gathers sixteen sites at a time.
void write_tip_rows(PartitionData *partition, int number, const std::vector<unsigned int> &sets) {
    const int states = partition->states;
    const size_t bits = sets.size();
    if (states <= 8) {
        std::vector<unsigned char> bytes(bits);
        for (size_t b = 0; b < bits; b++)
            bytes[b] = static_cast<unsigned char>(sets[b]);
        for (int k = 0; k < states; k++) {
            unsigned char *row = reinterpret_cast<unsigned char *>(row64(partition, number, k));
            for (size_t b = 0; b < bits; b += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&bytes[b]));
                // bit k of every byte to its top bit (bits of the low byte pass into the high
                // byte of a 16-bit lane only below its top bit)
                const uint16_t mask = static_cast<uint16_t>(_mm_movemask_epi8(_mm_sll_epi16(v, _mm_cvtsi32_si128(7 - k))));
                memcpy(row + b / 8, &mask, sizeof mask);
            }
        }
        return;
    }
    for (int k = 0; k < states; k++) {
        uint64_t *row = row64(partition, number, k);
        for (size_t b = 0; b < bits; b += 64) {
            uint64_t word = 0;
            for (size_t j = 0; j < 64; j++)
                word |= static_cast<uint64_t>((sets[b + j] >> k) & 1u) << j;
            row[b / 64] = word;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Public operations
// ---------------------------------------------------------------------------------------

bool ellParsimonyVectorKernels() { return vector_kernels; }

unsigned int bitcount_32_bit(unsigned int i) { return static_cast<unsigned int>(__builtin_popcount(i)); }

bool isInformative(ellInstance *tr, int dataType, int site) {
    const int undetermined = getUndetermined(dataType);
    const unsigned int *bitVector = getBitVector(dataType);
    int check[256] = {0};
    for (int j = 1; j <= tr->mxtips; j++) {
        const unsigned char nucleotide = tr->tipSequences[j][site];
        check[nucleotide]++;
        ELL_ASSERT("ell/parsimony", bitVector[nucleotide] > 0);
    }
    int infoCount = 0, twice = 0;
    for (int j = 0; j < undetermined; j++) {
        if (check[j] > 0)
            infoCount++;
        if (check[j] > 1)
            twice = 1;
    }
    return infoCount >= 2 && twice;
}

void allocateParsimonyDataStructures(ellInstance *tr, partitionList *pr) {
    const int n = tr->mxtips;
    ELL_ASSERT("ell/parsimony", !tr->constrained);
    // the run's kernel level (the processor's, capped by -lk) chooses, as for every other kernel
    vector_kernels = kernel_config().unit >= KernelUnit::avx;
    // Informative columns and sizes
    char *informative = static_cast<char *>(calloc(tr->originalCrunchedLength > 0 ? tr->originalCrunchedLength : 1, 1));
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        PartitionData *partition = pr->partitionData[model];
        ELL_ASSERT("ell/parsimony", partition->states <= 32);
        long sites = 0;
        for (int j = partition->lower; j < partition->upper; j++)
            if (isInformative(tr, partition->dataType, j)) {
                informative[j] = 1;
                sites += tr->siteWeights[j];
            }
        int words = static_cast<int>((sites + 31) / 32);
        if (words % WORDS_PER_BLOCK)
            words += WORDS_PER_BLOCK - words % WORDS_PER_BLOCK;
        partition->parsimonyLength = words;
        const size_t total = static_cast<size_t>(2 * n) * partition->states * words;
        void *memory = nullptr;
        ELL_ASSERT("ell/parsimony", posix_memalign(&memory, 16, (total > 0 ? total : 1) * sizeof(unsigned int)) == 0);
        partition->parsVect = static_cast<unsigned int *>(memory);
        memset(partition->parsVect, 0, total * sizeof(unsigned int));

        // Tip vectors, from each site's state set; written as 64-bit words, as the kernels
        // read them (on x86-64 the same bits as the 32-bit words of the layout)
        const unsigned int *bitVector = getBitVector(partition->dataType);
        const size_t bits = static_cast<size_t>(words) * 32;
        std::vector<unsigned int> sets(bits);
        for (int i = 1; i <= n; i++) {
            size_t bit = 0;
            for (int j = partition->lower; j < partition->upper; j++) {
                if (!informative[j])
                    continue;
                const unsigned int set = bitVector[tr->tipSequences[i][j]];
                for (int w = 0; w < tr->siteWeights[j]; w++)
                    sets[bit++] = set;
            }
            // padding sites hold every state, so they never add cost
            for (; bit < bits; bit++)
                sets[bit] = ~0u;
            write_tip_rows(partition, i, sets);
        }
    }
    free(informative);

    // Scores, flags and the traversal list
    free(tr->parsimonyScore);
    tr->parsimonyScore = static_cast<unsigned int *>(calloc(2 * n, sizeof(unsigned int)));
    for (int i = n + 1; i <= 2 * n - 1; i++) {
        tr->nodep[i]->xPars = 1;
        tr->nodep[i]->next->xPars = 0;
        tr->nodep[i]->next->next->xPars = 0;
    }
    free(tr->parsimonyTraversal);
    tr->parsimonyTraversal = static_cast<int *>(calloc(4 * n, sizeof(int)));
}

void ellFreeParsimonyDataStructures(ellInstance *tr, partitionList *pr) {
    free(tr->parsimonyScore);
    tr->parsimonyScore = nullptr;
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        free(pr->partitionData[model]->parsVect);
        pr->partitionData[model]->parsVect = nullptr;
    }
    free(tr->parsimonyTraversal);
    tr->parsimonyTraversal = nullptr;
}

void ellMakeParsimonyTreeFast(ellInstance *tr, partitionList *pr, int sprDist) {
    const int n = tr->mxtips;
    ELL_ASSERT("ell/parsimony", n >= 3);
    int *perm = static_cast<int *>(malloc((n + 1) * sizeof(int)));
    // Insertion order
    for (int i = 1; i <= n; i++)
        perm[i] = i;
    for (int i = 1; i <= n; i++) {
        const int k = i + static_cast<int>((n + 1 - i) * randum(&tr->seed));
        ELL_ASSERT("ell/parsimony", k >= i && k <= n);
        const int t = perm[i];
        perm[i] = perm[k];
        perm[k] = t;
    }

    // The first three taxa
    newviewParsimony(tr, pr, ell_join_first_three_tips(tr, perm));

    // Stepwise addition
    while (tr->ntips < n) {
        tr->ntips++;
        tr->bestParsimony = INT_MAX;
        nodeptr tip = tr->nodep[perm[tr->ntips]];
        nodeptr x = tr->nodep[tr->nextnode++];
        hookupDefault(tip, x);
        buildSimpleTreeRecursive(tr, pr, tr->start->back, x);
        insertParsimony(tr, pr, x, tr->insertNode);
    }
    free(perm);

    // SPR passes
    unsigned int randomMP = tr->bestParsimony, startMP;
    do {
        startMP = randomMP;
        nodeRectifierPars(tr);
        for (int i = 1; i <= n + n - 2; i++) {
            rearrangeParsimony(tr, pr, tr->nodep[i], 1, sprDist);
            if (tr->bestParsimony < randomMP) {
                restoreTreeRearrangeParsimony(tr, pr);
                randomMP = tr->bestParsimony;
            }
        }
    } while (randomMP < startMP);
    tr->start = tr->nodep[1];
}

void ellComputeRandomizedStepwiseAdditionParsimonyTree(ellInstance *tr, partitionList *partitions, int sprDist) {
    allocateParsimonyDataStructures(tr, partitions);
    ellMakeParsimonyTreeFast(tr, partitions, sprDist);
    ellFreeParsimonyDataStructures(tr, partitions);
}

unsigned int evaluateParsimony(ellInstance *tr, partitionList *pr, nodeptr p, bool full) {
    const unsigned int best = tr->bestParsimony;
    tr->bestParsimony = UINT_MAX;
    const unsigned int score = evaluate_branch(tr, pr, p, full);
    tr->bestParsimony = best;
    return score;
}
