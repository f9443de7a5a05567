// Starting trees from the user: a character-by-character Newick reader (NEXUS files hold one
// on their first tree line) that reports errors with line and column, and re-attaching a
// tree to another alignment or model.
#include <cassert>
#include <iostream>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>

#include "verrin/tree/tree.h"

namespace verrin {

namespace {

// Bytes from 0x80 are name characters (the names are normalised afterwards); control
// characters and the space separate tokens.
bool is_blank(char c) { return static_cast<unsigned char>(c) <= 32; }

// These characters end an unquoted name or number. Quotes are not among them, so a quote inside a
// name, as in ab'c, is an ordinary character; it opens a quoted name only in first place.
bool is_token(char c) {
    return c == '(' || c == ')' || c == '[' || c == ']' || c == ':' || c == ';' || c == ',';
}

// A named array decays to const char* when thrown, the type that readTree catches first and
// completes with the position.
const char MAX_NAME_MESSAGE[] = "Too long name ( > 1000)";
// Reaching this length throws, in names and in branch-length texts alike, so a quote that is not
// closed stops there instead of collecting the rest of a large file.
const size_t MAX_TEXT = 1000;

} // namespace

// Hands out one character and keeps the position for the error messages. in_column is the column
// of the next character: after the first '(' of a line it is 2, and readTree reports column - 1 =
// 1. At the end it returns 0, a byte that a file could hold too, so callers must ask in.eof() and
// not compare with 0.
char Tree::readChar(std::istream &in, int &in_line, int &in_column) const {
    // Kept as int because the end marker lies outside the range of byte values; narrowed to char
    // first, it could be mistaken for a real byte.
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) {
        // a stream that failed gives no more characters without reaching its end: mark the
        // end, so that the reader's loops stop there
        if (!in.eof()) in.setstate(std::ios::eofbit);
        // is_blank(0) is true, so a loop that skips blanks must test in.eof() as well, or it would
        // spin here for good.
        return 0;
    }
    if (c == '\n') {
        ++in_line;
        in_column = 1;
    } else {
        ++in_column;
    }
    return static_cast<char>(c);
}

// Returns the next character that is neither blank nor part of a bracketed comment. current_ch
// matters only when it is '[', already taken from the stream; another value is dropped and reading
// goes on behind it. in_comment receives the text of the comments passed, joined without a gap:
// "[a] [b]" gives "ab".
char Tree::readNextChar(std::istream &in, int &in_line, int &in_column, std::string &in_comment,
                        const char &current_ch) const {
    char ch = current_ch == '[' ? current_ch : readChar(in, in_line, in_column);
    while (!in.eof() && is_blank(ch)) ch = readChar(in, in_line, in_column);
    // Cleared once, before the loop, so that neighbouring comments join. A call therefore wipes
    // the text of the call before, and callers must take what they need first.
    in_comment.clear();
    while (ch == '[') {
        if (in.eof()) return ch;
        ch = readChar(in, in_line, in_column);
        // The first ']' ends the comment: a '[' inside it is plain text, and blanks inside it are
        // kept.
        while (ch != ']') {
            if (in.eof()) throw "Comments not ended with ]";
            in_comment += ch;
            ch = readChar(in, in_line, in_column);
        }
        ch = readChar(in, in_line, in_column);
        while (!in.eof() && is_blank(ch)) ch = readChar(in, in_line, in_column);
    }
    return ch;
}

// Reads an optional name and an optional ":length" for a node that already exists. On entry ch is
// the first unread character; on return it is the one that follows, normally ',', ')' or ';'.
// branch_len is left alone when there is no colon, which is why parseFile presets it to -1. A leaf
// is tied to its sequence here; the name of an internal node is read past and not stored.
void Tree::readNameAndLength(std::istream &infile, NumSeqsType node_index, char &ch, RealNumType &branch_len,
                             int &in_line, int &in_column, std::string &in_comment,
                             const std::map<std::string, NumSeqsType> &map_seqname_index) {
    std::string name;
    if (ch == '\'' || ch == '"') {
        const char quote = ch;
        // The quotes stay in the text, and a leaf's name goes to renameString with them.
        name += ch;
        while (true) {
            ch = readChar(infile, in_line, in_column);
            // No error is raised here for an unclosed quote; parseFile and readTree test for the
            // end of the stream once the node is done.
            if (infile.eof()) break;
            name += ch;
            if (name.length() >= MAX_TEXT) throw MAX_NAME_MESSAGE;
            if (ch == quote) break;
        }
        if (!infile.eof()) ch = readNextChar(infile, in_line, in_column, in_comment, ch);
    } else {
        // Takes no character when ch is already a token, which is the normal case for an unnamed
        // clade such as "(A,B):0.1". in_comment then still holds a comment that stood before the
        // colon.
        while (!infile.eof() && !is_token(ch) && !is_blank(ch)) {
            name += ch;
            if (name.length() >= MAX_TEXT) throw MAX_NAME_MESSAGE;
            ch = readChar(infile, in_line, in_column);
        }
        if (!infile.eof() && (is_blank(ch) || ch == '['))
            ch = readNextChar(infile, in_line, in_column, in_comment, ch);
    }

    PhyloNode &node = nodes[node_index];
    if (!node.isInternal()) {
        renameString(name);
        // With "(,B)" the first leaf has no text at all. Without a name it could not be matched to
        // a sequence.
        if (name.empty()) throw "Redundant double-bracket ‘((…))’ with closing bracket ending at";
        // The map leads from a name to its position in aln->data, and that position is what the
        // node and sequence_added use from here on.
        const auto found = map_seqname_index.find(name);
        if (found == map_seqname_index.end())
            throw "Leaf " + name + " is not found in the alignment. Please check and try again!";
        // Two leaves for one sample would count it twice in every likelihood.
        if (sequence_added[found->second]) throw "Leaf " + name + " appears more than once in the tree";
        node.setSeqNameIndex(found->second);
        // The lower list of a leaf comes straight from its sequence. Those of internal nodes are
        // merged later, when loadTreeTemplate refreshes the tree.
        node.setPartialLh(TOP, aln->data[found->second].getLowerLhVector(
                                   static_cast<PositionType>(aln->ref_seq.size()), aln->num_states, aln->seq_type));
        // Marked at once, so that a second leaf of this name meets the test above.
        // loadTreeTemplate resets the marks before reading, since marks of an earlier tree would
        // make valid leaves look repeated.
        sequence_added[found->second] = true;
    }

    if (ch == ':' && !infile.eof()) {
        // The next call clears in_comment. In "A[x]:0.1" the "x" is saved here and put back, while
        // in "A[x]:[y]0.1" the later "y" wins.
        const std::string saved_comment = in_comment;
        ch = readNextChar(infile, in_line, in_column, in_comment, ch);
        if (in_comment.empty()) in_comment = saved_comment;
        std::string number;
        while (!infile.eof() && !is_token(ch) && !is_blank(ch)) {
            number += ch;
            if (number.length() >= MAX_TEXT) throw "branch length format error.";
            ch = readChar(infile, in_line, in_column);
        }
        // A length cannot be the last thing in the stream: at least a bracket, a comma or the
        // final semicolon has to follow.
        if (infile.eof()) throw "branch length format error.";
        if (is_blank(ch) || ch == '[') ch = readNextChar(infile, in_line, in_column, in_comment, ch);
        branch_len = convert_real_number(number.c_str());
    }
}

// Reads one tree without recursion and returns the index of its top node, with that node's own
// length in branch_len (-1 if absent). The outer loop opens clades and reads a leaf; the inner
// loop hangs the finished node and closes clades as long as ')' follows. For "(A,B);" node 0 is
// the clade, leaf 1 goes to its RIGHT, leaf 2 to its LEFT, then ')' makes node 0 the finished one
// and the empty stack ends the reading.
NumSeqsType Tree::parseFile(std::istream &infile, char &ch, RealNumType &branch_len, int &in_line, int &in_column,
                            std::string &in_comment, const std::map<std::string, NumSeqsType> &map_seqname_index,
                            bool &missing_blengths) {
    // The clades being read, innermost last; a long chain of nested clades (trees of many
    // close samples) would overflow the call stack of a recursive reader.
    struct Open {
        // An index and not a reference, because nodes may move in memory while it grows.
        NumSeqsType node;
        // The side for the next child: RIGHT, then LEFT, then UNDEFINED once both are taken.
        MiniIndex free_side;
    };
    std::vector<Open> open;
    while (true) {
        while (ch == '(') {
            nodes.emplace_back(InternalNode());
            open.push_back({static_cast<NumSeqsType>(nodes.size() - 1), RIGHT});
            ch = readNextChar(infile, in_line, in_column, in_comment, ch);
            if (infile.eof()) throw "Expecting ')', but end of file instead";
            // An internal node without children has no place in a binary tree.
            if (ch == ')') throw "Empty brackets '()' without a taxon";
        }
        nodes.emplace_back(LeafNode());
        NumSeqsType done = static_cast<NumSeqsType>(nodes.size() - 1);
        // -1 stands for "no length given" until the node is hung on its clade.
        RealNumType done_length = -1;
        readNameAndLength(infile, done, ch, done_length, in_line, in_column, in_comment, map_seqname_index);

        // Hang each finished node on its clade; closing a clade finishes its node in turn.
        while (true) {
            // Nothing is open, so this node is the top of the tree. It returns before the step for
            // missing lengths, so a root without a length does not set missing_blengths.
            if (open.empty()) {
                branch_len = done_length;
                return done;
            }
            Open &clade = open.back();
            if (clade.free_side == UNDEFINED) {
                // A third child: the clade so far moves down under a new node.
                nodes.emplace_back(InternalNode());
                // In "(A,B,C)" the clade is node 0 and A, B, C are 1, 2, 3. Node 4 is made here,
                // takes node 0 on its RIGHT with length 0 and then C on its LEFT, giving
                // ((A,B):0,C). The zero length leaves the distances between the leaves as given.
                const NumSeqsType pushed = static_cast<NumSeqsType>(nodes.size() - 1);
                nodes[pushed].setNeighborIndex(RIGHT, Index(clade.node, TOP));
                nodes[clade.node].setNeighborIndex(TOP, Index(pushed, RIGHT));
                nodes[clade.node].setUpperLength(0);
                if (verbose_mode > VB_QUIET) std::cout << "Converting a mutifurcating to a bifurcating tree" << std::endl;
                // The new node takes the place of the old one in the stack, so a name, length or
                // comment after the ')' goes to the topmost node of the clade.
                clade.node = pushed;
                clade.free_side = LEFT;
            }
            nodes[clade.node].setNeighborIndex(clade.free_side, Index(done, TOP));
            nodes[done].setNeighborIndex(TOP, Index(clade.node, clade.free_side));
            // One missing length is enough for loadTreeTemplate to re-estimate the branch lengths;
            // until then the default keeps the tree usable.
            if (done_length == -1) {
                done_length = default_blength;
                missing_blengths = true;
            }
            nodes[done].setUpperLength(done_length);
            if (!in_comment.empty() && !params->ignore_annotation) {
                // Later nodes may lie beyond this size; readTree resizes once more when the node
                // count is final.
                annotations.resize(nodes.size());
                annotations[done] = in_comment;
            }
            clade.free_side = clade.free_side == RIGHT ? LEFT : UNDEFINED;

            if (infile.eof()) throw "Expecting ')', but end of file instead";
            bool closes = ch == ')';
            if (!closes) {
                if (ch != ',') throw std::string("Expecting ')', but found '") + ch + "' instead";
                ch = readNextChar(infile, in_line, in_column, in_comment, ch);
                if (infile.eof()) throw "Expecting ')', but end of file instead";
                // A ')' straight after a comma closes the clade as well, so "(A,B,)" reads like
                // "(A,B)".
                closes = ch == ')';
            }
            if (!closes) break;
            // A clade of one child would leave an internal node with an empty side.
            if (clade.free_side == LEFT) throw "A clade with a single child";
            if (!infile.eof()) ch = readNextChar(infile, in_line, in_column, in_comment, ch);
            // Copied before the pop, because clade refers to the stack entry that the pop
            // destroys.
            done = clade.node;
            open.pop_back();
            done_length = -1;
            readNameAndLength(infile, done, ch, done_length, in_line, in_column, in_comment, map_seqname_index);
        }
    }
}

// Reads a Newick tree, or hands over to readNexusTree, which calls back with the tree line alone.
// Returns whether a branch length was missing. Texts thrown by the helpers become
// std::invalid_argument with the position added. nodes and sequence_added must have been reset by
// the caller, since the reading appends and marks.
bool Tree::readTree(std::istream &in, int &in_line) {
    const std::map<std::string, NumSeqsType> map_seqname_index = initMapSeqNameIndex();
    if (verbose_mode > VB_MIN) std::cout << "Reading a tree" << std::endl;
    std::string comment;
    int column = 1;
    bool missing_blengths = false;
    auto where = [&]() {
        // Captured by reference, so the position is the one reached when the error is caught.
        return " (line " + std::to_string(in_line) + " column " + std::to_string(column - 1) + ")";
    };
    try {
        char ch = readNextChar(in, in_line, column, comment, 0);
        if (ch == '#') {
            std::cout << "Assuming input tree in NEXUS format" << std::endl;
            // The inner readTree does the collapsing too, so returning here keeps it from running
            // twice.
            return readNexusTree(in, in_line);
        }
        if (ch != '(') {
            // Show the start of what was given instead, but not a whole alignment.
            std::string start(1, ch);
            for (int c = in.get(); c != std::char_traits<char>::eof() && start.length() < 80; c = in.get())
                start += static_cast<char>(c);
            std::cout << start << std::endl;
            throw "Tree file does not start with an opening-bracket '('";
        }
        RealNumType root_length = -1;
        const NumSeqsType root =
            parseFile(in, ch, root_length, in_line, column, comment, map_seqname_index, missing_blengths);
        // Nodes made after the last annotated one have no entry yet; from here on a node index is
        // a valid index into annotations.
        annotations.resize(nodes.size());
        // parseFile returns before its annotation step for the top node, so the root's comment is
        // stored here.
        if (!comment.empty() && !params->ignore_annotation) annotations[root] = comment;
        for (std::string &annotation : annotations)
            if (!annotation.empty() && annotation[0] == '&') annotation.erase(0, 1);
        if (!nodes[root].isInternal()) throw "root is not an internal node";
        root_vector_index = root;
        // Reading the final ';' does not set eof by itself, so a file without a line break at its
        // end passes.
        if (in.eof() || ch != ';') throw "Tree file must be ended with a semi-colon ';'";
    } catch (const char *text) {
        throw std::invalid_argument(text + where());
    } catch (const std::string &text) {
        throw std::invalid_argument(text + where());
    } catch (const std::invalid_argument &) {
        // An error from the inner readTree of a NEXUS file already carries its position; adding a
        // second one would mislead.
        throw;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (...) {
        throw std::invalid_argument("Unidentified error while reading file, pls check it carefully again." + where());
    }
    if (verbose_mode > VB_MAX)
        std::cout << "Collapsing zero-branch-length leaves into its sibling's vector of less-info-seqs..."
                  << std::endl;
    collapseAllZeroLeave();
    return missing_blengths;
}

// Passes three stages: the header, the search for the "begin trees;" line, and the first non-empty
// line after it, which must hold the tree. readTree has already taken the '#', so the first line
// compares with "NEXUS" alone.
bool Tree::readNexusTree(std::istream &in, int &in_line) {
    std::string line;
    bool first = true, in_trees = false;
    while (in.good()) {
        if (!std::getline(in, line)) break;
        // Files written on Windows end their lines with a carriage return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The upper-case copy serves the keyword tests only. The tree is cut from the line as
        // read, so taxon names keep their case.
        std::string upper = line;
        for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        if (first) {
            if (upper != "NEXUS") throw "NEXUS treefile must start with #NEXUS";
            first = false;
        } else if (!in_trees) {
            in_trees = upper == "BEGIN TREES;";
        } else if (!line.empty()) {
            const size_t start = line.find('(');
            if (start == std::string::npos)
                throw "Couldn't find a Newick string starting with '(' after 'Begin trees;'";
            // Cutting at the first bracket drops a prefix such as "tree t1 = ", and readTree then
            // starts on '('.
            std::istringstream tree_line(line.substr(start));
            return readTree(tree_line, in_line);
        }
        // Not reached for the tree line, so in_line is still that line's number when the inner
        // reader reports an error.
        ++in_line;
    }
    throw "Couldn't find a Newick string (after 'Begin trees;')";
}

std::map<std::string, NumSeqsType> Tree::initMapSeqNameIndex() const {
    assert(aln);
    std::map<std::string, NumSeqsType> map_seqname_index;
    // emplace keeps an existing entry: of two sequences with one name, the first position stays in
    // the map.
    for (NumSeqsType i = 0; i < aln->data.size(); ++i) map_seqname_index.emplace(aln->data[i].seq_name, i);
    return map_seqname_index;
}

// Marks the named sequence as present in the tree and returns its position in the current
// alignment.
NumSeqsType Tree::markAnExistingSeq(const std::string &seq_name,
                                    const std::map<std::string, NumSeqsType> &map_seqname_index) {
    const auto found = map_seqname_index.find(seq_name);
    if (found == map_seqname_index.end())
        throw std::logic_error("Taxon " + seq_name + " is not found in the new alignment!");
    sequence_added[found->second] = true;
    return found->second;
}

// Moves the tree's sequence indices over to the current alignment, by name. It needs aln to be the
// new alignment while seq_names still lists the old names, so changeAlnTemplate rewrites seq_names
// only afterwards. A taxon at 5 before and at 2 now gets index 2.
void Tree::remarkExistingSeqs() {
    assert(aln);
    const std::map<std::string, NumSeqsType> map_seqname_index = initMapSeqNameIndex();
    resetSeqAdded();
    for (PhyloNode &node : nodes) {
        if (node.isInternal()) continue;
        node.setSeqNameIndex(markAnExistingSeq(seq_names[node.getSeqNameIndex()], map_seqname_index));
        for (NumSeqsType &minor : node.getLessInfoSeqs()) minor = markAnExistingSeq(seq_names[minor], map_seqname_index);
    }
}

// Replaces the current tree by one from a stream. The order matters: reset, read, build the lists,
// re-estimate the model, rebuild the lists, and only then optimise lengths, which needs lists that
// are up to date.
template <StateType num_states>
void Tree::loadTreeTemplate(std::istream &tree_stream, bool n_fixed_blengths) {
    assert(aln);
    nodes.clear();
    // A binary tree with n leaves has 2n - 1 nodes, 199 for 100 sequences, and splitting clades
    // with many children stays within that.
    nodes.reserve(2 * aln->data.size());
    aLRT_SH_computed = false;
    node_lhs.clear();
    node_lhs.reserve(aln->data.size());
    node_lhs.emplace_back();
    // Texts and supports of an earlier tree name nodes of the earlier tree.
    annotations.clear();
    sprta_scores.clear();
    root_supports.clear();
    sprta_alt_branches.clear();
    sprta_support_list.clear();
    internal_names.clear();
    num_descendants.clear();
    resetSeqAdded();
    int line = 1;
    const bool missing_blengths = readTree(tree_stream, line);
    // Fixed lengths need a length for each branch and all taxa in place, so the request is granted
    // only if both hold.
    fixed_blengths = n_fixed_blengths && isComplete() && !missing_blengths;
    if (n_fixed_blengths && !fixed_blengths && verbose_mode > VB_QUIET)
        outWarning("Disable the option to keep the branch lengths fixed because the input tree is incomplete (i.e., "
                   "not containing all taxa from the alignment) or contains missing branch length(s).");
    if (!nodes.empty()) {
        // The first pass must not use upper lists, because a freshly read tree has none.
        // updateModelParams counts on these lists, and the second pass rebuilds them with the new
        // rates.
        refreshAllLhs<num_states>(true);
        updateModelParams();
        refreshAllLhs<num_states>(false);
    }
    if (missing_blengths) {
        if (verbose_mode > VB_MIN)
            std::cout << "The input tree contains missing branch lengths. Re-estimate all branch lengths."
                      << std::endl;
        optimizeBranch(std::cout);
        std::cout << std::endl;
    }
    resetSPRFlags(true, false);
    num_input_tree_nodes = static_cast<uint32_t>(nodes.size());
}

// Attaches the tree to another alignment of the same sequence type. The checks come first; then
// aln, the leaf indices, seq_names and the model are switched in that order, and the lists are
// rebuilt.
template <StateType num_states>
void Tree::changeAlnTemplate(Alignment *n_aln) {
    assert(n_aln);
    if (n_aln->data.empty()) throw std::invalid_argument("Alignment is empty. Please call read(...) first!");
    if (aln && n_aln->seq_type != aln->seq_type)
        throw std::logic_error("Sorry! we have yet supported changing to a new alignment with a sequence type "
                               "different from the current one.");
    // Every name of the tree must be in the new alignment before anything is changed, so
    // that a refused alignment leaves the tree as it was.
    {
        std::map<std::string, NumSeqsType> new_names;
        for (NumSeqsType i = 0; i < n_aln->data.size(); ++i) new_names.emplace(n_aln->data[i].seq_name, i);
        auto check = [&](NumSeqsType name_index) {
            if (new_names.find(seq_names[name_index]) == new_names.end())
                throw std::logic_error("Taxon " + seq_names[name_index] + " is not found in the new alignment!");
        };
        for (PhyloNode &node : nodes) {
            if (node.isInternal()) continue;
            check(node.getSeqNameIndex());
            // The sequences folded into a leaf are also named by index and must be found too, or
            // remarkExistingSeqs would throw half-way through.
            for (NumSeqsType minor : node.getLessInfoSeqs()) check(minor);
        }
    }
    if (verbose_mode > VB_MIN) std::cout << "Changing the alignment" << std::endl;
    aln = n_aln;
    n_aln->attached_trees.insert(this);
    remarkExistingSeqs();
    seq_names.resize(aln->data.size());
    for (size_t i = 0; i < aln->data.size(); ++i) seq_names[i] = aln->data[i].seq_name;
    updateModelByAln();
    setupBlengthThresh();
    // The new alignment may hold more taxa than the tree, which makes a tree that was complete
    // incomplete.
    if (fixed_blengths && !isComplete()) {
        if (verbose_mode > VB_QUIET)
            outWarning("Disable the option to keep the branch lengths fixed because the input tree is incomplete "
                       "(i.e., not containing all taxa from the alignment).");
        fixed_blengths = false;
    }
    if (!nodes.empty()) {
        refreshAllLhs<num_states>(true);
        updateModelParams();
        refreshAllLhs<num_states>(false);
    }
}

// Switches the tree to another model with the same number of states. The tree keeps a raw pointer
// taken from n_model->model_base, so that object has to outlive its use here.
template <StateType num_states>
void Tree::changeModelTemplate(Model *n_model) {
    assert(model && aln);
    if (!n_model || !n_model->model_base) throw std::invalid_argument("The new model is null!");
    // A tree that is not listed in its alignment is attached again first, so the model is not set
    // up on outdated indices.
    if (aln->attached_trees.find(this) == aln->attached_trees.end()) changeAln(aln);
    if (n_model->model_base->num_states_ != model->num_states_)
        throw std::logic_error("Sorry! we have yet supported changing to a new model with a sequence type different "
                               "from the current one.");
    if (n_model->model_base.get() == model) return;
    if (verbose_mode > VB_MIN) std::cout << "Changing the model" << std::endl;
    ModelBase *old_model = model;
    model = n_model->model_base.get();
    try {
        updateModelByAln();
    } catch (const std::logic_error &e) {
        // A model that does not fit the alignment is refused; the tree keeps the old one.
        model = old_model;
        // The cumulative rates depend on the model, so they are computed again from the restored
        // one before the error leaves.
        computeCumulativeRate();
        throw std::invalid_argument(e.what());
    }
    if (!nodes.empty()) {
        refreshAllLhs<num_states>(true);
        updateModelParams();
        refreshAllLhs<num_states>(false);
    }
}

#define VERRIN_TREE_INPUT_INSTANCES(N)                                                                                \
    template void Tree::loadTreeTemplate<N>(std::istream &, bool);                                                     \
    template void Tree::changeAlnTemplate<N>(Alignment *);                                                             \
    template void Tree::changeModelTemplate<N>(Model *);

// The template bodies live in this source file, so another state count needs its own line here
// before other files can link against it.
VERRIN_TREE_INPUT_INSTANCES(4)
VERRIN_TREE_INPUT_INSTANCES(20)

} // namespace verrin
