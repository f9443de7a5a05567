// Random topologies over an instance's taxa.
#include "ell/ell.h"

#include <cstdlib>

// Scales a draw from randum to 0..n-1 by truncation: n = 5 and a draw of 0.73 give 3.65, hence 3.
// The assertion catches a draw of 1.0, which would give n itself.
int randomInt(int n, ellInstance *tr) {
    const int res = static_cast<int>(static_cast<double>(n) * randum(&tr->seed));
    ELL_ASSERT("ell/randomTree", res >= 0 && res < n);
    return res;
}

// Shuffles 1..n in place. perm is 1-based, so it needs n + 1 entries, and entry 0 is left unset.
void makePermutation(int *perm, int n, ellInstance *tr) {
    for (int i = 1; i <= n; i++)
        perm[i] = i;
    for (int i = 1; i <= n; i++) {
        // Position i swaps with a position from i to n, itself included. For n = 5 and i = 3, j is
        // 3 and k is 0 to 2, so the partner is 3, 4 or 5.
        const int j = n - i + 1;
        const int k = randomInt(j, tr);
        ELL_ASSERT("ell/randomTree", i + k <= n);
        const int t = perm[i];
        perm[i] = perm[i + k];
        perm[i + k] = t;
    }
}

nodeptr ell_join_first_three_tips(ellInstance *tr, const int *perm) {
    tr->nextnode = tr->mxtips + 1;
    int smallest = perm[1];
    for (int i = 2; i <= 3; i++)
        if (perm[i] < smallest)
            smallest = perm[i];
    tr->start = tr->nodep[smallest];
    tr->ntips = 3;
    nodeptr p1 = tr->nodep[perm[1]], p2 = tr->nodep[perm[2]], p3 = tr->nodep[perm[3]];
    hookupDefault(p1, p2);
    nodeptr s = tr->nodep[tr->nextnode++];
    hookupDefault(p3, s);
    hookupDefault(s->next, p1);
    hookupDefault(s->next->next, p2);
    return s;
}

// The branches of the current tree, each by the record below it, from the branch at start.
static void list_branches(ellInstance *tr, nodeptr p, nodeptr *branches, int *count) {
    branches[(*count)++] = p;
    if (!isTip(p->number, tr->mxtips)) {
        list_branches(tr, p->next->back, branches, count);
        list_branches(tr, p->next->next->back, branches, count);
    }
}

void ellMakeRandomTree(ellInstance *tr) {
    const int n = tr->mxtips;
    int *perm = static_cast<int *>(malloc((n + 1) * sizeof(int)));
    nodeptr *branches = static_cast<nodeptr *>(malloc((2 * n + 1) * sizeof(nodeptr)));
    makePermutation(perm, n, tr);

    ell_join_first_three_tips(tr, perm);

    while (tr->ntips < n) {
        tr->ntips++;
        nodeptr tip = tr->nodep[perm[tr->ntips]];
        nodeptr inner = tr->nodep[tr->nextnode++];
        hookupDefault(tip, inner);
        int count = 0;
        list_branches(tr, tr->start->back, branches, &count);
        // An unrooted tree of m tips has 2m - 3 branches. ntips already counts the tip being
        // added, so the fourth tip finds 3 branches to choose from.
        ELL_ASSERT("ell/randomTree", count == 2 * (tr->ntips - 1) - 3);
        nodeptr chosen = branches[randomInt(count, tr)];
        // The far end has to be read first, because hooking inner to chosen replaces chosen->back.
        nodeptr other = chosen->back;
        hookupDefault(inner->next, chosen);
        hookupDefault(inner->next->next, other);
    }
    free(branches);
    free(perm);
}
