/*
 * Turns whitespace-separated text files, and one comma-separated string, into the names, weights
 * and taxon sets of a run. Results are appended to containers the caller hands in, and names are
 * stored as read, with no look-up here. A file that cannot be opened or breaks while being read
 * goes to outError with one shared message.
 */
#include "zur/pdinput.h"

#include <fstream>
#include <iostream>

#include "nclextra/msetsblock.h"
#include "utils/tools.h"

namespace {

const char *const BAD_FILE = "File not found or incorrect input, pls check it again.";

} // namespace

// The limit is tested before a word is taken and counts what the list already holds: with
// max_count 5 and 3 entries present, at most 2 words are read.
void readStringFile(const char *filename, int max_count, std::vector<std::string> &list) {
    std::ifstream in(filename);
    if (!in)
        outError(BAD_FILE);
    std::string word;
    while (static_cast<int>(list.size()) < max_count && in >> word)
        list.push_back(word);
    // Running out of words sets eof and fail but not bad, so a normal end passes.
    if (in.bad())
        outError(BAD_FILE);
}

void readInitTaxaFile(const Params &params, int max_count, std::vector<std::string> &tax_name) {
    std::cout << "Reading initial taxa set file " << params.pdtaxa_file << " ..." << std::endl;
    readStringFile(params.pdtaxa_file, max_count, tax_name);
}

void readWeightFile(const Params &params, int max_count, double &scale, std::vector<std::string> &tax_name,
                    std::vector<double> &tax_weight) {
    std::cout << "Reading scale factor and taxa weights file " << params.scaling_file << " ..." << std::endl;
    std::ifstream in(params.scaling_file);
    if (!in)
        outError(BAD_FILE);
    std::string token;
    if (!(in >> token))
        outError(BAD_FILE);
    scale = convert_double(token.c_str());
    std::string name;
    while (static_cast<int>(tax_name.size()) < max_count && in >> name) {
        // a name without its weight would leave the taxon silently unweighted
        if (!(in >> token))
            outError(BAD_FILE);
        tax_name.push_back(name);
        tax_weight.push_back(convert_double(token.c_str()));
    }
    if (in.bad())
        outError(BAD_FILE);
}

// "a,b,,c" gives a, b, an empty name and c; a trailing comma adds nothing, as the rest is then
// empty.
void parseAreaName(const char *names, std::set<std::string> &area_name) {
    if (!names)
        return;
    std::string rest(names);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        if (comma == std::string::npos) {
            area_name.insert(rest);
            return;
        }
        area_name.insert(rest.substr(0, comma));
        rest.erase(0, comma + 1);
    }
}

// Expects a count followed by that many names, repeated: "2 A B 1 C" gives set "1" with A and B,
// and set "2" with C.
void readTaxaSets(const char *filename, MSetsBlock *sets) {
    std::ifstream in(filename);
    if (!in)
        outError(BAD_FILE);
    int nsets = 0;
    std::string token;
    while (in >> token) {
        const int count = convert_int(token.c_str());
        if (count <= 0)
            outError("Number of taxa must be > 0");
        auto *set = new TaxaSetName;
        set->name = std::to_string(++nsets);
        sets->sets.push_back(set);
        for (int i = 0; i < count; i++) {
            std::string name;
            if (!(in >> name))
                outError(in.eof() ? "Unexpected end of file while reading taxon names" : "Cannot read in taxon name");
            set->taxlist.push_back(name);
        }
    }
    if (in.bad())
        outError(BAD_FILE);
    if (nsets == 0)
        outError("No set found, you must specify at least 1 set");
}
