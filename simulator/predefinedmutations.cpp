/*
 * Parses mutations fixed by the user, attaches them to the branches of a tree and marks the sites
 * they occupy. readMutations turns a file into pairs of node name and list text, and
 * addMutations2Tree stores each list, in braces, on the branch above the named node.
 * getLockedSites later parses that stored text through Substitutions and sets the matching mask
 * entries, so most format errors in a list surface there and not while the file is read. Positions
 * are held counted from 0 and in states, while the texts count characters from
 * site_starting_index.
 */
#include "simulator/predefinedmutations.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "alignment/alignment.h"
#include "tree/plain/mtree.h"
#include "tree/plain/node.h"
#include "utils/gzstream.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

bool is_codon(Alignment *aln) { return aln->seq_type == PML::SEQ_CODON; }

std::string upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Turns a stored position back into the user's numbering for messages: codon position 4 with
// starting index 1 gives 4 * 3 + 1 = 13.
std::string predefinedSiteText(int position, int num_sites_per_state, int site_starting_index) {
    return convertIntToString(position * num_sites_per_state + site_starting_index);
}

// Reads old state, position and new state from one text. With starting index 1, "A10C" gives
// position 9 and the codon form "AAA13CCC" gives (13 - 1) / 3 = 4. There is no upper bound check
// here; getLockedSites compares the position with the sequence length.
Substitution::Substitution(const std::string &text, Alignment *aln, int sequence_length, int site_starting_index) {
    if (!aln)
        outError("Null alignment found when parsing the predefined mutation: " + text);
    size_t w = is_codon(aln) ? 3 : 1;
    // At least one character must remain between the two states, so "AC" is refused.
    if (text.length() <= 2 * w)
        outError("Failed to parse the predefined mutation: '" + text + "'");
    int num_states = static_cast<int>(aln->num_states);
    old_state = parseState(text.substr(0, w), aln);
    if (old_state < 0 || old_state >= num_states)
        outError("Failed to parse the predefined mutation: '" + text + "'. The old state is invalid.");
    new_state = parseState(text.substr(text.length() - w), aln);
    if (new_state < 0 || new_state >= num_states)
        outError("Failed to parse the predefined mutation: '" + text + "'. The new state is invalid.");
    std::string position_text = text.substr(w, text.length() - 2 * w);
    int value = convert_int(position_text.c_str()) - site_starting_index;
    // Truncation maps each of a codon's three sites to the same codon: 13, 14 and 15 all give 4
    // with starting index 1.
    if (is_codon(aln))
        value = static_cast<int>(value * 0.3333333333333333);
    // "A0C" with starting index 1 arrives here as -1 and lands on the last site, 99 in a sequence
    // of 100.
    if (value == -1) {
        if (verbose_mode >= VB_DEBUG)
            outWarning("Parsing predefined mutations: Invalid site index 0 is converted to the last site " +
                       convertIntToString(sequence_length));
        value = sequence_length - 1;
    }
    if (value < 0)
        outError("Failed to parse the predefined mutation: '" + text + "'. Position must be positive!");
    position = value;
}

// Returns the numeric code without judging it; the constructor rejects codes outside 0 to
// num_states - 1. For codons, messages from the conversion go to a local stream and are dropped in
// favour of the constructor's error.
int16_t Substitution::parseState(const std::string &state_text, Alignment *aln) const {
    if (is_codon(aln)) {
        ASSERT(state_text.length() == 3);
        std::ostringstream discarded;
        int num_error = 0;
        PML::StateType state = aln->getCodonStateTypeFromSites(
            aln->convertState(state_text[0], PML::SEQ_DNA), aln->convertState(state_text[1], PML::SEQ_DNA),
            aln->convertState(state_text[2], PML::SEQ_DNA), "", 0, discarded, num_error);
        return static_cast<int16_t>(state);
    }
    return static_cast<int16_t>(aln->convertState(state_text[0], aln->seq_type));
}

Substitutions::Substitutions(const std::string &text, Alignment *aln, int sequence_length, int site_starting_index) {
    if (text.length() < 2)
        outError("Failed to parse a list of predefined mutations: '" + text +
                 "'. It should start with { and end with }.");
    if (text.front() != '{')
        outError("List of predefined mutations must start with {");
    if (text.back() != '}')
        outError("List of predefined mutations must end with }");
    std::string inner;
    for (char c : text.substr(1, text.length() - 2))
        if (c != ' ' && c != '\t')
            inner += c;
    // One separator holds for the whole list: a comma if there is one anywhere, otherwise a slash,
    // so "{A1C/G2T}" gives two entries.
    char separator = inner.find(',') != std::string::npos ? ',' : '/';
    size_t start = 0;
    // An empty pair of braces gives an empty list and a trailing separator is accepted, but two
    // separators in a row produce an empty item that Substitution refuses.
    while (start < inner.length()) {
        size_t end = inner.find(separator, start);
        if (end == std::string::npos)
            end = inner.length();
        emplace_back(inner.substr(start, end - start), aln, sequence_length, site_starting_index);
        start = end + 1;
    }
}

// Returns names in upper case with their unparsed list text, in file order. Empty lines are
// skipped, while a line of blanks only is an error.
std::vector<std::pair<std::string, std::string>> readMutations(const std::string &file_path) {
    igzstream in(file_path.c_str());
    // a folder opens as a file, then fails at the first read
    if (!in || isDirectory(file_path.c_str()))
        outError("File not found: " + file_path);
    std::vector<std::pair<std::string, std::string>> entries;
    std::string line;
    while (safeGetline(in, line)) {
        if (line.empty())
            continue;
        auto format_error = [&line]() {
            outError("Invalid format '" + line + "'. Expected format should be <node_name><spaces><list_of_mutations>");
        };
        size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            format_error();
        line.erase(0, first);
        line.erase(line.find_last_not_of(' ') + 1);
        // Five characters are the shortest possible entry: a name of one letter, a blank and a
        // mutation such as A1C.
        if (line.length() < 5)
            format_error();
        std::replace(line.begin(), line.end(), '\t', ' ');
        size_t space = line.find(' ');
        if (space == std::string::npos)
            format_error();
        std::string name = upper(line.substr(0, space));
        size_t list = line.find_first_not_of(' ', space);
        if (list == std::string::npos)
            format_error();
        entries.emplace_back(name, line.substr(list));
    }
    // The loop ends the same way at the end of the file and at a read error, so the two are told
    // apart here.
    if (!finish_reading(in))
        outError(file_read_error(file_path));
    return entries;
}

namespace {

// Maps each name in upper case to its parent and node, which makes the lookup ignore case. If a
// name occurs twice, emplace keeps the first node met in the walk.
void create_node_mapping(Node *node, Node *dad, std::map<std::string, std::pair<Node *, Node *>> &mapping) {
    if (!node->name.empty())
        mapping.emplace(upper(node->name), std::make_pair(dad, node));
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            create_node_mapping(nei->node, node, mapping);
}

} // namespace

void addMutations2Tree(const std::vector<std::pair<std::string, std::string>> &entries, MTree *tree) {
    ASSERT(tree && tree->root);
    std::map<std::string, std::pair<Node *, Node *>> mapping;
    create_node_mapping(tree->root, nullptr, mapping);
    for (const auto &entry : entries) {
        auto found = mapping.find(entry.first);
        // a mutation the run cannot place would silently not happen
        if (found == mapping.end())
            outError("Parsing predefined mutations. Node " + entry.first + " is not found in the tree.");
        Node *parent = found->second.first, *node = found->second.second;
        // a leaf that the tree is stored from still has its branch; an inner root has none
        if (!parent && node->neighbors.size() == 1)
            parent = node->neighbors[0]->node;
        if (!parent)
            outError("Parsing predefined mutations. Node " + entry.first +
                     " is the root of the tree and has no branch above it.");
        // The braces are the form that the Substitutions constructor demands when the annotation
        // is read back.
        std::string value = "{" + entry.second + "}";
        // The branch is stored once from each end, so both copies are set and a walk from either
        // side finds the list. A later entry for the same node replaces the earlier one.
        parent->findNeighbor(node)->attributes[MTree::ANTT_MUT] = value;
        node->findNeighbor(parent)->attributes[MTree::ANTT_MUT] = value;
    }
}

// The mask has one element per state, not per character, and its size serves as the sequence
// length. Entries are only ever set to true, so the caller supplies a cleared mask and the
// mutations of all branches below node add up in it.
void getLockedSites(Node *node, Node *dad, std::vector<bool> &mask, Alignment *aln, int site_starting_index) {
    int per_state = is_codon(aln) ? 3 : 1;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        auto annotation = nei->attributes.find(MTree::ANTT_MUT);
        if (annotation != nei->attributes.end()) {
            Substitutions list(annotation->second, aln, static_cast<int>(mask.size()), site_starting_index);
            for (const Substitution &mutation : list) {
                if (mutation.getPosition() < static_cast<int>(mask.size()))
                    mask[mutation.getPosition()] = true;
                else
                    outError("Predefined mutation " + aln->convertStateBackStr(mutation.getOldState()) +
                             predefinedSiteText(mutation.getPosition(), per_state, site_starting_index) +
                             aln->convertStateBackStr(mutation.getNewState()) +
                             ": Position exceeds the sequence length " +
                             convertIntToString(static_cast<int>(mask.size()) * per_state));
            }
        }
        getLockedSites(nei->node, node, mask, aln, site_starting_index);
    }
}
