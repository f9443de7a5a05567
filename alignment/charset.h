// A named character set: the record of a CHARSET command of a NEXUS SETS block, completed by
// the CHARPARTITION that gives it a model. Alignment derives from it to carry the same texts
// for a partition.
#ifndef MORVANE_ALIGNMENT_CHARSET_H
#define MORVANE_ALIGNMENT_CHARSET_H

#include <string>
#include <vector>

class CharSet {
public:
    CharSet() = default;

    // The character set's name.
    std::string name;
    // The site specification as written (normally a site list); may be empty.
    std::string sites;
    // The model text assigned by a CHARPARTITION; empty otherwise.
    std::string model_name;
    // The file the sites are taken from; empty when none is named.
    std::string alignment_file;
    // A data-type word given before the sites; empty otherwise.
    std::string seq_type_name;
    // The name of the CHARPARTITION that assigned the model; empty otherwise.
    std::string partition_set;
    // The tree length given in braces in a CHARPARTITION; 0 otherwise.
    double tree_length = 0.0;
    // Further character sets a CHARPARTITION item names after this one ("model: a b"): the
    // partition is this set and those concatenated.
    std::vector<std::string> grouped_sets;
};

#endif
