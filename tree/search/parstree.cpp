// The parsimony tree of the multi-state parsimony command.
#include "tree/search/parstree.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "utils/tools.h"

// Bounds a pattern's parsimony cost by growing a spanning tree over its distinct states. Both cost
// matrix setters delegate to PhyloTree, then refresh cost_nstates, the row length used to index
// sankoff_costs. The matrix must exist before findMstScore runs, which asserts this and that the
// row length still matches the alignment.
ParsTree::ParsTree() : MorvaneTree(), cost_nstates(0) {}

ParsTree::ParsTree(Alignment *alignment) : MorvaneTree(alignment), cost_nstates(alignment->num_states) {}

ParsTree::~ParsTree() = default;

void ParsTree::initCostMatrix(CostMatrixType type) {
    PhyloTree::initCostMatrix(type);
    cost_nstates = static_cast<UINT>(aln->num_states);
}

void ParsTree::loadCostMatrixFile(const char *file_name) {
    PhyloTree::loadCostMatrixFile(file_name);
    cost_nstates = static_cast<UINT>(aln->num_states);
}

UINT ParsTree::findMstScore(int ptn) {
    if (ptn < 0 || ptn >= static_cast<int>(aln->getNPattern()))
        outError("Pattern " + std::to_string(ptn) + " is not a pattern of the alignment");
    ASSERT(sankoff_costs && cost_nstates == static_cast<UINT>(aln->num_states));
    const int n = static_cast<int>(cost_nstates);
    // The states present
    std::vector<bool> present(n, false);
    int count = 0;
    // Codes of n or more have no matrix row and are skipped; repeats count once.
    for (PML::StateType code : aln->at(ptn))
        if (static_cast<int>(code) < n && !present[code]) {
            present[code] = true;
            count++;
        }
    if (count < 2)
        return 0;
    // 3.-4. Prim's algorithm from the lowest present state; ties go to the lower state
    const UINT none = std::numeric_limits<UINT>::max();
    std::vector<UINT> key(n, none);
    std::vector<bool> in_tree(n, false);
    for (int s = 0; s < n; s++)
        if (present[s]) {
            key[s] = 0;
            break;
        }
    // One round per present state, so next is always found.
    for (int added = 0; added < count; added++) {
        int next = -1;
        for (int s = 0; s < n; s++)
            if (present[s] && !in_tree[s] && (next < 0 || key[s] < key[next]))
                next = s;
        in_tree[next] = true;
        // Keys of joined states stay frozen at the cost of their attaching edge.
        for (int s = 0; s < n; s++)
            if (present[s] && !in_tree[s])
                key[s] = std::min(key[s], sankoff_costs[next * n + s]);
    }
    // With states 0, 1, 3 and costs 0-1=1, 0-3=4, 1-3=2, the keys end as 0, 1, 2 and total 3.
    UINT total = 0;
    for (int s = 0; s < n; s++)
        if (present[s])
            total += key[s];
    return total;
}
