/*
 * Grows a cluster list by appending joins and turns the finished list into one line of Newick
 * text. Joins refer to their children by index, and the last cluster is taken as the root, where
 * the writer starts. It walks down with its own stack, and one template serves both the plain and
 * the gzip stream.
 */
#include "starttree/clustertree.h"

#include <fstream>
#include <iostream>

#include "utils/gzstream.h"
#include "utils/outputfile.h"

namespace StartTree {

namespace {
// A cluster on the writer's stack: nextLink 0 before it is opened, k once its first k children
// are written and the length of child k is due.
struct Place {
    size_t clusterIndex;
    size_t nextLink;
};
} // namespace

// Both indices go through at() before the list changes, so a bad one throws and leaves the list as
// it was. Leaf counts add up: joining clusters of 2 and 3 leaves gives 5.
template <class T> Cluster<T> &ClusterTree<T>::addCluster(size_t a, T lengthA, size_t b, T lengthB) {
    Cluster<T> joined;
    joined.leafCount = this->at(a).leafCount + this->at(b).leafCount;
    joined.links.emplace_back(a, lengthA);
    joined.links.emplace_back(b, lengthB);
    this->push_back(std::move(joined));
    return this->back();
}

template <class T> bool ClusterTree<T>::writeTreeFile(bool zipped, const std::string &treeFilePath) const {
    refuse_writing_input(treeFilePath);
    if (zipped) {
        ogzstream out;
        return writeTreeToFile(treeFilePath, out);
    }
    std::ofstream out;
    return writeTreeToFile(treeFilePath, out);
}

template <class T>
template <class S>
bool ClusterTree<T>::writeTreeToFile(const std::string &treeFilePath, S &out) const {
    // The root index below is size() - 1, which would wrap around on an empty list.
    if (this->empty()) {
        std::cerr << "Writing newick file failed: " << "the tree has no taxa" << std::endl;
        return false;
    }
    try {
        // Set before open, so that a failed open already throws and is reported below.
        out.exceptions(std::ios::failbit | std::ios::badbit);
        out.open(treeFilePath.c_str(), std::ios_base::out);
        out.precision(8);
        // An explicit stack instead of recursion: caterpillar trees of many thousands of taxa.
        std::vector<Place> stack;
        stack.push_back(Place{this->size() - 1, 0});
        // A proper tree needs 2 x clusters - 1 steps; the guard stops a list that is no tree.
        const size_t maxSteps = 3 * this->size() - 1;
        for (size_t step = 0; !stack.empty() && step < maxSteps; ++step) {
            Place place = stack.back();
            stack.pop_back();
            const Cluster<T> &cluster = (*this)[place.clusterIndex];
            if (cluster.links.empty()) {
                out << cluster.name;
            } else if (place.nextLink == 0) {
                out << "(";
                // The cluster goes back beneath its child, so the child's whole subtree is written
                // before its length. Leaves A and B joined with lengths 0.1 and 0.2 take five
                // steps and give (A:0.1,B:0.2).
                stack.push_back(Place{place.clusterIndex, 1});
                stack.push_back(Place{cluster.links[0].clusterIndex, 0});
            } else {
                out << ":" << double(cluster.links[place.nextLink - 1].length);
                if (place.nextLink < cluster.links.size()) {
                    out << ",";
                    stack.push_back(Place{place.clusterIndex, place.nextLink + 1});
                    stack.push_back(Place{cluster.links[place.nextLink].clusterIndex, 0});
                } else {
                    out << ")";
                }
            }
        }
        out << ";" << std::endl;
        // Closing here lets an error in the final flush throw inside the try; the destructor would
        // not report it.
        out.close();
        return true;
    } catch (const std::ios_base::failure &) {
        std::cerr << "IO error" << " opening/writing file: " << treeFilePath << std::endl;
    } catch (const char *message) {
        std::cerr << "Writing newick file failed: " << message << std::endl;
    } catch (const std::string &message) {
        std::cerr << "Writing newick file failed: " << message << std::endl;
    }
    return false;
}

template class ClusterTree<float>;
template class ClusterTree<double>;
// Instantiating the class does not instantiate its member templates, so each stream type is named
// here.
template bool ClusterTree<float>::writeTreeToFile(const std::string &, ogzstream &) const;
template bool ClusterTree<float>::writeTreeToFile(const std::string &, std::ofstream &) const;
template bool ClusterTree<double>::writeTreeToFile(const std::string &, ogzstream &) const;
template bool ClusterTree<double>::writeTreeToFile(const std::string &, std::ofstream &) const;

} // namespace StartTree

template class std::vector<StartTree::Cluster<float>>;
template class std::vector<StartTree::Cluster<double>>;
