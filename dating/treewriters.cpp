/*
 * Turns a dated tree into Newick or annotated NEXUS tree text. The three public writers share one
 * traversal, writeSubtree, and differ only in the two callbacks they pass: one gives a tip's whole
 * text, the other what follows an inner node's closing bracket. They read the children lists and
 * dates, which must be set beforehand. Dates pass through dateText, so the output format chosen in
 * pr applies to all of them.
 */
#include "dating/treewriters.h"

#include <sstream>
#include <vector>

#include "dating/dates.h"

namespace lsd {

namespace {

// Default stream precision keeps six significant digits, so 2000.123 is written as 2000.12.
std::string number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

bool isTip(const Pr *pr, int i) { return i >= pr->innerNodeCount; }

// Reads the parent's date, so it must not be called for a node without a parent.
std::string timeLength(Node **nodes, int i) {
    return number(nodes[i]->date - nodes[nodes[i]->parent]->date);
}

} // namespace

// Formats 2 and 3 give calendar text; any other value gives the decimal number.
std::string dateText(const Pr *pr, double date) {
    if (pr->outDateFormat == 2) return realToYearMonthDay(date);
    if (pr->outDateFormat == 3) return realToYearMonth(date);
    return number(date);
}

namespace {

// The subtree of `top` as text, children in list order, written in one pass over an
// explicit stack, so that a ladder of any depth is written in linear time and stack space.
template <typename TipText, typename InnerEnd>
std::string writeSubtree(int top, const Pr *pr, Node **nodes, TipText tipText, InnerEnd innerEnd) {
    if (isTip(pr, top)) return tipText(top);
    std::string out = "(";
    // Each entry holds a node and its next child position. The opening bracket is written on push
    // and the closing one on pop: a top with tip A and an inner node over B and C gives (A,(B,C)),
    // with the callback texts in between.
    std::vector<std::pair<int, size_t>> stack{{top, 0}};
    while (!stack.empty()) {
        const int x = stack.back().first;
        const std::vector<int> &children = nodes[x]->children;
        const size_t k = stack.back().second;
        if (k == children.size()) {
            out += ")";
            out += innerEnd(x);
            stack.pop_back();
            continue;
        }
        stack.back().second++;
        if (k) out += ",";
        const int c = children[k];
        if (isTip(pr, c)) {
            out += tipText(c);
        } else {
            out += "(";
            stack.push_back({c, 0});
        }
    }
    return out;
}

} // namespace

// tipCount is added to, not reset, so the caller sets its start. Only the node equal to top ends
// the tree with a semicolon; starting at another inner node gives a subtree with its branch
// length.
std::string newick(int i, int top, const Pr *pr, Node **nodes, int &tipCount) {
    return writeSubtree(
        i, pr, nodes,
        [&](int x) {
            tipCount++;
            return nodes[x]->label + ":" + number(nodes[x]->branchLength);
        },
        [&](int x) {
            if (x == top) return nodes[x]->label + ";\n";
            return nodes[x]->label + ":" + number(nodes[x]->branchLength);
        });
}

std::string nexusDate(int i, const Pr *pr, Node **nodes) {
    auto annotation = [&](int x) { return "[&date=\"" + dateText(pr, nodes[x]->date) + "\"]"; };
    return writeSubtree(
        i, pr, nodes,
        [&](int x) { return nodes[x]->label + annotation(x) + ":" + timeLength(nodes, x); },
        [&](int x) {
            // Node 0 closes the tree and gets no length, as it has no parent to measure from.
            if (x == 0) return nodes[x]->label + annotation(x) + ";\n";
            return nodes[x]->label + annotation(x) + ":" + timeLength(nodes, x);
        });
}

// L, U, HL and HU are indexed by node number; the first two are written as dates, the others as
// plain numbers.
std::string nexusICDate(int i, const Pr *pr, Node **nodes, const double *L, const double *U,
                        const double *HL, const double *HU) {
    // Leaves the square bracket open; the callbacks below add the date interval and close it.
    auto heights = [&](int x) {
        return "[&date=\"" + dateText(pr, nodes[x]->date) + "\",CI_height={" + number(HL[x]) +
               "," + number(HU[x]) + "}";
    };
    auto dates = [&](int x) { return dateText(pr, L[x]) + "," + dateText(pr, U[x]); };
    return writeSubtree(
        i, pr, nodes,
        [&](int x) {
            const Node *node = nodes[x];
            // Tips with constraint type 'p' get their date alone, without intervals.
            if (node->constraintType == 'p')
                return node->label + "[&date=" + dateText(pr, node->date) + "]:" + timeLength(nodes, x);
            return node->label + heights(x) + ",CI_date={" + dates(x) + "}]:" + timeLength(nodes, x);
        },
        [&](int x) {
            const std::string text = nodes[x]->label + heights(x) + ",CI_date=\"{" + dates(x) + "}\"]";
            if (x == 0) return text + ";\n";
            return text + ":" + timeLength(nodes, x);
        });
}

} // namespace lsd
