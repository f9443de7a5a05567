// Newick reading and writing of the transfer bootstrap's trees. Malformed texts are refused
// (a null tree) without reading outside the text; the few conditions that the format treats
// as fatal end the run with the program's fatal error.
#include "tbe/tbetree.h"
#include "utils/inputfiles.h"

#include <cctype>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace {

// Turns Newick text into a tbe_tree and back. complete_parse_nh calls parse_nh_string, whose
// Reader builds nodes and branches by recursive descent, and then adds the taxon ids, the supports
// and the set of taxa below each branch. The first tree parsed with an empty table fills it, and
// later trees take their ids from it, so the reference has to be parsed first. A refused text
// comes back as null, while errors such as a duplicate or unknown taxon end the run.
[[noreturn]] void fatal(const std::string &message, const char *function) {
    Generic_Exit(__FILE__, __LINE__, function, message);
}

// The reader's state for one text; `malformed` marks a text to refuse.
struct Reader {
    const std::string &text;
    tbe_tree &tree;
    bool malformed = false;
    std::unordered_set<std::string> seen{}; // the taxon names read so far

    // Ids equal positions in a_nodes and a_edges, which lets other code index by id. The child's
    // own link back to its parent is set later by the caller.
    int create_son(int parent, int slot) {
        tbe_node child;
        child.id = static_cast<int>(tree.a_nodes.size());
        tbe_edge edge;
        edge.id = static_cast<int>(tree.a_edges.size());
        edge.left = parent;
        edge.right = child.id;
        tree.a_nodes.push_back(child);
        tree.a_edges.push_back(edge);
        tree.a_nodes[parent].neighbours[slot] = child.id;
        tree.a_nodes[parent].br[slot] = edge.id;
        return child.id;
    }

    // Both ends are inclusive, so b > e means that nothing follows the colon. sscanf takes the
    // leading number and ignores what comes after it, such as a bracket comment.
    double parse_double(int b, int e) {
        if (b > e) {
            std::fprintf(stderr, "Missing branch length at offset %d in the New Hampshire string. Branch length set to 0.\n",
                         b);
            return 0.0;
        }
        const std::string copy = text.substr(b, std::min(e - b + 1, 51));
        double value;
        if (std::sscanf(copy.c_str(), "%lg", &value) != 1)
            fatal("Fatal error in parse_double: unable to parse a number out of \"" + copy + "\". Aborting.\n",
                  "parse_double");
        return value;
    }

    void process_name_and_brlen(int node, int edge_id, int b, int e) {
        tbe_edge &edge = tree.a_edges[edge_id];
        if (b > e) {
            edge.brlen = 1e-8;
            edge.zero_length = true;
            return;
        }
        int depth = 0, colon = -1;
        // Scanning from the right and tracking depth finds the colon of this element and not one
        // inside its parentheses: in (A:1,B:2)90:0.5 it stops at the last colon, leaving 90 as the
        // name.
        for (int i = e; i >= b; i--) {
            if (text[i] == ')')
                depth++;
            else if (text[i] == '(')
                depth--;
            else if (text[i] == ':' && depth == 0) {
                colon = i;
                break;
            }
        }
        int name_end = e;
        if (colon >= 0) {
            const double length = parse_double(colon + 1, e);
            // Negative and tiny lengths are raised to 1e-8, while zero_length records only a
            // length that was exactly 0 or absent.
            edge.brlen = length < 1e-8 ? 1e-8 : length;
            edge.zero_length = length == 0.0;
            name_end = colon - 1;
        } else {
            edge.brlen = 1e-8;
            edge.zero_length = true;
        }
        bool in_comment = false;
        int leftmost_bracket = -1, start = b;
        // The scan runs backwards, so ']' opens a comment and '[' closes it, and a ')' inside a
        // comment does not end the search. The name runs from after the last ')' to before the
        // leftmost bracket: A[x][y] gives A.
        for (int i = name_end; i >= b; i--) {
            if (text[i] == ']') {
                in_comment = true;
            } else if (text[i] == '[') {
                in_comment = false;
                leftmost_bracket = i;
            } else if (text[i] == ')' && !in_comment) {
                start = i + 1;
                break;
            }
        }
        if (leftmost_bracket >= 0)
            name_end = leftmost_bracket - 1;
        std::string name = start <= name_end ? text.substr(start, name_end - start + 1) : "";
        // One pair of matching quotes is removed; quotes that differ stay part of the name.
        if (name.size() >= 2 && (name[0] == '\'' || name[0] == '"') && name.back() == name[0])
            name = name.substr(1, name.size() - 2);
        if (!name.empty()) {
            tbe_node &n = tree.a_nodes[node];
            n.has_name = true;
            // Names are cut to 255 characters, so two taxa that agree that far count as
            // duplicates.
            n.name = name.substr(0, 255);
        }
    }

    // Parses the elements between b and e, both inclusive, with the enclosing parentheses already
    // removed by the caller. The node's name must be set before the call, because a leaf is
    // checked and recorded by it.
    void parse_substring_into_node(int node, int b, int e, bool has_parent) {
        if (malformed)
            return;
        if (b > e)
            fatal("Error in parse_substring_into_node: begin > end. Aborting.\n", "parse_substring_into_node");
        std::vector<int> commas;
        int depth = 0;
        // Only commas outside inner parentheses separate the children of this node; deeper ones
        // are found when the recursion reaches them.
        for (int i = b; i <= e; i++) {
            if (text[i] == '(')
                depth++;
            else if (text[i] == ')')
                depth--;
            else if (text[i] == ',' && depth == 0)
                commas.push_back(i);
        }
        tbe_node &self = tree.a_nodes[node];
        // Doubled parentheses also end up here: in (((A,B)),C) the inner text (A,B) has no comma
        // at its own level and no label, so it counts as a nameless leaf and the tree is refused.
        if (commas.empty()) {
            // a leaf: refused without a name, or as the only element of the top level
            if (!has_parent || !self.has_name || static_cast<int>(tree.taxon_names.size()) >= tree.nb_taxa) {
                malformed = true;
                return;
            }
            if (!seen.insert(self.name).second)
                fatal("Fatal error: duplicate taxon " + self.name + ".\n", "parse_substring_into_node");
            self.neighbours.assign(1, -1);
            self.br.assign(1, -1);
            tree.taxon_names.push_back(self.name);
            return;
        }
        // A node below the root keeps slot 0 for its parent, so its children start at slot 1; at
        // the root they start at slot 0.
        const int children = static_cast<int>(commas.size()) + 1, offset = has_parent ? 1 : 0;
        self.neighbours.assign(children + offset, -1);
        self.br.assign(children + offset, -1);
        for (int i = 0; i < children && !malformed; i++) {
            const int cb = i == 0 ? b : commas[i - 1] + 1;
            const int ce = i == children - 1 ? e : commas[i] - 1;
            // An empty element ends the run: in (A,,B) the middle child would start one place
            // after its end.
            if (cb > ce)
                fatal("Error in parse_substring_into_node: begin > end. Aborting.\n", "parse_substring_into_node");
            const int child = create_son(node, i + offset);
            const int edge = tree.a_nodes[node].br[i + offset];
            process_name_and_brlen(child, edge, cb, ce);
            int open = -1, close = -1;
            // The first '(' and the last ')' enclose the child's own elements; the label and
            // length behind them were read above. A leaf has neither and keeps its whole range.
            for (int k = cb; k <= ce; k++)
                if (text[k] == '(') {
                    open = k;
                    break;
                }
            for (int k = ce; k >= cb; k--)
                if (text[k] == ')') {
                    close = k;
                    break;
                }
            int ib = cb, ie = ce;
            if (open >= 0 && close >= 0 && open < close) {
                ib = open + 1;
                ie = close - 1;
            } else if (open >= 0 || close >= 0) {
                fatal("Syntax error in NH tree: unbalanced parentheses between string indices " +
                          std::to_string(cb) + " and " + std::to_string(ce) + ". Aborting.",
                      "parse_substring_into_node");
            }
            // The parent link is set after this call because the recursion sizes the child's lists
            // and fills them with -1.
            parse_substring_into_node(child, ib, ie, true);
            if (malformed)
                return;
            tbe_node &c = tree.a_nodes[child];
            c.neighbours[0] = node;
            c.br[0] = edge;
        }
    }
};

// Post-order over the subtree of node reached from origin (origin -1: the top node).
template <class Action> void post_order(const tbe_tree &tree, int node, int origin, Action action) {
    const tbe_node &n = tree.a_nodes[node];
    // With an origin given, slot 0 is the way back up and is passed over.
    const int start = origin < 0 ? 0 : 1;
    for (int k = start; k < n.neighbour_count(); k++)
        post_order(tree, n.neighbours[k], node, action);
    action(node, origin);
}

void write_subtree(const tbe_tree &tree, int node, std::string &out) {
    const tbe_node &n = tree.a_nodes[node];
    if (n.neighbour_count() > 1) {
        out += '(';
        for (int k = 1; k < n.neighbour_count(); k++) {
            if (k > 1)
                out += ',';
            write_subtree(tree, n.neighbours[k], out);
        }
        out += ')';
    }
    // A length is written for each branch, even one read without any; with six decimals the
    // substitute 1e-8 shows as 0.000000.
    char length[64];
    std::snprintf(length, sizeof(length), ":%f", tree.a_edges[n.br[0]].brlen);
    out += (n.has_name ? n.name : std::string()) + length;
}

} // namespace

long tell_size_of_one_tree(const char *file_name) {
    std::FILE *in = open_input_cfile(file_name);
    if (!in)
        return 1;
    // Counts the characters that are not white space up to the first semicolon; the 1 added at the
    // end stands for the semicolon itself.
    long size = 0;
    int ch;
    while ((ch = std::fgetc(in)) != EOF && ch != ';')
        if (!std::isspace(ch))
            size++;
    std::fclose(in);
    return size + 1;
}

bool copy_nh_stream_into_str(std::FILE *in, std::string &text) {
    text.clear();
    int ch;
    while ((ch = std::fgetc(in)) != EOF) {
        // White space is dropped even inside quoted names, so 'A b' is stored as 'Ab'.
        if (std::isspace(ch))
            continue;
        // The semicolon is still accepted at the limit, so a text holds at most 10000000
        // characters.
        if (text.size() >= 9999999 && ch != ';')
            fatal("Fatal error: tree file seems too big, are you sure it is an NH tree file? Aborting.\n",
                  "copy_nh_stream_into_str");
        text += static_cast<char>(ch);
        if (ch == ';')
            return true;
    }
    return false;
}

std::unique_ptr<tbe_tree> parse_nh_string(const std::string &text) {
    size_t first = 0;
    while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first])))
        first++;
    if (first >= text.size() || text[first] != '(') {
        std::fputs("Error: tree doesn't start with an opening parenthesis.\n", stderr);
        return nullptr;
    }
    size_t last = text.size();
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        last--;
    if (last <= first + 1 || text[last - 1] != ';') {
        std::fputs("Error: tree doesn't end with a semicolon.\n", stderr);
        return nullptr;
    }
    const size_t semicolon = last - 1;
    // Only the text up to the last ')' is parsed; a label or length after it, at the root, is not
    // read.
    size_t close = semicolon;
    while (close > first && text[close] != ')')
        close--;
    if (close <= first + 1) // no ')' or nothing inside the outer parentheses
        return nullptr;
    std::unique_ptr<tbe_tree> tree(new tbe_tree());
    // A tree has one leaf more than it has commas: ((A,B),C,D); has three commas and four taxa.
    // The reader refuses a text that yields more leaves than this.
    int commas = 0;
    for (char ch : text)
        commas += ch == ',';
    tree->nb_taxa = commas + 1;
    ntax = tree->nb_taxa;
    // Each inner node has at least one comma of its own, so there are fewer than 2 * nb_taxa nodes
    // and the vectors do not reallocate while the tree grows.
    tree->a_nodes.reserve(2 * tree->nb_taxa);
    tree->a_edges.reserve(2 * tree->nb_taxa);
    tree->a_nodes.push_back(tbe_node());
    Reader reader{text, *tree};
    reader.parse_substring_into_node(0, static_cast<int>(first) + 1, static_cast<int>(close) - 1, false);
    if (reader.malformed)
        return nullptr;
    return tree;
}

std::unique_ptr<tbe_tree> complete_parse_nh(const std::string &text, std::vector<std::string> &table) {
    std::unique_ptr<tbe_tree> tree = parse_nh_string(text);
    if (!tree) {
        std::fputs("Not a syntactically correct NH tree.\n", stderr);
        return nullptr;
    }
    // Ids follow the order in which the leaves of this first tree were read.
    if (table.empty())
        table = tree->taxon_names;
    const int width = static_cast<int>(table.size());
    // the first entry of a name is its id
    std::unordered_map<std::string, int> id_of;
    for (int t = width - 1; t >= 0; t--)
        id_of[table[t]] = t;
    // supports read from the inner labels
    for (tbe_node &node : tree->a_nodes) {
        // The root has no branch to carry a support, and a leaf's name is a taxon even when it
        // looks like a number.
        if (node.id == tree->root || node.neighbour_count() == 1)
            continue;
        tbe_edge &edge = tree->a_edges[node.br[0]];
        double value;
        // sscanf accepts a leading number, so a label such as 95/80 gives a support of 95.
        edge.has_support = node.has_name && !node.name.empty() && std::sscanf(node.name.c_str(), "%lf", &value) == 1;
        if (edge.has_support)
            edge.support = value;
    }
    // the taxa below every branch
    const tbe_node &top = tree->a_nodes[tree->root];
    // Post-order is required because a branch's set is the union of its children's sets, which
    // must be complete by then.
    for (int k = 0; k < top.neighbour_count(); k++)
        post_order(*tree, top.neighbours[k], tree->root, [&](int node, int) {
            tbe_node &n = tree->a_nodes[node];
            tbe_edge &edge = tree->a_edges[n.br[0]];
            edge.hashtbl1 = create_id_hash_table(width);
            if (n.neighbour_count() == 1) {
                auto found = id_of.find(n.name);
                const int id = found == id_of.end() ? -1 : found->second;
                if (id < 0)
                    fatal("Fatal error : taxon " + n.name + " not found! Aborting.\n", "get_tax_id_from_tax_name");
                add_id(edge.hashtbl1, id);
            } else {
                for (int c = 1; c < n.neighbour_count(); c++)
                    update_id_hashtable(tree->a_edges[n.br[c]].hashtbl1, edge.hashtbl1);
            }
        });
    // The depth is the size of the lighter side: 7 of 10 taxa below a branch give 3.
    for (tbe_edge &edge : tree->a_edges)
        edge.topo_depth = std::min(edge.hashtbl1.num_items, tree->nb_taxa - edge.hashtbl1.num_items);
    return tree;
}

void write_nh_tree(const tbe_tree &tree, std::string &out) {
    // The root is written apart from write_subtree because it has no branch above it, so no
    // length, and its children start at slot 0.
    const tbe_node &top = tree.a_nodes[tree.root];
    out += '(';
    for (int k = 0; k < top.neighbour_count(); k++) {
        if (k > 0)
            out += ',';
        write_subtree(tree, top.neighbours[k], out);
    }
    out += ')';
    if (top.has_name)
        out += top.name;
    out += ";\n";
}
