/*
 * Reads the text inputs of the diversity analyses and checks their values, ending the run through
 * outError on bad input instead of returning an error code. The file readers open a stream, take
 * white-space separated words with >>, and ask finish_reading at the end whether the reading went
 * well, since a loop on >> stops alike at the end of the file and on a failure. Results go into
 * containers or arrays of the caller, and no state is kept between calls. Code after an outError
 * call relies on the run having ended there.
 */
#include "tree/plain/pdinput.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <set>

#include "nclextra/msetsblock.h"
#include "utils/gzstream.h"
#include "utils/tools.h"

// Turns the std::string thrown by convert_double into the end of the run, so callers can use the
// result without a try block of their own.
double number_or_fatal(const std::string &text) {
    try {
        return convert_double(text.c_str());
    } catch (const std::string &message) {
        outError(message);
    }
    // Not reached after a failed conversion, because outError ends the run; it only gives every
    // path a return value.
    return 0;
}

// Names already in the list count against max_count and as seen: with max_count 3 and one name
// present, at most two are added.
void readStringFile(const char *filename, int max_count, std::vector<std::string> &list) {
    igzstream in(filename);
    if (!in)
        outError(file_read_error(filename));
    std::string word;
    std::set<std::string> seen(list.begin(), list.end());
    // The limit is tested before the read, so no word beyond it is taken from the stream.
    while (static_cast<int>(list.size()) < max_count && in >> word) {
        // a name given twice is one member: kept once, and not counted twice against the limit
        if (!seen.insert(word).second) {
            std::cout << "Duplicated " << word << std::endl;
            continue;
        }
        list.push_back(word);
    }
    if (!finish_reading(in))
        outError(file_read_error(filename));
}

void readInitTaxaFile(const Params &params, int max_count, std::vector<std::string> &tax_name) {
    std::cout << "Reading initial taxa set file " << params.pdtaxa_file << " ..." << std::endl;
    readStringFile(params.pdtaxa_file, max_count, tax_name);
}

// Entry i of tax_name belongs to entry i of tax_weight, so the two must have equal length on entry
// and grow together. The limit looks at tax_name alone.
void readWeightFile(const Params &params, int max_count, double &scale, std::vector<std::string> &tax_name,
                    std::vector<double> &tax_weight) {
    std::cout << "Reading scale factor and taxa weights file " << params.scaling_file << " ..." << std::endl;
    igzstream in(params.scaling_file);
    if (!in)
        outError(file_read_error(params.scaling_file));
    std::string token;
    if (!(in >> token))
        outError(file_read_error(params.scaling_file));
    // The factor is read as a word first, so that the messages can quote it as it stands in the
    // file.
    scale = number_or_fatal(token);
    // a negative factor or weight makes branch lengths negative, and a set more diverse than
    // the whole tree
    if (!(scale >= 0) || !std::isfinite(scale))
        outError("The scale factor of the weight file must be a number of 0 or more, not " + token);
    std::string name;
    while (static_cast<int>(tax_name.size()) < max_count && in >> name) {
        // a name without its weight would leave the taxon silently unweighted
        if (!(in >> token))
            outError(file_read_error(params.scaling_file));
        const double weight = number_or_fatal(token);
        // The negated comparison also catches NaN, for which weight >= 0 is false; isfinite then
        // catches infinity.
        if (!(weight >= 0) || !std::isfinite(weight))
            outError("The weight of taxon " + name + " must be a number of 0 or more, not " + token);
        tax_name.push_back(name);
        tax_weight.push_back(weight);
    }
    if (!finish_reading(in))
        outError(file_read_error(params.scaling_file));
}

bool scaling_factor_given(const Params &params) {
    // This test must come first: -1 means that no factor was given and would fail the range check
    // below.
    if (params.scaling_factor == -1)
        return false;
    // Both ends are accepted, so 0 and 1 are valid factors; NaN is refused.
    if (!(params.scaling_factor >= 0 && params.scaling_factor <= 1))
        outError("Scaling factor must be between 0 and 1");
    return true;
}

void checkDiversityLengths(const std::vector<double> &lengths, const std::string &what) {
    // PD sums these lengths: a negative one makes a set more diverse than its taxa, and an
    // infinite one, or a sum too large for a double, scores every set as infinite.
    double total = 0.0;
    for (double length : lengths) {
        if (!(length >= 0) || !std::isfinite(length))
            outError(what + " must be finite and 0 or more, not " + convertDoubleToString(length));
        // Finite lengths can still overflow together: two of 1e308 each pass the test above, but
        // their sum exceeds the largest double (about 1.8e308) and becomes infinite.
        total += length;
    }
    if (!std::isfinite(total))
        outError(what + " sum to more than a double holds: the PD scores would not be finite");
}

// A sub_size below 1 counts as no size given, so nothing is compared: min_size 5 passes with
// sub_size 0 but ends the run with sub_size 4.
void checkSetSizes(const Params &params) {
    if (params.sub_size >= 1 && params.min_size > params.sub_size)
        outError("The minimum set size " + convertIntToString(params.min_size) + " exceeds the set size " +
                 convertIntToString(params.sub_size));
}

// Cuts one piece off the front per round. "A,,B," inserts A, the empty name and B; the last comma
// leaves an empty rest, which ends the loop.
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

// A file holding "2 a b 1 c" gives set 1 with a and b, and set 2 with c. Line breaks carry no
// meaning, so a wrong count makes a name be read as the next count.
void readTaxaSets(const char *filename, MSetsBlock *sets) {
    igzstream in(filename);
    if (!in)
        outError(file_read_error(filename));
    int nsets = 0;
    std::string token;
    while (in >> token) {
        const int count = convert_int(token.c_str());
        if (count <= 0)
            outError("Number of taxa must be > 0");
        auto *set = new TaxaSetName;
        set->name = std::to_string(++nsets);
        // The block gets the pointer before the names are read; the loop below fills the same
        // object through it.
        sets->sets.push_back(set);
        for (int i = 0; i < count; i++) {
            std::string name;
            if (!(in >> name))
                outError(in.eof() ? "Unexpected end of file while reading taxon names" : "Cannot read in taxon name");
            set->taxlist.push_back(name);
        }
    }
    if (!finish_reading(in))
        outError(file_read_error(filename));
    // A file without any word passes the loop and the stream check, so it has to be caught here.
    if (nsets == 0)
        outError("No set found, you must specify at least 1 set");
}

void readInitAreaFile(const Params &params, int max_count, std::vector<std::string> &area_name) {
    std::cout << "Reading initial area file " << params.areas_boundary_file << " ..." << std::endl;
    readStringFile(params.areas_boundary_file, max_count, area_name);
}

// Row i must belong to set i of the block, so the names are compared in order and serve only as a
// check. The length for areas i and j lands at i * n + j: with 3 areas, row 1 and column 2 give
// index 5.
void readAreasBoundary(const char *filename, MSetsBlock *areas, double *areas_boundary) {
    const std::string bad_file = file_read_error(filename);
    igzstream in(filename);
    if (!in)
        outError(bad_file);
    const int nareas = areas->getNSets();
    int n;
    if (!(in >> n))
        outError(bad_file);
    // Tested before anything is stored, because n sets how far the loops write into the caller's
    // array and index the sets block.
    if (n != nareas)
        outError("File has different number of areas");
    for (int i = 0; i < n; i++) {
        std::string name;
        if (!(in >> name))
            outError(bad_file);
        if (name != areas->getSet(i)->name)
            outError("Area name " + name + " is different from " + areas->getSet(i)->name);
        for (int j = 0; j < n; j++)
            if (!(in >> areas_boundary[i * n + j]))
                outError(bad_file);
    }
    // Runs only once the whole matrix is in, since entry (i, j) is compared with (j, i) from a
    // later row.
    for (int i = 0; i < n; i++) {
        if (!(areas_boundary[i * n + i] > 1e-6))
            outError("Diagonal elements of distance matrix should represent the boundary of single areas");
        // Looking at j > i covers each pair once. The equality is exact, so both directions must
        // be read as the same double.
        for (int j = i + 1; j < n; j++)
            if (!(areas_boundary[i * n + j] == areas_boundary[j * n + i]))
                outError("Shared boundary between " + areas->getSet(i)->name + " and " + areas->getSet(j)->name +
                         " is not symmetric");
    }
    if (!finish_reading(in))
        outError(bad_file);
    std::cout << "Areas relation matrix was read from " << filename << std::endl;
}
