// Substitutions that the user fixes on given branches: their text forms (a list on a branch
// annotation, or a file of node names and lists), the sites they lock and their parsing.
#ifndef MORVANE_SIMULATOR_PREDEFINEDMUTATIONS_H
#define MORVANE_SIMULATOR_PREDEFINEDMUTATIONS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Alignment;
class MTree;
class Node;

// One mutation "<old><position><new>", e.g. A12G (codons: AAA4GGG).
class Substitution {
public:
    // sequence_length gives the last site for position -1; positions in text count from
    // site_starting_index.
    Substitution(const std::string &text, Alignment *aln, int sequence_length, int site_starting_index);

    int16_t getOldState() const { return old_state; }
    int16_t getNewState() const { return new_state; }
    int32_t getPosition() const { return position; }
    // The state code of a state text (three nucleotides for codons).
    int16_t parseState(const std::string &state_text, Alignment *aln) const;

private:
    int16_t old_state = 0;
    int16_t new_state = 0;
    int32_t position = 0;
};

// A list "{m1,m2,...}" (or separated by "/" when it holds no comma).
class Substitutions : public std::vector<Substitution> {
public:
    Substitutions(const std::string &text, Alignment *aln, int sequence_length, int site_starting_index);
};

// (upper-cased node name, mutation list without braces) per line of the file.
std::vector<std::pair<std::string, std::string>> readMutations(const std::string &file_path);
// Puts each entry's list, in braces, on both records of the branch above its node; a name
// that is not in the tree, or names an inner root, is a fatal error.
void addMutations2Tree(const std::vector<std::pair<std::string, std::string>> &entries, MTree *tree);
// Marks in mask every site named by a mutation on a branch below node; a position beyond
// the mask is a fatal error.
void getLockedSites(Node *node, Node *dad, std::vector<bool> &mask, Alignment *aln, int site_starting_index);
// A site as shown to users: its first nucleotide for codons, counted from the starting index.
std::string predefinedSiteText(int position, int num_sites_per_state, int site_starting_index);

#endif
