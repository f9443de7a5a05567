/*
 * Turns streams and strings into tokens, numbers and, at the highest level, the node array of one
 * Newick tree. tree2data drives the small readers: the label readers consume the ':' after a name,
 * which leaves the stream right at the branch length for readdouble. Streams are read forward, so
 * the order of calls has to follow the order of the text. A stream that ends too early or a
 * malformed number is not reported to the caller but ends the run through fatal.
 */
#include "dating/readers.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "utils/tools.h"

namespace lsd {

namespace {
const char *const TREE_CONTEXT = "input tree";

bool blankOrLineEnd(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
} // namespace

// Trimming comes first so that the heading word is looked for at the true start of the text and a
// final line break leaves no trailing blank. "Error: " is tried before "Error:" so that the blank
// goes with the word.
std::string oneLineMessage(const std::string &message) {
    std::string text = trimmed(message);
    // The dating code's texts carry their own "Error" word, which the program's prefix replaces.
    for (const char *head : {"Error: ", "Error:", "ERROR: "})
        if (text.compare(0, std::strlen(head), head) == 0) {
            text.erase(0, std::strlen(head));
            break;
        }
    // A text wrapped over several lines is one message: each line break and the blanks that
    // indent its continuation become one blank.
    std::string joined;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\n' && text[i] != '\r') {
            joined += text[i];
            continue;
        }
        while (i + 1 < text.size() && blankOrLineEnd(static_cast<unsigned char>(text[i + 1]))) i++;
        // Testing the last character keeps a blank that stood before the line break from being
        // doubled.
        if (!joined.empty() && joined.back() != ' ') joined += ' ';
    }
    return joined;
}

// Standard output is flushed first, so that what the run has printed so far comes out ahead of the
// error text.
void fatal(const std::string &message) {
    std::cout.flush();
    outError(oneLineMessage(message));
    std::abort(); // not reached: the fatal error ends the process
}

std::string trimmed(const std::string &text) {
    size_t begin = 0, end = text.size();
    while (begin < end && blankOrLineEnd(static_cast<unsigned char>(text[begin]))) begin++;
    while (end > begin && blankOrLineEnd(static_cast<unsigned char>(text[end - 1]))) end--;
    return text.substr(begin, end - begin);
}

char readChar(std::istream &in, const std::string &context) {
    // The value stays an int until the end test, since as a char the byte 0xFF could look like the
    // end of the stream.
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) fatal("Error in " + context);
    return static_cast<char>(c);
}

void readBracket(std::istream &in, const std::string &context) {
    while (readChar(in, context) != '(') {
    }
}

// The extraction skips leading white space and leaves the character after the number, such as ','
// or ')', in the stream for the caller.
double readdouble(std::istream &in, const std::string &context) {
    double value;
    if (!(in >> value)) fatal("Error in " + context + " : real expected");
    return value;
}

int readInt(std::istream &in, const std::string &message) {
    int value;
    if (!(in >> value)) fatal(message);
    return value;
}

std::string readSupport(std::istream &in, const std::string &context) {
    std::string text;
    for (char c = readChar(in, context); c != ':' && c != ';'; c = readChar(in, context))
        text += c;
    return text;
}

// Commas and brackets do not end a label, so a tip must be followed by ':' and its length.
std::string readLabel(char first, std::istream &in) {
    std::string text;
    for (char c = first; c != ':' && c != ';'; c = readChar(in, TREE_CONTEXT)) text += c;
    return text;
}

// The end of the stream is fatal before the word starts but simply ends a word already begun. The
// character that ends the word is consumed.
std::string readWord(std::istream &in, const std::string &context) {
    char c = readChar(in, context);
    while (!printable(static_cast<unsigned char>(c))) c = readChar(in, context);
    std::string word(1, c);
    for (int next = in.get(); next != std::char_traits<char>::eof(); next = in.get()) {
        if (!printable(next) || next == '(' || next == ')' || next == ',') break;
        word += static_cast<char>(next);
    }
    return word;
}

// The character that ends the word is kept in the result: "ab cd" read from 0 gives "ab " and
// moves pos to 3. With no word left, the result is empty and pos equals the text's length.
std::string readWord(const std::string &text, int &pos) {
    const int size = static_cast<int>(text.size());
    while (pos < size && !printable(static_cast<unsigned char>(text[pos]))) pos++;
    if (pos >= size) {
        pos = size;
        return "";
    }
    std::string word;
    while (pos < size && printable(static_cast<unsigned char>(text[pos]))) word += text[pos++];
    if (pos < size) word += text[pos++];
    return word;
}

// Returns the delimiter, so the caller can tell whether another item follows (',') or the list is
// closed (')').
char readCommaBracket(std::istream &in, const std::string &context, std::string &item) {
    item.clear();
    char c = readChar(in, context);
    while (c == ' ' || c == '\t') c = readChar(in, context);
    while (c != ',' && c != ')') {
        item += c;
        c = readChar(in, context);
    }
    return c;
}

bool isInteger(const std::string &text) {
    size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
    for (; i < text.size(); i++)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// An exponent must carry a sign: "1.5e-3" passes, "1.5e3" does not.
bool isReal(const std::string &text) {
    size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
    bool point = false;
    for (; i < text.size(); i++) {
        const char c = text[i];
        if (c >= '0' && c <= '9') continue;
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        break;
    }
    if (i == text.size()) return true;
    if (text[i] != 'e' && text[i] != 'E') return false;
    i++;
    if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return false;
    for (i++; i < text.size(); i++)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

Node **tree2data(std::istream &in, Pr *pr, int &topChild) {
    struct Read {
        std::string label;
        double length = -1.0;
        int parent = -1; // position in `read`
        bool internal = false;
        int order = 0; // rank among internal nodes (closing order) or among tips (reading order)
    };
    std::vector<Read> read;
    const int MARKER = -1;
    // Holds the positions of nodes that still lack a parent, with a MARKER for each inner '('. The
    // outermost '(' is consumed by readBracket and has no marker, so the top group takes all that
    // remains on the stack.
    std::vector<int> stack;
    int groups = 0, tips = 0, depth = 1, topChildren = 0;
    readBracket(in, TREE_CONTEXT);
    while (depth > 0) {
        const char c = readChar(in, TREE_CONTEXT);
        if (c == '(') {
            depth++;
            stack.push_back(MARKER);
        } else if (c == ')') {
            depth--;
            Read node;
            node.internal = true;
            // A group closes after the groups inside it, so the top group gets the highest order.
            node.order = groups++;
            node.label = trimmed(readSupport(in, TREE_CONTEXT));
            const int self = static_cast<int>(read.size());
            read.push_back(node);
            int children = 0;
            while (!stack.empty()) {
                const int top = stack.back();
                stack.pop_back();
                if (top == MARKER) break;
                read[top].parent = self;
                children++;
            }
            // Overwritten at each closing bracket; after the loop it holds the count of the top
            // group, the last to close.
            topChildren = children;
            // The top group has no branch above it and keeps the length -1.
            if (depth > 0) read[self].length = readdouble(in, TREE_CONTEXT);
            stack.push_back(self);
        } else if (c == ',' || c == ';' || static_cast<unsigned char>(c) == 0xFF) {
        } else if (blankOrLineEnd(static_cast<unsigned char>(c))) {
            // White space between tokens, line ends included, is never part of a label.
        } else {
            Read node;
            node.label = trimmed(readLabel(c, in));
            node.order = tips++;
            node.length = readdouble(in, TREE_CONTEXT);
            stack.push_back(static_cast<int>(read.size()));
            read.push_back(node);
        }
    }
    const bool rooted = topChildren == 2 || pr->rooted;
    const int offset = rooted ? 0 : 1;
    const int total = groups + tips + offset;
    std::vector<int> index(read.size());
    // Both ranks are reversed, which puts the top group first and each parent group before its
    // inner groups. For ((A:1,B:1):1,C:2); there are 2 groups and 3 tips: the top group gets 0,
    // the inner group 1, C 2, B 3 and A 4.
    for (size_t k = 0; k < read.size(); k++)
        index[k] = read[k].internal ? offset + groups - 1 - read[k].order
                                    : offset + groups + tips - 1 - read[k].order;
    Node **nodes = new Node *[total];
    // Index 0 is kept for a root still to be placed. Nothing is linked to it here: the top group
    // sits at index 1 with parent -1.
    if (!rooted) nodes[0] = new Node();
    for (size_t k = 0; k < read.size(); k++) {
        Node *node = new Node();
        node->label = read[k].label;
        node->branchLength = read[k].length;
        node->parent = read[k].parent < 0 ? -1 : index[read[k].parent];
        nodes[index[k]] = node;
    }
    if (rooted) {
        // The flag stays in the record, so a later tree read with the same record is numbered as
        // rooted even when its top group has three children.
        pr->rooted = true;
        pr->innerNodeCount = groups;
        pr->branchCount = total - 1;
    } else {
        pr->innerNodeCount = groups + 1;
        pr->branchCount = total - 1;
        // The first child in reading order of the top group: the one with the smallest
        // reading position whose parent is the top node.
        topChild = -1;
        for (size_t k = 0; k < read.size(); k++)
            if (read[k].parent >= 0 && index[read[k].parent] == 1) {
                topChild = index[k];
                break;
            }
        if (pr->rootingMethod.empty() && pr->outgroupFile.empty())
            fatal("The input trees are not rooted, use either option -g to specify the outgroups "
                  "file or -r to estimate the root");
        if (pr->outgroupFile.empty() && pr->rootingMethod == "l") {
            std::cout << "The input trees are not rooted, so the 'l' method for rooting function "
                         "is turned to the 'a' method."
                      << std::endl;
            pr->rootingMethod = "a";
        }
    }
    return nodes;
}

} // namespace lsd
