// Instance, tree records, constant tables and the small tree operations of the embedded
// likelihood library.
#include "ell/ell.h"
#include "utils/inputfiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

// Sets up, edits and tears down the tree instance that the routines here work on, and builds the
// constant state tables. An instance is created zeroed, then given its node records, name table
// and traversal descriptor; only after that can the tree operations run. Nodes are rings of
// records linked by next, one record for a tip and three for an inner node, and back joins two
// rings across a branch. Tips are numbered from 1 to mxtips and inner nodes above that, so a
// number alone tells the two apart. Failed assertions end in abort, with stderr flushed first so
// the message is not lost.
void ell_assertion_failed(const char *condition, const char *routine, const char *file, int line) {
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, routine, condition);
    fflush(stderr);
    abort();
}

// ---------------------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------------------

namespace {

struct identity_table {
    unsigned int v[256];
    // The empty v() initialiser is needed because a constexpr constructor before C++20 must
    // initialise each member.
    constexpr identity_table() : v() {
        for (int i = 0; i < 256; i++)
            v[i] = static_cast<unsigned int>(i);
    }
};

// Expands an 8-bit code made of two 4-bit state sets into a 16-bit set of state pairs. Each bit k
// in the high half places a copy of the low half at bit 4k: 0x35 has high bits 0 and 1 and low
// half 5, giving 5 + (5 << 4) = 0x55.
struct secondary_table {
    unsigned int v[256];
    constexpr secondary_table() : v() {
        for (int code = 0; code < 256; code++) {
            const unsigned int high = static_cast<unsigned int>(code) >> 4;
            const unsigned int low = static_cast<unsigned int>(code) & 15u;
            unsigned int set = 0;
            for (int k = 0; k < 4; k++)
                if (high & (1u << k))
                    set += low << (4 * k);
            v[code] = set;
        }
    }
};

struct bit32_table {
    unsigned int v[33];
    constexpr bit32_table() : v() {
        for (int i = 0; i < 32; i++)
            v[i] = 1u << i;
        // The last entry means any of the 32 states. It is written out because shifting a 32-bit
        // value by 32 is undefined.
        v[32] = 0xffffffffu;
    }
};

struct mask_table {
    unsigned int v[32];
    constexpr mask_table() : v() {
        for (int i = 0; i < 32; i++)
            v[i] = 1u << i;
    }
};

constexpr identity_table IDENTITY;
constexpr secondary_table SECONDARY;
constexpr bit32_table BIT32;
constexpr mask_table MASK32;

} // namespace

// Indexed by position in the protein letter string of pLengths. The first 20 entries are single
// states; 0xc joins bits 2 and 3 (N, D) for B, 0x60 joins bits 5 and 6 (Q, E) for Z, and 0xfffff
// allows all 20 for the gap.
const unsigned int bitVectorAA[23] = {1u << 0,  1u << 1,  1u << 2,  1u << 3,  1u << 4,  1u << 5,
                                      1u << 6,  1u << 7,  1u << 8,  1u << 9,  1u << 10, 1u << 11,
                                      1u << 12, 1u << 13, 1u << 14, 1u << 15, 1u << 16, 1u << 17,
                                      1u << 18, 1u << 19, 0xcu,     0x60u,    0xfffffu};

// The public tables are plain arrays filled from the constexpr builders above.
#define ELL_EXPAND16(t, o) t.v[o], t.v[o + 1], t.v[o + 2], t.v[o + 3], t.v[o + 4], t.v[o + 5], t.v[o + 6], \
    t.v[o + 7], t.v[o + 8], t.v[o + 9], t.v[o + 10], t.v[o + 11], t.v[o + 12], t.v[o + 13], t.v[o + 14], t.v[o + 15]
// An array cannot be initialised from another array, so the macro spells out each element as a
// constant expression.
#define ELL_EXPAND256(t) ELL_EXPAND16(t, 0), ELL_EXPAND16(t, 16), ELL_EXPAND16(t, 32), ELL_EXPAND16(t, 48), \
    ELL_EXPAND16(t, 64), ELL_EXPAND16(t, 80), ELL_EXPAND16(t, 96), ELL_EXPAND16(t, 112), ELL_EXPAND16(t, 128), \
    ELL_EXPAND16(t, 144), ELL_EXPAND16(t, 160), ELL_EXPAND16(t, 176), ELL_EXPAND16(t, 192), ELL_EXPAND16(t, 208), \
    ELL_EXPAND16(t, 224), ELL_EXPAND16(t, 240)

const unsigned int bitVectorIdentity[256] = {ELL_EXPAND256(IDENTITY)};
const unsigned int bitVectorSecondary[256] = {ELL_EXPAND256(SECONDARY)};
const unsigned int bitVector32[33] = {ELL_EXPAND16(BIT32, 0), ELL_EXPAND16(BIT32, 16), BIT32.v[32]};
const unsigned int mask32[32] = {ELL_EXPAND16(MASK32, 0), ELL_EXPAND16(MASK32, 16)};

// The numbers in a row depend on each other. With s states, 16 for DNA is s * s and 6 is s * (s -
// 1) / 2. The eighth value is s times one more than the thirteenth: (15 + 1) * 4 = 64 for DNA, (22
// + 1) * 20 = 460 for protein. Change them together.
const partitionLengths pLengths[ELL_MAX_MODEL] = {
    // binary
    {4, 4, 2, 4, 4, 1, 2, 8, 2, 2, 0, 0, 3, "_01-", 2, 0, bitVectorIdentity},
    // DNA
    {16, 16, 4, 16, 16, 6, 4, 64, 6, 4, 0, 0, 15, "_ACMGRSVTWYHKDB-", 4, 0, bitVectorIdentity},
    // protein
    {400, 400, 20, 400, 400, 190, 20, 460, 190, 20, 0, 0, 22, "ARNDCQEGHILKMFPSTWYVBZ-", 20, 1, bitVectorAA},
    // secondary structure, 16 states
    {256, 256, 16, 256, 256, 120, 16, 4096, 120, 16, 0, 0, 255, nullptr, 16, 1, bitVectorSecondary},
    // secondary structure, 6 states
    {36, 36, 6, 36, 36, 15, 6, 384, 15, 6, 0, 0, 63, nullptr, 6, 1, bitVectorIdentity},
    // secondary structure, 7 states
    {49, 49, 7, 49, 49, 21, 7, 896, 21, 7, 0, 0, 127, nullptr, 7, 1, bitVectorIdentity},
    // generic, 32 states
    {1024, 1024, 32, 1024, 1024, 496, 32, 1056, 496, 32, 0, 0, 32, "0123456789ABCDEFGHIJKLMNOPQRSTUV-", 32, 1,
     bitVector32},
    // generic, 64 states
    {4096, 4096, 64, 4096, 4096, 2016, 64, 4160, 2016, 64, 0, 0, 64, nullptr, 64, 1, nullptr},
};

// ---------------------------------------------------------------------------------------
// Instance
// ---------------------------------------------------------------------------------------

ellInstance *ellCreateInstance(ellInstanceAttributes *attr) {
    // Null is returned both for an unsupported rate model and for a failed allocation, so a caller
    // cannot tell the two apart from the result.
    if (attr->rateHetModel != ELL_CAT && attr->rateHetModel != ELL_GAMMA)
        return nullptr;
    // Zeroed memory matters: the teardown code frees pointers that may not have been set yet, and
    // those must be null.
    ellInstance *tr = static_cast<ellInstance *>(calloc(1, sizeof(ellInstance)));
    if (!tr)
        return nullptr;
    tr->threadID = 0;
    tr->rateHetModel = attr->rateHetModel;
    tr->fastScaling = attr->fastScaling;
    tr->saveMemory = attr->saveMemory;
    tr->recomputation = attr->recomputation;
    tr->seed = attr->seed;
    tr->threadCount = attr->threadCount;
    tr->maxCategories = (attr->rateHetModel == ELL_GAMMA) ? 4 : 25;
    tr->requestedCategories = tr->maxCategories;
    tr->searchEpsilon = 0.01;
    tr->gammaMedian = 0;
    tr->moveHistory = nullptr;
    return tr;
}

// Overwrites the pointers in tr without freeing them, so earlier records must first be released
// with ell_free_tree_records. The nodes come out unconnected, with each back null.
void ellTreeInitDefaults(ellInstance *tr, int tips) {
    const int n = tips;
    // Sizes and text buffers
    tr->mxtips = n;
    tr->treeStringLength = 386 * n + 256;
    tr->treeText = static_cast<char *>(calloc(tr->treeStringLength, 1));
    tr->treeText2 = static_cast<char *>(calloc(tr->treeStringLength, 1));
    tr->treeText3 = static_cast<char *>(calloc(tr->treeStringLength, 1));
    ELL_ASSERT("ell/utils", tr->treeText && tr->treeText2 && tr->treeText3);
    tr->constraintVector = static_cast<int *>(malloc(2 * n * sizeof(int)));

    // Node storage and tables
    tr->nodeStorage = static_cast<noderec *>(calloc(4 * n - 3, sizeof(noderec)));
    ELL_ASSERT("ell/utils", tr->nodeStorage);
    tr->nameList = static_cast<char **>(calloc(n + 1, sizeof(char *)));
    // Slots 1 to 2n - 1 are used, matching node numbers directly; slot 0 stays null.
    tr->nodep = static_cast<nodeptr *>(calloc(2 * n, sizeof(nodeptr)));
    ELL_ASSERT("ell/utils", tr->nameList && tr->nodep);
    tr->nodep[0] = nullptr;

    // Rings
    tr->fracchange = -1.0;
    tr->baseFracchange = -1.0;
    // Records are handed out in sequence: n for the tips and 3 * (n - 1) for the inner rings, 4n -
    // 3 in total. For 5 tips that is 5 + 12 = 17.
    noderec *p0 = tr->nodeStorage;
    for (int i = 1; i <= n; i++) {
        nodeptr p = p0++;
        p->x = 0;
        p->xBips = 0;
        p->number = i;
        // A tip is a ring of one, so following next from it returns to itself.
        p->next = p;
        p->back = nullptr;
        p->bInf = nullptr;
        tr->nodep[i] = p;
    }
    // This makes n - 1 inner rings, one more than the n - 2 an unrooted binary tree needs.
    for (int i = n + 1; i <= 2 * n - 1; i++) {
        nodeptr q = nullptr;
        for (int j = 1; j <= 3; j++) {
            nodeptr p = p0++;
            // Exactly one record in each ring starts with x set; getxnode relies on finding one.
            if (j == 1) {
                p->xBips = 1;
                p->x = 1;
            } else {
                p->xBips = 0;
                p->x = 0;
            }
            p->number = i;
            // The ring is built backwards: the second record points to the first and the third to
            // the second, while the first holds null until the ring is closed below.
            p->next = q;
            p->splitHash = 0;
            p->bInf = nullptr;
            p->back = nullptr;
            q = p;
        }
        // q is the third record; the first record (q->next->next) closes the ring to it.
        q->next->next->next = q;
        tr->nodep[i] = q;
    }

    // Tree state
    tr->start = nullptr;
    tr->ntips = 0;
    tr->nextnode = 0;
    tr->likelihood = ELL_LOGL_UNSET;
    tr->itCount = 0;
    tr->numberOfBranches = 0;

    // Name table and traversal descriptor
    tr->nameHash = ellHashInit(10 * n);
    ELL_ASSERT("ell/utils", tr->nameHash);
    tr->td = static_cast<traversalDescriptor *>(calloc(1, sizeof(traversalDescriptor)));
    ELL_ASSERT("ell/utils", tr->td);
    tr->td[0].count = 0;
    tr->td[0].ti = static_cast<traversalEntry *>(calloc(n, sizeof(traversalEntry)));
    tr->td[0].parameterValues = static_cast<double *>(malloc(ELL_NUM_BRANCHES * sizeof(double)));
    tr->td[0].executeModel = static_cast<int *>(malloc(ELL_NUM_BRANCHES * sizeof(int)));
    ELL_ASSERT("ell/utils", tr->td[0].ti && tr->td[0].parameterValues && tr->td[0].executeModel);
    // Until the store functions below overwrite them, all slots are marked for execution with a
    // value of 1.0.
    for (int i = 0; i < ELL_NUM_BRANCHES; i++) {
        tr->td[0].executeModel[i] = 1;
        tr->td[0].parameterValues[i] = 1.0;
    }
}

// The history owns its items, so each is freed as it is popped. A null item would end the loop
// early, since it looks like an empty stack.
void ellClearRearrangeHistory(ellInstance *tr) {
    void *item;
    while ((item = ellStackPop(&tr->moveHistory)) != nullptr)
        free(item);
}

void ell_free_tree_records(ellInstance *tr) {
    // The names go before the array that holds them, and the loop needs mxtips unchanged since the
    // array was allocated.
    if (tr->nameList)
        for (int i = 1; i <= tr->mxtips; i++)
            free(tr->nameList[i]);
    if (tr->nameHash)
        ellHashDestroy(&tr->nameHash, nullptr);
    if (tr->td) {
        free(tr->td[0].ti);
        free(tr->td[0].executeModel);
        free(tr->td[0].parameterValues);
        free(tr->td);
    }
    free(tr->nameList);
    free(tr->nodep);
    free(tr->nodeStorage);
    free(tr->treeText);
    free(tr->treeText2);
    free(tr->treeText3);
    free(tr->constraintVector);
    // Clearing the pointers keeps a later ellDestroyInstance from freeing the same blocks again.
    tr->td = nullptr;
    tr->nameList = nullptr;
    tr->nodep = nullptr;
    tr->nodeStorage = nullptr;
    tr->treeText = tr->treeText2 = tr->treeText3 = nullptr;
    tr->constraintVector = nullptr;
}

// Accepts null. Otherwise everything hanging off tr is released before tr itself, and the pointer
// the caller holds is invalid afterwards.
void ellDestroyInstance(ellInstance *tr) {
    if (!tr)
        return;
    ell_free_tree_records(tr);
    if (tr->tipSequences) {
        // Only row 0 is freed, so all rows must lie in the one block that starts there.
        free(tr->tipSequences[0]);
        free(tr->tipSequences);
    }
    free(tr->siteWeights);
    free(tr->rateCategory);
    free(tr->perSiteLikelihoods);
    free(tr->patternRates);
    free(tr->patternRatesStored);
    free(tr->tipNames);
    free(tr->parsimonyScore);
    free(tr->parsimonyTraversal);
    free(tr->partitionConvergedFlags);
    free(tr->ancestralProbs);
    freeRecompVectorsInfo(tr);
    ellClearRearrangeHistory(tr);
    free(tr);
}

// ---------------------------------------------------------------------------------------
// Stack
// ---------------------------------------------------------------------------------------

int ellStackPush(ellStack *stack, void *item) {
    ellStackItem *top = static_cast<ellStackItem *>(malloc(sizeof(ellStackItem)));
    // On failure the stack is left as it was and 0 is returned; success gives 1.
    if (!top)
        return 0;
    // Only the pointer is stored, so the item must outlive its time on the stack.
    top->item = item;
    top->next = *stack;
    *stack = top;
    return 1;
}

// Returns null for an empty stack, which is the same result as popping a stored null. Only the
// link record is freed; the item passes to the caller.
void *ellStackPop(ellStack *stack) {
    if (!*stack)
        return nullptr;
    ellStackItem *top = *stack;
    void *item = top->item;
    *stack = top->next;
    free(top);
    return item;
}

int ellStackSize(ellStack *stack) {
    int n = 0;
    for (ellStackItem *e = *stack; e; e = e->next)
        n++;
    return n;
}

// Frees the links but not the items, unlike ellClearRearrangeHistory.
void ellStackClear(ellStack *stack) {
    while (*stack) {
        ellStackItem *top = *stack;
        *stack = top->next;
        free(top);
    }
}

// ---------------------------------------------------------------------------------------
// Random numbers
// ---------------------------------------------------------------------------------------

// seed * (406 * 4096 + 1549) modulo 2^32, computed in digits of 12, 12 and 8 bits.
double randum(long long *seed) {
    // The multiplier is 406 * 4096 + 1549 = 1664525. A seed of 1 gives digits 1549, 406 and 0, so
    // the new seed is 1664525 and the result about 0.000388. A seed of 0 stays 0 and yields 0 on
    // each call.
    const long long mult0 = 1549, mult1 = 406;
    const long long seed0 = *seed & 4095;
    const long long seed1 = (*seed >> 12) & 4095;
    const long long seed2 = (*seed >> 24) & 255;
    long long sum = mult0 * seed0;
    const long long newseed0 = sum & 4095;
    // The shift carries what exceeds 12 bits into the next digit; dropping it would break the
    // modular product.
    sum >>= 12;
    sum += mult0 * seed1 + mult1 * seed0;
    const long long newseed1 = sum & 4095;
    sum >>= 12;
    sum += mult0 * seed2 + mult1 * seed1;
    const long long newseed2 = sum & 255;
    *seed = (newseed2 << 24) | (newseed1 << 12) | newseed0;
    // The factors are 1/256 and 1/4096, so the result is the new seed divided by 2^32: at least 0
    // and below 1.
    return 0.00390625 * (newseed2 + 0.000244140625 * (newseed1 + 0.000244140625 * newseed0));
}

// ---------------------------------------------------------------------------------------
// Small tree operations
// ---------------------------------------------------------------------------------------

bool isTip(int number, int maxTips) {
    ELL_ASSERT("ell/utils", number > 0);
    return number <= maxTips;
}

// Moves the x flag of a ring onto p and returns p. Only the flag moves; nothing is recomputed
// here. A full turn without finding a set flag trips the assertion, as it would for a tip whose x
// is 0.
nodeptr getxnode(nodeptr p) {
    nodeptr s = p;
    while (!s->x) {
        s = s->next;
        ELL_ASSERT("ell/utils", s != p);
    }
    if (s != p) {
        s->x = 0;
        p->x = 1;
    }
    ELL_ASSERT("ell/utils", p->x);
    return p;
}

// Finds the flagged record without moving the flag, unlike getxnode. The third record is returned
// without a check, on the rule that one record in the ring carries x.
nodeptr ellGetOrientedNodePointer(ellInstance *tr, nodeptr p) {
    if (isTip(p->number, tr->mxtips) || p->x)
        return p;
    if (p->next->x)
        return p->next;
    return p->next->next;
}

// Both ends of a branch hold their own copy of its values, so both are written. The array z must
// have at least numBranches entries.
void hookup(nodeptr p, nodeptr q, double *z, int numBranches) {
    p->back = q;
    q->back = p;
    for (int i = 0; i < numBranches; i++)
        p->branchValue[i] = q->branchValue[i] = z[i];
}

void hookupFull(nodeptr p, nodeptr q, double *z) { hookup(p, q, z, ELL_NUM_BRANCHES); }

// Only slot 0 gets the default; the other slots keep what they held.
void hookupDefault(nodeptr p, nodeptr q) {
    p->back = q;
    q->back = p;
    p->branchValue[0] = q->branchValue[0] = ELL_BRANCH_VALUE_DEFAULT;
}

// Keeps the value in the range the logarithms are taken over. A NaN fails both comparisons and
// passes through unchanged.
double ell_clamp_branch_value(double z) {
    if (z < ELL_BRANCH_VALUE_MIN)
        return ELL_BRANCH_VALUE_MIN;
    if (z > ELL_BRANCH_VALUE_MAX)
        return ELL_BRANCH_VALUE_MAX;
    return z;
}

// Branches are stored as z = exp(-length / fracchange), so a larger z is a shorter branch. With
// fracchange 0.5, a z of 0.8187 gives a length of about 0.1.
double ellGetBranchLength(ellInstance *tr, nodeptr p, int partitionId) {
    ELL_ASSERT("ell/utils", partitionId >= 0 && partitionId < ELL_NUM_BRANCHES);
    ELL_ASSERT("ell/utils", tr->fracchange != -1.0);
    const double z = ell_clamp_branch_value(p->branchValue[partitionId]);
    return -log(z) * tr->fracchange;
}

// The inverse of ellGetBranchLength: length 0.1 with fracchange 0.5 stores exp(-0.2), about
// 0.8187. Lengths beyond the limits are clamped, so reading them back gives the limit instead.
void ellSetBranchLength(ellInstance *tr, nodeptr p, int partitionId, double bl) {
    ELL_ASSERT("ell/utils", partitionId >= 0 && partitionId < ELL_NUM_BRANCHES);
    ELL_ASSERT("ell/utils", tr->fracchange != -1.0);
    p->branchValue[partitionId] = ell_clamp_branch_value(exp(-bl / tr->fracchange));
}

static void update_branch_lengths_below(ellInstance *tr, nodeptr p, double old_fracchange, double new_fracchange) {
    for (int i = 0; i < ELL_NUM_BRANCHES; i++) {
        // Rescaling the logarithm keeps the length fixed while the factor changes. With z = 0.5
        // and the factor going from 1 to 2, z becomes 0.7071, and -log(z) * factor stays 0.693
        // unless the clamp steps in.
        const double z = ell_clamp_branch_value(exp(log(p->branchValue[i]) * old_fracchange / new_fracchange));
        p->branchValue[i] = p->back->branchValue[i] = z;
    }
    // p's own branch is done, so the walk goes on through the other two records of the ring and
    // stops at tips.
    if (!isTip(p->number, tr->mxtips)) {
        update_branch_lengths_below(tr, p->next->back, old_fracchange, new_fracchange);
        update_branch_lengths_below(tr, p->next->next->back, old_fracchange, new_fracchange);
    }
}

void updateAllBranchLengths(ellInstance *tr, double old_fracchange, double new_fracchange) {
    // The start must be a tip: its single branch leads to the whole tree, so the walk from its
    // back visits each branch once.
    ELL_ASSERT("ell/utils", isTip(tr->start->number, tr->mxtips));
    update_branch_lengths_below(tr, tr->start->back, old_fracchange, new_fracchange);
}

// Refuses trees of fewer than four tips: with two inner nodes or fewer the draw below would
// divide by zero or never end.
nodeptr ellGetRandomSubtree(ellInstance *tr) {
    if (tr->mxtips < 4) {
        errno = EINVAL;
        return nullptr;
    }
    nodeptr p;
    // Draws again while both subtrees behind the other two records are single tips. The tree must
    // be fully connected, since back is followed unchecked. The draw uses rand(), not the
    // instance's seed.
    do {
        const int exitDirection = rand() % 3;
        // Picks from the n - 2 inner nodes and leaves out the spare ring: with 5 tips, k runs from
        // 6 to 8.
        const int k = tr->mxtips + 1 + rand() % (tr->mxtips - 2);
        p = tr->nodep[k];
        if (exitDirection == 1)
            p = p->next;
        else if (exitDirection == 2)
            p = p->next->next;
    } while (isTip(p->next->back->number, tr->mxtips) && isTip(p->next->next->back->number, tr->mxtips));
    ELL_ASSERT("ell/utils", !isTip(p->number, tr->mxtips));
    return p;
}

static void collect_inner_branch_ends(ellInstance *tr, nodeptr p, nodeptr *list, int *count) {
    if (isTip(p->number, tr->mxtips))
        return;
    nodeptr q = p->next;
    do {
        if (!isTip(q->back->number, tr->mxtips)) {
            // Each inner branch is recorded once, by its end nearer the start, because the loop
            // skips p, the record the walk came in through.
            list[(*count)++] = q;
            collect_inner_branch_ends(tr, q->back, list, count);
        }
        q = q->next;
    } while (q != p);
}

// A binary tree with n tips has n - 3 inner branches, 2 for 5 tips. At least one slot is allocated
// even when there are none. The caller frees the list, but not the nodes it points to.
nodeptr *ellGetInnerBranchEndPoints(ellInstance *tr) {
    nodeptr *list = static_cast<nodeptr *>(malloc((tr->mxtips - 3 > 0 ? tr->mxtips - 3 : 1) * sizeof(nodeptr)));
    int count = 0;
    collect_inner_branch_ends(tr, tr->start->back, list, &count);
    ELL_ASSERT("ell/utils", count == tr->mxtips - 3);
    return list;
}

nodeptr findAnyTip(nodeptr p, int numsp) {
    while (!isTip(p->number, numsp))
        p = p->next->back;
    return p;
}

// Counts the tips on p's side of the branch to p->back, since an inner p never follows its own
// back. A tip counts as 1.
int countTips(nodeptr p, int numsp) {
    if (isTip(p->number, numsp))
        return 1;
    return countTips(p->next->back, numsp) + countTips(p->next->next->back, numsp);
}

// The descriptor arrays have ELL_NUM_BRANCHES slots, so the number of partitions must not exceed
// that. The same holds for the values stored below.
void storeExecuteMaskInTraversalDescriptor(ellInstance *tr, partitionList *pr) {
    for (int model = 0; model < pr->numberOfPartitions; model++)
        tr->td[0].executeModel[model] = pr->partitionData[model]->executeModel;
}

void storeValuesInTraversalDescriptor(ellInstance *tr, partitionList *pr, double *value) {
    for (int model = 0; model < pr->numberOfPartitions; model++)
        tr->td[0].parameterValues[model] = value[model];
}

// Rounds up to an even number: 5 becomes 6 and 4 stays 4.
int virtual_width(int n) { return (n % 2) ? n + 1 : n; }

// Wall-clock seconds, which can jump if the system clock is set; a difference between two calls is
// elapsed time only if it was not.
double gettime() {
    struct timeval ttime;
    gettimeofday(&ttime, nullptr);
    return ttime.tv_sec + ttime.tv_usec * 0.000001;
}

int gettimeSrand() {
    struct timeval ttime;
    gettimeofday(&ttime, nullptr);
    // Adding the microseconds makes calls within one second differ, but the sum is no longer a
    // time, and two different moments can give the same number.
    return static_cast<int>(ttime.tv_sec + ttime.tv_usec);
}

int whitechar(int ch) { return (ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r'); }

// Stops at n characters or at the terminator, whichever comes first, so s needs no terminator
// within its first n characters. The result is always terminated, and the caller frees it.
char *my_strndup(const char *s, size_t n) {
    char *ret = static_cast<char *>(malloc(n + 1));
    if (!ret)
        return nullptr;
    size_t i = 0;
    for (; i < n && s[i]; i++)
        ret[i] = s[i];
    ret[i] = '\0';
    return ret;
}

// src must not be null, as strlen reads it at once. Null is returned when memory runs out.
char *rax_malloc_string_copy(const char *src) {
    const size_t n = strlen(src);
    char *copy = static_cast<char *>(malloc(n + 1));
    if (copy)
        memcpy(copy, src, n + 1);
    return copy;
}

// Returns a buffer the caller frees, or null on failure, in which case *n is left untouched.
char *ellReadFile(const char *filename, long *n) {
    printf("[ELL] Reading file %s...\n", filename);
    FILE *f = open_input_cfile(filename, "rb");
    if (!f)
        return nullptr;
    char *buffer = nullptr;
    if (fseek(f, 0, SEEK_END) == 0) {
        const long size = ftell(f);
        if (size >= 0 && fseek(f, 0, SEEK_SET) == 0) {
            buffer = static_cast<char *>(malloc(size + 1));
            // A short read counts as failure. An empty file succeeds: zero bytes are expected and
            // read, giving an empty string and *n = 0.
            if (buffer && fread(buffer, 1, size, f) == static_cast<size_t>(size)) {
                // The extra byte lets the contents be used as a C string; it is not counted in *n.
                buffer[size] = '\0';
                *n = size;
            } else {
                // Also reached when the allocation failed, where freeing null does nothing.
                free(buffer);
                buffer = nullptr;
            }
        }
    }
    fclose(f);
    // Success is reported only for a file that was read whole.
    if (buffer)
        printf("[ELL] Success!\n");
    return buffer;
}
