/*
 * Turns the branches of a tree into splits to compare them with other trees, and summarises branch
 * lengths. comparedTo first numbers the taxa by sorted name, then lets convertSplitIntMap fill a
 * map from split to node id, and looks each split up in a second map built per tree. Both sides
 * hold taxon 0 in every split, which makes equal branches equal keys. printBrInfo works on its
 * own, from a fold over the tree.
 */
#include "tree/plain/matree.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "tree/plain/mtreeset.h"
#include "utils/tools.h"
#include "tree/plain/splitgraph.h"

MaTree::~MaTree() {}

void MaTree::convertSplitIntMap(SplitIntMap &hash, Split *resp, int taxonID, Node *node, Node *dad) {
    if (!node)
        node = root;
    ASSERT(resp->getNTaxa() == leafNum);
    ASSERT(taxonID >= 0 && taxonID < leafNum);
    bool has_child = false;
    FOR_NEIGHBOR_IT(node, dad, it) {
        Split *sp = new Split(leafNum, (*it)->length);
        // The recursive call fills sp with the taxa below the branch; sp starts empty and carries
        // the branch length as its weight.
        convertSplitIntMap(hash, sp, taxonID, (*it)->node, node);
        *resp += *sp;
        // Inversion must come after resp has taken the taxa and before the insert. With five taxa
        // and taxonID 0, a child side {3,4} first adds 3 and 4 to resp, then becomes {0,1,2}.
        // Inverting earlier would hand the parent the wrong side; inverting later would change a
        // key already hashed.
        if (!sp->containTaxon(taxonID))
            sp->invert();
        hash.insertSplit(sp, node == root ? node->id : (*it)->node->id);
        has_child = true;
    }
    if (!has_child)
        resp->addTaxon(node->id);
}

void MaTree::comparedTo(MTreeSet &trees, std::vector<DoubleVector> &brfreq, IntVector &rfdist, DoubleVector &brlen) {
    NodeVector taxa;
    getTaxa(taxa);
    std::sort(taxa.begin(), taxa.end(), nodenamecmp);
    // Ids by name order give a taxon the same bit here as in the splits made from taxname below.
    for (size_t i = 0; i < taxa.size(); i++)
        taxa[i]->id = static_cast<int>(i);
    SplitIntMap hash;
    Split resp(leafNum);
    convertSplitIntMap(hash, &resp, 0);
    std::vector<Split *> keys;
    for (auto &entry : hash)
        keys.push_back(entry.first);
    if (!trees.empty()) {
        rfdist.resize(trees.size());
        brlen.resize(trees.size());
        std::vector<std::string> taxname;
        getTaxaName(taxname);
        if (trees[0]->leafNum != leafNum)
            outError("Tree has different number of taxa!");
        std::vector<std::string> other_names;
        trees[0]->getTaxaName(other_names);
        if (other_names != taxname)
            outError("Tree has different taxa names!");
        for (size_t j = 0; j < trees.size(); j++) {
            // Indexed by the node id that hash stores with each split, hence one slot per node.
            DoubleVector entries(nodeNum, -2.0);
            SplitGraph sg;
            trees[j]->convertSplits(taxname, sg);
            SplitIntMap hsg;
            for (Split *sp : sg) {
                if (!sp->containTaxon(0))
                    sp->invert();
                // Two splits can become equal once inverted, such as {0,1} and {2,3,4} of five
                // taxa. insertSplit asserts that its key is new, so the first one stands for both.
                if (!hsg.findSplit(sp))
                    hsg.insertSplit(sp, 1);
            }
            int count = 0;
            double sum = 0.0;
            // A shared split adds the squared difference, so lengths 0.3 and 0.1 add 0.04. A split
            // found on one side only adds its whole square, as if the other length were 0, and
            // raises the count by one.
            for (auto &entry : hash) {
                Split *found = hsg.findSplit(entry.first);
                double mine = entry.first->getWeight();
                if (found) {
                    entries[entry.second] = found->getWeight();
                    sum += (found->getWeight() - mine) * (found->getWeight() - mine);
                } else {
                    entries[entry.second] = -1;
                    sum += mine * mine;
                    count++;
                }
            }
            for (Split *sp : sg)
                if (!hash.findSplit(sp)) {
                    sum += sp->getWeight() * sp->getWeight();
                    count++;
                }
            rfdist[j] = count;
            brlen[j] = sum;
            // Appended, while rfdist and brlen are resized: brfreq[j] belongs to tree j only if
            // the caller passed it in empty.
            brfreq.push_back(entries);
        }
    }
    // The map does not own its keys, so the splits allocated in convertSplitIntMap end here. No
    // lookup in hash may follow, since hashing and comparing read the keys.
    for (Split *key : keys)
        delete key;
}

// Above this many taxa in all, the console list of the tree's splits is left out: a tree of
// ladder shape lists about n^2/4 of them.
static const long long SPLIT_REPORT_LIMIT = 10000000;

void MaTree::printBrInfo(std::ostream &out) {
    // the branches as the split conversion gives them, by the taxa on the smaller side
    DoubleVector internal, external, all;
    long long listed = 0;
    foldSplits<int>([](Node *) { return 1; }, [](int &total, int part) { total += part; },
                    [&](Node *, Node *, Neighbor *via, int below) {
                        // A branch is external when one side holds a single taxon, whichever side
                        // that is: of 10 taxa, 9 below still gives 1.
                        int smaller = std::min(below, leafNum - below);
                        (smaller == 1 ? external : internal).push_back(via->length);
                        all.push_back(via->length);
                        listed += smaller;
                    });
    if (listed <= SPLIT_REPORT_LIMIT) {
        SplitGraph sg;
        convertSplits(sg);
        for (Split *sp : sg)
            sp->report(std::cout);
    } else {
        std::cout << "NOTE: The " << all.size() << " splits of the tree are not listed here (" << listed
                  << " taxa in all)" << std::endl;
    }
    // The smallest and largest figures are read from the ends of the lists, so they rely on this
    // sort.
    for (DoubleVector *list : {&internal, &external, &all})
        std::sort(list->begin(), list->end());
    // A branch without a length (-1) has no value to take part in a statistic: every figure of
    // a list holding one is written as NA, never as a sum or mean of the -1 marks.
    auto missing = [](const DoubleVector &v) { return std::count(v.begin(), v.end(), -1.0) > 0; };
    auto figure = [&](const DoubleVector &v, double value) {
        std::ostringstream text;
        // Takes over the precision and number format of out, so the text reads as if written to it
        // directly.
        text.copyfmt(out);
        if (missing(v))
            text << "NA";
        else
            text << value;
        return text.str();
    };
    // a list without branches (a star tree has no internal one) reports zeros
    auto smallest = [&](const DoubleVector &v) { return figure(v, v.empty() ? 0.0 : v.front()); };
    auto largest = [&](const DoubleVector &v) { return figure(v, v.empty() ? 0.0 : v.back()); };
    auto sum = [](const DoubleVector &v) {
        double total = 0;
        for (double x : v)
            total += x;
        return total;
    };
    auto total = [&](const DoubleVector &v) { return figure(v, sum(v)); };
    auto mean = [&](const DoubleVector &v) { return figure(v, v.empty() ? 0.0 : sum(v) / v.size()); };
    out << "minInter maxInter aveInter minExter maxExter aveExter minBr maxBr treeLen noBr" << std::endl;
    out << smallest(internal) << " " << largest(internal) << " " << mean(internal) << " " << smallest(external) << " "
        << largest(external) << " " << mean(external) << " " << smallest(all) << " " << largest(all) << " "
        << total(all) << " " << all.size() << std::endl;
    // This note goes to the console, so the table in out keeps its two lines.
    const long unset = std::count(all.begin(), all.end(), -1.0);
    if (unset > 0)
        std::cout << "NOTE: " << unset << " of " << all.size()
                  << " branches have no length; their statistics are written as NA" << std::endl;
}
