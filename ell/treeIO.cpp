// Tree set-up (taxa of an alignment, a parsed Newick tree) and the Newick writer.
#include "ell/ell.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The hash maps the instance's own copy of the name to the tip record, so a Newick leaf can later
// be resolved to its record with one lookup.
static void add_taxon_name(ellInstance *tr, int i, const char *name) {
    tr->nameList[i] = rax_malloc_string_copy(name);
    ellHashAdd(tr->nameHash, ellHashString(tr->nameList[i], tr->nameHash->size), tr->nameList[i], tr->nodep[i]);
}

void ellTreeInitTopologyForAlignment(ellInstance *tr, ellAlignmentData *alignmentData) {
    // Must run first, since entering names needs the node table, name list and hash in place.
    // Taxon i of the alignment becomes tip i.
    ellTreeInitDefaults(tr, alignmentData->seqCount);
    for (int i = 1; i <= alignmentData->seqCount; i++)
        add_taxon_name(tr, i, alignmentData->seqNames[i]);
}

void ellTreeInitTopologyRandom(ellInstance *tr, int tips, char **nameList) {
    ellTreeInitDefaults(tr, tips);
    for (int i = 1; i <= tips; i++)
        add_taxon_name(tr, i, nameList[i]);
    ellMakeRandomTree(tr);
}

// ---------------------------------------------------------------------------------------
// From a parsed Newick tree
// ---------------------------------------------------------------------------------------

void ellTreeInitTopologyNewick(ellInstance *tr, ellNewickTree *nt, int useDefaultz) {
    // Known taxa or a fresh set
    bool knownTaxa = (tr->nameHash != nullptr);
    // One leaf name missing from the hash is enough to discard all known taxa; rank 0 marks a
    // leaf.
    for (ellStackItem *e = nt->tree; knownTaxa && e; e = e->next) {
        newickNode *node = static_cast<newickNode *>(e->item);
        void *item;
        if (!node->rank && !ellHashSearch(tr->nameHash, node->name, &item))
            knownTaxa = false;
    }
    if (!knownTaxa) {
        // a fresh tree replaces the old taxa and records
        ell_free_tree_records(tr);
        ellTreeInitDefaults(tr, nt->tips);
    }

    // The root, then 3. every further node in pre-order with the last child first
    ellStack open = nullptr;
    ellStackItem *e = nt->tree;
    newickNode *root = static_cast<newickNode *>(e->item);
    int inner = nt->tips + 1;
    int tip = 1;
    ELL_ASSERT("ell/treeIO", root->rank == 3);
    nodeptr rootRecord = tr->nodep[inner++];
    // The stack holds ring records still waiting for a neighbour. The root offers all three, a
    // later inner node only two, because its first record faces its parent.
    ellStackPush(&open, rootRecord);
    ellStackPush(&open, rootRecord->next);
    ellStackPush(&open, rootRecord->next->next);
    for (e = e->next; e; e = e->next) {
        newickNode *node = static_cast<newickNode *>(e->item);
        // For (A,B,(C,D)) the list after the root runs (C,D), D, C, B, A. The inner node takes the
        // root's last record and pushes two of its own, which D and C take; B and A get the root's
        // remaining two. Fresh taxa are numbered in that order, so D is tip 1.
        nodeptr parent = static_cast<nodeptr>(ellStackPop(&open));
        ELL_ASSERT("ell/treeIO", parent != nullptr); // linkTaxa: parent
        nodeptr record;
        if (node->rank) {
            record = tr->nodep[inner++];
            ellStackPush(&open, record->next);
            ellStackPush(&open, record->next->next);
        } else if (knownTaxa) {
            void *item = nullptr;
            ELL_ASSERT("ell/treeIO", ellHashSearch(tr->nameHash, node->name, &item));
            record = static_cast<nodeptr>(item);
        } else {
            add_taxon_name(tr, tip, node->name);
            record = tr->nodep[tip++];
        }
        // With fresh taxa the scale is 1, so the conversion below reduces to exp(-b); it has to be
        // set before the division.
        if (!knownTaxa)
            tr->fracchange = 1.0;
        record->back = parent;
        parent->back = record;
        // Branch values from the branch text
        const double b = atof(node->branch ? node->branch : "0");
        // Branches are stored as exp(-length / fracchange), the inverse of getBranchLength: 0.1 at
        // scale 1 is stored as about 0.905. A missing length counts as 0, giving 1 before
        // clamping.
        const double z = ell_clamp_branch_value(exp(-b / tr->fracchange));
        for (int i = 0; i < ELL_NUM_BRANCHES; i++)
            record->branchValue[i] = parent->branchValue[i] = z;
    }
    ellStackClear(&open);
    // Entry point, the tree's size (the searches bound their radius by it) and optional
    // default values
    tr->start = tr->nodep[1];
    tr->ntips = nt->tips;
    // inner has moved one past the last inner node used: 7 for four tips.
    tr->nextnode = inner;
    if (useDefaultz == 1)
        resetBranches(tr);
}

// ---------------------------------------------------------------------------------------
// Newick output
// ---------------------------------------------------------------------------------------

namespace {

const int MAX_PIECE = 999;

// Holds the options once so that the recursion in write passes only the record; text grows as the
// walk proceeds.
struct NewickWriter {
    ellInstance *tr;
    partitionList *pr;
    bool printBranchLengths, printNames, rellTree, branchLabelSupport, printSHSupport;
    int perGene;
    std::string text;
    // Subtracted from a tip's number written without names (1 gives taxon ids from 0).
    int tipOffset = 0;

    void piece(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void write(nodeptr p);
};

void NewickWriter::piece(const char *format, ...) {
    char buffer[MAX_PIECE + 1];
    va_list args;
    va_start(args, format);
    // A longer piece is cut at MAX_PIECE characters, which limits the length of a printed taxon
    // name.
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    text += buffer;
}

void NewickWriter::write(nodeptr p) {
    // Only the record behind tr->start gets a third subtree and the closing semicolon; begun at
    // another record that does not lead there, write gives a bare subtree.
    const bool atStart = (p == tr->start->back);
    if (isTip(p->number, tr->mxtips)) {
        if (printNames)
            piece("%s", tr->nameList[p->number]);
        else
            piece("%d", p->number - tipOffset);
    } else {
        text += '(';
        write(p->next->back);
        text += ',';
        write(p->next->next->back);
        if (atStart) {
            text += ',';
            write(p->back);
        }
        text += ')';
    }
    if (atStart) {
        text += (printBranchLengths && !rellTree) ? ":0.0;\n" : ";\n";
        return;
    }
    if (rellTree || branchLabelSupport || printSHSupport) {
        if (isTip(p->number, tr->mxtips)) {
            // Only this mode converts through getBranchLength; the other two print the stored
            // value as it is, without taking the logarithm.
            if (printSHSupport)
                piece(":%8.20f", getBranchLength(tr, pr, perGene, p));
            else
                piece(":%8.20f", p->branchValue[0]);
        } else {
            // Supports sit in bInf, so they have to be assigned to the inner branches before such
            // a tree is written. rellTree puts the support before the colon, as in 95:0.1, the
            // others in brackets behind the length, as in :0.1[95].
            ELL_ASSERT("ell/treeIO", p->bInf != nullptr);
            if (rellTree)
                piece("%d:%8.20f", p->bInf->support, p->branchValue[0]);
            else if (branchLabelSupport)
                piece(":%8.20f[%d]", p->branchValue[0], p->bInf->support);
            else
                piece(":%8.20f[%d]", getBranchLength(tr, pr, perGene, p), p->bInf->support);
        }
    } else if (printBranchLengths) {
        piece(":%8.20f", getBranchLength(tr, pr, perGene, p));
    }
}

} // namespace

namespace {

// Copies the writer's text into treestr; the instance's own buffers grow to the text, and a
// caller's buffer is never written past the instance's buffer length. Returns the text's end.
char *store_tree_text(char *treestr, ellInstance *tr, const std::string &text) {
    const size_t needed = text.size() + 1;
    // Keeps the address of the instance's field, not of the buffer, so the new buffer can be read
    // back after growing.
    char **own = nullptr;
    if (treestr == tr->treeText)
        own = &tr->treeText;
    else if (treestr == tr->treeText2)
        own = &tr->treeText2;
    else if (treestr == tr->treeText3)
        own = &tr->treeText3;
    if (needed > static_cast<size_t>(tr->treeStringLength)) {
        ELL_ASSERT("ell/treeIO", own != nullptr);
        // Half as much again is added to spare repeated growth: a text of 1000 characters needs
        // 1001 bytes and gets 1501.
        const size_t grown = needed + needed / 2;
        // One length is shared by the three buffers, so they grow together and keep their
        // contents. Pointers to the old buffers are invalid afterwards.
        for (char **buffer : {&tr->treeText, &tr->treeText2, &tr->treeText3}) {
            char *larger = static_cast<char *>(calloc(grown, 1));
            ELL_ASSERT("ell/treeIO", larger != nullptr);
            memcpy(larger, *buffer, tr->treeStringLength);
            free(*buffer);
            *buffer = larger;
        }
        tr->treeStringLength = static_cast<int>(grown);
        treestr = *own;
    }
    memcpy(treestr, text.c_str(), needed);
    return treestr + text.size();
}

} // namespace

namespace {

std::string tree_text(ellInstance *tr, partitionList *pr, nodeptr p, bool printBranchLengths, bool printNames,
                      bool rellTree, int perGene, bool branchLabelSupport, bool printSHSupport, int tipOffset) {
    // The three support styles exclude each other; with two set, write would silently prefer one.
    ELL_ASSERT("ell/treeIO", (int)rellTree + (int)branchLabelSupport + (int)printSHSupport <= 1);
    NewickWriter writer{tr, pr, printBranchLengths, printNames, rellTree, branchLabelSupport, printSHSupport,
                        perGene, std::string()};
    writer.tipOffset = tipOffset;
    writer.write(p);
    return writer.text;
}

} // namespace

char *ellTreeToNewick(char *treestr, ellInstance *tr, partitionList *pr, nodeptr p, bool printBranchLengths,
                      bool printNames, bool printLikelihood, bool rellTree, bool finalPrint, int perGene,
                      bool branchLabelSupport, bool printSHSupport) {
    (void)printLikelihood;
    (void)finalPrint;
    return store_tree_text(treestr, tr,
                           tree_text(tr, pr, p, printBranchLengths, printNames, rellTree, perGene, branchLabelSupport,
                                     printSHSupport, 0));
}

char *ellTree2StringREC(char *treestr, ellInstance *tr, partitionList *pr, nodeptr p, bool printBranchLengths,
                        bool printNames, bool printLikelihood, bool rellTree, bool finalPrint, int perGene,
                        bool branchLabelSupport, bool printSHSupport) {
    (void)printLikelihood;
    (void)finalPrint;
    // Tips without names are numbered from 0 here, so tip 1 is written as 0, and the final newline
    // is dropped; ellTreeToNewick numbers from 1 and keeps the newline.
    std::string text = tree_text(tr, pr, p, printBranchLengths, printNames, rellTree, perGene, branchLabelSupport,
                                 printSHSupport, 1);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return store_tree_text(treestr, tr, text);
}

double getBranchLength(ellInstance *tr, partitionList *pr, int perGene, nodeptr p) {
    if (!pr->perGeneBranchLengths || pr->numberOfPartitions == 1) {
        ELL_ASSERT("ell/treeIO", perGene != ELL_NO_BRANCHES);
        ELL_ASSERT("ell/treeIO", tr->fracchange != -1.0);
        double z = p->branchValue[0];
        // Without the floor a value of 0 would give an infinite length.
        if (z < ELL_BRANCH_VALUE_MIN)
            z = ELL_BRANCH_VALUE_MIN;
        return -log(z) * tr->fracchange;
    }
    if (perGene == -2) {
        // -2 asks for the sum over partitions weighted by contribution: lengths 0.1 and 0.3 with
        // contributions 0.25 and 0.75 give 0.025 + 0.225 = 0.25.
        double length = 0.0;
        for (int i = 0; i < pr->numberOfPartitions; i++) {
            ELL_ASSERT("ell/treeIO", pr->partitionData[i]->partitionContribution != -1.0);
            ELL_ASSERT("ell/treeIO", pr->partitionData[i]->fracchange != -1.0);
            double z = p->branchValue[i];
            if (z < ELL_BRANCH_VALUE_MIN)
                z = ELL_BRANCH_VALUE_MIN;
            length += -log(z) * pr->partitionData[i]->fracchange * pr->partitionData[i]->partitionContribution;
        }
        return length;
    }
    ELL_ASSERT("ell/treeIO", perGene >= 0 && perGene < pr->numberOfPartitions);
    double z = p->branchValue[perGene];
    if (z < ELL_BRANCH_VALUE_MIN)
        z = ELL_BRANCH_VALUE_MIN;
    return -log(z) * pr->partitionData[perGene]->fracchange;
}

void resetBranches(ellInstance *tr) {
    // One record per tip and three per inner node: n + 3(n - 2) = 4n - 6, which is 14 for 5 tips.
    const int records = 4 * tr->mxtips - 6;
    nodeptr first = tr->nodep[1];
    // The loop steps through memory from tip 1, so the records must lie in one block.
    ELL_ASSERT("ell/treeIO", first == tr->nodeStorage);
    for (int i = 0; i < records; i++) {
        nodeptr p = first + i;
        nodeptr q = p;
        do {
            q->branchValue[0] = ELL_BRANCH_VALUE_DEFAULT;
            q = q->next;
        } while (q != p);
    }
}
