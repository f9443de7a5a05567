// Writing partition schemes in the two forms the partition readers take (NEXUS SETS block and
// RAxML-style lines), for the concatenated layout and as the partitions were defined, and the
// per-site statistics of all partitions.
//
// Codon partitions are addressed in nucleotide positions and carry their type (with the
// genetic code), so that every scheme reads back to the same partitions: a codon partition
// written with a bare model name would read back as protein data.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "alignment/superalignment.h"
#include "phylo-yaml/geneticcode.h"
#include "utils/outputfile.h"
#include "utils/tools.h"

namespace {

// A partition name as schemes write it: "+" joins names of merged partitions and would be read
// as part of a model.
std::string scheme_name(const std::string &name) {
    std::string out = name;
    std::replace(out.begin(), out.end(), '+', '_');
    return out;
}

// Characters one site of the partition occupies in the concatenated layout.
int site_width(const Alignment *aln) { return aln->seq_type == PML::SEQ_CODON ? 3 : 1; }

// "CODON" followed by the genetic-code number as the sequence-type option takes it (nothing for
// the standard code).
std::string codon_type_word(const Alignment *aln) {
    for (int i = 0; i < GENETIC_CODE_COUNT; i++)
        if (getGeneticCode(GENETIC_CODE_NUMBERS[i]) == aln->genetic_code)
            return GENETIC_CODE_NUMBERS[i] == 1 ? "CODON" : "CODON" + convertIntToString(GENETIC_CODE_NUMBERS[i]);
    return "CODON";
}

// The model up to its first "*", "{" or "+".
std::string base_model(const std::string &model) { return model.substr(0, model.find_first_of("*{+")); }

// The type-or-model word of a RAxML-style line with the letters that restore +ASC, +F and +FO.
std::string raxml_type_word(Alignment *aln) {
    const std::string &model = aln->model_name;
    std::string word;
    if (model.find("+ASC") != std::string::npos)
        word = "ASC_";
    switch (aln->seq_type) {
    case PML::SEQ_DNA:
        word += "DNA";
        break;
    case PML::SEQ_PROTEIN:
        word += base_model(model);
        break;
    case PML::SEQ_BINARY:
        word += "BIN";
        break;
    case PML::SEQ_MORPH:
        word += "MULTI";
        break;
    case PML::SEQ_CODON:
        word += codon_type_word(aln) + "_" + base_model(model);
        break;
    default:
        word += model;
        break;
    }
    if (model.find("+FO") != std::string::npos)
        word += "X";
    else if (model.find("+F") != std::string::npos)
        word += "F";
    return word;
}

// Writes the text to the file, or stops with the write error before anything is reported.
void write_scheme_file(const char *file_name, const std::string &text) {
    try {
        std::ofstream out;
        out.exceptions(std::ios::failbit | std::ios::badbit);
        open_output_stream(out, file_name);
        out << text;
        out.close();
    } catch (const std::ios::failure &) {
        outError("Cannot write to file ", file_name);
    }
}

// "  charpartition mymodels =" and one item per partition, or nothing when a model is missing;
// then "end;".
// With `grouped`, a joined partition that is written as its members' charsets is named by them.
void print_charpartition(std::ostream &out, const std::vector<Alignment *> &partitions, const char *separator,
                         bool grouped) {
    bool all_models = true;
    for (Alignment *aln : partitions)
        if (aln->model_name.empty())
            all_models = false;
    if (all_models) {
        out << "  charpartition mymodels =" << std::endl;
        for (size_t i = 0; i < partitions.size(); i++) {
            out << "    " << partitions[i]->model_name << separator
                << (grouped ? SuperAlignment::schemeItemNames(partitions[i]) : scheme_name(partitions[i]->name));
            out << (i + 1 < partitions.size() ? "," : ";") << std::endl;
        }
    }
    out << "end;" << std::endl;
}

} // namespace

void SuperAlignment::printPartition(std::ostream &out, const char *aln_file, bool append) {
    if (!append)
        out << "#nexus";
    out << std::endl;
    if (aln_file)
        out << "[ partition information for alignment written in " << aln_file << " file ]" << std::endl;
    out << "begin sets;" << std::endl;
    size_t start = 1;
    for (Alignment *aln : partitions) {
        const size_t end = start + static_cast<size_t>(aln->getNSite()) * site_width(aln) - 1;
        out << "  charset " << scheme_name(aln->name) << " = ";
        if (aln->seq_type == PML::SEQ_CODON)
            out << codon_type_word(aln) << ", ";
        out << start << "-" << end << ";" << std::endl;
        start = end + 1;
    }
    print_charpartition(out, partitions, ":", false);
}

void SuperAlignment::printPartition(const char *file_name, const char *aln_file) {
    std::ostringstream text;
    printPartition(text, aln_file, false);
    write_scheme_file(file_name, text.str());
    std::cout << "Partition information was printed to " << file_name << std::endl;
}

void SuperAlignment::printPartitionRaxml(const char *file_name) {
    std::ostringstream text;
    size_t start = 1;
    for (Alignment *aln : partitions) {
        const size_t end = start + static_cast<size_t>(aln->getNSite()) * site_width(aln) - 1;
        switch (aln->seq_type) {
        case PML::SEQ_DNA:
            text << "DNA, ";
            break;
        case PML::SEQ_BINARY:
            text << "BIN, ";
            break;
        case PML::SEQ_MORPH:
            text << "MULTI, ";
            break;
        case PML::SEQ_CODON:
            text << raxml_type_word(aln) << ", ";
            break;
        default:
            text << aln->model_name << ",";
            break;
        }
        text << scheme_name(aln->name) << " = " << start << "-" << end << std::endl;
        start = end + 1;
    }
    write_scheme_file(file_name, text.str());
    std::cout << "Partition information in Raxml format was printed to " << file_name << std::endl;
}

void SuperAlignment::joinPartitionTexts(Alignment *joined, const std::vector<Alignment *> &members) {
    joined->name.clear();
    joined->sites.clear();
    joined->alignment_file.clear();
    joined->seq_type_name.clear();
    joined->scheme_members.clear();
    bool first = true;
    for (Alignment *part : members) {
        if (!first) {
            joined->name += "+";
            if (!part->sites.empty())
                joined->sites += ", ";
        }
        first = false;
        joined->name += part->name;
        joined->sites += part->sites;
        if (!part->alignment_file.empty()) {
            if (joined->alignment_file.empty())
                joined->alignment_file = part->alignment_file;
            else if (joined->alignment_file != part->alignment_file)
                joined->alignment_file += "," + part->alignment_file;
        }
        if (!part->seq_type_name.empty()) {
            if (joined->seq_type_name.empty())
                joined->seq_type_name = part->seq_type_name;
            else if (joined->seq_type_name != part->seq_type_name)
                joined->seq_type_name = "__NA__";
        }
        if (part->scheme_members.empty()) {
            joined->scheme_members.push_back(*part);
            joined->scheme_members.back().grouped_sets.clear();
        } else {
            joined->scheme_members.insert(joined->scheme_members.end(), part->scheme_members.begin(),
                                          part->scheme_members.end());
        }
    }
}

bool SuperAlignment::writtenAsOneCharset(const Alignment *part) {
    if (part->scheme_members.size() <= 1)
        return true;
    const CharSet &first = part->scheme_members.front();
    for (const CharSet &member : part->scheme_members)
        if (member.alignment_file != first.alignment_file || member.seq_type_name != first.seq_type_name ||
            member.sites.empty())
            return false;
    return true;
}

std::string SuperAlignment::memberCharsets(const Alignment *part) {
    std::ostringstream text;
    for (const CharSet &member : part->scheme_members) {
        text << "  charset " << scheme_name(member.name) << " = ";
        if (!member.alignment_file.empty())
            text << member.alignment_file << ": ";
        if (!member.seq_type_name.empty()) {
            text << member.seq_type_name << ",";
            if (!member.sites.empty())
                text << " ";
        }
        std::string site_list = member.sites;
        std::replace(site_list.begin(), site_list.end(), ',', ' ');
        text << site_list << ";" << std::endl;
    }
    return text.str();
}

std::string SuperAlignment::schemeItemNames(const Alignment *part) {
    if (writtenAsOneCharset(part))
        return scheme_name(part->name);
    std::string names;
    for (const CharSet &member : part->scheme_members)
        names += (names.empty() ? "" : " ") + scheme_name(member.name);
    return names;
}

void SuperAlignment::printBestPartition(const char *file_name) {
    std::ostringstream text;
    text << "#nexus" << std::endl << "begin sets;" << std::endl;
    for (Alignment *aln : partitions) {
        if (!writtenAsOneCharset(aln)) {
            text << memberCharsets(aln);
            continue;
        }
        text << "  charset " << scheme_name(aln->name) << " = ";
        if (!aln->alignment_file.empty())
            text << aln->alignment_file << ": ";
        if (aln->seq_type == PML::SEQ_CODON)
            text << codon_type_word(aln) << ", ";
        std::string site_list = aln->sites;
        std::replace(site_list.begin(), site_list.end(), ',', ' ');
        text << site_list << ";" << std::endl;
    }
    print_charpartition(text, partitions, ": ", true);
    write_scheme_file(file_name, text.str());
    std::cout << "Partition information was printed to " << file_name << std::endl;
}

void SuperAlignment::printBestPartitionRaxml(const char *file_name) {
    std::ostringstream text;
    for (Alignment *aln : partitions)
        text << raxml_type_word(aln) << ", " << scheme_name(aln->name) << " = " << aln->sites << std::endl;
    write_scheme_file(file_name, text.str());
    std::cout << "Partition information in Raxml format was printed to " << file_name << std::endl;
}

void SuperAlignment::printSiteInfo(const char *file_name) {
    std::ostringstream text;
    printSiteInfoHeader(text, file_name, true);
    for (size_t part = 0; part < partitions.size(); part++)
        partitions[part]->printSiteInfo(text, static_cast<int>(part) + 1);
    write_scheme_file(file_name, text.str());
}
