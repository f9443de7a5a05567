#include "dating/treewriters.h"

#include <sstream>

#include "dating/dates.h"

namespace lsd {

namespace {

std::string number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string dateText(const Pr *pr, double date) {
    if (pr->outDateFormat == 2) return realToYearMonthDay(date);
    if (pr->outDateFormat == 3) return realToYearMonth(date);
    return number(date);
}

bool isTip(const Pr *pr, int i) { return i >= pr->innerNodeCount; }

std::string timeLength(Node **nodes, int i) {
    return number(nodes[i]->date - nodes[nodes[i]->parent]->date);
}

} // namespace

std::string newick(int i, int top, const Pr *pr, Node **nodes, int &tipCount) {
    const Node *node = nodes[i];
    if (isTip(pr, i)) {
        tipCount++;
        return node->label + ":" + number(node->branchLength);
    }
    std::string text = "(";
    for (size_t k = 0; k < node->children.size(); k++) {
        if (k) text += ",";
        text += newick(node->children[k], top, pr, nodes, tipCount);
    }
    text += ")" + node->label;
    if (i == top) return text + ";\n";
    return text + ":" + number(node->branchLength);
}

std::string nexusDate(int i, const Pr *pr, Node **nodes) {
    const Node *node = nodes[i];
    const std::string annotation = "[&date=\"" + dateText(pr, node->date) + "\"]";
    if (isTip(pr, i)) return node->label + annotation + ":" + timeLength(nodes, i);
    std::string text = "(";
    for (size_t k = 0; k < node->children.size(); k++) {
        if (k) text += ",";
        text += nexusDate(node->children[k], pr, nodes);
    }
    text += ")" + node->label + annotation;
    if (i == 0) return text + ";\n";
    return text + ":" + timeLength(nodes, i);
}

std::string nexusICDate(int i, const Pr *pr, Node **nodes, const double *L, const double *U,
                        const double *HL, const double *HU) {
    const Node *node = nodes[i];
    const std::string dL = dateText(pr, L[i]), dU = dateText(pr, U[i]);
    const std::string H = "[&date=\"" + dateText(pr, node->date) + "\",CI_height={" +
                          number(HL[i]) + "," + number(HU[i]) + "}";
    if (isTip(pr, i)) {
        if (node->constraintType == 'p')
            return node->label + "[&date=" + dateText(pr, node->date) + "]:" +
                   timeLength(nodes, i);
        return node->label + H + ",CI_date={" + dL + "," + dU + "}]:" + timeLength(nodes, i);
    }
    std::string text = "(";
    for (size_t k = 0; k < node->children.size(); k++) {
        if (k) text += ",";
        text += nexusICDate(node->children[k], pr, nodes, L, U, HL, HU);
    }
    text += ")" + node->label + H + ",CI_date=\"{" + dL + "," + dU + "}\"]";
    if (i == 0) return text + ";\n";
    return text + ":" + timeLength(nodes, i);
}

} // namespace lsd
