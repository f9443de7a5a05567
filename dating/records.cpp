/*
 * Holds the rules for changing a dating run's records: copying parameters, narrowing a node's date
 * constraint and switching the flags of its status word. Constraint and status are linked, because
 * a node with a fixed date ('p') rests at status 8 and other nodes rest at 0. Flags are set and
 * cleared by adding and subtracting, so their current state matters before each change.
 */
#include "dating/records.h"

#include <algorithm>

namespace lsd {

// The assignment copies pointers, so both records then share the same rate groups and date
// constraints.
void Pr::copy(const Pr *source) {
    const std::string keptNewick = newickOutputFile;
    const int keptInner = innerNodeCount;
    const int keptBranches = branchCount;
    const double keptObjective = objective;
    // Filled from the source, not from this record; when the source has no rate groups, the
    // multipliers end up empty.
    std::vector<double> keptMultipliers;
    if (!source->rateGroups.empty()) keptMultipliers = source->rateMultipliers;
    *this = *source;
    newickOutputFile = keptNewick;
    innerNodeCount = keptInner;
    branchCount = keptBranches;
    objective = keptObjective;
    rateMultipliers = keptMultipliers;
}

bool lower(const Node *node) { return node->status & 1; }
bool upper(const Node *node) { return node->status & 2; }
bool tc(const Node *node) { return node->status & 4; }
bool leaf(const Node *node) { return node->status & 8; }
// The mark is the highest flag and the lower four add up to at most 15, so a value above 15 means
// it is set.
bool markLeaf(const Node *node) { return node->status > 15; }
bool limit(const Node *node) { return lower(node) || upper(node); }
// 9 is 1 + 8: a node held at its bound also counts as having a fixed date, so leaf() is true for
// it. Both bits must be clear beforehand, since a sum would otherwise carry into other flags.
void activeLower(Node *node) { node->status += 9; }
void activeUpper(Node *node) { node->status += 10; }
void activeTC(Node *node) { node->status += 4; }
void activeMarkLeaf(Node *node) {
    if (node->status <= 15) node->status += 16;
}
void desactiveMarkLeaf(Node *node) {
    if (node->status > 15) node->status -= 16;
}
void desactiveTC(Node *node) {
    if (tc(node)) node->status -= 4;
}
void desactiveLimit(Node *node) {
    if (lower(node)) node->status -= 9;
    if (upper(node)) node->status -= 10;
}
// Clears the mark and the precedence flag as well as active bounds.
void desactive(Node *node) { node->status = node->constraintType == 'p' ? 8 : 0; }

void initialize_status(const Pr *pr, Node **nodes) {
    for (int i = 0; i <= pr->branchCount; i++) desactive(nodes[i]);
}

// Null entries are allowed, as deleting a null pointer does nothing.
void freeNodes(Node **nodes, int count) {
    if (!nodes) return;
    for (int i = 0; i < count; i++) delete nodes[i];
    delete[] nodes;
}

// Keeps the overlap of the old and new date ranges and returns false before changing anything when
// they do not meet.
bool Node::addConstraint(const Date *c) {
    const char t = c->type;
    const double cl = c->lowerBound, cu = c->upperBound, cp = c->date;
    const double L = lowerBound, U = upperBound, D = date;
    auto becomePrecise = [this](double x) {
        constraintType = 'p';
        date = x;
        // Replaces the whole status word, so active flags and the mark are dropped.
        status = 8;
    };
    switch (constraintType) {
    case 'n':
        if (t == 'p') becomePrecise(cp);
        else if (t == 'l') { constraintType = 'l'; lowerBound = cl; }
        else if (t == 'u') { constraintType = 'u'; upperBound = cu; }
        else if (t == 'b') { constraintType = 'b'; lowerBound = cl; upperBound = cu; }
        else return false;
        return true;
    case 'l':
        if (t == 'p') {
            if (cp < L) return false;
            becomePrecise(cp);
        } else if (t == 'l') {
            lowerBound = std::max(L, cl);
        } else if (t == 'u') {
            if (cu < L) return false;
            // Bounds that touch leave one possible date. With a lower bound of 2000, an upper
            // bound of 2000 fixes the date, 2010 gives the range 2000 to 2010, and 1990 is
            // refused.
            if (cu == L) becomePrecise(L);
            else { constraintType = 'b'; upperBound = cu; }
        } else if (t == 'b') {
            if (cu < L) return false;
            if (cu == L) becomePrecise(cu);
            else { constraintType = 'b'; lowerBound = std::max(L, cl); upperBound = cu; }
        } else return false;
        return true;
    case 'u':
        if (t == 'p') {
            if (cp > U) return false;
            becomePrecise(cp);
        } else if (t == 'l') {
            if (cl > U) return false;
            if (cl == U) becomePrecise(U);
            else { constraintType = 'b'; lowerBound = cl; }
        } else if (t == 'u') {
            upperBound = std::min(U, cu);
        } else if (t == 'b') {
            if (U < cl) return false;
            if (U == cl) becomePrecise(cl);
            else { constraintType = 'b'; lowerBound = cl; upperBound = std::min(U, cu); }
        } else return false;
        return true;
    case 'b':
        if (t == 'p') {
            if (cp > U || cp < L) return false;
            becomePrecise(cp);
        } else if (t == 'l') {
            if (cl > U) return false;
            lowerBound = std::max(L, cl);
        } else if (t == 'u') {
            if (cu < L) return false;
            upperBound = std::min(U, cu);
        } else if (t == 'b') {
            if (cu < L || U < cl) return false;
            if (cu == L) becomePrecise(L);
            else if (U == cl) becomePrecise(U);
            else { lowerBound = std::max(L, cl); upperBound = std::min(U, cu); }
        } else return false;
        return true;
    case 'p':
        // A fixed date is never moved; the new constraint is only checked against it, and another
        // fixed date must be exactly equal.
        if (t == 'p') return cp == D;
        if (t == 'l') return D >= cl;
        if (t == 'u') return cu >= D;
        if (t == 'b') return cl <= D && D <= cu;
        return false;
    default:
        return false;
    }
}

} // namespace lsd
