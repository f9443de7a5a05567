// Small operations over the dating node array: children lists, traversals, common ancestors,
// copies, distances and heights, and the dating code's fatal-error path.
#ifndef MORVANE_DATING_TREEUTILS_H
#define MORVANE_DATING_TREEUTILS_H

#include <list>
#include <string>
#include <vector>

#include "dating/records.h"

namespace lsd {

// First node of a tree: 0 when rooted, 1 (the basal node) when unrooted.
inline int firstNode(const Pr *pr) { return pr->rooted ? 0 : 1; }

void computeSuc_polytomy(const Pr *pr, Node **nodes);
void computeSuc(const int *parent, int *firstChild, int *secondChild, int count, int innerCount);
std::list<int> preorder_polytomy(const Pr *pr, Node **nodes);
std::list<int> preorder_polytomy_withTips(const Pr *pr, Node **nodes);
std::list<int> postorder_polytomy(const Pr *pr, Node **nodes);
std::list<int> down_polytomy(int x, const Pr *pr, Node **nodes);
int mrca(Node **nodes, const std::vector<int> &list);
int mrca(Node **nodes, const std::list<int> &list);
Node **cloneLeaves(const Pr *pr, Node **nodes, int offset);
void cloneInternalNodes(const Pr *pr, Node **source, Node **target);
std::vector<double> rtt(const Pr *pr, Node **nodes);
void calculate_tree_height(const Pr *pr, Node **nodes);
bool checkTopology(const Pr *pr, Node **a, Node **b);
std::list<int> intersect(const std::list<int> &a, const std::list<int> &b);
std::vector<int> intersect(const std::vector<int> &a, const std::vector<int> &b);
bool isIn(int value, const std::vector<int> &values);
void sort(double *values, int count);
int getPosition(Node **nodes, const std::string &label, int from, int to);

// Ends the run with the formatted message as the program's fatal error (see `fatal`).
[[noreturn]] void myExit(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same message, for errors the caller recovers from.
void myErrorMsg(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace lsd

#endif
