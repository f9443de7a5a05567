/*
 * Parses the SETS block into taxon sets and character sets, which the block owns through raw
 * pointers. Read dispatches each command to its reader, and each reader consumes its own closing
 * ';' so that the loop can go on with the next command word. CHARPARTITION creates nothing new: it
 * writes models, partition names and tree lengths into character sets found by name, so a CHARSET
 * has to be read before the partition that uses it.
 */
#include "nclextra/msetsblock.h"

#include <algorithm>

#include <cctype>
#include <iostream>

#include "nclextra/mytoken.h"
#include "utils/tools.h"

namespace {
const char EXPECTING_EQUALS[] = "Expecting '=', but found ";
// the end of TAXSET and CHARSET commands
const char EXPECTING_PARAMETERS_END[] = "Expecting ';' to terminate PARAMETERS command, but found ";
} // namespace

MSetsBlock::MSetsBlock() : NxsBlock() { NCL_BLOCKTYPE_ATTR_NAME = "SETS"; }

MSetsBlock::~MSetsBlock() {
    clearTaxonSets();
    for (CharSet *charset : charsets)
        delete charset;
}

void MSetsBlock::clearTaxonSets() {
    for (TaxaSetName *set : sets)
        delete set;
    // The vector is emptied as well, since both Reset and the destructor come through here and
    // would otherwise delete the same sets twice.
    sets.clear();
}

void MSetsBlock::SkippingCommand(NxsString commandName) {
    std::cout << "WARNING: Skipping unknown command " << commandName << std::endl;
}

void MSetsBlock::Report(std::ostream &out) NCL_COULD_BE_CONST {
    out << "Number of sets: " << sets.size() << std::endl;
    for (TaxaSetName *set : sets) {
        out << "Set " << set->name << " contains: ";
        for (const std::string &taxon : set->taxlist)
            out << taxon << "  ";
        out << std::endl;
    }
}

void MSetsBlock::Reset() {
    NxsBlock::Reset();
    clearTaxonSets();
}

CharSet *MSetsBlock::findCharSet(const std::string &name) {
    // With two sets of the same name the earlier one wins, so CHARPARTITION cannot reach the later
    // one.
    for (CharSet *charset : charsets)
        if (charset->name == name)
            return charset;
    return nullptr;
}

int MSetsBlock::findArea(const std::string &name) const {
    for (size_t i = 0; i < sets.size(); i++)
        if (sets[i]->name == name)
            return static_cast<int>(i);
    return -1;
}

void MSetsBlock::Read(NxsToken &token) {
    // the readers below meet the end of the file themselves
    token.SetEOFAllowed(true);
    demand_next_token(token, ";", "Expecting ';' after SETS block name, but found ");
    for (;;) {
        token.GetNextToken();
        if (token.Equals("TAXSET")) {
            readTaxSet(token);
        } else if (token.Equals("CHARSET")) {
            readCharSet(token);
        } else if (token.Equals("CHARPARTITION")) {
            readCharPartition(token);
        } else if (token.Equals("END") || token.Equals("ENDBLOCK")) {
            demand_next_token(token, ";", "Expecting ';' to terminate the ENDBLOCK command, but found ");
            break;
        } else {
            throw_nexus_error(token, "Unknown command " + token.GetToken());
        }
    }
}

void MSetsBlock::readTaxSet(NxsToken &token) {
    TaxaSetName *set = new TaxaSetName;
    // The set is stored before it is filled, so the block already owns it if a syntax error
    // interrupts the reading.
    sets.push_back(set);
    set->name = next_name_token(token, false);
    demand_next_token(token, "=", EXPECTING_EQUALS);
    for (;;) {
        // hyphens stay inside taxon names, as in character-set names
        std::string taxon = next_name_token(token, true);
        // a ';' right after '=' is an empty set: taking it as a taxon would swallow the
        // following command into this set
        if (at_end_of_input(token) || token.Equals(";"))
            break;
        renameString(taxon);
        set->taxlist.push_back(taxon);
    }
    // The loop also stops at the end of the input, which is an error here because the command was
    // never closed.
    if (!token.Equals(";"))
        throw_nexus_error(token, std::string(EXPECTING_PARAMETERS_END) + token.GetToken() + " instead");
}

void MSetsBlock::readCharSet(NxsToken &token) {
    CharSet *charset = new CharSet;
    charsets.push_back(charset);
    charset->name = next_name_token(token, true);
    demand_next_token(token, "=", EXPECTING_EQUALS);
    GetNextContiguousToken(token, ';');
    std::string sites = token.GetToken();
    // The text is split from the left: an optional file before ':', an optional sequence type
    // before ',', then the sites. From "a.phy: DNA, 1-100 201-300" come the file a.phy, the type
    // DNA and the sites 1-100 201-300.
    size_t colon = sites.find(':');
    if (colon != std::string::npos) {
        charset->alignment_file = sites.substr(0, colon);
        sites = sites.substr(colon + 1);
    }
    // Without this trim, the blank after the colon would be the first character and the test for a
    // letter below would miss the type.
    trimString(sites);
    size_t comma = sites.find(',');
    // The comma alone is not enough: in "1-10, 20-30" it separates sites, and the leading digit
    // keeps the text whole.
    if (comma != std::string::npos && std::isalpha(static_cast<unsigned char>(sites[0]))) {
        charset->seq_type_name = sites.substr(0, comma);
        sites = sites.substr(comma + 1);
    }
    charset->sites = sites;
    demand_next_token(token, ";", EXPECTING_PARAMETERS_END);
    trimString(charset->alignment_file);
    trimString(charset->partition_set);
    trimString(charset->model_name);
    trimString(charset->sites);
    trimString(charset->seq_type_name);
}

void MSetsBlock::readCharPartition(NxsToken &token) {
    std::string partition_name = next_name_token(token, false);
    demand_next_token(token, "=", EXPECTING_EQUALS);
    // Reads the first token of the first item; the loop expects to find it as the current token on
    // every pass.
    next_name_token(token, false);
    for (;;) {
        // the model is every token up to ':' joined without separators, so that GTR+F+G4
        // survives tokenising
        std::string model;
        while (!at_end_of_input(token) && !token.Equals(":")) {
            model += token.GetToken();
            next_name_token(token, false);
        }
        if (!token.Equals(":"))
            throw_nexus_error(token, "Expecting ':' or ',' but found " + token.GetToken() + " instead");
        // hyphens stay, so that every name a CHARSET can define can be given a model
        std::string name = next_name_token(token, true);
        CharSet *charset = findCharSet(name);
        if (!charset)
            throw_nexus_error(token, "CharSet " + name + " not found");
        // The first named set leads the item. For "GTR+G4: c1 c2{2.5}", c1 and c2 both get the
        // model and the partition name, but only c1 lists c2 in grouped_sets and takes the tree
        // length 2.5.
        charset->model_name = model;
        charset->partition_set = partition_name;
        // further names before ',', ';' or '{' join their sets into this item's partition
        for (;;) {
            // The name is read with hyphens kept, like the first one, and the token that ends the
            // list stays current for the tests after the loop.
            next_name_token(token, true);
            if (at_end_of_input(token) || token.Equals(",") || token.Equals(";") || token.Equals("{"))
                break;
            CharSet *member = findCharSet(token.GetToken());
            if (!member)
                throw_nexus_error(token, "CharSet " + token.GetToken() + " not found");
            // The leading set is not in its own grouped_sets, so it needs a comparison of its own.
            if (member == charset || std::find(charset->grouped_sets.begin(), charset->grouped_sets.end(),
                                               member->name) != charset->grouped_sets.end())
                throw_nexus_error(token, "CharSet " + member->name + " is named twice in one CHARPARTITION item");
            member->model_name = model;
            member->partition_set = partition_name;
            charset->grouped_sets.push_back(member->name);
        }
        if (token.Equals("{")) {
            token.GetNextToken();
            try {
                charset->tree_length = convert_double(token.GetToken().c_str());
            } catch (const std::string &message) {
                outError(message);
            }
            demand_next_token(token, "}", "Expecting '}', but found ");
            // Moves past '}', so that the check for a separator sees the same position with or
            // without a tree length.
            token.GetNextToken();
        }
        if (!token.Equals(",") && !token.Equals(";"))
            throw_nexus_error(token, "Expecting ',' or ';', but found " + token.GetToken() + " instead");
        if (token.Equals(";"))
            break;
        // After a comma the next item's first token becomes current, as the top of the loop
        // requires.
        next_name_token(token, false);
        // a comma before the final ';' is accepted
        if (at_end_of_input(token) || token.Equals(";"))
            break;
    }
    if (!token.Equals(";"))
        throw_nexus_error(token, "Expecting ';' to terminate CHARPARTITION command, but found " + token.GetToken() +
                                     " instead");
}
