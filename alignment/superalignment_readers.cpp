// Reading a partition definition: a RAxML-style file, the CHARSET and CHARPARTITION commands of
// a NEXUS SETS block, a directory of alignment files or a comma-separated list of them. Each
// partition becomes one Alignment; temporary alignments never outlive the reader.
#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "alignment/superalignment.h"
#include "nclextra/mcharactersblock.h"
#include "nclextra/msetsblock.h"
#include "nclextra/myreader.h"
#include "utils/gzstream.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

const int MAX_MORPH_STATES = 32;

const char MORPH_MESSAGE[] = "Please use MORPH{<#STATE>} to specify the number of states for MORPH. "
                             "<#STATE> should be positive and no greater than 32.";

// A simulation that infers nothing from an input alignment needs no data to cut partitions
// from.
bool simulation_without_data(const Params &params) { return params.kelvar && !params.kelvar_inference_mode; }

// The state count of a MORPH{k} type word; 0 for a word that is not of this form or plain
// MORPH. Any other word beginning with MORPH is fatal.
int morph_state_count(const std::string &word) {
    if (word.compare(0, 5, "MORPH") != 0 || word.length() <= 5)
        return 0;
    if (word[5] != '{' || word.back() != '}')
        outError(MORPH_MESSAGE);
    const std::string number = word.substr(6, word.length() - 7);
    int states = 0;
    try {
        int end = 0;
        states = convert_int(number.c_str(), end);
        if (end != static_cast<int>(number.length()))
            outError(MORPH_MESSAGE);
    } catch (const std::string &) {
        outError(MORPH_MESSAGE);
    }
    if (states < 1 || states > MAX_MORPH_STATES)
        outError(MORPH_MESSAGE);
    return states;
}

// The type-or-model word of a RAxML-style record, turned into the partition's type, model and
// state count.
struct RaxmlType {
    std::string seq_type_name;
    std::string model;
    int morph_states = 0;
};

RaxmlType interpret_raxml_word(std::string word, const std::string &rate_suffix) {
    bool ascertainment = false, plus_f = false, plus_fo = false;
    if (word.compare(0, 4, "ASC_") == 0) {
        word = word.substr(4);
        ascertainment = true;
    }
    if (word.find_first_of("*+{") == std::string::npos) {
        if (word.empty())
            outError("Please give model names in partition file!");
        if (word.back() == 'F' && word != "DAYHOFF") {
            word.pop_back();
            plus_f = true;
        } else if (word.back() == 'X' && word != "LG4X") {
            word.pop_back();
            plus_fo = true;
        }
    }
    RaxmlType type;
    if (word == "BIN") {
        type.seq_type_name = "BIN";
        type.model = "GTR2";
    } else if (word == "DNA") {
        type.seq_type_name = "DNA";
        type.model = "GTR";
    } else if (word == "MULTI" || word == "MORPH") {
        type.seq_type_name = "MORPH";
        type.model = "MK";
    } else if (word.compare(0, 5, "MORPH") == 0) {
        type.morph_states = morph_state_count(word);
        type.seq_type_name = "MORPH";
        type.model = "MK";
    } else if (word.compare(0, 5, "CODON") == 0) {
        type.seq_type_name = word;
        type.model = "GY";
    } else {
        type.seq_type_name = "AA";
        type.model = word;
        if (!word.empty() && word[0] == '[') {
            if (word.back() != ']')
                outError("User-defined protein model should be [myProtenSubstitutionModelFileName]");
            type.model = word.substr(1, word.length() - 2);
        }
    }
    if (plus_f)
        type.model += "+F";
    if (plus_fo)
        type.model += "+FO";
    if (ascertainment)
        type.model += "+ASC";
    type.model += rate_suffix;
    return type;
}

// The model suffix (rates, +ASC and the like) of -m that every RAxML-style record takes on.
std::string raxml_rate_suffix(const Params &params) {
    const size_t suffix_pos = params.model_name.find_first_of("+*");
    return suffix_pos == std::string::npos ? "" : params.model_name.substr(suffix_pos);
}

// The model -m names before its rate part, for a RAxML-style file, which takes only that rate
// part: a selection name (TEST..., OX..., ...MERGE) is read by the selection, a known model is
// replaced by the records' own, but a name that is neither would vanish without a word (a
// typing error, or a selection name of another program). Names with parameters, mixtures, model
// files, names of a -mdef file and rate codes are taken as models, as are the general models
// whose name says no data type.
bool names_model_for_raxml_records(const std::string &head, DataTypeOfModel type_of_model) {
    if (head.empty() || head.compare(0, 4, "TEST") == 0 || head.compare(0, 2, "OX") == 0 ||
        head.find("MERGE") != std::string::npos || head.find_first_of("{:,") != std::string::npos ||
        head.find_first_not_of("0123456789") == std::string::npos || fileExists(head))
        return true;
    std::string upper = head;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    for (const char *general : {"UNREST", "STRSYM", "NONREV", "GTR20"})
        if (upper == general)
            return true;
    return !type_of_model || !type_of_model(head).empty();
}

void refuse_raxml_model_without_name(const Params &params, DataTypeOfModel type_of_model) {
    const std::string &model = params.model_name;
    const std::string head = model.substr(0, model.find_first_of("+*"));
    if (params.model_def_file || names_model_for_raxml_records(head, type_of_model))
        return;
    outError(head + " is neither a known model nor a model file (-m " + model +
             "; a RAxML-style partition file takes only the rate part of -m, after its model)");
}

// A RAxML-style file, plain or gzip, a leading byte-order mark skipped, as every input file:
// opened at once (a file that cannot be opened ends the run), its lines read on demand.
class RaxmlFile {
public:
    explicit RaxmlFile(const char *file_name) : name(file_name) {
        if (isFile(file_name))
            in.open(file_name);
        if (!in.is_open() || in.bad())
            outError(file_read_error(name));
    }

    std::vector<std::string> lines() {
        std::vector<std::string> read;
        for (std::string line; safeGetline(in, line);)
            read.push_back(line);
        // a damaged or cut-off compressed file looks like an early end of the data until closed
        const bool damaged = in.bad();
        in.close();
        if (damaged || in.bad())
            outError(file_read_error(name));
        return read;
    }

private:
    std::string name;
    igzstream in;
};

// Replaces an alignment by its copy without all-gap sequences when there are any; the replaced
// one is deleted unless it is the protected alignment.
Alignment *without_gappy_sequences(Alignment *aln, const Alignment *keep = nullptr) {
    Alignment *cleaned = aln->removeGappySeq();
    if (cleaned != aln && aln != keep)
        delete aln;
    return cleaned;
}

const char *optional_text(const std::string &text) { return text.empty() ? nullptr : text.c_str(); }

// Records the CharSet texts of a partition.
void set_partition_texts(Alignment *aln, const CharSet &set, int morph_states) {
    aln->name = set.name;
    aln->model_name = set.model_name;
    aln->alignment_file = set.alignment_file;
    aln->sites = set.sites;
    aln->seq_type_name = set.seq_type_name;
    aln->tree_length = set.tree_length;
    if (morph_states > 0)
        aln->num_states = morph_states;
}

// The records of a RAxML-style file, "TYPE, NAME = SITES" each. The type word runs up to the
// next "," and may stand alone on the line before it; name and sites belong to the line of
// that ",". A line that fits no record ends the run with its number and text: read any other
// way, it would be glued to its neighbour and its sites silently lost.
class RaxmlRecords {
public:
    RaxmlRecords(const std::vector<std::string> &lines, const std::string &file_name)
        : lines(lines), file_name(file_name) {}

    // Reads the next record into word, name and sites, each trimmed; false after the last.
    bool next() {
        word.clear();
        size_t word_line = NONE;
        for (; line < lines.size(); line++) {
            const std::string &text = lines[line];
            const size_t comma = text.find(',');
            std::string before = text.substr(0, comma);
            trimString(before);
            if (!before.empty()) {
                if (word_line != NONE)
                    refuse(word_line);
                word_line = line;
                word = before;
            }
            if (comma == std::string::npos)
                continue;
            const size_t equals = text.find('=', comma + 1);
            if (equals == std::string::npos)
                refuse(line);
            name = text.substr(comma + 1, equals - comma - 1);
            trimString(name);
            sites = text.substr(equals + 1);
            trimString(sites);
            line++;
            return true;
        }
        if (word_line != NONE)
            refuse(word_line);
        return false;
    }

    std::string word, name, sites;

private:
    static const size_t NONE = static_cast<size_t>(-1);

    [[noreturn]] void refuse(size_t index) const {
        outError("Line " + convertIntToString(static_cast<int>(index + 1)) + " of partition file " + file_name +
                 " is not of the form \"TYPE, NAME = SITES\": " + lines[index]);
        abort();
    }

    const std::vector<std::string> &lines;
    const std::string file_name;
    size_t line = 0;
};

// The sites that each partition takes from its source alignment. A site taken by two
// partitions, or twice by one, would count twice in the likelihood: it ends the run, naming
// the partitions and the sites they share. Sites are compared as nucleotide positions, so a
// codon partition and a DNA partition of one file meet where their nucleotides do.
class SiteOwners {
public:
    // source is the file the sites come from, empty for the main alignment; with codon the
    // site ids count codons, which the user wrote as three nucleotide positions each.
    void add(const std::string &name, const std::string &source, bool codon, const std::vector<int> &site_id) {
        std::vector<int> positions;
        for (int site : site_id) {
            if (codon) {
                for (int k = 0; k < 3; k++)
                    positions.push_back(3 * site + k);
            } else {
                positions.push_back(site);
            }
        }
        claims.push_back({name, source, positions});
    }

    void refuseSharedSites() const {
        // the claim holding each site, per source
        std::map<std::string, std::map<int, size_t>> owner;
        for (size_t claim = 0; claim < claims.size(); claim++) {
            std::map<int, size_t> &taken = owner[claims[claim].source];
            for (int site : claims[claim].positions) {
                auto held = taken.emplace(site, claim);
                if (!held.second)
                    refuse(held.first->second, claim);
            }
        }
    }

private:
    // the 0-based nucleotide positions of a partition
    struct Claim {
        std::string name, source;
        std::vector<int> positions;
    };

    [[noreturn]] void refuse(size_t first, size_t second) const {
        const Claim &a = claims[first], &b = claims[second];
        std::set<int> shared;
        if (first == second) {
            std::set<int> seen;
            for (int site : a.positions)
                if (!seen.insert(site).second)
                    shared.insert(site);
        } else {
            const std::set<int> in_first(a.positions.begin(), a.positions.end());
            for (int site : b.positions)
                if (in_first.count(site))
                    shared.insert(site);
        }
        const std::string where = site_ranges(shared) + (a.source.empty() ? "" : " of " + a.source);
        if (first == second)
            outError("Partition " + a.name + " names sites " + where + " more than once");
        outError("Partitions " + a.name + " and " + b.name + " share sites " + where +
                 "; a site may belong to one partition only");
        abort();
    }

    // 1-based positions as ranges ("61-70 75"), the first ten of them.
    static std::string site_ranges(const std::set<int> &sites) {
        const int MAX_RANGES = 10;
        std::vector<int> positions;
        for (int site : sites)
            positions.push_back(site + 1);
        std::string text;
        int ranges = 0;
        for (size_t i = 0; i < positions.size();) {
            size_t j = i;
            while (j + 1 < positions.size() && positions[j + 1] == positions[j] + 1)
                j++;
            if (ranges == MAX_RANGES)
                return text + " ...";
            text += (ranges++ ? " " : "") + convertIntToString(positions[i]);
            if (j > i)
                text += "-" + convertIntToString(positions[j]);
            i = j + 1;
        }
        return text;
    }

    std::vector<Claim> claims;
};

} // namespace

Alignment *createAlignment(std::string aln_file, const char *sequence_type, InputType intype, std::string model_name) {
    const bool is_dir = isDirectory(aln_file.c_str());
    if (!is_dir && aln_file.find(',') == std::string::npos)
        return new Alignment(aln_file.c_str(), sequence_type, intype, model_name);
    SuperAlignment files;
    if (is_dir)
        files.readPartitionDir(aln_file, sequence_type, intype, true);
    else
        files.readPartitionList(aln_file, sequence_type, intype, true);
    files.init();
    Alignment *joined = files.concatenateAlignments();
    if (joined->isSuperAlignment()) {
        delete joined;
        outError("Cannot concatenate alignments of different data type ", aln_file);
    }
    joined->model_name = model_name;
    joined->alignment_file = aln_file;
    return joined;
}

SuperAlignment::SuperAlignment(Params &params, DataTypeOfModel type_of_model) {
    readFromParams(params, type_of_model);
    init();
    reportAfterReading(params);
}

void SuperAlignment::readFromParams(Params &params, DataTypeOfModel type_of_model) {
    const std::string definition = params.partition_file;
    InputType intype = static_cast<InputType>(params.intype);
    if (isDirectory(definition.c_str())) {
        readPartitionDir(definition, params.sequence_type, intype, params.remove_empty_seq);
    } else if (definition.find(',') != std::string::npos) {
        readPartitionList(definition, params.sequence_type, intype, params.remove_empty_seq);
    } else {
        std::cout << "Reading partition model file " << definition << " ..." << std::endl;
        if (detectInputFile(definition.c_str()) == IN_NEXUS) {
            readPartitionNexus(params, type_of_model);
            if (partitions.empty())
                outError("No partition found in SETS block. An example syntax looks like: \n#nexus\nbegin "
                         "sets;\n  charset part1=1-100;\n  charset part2=101-300;\nend;");
        } else {
            refuse_raxml_model_without_name(params, type_of_model);
            readPartitionRaxml(params);
        }
    }
    if (partitions.empty())
        outError("No partition found");
    checkPartitionNames();
    subsamplePartitions(params);
    printPartitionTable(params);
}

// The type a partition's row shows: its type text, unless that is missing (neither the definition
// nor the model name says the type: UNREST, a user rate code, a selection run) or is the
// protein label the RAxML-style reader gives every model word while the data are not protein;
// then the type of the data the partition holds. Codon and translation keywords, which carry
// the genetic code, stay as given.
std::string SuperAlignment::partitionTypeLabel(const Alignment &part) {
    const std::string label = Alignment::getSeqTypeLabel(part.seq_type);
    if (label.empty() || !(part.seq_type_name.empty() || (part.seq_type_name == "AA" && part.seq_type != PML::SEQ_PROTEIN)))
        return part.seq_type_name;
    return label;
}

void SuperAlignment::readPartitionRaxml(Params &params) {
    RaxmlFile file(params.partition_file);
    std::unique_ptr<Alignment> input;
    if (params.aln_file)
        input.reset(createAlignment(params.aln_file, params.sequence_type, static_cast<InputType>(params.intype),
                                    params.model_name));
    else if (!simulation_without_data(params))
        outError("Please supply an alignment with -s option");
    std::cout << std::endl << "Partition file is not in NEXUS format, assuming RAxML-style partition file..." << std::endl;
    const std::string rate_suffix = raxml_rate_suffix(params);
    const std::vector<std::string> lines = file.lines();

    SiteOwners owners;
    for (RaxmlRecords records(lines, params.partition_file); records.next();) {
        RaxmlType type = interpret_raxml_word(records.word, rate_suffix);
        CharSet set;
        set.name = records.name;
        if (set.name.empty())
            outError("Please give partition names in partition file!");
        set.sites = records.sites;
        if (set.sites.empty())
            outError("Please specify alignment positions for partition" + set.name);
        std::replace(set.sites.begin(), set.sites.end(), ',', ' ');
        set.model_name = type.model;
        set.seq_type_name = type.seq_type_name;

        Alignment *part = new Alignment;
        if (input) {
            std::vector<int> site_id;
            extractSiteID(input.get(), set.sites.c_str(), site_id);
            owners.add(set.name, "", input->seq_type == PML::SEQ_CODON, site_id);
            part->extractSites(input.get(), site_id);
            if (params.remove_empty_seq)
                part = without_gappy_sequences(part);
        }
        set_partition_texts(part, set, type.morph_states);
        partitions.push_back(part);
    }
    owners.refuseSharedSites();
}

namespace {

// The blocks of a NEXUS partition file: its SETS block, and without an alignment of -s the
// DATA block that may hold the main alignment.
struct PartitionNexusBlocks {
    std::unique_ptr<MSetsBlock> sets_block{new MSetsBlock()};
    std::unique_ptr<NxsTaxaBlock> taxa_block;
    std::unique_ptr<MAssumptionsBlock> assumptions_block;
    std::unique_ptr<MDataBlock> data_block;

    explicit PartitionNexusBlocks(const Params &params) {
        MyReader nexus(params.partition_file);
        nexus.Add(sets_block.get());
        if (!params.aln_file) {
            taxa_block.reset(new NxsTaxaBlock());
            assumptions_block.reset(new MAssumptionsBlock(taxa_block.get()));
            data_block.reset(new MDataBlock(taxa_block.get(), assumptions_block.get()));
            nexus.Add(taxa_block.get());
            nexus.Add(assumptions_block.get());
            nexus.Add(data_block.get());
        }
        MyToken token(nexus.inf);
        nexus.Execute(token);
    }

    bool hasMainAlignment(const Params &params) const {
        return params.aln_file || (data_block && data_block->GetNTaxWithData() != 0);
    }

    // The sets the partitions come from: with a CHARPARTITION only those it names.
    std::vector<CharSet *> chosenSets() const {
        bool any_model = false;
        for (CharSet *set : sets_block->charsets)
            any_model = any_model || !set->model_name.empty();
        std::vector<CharSet *> chosen;
        for (CharSet *set : sets_block->charsets)
            if (!any_model || !set->partition_set.empty())
                chosen.push_back(set);
        return chosen;
    }
};

} // namespace

void SuperAlignment::takeSourceFile(CharSet &set, bool main_alignment, bool simulation) {
    // without a main alignment a set may name just a file ("gene.phy" or "DNA, gene.phy")
    if (set.alignment_file.empty() && !main_alignment && !simulation && !set.sites.empty()) {
        set.alignment_file = set.sites;
        set.sites.clear();
    }
}

void SuperAlignment::readPartitionNexus(Params &params, DataTypeOfModel type_of_model) {
    PartitionNexusBlocks blocks(params);
    std::unique_ptr<MSetsBlock> sets_block = std::move(blocks.sets_block);
    std::unique_ptr<NxsTaxaBlock> taxa_block = std::move(blocks.taxa_block);
    std::unique_ptr<MAssumptionsBlock> assumptions_block = std::move(blocks.assumptions_block);
    std::unique_ptr<MDataBlock> data_block = std::move(blocks.data_block);

    std::unique_ptr<Alignment> input;
    if (params.aln_file)
        input.reset(createAlignment(params.aln_file, params.sequence_type, static_cast<InputType>(params.intype),
                                    params.model_name));
    else if (data_block && data_block->GetNTaxWithData() != 0)
        input.reset(new Alignment(data_block.get(), params.sequence_type, params.model_name));
    data_block.reset();
    assumptions_block.reset();
    taxa_block.reset();

    const bool nt2aa = input && input->seq_type == PML::SEQ_PROTEIN && params.sequence_type &&
                       std::strncmp(params.sequence_type, "NT2AA", 5) == 0;
    bool any_model = false;
    for (CharSet *set : sets_block->charsets)
        if (!set->model_name.empty())
            any_model = true;
    if (!any_model)
        std::cout << "NOTE: No CharPartition defined, use all CharSets" << std::endl;
    std::cout << std::endl << "Loading " << sets_block->charsets.size() << " partitions..." << std::endl;

    const bool simulation = simulation_without_data(params);
    // the partition each charset became, by charset name
    std::map<std::string, int> partition_of;
    SiteOwners owners;
    for (CharSet *charset : sets_block->charsets) {
        if (any_model && charset->partition_set.empty())
            continue;
        partition_of[charset->name] = static_cast<int>(partitions.size());
        CharSet set = *charset;
        if (set.model_name.empty())
            set.model_name = params.model_name;
        if (set.alignment_file.empty() && !input && !simulation && set.sites.empty())
            outError("No input data for partition ", set.name);
        takeSourceFile(set, input != nullptr, simulation);
        if (set.seq_type_name.empty() && params.sequence_type)
            set.seq_type_name = params.sequence_type;
        const int morph_states = morph_state_count(set.seq_type_name);
        if (morph_states > 0)
            set.seq_type_name = "MORPH";
        if (set.seq_type_name.empty() && !set.model_name.empty())
            set.seq_type_name = type_of_model(set.model_name.substr(0, set.model_name.find_first_of("+*{")));
        if (set.alignment_file.empty() && (set.sites.empty() || set.sites == "*"))
            outError("Empty position range for partition ", set.name);
        trimString(set.seq_type_name);
        if (!set.seq_type_name.empty() && Alignment::getSeqType(set.seq_type_name.c_str()) == PML::SEQ_UNKNOWN)
            outError("Unknown sequence type ", set.seq_type_name);

        // part is the data so far; owned tells whether it is a temporary of this set (the main
        // alignment is shared by all sets and never becomes a partition itself)
        Alignment *part = input.get();
        bool owned = false;
        if (!set.alignment_file.empty()) {
            part = createAlignment(set.alignment_file, optional_text(set.seq_type_name),
                                   static_cast<InputType>(params.intype), set.model_name);
            owned = true;
        }
        auto replace = [&](Alignment *next) {
            if (owned)
                delete part;
            part = next;
            owned = true;
        };
        if (!part) {
            replace(new Alignment);
        } else {
            const bool whole = set.sites.empty() || set.sites == "*";
            std::vector<int> site_id;
            if (whole) {
                for (int site = 0; site < part->getNSite(); site++)
                    site_id.push_back(site);
            } else {
                extractSiteID(part, set.sites.c_str(), site_id, nt2aa);
            }
            // a file of its own read as NT2AA is translated as the main alignment is
            const bool translated = part->seq_type == PML::SEQ_PROTEIN &&
                                    (owned ? set.seq_type_name.compare(0, 5, "NT2AA") == 0 : nt2aa);
            owners.add(set.name, set.alignment_file, translated || part->seq_type == PML::SEQ_CODON, site_id);
            if (!whole) {
                Alignment *cut = new Alignment;
                cut->extractSites(part, site_id);
                replace(cut);
            }
            const bool to_codon = set.seq_type_name.compare(0, 5, "CODON") == 0;
            const bool to_protein = set.seq_type_name.compare(0, 5, "NT2AA") == 0;
            if (part->seq_type == PML::SEQ_DNA && (to_codon || to_protein)) {
                Alignment *converted = new Alignment;
                converted->convertToCodonOrAA(part, set.seq_type_name.substr(5).c_str(), to_protein);
                replace(converted);
            }
            if (params.remove_empty_seq) {
                Alignment *cleaned = part->removeGappySeq();
                if (cleaned != part)
                    replace(cleaned);
            }
        }
        ASSERT(owned);
        set_partition_texts(part, set, morph_states);
        partitions.push_back(part);
    }
    owners.refuseSharedSites();
    joinGroupedSets(sets_block->charsets, partition_of);
}

std::vector<SuperAlignment::PartitionSource> SuperAlignment::readPartitionSources(const Params &params) {
    std::vector<PartitionSource> sources;
    const std::string definition = params.partition_file;
    std::vector<std::string> files;
    if (isDirectory(definition.c_str())) {
        const std::string path = definition.back() == '/' ? definition : definition + "/";
        getFilesInDir(path.c_str(), files);
        for (std::string &file : files)
            file = path + file;
    } else if (definition.find(',') != std::string::npos) {
        convert_string_vec(definition.c_str(), files, ',');
    } else if (detectInputFile(definition.c_str()) == IN_NEXUS) {
        // as the reader takes them: the chosen sets, each from the file the reader reads
        const PartitionNexusBlocks blocks(params);
        const bool main_alignment = blocks.hasMainAlignment(params);
        for (CharSet *chosen : blocks.chosenSets()) {
            CharSet set = *chosen;
            takeSourceFile(set, main_alignment, simulation_without_data(params));
            sources.push_back({set.model_name, set.alignment_file});
        }
    } else {
        RaxmlFile file(params.partition_file);
        const std::vector<std::string> lines = file.lines();
        const std::string rate_suffix = raxml_rate_suffix(params);
        for (RaxmlRecords records(lines, params.partition_file); records.next();)
            sources.push_back({interpret_raxml_word(records.word, rate_suffix).model, ""});
    }
    for (const std::string &file : files)
        if (!file.empty())
            sources.push_back({"", file});
    return sources;
}

void SuperAlignment::joinGroupedSets(const std::vector<CharSet *> &charsets,
                                     const std::map<std::string, int> &partition_of) {
    std::vector<std::set<int>> groups;
    std::set<int> grouped;
    for (CharSet *charset : charsets) {
        if (charset->grouped_sets.empty() || !partition_of.count(charset->name))
            continue;
        std::set<int> group = {partition_of.at(charset->name)};
        for (const std::string &name : charset->grouped_sets)
            group.insert(partition_of.at(name));
        for (int part : group)
            if (!grouped.insert(part).second)
                outError("CharSet " + partitions[static_cast<size_t>(part)]->name +
                         " is named by more than one CHARPARTITION item");
        groups.push_back(group);
    }
    if (groups.empty())
        return;
    init();
    std::vector<Alignment *> joined(partitions.size(), nullptr);
    for (std::set<int> &group : groups) {
        Alignment *aln = concatenateAlignments(group);
        std::vector<Alignment *> members;
        for (int part : group)
            members.push_back(partitions[static_cast<size_t>(part)]);
        SuperAlignment::joinPartitionTexts(aln, members);
        aln->model_name = members.front()->model_name;
        joined[static_cast<size_t>(*group.begin())] = aln;
    }
    // a group takes the place of its first set
    std::vector<Alignment *> kept;
    for (size_t part = 0; part < partitions.size(); part++) {
        if (joined[part])
            kept.push_back(joined[part]);
        if (joined[part] || grouped.count(static_cast<int>(part)))
            delete partitions[part];
        else
            kept.push_back(partitions[part]);
    }
    partitions = kept;
    seq_names.clear();
    taxa_index.clear();
}

void SuperAlignment::readPartitionDir(std::string directory, const char *sequence_type, InputType &intype,
                                      bool remove_empty_seq) {
    std::string path = directory;
    if (path.empty() || path.back() != '/')
        path += "/";
    std::vector<std::string> files;
    getFilesInDir(path.c_str(), files);
    std::sort(files.begin(), files.end());
    if (files.empty())
        outError("No file found in ", directory);
    std::cout << "Reading " << files.size() << " alignment files in directory " << directory << std::endl;
    for (const std::string &file : files) {
        CharSet set;
        set.name = file;
        set.alignment_file = path + file;
        if (sequence_type)
            set.seq_type_name = sequence_type;
        Alignment *part = createAlignment(set.alignment_file, sequence_type, intype, "");
        if (remove_empty_seq)
            part = without_gappy_sequences(part);
        set_partition_texts(part, set, 0);
        partitions.push_back(part);
    }
}

void SuperAlignment::readPartitionList(std::string file_list, const char *sequence_type, InputType &intype,
                                       bool remove_empty_seq) {
    std::vector<std::string> files;
    convert_string_vec(file_list.c_str(), files, ',');
    // a comma at the very end adds no file
    if (!files.empty() && files.back().empty())
        files.pop_back();
    if (files.empty())
        outError("No file found in ", file_list);
    std::cout << "Reading " << files.size() << " alignment files..." << std::endl;
    for (const std::string &file : files) {
        CharSet set;
        set.name = file;
        set.alignment_file = file;
        if (sequence_type)
            set.seq_type_name = sequence_type;
        Alignment *part = createAlignment(file, sequence_type, intype, "");
        if (remove_empty_seq)
            part = without_gappy_sequences(part);
        set_partition_texts(part, set, 0);
        partitions.push_back(part);
    }
}

void SuperAlignment::checkPartitionNames() {
    std::set<std::string> names;
    for (Alignment *part : partitions)
        if (!names.insert(part->name).second)
            outError("Duplicated partition name ", part->name);
}

void SuperAlignment::subsamplePartitions(Params &params) {
    const int k = params.subsampling;
    if (k == 0)
        return;
    const int n = static_cast<int>(partitions.size());
    if (std::abs(k) >= n)
        outError("--subsample must be between -" + convertIntToString(n - 1) + " and " + convertIntToString(n - 1));
    std::cout << "Random subsampling " << (k > 0 ? k : n + k) << " partitions (seed: " << params.subsampling_seed
              << ")..." << std::endl;
    GeneratorStream *stream = nullptr;
    init_random(params.subsampling_seed, false, &stream);
    std::vector<bool> chosen(n, false);
    for (int drawn = 0; drawn < std::abs(k);) {
        const int id = random_int(n, stream);
        if (!chosen[id]) {
            chosen[id] = true;
            drawn++;
        }
    }
    finish_random(stream);
    std::vector<Alignment *> kept;
    for (int id = 0; id < n; id++) {
        if (chosen[id] == (k > 0))
            kept.push_back(partitions[id]);
        else
            delete partitions[id];
    }
    partitions = kept;
}

void SuperAlignment::printPartitionTable(Params &params) {
    if (simulation_without_data(params)) {
        std::cout << "Subset\tType\tModel\tName" << std::endl;
        for (size_t i = 0; i < partitions.size(); i++)
            std::cout << i + 1 << "\t" << partitionTypeLabel(*partitions[i]) << "\t" << partitions[i]->model_name << "\t"
                      << partitions[i]->name << std::endl;
        return;
    }
    std::cout << "Subset\tType\tSeqs\tSites\tInfor\tInvar\tModel\tName" << std::endl;
    for (size_t i = 0; i < partitions.size(); i++) {
        Alignment *part = partitions[i];
        const int nsite = part->getNSite();
        std::cout << i + 1 << "\t" << partitionTypeLabel(*part) << "\t" << part->getNSeq() << "\t" << nsite << "\t"
                  << part->informative_site_count << "\t" << nsite - part->variant_site_count << "\t"
                  << part->model_name << "\t" << part->name << std::endl;
        if (part->variant_site_count == 0)
            outWarning("No variant sites in partition " + part->name);
        else if (part->informative_site_count == 0)
            outWarning("No parsimony-informative sites in partition " + part->name);
    }
}

void SuperAlignment::reportAfterReading(Params &params) {
    if (!simulation_without_data(params)) {
        // the default number format, whatever the console stream was last set to
        std::ostringstream missing;
        missing << computeMissingData();
        std::cout << "Degree of missing data: " << missing.str() << std::endl;
    }
    if (params.num_threads > 1) {
        if (params.parallel_over_sites) {
            std::cout << "Info: multi-threading strategy over alignment sites";
        } else {
            std::cout << "Info: multi-threading strategy over partitions";
            const int nparts = static_cast<int>(partitions.size());
            if (nparts < params.num_threads) {
                params.num_threads = nparts;
                omp_set_num_threads(nparts);
                std::cout << " and number of threads is changed to " << nparts << std::endl
                          << std::endl
                          << "Note: For long partitions, you can use --parallel-over-sites option to force"
                          << std::endl
                          << "      multi-threading strategy over alignment sites and utilise all the threads."
                          << std::endl
                          << "      However, parallelisation over sites will have adverse effect on short partitions.";
            }
        }
    }
    std::cout << std::endl;
}
