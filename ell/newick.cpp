// Newick text into a list of node descriptions (children before parents, the root on top),
// with the shape checks the library's tree set-up relies on.
#include "ell/ell.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// A node owns its name and branch text, so both are released with it.
void free_newick_node(newickNode *node) {
    if (!node)
        return;
    free(node->name);
    free(node->branch);
    free(node);
}

// Zeroed memory matters: null name and branch tell finish_node which defaults to fill in, and leaf
// stays 0 until a tip name is read.
newickNode *new_newick_node() { return static_cast<newickNode *>(calloc(1, sizeof(newickNode))); }

// Completes a node and hands it to the tree's stack, which owns it from then on; the caller's
// pointer is cleared so that the next token starts a new node. A null node is normal: in
// "((a,b),c);" nothing follows the inner parenthesis, so the inner node is created here with
// default name and length.
void finish_node(ellNewickTree *t, newickNode *&node, int depth, const char *defaultName) {
    if (!node)
        node = new_newick_node();
    if (!node->name)
        node->name = rax_malloc_string_copy(defaultName);
    if (!node->branch)
        node->branch = rax_malloc_string_copy("0.000000");
    node->depth = depth;
    ellStackPush(&t->tree, node);
    node = nullptr;
}

// Numbers count as names because tips may be called 1 or 2. The test also covers a branch length
// just read, which is why a comma may follow "a:0.1".
bool is_name_token(int type) {
    return type == ELL_TOKEN_STRING || type == ELL_TOKEN_NUMBER || type == ELL_TOKEN_FLOAT;
}

// Checks each token against the one before it and pushes a node when a comma, closing parenthesis,
// semicolon or the end of text completes it. Children therefore reach the stack before their
// parent. On failure the nodes already pushed stay in t->tree for the caller to destroy.
bool parse_tokens(ellNewickTree *t) {
    lexToken token;
    int previous = 0; // none
    int depth = 0;
    newickNode *node = nullptr;
    bool ok = true;
    get_token(&token);
    for (;;) {
        // Blanks and newlines are dropped before previous is updated, so they do not affect the
        // order checks.
        while (token.tokenType == ELL_TOKEN_WHITESPACE || token.tokenType == ELL_TOKEN_NEWLINE)
            get_token(&token);
        const int type = token.tokenType;
        if (type == ELL_TOKEN_EOF) {
            if (node)
                finish_node(t, node, depth, "ROOT_NODE");
            break;
        }
        switch (type) {
        case ELL_TOKEN_OPENPAR:
            depth++;
            break;
        case ELL_TOKEN_STRING:
        case ELL_TOKEN_NUMBER:
        case ELL_TOKEN_FLOAT:
            // A number after a colon is a branch length. The node can still be null here, as in
            // "(a,b):0.1", where an unnamed inner node gets its length first. A plain string after
            // a colon matches none of the three cases and is refused.
            if (previous == ELL_TOKEN_COLON && type != ELL_TOKEN_STRING) {
                if (!node)
                    node = new_newick_node();
                free(node->branch);
                node->branch = my_strndup(token.lexeme, token.len);
            } else if (previous == 0 || previous == ELL_TOKEN_OPENPAR || previous == ELL_TOKEN_COMMA) {
                if (!node)
                    node = new_newick_node();
                free(node->name);
                node->name = my_strndup(token.lexeme, token.len);
                // A name at the start, after an opening parenthesis or after a comma belongs to a
                // tip; one after a closing parenthesis labels an inner node, which keeps leaf at
                // 0.
                node->leaf = 1;
            } else if (previous == ELL_TOKEN_CLOSEPAR) {
                if (!node)
                    node = new_newick_node();
                free(node->name);
                node->name = my_strndup(token.lexeme, token.len);
            } else {
                ok = false;
            }
            break;
        case ELL_TOKEN_COLON:
            if (!(previous == ELL_TOKEN_CLOSEPAR || is_name_token(previous)))
                ok = false;
            break;
        case ELL_TOKEN_COMMA:
            // Refuses an empty child, as in "(a,,b)", and a colon without a length, as in
            // "(a:,b)".
            if (!(previous == ELL_TOKEN_CLOSEPAR || is_name_token(previous)))
                ok = false;
            else
                finish_node(t, node, depth, "INTERNAL_NODE");
            break;
        case ELL_TOKEN_CLOSEPAR:
            if (!(previous == 0 || previous == ELL_TOKEN_CLOSEPAR || is_name_token(previous)) || depth <= 0) {
                ok = false;
            } else {
                // The last child is finished before depth drops, because it lies inside the
                // parentheses. What follows the closing parenthesis describes the parent, one
                // level up.
                finish_node(t, node, depth, "INTERNAL_NODE");
                depth--;
            }
            break;
        case ELL_TOKEN_SEMICOLON:
            finish_node(t, node, depth, "ROOT_NODE");
            break;
        default:
            ok = false;
        }
        if (!ok)
            break;
        previous = type;
        get_token(&token);
    }
    // After a refusal a half-read node may remain that is not on the stack. After a successful
    // parse the pointer is null and the call does nothing.
    free_newick_node(node);
    // The depth test catches unclosed parentheses, as in "((a,b);", and the stack test catches
    // empty text.
    return ok && depth == 0 && t->tree;
}

// Ranks and counts from the finished nodes: the children of a node at depth d are the
// nodes of depth d+1 finished since its previous sibling.
void assign_ranks(ellNewickTree *t) {
    // the stack holds the root on top; walk it bottom-up (finish order)
    int count = ellStackSize(&t->tree);
    newickNode **order = static_cast<newickNode **>(malloc(count * sizeof(newickNode *)));
    // The stack yields the node finished last first, so the array is filled from its end to
    // restore finish order.
    int k = count;
    for (ellStackItem *e = t->tree; e; e = e->next)
        order[--k] = static_cast<newickNode *>(e->item);
    newickNode **open = static_cast<newickNode **>(malloc(count * sizeof(newickNode *)));
    int top = 0;
    t->nodes = count;
    t->tips = 0;
    for (int i = 0; i < count; i++) {
        newickNode *node = order[i];
        node->rank = 0;
        if (node->leaf) {
            t->tips++;
        } else {
            // Finished nodes wait on open until their parent takes them. For "((a,b),c,d);" the
            // inner node takes b and a, giving rank 2, and the root later takes d, c and the inner
            // node, giving rank 3; the totals are 6 nodes and 4 tips.
            while (top > 0 && open[top - 1]->depth == node->depth + 1) {
                top--;
                node->rank++;
            }
        }
        open[top++] = node;
    }
    // a lone leaf is its own root
    free(open);
    free(order);
}

} // namespace

// Returns a tree that the caller releases with ellNewickParseDestroy, or null when memory runs out
// or the text is refused.
ellNewickTree *ellNewickParseString(const char *newick) {
    ellNewickTree *t = static_cast<ellNewickTree *>(calloc(1, sizeof(ellNewickTree)));
    if (!t)
        return nullptr;
    long n = 0;
    while (newick[n])
        n++;
    // get_token receives no text of its own, so the lexer has to be given the input before parsing
    // starts.
    init_lexan(newick, n);
    if (!parse_tokens(t)) {
        ellNewickParseDestroy(&t);
        return nullptr;
    }
    assign_ranks(t);
    return t;
}

// The length from ellReadFile is not passed on; the parser looks for the terminating zero itself.
// The raw text can be freed at once because the nodes hold their own strings.
ellNewickTree *ellNewickParseFile(const char *filename) {
    long n = 0;
    char *rawdata = ellReadFile(filename, &n);
    if (!rawdata) {
        fprintf(stderr, "Error while opening/reading file %s\n", filename);
        return nullptr;
    }
    ellNewickTree *t = ellNewickParseString(rawdata);
    free(rawdata);
    return t;
}

// Pops and frees the nodes, then the tree, and sets the caller's pointer to null, so a second call
// with the same pointer does nothing.
void ellNewickParseDestroy(ellNewickTree **t) {
    if (!*t)
        return;
    void *item;
    while ((item = ellStackPop(&(*t)->tree)) != nullptr)
        free_newick_node(static_cast<newickNode *>(item));
    free(*t);
    *t = nullptr;
}

// Accepts an unrooted binary tree: a root with three children, and other nodes with none or two.
// The tree must come from a successful parse, since the top of the stack is read without a test.
int ellValidateNewick(ellNewickTree *t) {
    ellStackItem *head = t->tree;
    newickNode *root = static_cast<newickNode *>(head->item);
    if (root->rank != 2 && root->rank != 3)
        return 0;
    for (ellStackItem *e = head->next; e; e = e->next) {
        const int rank = static_cast<newickNode *>(e->item)->rank;
        if (rank != 0 && rank != 2)
            return 0;
    }
    if (root->rank == 2) {
        // A rooted binary tree with n tips has 2n - 1 nodes: "((a,b),(c,d));" has 7 nodes and 4
        // tips and gets EPERM, which marks a tree that only needs unrooting.
        errno = (t->nodes == 2 * t->tips - 1) ? EPERM : ENOENT;
        return 0;
    }
    // A rank-3 root must give an unrooted binary tree of at least four tips.
    if (t->nodes != 2 * t->tips - 2 || t->nodes == 4) {
        errno = ENOENT;
        return 0;
    }
    return 1;
}

// Turns a two-child root into a three-child one by removing an inner child, whose own children
// then count as the root's. "((a,b),(c,d));" loses the node above c and d, and its node count goes
// from 7 to 6. A tree whose root does not have two children goes straight to validation.
int ellNewickUnroot(ellNewickTree *t) {
    ellStackItem *head = t->tree;
    newickNode *root = static_cast<newickNode *>(head->item);
    if (root->rank == 2) {
        ellStackItem *below = head->next;
        if (!below)
            return 0;
        if (static_cast<newickNode *>(below->item)->leaf) {
            // the last child is a leaf: the first child goes instead; two leaf children leave
            // nothing that can become a third child
            ellStackItem *prev = below;
            ellStackItem *other = below->next;
            // In "(((a,b),c),d);" the last child d is a tip, so the search goes down the stack to
            // the next node of depth 1, the parent of (a,b) and c, and removes that.
            while (other && static_cast<newickNode *>(other->item)->depth != 1) {
                prev = other;
                other = other->next;
            }
            if (!other || static_cast<newickNode *>(other->item)->leaf)
                return 0;
            prev->next = other->next;
            free_newick_node(static_cast<newickNode *>(other->item));
            free(other);
        } else {
            head->next = below->next;
            free_newick_node(static_cast<newickNode *>(below->item));
            free(below);
        }
        root->rank = 3;
        t->nodes--;
    }
    // The rank of 3 assumes a binary child was removed, and the node count verifies it:
    // "((a,b,c),d);" ends with 5 nodes where 4 tips need 6, and is refused.
    return ellValidateNewick(t);
}
