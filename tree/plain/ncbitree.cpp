#include "tree/plain/ncbitree.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <limits>
#include <new>

#include "utils/gzstream.h"
#include "utils/tools.h"

namespace {

// Ids at or above this bound are refused: taxonomy ids stay far below it, so such an id is a
// damaged line.
const int MAX_NCBI_ID = 100000000;

// Reads the next character that is not white space; 0 at the end of the input.
char next_non_blank(std::istream &in) {
    char ch = 0;
    if (!(in >> ch))
        return 0;
    return ch;
}

void skip_rest_of_line(std::istream &in) { in.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); }

// Skips the one character after a bar (a tab), unless the line ends right there.
void skip_after_bar(std::istream &in) {
    if (in.peek() != '\n')
        in.get();
}

// Reads a field up to the next tab, which is consumed. A line end also ends the field and stays
// in the stream, so that a line without the trailing fields does not swallow the next line.
std::string read_field(std::istream &in) {
    std::string field;
    for (int ch = in.peek(); ch != std::char_traits<char>::eof() && ch != '\n'; ch = in.peek()) {
        in.get();
        if (ch == '\t')
            break;
        field += static_cast<char>(ch);
    }
    return field;
}

// Opens a dump (plain or gzip) and hands it to the reader; read messages and input failures
// of the file end the run.
template <class Reader> void read_dump_file(const char *infile, Reader reader) {
    try {
        igzstream in;
        in.open(infile);
        if (!in.is_open() || in.fail())
            throw std::ios::failure("open");
        reader(in);
        // a cut-off or damaged compressed dump shows when it is closed
        in.close();
        if (in.bad())
            throw std::ios::failure("read");
    } catch (const char *message) {
        outError(message);
    } catch (std::ios::failure &) {
        outError(file_read_error(infile));
    }
}

// Removes the entry of a node that is about to be deleted.
void forget_node(std::unordered_map<int, Node *> &nodes, Node *node) {
    auto entry = nodes.find(node->id);
    if (entry != nodes.end() && entry->second == node)
        nodes.erase(entry);
}

} // namespace

NCBITree::NCBITree() : MTree() {}

NCBITree::~NCBITree() {
    // Nodes outside the subtree (the rest of the taxonomy, and parts not joined to it at all)
    // are held by the list alone, so the list frees every node still alive.
    for (auto &entry : nodes)
        if (entry.second)
            deleteNodeAndSplits(entry.second);
    nodes.clear();
    nodeRanks.clear();
    root = nullptr;
}

Node *NCBITree::readNCBITree(const char *infile, int root_id, const char *taxon_rank, const char *ignore_rank) {
    std::cout << "Reading NCBI nodes file " << infile << std::endl;
    Node *dad = nullptr;
    read_dump_file(infile, [&](std::istream &in) { dad = readNCBITree(in, root_id, taxon_rank, ignore_rank); });
    return dad;
}

Node *NCBITree::readNCBITree(std::istream &in, int root_id, const char *taxon_rank, const char *ignore_rank) {
    nodes.clear();
    nodeRanks.clear();
    int num_lines = 0;

    int node_id;
    while (in >> node_id) {
        num_lines++;
        if (node_id < 1)
            throw "Wrong node ID";
        if (node_id >= MAX_NCBI_ID)
            throw "Too large node ID";
        if (next_non_blank(in) != '|')
            throw "No | between node ID and parent ID";
        int parent_id = 0;
        in >> parent_id;
        if (parent_id < 1)
            throw "Wrong parent ID";
        if (parent_id >= MAX_NCBI_ID)
            throw "Too large parent ID";
        if (next_non_blank(in) != '|')
            throw "No | between parent ID and node rank";
        skip_after_bar(in);
        std::string rank = read_field(in);
        skip_rest_of_line(in);

        Node *&slot = nodes[node_id];
        if (slot)
            throw "Duplicated node ID";
        Node *node = newNode(node_id, node_id);
        node->height = parent_id;
        slot = node;
        nodeRanks[node_id] = rank;
    }
    // the stream may stop on an unreadable id; the state is cleared for the caller's checks
    if (!in.bad())
        in.clear();

    // Joined in increasing id order, which fixes the order of every node's neighbours.
    std::vector<int> ids;
    ids.reserve(nodes.size());
    for (const auto &entry : nodes)
        ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());

    int num_zero = 0;
    for (int id : ids) {
        Node *node = nodes[id];
        int parent_id = static_cast<int>(node->height);
        auto parent_entry = nodes.find(parent_id);
        if (parent_entry == nodes.end())
            throw "Parent ID not found";
        if (parent_id == id) {
            std::cout << "Ignore " << id << " | " << parent_id << std::endl;
            continue;
        }
        double length = 1.0;
        if (ignore_rank && nodeRanks[id] == ignore_rank) {
            length = 0.0;
            num_zero++;
        }
        Node *parent = parent_entry->second;
        node->addNeighbor(parent, length);
        parent->addNeighbor(node, length);
    }
    if (ignore_rank)
        std::cout << num_zero << " branches are set to zero because of " << ignore_rank << std::endl;

    rooted = true;
    auto root_entry = nodes.find(root_id);
    if (root_entry == nodes.end())
        throw "Root node not available";
    root = root_entry->second;
    Node *dad = nodes[static_cast<int>(root->height)];

    if (taxon_rank) {
        int num_pruned = pruneTaxa(nodeRanks, taxon_rank, root, dad);
        std::cout << num_pruned << " nodes below " << taxon_rank << " are pruned" << std::endl;
    }

    leafNum = nodeNum = branchNum = 0;
    countNodeNum(root, dad);
    std::cout << num_lines << " NCBI nodes, " << nodeNum << " tree nodes, " << leafNum << " leaves, " << branchNum
              << " branches" << std::endl;
    return dad;
}

void NCBITree::readNCBINames(const char *infile, const char *name_class) {
    std::cout << "Reading NCBI names file " << infile << std::endl;
    read_dump_file(infile, [&](std::istream &in) { readNCBINames(in, name_class); });
}

void NCBITree::readNCBINames(std::istream &in, const char *name_class) {
    ASSERT(!nodes.empty());
    int node_id;
    while (in >> node_id) {
        if (node_id < 1)
            throw "Wrong node ID";
        if (node_id >= MAX_NCBI_ID)
            throw "Too large node ID";
        auto entry = nodes.find(node_id);
        if (entry != nodes.end()) {
            Node *node = entry->second;
            if (next_non_blank(in) != '|')
                throw "No | between node ID and name";
            skip_after_bar(in);
            std::string name = read_field(in);
            if (name.empty())
                throw "Empty node name";
            if (next_non_blank(in) != '|')
                throw "No | between name and unique name";
            skip_after_bar(in);
            std::string unique_name = read_field(in);
            next_non_blank(in);
            skip_after_bar(in);
            std::string class_name = read_field(in);
            if (class_name == name_class) {
                if (!unique_name.empty())
                    name = unique_name;
                for (char &ch : name) {
                    unsigned char c = static_cast<unsigned char>(ch);
                    if (!std::isalnum(c) && ch != '-' && ch != '.' && ch != '_')
                        ch = '_';
                }
                node->name = name;
            }
        }
        skip_rest_of_line(in);
    }
    if (!in.bad())
        in.clear();
}

int NCBITree::pruneTaxa(std::unordered_map<int, std::string> &ranks, const char *rank, Node *node, Node *dad) {
    int num_deleted = 0;
    if (ranks[node->id] != rank) {
        FOR_NEIGHBOR_IT(node, dad, it)
        num_deleted += pruneTaxa(ranks, rank, (*it)->node, node);
        return num_deleted;
    }
    Neighbor *dad_nei = nullptr;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad) {
            dad_nei = nei;
            continue;
        }
        num_deleted += freeNode(nei->node, node);
        delete nei;
    }
    node->neighbors.clear();
    if (dad_nei)
        node->neighbors.push_back(dad_nei);
    return num_deleted;
}

int NCBITree::freeNode(Node *node, Node *dad) {
    if (!node)
        node = root;
    if (!node)
        return 0;
    int num_deleted = 1;
    for (auto it = node->neighbors.rbegin(); it != node->neighbors.rend(); ++it)
        if ((*it)->node != dad)
            num_deleted += freeNode((*it)->node, node);
    forget_node(nodes, node);
    if (node == root)
        root = nullptr;
    deleteNodeAndSplits(node);
    return num_deleted;
}

void NCBITree::countNodeNum(Node *node, Node *dad) {
    nodeNum++;
    if (node->isLeaf())
        leafNum++;
    FOR_NEIGHBOR_IT(node, dad, it) {
        branchNum++;
        countNodeNum((*it)->node, node);
    }
}

void NCBITree::pruneBridgeNodes(Node *node, Node *dad) {
    if (!node)
        node = root;
    FOR_NEIGHBOR_IT(node, dad, it)
    pruneBridgeNodes((*it)->node, node);
    if (node->degree() != 2 || node == root)
        return;
    Node *left = node->neighbors[0]->node;
    Node *right = node->neighbors[1]->node;
    double length = node->neighbors[0]->length + node->neighbors[1]->length;
    left->updateNeighbor(node, right, length);
    right->updateNeighbor(node, left, length);
    forget_node(nodes, node);
    deleteNodeAndSplits(node);
}
