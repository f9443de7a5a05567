// Taxonomy trees from NCBI nodes and names dumps.
#include "tree/plain/ncbitree.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../utils/scratch_folder.h"
#include "../utils/truncated_gzip.h"

namespace {

// One line of a nodes dump: id, parent and rank, then two fields that are not read.
std::string node_line(int id, int parent, const std::string &rank) {
    // Fields are parted by tab, bar, tab, and the line closes with tab, bar, newline. The tests
    // that need a malformed or shortened line write it out by hand instead.
    return std::to_string(id) + "\t|\t" + std::to_string(parent) + "\t|\t" + rank + "\t|\tXX\t|\t0\t|\n";
}

// An empty unique name still leaves its tabs and bars in place, so the class stays the fourth
// field.
std::string name_line(int id, const std::string &name, const std::string &unique, const std::string &cls) {
    return std::to_string(id) + "\t|\t" + name + "\t|\t" + unique + "\t|\t" + cls + "\t|\n";
}

// root (1) - superkingdom 2 - genus 10 - species 11 (strains 13, 14), species 12;
//                           - species 20;     root - genus 30
std::string small_dump() {
    // The topmost taxon names itself as parent, which is how the dump marks it. The ids have gaps
    // on purpose: 3 to 9 have no line, so tests can ask for an id such as 5 that lies inside the
    // range but is absent.
    return node_line(1, 1, "no rank") + node_line(2, 1, "superkingdom") + node_line(10, 2, "genus") +
           node_line(11, 10, "species") + node_line(12, 10, "species") + node_line(13, 11, "strain") +
           node_line(14, 11, "strain") + node_line(20, 2, "species") + node_line(30, 1, "genus");
}

// What one read gives back: the parent of the chosen root and the text printed meanwhile. The node
// belongs to the tree that was passed in, so the pointer is good only while that tree lives.
struct ReadResult {
    Node *dad;
    std::string out;
};

// Runs the stream form of the reader with standard output captured, so that tests can look for its
// summary lines. With both ranks left null nothing is pruned and no branch is set to zero.
ReadResult read_dump(NCBITree &tree, const std::string &text, int root_id, const char *rank = nullptr,
                     const char *ignore = nullptr) {
    std::istringstream in(text);
    testing::internal::CaptureStdout();
    Node *dad = nullptr;
    try {
        dad = tree.readNCBITree(in, root_id, rank, ignore);
    } catch (...) {
        // GoogleTest allows one capture of standard output at a time. Ending it before the
        // exception moves on lets the next read_dump start its own.
        testing::internal::GetCapturedStdout();
        throw;
    }
    return {dad, testing::internal::GetCapturedStdout()};
}

// Returns the message the reader throws, or an empty string if it throws nothing. Only a thrown C
// string is caught; an exception of another type goes on to the test and fails it. The tree is
// local, so whatever a failed read left in it is dropped.
std::string read_error(const std::string &text, int root_id) {
    NCBITree tree;
    try {
        read_dump(tree, text, root_id);
    } catch (const char *message) {
        return message;
    }
    return "";
}

// Neighbour ids of a node, in list order.
std::vector<int> neighbour_ids(Node *node) {
    std::vector<int> ids;
    for (Neighbor *nei : node->neighbors)
        ids.push_back(nei->node->id);
    return ids;
}

TEST(NCBITreeTest, WholeTaxonomyFromItsTopmostTaxon) {
    NCBITree tree;
    ReadResult res = read_dump(tree, small_dump(), 1);
    // With the topmost taxon as root there is no node above it, so the returned parent is the root
    // itself.
    EXPECT_EQ(res.dad, tree.root);  // the topmost taxon is its own parent
    EXPECT_EQ(tree.root->id, 1);
    EXPECT_TRUE(tree.rooted);
    // The line in which 1 is its own parent adds no branch, or the root would become its own
    // neighbour; the reader reports it instead.
    EXPECT_NE(res.out.find("Ignore 1 | 1\n"), std::string::npos);
    // The leaves are 12, 13, 14, 20 and 30. The root has two neighbours, 2 and 30, and so is not
    // one of them.
    EXPECT_NE(res.out.find("9 NCBI nodes, 9 tree nodes, 5 leaves, 8 branches\n"), std::string::npos);
    // one entry per taxon read, none for the ids between
    ASSERT_EQ(tree.nodes.size(), 9u);
    ASSERT_EQ(tree.nodeRanks.size(), 9u);
    // Absence is asked with count(), which adds no entry for the id it looks up.
    EXPECT_EQ(tree.nodes.count(0), 0u);
    EXPECT_EQ(tree.nodes.count(3), 0u);
    EXPECT_EQ(tree.nodeRanks[10], "genus");
    EXPECT_EQ(tree.nodeRanks.count(4), 0u);
    // joined in id order, each node's record to its parent first
    EXPECT_EQ(neighbour_ids(tree.nodes[1]), (std::vector<int>{2, 30}));
    EXPECT_EQ(neighbour_ids(tree.nodes[10]), (std::vector<int>{2, 11, 12}));
    EXPECT_EQ(tree.nodes[11]->name, "11");
    // After a read, height holds the id of the parent and not a distance: node 11 has height 10,
    // so this finds the record from 11 to 10. Id 1 is left out because it has no record to a
    // parent.
    for (int id : {2, 10, 11, 12, 13, 14, 20, 30})
        EXPECT_EQ(tree.nodes[id]->findNeighbor(tree.nodes[static_cast<int>(tree.nodes[id]->height)])->length, 1.0);
}

TEST(NCBITreeTest, SubtreeBelowAChosenTaxon) {
    NCBITree tree;
    // The taxa outside the subtree are read as well, which is why the parent, node 2, can be
    // returned.
    ReadResult res = read_dump(tree, small_dump(), 10);
    EXPECT_EQ(res.dad, tree.nodes[2]);
    EXPECT_EQ(tree.root, tree.nodes[10]);
    // 10, 11, 12, 13, 14; leaves 12, 13, 14 (10 still has its record to the dad)
    EXPECT_EQ(tree.nodeNum, 5);
    EXPECT_EQ(tree.leafNum, 3);
    // Five nodes need four branches; the one from 10 up to 2 is outside the count.
    EXPECT_EQ(tree.branchNum, 4);
}

TEST(NCBITreeTest, PruningAtARankMakesItsTaxaLeaves) {
    NCBITree tree;
    // Nodes 13 and 14 lie below species 11 and go. Species 12 and 20 have nothing below them, so
    // the message counts two nodes.
    ReadResult res = read_dump(tree, small_dump(), 2, "species");
    EXPECT_NE(res.out.find("2 nodes below species are pruned\n"), std::string::npos);
    // A pruned taxon reads as a null pointer, so code that walks the nodes by id after pruning has
    // to check for it.
    EXPECT_EQ(tree.nodes[13], nullptr);
    EXPECT_EQ(tree.nodes[14], nullptr);
    ASSERT_NE(tree.nodes[11], nullptr);
    // The records to 13 and 14 are gone from the list too; with only its parent left, 11 now
    // counts as a leaf.
    EXPECT_EQ(neighbour_ids(tree.nodes[11]), (std::vector<int>{10}));
    EXPECT_EQ(tree.nodes[11]->name, "11");
    // 2, 10, 11, 12, 20; leaves 11, 12, 20
    EXPECT_EQ(tree.nodeNum, 5);
    EXPECT_EQ(tree.leafNum, 3);
}

TEST(NCBITreeTest, PruningTheRootItselfLeavesOnlyItsDadRecord) {
    NCBITree tree;
    read_dump(tree, small_dump(), 10, "genus");
    // Taxon 10 has the pruning rank itself, so all four nodes below it go. Its record to 2 points
    // upwards and stays.
    EXPECT_EQ(neighbour_ids(tree.root), (std::vector<int>{2}));
    for (int id : {11, 12, 13, 14})
        EXPECT_EQ(tree.nodes[id], nullptr);
    EXPECT_EQ(tree.nodeNum, 1);
    // The single node left is counted as a leaf because one neighbour, its parent, remains in its
    // list.
    EXPECT_EQ(tree.leafNum, 1);
}

TEST(NCBITreeTest, IgnoredRankGivesZeroLengthBranchesToItsParents) {
    NCBITree tree;
    ReadResult res = read_dump(tree, small_dump(), 1, nullptr, "species");
    // The species are 11, 12 and 20, one branch each.
    EXPECT_NE(res.out.find("3 branches are set to zero because of species\n"), std::string::npos);
    for (int id : {2, 10, 11, 12, 13, 14, 20, 30}) {
        Node *node = tree.nodes[id];
        Node *parent = tree.nodes[static_cast<int>(node->height)];
        // The rank of the lower node decides. The branch from strain 13 up to species 11 keeps
        // length 1, while the one from 11 up to genus 10 becomes 0.
        double expected = tree.nodeRanks[id] == "species" ? 0.0 : 1.0;
        EXPECT_EQ(node->findNeighbor(parent)->length, expected) << id;
        // A branch is stored as two records, one at each end, and both must carry the same length.
        EXPECT_EQ(parent->findNeighbor(node)->length, expected) << id;
    }
}

TEST(NCBITreeTest, StorageFollowsTheTaxaReadNotTheLargestId) {
    NCBITree tree;
    // 99999999 is the largest id the reader takes, as 100000000 is refused in ReadErrors. Storage
    // indexed by id would need about a hundred million entries for these three taxa.
    std::string text = node_line(1, 1, "no rank") + node_line(99999999, 1, "species") +
                       node_line(3100000, 99999999, "strain");
    ReadResult res = read_dump(tree, text, 99999999);
    EXPECT_EQ(tree.nodes.size(), 3u);
    EXPECT_EQ(tree.nodeRanks.size(), 3u);
    EXPECT_EQ(res.dad, tree.nodes[1]);
    // joined in id order: the child 3100000 before the root's own record to its parent
    EXPECT_EQ(neighbour_ids(tree.root), (std::vector<int>{3100000, 1}));
    // Three taxa are read, but only 99999999 and its child 3100000 belong to the chosen subtree.
    // The root has two neighbours, so the child is the one leaf.
    EXPECT_NE(res.out.find("3 NCBI nodes, 2 tree nodes, 1 leaves, 1 branches\n"), std::string::npos) << res.out;
}

TEST(NCBITreeTest, LastLineWithOrWithoutNewline) {
    // The second text lacks only its final newline. The line of taxon 30 must still count, or the
    // total would be 8.
    for (const std::string &text : {small_dump(), small_dump().substr(0, small_dump().size() - 1)}) {
        NCBITree tree;
        ReadResult res = read_dump(tree, text, 1);
        EXPECT_NE(res.out.find("9 NCBI nodes, 9 tree nodes"), std::string::npos);
    }
}

TEST(NCBITreeTest, LinesWithoutTrailingFieldsKeepTheNextLine) {
    // the rank and the name class may end their line without a further tab; a line may even
    // end right after the bar before the rank
    NCBITree tree;
    // Taxon 2 ends right after the bar. A reader that skipped the line end to look for a rank
    // would swallow the line of taxon 3.
    std::string text = "1\t|\t1\t|\tno rank\n2\t|\t1\t|\n3\t|\t2\t|\tspecies\n";
    ReadResult res = read_dump(tree, text, 1);
    // the topmost taxon has a single neighbour and counts as a leaf too
    EXPECT_NE(res.out.find("3 NCBI nodes, 3 tree nodes, 2 leaves, 2 branches\n"), std::string::npos) << res.out;
    ASSERT_EQ(tree.nodes.size(), 3u);
    EXPECT_EQ(tree.nodeRanks[1], "no rank");
    EXPECT_EQ(tree.nodeRanks[2], "");
    EXPECT_EQ(tree.nodeRanks[3], "species");
    // Neither class is followed by a tab, so the class has to end at the newline for the second
    // name to be found.
    std::istringstream names("2\t|\tAlpha beta\t|\t\t|\tscientific name\n3\t|\tGamma\t|\t\t|\tscientific name\n");
    tree.readNCBINames(names, "scientific name");
    EXPECT_EQ(tree.nodes[2]->name, "Alpha_beta");
    EXPECT_EQ(tree.nodes[3]->name, "Gamma");
}

TEST(NCBITreeTest, ReadErrors) {
    struct Case {
        std::string text;
        int root;
        std::string message;
    };
    // Each text goes with the root asked for and the exact message expected. The roots 0, 5 and 31
    // lie below the ids, in a gap and above them, and an empty dump gives the same message. A
    // parent of 0 is refused even for a topmost taxon, which must name itself.
    std::vector<Case> cases = {
        {node_line(1, 1, "x") + node_line(0, 1, "x"), 1, "Wrong node ID"},
        {node_line(1, 1, "x") + "-4\t|\t1\t|\tx\t|\n", 1, "Wrong node ID"},
        {"5\t1\t|\tx\n", 5, "No | between node ID and parent ID"},
        {node_line(5, 0, "x"), 5, "Wrong parent ID"},
        {"5\t|\tx\t|\tx\n", 5, "Wrong parent ID"},
        {"5\t|\t5\tx\n", 5, "No | between parent ID and node rank"},
        {node_line(1, 1, "x") + node_line(100000000, 1, "x"), 1, "Too large node ID"},
        {node_line(1, 100000000, "x"), 1, "Too large parent ID"},
        {node_line(1, 1, "x") + node_line(2, 1, "x") + node_line(2, 1, "y"), 1, "Duplicated node ID"},
        {node_line(1, 1, "x") + node_line(2, 7, "x"), 1, "Parent ID not found"},
        {node_line(1, 1, "x") + node_line(2, 70, "x"), 1, "Parent ID not found"},
        {small_dump(), 0, "Root node not available"},
        {small_dump(), 5, "Root node not available"},
        {small_dump(), 31, "Root node not available"},
        {"", 1, "Root node not available"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(read_error(c.text, c.root), c.message) << c.text;
}

TEST(NCBITreeTest, NamesFromTheChosenClassOnly) {
    NCBITree tree;
    read_dump(tree, small_dump(), 1);
    std::string names = name_line(1, "root", "", "scientific name") +
                        name_line(2, "Bacteria", "Bacteria <bacteria>", "scientific name") +
                        name_line(2, "eubacteria", "", "genbank common name") +
                        name_line(5, "nobody", "", "scientific name") +  // no node: skipped
                        name_line(10, "Homo sapiens (human)", "", "scientific name") +
                        name_line(11, "other", "", "synonym") + name_line(12, "a+b/c-d.e_f", "", "scientific name");
    std::istringstream in(names);
    tree.readNCBINames(in, "scientific name");
    EXPECT_EQ(tree.nodes[1]->name, "root");
    // A unique name, where there is one, is used instead of the plain name. The space and the
    // opening bracket each become an underscore, hence two in a row, and the closing one gives the
    // last. The later common name of taxon 2 has another class and does not replace it.
    EXPECT_EQ(tree.nodes[2]->name, "Bacteria__bacteria_");
    EXPECT_EQ(tree.nodes[10]->name, "Homo_sapiens__human_");
    // Taxon 11 has only a synonym, so it keeps its id as its name.
    EXPECT_EQ(tree.nodes[11]->name, "11");
    // Plus and slash are replaced, while hyphen, dot and underscore are kept.
    EXPECT_EQ(tree.nodes[12]->name, "a_b_c-d.e_f");
}

TEST(NCBITreeTest, NameErrors) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {name_line(0, "a", "", "scientific name"), "Wrong node ID"},
        {name_line(100000000, "a", "", "scientific name"), "Too large node ID"},
        {"10\ta\t|\t\t|\tscientific name\t|\n", "No | between node ID and name"},
        {name_line(10, "", "", "scientific name"), "Empty node name"},
        {"10\t|\ta\tb\t|\tscientific name\t|\n", "No | between name and unique name"},
    };
    for (const auto &c : cases) {
        NCBITree tree;
        // Every case starts from a fresh, complete tree, so the error can come only from the one
        // name line.
        read_dump(tree, small_dump(), 1);
        std::istringstream in(c.first);
        // Stays empty if nothing is thrown, and the comparison below then fails.
        std::string message;
        try {
            tree.readNCBINames(in, "scientific name");
        } catch (const char *m) {
            message = m;
        }
        EXPECT_EQ(message, c.second) << c.first;
    }
}

TEST(NCBITreeTest, PruneBridgeNodesJoinsTheirBranches) {
    NCBITree tree;
    // 1 - 2 - 3 - {4, 5}: node 2 has only its parent and one child
    std::string text =
        node_line(1, 1, "a") + node_line(2, 1, "b") + node_line(3, 2, "c") + node_line(4, 3, "d") + node_line(5, 3, "d");
    read_dump(tree, text, 1, nullptr, "b");  // branch 2-1 has length 0, 3-2 length 1
    // The root is passed as its own parent, since nothing lies above it.
    tree.pruneBridgeNodes(tree.root, tree.root);
    EXPECT_EQ(tree.nodes[2], nullptr);
    EXPECT_EQ(neighbour_ids(tree.nodes[1]), (std::vector<int>{3}));
    // The record that led to 2 now leads to 1 and keeps its place at the front of the list.
    EXPECT_EQ(neighbour_ids(tree.nodes[3]), (std::vector<int>{1, 4, 5}));
    // The joined branch has length 0 + 1 = 1.
    EXPECT_EQ(tree.nodes[3]->findNeighbor(tree.nodes[1])->length, 1.0);
}

// The forms of the reader that take a file name need real files, which the scratch folder holds.
class NCBITreeFileTest : public ScratchFolderTest {};

TEST_F(NCBITreeFileTest, FileFormsReportTheirErrorsAsFatal) {
    std::string missing = path("missing.dmp");
    // The stream forms throw, but the file forms end the process with code 2. EXPECT_EXIT runs its
    // statement in a child process, so the test itself goes on.
    EXPECT_EXIT(
        {
            NCBITree tree;
            tree.readNCBITree(missing.c_str(), 1, nullptr, nullptr);
        },
        testing::ExitedWithCode(2), "File not found or incorrect input, pls check it again\\. " + missing);
    std::string bad = path("bad.dmp");
    write_raw(bad, node_line(1, 1, "x") + node_line(2, 9, "x"));
    EXPECT_EXIT(
        {
            NCBITree tree;
            tree.readNCBITree(bad.c_str(), 1, nullptr, nullptr);
        },
        testing::ExitedWithCode(2), "Parent ID not found");
    std::string good = path("nodes.dmp");
    write_raw(good, small_dump());
    NCBITree tree;
    testing::internal::CaptureStdout();
    Node *dad = tree.readNCBITree(good.c_str(), 10, nullptr, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    // Compares the first line alone, its newline included. If no newline was printed, find gives
    // npos, the length wraps to 0 and the comparison fails.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "Reading NCBI nodes file " + good + "\n");
    EXPECT_EQ(dad->id, 2);
    EXPECT_EXIT(tree.readNCBINames(missing.c_str()), testing::ExitedWithCode(2),
                "File not found or incorrect input, pls check it again\\. " + missing);

    // A compressed dump cut off after a complete line is a read error, not a smaller taxonomy.
    std::string cut = path("cut.dmp.gz");
    ASSERT_TRUE(write_gzip_cut_after(cut, small_dump(), node_line(40, 30, "species")));
    EXPECT_EXIT(
        {
            NCBITree cut_tree;
            cut_tree.readNCBITree(cut.c_str(), 1, nullptr, nullptr);
        },
        testing::ExitedWithCode(2), "File not found or incorrect input, pls check it again\\. " + cut);
    // Taxon 10 is in the tree and its name line is complete, so only the broken end of the file
    // can make this read fail.
    ASSERT_TRUE(write_gzip_cut_after(cut, name_line(10, "Homo", "", "scientific name"),
                                     name_line(11, "Pan", "", "scientific name")));
    EXPECT_EXIT(tree.readNCBINames(cut.c_str()), testing::ExitedWithCode(2),
                "File not found or incorrect input, pls check it again\\. " + cut);
}

} // namespace
