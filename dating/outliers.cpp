/*
 * Looks for dated tips that fit the tree badly and has them removed. Distances from the root and
 * dates give a median rate, the tree is dated at that rate, and tips with extreme branch residuals
 * are listed. With a fixed root this is done once, with method "k" at both ends of the root
 * branch, and otherwise for each root position that works, with the listings counted as votes.
 * Distances, dates and sample rows are matched by position alone, so they must be built in the
 * same order. The rate-given flag in pr is changed during a run and put back by the callers of
 * outliers_rooted.
 */
#include "dating/outliers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

#include "dating/outlierremoval.h"
#include "dating/rooting.h"
#include "dating/treeutils.h"
#include "dating/unconstrained.h"
#include "dating/variance.h"

namespace lsd {

namespace {

// Only an exact date or a two-sided interval counts as dated; a lone lower or upper bound gives no
// date to fit a slope to.
bool dated(const Node *node) { return node->constraintType == 'p' || node->constraintType == 'b'; }

double rootDistance(Node **nodes, int i) {
    double d = 0;
    for (int x = i; x > 0 && nodes[x]->parent != -1; x = nodes[x]->parent) d += nodes[x]->branchLength;
    return d;
}

// The median of the slopes towards each node's partners, kept when positive.
void nodeMedians(const std::vector<double> &R, const std::vector<double> &T,
                 const SampleTable &samples, std::vector<double> &kept) {
    // The bounds checks matter because the table can have more rows than there are distances:
    // outliers_unrooted counts constraints before duplicates on the same node are dropped. Pairs
    // with equal dates are skipped, as their slope would divide by zero. Distances 0.1 and 0.3 at
    // dates 2000 and 2010 give a slope of 0.02.
    for (size_t k = 0; k < R.size() && k < samples.size() && k < T.size(); k++) {
        std::vector<double> slopes;
        for (int j : samples[k])
            if (j >= 0 && static_cast<size_t>(j) < R.size() && T[j] != T[k])
                slopes.push_back((R[j] - R[k]) / (T[j] - T[k]));
        if (slopes.empty()) continue;
        const double m = median(slopes);
        if (m > 0) kept.push_back(m);
    }
}

// The number of partners per dated node, 0 when there are too few dated nodes.
int partnerCount(const Pr *pr, int dated) {
    // A node cannot be its own partner, so at most dated - 1 are available. With a setting of 10,
    // 30 dated nodes give 10 partners, 5 give 4, and 2 give 1, which is turned into 0.
    const int m = pr->samplingNumberOutlier;
    const int s = dated >= m + 1 ? m : dated - 1;
    return s <= 1 ? 0 : s;
}

// Row k holds positions in the dated-node order, not node ids, and never k itself.
SampleTable drawSamples(int n, int s) {
    std::vector<int> all(n);
    for (int k = 0; k < n; k++) all[k] = k;
    SampleTable table;
    for (int k = 0; k < n; k++) table.push_back(sampleNoRepeat(all, k, s));
    return table;
}

// Tips listed when their standardised residual is beyond the threshold; none when the residuals
// do not vary (or are too few to say how much they vary).
bool scanTips(Pr *pr, Node **nodes, std::vector<int> &listed) {
    // A false result means that the dating failed, while true with an empty list means that no tip
    // stood out.
    listed.clear();
    if (!without_constraint_multirates(pr, nodes, true)) return false;
    double mean = 0, variance = 0;
    const std::vector<double> r = residus_lsd(pr, nodes, mean, variance);
    const double sigma = std::sqrt(variance);
    // Written as a negated comparison so that a NaN sigma also ends here.
    if (r.size() < 2 || !(sigma > 0)) return true;
    // Residuals start at node 1, hence the index i - 1. The mean and sigma cover all branches, but
    // only dated tips can be listed. With mean 0 and variance 4, a residual of 7 scores 3.5 and is
    // listed at a threshold of 3.
    for (int i = pr->innerNodeCount; i <= pr->branchCount; i++)
        if (std::fabs((r[i - 1] - mean) / sigma) > pr->ZscoreOutlier && dated(nodes[i]))
            listed.push_back(i);
    return true;
}

void notEnough(Pr *pr, const char *text) {
    std::cout << text << std::endl;
    pr->warnings.push_back(std::string("- ") + text + "\n");
}

const char *const TOO_FEW =
    "Ignore estimating outliers: the temporal constraints provided are not enough, or conflict.";
const char *const SEARCH_FAILED =
    "Ignore estimating outliers: the temporal constraints are not enough or conflict.";

// Both inputs must be sorted; scanTips ensures this by walking the tips in ascending id order.
std::vector<int> both(const std::vector<int> &a, const std::vector<int> &b) {
    std::vector<int> out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

} // namespace

std::vector<int> sampleNoRepeat(std::vector<int> list, int excluded, int count) {
    const int n = static_cast<int>(list.size());
    std::vector<int> out;
    if (n < 2 || excluded < 0 || excluded >= n) return out;
    // The excluded entry is parked in the last slot, and each drawn entry is then swapped to the
    // end of the shrinking range in front of it, so neither can be drawn again. With {0,1,2,3} and
    // position 1 excluded, the list becomes {0,3,2,1}; drawing index 0 yields 0 and leaves {2,3}
    // for the next draw.
    std::swap(list[excluded], list[n - 1]);
    for (int t = 0; t < count && t < n - 1; t++) {
        // The loop condition keeps t below n - 1, so the divisor is at least 1.
        const int j = std::rand() % (n - 1 - t);
        out.push_back(list[j]);
        std::swap(list[j], list[n - 2 - t]);
    }
    return out;
}

// Tips come first, then inner nodes. calculateOutliers collects its dates in this same order, and
// changing one without the other would pair distances with the wrong dates.
void calculateRoot2DatedNode(const Pr *pr, Node **nodes, std::vector<double> &distances) {
    for (int i = pr->innerNodeCount; i <= pr->branchCount; i++)
        if (dated(nodes[i])) distances.push_back(rootDistance(nodes, i));
    for (int i = 0; i < pr->innerNodeCount; i++)
        if (dated(nodes[i])) distances.push_back(rootDistance(nodes, i));
}

// The dates passed in must already cover the tips; only the dates of constrained inner nodes are
// appended, each in step with its distance.
void calculateRoot2DatedNode(const Pr *pr, Node **nodes, std::vector<double> &distances,
                             std::vector<double> &dates) {
    for (int i = pr->innerNodeCount; i <= pr->branchCount; i++)
        if (nodes[i]->constraintType == 'p') distances.push_back(rootDistance(nodes, i));
    std::set<int> seen;
    for (const Date *d : pr->innerDateConstraints) {
        // Several constraints can resolve to one node, so the set lets only the first of them add
        // an entry.
        if (d->type != 'p' || d->nodeIndex < 0 || !seen.insert(d->nodeIndex).second) continue;
        distances.push_back(rootDistance(nodes, d->nodeIndex));
        dates.push_back(nodes[d->nodeIndex]->date);
    }
}

void calculateRoot2DatedNode(const Pr *pr, Node **nodes, std::vector<double> &distances,
                             std::vector<double> &low, std::vector<double> &high) {
    for (int i = pr->innerNodeCount; i <= pr->branchCount; i++)
        if (dated(nodes[i])) distances.push_back(rootDistance(nodes, i));
    std::set<int> seen;
    for (const Date *d : pr->innerDateConstraints) {
        if ((d->type != 'p' && d->type != 'b') || d->nodeIndex < 0 ||
            !seen.insert(d->nodeIndex).second)
            continue;
        const Node *node = nodes[d->nodeIndex];
        distances.push_back(rootDistance(nodes, d->nodeIndex));
        // An exact date is treated as an interval of zero width, so both lists grow by one entry
        // for each distance.
        const bool interval = node->constraintType == 'b';
        low.push_back(interval ? node->lowerBound : node->date);
        high.push_back(interval ? node->upperBound : node->date);
    }
}

// The dates are taken by value because the constraint list may extend them, and the caller reuses
// its own lists for the next root.
bool median_rate(const Pr *pr, Node **nodes, std::vector<double> dates, const SampleTable &samples,
                 bool constraintList, double &rate) {
    // A given rate is returned as it is, without looking at any dates. This is why
    // outliers_rooted's callers must restore the flag before the next estimate.
    if (pr->rateGivenFlags[0]) {
        rate = pr->rate;
        return true;
    }
    std::vector<double> R;
    if (constraintList) calculateRoot2DatedNode(pr, nodes, R, dates);
    else calculateRoot2DatedNode(pr, nodes, R);
    std::vector<double> kept;
    nodeMedians(R, dates, samples, kept);
    if (kept.empty()) return false;
    rate = median(kept);
    return true;
}

// Fits one rate to the lower ends of the dates and another to the upper ends, using the same
// distances and partners for both.
bool median_rate(const Pr *pr, Node **nodes, std::vector<double> low, std::vector<double> high,
                 const SampleTable &samples, bool constraintList, double &lowRate,
                 double &highRate) {
    if (pr->rateGivenFlags[0]) {
        lowRate = highRate = pr->rate;
        return true;
    }
    std::vector<double> R;
    if (constraintList) calculateRoot2DatedNode(pr, nodes, R, low, high);
    else calculateRoot2DatedNode(pr, nodes, R);
    std::vector<double> lowKept, highKept;
    nodeMedians(R, low, samples, lowKept);
    nodeMedians(R, high, samples, highKept);
    if (lowKept.empty() && highKept.empty()) return false;
    // A side without a positive median borrows the other side's rate.
    lowRate = median(lowKept.empty() ? highKept : lowKept);
    highRate = median(highKept.empty() ? lowKept : highKept);
    return true;
}

// Each residual is the branch length minus what the rate predicts for its time span, divided by
// the branch's standard deviation. A length of 0.5 at rate 0.01 over 30 time units leaves 0.2, and
// with a variance of 0.04 the residual is 1. The nodes must already carry dates, and entry i - 1
// belongs to node i.
std::vector<double> residus_lsd(const Pr *pr, Node **nodes, double &mean, double &variance) {
    const int N = pr->branchCount;
    std::vector<double> r;
    for (int i = 1; i <= N; i++) {
        const Node *node = nodes[i];
        r.push_back((node->branchLength - pr->rate * (node->date - nodes[node->parent]->date)) /
                    std::sqrt(node->branchVariance));
    }
    mean = 0;
    variance = 0;
    if (N < 1) return r;
    for (double x : r) mean += x;
    mean /= N;
    if (N < 2) return r;
    for (double x : r) variance += (x - mean) * (x - mean);
    // Dividing by N - 1 gives the sample variance, so a single branch returns earlier with
    // variance 0.
    variance /= N - 1;
    return r;
}

std::vector<int> outliers_rooted(Pr *pr, Node **nodes, const SampleTable &samples,
                                 std::vector<double> low, std::vector<double> high,
                                 bool constraintList, bool interval, double &rate, bool &ok) {
    double m1 = 0, m2 = 0;
    if (!interval) {
        ok = median_rate(pr, nodes, low, samples, constraintList, m1);
        rate = m1;
    } else {
        ok = median_rate(pr, nodes, low, high, samples, constraintList, m1, m2);
        // The reported rate is the midpoint, such as 0.02 for 0.01 and 0.03, but the scans below
        // run at the two end rates and not at this one.
        rate = (m1 + m2) * 0.5;
    }
    std::vector<int> listed;
    if (!ok) return listed;
    // The flag and the rate stay changed on return. The caller has to put the flag back, or the
    // next median_rate call would return this rate instead of estimating one.
    pr->rateGivenFlags[0] = true;
    pr->rate = m1;
    // A tree that cannot be dated at the median rate names no outlier.
    ok = scanTips(pr, nodes, listed);
    if (ok && interval) {
        std::vector<int> second;
        pr->rate = m2;
        ok = scanTips(pr, nodes, second);
        // With intervals, a tip must stand out at both rates to stay listed.
        listed = both(listed, second);
    }
    if (!ok) listed.clear();
    return listed;
}

// Tries the root on each branch of a working copy and lets every successful position vote for
// outliers. The tree in nodes is read but not rerooted, and pr->outlierNodes is filled only if at
// least one position gave a rate.
bool outliers_unrooted(Pr *&pr, Node **&nodes, double &medianRate) {
    const int nI = pr->innerNodeCount, N = pr->branchCount;
    Node **work = cloneLeaves(pr, nodes, 0);
    const int s1 = nodes[0]->children[0], s2 = nodes[0]->children[1];
    std::vector<double> low, high;
    bool interval = false;
    int count = 0;
    for (int i = nI; i <= N; i++) {
        const Node *node = nodes[i];
        if (!dated(node)) continue;
        count++;
        interval = interval || node->constraintType == 'b';
        low.push_back(node->constraintType == 'b' ? node->lowerBound : node->date);
        high.push_back(node->constraintType == 'b' ? node->upperBound : node->date);
    }
    // Every return after this point goes through release or follows a call to it, so the working
    // copy is freed exactly once.
    auto release = [&](bool result) {
        freeNodes(work, N + 1);
        return result;
    };
    int r0 = 0;
    double L = 0;
    // Finds the first branch that can take the root. The working copy is left rooted there, which
    // is why the main loop does not reroot it again for r0.
    for (int r = 1; r <= N && r0 == 0; r++)
        if (reroot_rootedtree(L, r, s1, s2, pr, nodes, work)) r0 = r;
    if (r0 == 0) return release(false);
    for (const Date *d : pr->innerDateConstraints) count += d->type == 'p' || d->type == 'b';
    const int s = partnerCount(pr, count);
    if (s == 0) return release(false);
    // One table serves all root positions, so differences between their results do not come from
    // different random partners.
    const SampleTable samples = drawSamples(count, s);
    const bool given = pr->rateGivenFlags[0];
    std::vector<int> counts(N + 1, 0);
    std::vector<double> rates;
    for (int r = r0; r <= N; r++) {
        if (r > r0 && !reroot_rootedtree(L, r, s1, s2, pr, nodes, work)) continue;
        // The root at r's end of the branch.
        work[r]->branchLength = 0;
        work[nodes[r]->parent]->branchLength = L;
        double rate = 0;
        bool ok = false;
        const std::vector<int> listed =
            outliers_rooted(pr, work, samples, low, high, true, interval, rate, ok);
        // Restored even when the position failed, so that the next root gets its own rate
        // estimate.
        pr->rateGivenFlags[0] = given;
        if (!ok) continue;
        rates.push_back(rate);
        for (int t : listed) counts[t]++;
    }
    if (rates.empty()) return release(false);
    medianRate = median(rates);
    release(true);
    pr->outlierNodes.clear();
    double mu = 0, sigma = 0;
    // The mean and deviation run over nodes 1 to N. Inner nodes are never listed by scanTips, so
    // they enter with a count of 0.
    for (int i = 1; i <= N; i++) mu += counts[i];
    mu /= N;
    for (int i = 1; i <= N; i++) sigma += (counts[i] - mu) * (counts[i] - mu);
    sigma = N > 1 ? std::sqrt(sigma / (N - 1)) : 0;
    // Counts that do not vary single out no tip.
    if (!(sigma > 0)) return true;
    for (int i = 0; i <= N; i++) {
        // The score is cut to a whole number before the comparison. If one node of ten has 9 votes
        // and the rest none, mu is 0.9, sigma about 2.85 and the score 2.85, which becomes 2.
        const int z = static_cast<int>((counts[i] - mu) / sigma);
        if (z > pr->ZscoreOutlier) pr->outlierNodes.push_back(i);
    }
    return true;
}

bool calculateOutliers(Pr *&pr, Node **&nodes, double &medianRate, bool reporting) {
    pr->outlierNodes.clear();
    if (reporting) {
        if (!pr->partitionFile.empty() || pr->splitExternalRates) {
            pr->warnings.push_back("- Multiple rates can not be included when estimating outliers.\n");
            std::cout << " Multiple rates can not be included when estimating outliers" << std::endl;
        }
        std::cout << "Calculating the outlier nodes with Zscore threshold " << pr->ZscoreOutlier
                  << " (setable via option -e)..." << std::endl;
    }
    // The labels are gathered before the removal, which replaces both pr and nodes and renumbers
    // the tips. With nothing to remove, the result is true, as for a root that was kept.
    auto removeListed = [&](const char *tail) {
        if (pr->outlierNodes.empty()) {
            pr->results.push_back("- There is not any outlier date.\n");
            return true;
        }
        std::ostringstream text;
        text << "- The input dates associated with the following " << pr->outlierNodes.size()
             << tail;
        for (int i : pr->outlierNodes) text << " " << nodes[i]->label;
        text << "\n";
        pr->results.push_back(text.str());
        return remove_outlier_nodes(pr, nodes);
    };
    // This refers to a string inside pr, which remove_outlier_nodes deletes, so it must not be
    // read after removeListed has run.
    const std::string &method = pr->rootingMethod;
    if (!method.empty() && method != "k") {
        if (!outliers_unrooted(pr, nodes, medianRate)) {
            notEnough(pr, SEARCH_FAILED);
            return false;
        }
        removeListed(" nodes are considered as\n outliers, so the nodes were excluded from the "
                     "analysis:\n");
        return true;
    }
    std::vector<double> low, high;
    std::vector<std::string> ignored;
    bool interval = false;
    auto walk = [&](int i) {
        const Node *node = nodes[i];
        const char t = node->constraintType;
        if (t == 'p' || t == 'b') {
            interval = interval || t == 'b';
            low.push_back(t == 'b' ? node->lowerBound : node->date);
            high.push_back(t == 'b' ? node->upperBound : node->date);
        } else if (t == 'l' || t == 'u') {
            ignored.push_back(node->label);
        }
    };
    // Tips before inner nodes, to match the order of calculateRoot2DatedNode.
    for (int i = pr->innerNodeCount; i <= pr->branchCount; i++) walk(i);
    for (int i = 0; i < pr->innerNodeCount; i++) walk(i);
    if (reporting && !ignored.empty()) {
        std::string labels;
        for (const std::string &label : ignored) labels += label + " ";
        std::cout << "Ignore the nodes that only have upper/lower values in estimating outliers: "
                  << labels << "\n";
        pr->warnings.push_back(" - The following nodes only have upper/lower values, so were "
                               "ignored in estimating outliers: " +
                               labels + "\n");
    }
    const int n = static_cast<int>(low.size());
    const int s = partnerCount(pr, n);
    if (s == 0) {
        notEnough(pr, TOO_FEW);
        return false;
    }
    const SampleTable samples = drawSamples(n, s);
    const bool given = pr->rateGivenFlags[0];
    if (method.empty()) {
        bool ok = false;
        pr->outlierNodes = outliers_rooted(pr, nodes, samples, low, high, false, interval,
                                           medianRate, ok);
        pr->rateGivenFlags[0] = given;
        if (!ok) return false;
    } else {
        // The root may lie anywhere between a and b, so both extremes are tested: first at a's
        // end, then at b's. The total L is unchanged, so lengths 0.1 and 0.3 become 0 and 0.4,
        // then 0.4 and 0.
        const int a = nodes[0]->children[0], b = nodes[0]->children[1];
        const double L = nodes[a]->branchLength + nodes[b]->branchLength;
        double rateA = 0, rateB = 0;
        bool okA = false, okB = false;
        nodes[a]->branchLength = 0;
        nodes[b]->branchLength = L;
        const std::vector<int> A =
            outliers_rooted(pr, nodes, samples, low, high, false, interval, rateA, okA);
        pr->rateGivenFlags[0] = given;
        nodes[a]->branchLength = L;
        nodes[b]->branchLength = 0;
        const std::vector<int> B =
            outliers_rooted(pr, nodes, samples, low, high, false, interval, rateB, okB);
        pr->rateGivenFlags[0] = given;
        // When both ends can be dated, a tip must be listed at both. When only one can, its list
        // and rate are used alone.
        if (okA && okB) {
            pr->outlierNodes = both(A, B);
            medianRate = (rateA + rateB) * 0.5;
        } else if (okA || okB) {
            pr->outlierNodes = okA ? A : B;
            medianRate = okA ? rateA : rateB;
        } else {
            notEnough(pr, TOO_FEW);
            return false;
        }
    }
    const bool rootKept = removeListed(
        " nodes are considered as\n outliers, so those nodes were removed from the analysis:\n");
    if (!rootKept)
        pr->warnings.push_back(
            "- Removing outliers make the initial root lost. If you don't want that, you can\n "
            "try to reroot the tree or increase the Zscore threshold in option -e to exclude\n "
            "some outliers.\n\n");
    return true;
}

} // namespace lsd
